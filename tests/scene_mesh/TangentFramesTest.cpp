// Tangent frames of a cube and of cylinders against the frames their mappings imply, with the vertex
// splits where faces disagree.
#include <Engine/Scene/TangentFrames.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

void ExpectNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected, const char* what, size_t vertex) {
  EXPECT_NEAR(actual.x, expected.x, 1e-4f) << what << " of vertex " << vertex;
  EXPECT_NEAR(actual.y, expected.y, 1e-4f) << what << " of vertex " << vertex;
  EXPECT_NEAR(actual.z, expected.z, 1e-4f) << what << " of vertex " << vertex;
}

TangentVertex Vertex(const D3DXVECTOR3& p, const D3DXVECTOR3& n, float u, float v) {
  TangentVertex out = {};
  out.position = p;
  out.normal = n;
  out.u = u;
  out.v = v;
  return out;
}

// Six faces of four vertices each; face f is mapped with u along axisU[f] and v along axisV[f].
struct CubeFace {
  D3DXVECTOR3 normal, u, v;
};
const CubeFace kCube[6] = {
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
};

}  // namespace

TEST(TangentFramesTest, CubeFacesGetTheirMappingAxesWithoutSplits) {
  std::vector<TangentVertex> vertices;
  std::vector<std::uint32_t> triangles;
  for (const CubeFace& face : kCube) {
    const std::uint32_t base = static_cast<std::uint32_t>(vertices.size());
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& c : corners) {
      const D3DXVECTOR3 p = face.normal + face.u * (2 * c[0] - 1) + face.v * (2 * c[1] - 1);
      vertices.push_back(Vertex(p, face.normal, c[0], c[1]));
    }
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) triangles.push_back(base + i);
  }
  const std::vector<std::uint32_t> before = triangles;
  std::vector<int> map;
  ASSERT_TRUE(GenerateTangentFrames(&vertices, &triangles, &map));
  ASSERT_EQ(vertices.size(), 24u);  // no splits
  EXPECT_EQ(triangles, before);
  ASSERT_EQ(map.size(), 24u);
  for (size_t i = 0; i < vertices.size(); ++i) {
    const CubeFace& face = kCube[i / 4];
    EXPECT_EQ(map[i], static_cast<int>(i));
    ExpectNear(vertices[i].tangent, face.u, "tangent", i);
    ExpectNear(vertices[i].binormal, face.v, "binormal", i);
    ExpectNear(vertices[i].normal, face.normal, "normal", i);
    D3DXVECTOR3 nxt;
    D3DXVec3Cross(&nxt, &face.normal, &face.u);
    EXPECT_EQ(vertices[i].handedness, D3DXVec3Dot(&nxt, &face.v) > 0 ? 1.0f : -1.0f) << i;
  }
}

struct CylinderCase {
  const char* name;
  bool sharedSeam;  // the last column reuses the first (u jumps back to 0) instead of a copy at u = 1
  size_t splits;
};

class CylinderTest : public testing::TestWithParam<CylinderCase> {};

// A cylinder of radius 1 along z, u around it, v up it. Tangents run around (direction of growing u),
// binormals up. With the seam shared, the last column's faces run backwards in u, so the four vertices of
// that column are split off with tangents pointing the other way and handedness -1.
TEST_P(CylinderTest, FramesRunAroundAndUp) {
  const int n = 12;
  const CylinderCase& c = GetParam();
  const int columns = c.sharedSeam ? n : n + 1;
  std::vector<TangentVertex> vertices;
  for (int ring = 0; ring < 2; ++ring)
    for (int i = 0; i < columns; ++i) {
      const float a = 2 * D3DX_PI * i / n;
      vertices.push_back(Vertex(D3DXVECTOR3(std::cos(a), std::sin(a), static_cast<float>(ring)),
                                D3DXVECTOR3(std::cos(a), std::sin(a), 0), static_cast<float>(i) / n,
                                static_cast<float>(ring)));
    }
  std::vector<std::uint32_t> triangles;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t a = static_cast<std::uint32_t>(i);
    const std::uint32_t b = static_cast<std::uint32_t>((i + 1) % columns);
    const std::uint32_t top = static_cast<std::uint32_t>(columns);
    for (std::uint32_t k : {a, b, b + top, a, b + top, a + top}) triangles.push_back(k);
  }
  const std::vector<TangentVertex> input = vertices;
  const std::vector<std::uint32_t> before = triangles;
  std::vector<int> map;
  ASSERT_TRUE(GenerateTangentFrames(&vertices, &triangles, &map));
  ASSERT_EQ(vertices.size(), input.size() + c.splits);
  ASSERT_EQ(map.size(), vertices.size());
  ASSERT_EQ(triangles.size(), before.size());
  for (size_t k = 0; k < triangles.size(); ++k)
    EXPECT_EQ(map[triangles[k]], static_cast<int>(before[k])) << k;

  for (size_t k = 0; k < vertices.size(); ++k) {
    const TangentVertex& v = vertices[k];
    EXPECT_EQ(v.position, input[map[k]].position);
    const float a = std::atan2(v.position.y, v.position.x);
    const bool copy = k >= input.size();
    const float sign = copy ? -1.0f : 1.0f;
    ExpectNear(v.tangent, D3DXVECTOR3(-std::sin(a), std::cos(a), 0) * sign, "tangent", k);
    ExpectNear(v.binormal, D3DXVECTOR3(0, 0, 1), "binormal", k);
    EXPECT_EQ(v.handedness, sign) << k;
  }
  if (c.sharedSeam) {
    // The copies are the two seam columns of both rings, used only by the last column's faces.
    std::vector<int> sources(map.begin() + input.size(), map.end());
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources, (std::vector<int>{0, n - 1, n, 2 * n - 1}));
    for (size_t k = 0; k < triangles.size(); ++k)
      EXPECT_EQ(triangles[k] >= input.size(), k >= 6u * (n - 1)) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Seams, CylinderTest,
                         testing::Values(CylinderCase{"SeamCopied", false, 0},
                                         CylinderCase{"SeamShared", true, 4}),
                         [](const testing::TestParamInfo<CylinderCase>& info) { return info.param.name; });

TEST(TangentFramesTest, DegenerateMappingAndNormalsStillGiveOrthonormalFrames) {
  std::vector<TangentVertex> vertices = {
      Vertex({0, 0, 0}, {0, 0, 0}, 0.5f, 0.5f), Vertex({1, 0, 0}, {0, 0, 1}, 0.5f, 0.5f),
      Vertex({0, 1, 0}, {0, 0, 1}, 0.5f, 0.5f), Vertex({5, 5, 5}, {1, 0, 0}, 0, 0)};
  std::vector<std::uint32_t> triangles = {0, 1, 2};
  std::vector<int> map;
  ASSERT_TRUE(GenerateTangentFrames(&vertices, &triangles, &map));
  ASSERT_EQ(vertices.size(), 4u);
  for (size_t k = 0; k < vertices.size(); ++k) {
    const TangentVertex& v = vertices[k];
    D3DXVECTOR3 n = v.normal;
    if (D3DXVec3Length(&n) == 0.0f) n = D3DXVECTOR3(0, 0, 1);  // the face normal stands in
    EXPECT_NEAR(D3DXVec3Length(&v.tangent), 1.0f, 1e-5f) << k;
    EXPECT_NEAR(D3DXVec3Length(&v.binormal), 1.0f, 1e-5f) << k;
    EXPECT_NEAR(D3DXVec3Dot(&v.tangent, &n), 0.0f, 1e-5f) << k;
    EXPECT_NEAR(D3DXVec3Dot(&v.binormal, &v.tangent), 0.0f, 1e-5f) << k;
  }
}

TEST(TangentFramesTest, RefusesIndicesOutsideTheVertices) {
  std::vector<TangentVertex> vertices(3);
  std::vector<std::uint32_t> triangles = {0, 1, 3};
  std::vector<int> map;
  EXPECT_FALSE(GenerateTangentFrames(&vertices, &triangles, &map));
  EXPECT_EQ(vertices.size(), 3u);
  EXPECT_EQ(triangles, (std::vector<std::uint32_t>{0, 1, 3}));
  triangles = {0, 1};
  EXPECT_FALSE(GenerateTangentFrames(&vertices, &triangles, &map));
}
