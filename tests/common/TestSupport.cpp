#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace dmtest {

std::string PrefixDir() {
  const char* dir = std::getenv("DM_TEST_PREFIX");
  if (dir && *dir) return dir;
  return (fs::temp_directory_path() / "duskmire-test-prefix").string();
}

std::string ResetPrefix() {
  std::string dir = PrefixDir();
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  setenv("DUSKMIRE_PREFIX", dir.c_str(), 1);
  return dir;
}

std::string MakeTempDir(const std::string& name) {
  fs::path dir = fs::path(PrefixDir()) / "tmp" / name;
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  return dir.string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

}  // namespace dmtest
