// Desktop composition as the X server tells it: the owner of the compositing manager's selection.
#include <X11/Xlib.h>
#include <dwmapi.h>

#include <cstdio>

#include "user/UserInternal.h"

using namespace dmplat::user;

extern "C" HRESULT WINAPI DwmIsCompositionEnabled(BOOL* enabled) {
  if (!enabled) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(S().m);
  ::Display* d = DisplayLocked();
  *enabled = FALSE;
  if (!d) return S_OK;
  char name[32];
  std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(d));
  *enabled = XGetSelectionOwner(d, XInternAtom(d, name, False)) != None ? TRUE : FALSE;
  return S_OK;
}

extern "C" HRESULT WINAPI DwmEnableComposition(UINT action) {
  if (action != DWM_EC_DISABLECOMPOSITION && action != DWM_EC_ENABLECOMPOSITION) return E_INVALIDARG;
  return S_OK;
}
