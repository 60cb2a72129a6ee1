// Particle drawing on the headless device: the shader from the storage chain, the buffers, the vertices
// written for a frame, the draw call and its states, failures, a device reset with a running system, and
// the generated particle texture.
#include <Engine/Graphics/ParticleSystem.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Object.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <HeadlessDevice.h>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <mscrt.h>
#include <platform/D3D9Test.h>

#include <cmath>
#include <memory>

namespace {

// Sets up the clock, device, camera and system in order of dependence and takes them down from
// users to owners. Test bodies run inside an open scene, so a test that closes it must open it
// again before TearDown.
class ParticleRenderTest : public testing::Test {
 protected:
  void SetUp() override {
    SetGlobalTimer(&m_Clock);
    // A fixed seed makes everything drawn from rand repeat from run to run.
    srand(5);
    ASSERT_TRUE(m_Device.Create(dmtest::HeadlessParams(320, 240)));
    m_pDevice = m_Device.Device();
    CRenderManager::GetInstance()->SetDevice(m_pDevice);
    dmplat::D3D9SetRecording(m_pDevice, true);
    D3DXMatrixIdentity(&m_Camera.m_WorldMatrix);
    D3DXMatrixIdentity(&m_Source.m_WorldMatrix);
    g_ParticleCamera = &m_Camera;
    m_System = std::make_unique<CParticleSystem>();
    m_System->m_Emitter.m_pSource = &m_Source;
    m_System->m_Emitter.m_Direction = D3DXVECTOR3(0.0f, 0.0f, -1.0f);
    TParticleOptions& o = m_System->m_Options;
    o.windowWidth = 8000.0f;
    // Equal bounds leave no random spread in the interval, and 0.125 is exact in binary, so
    // emission counts do not depend on rounding. The 50-second life below outlasts the few seconds
    // a test simulates.
    o.appearTimeFrom = o.appearTimeTo = 0.125f;
    o.lifeTimeFrom = o.lifeTimeTo = 50.0f;
    ASSERT_EQ(m_pDevice->BeginScene(), S_OK);
  }
  void TearDown() override {
    m_pDevice->EndScene();
    // The device lets go of what the draw bound.
    m_pDevice->SetStreamSource(0, nullptr, 0, 0);
    m_pDevice->SetIndices(nullptr);
    m_pDevice->SetVertexShader(nullptr);
    m_pDevice->SetVertexDeclaration(nullptr);
    m_pDevice->SetTexture(0, nullptr);
    // The system goes before the buffer managers because its renderer still points to their
    // buffers, and the managers go before the device on which those buffers were created.
    m_System.reset();
    g_ParticleCamera = nullptr;
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    CRenderManager::GetInstance()->SetDevice(nullptr);
    m_Device.Release(dmtest::HeadlessDevice::kNothingLive);
    SetGlobalTimer(nullptr);
  }
  size_t Calls(const char* name) const { return dmplat::D3D9CountCalls(m_pDevice, name); }
  // The leading arguments are enough, as tests pass four of the draw's six. A pointer argument
  // that was set is compared as 1.
  bool Has(const char* name, std::initializer_list<double> args) const {
    return dmplat::D3D9HasCall(m_pDevice, name, args);
  }
  // Reads the buffer's data in system memory from its start, so it needs PrepareBuffers or Render
  // to have created the buffer first.
  const TParticleVertex* Vertices() const {
    return reinterpret_cast<const TParticleVertex*>(m_System->m_Renderer.m_pVertexBuffer->m_Data.data());
  }

  CGlobalDebugTimer m_Clock;
  dmtest::HeadlessDevice m_Device;
  IDirect3DDevice9* m_pDevice = nullptr;
  Object m_Camera{"Camera"};
  Object m_Source{"RainSource"};
  std::unique_ptr<CParticleSystem> m_System;
};

TEST_F(ParticleRenderTest, OneDrawForAllParticles) {
  m_System->Update(1.0f);  // 2 + 7: the starting pair, then one an interval
  const int count = static_cast<int>(m_System->m_Particles.size());
  ASSERT_GT(count, 2);
  m_System->m_Renderer.Render();
  CSmokeParticleRenderer& r = m_System->m_Renderer;
  ASSERT_NE(r.m_pVertexShader, nullptr);
  ASSERT_NE(r.m_pDeclaration, nullptr);
  ASSERT_TRUE(r.m_pVertexBuffer && r.m_pIndexBuffer);
  // Room for 10000 particles: 4 vertices of 32 bytes each make 1280000 bytes, and 6 indices of 2
  // bytes each make 120000.
  EXPECT_EQ(r.m_pVertexBuffer->GetSize(), 1280000);
  EXPECT_EQ(r.m_pIndexBuffer->GetSize(), 120000);
  EXPECT_EQ(r.m_pVertexBuffer->m_strOwner, "Particles");
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 1u);
  // Each particle takes 4 vertices and 2 triangles, so 9 particles give 36 and 18. The start index
  // is the byte offset halved, because indices are 16 bits wide.
  EXPECT_TRUE(
      Has("DrawIndexedPrimitive", {D3DPT_TRIANGLELIST, 0, 0, 4.0 * count,
                                   static_cast<double>(r.m_pIndexBuffer->m_uOffset / 2), 2.0 * count}));
  EXPECT_EQ(dmplat::D3D9GetStats(m_pDevice).failedDraws, 0u);
  EXPECT_EQ(dmplat::D3D9GetStats(m_pDevice).primitives, 2u * count);
  EXPECT_TRUE(Has("SetStreamSource", {0, 1, static_cast<double>(r.m_pVertexBuffer->m_uOffset), 32}));
  EXPECT_TRUE(Has("SetRenderState", {D3DRS_ALPHABLENDENABLE, TRUE}));
  EXPECT_TRUE(Has("SetRenderState", {D3DRS_ZWRITEENABLE, FALSE}));
  EXPECT_TRUE(Has("SetRenderState", {D3DRS_CULLMODE, D3DCULL_NONE}));
  EXPECT_TRUE(Has("SetVertexShaderConstantF", {8}));
  // The states come back after the draw.
  EXPECT_EQ(CRenderManager::GetInstance()->GetRenderState(D3DRS_ZWRITEENABLE), static_cast<DWORD>(TRUE));
  // The index buffer: quads of b, b+1, b+3, b+1, b+2, b+3.
  const WORD* indices = reinterpret_cast<const WORD*>(r.m_pIndexBuffer->m_Data.data());
  const WORD expected[12] = {0, 1, 3, 1, 2, 3, 4, 5, 7, 5, 6, 7};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(indices[i], expected[i]);
  // The indices are filled for the whole capacity, not just for the particles drawn. Quad 9999
  // starts at vertex 39996, so its last index is 39999, which still fits in a WORD.
  EXPECT_EQ(indices[59999], 39999);
  // An empty list draws nothing.
  m_System->m_Particles.clear();
  // The renderer keeps its own list and count beside the system's list, so all of them are emptied
  // together.
  r.m_Particles.clear();
  r.m_iCount = 0;
  dmplat::D3D9ClearRecording(m_pDevice);
  r.Render();
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
}

TEST_F(ParticleRenderTest, VerticesWrittenForAFrame) {
  CSmokeParticleRenderer& r = m_System->m_Renderer;
  Particle live[3], dead;
  // The angles make the table index wrap both ways: -1 gives -999, which becomes 5281, and a full
  // turn plus a quarter gives 7846, which becomes 1566.
  const float angles[3] = {0.0f, 6.2831855f, -1.0f};
  for (int i = 0; i < 3; ++i) {
    live[i].m_RenderPosition = D3DXVECTOR3(10.0f * i, -5.0f, 300.0f + i);
    live[i].m_fSize = 2.0f + i;
    live[i].m_fAngle = angles[i];
    live[i].m_fAlpha = 0.3f + 0.2f * i;
  }
  dead.m_bDead = true;
  // The dead particle sits between live ones, so PrepareBuffers has to drop it from the list and
  // the count and pack the rest without a gap: live[1] starts at vertex 4.
  r.m_Particles = {&live[0], &dead, &live[1], &live[2]};
  r.m_iCount = 4;
  r.PrepareBuffers();
  EXPECT_EQ(r.m_iCount, 3);
  EXPECT_EQ(r.m_Particles.size(), 3u);
  const TParticleVertex* v = Vertices();
  const float u[4] = {0, 1, 1, 0}, tv[4] = {0, 0, 1, 1};
  for (int i = 0; i < 3; ++i) {
    // Alpha is truncated, not rounded: 0.3 * 255 is 76.5 and is stored as 76.
    const DWORD alpha = static_cast<DWORD>(static_cast<int>(live[i].m_fAlpha * 255.0f));
    float theta = angles[i];
    for (int k = 0; k < 4; ++k) {
      const TParticleVertex& x = v[4 * i + k];
      // All four vertices carry the particle's centre; size and rotation appear only in the corner
      // offsets.
      EXPECT_EQ(x.x, 10.0f * i);
      EXPECT_EQ(x.y, -5.0f);
      EXPECT_EQ(x.z, 300.0f + i);
      EXPECT_EQ(x.color, (alpha << 24) | 0x00FFFFFFu) << i;
      // The tables hold cos and sin of j thousandths, j = trunc(999 theta) wrapped to 6280.
      double j = std::trunc(999.0 * theta);
      // fmod keeps the sign of its first argument, so a negative index needs the extra 6280 on the
      // next line.
      j = std::fmod(j, 6280.0);
      if (j < 0) j += 6280.0;
      float a = 0.0f;  // the table's angles add up 0.001 in single precision
      for (int step = 0; step < static_cast<int>(j); ++step) a += 0.001f;
      EXPECT_NEAR(x.cornerX, live[i].m_fSize * static_cast<float>(std::cos(static_cast<double>(a))), 1e-5)
          << i << " " << k;
      EXPECT_NEAR(x.cornerY, live[i].m_fSize * static_cast<float>(std::sin(static_cast<double>(a))), 1e-5)
          << i << " " << k;
      EXPECT_EQ(x.u, u[k]);
      EXPECT_EQ(x.v, tv[k]);
      theta += 1.5707964f;
    }
  }
  // Corner 0 of an unturned particle lies along +x, corner 1 along +y.
  EXPECT_NEAR(v[0].cornerX, 2.0f, 1e-5);
  // A quarter turn gives index trunc(1569.2) = 1569, an angle of about 1.569, so corner 1 lies
  // very slightly off the y axis.
  EXPECT_NEAR(v[1].cornerY, 2.0f, 1e-3);
  // The list holds addresses of locals, so it must be emptied before they go out of scope.
  r.m_Particles.clear();
  r.m_iCount = 0;
}

TEST_F(ParticleRenderTest, AFullSystemFillsExactlyTheBuffers) {
  TParticleOptions& o = m_System->m_Options;
  // With no wait between particles, a single update fills the system to its limit of 10000, the
  // number of quads the buffers hold.
  o.appearTimeFrom = o.appearTimeTo = 0.0f;
  m_System->Update(1.0f);
  ASSERT_EQ(m_System->m_Particles.size(), 10000u);
  m_System->m_Renderer.Render();
  EXPECT_TRUE(Has("DrawIndexedPrimitive", {D3DPT_TRIANGLELIST, 0, 0, 40000, 0, 20000}));
  EXPECT_EQ(dmplat::D3D9GetStats(m_pDevice).failedDraws, 0u);
  const TParticleVertex* v = Vertices();
  // Vertex 39999 is corner 3 of the last particle; its v of 1 shows that the last quad was written
  // to its end.
  EXPECT_EQ(v[39999].u, 0.0f);
  EXPECT_EQ(v[39999].v, 1.0f);
}

TEST_F(ParticleRenderTest, ABrokenShaderIsReportedAndTriedAgain) {
  const std::string dir = dmtest::MakeTempDir("broken_shader");
  ASSERT_TRUE(dmtest::WriteFile(dir + "/particle.vsh", "vs.1.1\nfrobnicate r0, v0\n"));
  Storage::CDiskStorage disk;
  disk.SetPath(dir.c_str());
  // The broken file must be found ahead of the good one of the same name. The storage is a local,
  // so it has to be removed again before the test ends.
  Storage::GetMainStorage()->AddStorage(&disk, true);
  // The log is global and keeps growing, so only the text added after this mark is searched.
  const size_t mark = g_Log.GetText().size();
  m_System->Update(0.5f);
  m_System->m_Renderer.Render();
  Storage::GetMainStorage()->RemoveStorage(&disk);
  const std::string log = g_Log.GetText().substr(mark);
  EXPECT_NE(log.find("CSmokeParticleRenderer::CreateVertexShader (particle.vsh): "), std::string::npos)
      << log;
  // The pointer stays null after a failed assembly, which makes Render skip the draw and try the
  // shader again next time.
  EXPECT_EQ(m_System->m_Renderer.m_pVertexShader, nullptr);
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
  // The next draw finds the good shader.
  m_System->m_Renderer.Render();
  EXPECT_NE(m_System->m_Renderer.m_pVertexShader, nullptr);
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 1u);

  // Declaration and shader creation failures carry the DirectX error text.
  CSmokeParticleRenderer other;
  // Only the next creation fails. The declaration is created before the shader, so it takes the
  // failure, yet the call still returns true because the shader itself succeeds.
  dmplat::D3D9FailNextCreate(m_pDevice, D3DERR_OUTOFVIDEOMEMORY);
  const size_t mark2 = g_Log.GetText().size();
  EXPECT_TRUE(other.CreateVertexShader());
  EXPECT_NE(g_Log.GetText().substr(mark2).find(
                "FAILED to create particle vertex declaration: D3DERR_OUTOFVIDEOMEMORY\n"),
            std::string::npos);
  EXPECT_EQ(other.m_pDeclaration, nullptr);
  ASSERT_NE(other.m_pVertexShader, nullptr);
  other.m_pVertexShader->Release();
  other.m_pVertexShader = nullptr;
  EXPECT_TRUE(other.CreateVertexShader());  // the declaration comes now
  ASSERT_NE(other.m_pDeclaration, nullptr);
  other.m_pVertexShader->Release();
  other.m_pVertexShader = nullptr;
  // The declaration already exists by now, so the next creation is the shader's, and its failure
  // makes the call return false.
  dmplat::D3D9FailNextCreate(m_pDevice, D3DERR_OUTOFVIDEOMEMORY);
  const size_t mark3 = g_Log.GetText().size();
  EXPECT_FALSE(other.CreateVertexShader());
  EXPECT_NE(g_Log.GetText().substr(mark3).find("Can't create vertex shader: D3DERR_OUTOFVIDEOMEMORY\n"),
            std::string::npos);
  EXPECT_EQ(other.m_pVertexShader, nullptr);
}

TEST_F(ParticleRenderTest, ADeviceResetWithARunningSystem) {
  for (int frame = 0; frame < 5; ++frame) {
    m_System->Update(0.25f);
    m_System->m_Renderer.Render();
    m_System->RemoveDeadParticles();
  }
  ASSERT_EQ(Calls("DrawIndexedPrimitive"), 5u);
  // The scene is closed before the loss and opened again after the reset, so the EndScene in
  // TearDown still has its pair.
  ASSERT_EQ(m_pDevice->EndScene(), S_OK);
  dmplat::D3D9LoseDevice(m_pDevice);
  // The first query reports the device as lost, the second as ready to be reset.
  EXPECT_EQ(m_pDevice->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(m_pDevice->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  D3DPRESENT_PARAMETERS params = m_Device.Params();
  // The layer refuses the reset while a default-pool buffer lives: the pools must let theirs go.
  ASSERT_TRUE(CRenderManager::GetInstance()->ResetDevice(&params));
  // The renderer keeps its buffer object through the reset; only the device buffer inside is gone,
  // and the next Render creates it again.
  EXPECT_EQ(m_System->m_Renderer.m_pVertexBuffer->m_pBuffer, nullptr);
  ASSERT_EQ(m_pDevice->BeginScene(), S_OK);
  dmplat::D3D9ClearRecording(m_pDevice);
  m_System->Update(0.25f);
  m_System->m_Renderer.Render();
  const int count = static_cast<int>(m_System->m_Particles.size());
  EXPECT_TRUE(Has("DrawIndexedPrimitive", {D3DPT_TRIANGLELIST, 0, 0, 4.0 * count}));
  EXPECT_NE(m_System->m_Renderer.m_pVertexBuffer->m_pBuffer, nullptr);
  EXPECT_NE(m_System->m_Renderer.m_pIndexBuffer->m_pBuffer, nullptr);
  EXPECT_EQ(dmplat::D3D9GetStats(m_pDevice).failedDraws, 0u);
  // A recreated index buffer has none of the old contents, so the indices have to be uploaded
  // again even though they never change.
  EXPECT_TRUE(m_System->m_Renderer.m_pIndexBuffer->m_bUploaded);
}

TEST_F(ParticleRenderTest, TheGeneratedTextureLoads) {
  const std::string bytes = dmtest::ReadFile(DM_PARTICLE_TEXTURE);
  // 18 bytes come before 64 x 64 texels of 4 bytes each, 16402 bytes in all.
  ASSERT_EQ(bytes.size(), 18u + 64u * 64u * 4u);
  IDirect3DTexture9* texture = nullptr;
  // One level and no filtering keep the texels as they are in the file, so the checks below read
  // the image itself.
  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(m_pDevice, bytes.data(), static_cast<UINT>(bytes.size()), 0,
                                                0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                                D3DX_FILTER_NONE, 0, nullptr, nullptr, &texture),
            S_OK);
  D3DLOCKED_RECT rect;
  ASSERT_EQ(texture->LockRect(0, &rect, nullptr, D3DLOCK_READONLY), S_OK);
  // Rows are stepped in bytes by Pitch, which may be larger than the 256 bytes of texels in a row.
  auto texel = [&](int x, int y) {
    return *reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(rect.pBits) + y * rect.Pitch + x * 4);
  };
  EXPECT_EQ(texel(32, 32) & 0x00FFFFFF, 0x00FFFFFFu);  // white
  EXPECT_GT(texel(32, 32) >> 24, 240u);                // opaque in the middle
  EXPECT_EQ(texel(0, 0) >> 24, 0u);                    // clear in the corners
  EXPECT_EQ(texel(63, 63) >> 24, 0u);
  EXPECT_LT(texel(32, 2) >> 24, 20u);   // fading towards the ends
  EXPECT_LT(texel(16, 32) >> 24, 80u);  // narrow across
  texture->UnlockRect(0);
  m_System->m_Renderer.m_pTexture = texture;
  m_System->Update(0.5f);
  m_System->m_Renderer.Render();
  EXPECT_TRUE(Has("SetTexture", {0, 1}));
  // The test owns the texture, so the renderer must forget it before the release. The device may
  // still have it bound until TearDown clears stage 0.
  m_System->m_Renderer.m_pTexture = nullptr;
  texture->Release();
}

}  // namespace
