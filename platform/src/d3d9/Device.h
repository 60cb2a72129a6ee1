// The Direct3D 9 device: the front end that keeps the state and the Direct3D 9 rules and hands clears and
// draws to its back end.
#pragma once

#include <d3d9.h>
#include <platform/D3D9Test.h>

#include <memory>
#include <string>
#include <vector>

#include "Adapter.h"
#include "Backend.h"
#include "Buffer.h"
#include "DeviceState.h"
#include "DrawCall.h"
#include "Query.h"
#include "Shader.h"
#include "Surface.h"
#include "SwapChain.h"
#include "Texture.h"
#include "VertexDeclaration.h"

namespace dmplat::d3d9 {

class Direct3D;

// Checks each clear and draw against state_ and the adapter's caps, then passes it to backend_ as
// the DeviceState plus a ClearCall or DrawCall. coop_ decides what becomes of accepted work: while
// it is not Ok, clears and draws return D3D_OK and do nothing. Surface copies and fills work on
// the surfaces' own memory instead, after SyncFor has brought it up to date. Back end results pass
// through Checked, which turns unexpected failures into device loss. Objects come back from the
// application as bare interface pointers and must be matched to this device before use.
class Device final : public IDirect3DDevice9 {
 public:
  Device(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior);
  // Creates the implicit swap chains and depth surface; the parameters are completed in place.
  HRESULT Init(D3DPRESENT_PARAMETERS* pp);

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IDirect3DDevice9
  HRESULT TestCooperativeLevel() override;
  UINT GetAvailableTextureMem() override;
  HRESULT EvictManagedResources() override;
  HRESULT GetDirect3D(IDirect3D9** ppD3D9) override;
  HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override;
  HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
  HRESULT SetCursorProperties(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) override;
  void SetCursorPosition(int X, int Y, DWORD Flags) override;
  BOOL ShowCursor(BOOL bShow) override;
  HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pPresentationParameters,
                                    IDirect3DSwapChain9** pSwapChain) override;
  HRESULT GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override;
  UINT GetNumberOfSwapChains() override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
  HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                  const RGNDATA* pDirtyRegion) override;
  HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                        IDirect3DSurface9** ppBackBuffer) override;
  HRESULT GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override;
  HRESULT SetDialogBoxMode(BOOL bEnableDialogs) override;
  void SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override;
  void GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override;
  HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                        IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
  HRESULT CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                            IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override;
  HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                             IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override;
  HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                            IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
  HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                             DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                             HANDLE* pSharedHandle) override;
  HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                    D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality, BOOL Discard,
                                    IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
  HRESULT UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                        IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9* pSourceTexture,
                        IDirect3DBaseTexture9* pDestinationTexture) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override;
  HRESULT GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override;
  HRESULT StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                      IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                      D3DTEXTUREFILTERTYPE Filter) override;
  HRESULT ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override;
  HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                      IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
  HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
  HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;
  // Scenes do not nest: a second call before EndScene fails with D3DERR_INVALIDCALL and leaves the
  // open scene as it was. The draws need an open scene, and a depth StretchRect needs a closed
  // one.
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  // Needs no open scene, unlike the draws.
  HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                DWORD Stencil) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* pViewport) override;
  HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) override;
  HRESULT GetMaterial(D3DMATERIAL9* pMaterial) override;
  HRESULT SetLight(DWORD Index, const D3DLIGHT9* pLight) override;
  HRESULT GetLight(DWORD Index, D3DLIGHT9* pLight) override;
  HRESULT LightEnable(DWORD Index, BOOL Enable) override;
  HRESULT GetLightEnable(DWORD Index, BOOL* pEnable) override;
  HRESULT SetClipPlane(DWORD Index, const float* pPlane) override;
  HRESULT GetClipPlane(DWORD Index, float* pPlane) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
  HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
  HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
  HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
  HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
  HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
  HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
  HRESULT ValidateDevice(DWORD* pNumPasses) override;
  HRESULT SetScissorRect(const RECT* pRect) override;
  HRESULT GetScissorRect(RECT* pRect) override;
  HRESULT SetSoftwareVertexProcessing(BOOL bSoftware) override;
  BOOL GetSoftwareVertexProcessing() override;
  HRESULT SetNPatchMode(float nSegments) override;
  float GetNPatchMode() override;
  // The four draw methods differ in how they fill a DrawCall; SubmitDraw does the common checks,
  // the counting and the hand-over to the back end.
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                               UINT NumVertices, UINT startIndex, UINT primCount) override;
  // Once the arguments pass the first check, stream 0 is unbound whether the draw succeeds or not,
  // so a caller must set the stream again before the next draw from a buffer.
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                          const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override;
  // Unbinds the index buffer as well as stream 0, under the same condition as DrawPrimitiveUP.
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                 UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                 const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                  IDirect3DVertexDeclaration9** ppDecl) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;
  HRESULT SetFVF(DWORD FVF) override;
  HRESULT GetFVF(DWORD* pFVF) override;
  HRESULT CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** ppShader) override;
  HRESULT SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData,
                                   UINT Vector4fCount) override;
  HRESULT GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
  HRESULT SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
  HRESULT GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
  HRESULT SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
  HRESULT GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;
  HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                          UINT Stride) override;
  HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                          UINT* pStride) override;
  HRESULT SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override;
  HRESULT GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;
  HRESULT CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** ppShader) override;
  HRESULT SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData,
                                  UINT Vector4fCount) override;
  HRESULT GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
  HRESULT SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
  HRESULT GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
  HRESULT SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
  HRESULT GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;
  HRESULT CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override;

  // ---- For the objects and the test controls ----
  void Track(Object* object) { objects_.push_back(object); }
  // objects_ holds raw pointers, so an object must be taken out before its memory goes, or the
  // list keeps a dangling entry.
  void Untrack(Object* object);
  D3DCAPS9 Caps() const;
  UINT adapter() const { return adapter_; }
  // Consumes a pending creation or lock fault.
  HRESULT TakeCreateFault();
  HRESULT TakeLockFault();
  HRESULT TakeAllocationFault();
  // Carries no HRESULT, unlike the other faults. For an object left without memory, Admit picks
  // the code from the pool.
  void FailNextAllocation() { failAllocation_ = true; }
  // Finishes the creation of `object`: its memory is there and what the default pool holds fits the
  // adapter's video memory; otherwise the object goes and the answer is the memory error.
  template <class T, class I>
  HRESULT Admit(T* object, D3DPOOL pool, I** out);
  // The flag is tested inline, so with recording off a call costs little more than building its
  // arguments. Numbers travel as doubles, which hold any 32-bit integer exactly.
  void Record(const char* name, std::initializer_list<double> args, const char* text = nullptr) {
    if (recording_) RecordSlow(name, args, text);
  }
  void RecordText(const char* name, const std::string& text);
  bool recording() const { return recording_; }
  // Clears the log when turned off as well as when turned on, so read calls() before stopping the
  // recording.
  void SetRecording(bool on) {
    recording_ = on;
    calls_.clear();
  }
  // A reference to the live log, not a copy: later recorded calls add to it and SetRecording
  // empties it.
  std::vector<D3D9Call>& calls() { return calls_; }
  D3D9Stats& stats() { return stats_; }
  LONG LiveObjects() const;
  UINT64 DefaultPoolBytes() const;
  void Lose(UINT checks);
  // A fullscreen device's window lost the focus: lost until it comes back, then waiting for Reset.
  void FocusLost();
  void FocusBack();
  HWND focusWindow() const { return focus_; }
  // The fault waits in failCreate_ until a creation takes it. The texture, buffer and surface
  // creators first check the out pointer and the shared handle, so a call refused there leaves the
  // fault pending, while one with a bad size or format still uses it up.
  void FailNextCreate(HRESULT hr) { failCreate_ = hr; }
  void FailNextLock(HRESULT hr) { failLock_ = hr; }
  void FailNextReset(HRESULT hr) { failReset_ = hr; }
  SwapChain* Chain(UINT i);
  HRESULT TestCooperativeLevelQuiet() const;
  bool InScene() const { return inScene_; }
  void OnPresent();
  const DeviceState& state() const { return state_; }
  // Dereferences backend_, so a back end must be in place before this is called; clears and draws
  // rely on the same.
  Backend& backend() { return *backend_; }
  // Brings the memory of the surfaces up to date before the front end reads or writes there.
  HRESULT SyncFor(Surface* a, Surface* b = nullptr);
  // Takes ownership. The assignment destroys the previous back end, so references obtained from
  // backend() are dead afterwards.
  void SetBackend(std::unique_ptr<Backend> backend) { backend_ = std::move(backend); }

 private:
  // Private, so outside code can neither delete the device nor put it on the stack; its life ends
  // from inside, by way of the reference count.
  ~Device();
  void RecordSlow(const char* name, std::initializer_list<double> args, const char* text);
  HRESULT CompleteParams(D3DPRESENT_PARAMETERS* pp, bool forSwapChain) const;
  HRESULT BuildImplicit(D3DPRESENT_PARAMETERS* pp);
  void DestroyImplicit();
  void SetDefaults();
  void UnbindAll();
  // A null answer means the surface cannot be used here, and the copy, fill and bind methods turn
  // it into D3DERR_INVALIDCALL.
  Surface* SurfaceOf(IDirect3DSurface9* surface) const;
  template <class T, class I>
  T* Own(I* iface) const;
  // Takes the call by const reference and works on a copy when it adds the vertex count, so the
  // caller's DrawCall stays unchanged.
  HRESULT SubmitDraw(const DrawCall& call);
  // What the back end answered, with its failures turned into device loss.
  HRESULT Checked(HRESULT hr);

  // Reads state_ without changing it, so a draw refused here leaves the bindings as they were.
  HRESULT ValidateStreams(const DrawCall& call, UINT maxVertex) const;
  bool StateKnown(D3DRENDERSTATETYPE state) const;
  // The setters store the new object in its slot first and then call this with both pointers.
  // Either may be null: the new one when a slot is emptied, the old one when it was empty.
  void BindSlot(Object* newObject, Object* oldObject);
  UINT DepthChains() const;

  // Starts at 1, the reference that belongs to whoever creates the device.
  LONG refs_ = 1;
  Direct3D* d3d_;
  UINT adapter_;
  D3DDEVTYPE type_;
  HWND focus_;
  DWORD behavior_;
  // Raw pointers: destroying the vector releases no chain, so that has to be done explicitly.
  std::vector<SwapChain*> implicit_;
  Surface* autoDepth_ = nullptr;
  // Filled by Track. The entries are not owning, so this list keeps nothing alive.
  std::vector<Object*> objects_;
  // Everything a clear or draw depends on besides its own arguments; the back end receives it
  // whole with each call.
  DeviceState state_;
  bool inScene_ = false;
  // Work reaches the back end only in Ok. In the other two states clears and draws are still
  // validated, then dropped with D3D_OK, while GetRenderTargetData reports D3DERR_DEVICELOST.
  enum class Coop { Ok, Lost, NotReset } coop_ = Coop::Ok;
  UINT lostChecks_ = 0;
  bool away_ = false;  // lost for a focus loss that has not ended
  // S_OK means no fault is pending, here and in the two fields below.
  HRESULT failCreate_ = S_OK;
  HRESULT failLock_ = S_OK;
  HRESULT failReset_ = S_OK;
  bool failAllocation_ = false;
  // GetFrontBufferData switches this off for a moment, so the chain's method it calls adds no
  // second entry to the log.
  bool recording_ = false;
  std::vector<D3D9Call> calls_;
  // EndScene and SubmitDraw add to these. Refused draws go to failedDraws, and draws dropped by a
  // lost device are in neither count.
  D3D9Stats stats_{};
  bool cursorVisible_ = false;
  // Members are destroyed in reverse order, so the back end goes before state_, objects_ and
  // stats_ and can still find them intact in its destructor.
  std::unique_ptr<Backend> backend_;
  bool destroying_ = false;
};

// Last step of the resource creators. On failure the object is released and *out stays null, so
// the caller of the API has nothing to clean up.
template <class T, class I>
HRESULT Device::Admit(T* object, D3DPOOL pool, I** out) {
  *out = nullptr;
  HRESULT hr = D3D_OK;
  // The pool decides the code: a default pool object without memory reports
  // D3DERR_OUTOFVIDEOMEMORY, one in another pool E_OUTOFMEMORY.
  if (!object->Allocated()) {
    hr = pool == D3DPOOL_DEFAULT ? D3DERR_OUTOFVIDEOMEMORY : E_OUTOFMEMORY;
  } else if (object->DefaultPoolBytes() > 0) {
    // The limit applies to the device's whole default pool, not to this object alone: with 64 MB
    // available and 70 MB held in total, even a small texture is turned away. Without an adapter
    // configuration there is no limit. Objects that hold no default pool bytes skip the test.
    D3D9AdapterConfig a;
    if (AdapterConfig(adapter_, &a) && DefaultPoolBytes() > a.availableTextureMem)
      hr = D3DERR_OUTOFVIDEOMEMORY;
  }
  if (FAILED(hr)) {
    // Gives up the creation reference. On success that same reference passes to the caller, which
    // is why no AddRef follows below.
    object->Release();
    return hr;
  }
  *out = object;
  return D3D_OK;
}

// The object behind an interface pointer when it belongs to this device.
template <class T, class I>
T* Device::Own(I* iface) const {
  // Null input gives null output, so callers that accept null must tell it apart from a foreign
  // object themselves.
  if (!iface) return nullptr;
  // A checked cast, as the application may pass an interface implemented by some other class; that
  // gives null rather than a wrong pointer.
  T* object = dynamic_cast<T*>(iface);
  // An object of the right type made by another device is refused too.
  return object && object->device() == this ? object : nullptr;
}

}  // namespace dmplat::d3d9
