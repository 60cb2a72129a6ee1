/*
 * Draws textured rectangles in screen space, changes and restores the display's gamma ramp, loads
 * textures out of storage and projects world points to viewport pixels. The drawing functions send
 * render, sampler and stage states through CRenderManager, but set textures, vertex formats and
 * shaders directly on the device. DrawScreenQuad brackets its state changes with PushStates and
 * PopStates, while DXUtil::DrwaRect leaves its states in force and keeps its buffers between
 * calls. The gamma functions share one saved ramp: the first ApplyGammaRamp captures it, later
 * calls start from it, and RestoreGammaRamp puts it back and forgets it.
 */
#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/DeviceHelpers.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Utils/Storage.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// The field order must follow the FVF layout used with it: position with rhw, then diffuse, then
// texture coordinates. Direct3D reads the fields by offset, so reordering them breaks drawing
// without a compile error.
struct CScreenVertex {
  float x, y, z, rhw;
  D3DCOLOR diffuse;
  float u, v;
};
static_assert(sizeof(CScreenVertex) == 28, "pre-transformed vertex with colour and one texture coordinate");

// Matches D3DFVF_XYZRHW | D3DFVF_TEX1; there is no diffuse field, so the texture coordinates start
// at byte 16.
struct CRectVertex {
  float x, y, z, rhw;
  float u, v;
};
static_assert(sizeof(CRectVertex) == 24, "pre-transformed vertex with one texture coordinate");

}  // namespace

// Draws nothing without a device or rectangle. The blend pair selects the texture stage set-up:
// D3DBLEND_DESTCOLOR with D3DBLEND_SRCCOLOR takes the modulating path, and other pairs take the
// plain textured path, where diffuse has no effect on the colour.
void DrawScreenQuad(IDirect3DDevice9* device, const RECT* rect, IDirect3DBaseTexture9* texture, BYTE alpha,
                    D3DBLEND sourceBlend, D3DBLEND destinationBlend, bool blending, D3DCOLOR diffuse) {
  if (!device || !rect) return;
  // Direct3D 9 puts pixel centres on whole coordinates, so the half-pixel shift lines texels up
  // with pixels. A rectangle from 0 to 256 becomes -0.5 to 255.5, and pixel 0 then samples u =
  // 0.5/256, the centre of the first texel of a 256-wide texture.
  const float l = static_cast<float>(rect->left) - 0.5f, t = static_cast<float>(rect->top) - 0.5f;
  const float r = static_cast<float>(rect->right) - 0.5f, b = static_cast<float>(rect->bottom) - 0.5f;
  const CScreenVertex tl{l, t, 0, 1, diffuse, 0, 0}, tr{r, t, 0, 1, diffuse, 1, 0};
  const CScreenVertex br{r, b, 0, 1, diffuse, 1, 1}, bl{l, b, 0, 1, diffuse, 0, 1};
  // Both triangles run clockwise on screen. The cull mode is not set here, so this order is what
  // keeps them visible under D3DCULL_CCW.
  const CScreenVertex vertices[6] = {tl, tr, br, tl, br, bl};

  CRenderManager* rm = CRenderManager::GetInstance();
  rm->PushStates();
  rm->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  rm->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  rm->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  rm->SetRenderState(D3DRS_ZENABLE, 0);
  rm->SetRenderState(D3DRS_DEPTHBIAS, 0);
  rm->SetRenderState(D3DRS_FOGENABLE, 0);
  rm->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  rm->SetRenderState(D3DRS_ALPHABLENDENABLE, blending ? 1 : 0);
  rm->SetRenderState(D3DRS_SRCBLEND, sourceBlend);
  rm->SetRenderState(D3DRS_DESTBLEND, destinationBlend);
  rm->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
  // This blend pair yields source * dest + dest * source, or twice their product, so a source of
  // about one half leaves the target unchanged. Stage 1 therefore fades the colour towards the
  // grey 0x7F7F7F as alpha falls: at alpha 0 the quad has almost no visible effect.
  if (sourceBlend == D3DBLEND_DESTCOLOR && destinationBlend == D3DBLEND_SRCCOLOR) {
    rm->SetRenderState(D3DRS_TEXTUREFACTOR, (static_cast<DWORD>(alpha) << 24) | 0x7F7F7F);
    rm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    rm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rm->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    rm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    rm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
    rm->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    rm->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    rm->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rm->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  } else {
    // Only the alpha byte of the factor is used here. It scales the texture's own alpha: alpha 128
    // gives 0x80000000, which about halves it.
    rm->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(alpha) << 24);
    rm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rm->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    rm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    rm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  }
  device->SetTexture(0, texture);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  // The count is in triangles, not vertices. The call reads the vertices from the local array, and
  // Direct3D leaves stream 0 unset afterwards, so a later draw from a vertex buffer must set its
  // stream again.
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(CScreenVertex));
  rm->PopStates();
}

// Ordinary transparency: source * alpha + target * (1 - alpha). This pair takes the plain path in
// DrawScreenQuad, so the white diffuse does not tint the texture.
void DrawScreenQuadAlpha(IDirect3DDevice9* device, const RECT* rect, IDirect3DBaseTexture9* texture,
                         BYTE alpha, bool blending) {
  DrawScreenQuad(device, rect, texture, alpha, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, blending, 0xFFFFFFFF);
}

// Covers the area from the top left corner to width by height with the texture. The pixel shader
// is not touched, so one set by the caller stays active for this draw.
void DXUtil::DrwaRect(IDirect3DDevice9* device, int width, int height, IDirect3DBaseTexture9* texture) {
  if (!device) return;
  static std::shared_ptr<CManagedVertexBuffer> s_Vertices;
  static std::shared_ptr<CManagedIndexBuffer> s_Indices;
  // The pools may have been deleted and made anew since the buffers were created.
  if (!s_Vertices || !s_Vertices->m_pManager || !s_Indices || !s_Indices->m_pManager) {
    CVertexBufferManager::GetInstance()->CreateBuffer(
        s_Vertices, 4 * sizeof(CRectVertex), D3DFVF_XYZRHW | D3DFVF_TEX1,
        D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "DXUtil::DrwaRect");
    CIndexBufferManager::GetInstance()->CreateBuffer(s_Indices, 6 * sizeof(WORD), D3DFMT_INDEX16,
                                                     D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true,
                                                     "DXUtil::DrwaRect");
    // The vertices are numbered top left, top right, bottom left, bottom right, which makes the
    // triangles 0-1-2 and 1-3-2. These indices do not depend on the size, so they are written only
    // when the buffers are created.
    static const WORD kIndices[6] = {0, 1, 2, 1, 3, 2};
    std::memcpy(s_Indices->Lock(true), kIndices, sizeof(kIndices));
  }
  // The same half-pixel shift as in DrawScreenQuad: a width of 800 puts the right edge at 799.5.
  const float w = static_cast<float>(width) - 0.5f, h = static_cast<float>(height) - 0.5f;
  const CRectVertex vertices[4] = {
      {-0.5f, -0.5f, 0, 1, 0, 0}, {w, -0.5f, 0, 1, 1, 0}, {-0.5f, h, 0, 1, 0, 1}, {w, h, 0, 1, 1, 1}};
  // The corners depend on width and height, so they are rewritten on each call.
  std::memcpy(s_Vertices->Lock(true), vertices, sizeof(vertices));
  s_Vertices->Update();
  s_Indices->Update();
  device->SetStreamSource(0, s_Vertices->m_pBuffer, s_Vertices->m_uOffset, sizeof(CRectVertex));
  device->SetIndices(s_Indices->m_pBuffer);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  device->SetVertexShader(nullptr);
  device->SetTexture(0, texture);
  device->SetTexture(1, nullptr);
  device->SetTexture(2, nullptr);
  CRenderManager* rm = CRenderManager::GetInstance();
  rm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  rm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  rm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  rm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  rm->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
  rm->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  rm->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  rm->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  rm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  rm->SetRenderState(D3DRS_ZENABLE, 0);
  rm->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  rm->SetRenderState(D3DRS_FOGENABLE, 0);
  rm->SetRenderState(D3DRS_COLORVERTEX, 0);
  rm->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
  // m_uOffset counts bytes while the start index counts 16-bit indices: an offset of 120 bytes
  // means start index 60.
  device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, s_Indices->m_uOffset / sizeof(WORD), 2);
}

// Scales one ramp entry and clamps it to 0..65535, since converting an out-of-range double to WORD
// is undefined. 40000 * 2.0 gives 80000 and is stored as 65535.
WORD GammaScaleEntry(WORD entry, double factor) {
  double value = static_cast<double>(entry) * factor;
  // Written as a negation so that NaN also ends up as 0, along with zero and negative values.
  if (!(value > 0)) return 0;
  return value >= 65535.0 ? 65535 : static_cast<WORD>(value);
}

// Raises the entry, normalised to 0..1, to the power 1/gamma, so a gamma above 1 brightens the
// middle tones. With gamma 2.0, 16384 becomes 32767. A gamma that is zero, negative or NaN leaves
// the entry unchanged, which also avoids dividing by zero.
WORD GammaPowerEntry(WORD entry, double gamma) {
  if (!(gamma > 0)) return entry;
  double value = std::pow(static_cast<double>(entry) / 65535.0, 1.0 / gamma) * 65535.0;
  if (!(value > 0)) return 0;
  return value >= 65535.0 ? 65535 : static_cast<WORD>(value);
}

namespace {

// True while both ramps below hold what was read from the device; they mean nothing while it is
// false.
bool g_bGammaSaved = false;
D3DGAMMARAMP g_FoundRamp;  // as the device had it
D3DGAMMARAMP g_SavedRamp;  // the same in 16-bit form

}  // namespace

void ApplyGammaRamp(IDirect3DDevice9* device, GammaEntryFunction entry, double parameter) {
  if (!device || !entry) return;
  if (!g_bGammaSaved) {
    device->GetGammaRamp(0, &g_FoundRamp);
    g_SavedRamp = g_FoundRamp;
    // A ramp whose entries all fit in 8 bits is in the old 8-bit form; the device takes 16-bit entries.
    bool eightBit = true;
    for (int i = 0; i < 256 && eightBit; ++i)
      eightBit = g_FoundRamp.red[i] <= 0xFF && g_FoundRamp.green[i] <= 0xFF && g_FoundRamp.blue[i] <= 0xFF;
    // Moves the 8-bit value into the high byte, so 255 becomes 65280. g_FoundRamp keeps the
    // unshifted values for RestoreGammaRamp.
    if (eightBit) {
      for (int i = 0; i < 256; ++i) {
        g_SavedRamp.red[i] = static_cast<WORD>(g_FoundRamp.red[i] << 8);
        g_SavedRamp.green[i] = static_cast<WORD>(g_FoundRamp.green[i] << 8);
        g_SavedRamp.blue[i] = static_cast<WORD>(g_FoundRamp.blue[i] << 8);
      }
    }
    g_bGammaSaved = true;
  }
  D3DGAMMARAMP ramp = g_SavedRamp;
  // Entries 0 and 1 stay as copied from the saved ramp, so the darkest two levels do not change
  // with the parameter.
  for (int i = 2; i < 256; ++i) {
    ramp.red[i] = entry(g_SavedRamp.red[i], parameter);
    ramp.green[i] = entry(g_SavedRamp.green[i], parameter);
    ramp.blue[i] = entry(g_SavedRamp.blue[i], parameter);
  }
  device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
}

// Sends back the ramp exactly as it was read, not the 16-bit form. Clearing the flag makes the
// next ApplyGammaRamp read the device again; a second restore in a row does nothing.
void RestoreGammaRamp(IDirect3DDevice9* device) {
  if (!device || !g_bGammaSaved) return;
  device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &g_FoundRamp);
  g_bGammaSaved = false;
}

// Returns null if the name or device is missing, the file cannot be opened or is empty, or D3DX
// cannot decode it. Otherwise the caller gets the creation reference and must release it.
IDirect3DTexture9* CreateTextureFromStorage(const char* name) {
  CRenderManager* rm = CRenderManager::GetInstance();
  if (!name || !rm->m_pDevice) return nullptr;
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  Storage::IStorageFile* file = storage->Open(name);
  if (!file) return nullptr;
  int size = file->GetSize();
  IDirect3DTexture9* texture = nullptr;
  if (size > 0) {
    std::vector<BYTE> data(static_cast<size_t>(size));
    file->Read(data.data(), size);
    if (FAILED(
            D3DXCreateTextureFromFileInMemory(rm->m_pDevice, data.data(), static_cast<UINT>(size), &texture)))
      texture = nullptr;
  }
  // Reached for empty files and failed decoding too, so an opened file is closed on these paths as
  // well.
  storage->Close(file);
  if (texture) rm->AddVideoMemory(CRenderManager::kTextureMemory, GetTextureMemorySize(texture));
  return texture;
}

// Returns x and y in pixels from the viewport's own corner, as the viewport's X and Y are not
// added, and z as clip-space depth not divided by w. In an 800 by 600 viewport, clip x = 1, y = 1,
// w = 2 gives 600 and 150. Without a device the size stays 0, so x and y are 0.
D3DXVECTOR3 ProjectToScreen(const D3DXVECTOR3& world) {
  CRenderManager* rm = CRenderManager::GetInstance();
  D3DVIEWPORT9 viewport = {0, 0, 0, 0, 0, 1};
  if (rm->m_pDevice) rm->m_pDevice->GetViewport(&viewport);
  D3DXMATRIX viewProjection;
  // D3DX multiplies row vectors from the left, so the view matrix must come first.
  D3DXMatrixMultiply(&viewProjection, rm->GetTransform(D3DTS_VIEW), rm->GetTransform(D3DTS_PROJECTION));
  D3DXVECTOR4 p;
  D3DXVec3Transform(&p, &world, &viewProjection);
  // A point in the camera plane has no screen position; returning early avoids the division by
  // zero.
  if (p.w == 0) return D3DXVECTOR3(0, 0, p.z);
  return D3DXVECTOR3((p.x / p.w * 0.5f + 0.5f) * static_cast<float>(viewport.Width),
                     (0.5f - p.y / p.w * 0.5f) * static_cast<float>(viewport.Height), p.z);
}
