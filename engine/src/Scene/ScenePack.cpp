// Scene-pack conversions and parsing.
#include <Engine/Scene/ScenePack.h>
#include <Scene.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <climits>

D3DCOLORVALUE* ConvertColor(D3DCOLORVALUE* out, const ScenePack::Color& c) {
  out->r = c.r();
  out->g = c.g();
  out->b = c.b();
  out->a = c.a();
  return out;
}

D3DXMATRIX* ConvertMatrix(D3DXMATRIX* out, const ScenePack::Matrix& m) {
  const int n = m.values_size() < 16 ? m.values_size() : 16;
  for (int i = 0; i < n; ++i) out->m[i / 4][i % 4] = m.values(i);
  return out;
}

bool ParseScenePack(google::protobuf::io::ZeroCopyInputStream* stream, ScenePack::Scene* scene) {
  google::protobuf::io::CodedInputStream coded(stream);
  coded.SetTotalBytesLimit(kScenePackTotalBytesLimit);
  // Clears, reads every field, then checks the required ones.
  if (!scene->ParseFromCodedStream(&coded)) return false;
  // A stray end-group or zero tag ends the library's parse without an error, dropping the rest.
  return coded.ConsumedEntireMessage();
}

bool ParseScenePack(const void* data, std::size_t size, ScenePack::Scene* scene) {
  if (size > static_cast<std::size_t>(kScenePackTotalBytesLimit)) {
    scene->Clear();
    return false;
  }
  google::protobuf::io::ArrayInputStream stream(data, static_cast<int>(size));
  return ParseScenePack(&stream, scene);
}
