// Scene packs: conversions of pack values and parsing a pack into its message.
#pragma once

#include <d3d9types.h>
#include <d3dx9math.h>

#include <cstddef>

namespace google {
namespace protobuf {
namespace io {
class ZeroCopyInputStream;
}  // namespace io
}  // namespace protobuf
}  // namespace google

namespace ScenePack {
class Color;
class Matrix;
class Scene;
}  // namespace ScenePack

// {r, g, b, a} of the pack colour; returns out.
D3DCOLORVALUE* ConvertColor(D3DCOLORVALUE* out, const ScenePack::Color& c);

// Copies the matrix values in order (_11, _12, ... _44) into out, at most 16 of them; elements past the
// values the pack gives keep what out held. Returns out.
D3DXMATRIX* ConvertMatrix(D3DXMATRIX* out, const ScenePack::Matrix& m);

// Largest pack the parser accepts: 640 MiB.
constexpr int kScenePackTotalBytesLimit = 671088640;

// Clears scene and parses one whole pack from the stream. False on a wire-format error, a pack larger
// than kScenePackTotalBytesLimit or a missing required field; scene then keeps what was read before the
// damage (the library logs which required fields are missing). No value is checked for range here.
bool ParseScenePack(google::protobuf::io::ZeroCopyInputStream* stream, ScenePack::Scene* scene);

// The same for a pack held in memory.
bool ParseScenePack(const void* data, std::size_t size, ScenePack::Scene* scene);
