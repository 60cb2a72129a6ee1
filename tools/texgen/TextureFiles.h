// Writing generated pictures as the files our materials name: DDS with a full mip chain (DXT1, DXT5 or
// A8R8G8B8), PNG, JPEG and TGA.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d3dx9/image/Image.h"

namespace texgen {

// The file bytes for `name` (its extension picks the type); `format` is the DDS texel format.
bool EncodeTexture(const dmimage::Image& image, const std::string& name, const std::string& format,
                   int quality, std::vector<std::uint8_t>* out, std::string* error);

bool WriteDds(const dmimage::Image& image, dmimage::Format format, std::vector<std::uint8_t>* out,
              std::string* error);
bool WritePng(const dmimage::Image& image, std::vector<std::uint8_t>* out, std::string* error);
void WriteTga(const dmimage::Image& image, std::vector<std::uint8_t>* out);

}  // namespace texgen
