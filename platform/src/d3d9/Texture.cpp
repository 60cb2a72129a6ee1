// Textures and cube textures: level chains, level access and locks.
#include "Texture.h"

#include <algorithm>

#include "Blit.h"
#include "Device.h"

namespace dmplat::d3d9 {

// Builds a texture as a flat list of Surface objects, one per face and level, and forwards level
// access and locks to them after range checks. The constructor fills surfaces_ face by face, which
// is the order LevelSurface indexes by, and the destructor gives the surfaces up again. Texture
// passes face 0, while CubeTexture takes the face from its caller. ResolveTexture turns a base
// interface pointer into a TextureRef, so code that handles both kinds needs no casts of its own.
template <class I>
TextureBase<I>::TextureBase(Device* device, D3DRESOURCETYPE type, UINT width, UINT height, UINT levels,
                            UINT faces, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : Resource<I>(device, false, type, pool, usage), levels_(levels), faces_(faces), format_(format) {
  // Default-pool textures are lockable only when dynamic; render targets and depth textures are
  // ruled out below in any pool.
  const bool lockable = pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
  // Only these three flags pass to the levels. Others, such as D3DUSAGE_AUTOGENMIPMAP, stay on the
  // texture, which is why GetLevelDesc puts usage_ back.
  const DWORD levelUsage = usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC);
  for (UINT f = 0; f < faces; ++f) {
    for (UINT l = 0; l < levels; ++l) {
      // The floor of 1 keeps the short side alive in non-square chains: 8x2 with four levels gives
      // 8x2, 4x1, 2x1 and 1x1.
      UINT w = std::max(1u, width >> l), h = std::max(1u, height >> l);
      auto* s = new Surface(device, true, w, h, format, pool, levelUsage, D3DMULTISAMPLE_NONE, 0,
                            lockable && !(usage & D3DUSAGE_RENDERTARGET) && !(usage & D3DUSAGE_DEPTHSTENCIL));
      s->SetContainer(this);
      s->SetSubresource(f, l);
      surfaces_.push_back(s);
    }
  }
}

template <class I>
TextureBase<I>::~TextureBase() {
  // Surfaces made in the constructor are handed to DestroyOwned here, so raw pointers from
  // LevelSurface must not be used after this.
  for (Surface* s : surfaces_) s->DestroyOwned();
}

template <class I>
DWORD TextureBase<I>::SetLOD(DWORD LODNew) {
  DWORD old = lod_;
  // Outside the managed pool the value stays as it was. Inside it is capped at the last level:
  // with 4 levels, a request for 9 stores 3.
  if (this->pool_ == D3DPOOL_MANAGED) lod_ = std::min(LODNew, levels_ - 1);
  return old;
}

template <class I>
HRESULT TextureBase<I>::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE FilterType) {
  if (!(this->usage_ & D3DUSAGE_AUTOGENMIPMAP)) return D3DERR_INVALIDCALL;
  if (FilterType != D3DTEXF_POINT && FilterType != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  autoGenFilter_ = FilterType;
  return D3D_OK;
}

template <class I>
UINT64 TextureBase<I>::DefaultPoolBytes() const {
  // Other pools count as zero; for the default pool the sum covers the levels of all faces.
  if (this->pool_ != D3DPOOL_DEFAULT) return 0;
  UINT64 total = 0;
  for (const Surface* s : surfaces_) total += s->size();
  return total;
}

HRESULT Texture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
  if (Level >= levels_) return D3DERR_INVALIDCALL;
  HRESULT hr = LevelSurface(0, Level)->GetDesc(pDesc);
  // The surface knows only the reduced levelUsage, so the texture's full flags replace it.
  if (SUCCEEDED(hr)) pDesc->Usage = usage_;
  return hr;
}

HRESULT Texture::GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) {
  if (!ppSurfaceLevel) return D3DERR_INVALIDCALL;
  *ppSurfaceLevel = nullptr;
  if (Level >= levels_) return D3DERR_INVALIDCALL;
  Surface* s = LevelSurface(0, Level);
  // The caller receives its own reference and must release it. The output was set to null before
  // the level check, so a bad level leaves null behind.
  s->AddRef();
  *ppSurfaceLevel = s;
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
  if (Level >= levels_) return D3DERR_INVALIDCALL;
  return LevelSurface(0, Level)->LockRect(pLockedRect, pRect, Flags);
}

HRESULT Texture::UnlockRect(UINT Level) {
  if (Level >= levels_) return D3DERR_INVALIDCALL;
  return LevelSurface(0, Level)->UnlockRect();
}

HRESULT Texture::AddDirtyRect(const RECT* pDirtyRect) {
  // A null rectangle is accepted without a check. Dirty regions are not stored; the call only
  // validates.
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
  // The cast to unsigned also turns a negative face value into a large one, so a single comparison
  // covers both ends.
  if (static_cast<UINT>(FaceType) >= 6 || Level >= levels_) return D3DERR_INVALIDCALL;
  Surface* s = LevelSurface(FaceType, Level);
  s->AddRef();
  *ppCubeMapSurface = s;
  return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect,
                              const RECT* pRect, DWORD Flags) {
  if (static_cast<UINT>(FaceType) >= 6 || Level >= levels_) return D3DERR_INVALIDCALL;
  return LevelSurface(FaceType, Level)->LockRect(pLockedRect, pRect, Flags);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) {
  if (static_cast<UINT>(FaceType) >= 6 || Level >= levels_) return D3DERR_INVALIDCALL;
  return LevelSurface(FaceType, Level)->UnlockRect();
}

HRESULT CubeTexture::AddDirtyRect(D3DCUBEMAP_FACES FaceType, const RECT* pDirtyRect) {
  if (static_cast<UINT>(FaceType) >= 6) return D3DERR_INVALIDCALL;
  // Face 0 stands in for the requested face, as the constructor gives all faces the same size.
  if (pDirtyRect && !RectInside(*pDirtyRect, LevelSurface(0, 0)->width(), LevelSurface(0, 0)->height()))
    return D3DERR_INVALIDCALL;
  return D3D_OK;
}

namespace {
// The cast goes through IDirect3DTexture9 and checks nothing, so this may only be called on a
// pointer that ResolveTexture identified as a Texture.
Surface* TextureLevel(IDirect3DBaseTexture9* t, UINT face, UINT level) {
  return static_cast<Texture*>(static_cast<IDirect3DTexture9*>(t))->LevelSurface(face, level);
}
Surface* CubeLevel(IDirect3DBaseTexture9* t, UINT face, UINT level) {
  return static_cast<CubeTexture*>(static_cast<IDirect3DCubeTexture9*>(t))->LevelSurface(face, level);
}
}  // namespace

// Fails for null, for a texture of another device and for an unknown class; out is left untouched
// in those cases.
bool ResolveTexture(IDirect3DBaseTexture9* texture, Device* device, TextureRef* out) {
  if (!texture) return false;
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

// The template's member bodies live in this .cpp, so the two instantiations other units link
// against must be made here. A further interface type would need its own line.
template class TextureBase<IDirect3DTexture9>;
template class TextureBase<IDirect3DCubeTexture9>;

}  // namespace dmplat::d3d9
