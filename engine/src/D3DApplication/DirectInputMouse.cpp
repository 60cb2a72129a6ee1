// The DirectInput system mouse of the process.
#include <Engine/D3DApplication/D3DApplication.h>
#include <Engine/D3DApplication/DirectInputMouse.h>
#include <Engine/Utils/Log.h>

namespace {
// Both pointers are created on demand by GetInstance and stay null until then.
IDirectInput8A* g_pDirectInput = nullptr;
DirectInputMouse* g_pMouse = nullptr;
}  // namespace

// Builds the mouse on the first call and caches it even when DirectInput or the device could not
// be created. Such a mouse has a null m_pDevice, so Acquire does nothing and Poll keeps returning
// the unchanged state.
DirectInputMouse* DirectInputMouse::GetInstance() {
  if (g_pMouse) return g_pMouse;
  if (!g_pDirectInput) {
    void* object = nullptr;
    if (FAILED(DirectInput8Create(g_hD3DAppInstance, 0x0800, IID_IDirectInput8A, &object, nullptr)) ||
        !object) {
      CLog::Printf(&g_Log, "Failed to create DirectInput8\n");
    } else {
      g_pDirectInput = static_cast<IDirectInput8A*>(object);
    }
  }
  DirectInputMouse* mouse = new DirectInputMouse();
  if (g_pDirectInput && SUCCEEDED(g_pDirectInput->CreateDevice(GUID_SysMouse, &mouse->m_pDevice, nullptr)) &&
      mouse->m_pDevice) {
    mouse->m_pDevice->SetDataFormat(&c_dfDIMouse);
  } else {
    mouse->m_pDevice = nullptr;
  }
  g_pMouse = mouse;
  return g_pMouse;
}

void DirectInputMouse::Acquire() {
  if (!m_pDevice) return;
  // DirectInput refuses to acquire a device that has no data format, so the format is set first.
  m_pDevice->SetDataFormat(&c_dfDIMouse);
  m_pDevice->Acquire();
}

// Adds each reading to the running sums in m_State. c_dfDIMouse reports relative motion, so
// readings of 3 and then -1 leave lX at 2.
const DIMOUSESTATE* DirectInputMouse::Poll() {
  if (!m_pDevice) return &m_State;
  DIMOUSESTATE now;
  HRESULT hr = m_pDevice->GetDeviceState(sizeof(now), &now);
  if (hr == DI_OK) {
    m_State.lX += now.lX;
    m_State.lY += now.lY;
    m_State.lZ += now.lZ;
  } else if (hr == DIERR_INPUTLOST || hr == DIERR_NOTACQUIRED) {
    // Input is lost when another window takes the device. The sums stay as they are, and the next
    // Poll reads again.
    m_pDevice->Acquire();
  }
  return &m_State;
}
