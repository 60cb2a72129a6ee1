// Frustum planes of a view-projection matrix and the point tests against them. Planes are not normalised;
// a point is in front of a plane when a x + b y + c z + d > 0.
#pragma once

#include <d3dx9math.h>

// Left, right, top, bottom, near, far, all pointing inward, from the columns of m (row-vector matrices).
void FrustumPlanesFromMatrix(const D3DXMATRIX& m, D3DXPLANE planes[6]);
// Inside all six: a x + b y + c z + d >= 0 for each (a point on a plane counts as inside).
bool IsPointInsidePlanes(const D3DXPLANE planes[6], const D3DXVECTOR3& point);
// Whether none of the points lies strictly in front of the plane.
bool AllPointsBehindPlane(const D3DXPLANE& plane, const D3DXVECTOR3* points, int count);
