// The controlled camera's states file: ten 128-byte records, checked before use, kept in the program's
// data folder and replaced through a temporary file.
#include <Engine/D3DApplication/D3DApplication.h>
#include <Engine/Scene/ControlledCamera.h>
#include <Engine/Utils/Log.h>
#include <mscrtio.h>
#include <shlobj.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Loads and saves the camera's states as a fixed-size image of CState records, which is why the
// asserts here pin the record's size and offsets. LoadStates reads the file and passes the bytes
// to ParseStates, which fills m_States only when all of them pass. SaveStates goes the other way,
// through SerializeStates and a temporary file that takes the real name once it is complete. Both
// get the path from GetStatesFilePath, so they agree on the place.
static_assert(sizeof(CControlledCamera::CState) == CControlledCamera::kStateSize, "state record size");
static_assert(offsetof(CControlledCamera::CState, orientation) == 36, "orientation offset");
static_assert(offsetof(CControlledCamera::CState, used) == 108, "used offset");
static_assert(offsetof(CControlledCamera::CState, farClip) == 112, "far offset");
static_assert(offsetof(CControlledCamera::CState, fov) == 120, "field of view offset");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the records are copied as little-endian memory");

namespace {

const char kStatesFileName[] = "ControlledCameraStates.bin";

bool Finite(const float* values, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

// The folder the states file lives in, without a trailing separator.
std::string StatesFolder() {
  char appData[MAX_PATH] = {};
  std::string folder = SHGetSpecialFolderPathA(nullptr, appData, CSIDL_APPDATA, TRUE) ? appData : "";
  if (g_pD3DApp) {
    const std::string product = g_pD3DApp->GetProductName();
    // The separator goes in only after a non-empty folder: without the application data folder the
    // result is the bare product name, a relative path. With neither part it stays empty, and
    // GetStatesFilePath then gives just the file name.
    if (!product.empty()) folder += (folder.empty() ? "" : "\\") + product;
  }
  return folder;
}

}  // namespace

std::string CControlledCamera::GetStatesFilePath() {
  const std::string folder = StatesFolder();
  return folder.empty() ? kStatesFileName : folder + "\\" + kStatesFileName;
}

bool CControlledCamera::ParseStates(const BYTE* data, std::size_t size, std::vector<CState>* states,
                                    std::string* error) {
  char text[96];
  // This check must come first: the copies below read kStateCount whole records from data without
  // looking at size again.
  if (size != kFileSize) {
    std::snprintf(text, sizeof(text), "%zu bytes instead of %zu", size, kFileSize);
    *error = text;
    return false;
  }
  // Records are gathered in a local vector, so the caller's states stay as they were when a later
  // record is refused.
  std::vector<CState> read(kStateCount);
  for (unsigned i = 0; i < kStateCount; ++i) {
    CState& state = read[i];
    std::memcpy(&state, data + i * kStateSize, kStateSize);
    if (state.used > 1) {
      std::snprintf(text, sizeof(text), "record %u has the used flag %u", i, state.used);
      *error = text;
      return false;
    }
    // Only records in use are tested for finite values; an unused one may hold anything in these
    // fields.
    if (state.used &&
        (!Finite(&state.position.x, 3) || !Finite(&state.orientation._11, 16) || !std::isfinite(state.fov))) {
      std::snprintf(text, sizeof(text), "record %u holds a value that is not a number", i);
      *error = text;
      return false;
    }
  }
  *states = read;
  return true;
}

std::vector<BYTE> CControlledCamera::SerializeStates(const std::vector<CState>& states) {
  // The image is always kFileSize bytes: records missing from states stay zero, which reads back
  // as unused, and those past kStateCount are dropped.
  std::vector<BYTE> bytes(kFileSize, 0);
  for (unsigned i = 0; i < kStateCount && i < states.size(); ++i)
    std::memcpy(bytes.data() + i * kStateSize, &states[i], kStateSize);
  return bytes;
}

void CControlledCamera::LoadStates() {
  const std::string path = GetStatesFilePath();
  std::FILE* file = _fsopen(path.c_str(), "rb", _SH_DENYWR);
  // A file that cannot be opened is no error here: m_States keeps what it held.
  if (!file) return;
  // One byte more than a whole file tells a long file from a whole one.
  std::vector<BYTE> bytes(kFileSize + 1);
  const std::size_t size = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  std::string error;
  if (ParseStates(bytes.data(), size, &m_States, &error)) return;
  // The file is kept beside for whoever wants its records; the states start empty.
  const std::string aside = path + ".damaged";
  MoveFileExA(path.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING);
  CLog::Printf(&g_Log, "ERROR: camera states file \"%s\" refused (%s); moved to \"%s\"\n", path.c_str(),
               error.c_str(), aside.c_str());
  std::memset(m_States.data(), 0, m_States.size() * sizeof(CState));
}

bool CControlledCamera::SaveStates() {
  const std::string folder = StatesFolder();
  // The result is not needed: the call also fails when the folder exists, and a folder that is
  // really missing makes the open below fail.
  if (!folder.empty()) CreateDirectoryA(folder.c_str(), nullptr);
  const std::string path = GetStatesFilePath();
  const std::string temporary = path + ".tmp";
  const std::vector<BYTE> bytes = SerializeStates(m_States);
  std::FILE* file = _fsopen(temporary.c_str(), "wb", _SH_DENYWR);
  // The chain stops at the first failure. _commit has the system write its buffers to disk, so the
  // rename below never puts a half-stored file in place of the old one.
  bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                 std::fflush(file) == 0 && _commit(_fileno(file)) == 0;
  if (file && std::fclose(file) != 0) written = false;
  if (written)
    written = MoveFileExA(temporary.c_str(), path.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  if (!written) {
    // Without an open file the temporary name may belong to another writer, so it is deleted only
    // when this call opened it.
    if (file) DeleteFileA(temporary.c_str());
    CLog::Printf(&g_Log, "ERROR: camera states file \"%s\" could not be written\n", path.c_str());
  }
  return written;
}
