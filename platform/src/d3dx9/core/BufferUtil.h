// Helpers for filling D3DX buffers.
#pragma once

#include <d3dx9core.h>

#include <cstring>
#include <string>

namespace dmx {

// A new buffer holding a copy of the bytes (null when out of memory).
LPD3DXBUFFER MakeBuffer(const void* data, size_t size);
// A new buffer holding the text and its terminating zero.
LPD3DXBUFFER MakeTextBuffer(const std::string& text);

}  // namespace dmx
