// Per-vertex blending of bone matrices on the processor: the skin record of one vertex, the bone tables, and
// two interchangeable kernels (four-float SSE and a plain scalar reference) that write skinned vertices.
#pragma once

#include <d3dx9math.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Skinning {

// Slots of the bone table. Index 255 in vertex data means "no bone", so it never names a slot.
static constexpr int kBoneSlots = 255;
static constexpr std::uint8_t kNoBone = 255;

// One vertex as bound: world-space position (w 1) and normal (w 0), the four weights scaled to sum 1, the
// first texture set, and the bone indices with the used ones first. 64 bytes, 16-byte aligned.
struct alignas(16) SkinVertex {
  float position[4];
  float normal[4];
  float weights[4];
  float tex0[2];
  std::int32_t boneCount;  // leading entries of bones that name a slot
  std::uint8_t bones[4];
};
static_assert(sizeof(SkinVertex) == 64, "skin record layout");

// The 80-byte form for meshes with two texture sets or more: sets 1 and 2 follow.
struct alignas(16) SkinVertexWide : SkinVertex {
  float tex12[4];
};
static_assert(sizeof(SkinVertexWide) == 80, "wide skin record layout");

// Tangent and binormal of one vertex, each with the fourth value of the mesh's tangent stream.
struct alignas(16) SkinTangentFrame {
  float tangent[4];
  float binormal[4];
};

struct alignas(16) BoneMatrix {
  D3DXMATRIX m;
};

// Where a kernel writes in each destination vertex.
enum class WriteForm {
  kPositionOnly,          // position (12 bytes)
  kPositionNormal,        // position at 0, normal at the given offset
  kPositionNormalTex,     // position, normal, texture set 0 packed from byte 0 (32 bytes)
  kPositionNormalTex012,  // the same followed by texture sets 1 and 2 (48 bytes)
};

struct Destination {
  std::uint8_t* data;
  std::size_t stride;
  WriteForm form;
  int normalOffset;  // used by kPositionNormal
};

// Skin records live in one aligned block with a fixed record stride (64 or 80).
class SkinVertexArray {
 public:
  SkinVertexArray() = default;
  SkinVertexArray(std::size_t count, bool wide) { Reset(count, wide); }
  void Reset(std::size_t count, bool wide);
  std::size_t size() const { return m_Count; }
  int stride() const { return m_bWide ? 80 : 64; }
  bool wide() const { return m_bWide; }
  SkinVertex& operator[](std::size_t i) {
    return *reinterpret_cast<SkinVertex*>(reinterpret_cast<std::uint8_t*>(m_Storage.data()) + i * stride());
  }
  const SkinVertex& operator[](std::size_t i) const {
    return *reinterpret_cast<const SkinVertex*>(reinterpret_cast<const std::uint8_t*>(m_Storage.data()) +
                                                i * stride());
  }
  SkinVertexWide& Wide(std::size_t i) { return static_cast<SkinVertexWide&>((*this)[i]); }

 private:
  struct alignas(16) Block {
    float v[4];
  };
  std::vector<Block> m_Storage;
  std::size_t m_Count = 0;
  bool m_bWide = false;
};

// Scales w so that its four values sum to 1: one reciprocal of the sum (the SSE estimate refined by one
// Newton step; the scalar form divides), then four products. A sum that is not above 0 leaves w unchanged.
void NormaliseWeightsSSE(float w[4]);
void NormaliseWeightsScalar(float w[4]);

// Fills a record from one vertex's stored data: the fourth weight is 1 minus the three stored ones, the
// pairs are reordered so that those naming a bone come first, and the weights are normalised.
void SetWeights(SkinVertex* record, const float stored[3], const std::uint8_t bones[4], bool sse);

// M = sum of weight j x bones[index j] over the record's used bones; position' = (position x M) / M._44,
// normal' = the upper three rows of M applied to the normal. A vertex without bones, or whose used weights
// give M._44 = 0, keeps its bound position and normal. The destination gets what its form names.
void SkinSSE(const SkinVertexArray& vertices, std::size_t count, const BoneMatrix* bones,
             const Destination& out);
void SkinScalar(const SkinVertexArray& vertices, std::size_t count, const BoneMatrix* bones,
                const Destination& out);

// Tangent and binormal of each vertex through the upper three rows of the same M (fourth values carried
// through), written as two four-float vectors per vertex into out (32 bytes a vertex).
void SkinTangentsSSE(const SkinVertexArray& vertices, const SkinTangentFrame* frames, std::size_t count,
                     const BoneMatrix* bones, std::uint8_t* out);
void SkinTangentsScalar(const SkinVertexArray& vertices, const SkinTangentFrame* frames, std::size_t count,
                        const BoneMatrix* bones, std::uint8_t* out);

}  // namespace Skinning
