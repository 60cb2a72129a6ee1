// The drawable scene node: an object with meshes, a vertex-frame (mesh) animation with timed events,
// render-state overrides, excluded lights, bounding boxes, a ray test and a screen rectangle.
#pragma once

#include <Engine/Scene/GeomObjectPart.h>
#include <Engine/Scene/Object.h>
#include <Engine/Scene/ObjectInformation.h>
#include <Engine/Scene/RenderQueue.h>
#include <Engine/Utils/Timer.h>
#include <d3d9.h>
#include <d3dx9math.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ScenePack {
class GeomObject;
}

class Camera;
class COctreeManager;
class GeomObject;
class Light;
class Mesh;
class Scene;
class SoftwareMesh;

// The geometry object whose mesh is being drawn (read by materials when they apply a pass).
extern GeomObject* g_pCurrentGeomObject;

// One frame of a vertex-frame animation: its time and one software mesh per mesh of the object.
struct MeshFrame {
  float m_fTime;                        // seconds
  std::vector<SoftwareMesh*> m_Meshes;  // one reference each
};

// A callback of the mesh animation: (user data, the object, the animation time in seconds).
struct MeshAnimationEvent {
  float m_fTime;
  std::function<void(void* userData, GeomObject* object, float time)> m_Callback;
  void* m_pUserData;
};

class GeomObject : public Object, public CObjectInformation, public RenderQueueObject {
 public:
  explicit GeomObject(const std::string& name);
  GeomObject(const ScenePack::GeomObject& message, Scene* scene);
  // Copy with a new name under the source's parent; meshes cloned (own vertex data and buffer) or shared.
  // The copy has no render-queue parts and is in no queue and no octree.
  GeomObject(const GeomObject& source, const std::string& name, bool cloneMeshes);
  // Leaves every render queue and the octree first, so neither keeps a pointer to it.
  ~GeomObject() override;

  ObjectType GetType() override { return OT_GEOM_OBJECT; }
  bool IsGeometry() override { return true; }
  bool IsAlphaBlended() override;
  void Animate() override;
  bool IsVisible() override { return m_bVisible; }
  // Leaves the static-object octree, then as Object.
  void SetDynamic() override;

  // RenderQueueObject: one part per mesh, made on demand and kept for the object's life.
  int GetPartCount() override { return static_cast<int>(m_Meshes.size()); }
  // Null for an index at or past the mesh count.
  RenderQueueObjectPart* GetPart(unsigned index) override;

  // CObjectInformation.
  using Object::GetName;
  const std::string& GetName() override { return m_Name; }
  unsigned GetVertexCount() override;
  unsigned GetFaceCount() override;
  const D3DXVECTOR3* GetPosition() override { return Object::GetPosition(); }
  bool HitTest(unsigned x, unsigned y, float* distance) override;

  unsigned GetNumMeshes() const { return static_cast<unsigned>(m_Meshes.size()); }
  // Null (logged) for an index at or past GetNumMeshes.
  Mesh* GetMesh(unsigned index);

  void SetVisible(bool visible, bool recursive);
  void EnableAmbient(bool enable, bool recursive);
  void SetFogDensity(float density);
  void SetEnableHardwareSkinning(bool enable);
  void StartMeshAnimation(unsigned fromMs, unsigned toMs, unsigned timeMs, float speed, int repeatCount,
                          bool resetOnEnd);
  void AddAnimationEvent(float time, const std::function<void(void*, GeomObject*, float)>& callback,
                         void* userData);

  D3DXVECTOR3* GetBoundingBoxMin(D3DXVECTOR3* out, bool withChildren);
  D3DXVECTOR3* GetBoundingBoxMax(D3DXVECTOR3* out, bool withChildren);
  D3DXVECTOR3* GetLocalBoundingBoxMin(D3DXVECTOR3* out);
  D3DXVECTOR3* GetLocalBoundingBoxMax(D3DXVECTOR3* out);
  bool IntersectRay(D3DXVECTOR3* hit, const D3DXVECTOR3* origin, const D3DXVECTOR3* direction);
  void GetScreenRect(Camera* camera, float* minX, float* minY, float* maxX, float* maxY);
  bool RenderMesh(IDirect3DDevice9* device, unsigned index);

  // The new object is this name + suffix. With attach it goes under newParent (or this object's parent);
  // with a scene and attach it enters the scene. A clone the scene does not take (attach false, or a name
  // already there) belongs to the caller.
  GeomObject* Clone(const std::string& suffix, Scene* scene, Object* newParent, bool cloneMaterials,
                    bool cloneMeshes, bool attach, bool recursive);

  // Key j and fraction f of the mesh animation now (key 0, fraction 0 when not started); m the time.
  void FindMeshKey(unsigned* key, float* fraction, float* time);

  std::vector<Mesh*> m_Meshes;  // one reference each
  std::vector<Light*> m_ExcludedLights;
  bool m_bExcludeLights = false;
  // Mesh animation.
  float m_fMeshAnimLength = 0.0f;
  float m_fMeshAnimStart = 0.0f;
  int m_iMeshAnimRepeatCount = -1;
  bool m_bMeshAnimStarted = false;
  bool m_bMeshAnimResetOnEnd = false;
  CLocalTimer m_MeshAnimTimer{GetGlobalTimer(), 1.0f, 0.0f};
  std::vector<float> m_MeshKeyTimes;
  std::vector<MeshFrame> m_MeshFrames;
  bool m_bVisible = true;
  // Render-state overrides.
  DWORD m_dwZWrite = TRUE;
  bool m_bAmbient = false;
  D3DCOLOR m_dwAmbient = 0;
  bool m_bDepthBias = false;
  DWORD m_dwDepthBias = 0;
  bool m_bSrcBlend = false;
  DWORD m_dwSrcBlend = D3DBLEND_ONE;
  bool m_bDestBlend = false;
  DWORD m_dwDestBlend = D3DBLEND_ZERO;
  bool m_bFogColor = false;
  D3DCOLOR m_dwFogColor = 0;
  bool m_bAlphaTest = false;
  DWORD m_dwAlphaTest = FALSE;
  bool m_bAlphaBlend = false;
  bool m_bAlphaBlendValue = false;
  bool m_bFogEnable = false;
  bool m_bFogEnableValue = true;
  bool m_bFogDensity = false;
  float m_fFogDensity = 0.0f;
  std::map<D3DRENDERSTATETYPE, DWORD> m_CustomRenderStates;
  float m_fPrevMeshAnimTime = 0.0f;
  std::vector<MeshAnimationEvent> m_MeshEvents;
  DWORD m_dwDebugFlags = 0;
  bool m_bCanBeOccluded = true;
  COctreeManager* m_pOctree = nullptr;  // the octree holding this object, set by the octree itself
  bool m_bOctreeCullingAllowed = true;
  bool m_bOctreeCulled = false;
  D3DXVECTOR3 m_LocalBoxMin{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
  D3DXVECTOR3 m_LocalBoxMax{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
  bool m_bLightRangeCulling = true;
  std::vector<std::shared_ptr<GeomObjectPart>> m_Parts;

 private:
  void ComputeLocalBox();
  void ReleaseMeshes();
};
