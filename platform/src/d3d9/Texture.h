// Textures: plain (one face) and cube (six faces), each face a chain of level surfaces.
#pragma once

#include "Surface.h"

#include <vector>

namespace dmplat::d3d9 {

// Declares the common base of plain and cube textures and the two concrete classes. TextureBase
// holds the level surfaces of all faces in one vector and answers the calls that do not depend on
// the interface; Texture fixes the face count at 1 and CubeTexture at 6, and each adds the level
// calls of its own interface. TextureRef with ResolveTexture gives other code a uniform view of
// either kind.
template <class I>
class TextureBase : public Resource<I> {
 public:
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
  // One level without memory is enough to make the whole texture count as not allocated.
  bool Allocated() const override {
    for (const Surface* s : surfaces_)
      if (!s->Allocated()) return false;
    return true;
  }

  // Does no range check, so callers must test face and level first. With 4 levels, face 2 level 1
  // is entry 2 * 4 + 1 = 9.
  Surface* LevelSurface(UINT face, UINT level) { return surfaces_[face * levels_ + level]; }
  UINT levels() const { return levels_; }
  UINT faces() const { return faces_; }
  D3DFORMAT format() const { return format_; }

 protected:
  // Each class answers for its own interface and passes other ids to its base, so a lookup climbs
  // from the concrete class through here to Resource.
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DBaseTexture9) return static_cast<IDirect3DBaseTexture9*>(this);
    return Resource<I>::Query(riid);
  }
  UINT levels_;
  UINT faces_;
  D3DFORMAT format_;
  // Stays 0 outside the managed pool, because SetLOD ignores the request there.
  DWORD lod_ = 0;
  D3DTEXTUREFILTERTYPE autoGenFilter_ = D3DTEXF_LINEAR;
  // Ordered by face, then level, with faces_ * levels_ entries. These are raw pointers that the
  // destructor gives up.
  std::vector<Surface*> surfaces_;
};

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

// Width and height are both the edge length, so the six chains are identical in size.
class CubeTexture : public TextureBase<IDirect3DCubeTexture9> {
 public:
  CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
      : TextureBase(device, D3DRTYPE_CUBETEXTURE, edge, edge, levels, 6, usage, format, pool) {}
  HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level,
                            IDirect3DSurface9** ppCubeMapSurface) override;
  HRESULT LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                   DWORD Flags) override;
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
  // Stored as a plain pointer: ResolveTexture takes no reference, so a TextureRef must not outlive
  // the texture.
  IDirect3DBaseTexture9* iface = nullptr;
  Object* object = nullptr;
  D3DRESOURCETYPE type = D3DRTYPE_TEXTURE;
  UINT levels = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  // Takes iface as its first argument and must match its concrete type, since the functions behind
  // it cast without checking. ResolveTexture sets both together.
  Surface* (*level)(IDirect3DBaseTexture9*, UINT face, UINT level) = nullptr;
  UINT faces = 1;
};
bool ResolveTexture(IDirect3DBaseTexture9* texture, Device* device, TextureRef* out);

}  // namespace dmplat::d3d9
