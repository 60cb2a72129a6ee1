// Direction angles, ray/sphere/segment tests and vertex layouts shared by the scene model and its users.
#include <Engine/Scene/GeometryHelpers.h>

#include <cmath>
#include <utility>

// Provides stateless geometry tests and a reader of vertex format flags, with results passed back
// by return value or through out-pointers. LightReachesBox builds on SphereIntersectsBox: it moves
// the light into the box's own space, then tests it there as a sphere. The other functions work
// independently of each other.
void DirectionToAngles(const D3DXVECTOR3& d, float* yaw, float* pitch) {
  if (yaw) {
    float y = std::asin(d.y / std::sqrt(d.x * d.x + d.y * d.y));
    // asin covers only -pi/2 to pi/2, so a direction with negative x is mirrored: (-1, 0, 0) gives
    // 0, then pi. A direction along z divides 0 by 0, and the NaN becomes 0 below.
    if (d.x < 0.0f) y = 3.1415927f - y;
    *yaw = std::isnan(y) ? 0.0f : y;
  }
  if (pitch) {
    const float p = -std::asin(d.z);
    *pitch = std::isnan(p) ? 0.0f : p;
  }
}

bool RayIntersectsBox(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                      const D3DXVECTOR3& boxMax) {
  float tnear = -3.4028235e38f, tfar = 3.4028235e38f;
  const float* o = &origin.x;
  const float* d = &direction.x;
  const float* lo = &boxMin.x;
  const float* hi = &boxMax.x;
  for (int axis = 0; axis < 3; ++axis) {
    // Dividing by a near-zero component would be meaningless; such a ray stays between this axis's
    // two planes or outside them for its whole length.
    if (std::fabs(d[axis]) < 0.00001f) {
      if (o[axis] < lo[axis] || o[axis] > hi[axis]) return false;
      continue;
    }
    if ((o[axis] < lo[axis] && d[axis] < 0.0f) || (o[axis] > hi[axis] && d[axis] > 0.0f)) return false;
    const float inverse = 1.0f / d[axis];
    float t1 = (lo[axis] - o[axis]) * inverse, t2 = (hi[axis] - o[axis]) * inverse;
    if (t1 > t2) std::swap(t1, t2);
    if (t1 > tnear) tnear = t1;
    if (t2 < tfar) tfar = t2;
    // tnear is the latest entry and tfar the earliest exit so far. Entering x at 2 and leaving y
    // at 1 is a miss, and a negative tfar puts the box behind the origin.
    if (tnear > tfar || tfar < 0.0f) return false;
  }
  return true;
}

bool SphereIntersectsBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
                         const D3DXVECTOR3& point) {
  const float* p = &point.x;
  const float* lo = &boxMin.x;
  const float* hi = &boxMax.x;
  float distance = 0.0f;
  for (int axis = 0; axis < 3; ++axis) {
    if (p[axis] < lo[axis]) distance += (lo[axis] - p[axis]) * (lo[axis] - p[axis]);
    if (p[axis] > hi[axis]) distance += (p[axis] - hi[axis]) * (p[axis] - hi[axis]);
  }
  // Comparing squares avoids a root, and touching counts: gaps of 3 and 4 sum to 25, which radius
  // 5 still reaches.
  return !(distance > radius * radius);
}

bool LightReachesBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float range,
                     const D3DXMATRIX& world, const D3DXVECTOR3& lightPosition) {
  D3DXMATRIX inverse;
  if (!D3DXMatrixInverse(&inverse, nullptr, &world)) return true;  // a degenerate matrix culls nothing
  // A second point one range away along world z carries the range through the inverse; under a
  // uniform scale of 2, range 10 becomes a local radius of 5.
  const D3DXVECTOR3 reach = lightPosition + D3DXVECTOR3(0.0f, 0.0f, range);
  D3DXVECTOR3 p, q;
  D3DXVec3TransformCoord(&p, &lightPosition, &inverse);
  D3DXVec3TransformCoord(&q, &reach, &inverse);
  const D3DXVECTOR3 offset = q - p;
  return SphereIntersectsBox(boxMin, boxMax, D3DXVec3Length(&offset), p);
}

bool IntersectSegmentPlane(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXPLANE& plane,
                           D3DXVECTOR3* out) {
  const D3DXVECTOR3 n(plane.a, plane.b, plane.c);
  const D3DXVECTOR3 ab = a - b;
  const float h = D3DXVec3Dot(&n, &ab);
  // The negated test also rejects NaN, along with segments parallel to the plane. *out is left
  // untouched on every false return.
  if (!(std::fabs(h) > 1.1920929e-7f)) return false;
  // From z = 2 to z = -2 against the plane z = 0, h is 4 and t is 2 / 4, the midpoint.
  const float t = (D3DXVec3Dot(&n, &a) + plane.d) / h;
  if (!(t >= 0.0f && t <= 1.0f)) return false;
  *out = a - ab * t;
  return true;
}

void GetVertexLayout(VertexLayout* layout, DWORD fvf) {
  layout->hasNormal = (fvf & D3DFVF_NORMAL) != 0;
  layout->normalOffset = 12;
  // The position takes 12 bytes and a normal 12 more. With normal, diffuse and one texture
  // coordinate set, diffuse sits at 24 and texture coordinates at 28.
  const BYTE after = layout->hasNormal ? 24 : 12;
  layout->diffuseOffset = after;
  layout->texCoordOffset = after;
  layout->hasDiffuse = false;
  layout->texCoordCount = static_cast<BYTE>((fvf >> 8) & 0xF);
  if (layout->texCoordCount == 0) return;
  if (fvf & D3DFVF_DIFFUSE) {
    layout->hasDiffuse = true;
    layout->texCoordOffset = static_cast<BYTE>(layout->texCoordOffset + 4);
  }
  if (fvf & D3DFVF_SPECULAR) layout->texCoordOffset = static_cast<BYTE>(layout->texCoordOffset + 4);
}
