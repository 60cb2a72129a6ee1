// Named kernel objects shared between processes: one file per name below the prefix folder
// ("Kernel/Objects"), mapped into every process that has the object open.
//
// Every process that holds the object keeps a shared flock on its file. An object exists exactly while
// some process holds it: creating takes an exclusive flock without waiting, which only succeeds when
// nobody holds the file, and then starts the object afresh. A folder-wide lock file serialises creating,
// opening and dropping, so no process can slip in between those steps. A process that dies drops its
// flocks with its file descriptors, so its objects end with it unless others hold them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace dmplat::kernel {

enum class NamedKind : std::uint32_t { Event = 1, Mutex = 2 };

class NamedMapping {
 public:
  ~NamedMapping();
  void* Data() const { return data_; }
  NamedKind Kind() const { return kind_; }
  // Unique within the process for the life of the process (a new mapping of the same name gets a new one).
  std::uint64_t Serial() const { return serial_; }

 private:
  friend std::shared_ptr<NamedMapping> OpenNamedObject(const std::string&, NamedKind, bool,
                                                       const std::function<void(void*)>&, bool*, DWORD*);
  std::string path_;
  int fd_ = -1;
  void* base_ = nullptr;
  void* data_ = nullptr;
  NamedKind kind_ = NamedKind::Event;
  std::uint64_t serial_ = 0;
};

// A fresh number for an object identity; shared with unnamed objects.
std::uint64_t NextObjectSerial();

// Size of the object's state inside the mapping.
constexpr std::size_t kNamedStateSize = 256;

// Opens the object of that name, creating it when `create` is set and it does not exist (`init` then
// builds the state in the zero-filled memory). *existed tells whether it was there before. Null with
// *error set on failure: ERROR_FILE_NOT_FOUND (open of a missing name), ERROR_INVALID_HANDLE (the name
// belongs to an object of the other kind), ERROR_FILENAME_EXCED_RANGE, or a file system error.
std::shared_ptr<NamedMapping> OpenNamedObject(const std::string& name, NamedKind kind, bool create,
                                              const std::function<void(void*)>& init, bool* existed,
                                              DWORD* error);

}  // namespace dmplat::kernel
