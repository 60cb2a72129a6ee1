// Test controls of the headless device.
#include "Device.h"

#include <cstring>

namespace dmplat {
namespace {

// Lets tests inspect and steer a device through free functions that take the public
// IDirect3DDevice9 pointer. Calls reach the device through AsDevice, whose dynamic_cast yields
// null for a null pointer or a device of another class; controls then do nothing and queries
// return an empty or zero result. Call checks work on the device's recorded list, while back-end
// controls and statistics go through the device to its backend().
d3d9::Device* AsDevice(IDirect3DDevice9* device) {
  return dynamic_cast<d3d9::Device*>(device);
}

// A function-local static gives D3D9RecordedCalls something with a lasting lifetime to return by
// reference when there is no device.
const std::vector<D3D9Call>& NoCalls() {
  static const std::vector<D3D9Call> none;
  return none;
}

}  // namespace

void D3D9SetRecording(IDirect3DDevice9* device, bool on) {
  if (auto* d = AsDevice(device)) d->SetRecording(on);
}

// The result refers to the device's own list, so D3D9ClearRecording empties it under a caller that
// still holds it.
const std::vector<D3D9Call>& D3D9RecordedCalls(IDirect3DDevice9* device) {
  auto* d = AsDevice(device);
  return d ? d->calls() : NoCalls();
}

void D3D9ClearRecording(IDirect3DDevice9* device) {
  if (auto* d = AsDevice(device)) d->calls().clear();
}

size_t D3D9CountCalls(IDirect3DDevice9* device, const std::string& name) {
  size_t n = 0;
  for (const D3D9Call& c : D3D9RecordedCalls(device))
    if (c.name == name) ++n;
  return n;
}

// Matches args as a prefix with exact double comparison: {1, 2} matches a call recorded with (1,
// 2, 3), and an empty list matches on the name alone.
bool D3D9HasCall(IDirect3DDevice9* device, const std::string& name, std::initializer_list<double> args) {
  for (const D3D9Call& c : D3D9RecordedCalls(device)) {
    // The size test must come first, since std::equal reads args.size() entries from c.args.
    if (c.name != name || c.args.size() < args.size()) continue;
    if (std::equal(args.begin(), args.end(), c.args.begin())) return true;
  }
  return false;
}

D3D9Stats D3D9GetStats(IDirect3DDevice9* device) {
  auto* d = AsDevice(device);
  return d ? d->stats() : D3D9Stats{};
}

LONG D3D9LiveObjects(IDirect3DDevice9* device) {
  auto* d = AsDevice(device);
  return d ? d->LiveObjects() : 0;
}

UINT64 D3D9DefaultPoolBytes(IDirect3DDevice9* device) {
  auto* d = AsDevice(device);
  return d ? d->DefaultPoolBytes() : 0;
}

void D3D9LoseDevice(IDirect3DDevice9* device, UINT lostChecks) {
  if (auto* d = AsDevice(device)) d->Lose(lostChecks);
}

void D3D9FailNextCreate(IDirect3DDevice9* device, HRESULT hr) {
  if (auto* d = AsDevice(device)) d->FailNextCreate(hr);
}

void D3D9FailNextLock(IDirect3DDevice9* device, HRESULT hr) {
  if (auto* d = AsDevice(device)) d->FailNextLock(hr);
}

void D3D9FailNextAllocation(IDirect3DDevice9* device) {
  if (auto* d = AsDevice(device)) d->FailNextAllocation();
}

void D3D9FailBackend(IDirect3DDevice9* device, HRESULT error) {
  if (auto* d = AsDevice(device)) d->backend().Fail(error);
}

void D3D9FailNextReset(IDirect3DDevice9* device, HRESULT hr) {
  if (auto* d = AsDevice(device)) d->FailNextReset(hr);
}

std::string D3D9BackendName(IDirect3DDevice9* device) {
  auto* d = AsDevice(device);
  return d ? d->backend().Name() : std::string();
}

D3D9PipelineStats D3D9GetPipelineStats(IDirect3DDevice9* device) {
  auto* d = AsDevice(device);
  return d ? d->backend().PipelineStats() : D3D9PipelineStats{};
}

std::vector<BYTE> D3D9FrontBufferBytes(IDirect3DDevice9* device, UINT iSwapChain) {
  auto* d = AsDevice(device);
  d3d9::SwapChain* c = d ? d->Chain(iSwapChain) : nullptr;
  if (!c) return {};
  d3d9::Surface* back = c->backBuffer(0);
  const UINT bpp = D3D9FormatBits(back->format()) / 8;
  std::vector<BYTE> out(static_cast<size_t>(back->width()) * back->height() * bpp);
  // Rows are copied one by one to drop the pitch padding: at 100 pixels of 4 bytes, row 2 starts
  // at byte 800 of out whatever the source pitch.
  for (UINT y = 0; y < back->height(); ++y)
    std::memcpy(&out[static_cast<size_t>(y) * back->width() * bpp],
                c->front().data() + static_cast<size_t>(y) * back->pitch(),
                static_cast<size_t>(back->width()) * bpp);
  return out;
}

}  // namespace dmplat
