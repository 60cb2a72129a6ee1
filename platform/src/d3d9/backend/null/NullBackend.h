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
  HRESULT Draw(const DeviceState&, const DrawCall&) override { return status_; }
  HRESULT Status() const override { return status_; }
  void Reset() override { status_ = S_OK; }
  void Fail(HRESULT error) override { status_ = error; }

 private:
  HRESULT status_ = S_OK;
};

// Writes a clear into the memory of the bound render targets and depth surface.
void ClearMemory(const DeviceState& state, const ClearCall& clear);

}  // namespace dmplat::d3d9
