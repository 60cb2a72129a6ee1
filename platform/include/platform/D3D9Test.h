// Test controls of the headless Direct3D 9 device: the adapter model, a recorder of the calls that reached a
// device, counters, and fault injection.
#pragma once

#include <d3d9.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace dmplat {

// ---- Adapter model ----------------------------------------------------------------------------------------
// One display adapter as Direct3DCreate9 sees it. Direct3D objects read the table on every call, so a change
// shows at once (also to devices already created: GetDeviceCaps of a device answers its adapter's caps).
struct D3D9AdapterConfig {
  D3DADAPTER_IDENTIFIER9 identifier;
  D3DCAPS9 caps;                      // of D3DDEVTYPE_HAL, the only device type offered
  D3DDISPLAYMODE desktopMode;         // GetAdapterDisplayMode
  std::vector<D3DDISPLAYMODE> modes;  // every format; EnumAdapterModes filters by format, in this order
  std::vector<D3DFORMAT> unsupportedFormats;   // CheckDeviceFormat refuses these for every usage
  std::vector<D3DFORMAT> renderTargetFormats;  // formats usable with D3DUSAGE_RENDERTARGET
  std::vector<D3DFORMAT> depthFormats;         // formats usable with D3DUSAGE_DEPTHSTENCIL
  DWORD maxMultiSampleType;                    // highest D3DMULTISAMPLE_n_SAMPLES accepted (0: none)
  DWORD nonMaskableQualityLevels;  // quality levels of D3DMULTISAMPLE_NONMASKABLE (0: unsupported)
  UINT availableTextureMem;        // bytes; GetAvailableTextureMem subtracts what default-pool objects take
  HMONITOR monitor;                // GetAdapterMonitor
};

// The live adapter table (one adapter at start). Tests may edit it freely.
std::vector<D3D9AdapterConfig>& D3D9Adapters();
// The configuration a new adapter of the given ordinal starts with: a shader model 3 card with 256 MB,
// desktop 1024x768 X8R8G8B8 at 60 Hz and the usual modes from 640x480 up in R5G6B5 and X8R8G8B8.
D3D9AdapterConfig D3D9DefaultAdapter(UINT ordinal);
// Back to one default adapter, and clears every pending global fault.
void D3D9ResetAdapters();

// The next IDirect3D9::CreateDevice fails with hr (once).
void D3D9FailNextCreateDevice(HRESULT hr);
// Direct3DCreate9 returns null while set (a machine without Direct3D).
void D3D9SetDirect3DAvailable(bool available);

// ---- Recorder ---------------------------------------------------------------------------------------------
// One call that reached a device: the method name and its numeric arguments in order (enumerations, counts,
// flags, colours; floats as their value; pointers as 1 when non-null and 0 when null). `text` holds a string
// argument (the name of a D3DPERF event).
struct D3D9Call {
  std::string name;
  std::vector<double> args;
  std::string text;
};

// Recording is off at creation; turning it on empties the list.
void D3D9SetRecording(IDirect3DDevice9* device, bool on);
const std::vector<D3D9Call>& D3D9RecordedCalls(IDirect3DDevice9* device);
void D3D9ClearRecording(IDirect3DDevice9* device);
// Number of recorded calls of that name.
size_t D3D9CountCalls(IDirect3DDevice9* device, const std::string& name);
// Whether a recorded call of that name has these leading arguments.
bool D3D9HasCall(IDirect3DDevice9* device, const std::string& name, std::initializer_list<double> args);

// ---- Counters ---------------------------------------------------------------------------------------------
struct D3D9Stats {
  UINT64 drawCalls;         // accepted draw calls since creation
  UINT64 drawCallsInFrame;  // accepted draw calls since the last Present
  UINT64 primitives;        // primitives of the accepted draw calls since creation
  UINT64 presents;          // successful Present calls (device and swap chains)
  UINT64 scenes;            // completed BeginScene/EndScene pairs
  UINT64 resets;            // successful Reset calls
  UINT64 failedDraws;       // draw calls refused by validation
};
D3D9Stats D3D9GetStats(IDirect3DDevice9* device);
// Objects created through the device (resources, surfaces, swap chains, shaders, declarations, queries) that
// still exist; the implicit swap chain, back buffers and automatic depth surface are not counted.
LONG D3D9LiveObjects(IDirect3DDevice9* device);
// Devices that still exist in the process.
LONG D3D9LiveDevices();
// Bytes of device memory held by default-pool objects of the device.
UINT64 D3D9DefaultPoolBytes(IDirect3DDevice9* device);

// ---- Fault injection --------------------------------------------------------------------------------------
// The device becomes lost: TestCooperativeLevel answers D3DERR_DEVICELOST for `lostChecks` calls (at least
// one) and D3DERR_DEVICENOTRESET afterwards, until a successful Reset. While lost, Present answers
// D3DERR_DEVICELOST and Reset fails with D3DERR_DEVICELOST.
void D3D9LoseDevice(IDirect3DDevice9* device, UINT lostChecks = 1);
// The next resource, surface, swap chain, shader, declaration or query creation fails with hr (once).
void D3D9FailNextCreate(IDirect3DDevice9* device, HRESULT hr);
// The next Lock or LockRect of any object of the device fails with hr (once).
void D3D9FailNextLock(IDirect3DDevice9* device, HRESULT hr);
// The next memory allocation of a surface, texture level or buffer of the device fails (once), as when the
// system has no memory left: the creating call answers E_OUTOFMEMORY (D3DERR_OUTOFVIDEOMEMORY in the default
// pool).
void D3D9FailNextAllocation(IDirect3DDevice9* device);
// The device's back end fails as after a failed call of its graphics API: the next work it is given makes
// the device lost (D3DERR_DEVICELOST) or answers `error` (D3DERR_OUTOFVIDEOMEMORY); a successful Reset
// brings it back.
void D3D9FailBackend(IDirect3DDevice9* device, HRESULT error = D3DERR_DEVICELOST);
// The next Reset fails with hr (once), after its other checks passed.
void D3D9FailNextReset(IDirect3DDevice9* device, HRESULT hr);

// ---- Memory inspection ------------------------------------------------------------------------------------
// The current contents of the front buffer of swap chain 0 (what the last Present showed), rows top first,
// pitch = width * bytes per pixel of the back-buffer format.
std::vector<BYTE> D3D9FrontBufferBytes(IDirect3DDevice9* device, UINT iSwapChain = 0);

// ---- Shader tokens ----------------------------------------------------------------------------------------
// The walk CreateVertexShader/CreatePixelShader make over a token stream of at most `count` DWORDs: a version
// token of the kind asked for, not above maxVersion (as in D3DCAPS9::VertexShaderVersion), comments and
// instructions that stay inside the stream, then the end token. On success *length is the number of DWORDs up
// to and including the end token. D3DERR_INVALIDCALL for anything else.
HRESULT D3D9CheckShaderTokens(const DWORD* tokens, size_t count, bool pixelShader, DWORD maxVersion,
                              size_t* length);
// The most DWORDs the device reads of a shader passed without a size.
constexpr size_t kD3D9MaxShaderTokens = 262144;

// ---- Back ends --------------------------------------------------------------------------------------------
// Which back end devices created from now on get. Automatic: the one the environment variable
// DM_D3D9_BACKEND names ("null" or "vulkan"), else Vulkan where a Vulkan driver answers, else the headless
// one. A device asked for Vulkan where there is none fails to be created with D3DERR_NOTAVAILABLE.
enum class D3D9Backend { Automatic, Null, Vulkan };
void D3D9SetBackend(D3D9Backend backend);
// "null" or "vulkan"; empty for a pointer that is not one of our devices.
std::string D3D9BackendName(IDirect3DDevice9* device);
// Whether a Vulkan device answers in this process.
bool D3D9VulkanAvailable();
// The pipeline cache of a Vulkan device: pipelines looked up by draws, and those that had to be created.
struct D3D9PipelineStats {
  UINT64 lookups;
  UINT64 created;
};
D3D9PipelineStats D3D9GetPipelineStats(IDirect3DDevice9* device);

// ---- Format facts -----------------------------------------------------------------------------------------
// Bits per pixel (per texel for block formats, 4 or 8); 0 for unknown formats.
UINT D3D9FormatBits(D3DFORMAT format);
bool D3D9IsBlockCompressed(D3DFORMAT format);
bool D3D9IsDepthFormat(D3DFORMAT format);
// Row pitch of a level of that width (for block formats: bytes of one row of 4x4 blocks).
UINT D3D9RowPitch(D3DFORMAT format, UINT width);
// Bytes of a whole level of that size.
UINT D3D9LevelBytes(D3DFORMAT format, UINT width, UINT height);

}  // namespace dmplat
