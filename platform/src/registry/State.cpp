// The one registry state of the process.
#include "registry/State.h"

namespace dmplat::registry {

RegistryState& State() {
  static RegistryState state;
  return state;
}

}  // namespace dmplat::registry
