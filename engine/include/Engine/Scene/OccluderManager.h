// Occluders of one scene: flat objects whose name holds "Occluder". Each frame the ones in view become five
// planes (the quad and four sides of the pyramid from the camera through it) that hide what lies wholly
// behind them.
#pragma once

#include <d3dx9math.h>

#include <vector>

class Camera;
class GeomObject;

class COccluderManager {
 public:
  struct COccluder {
    D3DXVECTOR3 m_Corners[4];  // object space in the occluder list, world space in the active list
    GeomObject* m_pObject;
    D3DXPLANE m_Planes[5];  // zero in the occluder list
  };

  // Corners of the first mesh's local box: (min.x, min.y, min.z), (min.x, max.y, max.z),
  // (max.x, max.y, max.z), (max.x, min.y, max.z). An object without meshes is not taken.
  void AddOccluder(GeomObject* object);
  // Rebuilds the active list from the camera and g_FrustumPlanes. Without a camera the active list is
  // emptied, since the planes need its position.
  void Update(Camera* camera);
  // Whether all eight world-space corners lie on the non-positive side of all five planes of one active
  // occluder.
  bool HidesBox(const D3DXVECTOR3 corners[8]) const;

  bool HasOccluders() const { return m_bHasOccluders; }
  const std::vector<COccluder>& GetOccluders() const { return m_Occluders; }
  const std::vector<COccluder>& GetActiveOccluders() const { return m_ActiveOccluders; }

  std::vector<COccluder> m_Occluders;
  std::vector<COccluder> m_ActiveOccluders;
  bool m_bHasOccluders = false;
  D3DXPLANE m_FrustumPlanes[6] = {};
  D3DXVECTOR3 m_CameraPosition{0, 0, 0};
  Camera* m_pCamera = nullptr;
};
