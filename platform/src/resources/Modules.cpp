// Module handles: the program itself, and the layer's built-in libraries. Windows libraries do not exist
// here, so LoadLibraryA finds only what the layer registered and callers take their fallback path otherwise.
#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <platform/Prefix.h>
#include <platform/ResourceTable.h>
#include <unistd.h>
#include <winerror.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "com/ComClasses.h"
#include "dbghelp/DbgHelpExports.h"
#include "ddraw/DdrawExports.h"
#include "kernel/SystemExports.h"
#include "ntdll/NtdllExports.h"
#include "resources/Modules.h"
#include "strings/Text.h"

// Keeps the table of module handles and answers the Win32 loader calls from it, without opening a
// library file. A handle is either the start of the program's image or the address of a Module
// entry, so lookups compare addresses or normalised names. The calls that take a name convert it
// to UTF-8 and go through Load or Handle. Mods() holds the shared list and its mutex, which
// FindModule and FindByKey expect the caller to hold; the mutex is not recursive, so neither may
// lock it.
extern "C" const char __executable_start[];  // the linker's mark of the program image's start

namespace dmplat {
namespace {

struct Module {
  std::string key;       // normalised file name: upper case, ".DLL" implied
  std::string fileName;  // as registered
  std::vector<std::pair<std::string, FARPROC>> exports;
  bool alwaysLoaded = false;
  // An entry counts as loaded when alwaysLoaded is set or refs is above zero. Callers test both,
  // because an entry stays in the list after its last FreeLibrary.
  int refs = 0;
};

struct Modules {
  std::mutex mutex;
  std::deque<Module> list;  // a deque: handles are element addresses and must stay put
};

// A library whose exports come with the module list itself, so a program that looks them up finds them
// whatever else it links.
void AddLayerLibrary(Modules* m, const char* fileName, const ModuleExport* (*table)(std::size_t*),
                     bool alwaysLoaded) {
  Module library;
  // The name becomes the key unchanged, so it must be passed in upper case with its extension, the
  // form NormaliseName yields.
  library.key = fileName;
  library.fileName = fileName;
  library.alwaysLoaded = alwaysLoaded;
  std::size_t count = 0;
  const ModuleExport* exports = table(&count);
  for (std::size_t i = 0; i < count; ++i)
    library.exports.emplace_back(exports[i].name, reinterpret_cast<FARPROC>(exports[i].address));
  m->list.push_back(std::move(library));
}

Modules& Mods() {
  // The language runs this initialiser once even if threads race for it. The object is never
  // deleted, so handles keep pointing at live entries until the process ends.
  static Modules* mods = [] {
    auto* m = new Modules;
    AddLayerLibrary(m, "KERNEL32.DLL", kernel::SystemExports, true);
    AddLayerLibrary(m, "NTDLL.DLL", ntdll::NtdllExports, true);  // every process has both loaded
    AddLayerLibrary(m, "DBGHELP.DLL", dbghelp::DbgHelpExports, false);
    AddLayerLibrary(m, "DDRAW.DLL", ddraw::DdrawExports, false);
    AddLayerLibrary(m, "OLE32.DLL", com::Ole32Exports, false);
    return m;
  }();
  return *mods;
}

// Windows rules for a module name: compared without regard to case, ".DLL" when it has no extension, a
// trailing dot meaning none. A name with a folder is a file we cannot load; hasFolder tells the caller.
std::string NormaliseName(const std::string& name, bool* hasFolder) {
  std::size_t slash = name.find_last_of("\\/");
  if (hasFolder) *hasFolder = slash != std::string::npos;
  // For example, "foo" gives "FOO.DLL", "foo." gives "FOO", and "C:\x\foo.drv" gives "FOO.DRV"
  // with hasFolder set. Only ASCII letters are folded, so the other bytes of a UTF-8 name pass
  // unchanged.
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!base.empty() && base.back() == '.')
    base.pop_back();
  else if (base.find('.') == std::string::npos)
    base += ".DLL";
  return base;
}

std::string ProgramPath() {
  std::vector<char> buf(4096);
  for (;;) {
    // readlink adds no terminator and does not report truncation, so a result that fills the
    // buffer may be cut short. The buffer then doubles, 4096 to 8192 and so on, until at least one
    // byte is left over.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

bool IsProgramName(const std::string& key) {
  std::string path = ProgramPath();
  // Both sides go through the same rules: a program file called "game" has the key "GAME.DLL",
  // which is also what a request for "game" turns into.
  return !path.empty() && NormaliseName(path, nullptr) == key;
}

// Compares the handle with element addresses and never dereferences it, so a stale or made-up
// value just gives null.
Module* FindModule(HMODULE h) {
  for (Module& m : Mods().list)
    if (reinterpret_cast<HMODULE>(&m) == h) return &m;
  return nullptr;
}

Module* FindByKey(const std::string& key) {
  for (Module& m : Mods().list)
    if (m.key == key) return &m;
  return nullptr;
}

HMODULE Load(const std::string& name) {
  bool hasFolder = false;
  std::string key = NormaliseName(name, &hasFolder);
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Handle accepts the program's name with a folder in front; here such a name fails as not found.
  if (IsProgramName(key) && !hasFolder) return ProgramModule();
  if (!hasFolder) {
    std::lock_guard<std::mutex> guard(Mods().mutex);
    if (Module* m = FindByKey(key)) {
      // FreeLibrary takes this reference back.
      ++m->refs;
      return reinterpret_cast<HMODULE>(m);
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE Handle(const std::string& name) {
  bool hasFolder = false;
  std::string key = NormaliseName(name, &hasFolder);
  if (IsProgramName(key)) return ProgramModule();
  if (!hasFolder) {
    std::lock_guard<std::mutex> guard(Mods().mutex);
    // A registered library that was never loaded, or was freed again, is reported as not found
    // although its entry exists.
    if (Module* m = FindByKey(key); m && (m->alwaysLoaded || m->refs > 0))
      return reinterpret_cast<HMODULE>(m);
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// The module's path, or empty with the last error set.
std::string ModulePath(HMODULE h) {
  if (!h || h == ProgramModule()) {
    std::string path = ProgramPath();
    if (path.empty()) SetLastError(ERROR_FILE_NOT_FOUND);
    return path;
  }
  std::string fileName;
  {
    std::lock_guard<std::mutex> guard(Mods().mutex);
    Module* m = FindModule(h);
    if (!m || !(m->alwaysLoaded || m->refs > 0)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return {};
    }
    // Copied out so that the path can be joined after the lock is released.
    fileName = m->fileName;
  }
  return JoinPath(PrefixSubdir("Windows/System32"), fileName);
}

template <class C>
DWORD CopyOut(const std::basic_string<C>& s, C* buf, DWORD size) {
  if (size == 0 || !buf) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Strictly less, to leave room for the zero: "abc" with size 4 is copied whole and returns 3,
  // while size 3 stores "ab" and a zero and returns 3 with the error set. Sizes count characters
  // of type C, not bytes.
  if (s.size() < size) {
    std::memcpy(buf, s.data(), s.size() * sizeof(C));
    buf[s.size()] = 0;
    return static_cast<DWORD>(s.size());
  }
  // Truncated, with its terminating zero, as current Windows does.
  std::memcpy(buf, s.data(), (size - 1) * sizeof(C));
  buf[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

}  // namespace

HMODULE ProgramModule() {
  return reinterpret_cast<HMODULE>(const_cast<char*>(__executable_start));
}

// Tells only whether the handle belongs to the list; an entry that is not loaded at the moment
// counts too.
bool IsBuiltinModule(HMODULE module) {
  std::lock_guard<std::mutex> guard(Mods().mutex);
  return FindModule(module) != nullptr;
}

bool RegisterBuiltinModule(const char* fileName, const ModuleExport* exports, std::size_t count,
                           bool alwaysLoaded) {
  if (!fileName || !*fileName) return false;
  Modules& mods = Mods();
  std::lock_guard<std::mutex> guard(mods.mutex);
  std::string key = NormaliseName(fileName, nullptr);
  Module* m = FindByKey(key);
  if (!m) {
    mods.list.emplace_back();
    m = &mods.list.back();
    m->key = key;
    m->fileName = fileName;
  }
  // Registering a name again extends the existing entry. It can turn alwaysLoaded on but not off,
  // and its exports go after the earlier ones, so GetProcAddress returns the earlier address when
  // a name repeats.
  m->alwaysLoaded = m->alwaysLoaded || alwaysLoaded;
  for (std::size_t i = 0; i < count; ++i)
    if (exports[i].name && exports[i].address)
      m->exports.emplace_back(exports[i].name, reinterpret_cast<FARPROC>(exports[i].address));
  return true;
}

}  // namespace dmplat

using namespace dmplat;

extern "C" {

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string path = ModulePath(hModule);
  if (path.empty()) return 0;
  return CopyOut(path, lpFilename, nSize);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::string path = ModulePath(hModule);
  if (path.empty()) return 0;
  // Converted before copying, so nSize and the result count UTF-16 units.
  return CopyOut(text::Utf8ToUtf16(path), lpFilename, nSize);
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) return ProgramModule();
  return Handle(text::Utf16ToUtf8(text::Cp1252ToUtf16(lpModuleName)));
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return ProgramModule();
  return Handle(text::Utf16ToUtf8(text::Utf16FromZ(lpModuleName)));
}

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Load(text::Utf16ToUtf8(text::Cp1252ToUtf16(lpLibFileName)));
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  if (!lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Load(text::Utf16ToUtf8(text::Utf16FromZ(lpLibFileName)));
}

BOOL FreeLibrary(HMODULE hLibModule) {
  // The program's handle has no reference count, so freeing it succeeds without effect.
  if (hLibModule && hLibModule == ProgramModule()) return TRUE;
  std::lock_guard<std::mutex> guard(Mods().mutex);
  Module* m = FindModule(hLibModule);
  if (!m || !(m->alwaysLoaded || m->refs > 0)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // An always-loaded module may be freed with refs at zero, and the test keeps the count from
  // going negative. The entry stays, so a later load returns the same handle.
  if (m->refs > 0) --m->refs;
  return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (!hModule || hModule == ProgramModule()) {
    SetLastError(ERROR_PROC_NOT_FOUND);  // the program exports nothing
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(Mods().mutex);
  Module* m = FindModule(hModule);
  if (!m || !(m->alwaysLoaded || m->refs > 0)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // A value below 0x10000 is an ordinal, not a pointer, and must not be read as a string. The
  // table has names only, so ordinals are not found. Names are compared with case.
  if (lpProcName && !IS_INTRESOURCE(lpProcName))
    for (const auto& [name, address] : m->exports)
      if (name == lpProcName) return address;
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

}  // extern "C"
