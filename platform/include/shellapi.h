// The notification area: Shell_NotifyIconA on the freedesktop system-tray protocol. Each icon is a small
// X window docked into the tray (XEmbed); its clicks come back as the icon's callback message, and
// balloons (NIF_INFO) go to the tray as its balloon messages. Without a tray (or headless) NIM_ADD fails,
// as it does without a taskbar; when a tray appears, the icons are dropped and the program's top-level
// windows get the message "TaskbarCreated", so that the program adds them again.
#pragma once

#include <windef.h>

extern "C" {

// The full layout (with guidItem and hBalloonIcon); cbSize may be smaller down to the end of szTip, and
// the fields past cbSize are not read.
typedef struct _NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[128];
  DWORD dwState;
  DWORD dwStateMask;
  CHAR szInfo[256];
  union {
    UINT uTimeout;
    UINT uVersion;
  };
  CHAR szInfoTitle[64];
  DWORD dwInfoFlags;
  GUID guidItem;
  HICON hBalloonIcon;
} NOTIFYICONDATAA, *PNOTIFYICONDATAA;

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIM_SETFOCUS 0x00000003
#define NIM_SETVERSION 0x00000004

#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
#define NIF_INFO 0x00000010

#define NIIF_NONE 0x00000000
#define NIIF_INFO 0x00000001
#define NIIF_WARNING 0x00000002
#define NIIF_ERROR 0x00000003

#define NOTIFYICON_VERSION 3
#define NOTIFYICON_VERSION_4 4

// Callback messages: wParam the icon's uID and lParam the mouse message (WM_LBUTTONDOWN ... WM_RBUTTONUP,
// WM_MOUSEMOVE); with NOTIFYICON_VERSION_4 lParam holds the message (low word) and the uID (high word),
// wParam the pointer's screen position.
BOOL Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData);

}  // extern "C"
