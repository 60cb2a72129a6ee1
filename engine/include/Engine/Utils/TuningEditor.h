// The on-screen tuning editor: the drawing settings the shell fills each frame, the key codes the editor
// answers, and the window-message entry point.
#pragma once

#include <Engine/Utils/TuningControl.h>
#include <d3dx9math.h>
#include <windows.h>

// Window message and virtual-key codes of the editor, until the window layer's own header declares them.
#ifndef WM_KEYDOWN
#define WM_KEYDOWN 0x0100
#endif
#ifndef VK_BACK
#define VK_BACK 0x08
#endif
#ifndef VK_TAB
#define VK_TAB 0x09
#endif
#ifndef VK_RETURN
#define VK_RETURN 0x0D
#endif
#ifndef VK_SHIFT
#define VK_SHIFT 0x10
#endif
#ifndef VK_CONTROL
#define VK_CONTROL 0x11
#endif
#ifndef VK_ESCAPE
#define VK_ESCAPE 0x1B
#endif
#ifndef VK_DELETE
#define VK_DELETE 0x2E
#endif
#ifndef VK_ADD
#define VK_ADD 0x6B
#endif
#ifndef VK_SUBTRACT
#define VK_SUBTRACT 0x6D
#endif
#ifndef VK_F5
#define VK_F5 0x74
#endif
#ifndef VK_F6
#define VK_F6 0x75
#endif
#ifndef VK_OEM_MINUS
#define VK_OEM_MINUS 0xBD
#endif
#ifndef VK_OEM_PERIOD
#define VK_OEM_PERIOD 0xBE
#endif

struct TuningControl::CDrawSettings {
  D3DXCOLOR activeAddColour{0.0f, 0.0f, 0.0f, 1.0f};
  D3DXCOLOR branchColour{1.0f, 1.0f, 1.0f, 1.0f};
  D3DXCOLOR leafColour{1.0f, 1.0f, 1.0f, 1.0f};
  D3DXCOLOR valueColour{1.0f, 1.0f, 1.0f, 1.0f};
  D3DXCOLOR detailColour{1.0f, 1.0f, 1.0f, 1.0f};
  D3DXCOLOR backgroundColour{0.0f, 0.0f, 0.0f, 1.0f};
  D3DXCOLOR filterColour{1.0f, 1.0f, 1.0f, 1.0f};
  D3DXCOLOR pathColour{1.0f, 1.0f, 1.0f, 1.0f};
  bool enableBackground = false;
  float backgroundDisplX = 0.0f;
  float backgroundDisplY = 0.0f;
  int tabShift = 0;
  float fontScale = 1.0f;
  float posX = 0.0f;
  float posY = 0.0f;
  int shownLines = 0;
};

// The settings from the tuning values "Tuning.Colors.*", "Tuning.EnableBackground",
// "Tuning.BackgroundDispl.*", "Tuning.TabShift", "Tuning.FontScale" (default 1, times screenScale),
// "Tuning.Pos.*" and "Tuning.ShowedParametersDispl".
TuningControl::CDrawSettings ReadTuningDrawSettings(TuningControl& tuning, float screenScale);

// A window message for the editor: WM_KEYDOWN goes to ProcessKey with the virtual-key code. True when the
// message was a key press.
bool ProcessTuningMessage(TuningControl& tuning, UINT message, WPARAM wParam);
