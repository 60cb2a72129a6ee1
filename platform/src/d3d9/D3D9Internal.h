// Internal classes of the headless Direct3D 9 implementation.
#pragma once

#include <d3d9.h>
#include <platform/D3D9Test.h>

#include "VertexSize.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace dmplat::d3d9 {

// Declares the object model of the device and the data a draw needs. COM calls enter through
// ComObject, which passes reference counting to Object and interface lookup to the virtual Query;
// Resource adds pool, usage and private data for surfaces, textures and buffers. DeviceState
// gathers the current settings with raw pointers to the bound objects, and Renderer receives it
// together with a DrawCall. The free functions supply format facts and work on the memory of
// surfaces.
class Device;
class Direct3D;

// ---- Formats (Formats.cpp) ----
struct FormatInfo {
  // A format with 8-byte blocks has 64 bits for 16 texels, so 4 here. Dividing by 8 would give 0
  // bytes, which is why block copies are sized with BlockBytes.
  UINT bits;   // per pixel; per texel for block formats
  bool block;  // 4x4 blocks
  bool depth;
  bool stencil;
  bool lockableDepth;  // a depth format that may be locked
  bool display;        // usable as an adapter (display) format
};
const FormatInfo& GetFormatInfo(D3DFORMAT format);
bool KnownFormat(D3DFORMAT format);
UINT BlockBytes(D3DFORMAT format);  // 8 or 16 for block formats
// Colour packing for fills and filtered copies; false when the format has no colour encoding here.
bool EncodeColor(D3DFORMAT format, const float rgba[4], BYTE* out);
// The result matters to callers: StretchCopy uses it to choose between filtering and copying
// bytes, and Convert writes opaque black on false.
bool DecodeColor(D3DFORMAT format, const BYTE* in, float rgba[4]);
bool EncodeDepth(D3DFORMAT format, float z, DWORD stencil, DWORD stencilMask, bool writeDepth,
                 bool writeStencil, BYTE* inOut);
UINT DeclTypeSize(BYTE type);

// ---- Object bookkeeping ----
// Public references (AddRef/Release) and bindings (the device's own references while an object is set on
// it) are counted apart, as Direct3D 9 does: an object dies when both reach zero. Level surfaces forward
// both to their texture, back buffers of additional swap chains to their swap chain.
class Object {
 public:
  // An object the device owns starts without public references and is not deleted when they end;
  // any other starts with one.
  Object(Device* device, bool deviceOwned);
  // Virtual because objects are also held as Object pointers, such as container_.
  virtual ~Object();
  // A copy would duplicate the counts without anybody holding the references they stand for.
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  ULONG PublicAddRef();
  ULONG PublicRelease();
  void Bind();
  void Unbind();
  // Asks up the chain of containers: a level surface of a texture with 3 public references reports
  // 3, whatever its own refs_ holds.
  LONG PublicRefs() const { return container_ ? container_->PublicRefs() : refs_; }
  Device* device() const { return device_; }
  bool deviceOwned() const { return deviceOwned_; }
  // Stores the pointer without taking a reference.
  void SetContainer(Object* container) { container_ = container; }
  Object* container() const { return container_; }
  // Default-pool bytes this object holds (for memory accounting and the reset rule).
  virtual UINT64 DefaultPoolBytes() const { return 0; }
  // Whether a live object of this kind keeps Reset from succeeding.
  virtual bool BlocksReset() const { return false; }
  // Called by the device when it destroys what it owns.
  void DestroyOwned();

 protected:
  void MaybeDelete();
  // GetDevice of every object kind: the device with a new reference.
  HRESULT GiveDevice(IDirect3DDevice9** ppDevice) const;
  Device* device_;
  Object* container_ = nullptr;
  // Has no default because the start value depends on ownership: 0 for an object the device owns,
  // 1 for others.
  LONG refs_;
  LONG bindings_ = 0;
  bool deviceOwned_;
  bool dead_ = false;
};

// Joins a COM interface with the bookkeeping. Object is the second base, so its address differs
// from the interface pointer; convert between the two with casts that know the full type, never by
// reinterpreting the pointer.
template <class I>
class ComObject : public I, public Object {
 public:
  ComObject(Device* device, bool deviceOwned) : Object(device, deviceOwned) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Query returns a plain pointer without a reference. The result is stored even when null, as
    // COM expects on failure, and the reference is added only after a match.
    void* p = Query(riid);
    *ppv = p;
    if (!p) return E_NOINTERFACE;
    PublicAddRef();
    return S_OK;
  }
  ULONG AddRef() override { return PublicAddRef(); }
  ULONG Release() override { return PublicRelease(); }

 protected:
  // End of the lookup chain: a derived class tests its own identifier and passes others to its
  // base, until null is returned here.
  virtual void* Query(REFIID riid) {
    // The cast goes through I, the base that is a COM interface, so the object gives one IUnknown
    // pointer whichever interface was asked. COM compares identity by that pointer.
    if (riid == IID_IUnknown) return static_cast<IUnknown*>(static_cast<I*>(this));
    return nullptr;
  }
};

// The IDirect3DResource9 part shared by buffers, surfaces and textures.
template <class I>
class Resource : public ComObject<I> {
 public:
  Resource(Device* device, bool deviceOwned, D3DRESOURCETYPE type, D3DPOOL pool, DWORD usage)
      : ComObject<I>(device, deviceOwned), type_(type), pool_(pool), usage_(usage) {}
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT SetPrivateData(REFGUID refguid, const void* pData, DWORD SizeOfData, DWORD Flags) override;
  HRESULT GetPrivateData(REFGUID refguid, void* pData, DWORD* pSizeOfData) override;
  HRESULT FreePrivateData(REFGUID refguid) override;
  DWORD SetPriority(DWORD PriorityNew) override;
  DWORD GetPriority() override { return priority_; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return type_; }
  D3DPOOL pool() const { return pool_; }
  DWORD usage() const { return usage_; }
  // Direct3D 9 wants the application's default-pool resources released before Reset. Objects of
  // the device do not count, and one with a container leaves the answer to that container. Surface
  // replaces this test with its own.
  bool BlocksReset() const override {
    return pool_ == D3DPOOL_DEFAULT && !this->deviceOwned() && !this->container();
  }
  ~Resource() override;

 protected:
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DResource9) return static_cast<IDirect3DResource9*>(this);
    return ComObject<I>::Query(riid);
  }
  // Direct3D 9 lets private data be plain bytes or, with D3DSPD_IUNKNOWN, an interface pointer, so
  // an entry has a place for each. `unknown` is null unless it is set.
  struct PrivateEntry {
    std::vector<BYTE> bytes;
    IUnknown* unknown = nullptr;
  };
  D3DRESOURCETYPE type_;
  D3DPOOL pool_;
  DWORD usage_;
  DWORD priority_ = 0;
  std::vector<std::pair<GUID, PrivateEntry>> privateData_;
};

// One two-dimensional image in memory: the unit that locks, copies, fills and render targets deal
// with. Textures and swap chains are built from these.
class Surface : public Resource<IDirect3DSurface9> {
 public:
  Surface(Device* device, bool deviceOwned, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
          DWORD usage, D3DMULTISAMPLE_TYPE ms, DWORD msQuality, bool lockable);
  HRESULT GetContainer(REFIID riid, void** ppContainer) override;
  HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override;
  HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  HRESULT UnlockRect() override;
  UINT64 DefaultPoolBytes() const override;

  UINT width() const { return width_; }
  UINT height() const { return height_; }
  D3DFORMAT format() const { return format_; }
  // Bytes from one row to the next. It may exceed the bytes of the pixels, so step through rows
  // with it or with At, not with the width.
  UINT pitch() const { return pitch_; }
  BYTE* bits() { return mem_.data(); }
  const BYTE* bits() const { return mem_.data(); }
  size_t size() const { return mem_.size(); }
  bool locked() const { return locked_; }
  D3DMULTISAMPLE_TYPE multiSample() const { return ms_; }
  bool isRenderTarget() const { return (usage_ & D3DUSAGE_RENDERTARGET) != 0; }
  bool isDepth() const { return (usage_ & D3DUSAGE_DEPTHSTENCIL) != 0; }
  // A container alone does not make a texture level, because back buffers of additional swap
  // chains have one too.
  bool isTextureLevel() const { return container_ != nullptr && !backBuffer_; }
  // One-way: a surface marked as a back buffer stays one.
  void SetBackBuffer() { backBuffer_ = true; }
  bool backBuffer() const { return backBuffer_; }
  bool BlocksReset() const override;
  // Byte address of pixel (x, y); for block formats (x, y) must be block-aligned.
  BYTE* At(UINT x, UINT y);

 protected:
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DSurface9) return static_cast<IDirect3DSurface9*>(this);
    return Resource::Query(riid);
  }

 private:
  UINT width_, height_;
  D3DFORMAT format_;
  D3DMULTISAMPLE_TYPE ms_;
  DWORD msQuality_;
  bool lockable_;
  bool backBuffer_ = false;
  UINT pitch_;
  // Pointers from bits() and At lead into this vector, so resizing it would leave them dangling.
  std::vector<BYTE> mem_;
  // A flag rather than a count, unlike the locks_ of a buffer: a surface is either locked or not.
  bool locked_ = false;
};

// Textures: plain (one face) and cube (six faces), each face a chain of level surfaces.
template <class I>
class TextureBase : public Resource<I> {
 public:
  // `faces` is 1 for a plain texture and 6 for a cube; the derived constructors pass it.
  TextureBase(Device* device, D3DRESOURCETYPE type, UINT width, UINT height, UINT levels, UINT faces,
              DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~TextureBase() override;
  DWORD SetLOD(DWORD LODNew) override;
  DWORD GetLOD() override { return lod_; }
  DWORD GetLevelCount() override { return levels_; }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE FilterType) override;
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return autoGenFilter_; }
  void GenerateMipSubLevels() override {}
  UINT64 DefaultPoolBytes() const override;

  // Levels of one face lie together: with 4 levels, face 2 level 1 is entry 2 * 4 + 1 = 9. Neither
  // argument is checked, so callers must keep face below faces() and level below levels().
  Surface* LevelSurface(UINT face, UINT level) { return surfaces_[face * levels_ + level]; }
  UINT levels() const { return levels_; }
  UINT faces() const { return faces_; }
  D3DFORMAT format() const { return format_; }

 protected:
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DBaseTexture9) return static_cast<IDirect3DBaseTexture9*>(this);
    return Resource<I>::Query(riid);
  }
  // Also the stride into surfaces_, so changing it after construction would make LevelSurface find
  // the wrong entries.
  UINT levels_;
  UINT faces_;
  D3DFORMAT format_;
  DWORD lod_ = 0;
  D3DTEXTUREFILTERTYPE autoGenFilter_ = D3DTEXF_LINEAR;
  // Raw pointers to the level surfaces, face by face, each face from level 0 on.
  std::vector<Surface*> surfaces_;
};

// A single face, so a level number is enough to name a surface, and its methods take no face.
class Texture : public TextureBase<IDirect3DTexture9> {
 public:
  Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
      : TextureBase(device, D3DRTYPE_TEXTURE, width, height, levels, 1, usage, format, pool) {}
  HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
  HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
  HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  HRESULT UnlockRect(UINT Level) override;
  HRESULT AddDirtyRect(const RECT* pDirtyRect) override;

 protected:
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DTexture9) return static_cast<IDirect3DTexture9*>(this);
    return TextureBase::Query(riid);
  }
};

// The edge serves as width and height of each face. With 3 levels there are 18 surfaces, and face
// 5 level 2 is the last, at index 17.
class CubeTexture : public TextureBase<IDirect3DCubeTexture9> {
 public:
  CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
      : TextureBase(device, D3DRTYPE_CUBETEXTURE, edge, edge, levels, 6, usage, format, pool) {}
  HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level,
                            IDirect3DSurface9** ppCubeMapSurface) override;
  HRESULT LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                   DWORD Flags) override;
  // Face and level together name the surface, so each face is locked and unlocked on its own.
  HRESULT UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) override;
  HRESULT AddDirtyRect(D3DCUBEMAP_FACES FaceType, const RECT* pDirtyRect) override;

 protected:
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DCubeTexture9) return static_cast<IDirect3DCubeTexture9*>(this);
    return TextureBase::Query(riid);
  }
};

// Either texture kind behind an IDirect3DBaseTexture9 pointer.
struct TextureRef {
  // Texture and CubeTexture come from different instantiations of TextureBase and share no base
  // that offers levels or format. This flat view spares callers a branch on the kind.
  IDirect3DBaseTexture9* iface = nullptr;
  // The same texture as iface, seen from its bookkeeping side; the two addresses can differ.
  Object* object = nullptr;
  D3DRESOURCETYPE type = D3DRTYPE_TEXTURE;
  UINT levels = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  // A plain function pointer carries no object, so pass iface as the first argument. The face must
  // be below `faces` and the level below `levels`.
  Surface* (*level)(IDirect3DBaseTexture9*, UINT face, UINT level) = nullptr;
  UINT faces = 1;
};
bool ResolveTexture(IDirect3DBaseTexture9* texture, Device* device, TextureRef* out);

template <class I, class Desc>
class Buffer : public Resource<I> {
 public:
  // The memory starts zero-filled, at the full length.
  Buffer(Device* device, D3DRESOURCETYPE type, UINT length, DWORD usage, D3DPOOL pool)
      : Resource<I>(device, false, type, pool, usage), mem_(length) {}
  HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
  HRESULT Unlock() override;
  UINT64 DefaultPoolBytes() const override { return this->pool_ == D3DPOOL_DEFAULT ? mem_.size() : 0; }
  // The cast loses nothing, as the vector was sized from a UINT.
  UINT length() const { return static_cast<UINT>(mem_.size()); }
  const BYTE* bytes() const { return mem_.data(); }
  int lockCount() const { return locks_; }

 protected:
  std::vector<BYTE> mem_;
  // A count, so several locks can be open at once; each one needs its Unlock.
  int locks_ = 0;
};

class VertexBuffer : public Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC> {
 public:
  VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
      : Buffer(device, D3DRTYPE_VERTEXBUFFER, length, usage, pool), fvf_(fvf) {}
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override;

 protected:
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DVertexBuffer9) return static_cast<IDirect3DVertexBuffer9*>(this);
    return Buffer::Query(riid);
  }

 private:
  // The vertex format given at creation, kept for GetDesc.
  DWORD fvf_;
};

class IndexBuffer : public Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC> {
 public:
  IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
      : Buffer(device, D3DRTYPE_INDEXBUFFER, length, usage, pool), format_(format) {}
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* pDesc) override;
  // D3DFMT_INDEX16 or D3DFMT_INDEX32 in Direct3D 9, which tells a reader of bytes() whether an
  // index takes two bytes or four.
  D3DFORMAT format() const { return format_; }

 protected:
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DIndexBuffer9) return static_cast<IDirect3DIndexBuffer9*>(this);
    return Buffer::Query(riid);
  }

 private:
  D3DFORMAT format_;
};

// Holds the back buffers and a copy of the picture last shown. The device has an implicit chain of
// its own, and an application may create additional ones.
class SwapChain : public ComObject<IDirect3DSwapChain9> {
 public:
  SwapChain(Device* device, bool implicit, UINT adapter, const D3DPRESENT_PARAMETERS& pp);
  ~SwapChain() override;
  HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                  const RGNDATA* pDirtyRegion, DWORD dwFlags) override;
  HRESULT GetFrontBufferData(IDirect3DSurface9* pDestSurface) override;
  HRESULT GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) override;
  HRESULT GetRasterStatus(D3DRASTER_STATUS* pRasterStatus) override;
  HRESULT GetDisplayMode(D3DDISPLAYMODE* pMode) override;
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
  // A chain the application created must be released before Reset, while the implicit one belongs
  // to the device and does not stand in the way.
  bool BlocksReset() const override { return !deviceOwned_; }
  UINT64 DefaultPoolBytes() const override;

  // Null past the end: with 2 back buffers, index 2 gives null rather than reading outside the
  // vector. Adds no reference.
  Surface* backBuffer(UINT i) { return i < backBuffers_.size() ? backBuffers_[i] : nullptr; }
  bool BackBuffersReferenced() const;
  const D3DPRESENT_PARAMETERS& params() const { return pp_; }
  // A mutable reference, so a caller changes the stored ramp in place.
  D3DGAMMARAMP& gamma() { return gamma_; }
  const std::vector<BYTE>& front() const { return front_; }
  UINT adapter() const { return adapter_; }

 protected:
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DSwapChain9) return static_cast<IDirect3DSwapChain9*>(this);
    return ComObject::Query(riid);
  }

 private:
  UINT adapter_;
  D3DPRESENT_PARAMETERS pp_;
  std::vector<Surface*> backBuffers_;
  std::vector<BYTE> front_;  // what the last Present showed, in the back-buffer format
  D3DGAMMARAMP gamma_;
};

// Offers no way to change the elements after construction, so a reader may rely on them for as
// long as the object lives.
class VertexDeclaration : public ComObject<IDirect3DVertexDeclaration9> {
 public:
  VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements)
      : ComObject(device, false), elements_(std::move(elements)) {}
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;
  // Elements without the end marker.
  const std::vector<D3DVERTEXELEMENT9>& elements() const { return elements_; }

 protected:
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DVertexDeclaration9) return static_cast<IDirect3DVertexDeclaration9*>(this);
    return ComObject::Query(riid);
  }

 private:
  // Walk it by size(); there is no D3DDECL_END entry to stop at.
  std::vector<D3DVERTEXELEMENT9> elements_;
};

template <class I>
class Shader : public ComObject<I> {
 public:
  // `count` is in DWORDs, not bytes. The tokens are copied, so the caller's array may go away
  // afterwards.
  Shader(Device* device, const DWORD* tokens, size_t count)
      : ComObject<I>(device, false), tokens_(tokens, tokens + count) {}
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT GetFunction(void* pData, UINT* pSizeOfData) override;
  const std::vector<DWORD>& tokens() const { return tokens_; }

 protected:
  // The identifier to compare with depends on I, unlike in classes with one fixed interface.
  void* Query(REFIID riid) override;

 private:
  std::vector<DWORD> tokens_;
};
using VertexShader = Shader<IDirect3DVertexShader9>;
using PixelShader = Shader<IDirect3DPixelShader9>;

class QueryObject : public ComObject<IDirect3DQuery9> {
 public:
  QueryObject(Device* device, D3DQUERYTYPE type) : ComObject(device, false), type_(type) {}
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  D3DQUERYTYPE GetType() override { return type_; }
  DWORD GetDataSize() override;
  HRESULT Issue(DWORD dwIssueFlags) override;
  HRESULT GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags) override;
  // Static, so support for a type can be asked before a query object exists.
  static bool Supported(D3DQUERYTYPE type);

 protected:
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DQuery9) return static_cast<IDirect3DQuery9*>(this);
    return ComObject::Query(riid);
  }

 private:
  D3DQUERYTYPE type_;
  bool issued_ = false;
  UINT64 stamp_ = 0;
};

// ---- Device state: everything a renderer needs, in one place ----
constexpr UINT kRenderStates = 256;
constexpr UINT kStages = 8;
// One more than D3DTSS_CONSTANT (32), the highest stage state, so the API's numbers index the
// array directly.
constexpr UINT kStageStates = 33;
// These slots are not the API's sampler numbers above 15: D3DDMAPSAMPLER (256) belongs in slot 16
// and D3DVERTEXTEXTURESAMPLER0 to 3 (257 to 260) in 17 to 20.
constexpr UINT kSamplerSlots = 21;  // 0-15 pixel, 16 displacement map, 17-20 vertex
// One more than D3DSAMP_DMAPOFFSET (13), again for direct indexing.
constexpr UINT kSamplerStates = 14;
// D3DTS_WORLDMATRIX(i) is 256 + i, so the 256 world matrices fill entries 256 to 511, behind the
// view, projection and texture transforms.
constexpr UINT kTransforms = 512;
constexpr UINT kStreams = 16;
constexpr UINT kRenderTargets = 4;
constexpr UINT kClipPlanes = 6;
constexpr UINT kVsFloatConsts = 256;
// Fewer than for vertex shaders, so a register number must be checked against the limit of its own
// shader kind.
constexpr UINT kPsFloatConsts = 224;
constexpr UINT kIntConsts = 16;
constexpr UINT kBoolConsts = 16;

struct StreamBinding {
  // A raw pointer: assigning it counts nothing, so the code that sets it has to pair Bind and
  // Unbind.
  VertexBuffer* buffer = nullptr;
  UINT offset = 0;
  // Bytes between vertices: with offset 16 and stride 32, vertex 3 starts at byte 16 + 3 * 32 =
  // 112.
  UINT stride = 0;
  // 1 is the Direct3D 9 default, without instancing. For instancing the value also carries the
  // D3DSTREAMSOURCE flags in its top bits, so it is not always a plain count.
  UINT frequency = 1;
};

struct LightSlot {
  // Has no initializer, so fill it before use when a slot is made.
  D3DLIGHT9 light;
  bool enabled = false;
};

// Copying this struct copies the object pointers but takes no references for the copy. Code that
// keeps one must hold the objects by other means.
struct DeviceState {
  // The braces fill with zeros, which are not the Direct3D 9 defaults (D3DRS_ZFUNC, for one,
  // starts as D3DCMP_LESSEQUAL), so the defaults have to be written before first use.
  std::array<DWORD, kRenderStates> renderStates{};
  std::array<std::array<DWORD, kStageStates>, kStages> stageStates{};
  std::array<std::array<DWORD, kSamplerStates>, kSamplerSlots> samplerStates{};
  // Zero matrices at first, not identity.
  std::array<D3DMATRIX, kTransforms> transforms{};
  // A map because applications choose light indices freely: lights 0 and 5000 take two entries,
  // not 5001.
  std::map<DWORD, LightSlot> lights;
  D3DMATERIAL9 material{};
  std::array<std::array<float, 4>, kClipPlanes> clipPlanes{};
  D3DVIEWPORT9 viewport{};
  RECT scissor{};
  std::array<StreamBinding, kStreams> streams{};
  IndexBuffer* indices = nullptr;
  // Either texture kind may be bound, hence the base interface; ResolveTexture recovers the
  // concrete details. Null means nothing is bound.
  std::array<IDirect3DBaseTexture9*, kSamplerSlots> textures{};
  DWORD fvf = 0;
  VertexDeclaration* declaration = nullptr;
  // Null selects the fixed-function vertex pipeline in Direct3D 9.
  VertexShader* vertexShader = nullptr;
  PixelShader* pixelShader = nullptr;
  std::array<std::array<float, 4>, kVsFloatConsts> vsFloat{};
  std::array<std::array<int, 4>, kIntConsts> vsInt{};
  std::array<BOOL, kBoolConsts> vsBool{};
  std::array<std::array<float, 4>, kPsFloatConsts> psFloat{};
  std::array<std::array<int, 4>, kIntConsts> psInt{};
  std::array<BOOL, kBoolConsts> psBool{};
  std::array<Surface*, kRenderTargets> renderTargets{};
  // Null when no depth buffer is set, so check before any depth or stencil work.
  Surface* depthStencil = nullptr;
  BOOL softwareVertexProcessing = FALSE;
  float nPatchSegments = 0.0f;
};

// One draw as it reaches the renderer: what to draw; the rest is in DeviceState.
struct DrawCall {
  D3DPRIMITIVETYPE type;
  UINT primitiveCount;
  // Follows from type and primitiveCount: 2 primitives take 6 vertices as a triangle list but 4 as
  // a strip.
  UINT vertexCount;  // vertices the primitives use
  bool indexed;
  // Signed, and added to each index before the vertex is fetched: index 5 with base -2 reads
  // vertex 3.
  INT baseVertex;
  // The indices of the draw lie from minIndex to minIndex + numVertices - 1, before baseVertex is
  // added.
  UINT minIndex;
  UINT numVertices;
  UINT startVertex;          // non-indexed
  UINT startIndex;           // indexed
  // Memory of the application, lent for the duration of the call: a renderer that works later must
  // copy it.
  const BYTE* userVertices;  // the UP variants
  UINT userStride;
  // Untyped because userIndexFormat decides whether the entries are 16 or 32 bits wide.
  const void* userIndices;
  D3DFORMAT userIndexFormat;
};

// Where accepted draws go. The headless device has none; a rasteriser can be put here.
class Renderer {
 public:
  virtual ~Renderer() = default;
  // The state is the device's live one, passed by reference; what is needed after the return must
  // be copied, as later calls change it.
  virtual void Draw(const DeviceState& state, const DrawCall& call) = 0;
};

// ---- Adapter model (Direct3D.cpp) ----
bool AdapterConfig(UINT adapter, D3D9AdapterConfig* out);
UINT AdapterCount();
HRESULT CheckFormat(UINT adapter, DWORD usage, D3DRESOURCETYPE rtype, D3DFORMAT format);
HRESULT CheckMultiSample(UINT adapter, D3DFORMAT format, D3DMULTISAMPLE_TYPE type, DWORD quality);
HRESULT CheckDepthMatch(UINT adapter, D3DFORMAT rtFormat, D3DFORMAT dsFormat);

// ---- Shaders and declarations (Shaders.cpp) ----
HRESULT ValidateDeclaration(const D3DVERTEXELEMENT9* elements, const D3DCAPS9& caps,
                            std::vector<D3DVERTEXELEMENT9>* out);

// ---- Surface operations (Blit.cpp) ----
bool RectInside(const RECT& r, UINT width, UINT height);
void CopyRect(const Surface& src, const RECT& srcRect, Surface& dst, UINT dstX, UINT dstY);
// `linear` has an effect only when the source format can be decoded; a matching format is
// otherwise copied by nearest pixel.
void StretchCopy(const Surface& src, const RECT& srcRect, Surface& dst, const RECT& dstRect, bool linear);
// On false nothing was written.
bool FillRect(Surface& dst, const RECT& rect, D3DCOLOR color);
void Convert(const Surface& src, D3DFORMAT dstFormat, UINT dstPitch, BYTE* dst);

// Live devices, for the D3DPERF markers.
void RegisterDevice(Device* device);
// Must run before the device is destroyed, or ForEachDevice would hand out a dangling pointer.
void UnregisterDevice(Device* device);
// `fn` is a plain function without captures, so what it needs travels through `context`.
void ForEachDevice(void (*fn)(Device*, void*), void* context);

}  // namespace dmplat::d3d9
