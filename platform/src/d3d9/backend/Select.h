// Which back end a new device gets.
#pragma once

#include <memory>

#include "../Backend.h"

namespace dmplat::d3d9 {

// The back end D3D9SetBackend and the environment ask for; null with *hr set when it cannot be had.
std::unique_ptr<Backend> CreateBackend(HRESULT* hr);

}  // namespace dmplat::d3d9
