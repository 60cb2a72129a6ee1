// A scene on the headless device with its recorder, and builders of box-shaped geometry objects placed by
// their local matrix, so that culling, queue order and tuning run on real objects of a real scene.
#pragma once

#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/ObjectInformationManager.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/OccluderManager.h>
#include <Engine/Scene/OctreeManager.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <Engine/Utils/Timer.h>
#include <HeadlessDevice.h>
#include <Scene.pb.h>
#include <SceneServices.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The 8 corners and 12 triangles of an axis-aligned box centred on the origin, as a pack mesh of
// positions, normals (all up) and one texture set; flat (z extent 0) when half.z is 0.
inline void FillBoxMesh(ScenePack::Mesh* mesh, const D3DXVECTOR3& half, const std::string& material) {
  std::string vertices, indices;
  for (int i = 0; i < 8; ++i) {
    const float v[8] = {
        (i & 1) ? half.x : -half.x, (i & 2) ? half.y : -half.y, (i & 4) ? half.z : -half.z, 0.0f, 0.0f, 1.0f,
        (i & 1) ? 1.0f : 0.0f,      (i & 2) ? 1.0f : 0.0f};
    vertices.append(reinterpret_cast<const char*>(v), sizeof(v));
  }
  static const std::uint16_t kFaces[36] = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                           2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
  indices.append(reinterpret_cast<const char*>(kFaces), sizeof(kFaces));
  mesh->set_materialname(material);
  mesh->set_vertexformat(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  mesh->set_numvertices(8);
  mesh->set_vertices(vertices);
  mesh->set_numindices(36);
  mesh->set_indices(indices);
}

class SceneFrameTest : public testing::Test {
 protected:
  SceneFrameTest() { SetGlobalTimer(&m_Clock); }

  void SetUp() override {
    m_Clock.SetTime(0.0f);
    m_Clock.SetSpeed(0.01f);
    g_pCurrentCamera = nullptr;
    g_pBillboardCamera = nullptr;
    ASSERT_TRUE(m_Device.Create(dmtest::HeadlessParams(320, 240)));
    m_pDevice = m_Device.Device();
    CRenderManager::GetInstance()->SetDevice(m_pDevice);
    dmplat::D3D9SetRecording(m_pDevice, true);
    m_pScene = std::make_unique<Scene>(m_pDevice);
    EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName(MaterialSet());
    ASSERT_EQ(m_pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_pTexture, nullptr),
              D3D_OK);
    AddMaterial("Stone", {MAP_DIFFUSE});
    m_LogStart = g_Log.GetText().size();
  }

  void TearDown() override {
    m_pScene.reset();
    if (m_pTexture) m_pTexture->Release();
    m_pTexture = nullptr;
    ReleaseSceneServices();
    CRenderManager* manager = CRenderManager::GetInstance();
    manager->SetDevice(nullptr);
    m_Device.Release(dmtest::HeadlessDevice::kDeviceGone, "buffers");
    g_pCurrentCamera = nullptr;
    g_pBillboardCamera = nullptr;
    SetGlobalTimer(nullptr);
  }

  // The effect set the materials choose from: the library's shader effects unless a test wants others.
  virtual const char* MaterialSet() const { return "HW"; }

  // A material of the scene with the fixture's texture in each of the given slots; the library's effects
  // draw it.
  Material* AddMaterial(const std::string& name, const std::vector<MapId>& slots) {
    auto material = std::make_shared<Material>();
    material->m_strName = name;
    const D3DCOLORVALUE white = {1, 1, 1, 1};
    material->m_Colors.Diffuse = white;
    material->m_Colors.Ambient = white;
    for (MapId id : slots) {
      material->m_Effect.GetMap(id)->AddFrame(m_pTexture);
      material->m_Effect.SetPresent(id, true);
    }
    m_pScene->AddMaterial(material);
    return material.get();
  }

  // A box object of the given meshes (one box each), placed at `at`, not yet in the scene.
  std::unique_ptr<GeomObject> MakeBox(const std::string& name, const D3DXVECTOR3& at,
                                      const D3DXVECTOR3& half = D3DXVECTOR3(0.5f, 0.5f, 0.5f), int meshes = 1,
                                      const std::string& material = "Stone") {
    ScenePack::GeomObject message;
    message.mutable_object()->set_name(name);
    ScenePack::MeshFrame* frame = message.add_meshframe();
    for (int i = 0; i < meshes; ++i) FillBoxMesh(frame->add_mesh(), half, material);
    auto object = std::make_unique<GeomObject>(message, m_pScene.get());
    D3DXMatrixTranslation(&object->m_LocalMatrix, at.x, at.y, at.z);
    object->m_WorldMatrix = object->m_LocalMatrix;
    return object;
  }

  // The same, entered in the scene (which owns it from then on).
  GeomObject* AddBox(const std::string& name, const D3DXVECTOR3& at,
                     const D3DXVECTOR3& half = D3DXVECTOR3(0.5f, 0.5f, 0.5f), int meshes = 1,
                     const std::string& material = "Stone") {
    GeomObject* object = MakeBox(name, at, half, meshes, material).release();
    EXPECT_TRUE(m_pScene->AddObject(object));
    return object;
  }

  // A camera of the scene at `eye`, looking along `forward` with z up, 90 degrees, square.
  Camera* AddCamera(const std::string& name, const D3DXVECTOR3& eye, const D3DXVECTOR3& forward) {
    Camera* camera = new Camera(name);
    D3DXVECTOR3 zAxis = -forward, xAxis, yAxis;
    D3DXVec3Normalize(&zAxis, &zAxis);
    const D3DXVECTOR3 up = std::fabs(zAxis.z) > 0.99f ? D3DXVECTOR3(0, 1, 0) : D3DXVECTOR3(0, 0, 1);
    D3DXVec3Cross(&xAxis, &up, &zAxis);
    D3DXVec3Normalize(&xAxis, &xAxis);
    D3DXVec3Cross(&yAxis, &zAxis, &xAxis);
    D3DXMATRIX& m = camera->m_LocalMatrix;
    D3DXMatrixIdentity(&m);
    m._11 = xAxis.x, m._12 = xAxis.y, m._13 = xAxis.z;
    m._21 = yAxis.x, m._22 = yAxis.y, m._23 = yAxis.z;
    m._31 = zAxis.x, m._32 = zAxis.y, m._33 = zAxis.z;
    m._41 = eye.x, m._42 = eye.y, m._43 = eye.z;
    camera->m_WorldMatrix = m;
    camera->SetFOV(1.5707964f);
    camera->SetNearPlane(0.5f);
    camera->SetFarPlane(200.0f);
    camera->SetAspectRatio(1.0f);
    camera->UpdateProjection();
    EXPECT_TRUE(m_pScene->AddObject(camera));
    return camera;
  }

  // One frame of the scene inside BeginScene/EndScene, with the recording of this frame only.
  void Frame() {
    dmplat::D3D9ClearRecording(m_pDevice);
    m_pDevice->BeginScene();
    m_pScene->Render();
    m_pDevice->EndScene();
  }

  // Owner names of the queue's parts in their order after the last frame.
  std::vector<std::string> QueueOrder() const {
    std::vector<std::string> names;
    for (RenderQueueObjectPart* part : m_pScene->GetRenderQueue().GetParts()) {
      GeomObjectPart* geom = static_cast<GeomObjectPart*>(part);
      names.push_back(geom->m_pOwner->GetName() + "#" + std::to_string(geom->m_uMeshIndex));
    }
    return names;
  }

  size_t Draws() const { return dmplat::D3D9CountCalls(m_pDevice, "DrawIndexedPrimitive"); }
  std::string NewLog() const { return g_Log.GetText().substr(m_LogStart); }

  CGlobalDebugTimer m_Clock;
  dmtest::HeadlessDevice m_Device;
  IDirect3DDevice9* m_pDevice = nullptr;
  IDirect3DTexture9* m_pTexture = nullptr;
  std::unique_ptr<Scene> m_pScene;
  size_t m_LogStart = 0;
};
