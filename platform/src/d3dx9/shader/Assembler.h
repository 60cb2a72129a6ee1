// Our assembler of vs/ps 1.x-3.0 shader assembly into Direct3D 9 tokens.
#pragma once

#include <windef.h>

#include <vector>

#include "d3dx9/shader/Preprocessor.h"

namespace dmx {

// Assembles preprocessed text (its line map places the errors). Returns false with errors.
bool Assemble(const PreprocessOutput& source, std::vector<DWORD>* tokens, std::vector<Diagnostic>* errors);

}  // namespace dmx
