// Culling: frustum planes and point tests, occluders seen from either side, and the static-object octree
// against a brute-force frustum test over seeded random boxes and cameras.
#include "SceneFrameFixture.h"

#include <Engine/Scene/FrustumPlanes.h>
#include <Engine/Scene/OccluderManager.h>
#include <Engine/Scene/OctreeManager.h>

#include <random>

namespace {

// Checks visibility decisions at three levels: plane arithmetic on bare points, occluder quads
// hiding a box, and an octree flagging objects. The scene cases share one path: place boxes and a
// camera, make it current, run Frame(), then compare the flags left on meshes or objects with the
// recorded draws. Those reads must follow Frame(), because the flags and g_FrustumPlanes describe
// the last frame's camera. The octree also needs its objects added and then built before that
// frame.
TEST(FrustumPlanes, ComeFromTheMatrixColumnsAndCountPointsOnThemInside) {
  Camera camera("Eye");
  camera.SetFOV(1.5707964f);
  camera.SetNearPlane(1.0f);
  camera.SetFarPlane(100.0f);
  camera.SetAspectRatio(1.0f);
  camera.UpdateProjection();
  // Apply has to run before the comparison below: g_FrustumPlanes is expected to hold exactly,
  // with no tolerance, what FrustumPlanesFromMatrix makes of this camera's view and projection.
  camera.Apply(nullptr);
  D3DXPLANE planes[6];
  FrustumPlanesFromMatrix(camera.m_ViewMatrix * camera.m_ProjectionMatrix, planes);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(planes[i], g_FrustumPlanes[i]) << "plane " << i;
  // The camera looks along its -z: (0, 0, -10) is inside, (0, 0, 10) behind, (0, 0, -200) past far.
  EXPECT_TRUE(IsPointInsidePlanes(planes, D3DXVECTOR3(0, 0, -10)));
  EXPECT_FALSE(IsPointInsidePlanes(planes, D3DXVECTOR3(0, 0, 10)));
  EXPECT_FALSE(IsPointInsidePlanes(planes, D3DXVECTOR3(0, 0, -200)));
  // x = -z is the left plane at 90 degrees: on it counts as inside, but not as in front.
  const D3DXVECTOR3 onLeft(-10, 0, -10);
  EXPECT_NEAR(D3DXPlaneDotCoord(&planes[0], &onLeft), 0.0f, 1e-4f);
  // The computed left plane carries rounding, so it was tested with a tolerance. This hand-made
  // one gives 1 * -10 + 10 = 0 exactly, which tests the boundary itself.
  D3DXPLANE exact(1, 0, 0, 10);  // x = -10 exactly
  D3DXPLANE all[6] = {exact, exact, exact, exact, exact, exact};
  EXPECT_TRUE(IsPointInsidePlanes(all, onLeft));
  // A distance of zero is inside for the point test but behind for this one, so a box that merely
  // touches a plane from outside is culled.
  EXPECT_TRUE(AllPointsBehindPlane(exact, &onLeft, 1));
  // The camera is a local, so the global must not point at it after the test returns.
  g_pCurrentCamera = nullptr;
}

class Occluders : public SceneFrameTest {};

struct OccluderCase {
  const char* what;
  float eyeZ;  // the camera looks at the origin along z from here
  D3DXVECTOR3 box;
  D3DXVECTOR3 half;
  bool drawn;
};

// Seen from z = 20, the quad's edge at x = 3, z = 10 casts its shadow out to x = 6 at z = 0, so a
// half width of 7 sticks out. A top at 9.5 + 0.5 = 10 lies on the quad's plane and counts as
// behind; 9.6 + 0.5 = 10.1 crosses it and is drawn.
TEST_F(Occluders, HideWhatLiesWhollyBehindThemFromEitherSide) {
  // A 6 x 6 quad, flat in its local z, at height 10.
  const OccluderCase cases[] = {
      {"straight behind", 20, {0, 0, 0}, {0.5f, 0.5f, 0.5f}, false},
      {"pokes out past a side plane", 20, {0, 0, 0}, {7, 0.5f, 0.5f}, true},
      {"beside it", 20, {8, 0, 0}, {0.5f, 0.5f, 0.5f}, true},
      {"between camera and quad", 20, {0, 0, 15}, {0.5f, 0.5f, 0.5f}, true},
      {"camera below: now in front", -20, {0, 0, 0}, {0.5f, 0.5f, 0.5f}, true},
      {"camera below: behind from there", -20, {0, 0, 15}, {0.5f, 0.5f, 0.5f}, false},
      {"touches the quad's plane", 20, {0, 0, 9.5f}, {0.5f, 0.5f, 0.5f}, false},
      {"crosses the quad's plane", 20, {0, 0, 9.6f}, {0.5f, 0.5f, 0.5f}, true},
  };
  for (const OccluderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the framework's SetUp or the previous row's, so that each row starts with an empty
    // scene; the framework's TearDown matches the last SetUp.
    TearDown();
    SetUp();
    m_pScene->m_pCurrentCamera =
        AddCamera("Eye", D3DXVECTOR3(0, 0, c.eyeZ), D3DXVECTOR3(0, 0, c.eyeZ > 0 ? -1.0f : 1.0f));
    AddBox("RoofOccluder", D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(3, 3, 0));
    GeomObject* target = AddBox("Target", c.box, c.half);
    Frame();
    ASSERT_EQ(m_pScene->GetOccluderManager()->GetActiveOccluders().size(), 1u);
    EXPECT_EQ(Draws(), c.drawn ? 1u : 0u) << "the occluder itself is never drawn";
    EXPECT_EQ(target->GetMesh(0)->m_bOccluded, !c.drawn);
    // Plane 0 faces the camera whichever side it is on.
    const D3DXPLANE& quad = m_pScene->GetOccluderManager()->GetActiveOccluders()[0].m_Planes[0];
    const D3DXVECTOR3 eye(0, 0, c.eyeZ);
    EXPECT_GT(D3DXPlaneDotCoord(&quad, &eye), 0.0f);
  }
}

// At z = 10 the 90 degree view reaches x = -10. A quad centred there spans -13 to -7 and stays
// active, while one centred on -30 ends at -27 and is dropped.
TEST_F(Occluders, OnlyThoseInViewBecomeActive) {
  const struct {
    const char* what;
    D3DXVECTOR3 at;
    size_t active;
  } cases[] = {
      {"in view", {0, 0, 10}, 1},
      {"straddles the left plane", {-10, 0, 10}, 1},
      {"wholly left of the frustum", {-30, 0, 10}, 0},
      {"behind the camera", {0, 0, 30}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    m_pScene->m_pCurrentCamera = AddCamera("Eye", D3DXVECTOR3(0, 0, 20), D3DXVECTOR3(0, 0, -1));
    AddBox("Occluder", c.at, D3DXVECTOR3(3, 3, 0));
    Frame();
    EXPECT_EQ(m_pScene->GetOccluderManager()->GetActiveOccluders().size(), c.active);
  }
}

TEST_F(Occluders, AnUpdateWithoutACameraLeavesNoOccluderActive) {
  m_pScene->m_pCurrentCamera = AddCamera("Eye", D3DXVECTOR3(0, 0, 20), D3DXVECTOR3(0, 0, -1));
  AddBox("RoofOccluder", D3DXVECTOR3(0, 0, 10), D3DXVECTOR3(3, 3, 0));
  GeomObject* target = AddBox("Target", D3DXVECTOR3(0, 0, 0));
  Frame();
  EXPECT_EQ(m_pScene->GetOccluderManager()->GetActiveOccluders().size(), 1u);
  EXPECT_EQ(Draws(), 0u);
  // The camera object stays in the scene; just the scene's choice of it is cleared.
  m_pScene->m_pCurrentCamera = nullptr;
  Frame();  // the planes of last frame's camera must not hide anything now
  EXPECT_TRUE(m_pScene->GetOccluderManager()->GetActiveOccluders().empty());
  EXPECT_EQ(m_pScene->GetOccluderManager()->m_pCamera, nullptr);
  EXPECT_FALSE(target->GetMesh(0)->m_bOccluded);
  EXPECT_EQ(Draws(), 1u);
}

class Octree : public SceneFrameTest {
 protected:
  // Brute force: outside when no corner of the box lies strictly in front of one frustum plane.
  static bool Outside(const COctreeManager::CEntry& entry) {
    D3DXVECTOR3 corners[8];
    for (int i = 0; i < 8; ++i)
      corners[i] = D3DXVECTOR3((i & 1) ? entry.m_BoxMax.x : entry.m_BoxMin.x,
                               (i & 2) ? entry.m_BoxMax.y : entry.m_BoxMin.y,
                               (i & 4) ? entry.m_BoxMax.z : entry.m_BoxMin.z);
    for (int p = 0; p < 6; ++p)
      if (AllPointsBehindPlane(g_FrustumPlanes[p], corners, 8)) return true;
    // A box near a frustum corner can lie outside without being wholly behind one plane; it counts
    // as visible here, and the octree has to agree.
    return false;
  }
};

TEST_F(Octree, CullsExactlyWhatABruteForceTestCullsOverRandomBoxesAndCameras) {
  std::mt19937 random(20261219u);
  std::uniform_real_distribution<float> place(-100.0f, 100.0f), size(0.1f, 6.0f), unit(-1.0f, 1.0f);
  const int kObjects = 300;
  for (int i = 0; i < kObjects; ++i) {
    const D3DXVECTOR3 at(place(random), place(random), place(random) * 0.2f);
    GeomObject* box =
        AddBox("Box" + std::to_string(i), at, D3DXVECTOR3(size(random), size(random), size(random)));
    box->GetMesh(0)->m_bTestVisibility = false;  // only the octree decides what is drawn
    m_pScene->GetOctreeManager()->AddObject(box);
  }
  COctreeManager* octree = m_pScene->GetOctreeManager();
  octree->Build();
  ASSERT_EQ(octree->GetRoot()->m_Entries.size(), static_cast<size_t>(kObjects));
  Camera* eye = AddCamera("Eye", D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0));
  m_pScene->m_pCurrentCamera = eye;
  int culledSeen = 0, keptSeen = 0;
  for (int view = 0; view < 40; ++view) {
    D3DXVECTOR3 forward(unit(random), unit(random), unit(random) * 0.5f);
    if (D3DXVec3Length(&forward) < 0.1f) forward = D3DXVECTOR3(1, 0, 0);
    const D3DXVECTOR3 at(place(random), place(random), place(random) * 0.1f);
    Camera* moved = AddCamera("Eye" + std::to_string(view), at, forward);
    moved->SetFarPlane(40.0f + view * 3.0f);
    // The projection AddCamera built has far at 200, so it is rebuilt for the new distance, which
    // runs from 40 to 157 over the views.
    moved->UpdateProjection();
    m_pScene->m_pCurrentCamera = moved;
    Frame();
    int visible = 0;
    for (const COctreeManager::CEntry* entry : octree->GetEntries()) {
      const bool outside = Outside(*entry);
      EXPECT_EQ(entry->m_pObject->m_bOctreeCulled, outside)
          << entry->m_pObject->GetName() << " from view " << view;
      visible += outside ? 0 : 1;
      (outside ? culledSeen : keptSeen)++;
    }
    EXPECT_EQ(Draws(), static_cast<size_t>(visible)) << "view " << view;
  }
  // Agreement alone would also hold if everything were culled or nothing were; out of 40 * 300 =
  // 12000 pairs, both outcomes have to turn up.
  EXPECT_GT(culledSeen, 1000) << "the cameras must cull something";
  EXPECT_GT(keptSeen, 100) << "and keep something";
}

TEST_F(Octree, AnObjectThatMovesOrGoesLeavesTheTree) {
  m_pScene->m_pCurrentCamera = AddCamera("Eye", D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0));
  COctreeManager* octree = m_pScene->GetOctreeManager();
  GeomObject* behind = AddBox("Behind", D3DXVECTOR3(-20, 0, 0));
  GeomObject* ahead = AddBox("Ahead", D3DXVECTOR3(20, 0, 0));
  // Owned by the test, not the scene, so it can be destroyed while the octree still lists it.
  std::unique_ptr<GeomObject> loose = MakeBox("Loose", D3DXVECTOR3(-30, 5, 0));
  for (GeomObject* object : {behind, ahead, loose.get()}) octree->AddObject(object);
  octree->Build();
  Frame();
  EXPECT_TRUE(behind->m_bOctreeCulled);
  EXPECT_FALSE(ahead->m_bOctreeCulled);
  EXPECT_EQ(behind->m_pOctree, octree);

  // Turning dynamic takes the object out of the tree: the cull flag clears, the link to the octree
  // goes and three entries become two.
  behind->SetDynamic();
  EXPECT_FALSE(behind->m_bOctreeCulled);
  EXPECT_EQ(behind->m_pOctree, nullptr);
  EXPECT_EQ(octree->GetEntries().size(), 2u);
  // The entry list could be right while a node still points at the object, so the nodes are
  // searched too, by a lambda that calls itself through the std::function.
  std::function<bool(const COctreeManager::CNode*)> holds = [&](const COctreeManager::CNode* node) {
    for (const COctreeManager::CEntry* entry : node->m_Entries)
      if (entry->m_pObject == behind) return true;
    for (const auto& child : node->m_Children)
      if (holds(child.get())) return true;
    return false;
  };
  EXPECT_FALSE(holds(octree->GetRoot()));
  loose.reset();  // a destroyed object must not stay in the tree
  EXPECT_EQ(octree->GetEntries().size(), 1u);
  Frame();
  EXPECT_FALSE(ahead->m_bOctreeCulled);
  octree->m_bEnabled = false;
  // Ahead is in view, so a working octree would clear this flag; setting it by hand shows whether
  // the disabled one touches it.
  ahead->m_bOctreeCulled = true;
  Frame();
  EXPECT_TRUE(ahead->m_bOctreeCulled) << "a switched-off octree leaves the flags alone";
  EXPECT_EQ(Draws(), 0u) << "a culled object draws nothing; the box behind is outside the frustum";
}

}  // namespace
