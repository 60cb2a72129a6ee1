// Scene packs: written with the writer helpers, read back with the pack parser.
#include <Engine/Scene/ScenePack.h>
#include <Scene.pb.h>
#include <ScenePackWriter.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// Position, normal and texture coordinates in the order Direct3D expects for this format: 12 + 12
// + 8 = 32 bytes.
struct Vertex {  // D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1
  float pos[3];
  float normal[3];
  float uv[2];
};
// The array is handed to the writer as raw bytes and copied back the same way, so padding would
// break both directions.
static_assert(sizeof(Vertex) == 32, "vertex layout");

// The length is given because the literal holds zero bytes; without it the string would end after
// four characters.
const std::string kImageBytes("\x89PNG\0\r\n\x1a\xff\x00\x01", 11);

D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  // D3DXMatrixTranslation returns the pointer it was given, so this returns a copy of the local
  // matrix.
  return *D3DXMatrixTranslation(&m, x, y, z);
}

// A pack that sets every field of every message.
ScenePack::Scene FullPack() {
  // Tests address items by the positions they get here: image 0 is stone.png, material 1 is Plain,
  // object 1 is Rock. Adding or reordering items means updating the field table and the limit on
  // clean cuts in the truncation test.
  ScenePack::Scene pack;
  scenepack::AddImage(&pack, "stone.png", kImageBytes);
  // At 300 bytes the length no longer fits one varint byte, so the two-byte length prefix is
  // covered too.
  scenepack::AddImage(&pack, "rain.dds", std::string(300, '\x5a'));

  scenepack::MaterialDesc stone;
  stone.name = "Stone";
  stone.diffuse = {0.5f, 0.25f, 0.125f, 1.0f};
  stone.ambient = {0.1f, 0.2f, 0.3f, 0.4f};
  stone.specular = {1, 1, 1, 0};
  stone.emissive = {0, 0, 0.75f, 1};
  stone.power = 12.5f;
  stone.twoSided = true;
  stone.alphaRef = 128;
  stone.metadata = R"({"diffuseMixMode":"OVERLAY","diffuseMixIndex":1})";
  ScenePack::Material* m = scenepack::AddMaterial(&pack, stone);
  scenepack::TextureMapDesc diffuse;
  diffuse.typeName = "Diffuse";
  diffuse.textures = {"stone.png"};
  diffuse.texCoordChannel = 1;
  diffuse.addressModes = 42;
  diffuse.width = 256;
  diffuse.height = 128;
  diffuse.metadata = "{}";
  scenepack::AddTextureMap(m, diffuse);
  scenepack::TextureMapDesc anim;
  anim.typeName = "DiffuseAlpha";
  // The repeated name has to survive: the list is an ordered sequence of frames, not a set.
  anim.textures = {"rain.dds", "stone.png", "rain.dds"};
  scenepack::AddTextureMap(m, anim);
  // Only the name is set, so alphaRef stays absent, in contrast to Stone's 128. The required
  // colours come from the descriptor's defaults, or the pack would not serialize.
  scenepack::MaterialDesc plain;
  plain.name = "Plain";
  scenepack::AddMaterial(&pack, plain);

  scenepack::ObjectDesc root;
  root.name = "Root";
  scenepack::AddGeomObject(&pack, root, Translation(0, 0, 1));

  scenepack::ObjectDesc rock;
  rock.name = "Rock";
  rock.parentName = "Root";
  rock.animTimeStart = -40;
  rock.animTimeEnd = 400;
  rock.metadata = R"({"camera_fov_start":0.5,"camera_fov_end":0.9})";
  // The matrix passed here becomes key 0, so the key added next at time 40 is matrixframe(1).
  ScenePack::GeomObject* g = scenepack::AddGeomObject(&pack, rock, Translation(1, 2, 3));
  scenepack::AddMatrixKey(g->mutable_object(), 40, Translation(4, 5, 6));
  const Vertex verts[3] = {
      {{0, 0, 0}, {0, 0, 1}, {0, 0}}, {{1, 0, 0}, {0, 0, 1}, {1, 0}}, {{0, 1, 0}, {0, 0, 1}, {0, 1}}};
  scenepack::MeshDesc mesh;
  mesh.materialName = "Stone";
  mesh.fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
  // This points at a local array. The pack outlives it because the message holds its own copy of
  // the bytes.
  mesh.vertices = verts;
  mesh.vertexBytes = sizeof verts;
  mesh.vertexCount = 3;
  mesh.indices = std::vector<std::uint16_t>{0, 1, 2, 2, 1, 0};
  // An index of 300 shows that bone numbers are not cut to a byte.
  mesh.bones = {{"BoneA", 3}, {"BoneB", 300}};
  mesh.metadata = "mesh";
  std::string error;
  EXPECT_NE(scenepack::AddMesh(scenepack::AddMeshFrame(g, 0), mesh, &error), nullptr) << error;
  scenepack::MeshDesc later = mesh;
  // Resetting leaves the field absent, which differs from an empty list: has_indices() must be
  // false for this frame after reading.
  later.indices.reset();
  later.bones.clear();
  later.metadata.reset();
  EXPECT_NE(scenepack::AddMesh(scenepack::AddMeshFrame(g, 33), later, &error), nullptr) << error;

  scenepack::LightDesc lamp;
  lamp.object.name = "Lamp";
  lamp.object.parentName = "Rock";
  lamp.local = Translation(0, 0, 5);
  lamp.type = ScenePack::Light::SPOT;
  lamp.diffuse = {1, 0.9f, 0.8f, 1};
  lamp.specular = {0.5f, 0.5f, 0.5f, 1};
  lamp.ambient = {0.01f, 0.02f, 0.03f, 1};
  lamp.range = 50;
  lamp.falloff = 1;
  lamp.attenConst = 0.5f;
  lamp.attenLinear = 0.25f;
  lamp.attenQuad = 0.125f;
  lamp.theta = 0.3f;
  lamp.phi = 0.6f;
  lamp.excludedObjects = {"Root", "Rock"};
  scenepack::AddLight(&pack, lamp);

  D3DXMATRIX proj;
  D3DXMatrixPerspectiveFovLH(&proj, 0.8f, 16.0f / 9, 0.5f, 900);
  scenepack::ObjectDesc cam;
  cam.name = "Cam";
  scenepack::AddCamera(&pack, cam, Translation(0, -10, 2), proj);

  // Passed by pointer because ambient is optional; a null pointer leaves the field out.
  const D3DCOLORVALUE ambient = {0.1f, 0.2f, 0.3f, 0};
  scenepack::SetEnvironment(&pack, &ambient, {"Rock"});
  pack.set_metadata(R"({"generator":"test"})");
  return pack;
}

// A failed serialization is recorded but does not stop the caller, which then gets whatever is in
// out.
std::string Bytes(const ScenePack::Scene& pack) {
  std::string out, error;
  EXPECT_TRUE(scenepack::Serialize(pack, &out, &error)) << error;
  return out;
}

std::string Floats(const ScenePack::Matrix& m) {
  std::ostringstream s;
  // A space follows every value, the last included, so the expected strings end in one. Default
  // stream precision is six digits, which prints 0.1f as 0.1.
  for (float v : m.values()) s << v << ' ';
  return s.str();
}

std::string Color(const ScenePack::Color& c) {
  std::ostringstream s;
  s << c.r() << ' ' << c.g() << ' ' << c.b() << ' ' << c.a();
  return s.str();
}

// Writes the pack to disk, parses the file and compares twice. The whole-message comparison
// catches loss in reading or writing; the field table also catches a writer helper that put a
// value in the wrong field, since both messages would then agree on the mistake.
TEST(ScenePackRoundTrip, EveryFieldKindReadsBack) {
  const ScenePack::Scene pack = FullPack();
  const std::string dir = dmtest::MakeTempDir("roundtrip");
  const std::string path = dir + "/scene.SSS";
  std::string error;
  ASSERT_TRUE(scenepack::SavePack(pack, path, &error)) << error;
  const std::string file = dmtest::ReadFile(path);
  // An empty buffer parses as a valid empty scene, so an empty file has to be caught here.
  ASSERT_FALSE(file.empty());
  // No temporary file with content may stay beside the pack after a successful save.
  EXPECT_EQ(dmtest::ReadFile(path + ".tmp"), "");

  ScenePack::Scene read;
  ASSERT_TRUE(ParseScenePack(file.data(), file.size(), &read));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(pack, read));

  // One value to read back: a label for failure messages, a getter that turns the value into text,
  // and the text expected. Using text lets numbers, enums, byte strings and presence flags share
  // one table.
  struct Field {
    const char* kind;
    std::function<std::string(const ScenePack::Scene&)> get;
    std::string expected;
  };
  const Field fields[] = {
      {"bytes with zero bytes", [](auto& s) { return s.textureimage(0).data(); }, kImageBytes},
      {"string", [](auto& s) { return s.textureimage(1).name(); }, "rain.dds"},
      {"long bytes", [](auto& s) { return std::to_string(s.textureimage(1).data().size()); }, "300"},
      {"required string", [](auto& s) { return s.material(0).name(); }, "Stone"},
      {"colour", [](auto& s) { return Color(s.material(0).ambient()); }, "0.1 0.2 0.3 0.4"},
      {"colour emissive", [](auto& s) { return Color(s.material(0).emissive()); }, "0 0 0.75 1"},
      {"float", [](auto& s) { return std::to_string(s.material(0).power()); }, "12.500000"},
      {"bool", [](auto& s) { return std::to_string(s.material(0).twosided()); }, "1"},
      {"optional int32", [](auto& s) { return std::to_string(s.material(0).alpharef()); }, "128"},
      {"optional absent", [](auto& s) { return std::to_string(s.material(1).has_alpharef()); }, "0"},
      {"json text", [](auto& s) { return s.material(0).metadata(); },
       R"({"diffuseMixMode":"OVERLAY","diffuseMixIndex":1})"},
      {"map type", [](auto& s) { return s.material(0).texturemap(1).typename_(); }, "DiffuseAlpha"},
      {"map fields",
       [](auto& s) {
         // The getter joins several fields, so one entry checks them together: address modes 42,
         // channel 1, size 256x128, then the metadata.
         const auto& t = s.material(0).texturemap(0);
         return std::to_string(t.addressmodes()) + " " + std::to_string(t.texcoordchannel()) + " " +
                std::to_string(t.width()) + "x" + std::to_string(t.height()) + " " + t.metadata();
       },
       "42 1 256x128 {}"},
      {"repeated string",
       [](auto& s) {
         std::string r;
         for (const auto& t : s.material(0).texturemap(1).texture()) r += t + ";";
         return r;
       },
       "rain.dds;stone.png;rain.dds;"},
      {"transform node", [](auto& s) { return std::to_string(s.geomobject(0).meshframe_size()); }, "0"},
      {"parent", [](auto& s) { return s.geomobject(1).object().parentname(); }, "Root"},
      {"no parent", [](auto& s) { return std::to_string(s.geomobject(0).object().has_parentname()); }, "0"},
      {"negative int32", [](auto& s) { return std::to_string(s.geomobject(1).object().animtimestart()); },
       "-40"},
      {"anim end", [](auto& s) { return std::to_string(s.geomobject(1).object().animtimeend()); }, "400"},
      {"key time", [](auto& s) { return std::to_string(s.geomobject(1).object().matrixframe(1).time()); },
       "40"},
      {"key matrix", [](auto& s) { return Floats(s.geomobject(1).object().matrixframe(1).matrix()); },
       "1 0 0 0 0 1 0 0 0 0 1 0 4 5 6 1 "},
      {"mesh frame time", [](auto& s) { return std::to_string(s.geomobject(1).meshframe(1).time()); }, "33"},
      {"mesh header",
       [](auto& s) {
         // The expected numbers follow from FullPack: the format is 2 + 16 + 256 = 274, three
         // vertices of 32 bytes make 96, and six 16-bit indices make 12.
         const auto& m = s.geomobject(1).meshframe(0).mesh(0);
         return m.materialname() + " " + std::to_string(m.vertexformat()) + " " +
                std::to_string(m.numvertices()) + " " + std::to_string(m.vertices().size()) + " " +
                std::to_string(m.numindices()) + " " + std::to_string(m.indices().size()) + " " +
                m.metadata();
       },
       "Stone 274 3 96 6 12 mesh"},
      {"index bytes little-endian",
       [](auto& s) { return s.geomobject(1).meshframe(0).mesh(0).indices().substr(0, 4); },
       std::string("\x00\x00\x01\x00", 4)},
      {"later frame without indices",
       [](auto& s) { return std::to_string(s.geomobject(1).meshframe(1).mesh(0).has_indices()); }, "0"},
      {"bones",
       [](auto& s) {
         std::string r;
         for (const auto& b : s.geomobject(1).meshframe(0).mesh(0).bone())
           r += b.name() + "=" + std::to_string(b.index()) + ";";
         return r;
       },
       "BoneA=3;BoneB=300;"},
      {"enum", [](auto& s) { return ScenePack::Light::Type_Name(s.light(0).type()); }, "SPOT"},
      {"light floats",
       [](auto& s) {
         const auto& l = s.light(0);
         std::ostringstream o;
         o << l.range() << ' ' << l.falloff() << ' ' << l.attenconst() << ' ' << l.attenlinear() << ' '
           << l.attenquad() << ' ' << l.theta() << ' ' << l.phi();
         return o.str();
       },
       "50 1 0.5 0.25 0.125 0.3 0.6"},
      {"light colours",
       [](auto& s) { return Color(s.light(0).diffuse()) + "|" + Color(s.light(0).ambient()); },
       "1 0.9 0.8 1|0.01 0.02 0.03 1"},
      {"excluded objects",
       [](auto& s) { return s.light(0).excludedobject(0) + "," + s.light(0).excludedobject(1); },
       "Root,Rock"},
      {"light rest pose", [](auto& s) { return Floats(s.light(0).object().matrixframe(0).matrix()); },
       "1 0 0 0 0 1 0 0 0 0 1 0 0 0 5 1 "},
      {"camera", [](auto& s) { return s.camera(0).object().name(); }, "Cam"},
      {"projection _34 and _44",
       [](auto& s) {
         // Values are stored row by row, so index 11 is row 3, column 4 and index 15 is row 4,
         // column 4. A left-handed perspective matrix has 1 and 0 there.
         return std::to_string(s.camera(0).projectionmatrix().values(11)) + " " +
                std::to_string(s.camera(0).projectionmatrix().values(15));
       },
       "1.000000 0.000000"},
      {"environment", [](auto& s) { return Color(s.environment().ambient()); }, "0.1 0.2 0.3 0"},
      {"environment excluded", [](auto& s) { return s.environment().ambientexcludedobject(0); }, "Rock"},
      {"scene metadata", [](auto& s) { return s.metadata(); }, R"({"generator":"test"})"},
  };
  for (const Field& f : fields) EXPECT_EQ(f.get(read), f.expected) << f.kind;

  // The vertex bytes come back as written.
  Vertex back[3];
  const std::string& vb = read.geomobject(1).meshframe(0).mesh(0).vertices();
  ASSERT_EQ(vb.size(), sizeof back);
  // Copied instead of cast, because string storage is not an array of Vertex. The size check above
  // keeps the copy within both buffers.
  std::memcpy(back, vb.data(), sizeof back);
  EXPECT_EQ(back[2].pos[1], 1.0f);
  EXPECT_EQ(back[1].uv[0], 1.0f);
}

TEST(ScenePackRoundTrip, StreamInSmallChunksReadsAlike) {
  const std::string bytes = Bytes(FullPack());
  // Blocks of 7 bytes split tags, lengths, floats and strings across reads; the 300-byte image
  // alone spans more than forty blocks.
  google::protobuf::io::ArrayInputStream stream(bytes.data(), static_cast<int>(bytes.size()), 7);
  ScenePack::Scene read;
  ASSERT_TRUE(ParseScenePack(&stream, &read));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(FullPack(), read));
}

TEST(ScenePackRoundTrip, EmptyPackIsEmptyScene) {
  ScenePack::Scene read;
  // The parser has to clear what the message held before, even when there is no input and the data
  // pointer is null.
  read.add_material()->set_name("left over");
  ASSERT_TRUE(ParseScenePack(nullptr, 0, &read));
  EXPECT_EQ(read.ByteSizeLong(), 0u);
}

// Wire-format helpers for hand-made encodings.
std::string Varint(std::uint64_t v) {
  // Writes seven bits per byte, lowest first, with the high bit set on each byte but the last. For
  // example 300 gives 0xac 0x02: the low seven bits are 0x2c, marked as continued, and 2 remains.
  // The loop tests at the end, so 0 still writes one byte.
  std::string s;
  do {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    if (v) b |= 0x80;
    s.push_back(static_cast<char>(b));
  } while (v);
  return s;
}
std::string Delimited(int field, const std::string& payload) {
  // The key is the field number shifted left by three, plus wire type 2 for length-delimited data.
  // Delimited(1, "Cam") gives 0x0a, 0x03 and the three letters.
  return Varint(static_cast<std::uint64_t>(field) << 3 | 2) + Varint(payload.size()) + payload;
}
std::string Fixed32(float f) {
  // Taking the bits by shifting gives little-endian order, as the wire format demands, on any
  // host. 0.5f is 0x3f000000 and becomes 00 00 00 3f.
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
  return s;
}

// A pack holding one camera whose projection matrix is given as raw Matrix bytes.
std::string CameraPack(const std::string& matrixBytes) {
  // Built from the inside out, since each length prefix needs its finished payload: the name in
  // the object, the object and matrix in the camera, the camera as field 5 of the scene.
  const std::string object = Delimited(1, "Cam");
  const std::string camera = Delimited(1, object) + Delimited(2, matrixBytes);
  return Delimited(5, camera);
}

// Protobuf readers accept a repeated float field either as one key per value or as a single packed
// block. The third encoding uses both for one matrix, eight values each way, and they must be
// joined in order.
TEST(ScenePackMatrix, PackedAndUnpackedEncodingsReadAlike) {
  std::string unpacked, packedPayload, mixed, mixedPacked;
  for (int i = 0; i < 16; ++i) {
    // The byte 0x0d is the key of field 1 with wire type 5, a 32-bit value: 1 * 8 + 5 = 13. The
    // added half makes every value nonzero and is exact in a float, so the comparison needs no
    // tolerance.
    unpacked += std::string("\x0d") + Fixed32(static_cast<float>(i) + 0.5f);
    packedPayload += Fixed32(static_cast<float>(i) + 0.5f);
    if (i < 8)
      mixed += std::string("\x0d") + Fixed32(static_cast<float>(i) + 0.5f);
    else
      mixedPacked += Fixed32(static_cast<float>(i) + 0.5f);
  }
  const std::string encodings[] = {unpacked, Delimited(1, packedPayload), mixed + Delimited(1, mixedPacked)};
  for (const std::string& e : encodings) {
    const std::string bytes = CameraPack(e);
    ScenePack::Scene read;
    ASSERT_TRUE(ParseScenePack(bytes.data(), bytes.size(), &read));
    ASSERT_EQ(read.camera_size(), 1);
    D3DXMATRIX m;
    ConvertMatrix(&m, read.camera(0).projectionmatrix());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i / 4][i % 4], static_cast<float>(i) + 0.5f) << i;
  }
}

// With 5 values, elements 0 to 4 become 1 to 5 and the rest keep their old contents; with 20,
// values 17 to 20 are ignored. A short matrix is therefore not padded, and the caller must fill
// the output beforehand if it needs defaults.
TEST(ScenePackConvert, MatrixFillsAtMostSixteenInOrder) {
  struct Case {
    int count;
  };
  const Case cases[] = {{0}, {5}, {15}, {16}, {20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    ScenePack::Matrix pm;
    for (int i = 0; i < c.count; ++i) pm.add_values(static_cast<float>(i + 1));
    D3DXMATRIX out;
    // No value written is negative, so -7 marks an element that was left alone.
    for (int i = 0; i < 16; ++i) out.m[i / 4][i % 4] = -7.0f;
    EXPECT_EQ(ConvertMatrix(&out, pm), &out);
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(out.m[i / 4][i % 4], i < c.count ? static_cast<float>(i + 1) : -7.0f) << "element " << i;
  }
  // Values 12, 13 and 14 are the translation (_41, _42, _43).
  ScenePack::Matrix t;
  scenepack::SetMatrix(&t, Translation(7, 8, 9));
  D3DXMATRIX m;
  ConvertMatrix(&m, t);
  EXPECT_EQ(m._41, 7.0f);
  EXPECT_EQ(m._42, 8.0f);
  EXPECT_EQ(m._43, 9.0f);
  EXPECT_EQ(t.values(12), 7.0f);
}

TEST(ScenePackConvert, ColorInOrder) {
  ScenePack::Color c;
  scenepack::SetColor(&c, 0.125f, 0.25f, 0.5f, 0.75f);
  D3DCOLORVALUE out = {9, 9, 9, 9};
  EXPECT_EQ(ConvertColor(&out, c), &out);
  EXPECT_EQ(out.r, 0.125f);
  EXPECT_EQ(out.g, 0.25f);
  EXPECT_EQ(out.b, 0.5f);
  EXPECT_EQ(out.a, 0.75f);
  const ScenePack::Color absent;  // unset fields read as 0
  // The output still holds the colour converted above, so reading zeros shows that absent fields
  // are written and not skipped, unlike a short matrix.
  ConvertColor(&out, absent);
  EXPECT_EQ(out.r, 0.0f);
  EXPECT_EQ(out.a, 0.0f);
}

TEST(ScenePackDamage, EveryTruncationIsRejectedOrAWholePack) {
  const std::string bytes = Bytes(FullPack());
  int rejected = 0;
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    ScenePack::Scene read;
    // The prefix gets a block of its own, so a read past the cut leaves the allocation instead of
    // landing unnoticed in the rest of the pack.
    const std::vector<char> copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    if (ParseScenePack(copy.data(), copy.size(), &read)) {
      // Accepted only where the cut falls between whole items: the pack then reads back exactly.
      EXPECT_EQ(read.SerializeAsString(), bytes.substr(0, n)) << "cut at " << n;
    } else {
      ++rejected;
    }
  }
  // Cuts between items are few: images, materials, objects, light, camera, environment.
  EXPECT_GT(rejected, static_cast<int>(bytes.size()) - 12);
}

TEST(ScenePackDamage, TruncatedPackKeepsWhatWasRead) {
  const ScenePack::Scene pack = FullPack();
  const std::string bytes = Bytes(pack);
  // Cut inside the camera, the last item before the environment.
  ScenePack::Scene upToCamera = pack;
  upToCamera.clear_camera();
  upToCamera.clear_environment();
  upToCamera.clear_metadata();
  // Fields are written in ascending number order, so the size of the pack without the camera and
  // what follows it is the offset where the camera begins.
  const std::size_t cameraStart = upToCamera.ByteSizeLong();
  ScenePack::Scene read;
  // Ten bytes further is past the camera's tag and length but well inside its contents, which
  // include two matrices.
  EXPECT_FALSE(ParseScenePack(bytes.data(), cameraStart + 10, &read));
  EXPECT_EQ(read.textureimage_size(), 2);
  EXPECT_EQ(read.material_size(), 2);
  EXPECT_EQ(read.geomobject_size(), 2);
  EXPECT_EQ(read.light_size(), 1);
  EXPECT_EQ(read.light(0).object().name(), "Lamp");
  EXPECT_EQ(read.camera_size(), 1);  // the damaged item, as far as it was read
  EXPECT_FALSE(read.has_environment());
}

// A pack with one light of the given type number and valid colours.
std::string LightPack(int type) {
  std::string color;
  // Keys for fields 1 to 4 with wire type 5, giving the four colour channels of 0.5 each.
  for (int f = 1; f <= 4; ++f) color += Varint(static_cast<std::uint64_t>(f) << 3 | 5) + Fixed32(0.5f);
  // The byte 0x10 is the key of field 2 with wire type 0, a varint, which carries the type number.
  // Everything else in the light is complete, so only that number can decide whether the pack is
  // accepted.
  const std::string light = Delimited(1, Delimited(1, "L")) + "\x10" +
                            Varint(static_cast<std::uint64_t>(type)) + Delimited(3, color) +
                            Delimited(4, color) + Delimited(5, color);
  return Delimited(4, light);
}

TEST(ScenePackDamage, GarbageIsRejected) {
  std::string missingName;
  {
    ScenePack::Scene partial;
    partial.add_material()->set_power(3);
    // The ordinary serializer refuses a message with unset required fields; the partial one writes
    // it anyway, which yields input for the parser to refuse.
    ASSERT_TRUE(partial.SerializePartialToString(&missingName));
  }
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Lengths are spelled out where the bytes may include zeros. The first oversized length decodes
  // to 268435455 with two bytes left. The nested one claims 64 with two left, although the length
  // around it is right. A varint may take ten bytes at most, so eleven continued bytes can never
  // end properly.
  const Case cases[] = {
      {"wire type 7", std::string("\x0f\x01", 2)},
      // An empty environment item, then a tag that stops the library's parse without an error.
      {"end-group tag at top level", std::string("\x32\x00\x0c\x32\x00", 5)},
      {"zero tag", std::string("\x32\x00\x00\x32\x00", 5)},
      {"length past the end", std::string("\x0a\xff\xff\xff\x7f\x01\x02", 7)},
      {"length past the end, nested", Delimited(2, std::string("\x0a\x40xy", 4))},
      {"varint of eleven bytes", std::string("\x38") + std::string(11, '\xff')},
      {"missing required field", missingName},
      {"unknown light type", LightPack(7)},
      {"all ones", std::string(64, '\xff')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScenePack::Scene read;
    EXPECT_FALSE(ParseScenePack(c.bytes.data(), c.bytes.size(), &read));
  }
  // The same items without the stray tag, and a light of a known type, are valid packs.
  ScenePack::Scene read;
  const std::string light = LightPack(2);
  ASSERT_TRUE(ParseScenePack(light.data(), light.size(), &read));
  EXPECT_EQ(read.light(0).type(), ScenePack::Light::DIRECTIONAL);
  // Two empty environment items are legal: a singular message field that appears twice is merged,
  // and it counts as present even with no content.
  EXPECT_TRUE(ParseScenePack("\x32\x00\x32\x00", 4, &read));
  EXPECT_TRUE(read.has_environment());

  // What a pack with a missing field holds is still read.
  EXPECT_FALSE(ParseScenePack(missingName.data(), missingName.size(), &read));
  ASSERT_EQ(read.material_size(), 1);
  EXPECT_EQ(read.material(0).power(), 3.0f);

  // Random bytes never crash; most are rejected.
  std::uint32_t seed = 12345;
  int accepted = 0;
  for (int round = 0; round < 200; ++round) {
    std::string junk(1 + round % 97, '\0');
    for (char& ch : junk) {
      // Unsigned arithmetic wraps by definition. The top byte is used because the low bits of such
      // a generator repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      ch = static_cast<char>(seed >> 24);
    }
    ScenePack::Scene r;
    accepted += ParseScenePack(junk.data(), junk.size(), &r);
  }
  // Some junk is legitimately valid, such as a well-formed field with an unknown number, so the
  // limit is a share of the rounds and not zero.
  EXPECT_LT(accepted, 20);
}

TEST(ScenePackWriter, RefusesInconsistentInput) {
  std::string error;
  ScenePack::Scene pack;
  scenepack::ObjectDesc desc;
  desc.name = "G";
  ScenePack::GeomObject* g = scenepack::AddGeomObject(&pack, desc, Translation(0, 0, 0));
  ScenePack::MeshFrame* frame = scenepack::AddMeshFrame(g, 0);
  const float data[12] = {};
  scenepack::MeshDesc mesh;
  mesh.fvf = D3DFVF_XYZ;
  mesh.vertices = data;
  mesh.vertexBytes = sizeof data;
  mesh.vertexCount = 3;  // 36 bytes wanted, 48 given
  EXPECT_EQ(scenepack::AddMesh(frame, mesh, &error), nullptr);
  EXPECT_NE(error.find("48 vertex bytes"), std::string::npos) << error;
  // Four vertices of 12 bytes match the 48 given, so the next refusal can only come from the
  // indices.
  mesh.vertexCount = 4;
  // With four vertices the valid indices are 0 to 3, so 4 is the first one out of range and the 3
  // used below is the last one allowed.
  mesh.indices = std::vector<std::uint16_t>{0, 1, 4};
  // Cleared so that text from the earlier refusal cannot satisfy the next search.
  error.clear();
  EXPECT_EQ(scenepack::AddMesh(frame, mesh, &error), nullptr);
  EXPECT_NE(error.find("index"), std::string::npos) << error;
  mesh.indices = std::vector<std::uint16_t>{0, 1, 3};
  EXPECT_NE(scenepack::AddMesh(frame, mesh, &error), nullptr);
  // Only the accepted mesh is in the frame; the two refused calls added nothing.
  EXPECT_EQ(frame->mesh_size(), 1);

  // A message with a required field unset is not written.
  pack.add_material()->set_name("NoColours");
  std::string out;
  EXPECT_FALSE(scenepack::Serialize(pack, &out, &error));
  EXPECT_NE(error.find("diffuse"), std::string::npos) << error;
  const std::string dir = dmtest::MakeTempDir("writer");
  EXPECT_FALSE(scenepack::SavePack(pack, dir + "/bad.SSS", &error));
  // The refused save leaves no content under the target name.
  EXPECT_EQ(dmtest::ReadFile(dir + "/bad.SSS"), "");
  // With the incomplete material gone the pack is valid again, so the next failure comes from the
  // path. SavePack does not create missing folders.
  pack.mutable_material()->RemoveLast();
  EXPECT_FALSE(scenepack::SavePack(pack, dir + "/no/such/folder/p.SSS", &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  EXPECT_TRUE(scenepack::SavePack(pack, dir + "/ok.SSS", &error)) << error;

  EXPECT_EQ(scenepack::AddImageFile(&pack, "x.png", dir + "/missing.png", &error), nullptr);
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  // The file is taken as raw bytes without checking that it is an image, so a saved pack serves as
  // well. It lands at index 0, which shows that the failed call above added no entry.
  ASSERT_NE(scenepack::AddImageFile(&pack, "ok", dir + "/ok.SSS", &error), nullptr);
  EXPECT_EQ(pack.textureimage(0).data(), dmtest::ReadFile(dir + "/ok.SSS"));

  // Environment without ambient.
  scenepack::SetEnvironment(&pack, nullptr, {"A", "B"});
  EXPECT_FALSE(pack.environment().has_ambient());
  EXPECT_EQ(pack.environment().ambientexcludedobject_size(), 2);
}

}  // namespace
