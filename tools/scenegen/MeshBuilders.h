// Shape builders of the scene generator. Units are scene units (centimetres), Z is up. Every builder
// returns faces wound with their fronts outside (inside for the sky dome and inward bands).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MeshData.h"

namespace scenegen {

// Largest counts a builder accepts (segments, rings, cells, branches), so that a description cannot ask
// for unbounded geometry; a pack mesh must stay within 16-bit indices anyway.
constexpr int kMaxSegments = 256;
constexpr int kMaxCells = 200;
constexpr std::size_t kMaxMeshVertices = 65535;

// A closed solid: the polygon `outline` (x, y; any simple polygon, either order) extruded from z = 0 to
// `height`. With `bevel` > 0 (convex outlines only) the top and bottom edges are chamfered by that much.
// Side UVs run along the perimeter and up, cap UVs are planar; both are divided by uvScale.
bool BuildPrism(const std::vector<D3DXVECTOR2>& outline, float height, float bevel, float uvScale,
                MeshData* out, std::string* error);
// A box centred on x and y, from z = 0 to size.z.
bool BuildBox(const D3DXVECTOR3& size, float bevel, float uvScale, MeshData* out, std::string* error);

// A rectangular opening of a wall (x across the wall, z up).
struct Opening {
  float x0, z0, x1, z1;
};
// A closed wall slab from x = 0 to width, z = 0 to height, y = 0 (front, facing -y) to thickness, with
// openings cut through it; the reveals of the openings are faces of the slab.
bool BuildWall(float width, float height, float thickness, const std::vector<Opening>& openings,
               float uvScale, MeshData* out, std::string* error);

// A closed gable roof along y (length), spanning x from -span/2 to span/2, eaves at z = 0, ridge at z = rise,
// slabs `thickness` thick, reaching `overhang` past both gable ends.
bool BuildGableRoof(float span, float length, float rise, float thickness, float overhang, float uvScale,
                    MeshData* out, std::string* error);

// A solid of revolution about z: the profile's (radius, z) points from bottom to top. A first or last radius
// of 0 closes that end at a pole; `inside` turns the fronts inward (bands seen from within).
bool BuildLathe(const std::vector<D3DXVECTOR2>& profile, int segments, bool inside, MeshData* out,
                std::string* error);

// Ground: a height field over [-sizeX/2, sizeX/2] x [-sizeY/2, sizeY/2] with noise hills and a round pond
// hollow. UV set 0 tiles `tiles` times over the field, set 1 spans it once.
struct TerrainDesc {
  float sizeX = 10000, sizeY = 10000;
  int cells = 64;
  float hills = 100;       // noise amplitude
  float hillScale = 3000;  // noise wavelength
  std::uint32_t seed = 1;
  float pondX = 0, pondY = 0, pondRadius = 0, pondDepth = 0;
  float tiles = 8;
};
bool BuildTerrain(const TerrainDesc& desc, MeshData* out, std::string* error);
// Height of that terrain at a point (without building it), for placing objects on the ground.
float TerrainHeight(const TerrainDesc& desc, float x, float y);

// A flat grid at z = 0 facing up, UVs tiling `tiles` times.
bool BuildWaterSurface(float sizeX, float sizeY, int cells, float tiles, MeshData* out, std::string* error);

// A dome of radius r about the origin, seen from inside: from `lowest` degrees below the horizon up to
// the zenith. u runs once around, v from the zenith (0) down to the lowest ring (1).
bool BuildSkyDome(float radius, float lowest, int rings, int segments, MeshData* out, std::string* error);

// A quad of width x height in the x-z plane, its front facing +y (a billboard turns +y to its camera),
// bottom edge at z = bottom.
bool BuildBillboard(float width, float height, float bottom, MeshData* out, std::string* error);

// A branching tree: tapered tubes for trunk and branches (bark) and crossed leaf cards at the twig ends.
struct TreeDesc {
  std::uint32_t seed = 1;
  float height = 800;
  float radius = 30;
  int levels = 3;     // trunk plus branch generations
  int branches = 3;   // children per branch
  int sides = 8;      // ring segments of the tubes
  int leafCards = 6;  // cards per twig end
  float leafSize = 120;
};
bool BuildTree(const TreeDesc& desc, MeshData* bark, MeshData* leaves, std::string* error);

}  // namespace scenegen
