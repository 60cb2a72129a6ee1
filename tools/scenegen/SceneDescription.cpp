// Reading a scene description into a scene pack: materials with their maps and images, objects with shapes,
// key frames and creatures, lights and cameras. Every count is bounded and every value checked.
#include "SceneDescription.h"

#include <ScenePackWriter.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "Creatures.h"
#include "MeshBuilders.h"

namespace scenegen {

namespace {

using nlohmann::json;

// Turns a JSON text into a scene pack and reports the first failure with its place in the
// description. BuildScenePack parses the text and runs a PackBuilder, whose methods read values
// through small checked readers: a missing optional key gives a fallback, a wrong type or range
// throws. BuildShape and Placement turn shape entries into geometry, which AddMesh packs.
// Materials have to be read before objects, because AddMesh looks up what a mesh's material needs.
// Objects, creature bones, lights and cameras share one set of names, so a name can stand for one
// of them only.
constexpr float kDegrees = 3.14159265358979f / 180.0f;
constexpr std::size_t kMaxItems = 4096;  // objects, materials, lights, cameras, shapes of a list
constexpr std::size_t kMaxKeys = 1024;   // key frames of an object
// Bounds the sum over a creature's segments, not only a single segment.
constexpr int kMaxFrames = 512;          // vertex-animation frames of a creature
constexpr int kMaxRepeat = 256;          // copies of one shape
// Frame n starts at n * 33 ms, so the last of 512 frames starts at 16863 ms.
constexpr int kFrameStepMs = 33;         // vertex-animation frame step

// A failure with its place in the description.
struct Error {
  // Error does not derive from std::exception, so BuildScenePack catches it by its own type.
  std::string text;
};

// As this does not return, Creature may leave `kind` unset in its last branch.
[[noreturn]] void Throw(const std::string& where, const std::string& text) {
  throw Error{where + ": " + text};
}

// A value that is not an object looks like one without keys, so a stray number in a list of
// objects fails at its first required key. A key with an explicit null is found, and then fails
// the reader's type test instead of taking the fallback.
const json* Find(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

float Number(const json& j, const char* key, float fallback, const std::string& where) {
  const json* v = Find(j, key);
  if (!v) return fallback;
  if (!v->is_number()) Throw(where, std::string("\"") + key + "\" must be a number");
  const double d = v->get<double>();
  // Tested as a double, before narrowing to float loses precision.
  if (!std::isfinite(d) || std::fabs(d) > 1e9) Throw(where, std::string("\"") + key + "\" is out of range");
  return static_cast<float>(d);
}

// The range applies to a value that is present; the fallback is returned untested. Keys relies on
// this by passing a fallback below its own lower limit.
int Integer(const json& j, const char* key, int fallback, int lo, int hi, const std::string& where) {
  const json* v = Find(j, key);
  if (!v) return fallback;
  if (!v->is_number_integer()) Throw(where, std::string("\"") + key + "\" must be an integer");
  // Read as 64 bits so that 4294967297 fails the range test rather than narrowing to 1.
  const long long i = v->get<long long>();
  if (i < lo || i > hi) {
    Throw(where, std::string("\"") + key + "\" must be " + std::to_string(lo) + " to " + std::to_string(hi));
  }
  return static_cast<int>(i);
}

bool Flag(const json& j, const char* key, bool fallback, const std::string& where) {
  const json* v = Find(j, key);
  if (!v) return fallback;
  if (!v->is_boolean()) Throw(where, std::string("\"") + key + "\" must be true or false");
  return v->get<bool>();
}

// `required` covers a missing key only. An empty text passes, so Material and Name test for it
// themselves.
std::string Text(const json& j, const char* key, const std::string& where, bool required,
                 const std::string& fallback = "") {
  const json* v = Find(j, key);
  if (!v) {
    if (required) Throw(where, std::string("\"") + key + "\" is missing");
    return fallback;
  }
  if (!v->is_string()) Throw(where, std::string("\"") + key + "\" must be a text");
  return v->get<std::string>();
}

// Returns a reference into j, or to a shared empty list when the key is missing, so callers can
// loop without a test. The result is valid as long as j is.
const json& List(const json& j, const char* key, const std::string& where) {
  static const json empty = json::array();
  const json* v = Find(j, key);
  if (!v) return empty;
  if (!v->is_array()) Throw(where, std::string("\"") + key + "\" must be a list");
  if (v->size() > kMaxItems) Throw(where, std::string("\"") + key + "\" has too many entries");
  return *v;
}

// Checks the count before the values, so callers may index up to `lo` entries without a test of
// their own.
std::vector<float> Numbers(const json& v, std::size_t lo, std::size_t hi, const std::string& where) {
  if (!v.is_array() || v.size() < lo || v.size() > hi) {
    Throw(where, "expected a list of " + std::to_string(lo) + (lo == hi ? "" : " to " + std::to_string(hi)) +
                     " numbers");
  }
  std::vector<float> out;
  for (const json& e : v) {
    if (!e.is_number()) Throw(where, "expected numbers");
    const double d = e.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 1e9) Throw(where, "number out of range");
    out.push_back(static_cast<float>(d));
  }
  return out;
}

D3DXVECTOR3 Vec3(const json& j, const char* key, const D3DXVECTOR3& fallback, const std::string& where) {
  const json* v = Find(j, key);
  if (!v) return fallback;
  // The key is added to the place, so a failure reads like: object "door".position: expected a
  // list of 3 numbers.
  const std::vector<float> f = Numbers(*v, 3, 3, where + "." + key);
  return D3DXVECTOR3(f[0], f[1], f[2]);
}

D3DCOLORVALUE Colour(const json& j, const char* key, const D3DCOLORVALUE& fallback,
                     const std::string& where) {
  const json* v = Find(j, key);
  if (!v) return fallback;
  const std::vector<float> f = Numbers(*v, 3, 4, where + "." + key);
  // Three numbers give an opaque colour. The components are not limited to 0..1.
  return D3DCOLORVALUE{f[0], f[1], f[2], f.size() > 3 ? f[3] : 1.0f};
}

std::optional<std::string> Metadata(const json& j, const std::string& where) {
  const json* v = Find(j, "metadata");
  if (!v) return std::nullopt;
  if (!v->is_object()) Throw(where, "\"metadata\" must be an object");
  // Stored as compact JSON text, so the spacing of the description is not kept.
  return v->dump();
}

// Scale, then rotation about x, y and z (degrees, in that order), then translation.
D3DXMATRIX Placement(const json& j, const std::string& where) {
  const D3DXVECTOR3 pos = Vec3(j, "position", D3DXVECTOR3(0, 0, 0), where);
  const D3DXVECTOR3 rot = Vec3(j, "rotation", D3DXVECTOR3(0, 0, 0), where);
  D3DXVECTOR3 scale(1, 1, 1);
  // A single number scales all three axes alike, a list scales each on its own.
  if (const json* s = Find(j, "scale")) {
    if (s->is_number()) {
      const float f = Number(j, "scale", 1, where);
      scale = D3DXVECTOR3(f, f, f);
    } else {
      scale = Vec3(j, "scale", scale, where);
    }
    // Shapes need an invertible matrix for their normals. Negative factors pass: they mirror, and
    // MeshData::Transform then turns the faces back.
    if (scale.x == 0 || scale.y == 0 || scale.z == 0) Throw(where, "a scale of 0 flattens the object");
  }
  D3DXMATRIX s, rx, ry, rz, t;
  D3DXMatrixScaling(&s, scale.x, scale.y, scale.z);
  D3DXMatrixRotationX(&rx, rot.x * kDegrees);
  D3DXMatrixRotationY(&ry, rot.y * kDegrees);
  D3DXMatrixRotationZ(&rz, rot.z * kDegrees);
  D3DXMatrixTranslation(&t, pos.x, pos.y, pos.z);
  // Vectors are rows here, so the leftmost matrix acts first. With scale 2, rotation z 90 and
  // position (10, 0, 0), the point (1, 0, 0) goes to (2, 0, 0), then (0, 2, 0), then (10, 2, 0).
  return s * rx * ry * rz * t;
}

// A frame whose z row points along `forward` (cameras look along local +z), with x level.
D3DXMATRIX Facing(const D3DXVECTOR3& position, const D3DXVECTOR3& forwardIn, const std::string& where) {
  D3DXVECTOR3 forward;
  if (!(D3DXVec3Length(&forwardIn) > 1e-6f)) Throw(where, "the view direction has no length");
  D3DXVec3Normalize(&forward, &forwardIn);
  D3DXVECTOR3 up(0, 0, 1), right, trueUp;
  // Within about 2.6 degrees of the vertical, z and the view direction are almost parallel and
  // their cross product is close to zero, so y serves as up.
  if (std::fabs(forward.z) > 0.999f) up = D3DXVECTOR3(0, 1, 0);
  D3DXVec3Cross(&right, &up, &forward);
  D3DXVec3Normalize(&right, &right);
  // Already of unit length, since forward and right are perpendicular unit vectors.
  D3DXVec3Cross(&trueUp, &forward, &right);
  // The rows are x, y, z axis and position. A forward of (0, 1, 0) gives x = (-1, 0, 0) and y =
  // (0, 0, 1).
  return D3DXMATRIX(right.x, right.y, right.z, 0, trueUp.x, trueUp.y, trueUp.z, 0, forward.x, forward.y,
                    forward.z, 0, position.x, position.y, position.z, 1);
}

// Unlike List, this treats a missing key as a failure, because an outline or profile has no
// default. An empty list passes on to the shape builder.
std::vector<D3DXVECTOR2> Points(const json& j, const char* key, const std::string& where) {
  const json* v = Find(j, key);
  if (!v || !v->is_array() || v->size() > 256)
    Throw(where, std::string("\"") + key + "\" must be a list of at most 256 points");
  std::vector<D3DXVECTOR2> out;
  for (const json& p : *v) {
    const std::vector<float> f = Numbers(p, 2, 2, where + "." + key);
    out.emplace_back(f[0], f[1]);
  }
  return out;
}

TreeDesc ReadTree(const json& j, const std::string& where) {
  TreeDesc t;
  t.seed = static_cast<std::uint32_t>(Integer(j, "seed", 1, 0, 1 << 30, where));
  t.height = Number(j, "height", t.height, where);
  t.radius = Number(j, "radius", t.radius, where);
  // Levels and branches multiply: four generations below the trunk with 6 children each already
  // mean 6 * 6 * 6 * 6 = 1296 twigs, hence the low limits.
  t.levels = Integer(j, "levels", t.levels, 1, 5, where);
  t.branches = Integer(j, "branches", t.branches, 1, 6, where);
  t.sides = Integer(j, "sides", t.sides, 3, 32, where);
  t.leafCards = Integer(j, "leafCards", t.leafCards, 0, 16, where);
  t.leafSize = Number(j, "leafSize", t.leafSize, where);
  return t;
}

// Callers pass the builder call as `ok` and the text it fills as `error`. The text is taken by
// reference, so it is read after the builder has written it, whatever the order in which the
// arguments are evaluated.
void Check(bool ok, const std::string& where, const std::string& error) {
  if (!ok) Throw(where, error);
}

// One shape in its own space.
MeshData BuildShape(const json& j, const std::string& where) {
  const std::string kind = Text(j, "shape", where, true);
  MeshData m;
  std::string error;
  // Read for every shape, but only box, prism, wall and roof use it; the others lay out their UVs
  // without it.
  const float uvScale = Number(j, "uvScale", 100, where);
  if (kind == "box") {
    Check(BuildBox(Vec3(j, "size", D3DXVECTOR3(100, 100, 100), where), Number(j, "bevel", 0, where), uvScale,
                   &m, &error),
          where, error);
  } else if (kind == "prism") {
    Check(BuildPrism(Points(j, "outline", where), Number(j, "height", 100, where),
                     Number(j, "bevel", 0, where), uvScale, &m, &error),
          where, error);
  } else if (kind == "wall") {
    std::vector<Opening> openings;
    for (const json& o : List(j, "openings", where)) {
      // The four numbers follow the order of Opening: x0, z0, x1, z1.
      const std::vector<float> f = Numbers(o, 4, 4, where + ".openings");
      openings.push_back({f[0], f[1], f[2], f[3]});
    }
    Check(BuildWall(Number(j, "width", 100, where), Number(j, "height", 100, where),
                    Number(j, "thickness", 20, where), openings, uvScale, &m, &error),
          where, error);
  } else if (kind == "roof") {
    Check(BuildGableRoof(Number(j, "span", 100, where), Number(j, "length", 100, where),
                         Number(j, "rise", 50, where), Number(j, "thickness", 10, where),
                         Number(j, "overhang", 0, where), uvScale, &m, &error),
          where, error);
  } else if (kind == "lathe") {
    Check(BuildLathe(Points(j, "profile", where), Integer(j, "segments", 16, 3, kMaxSegments, where),
                     Flag(j, "inside", false, where), &m, &error),
          where, error);
  } else if (kind == "terrain") {
    TerrainDesc t;
    // Vec3 wants three numbers, so a size needs a third one here although it is ignored; the same
    // holds for water.
    const D3DXVECTOR3 size = Vec3(j, "size", D3DXVECTOR3(t.sizeX, t.sizeY, 0), where);
    t.sizeX = size.x;
    t.sizeY = size.y;
    t.cells = Integer(j, "cells", t.cells, 1, kMaxCells, where);
    t.hills = Number(j, "hills", t.hills, where);
    t.hillScale = Number(j, "hillScale", t.hillScale, where);
    t.seed = static_cast<std::uint32_t>(Integer(j, "seed", 1, 0, 1 << 30, where));
    // Packs centre and radius into one list: [200, -300, 500] is a pond of radius 500 about (200,
    // -300). Without the key the radius is 0.
    const D3DXVECTOR3 pond = Vec3(j, "pond", D3DXVECTOR3(0, 0, 0), where);
    t.pondX = pond.x;
    t.pondY = pond.y;
    t.pondRadius = pond.z;
    t.pondDepth = Number(j, "pondDepth", 0, where);
    t.tiles = Number(j, "tiles", t.tiles, where);
    Check(BuildTerrain(t, &m, &error), where, error);
  } else if (kind == "water") {
    const D3DXVECTOR3 size = Vec3(j, "size", D3DXVECTOR3(1000, 1000, 0), where);
    Check(BuildWaterSurface(size.x, size.y, Integer(j, "cells", 8, 1, kMaxCells, where),
                            Number(j, "tiles", 4, where), &m, &error),
          where, error);
  } else if (kind == "sky") {
    Check(BuildSkyDome(Number(j, "radius", 100000, where), Number(j, "lowest", 10, where),
                       Integer(j, "rings", 12, 2, kMaxSegments, where),
                       Integer(j, "segments", 24, 3, kMaxSegments, where), &m, &error),
          where, error);
  } else if (kind == "billboard") {
    Check(BuildBillboard(Number(j, "width", 100, where), Number(j, "height", 100, where),
                         Number(j, "bottom", 0, where), &m, &error),
          where, error);
  } else if (kind == "tree_bark" || kind == "tree_leaves") {
    // The builder makes both parts, but a shape yields one of them. A whole tree therefore takes
    // two shapes with the same seed and settings, which also lets bark and leaves have different
    // materials.
    MeshData bark, leaves;
    Check(BuildTree(ReadTree(j, where), &bark, &leaves, &error), where, error);
    m = kind == "tree_bark" ? bark : leaves;
  } else {
    Throw(where, "unknown shape \"" + kind + "\"");
  }
  // Multiplies the UVs the builder made, so it acts on top of uvScale or tiles. Set 1 is left
  // alone.
  if (const json* r = Find(j, "uvRepeat")) {
    const std::vector<float> f = Numbers(*r, 2, 2, where + ".uvRepeat");
    m.ScaleUv(0, f[0], f[1]);
  }
  // Tests a single shape before it is copied; Shapes tests again as the copies add up.
  if (m.vertices.size() > kMaxMeshVertices) Throw(where, "the shape has more than 65535 vertices");
  return m;
}

// Which UV sets the material's maps read (highest channel + 1) and whether it has a bump map.
struct MaterialNeeds {
  int uvSets = 1;
  bool bump = false;
};

// Carries one run of a build: Build is called once, and the sets of names and images fill up as it
// goes. It keeps a reference to the options and a pointer to the pack, so both must outlive it.
class PackBuilder {
 public:
  PackBuilder(const BuildOptions& options, ScenePack::Scene* pack) : options_(options), pack_(pack) {}

  void Build(const json& root) {
    if (!root.is_object()) Throw("description", "must be a JSON object");
    // The results are dropped on purpose: this makes a wrong type or an overlong list fail before
    // anything is written.
    for (const char* key : {"materials", "objects", "lights", "cameras"}) List(root, key, "description");
    if (const json* meta = Find(root, "metadata")) {
      if (!meta->is_object()) Throw("description", "\"metadata\" must be an object");
      pack_->set_metadata(meta->dump());
    }
    for (const json& m : List(root, "materials", "description")) Material(m);
    std::size_t index = 0;
    // The index labels an entry until its name is known; messages after that use the name.
    for (const json& o : List(root, "objects", "description"))
      Object(o, "objects[" + std::to_string(index++) + "]");
    index = 0;
    for (const json& l : List(root, "lights", "description"))
      Light(l, "lights[" + std::to_string(index++) + "]");
    index = 0;
    for (const json& c : List(root, "cameras", "description"))
      Camera(c, "cameras[" + std::to_string(index++) + "]");
    if (const json* env = Find(root, "environment")) {
      const std::string where = "environment";
      std::vector<std::string> excluded;
      for (const json& e : List(*env, "excluded", where)) {
        if (!e.is_string()) Throw(where, "\"excluded\" must list names");
        excluded.push_back(e.get<std::string>());
      }
      const D3DCOLORVALUE ambient = Colour(*env, "ambient", D3DCOLORVALUE{0, 0, 0, 1}, where);
      // Without an "ambient" key a null pointer is passed, so the fallback colour above is not
      // taken for a real setting.
      scenepack::SetEnvironment(pack_, Find(*env, "ambient") ? &ambient : nullptr, excluded);
    }
    // Images go first in the pack, in the order the materials name them.
    ScenePack::Scene ordered;
    for (const std::string& name : imageOrder_) {
      std::string error;
      // Material has already refused names with separators or "..", so this is an entry directly
      // in the texture folder.
      const std::filesystem::path path = std::filesystem::path(options_.textureDir) / name;
      if (!scenepack::AddImageFile(&ordered, name, path.string(), &error)) Throw("texture " + name, error);
    }
    // Merging appends repeated fields and copies the set single ones, so all that was written to
    // pack_ follows behind the images. The swap then puts the result into the caller's message.
    ordered.MergeFrom(*pack_);
    pack_->Swap(&ordered);
  }

 private:
  // Writes a material and records what its maps ask of a mesh. Materials have their own names,
  // kept in needs_, so an object may be called the same as a material.
  void Material(const json& j) {
    const std::string name = Text(j, "name", "material", true);
    const std::string where = "material \"" + name + "\"";
    if (name.empty()) Throw(where, "a material needs a name");
    if (needs_.count(name)) Throw(where, "is defined twice");
    scenepack::MaterialDesc d;
    d.name = name;
    d.diffuse = Colour(j, "diffuse", d.diffuse, where);
    // Falls back to the diffuse colour just read, not to the descriptor's own ambient, so a
    // material with only "diffuse" gets the same colour for both.
    d.ambient = Colour(j, "ambient", d.diffuse, where);
    d.specular = Colour(j, "specular", d.specular, where);
    d.emissive = Colour(j, "emissive", d.emissive, where);
    d.power = Number(j, "power", 0, where);
    d.twoSided = Flag(j, "twoSided", false, where);
    // Set only if the key is there, which leaves the descriptor's default in place otherwise. The
    // 0 passed as fallback is thus never returned.
    if (Find(j, "alphaRef")) d.alphaRef = Integer(j, "alphaRef", 0, 0, 255, where);
    d.metadata = Metadata(j, where);
    ScenePack::Material* material = scenepack::AddMaterial(pack_, d);
    MaterialNeeds needs;
    static const std::set<std::string> kSlots = {"Diffuse",     "Diffuse2",   "Diffuse3", "Bump",
                                                 "Environment", "Alpha",      "Light",    "DiffuseAlpha",
                                                 "EnvAlpha",    "Projection", "Specular"};
    for (const json& m : List(j, "maps", where)) {
      scenepack::TextureMapDesc map;
      map.typeName = Text(m, "slot", where, true);
      if (!kSlots.count(map.typeName)) Throw(where, "unknown map slot \"" + map.typeName + "\"");
      map.texCoordChannel = Integer(m, "channel", 0, 0, 1, where);
      if (Find(m, "address")) map.addressModes = Integer(m, "address", 0, 0, 0xFFFF, where);
      for (const json& t : List(m, "textures", where)) {
        if (!t.is_string()) Throw(where, "\"textures\" must list file names");
        const std::string file = t.get<std::string>();
        // Allows "bark.tga" but refuses "../bark.tga", "c:bark.tga" and also "bark..tga", as any
        // double dot counts.
        if (file.empty() || file.find_first_of("/\\:") != std::string::npos ||
            file.find("..") != std::string::npos) {
          Throw(where, "texture \"" + file + "\" must be a plain file name");
        }
        map.textures.push_back(file);
        // insert reports true only for a file's first mention, so a texture shared by several
        // materials is embedded once. Without embedding, the map still names the file but no image
        // is added.
        if (options_.embedTextures && images_.insert(file).second) imageOrder_.push_back(file);
      }
      if (map.textures.empty()) Throw(where, "a map needs at least one texture");
      scenepack::AddTextureMap(material, map);
      // Channels count from 0, so a map on channel 1 asks for 2 sets.
      needs.uvSets = std::max(needs.uvSets, map.texCoordChannel + 1);
      needs.bump = needs.bump || map.typeName == "Bump";
    }
    needs_[name] = needs;
  }

  // Tests and registers in one step. ObjectProps calls it for objects, lights and cameras,
  // Creature for its bones.
  void Name(const std::string& name, const std::string& where) {
    if (name.empty()) Throw(where, "an object needs a name");
    if (!names_.insert(name).second) Throw(where, "the name \"" + name + "\" is used twice");
  }

  scenepack::ObjectDesc ObjectProps(const json& j, const std::string& where) {
    scenepack::ObjectDesc d;
    d.name = Text(j, "name", where, true);
    Name(d.name, where);
    // The parent is not looked up, so it may stand later in the list.
    if (Find(j, "parent")) d.parentName = Text(j, "parent", where, true);
    if (const json* range = Find(j, "animTime")) {
      const std::vector<float> f = Numbers(*range, 2, 2, where + ".animTime");
      if (!(f[1] > f[0]) || f[0] < 0) Throw(where, "\"animTime\" must run forward from 0 or later");
      // Fractions are cut off: [0, 1500.7] becomes 0 to 1500.
      d.animTimeStart = static_cast<int>(f[0]);
      d.animTimeEnd = static_cast<int>(f[1]);
    }
    d.metadata = Metadata(j, where);
    return d;
  }

  // Key frames after the rest pose: strictly increasing times above 0.
  template <typename MakeMatrix>
  void Keys(const json& j, ScenePack::ObjectProperties* props, const std::string& where, MakeMatrix make) {
    const json& keys = List(j, "keys", where);
    if (keys.size() > kMaxKeys) Throw(where, "too many keys");
    int last = 0;
    for (const json& k : keys) {
      // A missing time gives -1, which Integer returns untested and the next line refuses, because
      // `last` starts at 0.
      const int time = Integer(k, "time", -1, 1, 1 << 30, where + ".keys");
      if (time <= last) Throw(where, "key times must grow and lie after 0");
      last = time;
      scenepack::AddMatrixKey(props, time, make(k));
    }
    // An explicit "animTime" wins; otherwise the range runs from 0 to the last key.
    if (!keys.empty() && !props->has_animtimeend()) {
      props->set_animtimestart(0);
      props->set_animtimeend(last);
    }
  }

  // A mesh of a frame; later frames of a vertex animation leave the indices out, as the first frame's
  // triangles serve them all.
  void AddMesh(ScenePack::MeshFrame* frame, const std::string& material, MeshData mesh,
               const std::string& where, const std::vector<std::pair<std::string, int>>& bones = {},
               bool withIndices = true) {
    // Fails for a material that is not in the description, which is why Build reads all materials
    // first.
    auto it = needs_.find(material);
    if (it == needs_.end()) Throw(where, "unknown material \"" + material + "\"");
    // Has to come before packing, since FvfOf and PackVertices follow uvSets. The mesh is passed
    // by value, so the caller's copy keeps its single set.
    if (it->second.uvSets > 1 && mesh.uvSets < 2) mesh.CopyUvToSecondSet();
    if (mesh.vertices.empty() || mesh.indices.empty()) Throw(where, "the mesh is empty");
    if (mesh.vertices.size() > kMaxMeshVertices) Throw(where, "the mesh has more than 65535 vertices");
    const std::vector<std::uint8_t> bytes = PackVertices(mesh);
    scenepack::MeshDesc d;
    d.materialName = material;
    d.fvf = FvfOf(mesh);
    // The descriptor holds a bare pointer, so `bytes` must live until scenepack::AddMesh has
    // returned.
    d.vertices = bytes.data();
    d.vertexBytes = bytes.size();
    d.vertexCount = mesh.vertices.size();
    // The narrowing loses nothing: with at most 65535 vertices the highest index is 65534.
    if (withIndices) d.indices = std::vector<std::uint16_t>(mesh.indices.begin(), mesh.indices.end());
    d.bones = bones;
    std::string error;
    if (!scenepack::AddMesh(frame, d, &error)) Throw(where, error);
  }

  // Joins all shapes of an entry into one mesh, which then has one material. Each shape is built
  // once and copied for its repeats.
  MeshData Shapes(const json& m, const std::string& where) {
    MeshData mesh;
    mesh.uvSets = 1;
    const json& shapes = List(m, "shapes", where);
    if (shapes.empty()) Throw(where, "a mesh needs shapes");
    for (const json& s : shapes) {
      const MeshData shape = BuildShape(s, where);
      const D3DXMATRIX place = Placement(s, where);
      int count = 1;
      D3DXVECTOR3 step(0, 0, 0);
      if (const json* r = Find(s, "repeat")) {
        count = Integer(*r, "count", 1, 1, kMaxRepeat, where + ".repeat");
        step = Vec3(*r, "step", step, where + ".repeat");
      }
      for (int c = 0; c < count; ++c) {
        MeshData copy = shape;
        D3DXMATRIX shift;
        D3DXMatrixTranslation(&shift, step.x * static_cast<float>(c), step.y * static_cast<float>(c),
                              step.z * static_cast<float>(c));
        // The shift comes after the placement, so the step is measured in the mesh's space,
        // untouched by the shape's own scale and rotation. A step of (100, 0, 0) with count 3
        // gives offsets 0, 100 and 200.
        copy.Transform(place * shift);
        mesh.Append(copy);
        // Tested after each copy so that growth stops early; 256 copies of a full shape would
        // otherwise reach almost 17 million vertices.
        if (mesh.vertices.size() > kMaxMeshVertices) Throw(where, "the mesh has more than 65535 vertices");
      }
    }
    // Done after all shapes are joined, so normals are also smoothed where different shapes or
    // copies touch.
    if (Flag(m, "smooth", false, where)) SmoothNormals(&mesh);
    return mesh;
  }

  // Writes an object with its keys and either meshes or a creature. One with neither is still
  // written, as a bare placement that others can name as their parent.
  void Object(const json& j, const std::string& where) {
    const scenepack::ObjectDesc d = ObjectProps(j, where);
    const std::string at = "object \"" + d.name + "\"";
    ScenePack::GeomObject* object = scenepack::AddGeomObject(pack_, d, Placement(j, at));
    // A key is a complete placement, not a change to the object's own: a key that gives only a
    // rotation has position (0, 0, 0) and scale 1.
    Keys(j, object->mutable_object(), at, [&](const json& k) { return Placement(k, at); });
    const json& meshes = List(j, "meshes", at);
    if (!meshes.empty() && Find(j, "creature")) Throw(at, "an object has either meshes or a creature");
    if (!meshes.empty()) {
      ScenePack::MeshFrame* frame = scenepack::AddMeshFrame(object, 0);
      for (const json& m : meshes) AddMesh(frame, Text(m, "material", at, true), Shapes(m, at), at);
    }
    if (const json* c = Find(j, "creature")) Creature(*c, object, d.name, at);
  }

  // Mode "frames" writes one posed copy of the mesh per time step into the object. Mode "skinned"
  // writes the mesh once and adds each bone as a further object with matrix keys.
  void Creature(const json& c, ScenePack::GeomObject* object, const std::string& name,
                const std::string& where) {
    const std::string kindText = Text(c, "kind", where, true);
    CreatureKind kind;
    if (kindText == "bird") {
      kind = CreatureKind::kBird;
    } else if (kindText == "bat") {
      kind = CreatureKind::kBat;
    } else if (kindText == "figure") {
      kind = CreatureKind::kFigure;
    } else {
      Throw(where, "unknown creature \"" + kindText + "\"");
    }
    Rig rig;
    std::string error;
    Check(BuildCreature(kind, Number(c, "size", 100, where), &rig, &error), where, error);
    const std::string material = Text(c, "material", where, true);
    const std::string mode = Text(c, "mode", where, false, "frames");
    std::vector<D3DXVECTOR3> angles, positions, normals;
    if (mode == "frames") {
      // Vertex frames: the rig posed by each motion in turn, one frame per step.
      MeshData mesh = rig.mesh;
      // The pose is already in the positions, so the records leave out weights and bone indices.
      mesh.skinned = false;
      const json& segments = List(c, "segments", where);
      if (segments.empty()) Throw(where, "frames need segments");
      int frameIndex = 0;
      for (const json& s : segments) {
        const std::string motion = Text(s, "motion", where, true);
        const int frames = Integer(s, "frames", 1, 1, kMaxFrames, where);
        // frameIndex counts over all segments, so this bounds their sum before any frame of this
        // segment is built.
        if (frameIndex + frames > kMaxFrames) Throw(where, "too many frames");
        for (int f = 0; f < frames; ++f, ++frameIndex) {
          // The phase stops short of 1: four frames give 0, 0.25, 0.5 and 0.75. A motion that ends
          // as it began therefore does not show the same pose twice when it repeats.
          if (!PoseBones(kind, motion, static_cast<float>(f) / static_cast<float>(frames), &angles)) {
            Throw(where, "unknown motion \"" + motion + "\"");
          }
          SkinRig(rig, angles, &positions, &normals);
          // frameIndex runs on from segment to segment, so a second motion starts one step after
          // the first one's last frame.
          ScenePack::MeshFrame* frame = scenepack::AddMeshFrame(object, frameIndex * kFrameStepMs);
          MeshData posed = mesh;
          for (std::size_t i = 0; i < posed.vertices.size(); ++i) {
            posed.vertices[i].pos = positions[i];
            posed.vertices[i].normal = normals[i];
          }
          // Only the very first frame carries indices, also when there are several segments.
          AddMesh(frame, material, posed, where, {}, frameIndex == 0);
        }
      }
      return;
    }
    if (mode != "skinned") Throw(where, "creature mode must be \"frames\" or \"skinned\"");
    // A skinned mesh and its bones as child objects; the bones carry the motion as key frames.
    const std::string prefix = Text(c, "bonePrefix", where, false, name + "_");
    const std::string motion = Text(c, "motion", where, false, "rest");
    const int duration = Integer(c, "duration", 2000, 1, 1 << 24, where);
    const int keys = Integer(c, "keys", 8, 1, static_cast<int>(kMaxKeys), where);
    std::vector<std::pair<std::string, int>> boneList;
    for (std::size_t b = 0; b < rig.bones.size(); ++b) {
      // The mesh refers to its bones by these names, so they must be formed exactly as the object
      // names in the loop below.
      boneList.emplace_back(prefix + rig.bones[b].name, static_cast<int>(b));
    }
    AddMesh(scenepack::AddMeshFrame(object, 0), material, rig.mesh, where, boneList);
    std::vector<D3DXVECTOR3> rest;
    PoseBones(kind, "rest", 0, &rest);
    for (std::size_t b = 0; b < rig.bones.size(); ++b) {
      scenepack::ObjectDesc bone;
      bone.name = prefix + rig.bones[b].name;
      Name(bone.name, where);
      // A root bone hangs on the creature's own object, so the skeleton follows wherever that
      // object moves.
      bone.parentName = rig.bones[b].parent >= 0
                            ? prefix + rig.bones[static_cast<std::size_t>(rig.bones[b].parent)].name
                            : name;
      bone.animTimeStart = 0;
      bone.animTimeEnd = duration;
      // The rest pose is the bone's starting matrix; the loop below relies on it being there as
      // the first matrix frame.
      ScenePack::GeomObject* node = scenepack::AddGeomObject(pack_, bone, BoneLocal(rig, b, rest[b]));
      for (int k = 1; k <= keys; ++k) {
        // The phase runs up to and including 1, unlike in the frames mode, so the last key falls
        // on `duration`. With 2000 ms and 8 keys the times are 250, 500 and so on to 2000.
        if (!PoseBones(kind, motion, static_cast<float>(k) / static_cast<float>(keys), &angles)) {
          Throw(where, "unknown motion \"" + motion + "\"");
        }
        // Multiplied in 64 bits, because the largest duration times 1024 keys is 2^34. The
        // division comes last to keep the keys evenly spread.
        const int time = static_cast<int>(static_cast<long long>(duration) * k / keys);
        // Short durations give equal times: 3 ms with 8 keys yields 0, 0, 1, 1, 1, 2, 2, 3. Only
        // the first key of each new time is kept, as times must grow.
        if (time <= node->object().matrixframe(node->object().matrixframe_size() - 1).time()) continue;
        scenepack::AddMatrixKey(node->mutable_object(), time, BoneLocal(rig, b, angles[b]));
      }
    }
  }

  void Light(const json& j, const std::string& where) {
    scenepack::LightDesc d;
    d.object = ObjectProps(j, where);
    const std::string at = "light \"" + d.object.name + "\"";
    const std::string type = Text(j, "type", at, false, "point");
    if (type == "point") {
      d.type = ScenePack::Light::POINT;
    } else if (type == "spot") {
      d.type = ScenePack::Light::SPOT;
    } else if (type == "directional") {
      d.type = ScenePack::Light::DIRECTIONAL;
    } else {
      Throw(at, "light type must be point, spot or directional");
    }
    const D3DXVECTOR3 position = Vec3(j, "position", D3DXVECTOR3(0, 0, 0), at);
    // A light shines along its local -z.
    d.local = Facing(position, -Vec3(j, "direction", D3DXVECTOR3(0, 0, -1), at), at);
    d.diffuse = Colour(j, "diffuse", d.diffuse, at);
    // Falls back to the light's diffuse colour, so highlights match the light unless told
    // otherwise.
    d.specular = Colour(j, "specular", d.diffuse, at);
    d.ambient = Colour(j, "ambient", d.ambient, at);
    if (Find(j, "range")) d.range = Number(j, "range", 0, at);
    if (const json* a = Find(j, "attenuation")) {
      const std::vector<float> f = Numbers(*a, 3, 3, at + ".attenuation");
      d.attenConst = f[0];
      d.attenLinear = f[1];
      d.attenQuad = f[2];
    }
    // The description has degrees, the pack gets radians: 45 becomes about 0.785.
    if (Find(j, "theta")) d.theta = Number(j, "theta", 0, at) * kDegrees;
    if (Find(j, "phi")) d.phi = Number(j, "phi", 0, at) * kDegrees;
    if (Find(j, "falloff")) d.falloff = Number(j, "falloff", 1, at);
    for (const json& e : List(j, "excluded", at)) {
      if (!e.is_string()) Throw(at, "\"excluded\" must list names");
      d.excludedObjects.push_back(e.get<std::string>());
    }
    ScenePack::Light* light = scenepack::AddLight(pack_, d);
    Keys(j, light->mutable_object(), at, [&](const json& k) {
      // A key without a position stays at the light's own, but one without a direction points
      // straight down, whatever the light's direction is.
      return Facing(Vec3(k, "position", position, at), -Vec3(k, "direction", D3DXVECTOR3(0, 0, -1), at), at);
    });
  }

  void Camera(const json& j, const std::string& where) {
    const scenepack::ObjectDesc d = ObjectProps(j, where);
    const std::string at = "camera \"" + d.name + "\"";
    // Serves both the rest view and the keys. Each key reads its own position and target, with the
    // same defaults and not the camera's values. From (0, -500, 100) to a target of (0, 0, 100) it
    // looks along (0, 1, 0); a target equal to the position fails in Facing.
    auto view = [&](const json& k) {
      const D3DXVECTOR3 pos = Vec3(k, "position", D3DXVECTOR3(0, 0, 0), at);
      return Facing(pos, Vec3(k, "target", D3DXVECTOR3(0, 1, 0), at) - pos, at);
    };
    const float fov = Number(j, "fov", 50, at), aspect = Number(j, "aspect", 4.0f / 3.0f, at);
    const float nearPlane = Number(j, "near", 250, at), farPlane = Number(j, "far", 600000, at);
    if (!(fov > 1 && fov < 179) || !(aspect > 0.1f) || !(nearPlane > 0) || !(farPlane > nearPlane)) {
      Throw(at, "fov must be 1 to 179 degrees, aspect above 0.1, far beyond near beyond 0");
    }
    D3DXMATRIX projection;
    // The angle is the vertical field of view; the horizontal one follows from the aspect, width
    // over height.
    D3DXMatrixPerspectiveFovLH(&projection, fov * kDegrees, aspect, nearPlane, farPlane);
    ScenePack::Camera* camera = scenepack::AddCamera(pack_, d, view(j), projection);
    Keys(j, camera->mutable_object(), at, view);
  }

  const BuildOptions& options_;
  ScenePack::Scene* pack_;
  // Filled by Material, read by AddMesh; its keys also serve to find materials defined twice.
  std::map<std::string, MaterialNeeds> needs_;
  std::set<std::string> names_;
  // Only tells whether a file was seen before; imageOrder_ keeps the order of first mention, which
  // a sorted set would lose.
  std::set<std::string> images_;
  std::vector<std::string> imageOrder_;
};

}  // namespace

// Returns false with a message on a failure it expects and leaves the pack empty then. `error` may
// be null, `pack` may not. Exceptions other than the two kinds caught below pass through to the
// caller.
bool BuildScenePack(const std::string& description, const BuildOptions& options, ScenePack::Scene* pack,
                    std::string* error) {
  pack->Clear();
  // The last argument turns parse exceptions off; bad text gives a discarded value instead.
  const json root = json::parse(description, nullptr, false);
  if (root.is_discarded()) {
    if (error) *error = "description: not a JSON text";
    return false;
  }
  try {
    PackBuilder(options, pack).Build(root);
  } catch (const Error& e) {
    if (error) *error = e.text;
    // Build writes as it reads, so a failure halfway leaves a partial scene that has to be
    // dropped.
    pack->Clear();
    return false;
  } catch (const json::exception& e) {
    if (error) *error = std::string("description: ") + e.what();
    pack->Clear();
    return false;
  }
  return true;
}

}  // namespace scenegen
