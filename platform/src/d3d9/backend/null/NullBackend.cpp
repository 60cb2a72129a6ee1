// The headless back end: clears on memory.
#include "NullBackend.h"

#include <algorithm>

#include "../../Blit.h"
#include "../../Formats.h"

namespace dmplat::d3d9 {

// Carries out clears directly in surface memory, without a GPU. NullBackend::Clear refuses while a
// failure status is set and otherwise lets ClearMemory fill the bound targets and the depth
// surface. Only right and bottom are clipped here, so rectangles must arrive with non-negative
// left and top.
void ClearMemory(const DeviceState& state, const ClearCall& clear) {
  auto clip = [](RECT r, const Surface* s) {
    r.right = std::min(r.right, static_cast<LONG>(s->width()));
    r.bottom = std::min(r.bottom, static_cast<LONG>(s->height()));
    return r;
  };
  if (clear.flags & D3DCLEAR_TARGET) {
    for (Surface* rt : state.renderTargets) {
      if (!rt) continue;
      // Clipping is done per target, as bound targets may differ in size.
      for (const RECT& r0 : clear.rects) {
        RECT r = clip(r0, rt);
        if (r.left < r.right && r.top < r.bottom) FillRect(*rt, r, clear.color);
      }
    }
  }
  Surface* ds = state.depthStencil;
  if (ds && (clear.flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) {
    const UINT bpp = GetFormatInfo(ds->format()).bits / 8;
    // Pixels go through EncodeDepth one at a time with a flag each for depth and stencil, so
    // clearing one can keep the other.
    for (const RECT& r0 : clear.rects) {
      RECT r = clip(r0, ds);
      for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x)
          EncodeDepth(ds->format(), clear.z, clear.stencil, 0xFFFFFFFF, (clear.flags & D3DCLEAR_ZBUFFER) != 0,
                      (clear.flags & D3DCLEAR_STENCIL) != 0, ds->bits() + y * ds->pitch() + x * bpp);
    }
  }
}

HRESULT NullBackend::Clear(const DeviceState& state, const ClearCall& clear) {
  if (FAILED(status_)) return status_;
  ClearMemory(state, clear);
  return S_OK;
}

}  // namespace dmplat::d3d9
