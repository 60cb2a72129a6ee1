/*
 * Collects helpers for text lists, registry strings, processor speed and the log path.
 * LoadStringsFile takes its bytes from the main storage and passes them to the line splitter,
 * while CFileList checks its entries on disk. The registry functions open and close their key
 * within each call, and GetLogFilePath builds on them to find its folder. Is64BitWindows decides
 * whether a requested 64-bit registry view is applied.
 */
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <Engine/Utils/SystemUtils.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <chrono>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

const char* const kMakerRegistryKey = "Software\\Brindlecove";

void SplitStringsFileText(const char* data, std::size_t size, std::vector<std::string>* lines) {
  if (!lines) return;
  std::string text = data ? std::string(data, size) : std::string();
  std::vector<std::string> pieces;
  // Each separator cuts by itself, so "a\r\nb" gives "a", "" and "b"; code that indexes lines has
  // to count the empty ones.
  boost::split(pieces, text, boost::is_any_of("\n\r"));
  lines->swap(pieces);
}

// On failure lines keeps its old content. The bytes are copied into a buffer, so the file can be
// closed before the split.
void LoadStringsFile(const char* name, std::vector<std::string>* lines) {
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  Storage::IStorageFile* file = name ? storage->Open(name) : nullptr;
  int size = file ? file->GetSize() : 0;
  if (!file || size <= 0) {
    CLog::Printf(&g_Log, "Error: Failed to open strings file name \"%s\".\n", name ? name : "");
    if (file) storage->Close(file);
    return;
  }
  std::vector<char> buffer(static_cast<size_t>(size));
  file->Seek(0);
  file->Read(buffer.data(), size);
  storage->Close(file);
  SplitStringsFileText(buffer.data(), buffer.size(), lines);
}

bool CFileList::Parse(std::string folder, std::string text) {
  std::vector<std::string> pieces;
  boost::split(pieces, text, boost::is_any_of("\n"), boost::token_compress_on);
  for (std::string& piece : pieces) {
    if (!piece.empty() && piece.back() == '\r') piece.pop_back();
    if (piece.empty() || piece[0] == '#') continue;
    // The folder is joined without a separator, so it must bring its own: "data/" and "a.txt" give
    // "data/a.txt". If that does not exist the entry is tried as it stands, and dropped if that
    // fails too.
    std::string joined = folder + piece;
    if (GetFileAttributesA(joined.c_str()) != INVALID_FILE_ATTRIBUTES)
      m_Items.push_back(joined);
    else if (GetFileAttributesA(piece.c_str()) != INVALID_FILE_ATTRIBUTES)
      m_Items.push_back(piece);
  }
  // Items added before this call count too, so true does not prove that text held a usable entry.
  return !m_Items.empty();
}

void CFileList::AddItem(std::string name) {
  m_Items.push_back(name);
}

std::string CFileList::GetItem(int index) const {
  if (index < 0 || index >= static_cast<int>(m_Items.size())) return std::string();
  return m_Items[static_cast<size_t>(index)];
}

namespace {

REGSAM ViewFlag(bool use64BitView) {
  return use64BitView && Is64BitWindows() ? KEY_WOW64_64KEY : 0;
}

}  // namespace

// Asks for the size first and then for the data. Only REG_SZ is accepted, and out keeps its
// content on failure or when the value holds no bytes, so callers can preset a default.
HRESULT ReadRegistryString(HKEY root, const std::string& subKey, const std::string& valueName,
                           std::string* out, bool use64BitView) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ | ViewFlag(use64BitView), &key) != ERROR_SUCCESS)
    return E_FAIL;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    RegCloseKey(key);
    return E_FAIL;
  }
  std::vector<char> buffer(size + 1, '\0');
  DWORD got = size;
  LONG result =
      RegQueryValueExA(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got);
  // RegCloseKey comes first so that the key is closed whatever the read returned.
  if (RegCloseKey(key) != ERROR_SUCCESS || result != ERROR_SUCCESS || type != REG_SZ) return E_FAIL;
  if (got > size) got = size;
  if (got != 0 && out) {
    buffer[got] = '\0';
    *out = std::string(buffer.data());
  }
  return S_OK;
}

HRESULT WriteRegistryString(HKEY root, const std::string& subKey, const std::string& valueName,
                            const std::string& value, bool use64BitView) {
  HKEY key = nullptr;
  char emptyClass[] = "";
  if (RegCreateKeyExA(root, subKey.c_str(), 0, emptyClass, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE | ViewFlag(use64BitView), nullptr, &key, nullptr) != ERROR_SUCCESS)
    return E_FAIL;
  // REG_SZ data includes its terminator, hence size + 1: "abc" is stored as 4 bytes.
  LONG result =
      RegSetValueExA(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>(value.size() + 1));
  RegFlushKey(key);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? S_OK : E_FAIL;
}

HRESULT DeleteRegistryValue(const std::string& subKey, const std::string& valueName) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return E_FAIL;
  LONG deleted = RegDeleteValueA(key, valueName.c_str());
  LONG closed = RegCloseKey(key);
  return deleted == ERROR_SUCCESS && closed == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// Reports a 32-bit process running under WOW64; a native 64-bit process gets false and sees the
// 64-bit registry view without a flag.
bool Is64BitWindows() {
  HMODULE kernel = GetModuleHandleA("kernel32");
  if (!kernel || !GetProcAddress(kernel, "GetNativeSystemInfo")) return false;
  typedef BOOL(WINAPI * IsWow64ProcessFn)(HANDLE, BOOL*);
  IsWow64ProcessFn isWow64 = reinterpret_cast<IsWow64ProcessFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "IsWow64Process")));
  if (!isWow64) return false;
  BOOL wow64 = FALSE;
  if (!isWow64(GetCurrentProcess(), &wow64)) return false;
  return wow64 != FALSE;
}

namespace {

std::uint64_t ReadTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
#endif
}

// Cycles spent around the set-up of a busy wait of 50 ms (or none).
long long MeasureCycles(bool wait) {
  LARGE_INTEGER frequency, start, now;
  std::uint64_t before = ReadTimeStampCounter();
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
    // At 10,000,000 ticks per second this is 10,000 * 50 = 500,000 ticks. With 0 the loop body
    // still runs once, so both runs share the same set-up cost.
    LONGLONG ticks = wait ? frequency.QuadPart / 1000 * 50 : 0;
    QueryPerformanceCounter(&start);
    do {
      QueryPerformanceCounter(&now);
    } while (now.QuadPart - start.QuadPart < ticks);
  }
  std::uint64_t after = ReadTimeStampCounter();
  return static_cast<long long>(after - before);
}

}  // namespace

int CProcessorClock::MeasureCpuSpeed() {
  m_iMHz = -1;
  long long first = MeasureCycles(true);
  long long second = MeasureCycles(false);
  // The second run takes the overhead out, and 50 ms are 50,000 microseconds, so the quotient is
  // counts per microsecond: 150,000,000 / 50,000 = 3000. The nanosecond fallback gives about 1000
  // whatever the processor.
  m_iMHz = static_cast<int>((first - second) / 50000);
  return m_iMHz;
}

std::string GetLogFilePath(const std::string& productName) {
  std::string disable;
  ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, "DisableLogging", &disable, true);
  // An empty path means no logging; a missing or unreadable setting leaves logging on.
  if (disable == "1") return std::string();
  std::string folder;
  ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, "LogsRootDir", &folder, true);
  if (folder.empty()) {
    std::vector<char> system(2048, '\0');
    UINT length = GetSystemDirectoryA(system.data(), static_cast<UINT>(system.size()));
    // If the buffer is too small the call returns the size it needs, so only a smaller length
    // marks a valid path.
    if (length > 0 && length < system.size()) folder.assign(system.data(), length);
  }
  // A Windows path: the layer that opens it takes '\\' and drive letters.
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + productName + ".log";
}
