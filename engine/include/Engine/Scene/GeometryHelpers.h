// Small geometric routines of the scene model: direction to angles (Z-up world), ray-box, sphere-box,
// light reach and segment-plane tests, and where a flexible vertex format keeps its elements.
#pragma once

#include <d3d9types.h>
#include <d3dx9math.h>

// Yaw from the direction's x-y part (pi - yaw when x < 0), pitch = -asin(z); a NaN angle becomes 0.
// Either output may be null.
void DirectionToAngles(const D3DXVECTOR3& direction, float* yaw, float* pitch);
// Slab test of the ray from origin along direction (either way along the line for t >= 0 only).
bool RayIntersectsBox(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                      const D3DXVECTOR3& boxMax);
// Whether the squared distance from the point to the box is at most radius squared.
bool SphereIntersectsBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float radius,
                         const D3DXVECTOR3& point);
// Whether a light's range sphere reaches an object's local box, tested in object space.
bool LightReachesBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, float range,
                     const D3DXMATRIX& world, const D3DXVECTOR3& lightPosition);
// The point where segment a-b crosses the plane; false (out untouched) when it does not or lies in it.
bool IntersectSegmentPlane(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXPLANE& plane,
                           D3DXVECTOR3* out);

struct VertexLayout {
  bool hasNormal;
  BYTE normalOffset;
  bool hasDiffuse;
  BYTE diffuseOffset;
  BYTE texCoordCount;
  BYTE texCoordOffset;
};

// Normal at 12; diffuse and texture coordinates after the normal (or the position). Only with texture
// coordinates does a diffuse colour count (and move them on by 4, a specular colour by 4 more).
void GetVertexLayout(VertexLayout* layout, DWORD fvf);
