// HRESULT names. Values are written out here so the table does not depend on the headers that define them.
#include <dxerr.h>

#include <string>
#include <vector>

namespace {

// Packs severity into bit 31, the facility from bit 16 up and the code into the low 16 bits.
// Nothing is masked, so a code above 0xFFFF would spill into the facility. Code(1, 0x876, 2156) is
// 0x80000000 | 0x08760000 | 0x086C = 0x8876086C, the value listed as D3DERR_INVALIDCALL.
constexpr HRESULT Code(std::uint32_t sev, std::uint32_t fac, std::uint32_t code) {
  // The shifts stay unsigned because bit 31 is the sign bit of HRESULT; the cast comes last and
  // turns a severity of 1 into a negative value.
  return static_cast<HRESULT>((sev << 31) | (fac << 16) | code);
}
constexpr std::uint32_t kFacD3D = 0x876;
constexpr std::uint32_t kFacDSound = 0x878;
// Severity is fixed at 1, so this builds failures only. The success codes of the same facility
// call Code with severity 0: 2159 there gives 0x0876086F, here it would give 0x8876086F.
constexpr HRESULT D3dErr(std::uint32_t code) {
  return Code(1, kFacD3D, code);
}
// The DirectSound counterpart: DsErr(10) is 0x8878000A, while Code(0, kFacDSound, 10) is
// 0x0878000A, a different entry with its own name.
constexpr HRESULT DsErr(std::uint32_t code) {
  return Code(1, kFacDSound, code);
}
// Facility 7 is the one inside 0x80070005, so Win32 errors 5, 6, 14 and 87 already stand in the
// COM block as E_ACCESSDENIED, E_HANDLE, E_OUTOFMEMORY and E_INVALIDARG. Adding them again further
// down would have no effect on lookups.
constexpr HRESULT Win32(std::uint32_t code) {
  return Code(1, 7, code);
}

// The names are string literals, so a pointer taken from an entry stays valid for the life of the
// program and needs no freeing.
struct Entry {
  HRESULT hr;
  const char* name;
};

// First match wins: where two names share a value, the COM name comes first.
const Entry kNames[] = {
    // COM
    {0, "S_OK"},
    {1, "S_FALSE"},
    {static_cast<HRESULT>(0x8000FFFFu), "E_UNEXPECTED"},
    {static_cast<HRESULT>(0x80004001u), "E_NOTIMPL"},
    {static_cast<HRESULT>(0x8007000Eu), "E_OUTOFMEMORY"},
    {static_cast<HRESULT>(0x80070057u), "E_INVALIDARG"},
    {static_cast<HRESULT>(0x80004002u), "E_NOINTERFACE"},
    {static_cast<HRESULT>(0x80004003u), "E_POINTER"},
    {static_cast<HRESULT>(0x80070006u), "E_HANDLE"},
    {static_cast<HRESULT>(0x80004004u), "E_ABORT"},
    {static_cast<HRESULT>(0x80004005u), "E_FAIL"},
    {static_cast<HRESULT>(0x80070005u), "E_ACCESSDENIED"},
    {static_cast<HRESULT>(0x8000000Au), "E_PENDING"},
    {static_cast<HRESULT>(0x80040110u), "CLASS_E_NOAGGREGATION"},
    {static_cast<HRESULT>(0x80040111u), "CLASS_E_CLASSNOTAVAILABLE"},
    {static_cast<HRESULT>(0x80040154u), "REGDB_E_CLASSNOTREG"},
    {static_cast<HRESULT>(0x800401F0u), "CO_E_NOTINITIALIZED"},
    {static_cast<HRESULT>(0x80010106u), "RPC_E_CHANGED_MODE"},
    // Direct3D 9
    {D3dErr(2072), "D3DERR_WRONGTEXTUREFORMAT"},
    {D3dErr(2073), "D3DERR_UNSUPPORTEDCOLOROPERATION"},
    {D3dErr(2074), "D3DERR_UNSUPPORTEDCOLORARG"},
    {D3dErr(2075), "D3DERR_UNSUPPORTEDALPHAOPERATION"},
    {D3dErr(2076), "D3DERR_UNSUPPORTEDALPHAARG"},
    {D3dErr(2077), "D3DERR_TOOMANYOPERATIONS"},
    {D3dErr(2078), "D3DERR_CONFLICTINGTEXTUREFILTER"},
    {D3dErr(2079), "D3DERR_UNSUPPORTEDFACTORVALUE"},
    {D3dErr(2081), "D3DERR_CONFLICTINGRENDERSTATE"},
    {D3dErr(2082), "D3DERR_UNSUPPORTEDTEXTUREFILTER"},
    {D3dErr(2086), "D3DERR_CONFLICTINGTEXTUREPALETTE"},
    {D3dErr(2087), "D3DERR_DRIVERINTERNALERROR"},
    {D3dErr(2150), "D3DERR_NOTFOUND"},
    {D3dErr(2151), "D3DERR_MOREDATA"},
    {D3dErr(2152), "D3DERR_DEVICELOST"},
    {D3dErr(2153), "D3DERR_DEVICENOTRESET"},
    {D3dErr(2154), "D3DERR_NOTAVAILABLE"},
    {D3dErr(380), "D3DERR_OUTOFVIDEOMEMORY"},
    {D3dErr(2155), "D3DERR_INVALIDDEVICE"},
    {D3dErr(2156), "D3DERR_INVALIDCALL"},
    {D3dErr(2157), "D3DERR_DRIVERINVALIDCALL"},
    {D3dErr(540), "D3DERR_WASSTILLDRAWING"},
    {D3dErr(2160), "D3DERR_DEVICEREMOVED"},
    {D3dErr(2164), "D3DERR_DEVICEHUNG"},
    {D3dErr(2171), "D3DERR_UNSUPPORTEDOVERLAY"},
    {D3dErr(2172), "D3DERR_UNSUPPORTEDOVERLAYFORMAT"},
    {D3dErr(2173), "D3DERR_CANNOTPROTECTCONTENT"},
    {D3dErr(2174), "D3DERR_UNSUPPORTEDCRYPTO"},
    {D3dErr(2180), "D3DERR_PRESENT_STATISTICS_DISJOINT"},
    {Code(0, kFacD3D, 2159), "D3DOK_NOAUTOGEN"},
    {Code(0, kFacD3D, 2165), "S_NOT_RESIDENT"},
    {Code(0, kFacD3D, 2166), "S_RESIDENT_IN_SHARED_MEMORY"},
    {Code(0, kFacD3D, 2167), "S_PRESENT_MODE_CHANGED"},
    {Code(0, kFacD3D, 2168), "S_PRESENT_OCCLUDED"},
    // DirectDraw codes that share the Direct3D facility
    {D3dErr(450), "DDERR_SURFACELOST"},
    // D3DX
    {D3dErr(2900), "D3DXERR_CANNOTMODIFYINDEXBUFFER"},
    {D3dErr(2901), "D3DXERR_INVALIDMESH"},
    {D3dErr(2902), "D3DXERR_CANNOTATTRSORT"},
    {D3dErr(2903), "D3DXERR_SKINNINGNOTSUPPORTED"},
    {D3dErr(2904), "D3DXERR_TOOMANYINFLUENCES"},
    {D3dErr(2905), "D3DXERR_INVALIDDATA"},
    {D3dErr(2906), "D3DXERR_LOADEDMESHASNODATA"},
    {D3dErr(2907), "D3DXERR_DUPLICATENAMEDFRAGMENT"},
    {D3dErr(2908), "D3DXERR_CANNOTREMOVELASTITEM"},
    // DirectSound
    {Code(0, kFacDSound, 10), "DS_NO_VIRTUALIZATION"},
    {Code(0, kFacDSound, 20), "DS_INCOMPLETE"},
    {DsErr(10), "DSERR_ALLOCATED"},
    {DsErr(30), "DSERR_CONTROLUNAVAIL"},
    {DsErr(50), "DSERR_INVALIDCALL"},
    {DsErr(70), "DSERR_PRIOLEVELNEEDED"},
    {DsErr(100), "DSERR_BADFORMAT"},
    {DsErr(120), "DSERR_NODRIVER"},
    {DsErr(130), "DSERR_ALREADYINITIALIZED"},
    {DsErr(150), "DSERR_BUFFERLOST"},
    {DsErr(160), "DSERR_OTHERAPPHASPRIO"},
    {DsErr(170), "DSERR_UNINITIALIZED"},
    {DsErr(180), "DSERR_BUFFERTOOSMALL"},
    {DsErr(190), "DSERR_DS8_REQUIRED"},
    {DsErr(200), "DSERR_SENDLOOP"},
    {DsErr(210), "DSERR_BADSENDBUFFERGUID"},
    {DsErr(220), "DSERR_FXUNAVAILABLE"},
    {DsErr(4449), "DSERR_OBJECTNOTFOUND"},
    // Win32 errors as HRESULTs
    {Win32(1), "ERROR_INVALID_FUNCTION"},
    {Win32(2), "ERROR_FILE_NOT_FOUND"},
    {Win32(3), "ERROR_PATH_NOT_FOUND"},
    {Win32(4), "ERROR_TOO_MANY_OPEN_FILES"},
    {Win32(8), "ERROR_NOT_ENOUGH_MEMORY"},
    {Win32(11), "ERROR_BAD_FORMAT"},
    {Win32(13), "ERROR_INVALID_DATA"},
    {Win32(18), "ERROR_NO_MORE_FILES"},
    {Win32(29), "ERROR_WRITE_FAULT"},
    {Win32(30), "ERROR_READ_FAULT"},
    {Win32(32), "ERROR_SHARING_VIOLATION"},
    {Win32(38), "ERROR_HANDLE_EOF"},
    {Win32(50), "ERROR_NOT_SUPPORTED"},
    {Win32(80), "ERROR_FILE_EXISTS"},
    {Win32(109), "ERROR_BROKEN_PIPE"},
    {Win32(122), "ERROR_INSUFFICIENT_BUFFER"},
    {Win32(123), "ERROR_INVALID_NAME"},
    {Win32(126), "ERROR_MOD_NOT_FOUND"},
    {Win32(127), "ERROR_PROC_NOT_FOUND"},
    {Win32(183), "ERROR_ALREADY_EXISTS"},
    {Win32(234), "ERROR_MORE_DATA"},
    {Win32(258), "WAIT_TIMEOUT"},
    {Win32(259), "ERROR_NO_MORE_ITEMS"},
    {Win32(1168), "ERROR_NOT_FOUND"},
    {Win32(1223), "ERROR_CANCELLED"},
    {Win32(1460), "ERROR_TIMEOUT"},
    {Win32(1812), "ERROR_RESOURCE_DATA_NOT_FOUND"},
    {Win32(1813), "ERROR_RESOURCE_TYPE_NOT_FOUND"},
    {Win32(1814), "ERROR_RESOURCE_NAME_NOT_FOUND"},
};

// An array and not a pointer, because the wide table takes its length from sizeof: 8 bytes with
// the terminator, 7 characters without.
const char kUnknown[] = "Unknown";

// Returns an index and not the name, so that the narrow and the wide lookup can share one search;
// -1 means that no entry has this value.
int Find(HRESULT hr) {
  const int n = static_cast<int>(sizeof kNames / sizeof kNames[0]);
  // Scans from the front, which is what gives earlier entries precedence. The table is not sorted
  // by value, so a binary search would not work on it.
  for (int i = 0; i < n; ++i)
    if (kNames[i].hr == hr) return i;
  return -1;
}

}  // namespace

// Unknown codes give "Unknown", so the result is never null. It points at static text that the
// caller must not free or change.
const CHAR* WINAPI DXGetErrorStringA(HRESULT hr) {
  const int i = Find(hr);
  return i < 0 ? kUnknown : kNames[i].name;
}

// The index from Find is used directly on the wide copies, so these must keep the order and the
// count of kNames. The initialiser of the local static runs on the first call, and C++ makes other
// threads wait until it is done.
const WCHAR* WINAPI DXGetErrorStringW(HRESULT hr) {
  // Wide copies of the names (all ASCII), made once; the last entry is "Unknown".
  static const std::vector<std::u16string> wide = [] {
    std::vector<std::u16string> w;
    // Each char is widened to one char16_t by the range constructor, which is a correct conversion
    // for ASCII only; a name with other characters would need real decoding.
    for (const Entry& e : kNames) w.emplace_back(e.name, e.name + std::char_traits<char>::length(e.name));
    // Must be pushed after the loop: it sits one past the last table index, where no result of
    // Find can reach it, and is fetched with back().
    w.emplace_back(kUnknown, kUnknown + sizeof kUnknown - 1);
    // The vector is not touched after this, so the c_str() pointers handed out stay valid; adding
    // entries later could move the strings.
    return w;
  }();
  const int i = Find(hr);
  // The sign test has to come before the cast, since -1 as a size_t would be a huge index.
  return i < 0 ? wide.back().c_str() : wide[static_cast<std::size_t>(i)].c_str();
}
