// Pixel helpers of the tests that draw on a real back end: solid textures to draw with, and the back buffer
// read back (and saved as a JPEG to look at).
#pragma once

#include <d3d9.h>

#include <string>
#include <vector>

namespace dmtest {

// A 4 x 4 managed A8R8G8B8 texture of one colour; null when it cannot be made.
IDirect3DTexture9* SolidTexture(IDirect3DDevice9* device, D3DCOLOR color);

// The back buffer's pixels as 0xRRGGBB, rows top first, width x height of them; empty when it cannot be
// read. With a file name the copy is also saved below the test prefix, as a BMP when the name ends in
// ".bmp", else as a JPEG.
std::vector<DWORD> ReadBackBuffer(IDirect3DDevice9* device, UINT width, UINT height,
                                  const std::string& fileName = std::string());

}  // namespace dmtest
