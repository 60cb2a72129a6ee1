/*
 * Each test gets its own device: SetUp selects Vulkan before Direct3DCreate9, and TearDown
 * releases what was made and sets the choice back to automatic for later tests. After SetUp, a
 * test typically binds shaders with UsePassThrough, passes the vertices of Quad to DrawTriangles,
 * then compares pixels from Read or ReadBackBuffer using Near. UsePassThrough keeps its shaders
 * and declaration in members that TearDown releases, while a shader returned by VertexShader or
 * PixelShader belongs to the caller.
 */
#include "VulkanFixture.h"

#include <cstdlib>
#include <cstring>

namespace {

const char* kPassVs = R"(
struct Out { float4 pos : POSITION; float4 color : COLOR0; };
Out main(float4 pos : POSITION, float4 color : COLOR0) { Out o; o.pos = pos; o.color = color; return o; }
)";
const char* kPassPs = R"(
float4 main(float4 color : COLOR0) : COLOR0 { return color; }
)";

// Takes the pointer by reference so that the member itself becomes null. Null is accepted because
// TearDown also runs after a SetUp that skipped or stopped halfway.
template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

std::vector<DWORD> Compile(const char* source, const char* profile) {
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  HRESULT hr = D3DXCompileShader(source, static_cast<UINT>(strlen(source)), nullptr, nullptr, "main", profile,
                                 0, &code, &errors, nullptr);
  std::vector<DWORD> out;
  if (SUCCEEDED(hr) && code) {
    const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
    // GetBufferSize counts bytes, so 200 bytes become 50 DWORDs. The copy lets the buffer be
    // released below.
    out.assign(p, p + code->GetBufferSize() / 4);
  } else {
    // This failure does not stop the test: the caller gets an empty vector, creates nothing and
    // returns a null shader.
    ADD_FAILURE() << "compile failed: "
                  << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  }
  if (code) code->Release();
  if (errors) errors->Release();
  return out;
}

}  // namespace

void VulkanTest::SetUp() {
  if (!dmplat::D3D9VulkanAvailable()) GTEST_SKIP() << "no Vulkan driver";
  dmplat::D3D9ResetAdapters();
  dmplat::D3D9SetBackend(dmplat::D3D9Backend::Vulkan);
  d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d_, nullptr);
  D3DPRESENT_PARAMETERS pp = Params();
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev_),
            D3D_OK);
  ASSERT_EQ(dmplat::D3D9BackendName(dev_), "vulkan");
}

D3DPRESENT_PARAMETERS VulkanTest::Params() {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = kWidth;
  pp.BackBufferHeight = kHeight;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  return pp;
}

void VulkanTest::TearDown() {
  // Objects made by the device go first, then the device, then the interface that created it.
  SafeRelease(decl_);
  SafeRelease(vs_);
  SafeRelease(ps_);
  SafeRelease(dev_);
  SafeRelease(d3d_);
  dmplat::D3D9SetBackend(dmplat::D3D9Backend::Automatic);
}

IDirect3DVertexShader9* VulkanTest::VertexShader(const char* source) {
  std::vector<DWORD> code = Compile(source, "vs_3_0");
  IDirect3DVertexShader9* s = nullptr;
  if (!code.empty()) {
    EXPECT_EQ(dev_->CreateVertexShader(code.data(), &s), D3D_OK);
  }
  return s;
}

IDirect3DPixelShader9* VulkanTest::PixelShader(const char* source) {
  std::vector<DWORD> code = Compile(source, "ps_3_0");
  IDirect3DPixelShader9* s = nullptr;
  if (!code.empty()) {
    EXPECT_EQ(dev_->CreatePixelShader(code.data(), &s), D3D_OK);
  }
  return s;
}

void VulkanTest::UsePassThrough() {
  if (!vs_) vs_ = VertexShader(kPassVs);
  if (!ps_) ps_ = PixelShader(kPassPs);
  if (!decl_) {
    // The colour starts at byte 16, after the four floats of Vertex. D3DCOLOR reaches the shader
    // as four floats from 0 to 1, so it fits the float4 input.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        D3DDECL_END()};
    EXPECT_EQ(dev_->CreateVertexDeclaration(elements, &decl_), D3D_OK);
  }
  // Bound on every call, though created once, so a test can use its own shaders and come back to
  // these.
  dev_->SetVertexDeclaration(decl_);
  dev_->SetVertexShader(vs_);
  dev_->SetPixelShader(ps_);
}

void VulkanTest::DrawTriangles(const std::vector<Vertex>& vertices) {
  EXPECT_EQ(dev_->BeginScene(), D3D_OK);
  EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(vertices.size() / 3), vertices.data(),
                                  sizeof(Vertex)),
            D3D_OK);
  EXPECT_EQ(dev_->EndScene(), D3D_OK);
}

std::vector<VulkanTest::Vertex> VulkanTest::Quad(float x0, float y0, float x1, float y1, float z,
                                                 DWORD color) {
  // Direct3D 9 covers a pixel whose centre (an integer coordinate) is inside: edges half a pixel out.
  const float l = ClipX(x0 - 0.5f), r = ClipX(x1 - 0.5f), t = ClipY(y0 - 0.5f), b = ClipY(y1 - 0.5f);
  // Both triangles run clockwise on screen, so the default culling keeps them. With w at 1, z is
  // the depth itself.
  return {{l, t, z, 1, color}, {r, t, z, 1, color}, {l, b, z, 1, color},
          {r, t, z, 1, color}, {r, b, z, 1, color}, {l, b, z, 1, color}};
}

std::vector<DWORD> VulkanTest::Read(IDirect3DSurface9* target) {
  D3DSURFACE_DESC desc;
  target->GetDesc(&desc);
  IDirect3DSurface9* copy = nullptr;
  std::vector<DWORD> out;
  // GetRenderTargetData needs a system memory surface of the same size and format as the target.
  if (dev_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                        nullptr) != D3D_OK)
    return out;
  EXPECT_EQ(dev_->GetRenderTargetData(target, copy), D3D_OK);
  D3DLOCKED_RECT lr;
  if (copy->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
    for (UINT y = 0; y < desc.Height; ++y) {
      // Pitch is in bytes and may exceed the width of a row, so rows are stepped as bytes. The
      // result has no padding, which At relies on.
      const DWORD* row = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch);
      out.insert(out.end(), row, row + desc.Width);
    }
    copy->UnlockRect();
  }
  copy->Release();
  return out;
}

std::vector<DWORD> VulkanTest::ReadBackBuffer() {
  IDirect3DSurface9* back = nullptr;
  dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  std::vector<DWORD> out = Read(back);
  // GetBackBuffer added a reference, which would keep the surface alive past the test.
  back->Release();
  return out;
}

bool VulkanTest::Near(DWORD a, DWORD b, int tolerance) {
  // Compares all four bytes, the top one included. With tolerance 2, 0x10 and 0x12 match but 0x10
  // and 0x13 do not.
  for (int shift = 0; shift < 32; shift += 8) {
    const int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}
