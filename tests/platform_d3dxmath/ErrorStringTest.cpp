// HRESULT names.
#include <dxerr.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// Checks that HRESULT values are turned into their symbolic names, in narrow and wide text, and
// that other values give "Unknown". The helper builds failure codes in the Direct3D facility from
// their low number, so D3D(2152) is 0x88760868. Both tests run tables through the A and W
// functions.
constexpr HRESULT D3D(std::uint32_t code) {
  return MAKE_HRESULT(1, 0x876, code);
}

TEST(DxErrorNames, NamesKnownCodes) {
  struct Case {
    HRESULT hr;
    const char* name;
  };
  // Severity and facility matter as much as the number: 2159 is listed as a success code, and
  // 0x878 holds the sound codes. HRESULT_FROM_WIN32(2) becomes 0x80070002.
  const Case cases[] = {
      {0, "S_OK"},
      {1, "S_FALSE"},
      {static_cast<HRESULT>(0x80004005u), "E_FAIL"},
      {static_cast<HRESULT>(0x8007000Eu), "E_OUTOFMEMORY"},
      {static_cast<HRESULT>(0x80070057u), "E_INVALIDARG"},
      {static_cast<HRESULT>(0x80004001u), "E_NOTIMPL"},
      {static_cast<HRESULT>(0x80004002u), "E_NOINTERFACE"},
      {D3D(2152), "D3DERR_DEVICELOST"},
      {D3D(2153), "D3DERR_DEVICENOTRESET"},
      {D3D(2154), "D3DERR_NOTAVAILABLE"},
      {D3D(2156), "D3DERR_INVALIDCALL"},
      {D3D(380), "D3DERR_OUTOFVIDEOMEMORY"},
      {D3D(540), "D3DERR_WASSTILLDRAWING"},
      {D3D(2087), "D3DERR_DRIVERINTERNALERROR"},
      {D3D(450), "DDERR_SURFACELOST"},
      {D3D(2900), "D3DXERR_CANNOTMODIFYINDEXBUFFER"},
      {D3D(2905), "D3DXERR_INVALIDDATA"},
      {D3D(2908), "D3DXERR_CANNOTREMOVELASTITEM"},
      {MAKE_HRESULT(0, 0x876, 2159), "D3DOK_NOAUTOGEN"},
      {MAKE_HRESULT(1, 0x878, 150), "DSERR_BUFFERLOST"},
      {MAKE_HRESULT(1, 0x878, 100), "DSERR_BADFORMAT"},
      {MAKE_HRESULT(0, 0x878, 10), "DS_NO_VIRTUALIZATION"},
      {HRESULT_FROM_WIN32(2), "ERROR_FILE_NOT_FOUND"},
      {HRESULT_FROM_WIN32(1814), "ERROR_RESOURCE_NAME_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(DXGetErrorStringA(c.hr), c.name) << std::hex << c.hr;
    const WCHAR* w = DXGetErrorStringW(c.hr);
    // The names are plain ASCII, so widening them char by char gives the expected 16-bit text.
    EXPECT_EQ(std::u16string(w), std::u16string(c.name, c.name + std::char_traits<char>::length(c.name)));
  }
  EXPECT_STREQ(DXGetErrorString(D3D(2152)), "D3DERR_DEVICELOST");
}

TEST(DxErrorNames, UnknownCodes) {
  // Neighbours of known codes, an unused facility, and a success code with a D3D error's number.
  const HRESULT unknown[] = {
      D3D(2158), D3D(2899), D3D(2909), MAKE_HRESULT(1, 0x123, 2152), MAKE_HRESULT(0, 0x876, 2152), 2, -1};
  // The fallback is a real string in both forms, never null for these inputs.
  for (HRESULT hr : unknown) {
    EXPECT_STREQ(DXGetErrorStringA(hr), "Unknown") << std::hex << hr;
    EXPECT_EQ(std::u16string(DXGetErrorStringW(hr)), u"Unknown");
  }
}

}  // namespace
