// Scene camera: view, projection, mirrored view and frustum planes.
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/FrustumPlanes.h>
#include <Engine/Scene/ScenePack.h>
#include <Engine/Utils/Log.h>
#include <Scene.pb.h>

#include <cmath>

// Builds a camera's projection and view matrices and publishes them, with the frustum planes, for
// rendering and culling. The projection is rebuilt by each setter as soon as a parameter changes.
// The view is derived from the object's world matrix when Apply, GetDirection or GetUpVector asks
// for it, so m_ViewMatrix can be out of date between those calls. Apply makes a camera current: it
// hands the matrices to the render manager and copies the planes to g_FrustumPlanes.
Camera* g_pCurrentCamera = nullptr;
D3DXPLANE g_FrustumPlanes[6];
Camera* g_pEnvironmentMapCamera = nullptr;
Camera* g_pProjectionMapCamera = nullptr;

namespace {

// The widest aspect ratio, 16:9 at first, at which the vertical field of view is used unchanged;
// see UpdateProjection.
float g_fMaxAspectRatio = 1.7777778f;

bool Finite(float v) {
  return std::isfinite(v);
}

// Projection parameters of a pack matrix; false when they cannot be derived from it.
bool DeriveProjection(const D3DXMATRIX& p, bool* ortho, float* fov, float* aspect, float* zn, float* zf,
                      float* width, float* height) {
  for (int i = 0; i < 16; ++i)
    if (!Finite(p[i])) return false;
  // These three elements are divisors below, so a zero makes the matrix unusable.
  if (p._11 == 0.0f || p._22 == 0.0f || p._33 == 0.0f) return false;
  *aspect = p._22 / p._11;
  *ortho = p._44 > 0.0f;
  // An orthographic matrix has 1 in _44, a perspective one 0. With near 10 and far 110, _33 is
  // 0.01 and _43 is -0.1, which gives back 10 and then 10 + 100.
  if (*ortho) {
    *width = 2.0f / p._11;
    *height = 2.0f / p._22;
    *zn = -p._43 / p._33;
    *zf = *zn + 1.0f / p._33;
  } else {
    // The far plane is divided by 1 - _33. For near 1 and far 2, _33 is 2 and _43 is -2, so far is
    // -2 / -1 = 2 and near is (1 - 0.5) * 2 = 1.
    if (p._33 == 1.0f) return false;
    *zf = p._43 / (1.0f - p._33);
    *zn = (1.0f - 1.0f / p._33) * *zf;
  }
  *fov = 2.0f * std::atan(1.0f / p._22);
  if (!Finite(*aspect) || !Finite(*zn) || !Finite(*zf) || !Finite(*fov)) return false;
  if (!(*aspect > 0.0f) || !(*fov > 0.0f)) return false;
  if (*ortho) return Finite(*width) && Finite(*height) && *width > 0.0f && *height > 0.0f && *zf != *zn;
  // A perspective camera needs 0 < near < far, while an orthographic one merely needs the two to
  // differ.
  return *zn > 0.0f && *zf > *zn;
}

}  // namespace

void SetCameraMaxAspectRatio(float aspect) {
  // Zero, negative, tiny and NaN ratios are ignored. Existing cameras pick up a new limit at their
  // next UpdateProjection.
  if (aspect > 1.1920929e-7f) g_fMaxAspectRatio = aspect;
}

float GetCameraMaxAspectRatio() {
  return g_fMaxAspectRatio;
}

void Camera::InitDefaults() {
  D3DXMatrixIdentity(&m_ViewMatrix);
  D3DXMatrixIdentity(&m_ProjectionMatrix);
  for (D3DXPLANE& plane : m_FrustumPlanes) plane = D3DXPLANE(0.0f, 0.0f, 0.0f, 0.0f);
  m_bReflection = false;
  m_bOrthographic = false;
  // Flip negates y in view space, and mirror reflects the world in the plane z = 0.
  // UpdateViewMatrix uses the pair for reflections.
  D3DXMatrixScaling(&m_FlipMatrix, 1.0f, -1.0f, 1.0f);
  const D3DXPLANE ground(0.0f, 0.0f, 1.0f, 0.0f);
  D3DXMatrixReflect(&m_MirrorMatrix, &ground);
  m_UpVector = D3DXVECTOR3(0.0f, 1.0f, 0.0f);
  m_fFOV = 1.5707964f;
  m_fNear = 10.0f;
  m_fFar = 10000.0f;
  m_fAspect = 1.3333334f;
  m_fOrthoWidth = 1.0f;
  m_fOrthoHeight = 1.0f;
}

Camera::Camera(const std::string& name) : Object(name) {
  InitDefaults();
  UpdateProjection();
}

Camera::Camera(const ScenePack::Camera& message) : Object(message.object()) {
  InitDefaults();
  D3DXMATRIX p;
  D3DXMatrixIdentity(&p);
  bool ortho = false;
  float fov = 0, aspect = 0, zn = 0, zf = 0, width = 0, height = 0;
  const bool whole = message.projectionmatrix().values_size() == 16;
  if (whole) ConvertMatrix(&p, message.projectionmatrix());
  // Values go into locals and are copied to the members only after all checks pass, so a bad
  // matrix leaves the defaults whole.
  if (whole && DeriveProjection(p, &ortho, &fov, &aspect, &zn, &zf, &width, &height)) {
    m_bOrthographic = ortho;
    m_fFOV = fov;
    m_fAspect = aspect;
    m_fNear = zn;
    m_fFar = zf;
    if (ortho) {
      m_fOrthoWidth = width;
      m_fOrthoHeight = height;
    }
  } else {
    CLog::Printf(&g_Log, "ERROR: camera \"%s\": unusable projection matrix, default projection kept\n",
                 m_Name.c_str());
  }
  UpdateProjection();
}

Camera::~Camera() {
  // The global camera pointers do not own the camera; clearing those that name it keeps them from
  // dangling.
  Camera** pointers[] = {&g_pCurrentCamera, &g_pBillboardCamera, &g_pEnvironmentMapCamera,
                         &g_pProjectionMapCamera};
  for (Camera** pointer : pointers)
    if (*pointer == this) *pointer = nullptr;
}

void Camera::SetFOV(float fov) {
  m_fFOV = fov;
  UpdateProjection();
}

void Camera::SetNearPlane(float zn) {
  m_fNear = zn;
  UpdateProjection();
}

void Camera::SetFarPlane(float zf) {
  m_fFar = zf;
  UpdateProjection();
}

void Camera::SetAspectRatio(float aspect) {
  m_fAspect = aspect;
  UpdateProjection();
}

void Camera::SetOrthographic(bool on) {
  m_bOrthographic = on;
  UpdateProjection();
}

void Camera::SetOrthographicSize(float width, float height) {
  m_fOrthoWidth = width;
  m_fOrthoHeight = height;
  UpdateProjection();
}

void Camera::UpdateProjection() {
  float fovY = m_fFOV;
  // Past the limit the vertical angle shrinks so that the horizontal view stops widening. With 90
  // degrees, a limit of 16:9 and an aspect of 32:9, tan 45 is halved and the angle becomes about
  // 53 degrees. m_fFOV keeps the requested value.
  if (m_fAspect > g_fMaxAspectRatio)
    fovY = 2.0f * std::atan(std::tan(m_fFOV / 2.0f) * g_fMaxAspectRatio / m_fAspect);
  if (m_bOrthographic)
    D3DXMatrixOrthoLH(&m_ProjectionMatrix, m_fOrthoWidth, m_fOrthoHeight, m_fNear, m_fFar);
  else
    D3DXMatrixPerspectiveFovLH(&m_ProjectionMatrix, fovY, m_fAspect, m_fNear, m_fFar);
}

// A world matrix that cannot be inverted keeps the previous view and up vector.
void Camera::UpdateViewMatrix() {
  D3DXMATRIX m = m_WorldMatrix;
  // Negating the third row before inverting makes the camera look along its object's negative z
  // axis.
  m._31 = -m._31;
  m._32 = -m._32;
  m._33 = -m._33;
  m._34 = -m._34;
  D3DXMATRIX v;
  if (!D3DXMatrixInverse(&v, nullptr, &m)) return;
  m_ViewMatrix = v;
  // The mirror works in world space, before the view, and the flip after it. Two reflections
  // cancel in handedness, so triangle winding stays as in the normal view.
  if (m_bReflection) m_ViewMatrix = m_MirrorMatrix * m_ViewMatrix * m_FlipMatrix;
  // The second column of the view matrix is the camera's y axis in world space.
  D3DXVECTOR3 up(m_ViewMatrix._12, m_ViewMatrix._22, m_ViewMatrix._32);
  D3DXVec3Normalize(&m_UpVector, &up);
}

void Camera::Apply(IDirect3DDevice9* device) {
  (void)device;
  g_pCurrentCamera = this;
  UpdateViewMatrix();
  CRenderManager* rm = CRenderManager::GetInstance();
  *rm->GetTransform(D3DTS_VIEW) = m_ViewMatrix;
  // The manager's copy is written even when there is no device, so code that reads the view
  // transform from the manager still finds it.
  if (rm->m_pDevice) rm->m_pDevice->SetTransform(D3DTS_VIEW, &m_ViewMatrix);
  rm->m_bTransformsChanged = true;
  rm->SetTransform(D3DTS_PROJECTION, &m_ProjectionMatrix);

  // Planes taken from view times projection are in world space, so world points can be tested
  // directly.
  FrustumPlanesFromMatrix(m_ViewMatrix * m_ProjectionMatrix, m_FrustumPlanes);
  for (int i = 0; i < 6; ++i) g_FrustumPlanes[i] = m_FrustumPlanes[i];
}

void Camera::SetPosition(const D3DXVECTOR3& position) {
  // This is the local translation, relative to a parent if there is one. The view matrix follows
  // at the next UpdateViewMatrix.
  m_LocalMatrix._41 = position.x;
  m_LocalMatrix._42 = position.y;
  m_LocalMatrix._43 = position.z;
  UpdateHierarchy();
}

D3DXVECTOR3* Camera::GetDirection(D3DXVECTOR3* out) {
  // Refreshing first makes the answer follow recent moves; in reflection mode it is the mirrored
  // direction.
  UpdateViewMatrix();
  *out = D3DXVECTOR3(m_ViewMatrix._13, m_ViewMatrix._23, m_ViewMatrix._33);
  return out;
}

D3DXVECTOR3* Camera::GetUpVector(D3DXVECTOR3* out) {
  UpdateViewMatrix();
  *out = m_UpVector;
  return out;
}
