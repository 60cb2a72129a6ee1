// The shape builders: closed solids enclose their exact volume with outward fronts and no degenerate
// faces, open surfaces are consistently wound and face the right way, UVs stay in range, tangent frames are
// orthonormal and follow the texture's u, and bad parameters are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "MeshBuilders.h"
#include "MeshChecks.h"

namespace {

using scenegen::MeshData;

// Builds shapes through scenegen and measures their triangles with contenttest::Inspect, which
// reports volume, degenerate and flipped faces, and edge pairing. Closed solids run through one
// parameterised test that compares the volume with a value worked out by hand. Open surfaces have
// no such volume, so their tests count border edges and look at normals and heights instead. The
// remaining tests cover tangent frames, mirroring and refused parameters. Of converts a mesh for
// Inspect, so a new shape usually needs only a builder call and its expected figures.
constexpr double kPi = 3.14159265358979;

// Positions and normals are copied in vertex order, so the mesh's indices stay valid for the copy.
// UVs are not passed on and have to be checked on the mesh itself.
contenttest::Triangles Of(const MeshData& m) {
  contenttest::Triangles t;
  for (const scenegen::Vertex& v : m.vertices) {
    t.positions.push_back(v.pos);
    t.normals.push_back(v.normal);
  }
  t.indices = m.indices;
  return t;
}

struct ClosedCase {
  const char* name;
  // The builder call is wrapped with its arguments so that one test body can serve builders with
  // different signatures.
  std::function<bool(MeshData*, std::string*)> build;
  double volume;  // expected enclosed volume
  // Flat-sided shapes use 0.999, which asks for corner normals almost equal to the face's own. The
  // lathes use 0, which lets normals lean away from the flat facets.
  double flat;    // smallest corner-normal cosine
  float uvMax;    // UVs lie in [0, uvMax]
};

void PrintTo(const ClosedCase& c, std::ostream* os) {
  *os << c.name;
}

class ClosedShapes : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedShapes, EncloseTheirVolumeWithOutwardFronts) {
  const ClosedCase& c = GetParam();
  MeshData m;
  std::string error;
  ASSERT_TRUE(c.build(&m, &error)) << error;
  const contenttest::MeshReport r = contenttest::Inspect(Of(m), c.flat);
  EXPECT_GT(r.triangles, 0u);
  EXPECT_EQ(r.degenerate, 0u) << r.first;
  EXPECT_EQ(r.flipped, 0u) << r.first;
  // An edge without a partner marks a border, so a solid must have none. The open shapes below
  // expect an exact count instead.
  EXPECT_EQ(r.unmatchedEdges, 0u) << "the solid has an open border";
  EXPECT_EQ(r.repeatedEdges, 0u) << r.first;
  // The tolerance scales with the solid: the plain box of 1000000 may be off by 100.
  EXPECT_NEAR(r.volume, c.volume, std::fabs(c.volume) * 1e-4)
      << "a positive volume means fronts face outward";
  for (const scenegen::Vertex& v : m.vertices) {
    // Only the UV sets the mesh declares are checked.
    for (int s = 0; s < m.uvSets; ++s) {
      ASSERT_GE(v.uv[s].x, -1e-5f);
      ASSERT_GE(v.uv[s].y, -1e-5f);
      ASSERT_LE(v.uv[s].x, c.uvMax + 1e-4f);
      ASSERT_LE(v.uv[s].y, c.uvMax + 1e-4f);
    }
  }
}

// Volume of a lathe's polygonal solid between radius-profile points (frustum slices of an S-gon).
double LatheVolume(const std::vector<D3DXVECTOR2>& p, int segments) {
  // For 16 segments this is about 3.061. Using pi instead would give some 2.6 percent too much,
  // far beyond the tolerance of the volume check.
  const double k = 0.5 * segments * std::sin(2 * kPi / segments);  // area of the S-gon of radius 1
  double v = 0;
  // Writing i + 1 < size keeps an empty profile from wrapping the unsigned size around; it simply
  // gives 0.
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    const double r0 = p[i].x, r1 = p[i + 1].x, h = p[i + 1].y - p[i].y;
    // This is the frustum formula with the polygon's area factored out. A level step has h = 0 and
    // adds nothing, so the cone's base from radius 0 to 470 is free and its side gives k * 750 *
    // 470 * 470 / 3.
    v += k * h * (r0 * r0 + r0 * r1 + r1 * r1) / 3.0;
  }
  return v;
}

// The profile starts and ends at radius 0, so the turned solid closes itself at the bottom and
// top. Points are (radius, height) and never descend.
const std::vector<D3DXVECTOR2> kColumn = {{0, 0},    {60, 0},   {60, 20},  {40, 40},
                                          {34, 300}, {50, 320}, {50, 345}, {0, 345}};

INSTANTIATE_TEST_SUITE_P(
    Builders, ClosedShapes,
    ::testing::Values(
        ClosedCase{"box",
                   [](MeshData* m, std::string* e) {
                     // No bevel is cut here. The texture size of 1000 is larger than any side,
                     // which keeps the UVs within 1.
                     return scenegen::BuildBox({200, 100, 50}, 0, 1000, m, e);
                   },
                   200.0 * 100 * 50, 0.999, 1},
        // A bevel b cuts a prism of 2b(w + h - 2b) ... computed as the frustum sum below.
        ClosedCase{
            "bevelled box",
            [](MeshData* m, std::string* e) {
              // The bevel of 5 applies at the top and the bottom, so only 40 of the 50 units of
              // height keep the full outline.
              return scenegen::BuildBox({200, 100, 50}, 5, 1000, m, e);
            },
            // Middle slab plus two frusta of rectangles (190 x 90) to (200 x 100) over 5 units.
            200.0 * 100 * 40 + 2 * (5.0 / 3) * (190 * 90 + 200 * 100 + std::sqrt(190.0 * 90 * 200 * 100)),
            0.999, 1},
        ClosedCase{"concave prism",
                   [](MeshData* m, std::string* e) {
                     // An L outline, clockwise on purpose.
                     return scenegen::BuildPrism(
                         {{0, 0}, {0, 200}, {100, 200}, {100, 100}, {200, 100}, {200, 0}}, 30, 0, 1000, m, e);
                   },
                   30.0 * 30000, 0.999, 1},
        ClosedCase{"wall with openings",
                   [](MeshData* m, std::string* e) {
                     // Openings are given as left, bottom, right and top. The first starts at
                     // height 0 and so cuts through the lower edge like a doorway, which must
                     // still leave a closed solid. With a texture size of 100, the length of 1200
                     // gives UVs up to 12.
                     return scenegen::BuildWall(
                         1200, 800, 40, {{540, 0, 660, 350}, {160, 230, 320, 400}, {880, 500, 1040, 660}},
                         100, m, e);
                   },
                   40.0 * (1200 * 800 - 120 * 350 - 160 * 170 - 160 * 160), 0.999, 12},
        ClosedCase{
            "overlapping openings",
            [](MeshData* m, std::string* e) {
              // The openings share the square from (150, 100) to (200, 150). Its 50 * 50 may be
              // removed only once, hence the term taken back in the expected volume.
              return scenegen::BuildWall(400, 300, 20, {{50, 50, 200, 150}, {150, 100, 300, 200}}, 100, m, e);
            },
            20.0 * (400 * 300 - (150 * 100 + 150 * 100 - 50 * 50)), 0.999, 4},
        ClosedCase{"gable roof",
                   [](MeshData* m, std::string* e) {
                     // The overhang of 50 at both ends makes the length 1200 + 2 * 50 = 1300. The
                     // thickness of 25 is measured vertically, so the rise of 400 does not enter
                     // the volume.
                     return scenegen::BuildGableRoof(1000, 1200, 400, 25, 50, 5000, m, e);
                   },
                   // The chevron is a band one thickness high across the span, as long as the roof with its
                   // overhangs.
                   1000.0 * 25 * 1300, 0.999, 1},
        ClosedCase{"closed lathe",
                   [](MeshData* m, std::string* e) { return scenegen::BuildLathe(kColumn, 16, false, m, e); },
                   LatheVolume(kColumn, 16), 0.0, 1},
        ClosedCase{"cone",
                   [](MeshData* m, std::string* e) {
                     return scenegen::BuildLathe({{0, 0}, {470, 0}, {0, 750}}, 16, false, m, e);
                   },
                   LatheVolume({{0, 0}, {470, 0}, {0, 750}}, 16), 0.0, 1}),
    [](const ::testing::TestParamInfo<ClosedCase>& info) {
      std::string n = info.param.name;
      // Spaces are not allowed in test names, so "bevelled box" becomes bevelled_box. The cast is
      // needed because isalnum is undefined for negative char values.
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST(OpenShapes, TerrainFacesUpWithAHollowAndTwoUvSets) {
  scenegen::TerrainDesc d;
  d.sizeX = d.sizeY = 10000;
  d.cells = 40;
  d.hills = 80;
  d.pondX = 1000;
  d.pondY = -500;
  d.pondRadius = 1500;
  d.pondDepth = 250;
  MeshData m;
  std::string error;
  ASSERT_TRUE(scenegen::BuildTerrain(d, &m, &error)) << error;
  const contenttest::MeshReport r = contenttest::Inspect(Of(m), 0.0);
  EXPECT_EQ(r.degenerate, 0u);
  EXPECT_EQ(r.flipped, 0u) << r.first;
  EXPECT_EQ(r.repeatedEdges, 0u);
  // Each of the four sides has 40 cells and so 40 border edges, 160 together. A crack inside the
  // grid would raise the count.
  EXPECT_EQ(r.unmatchedEdges, 4u * 40) << "only the outer border is open";
  EXPECT_EQ(m.uvSets, 2);
  EXPECT_LT(scenegen::TerrainHeight(d, 1000, -500), -200.0f) << "the pond's bottom lies deep";
  // The second point lies 2000 from the pond's centre, outside its radius of 1500.
  EXPECT_GT(scenegen::TerrainHeight(d, 1000 + 2000, -500), scenegen::TerrainHeight(d, 1000, -500) + 150)
      << "its bank lies well above";
  for (const scenegen::Vertex& v : m.vertices) {
    // A z above 0.5 means that no vertex normal leans more than 60 degrees from vertical.
    ASSERT_GT(v.normal.z, 0.5f);
    ASSERT_GE(v.uv[1].x, 0.0f);
    ASSERT_LE(v.uv[1].x, 1.0f);
    ASSERT_GE(v.uv[1].y, 0.0f);
    ASSERT_LE(v.uv[1].y, 1.0f);
    // TerrainHeight and the mesh must agree at each vertex, so that a height asked from the
    // function matches the ground that was built.
    ASSERT_NEAR(v.pos.z, scenegen::TerrainHeight(d, v.pos.x, v.pos.y), 1e-3f);
  }
}

TEST(OpenShapes, SkyDomeIsSeenFromInside) {
  MeshData m;
  std::string error;
  ASSERT_TRUE(scenegen::BuildSkyDome(200000, 10, 12, 32, &m, &error)) << error;
  const contenttest::MeshReport r = contenttest::Inspect(Of(m), 0.0);
  EXPECT_EQ(r.degenerate, 0u);
  EXPECT_EQ(r.flipped, 0u) << r.first;
  EXPECT_EQ(r.repeatedEdges, 0u);
  // The lowest ring has one open edge for each of the 32 segments; the top must be closed.
  EXPECT_EQ(r.unmatchedEdges, 32u) << "open only along its lowest ring";
  EXPECT_LT(r.volume, 0) << "fronts face the centre";
  for (const scenegen::Vertex& v : m.vertices) {
    // The dome is centred on the origin, so a normal pointing inward has a negative dot product
    // with its own position.
    ASSERT_LT(v.normal.x * v.pos.x + v.normal.y * v.pos.y + v.normal.z * v.pos.z, 0);
    ASSERT_GE(v.uv[0].y, 0.0f);
    ASSERT_LE(v.uv[0].y, 1.0f);
  }
}

TEST(OpenShapes, BillboardFacesPlusYAndWaterFacesUp) {
  MeshData b, w;
  std::string error;
  ASSERT_TRUE(scenegen::BuildBillboard(100, 50, -25, &b, &error));
  ASSERT_EQ(b.indices.size(), 6u);
  const contenttest::MeshReport r = contenttest::Inspect(Of(b), 0.999);
  EXPECT_EQ(r.flipped, 0u);
  // Inspect compares faces with their stored normals, which would also agree if both pointed the
  // wrong way. The direction is therefore taken from the corner positions alone.
  const D3DXVECTOR3 n = scenegen::FaceNormal(b.vertices[b.indices[0]].pos, b.vertices[b.indices[1]].pos,
                                             b.vertices[b.indices[2]].pos);
  EXPECT_GT(n.y, 0);
  ASSERT_TRUE(scenegen::BuildWaterSurface(1000, 1000, 4, 3, &w, &error));
  const contenttest::MeshReport rw = contenttest::Inspect(Of(w), 0.999);
  EXPECT_EQ(rw.flipped, 0u);
  EXPECT_EQ(rw.repeatedEdges, 0u);
  for (const scenegen::Vertex& v : w.vertices) ASSERT_EQ(v.pos.z, 0.0f);
}

TEST(OpenShapes, TreesAreWoundConsistentlyAndRepeatable) {
  scenegen::TreeDesc d;
  d.seed = 7;
  MeshData bark, leaves, bark2, leaves2;
  std::string error;
  ASSERT_TRUE(scenegen::BuildTree(d, &bark, &leaves, &error)) << error;
  // The same description, seed included, is built twice and must give the same tree.
  ASSERT_TRUE(scenegen::BuildTree(d, &bark2, &leaves2, &error));
  EXPECT_EQ(bark.vertices.size(), bark2.vertices.size());
  // Equal sizes are required before the loop, because it indexes both lists with one counter.
  ASSERT_EQ(leaves.vertices.size(), leaves2.vertices.size());
  for (std::size_t i = 0; i < leaves.vertices.size(); ++i)
    ASSERT_EQ(leaves.vertices[i].pos, leaves2.vertices[i].pos);
  const contenttest::MeshReport rb = contenttest::Inspect(Of(bark), 0.0);
  EXPECT_EQ(rb.degenerate, 0u);
  EXPECT_EQ(rb.flipped, 0u) << rb.first;
  EXPECT_EQ(rb.repeatedEdges, 0u);
  // 1 trunk, 3 branches, 9 twigs; each twig end carries the cards.
  EXPECT_EQ(leaves.indices.size(), 9u * static_cast<std::size_t>(d.leafCards) * 6);
  const contenttest::MeshReport rl = contenttest::Inspect(Of(leaves), 0.999);
  EXPECT_EQ(rl.degenerate, 0u);
  EXPECT_EQ(rl.flipped, 0u);
  d.seed = 8;
  MeshData other, otherLeaves;
  ASSERT_TRUE(scenegen::BuildTree(d, &other, &otherLeaves, &error));
  // With another seed even the last bark vertex must move, which shows that the seed reaches the
  // wood as well as the leaves.
  EXPECT_NE(other.vertices[other.vertices.size() - 1].pos, bark.vertices[bark.vertices.size() - 1].pos);
}

TEST(Tangents, AreOrthonormalAndFollowU) {
  MeshData wall, column;
  std::string error;
  ASSERT_TRUE(scenegen::BuildWall(600, 400, 30, {{100, 100, 300, 300}}, 100, &wall, &error));
  ASSERT_TRUE(scenegen::BuildLathe(kColumn, 12, false, &column, &error));
  // The wall gives flat faces with an opening, and the column gives normals that turn around an
  // axis.
  for (const MeshData* m : {&wall, &column}) {
    const std::vector<scenegen::TangentFrame> frames = scenegen::ComputeTangents(*m, 0);
    ASSERT_EQ(frames.size(), m->vertices.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const D3DXVECTOR3& n = m->vertices[i].normal;
      const D3DXVECTOR3 &t = frames[i].tangent, &b = frames[i].binormal;
      ASSERT_NEAR(D3DXVec3Length(&t), 1.0f, 1e-4f);
      ASSERT_NEAR(D3DXVec3Length(&b), 1.0f, 1e-4f);
      // Tangent, binormal and normal must be perpendicular in pairs; with the unit lengths above,
      // that makes the frame orthonormal.
      ASSERT_NEAR(D3DXVec3Dot(&t, &n), 0.0f, 1e-4f) << i;
      ASSERT_NEAR(D3DXVec3Dot(&b, &n), 0.0f, 1e-4f) << i;
      ASSERT_NEAR(D3DXVec3Dot(&t, &b), 0.0f, 1e-4f) << i;
    }
  }
  // On the wall's front (facing -y) u grows with x and v downward: tangent +x, binormal -z.
  const std::vector<scenegen::TangentFrame> frames = scenegen::ComputeTangents(wall, 0);
  int front = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Only vertices whose normal points along -y belong to the front; the back, the edges and the
    // sides of the opening are passed over.
    if (wall.vertices[i].normal.y > -0.99f) continue;
    ++front;
    EXPECT_NEAR(frames[i].tangent.x, 1.0f, 1e-4f);
    EXPECT_NEAR(frames[i].binormal.z, -1.0f, 1e-4f);
  }
  // Without this count the test would pass even if no vertex had been found to check.
  EXPECT_GT(front, 0);
}

TEST(Transforms, MirroringKeepsFrontsOutside) {
  MeshData box;
  std::string error;
  ASSERT_TRUE(scenegen::BuildBox({100, 100, 100}, 0, 100, &box, &error));
  D3DXMATRIX mirror;
  // A negative scale on one axis reverses the winding of each triangle, so Transform has to turn
  // the corners back. The factors -1, 2 and 1 also stretch the box, and its volume of 1000000 must
  // become 2000000 with a positive sign.
  D3DXMatrixScaling(&mirror, -1, 2, 1);
  box.Transform(mirror);
  const contenttest::MeshReport r = contenttest::Inspect(Of(box), 0.999);
  EXPECT_EQ(r.flipped, 0u) << r.first;
  EXPECT_NEAR(r.volume, 2e6, 1);
}

TEST(Refusals, BadParametersAreReportedAndBuildNothing) {
  struct Bad {
    const char* what;
    std::function<bool(MeshData*, std::string*)> build;
  };
  const Bad cases[] = {
      {"bevel on a concave outline",
       [](MeshData* m, std::string* e) {
         // The same kind of L outline is accepted above with no bevel, so it is the pairing with a
         // bevel that is refused.
         return scenegen::BuildPrism({{0, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 0}}, 3, 0.1f, 1, m, e);
       }},
      {"bevel as high as the prism",
       [](MeshData* m, std::string* e) {
         // A bevel of 5 at the top and the bottom uses up the full height of 10 and leaves no side
         // wall between them.
         return scenegen::BuildBox({10, 10, 10}, 5, 1, m, e);
       }},
      {"self-crossing outline",
       [](MeshData* m, std::string* e) {
         // The first and third edges cross at (1, 1), so the outline has no single inside.
         return scenegen::BuildPrism({{0, 0}, {2, 2}, {2, 0}, {0, 2}}, 3, 0, 1, m, e);
       }},
      {"repeated outline point",
       [](MeshData* m, std::string* e) {
         return scenegen::BuildPrism({{0, 0}, {0, 0}, {1, 0}, {0, 1}}, 3, 0, 1, m, e);
       }},
      {"opening through the wall's side",
       [](MeshData* m, std::string* e) {
         // The opening begins at x = 0 and would cut the wall's end away. Touching the bottom is
         // allowed, as the doorway above shows, but touching a side is not.
         return scenegen::BuildWall(100, 100, 10, {{0, 10, 20, 20}}, 1, m, e);
       }},
      {"opening past the top",
       [](MeshData* m, std::string* e) {
         // The opening's top equals the wall's height of 100, so nothing would remain above it.
         return scenegen::BuildWall(100, 100, 10, {{10, 10, 20, 100}}, 1, m, e);
       }},
      {"radius 0 inside a profile",
       [](MeshData* m, std::string* e) {
         // Radius 0 is fine at the ends, as in the cone, but in the middle it would pinch the
         // solid to a single point.
         return scenegen::BuildLathe({{1, 0}, {0, 1}, {1, 2}}, 8, false, m, e);
       }},
      {"too many segments",
       [](MeshData* m, std::string* e) {
         return scenegen::BuildLathe({{1, 0}, {1, 1}}, 100000, false, m, e);
       }},
      {"terrain too fine",
       [](MeshData* m, std::string* e) {
         scenegen::TerrainDesc d;
         d.cells = 5000;
         return scenegen::BuildTerrain(d, m, e);
       }},
      {"not a number",
       [](MeshData* m, std::string* e) {
         // NaN makes ordinary comparisons false, so a test such as "size <= 0" would let it
         // through; it needs a check that catches it.
         return scenegen::BuildBox({NAN, 1, 1}, 0, 1, m, e);
       }},
      {"sky below the nadir",
       [](MeshData* m, std::string* e) { return scenegen::BuildSkyDome(100, 95, 4, 8, m, e); }},
  };
  for (const Bad& c : cases) {
    MeshData m;
    std::string error;
    EXPECT_FALSE(c.build(&m, &error)) << c.what;
    // A refusal must also say why, so a bare false is not enough.
    EXPECT_FALSE(error.empty()) << c.what;
    // No triangles may be left behind by a builder that gives up.
    EXPECT_TRUE(m.indices.empty()) << c.what;
  }
}

}  // namespace
