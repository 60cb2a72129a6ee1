// The static-object octree of a scene: nodes whose boxes are tested against the frustum so that whole
// groups of unmoving objects are culled at once. Every node lists the entries of its whole subtree, and its
// box is the tight union of their world boxes, so a culled node only ever holds objects that are outside.
#pragma once

#include <d3dx9math.h>

#include <memory>
#include <vector>

class GeomObject;
class Scene;

class COctreeManager {
 public:
  struct CEntry {
    GeomObject* m_pObject;
    D3DXVECTOR3 m_BoxMin;  // world space when the tree was built
    D3DXVECTOR3 m_BoxMax;
  };

  class CNode {
   public:
    // Nothing for a node without entries. Otherwise the eight corners are counted that lie strictly in
    // front of each frustum plane: none for a plane culls every entry, all 48 keeps every entry, anything
    // else hands the decision to the children.
    void UpdateVisibility();

    std::vector<std::unique_ptr<CNode>> m_Children;
    std::vector<CEntry*> m_Entries;
    D3DXVECTOR3 m_Corners[8] = {};
    float m_Bounds[6] = {};  // min x, min y, min z, max x, max y, max z
    bool m_bVisible = true;
    bool m_bFullyInside = false;
  };

  explicit COctreeManager(Scene* scene);
  // Lets go of every entry and clears the objects' links.
  ~COctreeManager();
  COctreeManager(const COctreeManager&) = delete;
  COctreeManager& operator=(const COctreeManager&) = delete;

  // Enters a static object (one entry per object; its world matrix must be current). Call Build after the
  // last one.
  void AddObject(GeomObject* object);
  // Rebuilds the nodes from the entries: octants by box centre down to single objects, at most maxDepth
  // levels (the objects left at the last level, or sharing one octant, become one leaf each).
  void Build(int maxDepth = 12);
  // Takes the object out of every node and the entry list and clears its octree-culled flag.
  void RemoveObject(GeomObject* object);
  // With entries and switched on: clears every object's octree-culled flag and runs the root's pass.
  void UpdateVisibility();

  const std::vector<CEntry*>& GetEntries() const { return m_Entries; }
  CNode* GetRoot() const { return m_pRoot.get(); }

  Scene* m_pScene;
  std::vector<CEntry*> m_Entries;  // owned
  std::vector<CEntry*> m_Unused;   // nothing fills it
  std::unique_ptr<CNode> m_pRoot;
  bool m_bEnabled = true;

 private:
  void BuildNode(CNode* node, std::vector<CEntry*> entries, int depth);
};
