// Occluder records, their per-frame planes and the box test the meshes run against them.
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/FrustumPlanes.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/OccluderManager.h>

#include <cstring>

// Hides boxes that lie wholly behind four-cornered occluders. A record holds corners in object
// space, taken from the first mesh; Update moves them to world space, drops those outside the
// frustum and builds five planes for each one left, which HidesBox then reads. Update therefore
// has to run after the camera, the global frustum planes and the objects' world matrices are
// current, and before boxes are tested. Records keep plain object pointers, so an object must stay
// alive while Update can still reach it.
void COccluderManager::AddOccluder(GeomObject* object) {
  if (!object || object->m_Meshes.empty()) return;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  D3DXVECTOR3 lo, hi;
  object->m_Meshes[0]->GetBoundingBoxMin(&lo, &identity);
  object->m_Meshes[0]->GetBoundingBoxMax(&hi, &identity);
  COccluder record{};
  record.m_Corners[0] = D3DXVECTOR3(lo.x, lo.y, lo.z);
  record.m_Corners[1] = D3DXVECTOR3(lo.x, hi.y, hi.z);
  record.m_Corners[2] = D3DXVECTOR3(hi.x, hi.y, hi.z);
  record.m_Corners[3] = D3DXVECTOR3(hi.x, lo.y, hi.z);
  record.m_pObject = object;
  m_Occluders.push_back(record);
  m_bHasOccluders = true;
}

void COccluderManager::Update(Camera* camera) {
  if (!m_bHasOccluders) return;
  // Cleared before the camera test, so a null camera leaves no active occluders and HidesBox
  // answers false.
  m_ActiveOccluders.clear();
  m_pCamera = camera;
  if (!camera) return;
  m_CameraPosition = *camera->GetPosition();
  std::memcpy(m_FrustumPlanes, g_FrustumPlanes, sizeof(m_FrustumPlanes));
  const D3DXVECTOR3& eye = m_CameraPosition;
  for (const COccluder& occluder : m_Occluders) {
    COccluder active = occluder;
    for (int i = 0; i < 4; ++i)
      D3DXVec3TransformCoord(&active.m_Corners[i], &occluder.m_Corners[i],
                             &occluder.m_pObject->m_WorldMatrix);
    bool outside = false;
    for (int p = 0; p < 6 && !outside; ++p)
      outside = AllPointsBehindPlane(m_FrustumPlanes[p], active.m_Corners, 4);
    // Dropped only when all four corners are behind the same frustum plane; an occluder that
    // straddles an edge is kept.
    if (outside) continue;
    const D3DXVECTOR3* c = active.m_Corners;
    D3DXPLANE* planes = active.m_Planes;
    D3DXPLANE quad;
    D3DXPlaneFromPoints(&quad, &c[0], &c[3], &c[1]);
    // The quad's plane must have the eye in front of it, and each side plane runs through the eye
    // and one edge. When the eye is on the other side, the other branch reverses the point order,
    // so the hidden volume is behind all five planes either way.
    if (D3DXPlaneDotCoord(&quad, &eye) > 0.0f) {
      planes[0] = quad;
      D3DXPlaneFromPoints(&planes[1], &eye, &c[1], &c[0]);
      D3DXPlaneFromPoints(&planes[2], &eye, &c[3], &c[2]);
      D3DXPlaneFromPoints(&planes[3], &eye, &c[2], &c[1]);
      D3DXPlaneFromPoints(&planes[4], &eye, &c[0], &c[3]);
    } else {
      D3DXPlaneFromPoints(&planes[0], &c[0], &c[1], &c[3]);
      D3DXPlaneFromPoints(&planes[1], &eye, &c[2], &c[3]);
      D3DXPlaneFromPoints(&planes[2], &eye, &c[0], &c[1]);
      D3DXPlaneFromPoints(&planes[3], &eye, &c[1], &c[2]);
      D3DXPlaneFromPoints(&planes[4], &eye, &c[3], &c[0]);
    }
    m_ActiveOccluders.push_back(active);
  }
}

// One occluder must cover all eight corners by itself; two that each hide half of the box do not
// hide it together.
bool COccluderManager::HidesBox(const D3DXVECTOR3 corners[8]) const {
  for (const COccluder& occluder : m_ActiveOccluders) {
    bool hidden = true;
    for (int p = 0; p < 5 && hidden; ++p) hidden = AllPointsBehindPlane(occluder.m_Planes[p], corners, 8);
    if (hidden) return true;
  }
  return false;
}
