// Building scene packs: helpers that fill ScenePack messages and write a pack file.
#pragma once

#include <Scene.pb.h>
#include <d3dx9math.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scenepack {

void SetColor(ScenePack::Color* out, const D3DCOLORVALUE& c);
void SetColor(ScenePack::Color* out, float r, float g, float b, float a = 1.0f);
// The 16 values row by row.
void SetMatrix(ScenePack::Matrix* out, const D3DXMATRIX& m);

// An image file carried in the pack; maps refer to it by name.
ScenePack::TextureImage* AddImage(ScenePack::Scene* pack, const std::string& name, const std::string& data);
// The same with the bytes of a file; null (and the reason in error) when it cannot be read.
ScenePack::TextureImage* AddImageFile(ScenePack::Scene* pack, const std::string& name,
                                      const std::string& path, std::string* error);

struct MaterialDesc {
  std::string name;
  D3DCOLORVALUE diffuse{1, 1, 1, 1};
  D3DCOLORVALUE ambient{1, 1, 1, 1};
  D3DCOLORVALUE specular{0, 0, 0, 1};
  D3DCOLORVALUE emissive{0, 0, 0, 1};
  float power = 0.0f;
  bool twoSided = false;
  std::optional<int> alphaRef;
  std::optional<std::string> metadata;  // JSON object
};
ScenePack::Material* AddMaterial(ScenePack::Scene* pack, const MaterialDesc& desc);

struct TextureMapDesc {
  std::string typeName;               // "Diffuse", "Bump", ...
  std::vector<std::string> textures;  // image names, one per frame
  int texCoordChannel = 0;
  std::optional<int> addressModes;
  std::optional<int> width;
  std::optional<int> height;
  std::optional<std::string> metadata;
};
ScenePack::TextureMap* AddTextureMap(ScenePack::Material* material, const TextureMapDesc& desc);

struct ObjectDesc {
  std::string name;
  std::optional<std::string> parentName;  // absent: the scene root
  std::optional<int> animTimeStart;       // ms
  std::optional<int> animTimeEnd;         // ms
  std::optional<std::string> metadata;    // JSON object
};
// Name, parent, range and metadata; the key frames are added with AddMatrixKey.
void SetObject(ScenePack::ObjectProperties* out, const ObjectDesc& desc);
// One key of the local transform; the first key is the rest pose.
ScenePack::MatrixFrame* AddMatrixKey(ScenePack::ObjectProperties* object, int timeMs,
                                     const D3DXMATRIX& local);

// A geometry object (or a pure transform node while it has no mesh frames) with its rest pose at 0 ms.
ScenePack::GeomObject* AddGeomObject(ScenePack::Scene* pack, const ObjectDesc& desc, const D3DXMATRIX& local);
ScenePack::MeshFrame* AddMeshFrame(ScenePack::GeomObject* object, int timeMs);

struct MeshDesc {
  std::string materialName;
  DWORD fvf = 0;
  const void* vertices = nullptr;  // vertexCount records of D3DXGetFVFVertexSize(fvf) bytes each
  std::size_t vertexBytes = 0;
  std::size_t vertexCount = 0;
  std::optional<std::vector<std::uint16_t>> indices;  // triangle list; absent for later animation frames
  std::vector<std::pair<std::string, int>> bones;     // object name, blend index
  std::optional<std::string> metadata;
};
// Null (and the reason in error) when the vertex bytes do not match the count and format.
ScenePack::Mesh* AddMesh(ScenePack::MeshFrame* frame, const MeshDesc& desc, std::string* error);

struct LightDesc {
  ObjectDesc object;
  D3DXMATRIX local{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ScenePack::Light::Type type = ScenePack::Light::POINT;
  D3DCOLORVALUE diffuse{1, 1, 1, 1};
  D3DCOLORVALUE specular{1, 1, 1, 1};
  D3DCOLORVALUE ambient{0, 0, 0, 1};
  std::optional<float> range, falloff, attenConst, attenLinear, attenQuad, theta, phi;
  std::vector<std::string> excludedObjects;
};
ScenePack::Light* AddLight(ScenePack::Scene* pack, const LightDesc& desc);

// A camera with its rest pose and a left-handed projection (e.g. D3DXMatrixPerspectiveFovLH).
ScenePack::Camera* AddCamera(ScenePack::Scene* pack, const ObjectDesc& desc, const D3DXMATRIX& local,
                             const D3DXMATRIX& projection);

// Ambient colour of the pack's geometry (null: none) and the objects that keep their own.
void SetEnvironment(ScenePack::Scene* pack, const D3DCOLORVALUE* ambient,
                    const std::vector<std::string>& excluded);

// The pack's bytes; false (with the missing fields in error) when a required field is not set.
bool Serialize(const ScenePack::Scene& pack, std::string* out, std::string* error);
// Serialize and write to path (through a temporary file beside it, renamed into place).
bool SavePack(const ScenePack::Scene& pack, const std::string& path, std::string* error);

}  // namespace scenepack
