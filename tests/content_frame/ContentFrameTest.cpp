// The night scene's packs drawn on the Vulkan back end (lavapipe in CI) from both cameras: each mesh of the
// rest pose with its pack textures through a small HLSL pair (texture x vertex light, alpha-tested
// cut-outs, the material's culling). The frame's histogram is that of a night scene and the two cameras'
// frames differ clearly; both frames are kept in the build tree.
#include <HeadlessDevice.h>
#include <d3d9.h>
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "NightFrame.h"
#include "ScenePreview.h"
#include "TextureFiles.h"

namespace {

// Reads the scene packs once for the suite, then renders two camera views on a Vulkan-backed
// Direct3D 9 device made for the test. Draw collects a camera's view, moves and lights the
// vertices on the CPU, draws each item straight from memory, and copies the back buffer into an
// RGBA image that is also written as a PNG. ExpectNightPair then judges the two images. SetUp has
// to create the shaders and the white texture before Draw can run, and TearDown hands the back end
// choice back to Automatic.
constexpr UINT kWidth = 320, kHeight = 240;

// Positions arrive already in world space, so the only matrix is view times projection, in
// registers c0 to c3.
const char* kVs = R"(
float4x4 ViewProjection : register(c0);
struct Out { float4 pos : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };
Out main(float3 pos : POSITION, float4 color : COLOR0, float2 uv : TEXCOORD0) {
  Out o;
  o.pos = mul(float4(pos, 1), ViewProjection);
  o.color = color;
  o.uv = uv;
  return o;
}
)";
// Each Cut component switches one alpha source: 0 turns its factor into 1, and 1 takes the
// texture's alpha. With Cut at (1, 0) and a texel alpha of 0.3, clip gets -0.2 and the pixel is
// dropped. Survivors are written opaque, so no blending or sorting is needed.
const char* kPs = R"(
sampler2D Diffuse : register(s0);
sampler2D Alpha : register(s1);
float4 Cut : register(c0);
float4 main(float4 color : COLOR0, float2 uv : TEXCOORD0) : COLOR0 {
  float4 t = tex2D(Diffuse, uv);
  float a = lerp(1, t.a, Cut.x) * lerp(1, tex2D(Alpha, uv).a, Cut.y);
  clip(a - 0.5);
  return float4(t.rgb * color.rgb, 1);
}
)";

// The member order and the 24-byte size must match the vertex format set in Draw: position,
// diffuse colour, one pair of texture coordinates.
struct FrameVertex {
  float x, y, z;
  DWORD color;
  float u, v;
};

// Takes the pointer by reference and nulls it, so releasing twice or releasing something never
// created does nothing. TearDown depends on this when SetUp stopped early.
template <class T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Returns the shader as DWORD tokens, or an empty vector after recording the compiler's message;
// SetUp asserts on the empty result. The error buffer can also hold warnings on success, so both
// buffers are released on either path.
std::vector<DWORD> Compile(const char* source, const char* profile) {
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  std::vector<DWORD> out;
  if (SUCCEEDED(D3DXCompileShader(source, static_cast<UINT>(strlen(source)), nullptr, nullptr, "main",
                                  profile, 0, &code, &errors, nullptr)) &&
      code) {
    const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
    out.assign(p, p + code->GetBufferSize() / 4);
  } else {
    ADD_FAILURE() << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "compile failed");
  }
  if (code) code->Release();
  if (errors) errors->Release();
  return out;
}

// Packs to opaque ARGB: (1, 0.5, 0) becomes 0xFFFF8000. Without the clamp, a light value above 1
// would spill into the neighbouring channel's bits.
DWORD Pack(const D3DXVECTOR3& c) {
  auto ch = [](float v) { return static_cast<DWORD>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
  return 0xFF000000u | (ch(c.x) << 16) | (ch(c.y) << 8) | ch(c.z);
}

class ContentFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"Duskmire", "Raven", "Jack", "Bat"}) {
      // Binary mode matters: the packs are serialized protobuf, and newline translation would
      // corrupt them.
      std::ifstream in(std::filesystem::path(DM_SCENE_OUTPUT_DIR) / (std::string(name) + ".SSS"),
                       std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      packs_.emplace_back();
      ASSERT_TRUE(packs_.back().ParseFromString(bytes)) << name;
    }
  }
  static void TearDownTestSuite() { packs_.clear(); }

  void SetUp() override {
    // Skipping returns from SetUp and the test body is not run, but TearDown still is, with the
    // device pointers null.
    if (!dmplat::D3D9VulkanAvailable()) GTEST_SKIP() << "no Vulkan driver";
    dmplat::D3D9ResetAdapters();
    // Chosen before Direct3DCreate9, so that the objects created below come from the Vulkan back
    // end.
    dmplat::D3D9SetBackend(dmplat::D3D9Backend::Vulkan);
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
    D3DPRESENT_PARAMETERS pp = dmtest::HeadlessParams(kWidth, kHeight);
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev_),
              D3D_OK);
    // Confirms that the device really runs on Vulkan; a picture from another back end would prove
    // nothing here.
    ASSERT_EQ(dmplat::D3D9BackendName(dev_), "vulkan");
    const std::vector<DWORD> vs = Compile(kVs, "vs_3_0"), ps = Compile(kPs, "ps_3_0");
    ASSERT_FALSE(vs.empty());
    ASSERT_FALSE(ps.empty());
    ASSERT_EQ(dev_->CreateVertexShader(vs.data(), &vs_), D3D_OK);
    ASSERT_EQ(dev_->CreatePixelShader(ps.data(), &ps_), D3D_OK);
    // A white picture for meshes without one.
    ASSERT_EQ(dev_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &white_, nullptr), D3D_OK);
    // White with full alpha leaves the vertex light unchanged when multiplied, and neither cut-out
    // factor drops a pixel.
    D3DLOCKED_RECT lr;
    ASSERT_EQ(white_->LockRect(0, &lr, nullptr, 0), D3D_OK);
    *static_cast<DWORD*>(lr.pBits) = 0xFFFFFFFFu;
    white_->UnlockRect(0);
  }

  void TearDown() override {
    // Textures and shaders go before the device that made them, and the device before the Direct3D
    // object.
    for (auto& [name, t] : textures_) Release(t);
    textures_.clear();
    Release(white_);
    Release(vs_);
    Release(ps_);
    Release(dev_);
    Release(d3d_);
    dmplat::D3D9SetBackend(dmplat::D3D9Backend::Automatic);
  }

  // Returns a borrowed pointer; the map or the fixture keeps the reference. Textures are cached by
  // name, so the second camera reuses what the first one loaded.
  IDirect3DTexture9* Texture(const scenegen::PreviewView& view, const std::string& name) {
    if (name.empty()) return white_;
    auto it = textures_.find(name);
    if (it != textures_.end()) return it->second;
    IDirect3DTexture9* t = nullptr;
    auto img = view.images.find(name);
    if (img != view.images.end()) {
      EXPECT_EQ(D3DXCreateTextureFromFileInMemory(dev_, img->second->data().data(),
                                                  static_cast<UINT>(img->second->data().size()), &t),
                D3D_OK)
          << name;
    }
    // A null is stored as well, for a picture that is absent or failed to load. A later lookup
    // then returns that null, and binding it leaves the stage without a texture.
    textures_[name] = t;
    return t ? t : white_;
  }

  // Draws the packs from a camera and returns the frame as RGBA.
  dmimage::Image Draw(const std::string& camera) {
    // Stays empty if a surface cannot be obtained; the test's size assertion then reports it.
    dmimage::Image frame;
    scenegen::PreviewView view;
    std::string error;
    std::vector<const ScenePack::Scene*> list;
    // The list points into the suite's packs, which stay unchanged while the tests run.
    for (const auto& p : packs_) list.push_back(&p);
    EXPECT_TRUE(scenegen::CollectView(list, camera, static_cast<float>(kWidth) / kHeight, &view, &error))
        << error;
    EXPECT_EQ(dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0), D3D_OK);
    EXPECT_EQ(dev_->BeginScene(), D3D_OK);
    dev_->SetVertexShader(vs_);
    dev_->SetPixelShader(ps_);
    dev_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    for (DWORD s = 0; s < 2; ++s) {
      dev_->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      dev_->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      dev_->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
      dev_->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
      dev_->SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    }
    // D3DX builds matrices for row vectors, while the compiled shader reads each constant register
    // as a column, hence the transpose before upload.
    D3DXMATRIX vp = view.view * view.projection, vpT;
    D3DXMatrixTranspose(&vpT, &vp);
    dev_->SetVertexShaderConstantF(0, &vpT._11, 4);
    std::size_t drawn = 0;
    for (const scenegen::PreviewItem& item : view.items) {
      const ScenePack::Mesh& m = *item.mesh;
      const scenegen::PreviewMaps maps = scenegen::MapsOf(item.material);
      std::vector<FrameVertex> vertices(static_cast<std::size_t>(m.numvertices()));
      for (int i = 0; i < m.numvertices(); ++i) {
        D3DXVECTOR3 pos, nrm, wp, wn;
        D3DXVECTOR2 uv;
        scenegen::ReadVertex(m, i, &pos, &nrm, &uv);
        D3DXVec3TransformCoord(&wp, &pos, &item.world);
        // Transforms the direction without the translation; normalizing afterwards removes any
        // scale in the world matrix before lighting.
        D3DXVec3TransformNormal(&wn, &nrm, &item.world);
        D3DXVec3Normalize(&wn, &wn);
        vertices[static_cast<std::size_t>(i)] = {
            wp.x, wp.y, wp.z, Pack(scenegen::LightVertex(view, item.material, wp, wn)), uv.x, uv.y};
      }
      std::vector<std::uint16_t> indices(static_cast<std::size_t>(m.numindices()));
      // The indices are stored as raw 16-bit values in a byte string. Copying the smaller of the
      // two sizes avoids reading past a short string, and the remaining indices stay 0.
      std::memcpy(indices.data(), m.indices().data(), std::min(indices.size() * 2, m.indices().size()));
      const float cut[4] = {maps.cutout ? 1.0f : 0.0f, maps.alpha.empty() ? 0.0f : 1.0f, 0, 0};
      dev_->SetPixelShaderConstantF(0, cut, 1);
      dev_->SetTexture(0, Texture(view, maps.diffuse));
      dev_->SetTexture(1, Texture(view, maps.alpha));
      // Culling counterclockwise triangles keeps the clockwise ones as fronts, Direct3D's usual
      // convention.
      dev_->SetRenderState(D3DRS_CULLMODE, maps.twoSided ? D3DCULL_NONE : D3DCULL_CCW);
      EXPECT_EQ(dev_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(vertices.size()),
                                             static_cast<UINT>(indices.size() / 3), indices.data(),
                                             D3DFMT_INDEX16, vertices.data(), sizeof(FrameVertex)),
                D3D_OK)
          << item.object;
      ++drawn;
    }
    // Counts draw calls, not visible pixels; it catches a view that collected almost nothing.
    EXPECT_GT(drawn, 40u);
    EXPECT_EQ(dev_->EndScene(), D3D_OK);
    IDirect3DSurface9* back = nullptr;
    EXPECT_EQ(dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    IDirect3DSurface9* copy = nullptr;
    // GetRenderTargetData needs a system-memory surface with the back buffer's size and format.
    EXPECT_EQ(dev_->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                                nullptr),
              D3D_OK);
    if (!back || !copy) return frame;
    EXPECT_EQ(dev_->GetRenderTargetData(back, copy), D3D_OK);
    frame.Allocate(kWidth, kHeight);
    D3DLOCKED_RECT lr;
    if (copy->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      for (UINT y = 0; y < kHeight; ++y) {
        // The pitch is in bytes and may exceed four times the width, so rows are stepped through a
        // byte pointer.
        const DWORD* row = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch);
        for (UINT x = 0; x < kWidth; ++x) {
          std::uint8_t* p = frame.At(x, y);
          // A pixel 0x00102030 gives red 16, green 32 and blue 48. The top byte carries no alpha
          // in this format, so 255 is written instead.
          p[0] = static_cast<std::uint8_t>(row[x] >> 16);
          p[1] = static_cast<std::uint8_t>(row[x] >> 8);
          p[2] = static_cast<std::uint8_t>(row[x]);
          p[3] = 255;
        }
      }
      copy->UnlockRect();
    }
    copy->Release();
    back->Release();
    std::vector<std::uint8_t> png;
    std::filesystem::create_directories(DM_SCREENSHOT_DIR);
    // Saved before the caller judges the frame, so the picture is there to look at when a check
    // fails.
    if (texgen::WritePng(frame, &png, &error)) {
      std::ofstream(std::filesystem::path(DM_SCREENSHOT_DIR) / ("vulkan_" + camera + ".png"),
                    std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    return frame;
  }

  static std::vector<ScenePack::Scene> packs_;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* dev_ = nullptr;
  IDirect3DVertexShader9* vs_ = nullptr;
  IDirect3DPixelShader9* ps_ = nullptr;
  IDirect3DTexture9* white_ = nullptr;
  std::map<std::string, IDirect3DTexture9*> textures_;
};

std::vector<ScenePack::Scene> ContentFrameTest::packs_;

TEST_F(ContentFrameTest, BothCamerasDrawANightSceneThatDiffers) {
  // The order matters: ExpectNightPair looks for the moon only in its first frame.
  const dmimage::Image first = Draw("Camera01_01");
  const dmimage::Image second = Draw("Camera02_01");
  // 320 x 240 x 4 is 307200 bytes. The second frame's size is compared with the first's inside
  // ExpectNightPair.
  ASSERT_EQ(first.rgba.size(), static_cast<std::size_t>(kWidth * kHeight * 4));
  contenttest::ExpectNightPair(first, second);
}

}  // namespace
