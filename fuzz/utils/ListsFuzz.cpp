// Strings files and file lists from arbitrary bytes.
#include <Engine/Utils/SystemUtils.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::vector<std::string> lines;
  SplitStringsFileText(text, size, &lines);
  size_t total = 0;
  for (const std::string& line : lines) total += line.size() + 1;
  // Joining n lines takes n - 1 separators, so counting one per line gives one too many: "ab\ncd"
  // has 5 bytes and totals 3 + 3 = 6.
  if (size > 0 && total != size + 1) __builtin_trap();
  CFileList list;
  list.Parse("/", std::string(text, size));
  // Runs one index past both ends: with two items it asks for -1, 0, 1 and 2.
  for (int i = -1; i <= list.GetCount(); ++i) list.GetItem(i);
  return 0;
}
