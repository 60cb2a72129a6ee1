// The random blur: its sample table, strength settings and ping-pong passes.
//
// Every draw adds the source, shifted by one offset and weighted, into the destination; groups of samples
// use one texture stage per sample. The offsets of a pass are centred on their mean, so the image does not
// drift, and carry the half-texel shift of pixel centres.
#include <Engine/Graphics/BlurRender.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Utils/Log.h>
#include <mscrt.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// SetParams or SetTotalBlur chooses how many passes run, how many samples each takes and how far
// they spread. Blur saves the device's render target, depth surface and viewport, runs Pass once
// per iteration with each pass reading what the one before wrote, then puts the saved state back.
// Pass gets its offsets from GetPassOffsets and hands them to DrawSample or DrawGroup, depending
// on how many texture stages are available. The sample table is shared by all instances and
// refilled by each constructor. A failed pass clears m_bUsable, after which Blur returns null.
const char kSourceFile[] = "src\\Graphics\\BlurRender";

void LogError(unsigned line) {
  CLog::Printf(&g_Log, "Error in %s, line %u\n", kSourceFile, line);
}

// A function-local static is built on first use, so a CRandomBlur constructed during static
// initialization still finds a valid table.
std::vector<D3DXVECTOR2>& SampleTable() {
  static std::vector<D3DXVECTOR2> table;
  return table;
}

// rand() is the layer's 15-bit generator, so the range draw stays inside [min, max].
float RangeDraw(float minimum, float maximum) {
  return static_cast<float>(rand() / 32767.0 * (maximum - minimum) + minimum);
}

// Box-Muller transform: two uniform draws become one normally distributed value with mean 0 and
// deviation 1. u1 starts at 0.0001 because log(0) is infinite; that floor also bounds the result
// to about ±4.29, the square root of -2 ln 0.0001.
float NormalSample() {
  const float u1 = RangeDraw(0.0001f, 0.9999f);
  const float u2 = RangeDraw(0.0f, 1.0f);
  return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * D3DX_PI * u2));
}

const DWORD kStageStateDisable = D3DTOP_DISABLE;

// Drops one reference; the last one deletes the target through its own type.
void DropTarget(CManagedTexture* target) {
  if (target && --target->m_iRefCount <= 0) delete target;
}

}  // namespace

// Returns the live table, not a copy, so constructing another CRandomBlur changes the values
// behind a reference held from here.
const std::vector<D3DXVECTOR2>& CRandomBlur::GetSampleTable() {
  return SampleTable();
}

void CRandomBlur::RebuildSampleTable() {
  std::vector<D3DXVECTOR2>& table = SampleTable();
  table.clear();
  table.reserve(kSampleCount);
  for (int i = 0; i < kSampleCount; ++i) {
    // The two draws are named locals because the evaluation order of function arguments is
    // unspecified; this way y takes the earlier rand() values and a given seed gives the same
    // table.
    const float y = NormalSample();
    const float x = NormalSample();
    table.emplace_back(x, y);
  }
}

// The unnamed DWORD is ignored; this overload just forwards the rest.
CRandomBlur::CRandomBlur(IDirect3DDevice9* device, IDirect3DTexture9* source, int height, int width, DWORD,
                         bool modulate)
    : CRandomBlur(device, source, height, width, modulate) {}

CRandomBlur::CRandomBlur(IDirect3DDevice9* device, IDirect3DTexture9* source, int height, int width,
                         bool modulate)
    : m_TargetRect{0, 0, 0, 0},
      m_bUsable(true),
      m_iIterations(1),
      m_iSamplesPerPass(1),
      m_fDisplacement(0.0f),
      m_pDevice(device),
      m_pSource(source),
      m_pTargetA(nullptr),
      m_pTargetB(nullptr),
      m_pSavedDepthSurface(nullptr),
      m_pSavedRenderTarget(nullptr),
      m_SavedViewport(),
      m_Viewport(),
      m_iTotalBlur(0),
      m_bModulate(modulate),
      m_fModulateFactor(1.0f),
      m_iStageCount(1),
      m_uStrideBytes(0),
      m_uStrideFloats(0) {
  if (!device) {
    LogError(__LINE__);
    m_bUsable = false;
  } else {
    // Probes for the state that Blur will have to save, so an unsuitable device is detected at
    // construction. The getters add a reference to the surface they return, hence the immediate
    // Release.
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(device->GetRenderTarget(0, &surface))) {
      LogError(__LINE__);
      m_bUsable = false;
    } else {
      surface->Release();
    }
    surface = nullptr;
    if (FAILED(device->GetDepthStencilSurface(&surface))) {
      LogError(__LINE__);
      m_bUsable = false;
    } else {
      surface->Release();
    }
    D3DVIEWPORT9 viewport;
    if (FAILED(device->GetViewport(&viewport))) m_bUsable = false;
  }

  UINT w = 0, h = 0;
  D3DFORMAT format = D3DFMT_A8R8G8B8;
  D3DSURFACE_DESC desc;
  if (source && SUCCEEDED(source->GetLevelDesc(0, &desc))) {
    w = desc.Width;
    h = desc.Height;
    format = desc.Format;
  }
  // An explicit size replaces the source's only when both values are nonzero, and a negative one
  // counts by its magnitude. With a 512x512 source, height 0 and width 256 leave the targets at
  // 512x512. The format still comes from the source, or A8R8G8B8 without one.
  if (height != 0 && width != 0) {
    w = static_cast<UINT>(std::abs(width));
    h = static_cast<UINT>(std::abs(height));
  }
  // Construction continues with an empty size, but Blur then returns before GetPassOffsets could
  // divide by the width or height.
  if (w == 0 || h == 0) {
    CLog::Printf(&g_Log, "CRandomBlur constructor. Width: %u; Height: %u\n", w, h);
    m_bUsable = false;
  }

  m_pTargetA = new CManagedTexture(w, h, format);
  // This reference belongs to the blur and is given up by DropTarget in the destructor.
  m_pTargetA->AddRef();
  m_pTargetB = new CManagedTexture(w, h, format);
  m_pTargetB->AddRef();
  m_TargetRect = {0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
  m_Viewport = {0, 0, w, h, 0.0f, 1.0f};

  RebuildSampleTable();
  m_fModulateFactor = 1.0f;
  D3DCAPS9 caps;
  // Eight is the limit of both the fixed-function stages and the texture coordinate sets in an
  // FVF. If the caps can't be read, the count stays 1 and Pass draws the samples one by one.
  if (device && SUCCEEDED(device->GetDeviceCaps(&caps)))
    m_iStageCount = static_cast<int>(std::min<DWORD>(caps.MaxSimultaneousTextures, 8));
  // A vertex holds x, y, z, rhw and then one u, v pair per stage: 8 stages make 20 floats or 80
  // bytes, and the six vertices of the quad 120 floats. This layout must agree with GetTextureFVF.
  m_uStrideFloats = 2 * static_cast<UINT>(std::max(m_iStageCount, 1)) + 4;
  m_uStrideBytes = m_uStrideFloats * sizeof(float);
  m_Vertices.assign(6 * m_uStrideFloats, 0.0f);
}

// The device and the source were stored without AddRef and are not released here, so the caller
// has to keep both alive for as long as Blur may be called.
CRandomBlur::~CRandomBlur() {
  ReleaseSaved();
  DropTarget(m_pTargetA);
  DropTarget(m_pTargetB);
}

// Negative counts become 0, and a zero in either one makes Blur return the source unchanged.
void CRandomBlur::SetParams(int iterations, int samplesPerPass, float displacement) {
  m_iIterations = std::max(iterations, 0);
  m_iSamplesPerPass = std::max(samplesPerPass, 0);
  m_fDisplacement = displacement;
}

// Maps one strength value to the three settings. Below 5 the counts grow by integer division: 3
// gives 3 iterations of 12 / 5 = 2 samples, while 1 gives 4 / 5 = 0 samples and so no blur. From 5
// on the counts stay at 5 and 4 and the displacement grows instead: 25 gives 20 * 0.0001 +
// 0.000001 = 0.002001.
void CRandomBlur::SetTotalBlur(int total) {
  m_iTotalBlur = total;
  if (total <= 0) {
    m_iIterations = 0;
    m_iSamplesPerPass = 0;
    m_fDisplacement = 0.0f;
  } else if (total < 5) {
    m_iIterations = 5 * total / 5;
    m_iSamplesPerPass = 4 * total / 5;
    // Tiny, but above the 1e-7 cutoff in Blur, so the passes still run.
    m_fDisplacement = 1e-6f;
  } else {
    m_iIterations = 5;
    m_iSamplesPerPass = 4;
    m_fDisplacement = static_cast<float>((total - 5) * 0.0001 + 1e-6);
  }
}

// The count goes into the texture-count bits of the FVF; each set defaults to two floats, which is
// what the vertex stride assumes.
DWORD CRandomBlur::GetTextureFVF() {
  if (m_iStageCount >= 1 && m_iStageCount <= 8)
    return D3DFVF_XYZRHW | (static_cast<DWORD>(m_iStageCount) << D3DFVF_TEXCOUNT_SHIFT);
  if (m_iStageCount != 0)
    CLog::Printf(&g_Log, "CRandomBlur::GetTextureFVF bad texture count %d.\n", m_iStageCount);
  return D3DFVF_XYZRHW;
}

// Clearing the pointers makes repeated calls harmless; Blur, RestoreSaved and the destructor all
// rely on that.
void CRandomBlur::ReleaseSaved() {
  if (m_pSavedRenderTarget) m_pSavedRenderTarget->Release();
  if (m_pSavedDepthSurface) m_pSavedDepthSurface->Release();
  m_pSavedRenderTarget = nullptr;
  m_pSavedDepthSurface = nullptr;
}

// Tries all three restores even if one fails, so as much device state as possible comes back. The
// viewport must follow the render target, because SetRenderTarget resets the viewport to the full
// size of the new target. A null depth surface is valid and restores the state of having none.
bool CRandomBlur::RestoreSaved() {
  bool ok = true;
  if (m_pSavedRenderTarget && FAILED(m_pDevice->SetRenderTarget(0, m_pSavedRenderTarget))) ok = false;
  if (FAILED(m_pDevice->SetDepthStencilSurface(m_pSavedDepthSurface))) ok = false;
  if (FAILED(m_pDevice->SetViewport(&m_SavedViewport))) ok = false;
  ReleaseSaved();
  return ok;
}

// Returns the source itself when the settings ask for no blur, otherwise the texture of the last
// target written, whose contents the next blurring call overwrites. Null means failure.
IDirect3DTexture9* CRandomBlur::Blur() {
  if (!m_bUsable || !m_pDevice) return nullptr;
  ReleaseSaved();
  if (FAILED(m_pDevice->GetRenderTarget(0, &m_pSavedRenderTarget))) {
    m_pSavedRenderTarget = nullptr;
    m_bUsable = false;
    return nullptr;
  }
  // Having no depth surface bound is not an error here; the null is simply handed back to the
  // device later.
  if (FAILED(m_pDevice->GetDepthStencilSurface(&m_pSavedDepthSurface))) m_pSavedDepthSurface = nullptr;
  if (FAILED(m_pDevice->GetViewport(&m_SavedViewport))) {
    ReleaseSaved();
    m_bUsable = false;
    return nullptr;
  }

  if (m_iSamplesPerPass != 0 && m_iIterations != 0 && std::fabs(m_fDisplacement) >= 1e-7f) {
    for (int i = 0; i < m_iIterations; ++i) {
      // The first pass reads the source and writes A, the second reads A and writes B, the third
      // reads B and writes A, so no pass samples its own target.
      IDirect3DTexture9* from = i == 0 ? m_pSource : (i % 2 == 1 ? m_pTargetA : m_pTargetB)->GetTexture();
      CManagedTexture* to = i == 0 ? m_pTargetA : (i % 2 == 1 ? m_pTargetB : m_pTargetA);
      if (!Pass(from, to, i)) {
        LogError(__LINE__);
        m_bUsable = false;
        RestoreSaved();
        return nullptr;
      }
    }
    if (!RestoreSaved()) {
      LogError(__LINE__);
      m_bUsable = false;
      return nullptr;
    }
    // An odd number of passes ends in A and an even one in B: five passes write A, B, A, B, A.
    return (m_iIterations % 2 == 1 ? m_pTargetA : m_pTargetB)->GetTexture();
  }
  RestoreSaved();
  return m_pSource;
}

bool CRandomBlur::Pass(IDirect3DTexture9* source, CManagedTexture* destination, int passIndex) {
  IDirect3DTexture9* target = destination->GetTexture();
  if (!source || !target) return false;
  IDirect3DSurface9* level = nullptr;
  if (FAILED(target->GetSurfaceLevel(0, &level))) {
    LogError(__LINE__);
    m_bUsable = false;
    return false;
  }
  // The device holds its own reference to a bound target, so the local one can go at once.
  HRESULT hr = m_pDevice->SetRenderTarget(0, level);
  level->Release();
  // Depth is detached because Direct3D 9 needs a depth surface at least as large as the render
  // target, and the caller's may be smaller than the blur target.
  if (FAILED(hr) || FAILED(m_pDevice->SetDepthStencilSurface(nullptr))) {
    LogError(__LINE__);
    m_bUsable = false;
    return false;
  }
  if (FAILED(m_pDevice->SetViewport(&m_Viewport))) {
    D3DSURFACE_DESC desc{};
    source->GetLevelDesc(0, &desc);
    CLog::Printf(&g_Log, "ViewPort.W = %i, ViewPort.H = %i \n", static_cast<int>(m_Viewport.Width),
                 static_cast<int>(m_Viewport.Height));
    CLog::Printf(&g_Log, " Texture.W = %i,  Texture.H = %i \n", static_cast<int>(desc.Width),
                 static_cast<int>(desc.Height));
    LogError(__LINE__);
    m_bUsable = false;
  }
  // The samples are summed onto the target, so colour has to start at zero. Alpha starts at full,
  // and adding to it cannot lower it.
  m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);

  CRenderManager* rm = CRenderManager::GetInstance();
  rm->PushStates();
  rm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  rm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  rm->SetRenderState(D3DRS_ZENABLE, FALSE);
  // One plus one makes blending a plain sum; the weight is applied earlier, in the texture stages.
  rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);

  const int n = m_iSamplesPerPass;
  std::vector<D3DXVECTOR2> offsets;
  GetPassOffsets(passIndex, &offsets);

  // Equal weights that add up to 1 preserve the overall brightness: four samples get 0.25 each.
  float weight = 1.0f / static_cast<float>(n);
  bool ok = true;
  int done = 0;
  while (done < n && ok) {
    const int remaining = n - done;
    int count = 1;
    // Takes as many samples as there are stages. With 4 stages, 9 samples are drawn as 4, 4 and 1;
    // the last goes to DrawSample because DrawGroup refuses fewer than two.
    if (remaining >= 2 && m_iStageCount >= 2) count = std::min(m_iStageCount, remaining);
    // The factor is multiplied into the running weight, so it compounds from draw to draw; at the
    // constructor's 1.0 it changes nothing.
    if (m_bModulate) weight *= m_fModulateFactor;
    const HRESULT drawn = count == 1
                              ? DrawSample(source, weight, offsets[static_cast<std::size_t>(done)])
                              : DrawGroup(source, weight, &offsets[static_cast<std::size_t>(done)], count);
    ok = SUCCEEDED(drawn);
    done += count;
  }
  rm->PopStates();
  return ok;
}

void CRandomBlur::GetPassOffsets(int passIndex, std::vector<D3DXVECTOR2>* out) const {
  const std::vector<D3DXVECTOR2>& table = SampleTable();
  const int n = m_iSamplesPerPass;
  // The output has n entries even when the table is empty, so Pass can index it without a check.
  out->assign(static_cast<std::size_t>(std::max(n, 0)), D3DXVECTOR2(0.0f, 0.0f));
  if (n <= 0 || table.empty()) return;
  D3DXVECTOR2 mean(0.0f, 0.0f);
  for (int k = 0; k < n; ++k) {
    // Successive passes take successive slices of the table, wrapping at its end: with 4 samples,
    // pass 2 reads entries 8 to 11.
    const std::size_t index =
        (static_cast<std::size_t>(passIndex) * static_cast<std::size_t>(n) + static_cast<std::size_t>(k)) %
        table.size();
    (*out)[static_cast<std::size_t>(k)] = table[index];
    mean += table[index];
  }
  mean /= static_cast<float>(n);
  const D3DXVECTOR2 halfTexel(0.5f / static_cast<float>(m_TargetRect.right),
                              0.5f / static_cast<float>(m_TargetRect.bottom));
  // The half texel is added after scaling so that it stays exact at any displacement. For x values
  // 1 and 3 the mean is 2, and a displacement of 0.002 gives -0.002 and +0.002 before that shift.
  // The units are texture coordinates, where 1 is the whole image.
  for (D3DXVECTOR2& offset : *out) offset = (offset - mean) * m_fDisplacement + halfTexel;
}

HRESULT CRandomBlur::DrawSample(IDirect3DTexture9* source, float weight, const D3DXVECTOR2& offset) {
  struct Vertex {
    float x, y, z, rhw, u, v;
  };
  const float l = static_cast<float>(m_TargetRect.left), t = static_cast<float>(m_TargetRect.top);
  const float r = static_cast<float>(m_TargetRect.right), b = static_cast<float>(m_TargetRect.bottom);
  const float du = offset.x, dv = offset.y;
  const Vertex vertices[6] = {{l, t, 0, 1, du, dv},         {r, t, 0, 1, du + 1, dv},
                              {r, b, 0, 1, du + 1, dv + 1}, {l, t, 0, 1, du, dv},
                              {r, b, 0, 1, du + 1, dv + 1}, {l, b, 0, 1, du, dv + 1}};
  // Rounds the weight to a byte: 0.25 * 255 + 0.5 = 64.25 becomes 64. The clamp keeps a weight
  // above 1 from spilling into the neighbouring channel.
  const DWORD w = static_cast<DWORD>(std::clamp(static_cast<int>(weight * 255.0f + 0.5f), 0, 255));

  CRenderManager* rm = CRenderManager::GetInstance();
  rm->PushStates();
  // Shifted coordinates leave the 0 to 1 range at the borders; mirroring reads nearby pixels there
  // instead of wrapping to the opposite edge.
  rm->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
  rm->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
  rm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  m_pDevice->SetTexture(0, source);
  rm->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000000 | (w << 16) | (w << 8) | w);
  rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  rm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  // A weight of 1 needs no multiplication, so the texture colour passes straight through.
  rm->SetTextureStageState(0, D3DTSS_COLOROP,
                           std::fabs(1.0f - weight) < 1e-5f ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE);
  rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  rm->SetTextureStageState(1, D3DTSS_COLOROP, kStageStateDisable);
  rm->SetTextureStageState(1, D3DTSS_ALPHAOP, kStageStateDisable);
  rm->SetRenderState(D3DRS_FOGENABLE, 0);
  rm->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  rm->SetRenderState(D3DRS_ZENABLE, 0);
  rm->SetRenderState(D3DRS_DEPTHBIAS, 0);
  // Null shaders select the fixed-function pipeline, without which the stage states above would
  // have no effect.
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetPixelShader(nullptr);
  m_pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  const HRESULT hr = m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, vertices, sizeof(Vertex));
  // From the second pass on, this source is the next pass's render target, so it must not stay
  // bound as a texture.
  m_pDevice->SetTexture(0, nullptr);
  rm->PopStates();
  return hr;
}

HRESULT CRandomBlur::DrawGroup(IDirect3DTexture9* source, float weight, const D3DXVECTOR2* offsets,
                               int count) {
  // The upper bound protects m_Vertices, whose vertices have room for m_iStageCount coordinate
  // pairs.
  if (count < 2 || count > m_iStageCount) return E_FAIL;
  const float xs[6] = {static_cast<float>(m_TargetRect.left),  static_cast<float>(m_TargetRect.right),
                       static_cast<float>(m_TargetRect.right), static_cast<float>(m_TargetRect.left),
                       static_cast<float>(m_TargetRect.right), static_cast<float>(m_TargetRect.left)};
  const float ys[6] = {static_cast<float>(m_TargetRect.top),    static_cast<float>(m_TargetRect.top),
                       static_cast<float>(m_TargetRect.bottom), static_cast<float>(m_TargetRect.top),
                       static_cast<float>(m_TargetRect.bottom), static_cast<float>(m_TargetRect.bottom)};
  const float cu[6] = {0, 1, 1, 0, 1, 0};
  const float cv[6] = {0, 0, 1, 0, 1, 1};
  // A group may use fewer stages than the layout has; clearing leaves no coordinates of an earlier
  // draw in the spare pairs.
  std::fill(m_Vertices.begin(), m_Vertices.end(), 0.0f);
  for (int i = 0; i < 6; ++i) {
    float* v = &m_Vertices[static_cast<std::size_t>(i) * m_uStrideFloats];
    v[0] = xs[i];
    v[1] = ys[i];
    v[2] = 0.0f;
    v[3] = 1.0f;
    for (int j = 0; j < count; ++j) {
      // Sample 0 fills floats 4 and 5, sample 1 floats 6 and 7, and so on.
      v[4 + 2 * j] = offsets[j].x + cu[i];
      v[5 + 2 * j] = offsets[j].y + cv[i];
    }
  }
  const DWORD w = static_cast<DWORD>(std::clamp(static_cast<int>(weight * 255.0f + 0.5f), 0, 255));

  CRenderManager* rm = CRenderManager::GetInstance();
  rm->PushStates();
  rm->SetRenderState(D3DRS_FOGENABLE, 0);
  rm->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  rm->SetRenderState(D3DRS_ZENABLE, 0);
  rm->SetRenderState(D3DRS_DEPTHBIAS, 0);
  // Unlike in DrawSample, the weight also goes into alpha, where the later stages pick it up.
  rm->SetRenderState(D3DRS_TEXTUREFACTOR, (w << 24) | (w << 16) | (w << 8) | w);
  rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  rm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  rm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  rm->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
  rm->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
  rm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  m_pDevice->SetTexture(0, source);
  // Each stage adds its weighted sample to the running colour and selects the weight as alpha
  // again for the next. With three samples at 0.25 the result is 0.25 a, then 0.25 a + 0.25 b,
  // then 0.25 a + 0.25 b + 0.25 c.
  for (int stage = 1; stage < count; ++stage) {
    const DWORD s = static_cast<DWORD>(stage);
    // current + current alpha (the weight) x this sample
    rm->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_CURRENT);
    rm->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    rm->SetTextureStageState(s, D3DTSS_COLOROP, D3DTOP_MODULATEALPHA_ADDCOLOR);
    rm->SetTextureStageState(s, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    rm->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rm->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    rm->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
    rm->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, s);
    m_pDevice->SetTexture(s, source);
  }
  // Disabling the first unused stage ends the cascade; with all eight in use there is none left to
  // disable.
  if (count < 8) {
    rm->SetTextureStageState(static_cast<DWORD>(count), D3DTSS_COLOROP, kStageStateDisable);
    rm->SetTextureStageState(static_cast<DWORD>(count), D3DTSS_ALPHAOP, kStageStateDisable);
  }
  // Declares m_iStageCount coordinate sets even for a smaller group, to match the stride passed to
  // the draw.
  m_pDevice->SetFVF(GetTextureFVF());
  m_pDevice->SetVertexShader(nullptr);
  m_pDevice->SetPixelShader(nullptr);
  const HRESULT hr = m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, m_Vertices.data(), m_uStrideBytes);
  for (int stage = 0; stage < count; ++stage) m_pDevice->SetTexture(static_cast<DWORD>(stage), nullptr);
  rm->PopStates();
  return hr;
}
