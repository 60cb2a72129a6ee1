// The scene description: a JSON text of ours naming materials, objects with their shapes, creatures,
// lights and cameras; read into a scene pack (docs/content.md gives the format).
#pragma once

#include <Scene.pb.h>

#include <string>

namespace scenegen {

struct BuildOptions {
  // Folder of the texture files that the materials' maps name; each is carried in the pack once.
  std::string textureDir;
  // Off: maps keep their names but no image is read or carried (used by the fuzz target).
  bool embedTextures = true;
};

// Reads the description and fills `pack`. False, with the reason (and where) in error, for a description
// that is not JSON, lacks a needed value, holds a value out of range or names a texture that is missing.
bool BuildScenePack(const std::string& description, const BuildOptions& options, ScenePack::Scene* pack,
                    std::string* error);

}  // namespace scenegen
