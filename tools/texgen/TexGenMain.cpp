// texgen <texture list.json> <output folder>: writes every texture of the list into the folder, and a
// stamp file "textures.stamp" naming them; texture files whose bytes did not change are left alone.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "TextureFiles.h"
#include "TextureList.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: texgen <texture list.json> <output folder>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "texgen: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<texgen::TextureDesc> list;
  std::string error;
  if (!texgen::ReadTextureList(text, &list, &error)) {
    std::fprintf(stderr, "texgen: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const std::filesystem::path dir = argv[2];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string stamp;
  for (const texgen::TextureDesc& desc : list) {
    std::vector<std::uint8_t> bytes;
    if (!texgen::MakeTextureFile(desc, &bytes, &error)) {
      std::fprintf(stderr, "texgen: %s\n", error.c_str());
      return 1;
    }
    if (!texgen::WriteIfChanged(dir / desc.name, bytes, &error)) {
      std::fprintf(stderr, "texgen: %s\n", error.c_str());
      return 1;
    }
    stamp += desc.name + "\n";
  }
  // The stamp is written on every run: it is what the packs depend on.
  std::ofstream out(dir / "textures.stamp", std::ios::binary | std::ios::trunc);
  out << stamp;
  if (!out) {
    std::fprintf(stderr, "texgen: cannot write the stamp in %s\n", argv[2]);
    return 1;
  }
  return 0;
}
