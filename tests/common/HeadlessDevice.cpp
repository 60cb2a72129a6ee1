/*
 * Brings up Direct3D 9 and one device for a test and takes them down again in reverse order.
 * Create resets the adapter state, picks the back end and only then calls Direct3DCreate9; Release
 * checks what is left at each step and resets the adapters again. Release nulls both pointers, so
 * a destructor that runs after it finds nothing to do.
 */
#include "HeadlessDevice.h"

#include <platform/D3D9Test.h>

#include <cstdint>
#include <cstdlib>

namespace dmtest {

D3DPRESENT_PARAMETERS HeadlessParams(UINT width, UINT height, bool depth) {
  D3DPRESENT_PARAMETERS params{};
  params.BackBufferWidth = width;
  params.BackBufferHeight = height;
  params.BackBufferFormat = D3DFMT_X8R8G8B8;
  params.BackBufferCount = 1;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.hDeviceWindow = reinterpret_cast<HWND>(static_cast<intptr_t>(1));
  params.Windowed = TRUE;
  if (depth) {
    params.EnableAutoDepthStencil = TRUE;
    params.AutoDepthStencilFormat = D3DFMT_D24S8;
  }
  return params;
}

HeadlessDevice::~HeadlessDevice() {
  if (m_pDevice) m_pDevice->Release();
  if (m_pD3D) m_pD3D->Release();
}

testing::AssertionResult HeadlessDevice::Create(const D3DPRESENT_PARAMETERS& params, DWORD behaviour) {
  dmplat::D3D9ResetAdapters();
  // Call-checking tests run on the headless back end unless DM_D3D9_BACKEND asks for another.
  const char* backend = std::getenv("DM_D3D9_BACKEND");
  // A variable that is set but empty counts as unset and gives the Null back end. Any other text
  // selects Automatic; its content is not looked at here.
  dmplat::D3D9SetBackend(backend && *backend ? dmplat::D3D9Backend::Automatic : dmplat::D3D9Backend::Null);
  m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  if (!m_pD3D) return testing::AssertionFailure() << "Direct3DCreate9 gave no object";
  m_Params = params;
  const HRESULT hr = m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_Params.hDeviceWindow,
                                          behaviour, &m_Params, &m_pDevice);
  if (hr != D3D_OK) return testing::AssertionFailure() << "CreateDevice failed with 0x" << std::hex << hr;
  return testing::AssertionSuccess();
}

void HeadlessDevice::Release(Expect expect, const char* what) {
  if (m_pDevice) {
    // The count has to be asked for before the device is released below, as the pointer may not be
    // used after its last reference has gone.
    if (expect == kNothingLive) {
      EXPECT_EQ(dmplat::D3D9LiveObjects(m_pDevice), 0) << what << " were not released";
    }
    EXPECT_EQ(m_pDevice->Release(), 0u) << what << " were not released";
    m_pDevice = nullptr;
  }
  if (m_pD3D) {
    EXPECT_EQ(m_pD3D->Release(), 0u);
    m_pD3D = nullptr;
  }
  EXPECT_EQ(dmplat::D3D9LiveDevices(), 0);
  dmplat::D3D9ResetAdapters();
}

}  // namespace dmtest
