// Gathering what a camera of packs sees, and the software picture of it.
#include "ScenePreview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace scenegen {

namespace {

// Gathers the camera, lights and meshes of several packs into one flat view and draws it on the
// CPU. CollectView indexes nodes, materials and images by name, resolves parent chains to world
// matrices and fills the PreviewView; RenderPreview decodes its images, lights each vertex with
// LightVertex and rasterises the triangles against a depth buffer. The view keeps pointers into
// the packs, so they must outlive it. Matrices use row vectors: local times parent, view times
// projection.
struct Node {
  D3DXMATRIX local;
  std::string parent;
};

// Values fill the matrix row by row, so values 12 to 14 become the translation in _41 to _43. A
// short list leaves the rest as identity, and values past 16 are ignored.
D3DXMATRIX MatrixOf(const ScenePack::Matrix& m) {
  D3DXMATRIX out;
  D3DXMatrixIdentity(&out);
  for (int i = 0; i < m.values_size() && i < 16; ++i) out.m[i / 4][i % 4] = m.values(i);
  return out;
}

struct Texture {
  dmimage::Image image;
  bool ok = false;
  void Sample(float u, float v, float* rgba) const {
    // An image that did not decode samples as opaque white, which leaves the lighting unchanged
    // and passes the alpha tests.
    if (!ok) {
      rgba[0] = rgba[1] = rgba[2] = rgba[3] = 1;
      return;
    }
    if (!std::isfinite(u) || !std::isfinite(v)) u = v = 0;
    // Wraps the coordinate so the texture repeats: -0.25 becomes 0.75.
    u -= std::floor(u);
    v -= std::floor(v);
    // A tiny negative u can round to exactly 1 after wrapping, giving x equal to the width; the
    // min keeps it on the last texel.
    const auto x = std::min(image.width - 1, static_cast<std::uint32_t>(u * static_cast<float>(image.width)));
    const auto y =
        std::min(image.height - 1, static_cast<std::uint32_t>(v * static_cast<float>(image.height)));
    const std::uint8_t* p = image.At(x, y);
    for (int k = 0; k < 4; ++k) rgba[k] = p[k] / 255.0f;
  }
};

D3DXVECTOR3 Rgb(const ScenePack::Color& c) {
  return D3DXVECTOR3(c.r(), c.g(), c.b());
}

}  // namespace

// Works in two passes because a node's parent may come from a later pack. When names repeat, the
// later entry wins, for the camera too. A false return can leave images and ambient already set in
// out.
bool CollectView(const std::vector<const ScenePack::Scene*>& packs, const std::string& cameraName,
                 float aspect, PreviewView* out, std::string* error) {
  std::map<std::string, Node> nodes;
  std::map<std::string, const ScenePack::Material*> materials;
  const ScenePack::Camera* camera = nullptr;
  for (const ScenePack::Scene* p : packs) {
    for (const auto& img : p->textureimage()) out->images[img.name()] = &img;
    for (const auto& m : p->material()) materials[m.name()] = &m;
    auto add = [&](const ScenePack::ObjectProperties& o) {
      D3DXMATRIX local;
      D3DXMatrixIdentity(&local);
      if (o.matrixframe_size()) local = MatrixOf(o.matrixframe(0).matrix());
      nodes[o.name()] = {local, o.parentname()};
    };
    for (const auto& o : p->geomobject()) add(o.object());
    for (const auto& o : p->light()) add(o.object());
    for (const auto& c : p->camera()) {
      add(c.object());
      if (c.object().name() == cameraName) camera = &c;
    }
    if (p->environment().has_ambient()) out->ambient = Rgb(p->environment().ambient());
  }
  if (!camera) {
    if (error) *error = "no camera " + cameraName;
    return false;
  }
  // The negated comparisons also reject a NaN aspect.
  if (!(aspect > 0.01f) || !(aspect < 100.0f)) {
    if (error) *error = "aspect must be 0.01 to 100";
    return false;
  }
  // Multiplies a node's local matrix by each ancestor's in turn, stopping at a name that is not a
  // node; an unknown name gives identity. The limit of 64 steps ends a parent cycle.
  auto world = [&](const std::string& name) {
    D3DXMATRIX w;
    D3DXMatrixIdentity(&w);
    std::string at = name;
    for (int depth = 0; depth < 64 && nodes.count(at); ++depth) {
      w = w * nodes[at].local;
      at = nodes[at].parent;
    }
    return w;
  };
  for (const ScenePack::Scene* p : packs) {
    for (const auto& l : p->light()) {
      const D3DXMATRIX w = world(l.object().name());
      if (l.type() == ScenePack::Light::DIRECTIONAL) {
        // The sun shines along the node's negative z axis, the negated third row. The last
        // directional light wins, while other lights accumulate.
        out->sunDirection = D3DXVECTOR3(-w._31, -w._32, -w._33);
        out->sunColour = Rgb(l.diffuse());
      } else {
        out->lights.push_back({D3DXVECTOR3(w._41, w._42, w._43), Rgb(l.diffuse()), l.range()});
      }
    }
    for (const auto& o : p->geomobject()) {
      const std::string& name = o.object().name();
      // Besides objects without mesh frames, these are left out by name; the rfind at position 0
      // is a prefix test, so bb2_Moon with any suffix is skipped.
      if (o.meshframe_size() == 0 || name == "Bat_Cylinder01" || name == "Jack_walk_mesh01" ||
          name.rfind("bb2_Moon", 0) == 0) {
        continue;
      }
      const D3DXMATRIX w = world(name);
      for (const auto& m : o.meshframe(0).mesh()) {
        auto it = materials.find(m.materialname());
        out->items.push_back({name, &m, it == materials.end() ? nullptr : it->second, w});
      }
    }
  }
  const D3DXMATRIX camWorld = world(camera->object().name());
  D3DXMatrixInverse(&out->view, nullptr, &camWorld);
  out->projection = MatrixOf(camera->projectionmatrix());
  // Keeps the vertical field of view and fits the horizontal one to the picture: _22 of 2 at
  // aspect 2 gives _11 of 1.
  out->projection._11 = out->projection._22 / aspect;
  out->eye = D3DXVECTOR3(camWorld._41, camWorld._42, camWorld._43);
  return true;
}

// The first Diffuse or DiffuseAlpha map that names a texture wins and decides cutout; for Alpha
// the last one wins.
PreviewMaps MapsOf(const ScenePack::Material* material) {
  PreviewMaps maps;
  if (!material) return maps;
  maps.twoSided = material->twosided();
  for (const auto& map : material->texturemap()) {
    if (!map.texture_size()) continue;
    if ((map.typename_() == "Diffuse" || map.typename_() == "DiffuseAlpha") && maps.diffuse.empty()) {
      maps.diffuse = map.texture(0);
      maps.cutout = map.typename_() == "DiffuseAlpha";
    }
    if (map.typename_() == "Alpha") maps.alpha = map.texture(0);
  }
  return maps;
}

// Point lights fade linearly with distance: a surface facing a light at half its range gets half
// its colour. Sums may exceed 1, as clamping waits until the picture is written. Without a
// material the surface is plain white.
D3DXVECTOR3 LightVertex(const PreviewView& view, const ScenePack::Material* material,
                        const D3DXVECTOR3& position, const D3DXVECTOR3& normal) {
  D3DXVECTOR3 l = view.ambient + view.sunColour * std::max(0.0f, -D3DXVec3Dot(&normal, &view.sunDirection));
  for (const PreviewLight& pl : view.lights) {
    D3DXVECTOR3 d = pl.position - position;
    const float dist = D3DXVec3Length(&d);
    // Skipping a light that sits on the vertex avoids dividing by a near-zero distance.
    if (dist > pl.range || dist < 1e-3f) continue;
    d /= dist;
    l += pl.colour * (std::max(0.0f, D3DXVec3Dot(&normal, &d)) * (1 - dist / pl.range));
  }
  const D3DXVECTOR3 e = material ? Rgb(material->emissive()) : D3DXVECTOR3(0, 0, 0);
  const D3DXVECTOR3 c = material ? Rgb(material->diffuse()) : D3DXVECTOR3(1, 1, 1);
  return D3DXVECTOR3(e.x + c.x * l.x, e.y + c.y * l.y, e.z + c.z * l.z);
}

void ReadVertex(const ScenePack::Mesh& m, int i, D3DXVECTOR3* position, D3DXVECTOR3* normal,
                D3DXVECTOR2* uv) {
  const DWORD fvf = static_cast<DWORD>(m.vertexformat());
  const std::size_t stride = D3DXGetFVFVertexSize(fvf);
  const bool skinned = (fvf & 0x100C) != 0;
  *uv = D3DXVECTOR2(0, 0);
  // The whole vertex must fit: with a stride of 32, vertex 2 needs 96 bytes. Otherwise position,
  // normal and uv come back as zeros.
  if (stride == 0 || static_cast<std::size_t>(i + 1) * stride > m.vertices().size()) {
    *position = *normal = D3DXVECTOR3(0, 0, 0);
    return;
  }
  const char* v = m.vertices().data() + static_cast<std::size_t>(i) * stride;
  std::memcpy(position, v, 12);
  // The skinned layout is read with 16 more bytes between position and normal, moving the normal
  // from 12 to 28 and the uv from 24 to 40.
  std::memcpy(normal, v + (skinned ? 28 : 12), 12);
  if ((fvf >> 8) & 0xF) std::memcpy(uv, v + (skinned ? 40 : 24), 8);
}

bool RenderPreview(const std::vector<const ScenePack::Scene*>& packs, const std::string& cameraName, int W,
                   int H, dmimage::Image* result, std::string* error) {
  // The size limit also keeps the int products below in range: 4096 * 4096 * 3 is about 50
  // million.
  if (W < 1 || H < 1 || W > 4096 || H > 4096) {
    if (error) *error = "picture size must be 1 to 4096";
    return false;
  }
  PreviewView view;
  if (!CollectView(packs, cameraName, static_cast<float>(W) / static_cast<float>(H), &view, error))
    return false;
  std::map<std::string, Texture> textures;
  for (const auto& [name, img] : view.images) {
    Texture& t = textures[name];
    dmimage::LoadedFile f;
    t.ok = dmimage::LoadFile(reinterpret_cast<const std::uint8_t*>(img->data().data()), img->data().size(),
                             &f) == dmimage::Status::kOk &&
           dmimage::SurfaceToRgba(f.faces[0][0], &t.image) == dmimage::Status::kOk;
  }
  const D3DXMATRIX vp = view.view * view.projection;
  // Depth holds clip-space w, where smaller is nearer; the huge start value lets the first surface
  // through.
  std::vector<float> depth(static_cast<std::size_t>(W * H), 1e30f);
  std::vector<float> colour(static_cast<std::size_t>(W * H * 3), 0);
  for (const PreviewItem& item : view.items) {
    const ScenePack::Mesh& m = *item.mesh;
    const PreviewMaps maps = MapsOf(item.material);
    // A name without an image gets a new entry here, which samples as white. std::map never moves
    // its entries, so inserting the alpha one leaves this pointer valid.
    const Texture* tex = maps.diffuse.empty() ? nullptr : &textures[maps.diffuse];
    const Texture* alpha = maps.alpha.empty() ? nullptr : &textures[maps.alpha];
    const int n = m.numvertices();
    std::vector<D3DXVECTOR4> clip(static_cast<std::size_t>(n));
    std::vector<D3DXVECTOR3> lit(static_cast<std::size_t>(n)), wpos(static_cast<std::size_t>(n));
    std::vector<D3DXVECTOR2> uv(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      D3DXVECTOR3 pos, nrm, wp, wn;
      ReadVertex(m, i, &pos, &nrm, &uv[static_cast<std::size_t>(i)]);
      D3DXVec3TransformCoord(&wp, &pos, &item.world);
      D3DXVec3TransformNormal(&wn, &nrm, &item.world);
      D3DXVec3Normalize(&wn, &wn);
      wpos[static_cast<std::size_t>(i)] = wp;
      D3DXVec3Transform(&clip[static_cast<std::size_t>(i)], &wp, &vp);
      lit[static_cast<std::size_t>(i)] = LightVertex(view, item.material, wp, wn);
    }
    const auto* idx = reinterpret_cast<const std::uint8_t*>(m.indices().data());
    const int indexCount = std::min(m.numindices(), static_cast<int>(m.indices().size() / 2));
    for (int f = 0; f + 2 < indexCount; f += 3) {
      int id[3];
      // Indices are 16-bit, low byte first: bytes 0x2C, 0x01 give 300.
      for (int k = 0; k < 3; ++k) id[k] = idx[2 * (f + k)] | (idx[2 * (f + k) + 1] << 8);
      if (id[0] >= n || id[1] >= n || id[2] >= n) continue;
      const D3DXVECTOR4 &a = clip[id[0]], &b = clip[id[1]], &c = clip[id[2]];
      // A triangle with one corner too near is dropped whole, not clipped, so the divisions by w
      // below never meet zero.
      if (!(a.w >= 1 && b.w >= 1 && c.w >= 1)) continue;  // behind the near plane, or not a number
      D3DXVECTOR3 fn, e1 = wpos[id[1]] - wpos[id[0]], e2 = wpos[id[2]] - wpos[id[0]];
      D3DXVec3Cross(&fn, &e1, &e2);
      const D3DXVECTOR3 toFace = wpos[id[0]] - view.eye;
      // A normal pointing the same way as the line from the eye means the back is showing.
      if (!maps.twoSided && D3DXVec3Dot(&fn, &toFace) > 0) continue;
      float sx[3], sy[3], sz[3];
      for (int k = 0; k < 3; ++k) {
        const D3DXVECTOR4& q = clip[id[k]];
        // Maps -1..1 to pixels, with y flipped because row 0 is the top. At W 640, x/w of 0.5
        // lands on 480.
        sx[k] = (q.x / q.w * 0.5f + 0.5f) * static_cast<float>(W);
        sy[k] = (0.5f - q.y / q.w * 0.5f) * static_cast<float>(H);
        sz[k] = q.w;
      }
      // Bounds clamped as floats first: far-off or broken corners must not overflow the int conversion.
      auto lo = [](float v, int limit) {
        if (!(v >= 0)) return 0;
        return v >= static_cast<float>(limit) ? limit : static_cast<int>(std::floor(v));
      };
      const int x0 = lo(std::min({sx[0], sx[1], sx[2]}), W - 1),
                x1 = lo(std::ceil(std::max({sx[0], sx[1], sx[2]})), W - 1);
      const int y0 = lo(std::min({sy[0], sy[1], sy[2]}), H - 1),
                y1 = lo(std::ceil(std::max({sy[0], sy[1], sy[2]})), H - 1);
      // Twice the signed area. Dividing by it with its sign makes inside weights positive for
      // either winding, so two-sided triangles need no special case.
      const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
      if (std::fabs(area) < 1e-6f) continue;
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
          const float w0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) / area;
          const float w1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) / area;
          const float w2 = 1 - w0 - w1;
          if (w0 < 0 || w1 < 0 || w2 < 0) continue;
          // 1/w, not w, is linear across the screen. Midway between corners at depth 1 and 3 the
          // depth is 1 / (0.5 + 0.167) = 1.5, not 2, and the corner weights p become 0.75 and
          // 0.25.
          const float z = 1 / (w0 / sz[0] + w1 / sz[1] + w2 / sz[2]);
          float& dz = depth[static_cast<std::size_t>(y * W + x)];
          if (z >= dz) continue;
          const float p0 = w0 / sz[0] * z, p1 = w1 / sz[1] * z, p2 = w2 / sz[2] * z;
          const D3DXVECTOR2 t = uv[id[0]] * p0 + uv[id[1]] * p1 + uv[id[2]] * p2;
          float tc[4] = {1, 1, 1, 1}, ta[4] = {1, 1, 1, 1};
          if (tex) tex->Sample(t.x, t.y, tc);
          if (alpha) alpha->Sample(t.x, t.y, ta);
          if ((maps.cutout && tc[3] < 0.5f) || (alpha && ta[3] < 0.5f)) continue;
          // Depth is stored only after the cutout tests, so surfaces behind a hole still show
          // through it.
          dz = z;
          const D3DXVECTOR3 l = lit[id[0]] * p0 + lit[id[1]] * p1 + lit[id[2]] * p2;
          float* o = &colour[static_cast<std::size_t>(y * W + x) * 3];
          o[0] = tc[0] * l.x;
          o[1] = tc[1] * l.y;
          o[2] = tc[2] * l.z;
        }
      }
    }
  }
  if (!result->Allocate(static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H))) {
    if (error) *error = "out of memory";
    return false;
  }
  for (int i = 0; i < W * H; ++i) {
    for (int k = 0; k < 3; ++k) {
      // Lighting can go above 1, so it is clamped before the conversion to a byte.
      const float c = std::clamp(colour[static_cast<std::size_t>(i) * 3 + k], 0.0f, 1.0f);
      result->rgba[static_cast<std::size_t>(i) * 4 + k] = static_cast<std::uint8_t>(std::lround(c * 255));
    }
    result->rgba[static_cast<std::size_t>(i) * 4 + 3] = 255;
  }
  return true;
}

}  // namespace scenegen
