#include <platform/Prefix.h>

#include <cstdlib>
#include <filesystem>

namespace dmplat {

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  bool aSlash = a.back() == '/';
  bool bSlash = b.front() == '/';
  if (aSlash && bSlash) return a + b.substr(1);
  if (aSlash || bSlash) return a + b;
  return a + "/" + b;
}

std::string PrefixDir() {
  std::string dir;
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
