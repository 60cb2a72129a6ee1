// The ddraw entry points that GetProcAddress finds once "DDRAW.DLL" is loaded.
#pragma once

#include <platform/ResourceTable.h>

#include <cstddef>

namespace dmplat::ddraw {

const ModuleExport* DdrawExports(std::size_t* count);

}  // namespace dmplat::ddraw
