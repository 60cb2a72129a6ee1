// Screenshots into the pictures folder under the next free number.
#include "Engine/D3DApplication/Screenshot.h"

#include <d3dx9tex.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Releases a held COM object when the scope ends, also by an exception.
template <class T>
struct Held {
  // Its address is passed to the calls that hand out the object, so it holds the one reference
  // that the destructor gives back. A copied Held would release that reference twice.
  T* p = nullptr;
  ~Held() {
    if (p) p->Release();
  }
};

// Only the hit matters, so the search is closed at once. A folder of that name counts as taken
// too.
bool NameExists(const char* name) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

[[noreturn]] void Fail(const char* text) {
  throw std::runtime_error(text);
}

[[noreturn]] void FailFile(const std::string& fileName) {
  char text[MAX_PATH + 96];
  // A name too long for the buffer is cut, and the text still ends with a zero.
  std::snprintf(text, sizeof(text), "Function \"Screenshot\": The file \"%s\" could not be created.",
                fileName.c_str());
  Fail(text);
}

}  // namespace

// Returns false and leaves the output string alone when the path would not fit or all 999 numbers
// are taken. Numbers have at least two digits: 7 becomes 07, 120 stays 120.
bool MakeScreenshotPath(std::string* out, const char* prefix) {
  char folder[MAX_PATH] = {};
  if (SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, FALSE)) {
    std::size_t n = std::strlen(folder);
    // The backslash and the closing zero need two characters after the folder's n.
    if (n + 1 >= MAX_PATH) return false;
    folder[n] = '\\';
    folder[n + 1] = '\0';
  } else {
    std::snprintf(folder, sizeof(folder), "C:\\");
  }
  char name[MAX_PATH];
  for (int i = 1; i <= 999; ++i) {
    int n = std::snprintf(name, sizeof(name), "%s%s Screenshot %02i.jpg", folder, prefix ? prefix : "", i);
    if (n < 0 || n >= static_cast<int>(sizeof(name))) return false;
    if (!NameExists(name)) {
      *out = name;
      return true;
    }
  }
  return false;
}

// Failures are thrown and not returned, so 0 is the only result a caller can receive. A given file
// name is used as it stands, without the search for a free number.
int Screenshot(UINT adapter, BOOL perMonitorSwapChain, IDirect3DDevice9* device, const char* prefix,
               const char* fileName) {
  if (!device) throw std::invalid_argument("Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.");
  std::string path;
  if (fileName) {
    path = fileName;
  } else if (!MakeScreenshotPath(&path, prefix)) {
    FailFile(std::string(prefix ? prefix : "") + " Screenshot");
  }
  D3DDISPLAYMODE mode{};
  {
    // GetDirect3D adds a reference; the inner scope gives it back as soon as the display mode is
    // read.
    Held<IDirect3D9> d3d;
    if (FAILED(device->GetDirect3D(&d3d.p)) || !d3d.p || FAILED(d3d.p->GetAdapterDisplayMode(adapter, &mode)))
      Fail("Function \"Screenshot\": IDirect3DDevice8::GetAdapterDisplayMode failed.");
  }
  Held<IDirect3DSurface9> surface;
  // GetFrontBufferData delivers the whole screen converted to A8R8G8B8, also for a windowed
  // device. The surface therefore has the size of the display mode and not that of the back
  // buffer.
  if (FAILED(device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH,
                                                 &surface.p, nullptr)))
    Fail("Function \"Screenshot\": IDirect3DDevice8::CreateOffscreenPlainSurface failed.");
  // With a swap chain for each monitor the adapter number serves as the chain index; otherwise
  // chain 0 is read.
  if (FAILED(device->GetFrontBufferData(perMonitorSwapChain ? adapter : 0, surface.p)))
    Fail("Function \"Screenshot\": IDirect3DDevice8::GetFrontBuffer failed.");
  if (FAILED(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_JPG, surface.p, nullptr, nullptr))) FailFile(path);
  return 0;
}
