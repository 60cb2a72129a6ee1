// scenegen <description.json> <texture folder> <pack file>: builds the scene pack of a description.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <ScenePackWriter.h>

#include "SceneDescription.h"

// Loads the whole description into memory, has BuildScenePack turn it into a pack, and saves that
// pack only if the build succeeded. Exit code 2 means a wrong argument count, 1 a description that
// cannot be opened or a failed build or save.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: scenegen <description.json> <texture folder> <pack file>\n");
    return 2;
  }
  // Binary mode passes the bytes on without line-end translation.
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "scenegen: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  scenegen::BuildOptions options;
  options.textureDir = argv[2];
  ScenePack::Scene pack;
  std::string error;
  if (!scenegen::BuildScenePack(text, options, &pack, &error)) {
    std::fprintf(stderr, "scenegen: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  if (!scenepack::SavePack(pack, argv[3], &error)) {
    std::fprintf(stderr, "scenegen: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
