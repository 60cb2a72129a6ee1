// Control-file text through the loader, then every reader of what it built.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/TuningControl.h"

namespace {

// Loads the input into a fresh TuningControl, then walks the tree down to a depth limit, reading
// and editing each leaf's values and selecting it by dotted path. The load result is ignored, so
// whatever tree a rejected text leaves is walked too.
void Visit(TuningControl::CBranch& branch, const std::string& path, TuningControl& tuning, int depth) {
  if (depth > 64) return;
  for (auto& child : branch.children)
    Visit(child.second, path.empty() ? child.first : path + "." + child.first, tuning, depth + 1);
  for (auto& entry : branch.leaves) {
    TuningControl::CLeaf& leaf = entry.second;
    for (std::size_t i = 0; i < leaf.GetValueCount(); ++i) leaf.GetValue(i).GetText();
    leaf.ChangeValue(0, 1);
    leaf.ChangeValue(0, -3);
    leaf.InsertValue(-1);
    leaf.RemoveValue(0);
    const std::string name = path.empty() ? entry.first : path + "." + entry.first;
    tuning.SelectParameter(TuningControl::SplitName(name), 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initialiser runs once per process, before the first input is loaded.
  static const bool quiet = (g_Log.SetLinesLimit(0), true);
  (void)quiet;
  TuningControl tuning;
  tuning.LoadControlText(reinterpret_cast<const char*>(data), size);
  tuning.GetRoot().HasChanges();
  Visit(tuning.GetRoot(), "", tuning, 0);
  // 1 << 30 still fits in an int when negated.
  tuning.MoveCursor(1 << 30);
  tuning.MoveCursor(-(1 << 30));
  return 0;
}
