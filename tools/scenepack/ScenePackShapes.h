// Shapes and sample packs for tests, benchmarks and fuzz seeds: grids in every vertex format the packs
// use, a one-colour image, and a pack with materials, static, animated and skinned objects, lights and
// cameras.
#pragma once

#include <Scene.pb.h>
#include <d3d9types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace scenepack {

// The vertex formats of the packs: position and normal with 0 to 3 texture sets, and the skinned one.
extern const DWORD kPackFormats[5];

// (n + 1) x (n + 1) vertices over [0, size] x [0, size] at z = 0, normal +z, texture set s holding
// (x / n + s, y / n), records laid out as fvf says (blend weights 1, 0, 0 and bone indices 0, 255, 255, 255
// for a skinned format). Heights add z = height(x, y) when given.
std::vector<std::uint8_t> GridVertices(int n, float size, DWORD fvf, float (*height)(float, float) = nullptr);
// Two triangles per cell of that grid.
std::vector<std::uint16_t> GridIndices(int n);
// A 2 x 2 pixel 24-bit BMP file of one colour.
std::string SolidBmp(std::uint8_t r, std::uint8_t g, std::uint8_t b);

struct SamplePackOptions {
  int objects = 4;       // static objects, cycling through the vertex formats
  int gridCells = 4;     // cells per side of each object's grid
  bool animated = true;  // one object with three vertex frames
  bool skinned = true;   // one skinned object with two bones
  std::string prefix;    // put before every object and material name
};
// A pack of materials (one with a carried image), objects under a parent, two lights (one excluding an
// object), two cameras and an ambient environment.
ScenePack::Scene SamplePack(const SamplePackOptions& options);

}  // namespace scenepack
