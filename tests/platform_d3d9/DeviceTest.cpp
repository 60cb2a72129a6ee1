// Device contract: default states and read-back, reset and lost devices, draws, recorder, adapter model.
#include <vector>

#include "D3D9Fixture.h"

namespace {

// Checks the behaviour that callers of a Direct3D 9 device rely on, mostly by setting something,
// reading it back and comparing result codes. The tables list default values that a loop asks the
// device for one by one. Later tests take the device through refused resets and loss, then draw
// from small buffers so that range errors can be provoked. The dmplat functions steer and observe
// the device from outside: they lose it, make the next call fail, count draws, record calls and
// edit the list of adapters. That list is global, so edits to it reach beyond a single device
// object.
struct StateCase {
  DWORD state;
  DWORD value;
};

// Direct3D 9 defaults of a device created with an automatic depth buffer.
const StateCase kRenderDefaults[] = {
    {D3DRS_ZENABLE, D3DZB_TRUE},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_ZWRITEENABLE, TRUE},
    {D3DRS_ALPHATESTENABLE, FALSE},
    {D3DRS_LASTPIXEL, TRUE},
    {D3DRS_SRCBLEND, D3DBLEND_ONE},
    {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_CULLMODE, D3DCULL_CCW},
    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    {D3DRS_FOGSTART, 0},
    {D3DRS_FOGEND, 0x3F800000},
    {D3DRS_FOGDENSITY, 0x3F800000},
    {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILMASK, 0xFFFFFFFF},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
    {D3DRS_CLIPPING, TRUE},
    {D3DRS_LIGHTING, TRUE},
    {D3DRS_AMBIENT, 0},
    {D3DRS_COLORVERTEX, TRUE},
    {D3DRS_LOCALVIEWER, TRUE},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
    {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {D3DRS_POINTSIZE, 0x3F800000},
    {D3DRS_POINTSCALE_A, 0x3F800000},
    {D3DRS_POINTSCALE_B, 0},
    {D3DRS_POINTSIZE_MAX, 0x42800000},
    {D3DRS_MULTISAMPLEANTIALIAS, TRUE},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
    {D3DRS_DEBUGMONITORTOKEN, 0xBAADCAFE},
    {D3DRS_COLORWRITEENABLE, 0xF},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_SCISSORTESTENABLE, FALSE},
    {D3DRS_DEPTHBIAS, 0},
    {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE},
    {D3DRS_BLENDFACTOR, 0xFFFFFFFF},
};

// The sampler table uses this type too, with the sampler number in stage.
struct StageCase {
  DWORD stage;
  DWORD type;
  DWORD value;
};
// Stage 0 starts out modulating while later stages are disabled, so both sides are sampled. The
// default texture coordinate index is the stage's own number, which is why stage 5 expects 5.
const StageCase kStageDefaults[] = {
    {0, D3DTSS_COLOROP, D3DTOP_MODULATE},   {1, D3DTSS_COLOROP, D3DTOP_DISABLE},
    {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}, {7, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
    {3, D3DTSS_COLORARG1, D3DTA_TEXTURE},   {3, D3DTSS_COLORARG2, D3DTA_CURRENT},
    {5, D3DTSS_TEXCOORDINDEX, 5},           {2, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE},
    {0, D3DTSS_RESULTARG, D3DTA_CURRENT},   {4, D3DTSS_BUMPENVMAT00, 0},
};

// Samplers 0 and up to 15 belong to pixel shaders; the displacement map and vertex texture
// samplers have numbers from 256 on, so they test a separate range.
const StageCase kSamplerDefaults[] = {
    {0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP},
    {15, D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP},
    {3, D3DSAMP_MAGFILTER, D3DTEXF_POINT},
    {3, D3DSAMP_MIPFILTER, D3DTEXF_NONE},
    {7, D3DSAMP_MAXANISOTROPY, 1},
    {D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MINFILTER, D3DTEXF_POINT},
    {D3DDMAPSAMPLER, D3DSAMP_BORDERCOLOR, 0},
};

TEST_F(D3D9Test, DefaultsAfterCreationAreThoseOfDirect3D) {
  for (const StateCase& c : kRenderDefaults) {
    // The odd starting value shows that the getter really wrote its result; with 0 here, the
    // defaults that are 0 would pass even if nothing was stored.
    DWORD v = 0x12345678;
    // Float states come back as bits: 0x3F800000 is 1.0 and 0x42800000 is 64.0.
    ASSERT_EQ(dev_->GetRenderState(static_cast<D3DRENDERSTATETYPE>(c.state), &v), D3D_OK) << c.state;
    EXPECT_EQ(v, c.value) << "render state " << c.state;
  }
  for (const StageCase& c : kStageDefaults) {
    DWORD v = 0x12345678;
    ASSERT_EQ(dev_->GetTextureStageState(c.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(c.type), &v), D3D_OK);
    EXPECT_EQ(v, c.value) << "stage " << c.stage << " type " << c.type;
  }
  for (const StageCase& c : kSamplerDefaults) {
    DWORD v = 0x12345678;
    ASSERT_EQ(dev_->GetSamplerState(c.stage, static_cast<D3DSAMPLERSTATETYPE>(c.type), &v), D3D_OK);
    EXPECT_EQ(v, c.value) << "sampler " << c.stage << " type " << c.type;
  }
  // No viewport has been set, so it must cover the whole back buffer.
  D3DVIEWPORT9 vp;
  ASSERT_EQ(dev_->GetViewport(&vp), D3D_OK);
  EXPECT_EQ(vp.Width, kWidth);
  EXPECT_EQ(vp.Height, kHeight);
  EXPECT_EQ(vp.MaxZ, 1.0f);
  D3DMATRIX m;
  ASSERT_EQ(dev_->GetTransform(D3DTS_WORLD, &m), D3D_OK);
  EXPECT_EQ(m._11, 1.0f);
  EXPECT_EQ(m._12, 0.0f);
  EXPECT_EQ(m._44, 1.0f);
}

TEST_F(D3D9Test, EveryStateKindReadsBackWhatWasSet) {
  // Render states: all of them, each with its own value.
  const DWORD renderStates[] = {D3DRS_ZENABLE,     D3DRS_FOGCOLOR,        D3DRS_WRAP7,
                                D3DRS_AMBIENT,     D3DRS_CLIPPLANEENABLE, D3DRS_POINTSIZE_MIN,
                                D3DRS_TWEENFACTOR, D3DRS_DEPTHBIAS,       D3DRS_BLENDOPALPHA,
                                D3DRS_WRAP15,      D3DRS_STENCILREF,      D3DRS_ALPHAREF};
  // A value built from the state's own number exposes mixed-up slots: D3DRS_ZENABLE is 7 and gets
  // 0x107. Many of these are not meaningful settings, so the device has to store them as given.
  // Reading starts after the last write, so a later write that hits an earlier slot is noticed.
  for (DWORD s : renderStates)
    ASSERT_EQ(dev_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s), 0x100 + s), D3D_OK) << s;
  for (DWORD s : renderStates) {
    DWORD v = 0;
    dev_->GetRenderState(static_cast<D3DRENDERSTATETYPE>(s), &v);
    EXPECT_EQ(v, 0x100 + s) << s;
  }
  const DWORD stageTypes[] = {D3DTSS_COLOROP,        D3DTSS_COLORARG1,
                              D3DTSS_COLORARG2,      D3DTSS_ALPHAOP,
                              D3DTSS_ALPHAARG1,      D3DTSS_ALPHAARG2,
                              D3DTSS_BUMPENVMAT00,   D3DTSS_BUMPENVMAT01,
                              D3DTSS_BUMPENVMAT10,   D3DTSS_BUMPENVMAT11,
                              D3DTSS_TEXCOORDINDEX,  D3DTSS_BUMPENVLSCALE,
                              D3DTSS_BUMPENVLOFFSET, D3DTSS_TEXTURETRANSFORMFLAGS,
                              D3DTSS_COLORARG0,      D3DTSS_ALPHAARG0,
                              D3DTSS_RESULTARG,      D3DTSS_CONSTANT};
  // The type numbers stay below 100, so no two pairs share a value: stage 2 with D3DTSS_COLOROP,
  // which is 1, gets 201.
  for (DWORD stage = 0; stage < 8; ++stage)
    for (DWORD t : stageTypes)
      ASSERT_EQ(dev_->SetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(t), stage * 100 + t),
                D3D_OK);
  for (DWORD stage = 0; stage < 8; ++stage)
    for (DWORD t : stageTypes) {
      DWORD v = 0;
      dev_->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(t), &v);
      EXPECT_EQ(v, stage * 100 + t);
    }
  // The list takes both ends of the ordinary samplers, the displacement map sampler and the last
  // vertex texture sampler. State numbers run from 1 to 13, so s * 1000 + t is different for each
  // pair.
  const DWORD samplers[] = {0, 7, 15, D3DDMAPSAMPLER, D3DVERTEXTEXTURESAMPLER3};
  for (DWORD s : samplers)
    for (DWORD t = D3DSAMP_ADDRESSU; t <= D3DSAMP_DMAPOFFSET; ++t)
      ASSERT_EQ(dev_->SetSamplerState(s, static_cast<D3DSAMPLERSTATETYPE>(t), s * 1000 + t), D3D_OK);
  for (DWORD s : samplers)
    for (DWORD t = D3DSAMP_ADDRESSU; t <= D3DSAMP_DMAPOFFSET; ++t) {
      DWORD v = 0;
      dev_->GetSamplerState(s, static_cast<D3DSAMPLERSTATETYPE>(t), &v);
      EXPECT_EQ(v, s * 1000 + t);
    }
  // World matrices are numbered from 256, so D3DTS_WORLDMATRIX(255) is 511, the highest transform
  // number.
  const D3DTRANSFORMSTATETYPE transforms[] = {
      D3DTS_VIEW,  D3DTS_PROJECTION, D3DTS_TEXTURE0,        D3DTS_TEXTURE7,
      D3DTS_WORLD, D3DTS_WORLD3,     D3DTS_WORLDMATRIX(255)};
  for (size_t i = 0; i < sizeof(transforms) / sizeof(transforms[0]); ++i) {
    D3DMATRIX m{};
    // One element is enough to tell the matrices apart. Counting from 1 keeps the first one
    // distinct from the zeroed matrix used for reading.
    m._41 = static_cast<float>(i + 1);
    ASSERT_EQ(dev_->SetTransform(transforms[i], &m), D3D_OK);
  }
  for (size_t i = 0; i < sizeof(transforms) / sizeof(transforms[0]); ++i) {
    D3DMATRIX m{};
    dev_->GetTransform(transforms[i], &m);
    EXPECT_EQ(m._41, static_cast<float>(i + 1)) << transforms[i];
  }
}

TEST_F(D3D9Test, UnknownStateNumbersAreRefused) {
  DWORD v;
  EXPECT_EQ(dev_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(0), 1), D3DERR_INVALIDCALL);
  // Render state numbers have gaps: 10 falls between D3DRS_SHADEMODE at 9 and D3DRS_ZWRITEENABLE
  // at 14. A plain upper limit would let it through, whereas 210 is just past the last state.
  EXPECT_EQ(dev_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(10), 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(210), 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->SetTextureStageState(8, D3DTSS_COLOROP, 1), D3DERR_INVALIDCALL);
  // Number 12 lies in the gap after D3DTSS_TEXCOORDINDEX at 11.
  EXPECT_EQ(dev_->SetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(12), 1), D3DERR_INVALIDCALL);
  // Sampler 16 is in the hole between the pixel samplers and those starting at 256.
  EXPECT_EQ(dev_->SetSamplerState(16, D3DSAMP_ADDRESSU, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->GetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(14), &v), D3DERR_INVALIDCALL);
  D3DMATRIX m{};
  EXPECT_EQ(dev_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(1), &m), D3DERR_INVALIDCALL);
  // One past D3DTS_WORLDMATRIX(255); the 1 above is one below D3DTS_VIEW.
  EXPECT_EQ(dev_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(512), &m), D3DERR_INVALIDCALL);
}

TEST_F(D3D9Test, LightsMaterialClipPlanesConstantsAndStreamsReadBack) {
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_SPOT;
  light.Direction = {0, -1, 0};
  light.Range = 10.0f;
  light.Theta = 0.5f;
  light.Phi = 1.0f;
  ASSERT_EQ(dev_->SetLight(3, &light), D3D_OK);
  D3DLIGHT9 back{};
  ASSERT_EQ(dev_->GetLight(3, &back), D3D_OK);
  EXPECT_EQ(back.Type, D3DLIGHT_SPOT);
  EXPECT_EQ(back.Range, 10.0f);
  // Starts as TRUE so that the FALSE expected below must come from the device. Setting a light
  // does not switch it on.
  BOOL on = TRUE;
  ASSERT_EQ(dev_->GetLightEnable(3, &on), D3D_OK);
  EXPECT_FALSE(on);
  ASSERT_EQ(dev_->LightEnable(3, TRUE), D3D_OK);
  dev_->GetLightEnable(3, &on);
  EXPECT_TRUE(on);
  EXPECT_EQ(dev_->GetLight(4, &back), D3DERR_INVALIDCALL);
  ASSERT_EQ(dev_->LightEnable(9, TRUE), D3D_OK);  // a light never set becomes the default light
  ASSERT_EQ(dev_->GetLight(9, &back), D3D_OK);
  EXPECT_EQ(back.Type, D3DLIGHT_DIRECTIONAL);
  EXPECT_EQ(back.Direction.z, 1.0f);
  // The inner cone angle Theta is still 0.5, and a spot light's inner cone may not be wider than
  // its outer one.
  light.Phi = 0.1f;  // Theta above Phi
  EXPECT_EQ(dev_->SetLight(5, &light), D3DERR_INVALIDCALL);

  D3DMATERIAL9 mat{};
  mat.Power = 12.0f;
  mat.Diffuse = {0.5f, 0.25f, 1.0f, 1.0f};
  ASSERT_EQ(dev_->SetMaterial(&mat), D3D_OK);
  D3DMATERIAL9 mat2{};
  dev_->GetMaterial(&mat2);
  EXPECT_EQ(mat2.Power, 12.0f);
  EXPECT_EQ(mat2.Diffuse.g, 0.25f);

  const float plane[4] = {1, 2, 3, 4};
  // Index 5 is the last of six clip planes, so index 6 below is refused.
  ASSERT_EQ(dev_->SetClipPlane(5, plane), D3D_OK);
  float plane2[4] = {};
  dev_->GetClipPlane(5, plane2);
  EXPECT_EQ(plane2[3], 4.0f);
  EXPECT_EQ(dev_->SetClipPlane(6, plane), D3DERR_INVALIDCALL);

  const float vsF[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(dev_->SetVertexShaderConstantF(254, vsF, 2), D3D_OK);
  // Two registers from 254 fill the last of the 256 float registers, while two from 255 would need
  // register 256. The whole range counts, not just its start.
  EXPECT_EQ(dev_->SetVertexShaderConstantF(255, vsF, 2), D3DERR_INVALIDCALL);
  float vsF2[8] = {};
  dev_->GetVertexShaderConstantF(254, vsF2, 2);
  EXPECT_EQ(vsF2[7], 8.0f);
  const int ints[4] = {1, -2, 3, 4};
  ASSERT_EQ(dev_->SetPixelShaderConstantI(15, ints, 1), D3D_OK);
  int ints2[4] = {};
  dev_->GetPixelShaderConstantI(15, ints2, 1);
  EXPECT_EQ(ints2[1], -2);
  // Boolean constants are normalised: the 7 set here is read back as TRUE, which is 1.
  const BOOL bools[2] = {TRUE, 7};
  ASSERT_EQ(dev_->SetVertexShaderConstantB(14, bools, 2), D3D_OK);
  BOOL bools2[2] = {};
  dev_->GetVertexShaderConstantB(14, bools2, 2);
  EXPECT_EQ(bools2[1], TRUE);

  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(dev_->CreateVertexBuffer(256, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  ASSERT_EQ(dev_->SetStreamSource(2, vb, 16, 24), D3D_OK);
  // The instancing flag shares the value with the divider 1, and both must come back together.
  ASSERT_EQ(dev_->SetStreamSourceFreq(2, D3DSTREAMSOURCE_INSTANCEDATA | 1), D3D_OK);
  IDirect3DVertexBuffer9* got = nullptr;
  UINT offset = 0, stride = 0, freq = 0;
  // GetStreamSource adds a reference to the buffer it returns, which is why got is released
  // separately although it is the same pointer as vb.
  ASSERT_EQ(dev_->GetStreamSource(2, &got, &offset, &stride), D3D_OK);
  EXPECT_EQ(got, vb);
  EXPECT_EQ(offset, 16u);
  EXPECT_EQ(stride, 24u);
  dev_->GetStreamSourceFreq(2, &freq);
  EXPECT_EQ(freq, D3DSTREAMSOURCE_INSTANCEDATA | 1);
  EXPECT_EQ(dev_->SetStreamSource(2, vb, 2, 24), D3DERR_INVALIDCALL);  // offsets are DWORD-aligned
  got->Release();
  // Unbinding drops the device's hold on the buffer before the test gives up its own reference.
  dev_->SetStreamSource(2, nullptr, 0, 0);
  vb->Release();

  RECT sc = {1, 2, 30, 40};
  ASSERT_EQ(dev_->SetScissorRect(&sc), D3D_OK);
  RECT sc2{};
  dev_->GetScissorRect(&sc2);
  EXPECT_EQ(sc2.bottom, 40);
  ASSERT_EQ(dev_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1), D3D_OK);
  DWORD fvf = 0;
  dev_->GetFVF(&fvf);
  EXPECT_EQ(fvf, static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_TEX1));
}

// ---- Reset and lost devices ----

TEST_F(D3D9Test, ResetIsRefusedWhileADefaultPoolTextureLivesAndRestoresDefaultsAfterwards) {
  IDirect3DTexture9* def = nullptr;
  IDirect3DTexture9* managed = nullptr;
  ASSERT_EQ(
      dev_->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &def, nullptr),
      D3D_OK);
  // Zero levels asks for the full mip chain, which for 16 by 16 is five levels: 16, 8, 4, 2 and 1.
  ASSERT_EQ(dev_->CreateTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev_->SetTexture(0, managed);

  D3DPRESENT_PARAMETERS pp = Params();
  // The render target in the default pool blocks the reset. The refusal has a lasting effect: the
  // device reports that it needs a reset until one succeeds.
  EXPECT_EQ(dev_->Reset(&pp), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // A count of 0 shows that this was the last reference, so nothing in the default pool stands in
  // the way of the next attempt.
  EXPECT_EQ(def->Release(), 0u);
  // The parameters are filled in afresh before each attempt because Reset takes a pointer it may
  // write through. The new width of 32 later shows up in the viewport.
  pp = Params();
  pp.BackBufferWidth = 32;
  ASSERT_EQ(dev_->Reset(&pp), D3D_OK);
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3D_OK);

  DWORD z = 0;
  dev_->GetRenderState(D3DRS_ZENABLE, &z);
  EXPECT_EQ(z, static_cast<DWORD>(D3DZB_TRUE));
  // A pointer that is neither null nor real proves that GetTexture stored null; it must not be
  // used as an object.
  IDirect3DBaseTexture9* bound = reinterpret_cast<IDirect3DBaseTexture9*>(1);
  dev_->GetTexture(0, &bound);
  EXPECT_EQ(bound, nullptr);
  D3DVIEWPORT9 vp;
  dev_->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 32u);
  // Managed resources live on.
  D3DLOCKED_RECT lr;
  EXPECT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3D_OK);
  managed->UnlockRect(0);
  // Reaching 0 here shows that the reset also dropped the device's own reference from the earlier
  // SetTexture.
  EXPECT_EQ(managed->Release(), 0u);
  EXPECT_EQ(dmplat::D3D9LiveObjects(dev_), 0);
}

TEST_F(D3D9Test, ResetIsRefusedWhileTheAppHoldsTheBackBufferOrAnAdditionalSwapChain) {
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  D3DPRESENT_PARAMETERS pp = Params();
  EXPECT_EQ(dev_->Reset(&pp), D3DERR_INVALIDCALL);
  // A reference to the implicit back buffer is enough to block a reset, so it goes before the swap
  // chain is tried. Otherwise the second refusal would not show which of the two caused it.
  back->Release();
  D3DPRESENT_PARAMETERS chainPp = Params();
  chainPp.EnableAutoDepthStencil = FALSE;
  IDirect3DSwapChain9* chain = nullptr;
  // Creation has to work even though the reset just before was refused.
  ASSERT_EQ(dev_->CreateAdditionalSwapChain(&chainPp, &chain), D3D_OK);
  pp = Params();
  EXPECT_EQ(dev_->Reset(&pp), D3DERR_INVALIDCALL);
  chain->Release();
  pp = Params();
  EXPECT_EQ(dev_->Reset(&pp), D3D_OK);
}

TEST_F(D3D9Test, LostNotResetResetCycle) {
  // The 2 is the number of TestCooperativeLevel calls that still report a lost device. The third
  // reports that a reset is possible; Present and the early Reset do not use up the count.
  dmplat::D3D9LoseDevice(dev_, 2);
  EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  D3DPRESENT_PARAMETERS pp = Params();
  EXPECT_EQ(dev_->Reset(&pp), D3DERR_DEVICELOST);  // not yet resettable
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // The injected error applies to one Reset. The device stays in the state that needs a reset, so
  // the next attempt can succeed.
  dmplat::D3D9FailNextReset(dev_, D3DERR_OUTOFVIDEOMEMORY);
  pp = Params();
  EXPECT_EQ(dev_->Reset(&pp), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  pp = Params();
  ASSERT_EQ(dev_->Reset(&pp), D3D_OK);
  EXPECT_EQ(dev_->TestCooperativeLevel(), D3D_OK);
  EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // Three resets were tried, one while lost and one with the injected error; the successful one
  // alone is counted.
  EXPECT_EQ(dmplat::D3D9GetStats(dev_).resets, 1u);
}

// ---- Draws ----

class D3D9DrawTest : public D3D9Test {
 protected:
  // Four 12-byte positions and six 16-bit indices form a quad of two triangles that share the edge
  // 1-2. The buffers are kept this small so that each overrun in the tests is a matter of a few
  // elements. The vertices are not filled in, since the draws are judged by range and state.
  void SetUp() override {
    D3D9Test::SetUp();
    ASSERT_EQ(dev_->CreateVertexBuffer(4 * 12, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb_, nullptr),
              D3D_OK);
    ASSERT_EQ(
        dev_->CreateIndexBuffer(6 * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib_, nullptr),
        D3D_OK);
    void* p = nullptr;
    ASSERT_EQ(ib_->Lock(0, 0, &p, 0), D3D_OK);
    const WORD idx[6] = {0, 1, 2, 1, 3, 2};
    std::memcpy(p, idx, sizeof(idx));
    ib_->Unlock();
  }
  // The buffers are unbound, then released, and the device goes last because the calls before it
  // still need it.
  void TearDown() override {
    dev_->SetStreamSource(0, nullptr, 0, 0);
    dev_->SetIndices(nullptr);
    vb_->Release();
    ib_->Release();
    D3D9Test::TearDown();
  }
  IDirect3DVertexBuffer9* vb_ = nullptr;
  IDirect3DIndexBuffer9* ib_ = nullptr;
};

TEST_F(D3D9DrawTest, DrawsAreValidatedAndCounted) {
  // Outside a scene.
  dev_->SetFVF(D3DFVF_XYZ);
  dev_->SetStreamSource(0, vb_, 0, 12);
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
  ASSERT_EQ(dev_->BeginScene(), D3D_OK);
  EXPECT_EQ(dev_->BeginScene(), D3DERR_INVALIDCALL);
  // A strip of n triangles reads n + 2 vertices, so 2 triangles need 4, which the buffer just
  // holds. Starting at vertex 1 needs a fifth and fails, and a list needs 3 * 2 = 6.
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);             // 4 vertices: fits
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3DERR_INVALIDCALL);  // 6 vertices: too small
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 1, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);  // no indices
  dev_->SetIndices(ib_);
  EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  // Two list triangles read 6 indices; from index 3 that ends at 9, but the buffer holds 6.
  EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 3, 2),
            D3DERR_INVALIDCALL);  // past the indices
  // The base vertex is added to each index, so the largest index 3 becomes 4 while the last vertex
  // is number 3. The index buffer itself is long enough here.
  EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2),
            D3DERR_INVALIDCALL);  // index 3+1 too far
  dev_->SetStreamSource(0, nullptr, 0, 0);
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);  // no buffer
  dev_->SetStreamSource(0, vb_, 0, 12);
  dev_->SetFVF(0);
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);  // no format
  // The position takes 12 bytes and the colour 4. One point is requested, so the vertex count
  // cannot be the reason for the refusal.
  dev_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);  // 16 bytes per vertex, stride 12 too small
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_POINTLIST, 0, 1), D3DERR_INVALIDCALL);
  dev_->SetFVF(D3DFVF_XYZ);
  const float verts[3][4] = {};
  // A stride larger than the format is allowed: the 12-byte position is read from 16-byte steps.
  EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, verts, 16), D3D_OK);
  // Starts as a non-null marker, so the null expected below has to come from the device.
  IDirect3DVertexBuffer9* s0 = reinterpret_cast<IDirect3DVertexBuffer9*>(1);
  UINT off, stride;
  dev_->GetStreamSource(0, &s0, &off, &stride);
  EXPECT_EQ(s0, nullptr);  // user-pointer draws leave stream 0 unset
  const WORD idx[3] = {0, 1, 5};
  EXPECT_EQ(dev_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, idx, D3DFMT_INDEX16, verts, 16),
            D3DERR_INVALIDCALL);  // index 5 outside the 3 vertices given
  ASSERT_EQ(dev_->EndScene(), D3D_OK);
  EXPECT_EQ(dev_->EndScene(), D3DERR_INVALIDCALL);

  dmplat::D3D9Stats stats = dmplat::D3D9GetStats(dev_);
  // The successful draws are the strip with 2 triangles, the indexed list with 2 and the
  // user-pointer draw with 1, which makes 3 calls and 5 primitives.
  EXPECT_EQ(stats.drawCalls, 3u);
  EXPECT_EQ(stats.drawCallsInFrame, 3u);
  EXPECT_EQ(stats.primitives, 5u);
  // Refused draws are counted apart, including the one before BeginScene. Adding a draw to the
  // test above means adjusting these totals.
  EXPECT_EQ(stats.failedDraws, 11u);
  EXPECT_EQ(stats.scenes, 1u);
  // Present ends the frame and brings the per-frame count back to 0.
  ASSERT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(dmplat::D3D9GetStats(dev_).drawCallsInFrame, 0u);
}

TEST_F(D3D9DrawTest, DeclarationStreamsMustAllBeBoundAndLargeEnough) {
  // Position and texture coordinates come from different streams, so a draw has to check both. A
  // bound stream 0 alone is not enough.
  const D3DVERTEXELEMENT9 decl[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                    {1, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                    D3DDECL_END()};
  IDirect3DVertexDeclaration9* d = nullptr;
  ASSERT_EQ(dev_->CreateVertexDeclaration(decl, &d), D3D_OK);
  dev_->SetVertexDeclaration(d);
  dev_->SetStreamSource(0, vb_, 0, 12);
  dev_->BeginScene();
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);  // stream 1 missing
  // The same buffer can serve both streams: 4 vertices at stride 8 need 32 of its 48 bytes.
  dev_->SetStreamSource(1, vb_, 0, 8);
  EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  dev_->EndScene();
  // The stream and the declaration are unbound first, so the device holds no reference and the
  // Release below can reach 0.
  dev_->SetStreamSource(1, nullptr, 0, 0);
  dev_->SetVertexDeclaration(nullptr);
  EXPECT_EQ(d->Release(), 0u);
}

TEST_F(D3D9DrawTest, TheRecorderSeesCallsWithTheirArguments) {
  // Recording is turned on before the first call that is looked up later.
  dmplat::D3D9SetRecording(dev_, true);
  dev_->SetRenderState(D3DRS_ZENABLE, 0);
  dev_->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
  dev_->SetFVF(D3DFVF_XYZ);
  dev_->SetStreamSource(0, vb_, 0, 12);
  dev_->BeginScene();
  D3DPERF_BeginEvent(0xFF00FF00, u"Water");
  dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  // The return value is the nesting level left after closing: 0 here, and -1 further down, when no
  // event is open.
  EXPECT_EQ(D3DPERF_EndEvent(), 0);
  dev_->EndScene();
  EXPECT_TRUE(dmplat::D3D9HasCall(dev_, "SetRenderState", {D3DRS_ZENABLE, 0}));
  // The same call with another argument must not match, so the lookup compares values and not just
  // names.
  EXPECT_FALSE(dmplat::D3D9HasCall(dev_, "SetRenderState", {D3DRS_ZENABLE, 1}));
  EXPECT_TRUE(dmplat::D3D9HasCall(dev_, "SetTextureStageState", {1, D3DTSS_COLOROP, D3DTOP_MODULATE2X}));
  EXPECT_TRUE(dmplat::D3D9HasCall(dev_, "DrawPrimitive", {D3DPT_TRIANGLESTRIP, 0, 2}));
  EXPECT_EQ(dmplat::D3D9CountCalls(dev_, "DrawPrimitive"), 1u);
  const auto& calls = dmplat::D3D9RecordedCalls(dev_);
  auto it = std::find_if(calls.begin(), calls.end(),
                         [](const dmplat::D3D9Call& c) { return c.name == "D3DPERF_BeginEvent"; });
  ASSERT_NE(it, calls.end());
  // The event name goes in as UTF-16 and is recorded as narrow text.
  EXPECT_EQ(it->text, "Water");
  EXPECT_EQ(dmplat::D3D9CountCalls(dev_, "D3DPERF_EndEvent"), 1u);
  EXPECT_EQ(D3DPERF_EndEvent(), -1);  // nothing open
  dmplat::D3D9SetRecording(dev_, false);
}

// ---- Adapter model and caps ----

TEST_F(D3D9Test, AdapterModesFormatsAndCapsFollowTheTestConfiguration) {
  EXPECT_EQ(d3d_->GetAdapterCount(), 1u);
  const UINT modes = d3d_->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
  EXPECT_GT(modes, 0u);
  D3DDISPLAYMODE m;
  // Mode indices start at 0, so modes - 1 is the last valid one and modes itself is refused below.
  EXPECT_EQ(d3d_->EnumAdapterModes(0, D3DFMT_X8R8G8B8, modes - 1, &m), D3D_OK);
  EXPECT_EQ(m.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(d3d_->EnumAdapterModes(0, D3DFMT_X8R8G8B8, modes, &m), D3DERR_INVALIDCALL);

  auto& adapters = dmplat::D3D9Adapters();
  // Growing the list can move its elements, so the adapters are reached by index through the list
  // and no reference to a single one is kept across this line.
  adapters.push_back(dmplat::D3D9DefaultAdapter(1));
  adapters[1].modes = {{800, 600, 60, D3DFMT_R5G6B5}};
  adapters[1].desktopMode = {800, 600, 60, D3DFMT_R5G6B5};
  EXPECT_EQ(d3d_->GetAdapterCount(), 2u);
  // The second adapter has a single 16-bit mode. Modes are counted per format, so the 32-bit count
  // is 0 while the adapter itself still exists.
  EXPECT_EQ(d3d_->GetAdapterModeCount(1, D3DFMT_X8R8G8B8), 0u);
  EXPECT_EQ(d3d_->GetAdapterModeCount(1, D3DFMT_R5G6B5), 1u);
  EXPECT_NE(d3d_->GetAdapterMonitor(0), d3d_->GetAdapterMonitor(1));
  EXPECT_EQ(d3d_->GetAdapterMonitor(2), nullptr);
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(d3d_->GetAdapterIdentifier(1, 0, &id), D3D_OK);
  EXPECT_EQ(id.VendorId, adapters[1].identifier.VendorId);

  EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT5),
            D3D_OK);
  EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_P8),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL,
                                    D3DRTYPE_SURFACE, D3DFMT_D24S8),
            D3D_OK);
  EXPECT_EQ(d3d_->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D32),
            D3D_OK);
  // Narrowing the list of depth formats turns the D32 answer from yes to no, although the query is
  // unchanged and the d3d_ object already existed.
  adapters[0].depthFormats = {D3DFMT_D16};
  EXPECT_EQ(d3d_->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D32),
            D3DERR_NOTAVAILABLE);
  DWORD quality = 0;
  EXPECT_EQ(d3d_->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE,
                                             D3DMULTISAMPLE_NONMASKABLE, &quality),
            D3D_OK);
  EXPECT_EQ(quality, 4u);
  // Display and back buffer may differ in alpha, as X8R8G8B8 and A8R8G8B8 do, but not in colour
  // layout, as with R5G6B5.
  EXPECT_EQ(d3d_->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, FALSE), D3D_OK);
  EXPECT_EQ(d3d_->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, FALSE),
            D3DERR_NOTAVAILABLE);

  // Caps a test changes show through the device at once.
  adapters[0].caps.PixelShaderVersion = D3DPS_VERSION(1, 4);
  // Clears one capability bit and leaves the others. ValidateDevice passes at first because stage
  // 0 still has its default D3DTOP_MODULATE, and fails once the stage uses the operation taken
  // away here.
  adapters[0].caps.TextureOpCaps &= ~static_cast<DWORD>(D3DTEXOPCAPS_MODULATE2X);
  D3DCAPS9 caps;
  ASSERT_EQ(dev_->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_EQ(caps.PixelShaderVersion, static_cast<DWORD>(D3DPS_VERSION(1, 4)));
  DWORD passes = 0;
  EXPECT_EQ(dev_->ValidateDevice(&passes), D3D_OK);
  EXPECT_EQ(passes, 1u);
  dev_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
  EXPECT_EQ(dev_->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLOROPERATION);
}

TEST(D3D9CreateTest, CreationFaultsAndFullScreenModesAreChecked) {
  // The adapter list outlives a single device, so it is put back to its defaults before the modes
  // are relied on.
  dmplat::D3D9ResetAdapters();
  // Direct3DCreate9 accepts the matching SDK version and returns null for another, not an error
  // code.
  EXPECT_EQ(Direct3DCreate9(31), nullptr);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  // Windowed stays FALSE from the zero initialisation, so this is a full-screen device and its
  // size has to be one of the adapter's modes. 1000 by 700 is not, 800 by 600 is.
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 1000;  // no such mode
  pp.BackBufferHeight = 700;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  IDirect3DDevice9* dev = nullptr;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
            D3DERR_INVALIDCALL);
  pp.BackBufferWidth = 800;
  pp.BackBufferHeight = 600;
  // The injected failure is used up by one call, so the identical call after it succeeds.
  dmplat::D3D9FailNextCreateDevice(D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
            D3DERR_NOTAVAILABLE);
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
            D3D_OK);
  // The count was left at 0; CreateDevice writes the value it settled on back into the caller's
  // structure.
  EXPECT_EQ(pp.BackBufferCount, 1u);  // completed in place
  D3DDISPLAYMODE mode;
  ASSERT_EQ(dev->GetDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Width, 800u);
  // The device keeps a reference to the object that created it, so it is released first. That lets
  // the count of d3d reach 0 as well.
  EXPECT_EQ(dev->Release(), 0u);
  EXPECT_EQ(d3d->Release(), 0u);
}

TEST_F(D3D9Test, GammaRampRoundTripsPerSwapChain) {
  D3DGAMMARAMP ramp;
  dev_->GetGammaRamp(0, &ramp);
  // The default ramp is the identity in 16 bits, with entry i equal to i * 257: 1 gives 0x0101 and
  // 255 gives 0xFFFF.
  EXPECT_EQ(ramp.red[255], 0xFFFF);
  EXPECT_EQ(ramp.green[1], 0x0101);
  // The highest entry is 255 * 100 = 25500, which fits a WORD. The slope differs from the default,
  // so entry 200 must read 20000 and not 51400.
  for (int i = 0; i < 256; ++i) ramp.blue[i] = static_cast<WORD>(i * 100);
  dev_->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
  D3DGAMMARAMP back;
  dev_->GetGammaRamp(0, &back);
  EXPECT_EQ(back.blue[200], 20000);
}

}  // namespace
