// D3DX vector functions.
#include <d3dx9math.h>

#include <cstddef>

namespace {

// Normalises, interpolates and transforms vectors of two to four components, and maps points
// between model space and the screen. The Coord transforms take the input as a point and divide by
// the resulting w, while the Normal transforms leave out translation. The array versions walk both
// buffers by byte strides through the At helpers and call the single-vector function for each
// element. D3DXVec3Project and D3DXVec3Unproject combine their matrices with the same helper, so
// one reverses the other.
template <typename T>
T* At(T* base, UINT stride, UINT i) {
  // The stride counts bytes, hence the cast to unsigned char. Widening it before the
  // multiplication keeps large offsets from wrapping at 32 bits where size_t is wider.
  return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(base) + static_cast<std::size_t>(stride) * i);
}

template <typename T>
const T* At(const T* base, UINT stride, UINT i) {
  return reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(base) +
                                    static_cast<std::size_t>(stride) * i);
}

// Hermite basis for s.
void HermiteBasis(float s, float* h1, float* h2, float* h3, float* h4) {
  // h1 and h3 weight the end points and sum to 1; h2 and h4 weight the tangents. s = 0 gives (1,
  // 0, 0, 0), s = 1 gives (0, 0, 1, 0), and s = 0.5 gives (0.5, 0.125, 0.5, -0.125).
  const float s2 = s * s;
  const float s3 = s2 * s;
  *h1 = 2.0f * s3 - 3.0f * s2 + 1.0f;
  *h2 = s3 - 2.0f * s2 + s;
  *h3 = -2.0f * s3 + 3.0f * s2;
  *h4 = s3 - s2;
}

}  // namespace

D3DXVECTOR2* WINAPI D3DXVec2Normalize(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV) {
  const float len = D3DXVec2Length(pV);
  // A zero vector stays zero; dividing would yield NaN.
  if (len == 0.0f) {
    *pOut = D3DXVECTOR2(0.0f, 0.0f);
  } else {
    *pOut = D3DXVECTOR2(pV->x / len, pV->y / len);
  }
  return pOut;
}

D3DXVECTOR2* WINAPI D3DXVec2Hermite(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pT1,
                                    const D3DXVECTOR2* pV2, const D3DXVECTOR2* pT2, float s) {
  float h1, h2, h3, h4;
  HermiteBasis(s, &h1, &h2, &h3, &h4);
  *pOut = D3DXVECTOR2(h1 * pV1->x + h2 * pT1->x + h3 * pV2->x + h4 * pT2->x,
                      h1 * pV1->y + h2 * pT1->y + h3 * pV2->y + h4 * pT2->y);
  return pOut;
}

D3DXVECTOR2* WINAPI D3DXVec2CatmullRom(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV0, const D3DXVECTOR2* pV1,
                                       const D3DXVECTOR2* pV2, const D3DXVECTOR2* pV3, float s) {
  const float s2 = s * s;
  const float s3 = s2 * s;
  // The curve runs from p1 at s = 0 to p2 at s = 1, while p0 and p3 only shape the slopes, (p2 -
  // p0) / 2 at the start. For the evenly spaced values 0, 1, 2, 3 the square and cube terms vanish
  // and s = 0.5 gives 1.5.
  auto f = [&](float p0, float p1, float p2, float p3) {
    return 0.5f * (2.0f * p1 + (p2 - p0) * s + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * s2 +
                   (3.0f * p1 - p0 - 3.0f * p2 + p3) * s3);
  };
  *pOut = D3DXVECTOR2(f(pV0->x, pV1->x, pV2->x, pV3->x), f(pV0->y, pV1->y, pV2->y, pV3->y));
  return pOut;
}

// The weights are 1 - f - g for V1, f for V2 and g for V3. The result lies inside the triangle
// while f and g are not negative and their sum is at most 1.
D3DXVECTOR2* WINAPI D3DXVec2BaryCentric(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2,
                                        const D3DXVECTOR2* pV3, float f, float g) {
  *pOut = D3DXVECTOR2(pV1->x + f * (pV2->x - pV1->x) + g * (pV3->x - pV1->x),
                      pV1->y + f * (pV2->y - pV1->y) + g * (pV3->y - pV1->y));
  return pOut;
}

// Treats the input as (x, y, 0, 1), so the third matrix row plays no part and the fourth is added
// whole. w is returned undivided.
D3DXVECTOR4* WINAPI D3DXVec2Transform(D3DXVECTOR4* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM) {
  const float x = pV->x, y = pV->y;
  *pOut = D3DXVECTOR4(x * pM->_11 + y * pM->_21 + pM->_41, x * pM->_12 + y * pM->_22 + pM->_42,
                      x * pM->_13 + y * pM->_23 + pM->_43, x * pM->_14 + y * pM->_24 + pM->_44);
  return pOut;
}

D3DXVECTOR2* WINAPI D3DXVec2TransformCoord(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM) {
  D3DXVECTOR4 r;
  // The temporary keeps the w needed for the divide. An affine matrix gives w = 1; a projection
  // must not send the point to w = 0.
  D3DXVec2Transform(&r, pV, pM);
  *pOut = D3DXVECTOR2(r.x / r.w, r.y / r.w);
  return pOut;
}

D3DXVECTOR2* WINAPI D3DXVec2TransformNormal(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM) {
  const float x = pV->x, y = pV->y;
  *pOut = D3DXVECTOR2(x * pM->_11 + y * pM->_21, x * pM->_12 + y * pM->_22);
  return pOut;
}

// Callers such as D3DXMatrixRotationAxis and D3DXPlaneFromPoints get a zero vector back for zero
// input, not an error, and pOut may equal pV.
D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV) {
  const float len = D3DXVec3Length(pV);
  if (len == 0.0f) {
    *pOut = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  } else {
    *pOut = D3DXVECTOR3(pV->x / len, pV->y / len, pV->z / len);
  }
  return pOut;
}

D3DXVECTOR3* WINAPI D3DXVec3Hermite(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pT1,
                                    const D3DXVECTOR3* pV2, const D3DXVECTOR3* pT2, float s) {
  float h1, h2, h3, h4;
  HermiteBasis(s, &h1, &h2, &h3, &h4);
  *pOut = D3DXVECTOR3(h1 * pV1->x + h2 * pT1->x + h3 * pV2->x + h4 * pT2->x,
                      h1 * pV1->y + h2 * pT1->y + h3 * pV2->y + h4 * pT2->y,
                      h1 * pV1->z + h2 * pT1->z + h3 * pV2->z + h4 * pT2->z);
  return pOut;
}

D3DXVECTOR3* WINAPI D3DXVec3CatmullRom(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV0, const D3DXVECTOR3* pV1,
                                       const D3DXVECTOR3* pV2, const D3DXVECTOR3* pV3, float s) {
  const float s2 = s * s;
  const float s3 = s2 * s;
  auto f = [&](float p0, float p1, float p2, float p3) {
    return 0.5f * (2.0f * p1 + (p2 - p0) * s + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * s2 +
                   (3.0f * p1 - p0 - 3.0f * p2 + p3) * s3);
  };
  *pOut = D3DXVECTOR3(f(pV0->x, pV1->x, pV2->x, pV3->x), f(pV0->y, pV1->y, pV2->y, pV3->y),
                      f(pV0->z, pV1->z, pV2->z, pV3->z));
  return pOut;
}

D3DXVECTOR3* WINAPI D3DXVec3BaryCentric(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2,
                                        const D3DXVECTOR3* pV3, float f, float g) {
  *pOut = D3DXVECTOR3(pV1->x + f * (pV2->x - pV1->x) + g * (pV3->x - pV1->x),
                      pV1->y + f * (pV2->y - pV1->y) + g * (pV3->y - pV1->y),
                      pV1->z + f * (pV2->z - pV1->z) + g * (pV3->z - pV1->z));
  return pOut;
}

D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM) {
  const float x = pV->x, y = pV->y, z = pV->z;
  *pOut = D3DXVECTOR4(
      x * pM->_11 + y * pM->_21 + z * pM->_31 + pM->_41, x * pM->_12 + y * pM->_22 + z * pM->_32 + pM->_42,
      x * pM->_13 + y * pM->_23 + z * pM->_33 + pM->_43, x * pM->_14 + y * pM->_24 + z * pM->_34 + pM->_44);
  return pOut;
}

D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM) {
  D3DXVECTOR4 r;
  D3DXVec3Transform(&r, pV, pM);
  *pOut = D3DXVECTOR3(r.x / r.w, r.y / r.w, r.z / r.w);
  return pOut;
}

// Directions have w = 0, so the fourth row is ignored. The result is not renormalised, and surface
// normals under non-uniform scaling need the inverse transpose as pM.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormal(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM) {
  const float x = pV->x, y = pV->y, z = pV->z;
  *pOut = D3DXVECTOR3(x * pM->_11 + y * pM->_21 + z * pM->_31, x * pM->_12 + y * pM->_22 + z * pM->_32,
                      x * pM->_13 + y * pM->_23 + z * pM->_33);
  return pOut;
}

// The two strides are independent, so positions can be read out of interleaved vertices into a
// packed array. With n = 0 neither buffer is touched.
D3DXVECTOR4* WINAPI D3DXVec3TransformArray(D3DXVECTOR4* pOut, UINT OutStride, const D3DXVECTOR3* pV,
                                           UINT VStride, const D3DXMATRIX* pM, UINT n) {
  for (UINT i = 0; i < n; ++i) D3DXVec3Transform(At(pOut, OutStride, i), At(pV, VStride, i), pM);
  return pOut;
}

D3DXVECTOR3* WINAPI D3DXVec3TransformCoordArray(D3DXVECTOR3* pOut, UINT OutStride, const D3DXVECTOR3* pV,
                                                UINT VStride, const D3DXMATRIX* pM, UINT n) {
  // Each element is read completely before its result is stored, so transforming a buffer in place
  // with equal strides works.
  for (UINT i = 0; i < n; ++i) D3DXVec3TransformCoord(At(pOut, OutStride, i), At(pV, VStride, i), pM);
  return pOut;
}

D3DXVECTOR3* WINAPI D3DXVec3TransformNormalArray(D3DXVECTOR3* pOut, UINT OutStride, const D3DXVECTOR3* pV,
                                                 UINT VStride, const D3DXMATRIX* pM, UINT n) {
  for (UINT i = 0; i < n; ++i) D3DXVec3TransformNormal(At(pOut, OutStride, i), At(pV, VStride, i), pM);
  return pOut;
}

D3DXVECTOR4* WINAPI D3DXVec4Normalize(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV) {
  // w counts towards the length and is scaled with the rest; this is not a divide by w.
  const float len = D3DXVec4Length(pV);
  if (len == 0.0f) {
    *pOut = D3DXVECTOR4(0.0f, 0.0f, 0.0f, 0.0f);
  } else {
    *pOut = D3DXVECTOR4(pV->x / len, pV->y / len, pV->z / len, pV->w / len);
  }
  return pOut;
}

// Uses the input's own w, so 1 applies the translation and 0 leaves it out. No divide follows.
D3DXVECTOR4* WINAPI D3DXVec4Transform(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV, const D3DXMATRIX* pM) {
  const float x = pV->x, y = pV->y, z = pV->z, w = pV->w;
  *pOut = D3DXVECTOR4(x * pM->_11 + y * pM->_21 + z * pM->_31 + w * pM->_41,
                      x * pM->_12 + y * pM->_22 + z * pM->_32 + w * pM->_42,
                      x * pM->_13 + y * pM->_23 + z * pM->_33 + w * pM->_43,
                      x * pM->_14 + y * pM->_24 + z * pM->_34 + w * pM->_44);
  return pOut;
}

D3DXVECTOR4* WINAPI D3DXVec4TransformArray(D3DXVECTOR4* pOut, UINT OutStride, const D3DXVECTOR4* pV,
                                           UINT VStride, const D3DXMATRIX* pM, UINT n) {
  for (UINT i = 0; i < n; ++i) D3DXVec4Transform(At(pOut, OutStride, i), At(pV, VStride, i), pM);
  return pOut;
}

namespace {

D3DXMATRIX WorldViewProjection(const D3DXMATRIX* projection, const D3DXMATRIX* view,
                               const D3DXMATRIX* world) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  // World must come first, then view, then projection, since the leftmost factor acts first. A
  // null matrix is skipped, which amounts to the identity. Each product writes over its own left
  // operand.
  if (world) D3DXMatrixMultiply(&m, &m, world);
  if (view) D3DXMatrixMultiply(&m, &m, view);
  if (projection) D3DXMatrixMultiply(&m, &m, projection);
  return m;
}

}  // namespace

D3DXVECTOR3* WINAPI D3DXVec3Project(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DVIEWPORT9* pViewport,
                                    const D3DXMATRIX* pProjection, const D3DXMATRIX* pView,
                                    const D3DXMATRIX* pWorld) {
  D3DXMATRIX m = WorldViewProjection(pProjection, pView, pWorld);
  D3DXVECTOR3 clip;
  // Includes the divide by w, so what the perspective leaves is already in normalised coordinates.
  // Without a viewport these are returned as they are.
  D3DXVec3TransformCoord(&clip, pV, &m);
  if (pViewport) {
    clip.x = static_cast<float>(pViewport->X) + (1.0f + clip.x) * static_cast<float>(pViewport->Width) * 0.5f;
    // y is subtracted because screen rows count downwards: with Y = 0 and Height = 600, 1 maps to
    // row 0 and -1 to row 600.
    clip.y =
        static_cast<float>(pViewport->Y) + (1.0f - clip.y) * static_cast<float>(pViewport->Height) * 0.5f;
    clip.z = pViewport->MinZ + clip.z * (pViewport->MaxZ - pViewport->MinZ);
  }
  *pOut = clip;
  return pOut;
}

// Runs the steps of D3DXVec3Project backwards. It returns null, with *pOut untouched, if the
// combined matrix cannot be inverted or the viewport has no extent, so callers must check.
D3DXVECTOR3* WINAPI D3DXVec3Unproject(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DVIEWPORT9* pViewport,
                                      const D3DXMATRIX* pProjection, const D3DXMATRIX* pView,
                                      const D3DXMATRIX* pWorld) {
  D3DXMATRIX m = WorldViewProjection(pProjection, pView, pWorld), inverse;
  if (!D3DXMatrixInverse(&inverse, nullptr, &m)) return nullptr;
  D3DXVECTOR3 clip = *pV;
  if (pViewport) {
    const float width = static_cast<float>(pViewport->Width), height = static_cast<float>(pViewport->Height);
    const float depth = pViewport->MaxZ - pViewport->MinZ;
    // Each of the three is a divisor below; depth is zero when MinZ equals MaxZ.
    if (width == 0 || height == 0 || depth == 0) return nullptr;
    // Undoes the viewport mapping: with X = 0 and Width = 800, 400 becomes 2 * 400 / 800 - 1 = 0.
    clip.x = 2.0f * (clip.x - static_cast<float>(pViewport->X)) / width - 1.0f;
    clip.y = 1.0f - 2.0f * (clip.y - static_cast<float>(pViewport->Y)) / height;
    clip.z = (clip.z - pViewport->MinZ) / depth;
  }
  // The inverse of a projection generally gives a w other than 1, and the divide in this call
  // restores the actual point.
  D3DXVec3TransformCoord(pOut, &clip, &inverse);
  return pOut;
}
