/*
 * Exercises the free drawing helpers, the gamma ramp functions, the projection to screen
 * coordinates and the loading of textures from storage. The drawing tests clear the recorded
 * calls, run a helper inside a scene, and then look at the calls and states it produced. The gamma
 * tests first set a ramp on the device, because applying works from the ramp found there and
 * restoring brings that ramp back. The projection and the texture loader take no device; their
 * tests prepare the render manager's transforms and the main storage chain instead.
 */
#include <Engine/Graphics/DeviceHelpers.h>
#include <Engine/Utils/Storage.h>
#include <TestSupport.h>

#include <array>
#include <cstring>
#include <vector>

#include "RenderCoreFixture.h"

namespace {

// Every cached state, to compare before and after a draw.
struct Snapshot {
  // Render states, then texture stage states, then sampler states. The order is fixed, so two
  // snapshots can be compared entry by entry.
  std::vector<DWORD> values;
  // Reads the manager's cache and not the device, so a test that needs the device's own state has
  // to ask for it separately.
  static Snapshot Take() {
    Snapshot s;
    CRenderManager* rm = CRenderManager::GetInstance();
    for (int i = 0; i < CRenderManager::kRenderStates; ++i)
      s.values.push_back(rm->GetRenderState(static_cast<D3DRENDERSTATETYPE>(i)));
    for (int st = 0; st < CRenderManager::kStages; ++st)
      for (int t = 0; t < CRenderManager::kStageStates; ++t)
        s.values.push_back(rm->GetTextureStageState(st, static_cast<D3DTEXTURESTAGESTATETYPE>(t)));
    for (int sm = 0; sm < CRenderManager::kSamplers; ++sm)
      for (int t = 0; t < CRenderManager::kSamplerStates; ++t)
        s.values.push_back(rm->GetSamplerState(sm, static_cast<D3DSAMPLERSTATETYPE>(t)));
    return s;
  }
};

// Adds a 4x4 texture to the device fixture. The base class sets up first, because it provides the
// device, and is torn down last, after the texture has been released.
class DeviceHelpers : public RenderCoreTest {
 protected:
  void SetUp() override {
    RenderCoreTest::SetUp();
    ASSERT_EQ(m_pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_pTexture, nullptr),
              D3D_OK);
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp failed, and then the pointer can still be
    // null.
    if (m_pTexture) m_pTexture->Release();
    RenderCoreTest::TearDown();
  }
  IDirect3DTexture9* m_pTexture = nullptr;
};

TEST_F(DeviceHelpers, ScreenQuadDrawsTwoTrianglesAndLeavesEveryStateAsItFoundIt) {
  // The opacity 0x80 reaches the device as a texture factor that depends on the blend mode. With
  // source alpha it is only the alpha byte. The second pair computes 2 * source * target, where a
  // grey of 0x7F, about one half, leaves the target nearly unchanged.
  struct Case {
    D3DBLEND src, dst;
    DWORD factor;
  } cases[] = {{D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, 0x80000000},
               {D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, 0x807F7F7F}};
  for (const Case& c : cases) {
    Snapshot before = Snapshot::Take();
    RECT rect = {10, 20, 110, 70};
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    ClearCalls();
    DrawScreenQuad(m_pDevice, &rect, m_pTexture, 0x80, c.src, c.dst, true, 0xFFFFFFFF);
    m_pDevice->EndScene();
    EXPECT_EQ(Calls("DrawPrimitiveUP"), 1u);
    EXPECT_TRUE(dmplat::D3D9HasCall(m_pDevice, "DrawPrimitiveUP", {D3DPT_TRIANGLELIST, 2}));
    EXPECT_TRUE(dmplat::D3D9HasCall(m_pDevice, "SetRenderState", {D3DRS_TEXTUREFACTOR, double(c.factor)}));
    EXPECT_TRUE(dmplat::D3D9HasCall(m_pDevice, "SetRenderState", {D3DRS_ZENABLE, 0}));
    // The helper changes the depth test, the blending and the texture factor, so equal snapshots
    // mean that it put them all back.
    EXPECT_EQ(Snapshot::Take().values, before.values);
    // The snapshots show only the cache; this compares one state with the device, to see that the
    // restore arrived there.
    EXPECT_EQ(DeviceRenderState(D3DRS_ZENABLE), Manager()->GetRenderState(D3DRS_ZENABLE));
    EXPECT_EQ(Manager()->GetLevel(), 0);
  }
}

TEST_F(DeviceHelpers, ScreenQuadAlphaBlendsBySourceAlphaAndDefaultsToBlendingOn) {
  struct Case {
    // Without passSwitch the last argument is left out, which tests its default value.
    bool passSwitch, blending;
  } cases[] = {{false, true}, {true, true}, {true, false}};
  for (const Case& c : cases) {
    RECT rect = {0, 0, 64, 32};
    ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
    ClearCalls();
    if (c.passSwitch)
      DrawScreenQuadAlpha(m_pDevice, &rect, m_pTexture, 0x40, c.blending);
    else
      DrawScreenQuadAlpha(m_pDevice, &rect, m_pTexture, 0x40);
    m_pDevice->EndScene();
    // For the row with blending off, this requires that blending was not switched on at any point
    // during the draw.
    EXPECT_EQ(dmplat::D3D9HasCall(m_pDevice, "SetRenderState", {D3DRS_ALPHABLENDENABLE, 1}), c.blending);
    EXPECT_TRUE(dmplat::D3D9HasCall(m_pDevice, "SetRenderState", {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}));
    EXPECT_TRUE(dmplat::D3D9HasCall(m_pDevice, "SetRenderState", {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}));
    // The opacity 0x40 goes into the top byte, the alpha, and the colour bytes stay 0.
    EXPECT_TRUE(dmplat::D3D9HasCall(m_pDevice, "SetRenderState", {D3DRS_TEXTUREFACTOR, double(0x40000000)}));
    EXPECT_EQ(Calls("DrawPrimitiveUP"), 1u);
  }
}

TEST_F(DeviceHelpers, DrwaRectBindsItsOwnBuffersAndDrawsIndexed) {
  ASSERT_EQ(m_pDevice->BeginScene(), D3D_OK);
  DXUtil::DrwaRect(m_pDevice, 320, 200, m_pTexture);
  DXUtil::DrwaRect(m_pDevice, 640, 480, m_pTexture);
  m_pDevice->EndScene();
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 2u);
  // The values are the primitive type, base vertex 0, lowest index 0 and 4 vertices: a rectangle
  // whose two triangles share corners.
  EXPECT_TRUE(dmplat::D3D9HasCall(m_pDevice, "DrawIndexedPrimitive", {D3DPT_TRIANGLELIST, 0, 0, 4}));
  EXPECT_EQ(dmplat::D3D9GetStats(m_pDevice).failedDraws, 0u);
  IDirect3DVertexBuffer9* vb = nullptr;
  UINT offset = 0, stride = 0;
  // GetStreamSource adds a reference to the buffer, which is why it is released below.
  ASSERT_EQ(m_pDevice->GetStreamSource(0, &vb, &offset, &stride), D3D_OK);
  ASSERT_NE(vb, nullptr);
  // Four floats of transformed position and two of texture coordinates: 16 + 8 bytes.
  EXPECT_EQ(stride, 24u);
  D3DVERTEXBUFFER_DESC desc;
  ASSERT_EQ(vb->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.FVF, static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_TEX1));
  EXPECT_EQ(desc.Usage, static_cast<DWORD>(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(offset, 0u);  // a pool of its own
  vb->Release();
  EXPECT_EQ(Manager()->GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
}

// Returns the entry unchanged and ignores the factor, so the resulting ramp shows only what
// happened before the entry function was called.
WORD FixedEntry(WORD entry, double) {
  return entry;
}

TEST_F(DeviceHelpers, GammaRampIn16BitFormScaledAndRestored) {
  D3DGAMMARAMP found;
  // Multiplying by 257 spreads 0 to 255 over the full 16 bits, as 255 * 257 = 65535.
  for (int i = 0; i < 256; ++i) found.red[i] = found.green[i] = found.blue[i] = static_cast<WORD>(i * 257);
  m_pDevice->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &found);

  ApplyGammaRamp(m_pDevice, GammaScaleEntry, 0.5);
  D3DGAMMARAMP now;
  m_pDevice->GetGammaRamp(0, &now);
  EXPECT_EQ(now.red[0], 0);
  EXPECT_EQ(now.red[1], 257);  // entries 0 and 1 stay
  EXPECT_EQ(now.red[128], static_cast<WORD>(128 * 257 * 0.5));
  EXPECT_EQ(now.blue[255], static_cast<WORD>(65535 * 0.5));

  ApplyGammaRamp(m_pDevice, GammaScaleEntry, 2.0);  // built from the ramp found, clamped
  m_pDevice->GetGammaRamp(0, &now);
  EXPECT_EQ(now.green[255], 65535);
  // 64 * 257 * 2 = 32896. Starting from the ramp halved above, the result would be only 16448.
  EXPECT_EQ(now.green[64], static_cast<WORD>(64 * 257 * 2));

  RestoreGammaRamp(m_pDevice);
  m_pDevice->GetGammaRamp(0, &now);
  EXPECT_EQ(std::memcmp(&now, &found, sizeof(now)), 0);
}

TEST_F(DeviceHelpers, EightBitRampIsWidenedBeforeTheEntryFunction) {
  D3DGAMMARAMP found;
  // No entry exceeds 255, which marks the ramp as an 8-bit one. Its values are moved to the high
  // byte: 255 becomes 0xFF00 and 2 becomes 0x0200.
  for (int i = 0; i < 256; ++i) found.red[i] = found.green[i] = found.blue[i] = static_cast<WORD>(i);
  m_pDevice->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &found);
  ApplyGammaRamp(m_pDevice, FixedEntry, 1.0);
  D3DGAMMARAMP now;
  m_pDevice->GetGammaRamp(0, &now);
  EXPECT_EQ(now.red[255], 0xFF00);
  EXPECT_EQ(now.red[2], 0x0200);
  RestoreGammaRamp(m_pDevice);
}

TEST(GammaEntries, KnownValues) {
  EXPECT_EQ(GammaScaleEntry(0x8000, 0.5), 0x4000);
  // 65535 * 1.5 does not fit 16 bits and is clamped to 65535; in the next line a negative product
  // is clamped to 0.
  EXPECT_EQ(GammaScaleEntry(0xFFFF, 1.5), 0xFFFF);
  EXPECT_EQ(GammaScaleEntry(100, -1.0), 0);
  EXPECT_EQ(GammaPowerEntry(65535, 0.7), 65535);
  EXPECT_EQ(GammaPowerEntry(65535, 2.2), 65535);
  EXPECT_EQ(GammaPowerEntry(0, 2.2), 0);
  // The exponent is the inverse of the argument: 0.5 squares the entry's share of 65535, so about
  // a quarter becomes about a sixteenth. The shares 0 and 1 stay as they are under any exponent
  // used above.
  EXPECT_EQ(GammaPowerEntry(16384, 0.5), static_cast<WORD>(16384.0 * 16384.0 / 65535.0));  // 4096.06
}

TEST_F(DeviceHelpers, ProjectToScreenThroughCachedTransforms) {
  D3DXMATRIX view, projection;
  D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 640.0f / 480.0f, 1, 100);
  // The matrices go through the manager because the projection reads its cache. The viewport is
  // set on the device directly.
  Manager()->SetTransform(D3DTS_VIEW, &view);
  Manager()->SetTransform(D3DTS_PROJECTION, &projection);
  D3DVIEWPORT9 viewport = {0, 0, 640, 480, 0, 1};
  m_pDevice->SetViewport(&viewport);
  // The point lies on the line of sight, so it lands in the middle of the 640x480 viewport at any
  // depth.
  D3DXVECTOR3 centre = ProjectToScreen(D3DXVECTOR3(0, 0, 5));
  EXPECT_FLOAT_EQ(centre.x, 320.0f);
  EXPECT_FLOAT_EQ(centre.y, 240.0f);
  // 10 units up at distance 10 with a 90 degree field of view: the top edge of the screen.
  D3DXVECTOR3 top = ProjectToScreen(D3DXVECTOR3(0, 10, 0));
  EXPECT_NEAR(top.y, 0.0f, 1e-3f);
}

TEST_F(DeviceHelpers, TextureFromTheStorageChainCountsItsMemory) {
  // A 4x4 picture written through D3DX into a folder that joins the chain.
  std::string folder = dmtest::MakeTempDir("storage-texture");
  IDirect3DSurface9* surface = nullptr;
  ASSERT_EQ(m_pTexture->GetSurfaceLevel(0, &surface), D3D_OK);
  ASSERT_EQ(D3DXSaveSurfaceToFileA((folder + "/pic.bmp").c_str(), D3DXIFF_BMP, surface, nullptr, nullptr),
            D3D_OK);
  surface->Release();
  Storage::CDiskStorage disk;
  disk.SetPath(folder.c_str());
  Storage::GetMainStorage()->AddStorage(&disk, false);

  // Taken before loading, since the total may already include other textures; only the difference
  // belongs to this one.
  const INT64 before = Manager()->m_iTextureMemory;
  IDirect3DTexture9* loaded = CreateTextureFromStorage("pic.bmp");
  ASSERT_NE(loaded, nullptr);
  D3DSURFACE_DESC desc;
  loaded->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 4u);
  EXPECT_EQ(Manager()->m_iTextureMemory - before, GetTextureMemorySize(loaded));
  loaded->Release();
  EXPECT_EQ(CreateTextureFromStorage("missing.bmp"), nullptr);
  // The file has the two-letter bitmap signature but no valid content. Unlike the missing file it
  // is found, and then fails to decode; both cases return null.
  dmtest::WriteFile(folder + "/broken.bmp", "BM not really");
  EXPECT_EQ(CreateTextureFromStorage("broken.bmp"), nullptr);
  // The chain refers to the local disk object, so it must be taken out before the function ends
  // and destroys it.
  Storage::GetMainStorage()->RemoveStorage(&disk);
}

}  // namespace
