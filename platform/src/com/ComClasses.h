// The COM classes the layer makes in the process, and the ole32 entry points GetProcAddress finds.
#pragma once

#include <platform/ResourceTable.h>
#include <windef.h>

#include <cstddef>

namespace dmplat::com {

// CLSID_WbemLocator's object, asked for riid.
HRESULT CreateWbemLocator(REFIID riid, void** out);

const ModuleExport* Ole32Exports(std::size_t* count);

}  // namespace dmplat::com
