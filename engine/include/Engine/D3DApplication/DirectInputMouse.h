// The process-wide holder of the DirectInput system mouse: relative movement summed since it was made.
#pragma once

#include <dinput.h>

class DirectInputMouse {
 public:
  // Never null; made on the first call (with the module instance the application stored).
  static DirectInputMouse* GetInstance();

  // Reads the device once and returns the sums. A read refused because the device lost its acquisition
  // (focus went elsewhere) acquires it again, so that later reads count; the movement in between is lost.
  const DIMOUSESTATE* Poll();

  // Data format and acquisition, as the device set-up does it.
  void Acquire();

  IDirectInputDevice8A* m_pDevice;

 private:
  DirectInputMouse() : m_pDevice(nullptr), m_State{0, 0, 0, {0, 0, 0, 0}} {}
  DIMOUSESTATE m_State;
};
