// One drawable piece of a geometry object: the vertices and triangles of one pack mesh, kept in system
// memory and in the shared buffer pools, with its material, bounding box, bones, tangent frames and the
// vertex blending of vertex-frame animation.
#pragma once

#include <Engine/Graphics/BufferManager.h>
#include <Engine/Scene/RefCounter.h>
#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ScenePack {
class Mesh;
}

class COccluderManager;
class EffectVariable;
class GeomObject;
class Material;
class Object;
class Scene;
class SoftwareMesh;
class Technique;

// Moeller-Trumbore on the infinite line through origin along direction: a hit behind the origin counts.
bool IntersectRayTriangle(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c,
                          const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, D3DXVECTOR3* hit);

class Mesh : public RefCounter {
 public:
  // Largest vertex count 16-bit indices can address.
  static constexpr unsigned kMaxVertices = 65535;
  // Stride and format of a tangent-stream record: (tangent, 1) and (binormal, handedness).
  static constexpr UINT kTangentStride = 32;
  static constexpr DWORD kTangentFvf = D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1);
  // Blend weights and indices of one vertex.
  struct SkinRecord {
    float weights[3];
    BYTE bones[4];  // 255: no influence
  };
  static constexpr BYTE kNoBone = 255;

  // A mesh that a check refuses (lengths, indices, format, too many vertices) is logged and left empty:
  // no vertices, no faces, nothing drawn.
  Mesh(const ScenePack::Mesh& message, Scene* scene, GeomObject* owner, unsigned index, bool singleFrame);
  // Shares vertex data, index data, buffers and material; a fresh reference count.
  Mesh(const Mesh& other);
  Mesh& operator=(const Mesh& other);
  ~Mesh() override;

  // A copy with vertex data and a vertex buffer of its own.
  Mesh* Clone();

  // The mesh keeps the material alive while it uses it: a material of its scene's table is held through
  // the table's shared ownership; any other pointer is taken as the caller's to keep alive.
  void SetMaterial(Material* material);
  void SetMaterial(const std::shared_ptr<Material>& material);
  Material* GetMaterial() const { return m_pMaterial; }
  // Forgets what was cached about the material's technique (after a material change by cloning).
  void ResetMaterialState();

  void SetEnableHardwareSkinning(bool enable);
  void AppendSuffixToBoneNames(const std::string& suffix);

  // Box against g_FrustumPlanes in the owner's world space; without recompute the last answer.
  bool IsInFrustum(bool recompute);
  // Whether an active occluder of the scene hides the box under the device's world transform; also kept
  // in m_bOccluded. False without an occluder manager, for owners that cannot be occluded, or when no
  // occluder is in view.
  bool IsOccluded(IDirect3DDevice9* device);
  void Render(IDirect3DDevice9* device);
  // The render-information dump of one pass into "<owner>_MeshNN_PassNN" (while m_bDump is set), and its
  // "\MeshInfo.txt" with the material's effect and technique.
  void DumpRenderInformation(unsigned pass);
  void WriteMeshInfo(const char* folder);

  D3DXVECTOR3* GetBoundingBoxMin(D3DXVECTOR3* out, const D3DXMATRIX* m) const;
  D3DXVECTOR3* GetBoundingBoxMax(D3DXVECTOR3* out, const D3DXMATRIX* m) const;
  // The vertices into out (size bytes): raw when fvf is 0 or the mesh's own, else converted element by
  // element; the conversion also stops at size.
  void CopyVertices(void* out, unsigned size, DWORD fvf) const;
  bool IntersectRay(D3DXVECTOR3* hit, unsigned* face, const D3DXVECTOR3* origin, const D3DXVECTOR3* direction,
                    const D3DXMATRIX* world) const;

  // Vertex-frame animation: writes (1 - t) a + t b into the positions and normals of the vertex buffer.
  // Frames with fewer records than the mesh's vertices, and meshes whose vertices were rebuilt around
  // tangent frames, are refused with a logged error.
  void BlendFrames(float t, const SoftwareMesh& a, const SoftwareMesh& b);
  void SetVertexBufferUsage(DWORD usage);

  void CreateBuffers(bool optimise);
  void BuildTangents();
  bool LoadTangentCache(bool smoothed);
  void GenerateTangents(bool smoothed, bool fromCache);
  void UpdateVertexBuffer(bool mode);
  void BuildSmoothedNormals();

  unsigned GetVertexCount() const { return m_uVertexCount; }
  unsigned GetFaceCount() const { return m_uFaceCount; }
  DWORD GetFVF() const { return m_dwFVF; }
  UINT GetStride() const { return m_uStride; }
  bool IsEmpty() const { return m_uVertexCount == 0; }
  const std::vector<BYTE>& GetVertexData() const { return *m_pVertexData; }
  const std::vector<WORD>& GetIndexData() const { return *m_pIndexData; }
  // The owner's name followed by "_mesh%02u" and the mesh index.
  std::string BufferOwnerName(const char* suffix = "") const;

  // Owner.
  GeomObject* m_pOwner;
  unsigned m_uIndex;
  Scene* m_pScene;
  // Vertex format.
  DWORD m_dwFVF;
  UINT m_uStride;
  unsigned m_uVertexCount;
  unsigned m_uFaceCount;
  std::shared_ptr<std::vector<BYTE>> m_pVertexData;
  std::vector<BYTE> m_SmoothedVertexData;
  bool m_bSmoothedBuilt;
  std::shared_ptr<std::vector<WORD>> m_pIndexData;
  std::vector<SkinRecord> m_SkinData;
  std::vector<std::pair<std::string, BYTE>> m_Bones;
  // Buffers.
  CVertexBufferManager::ManagedBufferPtr m_pVertexBuffer;
  CIndexBufferManager::ManagedBufferPtr m_pIndexBuffer;
  CVertexBufferManager::ManagedBufferPtr m_pTangentBuffers[2];  // loaded normals, smoothed normals
  CVertexBufferManager::ManagedBufferPtr m_pBoneInfoBuffer;
  // Material.
  Material* m_pMaterial;
  std::shared_ptr<Material> m_pMaterialHolder;  // keeps m_pMaterial alive when the mesh shares it
  Technique* m_pLastTechnique;
  bool m_bOmniPass;
  bool m_bAlpha;
  // Visibility.
  D3DXVECTOR3 m_BoxMin;
  D3DXVECTOR3 m_BoxMax;
  D3DXVECTOR3 m_Corners[8];
  D3DXPLANE m_CachedPlanes[6];
  D3DXMATRIX m_CachedWorld;
  bool m_bInFrustum;
  bool m_bFrustumCached;
  COccluderManager* m_pOccluderManager = nullptr;  // the scene's, given when the owner enters it
  bool m_bOccluded;
  // Switches.
  bool m_bTestVisibility;
  bool m_bHardwareSkinning;
  bool m_bBonesBound;
  bool m_bSmoothedVariant;
  bool m_bDump;
  bool m_bCustomUsage;
  DWORD m_dwCustomUsage;
  bool m_bVariantWritten;
  bool m_bTangentsFailed;  // generation was refused; no tangent stream is bound
  // Draw switches for callers that draw the mesh with states of their own (the water's depth pass): with
  // m_bUseOwnVertexFormat clear the draw leaves the vertex format and shader as set, with
  // m_bUseMaterialPasses clear it draws once without applying the material.
  bool m_bUseOwnVertexFormat = true;
  bool m_bUseMaterialPasses = true;
  // 0, or the D3DRS_CULLMODE value the draw sets after the material's own.
  DWORD m_dwCullModeOverride = 0;
  // Tangent bookkeeping.
  std::vector<int> m_NewToOld;
  std::vector<std::uint32_t> m_Triangles;
  // Skinning on the graphics card.
  std::vector<Object*> m_BoneNodes;
  std::vector<D3DXMATRIX> m_BoneOffsets;
  std::vector<D3DXVECTOR4> m_BoneMatrices;
  Material* m_pBoneVariableMaterial;
  std::weak_ptr<EffectVariable> m_pBoneVariable;

 private:
  bool Build(const ScenePack::Mesh& message);
  void MakeEmpty();
  void ComputeBox();
  DWORD BufferUsage() const;
  void RebuildVertexBuffer(const std::vector<int>& map);
  void RebuildIndexBuffer();
  void CreateBoneInfoBuffer();
  void BindBones();
  void SetBoneMatrices(UINT stream);
  void ApplyMaterialAlpha();
  const std::vector<BYTE>& CurrentVertices() const;
};
