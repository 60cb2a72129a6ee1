// Writing the tuning tree back as control-file text, with five rotating backups.
#include <mscrtio.h>
#include <windows.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/TuningControl.h"

namespace {

const int kBackups = 5;

std::string ChildPath(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "." + name;
}

std::string BackupName(const std::string& fileName, int index) {
  return FormatString("%s.bak%i", fileName.c_str(), index);
}

bool Exists(const std::string& name) {
  return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The loader reads no infinity and no non-number, so a value that became one is written as the nearest
// float it can read (a non-number as 0).
double Finite(float value) {
  if (std::isnan(value)) return 0.0;
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  return value;
}

}  // namespace

void TuningControl::CLeaf::WriteValues(std::FILE* file, std::string path) {
  const CValue& first = GetValue(0);
  std::fprintf(file, "%s%s%s", description.hidden || !first.used ? "#" : "", path.c_str(),
               description.isVector ? "[]" : "");
  std::fprintf(file, " %.10f", Finite(first.current));
  for (std::size_t i = 1; i < GetValueCount(); ++i)
    std::fprintf(file, "; %.10f", Finite(GetValue(i).current));
  if (description.step != 0)
    std::fprintf(file, " %.10f", static_cast<double>(std::pow(10.0f, static_cast<float>(description.step))));
  if (description.hasMin || description.hasMax) {
    std::fputs(" <", file);
    if (description.hasMin) std::fprintf(file, "%.10f", Finite(description.min));
    std::fputs(", ", file);
    if (description.hasMax) std::fprintf(file, "%.10f", Finite(description.max));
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
    std::fprintf(file, " {%s = %f}", label.name.c_str(), Finite(label.value));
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

// The previous file stays in place until one rename replaces it with the complete, synced new one, so a
// save that is cut off at any point leaves the old file or the new one. The first backup is a copy.
bool TuningControl::Save(std::string fileName) {
  const std::string temporary = fileName + ".tmp";
  std::FILE* file = _fsopen(temporary.c_str(), "w", _SH_DENYWR);
  if (!file) {
    CLog::Printf(&g_Log, "Tuning save: FAILED to create \"%s\" (%s); nothing was saved\n", temporary.c_str(),
                 std::strerror(errno));
    return false;
  }
  m_Root.WriteValues(file, "");
  m_Root.WriteOpenState(file, "");
  if (!m_CurrentPath.empty()) std::fprintf(file, "(%s) \n", m_CurrentPath.c_str());
  const bool written = std::fflush(file) == 0 && !std::ferror(file) && _commit(_fileno(file)) == 0;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    // A short file must not take the place of the previous save.
    CLog::Printf(&g_Log, "Tuning save: FAILED to write \"%s\"; the previous save is kept\n",
                 temporary.c_str());
    DeleteFileA(temporary.c_str());
    return false;
  }

  DeleteFileA(BackupName(fileName, kBackups).c_str());
  for (int i = kBackups; i >= 2; --i)
    MoveFileA(BackupName(fileName, i - 1).c_str(), BackupName(fileName, i).c_str());
  const std::string firstBackup = BackupName(fileName, 1);
  if (Exists(fileName) && !CopyFileA(fileName.c_str(), firstBackup.c_str(), FALSE)) {
    // Without its backup the previous save is not replaced.
    CLog::Printf(&g_Log, "Tuning save: FAILED to copy \"%s\" to \"%s\"; the new values stay in \"%s\"\n",
                 fileName.c_str(), firstBackup.c_str(), temporary.c_str());
    return false;
  }
  if (MoveFileExA(temporary.c_str(), fileName.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
    return true;
  CLog::Printf(&g_Log, "Tuning save: FAILED to move \"%s\" to \"%s\"; the new values stay in \"%s\"\n",
               temporary.c_str(), fileName.c_str(), temporary.c_str());
  return false;
}
