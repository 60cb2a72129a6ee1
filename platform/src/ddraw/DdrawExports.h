// The DDRAW.DLL entry points that GetProcAddress finds; the module list registers them when it is made.
#pragma once

#include <platform/ResourceTable.h>

#include <cstddef>

namespace dmplat::ddraw {

const ModuleExport* DdrawExports(std::size_t* count);

}  // namespace dmplat::ddraw
