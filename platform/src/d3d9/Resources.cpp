// Reference counting, buffers, surfaces, textures, swap chains, shaders, declarations and queries.
#include <algorithm>
#include <chrono>

#include "Device.h"

namespace dmplat::d3d9 {

// ---- Object ----

Object::Object(Device* device, bool deviceOwned)
    : device_(device), refs_(deviceOwned ? 0 : 1), deviceOwned_(deviceOwned) {
  // Objects the device owns are tracked too; the destructor undoes this, so the device must
  // outlive the object.
  device_->Track(this);
  // Matches the initial public count of 1. A device-owned object starts at 0 and takes its device
  // reference only when the application first gets hold of it.
  if (!deviceOwned_) device_->AddRef();
}

Object::~Object() {
  device_->Untrack(this);
}

// Only the step from 0 to 1 takes a device reference, so an object holds one however many public
// references it has. An object that was kept by a binding alone can come back to life this way.
ULONG Object::PublicAddRef() {
  if (container_) return container_->PublicAddRef();
  if (refs_++ == 0) device_->AddRef();
  return static_cast<ULONG>(refs_);
}

ULONG Object::PublicRelease() {
  if (container_) return container_->PublicRelease();
  // A release without a matching AddRef leaves the count at 0 and does not touch the device a
  // second time.
  if (refs_ <= 0) return 0;
  LONG left = --refs_;
  if (left == 0) {
    Device* device = device_;
    // While a binding remains, the object outlives its last public reference and Unbind deletes it
    // later. A device-owned object stays until DestroyOwned.
    if (!deviceOwned_ && bindings_ == 0) {
      dead_ = true;
      delete this;
    }
    // Comes after the delete because the destructor still calls Untrack on the device, and this
    // release may be the one that ends it. Only locals may be used from here on.
    device->Release();
  }
  return static_cast<ULONG>(left);
}

HRESULT Object::GiveDevice(IDirect3DDevice9** ppDevice) const {
  if (!ppDevice) return D3DERR_INVALIDCALL;
  device_->AddRef();
  *ppDevice = device_;
  return D3D_OK;
}

void Object::Bind() {
  if (container_) return container_->Bind();
  ++bindings_;
}

void Object::Unbind() {
  if (container_) return container_->Unbind();
  if (--bindings_ == 0) MaybeDelete();
}

// Called when the last binding ends. dead_ is set before the delete, so a call that comes back
// here while the destructor runs does not start a second delete.
void Object::MaybeDelete() {
  if (!deviceOwned_ && refs_ == 0 && bindings_ == 0 && !dead_) {
    dead_ = true;
    delete this;
  }
}

// Deletes whatever the counts say, so the owner must drop its pointer. Textures and swap chains
// end their surfaces this way.
void Object::DestroyOwned() {
  delete this;
}

// ---- Resource ----

template <class I>
Resource<I>::~Resource() {
  // Each entry with an interface pointer holds one reference, taken in SetPrivateData, that has to
  // be given back here.
  for (auto& e : privateData_)
    if (e.second.unknown) e.second.unknown->Release();
}

template <class I>
HRESULT Resource<I>::GetDevice(IDirect3DDevice9** ppDevice) {
  return this->GiveDevice(ppDevice);
}

// Stores a copy of the bytes or, with D3DSPD_IUNKNOWN, a counted interface pointer. A null pData
// with size 0 is valid and stores an empty value.
template <class I>
HRESULT Resource<I>::SetPrivateData(REFGUID refguid, const void* pData, DWORD SizeOfData, DWORD Flags) {
  if (!pData && SizeOfData) return D3DERR_INVALIDCALL;
  // Dropping the former value first keeps one entry per GUID; the result does not matter, since a
  // new GUID has nothing to free.
  FreePrivateData(refguid);
  PrivateEntry entry;
  if (Flags & D3DSPD_IUNKNOWN) {
    // pData points at the interface pointer, not at the object, so the size must be that of a
    // pointer: 4 bytes in a 32-bit process, 8 in a 64-bit one.
    if (SizeOfData != sizeof(IUnknown*) || !pData) return D3DERR_INVALIDCALL;
    entry.unknown = *static_cast<IUnknown* const*>(pData);
    if (entry.unknown) entry.unknown->AddRef();
  } else {
    const BYTE* p = static_cast<const BYTE*>(pData);
    entry.bytes.assign(p, p + SizeOfData);
  }
  privateData_.emplace_back(refguid, std::move(entry));
  return D3D_OK;
}

// Serves both as a size query (null pData) and as a copy. When the buffer is too small the needed
// size is written back, so the caller can allocate and call again.
template <class I>
HRESULT Resource<I>::GetPrivateData(REFGUID refguid, void* pData, DWORD* pSizeOfData) {
  if (!pSizeOfData) return D3DERR_INVALIDCALL;
  for (auto& e : privateData_) {
    if (e.first != refguid) continue;
    DWORD size =
        e.second.unknown ? static_cast<DWORD>(sizeof(IUnknown*)) : static_cast<DWORD>(e.second.bytes.size());
    if (!pData) {
      *pSizeOfData = size;
      return D3D_OK;
    }
    if (*pSizeOfData < size) {
      *pSizeOfData = size;
      return D3DERR_MOREDATA;
    }
    if (e.second.unknown) {
      // The copy handed out is a reference of its own, independent of the one the entry keeps.
      e.second.unknown->AddRef();
      std::memcpy(pData, &e.second.unknown, sizeof(IUnknown*));
    } else if (size) {
      std::memcpy(pData, e.second.bytes.data(), size);
    }
    *pSizeOfData = size;
    return D3D_OK;
  }
  return D3DERR_NOTFOUND;
}

template <class I>
HRESULT Resource<I>::FreePrivateData(REFGUID refguid) {
  for (auto it = privateData_.begin(); it != privateData_.end(); ++it) {
    if (it->first != refguid) continue;
    if (it->second.unknown) it->second.unknown->Release();
    privateData_.erase(it);
    // Returning at once matters: erase has invalidated the iterator, and no second entry with this
    // GUID exists.
    return D3D_OK;
  }
  return D3DERR_NOTFOUND;
}

template <class I>
DWORD Resource<I>::SetPriority(DWORD PriorityNew) {
  DWORD old = priority_;
  // Priority applies to managed resources only; in other pools the call leaves it alone and
  // returns the unchanged value.
  if (pool_ == D3DPOOL_MANAGED) priority_ = PriorityNew;
  return old;
}

// ---- Surface ----

Surface::Surface(Device* device, bool deviceOwned, UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                 DWORD usage, D3DMULTISAMPLE_TYPE ms, DWORD msQuality, bool lockable)
    : Resource(device, deviceOwned, D3DRTYPE_SURFACE, pool, usage),
      width_(width),
      height_(height),
      format_(format),
      ms_(ms),
      msQuality_(msQuality),
      lockable_(lockable),
      pitch_(D3D9RowPitch(format, width)),
      mem_(D3D9LevelBytes(format, width, height)) {}

// Gives the texture or swap chain a surface belongs to, or the device for a surface that stands
// alone. QueryInterface adds the reference the caller must release.
HRESULT Surface::GetContainer(REFIID riid, void** ppContainer) {
  if (!ppContainer) return D3DERR_INVALIDCALL;
  *ppContainer = nullptr;
  if (container_) {
    // Object is not a COM interface, so the cast crosses over to the IUnknown side of the same
    // complete object.
    auto* unknown = dynamic_cast<IUnknown*>(container_);
    return unknown ? unknown->QueryInterface(riid, ppContainer) : E_NOINTERFACE;
  }
  return device_->QueryInterface(riid, ppContainer);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = {format_, D3DRTYPE_SURFACE, usage_, pool_, ms_, msQuality_, width_, height_};
  return D3D_OK;
}

// A surface inside a texture or an additional swap chain leaves the question to its container. For
// the others only public references count: a binding alone does not block Reset.
bool Surface::BlocksReset() const {
  if (container_) return false;
  if (deviceOwned_) return refs_ > 0;  // implicit back buffers and depth surface held by the application
  return pool_ == D3DPOOL_DEFAULT && refs_ > 0;
}

// Zero for a contained surface, because its container adds up the same bytes and they would
// otherwise count twice.
UINT64 Surface::DefaultPoolBytes() const {
  return (pool_ == D3DPOOL_DEFAULT && !container_) ? mem_.size() : 0;
}

// Address of a pixel, or of the block that holds it. In block formats pitch_ spans one row of 4x4
// blocks: pixel (8, 4) lies one pitch plus two blocks into the memory. In a 32-bit format pixel
// (3, 2) lies two pitches plus 12 bytes in. Coordinates are not checked here.
BYTE* Surface::At(UINT x, UINT y) {
  const FormatInfo& info = GetFormatInfo(format_);
  if (info.block) return mem_.data() + (y / 4) * pitch_ + (x / 4) * BlockBytes(format_);
  return mem_.data() + y * pitch_ + x * (info.bits / 8);
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  // Recorded before any check, so rejected calls are recorded as well.
  device_->Record("IDirect3DSurface9::LockRect", {pRect ? 1.0 : 0.0, static_cast<double>(Flags)});
  if (!pLockedRect) return D3DERR_INVALIDCALL;
  // Cleared up front, so a caller that ignores a failure finds a null pointer and not an old one.
  pLockedRect->pBits = nullptr;
  pLockedRect->Pitch = 0;
  // The device can make this lock fail. That happens before locked_ changes, so no UnlockRect is
  // owed.
  HRESULT fault = device_->TakeLockFault();
  if (FAILED(fault)) return fault;
  // One lock at a time per surface, even for rectangles that do not overlap.
  if (locked_) return D3DERR_INVALIDCALL;
  if (!lockable_ || ms_ != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
  // Discarding needs dynamic usage, with back buffers as the exception.
  if ((Flags & D3DLOCK_DISCARD) && !(usage_ & D3DUSAGE_DYNAMIC) && !backBuffer_) return D3DERR_INVALIDCALL;
  if ((Flags & D3DLOCK_DISCARD) && (Flags & D3DLOCK_READONLY)) return D3DERR_INVALIDCALL;
  RECT r = {0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
  if (pRect) {
    if (!RectInside(*pRect, width_, height_)) return D3DERR_INVALIDCALL;
    if (GetFormatInfo(format_).block) {
      // Block formats lock whole blocks: edges on multiples of 4, or the edge of the level.
      auto aligned = [](LONG v, UINT size) { return v % 4 == 0 || static_cast<UINT>(v) == size; };
      // Left and top must start a block. In a level 10 pixels wide, right may be 4, 8 or 10, the
      // last being the level's edge, while 6 would cut a block and is refused.
      if (pRect->left % 4 || pRect->top % 4 || !aligned(pRect->right, width_) ||
          !aligned(pRect->bottom, height_))
        return D3DERR_INVALIDCALL;
    }
    r = *pRect;
  }
  locked_ = true;
  // The pitch is that of the whole surface even for a small rectangle, because the pointer leads
  // straight into the surface's memory and no copy is made.
  pLockedRect->Pitch = static_cast<INT>(pitch_);
  pLockedRect->pBits = At(static_cast<UINT>(r.left), static_cast<UINT>(r.top));
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  device_->Record("IDirect3DSurface9::UnlockRect", {});
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  return D3D_OK;
}

// ---- Textures ----

template <class I>
TextureBase<I>::TextureBase(Device* device, D3DRESOURCETYPE type, UINT width, UINT height, UINT levels,
                            UINT faces, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : Resource<I>(device, false, type, pool, usage), levels_(levels), faces_(faces), format_(format) {
  // Default-pool textures can be locked only when dynamic. The surface argument below further
  // excludes render targets and depth textures in every pool.
  const bool lockable = pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
  // Level surfaces carry just these usage bits. Others, such as automatic mipmaps, belong to the
  // texture, and GetLevelDesc puts them back.
  const DWORD levelUsage = usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC);
  // Surfaces are stored face by face, each face with its levels in order: with 3 levels, face 2
  // level 1 sits at index 7.
  for (UINT f = 0; f < faces; ++f) {
    for (UINT l = 0; l < levels; ++l) {
      // Each level halves the size but never falls below 1: for 256x64, level 7 is 2x1, since 64
      // >> 7 is 0.
      UINT w = std::max(1u, width >> l), h = std::max(1u, height >> l);
      // Created as device-owned so that it starts without references and never deletes itself; the
      // texture ends it.
      auto* s = new Surface(device, true, w, h, format, pool, levelUsage, D3DMULTISAMPLE_NONE, 0,
                            lockable && !(usage & D3DUSAGE_RENDERTARGET) && !(usage & D3DUSAGE_DEPTHSTENCIL));
      // From here on references and bindings of the level count on the texture, so holding one
      // level keeps the texture and all its levels alive.
      s->SetContainer(this);
      surfaces_.push_back(s);
    }
  }
}

template <class I>
TextureBase<I>::~TextureBase() {
  // Levels share the texture's lifetime, so their own counters play no part here.
  for (Surface* s : surfaces_) s->DestroyOwned();
}

// Takes effect for managed textures only and is limited to the last level: with 5 levels, a
// request for 9 stores 4. The former value is returned either way.
template <class I>
DWORD TextureBase<I>::SetLOD(DWORD LODNew) {
  DWORD old = lod_;
  if (this->pool_ == D3DPOOL_MANAGED) lod_ = std::min(LODNew, levels_ - 1);
  return old;
}

// Valid only for textures created with automatic mipmaps, and only with point or linear filtering.
template <class I>
HRESULT TextureBase<I>::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE FilterType) {
  if (!(this->usage_ & D3DUSAGE_AUTOGENMIPMAP)) return D3DERR_INVALIDCALL;
  if (FilterType != D3DTEXF_POINT && FilterType != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  autoGenFilter_ = FilterType;
  return D3D_OK;
}

// Sums the bytes of every level and face; the level surfaces report 0 for themselves because they
// have a container.
template <class I>
UINT64 TextureBase<I>::DefaultPoolBytes() const {
  if (this->pool_ != D3DPOOL_DEFAULT) return 0;
  UINT64 total = 0;
  for (const Surface* s : surfaces_) total += s->size();
  return total;
}

HRESULT Texture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
  if (Level >= levels_) return D3DERR_INVALIDCALL;
  HRESULT hr = LevelSurface(0, Level)->GetDesc(pDesc);
  // The level surface knows only a subset of the usage bits, so the texture's full usage replaces
  // it.
  if (SUCCEEDED(hr)) pDesc->Usage = usage_;
  return hr;
}

HRESULT Texture::GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) {
  if (!ppSurfaceLevel) return D3DERR_INVALIDCALL;
  *ppSurfaceLevel = nullptr;
  if (Level >= levels_) return D3DERR_INVALIDCALL;
  Surface* s = LevelSurface(0, Level);
  // Counts on the texture through the container, and the caller's Release on the surface takes it
  // off there too.
  s->AddRef();
  *ppSurfaceLevel = s;
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  if (Level >= levels_) return D3DERR_INVALIDCALL;
  // Each level has its own lock state, so different levels can be locked at the same time.
  // Recording and the remaining checks happen in the surface.
  return LevelSurface(0, Level)->LockRect(pLockedRect, pRect, Flags);
}

HRESULT Texture::UnlockRect(UINT Level) {
  if (Level >= levels_) return D3DERR_INVALIDCALL;
  return LevelSurface(0, Level)->UnlockRect();
}

// Only checks the rectangle against level 0 and stores nothing. A null rectangle, meaning the
// whole texture, is accepted.
HRESULT Texture::AddDirtyRect(const RECT* pDirtyRect) {
  if (pDirtyRect && !RectInside(*pDirtyRect, LevelSurface(0, 0)->width(), LevelSurface(0, 0)->height()))
    return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT CubeTexture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
  if (Level >= levels_) return D3DERR_INVALIDCALL;
  HRESULT hr = LevelSurface(0, Level)->GetDesc(pDesc);
  if (SUCCEEDED(hr)) pDesc->Usage = usage_;
  return hr;
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level,
                                       IDirect3DSurface9** ppCubeMapSurface) {
  if (!ppCubeMapSurface) return D3DERR_INVALIDCALL;
  *ppCubeMapSurface = nullptr;
  // The cast to unsigned turns a negative face into a large number, so one comparison rejects both
  // ends of the range.
  if (static_cast<UINT>(FaceType) >= 6 || Level >= levels_) return D3DERR_INVALIDCALL;
  Surface* s = LevelSurface(FaceType, Level);
  s->AddRef();
  *ppCubeMapSurface = s;
  return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect,
                              const RECT* pRect, DWORD Flags) {
  if (static_cast<UINT>(FaceType) >= 6 || Level >= levels_) return D3DERR_INVALIDCALL;
  // Lock state is kept per face and level, because each pair is a surface of its own.
  return LevelSurface(FaceType, Level)->LockRect(pLockedRect, pRect, Flags);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) {
  if (static_cast<UINT>(FaceType) >= 6 || Level >= levels_) return D3DERR_INVALIDCALL;
  return LevelSurface(FaceType, Level)->UnlockRect();
}

HRESULT CubeTexture::AddDirtyRect(D3DCUBEMAP_FACES FaceType, const RECT* pDirtyRect) {
  if (static_cast<UINT>(FaceType) >= 6) return D3DERR_INVALIDCALL;
  // Face 0 stands in for any face, since all six have the same size.
  if (pDirtyRect && !RectInside(*pDirtyRect, LevelSurface(0, 0)->width(), LevelSurface(0, 0)->height()))
    return D3DERR_INVALIDCALL;
  return D3D_OK;
}

namespace {
// Goes from the base interface back to the concrete class without a run-time check. It must only
// be called with a pointer that ResolveTexture has recognised as this kind; the same holds for
// CubeLevel.
Surface* TextureLevel(IDirect3DBaseTexture9* t, UINT face, UINT level) {
  return static_cast<Texture*>(static_cast<IDirect3DTexture9*>(t))->LevelSurface(face, level);
}
Surface* CubeLevel(IDirect3DBaseTexture9* t, UINT face, UINT level) {
  return static_cast<CubeTexture*>(static_cast<IDirect3DCubeTexture9*>(t))->LevelSurface(face, level);
}
}  // namespace

// Turns an application's texture pointer into a description that is used alike for both kinds:
// levels, format, pool, face count and a function that finds a level surface. Returns false for
// null, for a texture of another device and for an unknown kind, and leaves out untouched in those
// cases. No reference is added, so the result is valid only as long as the texture lives.
bool ResolveTexture(IDirect3DBaseTexture9* texture, Device* device, TextureRef* out) {
  if (!texture) return false;
  // The run-time cast tells the two kinds apart by class, without relying on what GetType reports.
  if (auto* t = dynamic_cast<Texture*>(texture)) {
    if (t->device() != device) return false;
    *out = {texture, t, D3DRTYPE_TEXTURE, t->levels(), t->format(), t->pool(), &TextureLevel, 1};
    return true;
  }
  if (auto* c = dynamic_cast<CubeTexture*>(texture)) {
    if (c->device() != device) return false;
    *out = {texture, c, D3DRTYPE_CUBETEXTURE, c->levels(), c->format(), c->pool(), &CubeLevel, 6};
    return true;
  }
  return false;
}

// ---- Buffers ----

template <class I, class Desc>
HRESULT Buffer<I, Desc>::Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) {
  // Both buffer kinds share this body, so the stored type picks the name under which the call is
  // recorded.
  this->device_->Record(
      this->type_ == D3DRTYPE_VERTEXBUFFER ? "IDirect3DVertexBuffer9::Lock" : "IDirect3DIndexBuffer9::Lock",
      {static_cast<double>(OffsetToLock), static_cast<double>(SizeToLock), static_cast<double>(Flags)});
  if (!ppbData) return D3DERR_INVALIDCALL;
  *ppbData = nullptr;
  // Taken before the argument checks, so a failure from the device wins over an invalid flag or
  // range, and the lock count stays as it was.
  HRESULT fault = this->device_->TakeLockFault();
  if (FAILED(fault)) return fault;
  const DWORD usage = this->usage_;
  if ((Flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !(usage & D3DUSAGE_DYNAMIC))
    return D3DERR_INVALIDCALL;
  // Reading only contradicts both discarding the contents and promising not to overwrite data in
  // use.
  if ((Flags & D3DLOCK_READONLY) && (Flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)))
    return D3DERR_INVALIDCALL;
  // A write-only buffer cannot be opened just for reading.
  if ((Flags & D3DLOCK_READONLY) && (usage & D3DUSAGE_WRITEONLY)) return D3DERR_INVALIDCALL;
  const UINT64 size = mem_.size();
  if (OffsetToLock > size) return D3DERR_INVALIDCALL;
  // Size 0 is otherwise accepted and gives a pointer from the offset onward: in 100 bytes, offset
  // 40 is fine, but offset 100 leaves nothing to point at.
  if (SizeToLock == 0 && OffsetToLock != 0 && OffsetToLock == size) return D3DERR_INVALIDCALL;
  // Added in 64 bits so the sum cannot wrap: offset 16 with size 0xFFFFFFF8 would come out as 8 in
  // 32 bits and pass.
  if (static_cast<UINT64>(OffsetToLock) + SizeToLock > size) return D3DERR_INVALIDCALL;
  // Buffers count their locks, unlike surfaces, so several ranges may be locked at once and each
  // needs its own Unlock.
  ++locks_;
  *ppbData = mem_.data() + OffsetToLock;
  return D3D_OK;
}

template <class I, class Desc>
HRESULT Buffer<I, Desc>::Unlock() {
  this->device_->Record(this->type_ == D3DRTYPE_VERTEXBUFFER ? "IDirect3DVertexBuffer9::Unlock"
                                                             : "IDirect3DIndexBuffer9::Unlock",
                        {});
  // An Unlock without an open Lock is an error, which also keeps the count from dropping below
  // zero.
  if (locks_ == 0) return D3DERR_INVALIDCALL;
  --locks_;
  return D3D_OK;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage_, pool_, length(), fvf_};
  return D3D_OK;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* pDesc) {
  if (!pDesc) return D3DERR_INVALIDCALL;
  *pDesc = {format_, D3DRTYPE_INDEXBUFFER, usage_, pool_, length()};
  return D3D_OK;
}

// ---- Swap chains ----

SwapChain::SwapChain(Device* device, bool implicit, UINT adapter, const D3DPRESENT_PARAMETERS& pp)
    : ComObject(device, implicit), adapter_(adapter), pp_(pp) {
  const DWORD usage = D3DUSAGE_RENDERTARGET;
  const bool lockable = (pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
  // A BackBufferCount of 0 still creates one buffer, so backBuffers_[0] exists for the rest of the
  // class.
  for (UINT i = 0; i < std::max(1u, pp.BackBufferCount); ++i) {
    auto* s = new Surface(device, true, pp.BackBufferWidth, pp.BackBufferHeight, pp.BackBufferFormat,
                          D3DPOOL_DEFAULT, usage, pp.MultiSampleType, pp.MultiSampleQuality, lockable);
    s->SetBackBuffer();
    // Buffers of an additional chain count on that chain and keep it alive. Those of the implicit
    // chain keep their own counts, which is how BackBuffersReferenced can see them.
    if (!implicit) s->SetContainer(this);
    backBuffers_.push_back(s);
  }
  // The front image has exactly the size and layout of a back buffer, so Present can copy it as
  // one block. It starts zeroed.
  front_.assign(backBuffers_[0]->size(), 0);
  // Identity ramp: multiplying by 257 spreads 0..255 over the full 16 bits, so 1 becomes 257 and
  // 255 becomes 65535.
  for (UINT i = 0; i < 256; ++i)
    gamma_.red[i] = gamma_.green[i] = gamma_.blue[i] = static_cast<WORD>(i * 257);
}

SwapChain::~SwapChain() {
  // The buffers were created as device-owned and never delete themselves, so the chain has to.
  for (Surface* s : backBuffers_) s->DestroyOwned();
}

// Tells whether the application still holds a back buffer that counts for itself. Contained
// buffers are skipped, because their PublicRefs is the count of the chain.
bool SwapChain::BackBuffersReferenced() const {
  for (const Surface* s : backBuffers_)
    if (s->PublicRefs() > 0 && !s->container()) return true;
  return false;
}

UINT64 SwapChain::DefaultPoolBytes() const {
  UINT64 total = 0;
  // Buffers of the implicit chain have no container and report their own bytes, so adding them
  // here would count them twice.
  if (!deviceOwned_)
    for (const Surface* s : backBuffers_) total += s->size();
  return total;
}

// Copies back buffer 0 into the front image kept in memory; window and dirty region are ignored.
// The back buffer itself is left unchanged, and OnPresent is told only about a present that
// succeeded.
HRESULT SwapChain::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                           const RGNDATA* pDirtyRegion, DWORD dwFlags) {
  (void)hDestWindowOverride;
  (void)pDirtyRegion;
  device_->Record("IDirect3DSwapChain9::Present",
                  {pSourceRect ? 1.0 : 0.0, pDestRect ? 1.0 : 0.0, static_cast<double>(dwFlags)});
  HRESULT coop = device_->TestCooperativeLevelQuiet();
  // Whatever the reason for the failure, the caller sees a lost device.
  if (FAILED(coop)) return D3DERR_DEVICELOST;
  if (device_->InScene()) return D3DERR_INVALIDCALL;
  Surface* back = backBuffers_[0];
  const RECT whole = {0, 0, static_cast<LONG>(back->width()), static_cast<LONG>(back->height())};
  // Partial presents are allowed with the copy swap effect only.
  if ((pSourceRect || pDestRect) && pp_.SwapEffect != D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
  RECT src = pSourceRect ? *pSourceRect : whole;
  RECT dst = pDestRect ? *pDestRect : whole;
  if (!RectInside(src, back->width(), back->height()) || !RectInside(dst, back->width(), back->height()))
    return D3DERR_INVALIDCALL;
  // Without rectangles, source and target have the same size and format, so a plain copy does.
  if (!pSourceRect && !pDestRect) {
    std::memcpy(front_.data(), back->bits(), front_.size());
  } else {
    // Stage the front image in a surface of the back-buffer format, then scale the rectangle into it.
    Surface staging(device_, true, back->width(), back->height(), back->format(), D3DPOOL_SYSTEMMEM, 0,
                    D3DMULTISAMPLE_NONE, 0, true);
    // Loading the old front image first preserves everything outside the target rectangle.
    std::memcpy(staging.bits(), front_.data(), front_.size());
    StretchCopy(*back, src, staging, dst, false);
    std::memcpy(front_.data(), staging.bits(), front_.size());
  }
  device_->OnPresent();
  return D3D_OK;
}

// Builds an image of the screen in the caller's surface: black desktop first, then the front image
// over its top-left corner. The surface must be A8R8G8B8 in system or scratch memory, unlocked and
// exactly the size of the screen.
HRESULT SwapChain::GetFrontBufferData(IDirect3DSurface9* pDestSurface) {
  device_->Record("IDirect3DSwapChain9::GetFrontBufferData", {pDestSurface ? 1.0 : 0.0});
  auto* dst = dynamic_cast<Surface*>(pDestSurface);
  // The cast gives null for a null argument too, so one test covers both.
  if (!dst || dst->device() != device_) return D3DERR_INVALIDCALL;
  D3DDISPLAYMODE mode;
  GetDisplayMode(&mode);
  if (dst->format() != D3DFMT_A8R8G8B8 ||
      (dst->pool() != D3DPOOL_SYSTEMMEM && dst->pool() != D3DPOOL_SCRATCH))
    return D3DERR_INVALIDCALL;
  // In a window the whole desktop is captured: with a 1920x1080 desktop and an 800x600 back
  // buffer, the surface must be 1920x1080 and the image fills its first 800 columns and 600 rows.
  UINT w = pp_.Windowed ? mode.Width : pp_.BackBufferWidth;
  UINT h = pp_.Windowed ? mode.Height : pp_.BackBufferHeight;
  if (dst->width() != w || dst->height() != h) return D3DERR_INVALIDCALL;
  if (dst->locked()) return D3DERR_INVALIDCALL;
  // The desktop is black; the front buffer lies at its top-left corner.
  for (UINT y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<DWORD*>(dst->At(0, y));
    // Opaque black: full alpha, no colour.
    for (UINT x = 0; x < w; ++x) row[x] = 0xFF000000u;
  }
  Surface* back = backBuffers_[0];
  // Wraps the raw front bytes in a surface so that Convert knows their format and pitch.
  // Device-owned means no device reference is taken, and leaving the scope ends it.
  Surface staging(device_, true, back->width(), back->height(), back->format(), D3DPOOL_SYSTEMMEM, 0,
                  D3DMULTISAMPLE_NONE, 0, true);
  std::memcpy(staging.bits(), front_.data(), front_.size());
  // Clips a back buffer larger than the desktop.
  const UINT cw = std::min(w, back->width()), ch = std::min(h, back->height());
  // Four bytes per pixel without padding between rows; the copy below steps through it with the
  // back buffer's full width even when fewer columns are taken.
  std::vector<BYTE> converted(static_cast<size_t>(back->width()) * back->height() * 4);
  Convert(staging, D3DFMT_A8R8G8B8, back->width() * 4, converted.data());
  for (UINT y = 0; y < ch; ++y)
    std::memcpy(dst->At(0, y), &converted[static_cast<size_t>(y) * back->width() * 4], cw * 4);
  return D3D_OK;
}

HRESULT SwapChain::GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                 IDirect3DSurface9** ppBackBuffer) {
  if (!ppBackBuffer) return D3DERR_INVALIDCALL;
  *ppBackBuffer = nullptr;
  // Only the mono type exists here, as there is no stereo support.
  if (Type != D3DBACKBUFFER_TYPE_MONO || iBackBuffer >= backBuffers_.size()) return D3DERR_INVALIDCALL;
  // On the implicit chain this counts on the buffer itself, on an additional chain it counts on
  // the chain.
  backBuffers_[iBackBuffer]->AddRef();
  *ppBackBuffer = backBuffers_[iBackBuffer];
  return D3D_OK;
}

HRESULT SwapChain::GetRasterStatus(D3DRASTER_STATUS* pRasterStatus) {
  if (!pRasterStatus) return D3DERR_INVALIDCALL;
  // A scan line that moves with the clock over a 60 Hz frame.
  D3DDISPLAYMODE mode;
  GetDisplayMode(&mode);
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Position within the current frame in microseconds, as 16667 is about one sixtieth of a second.
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count() % 16667;
  // Adds 5 percent of lines as the vertical blank: 1080 visible lines make 1134.
  UINT total = mode.Height + mode.Height / 20;
  UINT line = static_cast<UINT>(micros * total / 16667);
  pRasterStatus->InVBlank = line >= mode.Height;
  pRasterStatus->ScanLine = pRasterStatus->InVBlank ? 0 : line;
  return D3D_OK;
}

// A windowed chain runs in the desktop's mode, a full-screen one in the mode its present
// parameters asked for. GetRasterStatus and GetFrontBufferData take their sizes from here.
HRESULT SwapChain::GetDisplayMode(D3DDISPLAYMODE* pMode) {
  if (!pMode) return D3DERR_INVALIDCALL;
  D3D9AdapterConfig a;
  if (!AdapterConfig(adapter_, &a)) return D3DERR_INVALIDCALL;
  if (pp_.Windowed) {
    *pMode = a.desktopMode;
  } else {
    *pMode = {pp_.BackBufferWidth, pp_.BackBufferHeight, pp_.FullScreen_RefreshRateInHz,
              pp_.BackBufferFormat};
    // Display modes have no alpha channel, so a back-buffer format with alpha is reported as its
    // counterpart without.
    if (pMode->Format == D3DFMT_A8R8G8B8) pMode->Format = D3DFMT_X8R8G8B8;
    if (pMode->Format == D3DFMT_A1R5G5B5) pMode->Format = D3DFMT_X1R5G5B5;
  }
  return D3D_OK;
}

HRESULT SwapChain::GetDevice(IDirect3DDevice9** ppDevice) {
  return GiveDevice(ppDevice);
}

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) {
  if (!pPresentationParameters) return D3DERR_INVALIDCALL;
  *pPresentationParameters = pp_;
  return D3D_OK;
}

// ---- Declarations, shaders, queries ----

HRESULT VertexDeclaration::GetDevice(IDirect3DDevice9** ppDevice) {
  return GiveDevice(ppDevice);
}

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) {
  if (!pNumElements) return D3DERR_INVALIDCALL;
  // The end marker is not kept in elements_ but counts as an element: 3 stored elements are
  // reported as 4.
  const UINT count = static_cast<UINT>(elements_.size()) + 1;
  if (pElement) {
    // No capacity is passed in, so the caller's array must have room for the count. Calling with a
    // null pElement first gives that number.
    std::copy(elements_.begin(), elements_.end(), pElement);
    pElement[count - 1] = D3DVERTEXELEMENT9 D3DDECL_END();
  }
  *pNumElements = count;
  return D3D_OK;
}

template <class I>
HRESULT Shader<I>::GetDevice(IDirect3DDevice9** ppDevice) {
  return this->GiveDevice(ppDevice);
}

// Copies out the shader's tokens. The size is in bytes, not tokens: 10 tokens need 40. A null
// pData only asks for the size.
template <class I>
HRESULT Shader<I>::GetFunction(void* pData, UINT* pSizeOfData) {
  if (!pSizeOfData) return D3DERR_INVALIDCALL;
  const UINT bytes = static_cast<UINT>(tokens_.size() * sizeof(DWORD));
  if (!pData) {
    *pSizeOfData = bytes;
    return D3D_OK;
  }
  if (*pSizeOfData < bytes) return D3DERR_INVALIDCALL;
  std::memcpy(pData, tokens_.data(), bytes);
  *pSizeOfData = bytes;
  return D3D_OK;
}

// Written out per interface, because each shader kind answers to its own IID. Other IIDs go on to
// the base class.
template <>
void* Shader<IDirect3DVertexShader9>::Query(REFIID riid) {
  if (riid == IID_IDirect3DVertexShader9) return static_cast<IDirect3DVertexShader9*>(this);
  return ComObject::Query(riid);
}

template <>
void* Shader<IDirect3DPixelShader9>::Query(REFIID riid) {
  if (riid == IID_IDirect3DPixelShader9) return static_cast<IDirect3DPixelShader9*>(this);
  return ComObject::Query(riid);
}

bool QueryObject::Supported(D3DQUERYTYPE type) {
  return type == D3DQUERYTYPE_EVENT || type == D3DQUERYTYPE_TIMESTAMP ||
         type == D3DQUERYTYPE_TIMESTAMPDISJOINT || type == D3DQUERYTYPE_TIMESTAMPFREQ;
}

HRESULT QueryObject::GetDevice(IDirect3DDevice9** ppDevice) {
  return GiveDevice(ppDevice);
}

// GetData uses this as the minimum buffer size: 8 bytes for times and frequency, 4 for the
// yes-or-no results.
DWORD QueryObject::GetDataSize() {
  switch (type_) {
    case D3DQUERYTYPE_TIMESTAMP:
    case D3DQUERYTYPE_TIMESTAMPFREQ:
      return sizeof(UINT64);
    default:
      return sizeof(BOOL);
  }
}

HRESULT QueryObject::Issue(DWORD dwIssueFlags) {
  if (dwIssueFlags != D3DISSUE_END && dwIssueFlags != D3DISSUE_BEGIN) return D3DERR_INVALIDCALL;
  if (dwIssueFlags == D3DISSUE_BEGIN && type_ != D3DQUERYTYPE_TIMESTAMPDISJOINT) return D3DERR_INVALIDCALL;
  if (dwIssueFlags == D3DISSUE_END) {
    issued_ = true;
    // The steady clock never runs backwards, so later stamps are never smaller. Issuing END again
    // replaces the stamp.
    stamp_ = static_cast<UINT64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  return D3D_OK;
}

HRESULT QueryObject::GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags) {
  (void)dwGetDataFlags;
  if (pData && dwSize < GetDataSize()) return D3DERR_INVALIDCALL;
  // A null pointer with size 0 is the way to ask only whether the result is ready.
  if (!pData && dwSize != 0) return D3DERR_INVALIDCALL;
  // Not an error: the result is pending until END has been issued. The frequency is constant and
  // needs no Issue.
  if (!issued_ && type_ != D3DQUERYTYPE_TIMESTAMPFREQ) return S_FALSE;
  if (!pData) return S_OK;
  switch (type_) {
    case D3DQUERYTYPE_TIMESTAMP:
      std::memcpy(pData, &stamp_, sizeof(UINT64));
      break;
    case D3DQUERYTYPE_TIMESTAMPFREQ: {
      // Must match the unit of stamp_: with nanoseconds, two stamps 16000000 apart divided by this
      // are 0.016 s.
      UINT64 freq = 1000000000ull;
      std::memcpy(pData, &freq, sizeof(UINT64));
      break;
    }
    case D3DQUERYTYPE_TIMESTAMPDISJOINT: {
      // The clock keeps one rate throughout, so timestamps are never reported as unusable.
      BOOL disjoint = FALSE;
      std::memcpy(pData, &disjoint, sizeof(BOOL));
      break;
    }
    default: {
      // An event counts as reached as soon as it has been issued.
      BOOL done = TRUE;
      std::memcpy(pData, &done, sizeof(BOOL));
      break;
    }
  }
  return S_OK;
}

// The template bodies are visible only in this source file, so each interface needs its line here
// or other source files will not link. That also goes for the texture, buffer and shader templates
// below.
template class Resource<IDirect3DSurface9>;
template class Resource<IDirect3DTexture9>;
template class Resource<IDirect3DCubeTexture9>;
template class Resource<IDirect3DVertexBuffer9>;
template class Resource<IDirect3DIndexBuffer9>;
template class TextureBase<IDirect3DTexture9>;
template class TextureBase<IDirect3DCubeTexture9>;
template class Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
template class Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;
template class Shader<IDirect3DVertexShader9>;
template class Shader<IDirect3DPixelShader9>;

}  // namespace dmplat::d3d9
