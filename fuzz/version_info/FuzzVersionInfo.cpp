// The VS_VERSIONINFO walk: any input is checked as a resource, and queried the way VerQueryValueA is
// (also when the check refused it), without reading past the data. Inputs are copied into blocks of
// exactly their size so that a read beyond them is seen by the sanitizer.
#include <winver.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "strings/Text.h"
#include "version/VersionBlock.h"

namespace {

using dmplat::version::Block;

void Expect(bool ok) {
  if (!ok) std::abort();
}

void QueryAndCheck(const std::vector<unsigned char>& buffer, const std::string& query) {
  void* value = nullptr;
  UINT length = 0;
  if (dmplat::version::Query(buffer.data(), query.c_str(), &value, &length) != 0) return;
  const auto* p = static_cast<const unsigned char*>(value);
  Expect(p >= buffer.data() && p + length <= buffer.data() + buffer.size());
}

// Queries every block down to the third level by name, as a caller would spell it.
void QueryTree(const std::vector<unsigned char>& buffer, const Block& parent, const std::string& path,
               int depth) {
  QueryAndCheck(buffer, path.empty() ? "\\" : path);
  if (depth == 3) return;
  bool damaged = false;
  int count = 0;
  dmplat::version::ForEachChild(buffer.data(), parent, &damaged, [&](const Block& child) {
    std::string name = dmplat::text::Utf16ToCp1252(child.key);
    if (name.find('\\') == std::string::npos && name.find('\0') == std::string::npos)
      QueryTree(buffer, child, path + "\\" + name, depth + 1);
    return ++count < 64;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned char> input(data, data + size);
  std::size_t checked = dmplat::version::CheckResource(input.data(), size);
  Expect(checked <= size);
  if (size < 2) return 0;
  std::size_t rootLength = dmplat::version::ReadWord(input.data());
  if (rootLength > size) return 0;  // GetFileVersionInfoA never hands out such a block
  std::vector<unsigned char> buffer(dmplat::version::QueryBufferSize(rootLength));
  dmplat::version::FillQueryBuffer(input.data(), rootLength, buffer.data());
  Block root;
  if (!dmplat::version::ReadBlock(buffer.data(), 0, rootLength, &root)) {
    QueryAndCheck(buffer, "\\");
    return 0;
  }
  QueryTree(buffer, root, "", 0);
  QueryAndCheck(buffer, "\\VarFileInfo\\Translation");
  QueryAndCheck(buffer, "\\StringFileInfo\\040904b0\\ProductName");
  return 0;
}
