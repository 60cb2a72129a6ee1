// CWaterfallPond: compiling the surface effect, its parameter handles and values, and the frame's draw.
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Graphics/WaterfallPond.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/Light.h>
#include <Engine/Scene/LightSystem.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <dxerr.h>

#include <cmath>
#include <cstdio>

namespace {

// Draws a water surface with a D3DX effect whose parameters are found by semantic name. Render
// rebuilds the effect when m_bDirty is set, runs the depth passes, uploads the frame's values and
// then draws the surface once per effect pass. Rebuild leads to CompileEffect, which picks the
// macros from the m_bUse flags, and on to FetchParameters, which looks up the handles and uploads
// the stored settings. The members hold the real values, so the effect can be dropped and compiled
// again without losing them. The names are indexed by the semantic constants, so both must keep
// the same order.
const char* const kSemanticNames[CWaterfallPond::kSemanticCount] = {"TextureDiffuse",
                                                                    "TextureBump",
                                                                    "TextureBump1",
                                                                    "TextureBump2",
                                                                    "TextureSpecular",
                                                                    "TextureEnvironment",
                                                                    "TextureReflection",
                                                                    "TextureRefraction",
                                                                    "TextureDepth",
                                                                    "TextureReflectionDepth",
                                                                    "MatrixWorld",
                                                                    "MatrixWorldView",
                                                                    "MatrixWorldViewProjection",
                                                                    "BumpTexCoordDispl1",
                                                                    "BumpTexCoordDispl2",
                                                                    "BumpTexCoordDispl3",
                                                                    "BumpTexCoordTile",
                                                                    "BumpCorrection",
                                                                    "RefractExpansionVertex",
                                                                    "RefractDisplVertex",
                                                                    "RefractIntensityPixel",
                                                                    "RefractDepth",
                                                                    "RefractFogColor",
                                                                    "RefractShadeColor",
                                                                    "RefractAttenuation",
                                                                    "ReflectIntensityVertex",
                                                                    "ReflectIntensityPixel",
                                                                    "ReflectShadeColor",
                                                                    "ProjectionScale",
                                                                    "ProjectionShift",
                                                                    "FresnelPow",
                                                                    "BumpAttenuationMin",
                                                                    "BumpAttenuationMax",
                                                                    "EyePosition",
                                                                    "FogDensity",
                                                                    "FogDensity2",
                                                                    "FogColor",
                                                                    "LightPosition",
                                                                    "LightColor",
                                                                    "SpecularPower",
                                                                    "SpecularLevel",
                                                                    "SpecularIntensityPixel",
                                                                    "ReflectionContrast",
                                                                    "ReflectionBrightness",
                                                                    "PlanarVsCubemapFactor"};

// Keeps a scroll offset in [0, period).
float WrapOffset(float value, float period) {
  float wrapped = std::fmod(value, period);
  // fmod keeps the sign of its first argument: with a period of 1, -0.25 stays -0.25 and becomes
  // 0.75 here.
  if (wrapped < 0) wrapped += period;
  if (!(wrapped < period)) wrapped = 0;  // NaN, or a value that rounds up to the period
  return wrapped;
}

}  // namespace

// An index outside the table gives an empty string, not null, so the result can be used as text
// directly.
const char* CWaterfallPond::GetSemanticName(int semantic) {
  return semantic >= 0 && semantic < kSemanticCount ? kSemanticNames[semantic] : "";
}

CWaterfallPond::CWaterfallPond()
    : m_Clock(GetGlobalTimer(), 1.0f, 0.0f), m_pSurface(std::make_unique<WaterSurfaceObject>()) {
  for (int i = 0; i < 3; ++i) {
    m_BumpOffsets[i] = D3DXVECTOR2(0, 0);
    m_BumpSpeeds[i] = D3DXVECTOR2(0, 0);
  }
  // Render passes m_World to the device before it assigns it, so the matrices need a defined value
  // from the start.
  D3DXMatrixIdentity(&m_WorldViewProjection);
  D3DXMatrixIdentity(&m_World);
  D3DXMatrixIdentity(&m_WorldView);
}

CWaterfallPond::~CWaterfallPond() {
  // The links go first, while the rest of the object still exists.
  m_TuningLinks.RemoveAll();
  if (m_pEffect) m_pEffect->Release();
  m_pEffect = nullptr;
}

// Also fills m_pRenderManager, which Render later uses without a check of its own. The device
// itself can be null.
IDirect3DDevice9* CWaterfallPond::GetDevice() {
  if (!m_pRenderManager) m_pRenderManager = CRenderManager::GetInstance();
  return m_pRenderManager->m_pDevice;
}

IDirect3DTexture9* CWaterfallPond::TargetTexture(CRenderToTexture& target) {
  // A target marked as created may have no texture at the moment; it is then made again on demand.
  // The result is still null if that does not work.
  if (!target.m_pTexture && target.m_bCreated) target.CreateRenderTarget();
  return target.m_pTexture;
}

void CWaterfallPond::PushFloat(int semantic, float value) {
  // Without an effect, or when the effect has no parameter with this semantic, the value is simply
  // not sent. Setters can therefore run before the first compile, since FetchParameters sends the
  // stored values later.
  if (m_pEffect && m_Handles[semantic]) m_pEffect->SetFloat(m_Handles[semantic], value);
}

void CWaterfallPond::PushVector(int semantic, const D3DXVECTOR4& value) {
  if (m_pEffect && m_Handles[semantic]) m_pEffect->SetVector(m_Handles[semantic], &value);
}

void CWaterfallPond::PushTexture(int semantic, IDirect3DBaseTexture9* texture) {
  if (m_pEffect && m_Handles[semantic]) m_pEffect->SetTexture(m_Handles[semantic], texture);
}

void CWaterfallPond::SetProjectionScale(float x, float y, float z, float w) {
  m_vProjectionScale = D3DXVECTOR4(x, y, z, w);
  // The member keeps the full scale, because Render builds a matrix from it, while the effect gets
  // half: a scale of 2 is sent as 1. FetchParameters repeats this conversion, so the two must
  // change together.
  PushVector(kProjectionScale, D3DXVECTOR4(x * 0.5f, y * 0.5f, 1, 1));
}

void CWaterfallPond::SetProjectionShift(float x, float y) {
  m_vProjectionShift = D3DXVECTOR4(x, y, 0, 0);
  // The effect gets y negated, as does the translation matrix in Render; the member keeps the sign
  // it was given. FetchParameters repeats the conversion.
  PushVector(kProjectionShift, D3DXVECTOR4(x, -y, 0, 0));
}

void CWaterfallPond::OnLostDevice() {
  if (m_pEffect) m_pEffect->Release();
  m_pEffect = nullptr;
  // The handles belong to the released effect and must not outlive it. The dirty mark makes the
  // next Render compile a new one.
  for (D3DXHANDLE& handle : m_Handles) handle = nullptr;
  m_bDirty = true;
}

void CWaterfallPond::OnEffectUpdated(const std::shared_ptr<Effect>& effect) {
  // Only the depth effect is loaded again here; the surface effect is left as it is.
  if (effect && effect->GetName() == "WaterDepth") LoadDepthEffect();
}

void CWaterfallPond::Rebuild() {
  IDirect3DDevice9* device = GetDevice();
  if (!m_DepthTarget.m_bCreated) CreateDepthTarget();
  if (m_bUseReflectionDepthTexture && !m_ReflectionDepthTarget.m_bCreated) {
    if (FAILED(m_ReflectionDepthTarget.Create(device, true, m_DepthTextureWidth, m_DepthTextureHeight,
                                              D3DFMT_R16F)))
      m_bUseReflectionDepthTexture = false;
  }
  if (m_DepthTarget.m_bCreated || m_ReflectionDepthTarget.m_bCreated) LoadDepthEffect();
  // Runs before the compile, so the settings are in place when FetchParameters uploads them.
  if (!m_PrefixName.empty() && m_pTuning) Init(m_PrefixName, m_pTuning, m_bBindFog);
  // Cleared whether or not the compile succeeds. A broken effect is therefore not compiled again
  // every frame, but waits until something sets m_bDirty.
  m_bDirty = false;
  CompileEffect();
}

// A change to one of these flags reaches the shader only through a new compile, so it has to go
// together with m_bDirty.
std::vector<std::string> CWaterfallPond::GetDefineNames() const {
  std::vector<std::string> names;
  if (m_bUseSpecularTexture) names.push_back("USE_SPECULAR_PLANAR_TEXTURE");
  if (m_bUseSpecularLight) names.push_back("USE_SPECULAR_LIGHTSOURCE");
  if (m_bUseRefractionTexture) names.push_back("USE_REFRACTION_TEXTURE");
  if (m_bUseReflectionDepthTexture) names.push_back("USE_REFLECTION_DEPTH_TEXTURE");
  return names;
}

HRESULT CWaterfallPond::CompileEffect() {
  const std::vector<std::string> names = GetDefineNames();
  std::vector<D3DXMACRO> defines;
  // The macros point into the strings of names, which must stay alive and unchanged until
  // D3DXCreateEffect returns.
  for (const std::string& name : names) defines.push_back({name.c_str(), ""});
  // D3DX finds the end of the macro list by this null entry.
  defines.push_back({nullptr, nullptr});

  // The old effect goes before the new one is tried, so after any failure m_pEffect is null and
  // Render skips the surface.
  if (m_pEffect) m_pEffect->Release();
  m_pEffect = nullptr;
  for (D3DXHANDLE& handle : m_Handles) handle = nullptr;

  HRESULT hr = E_FAIL;
  std::vector<char> source;
  Storage::IStorage* storage = Storage::GetMainStorage();
  Storage::IStorageFile* file = storage ? storage->Open(m_EffectFileName.c_str()) : nullptr;
  if (!file) {
    m_CompilerMessages = "the file cannot be opened";
    CLog::Printf(&g_Log, "FAILED to compile effect %s (%s): %s\n", m_EffectFileName.c_str(),
                 DXGetErrorStringA(hr), m_CompilerMessages.c_str());
    return hr;
  }
  const int size = file->GetSize();
  if (size > 0) {
    source.resize(static_cast<size_t>(size));
    // Shrinks the buffer to what was really read, so a short read leaves no zero bytes at the end
    // of the source. A negative result counts as 0.
    source.resize(static_cast<size_t>(std::max(0, file->Read(source.data(), size))));
  }
  storage->Close(file);

  ID3DXBuffer* messages = nullptr;
  hr = D3DXCreateEffect(GetDevice(), source.data(), static_cast<UINT>(source.size()), defines.data(), nullptr,
                        0, nullptr, &m_pEffect, &messages);
  std::string text;
  if (messages) {
    const char* p = static_cast<const char*>(messages->GetBufferPointer());
    // Bounded by the buffer size, so the text need not end in a zero; if it does, the zero is left
    // out.
    if (p) text.assign(p, strnlen(p, messages->GetBufferSize()));
    messages->Release();
  }
  if (SUCCEEDED(hr) && m_pEffect) {
    m_CompilerMessages.clear();
    FetchParameters();
  } else {
    if (m_pEffect) m_pEffect->Release();
    m_pEffect = nullptr;
    // A success code without an effect is turned into a failure, so callers can rely on the result
    // alone.
    if (SUCCEEDED(hr)) hr = E_FAIL;
    m_CompilerMessages = text;
    CLog::Printf(&g_Log, "FAILED to compile effect %s (%s): %s\n", m_EffectFileName.c_str(),
                 DXGetErrorStringA(hr), m_CompilerMessages.c_str());
  }
  return hr;
}

void CWaterfallPond::FetchParameters() {
  if (!m_pEffect) return;
  for (int s = 0; s < kSemanticCount; ++s) {
    m_Handles[s] = nullptr;
    // The handle stays null while the specular texture is off, which makes the PushTexture call
    // for it below do nothing.
    if (s == kTextureSpecular && !m_bUseSpecularTexture) continue;
    // Null when the effect does not use the semantic; the Push methods and SetFrameParameters test
    // for that.
    m_Handles[s] = m_pEffect->GetParameterBySemantic(nullptr, kSemanticNames[s]);
  }
  PushTexture(kTextureDiffuse, m_pDiffuseTexture);
  // Relies on the three bump texture constants being consecutive, as their names are in the table.
  for (int i = 0; i < 3; ++i) PushTexture(kTextureBump + i, m_pBumpTextures[i]);
  PushTexture(kTextureSpecular, m_pSpecularTexture);
  PushTexture(kTextureEnvironment, m_pEnvironmentTexture);
  PushTexture(kTextureReflection, m_pReflectionTexture);
  PushTexture(kTextureRefraction, m_pRefractionTexture);
  PushTexture(kTextureDepth, TargetTexture(m_DepthTarget));
  if (m_bUseReflectionDepthTexture)
    PushTexture(kTextureReflectionDepth, TargetTexture(m_ReflectionDepthTarget));
  PushFloat(kBumpTexCoordTile, m_fBumpTile);
  PushVector(kBumpCorrection, D3DXVECTOR4(m_BumpCorrection.x, m_BumpCorrection.y, 0.5f, 0));
  PushFloat(kRefractExpansionVertex, m_fRefractExpansionVertex);
  PushFloat(kRefractDisplVertex, m_fRefractDisplVertex);
  PushFloat(kRefractIntensityPixel, m_fRefractIntensityPixel);
  PushFloat(kRefractDepth, m_fRefractDepth);
  PushVector(kRefractFogColor, m_RefractFogColor);
  PushVector(kRefractShadeColor, m_RefractShadeColor);
  PushFloat(kRefractAttenuation, m_fRefractAttenuation);
  PushFloat(kReflectIntensityVertex, m_fReflectIntensityVertex);
  PushFloat(kReflectIntensityPixel, m_fReflectIntensityPixel);
  PushVector(kReflectShadeColor, m_ReflectShadeColor);
  PushVector(kProjectionScale, D3DXVECTOR4(m_vProjectionScale.x * 0.5f, m_vProjectionScale.y * 0.5f, 1, 1));
  PushVector(kProjectionShift, D3DXVECTOR4(m_vProjectionShift.x, -m_vProjectionShift.y, 0, 0));
  PushFloat(kFresnelPow, m_fFresnelPow);
  PushFloat(kBumpAttenuationMin, m_fBumpAttenuationMin);
  PushFloat(kBumpAttenuationMax, m_fBumpAttenuationMax);
  PushFloat(kFogDensity, m_fFogDensity);
  // The square is sent along with the density: 0.5 goes out with 0.25.
  PushFloat(kFogDensity2, m_fFogDensity * m_fFogDensity);
  PushVector(kFogColor, m_FogColor);
  PushFloat(kSpecularPower, m_fSpecularPower);
  PushFloat(kSpecularLevel, m_fSpecularLevel);
  PushFloat(kSpecularIntensityPixel, m_fSpecularIntensityPixel);
  PushFloat(kReflectionContrast, m_fReflectionContrast);
  PushFloat(kReflectionBrightness, m_fReflectionBrightness);
  PushFloat(kPlanarVsCubemapFactor, m_fPlanarVsCubemapFactor);
}

// Uploads what can change from frame to frame; the other settings keep the values sent by
// FetchParameters or a setter. It can also switch the specular light off, which takes effect in
// the shader at the next Render.
void CWaterfallPond::SetFrameParameters() {
  if (!m_pEffect) return;
  if (m_Handles[kMatrixWorld]) m_pEffect->SetMatrix(m_Handles[kMatrixWorld], &m_World);
  if (m_Handles[kMatrixWorldView]) m_pEffect->SetMatrix(m_Handles[kMatrixWorldView], &m_WorldView);
  if (m_Handles[kMatrixWorldViewProjection])
    m_pEffect->SetMatrix(m_Handles[kMatrixWorldViewProjection], &m_WorldViewProjection);
  // Sent every frame because TargetTexture may have made a new texture since the last one.
  PushTexture(kTextureDepth, TargetTexture(m_DepthTarget));
  for (int i = 0; i < 3; ++i) {
    // An offset whose parameter the effect lacks stands still, as it is skipped before the time
    // step.
    if (!m_Handles[kBumpTexCoordDispl1 + i]) continue;
    const float dt = static_cast<float>(m_Clock.GetElapsedTime());
    // Wrapping keeps the offset small, so a long run does not lose float precision. The speed is
    // in units per unit of the clock's elapsed time, and a negative one scrolls backwards.
    m_BumpOffsets[i].x = WrapOffset(m_BumpOffsets[i].x + dt * m_BumpSpeeds[i].x, kBumpPeriod);
    m_BumpOffsets[i].y = WrapOffset(m_BumpOffsets[i].y + dt * m_BumpSpeeds[i].y, kBumpPeriod);
    PushVector(kBumpTexCoordDispl1 + i, D3DXVECTOR4(m_BumpOffsets[i].x, m_BumpOffsets[i].y, 0, 0));
  }
  if (m_pCamera) {
    const D3DXVECTOR3* eye = m_pCamera->GetPosition();
    PushVector(kEyePosition, D3DXVECTOR4(eye->x, eye->y, eye->z, 0));
  }
  if (m_bUseSpecularLight) {
    // Either light parameter is enough to count as using the light.
    const bool handles = m_Handles[kLightPosition] || m_Handles[kLightColor];
    if (m_pLightSystem && !m_pLightSystem->GetActiveLights().empty()) {
      // The first active light is the one used; the others have no influence.
      const D3DLIGHT9& light = m_pLightSystem->GetActiveLights().front()->m_Light;
      PushVector(kLightPosition, D3DXVECTOR4(light.Position.x, light.Position.y, light.Position.z, 1));
      PushVector(kLightColor,
                 D3DXVECTOR4(light.Specular.r, light.Specular.g, light.Specular.b, light.Specular.a));
    } else if (m_pLightSystem) {
      if (handles) {
        // Dropping the flag along with setting m_bDirty makes the next Render compile without
        // USE_SPECULAR_LIGHTSOURCE. It also keeps the message from being logged again every frame.
        m_bUseSpecularLight = false;
        m_bDirty = true;
        CLog::Printf(&g_Log,
                     "Error: WaterfallPond effect needs to setup light parameters but scene (LightSystem) "
                     "hasn't light sources.\n");
      }
    } else {
      m_bUseSpecularLight = false;
      m_bDirty = true;
      CLog::Printf(&g_Log, "Error: WaterfallPond need to set light system.\n");
    }
    // An effect that reads neither light parameter gains nothing from the macro, so the light is
    // switched off here without a message, even when a light exists.
    if (!handles) {
      m_bUseSpecularLight = false;
      m_bDirty = true;
    }
  }
  if (m_bUseReflectionDepthTexture)
    PushTexture(kTextureReflectionDepth, TargetTexture(m_ReflectionDepthTarget));
}

void CWaterfallPond::Render() {
  IDirect3DDevice9* device = GetDevice();
  // Comes before any drawing, since it may create the depth targets and replace the effect used
  // below.
  if (m_bDirty) Rebuild();
  if (!device) return;
  device->SetTransform(D3DTS_WORLD, &m_World);

  D3DXMATRIX scale, shift;
  D3DXMatrixScaling(&scale, m_vProjectionScale.x, m_vProjectionScale.y, m_vProjectionScale.z);
  // y is negated just as in the value sent to the effect, so the depth pass and the surface shader
  // agree on the direction.
  D3DXMatrixTranslation(&shift, m_vProjectionShift.x, -m_vProjectionShift.y, m_vProjectionShift.z);

  if (m_bUseReflectionDepthTexture && m_pCamera) {
    // The flag acts through Apply, so the camera is applied after setting it and again after
    // clearing it; otherwise the rest of the frame would go on with the reflected view. This pass
    // uses the scale but not the shift.
    m_pCamera->m_bReflection = true;
    m_pCamera->Apply(device);
    m_WorldViewProjection = m_pCamera->m_ViewMatrix * m_pCamera->m_ProjectionMatrix * scale;
    RenderReflectionDepthTexture();
    m_pCamera->m_bReflection = false;
    m_pCamera->Apply(device);
  }

  // The surface's vertices are already in world space, so any other world matrix would move them
  // twice.
  D3DXMatrixIdentity(&m_World);
  if (m_pCamera) {
    // Applied first, so the matrices are this frame's view even when nothing applied the camera before.
    m_pCamera->Apply(device);
    m_WorldView = m_World * m_pCamera->m_ViewMatrix;
    m_WorldViewProjection = m_pCamera->m_ViewMatrix * m_pCamera->m_ProjectionMatrix;
    const D3DXMATRIX plain = m_WorldViewProjection;
    // With row vectors the shift comes before the scale, and both act on clip coordinates. With a
    // shift of 0.1 and a scale of 2, a projected x of 0.3 ends at (0.3 + 0.1) * 2 = 0.8.
    m_WorldViewProjection = plain * shift * scale;
    RenderDepthTexture();
    // The shifted and scaled matrix is for the depth pass alone. SetFrameParameters sends
    // m_WorldViewProjection to the effect next, and the surface needs the plain projection.
    m_WorldViewProjection = plain;
  } else {
    RenderDepthTexture();
  }
  // Must follow the depth pass and the matrix restore, and come before Begin, so that each pass
  // sees the frame's final values.
  SetFrameParameters();

  if (!m_pEffect) return;
  if (m_pRenderManager->GetRenderState(D3DRS_STENCILENABLE)) {
    // The test compares the reference with the stored value, so 1 > stencil passes only where the
    // stencil is 0. KEEP leaves the stencil as it was. These states are not put back afterwards.
    m_pRenderManager->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_GREATER);
    m_pRenderManager->SetRenderState(D3DRS_STENCILREF, 1);
    m_pRenderManager->SetRenderState(D3DRS_STENCILMASK, 0xFF);
    m_pRenderManager->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  }
  UINT passes = 0;
  // With flags 0, D3DX saves the device state here and restores it in End. After a failed Begin
  // there is nothing to end.
  if (FAILED(m_pEffect->Begin(&passes, 0))) return;
  for (UINT i = 0; i < passes; ++i) {
    device->SetFVF(m_pSurface->m_dwFVF);
    // Cleared before BeginPass, which may set the pass's own vertex shader; the other way round it
    // would be lost.
    device->SetVertexShader(nullptr);
    m_pEffect->BeginPass(i);
    m_pSurface->Draw();
    m_pEffect->EndPass();
  }
  m_pEffect->End();
}
