// Direct3DCreate9 and the adapter model.
#include "Direct3D.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "Adapter.h"
#include "Device.h"
#include "Formats.h"

namespace dmplat {
namespace {

// Answers Direct3D 9 enumeration and capability queries from adapter configurations held in
// process memory, and creates devices against them. Direct3DCreate9 hands out a Direct3D object
// whose methods either copy a configuration through AdapterConfig or pass the question to free
// functions such as CheckFormat and CheckMultiSample. Adapters, the device registry, the injected
// creation failure and the event depth live in one shared Globals object. The mutex guarding it is
// not recursive, so code holding it must not call a helper that locks it again. The D3DPERF
// functions send events to registered devices through ForEachDevice, which runs its callbacks
// unlocked.
std::mutex& GlobalMutex() {
  static std::mutex m;
  return m;
}

struct Globals {
  std::vector<D3D9AdapterConfig> adapters;
  // S_OK means no failure is pending; CreateDevice returns any other value once and then resets
  // it.
  HRESULT failCreateDevice = S_OK;
  bool available = true;
  // Plain pointers that hold no reference, so a device has to leave the list before its memory is
  // freed.
  std::vector<d3d9::Device*> devices;
  // Number of open D3DPERF events for the whole process, not per thread or per device.
  int perfDepth = 0;
};

Globals& Shared() {
  // The initializer runs once, on first use. The object is allocated with new and not deleted
  // here, so it stays usable while other statics are being destroyed. Nothing called from the
  // initializer may call Shared() again, because re-entering a static's initialization is
  // undefined; D3D9DefaultAdapter keeps to that.
  static Globals* g = [] {
    auto* globals = new Globals;
    globals->adapters.push_back(D3D9DefaultAdapter(0));
    return globals;
  }();
  return *g;
}

D3DCAPS9 DefaultCaps(UINT ordinal) {
  // Zeroes the whole structure, so any capability not assigned below reads as absent or zero.
  D3DCAPS9 c{};
  c.DeviceType = D3DDEVTYPE_HAL;
  c.AdapterOrdinal = ordinal;
  c.Caps = D3DCAPS_READ_SCANLINE;
  // CheckFormat reads D3DCAPS2_CANAUTOGENMIPMAP back from here; without that bit, a mipmap
  // autogeneration request that passes the other tests gets D3DOK_NOAUTOGEN.
  c.Caps2 = D3DCAPS2_FULLSCREENGAMMA | D3DCAPS2_CANMANAGERESOURCE | D3DCAPS2_DYNAMICTEXTURES |
            D3DCAPS2_CANAUTOGENMIPMAP;
  c.Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
  c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO;
  c.CursorCaps = D3DCURSORCAPS_COLOR;
  c.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY |
              D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TLVERTEXVIDEOMEMORY |
              D3DDEVCAPS_TEXTUREVIDEOMEMORY | D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP |
              D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT |
              D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_PUREDEVICE;
  c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW |
                        D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_COLORWRITEENABLE |
                        D3DPMISCCAPS_CLIPPLANESCALEDPOINTS | D3DPMISCCAPS_CLIPTLVERTS |
                        D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_INDEPENDENTWRITEMASKS |
                        D3DPMISCCAPS_FOGANDSPECULARALPHA | D3DPMISCCAPS_SEPARATEALPHABLEND |
                        D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS | D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING |
                        D3DPMISCCAPS_FOGVERTEXCLAMPED;
  c.RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX |
                 D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE |
                 D3DPRASTERCAPS_ANISOTROPY | D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG |
                 D3DPRASTERCAPS_COLORPERSPECTIVE | D3DPRASTERCAPS_SCISSORTEST |
                 D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS |
                 D3DPRASTERCAPS_MULTISAMPLE_TOGGLE;
  c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;
  c.SrcBlendCaps = c.DestBlendCaps = 0x3FFF;
  c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB |
                D3DPSHADECAPS_ALPHAGOURAUDBLEND | D3DPSHADECAPS_FOGGOURAUD;
  c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                  D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP |
                  D3DPTEXTURECAPS_MIPVOLUMEMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
  // One mask serves plain, cube and volume textures. StretchRect and vertex textures get narrower
  // masks of their own further down, without anisotropic filtering.
  const DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                        D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MIPFPOINT |
                        D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR |
                        D3DPTFILTERCAPS_MAGFANISOTROPIC;
  c.TextureFilterCaps = c.CubeTextureFilterCaps = c.VolumeTextureFilterCaps = filters;
  c.TextureAddressCaps = c.VolumeTextureAddressCaps = 0x3F;
  c.LineCaps =
      D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;
  c.MaxTextureWidth = c.MaxTextureHeight = 4096;
  c.MaxVolumeExtent = 512;
  c.MaxTextureRepeat = 8192;
  c.MaxTextureAspectRatio = 4096;
  c.MaxAnisotropy = 16;
  c.MaxVertexW = 1e10f;
  c.GuardBandLeft = c.GuardBandTop = -1e8f;
  c.GuardBandRight = c.GuardBandBottom = 1e8f;
  c.StencilCaps = 0x1FF;
  c.FVFCaps = 8 | D3DFVFCAPS_PSIZE;
  c.TextureOpCaps = 0x03FFFFFF;
  c.MaxTextureBlendStages = 8;
  c.MaxSimultaneousTextures = 8;
  c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                           D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER |
                           D3DVTXPCAPS_TEXGEN_SPHEREMAP;
  c.MaxActiveLights = 8;
  c.MaxUserClipPlanes = 6;
  c.MaxVertexBlendMatrices = 4;
  c.MaxVertexBlendMatrixIndex = 8;
  c.MaxPointSize = 8192.0f;
  c.MaxPrimitiveCount = 0x00FFFFFF;
  c.MaxVertexIndex = 0x00FFFFFF;
  c.MaxStreams = 16;
  c.MaxStreamStride = 255;
  c.VertexShaderVersion = D3DVS_VERSION(3, 0);
  c.MaxVertexShaderConst = 256;
  c.PixelShaderVersion = D3DPS_VERSION(3, 0);
  c.PixelShader1xMaxValue = 65504.0f;
  c.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES |
               D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET;
  // Each adapter is the master of its own group of one, which is why the ordinal in the group is 0
  // and the group size is 1.
  c.MasterAdapterOrdinal = ordinal;
  c.AdapterOrdinalInGroup = 0;
  c.NumberOfAdaptersInGroup = 1;
  c.DeclTypes = 0x3FF;
  c.NumSimultaneousRTs = 4;
  c.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                            D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
  c.VS20Caps = {D3DVS20CAPS_PREDICATION, 24, 32, 4};
  c.PS20Caps = {0x1F, 24, 32, 4, 512};
  c.VertexTextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT;
  c.MaxVShaderInstructionsExecuted = 65535;
  c.MaxPShaderInstructionsExecuted = 65535;
  c.MaxVertexShader30InstructionSlots = 32768;
  c.MaxPixelShader30InstructionSlots = 32768;
  return c;
}

bool Contains(const std::vector<D3DFORMAT>& list, D3DFORMAT f) {
  return std::find(list.begin(), list.end(), f) != list.end();
}

bool IsDisplayFormat(D3DFORMAT f) {
  return d3d9::GetFormatInfo(f).display;
}

// The back-buffer formats a display format can present.
bool BackBufferMatches(D3DFORMAT display, D3DFORMAT back) {
  if (back == display) return true;
  // The alpha pairs work in one direction only: an X8R8G8B8 display accepts an A8R8G8B8 back
  // buffer, but an A8R8G8B8 display does not accept an X8R8G8B8 one.
  if (display == D3DFMT_X8R8G8B8 && back == D3DFMT_A8R8G8B8) return true;
  if (display == D3DFMT_X1R5G5B5 && back == D3DFMT_A1R5G5B5) return true;
  return false;
}

}  // namespace

// Builds the configuration purely from the ordinal and touches neither the mutex nor Shared().
// Both matter, since it is called from the initializer of Shared() and by D3D9ResetAdapters while
// the lock is held.
D3D9AdapterConfig D3D9DefaultAdapter(UINT ordinal) {
  D3D9AdapterConfig a{};
  std::snprintf(a.identifier.Driver, sizeof(a.identifier.Driver), "dmd3d9.dll");
  std::snprintf(a.identifier.Description, sizeof(a.identifier.Description), "Duskmire Headless Adapter %u",
                ordinal);
  // Display names count from one, so ordinal 0 becomes \\.\DISPLAY1 once the escapes are resolved.
  std::snprintf(a.identifier.DeviceName, sizeof(a.identifier.DeviceName), "\\\\.\\DISPLAY%u", ordinal + 1);
  // The version is packed as four 16-bit parts, here 9.18.13.2180. The high half is (9 << 16) | 18
  // = 0x00090012, so each part has to stay below 65536 or it spills into its neighbour.
  a.identifier.DriverVersion.HighPart = (9 << 16) | 18;
  a.identifier.DriverVersion.LowPart = (13 << 16) | 2180;
  a.identifier.VendorId = 0x1AF4;
  a.identifier.DeviceId = 0x1050;
  a.identifier.SubSysId = 0x11001AF4;
  a.identifier.Revision = 1;
  // The last byte carries the ordinal so that adapters get different identifiers. The cast keeps
  // only the low eight bits, so ordinals 0 and 256 would share one.
  a.identifier.DeviceIdentifier = {
      0x5f1a2b3c,
      0x4d5e,
      0x11d0,
      {0x8a, 0x1b, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(ordinal)}};
  a.identifier.WHQLLevel = 1;
  a.caps = DefaultCaps(ordinal);
  a.desktopMode = {1024, 768, 60, D3DFMT_X8R8G8B8};
  const UINT sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}, {1920, 1080}};
  const UINT rates[] = {60, 75};
  // Produces 2 formats x 6 sizes x 2 rates = 24 modes, 12 per format. The nesting order fixes the
  // indices EnumAdapterModes exposes: within a format, 0 is 640x480 at 60, 1 is 640x480 at 75, and
  // 4 is 1024x768 at 60, which for X8R8G8B8 equals the desktop mode.
  for (D3DFORMAT f : {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8})
    for (const auto& s : sizes)
      for (UINT r : rates) a.modes.push_back({s[0], s[1], r, f});
  // This list overrides the other two: CheckFormat consults it first, so a format named here is
  // refused even if it is also listed as a render target or depth format.
  a.unsupportedFormats = {D3DFMT_P8,        D3DFMT_A8P8,   D3DFMT_R3G3B2,       D3DFMT_A8R3G3B2,
                          D3DFMT_R8G8B8,    D3DFMT_UYVY,   D3DFMT_YUY2,         D3DFMT_R8G8_B8G8,
                          D3DFMT_G8R8_G8B8, D3DFMT_CxV8U8, D3DFMT_D32_LOCKABLE, D3DFMT_S8_LOCKABLE,
                          D3DFMT_D15S1,     D3DFMT_D24X4S4};
  a.renderTargetFormats = {
      D3DFMT_A8R8G8B8,      D3DFMT_X8R8G8B8,     D3DFMT_R5G6B5,      D3DFMT_X1R5G5B5,
      D3DFMT_A1R5G5B5,      D3DFMT_A4R4G4B4,     D3DFMT_A2R10G10B10, D3DFMT_A8B8G8R8,
      D3DFMT_G16R16,        D3DFMT_A16B16G16R16, D3DFMT_R16F,        D3DFMT_G16R16F,
      D3DFMT_A16B16G16R16F, D3DFMT_R32F,         D3DFMT_G32R32F,     D3DFMT_A32B32G32R32F};
  a.depthFormats = {D3DFMT_D16, D3DFMT_D16_LOCKABLE,  D3DFMT_D24X8, D3DFMT_D24S8,
                    D3DFMT_D32, D3DFMT_D32F_LOCKABLE, D3DFMT_D24FS8};
  // The enumerators equal their sample counts, which lets CheckMultiSample compare them as
  // numbers; with this limit 2, 4 and 8 pass and 16 does not.
  a.maxMultiSampleType = D3DMULTISAMPLE_8_SAMPLES;
  // Valid non-maskable quality values run from 0 to one less than this, so 0 to 3.
  a.nonMaskableQualityLevels = 4;
  // Gives 268435456. The shift is done in 32 bits, so a value of 4096u or more would lose its high
  // bits.
  a.availableTextureMem = 256u << 20;
  // An invented handle value, different for each ordinal and not null, so it can be told apart
  // from the null GetAdapterMonitor returns for a bad adapter.
  a.monitor = reinterpret_cast<HMONITOR>(static_cast<UINT_PTR>(0x10000 + ordinal));
  return a;
}

// Returns the live list rather than a copy, so edits show up in the next query, including those
// made through existing Direct3D objects.
std::vector<D3D9AdapterConfig>& D3D9Adapters() {
  return Shared().adapters;
}

// Restores a single default adapter and clears both overrides. Registered devices and the event
// depth are left as they are.
void D3D9ResetAdapters() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  Shared().adapters.assign(1, D3D9DefaultAdapter(0));
  Shared().failCreateDevice = S_OK;
  Shared().available = true;
}

// Arms a one-shot failure. CreateDevice consumes it only after its argument checks pass, so a
// malformed call leaves it pending; passing S_OK disarms it.
void D3D9FailNextCreateDevice(HRESULT hr) {
  Shared().failCreateDevice = hr;
}
// Consulted only by Direct3DCreate9, so objects that already exist keep working after this is set
// to false.
void D3D9SetDirect3DAvailable(bool available) {
  Shared().available = available;
}

LONG D3D9LiveDevices() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  return static_cast<LONG>(Shared().devices.size());
}

namespace d3d9 {

// Copies the entire configuration, lists included, under the lock, so callers can go on reading it
// after the lock is gone. A null out turns the call into an existence check; on failure out is not
// written.
bool AdapterConfig(UINT adapter, D3D9AdapterConfig* out) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  if (adapter >= Shared().adapters.size()) return false;
  if (out) *out = Shared().adapters[adapter];
  return true;
}

UINT AdapterCount() {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  return static_cast<UINT>(Shared().adapters.size());
}

// Copies only the caps, which avoids duplicating the mode and format lists. Unlike AdapterConfig,
// it needs a non-null out when the adapter exists.
bool CopyAdapterCaps(UINT adapter, D3DCAPS9* out) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  if (adapter >= Shared().adapters.size()) return false;
  *out = Shared().adapters[adapter].caps;
  return true;
}

const D3DCAPS9* AdapterCaps(UINT adapter) {
  // Callers read the caps without copying the whole configuration.
  if (adapter >= Shared().adapters.size()) return nullptr;
  // The pointer refers into the adapter list itself, so it must not be kept across a reset or a
  // change in the list's size.
  return &Shared().adapters[adapter].caps;
}

// Runs a chain of refusals in which the first match decides the result. It takes the lock itself,
// so callers must not hold it. Success has two forms, D3D_OK and D3DOK_NOAUTOGEN, so comparing
// with D3D_OK is stricter than SUCCEEDED.
HRESULT CheckFormat(UINT adapter, DWORD usage, D3DRESOURCETYPE rtype, D3DFORMAT format) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  if (adapter >= Shared().adapters.size()) return D3DERR_INVALIDCALL;
  const D3D9AdapterConfig& a = Shared().adapters[adapter];
  const FormatInfo& info = GetFormatInfo(format);
  // Buffers are settled by format alone, before the pixel format checks; usage flags and the
  // adapter's format lists play no part.
  if (rtype == D3DRTYPE_VERTEXBUFFER) return format == D3DFMT_VERTEXDATA ? D3D_OK : D3DERR_NOTAVAILABLE;
  if (rtype == D3DRTYPE_INDEXBUFFER)
    return (format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32) ? D3D_OK : D3DERR_NOTAVAILABLE;
  if (info.bits == 0 || Contains(a.unsupportedFormats, format)) return D3DERR_NOTAVAILABLE;
  if (rtype == D3DRTYPE_VOLUME || rtype == D3DRTYPE_VOLUMETEXTURE) return D3DERR_NOTAVAILABLE;
  // Depth use needs both the format table's depth flag and a place in the adapter's depth list.
  // Without the usage flag, a depth format gets past this step only as a plain surface.
  if (usage & D3DUSAGE_DEPTHSTENCIL) {
    if (!info.depth || !Contains(a.depthFormats, format)) return D3DERR_NOTAVAILABLE;
    if (rtype == D3DRTYPE_CUBETEXTURE) return D3DERR_NOTAVAILABLE;
  } else if (info.depth && rtype != D3DRTYPE_SURFACE) {
    // Depth formats are only textures when asked for as depth textures.
    return D3DERR_NOTAVAILABLE;
  }
  // Usage flags add up, so each one set has to pass its own test. Asking for render target and
  // depth stencil together fails by default, as the two format lists share no entry.
  if ((usage & D3DUSAGE_RENDERTARGET) && !Contains(a.renderTargetFormats, format)) return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_DMAP) || (usage & D3DUSAGE_QUERY_LEGACYBUMPMAP)) return D3DERR_NOTAVAILABLE;
  if (usage & D3DUSAGE_QUERY_VERTEXTEXTURE) {
    if (format != D3DFMT_R32F && format != D3DFMT_A32B32G32R32F) return D3DERR_NOTAVAILABLE;
  }
  // Only the 32-bit float formats are refused filtering. A32B32G32R32F therefore passes a vertex
  // texture query alone, but fails once the filter flag is added.
  if ((usage & D3DUSAGE_QUERY_FILTER) &&
      (format == D3DFMT_R32F || format == D3DFMT_G32R32F || format == D3DFMT_A32B32G32R32F))
    return D3DERR_NOTAVAILABLE;
  // This has to come last: D3DOK_NOAUTOGEN is a success code meaning the resource is usable
  // without generated mipmaps, and it would hide a real refusal if returned earlier.
  if ((usage & D3DUSAGE_AUTOGENMIPMAP) &&
      (info.block || info.depth || !(a.caps.Caps2 & D3DCAPS2_CANAUTOGENMIPMAP)))
    return D3DOK_NOAUTOGEN;
  return D3D_OK;
}

HRESULT CheckMultiSample(UINT adapter, D3DFORMAT format, D3DMULTISAMPLE_TYPE type, DWORD quality) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  if (adapter >= Shared().adapters.size()) return D3DERR_INVALIDCALL;
  const D3D9AdapterConfig& a = Shared().adapters[adapter];
  // Decided before the format is looked at, so a request without multisampling succeeds for any
  // format as long as quality is 0.
  if (type == D3DMULTISAMPLE_NONE) return quality == 0 ? D3D_OK : D3DERR_INVALIDCALL;
  if (!KnownFormat(format) || GetFormatInfo(format).block) return D3DERR_NOTAVAILABLE;
  // With 4 levels, quality 3 succeeds and quality 4 is an invalid call. With 0 levels configured,
  // any quality reports the type as not available instead.
  if (type == D3DMULTISAMPLE_NONMASKABLE)
    return quality < a.nonMaskableQualityLevels
               ? D3D_OK
               : (a.nonMaskableQualityLevels ? D3DERR_INVALIDCALL : D3DERR_NOTAVAILABLE);
  // Both conditions are needed: 3 is below the default limit of 8 but is not an accepted count,
  // while 16 is accepted only if the adapter's limit is raised.
  if (static_cast<DWORD>(type) > a.maxMultiSampleType || (type != 2 && type != 4 && type != 8 && type != 16))
    return D3DERR_NOTAVAILABLE;
  return quality == 0 ? D3D_OK : D3DERR_INVALIDCALL;
}

// Takes no lock here because AdapterCount and CheckFormat each take it in turn; holding it around
// them would deadlock.
HRESULT CheckDepthMatch(UINT adapter, D3DFORMAT rtFormat, D3DFORMAT dsFormat) {
  if (adapter >= AdapterCount()) return D3DERR_INVALIDCALL;
  if (!GetFormatInfo(dsFormat).depth) return D3DERR_NOTAVAILABLE;
  if (CheckFormat(adapter, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, dsFormat) != D3D_OK)
    return D3DERR_NOTAVAILABLE;
  // The colour side only has to be a known format that is not a depth format. Bit depths are not
  // compared, and the adapter's render target list is not consulted.
  if (!KnownFormat(rtFormat) || GetFormatInfo(rtFormat).depth) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

void RegisterDevice(Device* device) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  Shared().devices.push_back(device);
}

void UnregisterDevice(Device* device) {
  std::lock_guard<std::mutex> lock(GlobalMutex());
  auto& v = Shared().devices;
  // Removes every occurrence of the pointer and does nothing if it was not registered.
  v.erase(std::remove(v.begin(), v.end(), device), v.end());
}

// Copies the list under the lock and calls fn after releasing it, so a callback may itself use
// functions that lock, such as UnregisterDevice. Devices registered during the walk are not
// visited.
void ForEachDevice(void (*fn)(Device*, void*), void* context) {
  std::vector<Device*> devices;
  {
    std::lock_guard<std::mutex> lock(GlobalMutex());
    devices = Shared().devices;
  }
  for (Device* d : devices) fn(d, context);
}

// ---- IDirect3D9 ----

HRESULT Direct3D::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3D9) {
    *ppv = static_cast<IDirect3D9*>(this);
    // The returned pointer carries its own reference, which the caller must release.
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG Direct3D::AddRef() {
  return static_cast<ULONG>(++refs_);
}

ULONG Direct3D::Release() {
  // The count is kept in a local because refs_ no longer exists after delete this.
  LONG left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left < 0 ? 0 : left);
}

UINT Direct3D::GetAdapterCount() {
  return AdapterCount();
}

HRESULT Direct3D::GetAdapterIdentifier(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) {
  D3D9AdapterConfig a;
  if (!pIdentifier || !AdapterConfig(Adapter, &a)) return D3DERR_INVALIDCALL;
  *pIdentifier = a.identifier;
  // Edits the caller's copy only. The WHQL level is reported just when asked for, while the driver
  // version is reported unless the caller opts out.
  if (!(Flags & D3DENUM_WHQL_LEVEL)) pIdentifier->WHQLLevel = 0;
  if (Flags & D3DENUM_NO_DRIVERVERSION) pIdentifier->DriverVersion.QuadPart = 0;
  return D3D_OK;
}

UINT Direct3D::GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) {
  D3D9AdapterConfig a;
  if (!AdapterConfig(Adapter, &a)) return 0;
  // Uses the same format match as EnumAdapterModes, so valid mode indices are 0 to this count
  // minus one. The default adapter gives 12 for X8R8G8B8 and 0 for a format without modes.
  return static_cast<UINT>(std::count_if(a.modes.begin(), a.modes.end(),
                                         [&](const D3DDISPLAYMODE& m) { return m.Format == Format; }));
}

HRESULT Direct3D::EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) {
  D3D9AdapterConfig a;
  if (!pMode || !AdapterConfig(Adapter, &a)) return D3DERR_INVALIDCALL;
  if (!IsDisplayFormat(Format)) return D3DERR_INVALIDCALL;
  UINT index = 0;
  for (const D3DDISPLAYMODE& m : a.modes) {
    if (m.Format != Format) continue;
    // The index advances only on modes of the requested format, so Mode is a position within that
    // format and not in the whole list.
    if (index++ == Mode) {
      *pMode = m;
      return D3D_OK;
    }
  }
  // Tells two failures apart: no mode has this format, or Mode is past the end, such as 12 when
  // the format has 12 modes.
  return index == 0 ? D3DERR_NOTAVAILABLE : D3DERR_INVALIDCALL;
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) {
  D3D9AdapterConfig a;
  if (!pMode || !AdapterConfig(Adapter, &a)) return D3DERR_INVALIDCALL;
  *pMode = a.desktopMode;
  return D3D_OK;
}

HRESULT Direct3D::CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                  D3DFORMAT BackBufferFormat, BOOL bWindowed) {
  D3D9AdapterConfig a;
  if (!AdapterConfig(Adapter, &a)) return D3DERR_INVALIDCALL;
  if (DevType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  if (!IsDisplayFormat(AdapterFormat)) return D3DERR_NOTAVAILABLE;
  // An unknown back buffer format means "use the display's" and is accepted only for windowed
  // mode. It is replaced here so the checks below see a real format.
  if (BackBufferFormat == D3DFMT_UNKNOWN) {
    if (!bWindowed) return D3DERR_INVALIDCALL;
    BackBufferFormat = AdapterFormat;
  }
  if (!BackBufferMatches(AdapterFormat, BackBufferFormat)) return D3DERR_NOTAVAILABLE;
  if (Contains(a.unsupportedFormats, BackBufferFormat)) return D3DERR_NOTAVAILABLE;
  // A window shares the desktop, so its format must be the current one. With the default X8R8G8B8
  // desktop, R5G6B5 fails windowed but can pass full screen, where any listed mode of that format
  // is enough.
  if (bWindowed) return AdapterFormat == a.desktopMode.Format ? D3D_OK : D3DERR_NOTAVAILABLE;
  bool any = std::any_of(a.modes.begin(), a.modes.end(),
                         [&](const D3DDISPLAYMODE& m) { return m.Format == AdapterFormat; });
  return any ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                    D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) {
  if (Adapter >= AdapterCount()) return D3DERR_INVALIDCALL;
  if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  if (!IsDisplayFormat(AdapterFormat)) return D3DERR_INVALIDCALL;
  // The qualified name is required, because the parameter called CheckFormat hides the function.
  return d3d9::CheckFormat(Adapter, Usage, RType, CheckFormat);
}

HRESULT Direct3D::CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat,
                                             BOOL Windowed, D3DMULTISAMPLE_TYPE MultiSampleType,
                                             DWORD* pQualityLevels) {
  (void)Windowed;
  D3D9AdapterConfig a;
  if (!AdapterConfig(Adapter, &a)) return D3DERR_INVALIDCALL;
  // Cleared before the remaining checks, so those failures leave 0 levels. An invalid adapter
  // returns earlier and leaves the caller's value alone.
  if (pQualityLevels) *pQualityLevels = 0;
  if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  // Quality 0 is the lowest level, so this asks only whether the type is supported at all; the
  // number of levels is filled in afterwards.
  HRESULT hr = CheckMultiSample(Adapter, SurfaceFormat, MultiSampleType, 0);
  if (hr != D3D_OK) return hr;
  if (pQualityLevels)
    *pQualityLevels = MultiSampleType == D3DMULTISAMPLE_NONMASKABLE ? a.nonMaskableQualityLevels : 1;
  return D3D_OK;
}

HRESULT Direct3D::CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                         D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) {
  if (Adapter >= AdapterCount()) return D3DERR_INVALIDCALL;
  if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  if (!IsDisplayFormat(AdapterFormat)) return D3DERR_INVALIDCALL;
  return CheckDepthMatch(Adapter, RenderTargetFormat, DepthStencilFormat);
}

HRESULT Direct3D::CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat,
                                              D3DFORMAT TargetFormat) {
  if (Adapter >= AdapterCount()) return D3DERR_INVALIDCALL;
  if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  return CanConvert(SourceFormat, TargetFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D::GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) {
  D3D9AdapterConfig a;
  if (!pCaps || !AdapterConfig(Adapter, &a)) return D3DERR_INVALIDCALL;
  if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  *pCaps = a.caps;
  // The caps were stamped with an ordinal when the configuration was built. Overwriting it makes a
  // configuration stored at another position report the index it was queried by.
  pCaps->DeviceType = DeviceType;
  pCaps->AdapterOrdinal = Adapter;
  return D3D_OK;
}

HMONITOR Direct3D::GetAdapterMonitor(UINT Adapter) {
  D3D9AdapterConfig a;
  if (!AdapterConfig(Adapter, &a)) return nullptr;
  return a.monitor;
}

HRESULT Direct3D::CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                               D3DPRESENT_PARAMETERS* pPresentationParameters,
                               IDirect3DDevice9** ppReturnedDeviceInterface) {
  // Both pointers are checked before anything is written; from then on the output is null on every
  // failure path.
  if (!ppReturnedDeviceInterface || !pPresentationParameters) return D3DERR_INVALIDCALL;
  *ppReturnedDeviceInterface = nullptr;
  if (Adapter >= AdapterCount()) return D3DERR_INVALIDCALL;
  if (DeviceType != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  // Exactly one vertex processing flag must be set. Masking first and then comparing for equality
  // rejects both none and combinations such as software plus hardware.
  const DWORD vp = BehaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING);
  if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
      vp != D3DCREATE_MIXED_VERTEXPROCESSING)
    return D3DERR_INVALIDCALL;
  if ((BehaviorFlags & D3DCREATE_PUREDEVICE) && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING)
    return D3DERR_INVALIDCALL;
  {
    std::lock_guard<std::mutex> lock(GlobalMutex());
    // The pending failure is read and cleared under one lock, so only one call receives it. The
    // scope ends before the device is built, because holding the mutex there would deadlock if
    // that path reached RegisterDevice.
    if (Shared().failCreateDevice != S_OK) {
      HRESULT hr = Shared().failCreateDevice;
      Shared().failCreateDevice = S_OK;
      return hr;
    }
  }
  auto* device = new Device(this, Adapter, DeviceType, hFocusWindow, BehaviorFlags);
  HRESULT hr = device->Init(pPresentationParameters);
  if (FAILED(hr)) {
    // The device is reference counted, so a failed Init is undone by dropping the reference rather
    // than by deleting it.
    device->Release();
    return hr;
  }
  *ppReturnedDeviceInterface = device;
  return D3D_OK;
}

void PerfEvent(bool begin, D3DCOLOR color, LPCWSTR name, int* depthOut) {
  int depth;
  {
    std::lock_guard<std::mutex> lock(GlobalMutex());
    if (begin) {
      // Begin returns the depth before the increment and end the depth after the decrement, so a
      // matching pair returns the same number: two nested begins give 0 and 1, and their ends give
      // 1 and 0.
      depth = Shared().perfDepth++;
    } else {
      // An end without an open begin reports -1, records nothing and leaves the depth at 0.
      if (Shared().perfDepth == 0) {
        *depthOut = -1;
        return;
      }
      depth = --Shared().perfDepth;
    }
  }
  *depthOut = depth;
  std::string text;
  // Keeps ASCII and turns every other character into '?'. A null name, as passed for end events,
  // yields an empty string.
  for (const WCHAR* p = name; p && *p; ++p) text.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
  // ForEachDevice takes a plain function pointer, so the lambda cannot capture and its data
  // travels through this struct. Pointing at locals works because the walk finishes before this
  // function returns. A double holds any 32-bit colour exactly.
  struct Ctx {
    bool begin;
    double color;
    const std::string* text;
  } ctx{begin, static_cast<double>(color), &text};
  ForEachDevice(
      [](Device* d, void* c) {
        auto* x = static_cast<Ctx*>(c);
        if (!d->recording()) return;
        if (x->begin) {
          d->Record("D3DPERF_BeginEvent", {x->color}, x->text->c_str());
        } else {
          d->Record("D3DPERF_EndEvent", {});
        }
      },
      &ctx);
}

}  // namespace d3d9
}  // namespace dmplat

IDirect3D9* Direct3DCreate9(UINT SDKVersion) {
  // A caller built against a different SDK version gets null, before the availability switch is
  // looked at.
  if (SDKVersion != D3D_SDK_VERSION) return nullptr;
  {
    std::lock_guard<std::mutex> lock(dmplat::GlobalMutex());
    if (!dmplat::Shared().available) return nullptr;
  }
  return new dmplat::d3d9::Direct3D();
}

int D3DPERF_BeginEvent(D3DCOLOR col, LPCWSTR wszName) {
  int depth = 0;
  dmplat::d3d9::PerfEvent(true, col, wszName, &depth);
  return depth;
}

int D3DPERF_EndEvent() {
  int depth = 0;
  dmplat::d3d9::PerfEvent(false, 0, nullptr, &depth);
  return depth;
}

// A marker is a single point, so it goes straight to the devices and does not change the event
// depth.
void D3DPERF_SetMarker(D3DCOLOR col, LPCWSTR wszName) {
  std::string text;
  for (const WCHAR* p = wszName; p && *p; ++p) text.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
  struct Ctx {
    double color;
    const std::string* text;
  } ctx{static_cast<double>(col), &text};
  dmplat::d3d9::ForEachDevice(
      [](dmplat::d3d9::Device* d, void* c) {
        auto* x = static_cast<Ctx*>(c);
        d->Record("D3DPERF_SetMarker", {x->color}, x->text->c_str());
      },
      &ctx);
}

DWORD D3DPERF_GetStatus() {
  // Zero tells the caller that no profiler is attached.
  return 0;
}
