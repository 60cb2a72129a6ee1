// Software skinning modifier: binding of the meshes and bones, the per-frame bone matrices and the kernel
// calls that write the meshes' vertex and tangent copies.
#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/Material.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/MeshVertexFormat.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Scene/SkeletalAnimationModifierSSE.h>
#include <Engine/Utils/Log.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Position, normal and three texture sets, 48 bytes: room for the wide record's sets 1 and 2.
const DWORD kWideFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3;
// 12 bytes of position, 12 of normal and three sets of 8; the sets start at 24, 32 and 40. Must
// change together with kWideFvf.
const UINT kWideStride = 48;

D3DXMATRIX IdentityMatrix() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// Bytes of texture set s in a vertex of this layout, at most two floats; 0 when the vertex has no such set.
size_t TexBytes(const MeshVertexFormat& layout, int s) {
  if (s >= layout.texCoordSets) return 0;
  // A set of one float gives 4 bytes, one of three floats gives 8. Callers pass the result to
  // memcpy, so 0 leaves the target as it was.
  const size_t bytes = static_cast<size_t>(std::min(layout.texCoordFloats[s], 2)) * 4;
  return layout.texCoordOffset[s] + bytes <= layout.stride ? bytes : 0;
}

// Moves a mesh with exactly two texture sets to a dynamic buffer of the three-set layout, set 2 zero.
void MoveToWideLayout(GeomObject* object, Mesh* mesh, unsigned k) {
  const MeshVertexFormat layout(mesh->m_dwFVF);
  // This refers to the mesh's present data, so the mesh may take the new buffer only after the
  // copy loop.
  const std::vector<BYTE>& source =
      mesh->m_pVertexBuffer ? mesh->m_pVertexBuffer->m_Data : *mesh->m_pVertexData;
  const unsigned count = mesh->m_uVertexCount;
  char suffix[32];
  std::snprintf(suffix, sizeof(suffix), "mesh%02u_skeletal", k);
  const std::string owner = object->GetName() + suffix;
  CVertexBufferManager::ManagedBufferPtr buffer;
  CVertexBufferManager::GetInstance()->CreateBuffer(buffer, count * kWideStride, kWideFvf,
                                                    D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
                                                    false, owner.c_str());
  BYTE* out = buffer->Lock(true);
  // A zero stride gives no vertices instead of a division by zero, and a source shorter than the
  // vertex count limits the copy.
  const size_t available = layout.stride ? std::min<size_t>(count, source.size() / layout.stride) : 0;
  for (size_t v = 0; v < available; ++v) {
    const BYTE* in = source.data() + v * layout.stride;
    BYTE* o = out + v * kWideStride;
    std::memcpy(o, in, 12);
    if (layout.normalOffset >= 0 && layout.normalOffset + 12u <= layout.stride)
      std::memcpy(o + 12, in + layout.normalOffset, 12);
    for (int s = 0; s < 2; ++s)
      std::memcpy(o + 24 + 8 * s, in + layout.texCoordOffset[s], TexBytes(layout, s));
  }
  mesh->m_pVertexBuffer = buffer;
  // The system-memory copy, the smoothed copy, the format and the stride all describe the same
  // layout, so they change together here; the smoothed data still has the old layout and is
  // dropped.
  mesh->m_pVertexData = std::make_shared<std::vector<BYTE>>(buffer->m_Data);
  mesh->m_SmoothedVertexData.clear();
  mesh->m_bSmoothedBuilt = false;
  mesh->m_dwFVF = kWideFvf;
  mesh->m_uStride = kWideStride;
}

// How the kernel writes into vertices of this layout: the packed forms where the layout has position,
// normal and two-float texture sets back to back, else only the position and the normal where they are.
Skinning::WriteForm FormOf(const MeshVertexFormat& layout, bool wide) {
  if (layout.normalOffset < 0 || layout.normalOffset + 12u > layout.stride)
    return Skinning::WriteForm::kPositionOnly;
  // Set s must start at 24 + 8 * s and hold two floats. A diffuse colour after the normal moves
  // set 0 from 24 to 28, so such a layout gets the position and normal form.
  auto packed = [&](int s) {
    return s < layout.texCoordSets && layout.texCoordOffset[s] == 24 + 8 * s && layout.texCoordFloats[s] == 2;
  };
  if (layout.normalOffset == 12 && packed(0)) {
    // Sets 1 and 2 are stored only in wide records, so this form also depends on how the records
    // were made.
    if (wide && packed(1) && packed(2)) return Skinning::WriteForm::kPositionNormalTex012;
    return Skinning::WriteForm::kPositionNormalTex;
  }
  return Skinning::WriteForm::kPositionNormal;
}

}  // namespace

// Both tables have all their slots from the start, so a bone index within them needs no growth. A
// slot that never gets a bone keeps the identity matrix.
SkeletalAnimationModifierSSE::SkeletalAnimationModifierSSE(Scene* scene)
    : m_Bones(Skinning::kBoneSlots, BoneRecord{IdentityMatrix(), nullptr}),
      m_BoneMatrices(Skinning::kBoneSlots, Skinning::BoneMatrix{IdentityMatrix()}),
      m_pScene(scene),
      m_Clock(GetGlobalTimer(), 1.0f, 0.0f) {}

// The type test is what makes the cast valid; null and objects of other types are ignored.
void SkeletalAnimationModifierSSE::Apply(Object* object) {
  if (object && object->GetType() == OT_GEOM_OBJECT) Apply(static_cast<GeomObject*>(object));
}

void SkeletalAnimationModifierSSE::Apply(GeomObject* object) {
  if (!m_bBound) {
    Bind(object);
  } else {
    // Only the mesh count and the vertex counts are compared, so a change that keeps them does not
    // cause a new binding.
    bool changed = m_MeshSkins.size() != object->m_Meshes.size();
    for (size_t k = 0; !changed && k < m_MeshSkins.size(); ++k)
      changed = m_MeshSkins[k].vertexCount != object->m_Meshes[k]->m_uVertexCount;
    if (changed) Bind(object);
  }
  // The stored vertices already include the object's world matrix and the bones carry them on in
  // world space, so leaving it in place would apply it twice. This has to come after Bind, which
  // still reads the matrix.
  D3DXMatrixIdentity(&object->m_WorldMatrix);

  const double now = m_Clock.GetTime();
  // The clock is set back to 0 at each skinning, so a second call with practically no time in
  // between keeps the vertices already written.
  if (now < 1.1920929e-7) return;
  m_Clock.SetTime(0.0f);

  for (int i = 0; i < m_iBoneCount && i < Skinning::kBoneSlots; ++i) {
    BoneRecord& record = m_Bones[static_cast<size_t>(i)];
    if (!record.bone) continue;
    // With row vectors the offset acts first: it takes a bind-pose vertex into the bone's space,
    // and the bone's present world matrix takes it out again. A bone bound at x = 5 and now at x =
    // 7 gives -5 + 7, a move of 2.
    D3DXMatrixMultiply(&m_BoneMatrices[static_cast<size_t>(i)].m, &record.offset,
                       &record.bone->m_WorldMatrix);
  }
  Skin(object);
}

void SkeletalAnimationModifierSSE::Skin(GeomObject* object) {
  for (size_t k = 0; k < m_MeshSkins.size() && k < object->m_Meshes.size(); ++k) {
    MeshSkin& skin = m_MeshSkins[k];
    Mesh* mesh = object->m_Meshes[k];
    if (!skin.hasSkin || !mesh->m_pVertexBuffer) continue;
    const MeshVertexFormat layout(mesh->m_dwFVF);
    // Position formats of another size are left alone. The stride test also keeps the division
    // below from dividing by zero.
    if (layout.positionSize != 12 || mesh->m_uStride < 12) continue;
    BYTE* data = mesh->m_pVertexBuffer->Lock(true);
    // The smallest of the record count, the mesh's count and what the buffer holds, so the kernel
    // neither reads past the records nor writes past the buffer.
    const size_t count =
        std::min<size_t>({skin.vertices.size(), mesh->m_uVertexCount,
                          mesh->m_pVertexBuffer->m_Data.size() / static_cast<size_t>(mesh->m_uStride)});
    const Skinning::Destination out{data, mesh->m_uStride, FormOf(layout, skin.vertices.wide()),
                                    layout.normalOffset};
    if (m_bUseSSE)
      Skinning::SkinSSE(skin.vertices, count, m_BoneMatrices.data(), out);
    else
      Skinning::SkinScalar(skin.vertices, count, m_BoneMatrices.data(), out);

    if (skin.tangents.empty()) continue;
    // The same choice of buffer as in BindMesh, which filled the stored frames from it.
    CVertexBufferManager::ManagedBufferPtr& buffer = mesh->m_pTangentBuffers[mesh->m_bVariantWritten ? 1 : 0];
    if (!buffer) continue;
    BYTE* frames = buffer->Lock(true);
    const size_t n = std::min<size_t>({skin.tangents.size(), skin.vertices.size(),
                                       buffer->m_Data.size() / sizeof(Skinning::SkinTangentFrame)});
    if (m_bUseSSE)
      Skinning::SkinTangentsSSE(skin.vertices, skin.tangents.data(), n, m_BoneMatrices.data(), frames);
    else
      Skinning::SkinTangentsScalar(skin.vertices, skin.tangents.data(), n, m_BoneMatrices.data(), frames);
  }
}

// Starts again from empty slots; otherwise BindBones would report each bone of the earlier binding
// as already present. Vertices and bones are both taken in their pose at this moment, and that
// pose becomes the rest pose.
void SkeletalAnimationModifierSSE::Bind(GeomObject* object) {
  m_Bones.assign(Skinning::kBoneSlots, BoneRecord{IdentityMatrix(), nullptr});
  m_MeshSkins.clear();
  m_bBound = true;
  m_MeshSkins.resize(object->m_Meshes.size());
  for (unsigned k = 0; k < object->m_Meshes.size(); ++k) BindMesh(object, k, &m_MeshSkins[k]);
  BindBones(object);
}

void SkeletalAnimationModifierSSE::BindMesh(GeomObject* object, unsigned k, MeshSkin* skin) {
  Mesh* mesh = object->m_Meshes[k];
  if (!mesh->m_pTangentBuffers[0] && !mesh->m_pTangentBuffers[1]) {
    Material* material = mesh->GetMaterial();
    if (material && material->IsDirty()) material->UpdateEffect();
    // A skinning pass reads the tangent stream; its frames must exist before they are bound.
    if (material && material->RequiresTangents() && !mesh->m_bTangentsFailed) mesh->BuildTangents();
  }
  // Set before the early returns, so a mesh without bones or weights compares as unchanged in
  // Apply and is not bound and logged again at each call.
  skin->vertexCount = mesh->m_uVertexCount;
  if (mesh->m_Bones.empty()) {
    CLog::Printf(&g_Log, "Error: mesh %u of object %s doesn't contain bones!\n", k,
                 object->GetName().c_str());
    return;
  }
  if (mesh->m_SkinData.empty()) {
    CLog::Printf(&g_Log, "Error: mesh %u of object %s doesn't contain bone weights!\n", k,
                 object->GetName().c_str());
    return;
  }

  const D3DXMATRIX w = object->m_WorldMatrix;
  D3DXMATRIX inverse, n;
  // Normals need the inverse transpose to stay perpendicular under uneven scaling: a scale of 2
  // along x scales their x by 1/2. A matrix without an inverse is used as it is.
  if (D3DXMatrixInverse(&inverse, nullptr, &w))
    D3DXMatrixTranspose(&n, &inverse);
  else
    n = w;

  MeshVertexFormat layout(mesh->m_dwFVF);
  // Read from the layout before the move below; a mesh with two sets needs the wide record as much
  // as one with three.
  const bool wide = layout.texCoordSets >= 2;
  skin->stride = wide ? 80 : 64;
  skin->hasSkin = true;
  skin->vertices.Reset(mesh->m_uVertexCount, wide);
  const CVertexBufferManager::ManagedBufferPtr& tangentBuffer =
      mesh->m_pTangentBuffers[mesh->m_bVariantWritten ? 1 : 0];
  const bool tangents = tangentBuffer && tangentBuffer->m_Data.size() >= mesh->m_uVertexCount * 32u;
  if (tangents) skin->tangents.assign(mesh->m_uVertexCount, Skinning::SkinTangentFrame{});
  // The format and stride have changed after the move, so the layout must be read again before any
  // offset is used.
  if (layout.texCoordSets == 2) {
    MoveToWideLayout(object, mesh, k);
    layout = MeshVertexFormat(mesh->m_dwFVF);
    skin->vertexCount = mesh->m_uVertexCount;
  }
  // The records stay zero on this path. Skin makes the same two tests, so they are not written to
  // a buffer.
  if (!mesh->m_pVertexBuffer || layout.positionSize != 12) return;

  const std::vector<BYTE>& source = mesh->m_pVertexBuffer->m_Data;
  const size_t available = std::min<size_t>(mesh->m_uVertexCount, source.size() / layout.stride);
  const bool normals = layout.normalOffset >= 0 && layout.normalOffset + 12u <= layout.stride;
  for (size_t v = 0; v < available; ++v) {
    const BYTE* in = source.data() + v * layout.stride;
    Skinning::SkinVertex& record = skin->vertices[v];
    D3DXVECTOR3 p, q;
    std::memcpy(&p, in, 12);
    // Positions are stored in world space, because the bone offsets are inverses of world
    // matrices.
    D3DXVec3TransformCoord(&q, &p, &w);
    record.position[0] = q.x, record.position[1] = q.y, record.position[2] = q.z, record.position[3] = 1.0f;
    // A vertex beyond the skin data keeps the bone count of 0 from Reset, and the kernels copy it
    // unblended.
    if (v < mesh->m_SkinData.size())
      Skinning::SetWeights(&record, mesh->m_SkinData[v].weights, mesh->m_SkinData[v].bones, true);
    if (normals) {
      std::memcpy(&p, in + layout.normalOffset, 12);
      D3DXVec3TransformNormal(&q, &p, &n);
      record.normal[0] = q.x, record.normal[1] = q.y, record.normal[2] = q.z;
    }
    if (tangents) {
      // A frame is 32 bytes: floats 0 to 3 are the tangent, 4 to 7 the binormal. The first three
      // of each are transformed and the fourth is copied unchanged.
      const float* t = reinterpret_cast<const float*>(tangentBuffer->m_Data.data() + v * 32);
      Skinning::SkinTangentFrame& frame = skin->tangents[v];
      for (int h = 0; h < 2; ++h) {
        float* dst = h == 0 ? frame.tangent : frame.binormal;
        const D3DXVECTOR3 in3(t[4 * h], t[4 * h + 1], t[4 * h + 2]);
        D3DXVec3TransformNormal(&q, &in3, &n);
        dst[0] = q.x, dst[1] = q.y, dst[2] = q.z, dst[3] = t[4 * h + 3];
      }
    }
    std::memcpy(record.tex0, in + (layout.texCoordSets > 0 ? layout.texCoordOffset[0] : 0),
                TexBytes(layout, 0));
    if (wide) {
      // Set 1 goes to tex12[0] and [1], set 2 to tex12[2] and [3]. The layout has at least three
      // sets here, since a mesh with two was moved above.
      Skinning::SkinVertexWide& w2 = skin->vertices.Wide(v);
      for (int s = 1; s < 3; ++s)
        std::memcpy(w2.tex12 + 2 * (s - 1), in + layout.texCoordOffset[s], TexBytes(layout, s));
    }
  }
}

void SkeletalAnimationModifierSSE::BindBones(GeomObject* object) {
  // The first mesh's bone list fills the table that all meshes of the object are skinned with.
  if (object->m_Meshes.empty()) return;
  for (const auto& entry : object->m_Meshes[0]->m_Bones) {
    Object* bone = m_pScene ? m_pScene->GetObject(entry.first, OT_OBJECT) : nullptr;
    if (!bone) {
      CLog::Printf(&g_Log, "Error: can't find bone object %s\n", entry.first.c_str());
      continue;
    }
    // Geometry that serves as a bone is hidden.
    if (bone->GetType() == OT_GEOM_OBJECT) static_cast<GeomObject*>(bone)->m_bVisible = false;
    const int index = entry.second;
    if (index >= Skinning::kBoneSlots) {
      // 255 marks "no bone" in the vertex data and has no slot of its own.
      CLog::Printf(&g_Log, "Error: bone %s with index %i is out of the bone table!\n",
                   bone->GetName().c_str(), index);
      continue;
    }
    BoneRecord& record = m_Bones[static_cast<size_t>(index)];
    // The first bone to claim an index keeps it; later ones are logged and skipped.
    if (record.bone) {
      CLog::Printf(&g_Log, "Error: bone %s with index %i is already present!\n", bone->GetName().c_str(),
                   index);
      continue;
    }
    // One past the highest index in use. Indices may have gaps: bones 0 and 4 give 5, and Apply
    // passes over the empty slots between them.
    m_iBoneCount = std::max(m_iBoneCount, index + 1);
    // The inverse of the bone's world matrix at binding, so offset times world is the identity
    // until the bone moves. A matrix without an inverse gives an identity offset.
    if (!D3DXMatrixInverse(&record.offset, nullptr, &bone->m_WorldMatrix)) D3DXMatrixIdentity(&record.offset);
    record.bone = bone;
  }
}
