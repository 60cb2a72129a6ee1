// Frustum planes from a matrix's columns, and point-against-plane tests shared by the culling code.
#include <Engine/Scene/FrustumPlanes.h>

// Derives six frustum planes, in the order left, right, top, bottom, near, far, by combining
// matrix columns, and tests points against planes. Planes face inward and are not normalized, so
// the sign of a result is meaningful but its size is not a distance.
void FrustumPlanesFromMatrix(const D3DXMATRIX& m, D3DXPLANE planes[6]) {
  auto column = [&m](int j) { return D3DXPLANE(m.m[0][j], m.m[1][j], m.m[2][j], m.m[3][j]); };
  auto add = [](const D3DXPLANE& a, const D3DXPLANE& b) {
    return D3DXPLANE(a.a + b.a, a.b + b.b, a.c + b.c, a.d + b.d);
  };
  auto sub = [](const D3DXPLANE& a, const D3DXPLANE& b) {
    return D3DXPLANE(a.a - b.a, a.b - b.b, a.c - b.c, a.d - b.d);
  };
  const D3DXPLANE c1 = column(0), c2 = column(1), c3 = column(2), c4 = column(3);
  planes[0] = add(c4, c1);
  planes[1] = sub(c4, c1);
  planes[2] = sub(c4, c2);
  planes[3] = add(c4, c2);
  planes[4] = c3;
  planes[5] = sub(c4, c3);
}

bool IsPointInsidePlanes(const D3DXPLANE planes[6], const D3DXVECTOR3& point) {
  // A point exactly on a plane counts as inside.
  for (int i = 0; i < 6; ++i)
    if (D3DXPlaneDotCoord(&planes[i], &point) < 0.0f) return false;
  return true;
}

bool AllPointsBehindPlane(const D3DXPLANE& plane, const D3DXVECTOR3* points, int count) {
  // Points on the plane count as behind, and a count of 0 gives true.
  for (int i = 0; i < count; ++i)
    if (D3DXPlaneDotCoord(&plane, &points[i]) > 0.0f) return false;
  return true;
}
