// The render queue on objects of a scene: its order after a frame (buffer groups near to far, alpha far to
// near), its groups, duplicate entries, and that no queue keeps the parts of an object that is gone.
#include "SceneFrameFixture.h"

#include <Engine/Scene/GeomObjectPart.h>
#include <Engine/Scene/RenderQueue.h>

namespace {

// Runs frames over boxes and reads back the order, sort keys and groups of the queue's parts,
// along with the draws they made. An object's meshes become parts that join the scene's queue when
// the object enters the scene; a frame then gives them keys and sorts them. Object and queue
// record each other, so either can be destroyed first. The current camera has to be set before
// Frame(), as distances are measured from it.
class RenderQueueTest : public SceneFrameTest {
 protected:
  // A material with an alpha map, so meshes using it are alpha parts.
  void AddAlphaMaterial(const std::string& name) { AddMaterial(name, {MAP_DIFFUSE, MAP_ALPHA}); }
};

struct OrderCase {
  const char* what;
  std::vector<std::pair<const char*, float>> opaque;  // name, distance along +x
  std::vector<std::pair<const char*, float>> alpha;
  std::vector<const char*> expected;
};

TEST_F(RenderQueueTest, AFrameSortsOpaqueNearToFarThenAlphaFarToNear) {
  const OrderCase cases[] = {
      {"two opaque in one buffer", {{"Five", 5}, {"Three", 3}}, {}, {"Three#0", "Five#0"}},
      {"alpha at 2 and 9", {}, {{"Two", 2}, {"Nine", 9}}, {"Nine#0", "Two#0"}},
      {"alpha always after opaque",
       {{"FarWall", 50}, {"Post", 1}},
       {{"Glass", 0.5f}, {"Mist", 60}},
       {"Post#0", "FarWall#0", "Mist#0", "Glass#0"}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    // The scene was just rebuilt, so the material has to be entered again before boxes name it.
    AddAlphaMaterial("Veil");
    AddCamera("Eye", D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0));
    m_pScene->m_pCurrentCamera = static_cast<Camera*>(m_pScene->GetObject("Eye", OT_CAMERA));
    for (const auto& o : c.opaque) AddBox(o.first, D3DXVECTOR3(o.second, 0, 0));
    // At 0.5 with half size 0.1, Glass spans 0.4 to 0.6 and straddles the near plane at 0.5, so it
    // is still drawn.
    for (const auto& o : c.alpha)
      AddBox(o.first, D3DXVECTOR3(o.second, 0, 0), D3DXVECTOR3(0.1f, 0.1f, 0.1f), 1, "Veil");
    Frame();
    const std::vector<std::string> order = QueueOrder();
    ASSERT_EQ(order.size(), c.expected.size());
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], c.expected[i]) << "position " << i;
    // Every box was drawn, one draw each.
    EXPECT_EQ(Draws(), c.opaque.size() + c.alpha.size());
  }
}

TEST_F(RenderQueueTest, MeshesOfOneObjectAtOneDistanceKeepIndexOrder) {
  AddAlphaMaterial("Veil");
  AddCamera("Eye", D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0));
  m_pScene->m_pCurrentCamera = static_cast<Camera*>(m_pScene->GetObject("Eye", OT_CAMERA));
  AddBox("Tower", D3DXVECTOR3(4, 0, 0), D3DXVECTOR3(0.5f, 0.5f, 0.5f), 3);
  AddBox("Smoke", D3DXVECTOR3(6, 0, 0), D3DXVECTOR3(0.5f, 0.5f, 0.5f), 2, "Veil");
  Frame();
  // The mesh index adds 0.0001 to the distance, which settles ties. Alpha keys are negated and the
  // sort ascends, so -6.0001 comes before -6 and Smoke#1 is drawn first.
  const std::vector<std::string> expected = {"Tower#0", "Tower#1", "Tower#2", "Smoke#1", "Smoke#0"};
  EXPECT_EQ(QueueOrder(), expected);
  const auto& parts = m_pScene->GetRenderQueue().GetParts();
  EXPECT_FLOAT_EQ(parts[1]->m_fSortKey, 4.0f + 0.0001f);
  EXPECT_FLOAT_EQ(parts[3]->m_fSortKey, -(6.0f + 0.0001f));
  EXPECT_EQ(parts[3]->m_iGroup, GeomObjectPart::kAlphaGroup);
}

// With no camera the position at x = 30 plays no part, and the keys are just the index steps 0 and
// 0.0001.
TEST_F(RenderQueueTest, WithoutACameraEveryDistanceIsZero) {
  AddBox("A", D3DXVECTOR3(30, 0, 0), D3DXVECTOR3(0.5f, 0.5f, 0.5f), 2);
  Frame();
  const auto& parts = m_pScene->GetRenderQueue().GetParts();
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_FLOAT_EQ(parts[0]->m_fSortKey, 0.0f);
  EXPECT_FLOAT_EQ(parts[1]->m_fSortKey, 0.0001f);
}

TEST_F(RenderQueueTest, OpaqueGroupsFollowThePoolBufferAndStayResolved) {
  AddCamera("Eye", D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0));
  m_pScene->m_pCurrentCamera = static_cast<Camera*>(m_pScene->GetObject("Eye", OT_CAMERA));
  GeomObject* a = AddBox("A", D3DXVECTOR3(3, 0, 0));
  GeomObject* b = AddBox("B", D3DXVECTOR3(8, 0, 0));
  auto* partA = static_cast<GeomObjectPart*>(a->GetPart(0));
  // Before its first frame a part has the bare base group; the frame adds the number of its vertex
  // buffer and marks the group resolved.
  EXPECT_EQ(partA->m_iGroup, GeomObjectPart::kOpaqueGroup);
  EXPECT_FALSE(partA->m_bGroupResolved);
  // Buffers may have been numbered before this test, so the number is judged against this count
  // and not against 0.
  const size_t before = GetVertexBufferNumberCount();
  Frame();
  EXPECT_TRUE(partA->m_bGroupResolved);
  const int number = partA->m_iGroup - GeomObjectPart::kOpaqueGroup;
  // A buffer met for the first time takes the count of those met before; one met before keeps its number.
  if (GetVertexBufferNumberCount() == before + 1)
    EXPECT_EQ(number, static_cast<int>(before));
  else
    EXPECT_LT(number, static_cast<int>(before));
  EXPECT_EQ(number, GetVertexBufferNumber(a->GetMesh(0)->m_pVertexBuffer->m_pBuffer));
  EXPECT_EQ(b->GetPart(0)->m_iGroup, partA->m_iGroup) << "same format, same pool buffer";
  // Parts of one group draw with one stream source between them.
  size_t streamSets = 0;
  for (const auto& call : dmplat::D3D9RecordedCalls(m_pDevice))
    if (call.name == "SetStreamSource" && call.args.size() > 1 && call.args[0] == 0 && call.args[1] == 1)
      ++streamSets;
  EXPECT_EQ(Draws(), 2u);
  EXPECT_GE(streamSets, 1u);
  // The group is not recomputed later.
  partA->m_iGroup = GeomObjectPart::kOpaqueGroup + 77;
  // The made-up group survives because m_bGroupResolved is already set.
  Frame();
  EXPECT_EQ(partA->m_iGroup, GeomObjectPart::kOpaqueGroup + 77);
}

TEST_F(RenderQueueTest, AlphaAndOpaquePartsSetTheirBlendStates) {
  AddAlphaMaterial("Veil");
  AddCamera("Eye", D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0));
  m_pScene->m_pCurrentCamera = static_cast<Camera*>(m_pScene->GetObject("Eye", OT_CAMERA));
  AddBox("Glass", D3DXVECTOR3(5, 0, 0), D3DXVECTOR3(0.5f, 0.5f, 0.5f), 1, "Veil");
  Frame();
  CRenderManager* manager = CRenderManager::GetInstance();
  // The manager still holds the states of the last part drawn, here the alpha box.
  EXPECT_EQ(manager->GetRenderState(D3DRS_ALPHABLENDENABLE), 1u);
  EXPECT_EQ(manager->GetRenderState(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(manager->GetRenderState(D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
  EXPECT_EQ(manager->GetRenderState(D3DRS_ALPHATESTENABLE), static_cast<DWORD>(TRUE));
  AddBox("Wall", D3DXVECTOR3(3, 0, 0));
  // Alpha parts draw last, so Glass would leave blending on again; taking it from the queue makes
  // Wall the last one. It stays in the scene.
  m_pScene->GetRenderQueue().Remove(m_pScene->GetGeomObject("Glass"));
  Frame();
  EXPECT_EQ(manager->GetRenderState(D3DRS_ALPHABLENDENABLE), 0u);
  EXPECT_EQ(manager->GetRenderState(D3DRS_ALPHATESTENABLE), static_cast<DWORD>(FALSE));
  // Frame() clears the recording, so this call belongs to the second frame.
  EXPECT_TRUE(dmplat::D3D9HasCall(m_pDevice, "SetRenderState", {D3DRS_ALPHABLENDENABLE, 0}));
}

TEST_F(RenderQueueTest, AddingTwiceQueuesTwiceAndOneRemoveTakesOneCopy) {
  RenderQueue queue;
  std::unique_ptr<GeomObject> object = MakeBox("Crate", D3DXVECTOR3(2, 0, 0), D3DXVECTOR3(1, 1, 1), 2);
  std::unique_ptr<GeomObject> empty = std::make_unique<GeomObject>("Empty");
  // Add returns the number of parts queued, so an object with no meshes gives 0.
  EXPECT_EQ(queue.Add(empty.get()), 0);
  EXPECT_EQ(queue.Add(object.get()), 2);
  EXPECT_EQ(queue.Add(object.get()), 2);
  EXPECT_EQ(queue.GetPartCount(), 4u);
  // There is one record for each Add, not for each queue, so the object can be removed as often as
  // it was added.
  EXPECT_EQ(object->GetQueues().size(), 2u);
  queue.Remove(object.get());
  EXPECT_EQ(queue.GetPartCount(), 2u);
  // One whole copy went, and the other keeps its mesh order.
  EXPECT_EQ(queue.GetParts()[0], object->GetPart(0));
  EXPECT_EQ(queue.GetParts()[1], object->GetPart(1));
  queue.Remove(object.get());
  queue.Remove(object.get());  // not queued any more: nothing happens
  queue.Remove(empty.get());
  EXPECT_EQ(queue.GetPartCount(), 0u);
  EXPECT_TRUE(object->GetQueues().empty());
  EXPECT_EQ(object->GetPart(2), nullptr);
}

TEST_F(RenderQueueTest, ADestroyedObjectLeavesEveryQueueFirst) {
  RenderQueue water;
  GeomObject* kept = AddBox("Kept", D3DXVECTOR3(4, 0, 0));
  std::unique_ptr<GeomObject> gone = MakeBox("Gone", D3DXVECTOR3(3, 0, 0), D3DXVECTOR3(1, 1, 1), 2);
  m_pScene->GetRenderQueue().Add(gone.get());
  water.Add(gone.get());
  water.Add(gone.get());
  water.Add(kept);
  // Kept brings one part and Gone two; water has Gone twice, so 2 + 2 + 1 = 5.
  EXPECT_EQ(m_pScene->GetRenderQueue().GetPartCount(), 3u);
  EXPECT_EQ(water.GetPartCount(), 5u);
  // The object has to leave both queues, and water twice, or they would hold dangling part
  // pointers.
  gone.reset();
  ASSERT_EQ(m_pScene->GetRenderQueue().GetPartCount(), 1u);
  EXPECT_EQ(m_pScene->GetRenderQueue().GetParts()[0], kept->GetPart(0));
  ASSERT_EQ(water.GetPartCount(), 1u);
  Frame();  // under the sanitizers a part left behind would be a read of freed memory
  water.Render();
  EXPECT_EQ(QueueOrder(), std::vector<std::string>{"Kept#0"});
}

TEST_F(RenderQueueTest, ACloneHasPartsOfItsOwnAndJoinsTheQueueWithTheScene) {
  GeomObject* source = AddBox("Lantern", D3DXVECTOR3(4, 0, 0), D3DXVECTOR3(0.5f, 0.5f, 0.5f), 2);
  // The two clones differ in the fifth and sixth arguments: this one enters the scene and with it
  // the queue.
  GeomObject* attached = source->Clone("_b", m_pScene.get(), nullptr, false, false, true, false);
  GeomObject* loose = source->Clone("_c", m_pScene.get(), nullptr, false, true, false, false);
  EXPECT_NE(attached->GetPart(0), source->GetPart(0));
  // Part pointers copied from the source would still name the source as owner.
  EXPECT_EQ(static_cast<GeomObjectPart*>(attached->GetPart(1))->m_pOwner, attached);
  EXPECT_EQ(attached->GetQueues().size(), 1u);
  EXPECT_TRUE(loose->GetQueues().empty()) << "an unattached clone is in no queue";
  // Two parts come from the source and two from the attached clone; the loose one adds none.
  EXPECT_EQ(m_pScene->GetRenderQueue().GetPartCount(), 4u);
}

TEST_F(RenderQueueTest, AQueueThatGoesFirstLetsItsObjectsKnow) {
  std::unique_ptr<GeomObject> object = MakeBox("Crate", D3DXVECTOR3(2, 0, 0));
  {
    // The inner scope ends the queue's life before the object's, so the queue has to clear the
    // object's record of it, which would otherwise point at a dead queue.
    RenderQueue queue;
    queue.Add(object.get());
    EXPECT_EQ(object->GetQueues().size(), 1u);
  }
  EXPECT_TRUE(object->GetQueues().empty());
  object.reset();  // nothing reaches the queue that is gone
}

}  // namespace
