// The scene description reader on arbitrary text: it builds a pack or refuses with a reason, and a pack
// it builds is complete and reads back as itself.
#include <Scene.pb.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "SceneDescription.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  scenegen::BuildOptions options;
  options.embedTextures = false;
  ScenePack::Scene pack;
  std::string error;
  if (!scenegen::BuildScenePack(text, options, &pack, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (!pack.IsInitialized()) std::abort();
  std::string bytes;
  if (!pack.SerializeToString(&bytes)) std::abort();
  ScenePack::Scene back;
  std::string again;
  if (!back.ParseFromString(bytes) || !back.SerializeToString(&again) || again != bytes) std::abort();
  return 0;
}
