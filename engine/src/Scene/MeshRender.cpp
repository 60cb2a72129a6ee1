// Mesh drawing: the passes of its material with the tangent and bone streams, and skinning on the
// graphics card (bone-info stream, bone binding, bone matrices).
#include <Engine/Graphics/EffectVariable.h>
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Utils/Log.h>

#include <cstring>

// Draws the mesh once per material pass and feeds the optional tangent and bone streams beside the
// vertices. Before the passes it brings the technique and the normal variant up to date; inside
// each pass it binds the extra streams, applies the material, then updates and draws the buffers
// between PushStates and PopStates. Bone binding is lazy: changes to skin order or bone names
// clear m_bBonesBound, and SetBoneMatrices binds again when next used.
void Mesh::Render(IDirect3DDevice9* device) {
  if (!device || m_uVertexCount == 0 || !m_pVertexBuffer || !m_pIndexBuffer) return;
  CRenderManager* manager = CRenderManager::GetInstance();
  UINT passes = 1;
  // With material passes off, the mesh is drawn once with the states already set. With them on but
  // no technique, passes is 0 and nothing is drawn.
  Material* material = m_bUseMaterialPasses ? m_pMaterial : nullptr;
  if (material) {
    if (m_pMaterial->IsDirty()) m_pMaterial->UpdateEffect();
    passes = m_pMaterial->GetTechnique() ? m_pMaterial->GetNumPasses() : 0;
    Technique* technique = m_pMaterial->GetTechnique();
    if (technique && technique != m_pLastTechnique) {
      m_pLastTechnique = technique;
      m_bOmniPass = technique->GetName() == "OmniPass";
    }
  }
  // Must follow the technique check, which sets m_bOmniPass, and precede the loop, where
  // m_bVariantWritten picks the tangent buffer.
  UpdateVertexBuffer(m_bSmoothedVariant && m_bOmniPass);
  const bool tangents = material && material->RequiresTangents();

  for (UINT pass = 0; pass < passes; ++pass) {
    manager->PushStates();
    UINT nextStream = 1;
    // A reference, so a buffer made by BuildTangents is seen right below. That call also replaces
    // the vertex and index buffers and both counts, so it has to come before they are bound.
    CVertexBufferManager::ManagedBufferPtr& tangentBuffer = m_pTangentBuffers[m_bVariantWritten ? 1 : 0];
    if (tangents && !tangentBuffer && !m_bTangentsFailed) BuildTangents();
    if (tangents && tangentBuffer) {
      tangentBuffer->Update();
      device->SetStreamSource(1, tangentBuffer->m_pBuffer, tangentBuffer->m_uOffset, kTangentStride);
      nextStream = 2;
    } else {
      device->SetStreamSource(1, nullptr, 0, 0);
    }
    if (m_bHardwareSkinning && m_pBoneInfoBuffer)
      SetBoneMatrices(nextStream);
    else
      device->SetStreamSource(nextStream, nullptr, 0, 0);
    if (m_bUseOwnVertexFormat) {
      device->SetFVF(m_dwFVF);
      device->SetVertexShader(nullptr);
    }
    if (material) material->Apply(device, pass);
    // Set after Apply so that it wins over the cull mode of the pass; 0 means no override.
    if (m_dwCullModeOverride) manager->SetRenderState(D3DRS_CULLMODE, m_dwCullModeOverride);
    if (m_bDump) DumpRenderInformation(pass);

    m_pIndexBuffer->Update();
    m_pVertexBuffer->Update();
    if (m_pIndexBuffer->m_pBuffer && m_pVertexBuffer->m_pBuffer && m_uFaceCount > 0) {
      device->SetIndices(m_pIndexBuffer->m_pBuffer);
      device->SetStreamSource(0, m_pVertexBuffer->m_pBuffer, m_pVertexBuffer->m_uOffset, m_uStride);
      // The offset is in bytes and indices take two: offset 300 starts at index 150.
      const UINT startIndex = m_pIndexBuffer->m_uOffset / 2;
      if (manager->ApplyClipPlane()) {
        // The plane has just moved to clip space; one triangle first lets the driver take it up.
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_uVertexCount, startIndex, 1);
        manager->ApplyClipPlane();
      }
      device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_uVertexCount, startIndex, m_uFaceCount);
    }
    manager->PopStates();
  }
}

void Mesh::SetEnableHardwareSkinning(bool enable) {
  m_bHardwareSkinning = enable;
  if (!enable) return;
  if (!m_SkinData.empty() && !m_pBoneInfoBuffer) {
    CreateBoneInfoBuffer();
    m_bBonesBound = false;
  }
  m_bTestVisibility = false;
}

void Mesh::AppendSuffixToBoneNames(const std::string& suffix) {
  for (auto& bone : m_Bones) bone.first += suffix;
  m_bBonesBound = false;
}

// Position plus diffuse colour is 12 + 4 bytes, the same 16 as a SkinRecord, so three weights and
// four bone numbers travel in those fields.
void Mesh::CreateBoneInfoBuffer() {
  const DWORD fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;
  CVertexBufferManager::GetInstance()->CreateBuffer(m_pBoneInfoBuffer,
                                                    static_cast<UINT>(m_SkinData.size() * sizeof(SkinRecord)),
                                                    fvf, 0, D3DPOOL_DEFAULT, false, "BoneInfo");
  BYTE* data = m_pBoneInfoBuffer->Lock(true);
  for (size_t k = 0; k < m_SkinData.size(); ++k) {
    SkinRecord record = m_SkinData[k];
    // Weights are cleared while kNoBone still marks the empty slots; the next loop turns the
    // marker into 0, a real bone number. Working on a copy keeps the markers in m_SkinData.
    for (int w = 0; w < 3; ++w)
      if (record.bones[w] == kNoBone) record.weights[w] = 0.0f;
    for (BYTE& bone : record.bones)
      if (bone == kNoBone) bone = 0;
    std::memcpy(data + k * sizeof(SkinRecord), &record, sizeof(SkinRecord));
  }
}

namespace {

// The frame-0 pose of an object in world space: its first key times its parents' first keys.
D3DXMATRIX BindWorld(Object* object) {
  D3DXMATRIX world;
  D3DXMatrixIdentity(&world);
  for (Object* o = object; o; o = o->m_pParent) {
    const D3DXMATRIX key = o->GetMatrixFrame(0).matrix;
    world = world * key;
  }
  return world;
}

}  // namespace

void Mesh::BindBones() {
  unsigned slots = 0;
  // The highest bone number sets the size: bones 0, 3 and 7 need 8 slots, and the gaps keep a null
  // node and the identity.
  for (const auto& bone : m_Bones)
    if (bone.second + 1u > slots) slots = bone.second + 1u;
  m_BoneNodes.assign(slots, nullptr);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  m_BoneOffsets.assign(slots, identity);
  const D3DXMATRIX ownerBind = BindWorld(m_pOwner);
  for (const auto& bone : m_Bones) {
    Object* node = m_pScene ? m_pScene->GetObject(bone.first, OT_OBJECT) : nullptr;
    if (!node) {
      // Without a node the bone keeps the identity, so its vertices stay in the bind pose.
      CLog::Printf(&g_Log, "ERROR: Object %s[%u]: bone \"%s\" is not in the scene\n",
                   m_pOwner ? m_pOwner->GetName().c_str() : "", m_uIndex, bone.first.c_str());
      continue;
    }
    D3DXMATRIX nodeBind = BindWorld(node), inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &nodeBind)) D3DXMatrixIdentity(&inverse);
    m_BoneNodes[bone.second] = node;
    // Takes a vertex from the owner's space into the node's space at frame 0; SetBoneMatrices then
    // applies the node's present world matrix. With the owner at x = 10 and the node at x = 4 the
    // offset is +6; a node now at x = 9 puts the owner's origin at 15.
    m_BoneOffsets[bone.second] = ownerBind * inverse;
  }
  m_bBonesBound = true;
}

void Mesh::SetBoneMatrices(UINT stream) {
  if (!m_bBonesBound) BindBones();
  IDirect3DDevice9* device = CRenderManager::GetInstance()->m_pDevice;
  Technique* technique = m_pMaterial ? m_pMaterial->GetTechnique() : nullptr;
  if (m_pMaterial != m_pBoneVariableMaterial || m_pBoneVariable.expired()) {
    m_pBoneVariableMaterial = m_pMaterial;
    m_pBoneVariable.reset();
    if (technique) m_pBoneVariable = technique->GetVariable("BoneMatrices");
  }
  std::shared_ptr<EffectVariable> variable = m_pBoneVariable.lock();
  if (!variable) return;
  const size_t slots = m_BoneNodes.size();
  m_BoneMatrices.assign(slots * 3, D3DXVECTOR4(0, 0, 0, 0));
  for (size_t k = 0; k < slots; ++k) {
    D3DXMATRIX m = m_BoneOffsets[k];
    if (m_BoneNodes[k]) m = m * m_BoneNodes[k]->m_WorldMatrix;
    // Three vectors per bone hold the first three matrix columns, with the translation in w. The
    // fourth column is (0,0,0,1) for an affine matrix and is left out.
    for (int r = 0; r < 3; ++r) m_BoneMatrices[k * 3 + r] = D3DXVECTOR4(m(0, r), m(1, r), m(2, r), m(3, r));
  }
  variable->SetVectorArray(m_BoneMatrices.data(), static_cast<UINT>(m_BoneMatrices.size()));
  m_pBoneInfoBuffer->Update();
  if (device) device->SetStreamSource(stream, m_pBoneInfoBuffer->m_pBuffer, m_pBoneInfoBuffer->m_uOffset, 16);
}
