// Tangent frames and vertex-cache ordering of a 100,352-triangle grid, beside a plain pass over the same
// triangles (face normals) as the baseline.
#include <Engine/Scene/TangentFrames.h>
#include <ScenePackShapes.h>
#include <benchmark/benchmark.h>
#include <d3dx9mesh.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Runs mesh-processing steps over one shared grid. TheGrid builds it on first use, before the
// caller's timed loop, and hands it out as const, so the benchmarks see the same input in
// whichever order they run. The grid carries two index lists: the tangent and baseline passes read
// the ordered 32-bit one, the two optimizers the shuffled 16-bit one. All four report triangles as
// their items, which makes their rates directly comparable. A larger cell count must keep the
// vertices within 16-bit indices.
const int kCells = 224;  // 2 x 224 x 224 = 100,352 triangles on 50,625 vertices

// Heights stay within -1 and 1, as a product of a sine and a cosine.
float Hills(float x, float y) {
  return std::sin(x * 0.3f) * std::cos(y * 0.2f);
}

struct Grid {
  std::vector<TangentVertex> vertices;
  std::vector<std::uint32_t> triangles;
  std::vector<std::uint16_t> indices;  // shuffled, as an unordered export would leave them
  Grid() {
    const std::vector<std::uint8_t> bytes = scenepack::GridVertices(kCells, 100.0f, 0x112, Hills);
    // The generated vertices are packed 32 bytes apart: position at 0, normal at 12 and texture
    // coordinates at 24. They are copied field by field because TangentVertex has its own layout,
    // and the fields not filled here stay zero.
    vertices.resize(bytes.size() / 32);
    for (size_t k = 0; k < vertices.size(); ++k) {
      TangentVertex& v = vertices[k];
      std::memset(&v, 0, sizeof(v));
      std::memcpy(&v.position, &bytes[32 * k], 12);
      std::memcpy(&v.normal, &bytes[32 * k + 12], 12);
      std::memcpy(&v.u, &bytes[32 * k + 24], 8);
    }
    indices = scenepack::GridIndices(kCells);
    // Widened to 32 bits from the original order, before the shuffle below.
    triangles.assign(indices.begin(), indices.end());
    std::vector<std::uint16_t> faces(indices);
    std::mt19937 random(3);
    const size_t count = faces.size() / 3;
    // A Fisher-Yates shuffle of whole triangles: f walks down from the last one and swaps with a
    // random g from 0 to f. Moving the three indices together keeps each triangle's corners and
    // winding. The fixed seed gives the same order on every run.
    for (size_t f = count - 1; f > 0; --f) {
      const size_t g = random() % (f + 1);
      for (int c = 0; c < 3; ++c) std::swap(faces[3 * f + c], faces[3 * g + c]);
    }
    indices = faces;
  }
};

const Grid& TheGrid() {
  static const Grid grid;
  return grid;
}

void BM_FaceNormalsBaseline(benchmark::State& state) {
  const Grid& grid = TheGrid();
  std::vector<D3DXVECTOR3> normals(grid.triangles.size() / 3);
  for (auto _ : state) {
    for (size_t f = 0; f < normals.size(); ++f) {
      const D3DXVECTOR3& a = grid.vertices[grid.triangles[3 * f]].position;
      const D3DXVECTOR3 e1 = grid.vertices[grid.triangles[3 * f + 1]].position - a;
      const D3DXVECTOR3 e2 = grid.vertices[grid.triangles[3 * f + 2]].position - a;
      // The cross product is left unnormalized, so its length is twice the triangle's area.
      D3DXVec3Cross(&normals[f], &e1, &e2);
    }
    benchmark::DoNotOptimize(normals.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(normals.size()));
}
BENCHMARK(BM_FaceNormalsBaseline)->Unit(benchmark::kMillisecond);

void BM_TangentFrames(benchmark::State& state) {
  const Grid& grid = TheGrid();
  for (auto _ : state) {
    // The generator takes pointers to the vertices and triangles, so each iteration starts from
    // fresh copies and the shared grid stays untouched. The copying is part of the measured time.
    std::vector<TangentVertex> vertices = grid.vertices;
    std::vector<std::uint32_t> triangles = grid.triangles;
    std::vector<int> map;
    GenerateTangentFrames(&vertices, &triangles, &map);
    benchmark::DoNotOptimize(vertices.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(grid.triangles.size() / 3));
}
BENCHMARK(BM_TangentFrames)->Unit(benchmark::kMillisecond);

void BM_OptimizeFaces(benchmark::State& state) {
  const Grid& grid = TheGrid();
  const UINT faces = static_cast<UINT>(grid.indices.size() / 3);
  std::vector<DWORD> remap(faces);
  for (auto _ : state) {
    // FALSE says the indices are 16-bit. The remap table has one entry per face here, but one per
    // vertex in the vertex benchmark below.
    D3DXOptimizeFaces(grid.indices.data(), faces, static_cast<UINT>(grid.vertices.size()), FALSE,
                      remap.data());
    benchmark::DoNotOptimize(remap.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(faces));
}
BENCHMARK(BM_OptimizeFaces)->Unit(benchmark::kMillisecond);

void BM_OptimizeVertices(benchmark::State& state) {
  const Grid& grid = TheGrid();
  const UINT faces = static_cast<UINT>(grid.indices.size() / 3);
  std::vector<DWORD> remap(grid.vertices.size());
  for (auto _ : state) {
    // Works on the same shuffled indices as the face benchmark, not on its result, so neither
    // depends on the other having run.
    D3DXOptimizeVertices(grid.indices.data(), faces, static_cast<UINT>(grid.vertices.size()), FALSE,
                         remap.data());
    benchmark::DoNotOptimize(remap.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(faces));
}
BENCHMARK(BM_OptimizeVertices)->Unit(benchmark::kMillisecond);

}  // namespace
