// Test controls of DirectDraw: the overlay capabilities a driver reports, FourCC formats it refuses, and
// the loss of every surface (as a change of the screen would cause).
#pragma once

#include <windows.h>

namespace dmplat {

// Which of the overlay capabilities GetCaps reports (all three where there is a screen; none headless).
void DDrawTestSetOverlayCaps(bool overlay, bool stretch, bool destKey);
// Back to what the screen gives.
void DDrawTestResetCaps();

// Overlay surfaces of this FourCC fail with DDERR_INVALIDPIXELFORMAT (0: none refused).
void DDrawTestRefuseFourCC(DWORD fourCC);

// Marks every surface lost; an overlay shown is hidden until it is shown again.
void DDrawTestLoseSurfaces();

}  // namespace dmplat
