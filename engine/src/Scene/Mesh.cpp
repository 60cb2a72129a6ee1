// Mesh construction from a pack mesh with its checks, copies and clones, material, bounding box, frustum
// test, vertex copy and ray test.
#include <Engine/Graphics/Material.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/MeshVertexFormat.h>
#include <Engine/Scene/OccluderManager.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Utils/Log.h>
#include <Scene.pb.h>

#include <cfloat>
#include <cstdio>
#include <cstring>

namespace {

// Turns a serialized mesh message into checked vertex, index and skin data and answers geometric
// questions about it. The constructor drives the work: Build validates and splits the message,
// buffers are created from the result, then material, bones and box follow. A rejected message
// leaves a mesh with no vertices or faces. The visibility tests use the eight stored box corners,
// while the ray test reads the current buffer bytes.
const char* OwnerName(const GeomObject* owner) {
  return owner ? owner->GetName().c_str() : "";
}

D3DXVECTOR3 ReadPosition(const BYTE* vertex) {
  D3DXVECTOR3 p;
  std::memcpy(&p, vertex, sizeof(p));
  return p;
}

}  // namespace

// Solves origin + t * direction = a + u * e1 + v * e2; hit stays untouched on a miss. For a
// (0,0,0), b (1,0,0), c (0,1,0), origin (0.25,0.25,-1) and direction (0,0,1), det is -1, u and v
// are 0.25, t is 1 and the hit is (0.25,0.25,0).
bool IntersectRayTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                          const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, D3DXVECTOR3* hit) {
  const float kEpsilon = 1.1920929e-7f;
  const D3DXVECTOR3 e1 = b - a, e2 = c - a;
  D3DXVECTOR3 p, q;
  D3DXVec3Cross(&p, &direction, &e2);
  const float det = D3DXVec3Dot(&e1, &p);
  // A determinant near zero means the ray runs parallel to the triangle or the triangle has no
  // area, and the divisions below would blow up. Both signs pass, so either side can be hit.
  if (det > -kEpsilon && det < kEpsilon) return false;
  const D3DXVECTOR3 s = origin - a;
  const float u = D3DXVec3Dot(&s, &p) / det;
  if (u < 0.0f || u > 1.0f) return false;
  D3DXVec3Cross(&q, &s, &e1);
  const float v = D3DXVec3Dot(&direction, &q) / det;
  if (v < 0.0f || u + v > 1.0f) return false;
  const float t = D3DXVec3Dot(&e2, &q) / det;
  *hit = origin + direction * t;
  return true;
}

Mesh::Mesh(const ScenePack::Mesh& message, Scene* scene, GeomObject* owner, unsigned index, bool singleFrame)
    : m_pOwner(owner),
      m_uIndex(index),
      m_pScene(scene),
      m_dwFVF(0),
      m_uStride(0),
      m_uVertexCount(0),
      m_uFaceCount(0),
      m_pVertexData(std::make_shared<std::vector<BYTE>>()),
      m_bSmoothedBuilt(false),
      m_pIndexData(std::make_shared<std::vector<WORD>>()),
      m_pMaterial(nullptr),
      m_pLastTechnique(nullptr),
      m_bOmniPass(false),
      m_bAlpha(false),
      m_BoxMin(FLT_MAX, FLT_MAX, FLT_MAX),
      m_BoxMax(-FLT_MAX, -FLT_MAX, -FLT_MAX),
      m_bInFrustum(false),
      m_bFrustumCached(false),
      m_bOccluded(false),
      m_bTestVisibility(true),
      m_bHardwareSkinning(false),
      m_bBonesBound(false),
      m_bSmoothedVariant(false),
      m_bDump(false),
      m_bCustomUsage(false),
      m_dwCustomUsage(0),
      m_bVariantWritten(false),
      m_bTangentsFailed(false),
      m_pBoneVariableMaterial(nullptr) {
  std::memset(m_CachedPlanes, 0, sizeof(m_CachedPlanes));
  D3DXMatrixIdentity(&m_CachedWorld);
  if (scene && owner) m_bSmoothedVariant = scene->MatchesSmoothingPattern(owner->GetName());
  if (Build(message)) {
    // Reordering would part the vertices from m_SkinData, which is matched to them by array
    // position, so skinned meshes keep their order. BufferUsage also looks at the skin data, so
    // Build must have filled it by now.
    CreateBuffers(m_SkinData.empty() && singleFrame);
    UpdateVertexBuffer(m_bSmoothedVariant && m_bOmniPass);
  } else {
    // Build sets format and stride before it can fail, so they may stay set; only counts and data
    // are reset, and no buffer is created.
    MakeEmpty();
  }

  std::shared_ptr<Material> material = scene ? scene->GetMaterialShared(message.materialname()) : nullptr;
  if (material) {
    const MeshVertexFormat layout(m_dwFVF);
    MaterialEffect& effect = material->GetEffect();
    // A mesh with one texture coordinate set has nothing at a higher index, so its light map is
    // pointed at set 0. This writes to the material object obtained from the scene.
    if (layout.texCoordSets == 1 && effect.IsPresent(MAP_LIGHT) && effect.GetMap(MAP_LIGHT)) {
      effect.GetMap(MAP_LIGHT)->m_wTexCoordIndex = 0;
      effect.GetMap(MAP_LIGHT)->m_bChanged = true;
    }
  } else {
    // A private default material, owned by this mesh (and the copies that share it).
    material = std::make_shared<Material>();
    material->m_strName = message.materialname();
  }
  SetMaterial(material);

  if (!m_SkinData.empty())
    for (const ScenePack::Bone& bone : message.bone())
      m_Bones.emplace_back(bone.name(), static_cast<BYTE>(bone.index() & 0xFF));
  if (!m_SkinData.empty()) {
    // Blend indices that name no bone of the mesh would select an unbound matrix: they become empty slots.
    bool known[256] = {};
    for (const auto& bone : m_Bones) known[bone.second] = true;
    unsigned cleared = 0;
    for (SkinRecord& record : m_SkinData)
      for (BYTE& bone : record.bones)
        if (bone != kNoBone && !known[bone]) {
          bone = kNoBone;
          ++cleared;
        }
    if (cleared)
      CLog::Printf(&g_Log, "ERROR: Object %s[%u]: %u blend indices name no bone of the mesh; ignored\n",
                   OwnerName(m_pOwner), m_uIndex, cleared);
  }
  ComputeBox();
}

// Reads and checks the message into the vertex, skin and index data. False (logged) when the mesh must be
// left empty.
bool Mesh::Build(const ScenePack::Mesh& message) {
  const char* owner = OwnerName(m_pOwner);
  m_dwFVF = static_cast<DWORD>(message.vertexformat());
  if (m_dwFVF & D3DFVF_DIFFUSE) CLog::Printf(&g_Log, "Object %s[%u] have vertex color.\n", owner, m_uIndex);
  m_uStride = D3DXGetFVFVertexSize(m_dwFVF);
  if (message.numvertices() < 0 || static_cast<unsigned>(message.numvertices()) > kMaxVertices) {
    CLog::Printf(&g_Log, "ERROR: Object %s contain more than 65535 vertices\n", owner);
    return false;
  }
  const MeshVertexFormat layout(m_dwFVF);
  const DWORD position = m_dwFVF & D3DFVF_POSITION_MASK;
  // 0x100C joins the XYZB4 position bits (0x00C) with D3DFVF_LASTBETA_UBYTE4 (0x1000). Once the
  // format check below has passed, it is nonzero exactly for the blend4 layout.
  const bool skinned = (m_dwFVF & 0x100C) != 0;
  const bool plain = position == D3DFVF_XYZ && !(m_dwFVF & D3DFVF_LASTBETA_UBYTE4);
  const bool blend4 = position == D3DFVF_XYZB4 && (m_dwFVF & D3DFVF_LASTBETA_UBYTE4);
  // Both ways of computing the size must agree, since offsets from MeshVertexFormat later address
  // fields inside records of m_uStride bytes.
  if (m_uStride == 0 || layout.stride != m_uStride || !(plain || blend4)) {
    CLog::Printf(&g_Log, "ERROR: Object %s[%u]: vertex format 0x%X is not one meshes are drawn with\n", owner,
                 m_uIndex, static_cast<unsigned>(m_dwFVF));
    return false;
  }
  const unsigned count = static_cast<unsigned>(message.numvertices());
  const size_t expected = static_cast<size_t>(count) * m_uStride;
  if (message.vertices().size() != expected) {
    CLog::Printf(&g_Log, "ERROR: Object %s[%u]: %zu vertex bytes for %u vertices of %u bytes\n", owner,
                 m_uIndex, message.vertices().size(), count, static_cast<unsigned>(m_uStride));
    return false;
  }
  const bool hasIndices = message.has_numindices();
  const int indexCount = hasIndices ? message.numindices() : 0;
  if (indexCount < 0 ||
      (hasIndices && message.indices().size() != static_cast<size_t>(indexCount) * sizeof(WORD))) {
    CLog::Printf(&g_Log, "ERROR: Object %s[%u]: %zu index bytes for %d indices\n", owner, m_uIndex,
                 message.indices().size(), indexCount);
    return false;
  }
  std::vector<WORD> indices(static_cast<size_t>(indexCount));
  const unsigned char* in = reinterpret_cast<const unsigned char*>(message.indices().data());
  for (size_t i = 0; i < indices.size(); ++i) {
    indices[i] = static_cast<WORD>(in[2 * i] | (in[2 * i + 1] << 8));
    // Later code such as CreateBuffers and BuildSmoothedNormals indexes vertices with these values
    // unchecked, so each must lie below the count.
    if (indices[i] >= count) {
      CLog::Printf(&g_Log, "ERROR: Object %s[%u]: index %u names vertex %u of %u\n", owner, m_uIndex,
                   static_cast<unsigned>(i), static_cast<unsigned>(indices[i]), count);
      return false;
    }
  }

  m_uVertexCount = count;
  m_pVertexData = std::make_shared<std::vector<BYTE>>(message.vertices().begin(), message.vertices().end());
  if (skinned) {
    // Position, then the 16 bytes of weights and indices moved out, then the rest of the record.
    const UINT oldStride = m_uStride;
    // Dropping the blend bits leaves a plain XYZ record. With a normal and one pair of texture
    // coordinates the stride falls from 48 to 32 bytes: 12 of position, 16 moved to m_SkinData, 20
    // copied behind the position.
    m_dwFVF = (m_dwFVF & ~static_cast<DWORD>(0x100C)) | D3DFVF_XYZ;
    m_uStride = D3DXGetFVFVertexSize(m_dwFVF);
    auto packed = std::make_shared<std::vector<BYTE>>(static_cast<size_t>(count) * m_uStride);
    m_SkinData.resize(count);
    for (unsigned k = 0; k < count; ++k) {
      const BYTE* src = m_pVertexData->data() + static_cast<size_t>(k) * oldStride;
      BYTE* dst = packed->data() + static_cast<size_t>(k) * m_uStride;
      std::memcpy(dst, src, 12);
      // The 16 bytes are taken over as they lie, so SkinRecord must keep this layout: three float
      // weights, then four bone bytes.
      std::memcpy(&m_SkinData[k], src + 12, sizeof(SkinRecord));
      std::memcpy(dst + 12, src + 28, oldStride - 28);
    }
    m_pVertexData = packed;
  }
  // Division rounds down: 8 indices give 2 faces, and the last two stay in the array without being
  // drawn.
  m_uFaceCount = static_cast<unsigned>(indexCount / 3);
  m_pIndexData = std::make_shared<std::vector<WORD>>(std::move(indices));
  return true;
}

void Mesh::MakeEmpty() {
  m_uVertexCount = 0;
  m_uFaceCount = 0;
  m_pVertexData = std::make_shared<std::vector<BYTE>>();
  m_pIndexData = std::make_shared<std::vector<WORD>>();
  m_SkinData.clear();
}

// Memberwise copying shares m_pVertexData and m_pIndexData with the source but duplicates
// m_SkinData and m_Bones. Changing shared bytes in place would change both meshes;
// GenerateTangents swaps in a new vertex array instead.
Mesh::Mesh(const Mesh& other) = default;
Mesh& Mesh::operator=(const Mesh& other) = default;

Mesh::~Mesh() {}

// Mesh 3 of "door" becomes door_mesh03. The 16 characters just hold "_mesh", ten digits of a
// 32-bit index and the terminator.
std::string Mesh::BufferOwnerName(const char* suffix) const {
  char index[16];
  std::snprintf(index, sizeof(index), "_mesh%02u", m_uIndex);
  return std::string(OwnerName(m_pOwner)) + index + (suffix ? suffix : "");
}

DWORD Mesh::BufferUsage() const {
  const DWORD usage = m_bCustomUsage ? m_dwCustomUsage : (m_SkinData.empty() ? 0 : D3DUSAGE_DYNAMIC);
  return usage | D3DUSAGE_WRITEONLY;
}

// Returns a new mesh that the caller owns. Vertex data and vertex buffer are replaced by separate
// ones after the memberwise copy; the index data stays shared.
Mesh* Mesh::Clone() {
  Mesh* clone = new Mesh(*this);
  clone->m_pOccluderManager = nullptr;
  clone->m_bOccluded = false;
  clone->m_pVertexData = std::make_shared<std::vector<BYTE>>(*m_pVertexData);
  if (m_pVertexBuffer) {
    // The buffer's bytes, not the load data: they carry what blending or smoothing wrote.
    const std::vector<BYTE>& source = m_pVertexBuffer->m_Data;
    CVertexBufferManager::GetInstance()->CreateBuffer(
        clone->m_pVertexBuffer, static_cast<UINT>(source.size()), m_dwFVF, BufferUsage(), D3DPOOL_DEFAULT,
        false, BufferOwnerName("_clone").c_str());
    BYTE* data = clone->m_pVertexBuffer->Lock(true);
    if (!source.empty()) std::memcpy(data, source.data(), source.size());
  }
  return clone;
}

void Mesh::ApplyMaterialAlpha() {
  if (!m_pMaterial) return;
  MaterialEffect& effect = m_pMaterial->GetEffect();
  m_bAlpha = effect.IsPresent(MAP_ALPHA) || effect.IsPresent(MAP_DIFFUSEALPHA);
}

// Looks for a shared owner of the raw pointer: first the scene's material of that name, then the
// holder this mesh already has. If neither is the same object, the caller must keep the material
// alive.
void Mesh::SetMaterial(Material* material) {
  std::shared_ptr<Material> holder;
  if (material && m_pScene) {
    holder = m_pScene->GetMaterialShared(material->GetName());
    if (holder.get() != material) holder.reset();
  }
  // This must run before m_pMaterialHolder is overwritten, or the last reference to a private
  // material could go while m_pMaterial still points at it.
  if (material && !holder && m_pMaterialHolder.get() == material) holder = m_pMaterialHolder;
  m_pMaterial = material;
  m_pMaterialHolder = holder;
  ApplyMaterialAlpha();
}

void Mesh::SetMaterial(const std::shared_ptr<Material>& material) {
  m_pMaterial = material.get();
  m_pMaterialHolder = material;
  ApplyMaterialAlpha();
}

// Makes the next Render read the technique name again and the next SetBoneMatrices fetch its
// variable again, even for an unchanged material pointer.
void Mesh::ResetMaterialState() {
  m_pLastTechnique = nullptr;
  m_bOmniPass = false;
  m_pBoneVariableMaterial = nullptr;
  m_pBoneVariable.reset();
}

// Stores the object-space corners that the visibility tests transform later. With no vertices the
// box stays inverted, FLT_MAX to -FLT_MAX, a case IsInFrustum settles by the vertex count.
void Mesh::ComputeBox() {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  GetBoundingBoxMin(&m_BoxMin, &identity);
  GetBoundingBoxMax(&m_BoxMax, &identity);
  const D3DXVECTOR3& a = m_BoxMin;
  const D3DXVECTOR3& b = m_BoxMax;
  m_Corners[0] = D3DXVECTOR3(a.x, a.y, a.z);
  m_Corners[1] = D3DXVECTOR3(b.x, b.y, b.z);
  m_Corners[2] = D3DXVECTOR3(a.x, a.y, b.z);
  m_Corners[3] = D3DXVECTOR3(a.x, b.y, b.z);
  m_Corners[4] = D3DXVECTOR3(b.x, a.y, b.z);
  m_Corners[5] = D3DXVECTOR3(b.x, a.y, a.z);
  m_Corners[6] = D3DXVECTOR3(b.x, b.y, a.z);
  m_Corners[7] = D3DXVECTOR3(a.x, b.y, a.z);
}

D3DXVECTOR3* Mesh::GetBoundingBoxMin(D3DXVECTOR3* out, const D3DXMATRIX* m) const {
  *out = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  const std::vector<BYTE>& data = *m_pVertexData;
  for (unsigned k = 0; k < m_uVertexCount; ++k) {
    D3DXVECTOR3 p = ReadPosition(data.data() + static_cast<size_t>(k) * m_uStride), w;
    D3DXVec3TransformCoord(&w, &p, m);
    D3DXVec3Minimize(out, out, &w);
  }
  return out;
}

D3DXVECTOR3* Mesh::GetBoundingBoxMax(D3DXVECTOR3* out, const D3DXMATRIX* m) const {
  *out = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  const std::vector<BYTE>& data = *m_pVertexData;
  for (unsigned k = 0; k < m_uVertexCount; ++k) {
    D3DXVECTOR3 p = ReadPosition(data.data() + static_cast<size_t>(k) * m_uStride), w;
    D3DXVec3TransformCoord(&w, &p, m);
    D3DXVec3Maximize(out, out, &w);
  }
  return out;
}

bool Mesh::IsInFrustum(bool recompute) {
  if (!recompute) return m_bInFrustum;
  D3DXMATRIX world;
  if (m_pOwner)
    world = m_pOwner->m_WorldMatrix;
  else
    D3DXMatrixIdentity(&world);
  // The flag makes the first call compute whatever the cached values hold. Planes and world matrix
  // form the whole key, compared as bytes; a mismatch such as 0 against -0 only costs a new
  // computation.
  if (m_bFrustumCached && std::memcmp(m_CachedPlanes, g_FrustumPlanes, sizeof(m_CachedPlanes)) == 0 &&
      std::memcmp(&m_CachedWorld, &world, sizeof(world)) == 0)
    return m_bInFrustum;
  std::memcpy(m_CachedPlanes, g_FrustumPlanes, sizeof(m_CachedPlanes));
  m_CachedWorld = world;
  m_bFrustumCached = true;
  D3DXVECTOR3 corners[8];
  for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&corners[i], &m_Corners[i], &world);
  m_bInFrustum = m_uVertexCount > 0;
  // One plane with all eight corners on its non-positive side rules the box out. For plane
  // (1,0,0,5), x = -4 gives 1 and passes, x = -6 gives -1. A box near a frustum corner can pass
  // without touching the frustum, so true means possibly visible.
  for (int p = 0; p < 6 && m_bInFrustum; ++p) {
    const D3DXPLANE& plane = g_FrustumPlanes[p];
    bool inside = false;
    for (int i = 0; i < 8 && !inside; ++i)
      inside = plane.a * corners[i].x + plane.b * corners[i].y + plane.c * corners[i].z + plane.d > 0.0f;
    if (!inside) m_bInFrustum = false;
  }
  return m_bInFrustum;
}

// The flag is cleared first, so each early return reports the mesh as visible. The corners are
// placed with the world transform currently set on the device, not the owner's matrix, so that
// must be set beforehand.
bool Mesh::IsOccluded(IDirect3DDevice9* device) {
  m_bOccluded = false;
  if (!m_pOccluderManager || !m_pOwner || !m_pOwner->m_bCanBeOccluded) return false;
  if (m_pOccluderManager->GetActiveOccluders().empty() || !device) return false;
  D3DXMATRIX world;
  if (FAILED(device->GetTransform(D3DTS_WORLD, &world))) return false;
  D3DXVECTOR3 corners[8];
  for (int i = 0; i < 8; ++i) D3DXVec3TransformCoord(&corners[i], &m_Corners[i], &world);
  m_bOccluded = m_pOccluderManager->HidesBox(corners);
  return m_bOccluded;
}

// Format 0 or the mesh's own format gives raw bytes, cut off at size. Another format is converted
// field by field, with zeros for what the mesh lacks.
void Mesh::CopyVertices(void* out, unsigned size, DWORD fvf) const {
  const std::vector<BYTE>& data = *m_pVertexData;
  if (fvf == 0 || fvf == m_dwFVF) {
    const size_t bytes = size < data.size() ? size : data.size();
    if (bytes) std::memcpy(out, data.data(), bytes);
    return;
  }
  std::memset(out, 0, size);
  const MeshVertexFormat from(m_dwFVF), to(fvf);
  if (to.stride == 0 || from.positionSize == 0 || to.positionSize == 0) return;
  BYTE* dst = static_cast<BYTE*>(out);
  // A diffuse colour counts only for formats that also have texture coordinates.
  const bool diffuse =
      from.diffuseOffset >= 0 && to.diffuseOffset >= 0 && from.texCoordSets > 0 && to.texCoordSets > 0;
  for (unsigned k = 0; k < m_uVertexCount; ++k) {
    // Only whole vertices are written: with 100 bytes and a stride of 32, three fit and the last 4
    // bytes stay zero.
    if (static_cast<size_t>(k + 1) * to.stride > size) break;
    const BYTE* s = data.data() + static_cast<size_t>(k) * m_uStride;
    BYTE* d = dst + static_cast<size_t>(k) * to.stride;
    std::memcpy(d, s, 12);
    if (from.normalOffset >= 0 && to.normalOffset >= 0)
      std::memcpy(d + to.normalOffset, s + from.normalOffset, 12);
    if (diffuse) std::memcpy(d + to.diffuseOffset, s + from.diffuseOffset, 4);
    for (int set = 0; set < 3 && set < from.texCoordSets && set < to.texCoordSets; ++set)
      std::memcpy(d + to.texCoordOffset[0] + 8 * set, s + from.texCoordOffset[0] + 8 * set, 8);
  }
}

// Tests the triangles in world space, so origin and direction must be in that space too. Reading
// the buffers makes positions written after loading count. An index past the vertex data drops its
// triangle.
bool Mesh::IntersectRay(D3DXVECTOR3* hit, unsigned* face, const D3DXVECTOR3* origin,
                        const D3DXVECTOR3* direction, const D3DXMATRIX* world) const {
  if (!m_pVertexBuffer || !m_pIndexBuffer) return false;
  const std::vector<BYTE>& vertices = m_pVertexBuffer->m_Data;
  const std::vector<BYTE>& indexBytes = m_pIndexBuffer->m_Data;
  const size_t indexCount = indexBytes.size() / 2;
  const size_t vertexCount = m_uStride ? vertices.size() / m_uStride : 0;
  bool found = false;
  float best = 0.0f;
  for (size_t i = 0; i + 2 < indexCount && i / 3 < m_uFaceCount; i += 3) {
    D3DXVECTOR3 corner[3];
    bool valid = true;
    for (int c = 0; c < 3; ++c) {
      WORD index;
      std::memcpy(&index, indexBytes.data() + 2 * (i + c), 2);
      if (index >= vertexCount) {
        valid = false;
        break;
      }
      const D3DXVECTOR3 p = ReadPosition(vertices.data() + static_cast<size_t>(index) * m_uStride);
      D3DXVec3TransformCoord(&corner[c], &p, world);
    }
    D3DXVECTOR3 point;
    if (!valid || !IntersectRayTriangle(corner[0], corner[1], corner[2], *origin, *direction, &point))
      continue;
    const D3DXVECTOR3 offset = point - *origin;
    const float distance = D3DXVec3Length(&offset);
    // The strict comparison keeps the first of two equally near triangles. Face numbers follow the
    // buffer's order, which CreateBuffers or RebuildIndexBuffer may have changed from the pack's.
    if (!found || distance < best) {
      found = true;
      best = distance;
      *hit = point;
      if (face) *face = static_cast<unsigned>(i / 3);
    }
  }
  return found;
}
