// Looks kernel32's entry points up by name and calls nothing else of the layer, so that the program links
// only what GetProcAddress itself needs; prints what it found.
#include <windows.h>

#include <cstdio>

int main() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  const char* names[] = {"GetNativeSystemInfo", "GlobalMemoryStatusEx", "IsWow64Process"};
  for (const char* name : names) std::printf("%s=%d\n", name, kernel && GetProcAddress(kernel, name) ? 1 : 0);
  return 0;
}
