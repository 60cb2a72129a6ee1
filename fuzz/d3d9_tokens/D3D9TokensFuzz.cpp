// The device's shader token walk and vertex-declaration checks on any input.
//
// Byte 0 chooses what the rest is:
//   bit 0    0: shader tokens, 1: vertex elements (8 bytes each; the end marker is appended)
//   bit 1    pixel shader (tokens)
//   bits 2-3 highest version accepted: 1.1, 1.4, 2.0, 3.0 (tokens)
// Tokens are copied into a block of exactly their size, so a read past the given count is caught by the
// sanitizers.
#include <d3d9.h>
#include <platform/D3D9Test.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

IDirect3DDevice9* Device() {
  static IDirect3DDevice9* device = [] {
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) std::abort();
    D3DPRESENT_PARAMETERS params{};
    params.BackBufferWidth = 16;
    params.BackBufferHeight = 16;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.hDeviceWindow = reinterpret_cast<HWND>(static_cast<intptr_t>(1));
    params.Windowed = TRUE;
    IDirect3DDevice9* d = nullptr;
    if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, params.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                 &params, &d)))
      std::abort();
    d3d->Release();
    return d;
  }();
  return device;
}

template <class Shader>
void CheckShader(HRESULT hr, Shader* shader, size_t length) {
  if (FAILED(hr)) {
    if (shader) std::abort();
    return;
  }
  UINT size = 0;
  if (!shader || FAILED(shader->GetFunction(nullptr, &size)) || size != length * sizeof(DWORD)) std::abort();
  shader->Release();
}

void Tokens(uint8_t mode, const uint8_t* data, size_t size) {
  const bool pixel = mode & 2;
  static const DWORD kVersions[] = {0x0101, 0x0104, 0x0200, 0x0300};
  const DWORD maxVersion = (pixel ? 0xFFFF0000u : 0xFFFE0000u) | kVersions[(mode >> 2) & 3];
  const size_t count = size / sizeof(DWORD);
  std::vector<DWORD> tokens(count);
  if (count) std::memcpy(tokens.data(), data, count * sizeof(DWORD));
  size_t length = 12345;
  HRESULT hr =
      dmplat::D3D9CheckShaderTokens(count ? tokens.data() : nullptr, count, pixel, maxVersion, &length);
  if (FAILED(hr)) {
    if (hr != D3DERR_INVALIDCALL || length != 0) std::abort();
    return;
  }
  if (length < 2 || length > count || tokens[length - 1] != 0x0000FFFFu) std::abort();
  // The walk ends where the stream's own end token is: the same answer with exactly that many tokens, none
  // with fewer.
  size_t again = 0;
  if (dmplat::D3D9CheckShaderTokens(tokens.data(), length, pixel, maxVersion, &again) != D3D_OK ||
      again != length)
    std::abort();
  if (dmplat::D3D9CheckShaderTokens(tokens.data(), length - 1, pixel, maxVersion, &again) == D3D_OK)
    std::abort();
  // The device walks the same stream without a size (its caps allow 3.0) and keeps just those tokens.
  IDirect3DDevice9* device = Device();
  if (pixel) {
    IDirect3DPixelShader9* ps = nullptr;
    HRESULT created = device->CreatePixelShader(tokens.data(), &ps);
    CheckShader(created, ps, length);
  } else {
    IDirect3DVertexShader9* vs = nullptr;
    HRESULT created = device->CreateVertexShader(tokens.data(), &vs);
    CheckShader(created, vs, length);
  }
}

void Elements(const uint8_t* data, size_t size) {
  const size_t n = std::min<size_t>(size / sizeof(D3DVERTEXELEMENT9), MAXD3DDECLLENGTH + 8);
  std::vector<D3DVERTEXELEMENT9> elements(n + 1);
  if (n) std::memcpy(elements.data(), data, n * sizeof(D3DVERTEXELEMENT9));
  elements[n] = D3DVERTEXELEMENT9 D3DDECL_END();
  IDirect3DDevice9* device = Device();
  IDirect3DVertexDeclaration9* decl = nullptr;
  HRESULT hr = device->CreateVertexDeclaration(elements.data(), &decl);
  if (FAILED(hr)) {
    if (decl) std::abort();
    return;
  }
  // What the device kept reads back as given, up to the first end marker.
  UINT count = 0;
  if (!decl || FAILED(decl->GetDeclaration(nullptr, &count)) || count < 1 || count > n + 1) std::abort();
  std::vector<D3DVERTEXELEMENT9> back(count);
  if (FAILED(decl->GetDeclaration(back.data(), &count))) std::abort();
  if (std::memcmp(back.data(), elements.data(), (count - 1) * sizeof(D3DVERTEXELEMENT9)) != 0 ||
      back[count - 1].Stream != 0xFF)
    std::abort();
  if (FAILED(device->SetVertexDeclaration(decl)) || FAILED(device->SetVertexDeclaration(nullptr)))
    std::abort();
  decl->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 256 * 1024) return 0;
  if (data[0] & 1)
    Elements(data + 1, size - 1);
  else
    Tokens(data[0], data + 1, size - 1);
  if (dmplat::D3D9LiveObjects(Device()) != 0) std::abort();
  return 0;
}
