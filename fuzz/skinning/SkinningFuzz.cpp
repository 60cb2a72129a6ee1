// Scene packs from arbitrary bytes with every geometry object skinned by the pack's other objects: the
// binding reads the packs' weights, bone indices, bone lists and vertex layouts, then a few frames bend
// the bones and skin the meshes, with both kernels.
#include "../common/FuzzDevice.h"

#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/AnimationController.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Scene/ScenePack.h>
#include <Engine/Scene/SkeletalAnimationModifierSSE.h>
#include <Engine/Utils/Timer.h>
#include <Scene.pb.h>
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

const size_t kMaxInput = 1 << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    google::protobuf::SetLogHandler(nullptr);  // missing-field reports are expected here
    return true;
  }();
  (void)quiet;
  if (size > kMaxInput) return 0;
  IDirect3DDevice9* device = dmfuzz::Device();
  if (!device) return 0;
  static CGlobalDebugTimer clock;
  SetGlobalTimer(&clock);
  ScenePack::Scene pack;
  ParseScenePack(data, size, &pack);
  {
    Scene scene(device);
    scene.LoadScenePack(pack, nullptr);
    std::vector<std::string> skinned, bones;
    for (auto& entry : scene.m_Objects) {
      if (entry.second->GetType() == OT_GEOM_OBJECT && static_cast<GeomObject*>(entry.second)->GetNumMeshes())
        skinned.push_back(entry.first);
      else
        bones.push_back(entry.first);
    }
    scene.GetRoot()->UpdateHierarchy();
    auto controller = std::make_unique<AnimationController>();
    const std::string root = bones.empty() ? std::string("none") : bones.front();
    for (const std::string& name : skinned) controller->AddSkeletalAnimation(name, 0, 30, &scene, root, name);
    controller->Start(0.0f, skinned.empty() ? root : skinned.front(), -1, true, false);
    for (int frame = 0; frame < 3; ++frame) {
      for (const std::string& name : bones) {
        Object* bone = scene.GetObject(name, OT_OBJECT);
        D3DXMatrixRotationZ(&bone->m_LocalMatrix, 0.3f * static_cast<float>(frame + 1));
      }
      for (const auto& binding : controller->GetSkeletalBindings())
        binding.m_pModifier->SetUseSSE(frame != 1);
      clock.Update();
      scene.GetRoot()->UpdateHierarchy();
    }
    controller.reset();
  }
  SetGlobalTimer(nullptr);
  return 0;
}
