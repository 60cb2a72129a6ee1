// The headless back end: clears write surface memory, draws change no pixels.
#pragma once

#include "../../Backend.h"

namespace dmplat::d3d9 {

class NullBackend final : public Backend {
 public:
  const char* Name() const override { return "null"; }
  HRESULT SyncToMemory(Surface&) override { return S_OK; }
  void MemoryChanged(Surface&) override {}
  void SurfaceGone(Surface&) override {}
  HRESULT Clear(const DeviceState& state, const ClearCall& clear) override;
  HRESULT Draw(const DeviceState&, const DrawCall&) override { return S_OK; }
  HRESULT Status() const override { return S_OK; }
  void Reset() override {}
};

// Writes a clear into the memory of the bound render targets and depth surface.
void ClearMemory(const DeviceState& state, const ClearCall& clear);

}  // namespace dmplat::d3d9
