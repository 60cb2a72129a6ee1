// The registry store reader: any file must be refused or read, never read past its end; what it reads must
// write back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "registry/Store.h"

namespace {

void Check(const uint8_t* data, size_t size, bool verifyChecksum) {
  dmplat::registry::Store store;
  std::string reason;
  if (!dmplat::registry::Parse(data, size, &store, &reason, verifyChecksum)) return;
  std::string again = dmplat::registry::Serialize(store);
  // Subkeys are kept sorted, so a file with unsorted subkeys reads fine but writes back in order; the
  // second round must be exact.
  dmplat::registry::Store second;
  if (!dmplat::registry::Parse(reinterpret_cast<const unsigned char*>(again.data()), again.size(), &second,
                               &reason))
    std::abort();
  if (dmplat::registry::Serialize(second) != again) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(data, size, true);
  Check(data, size, false);  // past the checksum, into the structure
  return 0;
}
