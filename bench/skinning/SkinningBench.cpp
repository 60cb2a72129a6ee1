// Skinning 100,000 vertices with four weights each into a 32-byte vertex layout: the SSE kernel against the
// scalar reference in the same run, reported as vertices per second.
#include <Engine/Scene/SkeletalSkinning.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// One data set, built from a fixed seed on first use, feeds both kernels, so they skin identical
// vertices with identical bones. The Skin template runs the kernel it is given over that set and
// writes into a shared output buffer, which each pass overwrites.
const size_t kVertices = 100000;
const int kBones = 60;

struct Data {
  Skinning::SkinVertexArray vertices{kVertices, false};
  std::vector<Skinning::BoneMatrix> bones{Skinning::kBoneSlots};
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kVertices * 32);

  Data() {
    std::mt19937 random(100000);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (Skinning::BoneMatrix& b : bones) {
      D3DXMATRIX r, t;
      // The fixed z of 1 keeps the axis from having zero length, whatever x and y are drawn.
      const D3DXVECTOR3 axis(unit(random), unit(random), 1.0f);
      D3DXMatrixRotationAxis(&r, &axis, unit(random));
      D3DXMatrixTranslation(&t, unit(random), unit(random), unit(random));
      // D3DX multiplies row vectors from the left, so this rotates first and then translates; the
      // other order would rotate the offset as well.
      b.m = r * t;
    }
    std::uniform_int_distribution<int> bone(0, kBones - 1);
    for (size_t k = 0; k < kVertices; ++k) {
      Skinning::SkinVertex& v = vertices[k];
      for (int c = 0; c < 3; ++c) v.position[c] = 10 * unit(random), v.normal[c] = unit(random);
      v.position[3] = 1.0f;
      // These add up to 0.9, which leaves 0.1 of a unit sum for the fourth index.
      const float stored[3] = {0.4f, 0.3f, 0.2f};
      // Braces evaluate left to right, so the draws keep their order; one bone can occur twice.
      const std::uint8_t indices[4] = {
          static_cast<std::uint8_t>(bone(random)), static_cast<std::uint8_t>(bone(random)),
          static_cast<std::uint8_t>(bone(random)), static_cast<std::uint8_t>(bone(random))};
      Skinning::SetWeights(&v, stored, indices, true);
    }
  }
};

Data& TheData() {
  static Data data;
  return data;
}

template <void (*Kernel)(const Skinning::SkinVertexArray&, std::size_t, const Skinning::BoneMatrix*,
                         const Skinning::Destination&)>
void Skin(benchmark::State& state) {
  Data& d = TheData();
  const Skinning::Destination out{d.out.data(), 32, Skinning::WriteForm::kPositionNormalTex, 12};
  for (auto _ : state) {
    Kernel(d.vertices, kVertices, d.bones.data(), out);
    benchmark::DoNotOptimize(d.out.data());
    // Makes the compiler treat the output as read, so the stores of each pass must really happen.
    benchmark::ClobberMemory();
  }
  // Ten iterations count as 1,000,000 vertices.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kVertices));
}

void BM_SkinScalarReference(benchmark::State& state) {
  Skin<Skinning::SkinScalar>(state);
}
void BM_SkinSSE(benchmark::State& state) {
  Skin<Skinning::SkinSSE>(state);
}

}  // namespace

BENCHMARK(BM_SkinScalarReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SkinSSE)->Unit(benchmark::kMicrosecond);
