// Loading the tuning tree from the program's control-file resource.
#include <windows.h>

#include "Engine/Utils/TuningControl.h"

namespace {

const WORD kControlFileId = 108;
const char kControlFileType[] = "CONTROLFILE";

}  // namespace

bool TuningControl::LoadControlFile() {
  HRSRC info = FindResourceA(nullptr, MAKEINTRESOURCEA(kControlFileId), kControlFileType);
  HGLOBAL data = info ? LoadResource(nullptr, info) : nullptr;
  const void* bytes = data ? LockResource(data) : nullptr;
  if (!bytes) {
    // No control file: an empty tree, opened, with the cursor on the root.
    m_pLoader->ClearSelectedPath();
    m_Root.SetOpen(true);
    SelectParameter(std::vector<std::string>(), -1);
    return false;
  }
  const bool ok = LoadControlText(static_cast<const char*>(bytes), SizeofResource(nullptr, info));
  FreeResource(data);
  return ok;
}
