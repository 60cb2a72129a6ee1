// scenepreview <out.png> <camera> <pack>...: the software picture of packs from one of their cameras.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "ScenePreview.h"
#include "TextureFiles.h"

// Turns pack files into one PNG of 640 x 480 pixels. Each pack is read and parsed in the order of
// the command line, which is the load order RenderPreview takes; the picture then passes through
// WritePng to the output file. The first failure ends the run with code 1, before the output is
// opened unless the write itself fails.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: scenepreview <out.png> <camera> <pack>...\n");
    return 2;
  }
  // Sized before the loop: list keeps pointers to the elements, and growing the vector would move
  // them.
  std::vector<ScenePack::Scene> packs(static_cast<std::size_t>(argc - 3));
  std::vector<const ScenePack::Scene*> list;
  for (int i = 3; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "scenepreview: cannot read %s\n", argv[i]);
      return 1;
    }
    if (!packs[static_cast<std::size_t>(i - 3)].ParseFromString(bytes)) {
      std::fprintf(stderr, "scenepreview: %s is not a scene pack\n", argv[i]);
      return 1;
    }
    list.push_back(&packs[static_cast<std::size_t>(i - 3)]);
  }
  dmimage::Image picture;
  std::vector<std::uint8_t> png;
  std::string error;
  if (!scenegen::RenderPreview(list, argv[2], 640, 480, &picture, &error) ||
      !texgen::WritePng(picture, &png, &error)) {
    std::fprintf(stderr, "scenepreview: %s\n", error.c_str());
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  if (!out) {
    std::fprintf(stderr, "scenepreview: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
