// Scene-pack building helpers.
#include "ScenePackWriter.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace scenepack {

// Fills protobuf messages from plain description structs and writes the finished pack to disk. The
// Add functions append to the parent message and return a pointer into it, which the caller uses
// to add children: material then texture maps, object then mesh frames then meshes. Optional
// fields are set when the description holds a value, so an unset field stays distinct from a zero.
// Whoever builds a pack ends with Serialize or SavePack, which check the required fields.
void SetColor(ScenePack::Color* out, const D3DCOLORVALUE& c) {
  SetColor(out, c.r, c.g, c.b, c.a);
}

void SetColor(ScenePack::Color* out, float r, float g, float b, float a) {
  out->set_r(r);
  out->set_g(g);
  out->set_b(b);
  out->set_a(a);
}

void SetMatrix(ScenePack::Matrix* out, const D3DXMATRIX& m) {
  // Without this a second call would append 16 more values. Value i goes to row i / 4, column i %
  // 4: i = 13 is m[3][1], the y translation.
  out->clear_values();
  for (int i = 0; i < 16; ++i) out->add_values(m.m[i / 4][i % 4]);
}

ScenePack::TextureImage* AddImage(ScenePack::Scene* pack, const std::string& name, const std::string& data) {
  ScenePack::TextureImage* image = pack->add_textureimage();
  image->set_name(name);
  image->set_data(data);
  return image;
}

// The image is added after the file has been read, so a failure leaves the pack unchanged.
ScenePack::TextureImage* AddImageFile(ScenePack::Scene* pack, const std::string& name,
                                      const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return nullptr;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    if (error) *error = "cannot read " + path;
    return nullptr;
  }
  return AddImage(pack, name, data);
}

ScenePack::Material* AddMaterial(ScenePack::Scene* pack, const MaterialDesc& desc) {
  ScenePack::Material* m = pack->add_material();
  m->set_name(desc.name);
  SetColor(m->mutable_diffuse(), desc.diffuse);
  SetColor(m->mutable_ambient(), desc.ambient);
  SetColor(m->mutable_specular(), desc.specular);
  SetColor(m->mutable_emissive(), desc.emissive);
  m->set_power(desc.power);
  m->set_twosided(desc.twoSided);
  if (desc.alphaRef) m->set_alpharef(*desc.alphaRef);
  if (desc.metadata) m->set_metadata(*desc.metadata);
  return m;
}

ScenePack::TextureMap* AddTextureMap(ScenePack::Material* material, const TextureMapDesc& desc) {
  ScenePack::TextureMap* map = material->add_texturemap();
  // The trailing underscore comes from protobuf, because typename is a C++ keyword.
  map->set_typename_(desc.typeName);
  map->set_texcoordchannel(desc.texCoordChannel);
  if (desc.addressModes) map->set_addressmodes(*desc.addressModes);
  if (desc.width) map->set_width(*desc.width);
  if (desc.height) map->set_height(*desc.height);
  for (const std::string& t : desc.textures) map->add_texture(t);
  if (desc.metadata) map->set_metadata(*desc.metadata);
  return map;
}

void SetObject(ScenePack::ObjectProperties* out, const ObjectDesc& desc) {
  out->set_name(desc.name);
  if (desc.parentName) out->set_parentname(*desc.parentName);
  if (desc.animTimeStart) out->set_animtimestart(*desc.animTimeStart);
  if (desc.animTimeEnd) out->set_animtimeend(*desc.animTimeEnd);
  if (desc.metadata) out->set_metadata(*desc.metadata);
}

// Keys are kept in the order of the calls and are not sorted by time.
ScenePack::MatrixFrame* AddMatrixKey(ScenePack::ObjectProperties* object, int timeMs,
                                     const D3DXMATRIX& local) {
  ScenePack::MatrixFrame* key = object->add_matrixframe();
  key->set_time(timeMs);
  SetMatrix(key->mutable_matrix(), local);
  return key;
}

// Adds the key at 0 ms itself, so keys the caller adds afterwards follow the rest pose.
ScenePack::GeomObject* AddGeomObject(ScenePack::Scene* pack, const ObjectDesc& desc,
                                     const D3DXMATRIX& local) {
  ScenePack::GeomObject* g = pack->add_geomobject();
  SetObject(g->mutable_object(), desc);
  AddMatrixKey(g->mutable_object(), 0, local);
  return g;
}

ScenePack::MeshFrame* AddMeshFrame(ScenePack::GeomObject* object, int timeMs) {
  ScenePack::MeshFrame* frame = object->add_meshframe();
  frame->set_time(timeMs);
  return frame;
}

// All checks come before add_mesh, so a refused mesh leaves the frame as it was.
ScenePack::Mesh* AddMesh(ScenePack::MeshFrame* frame, const MeshDesc& desc, std::string* error) {
  const std::size_t stride = D3DXGetFVFVertexSize(desc.fvf);
  // Format 0x112 takes 12 + 12 + 8 = 32 bytes, so 25 vertices must come with 800. The count is
  // also limited because the pack stores it as a signed 32-bit number.
  if (stride == 0 || desc.vertexBytes != stride * desc.vertexCount || (desc.vertexBytes && !desc.vertices) ||
      desc.vertexCount > 0x7fffffff) {
    if (error) {
      std::ostringstream s;
      s << "mesh of material " << desc.materialName << ": " << desc.vertexBytes << " vertex bytes for "
        << desc.vertexCount << " vertices of " << stride << " bytes";
      *error = s.str();
    }
    return nullptr;
  }
  if (desc.indices) {
    // With 25 vertices the indices 0 to 24 pass and 25 is refused.
    for (std::uint16_t i : *desc.indices)
      if (i >= desc.vertexCount) {
        if (error) *error = "mesh of material " + desc.materialName + ": index past the vertices";
        return nullptr;
      }
  }
  ScenePack::Mesh* mesh = frame->add_mesh();
  if (!desc.materialName.empty()) mesh->set_materialname(desc.materialName);
  mesh->set_vertexformat(static_cast<std::int32_t>(desc.fvf));
  mesh->set_numvertices(static_cast<std::int32_t>(desc.vertexCount));
  mesh->set_vertices(static_cast<const char*>(desc.vertices), desc.vertexBytes);
  // An absent list leaves both index fields unset, while an empty one stores a count of 0.
  if (desc.indices) {
    std::string bytes;
    bytes.reserve(desc.indices->size() * 2);
    for (std::uint16_t i : *desc.indices) {
      // Low byte first whatever the host's byte order: 0x0105 is stored as 05 01.
      bytes.push_back(static_cast<char>(i & 0xff));
      bytes.push_back(static_cast<char>(i >> 8));
    }
    mesh->set_numindices(static_cast<std::int32_t>(desc.indices->size()));
    mesh->set_indices(bytes);
  }
  for (const auto& b : desc.bones) {
    ScenePack::Bone* bone = mesh->add_bone();
    bone->set_name(b.first);
    bone->set_index(b.second);
  }
  if (desc.metadata) mesh->set_metadata(*desc.metadata);
  return mesh;
}

// Like a geometry object, a light gets its placement as a single key at 0 ms. Excluded objects are
// stored by name and not looked up here.
ScenePack::Light* AddLight(ScenePack::Scene* pack, const LightDesc& desc) {
  ScenePack::Light* l = pack->add_light();
  SetObject(l->mutable_object(), desc.object);
  AddMatrixKey(l->mutable_object(), 0, desc.local);
  l->set_type(desc.type);
  SetColor(l->mutable_diffuse(), desc.diffuse);
  SetColor(l->mutable_specular(), desc.specular);
  SetColor(l->mutable_ambient(), desc.ambient);
  if (desc.range) l->set_range(*desc.range);
  if (desc.falloff) l->set_falloff(*desc.falloff);
  if (desc.attenConst) l->set_attenconst(*desc.attenConst);
  if (desc.attenLinear) l->set_attenlinear(*desc.attenLinear);
  if (desc.attenQuad) l->set_attenquad(*desc.attenQuad);
  if (desc.theta) l->set_theta(*desc.theta);
  if (desc.phi) l->set_phi(*desc.phi);
  for (const std::string& e : desc.excludedObjects) l->add_excludedobject(e);
  return l;
}

ScenePack::Camera* AddCamera(ScenePack::Scene* pack, const ObjectDesc& desc, const D3DXMATRIX& local,
                             const D3DXMATRIX& projection) {
  ScenePack::Camera* c = pack->add_camera();
  SetObject(c->mutable_object(), desc);
  AddMatrixKey(c->mutable_object(), 0, local);
  SetMatrix(c->mutable_projectionmatrix(), projection);
  return c;
}

// Replaces earlier settings instead of adding to them: a null ambient removes the old colour, and
// the excluded list is emptied before it is refilled. The environment message exists afterwards
// even when both are empty.
void SetEnvironment(ScenePack::Scene* pack, const D3DCOLORVALUE* ambient,
                    const std::vector<std::string>& excluded) {
  ScenePack::Environment* env = pack->mutable_environment();
  if (ambient)
    SetColor(env->mutable_ambient(), *ambient);
  else
    env->clear_ambient();
  env->clear_ambientexcludedobject();
  for (const std::string& e : excluded) env->add_ambientexcludedobject(e);
}

bool Serialize(const ScenePack::Scene& pack, std::string* out, std::string* error) {
  // Tested first so that the error can name the missing fields; SerializeToString expects them to
  // be set.
  if (!pack.IsInitialized()) {
    if (error) *error = "missing required fields: " + pack.InitializationErrorString();
    return false;
  }
  if (!pack.SerializeToString(out)) {
    if (error) *error = "pack too large to serialise";
    return false;
  }
  return true;
}

bool SavePack(const ScenePack::Scene& pack, const std::string& path, std::string* error) {
  std::string bytes;
  // Nothing on disk is touched until the pack has proved complete.
  if (!Serialize(pack, &bytes, error)) return false;
  // Kept in the same folder so that the rename need not cross file systems.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a late error such as a full disk shows in the test
    // below. The file must also be closed before it is removed or renamed.
    out.close();
    if (!out) {
      std::remove(tmp.c_str());
      if (error) *error = "cannot write " + tmp;
      return false;
    }
  }
  // This is the first step that touches path itself, so a failed write leaves an earlier pack
  // there intact.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    if (error) *error = "cannot rename " + tmp + " to " + path;
    return false;
  }
  return true;
}

}  // namespace scenepack
