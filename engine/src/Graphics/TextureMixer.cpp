// The texture mixer: technique choice, the scrolling quad and the fixed-function passes.
//
// Techniques: 1 mixes both textures in one pass (validated with a factor blend, drawn as a modulation),
// 2 blends texture 2 over texture 1 in two passes with the factor as alpha, 4 validates one doubled
// modulation and draws as 2, 5 draws as 2 with the blend weights swapped.
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Graphics/TextureMixer.h>
#include <Engine/Utils/Log.h>
#include <dxerr.h>

namespace {

const char kSourceFile[] = "src\\Graphics\\TextureMixer";

// Callers pass __LINE__, so the log tells which step of Render failed.
void LogError(unsigned line) {
  CLog::Printf(&g_Log, "Error in %s, line %u\n", kSourceFile, line);
}

// The outputs are written only on success; a null texture counts as failure.
bool LevelSize(IDirect3DTexture9* texture, UINT* width, UINT* height) {
  D3DSURFACE_DESC desc;
  if (!texture || FAILED(texture->GetLevelDesc(0, &desc))) return false;
  *width = desc.Width;
  *height = desc.Height;
  return true;
}

}  // namespace

TextureMixer::TextureMixer(IDirect3DTexture9* texture1, IDirect3DTexture9* texture2,
                           IDirect3DTexture9* target)
    : CLocalTimer(GetGlobalTimer(), 1.0f),
      m_pTexture1(texture1),
      m_pTexture2(texture2),
      m_pTarget(target),
      m_Viewport(),
      m_Vertices(),
      m_uVertexCount(0),
      m_Indices{0, 1, 2, 2, 3, 0},
      m_uIndexCount(6),
      m_MoveSpeed1(0.0f, 0.0f),
      m_MoveSpeed2(0.0f, 0.0f),
      m_BlendFactor(128),
      m_bChooseTechnique(true),
      m_iTechnique(0),
      m_uMixMode(0),
      m_uWidth(0),
      m_uHeight(0) {
  // Without a readable target the vertex count stays 0, and Render refuses to draw until SetTarget
  // supplies one.
  UINT width, height;
  if (LevelSize(target, &width, &height)) BuildQuad(width, height);
}

// The last two arguments are accepted but have no effect.
TextureMixer::TextureMixer(IDirect3DTexture9* texture1, IDirect3DTexture9* texture2,
                           IDirect3DTexture9* target, DWORD, DWORD)
    : TextureMixer(texture1, texture2, target) {}

// Lays a quad over the whole target in pixel coordinates, with both textures spanning it once.
// Corners run from top left to top right, bottom right and bottom left; Scroll relies on corner 1
// having the largest u and corner 3 the largest v. Rebuilding also sets the scroll position back
// to zero.
void TextureMixer::BuildQuad(UINT width, UINT height) {
  m_uWidth = width;
  m_uHeight = height;
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  m_Vertices[0] = {0, 0, 0, 1, 0xFFFFFFFF, 0, 0, 0, 0, 0};
  m_Vertices[1] = {w, 0, 0, 1, 0xFFFFFFFF, 0, 1, 0, 1, 0};
  m_Vertices[2] = {w, h, 0, 1, 0xFFFFFFFF, 0, 1, 1, 1, 1};
  m_Vertices[3] = {0, h, 0, 1, 0xFFFFFFFF, 0, 0, 1, 0, 1};
  m_uVertexCount = 4;
  m_Viewport = {0, 0, width, height, 0.0f, 1.0f};
}

void TextureMixer::SetTarget(IDirect3DTexture9* target) {
  m_pTarget = target;
  UINT width, height;
  if (!LevelSize(target, &width, &height)) return;
  // A new target of the same size keeps the quad, so scrolling continues without a jump. If the
  // size can't be read, the old quad stays as well.
  if (m_uVertexCount == 0 || width != m_uWidth || height != m_uHeight) BuildQuad(width, height);
}

// The choice is put off to the next Render, because validation needs the device.
void TextureMixer::SetMixMode(unsigned int mode) {
  m_uMixMode = mode;
  m_bChooseTechnique = true;
}

// Moves both coordinate sets by t times their speed, so a speed of 0.1 shifts the image by a tenth
// of a repeat per unit of t.
void TextureMixer::Scroll(float t) {
  // A whole number of texture repeats keeps the image and keeps the coordinates near zero.
  auto wrap = [](float far, float near) {
    float amount = 0.0f;
    if (far > 5.0f) amount -= 5.0f;
    if (near < -5.0f) amount += 5.0f;
    return amount;
  };
  // All four amounts are taken before any vertex moves. Computed inside the loop, they could
  // differ between corners and distort the quad.
  const float wrapU1 = wrap(m_Vertices[1].tu1, m_Vertices[0].tu1);
  const float wrapV1 = wrap(m_Vertices[3].tv1, m_Vertices[0].tv1);
  const float wrapU2 = wrap(m_Vertices[1].tu2, m_Vertices[0].tu2);
  const float wrapV2 = wrap(m_Vertices[3].tv2, m_Vertices[0].tv2);
  for (Vertex& v : m_Vertices) {
    v.tu1 += t * m_MoveSpeed1.x + wrapU1;
    v.tv1 += t * m_MoveSpeed1.y + wrapV1;
    v.tu2 += t * m_MoveSpeed2.x + wrapU2;
    v.tv2 += t * m_MoveSpeed2.y + wrapV2;
  }
}

// Makes the stage pass on the colour and alpha of one texture. Callers that want another alpha
// source must change it after this call.
void TextureMixer::SelectTexture(IDirect3DDevice9* device, DWORD stage, IDirect3DTexture9* texture,
                                 DWORD coordinates) {
  CRenderManager* rm = CRenderManager::GetInstance();
  rm->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, coordinates);
  rm->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  rm->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  rm->SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  rm->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTexture(stage, texture);
}

void TextureMixer::SetupOnePassFirst(IDirect3DDevice9* device) {
  CRenderManager* rm = CRenderManager::GetInstance();
  SelectTexture(device, 0, m_pTexture1, 0);
  // Replaces the texture alpha that SelectTexture has just set, so this order matters.
  rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  // The factor goes into the alpha byte of the constant: 128 becomes 0x80000000.
  rm->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(m_BlendFactor) << 24);
  rm->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

// Stage 1 combines the second coordinate set's texture with the current colour; stage 2 ends the chain.
void TextureMixer::SetupSecondStage(IDirect3DDevice9* device, DWORD colorOp, IDirect3DTexture9* texture) {
  CRenderManager* rm = CRenderManager::GetInstance();
  rm->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
  rm->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  rm->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  rm->SetTextureStageState(1, D3DTSS_COLOROP, colorOp);
  // The factor blend takes its weight from the texture factor and needs no alpha result of its
  // own; the modulations pass on the alpha of stage 0.
  if (colorOp == D3DTOP_BLENDFACTORALPHA) {
    rm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  } else {
    rm->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    rm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  }
  device->SetTexture(1, texture);
  DisableStage(2);
}

void TextureMixer::DisableStage(DWORD stage) {
  CRenderManager* rm = CRenderManager::GetInstance();
  rm->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
  rm->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

// Draws texture 1 alone with the first coordinate set. It leaves blending as it is, so the caller
// must have it off.
void TextureMixer::SetupTwoPassFirst(IDirect3DDevice9* device) {
  CRenderManager* rm = CRenderManager::GetInstance();
  SelectTexture(device, 0, m_pTexture1, 0);
  rm->SetSamplerState(0, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP);
  rm->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  DisableStage(1);
}

void TextureMixer::SetupTwoPassSecond(IDirect3DDevice9* device, bool swapped) {
  CRenderManager* rm = CRenderManager::GetInstance();
  rm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // The unswapped weights are not set here; they come from the source alpha blend that Render sets
  // before drawing.
  if (swapped) {
    rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_INVSRCALPHA);
    rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCALPHA);
  }
  rm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
  rm->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(m_BlendFactor) << 24);
  rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTexture(0, m_pTexture2);
}

// Sets up the states of a technique and asks the device whether it accepts them, without drawing.
// The states are pushed first and popped afterwards. Only the result code counts; the number of
// passes is not used.
bool TextureMixer::Validate(IDirect3DDevice9* device, int technique) {
  // With a single texture there is nothing to mix, so any technique is accepted.
  if (!m_pTexture2) return true;
  CRenderManager* rm = CRenderManager::GetInstance();
  const DWORD factor = static_cast<DWORD>(m_BlendFactor) << 24;
  DWORD passes = 0;
  HRESULT hr = S_OK;
  rm->PushStates();
  switch (technique) {
    case 1:
      // Validated with a factor blend of texture 1 on stage 1; drawn as a modulation with texture 2.
      SetupOnePassFirst(device);
      SetupSecondStage(device, D3DTOP_BLENDFACTORALPHA, m_pTexture1);
      hr = device->ValidateDevice(&passes);
      if (FAILED(hr))
        CLog::Printf(&g_Log, "TextureMixer: ValidateDevice on tech 1 failed(Error: %s)\n",
                     DXGetErrorStringA(hr));
      break;
    case 2:
      SelectTexture(device, 0, m_pTexture1, 0);
      rm->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
      rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      rm->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
      DisableStage(1);
      // Checks the first texture with its alpha scaled by the factor; the second texture is bound
      // and checked only if this succeeds.
      hr = device->ValidateDevice(&passes);
      if (FAILED(hr)) {
        CLog::Printf(&g_Log, "TextureMixer: this device doesn't support mix two textures in two stages\n");
        break;
      }
      device->SetTexture(1, m_pTexture2);
      hr = device->ValidateDevice(&passes);
      if (FAILED(hr))
        CLog::Printf(&g_Log, "TextureMixer: ValidateDevice on tech 2 failed(Error: %s)\n",
                     DXGetErrorStringA(hr));
      break;
    case 4:
      // One doubled modulation validated; drawn as the two blended passes of technique 2.
      SelectTexture(device, 0, m_pTexture1, 0);
      SetupSecondStage(device, D3DTOP_MODULATE2X, m_pTexture2);
      hr = device->ValidateDevice(&passes);
      if (FAILED(hr))
        CLog::Printf(&g_Log, "TextureMixer: ValidateDevice on tech 4 failed(Error: %s)\n",
                     DXGetErrorStringA(hr));
      break;
    case 5:
      SetupTwoPassFirst(device);
      hr = device->ValidateDevice(&passes);
      if (SUCCEEDED(hr)) {
        // Builds on the states of the first pass, so both are checked in the order in which they
        // are drawn.
        SetupTwoPassSecond(device, true);
        hr = device->ValidateDevice(&passes);
      }
      if (FAILED(hr))
        CLog::Printf(&g_Log, "TextureMixer: ValidateDevice on tech 5 failed(Error: %s)\n",
                     DXGetErrorStringA(hr));
      break;
    default:
      hr = E_FAIL;
      break;
  }
  rm->PopStates();
  // The validation's textures are not part of the state cache: none stays bound past it.
  device->SetTexture(0, nullptr);
  device->SetTexture(1, nullptr);
  return SUCCEEDED(hr);
}

// Modes 2 and 1 accept only techniques 5 and 4; other modes try 1 and fall back to 2. On failure
// the request flag stays set, so the next Render tries again.
bool TextureMixer::ChooseTechnique(IDirect3DDevice9* device) {
  int chosen = 0;
  if (m_uMixMode == 2) {
    if (Validate(device, 5)) chosen = 5;
  } else if (m_uMixMode == 1) {
    if (Validate(device, 4)) chosen = 4;
  } else if (Validate(device, 1)) {
    chosen = 1;
  } else if (Validate(device, 2)) {
    chosen = 2;
  }
  if (!chosen) return false;
  m_iTechnique = chosen;
  m_bChooseTechnique = false;
  return true;
}

// Draws the two triangles straight from the member arrays, so the coordinates moved by Scroll take
// effect without a vertex buffer.
HRESULT TextureMixer::DrawQuad(IDirect3DDevice9* device) {
  return device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, m_uVertexCount, 2, m_Indices, D3DFMT_INDEX16,
                                        m_Vertices, sizeof(Vertex));
}

// Runs the passes of the chosen technique. It expects the target, vertex format and basic blend
// states from Render.
HRESULT TextureMixer::Draw(IDirect3DDevice9* device) {
  CRenderManager* rm = CRenderManager::GetInstance();
  for (DWORD sampler = 0; sampler < 2; ++sampler) {
    rm->SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    rm->SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  }
  HRESULT hr;
  if (m_iTechnique == 1) {
    SetupOnePassFirst(device);
    if (m_pTexture2) {
      // Multiplies the two textures: 0.5 and 0.5 give 0.25. The blend factor does not influence
      // this colour.
      SetupSecondStage(device, D3DTOP_MODULATE, m_pTexture2);
      rm->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    } else {
      DisableStage(1);  // without a second texture the first is drawn alone
    }
    rm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    hr = DrawQuad(device);
  } else {
    // Techniques 2, 4 and 5 share this path and differ only in the swapped weights of 5.
    SetupTwoPassFirst(device);
    hr = DrawQuad(device);
    // Without a first pass there is nothing to blend over, and without a second texture the first
    // pass is the whole image.
    if (SUCCEEDED(hr) && m_pTexture2) {
      SetupTwoPassSecond(device, m_iTechnique == 5);
      hr = DrawQuad(device);
    }
  }
  device->SetTexture(0, nullptr);
  device->SetTexture(1, nullptr);
  return hr;
}

// Draws the mixed image into level 0 of the target. It settles the technique, moves the
// coordinates, saves target, depth surface and viewport, draws, and puts them back.
HRESULT TextureMixer::Render(IDirect3DDevice9* device) {
  if (m_uVertexCount == 0 || !device || !m_pTarget) return E_FAIL;
  if (m_bChooseTechnique) {
    if (!ChooseTechnique(device)) return E_FAIL;
  } else if (m_iTechnique == 0) {
    // A technique of 0 means that none has been validated so far.
    return E_FAIL;
  }

  // Happens before any device call that can fail below, so the scroll position advances even if
  // this frame is not drawn.
  Scroll(static_cast<float>(GetElapsedTime()));

  D3DVIEWPORT9 savedViewport;
  if (FAILED(device->GetViewport(&savedViewport))) {
    LogError(__LINE__);
    return E_FAIL;
  }
  IDirect3DSurface9* savedTarget = nullptr;
  if (FAILED(device->GetRenderTarget(0, &savedTarget))) {
    LogError(__LINE__);
    return E_FAIL;
  }
  IDirect3DSurface9* savedDepth = nullptr;
  // A device without a depth surface is no error; null is then what gets restored.
  if (FAILED(device->GetDepthStencilSurface(&savedDepth))) savedDepth = nullptr;
  // The getters added references, so every exit from here on has to release them.
  auto releaseSaved = [&]() {
    savedTarget->Release();
    if (savedDepth) savedDepth->Release();
  };
  IDirect3DSurface9* level = nullptr;
  if (FAILED(m_pTarget->GetSurfaceLevel(0, &level))) {
    LogError(__LINE__);
    releaseSaved();
    return E_FAIL;
  }
  HRESULT hr = device->SetRenderTarget(0, level);
  // The device holds its own reference to a bound target, so this one is no longer needed.
  level->Release();
  if (FAILED(hr)) {
    LogError(__LINE__);
    releaseSaved();
    return E_FAIL;
  }
  // The quad needs no depth, and the bound depth surface might not fit the target's size. The
  // viewport comes after the target because SetRenderTarget resets it to the full surface.
  if (FAILED(device->SetDepthStencilSurface(nullptr)) || FAILED(device->SetViewport(&m_Viewport))) {
    LogError(__LINE__);
    // The target is already switched here, so all three settings are put back before leaving.
    device->SetRenderTarget(0, savedTarget);
    device->SetDepthStencilSurface(savedDepth);
    device->SetViewport(&savedViewport);
    releaseSaved();
    return E_FAIL;
  }

  CRenderManager* rm = CRenderManager::GetInstance();
  rm->PushStates();
  rm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  rm->SetRenderState(D3DRS_ZENABLE, FALSE);
  rm->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  rm->SetRenderState(D3DRS_FOGENABLE, FALSE);
  rm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  // These weights stay inactive until SetupTwoPassSecond turns blending on.
  rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetFVF(kFVF);
  // The passes are built from texture stage states, which take effect only in the fixed-function
  // pipeline.
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  Draw(device);

  // The viewport is restored last, since setting the target would overwrite it. The first failure
  // ends the sequence, but the states are popped and the references released in either case.
  HRESULT restored = device->SetRenderTarget(0, savedTarget);
  if (SUCCEEDED(restored)) restored = device->SetDepthStencilSurface(savedDepth);
  if (SUCCEEDED(restored)) restored = device->SetViewport(&savedViewport);
  rm->PopStates();
  releaseSaved();
  if (FAILED(restored)) {
    LogError(__LINE__);
    return E_FAIL;
  }
  return S_OK;
}
