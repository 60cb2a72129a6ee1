/*
 * Reads named files from disk folders and from a module's resources behind one storage interface.
 * A chain passes each request to its storages in order and remembers which of them opened a file,
 * so that Close can return the file there. The shared main storage is such a chain and starts out
 * with the resources in it. Masks are regular expressions matched against the whole name, without
 * regard to case.
 */
#include <Engine/Utils/Storage.h>

#include <mscrt.h>
#include <mscrtio.h>

#include <cstring>
#include <regex>

namespace Storage {

namespace {

// Compiles a storage mask; false when the expression is not valid.
bool CompileMask(const char* mask, std::regex* out) {
  if (!mask) return false;
  try {
    *out = std::regex(mask, std::regex::ECMAScript | std::regex::icase);
    return true;
  } catch (const std::regex_error&) {
    return false;
  }
}

bool IsIntResource(const char* name) {
  // An integer resource ID travels in the pointer itself with the bits above the low 16 clear, so
  // such a pointer must not be read as text; ID 101 becomes "101".
  return (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0;
}

std::string ResourceNameText(const char* name) {
  if (IsIntResource(name)) return std::to_string(static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name)));
  return std::string(name);
}

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
  reinterpret_cast<std::vector<std::string>*>(param)->push_back(ResourceNameText(name));
  return TRUE;
}

struct EnumContext {
  HMODULE module;
  std::vector<std::string>* names;
};

BOOL CALLBACK CollectType(HMODULE module, LPSTR type, LONG_PTR param) {
  EnumContext* context = reinterpret_cast<EnumContext*>(param);
  EnumResourceNamesA(module, type, &CollectName, reinterpret_cast<LONG_PTR>(context->names));
  return TRUE;
}

}  // namespace

std::int64_t IStorage::GetFileTime(const char*) {
  return 0;
}

// Folder files.

CDiskFile::CDiskFile(FILE* file) : m_pFile(file), m_pData(nullptr) {}

CDiskFile::~CDiskFile() {
  if (m_pFile) std::fclose(m_pFile);
  delete[] m_pData;
}

int CDiskFile::GetSize() {
  long position = std::ftell(m_pFile);
  std::fseek(m_pFile, 0, SEEK_END);
  long size = std::ftell(m_pFile);
  std::fseek(m_pFile, position, SEEK_SET);
  return size < 0 ? 0 : static_cast<int>(size);
}

// Returns 1 only when the full size was read, not a byte count; after a short read dst may be
// partly filled.
int CDiskFile::Read(void* dst, int size) {
  if (!dst || size <= 0) return 0;
  size_t got = std::fread(dst, 1, static_cast<size_t>(size), m_pFile);
  return got == static_cast<size_t>(size) ? 1 : 0;
}

int CDiskFile::Tell() {
  return static_cast<int>(std::ftell(m_pFile));
}

void CDiskFile::Seek(int position) {
  std::fseek(m_pFile, position, SEEK_SET);
}

// The buffer belongs to this object and lasts until the next GetData with a valid size, FreeData
// or destruction. It starts zeroed, so bytes past the end of the file read as zero, and the file
// position is put back afterwards.
const void* CDiskFile::GetData(int size) {
  if (size < 0) return nullptr;
  char* data = new char[size > 0 ? size : 1]();
  delete[] m_pData;
  m_pData = data;
  int position = Tell();
  Read(m_pData, size);
  Seek(position);
  return m_pData;
}

void CDiskFile::FreeData() {
  delete[] m_pData;
  m_pData = nullptr;
}

// Folders.

void CDiskStorage::SetPath(const char* folder) {
  m_strPath = folder ? folder : "";
  if (!m_strPath.empty() && m_strPath.back() == '\\') m_strPath.back() = '/';
  if (m_strPath.empty() || m_strPath.back() != '/') m_strPath += '/';
}

IStorageFile* CDiskStorage::Open(const char* name) {
  if (!name) return nullptr;
  // Through the layer, which takes Windows paths and opens no folder as a file: a subfolder of the name
  // does not shadow a file of a later child.
  FILE* file = _fsopen((m_strPath + name).c_str(), "rb", _SH_DENYNO);
  if (!file) return nullptr;
  return new CDiskFile(file);
}

void CDiskStorage::Close(IStorageFile* file) {
  delete file;
}

// True means that the folder could be listed, even when no name matched. Subfolders are listed
// along with files, and without names no entry is compared.
bool CDiskStorage::Find(const char* mask, std::vector<std::string>* names) {
  std::regex expression;
  if (!CompileMask(mask, &expression)) return false;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((m_strPath + "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  if (names) {
    do {
      if (std::regex_match(data.cFileName, expression)) names->push_back(data.cFileName);
    } while (FindNextFileA(find, &data));
  }
  FindClose(find);
  return true;
}

// 0 stands for no known time, which CMetaStorage::GetFileTime takes as a cue to ask the next
// storage.
std::int64_t CDiskStorage::GetFileTime(const char* name) {
  if (!name) return 0;
  struct _stat info;
  if (_stat((m_strPath + name).c_str(), &info) != 0) return 0;
  return static_cast<std::int64_t>(info.st_mtime);
}

// Resource files.

CResourceFile::CResourceFile(const unsigned char* data, int size, HGLOBAL handle)
    : m_pData(data), m_iPosition(0), m_iSize(data ? size : 0), m_hResource(handle) {}

CResourceFile::~CResourceFile() {
  FreeResource(m_hResource);
}

int CResourceFile::GetSize() {
  return m_iSize;
}

// Copies what is left, up to size, and returns the byte count: at position 8 of 10, a request for
// 4 gives 2.
int CResourceFile::Read(void* dst, int size) {
  if (!dst || size <= 0) return 0;
  int count = m_iSize - m_iPosition < size ? m_iSize - m_iPosition : size;
  if (count <= 0) return 0;
  std::memcpy(dst, m_pData + m_iPosition, static_cast<size_t>(count));
  m_iPosition += count;
  return count;
}

int CResourceFile::Tell() {
  return m_iPosition;
}

void CResourceFile::Seek(int position) {
  // Clamping keeps the position between 0 and m_iSize, so the remainders computed in Read and
  // GetData are not negative.
  m_iPosition = position < 0 ? 0 : (position > m_iSize ? m_iSize : position);
}

// Hands out a pointer into the loaded resource without a copy or a move of the position; it is
// null when fewer than size bytes remain.
const void* CResourceFile::GetData(int size) {
  if (size < 0 || size > m_iSize - m_iPosition) return nullptr;
  return m_pData + m_iPosition;
}

void CResourceFile::FreeData() {}

// Resources.

IStorageFile* CResourceStorage::Open(const char* name) {
  if (!name) return nullptr;
  HRSRC info = FindResourceA(m_hModule, name, RT_RCDATA);
  if (!info) return nullptr;
  DWORD size = SizeofResource(m_hModule, info);
  HGLOBAL handle = LoadResource(m_hModule, info);
  const unsigned char* data = handle ? static_cast<const unsigned char*>(LockResource(handle)) : nullptr;
  // Sizes and positions are int in CResourceFile, so a larger size is refused.
  if (!data || size > 0x7fffffffu) {
    if (handle) FreeResource(handle);
    return nullptr;
  }
  return new CResourceFile(data, static_cast<int>(size), handle);
}

void CResourceStorage::Close(IStorageFile* file) {
  delete file;
}

bool CResourceStorage::Find(const char* mask, std::vector<std::string>* names) {
  // The names are gathered once, from all resource types, and reused by later calls; a name
  // present under two types is listed twice.
  if (m_Names.empty()) {
    EnumContext context{m_hModule, &m_Names};
    EnumResourceTypesA(m_hModule, &CollectType, reinterpret_cast<LONG_PTR>(&context));
  }
  std::regex expression;
  if (!CompileMask(mask, &expression)) return false;
  bool found = false;
  for (const std::string& name : m_Names) {
    if (!std::regex_match(name, expression)) continue;
    if (!names) return true;
    names->push_back(name);
    found = true;
  }
  return found;
}

// Chains.

void CMetaStorage::AddStorage(IStorage* storage, bool atFront) {
  if (!storage) return;
  if (atFront)
    m_Storages.insert(m_Storages.begin(), storage);
  else
    m_Storages.push_back(storage);
}

void CMetaStorage::RemoveStorage(IStorage* storage) {
  for (auto it = m_Storages.begin(); it != m_Storages.end();) {
    if (*it == storage)
      it = m_Storages.erase(it);
    else
      ++it;
  }
  // The files it opened stay known, so that Close still hands them back to it.
}

IStorageFile* CMetaStorage::Open(const char* name) {
  for (IStorage* storage : m_Storages) {
    IStorageFile* file = storage->Open(name);
    if (file) {
      m_Files[file] = storage;
      return file;
    }
  }
  return nullptr;
}

void CMetaStorage::Close(IStorageFile* file) {
  // A file that this chain did not open is ignored. The entry goes before the owner deletes the
  // file, as a later Open may get the same address.
  auto it = m_Files.find(file);
  if (it == m_Files.end()) return;
  IStorage* owner = it->second;
  m_Files.erase(it);
  owner->Close(file);
}

bool CMetaStorage::Find(const char* mask, std::vector<std::string>* names) {
  bool found = false;
  // Find stands before found so that each storage is asked; the other way round, || would skip the
  // rest after the first hit.
  for (IStorage* storage : m_Storages) found = storage->Find(mask, names) || found;
  return found;
}

std::int64_t CMetaStorage::GetFileTime(const char* name) {
  for (IStorage* storage : m_Storages) {
    std::int64_t time = storage->GetFileTime(name);
    if (time != 0) return time;
  }
  return 0;
}

CMainStorage::CMainStorage() {
  m_Storages.push_back(&m_Resources);
}

CMainStorage::~CMainStorage() {}

CMainStorage* GetMainStorage() {
  static CMainStorage storage;
  return &storage;
}

}  // namespace Storage
