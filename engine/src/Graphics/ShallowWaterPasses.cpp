// ShallowWater, per frame: the scene mirrored in the water plane into the reflection target, the objects
// under the water into the refraction target, both clipped at the water plane and optionally stretched over
// the water's part of the screen; the blur of the reflection and the surface; the mixer at simple quality.
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Graphics/ShallowWater.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>

#include <cmath>
#include <cstring>

namespace {

// Direct3D 9 takes float render states such as fog density as a DWORD that holds the float's bit
// pattern. A plain cast would convert the value instead: 1.0f has to arrive as 0x3F800000, not as
// 1. The memcpy copies the bits without breaking the aliasing rules.
DWORD FloatBits(float f) {
  DWORD bits;
  std::memcpy(&bits, &f, sizeof(bits));
  return bits;
}

// Turns a colour component into a byte value for D3DCOLOR_ARGB. The clamp keeps it from spilling
// into the neighbouring channel, and adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128,
// and 1.7 gives 255.
DWORD Channel(float c) {
  const float clamped = c < 0 ? 0 : c > 1 ? 1 : c;
  return static_cast<DWORD>(clamped * 255.0f + 0.5f);
}

}  // namespace

// Appends a shift and then a stretch to the camera's projection, so that the chosen screen
// rectangle fills the whole target. Vectors are rows here, so the translation adds shift times w
// and acts as an offset after the divide. A rectangle from 0.5 to 1 across has shift -0.5 and
// scale 2: its left edge, 0 after projection, goes to -1 and its right edge stays at 1. The matrix
// is changed in place, so the caller must save it first and restore it afterwards.
void ShallowWater::ApplyPassProjection(Camera* camera, bool reflection) {
  const D3DXVECTOR4& scale = m_WaterfallPond.m_vProjectionScale;
  const D3DXVECTOR4& shift = m_WaterfallPond.m_vProjectionShift;
  D3DXMATRIX s, t;
  D3DXMatrixScaling(&s, scale.x, scale.y, scale.z);
  // The reflection takes the vertical shift with the opposite sign to the refraction and leaves
  // depth unshifted.
  if (reflection)
    D3DXMatrixTranslation(&t, shift.x, shift.y, 0);
  else
    D3DXMatrixTranslation(&t, shift.x, -shift.y, shift.z);
  camera->m_ProjectionMatrix = camera->m_ProjectionMatrix * t * s;
  camera->Apply(m_pDevice);
}

// Runs before Render, which reads the two targets filled here. Above quality 0 it first works out
// the stretch, because both passes read it through ApplyPassProjection; at quality 0 the mixer
// runs instead. A null camera skips the passes.
HRESULT ShallowWater::RenderTextures(Camera* camera) {
  CRenderManager* rm = CRenderManager::GetInstance();
  if (m_iQuality > 0 && camera) {
    m_WaterfallPond.m_pCamera = camera;
    // Starts zeroed, so without a device the size stays 0 and the stretch below is skipped instead
    // of dividing by zero.
    D3DVIEWPORT9 viewport{};
    if (m_pDevice) m_pDevice->GetViewport(&viewport);
    if (m_bTextureSpaceOptimization && m_pEffectWaterObject && viewport.Width && viewport.Height) {
      float minX, minY, maxX, maxY;
      m_pEffectWaterObject->GetScreenRect(camera, &minX, &minY, &maxX, &maxY);
      const float w = static_cast<float>(viewport.Width), h = static_cast<float>(viewport.Height);
      // The rectangle becomes fractions of the viewport with a margin of 0.04 on each side. With a
      // width of 1000 and pixels 200 to 600, x0 is 0.16 and x1 is 0.64, which gives a scale of 1 /
      // 0.48, about 2.08, and a shift of 0.2.
      const float x0 = minX / w - 0.04f, x1 = maxX / w + 0.04f;
      const float y0 = minY / h - 0.04f, y1 = maxY / h + 0.04f;
      // A water object off the screen leaves an empty rectangle; the last stretch stays then.
      if (x1 > x0 && y1 > y0 && std::isfinite(x1 - x0) && std::isfinite(y1 - y0)) {
        m_WaterfallPond.SetProjectionScale(1 / (x1 - x0), 1 / (y1 - y0), 1, 1);
        // Stored as (1 - x0 - x1, -(y0 + y1 - 1)); the effect gets y negated again.
        m_WaterfallPond.SetProjectionShift(1 - x0 - x1, -(y0 + y1 - 1));
      }
    }
    rm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    rm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    if (m_ReflectionTarget.m_bCreated) {
      D3DPERF_BeginEvent(0, u"Render_water_reflection_texture");
      RenderReflection(camera);
      D3DPERF_EndEvent();
    }
    if (m_RefractionTarget.m_bCreated) {
      D3DPERF_BeginEvent(0, u"Render_water_refraction_texture");
      RenderRefraction(camera);
      D3DPERF_EndEvent();
    }
  }
  if (m_iQuality == 0 && m_pMixer) RenderMixer();
  if (m_iQuality > 0 && m_pEffectWaterObject) m_pEffectWaterObject->SetVisible(false, true);
  return S_OK;
}

// Points the mixer and the diffuse map at the target's texture again when that texture has
// changed, then renders the mixer on each call. Without a target texture nothing is drawn.
void ShallowWater::RenderMixer() {
  IDirect3DTexture9* texture = m_pMixerTarget ? m_pMixerTarget->GetTexture() : nullptr;
  if (!texture) return;
  if (texture != m_pMixer->m_pTarget) {
    m_pMixer->SetTarget(texture);
    if (m_pDiffuseMap) {
      // AddFrame appends, so the old frame has to go first. With a single frame left, the map's
      // frame index is 0 at any frame rate.
      m_pDiffuseMap->m_Frames.clear();
      m_pDiffuseMap->AddFrame(texture);
      m_pDiffuseMap->m_bNewlyLoaded = false;
    }
  }
  m_pMixer->Render(m_pDevice);
}

void ShallowWater::RenderReflection(Camera* camera) {
  // Leaves before the states are pushed or the camera is touched, so a failed BeginRender has
  // nothing to undo.
  if (!m_ReflectionTarget.m_bCreated || FAILED(m_ReflectionTarget.BeginRender(true))) return;
  CRenderManager* rm = CRenderManager::GetInstance();
  rm->PushStates();
  rm->m_bPlaneInWorldSpace = true;
  // The mirror matrix and the reflection flag have to be set before ApplyPassProjection, because
  // that ends in camera->Apply.
  D3DXMatrixReflect(&camera->m_MirrorMatrix, &m_WaterPlane);
  camera->m_bReflection = true;
  // The state is a bit mask: the value 1 switches on plane 0, the one set by SetClipPlane below.
  rm->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  rm->m_ClipPlaneWorldSpace = m_ReflectionClipPlane;
  rm->m_bTransformsChanged = true;
  m_pDevice->SetClipPlane(0, m_ReflectionClipPlane);
  // A copy, not a reference: ApplyPassProjection multiplies the camera's own matrix, and this
  // value is put back after the pass.
  const D3DXMATRIX projection = camera->m_ProjectionMatrix;
  ApplyPassProjection(camera, true);
  if (m_bFogOverride) {
    rm->SetRenderState(D3DRS_FOGENABLE, TRUE);
    rm->SetRenderState(D3DRS_FOGCOLOR, D3DCOLOR_ARGB(255, Channel(m_FogColor[0]), Channel(m_FogColor[1]),
                                                     Channel(m_FogColor[2])));
    rm->SetRenderState(D3DRS_FOGDENSITY, FloatBits(m_fFogDensity));
  }
  // The callbacks run with the target, the mirrored camera, the clip plane and the fog already in
  // place, and draw ahead of the queue.
  for (const auto& callback : m_BeforeReflectionCallbacks)
    if (callback) callback();

  // The queue draws the objects together, so the clones must be in place on all their meshes
  // before Render and the original materials come back only after it. The refraction pass draws
  // mesh by mesh and can swap around each draw.
  for (WaterRenderObject& record : m_AbovewaterObjects)
    if (record.m_pObject && !record.m_pObject->m_Meshes.empty())
      for (unsigned i = 0; i < record.m_pObject->m_Meshes.size(); ++i) record.UseClone(i);
  m_AbovewaterQueue.Render();
  for (WaterRenderObject& record : m_AbovewaterObjects)
    if (record.m_pObject)
      for (unsigned i = 0; i < record.m_pObject->m_Meshes.size(); ++i) record.RestoreMaterial(i);

  m_ReflectionTarget.EndRender();
  rm->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  camera->m_ProjectionMatrix = projection;
  camera->m_bReflection = false;
  // The projection and the flag are restored first; without this second Apply the device would
  // keep the transforms of the mirrored view.
  camera->Apply(m_pDevice);
  rm->PopStates();
}

// Draws the underwater objects one mesh at a time, without a queue, using the clone materials and
// the stretched projection. The camera and the pushed states are put back at the end, as in
// RenderReflection.
void ShallowWater::RenderRefraction(Camera* camera) {
  if (!m_RefractionTarget.m_bCreated || FAILED(m_RefractionTarget.BeginRender(true))) return;
  CRenderManager* rm = CRenderManager::GetInstance();
  rm->PushStates();
  const D3DXMATRIX projection = camera->m_ProjectionMatrix;
  ApplyPassProjection(camera, false);
  rm->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  rm->m_ClipPlaneWorldSpace = m_RefractionClipPlane;
  rm->m_bTransformsChanged = true;
  m_pDevice->SetClipPlane(0, m_RefractionClipPlane);

  for (WaterRenderObject& record : m_UnderwaterObjects) {
    GeomObject* object = record.m_pObject;
    if (!object) continue;
    // Frustum culling applies to an object as soon as one of its meshes asks for it. The object is
    // then skipped when none of its meshes is in the frustum; one mesh inside is enough to draw
    // them all.
    bool culled = false, inFrustum = false;
    for (Mesh* mesh : object->m_Meshes)
      if (mesh && mesh->m_bTestVisibility) culled = true;
    if (culled) {
      // The frustum test gets no matrix as an argument, so the object's world transform is set
      // before it.
      rm->SetTransform(D3DTS_WORLD, &object->m_WorldMatrix);
      for (Mesh* mesh : object->m_Meshes)
        if (mesh && mesh->IsInFrustum(true)) inFrustum = true;
      if (!inFrustum) continue;
    }
    if (!object->IsVisible()) continue;
    for (unsigned i = 0; i < object->m_Meshes.size(); ++i) {
      Mesh* mesh = object->m_Meshes[i];
      if (!mesh) continue;
      record.UseClone(i);
      // Both sides of the mesh are drawn in this pass. The mesh's own override is saved and put
      // back, so that draws outside this pass keep their culling.
      const DWORD cull = mesh->m_dwCullModeOverride;
      mesh->m_dwCullModeOverride = D3DCULL_NONE;
      object->RenderMesh(m_pDevice, i);
      mesh->m_dwCullModeOverride = cull;
      record.RestoreMaterial(i);
    }
  }

  m_RefractionTarget.EndRender();
  rm->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  camera->m_ProjectionMatrix = projection;
  camera->Apply(m_pDevice);
  rm->PopStates();
}

// Draws the surface from the targets filled by RenderTextures. The textures are handed over again
// on each call, since a target may have a new texture by then. The result is S_OK at every
// quality.
HRESULT ShallowWater::Render() {
  if (m_iQuality <= 0) return S_OK;
  CWaterfallPond& pond = m_WaterfallPond;
  pond.m_bUseSpecularTexture = true;
  pond.m_pSpecularTexture = nullptr;
  pond.PushTexture(CWaterfallPond::kTextureSpecular, nullptr);

  if (!m_ReflectionTarget.m_pTexture && m_ReflectionTarget.m_bCreated)
    m_ReflectionTarget.CreateRenderTarget();
  IDirect3DTexture9* reflection = m_ReflectionTarget.m_pTexture;
  if (m_pReflectionBlur) {
    m_pReflectionBlur->m_pSource = reflection;
    D3DPERF_BeginEvent(0, u"Blur_water_reflection");
    // The blur reads its source during this call, so m_pSource must be set first. What it returns,
    // not the raw target, becomes the reflection seen by the surface.
    m_pReflectionTexture = m_pReflectionBlur->Blur();
    D3DPERF_EndEvent();
  } else {
    m_pReflectionTexture = reflection;
  }
  pond.m_pReflectionTexture = m_pReflectionTexture;
  pond.PushTexture(CWaterfallPond::kTextureReflection, m_pReflectionTexture);
  if (m_bUseRefraction) {
    if (!m_RefractionTarget.m_pTexture && m_RefractionTarget.m_bCreated)
      m_RefractionTarget.CreateRenderTarget();
    pond.m_pRefractionTexture = m_RefractionTarget.m_pTexture;
    pond.PushTexture(CWaterfallPond::kTextureRefraction, pond.m_pRefractionTexture);
  }
  D3DPERF_BeginEvent(0, u"Render_water");
  pond.Render();
  D3DPERF_EndEvent();
  return S_OK;
}
