// Graphics device interface: device contexts, solid brushes, rectangle fills, text, pixels and the
// display-mode record.
#pragma once

#include <windef.h>

extern "C" {

// ---- Display modes
#define CCHDEVICENAME 32
#define CCHFORMNAME 32
typedef struct _devicemodeA {
  BYTE dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  // The two structs share the same 16 bytes: eight shorts for a printer, or a POINT and two DWORDs
  // for a display. Writing dmPosition.x therefore overwrites dmOrientation and dmPaperSize, so
  // only one view is meaningful in a given record.
  union {
    struct {
      short dmOrientation;
      short dmPaperSize;
      short dmPaperLength;
      short dmPaperWidth;
      short dmScale;
      short dmCopies;
      short dmDefaultSource;
      short dmPrintQuality;
    };
    struct {
      POINT dmPosition;
      DWORD dmDisplayOrientation;
      DWORD dmDisplayFixedOutput;
    };
  };
  short dmColor;
  short dmDuplex;
  short dmYResolution;
  short dmTTOption;
  short dmCollate;
  BYTE dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  union {
    DWORD dmDisplayFlags;
    DWORD dmNup;
  };
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
} DEVMODEA, *PDEVMODEA, *LPDEVMODEA;
typedef DEVMODEA DEVMODE;

// Bits for dmFields. Each marks one member as filled in, and they combine with OR: DM_PELSWIDTH |
// DM_PELSHEIGHT is 0x00180000. A member whose bit is clear is to be ignored, whatever it holds.
#define DM_POSITION 0x00000020L
#define DM_DISPLAYORIENTATION 0x00000080L
#define DM_BITSPERPEL 0x00040000L
#define DM_PELSWIDTH 0x00080000L
#define DM_PELSHEIGHT 0x00100000L
#define DM_DISPLAYFLAGS 0x00200000L
#define DM_DISPLAYFREQUENCY 0x00400000L

// ---- Device contexts
int GetDeviceCaps(HDC hdc, int index);
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define VREFRESH 116
// This pair runs against the order of the others: the horizontal index is the higher number, 118,
// and the vertical one is 117.
#define DESKTOPHORZRES 118
#define DESKTOPVERTRES 117

// ---- Objects
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17
// A COLORREF has the form 0x00BBGGRR with a zero top byte, so this value cannot be mistaken for a
// colour; white is 0x00FFFFFF.
#define CLR_INVALID 0xFFFFFFFF
HGDIOBJ GetStockObject(int i);
HBRUSH CreateSolidBrush(COLORREF color);
BOOL DeleteObject(HGDIOBJ ho);
// Returns the object that was replaced. Callers keep it and select it back before they delete
// their own brush, which must not be deleted while a context still holds it.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);

// ---- Drawing
#define TRANSPARENT 1
#define OPAQUE 2
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c);
BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR lpString, int c, LPSIZE psizl);
COLORREF GetPixel(HDC hdc, int x, int y);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
#define TextOut TextOutA
#define GetTextExtentPoint32 GetTextExtentPoint32A

}  // extern "C"
