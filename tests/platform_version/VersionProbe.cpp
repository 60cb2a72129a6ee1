// Reads the program's own version resource and prints what the calls returned.
#include <windows.h>

#include <cstdio>
#include <vector>

int main() {
  char path[MAX_PATH];
  if (GetModuleFileNameA(nullptr, path, sizeof path) == 0) return 1;
  DWORD handle = 7;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  DWORD sizeError = GetLastError();
  std::vector<unsigned char> buffer(4096);
  SetLastError(0);
  BOOL got = GetFileVersionInfoA(path, 0, static_cast<DWORD>(buffer.size()), buffer.data());
  std::printf("size=%u handle=%u error=%u get=%d error=%u\n", size, handle, sizeError, got, GetLastError());
  return 0;
}
