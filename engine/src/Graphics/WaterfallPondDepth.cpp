// CWaterfallPond: the water depth texture (and the reflection depth texture) drawn with the "WaterDepth"
// effect: the length of the eye ray under the water plane, scaled by the depth factor, in the red channel.
#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/MapId.h>
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Graphics/WaterfallPond.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>

namespace {

// Draws scene objects into an off-screen depth target with a private copy of the "WaterDepth"
// technique. CreateDepthTarget and LoadDepthEffect come first, and a failure in either clears
// m_bUseDepthTexture, which turns the water depth pass off. BindDepthEffect then pairs variable
// names with setters that read the pond's members when a pass runs. Both render methods follow one
// order: choose the side through m_bDepthPassBelow, rebuild m_ClipPlane, apply the bindings, draw
// the objects. The order matters because the ClipPlane setter sends whatever plane is stored at
// that moment.
IDirect3DBaseTexture9* FirstFrame(Map* map) {
  return map && !map->m_Frames.empty() ? map->m_Frames.front() : nullptr;
}

// The texture whose alpha decides what the depth pass keeps: DiffuseAlpha, else Alpha, else Diffuse.
IDirect3DBaseTexture9* DepthTexture(Mesh* mesh) {
  Material* material = mesh ? mesh->GetMaterial() : nullptr;
  if (!material) return nullptr;
  // The ids are tried in this order, and a map that is absent or has no frames falls through to
  // the next one.
  for (int id : {7, 5, 0})
    if (IDirect3DBaseTexture9* texture = FirstFrame(material->GetEffect().GetMap(id))) return texture;
  return nullptr;
}

// Matrices reach the effect variables with rows and columns swapped, so every matrix set in the
// depth pass has to go through here.
D3DXMATRIX Transposed(const D3DXMATRIX& m) {
  D3DXMATRIX t;
  D3DXMatrixTranspose(&t, &m);
  return t;
}

}  // namespace

HRESULT CWaterfallPond::CreateDepthTarget() {
  if (!m_bUseDepthTexture) return E_FAIL;
  IDirect3DDevice9* device = GetDevice();
  const HRESULT hr =
      m_DepthTarget.Create(device, true, m_DepthTextureWidth, m_DepthTextureHeight, D3DFMT_R16F);
  // Clearing the switch makes the bind, apply and render steps return early, so nothing draws into
  // a target that was not created.
  if (FAILED(hr)) m_bUseDepthTexture = false;
  return hr;
}

void CWaterfallPond::LoadDepthEffect() {
  Effect* effect = EffectManager::GetInstance(Storage::GetMainStorage())->GetEffectByName("WaterDepth");
  if (!effect) {
    CLog::Printf(&g_Log, "ERROR: Can't find WaterDepth effect\n");
    m_bUseDepthTexture = false;
    return;
  }
  // The pond works on its own copies, and the bindings point at m_DepthTechnique. Replacing that
  // member therefore calls for BindDepthEffect again, as done here.
  m_DepthEffect = *effect;
  m_DepthTechnique = m_DepthEffect.m_Techniques.empty() ? Technique() : m_DepthEffect.m_Techniques.front();
  BindDepthEffect();
}

void CWaterfallPond::BindDepthEffect() {
  if (!m_bUseDepthTexture) return;
  // The records of an earlier technique copy point at variables that are gone with it.
  m_DepthBindings.clear();
  m_pDepthWorldMatrix.reset();
  m_pDepthDiffuse.reset();
  // Only the name, technique and setter are recorded here. ApplyDepthBindings looks the variable
  // up on first use.
  auto add = [this](const char* name, std::function<void(EffectVariablePtr&)> setter) {
    DepthVariableBinding binding;
    binding.m_Name = name;
    binding.m_pTechnique = &m_DepthTechnique;
    binding.m_Setter = std::move(setter);
    m_DepthBindings.push_back(std::move(binding));
  };
  add("ViewProjectionMatrix",
      [this](EffectVariablePtr& v) { v->SetMatrix(Transposed(m_WorldViewProjection)); });
  add("EyePosition", [](EffectVariablePtr& v) {
    const D3DXVECTOR3* eye = g_pCurrentCamera ? g_pCurrentCamera->GetPosition() : nullptr;
    v->SetVector(eye ? D3DXVECTOR4(eye->x, eye->y, eye->z, 0) : D3DXVECTOR4(0, 0, 0, 0));
  });
  add("DepthFactor", [this](EffectVariablePtr& v) { v->SetVector(D3DXVECTOR4(m_fDepthFactor, 0, 0, 0)); });
  add("ClipPlane", [this](EffectVariablePtr& v) {
    v->SetVector(D3DXVECTOR4(m_ClipPlane.a, m_ClipPlane.b, m_ClipPlane.c, m_ClipPlane.d));
  });
  const Technique::VariableUseMap& uses = m_DepthTechnique.m_VariableUses;
  // These two change per object or mesh, so they stay outside the binding list and
  // DrawDepthObjects sets them directly. A null pointer means the technique does not use that
  // variable.
  if (uses.count("WorldMatrix")) m_pDepthWorldMatrix = m_DepthTechnique.GetVariable("WorldMatrix");
  if (uses.count("Diffuse")) m_pDepthDiffuse = m_DepthTechnique.GetVariable("Diffuse");
  if (m_DepthTechnique.m_Variables.count("WaterPosition")) {
    // The position is written once at bind time, not per pass, so m_pSurface must be set before
    // this runs.
    const D3DXVECTOR3& p = m_pSurface->m_vPosition;
    m_DepthTechnique.GetVariable("WaterPosition")->SetVector(D3DXVECTOR4(p.x, p.y, p.z, 0));
  } else {
    CLog::Printf(&g_Log, "Error: Can't find variable \"%s\" in effect \"%s\"\n", "WaterPosition",
                 m_DepthTechnique.GetEffectName().c_str());
  }
}

void CWaterfallPond::ApplyDepthBindings() {
  if (!m_bUseDepthTexture) return;
  for (DepthVariableBinding& binding : m_DepthBindings) {
    // The lookup happens once per binding. A name the technique does not use is marked resolved
    // with an empty variable, and later passes skip it without another search.
    if (!binding.m_bResolved) {
      if (binding.m_pTechnique->m_VariableUses.count(binding.m_Name))
        binding.m_pVariable = binding.m_pTechnique->GetVariable(binding.m_Name);
      binding.m_bResolved = true;
    }
    if (binding.m_pVariable) binding.m_Setter(binding.m_pVariable);
  }
}

void CWaterfallPond::UpdateClipPlane() {
  const D3DXVECTOR3& p = m_vWaterPosition;
  D3DXVECTOR3 point, normal;
  // The plane keeps the drawn side plus a margin of m_fClipPlaneShift across the water. With water
  // at z = 10 and a shift of 2, the pass below keeps z <= 12 and the pass above keeps z >= 8.
  if (m_bDepthPassBelow) {
    point = D3DXVECTOR3(p.x, p.y, p.z + m_fClipPlaneShift);
    normal = D3DXVECTOR3(0, 0, -1);
  } else {
    point = D3DXVECTOR3(p.x, p.y, p.z - m_fClipPlaneShift);
    normal = D3DXVECTOR3(0, 0, 1);
  }
  D3DXPlaneFromPointNormal(&m_ClipPlane, &point, &normal);
  D3DXPlaneNormalize(&m_ClipPlane, &m_ClipPlane);
}

void CWaterfallPond::DrawDepthObjects(const std::vector<GeomObject*>& objects, bool worldPerMesh) {
  IDirect3DDevice9* device = GetDevice();
  for (GeomObject* object : objects) {
    if (!object) continue;
    if (!worldPerMesh && m_pDepthWorldMatrix)
      m_pDepthWorldMatrix->SetMatrix(Transposed(object->m_WorldMatrix));
    for (unsigned i = 0; i < object->m_Meshes.size(); ++i) {
      Mesh* mesh = object->m_Meshes[i];
      if (!mesh) continue;
      if (worldPerMesh && m_pDepthWorldMatrix)
        m_pDepthWorldMatrix->SetMatrix(Transposed(object->m_WorldMatrix));
      if (m_pDepthDiffuse) m_pDepthDiffuse->SetTexture(DepthTexture(mesh));
      // With both flags off during the draw, the passes of m_DepthTechnique are meant to stand in
      // for the mesh's own format and material passes. Both flags are true again afterwards.
      mesh->m_bUseOwnVertexFormat = false;
      mesh->m_bUseMaterialPasses = false;
      for (Pass& pass : m_DepthTechnique.m_Passes) {
        // The callback runs before Apply, so values it sets on the technique are in place for this
        // pass.
        if (m_DepthTechnique.m_Callback) m_DepthTechnique.m_Callback(&m_DepthTechnique);
        pass.Apply();
        object->RenderMesh(device, i);
      }
      mesh->m_bUseOwnVertexFormat = true;
      mesh->m_bUseMaterialPasses = true;
    }
  }
}

void CWaterfallPond::RenderDepthTexture() {
  if (!m_bUseDepthTexture || FAILED(m_DepthTarget.BeginRender(false))) return;
  m_pRenderManager->PushStates();
  D3DPERF_BeginEvent(0, u"Render_water_depth_texture");
  // White puts 1.0 in the red channel, so pixels that no object covers read as the value 1.
  GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
  m_bDepthPassBelow = true;
  UpdateClipPlane();
  ApplyDepthBindings();
  DrawDepthObjects(m_UnderwaterObjects, true);
  D3DPERF_EndEvent();
  m_pRenderManager->PopStates();
  // The closing calls mirror the opening ones: states are popped while the depth target is still
  // the one being rendered.
  m_DepthTarget.EndRender();
}

void CWaterfallPond::RenderReflectionDepthTexture() {
  if (!m_bUseReflectionDepthTexture || FAILED(m_ReflectionDepthTarget.BeginRender(false))) return;
  m_pRenderManager->PushStates();
  GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
  // The opposite side is chosen here. m_ClipPlane is shared by both passes, so it must be rebuilt
  // before the bindings send it.
  m_bDepthPassBelow = false;
  UpdateClipPlane();
  ApplyDepthBindings();
  DrawDepthObjects(m_ReflectionDepthObjects, false);
  m_pRenderManager->PopStates();
  m_ReflectionDepthTarget.EndRender();
}
