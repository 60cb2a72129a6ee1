// Screenshots: the adapter's front buffer at the display mode's size, saved as a JPEG file.
#pragma once

#include <d3d9.h>

#include <string>

// The first free name folder + prefix + " Screenshot %02i.jpg" (i = 1..999) in the user's pictures folder
// ("C:\" when it is unknown). False when every number is taken or the name does not fit in MAX_PATH
// characters: an existing picture is never chosen.
bool MakeScreenshotPath(std::string* out, const char* prefix);

// Saves the front buffer of swap chain `adapter` (perMonitorSwapChain) or 0 to fileName, else to the next
// free screenshot name. 0 on success; failures throw std::invalid_argument or std::runtime_error.
int Screenshot(UINT adapter, BOOL perMonitorSwapChain, IDirect3DDevice9* device, const char* prefix,
               const char* fileName);
