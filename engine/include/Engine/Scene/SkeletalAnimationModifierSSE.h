// Software skinning of one geometry object by the bone objects of its scene: binds the meshes' vertices in
// world space with their normalised weights, then blends the bones' present matrices into the meshes'
// system-memory vertices once per distinct clock time.
#pragma once

#include <Engine/Scene/ObjectModifier.h>
#include <Engine/Scene/SkeletalSkinning.h>
#include <Engine/Utils/Timer.h>
#include <d3dx9math.h>

#include <memory>
#include <string>
#include <vector>

class GeomObject;
class Object;
class Scene;

class SkeletalAnimationModifierSSE : public ObjectModifier {
 public:
  struct BoneRecord {
    D3DXMATRIX offset;       // inverse of the bone's world matrix at binding
    Object* bone = nullptr;  // null: free slot
  };

  struct MeshSkin {
    Skinning::SkinVertexArray vertices;                // empty: the mesh was skipped
    std::vector<Skinning::SkinTangentFrame> tangents;  // empty without tangent data
    int stride = 64;                                   // 64, or 80 with two texture sets or more
    unsigned vertexCount = 0;                          // the mesh's vertex count at binding
    bool hasSkin = false;
  };

  explicit SkeletalAnimationModifierSSE(Scene* scene);
  SkeletalAnimationModifierSSE(const SkeletalAnimationModifierSSE&) = delete;
  SkeletalAnimationModifierSSE& operator=(const SkeletalAnimationModifierSSE&) = delete;

  // Only geometry objects are skinned; any other object is left alone.
  void Apply(Object* object) override;
  void Apply(GeomObject* object);
  std::string GetName() override { return "SkeletalAnimationModifierSSE"; }

  // Which kernel the frames use; the scalar one is the reference the tests and the benchmark compare with.
  void SetUseSSE(bool sse) { m_bUseSSE = sse; }

  const std::vector<MeshSkin>& GetMeshSkins() const { return m_MeshSkins; }
  const BoneRecord& GetBone(int index) const { return m_Bones[static_cast<size_t>(index)]; }
  const D3DXMATRIX& GetBoneMatrix(int index) const { return m_BoneMatrices[static_cast<size_t>(index)].m; }
  int GetBoneCount() const { return m_iBoneCount; }
  bool IsBound() const { return m_bBound; }

 private:
  void Bind(GeomObject* object);
  void BindMesh(GeomObject* object, unsigned k, MeshSkin* skin);
  void BindBones(GeomObject* object);
  void Skin(GeomObject* object);

  std::vector<MeshSkin> m_MeshSkins;
  std::vector<BoneRecord> m_Bones;                   // kBoneSlots records
  std::vector<Skinning::BoneMatrix> m_BoneMatrices;  // kBoneSlots matrices, 16-byte aligned
  int m_iBoneCount = 0;
  bool m_bBound = false;
  bool m_bUseSSE = true;
  Scene* m_pScene;
  CLocalTimer m_Clock;
};
