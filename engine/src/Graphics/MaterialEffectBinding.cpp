// Binding a material's maps and the well-known constants to the variables of its technique.
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/Light.h>
#include <Engine/Scene/LightSystem.h>
#include <Engine/Utils/Log.h>
#include <dxerr.h>

#include <cfloat>
#include <cstring>

namespace {

// An id links a name in kConstants to a case in one of the group writers below. A new constant
// needs the id, the table row and the case.
enum ConstantId {
  C_WORLDVIEWPROJECTION = 0,
  C_VIEWPROJECTION = 1,
  C_WORLDVIEW = 2,
  C_WORLD = 3,
  C_INVERSEWORLD = 4,
  C_EYEPOSITION = 5,
  C_TEXTUREFACTOR = 6,
  C_INVERSETRANSPOSEWORLD = 7,
  C_NORMALIZATIONCUBEMAP = 8,
  C_LIGHTPOSITION = 9,
  C_LIGHTRANGEVALUES = 10,
  C_LIGHTMATERIALAMBIENT = 11,
  C_LIGHTMATERIALDIFFUSE = 12,
  C_LIGHTMATERIALSPECULAR = 13,
  C_MATERIALDIFFUSE = 14,
  C_ENVIRONMENTTYPE = 15,
  C_INVERSETRANSPOSEWORLDVIEW = 16,
  C_SPECULARTYPE = 17,
  C_INVERSETRANSPOSEVIEW = 18,
  C_FOGCOLOR = 20,
  C_FOGDENSITY = 21,
  C_FOGLINEARPARAMETERS = 22,
  C_AMBIENT = 23,
  C_AMBIENTCOLOR = 24,
  C_LIGHTRANGE = 25,
  C_LIGHTDIRECTION = 26,
  C_SHADERLIGHTPARAMETERS = 27,
  C_TIME = 28,
  C_PROJECTION = 29,
  C_VIEW = 30,
  C_DEPTHBIAS = 31,
  C_CLIPPLANE = 32,
  C_FOGPARAMS = 33,
};

// Names must equal the shader's variable names exactly, since BindConstants looks them up as they
// are.
const struct {
  const char* m_pName;
  int m_iId;
} kConstants[] = {
    {"WorldViewProjectionMatrix", C_WORLDVIEWPROJECTION},
    {"ViewProjectionMatrix", C_VIEWPROJECTION},
    {"WorldViewMatrix", C_WORLDVIEW},
    {"WorldMatrix", C_WORLD},
    {"InverseWorldMatrix", C_INVERSEWORLD},
    {"EyePosition", C_EYEPOSITION},
    {"TextureFactor", C_TEXTUREFACTOR},
    {"InverseTransposeWorldMatrix", C_INVERSETRANSPOSEWORLD},
    {"NormalizationCubeMap", C_NORMALIZATIONCUBEMAP},
    {"LightPosition", C_LIGHTPOSITION},
    {"LightRangeValues", C_LIGHTRANGEVALUES},
    {"LightMaterialAmbient", C_LIGHTMATERIALAMBIENT},
    {"LightMaterialDiffuse", C_LIGHTMATERIALDIFFUSE},
    {"LightMaterialSpecular", C_LIGHTMATERIALSPECULAR},
    {"MaterialDiffuse", C_MATERIALDIFFUSE},
    {"EnvironmentType", C_ENVIRONMENTTYPE},
    {"InverseTransposeWorldViewMatrix", C_INVERSETRANSPOSEWORLDVIEW},
    {"SpecularType", C_SPECULARTYPE},
    {"InverseTransposeViewMatrix", C_INVERSETRANSPOSEVIEW},
    {"FogColor", C_FOGCOLOR},
    {"FogDensity", C_FOGDENSITY},
    {"FogLinearParameters", C_FOGLINEARPARAMETERS},
    {"Ambient", C_AMBIENT},
    {"AmbientColor", C_AMBIENTCOLOR},
    {"LightRange", C_LIGHTRANGE},
    {"LightDirection", C_LIGHTDIRECTION},
    {"ShaderLightParameters", C_SHADERLIGHTPARAMETERS},
    {"Time", C_TIME},
    {"ProjectionMatrix", C_PROJECTION},
    {"ViewMatrix", C_VIEW},
    {"DepthBias", C_DEPTHBIAS},
    {"ClipPlane", C_CLIPPLANE},
    {"FogParams", C_FOGPARAMS},
};

// The position is both the index into m_pVariables and the bit number in m_uFlags, so the order
// must follow the TextureBinding constants. For the slot Diffuse, the suffix AddressU gives the
// variable DiffuseAddressU.
const char* kSuffixes[TextureBinding::kCount] = {
    "", "TexCoordIndex", "TransformMatrix", "TransformFlags", "AddressU", "AddressV"};

// The per-light arrays, one per array constant.
enum {
  LA_POSITION = 0,
  LA_RANGEVALUES,
  LA_AMBIENT,
  LA_DIFFUSE,
  LA_SPECULAR,
  LA_RANGE,
  LA_DIRECTION,
  LA_PARAMETERS
};

// One cube map serves the materials together; it is built on first demand by
// GetNormalizationCubeMap.
IDirect3DCubeTexture9* g_pNormalizationCubeMap = nullptr;
bool g_bNormalizationCubeMapFailed = false;

// Direct3D 9 keeps float render states as raw bits in a DWORD. Copying the bytes recovers the
// float without breaking aliasing rules: 0x3F800000 becomes 1.0, where a plain cast would give
// 1065353216.
float AsFloat(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

// Unpacks a colour stored as ARGB into a vector in the order r, g, b, a. 0xFF800000 becomes about
// (0.502, 0, 0, 1).
D3DXVECTOR4 ColorVector(DWORD color) {
  return D3DXVECTOR4(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f,
                     ((color >> 24) & 0xFF) / 255.0f);
}

D3DXMATRIX Transposed(const D3DXMATRIX& m) {
  D3DXMATRIX t;
  D3DXMatrixTranspose(&t, &m);
  return t;
}

// D3DXMatrixInverse returns null for a matrix that has no inverse; the identity is used then, so
// callers get defined values.
D3DXMATRIX Inverse(const D3DXMATRIX& m) {
  D3DXMATRIX i;
  if (!D3DXMatrixInverse(&i, nullptr, &m)) D3DXMatrixIdentity(&i);
  return i;
}

// Clamps to 0..1 and rounds to the nearest step: 0.5 gives 127.5 + 0.5, which is 128.
BYTE ToByte(float c) {
  if (c >= 1.0f) return 255;
  if (c <= 0.0f) return 0;
  return static_cast<BYTE>(static_cast<int>(c * 255.0f + 0.5f));
}

// Precomputes reciprocals so a shader can multiply where it would have to divide. A range of 10
// and a smooth value of 5 give q = 3 and the vector (-0.1, -0.2, 3, 0.333).
D3DXVECTOR4 ShaderParameters(const Light* light) {
  const float r = light->m_fShaderRange;
  const float s = light->m_fShaderAttenuationSmooth;
  const float q = r / s + 1.0f;
  return D3DXVECTOR4(-1.0f / r, -1.0f / s, q, 1.0f / q);
}

// The light object behind device light k: the k-th active light of the registered light system.
const Light* DeviceLightObject(const CRenderManager* manager, int k) {
  // A null result is normal: there may be no light system, or fewer active lights than k. Callers
  // have to handle it.
  if (k < 0 || !manager->m_pLightSystem) return nullptr;
  const auto& lights = manager->m_pLightSystem->GetActiveLights();
  return k < static_cast<int>(lights.size()) ? lights[k] : nullptr;
}

// The owner's material colours; all zero without an owner.
D3DMATERIAL9 OwnerColors(const Material* owner) {
  D3DMATERIAL9 colors;
  if (owner)
    colors = owner->m_Colors;
  else
    std::memset(&colors, 0, sizeof(colors));
  return colors;
}

// The result is a device light index, or -1 if none is enabled.
int FirstEnabledLight(const CRenderManager* manager) {
  for (int i = 0; i < CRenderManager::kLights; ++i)
    if (manager->m_Lights[i].m_bEnabled) return i;
  return -1;
}

}  // namespace

// ---- Texture bindings
// --------------------------------------------------------------------------------------

void TextureBinding::Clear() {
  m_uFlags = 0;
  for (auto& variable : m_pVariables) variable = nullptr;
}

// Looks up the slot's variables in the technique and sets one flag bit for each found. Missing
// ones are skipped, so a shader declares just those it uses. The pointers are not owning and
// become invalid with the technique's variables, which is why SelectTechnique binds again.
void TextureBinding::Bind(const Technique* technique, const std::string& slotName) {
  Clear();
  if (!technique) return;
  for (int i = 0; i < kCount; ++i) {
    auto it = technique->m_Variables.find(slotName + kSuffixes[i]);
    if (it == technique->m_Variables.end() || !it->second.m_pVariable) continue;
    m_uFlags |= 1u << i;
    m_pVariables[i] = it->second.m_pVariable.get();
  }
}

// Writes a map's current state to the bound variables. Static maps are written after a change or
// when forced, which spares repeated work in each pass.
void TextureBinding::Apply(Map* map, bool force) {
  if (!map || !m_uFlags) return;
  // A map with a positive frame rate and frames is written on every call, because its texture can
  // change with time without m_bChanged being set.
  if (!(map->m_fFrameRate > 0.0f && !map->m_Frames.empty())) {
    const bool changed = map->m_bChanged;
    // The change is consumed here even when the write is forced, so the next unforced call doesn't
    // repeat it.
    map->m_bChanged = false;
    if (!changed && !force) return;
  }
  if (m_pVariables[kTexture]) m_pVariables[kTexture]->SetTexture(map->GetTexture());
  if (m_pVariables[kTexCoordIndex]) m_pVariables[kTexCoordIndex]->SetDWORD(map->GetTexCoordIndex());
  if (m_pVariables[kTransformMatrix]) m_pVariables[kTransformMatrix]->SetMatrix(map->m_TextureMatrix);
  if (m_pVariables[kTransformFlags])
    m_pVariables[kTransformFlags]->SetDWORD(static_cast<DWORD>(map->GetTextureTransformFlags()));
  if (m_pVariables[kAddressU]) m_pVariables[kAddressU]->SetDWORD(static_cast<DWORD>(map->m_AddressU));
  if (m_pVariables[kAddressV]) m_pVariables[kAddressV]->SetDWORD(static_cast<DWORD>(map->m_AddressV));
}

// Binds the slots to a newly selected technique. Absent slots are bound too but not written, so of
// Diffuse and DiffuseAlpha, which resolve to the same variables, the present one supplies the
// values.
void MaterialEffect::BindSlotTextures() {
  m_TextureBindings.resize(m_Slots.size());
  for (size_t i = 0; i < m_Slots.size(); ++i) {
    m_TextureBindings[i].Bind(m_pTechnique, m_Slots[i].m_strName);
    if (!m_Slots[i].m_bPresent) continue;
    // The transform is brought up to date first, because Apply writes the map's matrix.
    m_Slots[i].m_pMap->UpdateTransform(0, 0);
    // Forced, since the new technique's variables haven't received this map's values yet, even if
    // the map itself is unchanged.
    m_TextureBindings[i].Apply(m_Slots[i].m_pMap, true);
  }
}

// Runs for each applied pass. The light index goes on to the constants; -1 means that the pass has
// no light.
void MaterialEffect::ApplySlotTextures(int lightIndex) {
  for (size_t i = 0; i < m_Slots.size() && i < m_TextureBindings.size(); ++i) {
    if (!m_Slots[i].m_bPresent) continue;
    m_Slots[i].m_pMap->UpdateTransform(0, 0);
    m_TextureBindings[i].Apply(m_Slots[i].m_pMap, false);
  }
  UpdateConstants(lightIndex);
}

// ---- Constants
// ---------------------------------------------------------------------------------------------

void MaterialEffect::BindConstants(const Technique* technique, std::vector<BoundConstant>& bound) {
  // Rebuilds the name table and appends the constants that the technique declares to the given
  // list. Clearing that list is the caller's task. Constants the technique doesn't declare cost
  // nothing later, as they are left out of the list.
  m_ConstantNames.clear();
  for (const auto& constant : kConstants) m_ConstantNames[constant.m_pName] = constant.m_iId;
  if (!technique) return;
  for (const auto& entry : m_ConstantNames) {
    auto it = technique->m_Variables.find(entry.first);
    if (it == technique->m_Variables.end() || !it->second.m_pVariable) continue;
    bound.push_back({it->second.m_pVariable, entry.second});
  }
}

// The values are computed anew on each call, as transforms, lights and render states may change
// between passes.
void MaterialEffect::UpdateConstants(int lightIndex) {
  for (const BoundConstant& constant : m_BoundConstants) WriteConstant(constant, lightIndex);
}

// The well-known constants by group: transforms, the material and its maps, the lights, the scene's render
// states. Each group writes the constants it knows and answers false for the others.
void MaterialEffect::WriteConstant(const BoundConstant& constant, int lightIndex) {
  EffectVariable* v = constant.m_pVariable.get();
  const int id = constant.m_iConstant;
  // The first group that knows the id ends the chain, so an id should be handled in one group. The
  // scene state group comes last and its answer isn't needed: an id unknown to all four leaves the
  // variable untouched.
  if (WriteTransformConstant(id, v) || WriteMaterialConstant(id, v) || WriteLightConstant(id, v, lightIndex))
    return;
  WriteSceneStateConstant(id, v);
}

bool MaterialEffect::WriteTransformConstant(int id, EffectVariable* v) {
  CRenderManager* rm = m_pRenderManager;
  const D3DXMATRIX& world = *rm->GetTransform(D3DTS_WORLD);
  const D3DXMATRIX& view = *rm->GetTransform(D3DTS_VIEW);
  const D3DXMATRIX& projection = *rm->GetTransform(D3DTS_PROJECTION);
  switch (id) {
    case C_WORLDVIEWPROJECTION:
      // D3DX matrices are meant for row vectors. Transposing puts each column into one four-float
      // register, so a shader can transform a position with four dot products. The other plain
      // transforms below are transposed for the same reason.
      v->SetMatrix(Transposed(world * view * projection));
      return true;
    case C_VIEWPROJECTION:
      v->SetMatrix(Transposed(view * projection));
      return true;
    case C_WORLDVIEW:
      v->SetMatrix(Transposed(world * view));
      return true;
    case C_WORLD:
      v->SetMatrix(Transposed(world));
      return true;
    case C_INVERSEWORLD:
      v->SetMatrix(Transposed(Inverse(world)));
      return true;
    case C_INVERSETRANSPOSEWORLD:
      // No transpose is missing here: the inverse transpose matrix, transposed once more for the
      // shader, is the plain inverse. The world-view and view variants below work the same way.
      v->SetMatrix(Inverse(world));
      return true;
    case C_INVERSETRANSPOSEWORLDVIEW:
      v->SetMatrix(Inverse(world * view));
      return true;
    case C_INVERSETRANSPOSEVIEW:
      v->SetMatrix(Inverse(view));
      return true;
    case C_PROJECTION:
      v->SetMatrix(Transposed(projection));
      return true;
    case C_VIEW:
      v->SetMatrix(Transposed(view));
      return true;
    case C_EYEPOSITION: {
      // Without a current camera the eye position is the origin. The fourth component is 0 in
      // either case.
      D3DXVECTOR4 eye(0, 0, 0, 0);
      if (g_pCurrentCamera) {
        const D3DXVECTOR3* p = g_pCurrentCamera->GetPosition();
        if (p) eye = D3DXVECTOR4(p->x, p->y, p->z, 0);
      }
      v->SetVector(eye);
      return true;
    }
    default:
      return false;
  }
}

bool MaterialEffect::WriteMaterialConstant(int id, EffectVariable* v) {
  switch (id) {
    case C_TEXTUREFACTOR: {
      BYTE alpha;
      // The diffuse map takes precedence, then the projection map. DiffuseAlpha is the fallback
      // and is read even when its slot isn't present.
      if (IsPresent(MAP_DIFFUSE))
        alpha = m_DiffuseMap.GetAlpha();
      else if (IsPresent(MAP_PROJECTION))
        alpha = m_ProjectionMap.GetAlpha();
      else
        alpha = m_DiffuseAlphaMap.GetAlpha();
      // The alpha goes into the top byte of an ARGB value with black colour: 128 becomes
      // 0x80000000.
      v->SetDWORD(static_cast<DWORD>(alpha) << 24);
      return true;
    }
    case C_NORMALIZATIONCUBEMAP: {
      IDirect3DCubeTexture9* cube = GetNormalizationCubeMap(GetDevice());
      // If the cube map isn't available, the variable keeps its former texture and the constant
      // still counts as handled.
      if (cube) v->SetTexture(cube);
      return true;
    }
    case C_MATERIALDIFFUSE: {
      const D3DCOLORVALUE md = OwnerColors(m_pOwner).Diffuse;
      v->SetVector(D3DXVECTOR4(md.r, md.g, md.b, md.a));
      return true;
    }
    case C_ENVIRONMENTTYPE:
      v->SetDWORD(m_EnvironmentMap.m_pCube ? 3 : 2);
      return true;
    case C_SPECULARTYPE:
      v->SetDWORD(m_SpecularMap.m_pCube ? 3 : 2);
      return true;
    case C_TIME: {
      const float t = static_cast<float>(m_SlotTimer.GetTime());
      v->SetVector(D3DXVECTOR4(t, t, t, t));
      return true;
    }
    default:
      return false;
  }
}

// Ids of other groups are rejected first, before light data is gathered. The variable's type then
// selects the form: a vector array receives the active lights of the light system, anything else a
// single value.
bool MaterialEffect::WriteLightConstant(int id, EffectVariable* v, int lightIndex) {
  switch (id) {
    case C_LIGHTPOSITION:
    case C_LIGHTRANGEVALUES:
    case C_LIGHTMATERIALAMBIENT:
    case C_LIGHTMATERIALDIFFUSE:
    case C_LIGHTMATERIALSPECULAR:
    case C_LIGHTRANGE:
    case C_LIGHTDIRECTION:
    case C_SHADERLIGHTPARAMETERS:
      break;
    default:
      return false;
  }
  if (v->GetType() == TVVectorArray) {
    // Arrays hold the light system's active lights; without a light system they are left as they are.
    if (m_pRenderManager->m_pLightSystem) WriteLightArray(id, v);
    return true;
  }
  CRenderManager* rm = m_pRenderManager;
  const D3DMATERIAL9 colors = OwnerColors(m_pOwner);
  const D3DCOLORVALUE zero = {0, 0, 0, 0};
  const int first = FirstEnabledLight(rm);
  const D3DLIGHT9* firstLight = first >= 0 ? &rm->m_Lights[first].m_Light : nullptr;
  // The single values of a light pass come from the pass's light; the others from the first enabled light,
  // and not at all while the per-light passes write their own.
  switch (id) {
    case C_LIGHTPOSITION:
      if (!m_bOmniPass && firstLight)
        v->SetVector(D3DXVECTOR4(firstLight->Position.x, firstLight->Position.y, firstLight->Position.z, 0));
      break;
    case C_LIGHTRANGEVALUES:
      if (!m_bOmniPass && firstLight) {
        const D3DLIGHT9& l = *firstLight;
        v->SetVector(D3DXVECTOR4(l.Attenuation0, l.Attenuation1, l.Attenuation2, 0.04f / l.Attenuation1));
      }
      break;
    case C_LIGHTMATERIALAMBIENT:
      if (!m_bOmniPass) {
        const D3DXVECTOR4 scene = ColorVector(rm->GetRenderState(D3DRS_AMBIENT));
        const D3DCOLORVALUE la = firstLight ? firstLight->Ambient : zero;
        const D3DCOLORVALUE& ma = colors.Ambient;
        // The scene's ambient colour and the light's are added before the material colour scales
        // them: (0.2 + 0.1) * 0.5 = 0.15. Without an enabled light the scene's share remains.
        v->SetVector(
            D3DXVECTOR4((scene.x + la.r) * ma.r, (scene.y + la.g) * ma.g, (scene.z + la.b) * ma.b, 0));
      }
      break;
    case C_LIGHTMATERIALDIFFUSE:
      if (!m_bOmniPass) {
        // With no light enabled the product is black rather than a value left over from an earlier
        // light.
        const D3DCOLORVALUE ld = firstLight ? firstLight->Diffuse : zero;
        const D3DCOLORVALUE& md = colors.Diffuse;
        v->SetVector(D3DXVECTOR4(md.r * ld.r, md.g * ld.g, md.b * ld.b, 1));
      }
      break;
    case C_LIGHTMATERIALSPECULAR:
      if (!m_bOmniPass && firstLight) {
        const D3DCOLORVALUE& ls = firstLight->Specular;
        const D3DCOLORVALUE& ms = colors.Specular;
        v->SetVector(D3DXVECTOR4(ms.r * ls.r, ms.g * ls.g, ms.b * ls.b, ms.a * ls.a) * 3.3f);
      }
      break;
    default: {  // range, direction and shader parameters of the pass's device light
      // An ambient pass, or a scene with no enabled light, leaves the old value in place.
      if (lightIndex < 0) break;
      const Light* light = DeviceLightObject(rm, lightIndex);
      // The direction comes from the light object if there is one, otherwise from the device light
      // of the same index. Range and shader parameters exist on the light object alone, so without
      // it they stay unchanged.
      if (id == C_LIGHTDIRECTION) {
        D3DXVECTOR3 d;
        if (light) {
          const_cast<Light*>(light)->GetDirection(&d);
        } else {
          const D3DVECTOR& ld = rm->m_Lights[lightIndex].m_Light.Direction;
          d = D3DXVECTOR3(ld.x, ld.y, ld.z);
        }
        v->SetVector(D3DXVECTOR4(d.x, d.y, d.z, 0));
      } else if (light) {
        const float r = light->m_fShaderRange;
        v->SetVector(id == C_LIGHTRANGE ? D3DXVECTOR4(r, r, r, r) : ShaderParameters(light));
      }
      break;
    }
  }
  return true;
}

// Builds an array with one element per active light and hands it to the variable. The caller must
// have checked that a light system is registered, since it is used here without a test.
void MaterialEffect::WriteLightArray(int id, EffectVariable* v) {
  CRenderManager* rm = m_pRenderManager;
  const auto& lights = rm->m_pLightSystem->GetActiveLights();
  const D3DMATERIAL9 colors = OwnerColors(m_pOwner);
  const UINT capacity = v->GetArrayCapacity();
  std::vector<D3DXVECTOR4>* out = nullptr;
  switch (id) {
    case C_LIGHTPOSITION: {
      std::vector<D3DXVECTOR4>& a = m_LightArrays[LA_POSITION];
      // Unused elements lie as far away as a float allows and have w = 0, while real lights have w
      // = 1. With a capacity of 4 and 2 lights, elements 2 and 3 are such fillers.
      a.assign(capacity, D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0));
      for (size_t i = 0; i < lights.size() && i < a.size(); ++i) {
        const D3DVECTOR& p = lights[i]->m_Light.Position;
        a[i] = D3DXVECTOR4(p.x, p.y, p.z, 1);
      }
      out = &a;
      break;
    }
    case C_LIGHTRANGEVALUES: {
      // With no active lights the variable keeps what it had; nothing is written.
      if (lights.empty()) return;
      std::vector<D3DXVECTOR4>& a = m_LightArrays[LA_RANGEVALUES];
      a.clear();
      for (const Light* light : lights) {
        const D3DLIGHT9& l = light->m_Light;
        a.push_back(D3DXVECTOR4(l.Attenuation0, l.Attenuation1, l.Attenuation2, 0.04f / l.Attenuation1));
      }
      out = &a;
      break;
    }
    case C_LIGHTMATERIALAMBIENT: {
      if (lights.empty()) return;
      const D3DXVECTOR4 scene = ColorVector(rm->GetRenderState(D3DRS_AMBIENT));
      const D3DCOLORVALUE& ma = colors.Ambient;
      std::vector<D3DXVECTOR4>& a = m_LightArrays[LA_AMBIENT];
      a.clear();
      for (const Light* light : lights) {
        const D3DCOLORVALUE& la = light->m_Light.Ambient;
        a.push_back(
            D3DXVECTOR4((scene.x + la.r) * ma.r, (scene.y + la.g) * ma.g, (scene.z + la.b) * ma.b, 0));
      }
      out = &a;
      break;
    }
    case C_LIGHTMATERIALDIFFUSE: {
      const D3DCOLORVALUE& md = colors.Diffuse;
      std::vector<D3DXVECTOR4>& a = m_LightArrays[LA_DIFFUSE];
      // Padding with zeros makes unused elements add no light, and also overwrites those of lights
      // that have since been switched off.
      a.assign(capacity, D3DXVECTOR4(0, 0, 0, 0));
      for (size_t i = 0; i < lights.size() && i < a.size(); ++i) {
        const D3DCOLORVALUE& ld = lights[i]->m_Light.Diffuse;
        a[i] = D3DXVECTOR4(md.r * ld.r, md.g * ld.g, md.b * ld.b, 1);
      }
      out = &a;
      break;
    }
    case C_LIGHTMATERIALSPECULAR: {
      const D3DCOLORVALUE& ms = colors.Specular;
      std::vector<D3DXVECTOR4>& a = m_LightArrays[LA_SPECULAR];
      a.clear();
      for (const Light* light : lights) {
        // Stops at the variable's capacity. The array isn't padded here: 2 lights and a capacity
        // of 4 send 2 elements.
        if (a.size() >= capacity) break;
        const D3DCOLORVALUE& ls = light->m_Light.Specular;
        a.push_back(D3DXVECTOR4(ms.r * ls.r, ms.g * ls.g, ms.b * ls.b, ms.a * ls.a));
      }
      out = &a;
      break;
    }
    case C_SHADERLIGHTPARAMETERS: {
      std::vector<D3DXVECTOR4>& a = m_LightArrays[LA_PARAMETERS];
      a.clear();
      for (size_t i = 0; i < lights.size() && i < capacity; ++i) a.push_back(ShaderParameters(lights[i]));
      out = &a;
      break;
    }
    case C_LIGHTRANGE:
    case C_LIGHTDIRECTION: {
      // Range and direction share the padded loop but have separate storage, so writing one
      // doesn't disturb the other.
      std::vector<D3DXVECTOR4>& a = m_LightArrays[id == C_LIGHTRANGE ? LA_RANGE : LA_DIRECTION];
      a.assign(capacity, D3DXVECTOR4(0, 0, 0, 0));
      for (size_t i = 0; i < lights.size() && i < a.size(); ++i) {
        if (id == C_LIGHTRANGE) {
          const float r = lights[i]->m_fShaderRange;
          a[i] = D3DXVECTOR4(r, r, r, 0);
        } else {
          D3DXVECTOR3 d;
          const_cast<Light*>(lights[i])->GetDirection(&d);
          a[i] = D3DXVECTOR4(d.x, d.y, d.z, 0);
        }
      }
      out = &a;
      break;
    }
    default:
      return;
  }
  // The data lives in m_LightArrays, not in a local, so it stays valid after this call until the
  // same constant is written again.
  v->SetVectorArray(out->data(), static_cast<UINT>(out->size()));
}

// Serves the constants that mirror render states held by the manager, so they follow state changes
// without being told. Float states are decoded with AsFloat and colours with ColorVector.
bool MaterialEffect::WriteSceneStateConstant(int id, EffectVariable* v) {
  CRenderManager* rm = m_pRenderManager;
  switch (id) {
    case C_FOGCOLOR:
      v->SetVector(ColorVector(rm->GetRenderState(D3DRS_FOGCOLOR)));
      return true;
    case C_FOGDENSITY: {
      const float d = AsFloat(rm->GetRenderState(D3DRS_FOGDENSITY));
      v->SetVector(D3DXVECTOR4(d, d, d, d));
      return true;
    }
    case C_FOGLINEARPARAMETERS: {
      const float start = AsFloat(rm->GetRenderState(D3DRS_FOGSTART));
      const float end = AsFloat(rm->GetRenderState(D3DRS_FOGEND));
      // A shader gets the linear fog factor as (y - distance) * x. A start of 10 and an end of 60
      // give x = 0.02 and y = 60, so a distance of 35 yields 0.5.
      v->SetVector(D3DXVECTOR4(1.0f / (end - start), end, 0, 0));
      return true;
    }
    case C_FOGPARAMS: {
      const float start = AsFloat(rm->GetRenderState(D3DRS_FOGSTART));
      const float end = AsFloat(rm->GetRenderState(D3DRS_FOGEND));
      // The fog mode is an enumeration value and is converted as a number, whereas density, start
      // and end are float bits and go through AsFloat.
      v->SetVector(D3DXVECTOR4(static_cast<float>(rm->GetRenderState(D3DRS_FOGVERTEXMODE)),
                               AsFloat(rm->GetRenderState(D3DRS_FOGDENSITY)), 1.0f / (end - start), end));
      return true;
    }
    case C_AMBIENT:
      // Passed on as the packed colour, while AmbientColor below delivers the same state as four
      // floats.
      v->SetDWORD(rm->GetRenderState(D3DRS_AMBIENT));
      return true;
    case C_AMBIENTCOLOR:
      v->SetVector(ColorVector(rm->GetRenderState(D3DRS_AMBIENT)));
      return true;
    case C_DEPTHBIAS:
      v->SetVector(D3DXVECTOR4(AsFloat(rm->GetRenderState(D3DRS_DEPTHBIAS)), 0, 0, 0));
      return true;
    case C_CLIPPLANE: {
      // This default yields 1 for a point with w = 1, which lies on the visible side, so nothing
      // is clipped while the plane is disabled or can't be read.
      D3DXVECTOR4 plane(0, 0, 0, 1);
      IDirect3DDevice9* device = GetDevice();
      // Bit 0 of the enable state stands for clip plane 0, the one that is fetched here.
      if ((rm->GetRenderState(D3DRS_CLIPPLANEENABLE) & 1) && device) {
        float p[4] = {0, 0, 0, 1};
        if (SUCCEEDED(device->GetClipPlane(0, p))) plane = D3DXVECTOR4(p[0], p[1], p[2], p[3]);
      }
      v->SetVector(plane);
      return true;
    }
    default:
      return false;
  }
}

// ---- Normalisation cube map
// ----------------------------------------------------------------------------------

IDirect3DCubeTexture9* MaterialEffect::GetNormalizationCubeMap(IDirect3DDevice9* device) {
  // Builds the cube map on the first request that comes with a device. A null device isn't
  // recorded as a failure, so a later call can still succeed; a failed creation is recorded and
  // not tried again until ReleaseNormalizationCubeMap.
  if (g_pNormalizationCubeMap || g_bNormalizationCubeMapFailed || !device) return g_pNormalizationCubeMap;
  IDirect3DCubeTexture9* cube = nullptr;
  // Managed resources survive a device reset, so this texture needs no handling of a lost device,
  // unlike a render target in the default pool.
  HRESULT hr = device->CreateCubeTexture(256, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr);
  if (FAILED(hr) || !cube) {
    CLog::Printf(&g_Log, "Failed to create normalization cube map: %s\n",
                 DXGetErrorStringA(FAILED(hr) ? hr : E_FAIL));
    g_bNormalizationCubeMapFailed = true;
    return nullptr;
  }
  // Six faces of 256 * 256 texels at 4 bytes are 1572864 bytes.
  CRenderManager::GetInstance()->AddVideoMemory(CRenderManager::kCubeTextureMemory, 6 * 256 * 256 * 4);
  for (int face = 0; face < 6; ++face) {
    D3DLOCKED_RECT rect;
    hr = cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &rect, nullptr, 0);
    if (FAILED(hr)) {
      CLog::Printf(&g_Log, "Failed to lock normalization cube map surface: %s\n", DXGetErrorStringA(hr));
      // Kept, but never bound.
      g_bNormalizationCubeMapFailed = true;
      g_pNormalizationCubeMap = cube;
      return nullptr;
    }
    for (int j = 0; j < 256; ++j) {
      // Rows are found through Pitch in bytes, because the driver may make a row longer than 256 *
      // 4 bytes.
      DWORD* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(rect.pBits) + j * rect.Pitch);
      for (int i = 0; i < 256; ++i) {
        // Maps the texel index to the face's range from -1 towards 1: 0 gives -1, 128 gives 0 and
        // 255 gives about 0.992.
        const float a = i / 256.0f * 2 - 1;
        const float b = j / 256.0f * 2 - 1;
        D3DXVECTOR3 d;
        // Builds the direction through the texel, following the Direct3D face order +X, -X, +Y,
        // -Y, +Z, -Z. One component is fixed at 1 or -1 by the face, and the signs of the others
        // follow that face's orientation.
        switch (face) {
          case 0:
            d = D3DXVECTOR3(1, -b, -a);
            break;
          case 1:
            d = D3DXVECTOR3(-1, -b, a);
            break;
          case 2:
            d = D3DXVECTOR3(a, 1, b);
            break;
          case 3:
            d = D3DXVECTOR3(a, -1, -b);
            break;
          case 4:
            d = D3DXVECTOR3(a, -b, 1);
            break;
          default:
            d = D3DXVECTOR3(-a, -b, -1);
            break;
        }
        D3DXVec3Normalize(&d, &d);
        // Stores the unit vector as a colour by moving -1..1 to 0..1; a shader undoes it with 2 *
        // c - 1. The centre of face 0 is (1, 0, 0), which becomes red 255, green 128 and blue 128,
        // so 0xFFFF8080.
        row[i] = 0xFF000000u | (static_cast<DWORD>(ToByte(d.x * 0.5f + 0.5f)) << 16) |
                 (static_cast<DWORD>(ToByte(d.y * 0.5f + 0.5f)) << 8) | ToByte(d.z * 0.5f + 0.5f);
      }
    }
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
  }
  g_pNormalizationCubeMap = cube;
  return cube;
}

// Drops the shared texture and also forgets an earlier failure, so the next request builds it
// afresh. A Direct3D 9 resource keeps a reference to its device, so this has to happen before the
// device can be fully released.
void MaterialEffect::ReleaseNormalizationCubeMap() {
  if (g_pNormalizationCubeMap) g_pNormalizationCubeMap->Release();
  g_pNormalizationCubeMap = nullptr;
  g_bNormalizationCubeMapFailed = false;
}
