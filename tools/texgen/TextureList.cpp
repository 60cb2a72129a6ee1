// Reading the texture list and writing texture files.
#include "TextureList.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "TextureFiles.h"

namespace texgen {

namespace {

using nlohmann::json;

// Returns the fallback only when the key is absent; a wrong type or an out-of-range value throws,
// and ReadTextureList turns that into an error naming the entry. Both bounds are inclusive.
int Int(const json& j, const char* key, int fallback, int lo, int hi) {
  auto it = j.find(key);
  if (it == j.end()) return fallback;
  if (!it->is_number_integer())
    throw std::invalid_argument(std::string("\"") + key + "\" must be an integer");
  // The value is compared while still 64 bits wide, so 4294967296 is refused instead of being
  // narrowed to 0.
  const long long v = it->get<long long>();
  if (v < lo || v > hi) throw std::invalid_argument(std::string("\"") + key + "\" is out of range");
  return static_cast<int>(v);
}

// An optional key that is absent reads as an empty text, the same as one given as "".
std::string Str(const json& j, const char* key, bool required) {
  auto it = j.find(key);
  if (it == j.end()) {
    if (required) throw std::invalid_argument(std::string("\"") + key + "\" is missing");
    return "";
  }
  if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" must be a text");
  return it->get<std::string>();
}

}  // namespace

// Stops at the first bad entry. The output is cleared only once the text has parsed as a list, and
// after a failure it still holds the entries before the bad one, so callers should use it only on
// true.
bool ReadTextureList(const std::string& text, std::vector<TextureDesc>* out, std::string* error) {
  const json root = json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_array()) {
    if (error) *error = "the texture list must be a JSON list";
    return false;
  }
  std::set<std::string> names;
  out->clear();
  for (std::size_t i = 0; i < root.size(); ++i) {
    const json& e = root[i];
    try {
      if (!e.is_object()) throw std::invalid_argument("an entry must be an object");
      TextureDesc d;
      d.name = Str(e, "name", true);
      // These checks keep a name from carrying a folder, a drive or a step upwards. The ".." test
      // looks anywhere in the name, so "a..b.png" is refused as well.
      if (d.name.empty() || d.name.find_first_of("/\\:") != std::string::npos ||
          d.name.find("..") != std::string::npos || d.name == "textures.stamp") {
        throw std::invalid_argument("\"" + d.name + "\" must be a plain file name");
      }
      if (!names.insert(d.name).second) throw std::invalid_argument("\"" + d.name + "\" comes twice");
      d.kind = Str(e, "kind", true);
      auto size = e.find("size");
      if (size != e.end() && size->is_array()) {
        if (size->size() != 2 || !(*size)[0].is_number_integer() || !(*size)[1].is_number_integer()) {
          throw std::invalid_argument("\"size\" must be a number or [width, height]");
        }
        // Clamped before the cast so that a negative number cannot wrap: -5 becomes 0, and 5000
        // stays 5000. Unlike the single number below, which must lie in 1..2048, a bad pair is
        // left for Generate to refuse.
        d.width = static_cast<std::uint32_t>(std::clamp<long long>((*size)[0].get<long long>(), 0, 1 << 20));
        d.height = static_cast<std::uint32_t>(std::clamp<long long>((*size)[1].get<long long>(), 0, 1 << 20));
      } else {
        d.width = d.height = static_cast<std::uint32_t>(Int(e, "size", 256, 1, 2048));
      }
      d.seed = static_cast<std::uint32_t>(Int(e, "seed", 1, 0, 1 << 30));
      d.format = Str(e, "format", false);
      d.source = Str(e, "source", false);
      auto strength = e.find("strength");
      if (strength != e.end()) {
        if (!strength->is_number()) throw std::invalid_argument("\"strength\" must be a number");
        d.strength = strength->get<float>();
      }
      d.frame = Int(e, "frame", 0, 0, 1000);
      d.quality = Int(e, "quality", 90, 1, 100);
      out->push_back(d);
    } catch (const std::exception& ex) {
      // The index counts from 0, so the second entry of the list is reported as "entry 1".
      if (error) *error = "entry " + std::to_string(i) + ": " + ex.what();
      return false;
    }
  }
  return true;
}

bool MakeTextureFile(const TextureDesc& desc, std::vector<std::uint8_t>* out, std::string* error) {
  dmimage::Image image;
  if (!Generate(desc, &image, error)) return false;
  return EncodeTexture(image, desc.name, desc.format, desc.quality, out, error);
}

// Returns true both when the file was written and when it already held these bytes.
bool WriteIfChanged(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                    std::string* error) {
  {
    // The inner scope closes the old file before the rename; Windows would otherwise refuse to
    // replace a file that is still open.
    std::ifstream old(path, std::ios::binary);
    if (old) {
      const std::vector<std::uint8_t> have((std::istreambuf_iterator<char>(old)),
                                           std::istreambuf_iterator<char>());
      if (have == bytes) return true;
    }
  }
  // The temporary file sits in the same folder as the target, so the rename stays within one
  // volume and needs no copy.
  const std::filesystem::path tmp = path.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) {
      if (error) *error = "cannot write " + tmp.string();
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    if (error) *error = "cannot rename " + tmp.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace texgen
