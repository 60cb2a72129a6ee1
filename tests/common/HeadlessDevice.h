// A headless Direct3D 9 device for tests: Direct3D and one device made the usual way, released in order with
// checks that nothing made through the device is left alive.
#pragma once

#include <d3d9.h>
#include <gtest/gtest.h>

namespace dmtest {

// Windowed X8R8G8B8 back buffer of the given size, one buffer, discarded, on the dummy window 1, and a D24S8
// automatic depth buffer unless `depth` is false.
D3DPRESENT_PARAMETERS HeadlessParams(UINT width = 640, UINT height = 480, bool depth = true);

class HeadlessDevice {
 public:
  HeadlessDevice() = default;
  HeadlessDevice(const HeadlessDevice&) = delete;
  HeadlessDevice& operator=(const HeadlessDevice&) = delete;
  // Lets go of whatever is still held, without checks.
  ~HeadlessDevice();

  // Resets the adapter model, then creates Direct3D and a device on the default adapter from a copy of
  // `params`, with params.hDeviceWindow as the focus window. The copy, as the device completed it, stays in
  // Params().
  testing::AssertionResult Create(const D3DPRESENT_PARAMETERS& params = HeadlessParams(),
                                  DWORD behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING);

  // What Release checks. The device's last reference going takes the objects it still holds (bound resources,
  // for one) with it; kNothingLive also wants no object made through the device to exist before that.
  enum Expect { kDeviceGone, kNothingLive };

  // Releases the device and then Direct3D, expecting both to go and no device to be left, and resets the
  // adapter model. `what` names the objects a leak most likely is, for the failure message.
  void Release(Expect expect = kDeviceGone, const char* what = "objects made through the device");

  IDirect3D9* D3D() const { return m_pD3D; }
  IDirect3DDevice9* Device() const { return m_pDevice; }
  const D3DPRESENT_PARAMETERS& Params() const { return m_Params; }

 private:
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  D3DPRESENT_PARAMETERS m_Params{};
};

}  // namespace dmtest
