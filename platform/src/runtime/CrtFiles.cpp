// File streams of the C runtime over host streams, opened through the layer's path rules.
#include <mscrtio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <platform/Prefix.h>

// Opens, describes and flushes files through host streams and descriptors: _fsopen checks its
// arguments, maps the path and refuses directories, and the share flag is validated but has no
// further effect.
extern "C" std::FILE* _fsopen(const char* fileName, const char* mode, int shareFlag) {
  if (!fileName || !mode || !*fileName ||
      (shareFlag != _SH_DENYRW && shareFlag != _SH_DENYWR && shareFlag != _SH_DENYRD &&
       shareFlag != _SH_DENYNO)) {
    errno = EINVAL;
    return nullptr;
  }
  std::string hostMode;
  // "rt" becomes "r"; other letters pass through.
  for (const char* c = mode; *c; ++c)
    if (*c != 't') hostMode += *c;
  std::FILE* stream = std::fopen(dmplat::HostPath(fileName).c_str(), hostMode.c_str());
  if (!stream) return nullptr;
  struct stat st;
  int error = 0;
  // fopen can open a directory for reading, so the type is checked afterwards.
  if (fstat(fileno(stream), &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EACCES;
  if (error) {
    std::fclose(stream);
    // fclose may change errno, so the saved error is put back after it.
    errno = error;
    return nullptr;
  }
  return stream;
}

extern "C" int _fileno(std::FILE* stream) {
  if (!stream) {
    errno = EINVAL;
    return -1;
  }
  return fileno(stream);
}

extern "C" int _commit(int fd) {
  return fsync(fd);
}
