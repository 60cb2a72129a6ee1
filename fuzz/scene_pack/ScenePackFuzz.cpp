// Scene-pack parse on arbitrary bytes; a pack that parses must write back into one that parses alike.
#include <Engine/Scene/ScenePack.h>
#include <Scene.pb.h>
#include <google/protobuf/stubs/logging.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Touch(const ScenePack::Matrix& m) {
  D3DXMATRIX out;
  // Starts from a defined matrix, so the conversion never works on uninitialised values.
  D3DXMatrixIdentity(&out);
  ConvertMatrix(&out, m);
}

void Touch(const ScenePack::ObjectProperties& o) {
  for (const auto& key : o.matrixframe()) Touch(key.matrix());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    google::protobuf::SetLogHandler(nullptr);  // missing-field reports are expected here
    return true;
  }();
  (void)quiet;
  ScenePack::Scene scene;
  // A failed parse does not end the run: the conversions below still go over whatever fields the
  // message holds, and only the round trip needs a pack that parsed.
  const bool ok = ParseScenePack(data, size, &scene);
  D3DCOLORVALUE c;
  for (const auto& m : scene.material()) {
    ConvertColor(&c, m.diffuse());
    ConvertColor(&c, m.emissive());
  }
  for (const auto& g : scene.geomobject()) Touch(g.object());
  for (const auto& l : scene.light()) {
    Touch(l.object());
    ConvertColor(&c, l.diffuse());
  }
  for (const auto& cam : scene.camera()) {
    Touch(cam.object());
    Touch(cam.projectionmatrix());
  }
  if (scene.has_environment()) ConvertColor(&c, scene.environment().ambient());
  if (ok) {
    const std::string again = scene.SerializeAsString();
    ScenePack::Scene reread;
    if (!ParseScenePack(again.data(), again.size(), &reread)) std::abort();
    // The comparison is with the first serialization, not with the input, because protobuf allows
    // several encodings of the same message, such as fields in another order.
    if (reread.SerializeAsString() != again) std::abort();
  }
  return 0;
}
