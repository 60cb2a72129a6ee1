// D3DX plane functions: a x + b y + c z + d = 0.
#include <d3dx9math.h>

#include <cmath>

// Builds, normalises and transforms planes and intersects them with lines. D3DXPlaneFromPoints
// finds a unit normal and leaves d to D3DXPlaneFromPointNormal, which picks it so that the given
// point satisfies the equation.
D3DXPLANE* WINAPI D3DXPlaneNormalize(D3DXPLANE* pOut, const D3DXPLANE* pP) {
  const float len = std::sqrt(pP->a * pP->a + pP->b * pP->b + pP->c * pP->c);
  if (len == 0.0f) {
    *pOut = D3DXPLANE(0, 0, 0, 0);
  } else {
    *pOut = D3DXPLANE(pP->a / len, pP->b / len, pP->c / len, pP->d / len);
  }
  return pOut;
}

D3DXVECTOR3* WINAPI D3DXPlaneIntersectLine(D3DXVECTOR3* pOut, const D3DXPLANE* pP, const D3DXVECTOR3* pV1,
                                           const D3DXVECTOR3* pV2) {
  const D3DXVECTOR3 dir = *pV2 - *pV1;
  const float denom = D3DXPlaneDotNormal(pP, &dir);
  // The line is parallel to the plane, or both points coincide; *pOut is left alone.
  if (denom == 0.0f) return nullptr;
  // t is not limited to 0..1: for y = 0 and points at y = 3 and y = 1, t is 1.5.
  const float t = -D3DXPlaneDotCoord(pP, pV1) / denom;
  *pOut = *pV1 + dir * t;
  return pOut;
}

D3DXPLANE* WINAPI D3DXPlaneFromPointNormal(D3DXPLANE* pOut, const D3DXVECTOR3* pPoint,
                                           const D3DXVECTOR3* pNormal) {
  *pOut = D3DXPLANE(pNormal->x, pNormal->y, pNormal->z, -D3DXVec3Dot(pPoint, pNormal));
  return pOut;
}

D3DXPLANE* WINAPI D3DXPlaneFromPoints(D3DXPLANE* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2,
                                      const D3DXVECTOR3* pV3) {
  const D3DXVECTOR3 e1 = *pV2 - *pV1, e2 = *pV3 - *pV1;
  D3DXVECTOR3 n;
  // The point order picks the side the normal faces.
  D3DXVec3Cross(&n, &e1, &e2);
  D3DXVec3Normalize(&n, &n);
  return D3DXPlaneFromPointNormal(pOut, pV1, &n);
}

// To follow points moved by a matrix, pass that matrix's inverse transpose.
D3DXPLANE* WINAPI D3DXPlaneTransform(D3DXPLANE* pOut, const D3DXPLANE* pP, const D3DXMATRIX* pM) {
  const D3DXPLANE p = *pP;
  const D3DXMATRIX& m = *pM;
  *pOut = D3DXPLANE(p.a * m._11 + p.b * m._21 + p.c * m._31 + p.d * m._41,
                    p.a * m._12 + p.b * m._22 + p.c * m._32 + p.d * m._42,
                    p.a * m._13 + p.b * m._23 + p.c * m._33 + p.d * m._43,
                    p.a * m._14 + p.b * m._24 + p.c * m._34 + p.d * m._44);
  return pOut;
}
