// Skinning kernels. The SSE path and the scalar reference do the same operations in the same order (products,
// then sums from the first used bone on), so the blended results agree to the bit; only the weight
// normalisation differs (a refined reciprocal estimate against a division).
#include <Engine/Scene/SkeletalSkinning.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE__) || defined(_M_X64)
#include <emmintrin.h>
// Moves vertices and tangent frames by a weighted blend of up to four bone matrices. SetWeights
// prepares a record once, with its used bones first and its weights normalised; the kernels then
// read the records, blend the matrix rows, apply them and write to the destination in the form it
// names. Tangent frames use the same blend without translation or division. With this macro
// defined the SSE functions have their own code; without it the same names forward to the scalar
// ones, so callers need no test of their own.
#define DM_SKINNING_SSE 1
#endif

namespace Skinning {

// The storage is replaced by zeros, so a record that is never filled has a bone count of 0 and
// passes through the kernels unblended.
void SkinVertexArray::Reset(std::size_t count, bool wide) {
  m_bWide = wide;
  m_Count = count;
  m_Storage.assign(count * static_cast<std::size_t>(stride()) / sizeof(Block), Block{{0, 0, 0, 0}});
}

void NormaliseWeightsScalar(float w[4]) {
  const float sum = w[0] + w[1] + w[2] + w[3];
  // A zero, negative or NaN sum leaves the weights as they are and avoids the division.
  if (!(sum > 0.0f)) return;
  const float r = 1.0f / sum;
  for (int j = 0; j < 4; ++j) w[j] *= r;
}

void SetWeights(SkinVertex* record, const float stored[3], const std::uint8_t bones[4], bool sse) {
  // Three weights are stored and the fourth is what remains to 1: 0.5, 0.25 and 0.125 leave 0.125.
  const float weights[4] = {stored[0], stored[1], stored[2], 1.0f - (stored[0] + stored[1] + stored[2])};
  int used = 0;
  // The first pass takes the slots with a bone, the second those without, each in stored order, so
  // the kernels can stop at boneCount. Bones 3, none, 7, none with weights 0.5, 0, 0.5, 0 become
  // 3, 7, none, none with 0.5, 0.5, 0, 0 and a count of 2.
  for (int pass = 0; pass < 2; ++pass)
    for (int j = 0; j < 4; ++j) {
      if ((bones[j] != kNoBone) != (pass == 0)) continue;
      record->weights[used] = weights[j];
      record->bones[used] = bones[j];
      ++used;
    }
  record->boneCount = 0;
  for (int j = 0; j < 4; ++j)
    if (bones[j] != kNoBone) ++record->boneCount;
  // All four weights are normalised together, including any that belong to a slot without a bone.
  if (sse)
    NormaliseWeightsSSE(record->weights);
  else
    NormaliseWeightsScalar(record->weights);
}

namespace {

// Rows of M for one vertex, summed in the order of its used bones.
void BlendRowsScalar(const SkinVertex& v, const BoneMatrix* bones, float r[4][4]) {
  const int count = std::min<std::int32_t>(v.boneCount, 4);
  // Slot 0 is read without a test, so callers must make sure that the vertex has at least one
  // bone.
  const float w0 = v.weights[0];
  const D3DXMATRIX& b0 = bones[v.bones[0]].m;
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 4; ++c) r[i][c] = w0 * b0.m[i][c];
  for (int j = 1; j < count; ++j) {
    const float w = v.weights[j];
    const D3DXMATRIX& b = bones[v.bones[j]].m;
    for (int i = 0; i < 4; ++i)
      for (int c = 0; c < 4; ++c) r[i][c] = r[i][c] + w * b.m[i][c];
  }
}

void WriteScalar(const SkinVertex& v, const float p[3], const float n[3], const Destination& out,
                 std::uint8_t* dst) {
  // All forms start with the 12 bytes of position, so the destination stride must be at least
  // that.
  std::memcpy(dst, p, 12);
  switch (out.form) {
    case WriteForm::kPositionOnly:
      break;
    case WriteForm::kPositionNormal:
      std::memcpy(dst + out.normalOffset, n, 12);
      break;
    // Writes bytes 32 to 47 and falls through for the first 32, which both packed forms share.
    case WriteForm::kPositionNormalTex012:
      std::memcpy(dst + 32, static_cast<const SkinVertexWide&>(v).tex12, 16);
      [[fallthrough]];
    case WriteForm::kPositionNormalTex:
      std::memcpy(dst + 12, n, 12);
      std::memcpy(dst + 24, v.tex0, 8);
      break;
  }
}

}  // namespace

void SkinScalar(const SkinVertexArray& vertices, std::size_t count, const BoneMatrix* bones,
                const Destination& out) {
  // The caller's count is cut to the records present; room for that many vertices in the
  // destination is the caller's duty.
  count = std::min(count, vertices.size());
  for (std::size_t k = 0; k < count; ++k) {
    const SkinVertex& v = vertices[k];
    std::uint8_t* dst = out.data + k * out.stride;
    float r[4][4];
    if (v.boneCount > 0) BlendRowsScalar(v, bones, r);
    // The order of the tests matters: without bones the rows were never blended, and r[3][3] must
    // not be read. A zero divisor takes the same way out, with the stored position and normal.
    if (v.boneCount <= 0 || r[3][3] == 0.0f) {
      WriteScalar(v, v.position, v.normal, out, dst);
      continue;
    }
    const float x = v.position[0], y = v.position[1], z = v.position[2];
    const float d = r[3][3];
    float p[3], n[3];
    for (int c = 0; c < 3; ++c) {
      // For matrices whose last column is 0, 0, 0, 1, d is the sum of the used weights. If these
      // add up to only 0.75, the division turns the sum back into a true average. The normal is
      // not divided and keeps that scale.
      p[c] = (x * r[0][c] + y * r[1][c] + z * r[2][c] + r[3][c]) / d;
      n[c] = v.normal[0] * r[0][c] + v.normal[1] * r[1][c] + v.normal[2] * r[2][c];
    }
    WriteScalar(v, p, n, out, dst);
  }
}

void SkinTangentsScalar(const SkinVertexArray& vertices, const SkinTangentFrame* frames, std::size_t count,
                        const BoneMatrix* bones, std::uint8_t* out) {
  count = std::min(count, vertices.size());
  for (std::size_t k = 0; k < count; ++k) {
    const SkinVertex& v = vertices[k];
    const SkinTangentFrame& f = frames[k];
    // Starting from a copy keeps the fourth float of both vectors, since the loop below replaces
    // only the first three. A vertex without bones is written as it was stored.
    SkinTangentFrame result = f;
    if (v.boneCount > 0) {
      float r[4][4];
      BlendRowsScalar(v, bones, r);
      // Directions take no translation, so row 3 is left out and there is no division.
      for (int c = 0; c < 3; ++c) {
        result.tangent[c] = f.tangent[0] * r[0][c] + f.tangent[1] * r[1][c] + f.tangent[2] * r[2][c];
        result.binormal[c] = f.binormal[0] * r[0][c] + f.binormal[1] * r[1][c] + f.binormal[2] * r[2][c];
      }
    }
    std::memcpy(out + k * sizeof(SkinTangentFrame), &result, sizeof(result));
  }
}

#ifdef DM_SKINNING_SSE

void NormaliseWeightsSSE(float w[4]) {
  const __m128 v = _mm_loadu_ps(w);
  // Adds neighbours, then halves, so each lane ends with the full sum: 0.5, 0.25, 0.25, 0 gives
  // 0.75, 0.75, 0.25, 0.25 and then 1 in all four. One lane is therefore enough for the test
  // below.
  __m128 s = _mm_add_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
  s = _mm_add_ps(s, _mm_shuffle_ps(s, s, _MM_SHUFFLE(1, 0, 3, 2)));
  if (!(_mm_cvtss_f32(s) > 0.0f)) return;
  __m128 r = _mm_rcp_ps(s);
  // One Newton step: r (2 - s r) takes the 12-bit estimate to nearly full precision.
  r = _mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(s, r)));
  _mm_storeu_ps(w, _mm_mul_ps(v, r));
}

namespace {

// The four blended matrix rows, the counterpart of r[4][4] in the scalar code.
struct Rows {
  __m128 r0, r1, r2, r3;
};

// Needs at least one bone, like BlendRowsScalar. The loads are the aligned kind, so the bone
// matrices must lie on 16-byte boundaries.
inline Rows BlendRows(const SkinVertex& v, const BoneMatrix* bones) {
  const int count = std::min<std::int32_t>(v.boneCount, 4);
  const float* b = &bones[v.bones[0]].m._11;
  __m128 w = _mm_set1_ps(v.weights[0]);
  Rows r{_mm_mul_ps(w, _mm_load_ps(b)), _mm_mul_ps(w, _mm_load_ps(b + 4)), _mm_mul_ps(w, _mm_load_ps(b + 8)),
         _mm_mul_ps(w, _mm_load_ps(b + 12))};
  for (int j = 1; j < count; ++j) {
    b = &bones[v.bones[j]].m._11;
    w = _mm_set1_ps(v.weights[j]);
    r.r0 = _mm_add_ps(r.r0, _mm_mul_ps(w, _mm_load_ps(b)));
    r.r1 = _mm_add_ps(r.r1, _mm_mul_ps(w, _mm_load_ps(b + 4)));
    r.r2 = _mm_add_ps(r.r2, _mm_mul_ps(w, _mm_load_ps(b + 8)));
    r.r3 = _mm_add_ps(r.r3, _mm_mul_ps(w, _mm_load_ps(b + 12)));
  }
  return r;
}

// x r0 + y r1 + z r2 of a four-float vector, in the scalar order.
inline __m128 ApplyRows3(__m128 v, const Rows& r) {
  // The fourth lane of v is not used; a caller that moves a position adds r3 itself.
  const __m128 x = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128 y = _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 z = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, r.r0), _mm_mul_ps(y, r.r1)), _mm_mul_ps(z, r.r2));
}

inline void Store(const SkinVertex& v, __m128 p, __m128 n, const Destination& out, std::uint8_t* dst) {
  switch (out.form) {
    case WriteForm::kPositionOnly:
    case WriteForm::kPositionNormal: {
      // Goes through temporaries because only 12 bytes may be written: a full 16-byte store would
      // overwrite the vertex data after the position or the normal.
      float pf[4], nf[4];
      _mm_storeu_ps(pf, p);
      _mm_storeu_ps(nf, n);
      std::memcpy(dst, pf, 12);
      if (out.form == WriteForm::kPositionNormal) std::memcpy(dst + out.normalOffset, nf, 12);
      break;
    }
    case WriteForm::kPositionNormalTex012:
      // The record's tex12 must be 16-byte aligned for this load; the destination need not be, as
      // the stores here are unaligned.
      _mm_storeu_ps(reinterpret_cast<float*>(dst + 32),
                    _mm_load_ps(static_cast<const SkinVertexWide&>(v).tex12));
      [[fallthrough]];
    case WriteForm::kPositionNormalTex: {
      // (px py pz nx) and (ny nz u v).
      const __m128 t = _mm_shuffle_ps(p, n, _MM_SHUFFLE(0, 0, 2, 2));
      // t holds (pz pz nx nx), so its lanes 0 and 2 supply the pz and nx that follow px and py.
      const __m128 first = _mm_shuffle_ps(p, t, _MM_SHUFFLE(2, 0, 1, 0));
      const __m128 ny = _mm_shuffle_ps(n, n, _MM_SHUFFLE(3, 3, 2, 1));
      const __m128 uv = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(v.tex0));
      // ny holds (ny nz) in its low half and uv holds (u v) in its low half. The two stores
      // together cover exactly 32 bytes.
      const __m128 second = _mm_shuffle_ps(ny, uv, _MM_SHUFFLE(1, 0, 1, 0));
      _mm_storeu_ps(reinterpret_cast<float*>(dst), first);
      _mm_storeu_ps(reinterpret_cast<float*>(dst + 16), second);
      break;
    }
  }
}

}  // namespace

void SkinSSE(const SkinVertexArray& vertices, std::size_t count, const BoneMatrix* bones,
             const Destination& out) {
  count = std::min(count, vertices.size());
  for (std::size_t k = 0; k < count; ++k) {
    const SkinVertex& v = vertices[k];
    std::uint8_t* dst = out.data + k * out.stride;
    const __m128 position = _mm_load_ps(v.position);
    const __m128 normal = _mm_load_ps(v.normal);
    // Tested before the blend, because BlendRows reads bone slot 0 unconditionally.
    if (v.boneCount <= 0) {
      Store(v, position, normal, out, dst);
      continue;
    }
    const Rows r = BlendRows(v, bones);
    const __m128 d = _mm_shuffle_ps(r.r3, r.r3, _MM_SHUFFLE(3, 3, 3, 3));
    if (_mm_cvtss_f32(d) == 0.0f) {
      Store(v, position, normal, out, dst);
      continue;
    }
    // The translation row is added before the division, as in the scalar code. The fourth lane is
    // computed too, but Store does not write it.
    const __m128 p = _mm_div_ps(_mm_add_ps(ApplyRows3(position, r), r.r3), d);
    Store(v, p, ApplyRows3(normal, r), out, dst);
  }
}

void SkinTangentsSSE(const SkinVertexArray& vertices, const SkinTangentFrame* frames, std::size_t count,
                     const BoneMatrix* bones, std::uint8_t* out) {
  count = std::min(count, vertices.size());
  // _mm_set_epi32 lists the highest lane first, so the mask covers x, y and z and leaves out the
  // fourth lane.
  const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  for (std::size_t k = 0; k < count; ++k) {
    const SkinVertex& v = vertices[k];
    const __m128 t = _mm_load_ps(frames[k].tangent);
    const __m128 b = _mm_load_ps(frames[k].binormal);
    float* dst = reinterpret_cast<float*>(out + k * sizeof(SkinTangentFrame));
    if (v.boneCount <= 0) {
      _mm_storeu_ps(dst, t);
      _mm_storeu_ps(dst + 4, b);
      continue;
    }
    const Rows r = BlendRows(v, bones);
    const __m128 ts = ApplyRows3(t, r), bs = ApplyRows3(b, r);
    // Takes x, y and z from the blended vector and the fourth float from the stored one, as the
    // scalar code does by starting from a copy.
    _mm_storeu_ps(dst, _mm_or_ps(_mm_and_ps(xyz, ts), _mm_andnot_ps(xyz, t)));
    _mm_storeu_ps(dst + 4, _mm_or_ps(_mm_and_ps(xyz, bs), _mm_andnot_ps(xyz, b)));
  }
}

#else

// Without SSE the four-float path is the scalar one.
void NormaliseWeightsSSE(float w[4]) {
  NormaliseWeightsScalar(w);
}
void SkinSSE(const SkinVertexArray& vertices, std::size_t count, const BoneMatrix* bones,
             const Destination& out) {
  SkinScalar(vertices, count, bones, out);
}
void SkinTangentsSSE(const SkinVertexArray& vertices, const SkinTangentFrame* frames, std::size_t count,
                     const BoneMatrix* bones, std::uint8_t* out) {
  SkinTangentsScalar(vertices, frames, count, bones, out);
}

#endif

}  // namespace Skinning
