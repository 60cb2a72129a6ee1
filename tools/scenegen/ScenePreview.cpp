// A plain software picture of scene packs: rest poses, the first mesh frame, the first diffuse texture and
// the alpha map of each material, alpha-tested cut-outs, back faces culled, the directional light and the
// point lights per vertex, perspective-correct texturing, a depth buffer.
#include "ScenePreview.h"

#include <d3dx9math.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace scenegen {

namespace {

struct Node {
  D3DXMATRIX local;
  std::string parent;
};

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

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
    if (!ok) {
      rgba[0] = rgba[1] = rgba[2] = rgba[3] = 1;
      return;
    }
    u -= std::floor(u);
    v -= std::floor(v);
    const auto x = std::min(image.width - 1, static_cast<std::uint32_t>(u * static_cast<float>(image.width)));
    const auto y =
        std::min(image.height - 1, static_cast<std::uint32_t>(v * static_cast<float>(image.height)));
    const std::uint8_t* p = image.At(x, y);
    for (int k = 0; k < 4; ++k) rgba[k] = p[k] / 255.0f;
  }
};

}  // namespace

bool RenderPreview(const std::vector<const ScenePack::Scene*>& packList, const std::string& cameraName, int W,
                   int H, dmimage::Image* result, std::string* error) {
  if (W < 1 || H < 1 || W > 4096 || H > 4096) {
    if (error) *error = "picture size must be 1 to 4096";
    return false;
  }
  std::map<std::string, Node> nodes;
  std::map<std::string, Texture> textures;
  std::map<std::string, const ScenePack::Material*> materials;
  const ScenePack::Camera* camera = nullptr;
  D3DXVECTOR3 ambient(0.2f, 0.2f, 0.2f);
  for (const ScenePack::Scene* pp : packList) {
    const ScenePack::Scene& p = *pp;
    for (const auto& img : p.textureimage()) {
      Texture& t = textures[img.name()];
      dmimage::LoadedFile f;
      if (dmimage::LoadFile(reinterpret_cast<const std::uint8_t*>(img.data().data()), img.data().size(),
                            &f) == dmimage::Status::kOk &&
          dmimage::SurfaceToRgba(f.faces[0][0], &t.image) == dmimage::Status::kOk) {
        t.ok = true;
      }
    }
    for (const auto& m : p.material()) materials[m.name()] = &m;
    auto add = [&](const ScenePack::ObjectProperties& o) {
      nodes[o.name()] = {o.matrixframe_size() ? MatrixOf(o.matrixframe(0).matrix()) : Identity(),
                         o.parentname()};
    };
    for (const auto& o : p.geomobject()) add(o.object());
    for (const auto& o : p.light()) add(o.object());
    for (const auto& c : p.camera()) {
      add(c.object());
      if (c.object().name() == cameraName) camera = &c;
    }
    if (p.environment().has_ambient()) {
      ambient = D3DXVECTOR3(p.environment().ambient().r(), p.environment().ambient().g(),
                            p.environment().ambient().b());
    }
  }
  if (!camera) {
    if (error) *error = "no camera " + cameraName;
    return false;
  }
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
  struct PointLight {
    D3DXVECTOR3 pos, colour;
    float range;
  };
  std::vector<PointLight> points;
  D3DXVECTOR3 sunDir(0, 0, -1), sunColour(0, 0, 0);
  for (const ScenePack::Scene* pp : packList) {
    const ScenePack::Scene& p = *pp;
    for (const auto& l : p.light()) {
      const D3DXMATRIX w = world(l.object().name());
      const D3DXVECTOR3 c(l.diffuse().r(), l.diffuse().g(), l.diffuse().b());
      if (l.type() == ScenePack::Light::DIRECTIONAL) {
        sunDir = D3DXVECTOR3(-w._31, -w._32, -w._33);
        sunColour = c;
      } else {
        points.push_back({D3DXVECTOR3(w._41, w._42, w._43), c, l.range()});
      }
    }
  }
  D3DXMATRIX camWorld = world(camera->object().name()), view, proj = MatrixOf(camera->projectionmatrix());
  D3DXMatrixInverse(&view, nullptr, &camWorld);
  proj._11 = proj._22 * static_cast<float>(H) / static_cast<float>(W);  // the picture's own aspect
  const D3DXMATRIX vp = view * proj;
  const D3DXVECTOR3 eye(camWorld._41, camWorld._42, camWorld._43);
  std::vector<float> depth(W * H, 1e30f);
  std::vector<float> colour(W * H * 3, 0);
  for (const ScenePack::Scene* pp : packList) {
    const ScenePack::Scene& p = *pp;
    for (const auto& o : p.geomobject()) {
      if (o.meshframe_size() == 0) continue;
      const std::string& name = o.object().name();
      if (name == "Bat_Cylinder01" || name == "Jack_walk_mesh01" || name.rfind("bb2_Moon", 0) == 0) continue;
      const D3DXMATRIX w = world(name);
      for (const auto& m : o.meshframe(0).mesh()) {
        const ScenePack::Material* mat =
            materials.count(m.materialname()) ? materials[m.materialname()] : nullptr;
        const Texture* tex = nullptr;
        const Texture* alpha = nullptr;
        bool cutout = false, twoSided = false;
        D3DXVECTOR3 emissive(0, 0, 0), diffuse(1, 1, 1);
        if (mat) {
          twoSided = mat->twosided();
          emissive = D3DXVECTOR3(mat->emissive().r(), mat->emissive().g(), mat->emissive().b());
          diffuse = D3DXVECTOR3(mat->diffuse().r(), mat->diffuse().g(), mat->diffuse().b());
          for (const auto& map : mat->texturemap()) {
            if ((map.typename_() == "Diffuse" || map.typename_() == "DiffuseAlpha") && !tex &&
                map.texture_size()) {
              tex = &textures[map.texture(0)];
              cutout = cutout || map.typename_() == "DiffuseAlpha";
            }
            if (map.typename_() == "Alpha" && map.texture_size()) alpha = &textures[map.texture(0)];
          }
        }
        const DWORD fvf = static_cast<DWORD>(m.vertexformat());
        const std::size_t stride = D3DXGetFVFVertexSize(fvf);
        const bool skinned = (fvf & 0x100C) != 0;
        const int n = m.numvertices();
        std::vector<D3DXVECTOR4> clip(static_cast<std::size_t>(n));
        std::vector<D3DXVECTOR3> lit(static_cast<std::size_t>(n)), wpos(static_cast<std::size_t>(n));
        std::vector<D3DXVECTOR2> uv(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
          const char* v = m.vertices().data() + static_cast<std::size_t>(i) * stride;
          D3DXVECTOR3 pos, nrm;
          std::memcpy(&pos, v, 12);
          std::memcpy(&nrm, v + (skinned ? 28 : 12), 12);
          if ((fvf >> 8) & 0xF) std::memcpy(&uv[static_cast<std::size_t>(i)], v + (skinned ? 40 : 24), 8);
          D3DXVECTOR3 wp, wn;
          D3DXVec3TransformCoord(&wp, &pos, &w);
          D3DXVec3TransformNormal(&wn, &nrm, &w);
          D3DXVec3Normalize(&wn, &wn);
          wpos[static_cast<std::size_t>(i)] = wp;
          D3DXVec3Transform(&clip[static_cast<std::size_t>(i)], &wp, &vp);
          const float ns = std::max(0.0f, -D3DXVec3Dot(&wn, &sunDir));
          D3DXVECTOR3 l = ambient + sunColour * ns;
          for (const PointLight& pl : points) {
            D3DXVECTOR3 d = pl.pos - wp;
            const float dist = D3DXVec3Length(&d);
            if (dist > pl.range || dist < 1e-3f) continue;
            d /= dist;
            l += pl.colour * (std::max(0.0f, D3DXVec3Dot(&wn, &d)) * (1 - dist / pl.range));
          }
          lit[static_cast<std::size_t>(i)] = D3DXVECTOR3(
              emissive.x + diffuse.x * l.x, emissive.y + diffuse.y * l.y, emissive.z + diffuse.z * l.z);
        }
        const auto* idx = reinterpret_cast<const std::uint8_t*>(m.indices().data());
        for (int f = 0; f + 2 < m.numindices(); f += 3) {
          int id[3];
          for (int k = 0; k < 3; ++k) id[k] = idx[2 * (f + k)] | (idx[2 * (f + k) + 1] << 8);
          const D3DXVECTOR4 &a = clip[id[0]], &b = clip[id[1]], &c = clip[id[2]];
          if (a.w < 1 || b.w < 1 || c.w < 1) continue;
          D3DXVECTOR3 fn, e1 = wpos[id[1]] - wpos[id[0]], e2 = wpos[id[2]] - wpos[id[0]];
          D3DXVec3Cross(&fn, &e1, &e2);
          const D3DXVECTOR3 toFace = wpos[id[0]] - eye;
          if (!twoSided && D3DXVec3Dot(&fn, &toFace) > 0) continue;
          float sx[3], sy[3], sz[3];
          for (int k = 0; k < 3; ++k) {
            const D3DXVECTOR4& q = clip[id[k]];
            sx[k] = (q.x / q.w * 0.5f + 0.5f) * W;
            sy[k] = (0.5f - q.y / q.w * 0.5f) * H;
            sz[k] = q.w;
          }
          const int x0 = std::max(0, static_cast<int>(std::floor(std::min({sx[0], sx[1], sx[2]}))));
          const int x1 = std::min(W - 1, static_cast<int>(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
          const int y0 = std::max(0, static_cast<int>(std::floor(std::min({sy[0], sy[1], sy[2]}))));
          const int y1 = std::min(H - 1, static_cast<int>(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
          const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
          if (std::fabs(area) < 1e-6f) continue;
          for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
              const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
              const float w0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) / area;
              const float w1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) / area;
              const float w2 = 1 - w0 - w1;
              if (w0 < 0 || w1 < 0 || w2 < 0) continue;
              const float iz = w0 / sz[0] + w1 / sz[1] + w2 / sz[2];
              const float z = 1 / iz;
              float& dz = depth[static_cast<std::size_t>(y * W + x)];
              if (z >= dz) continue;
              const float p0 = w0 / sz[0] * z, p1 = w1 / sz[1] * z, p2 = w2 / sz[2] * z;
              const D3DXVECTOR2 t = uv[id[0]] * p0 + uv[id[1]] * p1 + uv[id[2]] * p2;
              float tc[4] = {1, 1, 1, 1}, ta[4] = {1, 1, 1, 1};
              if (tex) tex->Sample(t.x, t.y, tc);
              if (alpha) alpha->Sample(t.x, t.y, ta);
              if ((cutout && tc[3] < 0.5f) || (alpha && ta[3] < 0.5f)) continue;
              dz = z;
              const D3DXVECTOR3 l = lit[id[0]] * p0 + lit[id[1]] * p1 + lit[id[2]] * p2;
              float* out = &colour[static_cast<std::size_t>(y * W + x) * 3];
              out[0] = tc[0] * l.x;
              out[1] = tc[1] * l.y;
              out[2] = tc[2] * l.z;
            }
          }
        }
      }
    }
  }
  dmimage::Image& img = *result;
  if (!img.Allocate(static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H))) {
    if (error) *error = "out of memory";
    return false;
  }
  for (int i = 0; i < W * H; ++i) {
    for (int k = 0; k < 3; ++k) {
      const float c = std::clamp(colour[static_cast<std::size_t>(i) * 3 + k], 0.0f, 1.0f);
      img.rgba[static_cast<std::size_t>(i) * 4 + k] = static_cast<std::uint8_t>(std::lround(c * 255));
    }
    img.rgba[static_cast<std::size_t>(i) * 4 + 3] = 255;
  }
  return true;
}

}  // namespace scenegen
