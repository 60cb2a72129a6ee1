// Vertex-cache ordering: the face order is a permutation of the faces that lowers the average cache miss
// ratio of a scrambled grid; the vertex order is a permutation by first use.
#include <d3dx9mesh.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Misses of a FIFO post-transform cache of the given size, per triangle.
double Acmr(const std::vector<std::uint16_t>& indices, size_t cacheSize) {
  std::deque<std::uint16_t> cache;
  size_t misses = 0;
  for (std::uint16_t index : indices) {
    if (std::find(cache.begin(), cache.end(), index) != cache.end()) continue;
    ++misses;
    cache.push_back(index);
    if (cache.size() > cacheSize) cache.pop_front();
  }
  return static_cast<double>(misses) / (indices.size() / 3);
}

// A 64 x 64 grid of cells (two triangles each) with its triangles in a shuffled order.
std::vector<std::uint16_t> ScrambledGrid(int n, unsigned seed) {
  std::vector<std::uint16_t> faces;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const std::uint16_t a = static_cast<std::uint16_t>(y * (n + 1) + x), b = a + 1,
                          c = static_cast<std::uint16_t>(a + n + 1), d = c + 1;
      for (std::uint16_t i : {a, c, b, b, c, d}) faces.push_back(i);
    }
  std::vector<size_t> order(faces.size() / 3);
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 random(seed);
  std::shuffle(order.begin(), order.end(), random);
  std::vector<std::uint16_t> out;
  for (size_t f : order)
    for (int c = 0; c < 3; ++c) out.push_back(faces[3 * f + c]);
  return out;
}

}  // namespace

TEST(OptimizeFacesTest, GivesAPermutationThatLowersTheMissRatio) {
  const int n = 64;
  const UINT vertices = (n + 1) * (n + 1);
  const std::vector<std::uint16_t> indices = ScrambledGrid(n, 7);
  const UINT faces = static_cast<UINT>(indices.size() / 3);
  std::vector<DWORD> remap(faces, 0xDEADBEEF);
  ASSERT_EQ(D3DXOptimizeFaces(indices.data(), faces, vertices, FALSE, remap.data()), D3D_OK);
  std::vector<DWORD> sorted = remap;
  std::sort(sorted.begin(), sorted.end());
  for (UINT f = 0; f < faces; ++f) ASSERT_EQ(sorted[f], f) << "not a permutation";
  std::vector<std::uint16_t> reordered;
  for (DWORD f : remap)
    for (int c = 0; c < 3; ++c) reordered.push_back(indices[3 * f + c]);
  for (size_t cache : {16u, 24u, 32u}) {
    const double before = Acmr(indices, cache), after = Acmr(reordered, cache);
    // A shuffled grid misses nearly every vertex; a good order of a grid comes near 0.5 + 1/cache.
    EXPECT_GT(before, 1.4) << cache;
    EXPECT_LT(after, 0.8) << cache;
  }
  // The same with 32-bit indices.
  std::vector<std::uint32_t> wide(indices.begin(), indices.end());
  std::vector<DWORD> wideRemap(faces);
  ASSERT_EQ(D3DXOptimizeFaces(wide.data(), faces, vertices, TRUE, wideRemap.data()), D3D_OK);
  EXPECT_EQ(wideRemap, remap);
}

TEST(OptimizeVerticesTest, OrdersByFirstUseAndPutsUnusedVerticesLast) {
  // Vertices 1 and 4 are used by no face.
  const std::vector<std::uint16_t> indices = {5, 2, 0, 0, 2, 3, 6, 5, 3};
  std::vector<DWORD> remap(7);
  ASSERT_EQ(D3DXOptimizeVertices(indices.data(), 3, 7, FALSE, remap.data()), D3D_OK);
  EXPECT_EQ(remap, (std::vector<DWORD>{2, 5, 1, 3, 6, 0, 4}));
  std::vector<std::uint16_t> moved;
  for (std::uint16_t i : indices) moved.push_back(static_cast<std::uint16_t>(remap[i]));
  EXPECT_EQ(moved, (std::vector<std::uint16_t>{0, 1, 2, 2, 1, 3, 4, 0, 3}));
}

TEST(OptimizeTest, RefusesWhatItCannotOrder) {
  const std::vector<std::uint16_t> indices = {0, 1, 2, 2, 1, 3};
  std::vector<DWORD> remap(4);
  EXPECT_EQ(D3DXOptimizeFaces(indices.data(), 2, 3, FALSE, remap.data()), D3DERR_INVALIDCALL);  // index 3
  EXPECT_EQ(D3DXOptimizeVertices(indices.data(), 2, 3, FALSE, remap.data()), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXOptimizeFaces(nullptr, 2, 4, FALSE, remap.data()), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXOptimizeFaces(indices.data(), 2, 4, FALSE, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXOptimizeFaces(indices.data(), 0, 4, FALSE, remap.data()), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXOptimizeVertices(indices.data(), 2, 4, FALSE, remap.data()), D3D_OK);
}
