// The scene description reader: what a small description becomes in the pack, and the refusals of broken
// or unsafe descriptions (each names the problem and leaves an empty pack).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "MeshData.h"
#include "SceneDescription.h"

namespace {

// Feeds JSON text to BuildScenePack and checks the pack or the error that comes back. The tests
// all go through Build, where an empty directory turns embedding off, so a description may name
// images that do not exist; a given directory has them read and carried in the pack. A shared
// small scene is checked field by field and then again with real files, creatures are followed
// into bones or mesh frames, and a table of broken descriptions checks the refusals. A failed
// build has to leave the pack empty even if it was filled before.
bool Build(const std::string& text, ScenePack::Scene* pack, std::string* error, const std::string& dir = "") {
  scenegen::BuildOptions options;
  options.textureDir = dir;
  options.embedTextures = !dir.empty();
  return scenegen::BuildScenePack(text, options, pack, error);
}

// Two tests share this text and depend on its details. The image a.png is used by both materials
// and b.png by one, which shows whether images are carried once. The crate's keys begin at 500, so
// its pose at time 0 has to come from its own position and rotation.
const char* kSmall = R"({
  "environment": {"ambient": [0.1, 0.2, 0.3], "excluded": ["Crate"]},
  "materials": [
    {"name": "Planks", "maps": [{"slot": "Diffuse", "textures": ["a.png"]}]},
    {"name": "Lit", "maps": [{"slot": "Diffuse", "textures": ["a.png"]}, {"slot": "Light", "textures": ["b.png"], "channel": 1}],
     "metadata": {"diffuseMixMode": "MULTIPLY"}}
  ],
  "objects": [
    {"name": "Root", "position": [10, 20, 30]},
    {"name": "Crate", "parent": "Root", "position": [100, 0, 0], "rotation": [0, 0, 90],
     "keys": [{"time": 500, "position": [200, 0, 0]}, {"time": 1000, "position": [300, 0, 0]}],
     "meshes": [{"material": "Planks", "shapes": [{"shape": "box", "size": [10, 10, 10]}]},
                {"material": "Lit", "shapes": [{"shape": "box", "size": [10, 10, 10], "repeat": {"count": 3, "step": [20, 0, 0]}}]}]}
  ],
  "lights": [{"name": "Key", "type": "spot", "position": [0, 0, 500], "direction": [0, 0, -1], "theta": 20, "phi": 40,
              "range": 900, "excluded": ["Crate"]}],
  "cameras": [{"name": "Camera01_01", "position": [0, -1000, 100], "target": [0, 0, 100], "fov": 60, "aspect": 1.5,
               "near": 10, "far": 10000, "metadata": {"camera_fov_start": 1.0, "camera_fov_end": 0.8}}]
})";

TEST(Description, SmallSceneBecomesItsPack) {
  ScenePack::Scene pack;
  std::string error;
  ASSERT_TRUE(Build(kSmall, &pack, &error)) << error;
  ASSERT_TRUE(pack.IsInitialized());
  EXPECT_EQ(pack.textureimage_size(), 0) << "images are left out without embedding";
  ASSERT_EQ(pack.material_size(), 2);
  EXPECT_EQ(pack.material(1).texturemap(1).typename_(), "Light");
  EXPECT_EQ(pack.material(1).texturemap(1).texcoordchannel(), 1);
  // The metadata is kept as compact JSON text, so the comparison covers spacing and quoting too.
  EXPECT_EQ(pack.material(1).metadata(), R"({"diffuseMixMode":"MULTIPLY"})");
  ASSERT_EQ(pack.geomobject_size(), 2);
  EXPECT_EQ(pack.geomobject(0).meshframe_size(), 0) << "a transform node";
  const ScenePack::GeomObject& crate = pack.geomobject(1);
  EXPECT_EQ(crate.object().parentname(), "Root");
  // The object's own pose makes the frame at time 0, and the keys at 500 and 1000 follow it, which
  // gives three.
  ASSERT_EQ(crate.object().matrixframe_size(), 3);
  EXPECT_EQ(crate.object().matrixframe(0).time(), 0);
  EXPECT_EQ(crate.object().matrixframe(2).time(), 1000);
  EXPECT_EQ(crate.object().animtimeend(), 1000);
  const auto& rest = crate.object().matrixframe(0).matrix();
  ASSERT_EQ(rest.values_size(), 16);
  // The value is 100 and not 110, so the matrix is relative to the parent: Root's x of 10 is not
  // added in.
  EXPECT_NEAR(rest.values(12), 100, 1e-4);  // translation in the fourth row
  EXPECT_NEAR(rest.values(0), 0, 1e-6);     // turned a quarter about z: x runs along y
  EXPECT_NEAR(rest.values(1), 1, 1e-6);
  ASSERT_EQ(crate.meshframe_size(), 1);
  // Each entry of the object's "meshes" list becomes one mesh, in the order of the description.
  ASSERT_EQ(crate.meshframe(0).mesh_size(), 2);
  const ScenePack::Mesh& one = crate.meshframe(0).mesh(0);
  // 0x112 is the Direct3D vertex format of position (0x002), normal (0x010) and one texture
  // coordinate set (0x100).
  EXPECT_EQ(one.vertexformat(), 0x112);
  // Six faces of two triangles with three corners each give 36.
  EXPECT_EQ(one.numindices(), 36);
  const ScenePack::Mesh& lit = crate.meshframe(0).mesh(1);
  EXPECT_EQ(lit.vertexformat(), 0x212) << "a map on channel 1 gives the mesh a second UV set";
  // The repeated boxes are merged into one mesh rather than written as three.
  EXPECT_EQ(lit.numindices(), 3 * 36);
  // A vertex takes 40 bytes: 12 for the position, 12 for the normal and 8 for each of the two UV
  // sets.
  EXPECT_EQ(lit.vertices().size(), static_cast<std::size_t>(lit.numvertices()) * 40);
  ASSERT_EQ(pack.light_size(), 1);
  const ScenePack::Light& light = pack.light(0);
  EXPECT_EQ(light.type(), ScenePack::Light::SPOT);
  // Angles are given in degrees and stored in radians, so 20 becomes about 0.349.
  EXPECT_NEAR(light.theta(), 20 * 3.14159265f / 180, 1e-5);
  // The light shines along its local -z: the third row is minus the direction.
  EXPECT_NEAR(light.object().matrixframe(0).matrix().values(10), 1, 1e-6);
  EXPECT_EQ(light.excludedobject(0), "Crate");
  ASSERT_EQ(pack.camera_size(), 1);
  const auto& view = pack.camera(0).object().matrixframe(0).matrix();
  // Position and target differ only in y, from -1000 to 0, so the viewing direction is exactly +y
  // and the matrix elements are plain zeros and ones.
  EXPECT_NEAR(view.values(9), 1, 1e-6) << "the camera looks along +y at its target";
  EXPECT_NEAR(view.values(6), 1, 1e-6) << "with z up";
  // This element copies the depth into w for the perspective divide. It is +1 in a left-handed
  // projection and would be -1 in a right-handed one.
  EXPECT_NEAR(pack.camera(0).projectionmatrix().values(11), 1, 1e-6);
  // The keys come out in alphabetical order, with camera_fov_end first although the description
  // gives camera_fov_start first.
  EXPECT_EQ(pack.camera(0).object().metadata(), R"({"camera_fov_end":0.8,"camera_fov_start":1.0})");
  EXPECT_TRUE(pack.environment().has_ambient());
  EXPECT_EQ(pack.environment().ambientexcludedobject(0), "Crate");
}

// The figure and the bat are skinned and move through keyed bone objects. The bird gives no mode
// and becomes a sequence of whole mesh frames.
TEST(Description, SkinnedAndFramedCreatures) {
  ScenePack::Scene pack;
  std::string error;
  ASSERT_TRUE(Build(R"({"materials": [{"name": "M"}], "objects": [
      {"name": "Fig", "creature": {"kind": "figure", "size": 180, "material": "M", "mode": "skinned", "motion": "walk", "duration": 1000, "keys": 4}},
      {"name": "Bird", "creature": {"kind": "bird", "size": 50, "material": "M", "segments": [{"motion": "flap", "frames": 5}, {"motion": "peck", "frames": 3}]}},
      {"name": "Bat", "creature": {"kind": "bat", "size": 30, "material": "M", "mode": "skinned", "motion": "flap", "bonePrefix": "BatBone_"}}]})",
                    &pack, &error))
      << error;
  const ScenePack::GeomObject& fig = pack.geomobject(0);
  ASSERT_EQ(fig.meshframe_size(), 1);
  const ScenePack::Mesh& skin = fig.meshframe(0).mesh(0);
  // 0x111C combines a position with four blend values, the last holding bone indices as four
  // bytes, with a normal and one UV set.
  EXPECT_EQ(skin.vertexformat(), 0x111C);
  // The 48 bytes are 12 for the position, 12 for three weights, 4 for the bone indices, 12 for the
  // normal and 8 for the UVs.
  EXPECT_EQ(skin.vertices().size(), static_cast<std::size_t>(skin.numvertices()) * 48);
  ASSERT_EQ(skin.bone_size(), 7);
  // Every bone names an object of the pack that carries the motion's keys.
  for (const ScenePack::Bone& b : skin.bone()) {
    bool found = false;
    for (const ScenePack::GeomObject& o : pack.geomobject()) {
      if (o.object().name() != b.name()) continue;
      found = true;
      // The rest pose comes first and the 4 requested keys follow, the last of them at the full
      // duration of 1000.
      EXPECT_EQ(o.object().matrixframe_size(), 5);
      EXPECT_EQ(o.object().matrixframe(4).time(), 1000);
      // Bone objects only carry movement; the geometry stays on the creature's own object.
      EXPECT_EQ(o.meshframe_size(), 0);
    }
    EXPECT_TRUE(found) << b.name();
  }
  // Without a bonePrefix the bones take the object's name and an underscore, while the bat below
  // gives its own prefix.
  EXPECT_EQ(skin.bone(0).name(), "Fig_Pelvis");
  // A skinned bat: its wing bones beat through the keys.
  const ScenePack::GeomObject* wing = nullptr;
  for (const auto& o : pack.geomobject()) {
    // The pointer refers into the pack, so it is valid only while the pack is left unchanged.
    if (o.object().name() == "BatBone_WingL") wing = &o;
  }
  ASSERT_NE(wing, nullptr);
  EXPECT_EQ(wing->object().parentname(), "BatBone_Body");
  ASSERT_EQ(wing->object().matrixframe_size(), 9) << "the rest pose and the default 8 keys";
  // Element 6 is the z part of the bone's y axis, which changes as the wing tilts up or down from
  // rest.
  EXPECT_NE(wing->object().matrixframe(2).matrix().values(6),
            wing->object().matrixframe(0).matrix().values(6));
  const ScenePack::GeomObject* bird = nullptr;
  for (const auto& o : pack.geomobject()) {
    if (o.object().name() == "Bird") bird = &o;
  }
  ASSERT_NE(bird, nullptr);
  // The segments are laid end to end: 5 flap frames and 3 peck frames make 8.
  ASSERT_EQ(bird->meshframe_size(), 8);
  // Frame 7 falls at 231. The spacing of 33 runs on across the segments, since pecking starts at
  // frame 5.
  EXPECT_EQ(bird->meshframe(7).time(), 7 * 33);
  EXPECT_TRUE(bird->meshframe(0).mesh(0).has_indices());
  // A later frame can borrow the first frame's triangles only if its vertices agree in number and
  // format, so both are checked along with the absent indices.
  for (int f = 1; f < 8; ++f) {
    const ScenePack::Mesh& m = bird->meshframe(f).mesh(0);
    EXPECT_FALSE(m.has_indices()) << "later frames share the first frame's triangles";
    EXPECT_EQ(m.numvertices(), bird->meshframe(0).mesh(0).numvertices());
    EXPECT_EQ(m.vertexformat(), bird->meshframe(0).mesh(0).vertexformat());
  }
  EXPECT_NE(bird->meshframe(1).mesh(0).vertices(), bird->meshframe(2).mesh(0).vertices()) << "the wings move";
}

TEST(Description, TexturesAreCarriedOnceInFirstUseOrder) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "content_test_textures";
  std::filesystem::create_directories(dir);
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // build reads it. Its content is no real image, which shows that the bytes are carried without
  // decoding.
  std::ofstream(dir / "a.png", std::ios::binary) << "AAAA";
  std::ofstream(dir / "b.png", std::ios::binary) << "BB";
  ScenePack::Scene pack;
  std::string error;
  ASSERT_TRUE(Build(kSmall, &pack, &error, dir.string())) << error;
  // The materials name images three times but use only two files, so the second use of a.png must
  // not add another copy.
  ASSERT_EQ(pack.textureimage_size(), 2);
  EXPECT_EQ(pack.textureimage(0).name(), "a.png");
  EXPECT_EQ(pack.textureimage(0).data(), "AAAA");
  EXPECT_EQ(pack.textureimage(1).data(), "BB");
  std::filesystem::remove(dir / "b.png");
  // The pack still holds the result of the successful build here, so this also checks that a
  // failure clears old content.
  EXPECT_FALSE(Build(kSmall, &pack, &error, dir.string()));
  EXPECT_NE(error.find("b.png"), std::string::npos) << error;
  // A serialized size of 0 means that no field is set at all.
  EXPECT_EQ(pack.ByteSizeLong(), 0u);
  std::filesystem::remove_all(dir);
}

TEST(Description, RefusalsNameTheProblem) {
  struct Bad {
    const char* text;
    // Only a fragment of the message is expected, so its wording may change around that part.
    const char* says;
  };
  // Each description is sound up to its one fault, so that the intended refusal is the one
  // reached: the unknown shape, for instance, sits under a material that exists. The two terrains
  // of 200 cells are each acceptable in size, but with 201 * 201 = 40401 grid points apiece they
  // need 80802 vertices in one mesh, more than a 16-bit index can address.
  const Bad cases[] = {
      {"{", "not a JSON"},
      {"[1, 2]", "JSON object"},
      {R"({"objects": 3})", "must be a list"},
      {R"({"objects": [{"meshes": []}]})", "\"name\" is missing"},
      {R"({"objects": [{"name": "A"}, {"name": "A"}]})", "used twice"},
      {R"({"objects": [{"name": "A", "meshes": [{"material": "None", "shapes": [{"shape": "box"}]}]}]})",
       "unknown material"},
      {R"({"materials": [{"name": "M"}], "objects": [{"name": "A", "meshes": [{"material": "M", "shapes": [{"shape": "teapot"}]}]}]})",
       "unknown shape"},
      {R"({"materials": [{"name": "M"}], "objects": [{"name": "A", "meshes": [{"material": "M", "shapes": [{"shape": "box", "size": [1, 1]}]}]}]})",
       "list of 3"},
      {R"({"materials": [{"name": "M"}], "objects": [{"name": "A", "meshes": [{"material": "M", "shapes": [{"shape": "terrain", "cells": 100000}]}]}]})",
       "cells"},
      {R"({"materials": [{"name": "M"}], "objects": [{"name": "A", "meshes": [{"material": "M", "shapes": [{"shape": "box", "repeat": {"count": 100000}}]}]}]})",
       "count"},
      {R"({"materials": [{"name": "M"}], "objects": [{"name": "A", "meshes": [{"material": "M", "shapes": [{"shape": "terrain", "cells": 200}, {"shape": "terrain", "cells": 200}]}]}]})",
       "65535"},
      {R"({"materials": [{"name": "M", "maps": [{"slot": "Diffuse", "textures": ["../../etc/passwd"]}]}]})",
       "plain file name"},
      {R"({"materials": [{"name": "M", "maps": [{"slot": "Glow", "textures": ["a.png"]}]}]})",
       "unknown map slot"},
      {R"({"materials": [{"name": "M", "alphaRef": 300}]})", "0 to 255"},
      {R"({"objects": [{"name": "A", "keys": [{"time": 500}, {"time": 400}]}]})", "key times"},
      {R"({"objects": [{"name": "A", "position": [1e300, 0, 0]}]})", "out of range"},
      {R"({"objects": [{"name": "A", "scale": 0}]})", "scale of 0"},
      {R"({"cameras": [{"name": "C", "fov": 0}]})", "fov"},
      {R"({"cameras": [{"name": "C", "position": [1, 2, 3], "target": [1, 2, 3]}]})", "no length"},
      {R"({"lights": [{"name": "L", "type": "laser"}]})", "light type"},
      {R"({"materials": [{"name": "M"}], "objects": [{"name": "A", "creature": {"kind": "bird", "material": "M", "segments": [{"motion": "flap", "frames": 600}]}}]})",
       "frames"},
      {R"({"materials": [{"name": "M"}], "objects": [{"name": "A", "creature": {"kind": "dragon", "material": "M"}}]})",
       "unknown creature"},
      {R"({"materials": [{"name": "M"}], "objects": [{"name": "A", "creature": {"kind": "bat", "material": "M", "segments": [{"motion": "sing"}]}}]})",
       "unknown motion"},
  };
  for (const Bad& c : cases) {
    // A fresh pack and message for each case keep one refusal from being mistaken for the next.
    ScenePack::Scene pack;
    std::string error;
    EXPECT_FALSE(Build(c.text, &pack, &error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << "\n  said: " << error;
    // Some faults come after valid entries, such as the second object named A, so whatever was
    // already read must be dropped as well.
    EXPECT_EQ(pack.ByteSizeLong(), 0u) << c.text;
  }
}

}  // namespace
