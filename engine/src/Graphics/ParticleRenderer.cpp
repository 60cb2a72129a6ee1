// The particle renderer: shared pool buffers, the vertex shader "particle.vsh", the vertex fill with its
// precomputed sine and cosine tables, and the one indexed draw.
#include <Engine/Graphics/ParticleSystem.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <dxerr.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Draws smoke particles as textured quads in a single indexed call. Render drives the work:
// PrepareBuffers creates the buffers and the shader when they are missing, then FillVertexBuffer
// drops dead particles and writes four vertices for each living one. The index pattern is fixed,
// so only vertices are rewritten per frame. Living particles are packed from the start of the
// buffer, which lets the draw cover them with a plain count.
const int kAngleEntries = 6280;
const UINT kVertexBytes = CSmokeParticleRenderer::kMaxParticles * 4 * sizeof(TParticleVertex);
const UINT kIndexBytes = CSmokeParticleRenderer::kMaxParticles * 6 * sizeof(WORD);
static_assert(sizeof(TParticleVertex) == 32, "position, colour, corner offset, texture coordinate");
static_assert(kVertexBytes == 1280000 && kIndexBytes == 120000, "10,000 particles");

// Entries are 0.001 radians apart, so 6280 of them run from 0 to about 6.279, just short of a full
// turn. Entry 1571 is close to a quarter turn, with a cosine near 0 and a sine near 1.
struct CAngleTables {
  std::vector<float> cosine, sine;
  CAngleTables() : cosine(kAngleEntries), sine(kAngleEntries) {
    float x = 0.0f;
    for (int i = 0; i < kAngleEntries; ++i) {
      cosine[static_cast<std::size_t>(i)] = static_cast<float>(std::cos(static_cast<double>(x)));
      sine[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(static_cast<double>(x)));
      x += 0.001f;
    }
  }
};

const CAngleTables& AngleTables() {
  static const CAngleTables tables;
  return tables;
}

// Truncates and keeps the low eight bits rather than clamping: 0.5 gives 127, 1.0 gives 255, and
// 1.01 gives 257, which wraps to 1. The range test comes first because converting a float that
// does not fit an int is undefined; NaN fails it too and yields 0.
DWORD AlphaByte(float alpha) {
  const float scaled = alpha * 255.0f;
  if (!(scaled > -2147483648.0f && scaled < 2147483648.0f)) return 0;
  return static_cast<DWORD>(static_cast<int>(scaled)) & 0xFF;
}

}  // namespace

CSmokeParticleRenderer::CSmokeParticleRenderer() = default;

CSmokeParticleRenderer::~CSmokeParticleRenderer() {
  if (m_pDeclaration) m_pDeclaration->Release();
  if (m_pVertexShader) m_pVertexShader->Release();
  m_pVertexBuffer.reset();
  m_pIndexBuffer.reset();
  m_Particles.clear();
}

// Returns false on failure and leaves the shader null, so PrepareBuffers tries again on the next
// call.
bool CSmokeParticleRenderer::CreateVertexShader() {
  static const char kFile[] = "particle.vsh";
  if (!m_pDevice) m_pDevice = CRenderManager::GetInstance()->m_pDevice;
  if (!m_pDevice) return false;
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  Storage::IStorageFile* file = storage->Open(kFile);
  if (!file) {
    CLog::Printf(&g_Log, "FAILED to load particle vertex shader file: particle.vsh\n");
    return false;
  }
  std::string source(static_cast<std::size_t>(std::max(file->GetSize(), 0)), '\0');
  // A failed read empties the source, so a partly filled buffer never reaches the assembler.
  if (!source.empty() && !file->Read(&source[0], static_cast<int>(source.size()))) source.clear();
  storage->Close(file);

  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  HRESULT hr = D3DXAssembleShader(source.c_str(), static_cast<UINT>(source.size()), nullptr, nullptr, 0,
                                  &code, &errors);
  if (FAILED(hr) || !code) {
    if (errors) {
      const char* text = static_cast<const char*>(errors->GetBufferPointer());
      // The length is bounded by the buffer size, so the message does not depend on a terminating
      // zero.
      const std::string message(text, strnlen(text, errors->GetBufferSize()));
      CLog::Printf(&g_Log, "%s (%s): %s\n", "CSmokeParticleRenderer::CreateVertexShader", kFile,
                   message.c_str());
      errors->Release();
    } else {
      CLog::Printf(&g_Log, "%s (%s): %s\n", "CSmokeParticleRenderer::CreateVertexShader", kFile,
                   DXGetErrorStringA(hr));
    }
    if (code) code->Release();
    return false;
  }
  // The error buffer can be filled on success as well, for instance with warnings, and has to be
  // released here.
  if (errors) errors->Release();

  // The offsets 0, 12, 16 and 24 must match the 32-byte TParticleVertex: position, colour, corner
  // offset, texture coordinate.
  static const D3DVERTEXELEMENT9 kElements[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
      {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
      {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
      D3DDECL_END()};
  if (!m_pDeclaration) {
    hr = m_pDevice->CreateVertexDeclaration(kElements, &m_pDeclaration);
    if (FAILED(hr)) {
      m_pDeclaration = nullptr;
      CLog::Printf(&g_Log, "FAILED to create particle vertex declaration: %s\n", DXGetErrorStringA(hr));
    }
  }
  hr = m_pDevice->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &m_pVertexShader);
  code->Release();
  if (FAILED(hr)) {
    m_pVertexShader = nullptr;
    CLog::Printf(&g_Log, "Can't create vertex shader: %s\n", DXGetErrorStringA(hr));
    return false;
  }
  return true;
}

void CSmokeParticleRenderer::PrepareBuffers() {
  if (!m_pVertexBuffer || !m_pIndexBuffer) {
    m_pRenderManager = CRenderManager::GetInstance();
    m_pDevice = m_pRenderManager->m_pDevice;
    const DWORD usage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
    CVertexBufferManager::GetInstance()->CreateBuffer(m_pVertexBuffer, kVertexBytes, kFVF, usage,
                                                      D3DPOOL_DEFAULT, false, "Particles");
    CIndexBufferManager::GetInstance()->CreateBuffer(m_pIndexBuffer, kIndexBytes, D3DFMT_INDEX16, usage,
                                                     D3DPOOL_DEFAULT, false, "Particles");
    WORD* indices = reinterpret_cast<WORD*>(m_pIndexBuffer->Lock(true));
    for (int q = 0; q < kMaxParticles; ++q) {
      // Two triangles share the edge between the second and fourth corners. Quad 2 starts at
      // vertex 8 and uses 8, 9, 11 and 9, 10, 11. The highest vertex is 39,999, which still fits a
      // 16-bit index.
      const WORD b = static_cast<WORD>(4 * q);
      WORD* out = indices + 6 * q;
      out[0] = b;
      out[1] = static_cast<WORD>(b + 1);
      out[2] = static_cast<WORD>(b + 3);
      out[3] = static_cast<WORD>(b + 1);
      out[4] = static_cast<WORD>(b + 2);
      out[5] = static_cast<WORD>(b + 3);
    }
  }
  // Uploads the indices once, and again after a device reset rebuilt the pool.
  m_pIndexBuffer->Update();
  if (!m_pVertexShader) CreateVertexShader();
  FillVertexBuffer();
}

void CSmokeParticleRenderer::FillVertexBuffer() {
  const CAngleTables& tables = AngleTables();
  TParticleVertex* out =
      m_pVertexBuffer ? reinterpret_cast<TParticleVertex*>(m_pVertexBuffer->Lock(true)) : nullptr;
  int written = 0;
  // The loop header has no increment because erase already returns the next element. The sweep
  // goes on even without vertex memory, so dead particles still leave the list and the count.
  for (auto it = m_Particles.begin(); it != m_Particles.end();) {
    const Particle& p = **it;
    if (p.m_bDead) {
      it = m_Particles.erase(it);
      --m_iCount;
      continue;
    }
    ++it;
    // The buffers end at 10,000 particles; the list never holds more, and nothing is written past them.
    if (!out || written >= kMaxParticles) continue;
    // Colour is plain white and only alpha varies; an alpha of 0.5 gives 0x7FFFFFFF.
    const DWORD color = (AlphaByte(p.m_fAlpha) << 24) | 0x00FFFFFF;
    static const float kU[4] = {0, 1, 1, 0};
    static const float kV[4] = {0, 0, 1, 1};
    float theta = p.m_fAngle;
    // All four vertices carry the particle's centre; the corner offset differs, a quarter turn
    // further each time. Size is thus the distance from centre to corner: size 2 at angle 0 gives
    // roughly (2, 0), (0, 2), (-2, 0) and (0, -2).
    for (int k = 0; k < 4; ++k) {
      const std::size_t j = static_cast<std::size_t>(ParticleAngleIndex(theta));
      TParticleVertex& v = out[4 * written + k];
      v.x = p.m_RenderPosition.x;
      v.y = p.m_RenderPosition.y;
      v.z = p.m_RenderPosition.z;
      v.color = color;
      v.cornerX = p.m_fSize * tables.cosine[j];
      v.cornerY = p.m_fSize * tables.sine[j];
      v.u = kU[k];
      v.v = kV[k];
      theta += 1.5707964f;
    }
    ++written;
  }
  if (m_pVertexBuffer) m_pVertexBuffer->Update();
}

void CSmokeParticleRenderer::Render() {
  if (m_Particles.empty()) return;
  PrepareBuffers();
  // Read only after PrepareBuffers, since filling the vertices lowers the count for each dead
  // particle removed.
  const int count = std::min(m_iCount, static_cast<int>(kMaxParticles));
  if (count <= 0 || !m_pVertexShader || !m_pDeclaration || !m_pDevice) return;
  if (!m_pVertexBuffer->m_pBuffer || !m_pIndexBuffer->m_pBuffer) return;

  CRenderManager* rm = m_pRenderManager;
  // Comes after the early returns above, so that each push is matched by the pop at the end.
  rm->PushStates();
  rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  rm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  rm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  rm->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  rm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  rm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  m_pDevice->SetTexture(0, m_pTexture);
  m_pDevice->SetTexture(1, nullptr);
  m_pDevice->SetTexture(2, nullptr);
  D3DMATERIAL9 material{};
  material.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  material.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
  material.Power = 1.0f;
  m_pDevice->SetMaterial(&material);

  D3DXMATRIX view, projection;
  // Transposed so that each constant register holds what one dot product with a row vector needs.
  // View goes to registers 0 to 3, projection to 4 to 7.
  D3DXMatrixTranspose(&view, rm->GetTransform(D3DTS_VIEW));
  D3DXMatrixTranspose(&projection, rm->GetTransform(D3DTS_PROJECTION));
  const float one[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  m_pDevice->SetVertexShaderConstantF(0, view, 4);
  m_pDevice->SetVertexShaderConstantF(4, projection, 4);
  m_pDevice->SetVertexShaderConstantF(8, one, 1);
  m_pDevice->SetVertexShader(m_pVertexShader);
  // With no pixel shader, the texture stage states set above decide the colour: texture times
  // vertex colour.
  m_pDevice->SetPixelShader(nullptr);

  m_pDevice->SetStreamSource(0, m_pVertexBuffer->m_pBuffer, m_pVertexBuffer->m_uOffset,
                             sizeof(TParticleVertex));
  m_pDevice->SetIndices(m_pIndexBuffer->m_pBuffer);
  m_pDevice->SetVertexDeclaration(m_pDeclaration);

  // Blended particles still test against the scene but write no depth, so one quad cannot cut away
  // another behind it.
  rm->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  rm->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);
  rm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  rm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  rm->SetRenderState(D3DRS_FOGENABLE, FALSE);

  // SetIndices takes no offset, so the byte offset becomes a start index by dividing by two bytes
  // per index. For 100 particles this draws 400 vertices as 200 triangles.
  m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(4 * count),
                                  m_pIndexBuffer->m_uOffset / sizeof(WORD), static_cast<UINT>(2 * count));
  rm->PopStates();
}
