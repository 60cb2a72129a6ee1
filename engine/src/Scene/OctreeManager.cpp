// The static-object octree: entries, the build by octants, removal of an object that starts to move, and
// the per-frame frustum pass over the nodes.
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/OctreeManager.h>

#include <algorithm>
#include <cfloat>

namespace {

// Bit 0 of the corner index picks x from b, bit 1 picks y and bit 2 picks z, so corner 5 (binary
// 101) is (b.x, a.y, b.z).
void SetNodeBox(COctreeManager::CNode* node, const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  const float bounds[6] = {a.x, a.y, a.z, b.x, b.y, b.z};
  std::copy(bounds, bounds + 6, node->m_Bounds);
  for (int i = 0; i < 8; ++i)
    node->m_Corners[i] = D3DXVECTOR3((i & 1) ? b.x : a.x, (i & 2) ? b.y : a.y, (i & 4) ? b.z : a.z);
}

void SetCulled(const std::vector<COctreeManager::CEntry*>& entries, bool culled) {
  for (COctreeManager::CEntry* entry : entries) entry->m_pObject->m_bOctreeCulled = culled;
}

// Each ancestor lists the entries of its whole subtree, so the pointer is erased at every level.
// Emptied nodes stay in the tree, and boxes are not shrunk.
void RemoveFromNode(COctreeManager::CNode* node, COctreeManager::CEntry* entry) {
  auto found = std::find(node->m_Entries.begin(), node->m_Entries.end(), entry);
  if (found != node->m_Entries.end()) node->m_Entries.erase(found);
  for (auto& child : node->m_Children) RemoveFromNode(child.get(), entry);
}

}  // namespace

// A node is culled when all eight corners fail one plane. A corner lying exactly on a plane counts
// as outside it.
void COctreeManager::CNode::UpdateVisibility() {
  if (m_Entries.empty()) return;
  m_bVisible = true;
  m_bFullyInside = false;
  int total = 0;
  for (int p = 0; p < 6; ++p) {
    int inFront = 0;
    for (const D3DXVECTOR3& corner : m_Corners)
      if (D3DXPlaneDotCoord(&g_FrustumPlanes[p], &corner) > 0.0f) ++inFront;
    if (inFront == 0) {
      m_bVisible = false;
      break;
    }
    total += inFront;
  }
  // Six planes times eight corners gives 48, reached only when no corner fails any plane; the
  // children then need no test.
  if (m_bVisible && total == 48) m_bFullyInside = true;
  if (!m_bVisible) {
    SetCulled(m_Entries, true);
  } else if (m_bFullyInside) {
    SetCulled(m_Entries, false);
  } else {
    // A leaf has no children, so a leaf that straddles the frustum writes no flag and its object
    // keeps the value set before the walk.
    for (auto& child : m_Children) child->UpdateVisibility();
  }
}

COctreeManager::COctreeManager(Scene* scene) : m_pScene(scene), m_pRoot(new CNode()) {}

COctreeManager::~COctreeManager() {
  for (CEntry* entry : m_Entries) {
    entry->m_pObject->m_pOctree = nullptr;
    delete entry;
  }
  m_Entries.clear();
}

void COctreeManager::AddObject(GeomObject* object) {
  if (!object || object->m_pOctree) return;
  CEntry* entry = new CEntry{object, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0)};
  object->GetBoundingBoxMin(&entry->m_BoxMin, false);
  object->GetBoundingBoxMax(&entry->m_BoxMax, false);
  object->m_pOctree = this;
  m_Entries.push_back(entry);
}

// Objects added after this call are in m_Entries but in no node until the next build. Dropping the
// old root frees the nodes, not the entries.
void COctreeManager::Build(int maxDepth) {
  m_pRoot.reset(new CNode());
  std::vector<CEntry*> boxed;
  for (CEntry* entry : m_Entries)
    if (entry->m_BoxMin.x <= entry->m_BoxMax.x) boxed.push_back(entry);  // objects without meshes stay out
  BuildNode(m_pRoot.get(), boxed, maxDepth);
}

// The box is fitted to the entries rather than halved from the parent, so sibling boxes may
// overlap.
void COctreeManager::BuildNode(CNode* node, std::vector<CEntry*> entries, int depth) {
  node->m_Entries = entries;
  D3DXVECTOR3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (CEntry* entry : entries) {
    D3DXVec3Minimize(&lo, &lo, &entry->m_BoxMin);
    D3DXVec3Maximize(&hi, &hi, &entry->m_BoxMax);
  }
  if (entries.empty()) return;
  SetNodeBox(node, lo, hi);
  if (entries.size() == 1) return;
  const D3DXVECTOR3 mid = (lo + hi) * 0.5f;
  std::vector<CEntry*> octants[8];
  for (CEntry* entry : entries) {
    const D3DXVECTOR3 centre = (entry->m_BoxMin + entry->m_BoxMax) * 0.5f;
    // With mid at the origin, a centre of (5, -1, 3) gives 1 | 0 | 4, octant 5. A centre equal to
    // mid goes to the lower side.
    const int octant = (centre.x > mid.x ? 1 : 0) | (centre.y > mid.y ? 2 : 0) | (centre.z > mid.z ? 4 : 0);
    octants[octant].push_back(entry);
  }
  // If one octant takes every entry, as with equal centres, splitting would separate nothing, so
  // each entry gets its own leaf below.
  const bool split = depth > 1 && std::none_of(octants, octants + 8, [&](const std::vector<CEntry*>& o) {
                       return o.size() == entries.size();
                     });
  if (split) {
    for (std::vector<CEntry*>& octant : octants) {
      if (octant.empty()) continue;
      node->m_Children.emplace_back(new CNode());
      BuildNode(node->m_Children.back().get(), octant, depth - 1);
    }
    return;
  }
  for (CEntry* entry : entries) {
    node->m_Children.emplace_back(new CNode());
    BuildNode(node->m_Children.back().get(), std::vector<CEntry*>(1, entry), 1);
  }
}

void COctreeManager::RemoveObject(GeomObject* object) {
  auto found = std::find_if(m_Entries.begin(), m_Entries.end(),
                            [object](const CEntry* entry) { return entry->m_pObject == object; });
  if (found == m_Entries.end()) return;
  CEntry* entry = *found;
  // The nodes hold plain pointers to the entry, so they must drop it before it is deleted.
  RemoveFromNode(m_pRoot.get(), entry);
  m_Entries.erase(found);
  delete entry;
  // The frustum pass no longer reaches this object, so a flag left set would keep it culled.
  object->m_bOctreeCulled = false;
  object->m_pOctree = nullptr;
}

void COctreeManager::UpdateVisibility() {
  if (!m_bEnabled || m_Entries.empty()) return;
  // Clearing every flag first covers the objects outside the tree and the straddling leaves, which
  // the walk does not write.
  SetCulled(m_Entries, false);
  m_pRoot->UpdateVisibility();
}
