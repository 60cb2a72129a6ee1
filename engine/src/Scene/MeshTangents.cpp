// Mesh buffers: creation with vertex-cache ordering, the normal variants, tangent frames (generated or read
// from the tangent cache) and the vertex and index buffers rebuilt around them.
#include <Engine/Graphics/Material.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/MeshVertexFormat.h>
#include <Engine/Scene/TangentFrames.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <d3dx9mesh.h>
#include <dxerr.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

// Creates the mesh's buffers and later rebuilds them when a material needs tangents. Construction
// goes through CreateBuffers; Render then selects the normal variant with UpdateVertexBuffer and
// calls BuildTangents, which reads the frames from disk if this flag is set and otherwise
// generates them. Tangent frames may split vertices, so vertices, skin records and indices are all
// renumbered through one map from new to old vertex. The load data in m_pVertexData and the
// buffers have to stay in the same vertex order throughout.
bool g_bUseTangentCache = false;

namespace {

const char* OwnerName(const GeomObject* owner) {
  return owner ? owner->GetName().c_str() : "";
}

}  // namespace

void Mesh::CreateBuffers(bool optimise) {
  const std::string owner = BufferOwnerName();
  std::vector<WORD>& indices = *m_pIndexData;
  CIndexBufferManager::GetInstance()->CreateBuffer(m_pIndexBuffer, static_cast<UINT>(indices.size() * 2),
                                                   D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
                                                   owner.c_str());
  WORD* indexOut = reinterpret_cast<WORD*>(m_pIndexBuffer->Lock(true));
  // With no faces there is nothing to order, and both arrays are copied as they are.
  if (m_uFaceCount == 0) optimise = false;
  bool facesDone = false;
  if (optimise) {
    std::vector<DWORD> remap(m_uFaceCount);
    HRESULT hr = D3DXOptimizeFaces(indices.data(), m_uFaceCount, m_uVertexCount, FALSE, remap.data());
    if (SUCCEEDED(hr)) {
      // remap[f] is the old face that moves to place f. Indices left over after the last whole
      // face are carried along unchanged by the next loop.
      for (unsigned f = 0; f < m_uFaceCount; ++f)
        for (int c = 0; c < 3; ++c) indexOut[3 * f + c] = indices[3 * remap[f] + c];
      for (size_t i = 3 * static_cast<size_t>(m_uFaceCount); i < indices.size(); ++i)
        indexOut[i] = indices[i];
      std::memcpy(indices.data(), indexOut, indices.size() * 2);
      facesDone = true;
    } else {
      CLog::Printf(&g_Log, "FAILED to optimize mesh (parent object %s) index buffer: %s\n",
                   OwnerName(m_pOwner), DXGetErrorStringA(hr));
      // The vertex step relies on the new face order, so it is skipped as well and both buffers
      // get the loaded order.
      optimise = false;
    }
  }
  if (!facesDone && !indices.empty()) std::memcpy(indexOut, indices.data(), indices.size() * 2);

  std::vector<BYTE>& vertices = *m_pVertexData;
  CVertexBufferManager::GetInstance()->CreateBuffer(m_pVertexBuffer, static_cast<UINT>(vertices.size()),
                                                    m_dwFVF, BufferUsage(), D3DPOOL_DEFAULT, false,
                                                    owner.c_str());
  BYTE* vertexOut = m_pVertexBuffer->Lock(true);
  if (optimise) {
    std::vector<DWORD> remap(m_uVertexCount);
    HRESULT hr = D3DXOptimizeVertices(indices.data(), m_uFaceCount, m_uVertexCount, FALSE, remap.data());
    if (SUCCEEDED(hr)) {
      // This table runs the other way from the face table: remap[k] is the new place of old vertex
      // k. If remap[5] is 0, vertex 5 moves to the front and each index 5 becomes 0. Vertices and
      // indices must both be changed, or faces would join the wrong points.
      for (unsigned k = 0; k < m_uVertexCount; ++k)
        std::memcpy(vertexOut + static_cast<size_t>(remap[k]) * m_uStride,
                    vertices.data() + static_cast<size_t>(k) * m_uStride, m_uStride);
      for (size_t i = 0; i < indices.size(); ++i) indexOut[i] = static_cast<WORD>(remap[indices[i]] & 0xFFFF);
      // The load data takes the new order too, because tangents, smoothing and the box are later
      // computed from it.
      std::memcpy(vertices.data(), vertexOut, vertices.size());
      std::memcpy(indices.data(), indexOut, indices.size() * 2);
      return;
    }
    CLog::Printf(&g_Log, "FAILED to optimize mesh (parent object %s) vertex buffer: %s\n",
                 OwnerName(m_pOwner), DXGetErrorStringA(hr));
  }
  if (!vertices.empty()) std::memcpy(vertexOut, vertices.data(), vertices.size());
}

// Gives the bytes that match the variant now in the buffer; RebuildVertexBuffer copies from here,
// so a rebuild keeps the variant.
const std::vector<BYTE>& Mesh::CurrentVertices() const {
  return m_bVariantWritten && m_bSmoothedBuilt ? m_SmoothedVertexData : *m_pVertexData;
}

void Mesh::UpdateVertexBuffer(bool mode) {
  // Render calls this for each draw, so an unchanged mode has to leave without locking the buffer.
  if (mode == m_bVariantWritten || !m_pVertexBuffer) return;
  BYTE* out = m_pVertexBuffer->Lock(true);
  const std::vector<BYTE>* source = m_pVertexData.get();
  if (m_bSmoothedVariant) {
    if (!m_bSmoothedBuilt) BuildSmoothedNormals();
    source = &m_SmoothedVertexData;
  }
  const size_t bytes = std::min(source->size(), m_pVertexBuffer->m_Data.size());
  if (bytes) std::memcpy(out, source->data(), bytes);
  m_bVariantWritten = mode;
}

void Mesh::BuildSmoothedNormals() {
  m_SmoothedVertexData = *m_pVertexData;
  // Set before the check for normals, so a format without them is not tried again; its smoothed
  // data is then a plain copy.
  m_bSmoothedBuilt = true;
  const MeshVertexFormat layout(m_dwFVF);
  if (layout.normalOffset < 0) return;
  typedef std::tuple<int, int, int> Key;
  std::map<Key, D3DXVECTOR3> sums;
  auto key = [&](unsigned k) {
    D3DXVECTOR3 p;
    std::memcpy(&p, m_pVertexData->data() + static_cast<size_t>(k) * m_uStride, sizeof(p));
    // Positions are cut to a grid of 0.0001 units, so vertices split only by texture coordinates
    // or normals share a key. 1.23456 and 1.23459 both give 12345.
    return Key(static_cast<int>(p.x * 10000.0f), static_cast<int>(p.y * 10000.0f),
               static_cast<int>(p.z * 10000.0f));
  };
  auto position = [&](unsigned k) {
    D3DXVECTOR3 p;
    std::memcpy(&p, m_pVertexData->data() + static_cast<size_t>(k) * m_uStride, sizeof(p));
    return p;
  };
  const std::vector<WORD>& indices = *m_pIndexData;
  for (unsigned f = 0; f < m_uFaceCount; ++f) {
    const unsigned a = indices[3 * f], b = indices[3 * f + 1], c = indices[3 * f + 2];
    const D3DXVECTOR3 e1 = position(c) - position(a), e2 = position(b) - position(a);
    D3DXVECTOR3 n;
    // The edge to c comes first, which decides the side the normal points to: a (0,0,0), b
    // (1,0,0), c (0,1,0) give (0,0,-1). Normalizing then lets large and small faces count alike.
    D3DXVec3Cross(&n, &e1, &e2);
    D3DXVec3Normalize(&n, &n);
    for (unsigned k : {a, b, c}) sums[key(k)] += n;
  }
  for (unsigned k = 0; k < m_uVertexCount; ++k) {
    auto it = sums.find(key(k));
    // A vertex whose position no face touches keeps the normal it was loaded with.
    if (it == sums.end()) continue;
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, &it->second);
    std::memcpy(m_SmoothedVertexData.data() + static_cast<size_t>(k) * m_uStride + layout.normalOffset, &n,
                sizeof(n));
  }
}

// GenerateTangents runs in both cases: after a cache hit it computes no frames but still rebuilds
// the buffers around the loaded map and triangles.
void Mesh::BuildTangents() {
  const bool smoothed = m_bVariantWritten;
  bool fromCache = false;
  if (g_bUseTangentCache) fromCache = LoadTangentCache(smoothed);
  GenerateTangents(smoothed, fromCache);
}

namespace {

// Zero bytes succeed without a call, as an empty vector may have no data pointer to read into.
bool ReadAll(Storage::IStorageFile* file, void* out, size_t bytes) {
  return bytes == 0 || file->Read(out, static_cast<int>(bytes)) == 1;
}

}  // namespace

// The cache files carry no header; what they hold is checked against itself and the 16-bit indices before it
// replaces anything of the mesh.
bool Mesh::LoadTangentCache(bool smoothed) {
  static Storage::CDiskStorage* s_pFolder = nullptr;
  Storage::CMainStorage* storage = Storage::GetMainStorage();
  // The folder joins the main storage once, on the first lookup, and the static pointer keeps
  // later calls from adding it again.
  if (!s_pFolder) {
    s_pFolder = new Storage::CDiskStorage();
    s_pFolder->SetPath("Tangents");
    storage->AddStorage(s_pFolder, true);
  }
  char name[512];
  // Mesh 2 of "rock" looks for rock2.mend, or rock2.mends for smoothed normals; the frames lie in
  // rock2.tbn or rock2.tbns.
  std::snprintf(name, sizeof(name), "%s%u.%s", OwnerName(m_pOwner), m_uIndex, smoothed ? "mends" : "mend");
  Storage::IStorageFile* file = storage->Open(name);
  if (!file) return false;
  std::uint32_t n = 0, m = 0;
  std::vector<int> map;
  std::vector<std::uint32_t> triangles;
  // The file holds n, n map entries, m and m triangle indices, four bytes each. With n = 4 and m =
  // 6 that is 4 + 16 + 4 + 24 = 48 bytes. n is bounded before map is resized, and m has to match
  // the exact file size before triangles is.
  bool ok = ReadAll(file, &n, 4) && n <= kMaxVertices + 1 &&
            static_cast<std::int64_t>(n) * 4 + 8 <= file->GetSize();
  if (ok) {
    map.resize(n);
    ok = ReadAll(file, map.data(), n * 4) && ReadAll(file, &m, 4) && m % 3 == 0 &&
         static_cast<std::int64_t>(m) * 4 + n * 4 + 8 == file->GetSize();
  }
  if (ok) {
    triangles.resize(m);
    ok = ReadAll(file, triangles.data(), static_cast<size_t>(m) * 4);
  }
  storage->Close(file);
  // Map entries name vertices of the present mesh and triangle indices name entries of the map,
  // hence the two different limits.
  for (int source : map) ok = ok && source >= 0 && static_cast<unsigned>(source) < m_uVertexCount;
  for (std::uint32_t index : triangles) ok = ok && index < n;
  if (!ok) {
    CLog::Printf(&g_Log, "ERROR: tangent cache %s does not fit its mesh; ignored\n", name);
    return false;
  }
  std::snprintf(name, sizeof(name), "%s%u.%s", OwnerName(m_pOwner), m_uIndex, smoothed ? "tbns" : "tbn");
  Storage::IStorageFile* frames = storage->Open(name);
  if (!frames) return false;
  // One record per map entry; the bytes go into the tangent buffer as read, so they must already
  // have the layout that GenerateTangents writes.
  std::vector<BYTE> records(static_cast<size_t>(n) * kTangentStride);
  ok = frames->GetSize() == static_cast<int>(records.size()) &&
       ReadAll(frames, records.data(), records.size());
  storage->Close(frames);
  if (!ok) {
    CLog::Printf(&g_Log, "ERROR: tangent cache %s does not fit its mesh; ignored\n", name);
    return false;
  }
  // Members change only now that both files have passed, so a failed load leaves the mesh ready
  // for generating frames.
  m_NewToOld = std::move(map);
  m_Triangles = std::move(triangles);
  CVertexBufferManager::GetInstance()->CreateBuffer(
      m_pTangentBuffers[smoothed ? 1 : 0], static_cast<UINT>(records.size()), kTangentFvf, BufferUsage(),
      D3DPOOL_DEFAULT, false, BufferOwnerName().c_str());
  BYTE* out = m_pTangentBuffers[smoothed ? 1 : 0]->Lock(true);
  if (!records.empty()) std::memcpy(out, records.data(), records.size());
  return true;
}

void Mesh::GenerateTangents(bool smoothed, bool fromCache) {
  if (m_uVertexCount == 0 || !m_pVertexBuffer) return;
  const MeshVertexFormat layout(m_dwFVF);
  // The normals of the variant in use are taken, so the frames fit what is drawn.
  const std::vector<BYTE>& source = smoothed && m_bSmoothedBuilt ? m_SmoothedVertexData : *m_pVertexData;
  std::vector<TangentVertex> records(m_uVertexCount);
  std::memset(records.data(), 0, records.size() * sizeof(TangentVertex));
  if (!fromCache) {
    const std::vector<WORD>& indices = *m_pIndexData;
    // Only whole faces are taken, widened to 32 bits because generated frames can need more
    // vertices than 16-bit indices reach.
    m_Triangles.assign(indices.begin(), indices.begin() + 3 * static_cast<size_t>(m_uFaceCount));
  }
  // The set the bump map reads; set 0 when the mesh has not that set.
  int set = 0;
  if (m_pMaterial) {
    MaterialEffect& effect = m_pMaterial->GetEffect();
    if (effect.IsPresent(MAP_BUMP) && effect.GetMap(MAP_BUMP))
      set = static_cast<int>(effect.GetMap(MAP_BUMP)->GetTexCoordIndex());
  }
  if (!layout.HasTexCoord2(set)) set = 0;
  for (unsigned i = 0; i < m_uVertexCount; ++i) {
    const BYTE* v = source.data() + static_cast<size_t>(i) * m_uStride;
    TangentVertex& r = records[i];
    std::memcpy(&r.position, v, 12);
    r.normal = D3DXVECTOR3(0, 0, 1);
    if (layout.normalOffset >= 0) std::memcpy(&r.normal, v + layout.normalOffset, 12);
    // A missing or nearly zero normal would give no usable frame. The limit is on the squared
    // length: (0.0003,0,0) gives 0.00000009 and is replaced by (0,0,1).
    if (D3DXVec3LengthSq(&r.normal) <= 1.1920929e-7f) r.normal = D3DXVECTOR3(0, 0, 1);
    if (layout.HasTexCoord2(set)) {
      std::memcpy(&r.u, v + layout.texCoordOffset[set], 4);
      std::memcpy(&r.v, v + layout.texCoordOffset[set] + 4, 4);
    }
  }
  std::vector<int> map = m_NewToOld;
  if (!fromCache) {
    if (!GenerateTangentFrames(&records, &m_Triangles, &map)) {
      // Render checks this flag, so a failure is not repeated for each pass. Buffers and counts
      // are still the old ones, and the mesh is drawn without tangents.
      m_bTangentsFailed = true;
      return;
    }
    if (records.size() > kMaxVertices) {
      CLog::Printf(
          &g_Log,
          "ERROR: Object %s[%u]: tangent frames need %zu vertices, more than 16-bit indices address; "
          "drawn without tangents\n",
          OwnerName(m_pOwner), m_uIndex, records.size());
      m_Triangles.clear();
      m_bTangentsFailed = true;
      return;
    }
  }
  // The map has one entry per new vertex, so its size can exceed the old count. In {0, 1, 2, 1}
  // the new vertex 3 is a second copy of old vertex 1.
  const unsigned newCount = static_cast<unsigned>(map.size());
  // The buffer must be rebuilt before m_pVertexData and the smoothed data are replaced below,
  // since the map names vertices in the old order. Done the other way round, the map would be
  // applied twice.
  RebuildVertexBuffer(map);
  m_NewToOld = map;
  RebuildIndexBuffer();
  m_uVertexCount = newCount;
  m_uFaceCount = static_cast<unsigned>(m_Triangles.size() / 3);

  auto remapped = std::make_shared<std::vector<BYTE>>(static_cast<size_t>(newCount) * m_uStride);
  for (unsigned k = 0; k < newCount; ++k)
    std::memcpy(remapped->data() + static_cast<size_t>(k) * m_uStride,
                m_pVertexData->data() + static_cast<size_t>(map[k]) * m_uStride, m_uStride);
  // The smoothed copy has to follow the same map, or CurrentVertices and UpdateVertexBuffer would
  // write vertices in the old order under new indices.
  if (m_bSmoothedBuilt) {
    std::vector<BYTE> smooth(remapped->size());
    for (unsigned k = 0; k < newCount; ++k)
      std::memcpy(smooth.data() + static_cast<size_t>(k) * m_uStride,
                  m_SmoothedVertexData.data() + static_cast<size_t>(map[k]) * m_uStride, m_uStride);
    m_SmoothedVertexData.swap(smooth);
  }
  m_pVertexData = remapped;

  if (!fromCache) {
    CVertexBufferManager::ManagedBufferPtr& buffer = m_pTangentBuffers[smoothed ? 1 : 0];
    CVertexBufferManager::GetInstance()->CreateBuffer(buffer, newCount * kTangentStride, kTangentFvf,
                                                      BufferUsage(), D3DPOOL_DEFAULT, false,
                                                      BufferOwnerName().c_str());
    float* out = reinterpret_cast<float*>(buffer->Lock(true));
    for (unsigned k = 0; k < newCount; ++k) {
      const TangentVertex& r = records[k];
      // Eight floats, 32 bytes: the tangent with 1 in w, then the binormal with the handedness in
      // w. kTangentStride has to agree with this.
      const float record[8] = {r.tangent.x,  r.tangent.y,  r.tangent.z,  1.0f,
                               r.binormal.x, r.binormal.y, r.binormal.z, r.handedness};
      std::memcpy(out + 8 * k, record, sizeof(record));
    }
  }
}

// Vertex i of the new buffer is vertex map[i] of the variant's vertices; skin records follow.
void Mesh::RebuildVertexBuffer(const std::vector<int>& map) {
  const std::vector<BYTE>& source = CurrentVertices();
  CVertexBufferManager::ManagedBufferPtr buffer;
  CVertexBufferManager::GetInstance()->CreateBuffer(buffer, static_cast<UINT>(map.size() * m_uStride),
                                                    m_dwFVF, BufferUsage(), D3DPOOL_DEFAULT, false,
                                                    BufferOwnerName().c_str());
  BYTE* out = buffer->Lock(true);
  for (size_t i = 0; i < map.size(); ++i)
    std::memcpy(out + i * m_uStride, source.data() + static_cast<size_t>(map[i]) * m_uStride, m_uStride);
  m_pVertexBuffer = buffer;
  if (!m_SkinData.empty()) {
    std::vector<SkinRecord> skin(map.size());
    // Skin records are matched to vertices by position, so a split vertex needs its own copy of
    // the record. The bone-info buffer is rebuilt from them only if hardware skinning had already
    // created it.
    for (size_t i = 0; i < map.size(); ++i) skin[i] = m_SkinData[static_cast<size_t>(map[i])];
    m_SkinData.swap(skin);
    if (m_pBoneInfoBuffer) {
      m_pBoneInfoBuffer.reset();
      CreateBoneInfoBuffer();
    }
    m_bBonesBound = false;
  }
}

void Mesh::RebuildIndexBuffer() {
  CIndexBufferManager::ManagedBufferPtr buffer;
  CIndexBufferManager::GetInstance()->CreateBuffer(buffer, static_cast<UINT>(m_Triangles.size() * 2),
                                                   D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
                                                   BufferOwnerName().c_str());
  WORD* out = reinterpret_cast<WORD*>(buffer->Lock(true));
  // Narrowing to 16 bits relies on the vertex limits checked in LoadTangentCache and
  // GenerateTangents, so m_Triangles must be final before this is called.
  for (size_t i = 0; i < m_Triangles.size(); ++i) out[i] = static_cast<WORD>(m_Triangles[i] & 0xFFFF);
  m_pIndexBuffer = buffer;
}
