// Procedural textures of the night scene: every picture a material shows is made here from a kind, a size,
// a seed and a few parameters, the same bytes on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d3dx9/image/Image.h"

namespace texgen {

struct TextureDesc {
  std::string name;  // file name; its extension picks the file type (.dds, .png, .jpg, .tga)
  std::string kind;  // see Kinds()
  std::uint32_t width = 256, height = 256;
  std::uint32_t seed = 1;
  std::string format;  // DDS only: "dxt1", "dxt5" or "argb" (A8R8G8B8); mips are always written
  std::string source;  // normal maps: the kind whose relief they show
  float strength = 4;  // normal maps: relief height
  int frame = 0;       // flip books (fire): which frame
  int quality = 90;    // JPEG quality
};

// The kinds Generate knows.
const std::vector<std::string>& Kinds();

// The picture of a description; false (with the reason) for an unknown kind or a bad size.
bool Generate(const TextureDesc& desc, dmimage::Image* out, std::string* error);

}  // namespace texgen
