// The dialog template reader: any input is read from a block of exactly its size, and what it accepts
// keeps its numbers in their ranges.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "user/DialogTemplate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> block(data, data + size);
  dmplat::user::DialogTemplate t;
  std::string error;
  if (!dmplat::user::ParseDialogTemplate(block.data(), block.size(), &t, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (t.cx < 1 || t.cy < 1 || t.cx > 32767 || t.cy > 32767 || t.controls.size() > 255) std::abort();
  for (const auto& c : t.controls)
    if (c.cx < 0 || c.cy < 0 || c.id < -1 || c.id > 65535) std::abort();
  return 0;
}
