// Sample shapes and packs.
#include <ScenePackShapes.h>
#include <ScenePackWriter.h>
#include <d3dx9math.h>

#include <cstring>

namespace scenepack {

// Makes grid geometry, a tiny image and whole packs from plain arithmetic, so the same options
// give the same content. SamplePack drives the rest: it adds the image and materials, then the
// objects, whose meshes AddGridMesh builds from GridVertices and GridIndices and hands to the pack
// writer. Both grid functions must agree on the vertex order, and the bytes of each record must
// add up to the size of its vertex format, or AddMesh refuses the mesh.
const DWORD kPackFormats[5] = {0x12, 0x112, 0x212, 0x312,
                               D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1};

std::vector<std::uint8_t> GridVertices(int n, float size, DWORD fvf, float (*height)(float, float)) {
  std::vector<std::uint8_t> out;
  // The format keeps its number of texture sets in a bit field: 0x212 gives 2.
  const int sets = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  auto put = [&](const void* p, std::size_t bytes) {
    const std::uint8_t* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + bytes);
  };
  // Row by row, so the vertex at (x, y) has the index y * (n + 1) + x, which GridIndices counts
  // on. n must be at least 1, as it divides below.
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) {
      const float px = size * x / n, py = size * y / n;
      const float position[3] = {px, py, height ? height(px, py) : 0.0f};
      put(position, sizeof(position));
      if ((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZB4) {
        // Three weights and four index bytes fill the 16 bytes after the position; the skinned
        // record is then 12 + 16 + 12 + 8 = 48 bytes.
        const float weights[3] = {1, 0, 0};
        // Even columns follow bone 0 and odd ones bone 1, so neighbouring vertices move with
        // different bones.
        const std::uint8_t bones[4] = {static_cast<std::uint8_t>(x % 2), 255, 255, 255};
        put(weights, sizeof(weights));
        put(bones, sizeof(bones));
      }
      if (fvf & D3DFVF_NORMAL) {
        const float normal[3] = {0, 0, 1};
        put(normal, sizeof(normal));
      }
      for (int s = 0; s < sets; ++s) {
        const float uv[2] = {static_cast<float>(x) / n + s, static_cast<float>(y) / n};
        put(uv, sizeof(uv));
      }
    }
  return out;
}

// With n = 4 the first cell has a = 0, b = 1, c = 5, d = 6 and gives 0, 5, 1 and 1, 5, 6, both
// wound the same way. Indices are 16-bit, so n may be at most 255, which makes 65536 vertices.
std::vector<std::uint16_t> GridIndices(int n) {
  std::vector<std::uint16_t> out;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const std::uint16_t a = static_cast<std::uint16_t>(y * (n + 1) + x);
      const std::uint16_t b = static_cast<std::uint16_t>(a + 1);
      const std::uint16_t c = static_cast<std::uint16_t>(a + n + 1);
      const std::uint16_t d = static_cast<std::uint16_t>(c + 1);
      for (std::uint16_t i : {a, c, b, b, c, d}) out.push_back(i);
    }
  return out;
}

std::string SolidBmp(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // File header, info header, two rows of two pixels padded to four bytes each.
  std::string out;
  auto u16 = [&](unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  auto u32 = [&](unsigned v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  // A row is 2 x 3 = 6 bytes, padded to 8; with the headers the file is 14 + 40 + 16 = 70 bytes.
  const unsigned pixels = 2 * 8;
  out += "BM";
  u32(14 + 40 + pixels);
  u32(0);
  u32(14 + 40);
  u32(40);
  u32(2);
  u32(2);
  u16(1);
  u16(24);
  u32(0);
  u32(pixels);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 2; ++x) {
      // BMP stores a pixel as blue, green, red.
      out.push_back(static_cast<char>(b));
      out.push_back(static_cast<char>(g));
      out.push_back(static_cast<char>(r));
    }
    out.append(2, '\0');
  }
  return out;
}

namespace {

D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

// The local vertex buffer must last until AddMesh returns, as the description holds just a pointer
// to it. Errors are not reported here: a refused mesh is simply not added.
void AddGridMesh(ScenePack::MeshFrame* frame, const std::string& material, int n, DWORD fvf, bool indices,
                 float (*height)(float, float) = nullptr) {
  const std::vector<std::uint8_t> vertices = GridVertices(n, 1.0f, fvf, height);
  MeshDesc mesh;
  mesh.materialName = material;
  mesh.fvf = fvf;
  mesh.vertices = vertices.data();
  mesh.vertexBytes = vertices.size();
  mesh.vertexCount = static_cast<std::size_t>((n + 1) * (n + 1));
  if (indices) mesh.indices = GridIndices(n);
  if ((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZB4) mesh.bones = {{"Bone0", 0}, {"Bone1", 1}};
  AddMesh(frame, mesh, nullptr);
}

// On the unit grid this runs from -0.25 at (0, 1) to 0.25 at (1, 0).
float Wave(float x, float y) {
  return 0.25f * (x - y);
}

}  // namespace

ScenePack::Scene SamplePack(const SamplePackOptions& options) {
  ScenePack::Scene pack;
  const std::string& p = options.prefix;
  AddImage(&pack, p + "moss.bmp", SolidBmp(40, 120, 30));
  MaterialDesc stone;
  stone.name = p + "Stone";
  ScenePack::Material* material = AddMaterial(&pack, stone);
  TextureMapDesc diffuse;
  diffuse.typeName = "Diffuse";
  // Must equal the name given to AddImage, which is how the map finds its picture.
  diffuse.textures = {p + "moss.bmp"};
  AddTextureMap(material, diffuse);
  MaterialDesc glass;
  glass.name = p + "Glass";
  glass.twoSided = true;
  glass.alphaRef = 128;
  AddMaterial(&pack, glass);

  const D3DXMATRIX identity = Translation(0, 0, 0);
  AddGeomObject(&pack, ObjectDesc{p + "Group", std::nullopt, 0, 0, std::nullopt}, identity);
  for (int i = 0; i < options.objects; ++i) {
    const std::string name = p + "Rock" + std::to_string(i);
    ScenePack::GeomObject* object =
        AddGeomObject(&pack, ObjectDesc{name, p + "Group", 0, 0, std::nullopt}, Translation(2.0f * i, 0, 0));
    // The remainder stays within 0 to 3, so static objects never get the skinned format in slot 4;
    // rock i has i % 4 texture sets.
    const DWORD fvf = kPackFormats[i % 4];
    AddGridMesh(AddMeshFrame(object, 0), i % 2 ? p + "Glass" : p + "Stone", options.gridCells, fvf, true);
  }
  if (options.animated) {
    ScenePack::GeomObject* flag =
        AddGeomObject(&pack, ObjectDesc{p + "Flag", std::nullopt, 0, 66, std::nullopt}, Translation(0, 5, 0));
    // Frames at 0, 33 and 66 ms, the last on the end time set above. The first alone carries
    // indices, which fit the later frames because their grids have the same cells. The middle one
    // is waved and the outer two are flat, so the motion ends where it began.
    for (int f = 0; f < 3; ++f)
      AddGridMesh(AddMeshFrame(flag, 33 * f), p + "Stone", options.gridCells, 0x112, f == 0,
                  f == 1 ? Wave : nullptr);
  }
  if (options.skinned) {
    AddGeomObject(&pack, ObjectDesc{p + "Bone0", std::nullopt, 0, 0, std::nullopt}, Translation(0, -5, 0));
    AddGeomObject(&pack, ObjectDesc{p + "Bone1", p + "Bone0", 0, 0, std::nullopt}, Translation(1, 0, 0));
    ScenePack::GeomObject* skin =
        AddGeomObject(&pack, ObjectDesc{p + "Skin", std::nullopt, 0, 0, std::nullopt}, Translation(0, -5, 0));
    AddGridMesh(AddMeshFrame(skin, 0), p + "Stone", options.gridCells, kPackFormats[4], true);
  }

  LightDesc lamp;
  lamp.object.name = p + "Lamp";
  lamp.local = Translation(0, 0, 10);
  lamp.range = 50.0f;
  lamp.attenConst = 1.0f;
  lamp.excludedObjects = {p + "Rock0"};
  AddLight(&pack, lamp);
  LightDesc moon;
  moon.object.name = p + "Moon";
  moon.type = ScenePack::Light::DIRECTIONAL;
  AddLight(&pack, moon);

  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 4.0f / 3.0f, 1.0f, 1000.0f);
  AddCamera(&pack, ObjectDesc{p + "Eye", std::nullopt, 0, 0, std::nullopt}, Translation(0, -20, 5),
            projection);
  AddCamera(&pack, ObjectDesc{p + "Eye2", p + "Group", 0, 0, std::nullopt}, Translation(0, 20, 5),
            projection);
  const D3DCOLORVALUE ambient = {0.2f, 0.3f, 0.4f, 0.0f};
  SetEnvironment(&pack, &ambient, {p + "Rock1"});
  return pack;
}

}  // namespace scenepack
