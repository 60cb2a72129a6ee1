// A small recording device for the effect and constant-table tests: it keeps the states, textures, shaders
// and float constants set on it and answers them back; every other call returns E_NOTIMPL.
#pragma once

#include <d3d9.h>

#include <atomic>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace shadertest {

// Reference counting shared by the fakes.
template <class Interface>
class Counted : public Interface {
 public:
  // No other interface can be reached through a fake, not even IUnknown; the out pointer is
  // cleared and no reference is taken, so the caller has nothing to release.
  HRESULT QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // The new count is kept in a local because refs is gone once delete this has run. An object
  // whose count can reach zero must therefore have been made with new.
  ULONG Release() override {
    ULONG left = --refs;
    if (!left) delete this;
    return left;
  }
  // Starts at 1, the creator's own reference. A texture made with new and then bound with
  // SetTexture stands at 2; the creator's Release brings it to 1, and unbinding it brings it to 0
  // and deletes it.
  std::atomic<ULONG> refs{1};
};

// Serves as a pointer that can be bound, counted and compared, with no pixels behind it. It
// reports D3DRTYPE_TEXTURE but implements only IDirect3DBaseTexture9, so it must not be cast to
// IDirect3DTexture9.
class FakeTexture : public Counted<IDirect3DBaseTexture9> {
 public:
  HRESULT GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
  HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT FreePrivateData(REFGUID) override { return E_NOTIMPL; }
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD SetLOD(DWORD) override { return 0; }
  DWORD GetLOD() override { return 0; }
  DWORD GetLevelCount() override { return 1; }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override { return E_NOTIMPL; }
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return D3DTEXF_NONE; }
  void GenerateMipSubLevels() override {}
};

// Keeps its own copy of the token stream, so the caller's array may go away after creation, and
// hands the same tokens back through GetFunction.
template <class Interface>
class FakeShader : public Counted<Interface> {
 public:
  // Finds the length by scanning for the end token 0x0000FFFF, since no size is passed in. The
  // scan compares whole DWORDs without parsing instructions, so the stream must contain that token
  // and is cut at its first occurrence.
  explicit FakeShader(const DWORD* f) {
    size_t n = 0;
    while (f[n] != 0x0000FFFF) ++n;
    // The + 1 keeps the end token in the copy. For {0xFFFE0200, 0x0000FFFF} the scan stops at n =
    // 1, two DWORDs are stored and GetFunction reports 8 bytes.
    function.assign(f, f + n + 1);
  }
  HRESULT GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
  // Meant to be called twice: with null data to learn the size in bytes, then with a buffer. The
  // incoming *size is not read, so the buffer must already have room for the whole function.
  HRESULT GetFunction(void* data, UINT* size) override {
    if (!size) return D3DERR_INVALIDCALL;
    if (data) std::memcpy(data, function.data(), function.size() * 4);
    *size = static_cast<UINT>(function.size() * 4);
    return D3D_OK;
  }
  std::vector<DWORD> function;
};

class RecordingDevice : public Counted<IDirect3DDevice9> {
 public:
  // One register is four floats: 256 vertex registers make 1024 floats and 224 pixel registers
  // make 896, all zero until set.
  RecordingDevice() : vsConstants(256 * 4, 0.0f), psConstants(224 * 4, 0.0f) {}
  // Gives back the references that SetTexture and Swap took. Unbound stages can remain in the map
  // as null entries, hence the check.
  ~RecordingDevice() override {
    for (auto& t : textures)
      if (t.second) t.second->Release();
    if (vertexShader) vertexShader->Release();
    if (pixelShader) pixelShader->Release();
  }

  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    renderStates[state] = value;
    // Counts calls rather than changes: setting the same value twice adds two, which lets a test
    // notice redundant state setting.
    ++renderStateCalls;
    return D3D_OK;
  }
  // A state that was never set reads as 0, not as its Direct3D default. The count check keeps
  // operator[] from inserting an entry, so renderStates holds only states that were really set.
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {
    *value = renderStates.count(state) ? renderStates[state] : 0;
    return D3D_OK;
  }
  HRESULT SetSamplerState(DWORD stage, D3DSAMPLERSTATETYPE type, DWORD value) override {
    samplerStates[{stage, type}] = value;
    return D3D_OK;
  }
  HRESULT GetSamplerState(DWORD stage, D3DSAMPLERSTATETYPE type, DWORD* value) override {
    // Uses find so that a read adds no entry to samplerStates; an unset state reads as 0.
    auto it = samplerStates.find({stage, type});
    *value = it == samplerStates.end() ? 0 : it->second;
    return D3D_OK;
  }
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override {
    // The new texture is referenced before the old one is released, in case they are the same
    // object. If the stage holds its only reference, the count goes 1, 2, 1; the other way round
    // it would reach 0 and the texture would be deleted while being bound.
    if (texture) texture->AddRef();
    // The operator[] lookup creates a null entry for a stage used for the first time, so nothing
    // is released then.
    if (textures[stage]) textures[stage]->Release();
    textures[stage] = texture;
    return D3D_OK;
  }
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override {
    *texture = textures.count(stage) ? textures[stage] : nullptr;
    // The caller receives its own reference and must release it, as with the real interface.
    if (*texture) (*texture)->AddRef();
    return D3D_OK;
  }
  HRESULT CreateVertexShader(const DWORD* f, IDirect3DVertexShader9** s) override {
    // The high word of the first token tells the shader kind: 0xFFFE0200 masks to 0xFFFE0000 and
    // is accepted, while a pixel shader's 0xFFFF0200 is refused. The null tests come first so f[0]
    // is read only from a real pointer. On refusal *s is left untouched.
    if (!f || !s || (f[0] & 0xFFFF0000) != 0xFFFE0000) return D3DERR_INVALIDCALL;
    *s = new FakeShader<IDirect3DVertexShader9>(f);
    return D3D_OK;
  }
  HRESULT CreatePixelShader(const DWORD* f, IDirect3DPixelShader9** s) override {
    // Same test with the pixel shader marker 0xFFFF. The new shader starts with one reference,
    // which belongs to the caller; the device takes its own only in SetPixelShader.
    if (!f || !s || (f[0] & 0xFFFF0000) != 0xFFFF0000) return D3DERR_INVALIDCALL;
    *s = new FakeShader<IDirect3DPixelShader9>(f);
    return D3D_OK;
  }
  HRESULT SetVertexShader(IDirect3DVertexShader9* s) override { return Swap(&vertexShader, s); }
  HRESULT GetVertexShader(IDirect3DVertexShader9** s) override { return Get(vertexShader, s); }
  HRESULT SetPixelShader(IDirect3DPixelShader9* s) override { return Swap(&pixelShader, s); }
  HRESULT GetPixelShader(IDirect3DPixelShader9** s) override { return Get(pixelShader, s); }
  // Both start and count are in registers of four floats, so data must hold count * 4 floats.
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override {
    return Write(&vsConstants, start, data, count);
  }
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override {
    return Write(&psConstants, start, data, count);
  }

  std::map<DWORD, DWORD> renderStates;
  std::map<std::pair<DWORD, DWORD>, DWORD> samplerStates;
  // Each non-null pointer here owns one reference. Writing to the map directly, without AddRef,
  // would upset the count when the stage is rebound or the device destroyed.
  std::map<DWORD, IDirect3DBaseTexture9*> textures;
  IDirect3DVertexShader9* vertexShader = nullptr;
  IDirect3DPixelShader9* pixelShader = nullptr;
  // Register r occupies floats r * 4 to r * 4 + 3, so register 5 begins at index 20.
  std::vector<float> vsConstants, psConstants;
  int renderStateCalls = 0;

 private:
  // Replaces a bound shader, with the same order as SetTexture: reference the new one first, so
  // rebinding the current shader cannot delete it. Passing null unbinds.
  template <class T>
  static HRESULT Swap(T** slot, T* s) {
    if (s) s->AddRef();
    if (*slot) (*slot)->Release();
    *slot = s;
    return D3D_OK;
  }
  // Returns the bound shader with an added reference for the caller, or null with D3D_OK when none
  // is bound.
  template <class T>
  static HRESULT Get(T* slot, T** out) {
    *out = slot;
    if (slot) slot->AddRef();
    return D3D_OK;
  }
  static HRESULT Write(std::vector<float>* regs, UINT start, const float* data, UINT count) {
    if (static_cast<size_t>(start + count) * 4 > regs->size()) return D3DERR_INVALIDCALL;
    // The offset counts floats, four to a register, while the length counts bytes, sixteen to a
    // register. A call refused above returns before this copy and leaves the registers as they
    // were.
    std::memcpy(regs->data() + start * 4, data, count * 16);
    return D3D_OK;
  }

 public:
  // From here on the overrides exist so that the class is not abstract. They ignore their
  // arguments and leave out parameters unwritten, so a caller must check the result first. Those
  // that don't return an HRESULT give 0 or do nothing.
  HRESULT TestCooperativeLevel() override { return E_NOTIMPL; }
  UINT GetAvailableTextureMem() override { return 0; }
  HRESULT EvictManagedResources() override { return E_NOTIMPL; }
  HRESULT GetDirect3D(IDirect3D9**) override { return E_NOTIMPL; }
  HRESULT GetDeviceCaps(D3DCAPS9*) override { return E_NOTIMPL; }
  HRESULT GetDisplayMode(UINT, D3DDISPLAYMODE*) override { return E_NOTIMPL; }
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS*) override { return E_NOTIMPL; }
  HRESULT SetCursorProperties(UINT, UINT, IDirect3DSurface9*) override { return E_NOTIMPL; }
  void SetCursorPosition(int, int, DWORD) override {}
  BOOL ShowCursor(BOOL) override { return 0; }
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9**) override {
    return E_NOTIMPL;
  }
  HRESULT GetSwapChain(UINT, IDirect3DSwapChain9**) override { return E_NOTIMPL; }
  UINT GetNumberOfSwapChains() override { return 0; }
  HRESULT Reset(D3DPRESENT_PARAMETERS*) override { return E_NOTIMPL; }
  HRESULT Present(const RECT*, const RECT*, HWND, const RGNDATA*) override { return E_NOTIMPL; }
  HRESULT GetBackBuffer(UINT, UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9**) override { return E_NOTIMPL; }
  HRESULT GetRasterStatus(UINT, D3DRASTER_STATUS*) override { return E_NOTIMPL; }
  HRESULT SetDialogBoxMode(BOOL) override { return E_NOTIMPL; }
  void SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP*) override {}
  void GetGammaRamp(UINT, D3DGAMMARAMP*) override {}
  // The Create calls below make no objects; a test that needs something to bind makes a
  // FakeTexture itself.
  HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9**, HANDLE*) override {
    return E_NOTIMPL;
  }
  HRESULT CreateCubeTexture(UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DCubeTexture9**,
                            HANDLE*) override {
    return E_NOTIMPL;
  }
  HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9**, HANDLE*) override {
    return E_NOTIMPL;
  }
  HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer9**, HANDLE*) override {
    return E_NOTIMPL;
  }
  HRESULT CreateRenderTarget(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9**,
                             HANDLE*) override {
    return E_NOTIMPL;
  }
  HRESULT CreateDepthStencilSurface(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                                    IDirect3DSurface9**, HANDLE*) override {
    return E_NOTIMPL;
  }
  HRESULT UpdateSurface(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const POINT*) override {
    return E_NOTIMPL;
  }
  HRESULT UpdateTexture(IDirect3DBaseTexture9*, IDirect3DBaseTexture9*) override { return E_NOTIMPL; }
  HRESULT GetRenderTargetData(IDirect3DSurface9*, IDirect3DSurface9*) override { return E_NOTIMPL; }
  HRESULT GetFrontBufferData(UINT, IDirect3DSurface9*) override { return E_NOTIMPL; }
  HRESULT StretchRect(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const RECT*,
                      D3DTEXTUREFILTERTYPE) override {
    return E_NOTIMPL;
  }
  HRESULT ColorFill(IDirect3DSurface9*, const RECT*, D3DCOLOR) override { return E_NOTIMPL; }
  HRESULT CreateOffscreenPlainSurface(UINT, UINT, D3DFORMAT, D3DPOOL, IDirect3DSurface9**, HANDLE*) override {
    return E_NOTIMPL;
  }
  HRESULT SetRenderTarget(DWORD, IDirect3DSurface9*) override { return E_NOTIMPL; }
  HRESULT GetRenderTarget(DWORD, IDirect3DSurface9**) override { return E_NOTIMPL; }
  HRESULT SetDepthStencilSurface(IDirect3DSurface9*) override { return E_NOTIMPL; }
  HRESULT GetDepthStencilSurface(IDirect3DSurface9**) override { return E_NOTIMPL; }
  HRESULT BeginScene() override { return E_NOTIMPL; }
  HRESULT EndScene() override { return E_NOTIMPL; }
  HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return E_NOTIMPL; }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return E_NOTIMPL; }
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX*) override { return E_NOTIMPL; }
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return E_NOTIMPL; }
  HRESULT SetViewport(const D3DVIEWPORT9*) override { return E_NOTIMPL; }
  HRESULT GetViewport(D3DVIEWPORT9*) override { return E_NOTIMPL; }
  HRESULT SetMaterial(const D3DMATERIAL9*) override { return E_NOTIMPL; }
  HRESULT GetMaterial(D3DMATERIAL9*) override { return E_NOTIMPL; }
  HRESULT SetLight(DWORD, const D3DLIGHT9*) override { return E_NOTIMPL; }
  HRESULT GetLight(DWORD, D3DLIGHT9*) override { return E_NOTIMPL; }
  HRESULT LightEnable(DWORD, BOOL) override { return E_NOTIMPL; }
  HRESULT GetLightEnable(DWORD, BOOL*) override { return E_NOTIMPL; }
  HRESULT SetClipPlane(DWORD, const float*) override { return E_NOTIMPL; }
  HRESULT GetClipPlane(DWORD, float*) override { return E_NOTIMPL; }
  HRESULT GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD*) override { return E_NOTIMPL; }
  // Unlike sampler states, texture stage states are not recorded, and setting one fails.
  HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return E_NOTIMPL; }
  HRESULT ValidateDevice(DWORD*) override { return E_NOTIMPL; }
  HRESULT SetScissorRect(const RECT*) override { return E_NOTIMPL; }
  HRESULT GetScissorRect(RECT*) override { return E_NOTIMPL; }
  HRESULT SetSoftwareVertexProcessing(BOOL) override { return E_NOTIMPL; }
  BOOL GetSoftwareVertexProcessing() override { return 0; }
  HRESULT SetNPatchMode(float) override { return E_NOTIMPL; }
  float GetNPatchMode() override { return 0; }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override { return E_NOTIMPL; }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT) override { return E_NOTIMPL; }
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE, UINT, const void*, UINT) override { return E_NOTIMPL; }
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*, D3DFORMAT, const void*,
                                 UINT) override {
    return E_NOTIMPL;
  }
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9*, IDirect3DVertexDeclaration9**) override {
    return E_NOTIMPL;
  }
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9*) override { return E_NOTIMPL; }
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9**) override { return E_NOTIMPL; }
  HRESULT SetFVF(DWORD) override { return E_NOTIMPL; }
  HRESULT GetFVF(DWORD*) override { return E_NOTIMPL; }
  // Float constants can be set but not read back through the device; tests look in vsConstants
  // instead.
  HRESULT GetVertexShaderConstantF(UINT, float*, UINT) override { return E_NOTIMPL; }
  // Integer and boolean constants are refused, so code under test that checks results will see a
  // failure here.
  HRESULT SetVertexShaderConstantI(UINT, const int*, UINT) override { return E_NOTIMPL; }
  HRESULT GetVertexShaderConstantI(UINT, int*, UINT) override { return E_NOTIMPL; }
  HRESULT SetVertexShaderConstantB(UINT, const BOOL*, UINT) override { return E_NOTIMPL; }
  HRESULT GetVertexShaderConstantB(UINT, BOOL*, UINT) override { return E_NOTIMPL; }
  HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9*, UINT, UINT) override { return E_NOTIMPL; }
  HRESULT GetStreamSource(UINT, IDirect3DVertexBuffer9**, UINT*, UINT*) override { return E_NOTIMPL; }
  HRESULT SetStreamSourceFreq(UINT, UINT) override { return E_NOTIMPL; }
  HRESULT GetStreamSourceFreq(UINT, UINT*) override { return E_NOTIMPL; }
  HRESULT SetIndices(IDirect3DIndexBuffer9*) override { return E_NOTIMPL; }
  HRESULT GetIndices(IDirect3DIndexBuffer9**) override { return E_NOTIMPL; }
  // As for vertex constants, the values are to be read from psConstants.
  HRESULT GetPixelShaderConstantF(UINT, float*, UINT) override { return E_NOTIMPL; }
  HRESULT SetPixelShaderConstantI(UINT, const int*, UINT) override { return E_NOTIMPL; }
  HRESULT GetPixelShaderConstantI(UINT, int*, UINT) override { return E_NOTIMPL; }
  HRESULT SetPixelShaderConstantB(UINT, const BOOL*, UINT) override { return E_NOTIMPL; }
  HRESULT GetPixelShaderConstantB(UINT, BOOL*, UINT) override { return E_NOTIMPL; }
  HRESULT CreateQuery(D3DQUERYTYPE, IDirect3DQuery9**) override { return E_NOTIMPL; }
};

}  // namespace shadertest
