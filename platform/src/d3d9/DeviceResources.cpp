// The device: resource creation, surface copies and fills, render targets.
#include "Device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Adapter.h"
#include "Blit.h"
#include "Direct3D.h"
#include "Formats.h"
#include "RecordArgs.h"
#include "VertexSize.h"
#include "backend/null/NullBackend.h"

namespace dmplat::d3d9 {

// ---- Resource creation ----

namespace {
// Counts the levels down to 1x1, halving both sides and holding the shorter one at 1: 256x64 gives
// 9 levels, and 5x3 goes over 2x1 to 1x1 and gives 3. The creators refuse zero sizes before
// calling it.
UINT FullChain(UINT w, UINT h) {
  UINT levels = 1;
  while (w > 1 || h > 1) {
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
    ++levels;
  }
  return levels;
}
// A power of two has a single bit set, which v - 1 clears: 64 & 63 is 0, but 96 & 95 is 64. Zero
// does not count as one.
bool Pow2(UINT v) {
  return v && !(v & (v - 1));
}
}  // namespace

// The order matters for tests: out pointer and shared handle first, then a pending fault, then
// size, pool, usage, levels and format. The texture is built after all of them have passed, so a
// refused call allocates nothing.
HRESULT Device::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                              D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) {
  Record("CreateTexture", {Arg(Width), Arg(Height), Arg(Levels), Arg(Usage), Arg(Format), Arg(Pool)});
  // Shared resources are refused. On this return *ppTexture is not written; the later failures
  // leave it null.
  if (!ppTexture || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppTexture = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  const D3DCAPS9 caps = Caps();
  if (Width == 0 || Height == 0 || Width > caps.MaxTextureWidth || Height > caps.MaxTextureHeight)
    return D3DERR_INVALIDCALL;
  // The conditional non-power-of-two cap is enough to lift the restriction. Without it both sides
  // must be powers of two.
  if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) &&
      (!Pow2(Width) || !Pow2(Height)))
    return D3DERR_INVALIDCALL;
  if ((caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) && Width != Height) return D3DERR_INVALIDCALL;
  // Scratch is the highest pool value, so anything above it is no pool at all.
  if (Pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  // Render targets and depth textures can live in the default pool alone.
  if ((Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && Pool != D3DPOOL_DEFAULT)
    return D3DERR_INVALIDCALL;
  if ((Usage & D3DUSAGE_DYNAMIC) && Pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if ((Usage & D3DUSAGE_DYNAMIC) && (Usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  const UINT full = FullChain(Width, Height);
  // Must run before 0 is replaced by the full chain. An application sees a single level of an
  // automatically mipmapped texture, so 0 and 1 both end as 1 and anything higher is refused.
  if (Usage & D3DUSAGE_AUTOGENMIPMAP) {
    if (Levels > 1) return D3DERR_INVALIDCALL;
    Levels = 1;
  }
  if (Levels == 0) Levels = full;
  // A 256x64 texture has 9 levels, so a request for 10 fails here.
  if (Levels > full) return D3DERR_INVALIDCALL;
  // Scratch textures need a known format but no support from the adapter. For the other pools the
  // automatic mipmap flag is taken out of the query, so it has no influence on the format's
  // answer.
  if (Pool == D3DPOOL_SCRATCH) {
    if (!KnownFormat(Format)) return D3DERR_INVALIDCALL;
  } else if (CheckFormat(adapter_, Usage & ~D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, Format) != D3D_OK) {
    return D3DERR_INVALIDCALL;
  }
  return Admit(new Texture(this, Width, Height, Levels, Usage, Format, Pool), Pool, ppTexture);
}

// Follows CreateTexture, with one edge length for both sides and the cube map caps in place of the
// general ones.
HRESULT Device::CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) {
  Record("CreateCubeTexture", {Arg(EdgeLength), Arg(Levels), Arg(Usage), Arg(Format), Arg(Pool)});
  if (!ppCubeTexture || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppCubeTexture = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  const D3DCAPS9 caps = Caps();
  if (!(caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP)) return D3DERR_INVALIDCALL;
  if (EdgeLength == 0 || EdgeLength > caps.MaxTextureWidth) return D3DERR_INVALIDCALL;
  // Cube maps have their own power-of-two cap, separate from the one for flat textures.
  if ((caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP_POW2) && !Pow2(EdgeLength)) return D3DERR_INVALIDCALL;
  if (Pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if ((Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && Pool != D3DPOOL_DEFAULT)
    return D3DERR_INVALIDCALL;
  if ((Usage & D3DUSAGE_DYNAMIC) && Pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  const UINT full = FullChain(EdgeLength, EdgeLength);
  if (Usage & D3DUSAGE_AUTOGENMIPMAP) {
    if (Levels > 1) return D3DERR_INVALIDCALL;
    Levels = 1;
  }
  // Asking for 0 levels means the full chain only where the adapter can mipmap cube maps;
  // otherwise it means one level.
  if (Levels == 0) Levels = (caps.TextureCaps & D3DPTEXTURECAPS_MIPCUBEMAP) ? full : 1;
  if (Levels > full) return D3DERR_INVALIDCALL;
  if (Pool == D3DPOOL_SCRATCH) {
    if (!KnownFormat(Format)) return D3DERR_INVALIDCALL;
  } else if (CheckFormat(adapter_, Usage & ~D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_CUBETEXTURE, Format) != D3D_OK) {
    return D3DERR_INVALIDCALL;
  }
  return Admit(new CubeTexture(this, EdgeLength, Levels, Usage, Format, Pool), Pool, ppCubeTexture);
}

HRESULT Device::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                   IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) {
  Record("CreateVertexBuffer", {Arg(Length), Arg(Usage), Arg(FVF), Arg(Pool)});
  if (!ppVertexBuffer || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppVertexBuffer = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  // Unlike textures, vertex buffers may not be in the scratch pool.
  if (Pool > D3DPOOL_SCRATCH || Pool == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if (Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_AUTOGENMIPMAP))
    return D3DERR_INVALIDCALL;
  if ((Usage & D3DUSAGE_DYNAMIC) && Pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  // With an FVF code the buffer must hold at least one whole vertex; without one, any length above
  // 0 will do.
  if (Length == 0 || (FVF && Length < FvfVertexSize(FVF))) return D3DERR_INVALIDCALL;
  return Admit(new VertexBuffer(this, Length, Usage, FVF, Pool), Pool, ppVertexBuffer);
}

HRESULT Device::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) {
  Record("CreateIndexBuffer", {Arg(Length), Arg(Usage), Arg(Format), Arg(Pool)});
  if (!ppIndexBuffer || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppIndexBuffer = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  // Covers scratch and the values beyond it in one test.
  if (Pool >= D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if (Format != D3DFMT_INDEX16 && Format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
  if (Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_AUTOGENMIPMAP))
    return D3DERR_INVALIDCALL;
  if ((Usage & D3DUSAGE_DYNAMIC) && Pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  // Room for at least one index: 2 bytes for 16-bit indices, 4 for 32-bit ones.
  if (Length < (Format == D3DFMT_INDEX16 ? 2u : 4u)) return D3DERR_INVALIDCALL;
  return Admit(new IndexBuffer(this, Length, Usage, Format, Pool), Pool, ppIndexBuffer);
}

// Makes a render target outside any texture. It goes into the default pool, so its memory counts
// toward the limit in Admit.
HRESULT Device::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                   DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                                   HANDLE* pSharedHandle) {
  Record("CreateRenderTarget", {Arg(Width), Arg(Height), Arg(Format), Arg(MultiSample),
                                Arg(MultisampleQuality), static_cast<double>(Lockable)});
  if (!ppSurface || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppSurface = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  // A fixed bound, where the texture creators ask the adapter's caps. The same one holds for depth
  // and plain surfaces.
  if (Width == 0 || Height == 0 || Width > 16384 || Height > 16384) return D3DERR_INVALIDCALL;
  if (CheckFormat(adapter_, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, Format) != D3D_OK)
    return D3DERR_INVALIDCALL;
  if (CheckMultiSample(adapter_, Format, MultiSample, MultisampleQuality) != D3D_OK)
    return D3DERR_INVALIDCALL;
  // A multisampled target cannot be lockable.
  if (Lockable && MultiSample != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
  return Admit(new Surface(this, false, Width, Height, Format, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET,
                           MultiSample, MultisampleQuality, Lockable != FALSE),
               D3DPOOL_DEFAULT, ppSurface);
}

HRESULT Device::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                          D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                          BOOL Discard, IDirect3DSurface9** ppSurface,
                                          HANDLE* pSharedHandle) {
  Record("CreateDepthStencilSurface", {Arg(Width), Arg(Height), Arg(Format), Arg(MultiSample),
                                       Arg(MultisampleQuality), static_cast<double>(Discard)});
  if (!ppSurface || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppSurface = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  if (Width == 0 || Height == 0 || Width > 16384 || Height > 16384) return D3DERR_INVALIDCALL;
  if (CheckFormat(adapter_, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, Format) != D3D_OK)
    return D3DERR_INVALIDCALL;
  if (CheckMultiSample(adapter_, Format, MultiSample, MultisampleQuality) != D3D_OK)
    return D3DERR_INVALIDCALL;
  // Whether the surface can be locked follows from its depth format; the caller has no say in it.
  return Admit(new Surface(this, false, Width, Height, Format, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL,
                           MultiSample, MultisampleQuality, GetFormatInfo(Format).lockableDepth),
               D3DPOOL_DEFAULT, ppSurface);
}

HRESULT Device::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                            IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) {
  Record("CreateOffscreenPlainSurface", {Arg(Width), Arg(Height), Arg(Format), Arg(Pool)});
  if (!ppSurface || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppSurface = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  if (Width == 0 || Height == 0 || Width > 16384 || Height > 16384) return D3DERR_INVALIDCALL;
  // Plain surfaces may be in the default, system memory or scratch pool, but not in the managed
  // one.
  if (Pool == D3DPOOL_MANAGED || Pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  // Depth formats are turned away here and have to go through CreateDepthStencilSurface.
  if (GetFormatInfo(Format).depth) return D3DERR_INVALIDCALL;
  if (Pool == D3DPOOL_SCRATCH) {
    if (!KnownFormat(Format)) return D3DERR_INVALIDCALL;
  } else if (CheckFormat(adapter_, 0, D3DRTYPE_SURFACE, Format) != D3D_OK) {
    return D3DERR_INVALIDCALL;
  }
  // The final true makes the surface lockable in each pool it may live in.
  return Admit(new Surface(this, false, Width, Height, Format, Pool, 0, D3DMULTISAMPLE_NONE, 0, true), Pool,
               ppSurface);
}

// ---- Surface operations ----

HRESULT Device::Checked(HRESULT hr) {
  // Running out of memory is passed on as it is, because the device remains usable after it.
  if (SUCCEEDED(hr) || hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY) return hr;
  // Anything else the back end reports leaves the device lost until a Reset.
  if (coop_ == Coop::Ok) Lose(1);
  // Given even when the device was lost before, so callers have a single code to test for.
  return D3DERR_DEVICELOST;
}

HRESULT Device::SyncFor(Surface* a, Surface* b) {
  HRESULT hr = a->Sync();
  // The second surface is optional, and it is left alone when the first one fails.
  if (SUCCEEDED(hr) && b) hr = b->Sync();
  return Checked(hr);
}

// Copies a rectangle from a system memory surface to a default pool surface of the same format,
// without scaling. All checks come before the first write, so a refused call leaves the
// destination untouched.
HRESULT Device::UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                              IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) {
  Record("UpdateSurface", {PtrArg(pSourceRect), PtrArg(pDestPoint)});
  Surface* src = SurfaceOf(pSourceSurface);
  Surface* dst = SurfaceOf(pDestinationSurface);
  if (!src || !dst || src == dst) return D3DERR_INVALIDCALL;
  if (src->pool() != D3DPOOL_SYSTEMMEM || dst->pool() != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (src->format() != dst->format() || dst->isDepth() || src->isDepth()) return D3DERR_INVALIDCALL;
  if (src->multiSample() != D3DMULTISAMPLE_NONE || dst->multiSample() != D3DMULTISAMPLE_NONE)
    return D3DERR_INVALIDCALL;
  if (src->locked() || dst->locked()) return D3DERR_INVALIDCALL;
  RECT r = pSourceRect ? *pSourceRect
                       : RECT{0, 0, static_cast<LONG>(src->width()), static_cast<LONG>(src->height())};
  if (!RectInside(r, src->width(), src->height())) return D3DERR_INVALIDCALL;
  POINT p = pDestPoint ? *pDestPoint : POINT{0, 0};
  if (p.x < 0 || p.y < 0) return D3DERR_INVALIDCALL;
  // The destination rectangle takes its size from the source: 64x64 placed at (32, 16) covers (32,
  // 16) to (96, 80) and must fit as a whole, since nothing is clipped.
  RECT d = {p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top)};
  if (!RectInside(d, dst->width(), dst->height())) return D3DERR_INVALIDCALL;
  // Block formats store 4x4 texels as a unit, so a copy has to start on a block corner on both
  // sides.
  if (GetFormatInfo(src->format()).block && (r.left % 4 || r.top % 4 || p.x % 4 || p.y % 4))
    return D3DERR_INVALIDCALL;
  // The destination is synced too: the copy may cover just part of it, and the rest must already
  // be current in memory.
  if (HRESULT hr = SyncFor(src, dst); FAILED(hr)) return hr;
  CopyRect(*src, r, *dst, static_cast<UINT>(p.x), static_cast<UINT>(p.y));
  // Pairs with the SyncFor above. The methods in this group that write surface memory sync first
  // and call Changed once the write is done.
  dst->Changed();
  return D3D_OK;
}

// Copies the levels the two textures share, starting at the source level as large as the
// destination's top level. A 256x256 source with 9 levels and a 64x64 destination with 7 start at
// source level 2, and 9 - 2 = 7 levels are enough.
HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* pSourceTexture,
                              IDirect3DBaseTexture9* pDestinationTexture) {
  Record("UpdateTexture", {PtrArg(pSourceTexture), PtrArg(pDestinationTexture)});
  TextureRef src, dst;
  if (!ResolveTexture(pSourceTexture, this, &src) || !ResolveTexture(pDestinationTexture, this, &dst))
    return D3DERR_INVALIDCALL;
  if (src.pool != D3DPOOL_SYSTEMMEM || dst.pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (src.type != dst.type || src.format != dst.format) return D3DERR_INVALIDCALL;
  Surface* dst0 = dst.level(dst.iface, 0, 0);
  UINT first = 0;
  while (first < src.levels) {
    Surface* s = src.level(src.iface, 0, first);
    if (s->width() == dst0->width() && s->height() == dst0->height()) break;
    ++first;
  }
  // Fails when no source level has the destination's top size, or when too few levels remain below
  // the matching one.
  if (first == src.levels || src.levels - first < dst.levels) return D3DERR_INVALIDCALL;
  for (UINT f = 0; f < dst.faces; ++f)
    for (UINT l = 0; l < dst.levels; ++l) {
      Surface* s = src.level(src.iface, f, first + l);
      Surface* d = dst.level(dst.iface, f, l);
      // The destination needs no sync, as each of its levels is overwritten from the start. A
      // failure here leaves the levels copied so far in place.
      if (HRESULT hr = SyncFor(s); FAILED(hr)) return hr;
      // The smaller of the two sizes bounds the copy, so neither level is overrun.
      std::memcpy(d->bits(), s->bits(), std::min(s->size(), d->size()));
      d->Changed();
    }
  return D3D_OK;
}

// Reads a render target back into system memory. Format and size must match exactly, which lets
// the whole block be copied at once.
HRESULT Device::GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) {
  Record("GetRenderTargetData", {PtrArg(pRenderTarget), PtrArg(pDestSurface)});
  Surface* src = SurfaceOf(pRenderTarget);
  Surface* dst = SurfaceOf(pDestSurface);
  if (!src || !dst) return D3DERR_INVALIDCALL;
  if (!src->isRenderTarget() || src->multiSample() != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
  if (dst->pool() != D3DPOOL_SYSTEMMEM || dst->format() != src->format() || dst->width() != src->width() ||
      dst->height() != src->height())
    return D3DERR_INVALIDCALL;
  if (dst->locked()) return D3DERR_INVALIDCALL;
  // Clears and draws hide a lost device behind D3D_OK; a read cannot, because the caller would
  // take old contents for the picture.
  if (coop_ != Coop::Ok) return D3DERR_DEVICELOST;
  // The target's memory may be behind what the back end has drawn, so it is synced before it is
  // read. The destination is replaced as a whole.
  if (HRESULT hr = SyncFor(src); FAILED(hr)) return hr;
  std::memcpy(dst->bits(), src->bits(), src->size());
  dst->Changed();
  return D3D_OK;
}

HRESULT Device::GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) {
  Record("GetFrontBufferData", {Arg(iSwapChain), PtrArg(pDestSurface)});
  SwapChain* c = Chain(iSwapChain);
  if (!c) return D3DERR_INVALIDCALL;
  // The old value is restored afterwards rather than set to true, so a device that was not
  // recording stays that way.
  const bool was = recording_;
  recording_ = false;
  HRESULT hr = c->GetFrontBufferData(pDestSurface);
  recording_ = was;
  return hr;
}

// Handles two cases with different rules: depth surfaces, copied whole and unscaled, and colour
// surfaces, which may be scaled, filtered and converted between formats.
HRESULT Device::StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                            IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                            D3DTEXTUREFILTERTYPE Filter) {
  Record("StretchRect", {PtrArg(pSourceRect), PtrArg(pDestRect), Arg(Filter)});
  Surface* src = SurfaceOf(pSourceSurface);
  Surface* dst = SurfaceOf(pDestSurface);
  if (!src || !dst) return D3DERR_INVALIDCALL;
  if (src->pool() != D3DPOOL_DEFAULT || dst->pool() != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (src->locked() || dst->locked()) return D3DERR_INVALIDCALL;
  if (Filter != D3DTEXF_NONE && Filter != D3DTEXF_POINT && Filter != D3DTEXF_LINEAR)
    return D3DERR_INVALIDCALL;
  const RECT srcWhole = {0, 0, static_cast<LONG>(src->width()), static_cast<LONG>(src->height())};
  const RECT dstWhole = {0, 0, static_cast<LONG>(dst->width()), static_cast<LONG>(dst->height())};
  // A missing rectangle stands for the whole surface on its side; source and destination are
  // treated separately.
  const RECT sr = pSourceRect ? *pSourceRect : srcWhole;
  const RECT dr = pDestRect ? *pDestRect : dstWhole;
  if (!RectInside(sr, src->width(), src->height()) || !RectInside(dr, dst->width(), dst->height()))
    return D3DERR_INVALIDCALL;
  if (src->isDepth() || dst->isDepth()) {
    // Depth copies: whole surfaces of one size, outside a scene, no filtering.
    if (!src->isDepth() || !dst->isDepth() || pSourceRect || pDestRect || inScene_) return D3DERR_INVALIDCALL;
    // With equal size and format the memory can be copied in one piece, and no conversion or
    // scaling is ever needed.
    if (src->width() != dst->width() || src->height() != dst->height() || Filter != D3DTEXF_NONE ||
        src->format() != dst->format())
      return D3DERR_INVALIDCALL;
    if (HRESULT hr = SyncFor(src); FAILED(hr)) return hr;
    std::memcpy(dst->bits(), src->bits(), src->size());
    dst->Changed();
    return D3D_OK;
  }
  // Colour copies go to render targets, be they separate surfaces or levels of a texture.
  if (!dst->isRenderTarget()) return D3DERR_INVALIDCALL;
  // Reading from an ordinary texture level depends on an adapter cap; a level that is itself a
  // render target is exempt.
  if (src->isTextureLevel() && !src->isRenderTarget() &&
      !(Caps().DevCaps2 & D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES))
    return D3DERR_INVALIDCALL;
  // A multisampled destination accepts copies of equal size, not stretched ones.
  if (dst->multiSample() != D3DMULTISAMPLE_NONE &&
      (sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top))
    return D3DERR_INVALIDCALL;
  // Block formats cannot be a source, and the pair of formats must be one the converter knows.
  if (GetFormatInfo(src->format()).block || !CanConvert(src->format(), dst->format()))
    return D3DERR_INVALIDCALL;
  if (src == dst) {
    // Rectangles that merely touch do not overlap: with 0..64 and 64..128, the test 64 < 64 is
    // false, so such a copy within one surface is allowed.
    const bool overlap = sr.left < dr.right && dr.left < sr.right && sr.top < dr.bottom && dr.top < sr.bottom;
    if (overlap) return D3DERR_INVALIDCALL;
  }
  // Both sides are synced, as the destination may be written in part and must keep the rest of its
  // contents.
  if (HRESULT hr = SyncFor(src, dst); FAILED(hr)) return hr;
  StretchCopy(*src, sr, *dst, dr, Filter == D3DTEXF_LINEAR);
  dst->Changed();
  return D3D_OK;
}

HRESULT Device::ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) {
  Record("ColorFill", {PtrArg(pRect), Arg(color)});
  Surface* s = SurfaceOf(pSurface);
  // Depth surfaces, locked surfaces and those outside the default pool cannot be filled.
  if (!s || s->pool() != D3DPOOL_DEFAULT || s->isDepth() || s->locked()) return D3DERR_INVALIDCALL;
  // A texture level can be filled when it is a render target; a plain surface needs no such usage.
  if (s->isTextureLevel() && !s->isRenderTarget()) return D3DERR_INVALIDCALL;
  RECT r = pRect ? *pRect : RECT{0, 0, static_cast<LONG>(s->width()), static_cast<LONG>(s->height())};
  if (!RectInside(r, s->width(), s->height())) return D3DERR_INVALIDCALL;
  // Needed even though this is a write: a partial fill must leave current contents around the
  // rectangle.
  if (HRESULT hr = SyncFor(s); FAILED(hr)) return hr;
  // When FillRect declines, the call is refused and Changed is not reported.
  if (!FillRect(*s, r, color)) return D3DERR_INVALIDCALL;
  s->Changed();
  return D3D_OK;
}

// ---- Render targets ----

HRESULT Device::SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) {
  Record("SetRenderTarget", {Arg(RenderTargetIndex), PtrArg(pRenderTarget)});
  // The smaller of the adapter's limit and the size of the state's array, so the index is valid
  // for both.
  if (RenderTargetIndex >= std::min<DWORD>(Caps().NumSimultaneousRTs, kRenderTargets))
    return D3DERR_INVALIDCALL;
  Surface* s = nullptr;
  if (pRenderTarget) {
    s = SurfaceOf(pRenderTarget);
    if (!s || !s->isRenderTarget()) return D3DERR_INVALIDCALL;
  } else if (RenderTargetIndex == 0) {
    // Slot 0 can be replaced but not emptied, and that guarantees s is not null in the viewport
    // reset below. Higher slots take null to switch a target off.
    return D3DERR_INVALIDCALL;
  }
  // A reference to the slot, so the old surface must be read out before the assignment that
  // overwrites it.
  Surface*& slot = state_.renderTargets[RenderTargetIndex];
  Surface* old = slot;
  slot = s;
  BindSlot(s, old);
  if (RenderTargetIndex == 0) {
    // A new main target resets viewport and scissor to its full size and the depth range to 0..1:
    // for 256x128 both become (0, 0) to (256, 128). An application that wants another viewport has
    // to set it after the target. Higher slots leave both as they are.
    state_.viewport = {0, 0, s->width(), s->height(), 0.0f, 1.0f};
    state_.scissor = {0, 0, static_cast<LONG>(s->width()), static_cast<LONG>(s->height())};
  }
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) {
  Record("GetRenderTarget", {Arg(RenderTargetIndex)});
  // Checked against the array size rather than the adapter's limit, so a slot the adapter does not
  // offer can be asked for and reports D3DERR_NOTFOUND while empty.
  if (!ppRenderTarget || RenderTargetIndex >= kRenderTargets) return D3DERR_INVALIDCALL;
  *ppRenderTarget = state_.renderTargets[RenderTargetIndex];
  if (!*ppRenderTarget) return D3DERR_NOTFOUND;
  (*ppRenderTarget)->AddRef();
  // The caller owns the reference added above and has to release it.
  return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) {
  Record("SetDepthStencilSurface", {PtrArg(pNewZStencil)});
  Surface* s = nullptr;
  // Null is valid and leaves the device without a depth buffer; a later Clear that asks for depth
  // or stencil then fails.
  if (pNewZStencil) {
    s = SurfaceOf(pNewZStencil);
    if (!s || !s->isDepth()) return D3DERR_INVALIDCALL;
  }
  // Unlike a change of render target 0, this leaves viewport and scissor alone, and the size is
  // not compared with the targets.
  Surface* old = state_.depthStencil;
  state_.depthStencil = s;
  BindSlot(s, old);
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) {
  Record("GetDepthStencilSurface", {});
  if (!ppZStencilSurface) return D3DERR_INVALIDCALL;
  *ppZStencilSurface = state_.depthStencil;
  // With no depth surface set, the caller's pointer is null and no reference is taken.
  if (!*ppZStencilSurface) return D3DERR_NOTFOUND;
  (*ppZStencilSurface)->AddRef();
  return D3D_OK;
}

}  // namespace dmplat::d3d9
