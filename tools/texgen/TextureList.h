// The texture list of the scene (a JSON list of texture descriptions) and the making of one file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TextureGen.h"

namespace texgen {

// Entries: {"name", "kind", "size": n or [w, h], "seed", "format", "source", "strength", "frame",
// "quality"}; names are plain file names and come once.
bool ReadTextureList(const std::string& json, std::vector<TextureDesc>* out, std::string* error);
// The picture of the description, encoded as its file.
bool MakeTextureFile(const TextureDesc& desc, std::vector<std::uint8_t>* out, std::string* error);
// Writes through a temporary file renamed into place; an equal file is left alone (its time too).
bool WriteIfChanged(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                    std::string* error);

}  // namespace texgen
