// Writing the tuning tree back as control-file text, with five rotating backups.
#include <windows.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/TuningControl.h"

namespace {

// Saving walks the tree twice, once for leaf values and once for open markers, building dotted
// paths on the way down, and ends with the selected path. All of it goes to a temporary file, and
// earlier saves are touched only after that file has been written and closed without error. Then
// the backups shift up, the previous save becomes the first backup, and the temporary file takes
// its name.
const int kBackups = 5;

// The root's path is empty, so top-level names get no leading dot: "" and "a" give "a", then "a"
// and "b" give "a.b".
std::string ChildPath(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "." + name;
}

std::string BackupName(const std::string& fileName, int index) {
  return FormatString("%s.bak%i", fileName.c_str(), index);
}

bool Exists(const std::string& name) {
  return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

void TuningControl::CLeaf::WriteValues(std::FILE* file, std::string path) {
  const CValue& first = GetValue(0);
  // A leaf that is hidden, or whose first value is unused, still gets its line, marked with a
  // leading #.
  std::fprintf(file, "%s%s%s", description.hidden || !first.used ? "#" : "", path.c_str(),
               description.isVector ? "[]" : "");
  std::fprintf(file, " %.10f", first.current);
  for (std::size_t i = 1; i < GetValueCount(); ++i) std::fprintf(file, "; %.10f", GetValue(i).current);
  // The step is stored as an exponent of ten: -2 is written as about 0.01, and 0 writes nothing.
  if (description.step != 0)
    std::fprintf(file, " %.10f", static_cast<double>(std::pow(10.0f, static_cast<float>(description.step))));
  // The comma stays when one bound is missing, so a lone minimum of 1 gives <1.0000000000, >.
  if (description.hasMin || description.hasMax) {
    std::fputs(" <", file);
    if (description.hasMin) std::fprintf(file, "%.10f", description.min);
    std::fputs(", ", file);
    if (description.hasMax) std::fprintf(file, "%.10f", description.max);
    std::fputs(">", file);
  }
  switch (description.type) {
    case kTypeFloat:
      if (description.precision != kNoPrecision) std::fprintf(file, " (%i)", description.precision);
      break;
    case kTypeInt:
      std::fputs(" (int)", file);
      break;
    case kTypeBool:
      std::fputs(" (bool)", file);
      break;
    default:
      break;
  }
  for (const CLabel& label : description.labels)
    std::fprintf(file, " {%s = %f}", label.name.c_str(), label.value);
  std::fputs("\n", file);
}

void TuningControl::CLeaf::WriteOpenState(std::FILE* file, std::string path) {
  if (description.isVector && open) std::fprintf(file, "%%%s[] \n", path.c_str());
}

void TuningControl::CBranch::WriteValues(std::FILE* file, std::string path) {
  for (auto& child : children) child.second.WriteValues(file, ChildPath(path, child.first));
  for (auto& leaf : leaves) leaf.second.WriteValues(file, ChildPath(path, leaf.first));
}

void TuningControl::CBranch::WriteOpenState(std::FILE* file, std::string path) {
  if (open && !path.empty()) std::fprintf(file, "%%%s \n", path.c_str());
  for (auto& child : children) child.second.WriteOpenState(file, ChildPath(path, child.first));
  for (auto& leaf : leaves) leaf.second.WriteOpenState(file, ChildPath(path, leaf.first));
}

bool TuningControl::Save(std::string fileName) {
  const std::string temporary = fileName + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (!file) {
    CLog::Printf(&g_Log, "Tuning save: FAILED to create \"%s\" (%s); nothing was saved\n", temporary.c_str(),
                 std::strerror(errno));
    return false;
  }
  m_Root.WriteValues(file, "");
  m_Root.WriteOpenState(file, "");
  if (!m_CurrentPath.empty()) std::fprintf(file, "(%s) \n", m_CurrentPath.c_str());
  // The error flag stays set after a failed write, so one check covers all the output above;
  // fclose flushes what is still buffered, so its result counts too.
  const bool written = !std::ferror(file);
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    // A short file must not take the place of the previous save.
    CLog::Printf(&g_Log, "Tuning save: FAILED to write \"%s\"; the previous save is kept\n",
                 temporary.c_str());
    DeleteFileA(temporary.c_str());
    return false;
  }

  DeleteFileA(BackupName(fileName, kBackups).c_str());
  // MoveFileA does not overwrite, so the highest number goes first: .bak4 to the freed .bak5, down
  // to .bak1 to .bak2, which leaves .bak1 free.
  for (int i = kBackups; i >= 2; --i)
    MoveFileA(BackupName(fileName, i - 1).c_str(), BackupName(fileName, i).c_str());
  const std::string firstBackup = BackupName(fileName, 1);
  const bool hadPrevious = Exists(fileName);
  const bool previousMoved = hadPrevious && MoveFileA(fileName.c_str(), firstBackup.c_str());
  // This fails while fileName still exists, so a previous save that could not be moved away is not
  // overwritten.
  if (MoveFileA(temporary.c_str(), fileName.c_str())) return true;

  // The new text stays in the temporary file; the previous save goes back where it was.
  if (previousMoved) MoveFileA(firstBackup.c_str(), fileName.c_str());
  CLog::Printf(&g_Log, "Tuning save: FAILED to move \"%s\" to \"%s\"; the new values stay in \"%s\"\n",
               temporary.c_str(), fileName.c_str(), temporary.c_str());
  return false;
}
