/*
 * Maps Windows paths into a folder tree on the host. HostPath turns the separators and puts a
 * drive path under "drive_x" inside the folder PrefixDir picks from the environment. PrefixDir and
 * PrefixSubdir create their folders as they are asked for, and JoinPath puts the parts together.
 */
#include <platform/Prefix.h>

#include <cstdlib>
#include <filesystem>

namespace dmplat {

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  bool aSlash = a.back() == '/';
  bool bSlash = b.front() == '/';
  // Exactly one slash is kept at the seam: "a/" and "/b" give "a/b".
  if (aSlash && bSlash) return a + b.substr(1);
  if (aSlash || bSlash) return a + b;
  return a + "/" + b;
}

// "C:\Games\a.txt" becomes "drive_c/Games/a.txt" under the prefix. A path without a drive letter
// only has its backslashes turned.
std::string HostPath(const std::string& windowsPath) {
  std::string path = windowsPath;
  for (char& c : path)
    if (c == '\\') c = '/';
  bool drive = path.size() >= 2 && path[1] == ':' &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!drive) return path;
  char letter = static_cast<char>(path[0] >= 'A' && path[0] <= 'Z' ? path[0] - 'A' + 'a' : path[0]);
  std::string root = JoinPath(PrefixDir(), std::string("drive_") + letter);
  std::string rest = path.substr(2);
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  // "C:\" keeps a trailing slash, "C:" does not.
  if (rest.empty()) return path.size() > 2 ? root + "/" : root;
  return JoinPath(root, rest);
}

std::string PrefixDir() {
  std::string dir;
  // A variable that is set but empty counts as not set.
  if (const char* env = std::getenv("DUSKMIRE_PREFIX"); env && *env) {
    dir = env;
  } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    dir = JoinPath(xdg, "duskmire");
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dir = JoinPath(home, ".local/share/duskmire");
  } else {
    dir = "/tmp/duskmire";
  }
  std::error_code ec;
  // With ec a failure does not throw; the path is returned all the same.
  std::filesystem::create_directories(dir, ec);
  return dir;
}

std::string PrefixSubdir(const std::string& relative) {
  std::string dir = JoinPath(PrefixDir(), relative);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace dmplat
