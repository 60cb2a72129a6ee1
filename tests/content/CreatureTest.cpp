// The creature rigs: weights that sum to one over existing bones, a rest pose that skins to the bind
// mesh, motions that move the wings and limbs they should and leave the rest in place.
#include <gtest/gtest.h>

#include <cmath>

#include "Creatures.h"
#include "MeshChecks.h"

namespace {

using scenegen::CreatureKind;

// Checks rigs from BuildCreature by posing them with PoseBones and deforming them with SkinRig.
// The Rigs tests run for a bird, a bat and a figure, while the Motions tests each fix one kind and
// compare particular bones. Data runs one way: a motion name and a phase fill a list of angles,
// and rig plus angles give positions and normals in the order of the mesh's vertices. That shared
// order is what lets the tests look up a posed point's bones by its index. Each test builds its
// own rig, so no state passes between them.
struct KindCase {
  CreatureKind kind;
  const char* name;
  float size;
};

// GoogleTest finds this overload by argument lookup and prints the kind's name in failures instead
// of the struct's raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.name;
}

class Rigs : public ::testing::TestWithParam<KindCase> {};

TEST_P(Rigs, WeightsAndBonesAreWellFormed) {
  scenegen::Rig rig;
  std::string error;
  ASSERT_TRUE(scenegen::BuildCreature(GetParam().kind, GetParam().size, &rig, &error)) << error;
  ASSERT_TRUE(rig.mesh.skinned);
  ASSERT_EQ(rig.bones.size(), 7u);
  for (std::size_t b = 0; b < rig.bones.size(); ++b) {
    // Bone 0 must therefore have a negative parent, and one forward pass over the list meets each
    // parent before its children.
    EXPECT_LT(rig.bones[b].parent, static_cast<int>(b)) << "parents come first";
  }
  std::vector<int> used(rig.bones.size(), 0);
  for (const scenegen::Vertex& v : rig.mesh.vertices) {
    // Only three weights are stored and the fourth is what they leave over, so the sum is one by
    // construction. The range check is what finds bad weights: 0.6, 0.5 and 0 leave -0.1 and fail.
    const float w[4] = {v.weight[0], v.weight[1], v.weight[2], 1 - v.weight[0] - v.weight[1] - v.weight[2]};
    for (int k = 0; k < 4; ++k) {
      ASSERT_GE(w[k], -1e-6f);
      ASSERT_LE(w[k], 1 + 1e-6f);
      // 255 marks an unused slot. If it stands in the fourth slot, the three stored weights must
      // add up to one by themselves.
      if (v.bone[k] == 255) {
        ASSERT_NEAR(w[k], 0.0f, 1e-6f) << "an empty slot carries no weight";
      } else {
        ASSERT_LT(v.bone[k], rig.bones.size());
        if (w[k] > 0) ++used[v.bone[k]];
      }
    }
  }
  for (std::size_t b = 0; b < used.size(); ++b)
    EXPECT_GT(used[b], 0) << rig.bones[b].name << " moves nothing";
  // Normals are passed empty and the cosine limit is 0, because only the degenerate count and the
  // signed volume are read from this report.
  const contenttest::MeshReport r = contenttest::Inspect({[&] {
                                                            std::vector<D3DXVECTOR3> p;
                                                            for (const auto& v : rig.mesh.vertices)
                                                              p.push_back(v.pos);
                                                            return p;
                                                          }(),
                                                          {},
                                                          rig.mesh.indices},
                                                         0);
  EXPECT_EQ(r.degenerate, 0u) << r.first;
  EXPECT_GT(r.volume, 0) << "the parts face outward";
}

TEST_P(Rigs, RestPoseSkinsToTheBindMesh) {
  scenegen::Rig rig;
  std::string error;
  ASSERT_TRUE(scenegen::BuildCreature(GetParam().kind, GetParam().size, &rig, &error));
  std::vector<D3DXVECTOR3> angles, pos, nrm;
  // Phase 0.3 lies inside the cycle, so a rest pose that changed with the phase would fail here.
  ASSERT_TRUE(scenegen::PoseBones(GetParam().kind, "rest", 0.3f, &angles));
  scenegen::SkinRig(rig, angles, &pos, &nrm);
  ASSERT_EQ(pos.size(), rig.mesh.vertices.size());
  for (std::size_t i = 0; i < pos.size(); ++i) {
    const D3DXVECTOR3 d = pos[i] - rig.mesh.vertices[i].pos;
    ASSERT_LT(D3DXVec3Length(&d), 1e-3f) << i;
    ASSERT_NEAR(D3DXVec3Dot(&nrm[i], &rig.mesh.vertices[i].normal), 1.0f, 1e-4f);
  }
  EXPECT_FALSE(scenegen::PoseBones(GetParam().kind, "moonwalk", 0, &angles));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Rigs,
                         ::testing::Values(KindCase{CreatureKind::kBird, "bird", 70},
                                           KindCase{CreatureKind::kBat, "bat", 40},
                                           KindCase{CreatureKind::kFigure, "figure", 185}),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                           // The returned text becomes part of the test's name, where GoogleTest
                           // accepts only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// Highest z among vertices bound only to one bone.
float TopOf(const scenegen::Rig& rig, const std::vector<D3DXVECTOR3>& pos, int bone) {
  float top = -1e9f;
  for (std::size_t i = 0; i < pos.size(); ++i) {
    const scenegen::Vertex& v = rig.mesh.vertices[i];
    // Vertices blended between bones are skipped, since their height also depends on the
    // neighbouring bone. If nothing matches, the result stays at -1e9.
    if (v.bone[0] == bone && v.weight[0] > 0.999f) top = std::max(top, pos[i].z);
  }
  return top;
}

TEST(Motions, FlapRaisesBothWingsTogetherAndLeavesTheBody) {
  scenegen::Rig rig;
  std::string error;
  ASSERT_TRUE(scenegen::BuildCreature(CreatureKind::kBird, 70, &rig, &error));
  std::vector<D3DXVECTOR3> rest, up, down, restPos, upPos, downPos, n;
  scenegen::PoseBones(CreatureKind::kBird, "rest", 0, &rest);
  scenegen::PoseBones(CreatureKind::kBird, "flap", 0.25f, &up);
  scenegen::PoseBones(CreatureKind::kBird, "flap", 0.75f, &down);
  scenegen::SkinRig(rig, rest, &restPos, &n);
  scenegen::SkinRig(rig, up, &upPos, &n);
  scenegen::SkinRig(rig, down, &downPos, &n);
  // Bones 4 and 6 are the outer wings (left, right), 0 the body.
  for (int outer : {4, 6}) {
    // The two phases lie half a cycle apart, and each must carry the wing tip more than 20 units
    // from rest on a bird of size 70.
    EXPECT_GT(TopOf(rig, upPos, outer), TopOf(rig, restPos, outer) + 20) << outer;
    EXPECT_LT(TopOf(rig, downPos, outer), TopOf(rig, restPos, outer) - 20) << outer;
  }
  for (std::size_t i = 0; i < restPos.size(); ++i) {
    const scenegen::Vertex& v = rig.mesh.vertices[i];
    if (v.bone[0] == 0 && v.weight[0] > 0.999f) {
      // Exact equality holds only if the flap leaves the body's own transform untouched; even a
      // tiny sway would fail.
      ASSERT_EQ(upPos[i], restPos[i]);
    }
  }
}

TEST(Motions, WalkSwingsTheLegsOppositely) {
  scenegen::Rig rig;
  std::string error;
  ASSERT_TRUE(scenegen::BuildCreature(CreatureKind::kFigure, 180, &rig, &error));
  std::vector<D3DXVECTOR3> a, pos, n;
  scenegen::PoseBones(CreatureKind::kFigure, "walk", 0.25f, &a);
  scenegen::SkinRig(rig, a, &pos, &n);
  // The lowest point of each leg moves forward (x) on one side and back on the other.
  float leftX = 0, rightX = 0, leftZ = 1e9f, rightZ = 1e9f;
  for (std::size_t i = 0; i < pos.size(); ++i) {
    const scenegen::Vertex& v = rig.mesh.vertices[i];
    // The foot is chosen by its height in the bind mesh and its x is read from the posed one, so
    // the swing cannot change which vertex is followed.
    if (v.bone[0] == 5 && v.pos.z < leftZ) leftZ = v.pos.z, leftX = pos[i].x;
    if (v.bone[0] == 6 && v.pos.z < rightZ) rightZ = v.pos.z, rightX = pos[i].x;
  }
  // The product is negative only for strictly opposite signs: 30 and -30 pass, while a leg that
  // stays at x = 0 fails.
  EXPECT_LT(leftX * rightX, 0) << leftX << " " << rightX;
}

}  // namespace
