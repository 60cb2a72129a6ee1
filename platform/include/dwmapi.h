// Desktop composition: on when a compositing manager runs on the X screen (it owns "_NET_WM_CM_S<screen>"),
// off headless. A compositing manager is another program here, so DwmEnableComposition changes nothing
// and succeeds, as it does on Windows 8 and later. WM_DWMCOMPOSITIONCHANGED is not sent.
#pragma once

#include <windef.h>

#define DWM_EC_DISABLECOMPOSITION 0
#define DWM_EC_ENABLECOMPOSITION 1
#define WM_DWMCOMPOSITIONCHANGED 0x031E

extern "C" {
HRESULT WINAPI DwmIsCompositionEnabled(BOOL* pfEnabled);
HRESULT WINAPI DwmEnableComposition(UINT uCompositionAction);
}
