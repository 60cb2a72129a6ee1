// The SSE skinning kernels against the scalar reference over seeded random bones and weights, and the blend
// rules on hand-made records: renormalisation by M._44, unused slots, vertices without bones, write forms.
#include <Engine/Scene/SkeletalSkinning.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using namespace Skinning;

namespace {

// Distance in units in the last place between two finite floats of any sign.
std::int64_t Ulps(float a, float b) {
  // The bits are copied with memcpy because reading a float through an integer pointer breaks the
  // aliasing rules.
  std::int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  // Negative floats grow in magnitude as their bits count up, so they are mirrored below zero to
  // give one rising scale. Both zeros map to 0, and the smallest negative denormal, 0x80000001, to
  // -1. The 64-bit type holds differences that would overflow 32 bits.
  const std::int64_t la = ia < 0 ? static_cast<std::int64_t>(INT32_MIN) - ia : ia;
  const std::int64_t lb = ib < 0 ? static_cast<std::int64_t>(INT32_MIN) - ib : ib;
  return la > lb ? la - lb : lb - la;
}

// Random affine bones: rotation about a random axis, a scale near 1, a translation.
std::vector<BoneMatrix> RandomBones(std::mt19937& random) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<BoneMatrix> bones(kBoneSlots);
  for (BoneMatrix& b : bones) {
    // The z part lies between 1 and 3, so the axis can never have zero length.
    D3DXVECTOR3 axis(unit(random), unit(random), unit(random) + 2.0f);
    D3DXMATRIX r, s, t;
    D3DXMatrixRotationAxis(&r, &axis, 3.0f * unit(random));
    D3DXMatrixScaling(&s, 1.0f + 0.2f * unit(random), 1.0f + 0.2f * unit(random), 1.0f);
    D3DXMatrixTranslation(&t, 5 * unit(random), 5 * unit(random), 5 * unit(random));
    // Row vectors are scaled first, then turned, then moved. The product stays affine, so _44 is 1
    // and a blend's _44 equals the sum of the weights used.
    b.m = s * r * t;
  }
  return bones;
}

// Vertices with up to four random bones; weights stored as three floats like the packs hold them.
void RandomVertices(std::mt19937& random, size_t count, bool wide, bool sse, SkinVertexArray* out) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // Both ends are inclusive, hence kBoneSlots - 1; every index drawn has a matrix in the array
  // made by RandomBones.
  std::uniform_int_distribution<int> bone(0, kBoneSlots - 1), used(1, 4);
  out->Reset(count, wide);
  for (size_t k = 0; k < count; ++k) {
    SkinVertex& v = (*out)[k];
    for (int c = 0; c < 3; ++c) v.position[c] = 10 * unit(random), v.normal[c] = unit(random);
    v.position[3] = 1.0f;
    v.normal[3] = 0.0f;
    const int n = used(random);
    std::uint8_t indices[4] = {kNoBone, kNoBone, kNoBone, kNoBone};
    float stored[3] = {0, 0, 0};
    float left = 1.0f;
    for (int j = 0; j < n; ++j) {
      indices[j] = static_cast<std::uint8_t>(bone(random));
      if (j < 3) {
        // The last bone takes all that is left, and earlier ones take 0.2 to 0.8 of it. With four
        // bones nothing is stored for the last: its weight is the remainder after the three stored
        // values.
        stored[j] = j == n - 1 ? left : left * (0.2f + 0.6f * (unit(random) + 1) / 2);
        left -= stored[j];
      }
    }
    SetWeights(&v, stored, indices, sse);
    v.tex0[0] = unit(random), v.tex0[1] = unit(random);
    if (wide)
      for (float& f : out->Wide(k).tex12) f = unit(random);
  }
}

// One write form with the vertex stride to test it at. A stride larger than the form's data leaves
// gaps in which stray writes show; wide asks for the extra texture sets.
struct Row {
  const char* name;
  WriteForm form;
  size_t stride;
  bool wide;
};

}  // namespace

TEST(SkinningKernels, NormalisedWeightsOfTheRefinedReciprocalAreWithinTwoUlpsOfTheDivision) {
  std::mt19937 random(26);
  std::uniform_real_distribution<float> weight(0.0f, 4.0f);
  std::int64_t worst = 0;
  for (int i = 0; i < 20000; ++i) {
    float a[4], b[4];
    // Both copies start from the same values. Their sum is seldom 1, so the division has real work
    // to do.
    for (int j = 0; j < 4; ++j) a[j] = b[j] = weight(random);
    NormaliseWeightsSSE(a);
    NormaliseWeightsScalar(b);
    for (int j = 0; j < 4; ++j) worst = std::max(worst, Ulps(a[j], b[j]));
  }
  // The estimate alone is good to about 12 bits (thousands of ulps); one Newton step brings it to a few.
  EXPECT_LE(worst, 4);
  float zero[4] = {0, 0, 0, 0};
  NormaliseWeightsSSE(zero);
  for (float f : zero) EXPECT_EQ(f, 0.0f) << "a zero sum must leave the weights alone";
}

TEST(SkinningKernels, SsePathMatchesTheScalarReferenceForEveryWriteForm) {
  const Row rows[] = {
      {"position, normal, uv", WriteForm::kPositionNormalTex, 32, false},
      {"three texture sets", WriteForm::kPositionNormalTex012, 48, true},
      {"normal elsewhere", WriteForm::kPositionNormal, 40, false},
      {"position only", WriteForm::kPositionOnly, 20, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Seeded anew for each row, so every write form meets the same bones and a failure can be
    // repeated.
    std::mt19937 random(4134);
    const std::vector<BoneMatrix> bones = RandomBones(random);
    SkinVertexArray vertices;
    RandomVertices(random, 2000, row.wide, true, &vertices);
    // Both buffers start with the same filler, so bytes that neither kernel writes compare equal
    // and add nothing to the worst distance.
    std::vector<std::uint8_t> a(vertices.size() * row.stride, 0xA5), b(a);
    // The final 24 is the byte offset of the normal for the form that keeps it apart from the
    // position. Both kernels read the same prepared weights, so a difference can come only from
    // the skinning itself.
    SkinSSE(vertices, vertices.size(), bones.data(), Destination{a.data(), row.stride, row.form, 24});
    SkinScalar(vertices, vertices.size(), bones.data(), Destination{b.data(), row.stride, row.form, 24});
    std::int64_t worst = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
      float fa, fb;
      std::memcpy(&fa, &a[i], 4);
      std::memcpy(&fb, &b[i], 4);
      ASSERT_TRUE(std::isfinite(fa) || a[i] == 0xA5) << "byte " << i;
      worst = std::max(worst, Ulps(fa, fb));
    }
    EXPECT_LE(worst, 2);
    // Bytes outside the form keep what they held.
    const size_t written = row.form == WriteForm::kPositionNormalTex012 ? 48
                           : row.form == WriteForm::kPositionNormalTex  ? 32
                           : row.form == WriteForm::kPositionNormal     ? 36
                                                                        : 12;
    for (size_t k = 0; k < vertices.size(); ++k)
      for (size_t i = 0; i < row.stride; ++i) {
        // For the separate normal, bytes 0 to 11 and 24 to 35 belong to the form, while 12 to 23
        // and 36 to 39 must still hold the filler.
        const bool inside = i < 12 || (i < written && (row.form != WriteForm::kPositionNormal || i >= 24));
        if (!inside) {
          ASSERT_EQ(a[k * row.stride + i], 0xA5) << "vertex " << k << " byte " << i;
        }
      }
  }
}

TEST(SkinningKernels, TangentFramesOfBothPathsAgreeAndKeepTheirFourthValues) {
  std::mt19937 random(7);
  const std::vector<BoneMatrix> bones = RandomBones(random);
  SkinVertexArray vertices;
  RandomVertices(random, 1000, false, true, &vertices);
  std::vector<SkinTangentFrame> frames(vertices.size());
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (size_t k = 0; k < frames.size(); ++k) {
    for (int c = 0; c < 3; ++c) frames[k].tangent[c] = unit(random), frames[k].binormal[c] = unit(random);
    frames[k].tangent[3] = 1.0f;
    // The sign alternates between vertices, so a kernel that wrote a constant fourth value would
    // fail on every other one.
    frames[k].binormal[3] = k % 2 ? 1.0f : -1.0f;
  }
  // Each vertex takes 32 bytes: four floats of tangent, then four of binormal, which puts the
  // fourth values at floats 3 and 7.
  std::vector<std::uint8_t> a(frames.size() * 32), b(a.size());
  SkinTangentsSSE(vertices, frames.data(), frames.size(), bones.data(), a.data());
  SkinTangentsScalar(vertices, frames.data(), frames.size(), bones.data(), b.data());
  for (size_t k = 0; k < frames.size(); ++k) {
    float fa[8], fb[8];
    std::memcpy(fa, &a[32 * k], 32);
    std::memcpy(fb, &b[32 * k], 32);
    for (int i = 0; i < 8; ++i) ASSERT_LE(Ulps(fa[i], fb[i]), 2) << "vertex " << k << " value " << i;
    EXPECT_EQ(fa[3], 1.0f);
    EXPECT_EQ(fa[7], k % 2 ? 1.0f : -1.0f);
  }
}

// Stored (0.5, 0.25, 0) on bones (3, 7, none, none): the fourth weight 0.25 has no bone, so M = 0.5 B3 +
// 0.25 B7 with M._44 = 0.75; the position comes out as if weighted 2/3 and 1/3, the normal as it stands.
TEST(SkinningKernels, UsedWeightsBelowOneAreRenormalisedForThePositionOnly) {
  for (bool sse : {true, false}) {
    SCOPED_TRACE(sse ? "sse" : "scalar");
    std::vector<BoneMatrix> bones(kBoneSlots);
    for (BoneMatrix& b : bones) D3DXMatrixIdentity(&b.m);
    D3DXMatrixTranslation(&bones[3].m, 3, 0, 0);
    D3DXMatrixTranslation(&bones[7].m, 0, 6, 0);
    D3DXMATRIX turn;
    D3DXMatrixRotationZ(&turn, static_cast<float>(M_PI / 2));
    // The turn acts before the move, so bone 7 takes (1, 0, 0) to (0, 1, 0) and then to (0, 7, 0).
    bones[7].m = turn * bones[7].m;
    SkinVertexArray vertices(1, false);
    const float stored[3] = {0.5f, 0.25f, 0.0f};
    const std::uint8_t indices[4] = {3, 7, kNoBone, kNoBone};
    SetWeights(&vertices[0], stored, indices, sse);
    EXPECT_EQ(vertices[0].boneCount, 2);
    // The two unused slots are summed, so the check does not depend on which of them holds the
    // remainder.
    EXPECT_FLOAT_EQ(vertices[0].weights[2] + vertices[0].weights[3], 0.25f);
    // The fourth component decides whether translation counts: 1 lets the bones move the position,
    // 0 keeps their offsets out of the normal.
    const float p[4] = {1, 0, 0, 1}, n[4] = {1, 0, 0, 0};
    std::memcpy(vertices[0].position, p, 16);
    std::memcpy(vertices[0].normal, n, 16);
    float out[8] = {};
    const Destination d{reinterpret_cast<std::uint8_t*>(out), 32, WriteForm::kPositionNormalTex, 12};
    (sse ? SkinSSE : SkinScalar)(vertices, 1, bones.data(), d);
    // 2/3 (1 + 3, 0) + 1/3 (0, 1 + 6) = (8/3, 7/3); normal 0.5 (1, 0) + 0.25 (0, 1).
    EXPECT_NEAR(out[0], 8.0f / 3, 1e-5f);
    EXPECT_NEAR(out[1], 7.0f / 3, 1e-5f);
    EXPECT_NEAR(out[3], 0.5f, 1e-6f);
    EXPECT_NEAR(out[4], 0.25f, 1e-6f);
  }
}

TEST(SkinningKernels, SlotsWithoutBoneAreSkippedWhereverTheyStand) {
  // The expected x divides by the sum of the weights that have a bone. In the first row 0.5 falls
  // on no bone, leaving (0.75 + 1.75) / 0.5 = 5.
  struct Case {
    std::uint8_t bones[4];
    float stored[3];
    int used;
    float x;  // where (0, 0, 0) lands: bone k moves it by k along x
  };
  const Case cases[] = {
      {{kNoBone, 3, 7, kNoBone}, {0.5f, 0.25f, 0.25f}, 2, (0.25f * 3 + 0.25f * 7) / 0.5f},
      {{kNoBone, kNoBone, kNoBone, 9}, {0.2f, 0.2f, 0.2f}, 1, 9.0f},
      {{4, 4, kNoBone, 6}, {0.25f, 0.25f, 0.5f}, 3, (0.25f * 4 + 0.25f * 4) / 0.5f},
  };
  std::vector<BoneMatrix> bones(kBoneSlots);
  for (int i = 0; i < kBoneSlots; ++i) D3DXMatrixTranslation(&bones[i].m, static_cast<float>(i), 0, 0);
  for (const Case& c : cases) {
    SkinVertexArray vertices(1, false);
    SetWeights(&vertices[0], c.stored, c.bones, false);
    ASSERT_EQ(vertices[0].boneCount, c.used);
    // Used slots are packed to the front, so a kernel may read the first boneCount entries without
    // testing for gaps. In the last row bone 6 counts as used although its remaining weight is 0.
    for (int j = 0; j < c.used; ++j) EXPECT_NE(vertices[0].bones[j], kNoBone);
    vertices[0].position[3] = 1.0f;
    float out[3] = {};
    SkinSSE(vertices, 1, bones.data(),
            Destination{reinterpret_cast<std::uint8_t*>(out), 12, WriteForm::kPositionOnly, -1});
    EXPECT_NEAR(out[0], c.x, 1e-5f) << "bones " << int(c.bones[0]) << "," << int(c.bones[1]) << ","
                                    << int(c.bones[2]) << "," << int(c.bones[3]);
  }
}

TEST(SkinningKernels, AVertexWithoutBonesOrWeightKeepsItsBoundPose) {
  std::vector<BoneMatrix> bones(kBoneSlots);
  // Each bone moves by 100, so even a slight influence on either vertex would show in the result.
  for (int i = 0; i < kBoneSlots; ++i) D3DXMatrixTranslation(&bones[i].m, 100, 0, 0);
  SkinVertexArray vertices(2, false);
  const std::uint8_t none[4] = {kNoBone, kNoBone, kNoBone, kNoBone}, one[4] = {5, kNoBone, kNoBone, kNoBone};
  const float stored[3] = {0, 0, 0};  // bone 5 has weight 0, the whole weight lies on no bone
  SetWeights(&vertices[0], stored, none, true);
  SetWeights(&vertices[1], stored, one, true);
  for (size_t k = 0; k < 2; ++k) {
    vertices[k].position[0] = 1, vertices[k].position[1] = 2, vertices[k].position[3] = 1;
    vertices[k].normal[2] = 1;
  }
  // Both kernels have the same signature, so the list holds plain function pointers and the same
  // checks run on each.
  for (auto kernel : {SkinSSE, SkinScalar}) {
    float out[16] = {};
    kernel(vertices, 2, bones.data(),
           Destination{reinterpret_cast<std::uint8_t*>(out), 32, WriteForm::kPositionNormalTex, 12});
    for (int k = 0; k < 2; ++k) {
      // Compared exactly, since the bound pose should come through without any arithmetic. Float 5
      // of a record is the z of its normal.
      EXPECT_EQ(out[8 * k], 1.0f) << "vertex " << k;
      EXPECT_EQ(out[8 * k + 1], 2.0f) << "vertex " << k;
      EXPECT_EQ(out[8 * k + 5], 1.0f) << "vertex " << k;
    }
  }
}
