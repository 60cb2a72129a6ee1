// Virtual file storage: folders, the program's resources and ordered chains of them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Storage {

class IStorageFile {
 public:
  virtual int GetSize() = 0;
  virtual int Read(void* dst, int size) = 0;
  virtual int Tell() = 0;
  virtual void Seek(int position) = 0;
  // size bytes from the current position; the position does not move.
  virtual const void* GetData(int size) = 0;
  virtual void FreeData() = 0;
  virtual ~IStorageFile() {}
};

class IStorage {
 public:
  virtual IStorageFile* Open(const char* name) = 0;
  virtual void Close(IStorageFile* file) = 0;
  // Appends the names that match the regular expression mask (whole name, case-insensitive).
  virtual bool Find(const char* mask, std::vector<std::string>* names) = 0;
  // Modification time in seconds since 1970 (UTC); 0 when unknown.
  virtual std::int64_t GetFileTime(const char* name);
  virtual ~IStorage() {}
};

class CDiskFile : public IStorageFile {
 public:
  explicit CDiskFile(FILE* file);
  ~CDiskFile() override;
  int GetSize() override;
  // Returns 1 when all size bytes were read, else 0 (the bytes available are copied).
  int Read(void* dst, int size) override;
  int Tell() override;
  void Seek(int position) override;
  const void* GetData(int size) override;
  void FreeData() override;

 private:
  FILE* m_pFile;
  char* m_pData;
};

class CDiskStorage : public IStorage {
 public:
  CDiskStorage() {}
  // Stores the folder with a trailing separator.
  void SetPath(const char* folder);
  const std::string& GetPath() const { return m_strPath; }

  IStorageFile* Open(const char* name) override;
  void Close(IStorageFile* file) override;
  bool Find(const char* mask, std::vector<std::string>* names) override;
  std::int64_t GetFileTime(const char* name) override;

 private:
  std::string m_strPath;
};

class CResourceFile : public IStorageFile {
 public:
  CResourceFile(const unsigned char* data, int size, HGLOBAL handle);
  ~CResourceFile() override;
  int GetSize() override;
  // Copies at most the bytes left in the resource; returns the number copied.
  int Read(void* dst, int size) override;
  int Tell() override;
  // Clamped to the resource.
  void Seek(int position) override;
  // Points into the resource; null when fewer than size bytes are left.
  const void* GetData(int size) override;
  void FreeData() override;

 private:
  const unsigned char* m_pData;
  int m_iPosition;
  int m_iSize;
  HGLOBAL m_hResource;
};

class CResourceStorage : public IStorage {
 public:
  explicit CResourceStorage(HMODULE module = nullptr) : m_hModule(module) {}

  IStorageFile* Open(const char* name) override;
  void Close(IStorageFile* file) override;
  bool Find(const char* mask, std::vector<std::string>* names) override;

 private:
  HMODULE m_hModule;
  std::vector<std::string> m_Names;
};

class CMetaStorage : public IStorage {
 public:
  CMetaStorage() {}
  // Not owned; kept until removed.
  void AddStorage(IStorage* storage, bool atFront);
  // Takes a child out of the chain. Files it opened still go back to it through Close, so it must live
  // until they are closed.
  void RemoveStorage(IStorage* storage);

  IStorageFile* Open(const char* name) override;
  void Close(IStorageFile* file) override;
  bool Find(const char* mask, std::vector<std::string>* names) override;
  std::int64_t GetFileTime(const char* name) override;

 protected:
  std::vector<IStorage*> m_Storages;
  std::map<IStorageFile*, IStorage*> m_Files;
};

class CMainStorage : public CMetaStorage {
 public:
  CMainStorage();
  ~CMainStorage() override;

 private:
  CResourceStorage m_Resources;
};

// The process-wide chain, made on first call over the program's own resources.
CMainStorage* GetMainStorage();

}  // namespace Storage
