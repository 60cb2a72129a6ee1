// The night scene's generated packs: the build's files are exactly what the descriptions give (twice the
// same bytes), every object, material and texture that the scene set-up looks for is there, all four packs
// fit into one scene (unique names, parents that exist), and every mesh is sound.
#include <Scene.pb.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "MeshChecks.h"
#include "MeshData.h"
#include "NightFrame.h"
#include "SceneDescription.h"
#include "ScenePreview.h"
#include "TextureFiles.h"
#include "d3dx9/image/Image.h"

namespace {

const char* const kPacks[] = {"Duskmire", "Raven", "Jack", "Bat"};  // in the order the scene loads them

// A file that cannot be opened gives an empty string, which SetUpTestSuite reports as a failure
// under the pack's name.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads and parses the packs once for the whole suite and shares them through two static maps:
// packs_ holds the parsed messages and files_ the raw bytes they came from. Tests look packs up
// with operator[], which adds an empty pack for an unknown name, so the names used must be those
// in kPacks.
class ContentPacks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : kPacks) {
      const std::string bytes =
          ReadFile(std::filesystem::path(DM_SCENE_OUTPUT_DIR) / (std::string(name) + ".SSS"));
      ASSERT_FALSE(bytes.empty()) << name;
      ASSERT_TRUE(packs_[name].ParseFromString(bytes)) << name;
      files_[name] = bytes;
    }
  }
  static std::map<std::string, ScenePack::Scene> packs_;
  static std::map<std::string, std::string> files_;

  // Geometry, lights and cameras go into one set because they share one name space: a parent or an
  // excluded name may be any of the three.
  static std::set<std::string> ObjectNames(const ScenePack::Scene& p) {
    std::set<std::string> names;
    for (const auto& o : p.geomobject()) names.insert(o.object().name());
    for (const auto& l : p.light()) names.insert(l.object().name());
    for (const auto& c : p.camera()) names.insert(c.object().name());
    return names;
  }
  // Searches the packs in the map's alphabetical order, not in load order, and returns the first
  // match, or null when no pack has the object. The pointer leads into packs_ and stays good as
  // long as the packs are not changed.
  static const ScenePack::GeomObject* Geom(const std::string& name) {
    for (const auto& [pack, p] : packs_) {
      for (const auto& o : p.geomobject()) {
        if (o.object().name() == name) return &o;
      }
    }
    return nullptr;
  }
};

std::map<std::string, ScenePack::Scene> ContentPacks::packs_;
std::map<std::string, std::string> ContentPacks::files_;

// Builds each description twice in one process and compares the serialised bytes, first with each
// other and then with the file on disk. The first comparison finds output that varies from run to
// run, the second a pack that no longer matches its description.
TEST_F(ContentPacks, BuildFilesAreWhatTheDescriptionsGiveEveryTime) {
  for (const char* name : kPacks) {
    const std::string text =
        ReadFile(std::filesystem::path(DM_SCENE_SOURCE_DIR) / (std::string(name) + ".json"));
    scenegen::BuildOptions options;
    options.textureDir = DM_TEXTURE_OUTPUT_DIR;
    std::string first, second, error;
    ScenePack::Scene a, b;
    ASSERT_TRUE(scenegen::BuildScenePack(text, options, &a, &error)) << error;
    ASSERT_TRUE(scenegen::BuildScenePack(text, options, &b, &error)) << error;
    ASSERT_TRUE(a.SerializeToString(&first));
    ASSERT_TRUE(b.SerializeToString(&second));
    // The comparison is done inside EXPECT_TRUE because EXPECT_EQ would print both binary packs
    // when they differ.
    EXPECT_TRUE(first == second) << name << ": two runs differ";
    EXPECT_TRUE(first == files_[name]) << name << ": the build's pack is not the description's";
  }
}

TEST_F(ContentPacks, SceneSetUpFindsItsObjects) {
  struct Need {
    const char* pack;
    const char* name;
    bool geometry;  // has meshes
  };
  const Need needs[] = {
      {"Duskmire", "Skybox01", true},
      {"Duskmire", "Moon", true},
      {"Duskmire", "Moon01", true},
      {"Duskmire", "bb2_Moon_halo_01", true},
      {"Duskmire", "Forest01", true},
      {"Duskmire", "Forest02", true},
      {"Duskmire", "Water01", true},
      {"Duskmire", "Water_shadow_01", true},
      {"Duskmire", "Windows_glow01_01", true},
      {"Duskmire", "Dummy_raven01", false},
      {"Duskmire", "bb_Fire01", true},
      {"Duskmire", "Zabor01", true},
      {"Raven", "Raven01", true},
      {"Bat", "Bat01", true},
      {"Bat", "Bat_Cylinder01", true},
      {"Jack", "Jack_mesh01", true},
      {"Jack", "Jack_walk_mesh01", true},
      {"Jack", "bb2_Pump_halo01", true},
      {"Jack", "Pumpkin_chain_01", true},
      {"Jack", "Pumpkin_chain_02", true},
      {"Jack", "Pumpkin_chain_03", true},
      {"Jack", "Pumpkin_chain_04", true},
  };
  for (const Need& n : needs) {
    const ScenePack::Scene& p = packs_[n.pack];
    const ScenePack::GeomObject* found = nullptr;
    for (const auto& o : p.geomobject()) {
      if (o.object().name() == n.name) found = &o;
    }
    ASSERT_NE(found, nullptr) << n.name << " in " << n.pack;
    // This compares for equality, so an entry marked false must have no mesh frames at all, as
    // Dummy_raven01, which is only a place in the scene.
    EXPECT_EQ(found->meshframe_size() > 0, n.geometry) << n.name;
  }
  EXPECT_EQ(Geom("Pumpkin_chain_05"), nullptr) << "the chain count ends at 4";
  bool sun = false;
  for (const auto& l : packs_["Duskmire"].light()) sun = sun || l.object().name() == "Sun";
  EXPECT_TRUE(sun) << "the water is drawn under the light named Sun";
  // Cameras: named by group, two groups, the animated one with its field-of-view range.
  const std::regex cameraName("Camera_?(\\d+)_(\\d+)");
  // The set holds the first number of each camera name as text: "Camera01_01" and "Camera01_02"
  // both give "01" and count as one group.
  std::set<std::string> groups;
  int animated = 0;
  for (const auto& c : packs_["Duskmire"].camera()) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(c.object().name(), m, cameraName)) << c.object().name();
    groups.insert(m[1]);
    // More than one matrix frame marks a camera as animated. Its metadata must then parse as JSON
    // and hold both field-of-view keys; at() throws on a missing key, which also fails the test.
    if (c.object().matrixframe_size() > 1) {
      ++animated;
      const auto meta = nlohmann::json::parse(c.object().metadata());
      EXPECT_TRUE(meta.at("camera_fov_start").is_number());
      EXPECT_TRUE(meta.at("camera_fov_end").is_number());
      EXPECT_GT(c.object().animtimeend(), c.object().animtimestart());
    }
  }
  EXPECT_EQ(groups.size(), 2u);
  EXPECT_EQ(animated, 1);
  // Glowing windows: rooms numbered from 01 without gaps, each with at least one window.
  const std::regex windowName("Windows_glow(\\d\\d)_(\\d\\d)");
  std::map<int, int> rooms;
  for (const auto& o : packs_["Duskmire"].geomobject()) {
    std::smatch m;
    // "Windows_glow02_01" adds one window to room 2. A room gets into the map only through a
    // window, so each room listed has at least one.
    if (std::regex_match(o.object().name(), m, windowName)) ++rooms[std::stoi(m[1])];
  }
  ASSERT_GE(rooms.size(), 3u);
  // The keys are unique and sorted, so a first key of 1 and a last key equal to the number of
  // rooms leave no space for a gap. Rooms 1, 2 and 4 would give a size of 3 but a last key of 4.
  EXPECT_EQ(rooms.begin()->first, 1);
  EXPECT_EQ(rooms.rbegin()->first, static_cast<int>(rooms.size()));
  // The perches of the raven and the fires.
  int perches = 0;
  for (const auto& o : packs_["Duskmire"].geomobject()) {
    if (std::regex_match(o.object().name(), std::regex("Dummy_raven.*"))) ++perches;
  }
  EXPECT_GE(perches, 2);
}

TEST_F(ContentPacks, AllFourPacksFitIntoOneScene) {
  // Both sets grow pack by pack in the order of kPacks. A name that an earlier pack has used
  // therefore fails on insert, and the parent check further down accepts objects of this pack and
  // of earlier ones, but not of later ones.
  std::set<std::string> seen, materials;
  for (const char* name : kPacks) {
    const ScenePack::Scene& p = packs_[name];
    for (const std::string& n : ObjectNames(p))
      EXPECT_TRUE(seen.insert(n).second) << n << " comes twice in the scene";
    for (const auto& m : p.material())
      EXPECT_TRUE(materials.insert(m.name()).second) << "material " << m.name();
    // Parents are objects of this pack or of a pack loaded before; the hierarchy has no loops.
    std::map<std::string, std::string> parent;
    // Maps each object to the name of its parent; an empty name means that it hangs under nothing.
    for (const auto& o : p.geomobject()) parent[o.object().name()] = o.object().parentname();
    for (const auto& l : p.light()) parent[l.object().name()] = l.object().parentname();
    for (const auto& c : p.camera()) parent[c.object().name()] = c.object().parentname();
    for (const auto& [child, up] : parent) {
      if (!up.empty()) {
        EXPECT_TRUE(seen.count(up)) << child << " hangs under the missing " << up;
      }
      std::string at = child;
      // Walks up from each object until it reaches an empty parent or a name outside this pack,
      // whose own chain was walked with its pack. A loop would never end, so the walk is cut off:
      // a chain of 64 objects passes and one of 65 fails as if it were a loop. Testing count first
      // keeps operator[] from adding entries to the map being iterated.
      for (int depth = 0; !at.empty() && parent.count(at); ++depth) {
        ASSERT_LT(depth, 64) << "parent loop through " << child;
        at = parent[at];
      }
    }
    // Excluded names of lights and of the environment name objects of the pack.
    const std::set<std::string> own = ObjectNames(p);
    // Excluded names are looked up in this pack alone, unlike parents, which may come from a pack
    // loaded before.
    for (const auto& l : p.light()) {
      for (const std::string& e : l.excludedobject()) EXPECT_TRUE(own.count(e)) << e;
    }
    for (const std::string& e : p.environment().ambientexcludedobject()) EXPECT_TRUE(own.count(e)) << e;
  }
  const ScenePack::Scene& main = packs_["Duskmire"];
  bool ghost1 = false, ghost2 = false;
  for (const auto& m : main.material()) {
    ghost1 = ghost1 || m.name() == "Ghost 01";
    ghost2 = ghost2 || m.name() == "Ghost 02";
  }
  EXPECT_TRUE(ghost1 && ghost2) << "the ghost pictures come from materials Ghost 01, Ghost 02, ...";
}

TEST_F(ContentPacks, EveryMapHasItsTexturesAndEveryImageDecodes) {
  static const std::set<std::string> slots = {"Diffuse",     "Diffuse2",   "Diffuse3", "Bump",
                                              "Environment", "Alpha",      "Light",    "DiffuseAlpha",
                                              "EnvAlpha",    "Projection", "Specular"};
  for (const char* name : kPacks) {
    const ScenePack::Scene& p = packs_[name];
    // Holds pointers to the image bytes inside the pack, not copies, so the pack must not change
    // while the map is in use.
    std::map<std::string, const std::string*> images;
    for (const auto& i : p.textureimage()) {
      EXPECT_TRUE(images.emplace(i.name(), &i.data()).second) << "image " << i.name() << " carried twice";
      dmimage::LoadedFile f;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(i.data().data());
      ASSERT_EQ(dmimage::LoadFile(bytes, i.data().size(), &f), dmimage::Status::kOk) << i.name();
      if (f.info.type == dmimage::FileType::kDds) {
        // A full mip chain halves the longer edge down to 1. For 256 x 64 the edge is 256, and the
        // loop stops at 9 levels, as 256 >> 8 is 1.
        const std::uint32_t edge = std::max(f.info.width, f.info.height);
        std::uint32_t levels = 1;
        while ((edge >> (levels - 1)) > 1) ++levels;
        EXPECT_EQ(f.info.mipLevels, levels) << i.name() << " lacks mips";
      }
    }
    // Collects the textures that materials name, so that the loop after the materials can check
    // the other direction: an image no material uses fails too.
    std::set<std::string> used;
    for (const auto& m : p.material()) {
      bool bump = false, alphaMap = false;
      for (const auto& map : m.texturemap()) {
        EXPECT_TRUE(slots.count(map.typename_())) << m.name() << ": " << map.typename_();
        ASSERT_GT(map.texture_size(), 0) << m.name();
        for (const std::string& t : map.texture()) {
          EXPECT_TRUE(images.count(t)) << m.name() << " names " << t << ", which the pack lacks";
          used.insert(t);
        }
        bump = bump || map.typename_() == "Bump";
        alphaMap = alphaMap || map.typename_() == "Alpha" || map.typename_() == "DiffuseAlpha";
        if (map.typename_() == "DiffuseAlpha" || map.typename_() == "Alpha") {
          // A map that cuts holes needs a picture with an alpha channel that has holes.
          dmimage::LoadedFile f;
          const std::string& data = *images[map.texture(0)];
          ASSERT_EQ(dmimage::LoadFile(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &f),
                    dmimage::Status::kOk);
          dmimage::Image top;
          ASSERT_EQ(dmimage::SurfaceToRgba(f.faces[0][0], &top), dmimage::Status::kOk);
          int clear = 0;
          // The picture is four bytes per texel with alpha last, so the walk starts at byte 3 and
          // goes in steps of 4. Alpha below 16 of 255 counts as a hole, and one such texel is
          // enough.
          for (std::size_t k = 3; k < top.rgba.size(); k += 4) clear += top.rgba[k] < 16 ? 1 : 0;
          EXPECT_GT(clear, 0) << m.name() << ": " << map.texture(0) << " has no transparent texel";
        }
      }
      if (m.has_metadata()) {
        // With exceptions turned off, broken JSON gives a discarded value that is not an object,
        // so the assertion below can name the material.
        const auto meta = nlohmann::json::parse(m.metadata(), nullptr, false);
        ASSERT_TRUE(meta.is_object()) << m.name();
        if (meta.contains("diffuseMixMode")) {
          static const std::set<std::string> modes = {"MULTIPLY", "OVERLAY", "ADD", "COLOR", "SCREEN"};
          EXPECT_TRUE(modes.count(meta["diffuseMixMode"].get<std::string>())) << m.name();
        }
      }
      (void)bump;
      (void)alphaMap;
    }
    for (const auto& [image, data] : images)
      EXPECT_TRUE(used.count(image)) << image << " is carried but unused";
  }
  // The glowing windows draw with a diffuse and an alpha map mixed by the window effect.
  for (const auto& m : packs_["Duskmire"].material()) {
    if (m.name() != "Window_glow") continue;
    ASSERT_EQ(m.texturemap_size(), 2);
    EXPECT_EQ(m.texturemap(0).typename_(), "Diffuse");
    EXPECT_EQ(m.texturemap(1).typename_(), "Alpha");
  }
}

// The vertices of a pack mesh, read from its bytes as the engine reads them.
contenttest::Triangles Decode(const ScenePack::Mesh& m, const std::string& vertices, int uvSets,
                              std::vector<D3DXVECTOR2>* uv) {
  // Does no bounds checks of its own, so the caller must first make sure that the vertex bytes are
  // numvertices times the stride. The texture coordinates are appended to uv vertex by vertex:
  // with two sets, set s of vertex i lies at 2 * i + s.
  contenttest::Triangles t;
  const std::size_t stride = D3DXGetFVFVertexSize(static_cast<DWORD>(m.vertexformat()));
  // These bits are set in 0x111C but not in 0x112 or 0x212. A plain vertex has its position at 0,
  // normal at 12 and texture coordinates at 24. A skinned one has three weights at 12 and four
  // bone indices at 24 in between, which moves the normal to 28 and the coordinates to 40.
  const bool skinned = (m.vertexformat() & 0x100C) != 0;
  for (int i = 0; i < m.numvertices(); ++i) {
    const char* v = vertices.data() + static_cast<std::size_t>(i) * stride;
    D3DXVECTOR3 p, n;
    // The bytes come from a string with no promised alignment for floats, so they are copied out
    // instead of being read through a cast pointer.
    std::memcpy(&p, v, 12);
    std::memcpy(&n, v + (skinned ? 28 : 12), 12);
    t.positions.push_back(p);
    t.normals.push_back(n);
    for (int s = 0; s < uvSets; ++s) {
      D3DXVECTOR2 c;
      std::memcpy(&c, v + (skinned ? 40 : 24) + 8 * s, 8);
      uv->push_back(c);
    }
  }
  // Indices are 16-bit with the low byte first: the bytes 0x34, 0x12 give 0x1234. The cast to an
  // unsigned byte comes before the shift because a plain char may be negative and would spread its
  // sign over the high bits.
  for (int k = 0; k + 1 < static_cast<int>(m.indices().size()); k += 2) {
    const auto lo = static_cast<std::uint8_t>(m.indices()[k]),
               hi = static_cast<std::uint8_t>(m.indices()[k + 1]);
    t.indices.push_back(static_cast<std::uint32_t>(lo | (hi << 8)));
  }
  return t;
}

// Checks run from the outside in, because later ones rely on earlier ones: the byte count must
// match before Decode reads the vertices, and the indices must be in range before Inspect follows
// them. Those steps use ASSERT to stop there, while independent findings use EXPECT so that one
// run shows several.
TEST_F(ContentPacks, EveryMeshIsSound) {
  std::size_t meshes = 0;
  for (const char* name : kPacks) {
    const ScenePack::Scene& p = packs_[name];
    std::set<std::string> materials;
    for (const auto& m : p.material()) materials.insert(m.name());
    for (const auto& o : p.geomobject()) {
      const std::string& obj = o.object().name();
      for (int f = 0; f < o.meshframe_size(); ++f) {
        for (int k = 0; k < o.meshframe(f).mesh_size(); ++k) {
          const ScenePack::Mesh& m = o.meshframe(f).mesh(k);
          const DWORD fvf = static_cast<DWORD>(m.vertexformat());
          EXPECT_TRUE(fvf == 0x112 || fvf == 0x212 || fvf == 0x111C) << obj << ": format " << fvf;
          EXPECT_TRUE(materials.count(m.materialname()))
              << obj << " draws with the missing " << m.materialname();
          ASSERT_EQ(m.vertices().size(),
                    static_cast<std::size_t>(m.numvertices()) * D3DXGetFVFVertexSize(fvf))
              << obj;
          // Keeps each vertex within reach of a 16-bit index.
          ASSERT_LE(m.numvertices(), 65535) << obj;
          // Bits 8 to 11 of the vertex format hold the number of texture coordinate sets: 0x212
          // gives 2 and 0x111C gives 1.
          const int uvSets = static_cast<int>((fvf >> 8) & 0xF);
          // Frames after the first carry only moved vertices and draw with the indices of frame 0.
          // That is why their vertex count must equal frame 0's, why they may have no indices, and
          // why the checks on triangles below are skipped for them. Neighbouring frames must lie
          // exactly 33 time units apart.
          if (f > 0) {
            EXPECT_FALSE(m.has_indices()) << obj;
            EXPECT_EQ(m.numvertices(), o.meshframe(0).mesh(k).numvertices()) << obj;
            EXPECT_EQ(o.meshframe(f).time() - o.meshframe(f - 1).time(), 33) << obj;
            continue;
          }
          // Only meshes of first frames reach this line, so a long vertex animation does not raise
          // the count tested at the end.
          ++meshes;
          ASSERT_EQ(static_cast<int>(m.indices().size()), m.numindices() * 2) << obj;
          ASSERT_EQ(m.numindices() % 3, 0) << obj;
          std::vector<D3DXVECTOR2> uv;
          const contenttest::Triangles t = Decode(m, m.vertices(), uvSets, &uv);
          for (std::uint32_t i : t.indices) ASSERT_LT(i, static_cast<std::uint32_t>(m.numvertices())) << obj;
          const contenttest::MeshReport r = contenttest::Inspect(t, -0.2);
          EXPECT_EQ(r.degenerate, 0u) << obj << ": " << r.first;
          EXPECT_EQ(r.flipped, 0u) << obj << ": " << r.first;
          // The limit of 1000 catches values that are finite but senseless, such as those from
          // bytes read at a wrong offset.
          for (const D3DXVECTOR2& c : uv) {
            ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.y)) << obj;
            ASSERT_LT(std::fabs(c.x) + std::fabs(c.y), 1000.0f) << obj;
          }
          if (fvf == 0x111C) {
            // Bones name objects of the scene; indices of the vertices name listed bones.
            std::set<int> listed;
            for (const auto& b : m.bone()) {
              listed.insert(b.index());
              EXPECT_NE(Geom(b.name()), nullptr) << b.name();
            }
            // A record is 48 bytes: position 12, weights 12, bone indices 4, normal 12 and one
            // coordinate pair 8. The weights must add up to 1, or the skinned vertex would be
            // scaled towards or away from the origin.
            for (int i = 0; i < m.numvertices(); ++i) {
              const auto* rec = reinterpret_cast<const std::uint8_t*>(m.vertices().data()) +
                                static_cast<std::size_t>(i) * 48;
              float w[3];
              std::memcpy(w, rec + 12, 12);
              ASSERT_NEAR(w[0] + w[1] + w[2], 1.0f, 1e-4f) << obj;
              for (int s = 0; s < 4; ++s) {
                // The value 255 marks a slot without a bone; any other index has to be one the
                // mesh lists.
                if (rec[24 + s] != 255) {
                  ASSERT_TRUE(listed.count(rec[24 + s])) << obj;
                }
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(meshes, 40u);
  // The vertex animations the scenario plays by frame number.
  EXPECT_GE(Geom("Raven01")->meshframe_size(), 256) << "the raven's animations reach frame 255";
  EXPECT_GE(Geom("Bat01")->meshframe_size(), 2);
  // The walking figure's mesh must be in the skinned format, the one for which the bone checks
  // above run.
  EXPECT_EQ(Geom("Jack_mesh01")->meshframe(0).mesh(0).vertexformat(), 0x111C);
}

// Takes the first frame of each Duskmire mesh whose material has a Bump map, checks that its
// texture mapping can carry a tangent frame, and then has scenegen::ComputeTangents work the
// frames out. Meshes of other materials are passed over.
TEST_F(ContentPacks, BumpMappedMeshesHaveTangentFrames) {
  std::set<std::string> bumpMaterials;
  for (const auto& m : packs_["Duskmire"].material()) {
    for (const auto& map : m.texturemap()) {
      if (map.typename_() == "Bump") bumpMaterials.insert(m.name());
    }
  }
  // Without this minimum, and the one on checked at the end, the test would pass with nothing
  // examined if the materials or their names changed.
  ASSERT_GE(bumpMaterials.size(), 3u);
  int checked = 0;
  for (const auto& o : packs_["Duskmire"].geomobject()) {
    if (o.meshframe_size() == 0) continue;
    for (const auto& m : o.meshframe(0).mesh()) {
      if (!bumpMaterials.count(m.materialname())) continue;
      std::vector<D3DXVECTOR2> uv;
      // Asking for one set makes uv[i] belong to vertex i even in a mesh with two sets; the stride
      // still comes from the vertex format, so the second set is stepped over.
      const contenttest::Triangles t = Decode(m, m.vertices(), 1, &uv);
      scenegen::MeshData data;
      for (std::size_t i = 0; i < t.positions.size(); ++i) {
        scenegen::Vertex v;
        v.pos = t.positions[i];
        v.normal = t.normals[i];
        v.uv[0] = uv[i];
        data.vertices.push_back(v);
      }
      data.indices = t.indices;
      // Every face spans a real area in UV space, so the tangent frame is defined and not a guess.
      for (std::size_t f = 0; f + 2 < t.indices.size(); f += 3) {
        const D3DXVECTOR2 a = uv[t.indices[f]], b = uv[t.indices[f + 1]], c = uv[t.indices[f + 2]];
        // The cross product of two edges is twice the signed area of the face in UV space. Corners
        // (0,0), (1,0) and (0,1) give 1, while two equal corners give 0 and fail. The sign is
        // dropped because a mirrored mapping is as good as a plain one.
        const float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
        ASSERT_GT(std::fabs(area), 1e-7f) << o.object().name() << " face " << f / 3;
      }
      for (const scenegen::TangentFrame& fr : scenegen::ComputeTangents(data, 0)) {
        // A length of 1 also rules out a zero or NaN tangent, as neither comes near it.
        ASSERT_NEAR(D3DXVec3Length(&fr.tangent), 1.0f, 1e-3f);
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 5);
}

// The software picture of the four packs from each camera: a night scene (mostly dark, a bright moon and
// stars, warm lit windows) that differs clearly between the two cameras. The pictures are kept in the
// build tree.
TEST_F(ContentPacks, CamerasSeeANightScene) {
  // The preview takes the packs together and in load order, since objects may hang under parents
  // from an earlier pack.
  std::vector<const ScenePack::Scene*> all;
  for (const char* name : kPacks) all.push_back(&packs_[name]);
  dmimage::Image first, second;
  std::string error;
  ASSERT_TRUE(scenegen::RenderPreview(all, "Camera01_01", 320, 240, &first, &error)) << error;
  ASSERT_TRUE(scenegen::RenderPreview(all, "Camera02_01", 320, 240, &second, &error)) << error;
  std::filesystem::create_directories(DM_SCREENSHOT_DIR);
  // The pictures are written before they are judged, so they are there to look at when the check
  // below fails.
  for (const auto& [image, name] : {std::pair{&first, "Camera01_01"}, std::pair{&second, "Camera02_01"}}) {
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(texgen::WritePng(*image, &png, &error));
    // The stream is a temporary that closes at the end of this statement, so each file is complete
    // before the next one starts.
    std::ofstream(std::filesystem::path(DM_SCREENSHOT_DIR) / (std::string("content_") + name + ".png"),
                  std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  contenttest::ExpectNightPair(first, second);
  std::string missing;
  // A camera that no pack has must make the call fail, with the camera's name in the error text.
  EXPECT_FALSE(scenegen::RenderPreview(all, "Camera09_09", 32, 32, &first, &missing));
  EXPECT_NE(missing.find("Camera09_09"), std::string::npos);
}

}  // namespace
