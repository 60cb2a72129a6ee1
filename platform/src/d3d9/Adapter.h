// The adapter model behind IDirect3D9 and the list of live devices.
#pragma once

#include <d3d9.h>
#include <platform/D3D9Test.h>

namespace dmplat::d3d9 {

class Device;

bool AdapterConfig(UINT adapter, D3D9AdapterConfig* out);
UINT AdapterCount();
HRESULT CheckFormat(UINT adapter, DWORD usage, D3DRESOURCETYPE rtype, D3DFORMAT format);
HRESULT CheckMultiSample(UINT adapter, D3DFORMAT format, D3DMULTISAMPLE_TYPE type, DWORD quality);
HRESULT CheckDepthMatch(UINT adapter, D3DFORMAT rtFormat, D3DFORMAT dsFormat);

// Live devices, for the D3DPERF markers.
void RegisterDevice(Device* device);
void UnregisterDevice(Device* device);
void ForEachDevice(void (*fn)(Device*, void*), void* context);

}  // namespace dmplat::d3d9
