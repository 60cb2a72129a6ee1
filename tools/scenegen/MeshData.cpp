// Mesh data helpers: faces, transforms, tangents, smoothing and the packing into vertex records.
#include "MeshData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

namespace scenegen {

namespace {

// Holds geometry as a vertex list with a triangle list over it, reshapes both and turns them into
// vertex records. Faces enter through AddTriangle, which settles their winding from a direction
// given by the caller, and Transform keeps that winding when it mirrors. FaceNormal is the shared
// measure of a front for AddTriangle and SmoothNormals. FvfOf and PackVertices read the same
// uvSets and skinned fields, so a mesh must not change between the two calls.
D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  D3DXVECTOR3 r;
  D3DXVec3Cross(&r, &a, &b);
  return r;
}

float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The negated test also sends a NaN length to the fallback, as it does a zero vector.
D3DXVECTOR3 Normalized(const D3DXVECTOR3& v, const D3DXVECTOR3& fallback) {
  const float len = std::sqrt(Dot(v, v));
  if (!(len > 1e-12f)) return fallback;
  return v / len;
}

// Any unit vector orthogonal to n.
D3DXVECTOR3 Orthogonal(const D3DXVECTOR3& n) {
  // The axis must not run along n, or the cross product vanishes. For a unit n of (1, 0, 0) the x
  // axis would give zero, so y is taken.
  const D3DXVECTOR3 axis = std::fabs(n.x) < 0.9f ? D3DXVECTOR3(1, 0, 0) : D3DXVECTOR3(0, 1, 0);
  return Normalized(Cross(axis, n), D3DXVECTOR3(0, 0, 1));
}

void Put(std::vector<std::uint8_t>* out, const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  out->insert(out->end(), b, b + n);
}

}  // namespace

// Not normalised: its length is twice the triangle's area, which gives SmoothNormals its
// weighting. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1).
D3DXVECTOR3 FaceNormal(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c) {
  return Cross(b - a, c - a);
}

std::uint32_t MeshData::AddVertex(const Vertex& v) {
  vertices.push_back(v);
  return static_cast<std::uint32_t>(vertices.size() - 1);
}

void MeshData::AddTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, const D3DXVECTOR3& front) {
  const D3DXVECTOR3 n = FaceNormal(vertices[a].pos, vertices[b].pos, vertices[c].pos);
  // A face without area, or edge-on to `front`, gives 0 and keeps the order it came in.
  if (Dot(n, front) < 0) std::swap(b, c);
  indices.push_back(a);
  indices.push_back(b);
  indices.push_back(c);
}

void MeshData::AddQuad(const D3DXVECTOR3 p[4], const D3DXVECTOR2 uv[4], const D3DXVECTOR3& normal) {
  std::uint32_t id[4];
  for (int i = 0; i < 4; ++i) {
    Vertex v;
    v.pos = p[i];
    v.normal = normal;
    v.uv[0] = uv[i];
    // Both sets get the UVs, so set 1 holds usable values if uvSets is raised later.
    v.uv[1] = uv[i];
    id[i] = AddVertex(v);
  }
  AddTriangle(id[0], id[1], id[2], normal);
  AddTriangle(id[0], id[2], id[3], normal);
}

void MeshData::Append(const MeshData& other) {
  // Taken before the insert: with 10 vertices present, the other mesh's index 3 becomes 13.
  const auto base = static_cast<std::uint32_t>(vertices.size());
  vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
  for (std::uint32_t i : other.indices) indices.push_back(base + i);
  uvSets = std::max(uvSets, other.uvSets);
  skinned = skinned || other.skinned;
}

void MeshData::Transform(const D3DXMATRIX& m) {
  D3DXMATRIX inv, invT;
  float det = 0;
  // A singular matrix has no inverse; the normals then keep their direction while the positions
  // are still transformed.
  if (!D3DXMatrixInverse(&inv, &det, &m)) D3DXMatrixIdentity(&inv);
  D3DXMatrixTranspose(&invT, &inv);
  for (Vertex& v : vertices) {
    D3DXVECTOR3 p, n;
    D3DXVec3TransformCoord(&p, &v.pos, &m);
    // Under a scale of 2 along x, a normal (0.71, 0.71, 0) must tilt to about (0.45, 0.89, 0) to
    // stay upright on its face; m itself would tilt it the other way.
    D3DXVec3TransformNormal(&n, &v.normal, &invT);
    v.pos = p;
    v.normal = Normalized(n, v.normal);
  }
  // A mirroring transform turns the faces inside out; keep the fronts outside.
  if (det < 0) {
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) std::swap(indices[i + 1], indices[i + 2]);
  }
}

void MeshData::CopyUvToSecondSet() {
  if (vertices.empty()) return;
  D3DXVECTOR2 lo = vertices[0].uv[0], hi = lo;
  for (const Vertex& v : vertices) {
    lo.x = std::min(lo.x, v.uv[0].x);
    lo.y = std::min(lo.y, v.uv[0].y);
    hi.x = std::max(hi.x, v.uv[0].x);
    hi.y = std::max(hi.y, v.uv[0].y);
  }
  // An axis without extent gets factor 0 instead of a division by zero. With u from 2 to 6, u = 3
  // becomes 0.25.
  const float sx = hi.x > lo.x ? 1.0f / (hi.x - lo.x) : 0.0f;
  const float sy = hi.y > lo.y ? 1.0f / (hi.y - lo.y) : 0.0f;
  for (Vertex& v : vertices) v.uv[1] = D3DXVECTOR2((v.uv[0].x - lo.x) * sx, (v.uv[0].y - lo.y) * sy);
  uvSets = 2;
}

void MeshData::ScaleUv(int set, float su, float sv) {
  for (Vertex& v : vertices) {
    v.uv[set].x *= su;
    v.uv[set].y *= sv;
  }
}

std::vector<TangentFrame> ComputeTangents(const MeshData& mesh, int uvSet) {
  std::vector<D3DXVECTOR3> tan(mesh.vertices.size(), D3DXVECTOR3(0, 0, 0));
  std::vector<D3DXVECTOR3> bin(mesh.vertices.size(), D3DXVECTOR3(0, 0, 0));
  for (std::size_t f = 0; f + 2 < mesh.indices.size(); f += 3) {
    const std::uint32_t i[3] = {mesh.indices[f], mesh.indices[f + 1], mesh.indices[f + 2]};
    const Vertex& a = mesh.vertices[i[0]];
    const Vertex& b = mesh.vertices[i[1]];
    const Vertex& c = mesh.vertices[i[2]];
    const D3DXVECTOR3 e1 = b.pos - a.pos, e2 = c.pos - a.pos;
    const float du1 = b.uv[uvSet].x - a.uv[uvSet].x, dv1 = b.uv[uvSet].y - a.uv[uvSet].y;
    const float du2 = c.uv[uvSet].x - a.uv[uvSet].x, dv2 = c.uv[uvSet].y - a.uv[uvSet].y;
    const float det = du1 * dv2 - du2 * dv1;
    // det is twice the signed UV area; near 0 the mapping has no direction, so the face adds
    // nothing.
    if (std::fabs(det) < 1e-12f) continue;
    const float r = 1.0f / det;
    const D3DXVECTOR3 t = (e1 * dv2 - e2 * dv1) * r;
    const D3DXVECTOR3 s = (e2 * du1 - e1 * du2) * r;
    for (std::uint32_t k : i) {
      tan[k] += t;
      bin[k] += s;
    }
  }
  std::vector<TangentFrame> frames(mesh.vertices.size());
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const D3DXVECTOR3 n = Normalized(mesh.vertices[k].normal, D3DXVECTOR3(0, 0, 1));
    // Removing the part along n makes t perpendicular; where nothing is left, Orthogonal supplies
    // a direction.
    D3DXVECTOR3 t = Normalized(tan[k] - n * Dot(n, tan[k]), Orthogonal(n));
    // The binormal keeps the handedness of the UV mapping.
    D3DXVECTOR3 b = Cross(n, t);
    if (Dot(b, bin[k]) < 0) b = -b;
    frames[k] = {t, b};
  }
  return frames;
}

DWORD FvfOf(const MeshData& mesh) {
  // Clamped because a Vertex stores two sets.
  const DWORD tex = static_cast<DWORD>(std::clamp(mesh.uvSets, 0, 2)) << D3DFVF_TEXCOUNT_SHIFT;
  if (mesh.skinned) return D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | tex;
  return D3DFVF_XYZ | D3DFVF_NORMAL | tex;
}

std::vector<std::uint8_t> PackVertices(const MeshData& mesh) {
  std::vector<std::uint8_t> out;
  const int sets = std::clamp(mesh.uvSets, 0, 2);
  out.reserve(mesh.vertices.size() * D3DXGetFVFVertexSize(FvfOf(mesh)));
  for (const Vertex& v : mesh.vertices) {
    // The field order is fixed by the vertex format: position, weights, bone indices, normal, UVs.
    // One UV set gives 32 bytes, or 48 when skinned.
    Put(&out, &v.pos.x, 12);
    if (mesh.skinned) {
      Put(&out, v.weight, 12);
      Put(&out, v.bone, 4);
    }
    Put(&out, &v.normal.x, 12);
    for (int s = 0; s < sets; ++s) Put(&out, &v.uv[s].x, 8);
  }
  return out;
}

void SmoothNormals(MeshData* mesh) {
  using Key = std::tuple<long long, long long, long long>;
  // Rounds to thousandths of a unit so that nearly equal positions share a sum: 1.0002 and 1.0004
  // both give 1000, while 1.0006 gives 1001.
  auto key = [](const D3DXVECTOR3& p) {
    return Key(std::llround(p.x * 1000.0), std::llround(p.y * 1000.0), std::llround(p.z * 1000.0));
  };
  std::map<Key, D3DXVECTOR3> sums;
  for (std::size_t f = 0; f + 2 < mesh->indices.size(); f += 3) {
    const Vertex& a = mesh->vertices[mesh->indices[f]];
    const Vertex& b = mesh->vertices[mesh->indices[f + 1]];
    const Vertex& c = mesh->vertices[mesh->indices[f + 2]];
    const D3DXVECTOR3 n = FaceNormal(a.pos, b.pos, c.pos);
    for (std::size_t k = 0; k < 3; ++k) {
      auto it = sums.emplace(key(mesh->vertices[mesh->indices[f + k]].pos), D3DXVECTOR3(0, 0, 0)).first;
      it->second += n;
    }
  }
  for (Vertex& v : mesh->vertices) {
    auto it = sums.find(key(v.pos));
    // Keeps the old normal where the faces' sum cancels out; vertices outside any face are not
    // found and stay as they are.
    if (it != sums.end()) v.normal = Normalized(it->second, v.normal);
  }
}

}  // namespace scenegen
