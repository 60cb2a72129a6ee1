// The camera states reader on any bytes: only a whole file of sound records is taken, and what it takes is
// written back byte for byte.
#include <Engine/Scene/ControlledCamera.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<CControlledCamera::CState> states;
  std::string error;
  if (!CControlledCamera::ParseStates(data, size, &states, &error)) {
    if (error.empty() || !states.empty()) std::abort();
    return 0;
  }
  if (size != CControlledCamera::kFileSize || states.size() != CControlledCamera::kStateCount) std::abort();
  for (const CControlledCamera::CState& state : states) {
    if (state.used > 1) std::abort();
    if (state.used && (!std::isfinite(state.position.x) || !std::isfinite(state.fov) ||
                       !std::isfinite(state.orientation._44)))
      std::abort();
  }
  const std::vector<BYTE> written = CControlledCamera::SerializeStates(states);
  if (written.size() != size || std::memcmp(written.data(), data, size) != 0) std::abort();
  return 0;
}
