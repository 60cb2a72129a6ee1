// Module handles inside the layer.
#pragma once

#include <windef.h>

namespace dmplat {

HMODULE ProgramModule();  // the program's image base, what GetModuleHandleA(NULL) returns
bool IsBuiltinModule(HMODULE module);

}  // namespace dmplat
