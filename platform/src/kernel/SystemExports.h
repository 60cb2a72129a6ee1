// The kernel32 entry points that GetProcAddress finds: the module list takes them from here when it is
// made, so a program that looks them up links them, whatever else it uses.
#pragma once

#include <platform/ResourceTable.h>

#include <cstddef>

namespace dmplat::kernel {

const ModuleExport* SystemExports(std::size_t* count);

}  // namespace dmplat::kernel
