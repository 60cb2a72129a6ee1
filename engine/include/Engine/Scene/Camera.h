// Scene camera: view from its world matrix (looking along minus its local Z, local Y up), a perspective or
// orthographic projection, the mirrored view of reflections and the frustum planes of the camera applied
// last.
#pragma once

#include <Engine/Scene/Object.h>
#include <d3d9.h>
#include <d3dx9math.h>

namespace ScenePack {
class Camera;
}

class Camera;

// The camera applied last and its six frustum planes (left, right, top, bottom, near, far; not normalised).
extern Camera* g_pCurrentCamera;
extern D3DXPLANE g_FrustumPlanes[6];
// Cameras the environment and projection maps build their texture matrices from (set by the scene).
extern Camera* g_pEnvironmentMapCamera;
extern Camera* g_pProjectionMapCamera;

// Largest aspect ratio whose width a projection keeps (16:9 at start); values of 1.1920929e-7 or below are
// ignored. Cameras pick it up at their next UpdateProjection.
void SetCameraMaxAspectRatio(float aspect);
float GetCameraMaxAspectRatio();

class Camera : public Object {
 public:
  enum Plane { PLANE_LEFT, PLANE_RIGHT, PLANE_TOP, PLANE_BOTTOM, PLANE_NEAR, PLANE_FAR };

  explicit Camera(const std::string& name);
  // The projection parameters are derived from the pack's projection matrix; a matrix they cannot be derived
  // from (not 16 values, a zero divisor, a non-finite or inverted result) is logged and the defaults kept.
  explicit Camera(const ScenePack::Camera& message);
  // Clears the process-wide camera pointers that still point at this camera.
  ~Camera() override;

  ObjectType GetType() override { return OT_CAMERA; }

  // Makes this the current camera: view and projection through the render manager, frustum planes.
  virtual void Apply(IDirect3DDevice9* device);
  virtual void SetPosition(const D3DXVECTOR3& position);
  virtual void UpdateViewMatrix();

  void SetFOV(float fov);
  void SetNearPlane(float zn);
  void SetFarPlane(float zf);
  void SetAspectRatio(float aspect);
  void SetOrthographic(bool on);
  void SetOrthographicSize(float width, float height);
  void UpdateProjection();

  // The viewing direction in world space (third column of the view matrix).
  D3DXVECTOR3* GetDirection(D3DXVECTOR3* out);
  // The camera's up axis in world space.
  D3DXVECTOR3* GetUpVector(D3DXVECTOR3* out);

  D3DXMATRIX m_ViewMatrix;
  D3DXMATRIX m_ProjectionMatrix;
  D3DXPLANE m_FrustumPlanes[6];
  bool m_bReflection;  // mirrors the view across z = 0
  bool m_bOrthographic;
  D3DXMATRIX m_FlipMatrix;    // scaling (1, -1, 1)
  D3DXMATRIX m_MirrorMatrix;  // reflection about z = 0
  D3DXVECTOR3 m_UpVector;
  float m_fFOV;  // vertical, radians
  float m_fNear;
  float m_fFar;
  float m_fAspect;  // width / height
  float m_fOrthoWidth;
  float m_fOrthoHeight;

 private:
  void InitDefaults();
};
