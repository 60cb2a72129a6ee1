// Scene packs from arbitrary bytes, loaded into a scene on a headless device: every geometry object's
// meshes are skinned by the other objects, drawn, given tangent frames, animated, copied and ray-tested,
// and the scene is deleted again.
#include "../common/FuzzDevice.h"

#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/AnimationController.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Scene/ScenePack.h>
#include <Engine/Scene/SkeletalAnimationModifierSSE.h>
#include <Engine/Utils/Timer.h>
#include <Scene.pb.h>
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const size_t kMaxInput = 1 << 20;

void Exercise(GeomObject* object, IDirect3DDevice9* device) {
  D3DXVECTOR3 low, high, hit;
  object->GetBoundingBoxMin(&low, true);
  object->GetBoundingBoxMax(&high, true);
  object->StartMeshAnimation(0, 1000, 0, 1.0f, -1, false);
  for (float t : {0.0f, 0.02f, 0.5f}) {
    object->m_MeshAnimTimer.SetTime(t);
    object->Animate();
  }
  const D3DXVECTOR3 origin(0.5f, 0.5f, 10.0f), down(0, 0, -1);
  object->IntersectRay(&hit, &origin, &down);
  for (unsigned i = 0; i < object->GetNumMeshes(); ++i) {
    Mesh* mesh = object->GetMesh(i);
    mesh->m_bTestVisibility = false;
    device->BeginScene();
    object->RenderMesh(device, i);
    device->EndScene();
    mesh->BuildTangents();
    mesh->SetEnableHardwareSkinning(true);
    std::vector<float> positions(3 * mesh->GetVertexCount() + 1);
    mesh->CopyVertices(positions.data(), static_cast<unsigned>(positions.size() * 4), D3DFVF_XYZ);
    mesh->IsInFrustum(true);
  }
}

// Every geometry object with meshes skinned by the scene's other objects, which then bend for a few frames
// (the middle one on the scalar kernel); the controller lets go of the objects before anything else runs.
void Skin(Scene* scene, CTimer* clock) {
  std::vector<std::string> skinned, bones;
  for (auto& entry : scene->m_Objects) {
    if (entry.second->GetType() == OT_GEOM_OBJECT && static_cast<GeomObject*>(entry.second)->GetNumMeshes())
      skinned.push_back(entry.first);
    else
      bones.push_back(entry.first);
  }
  scene->GetRoot()->UpdateHierarchy();
  AnimationController controller;
  const std::string root = bones.empty() ? std::string("none") : bones.front();
  for (const std::string& name : skinned) controller.AddSkeletalAnimation(name, 0, 30, scene, root, name);
  controller.Start(0.0f, skinned.empty() ? root : skinned.front(), -1, true, false);
  for (int frame = 0; frame < 3; ++frame) {
    for (const std::string& name : bones)
      D3DXMatrixRotationZ(&scene->GetObject(name, OT_OBJECT)->m_LocalMatrix,
                          0.3f * static_cast<float>(frame + 1));
    for (const auto& binding : controller.GetSkeletalBindings()) binding.m_pModifier->SetUseSSE(frame != 1);
    clock->Update();
    scene->GetRoot()->UpdateHierarchy();
  }
}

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
    Skin(&scene, &clock);
    for (auto& entry : scene.m_Objects)
      if (entry.second->GetType() == OT_GEOM_OBJECT) Exercise(static_cast<GeomObject*>(entry.second), device);
    scene.GetRoot()->UpdateHierarchy();
    for (auto& entry : scene.m_Objects)
      if (entry.second->GetType() == OT_GEOM_OBJECT) {
        GeomObject* object = static_cast<GeomObject*>(entry.second);
        object->Clone("_copy", &scene, nullptr, true, true, false, true);
      }
  }
  SetGlobalTimer(nullptr);
  return 0;
}
