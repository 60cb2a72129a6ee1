/*
 * Checks the scene object: its place in the hierarchy, how keys from a pack are laid out on a tick
 * grid, and how matrix animation plays them. UpdateHierarchy is the engine of it all: one pass
 * animates the local matrix, multiplies it by the parent's world matrix, runs the modifiers and
 * goes on to the children. The tests therefore set up state, set the clock where time matters, run
 * a pass and read the matrices. Parent and child hold raw pointers to each other, so links must be
 * kept consistent when objects are moved, copied or destroyed.
 */
#include <Engine/Scene/Object.h>
#include <Engine/Scene/ObjectModifier.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "SceneModelFixture.h"

namespace {

class ObjectHierarchy : public SceneModelTest {};

TEST_F(ObjectHierarchy, WorldIsLocalTimesParentsWorld) {
  Object root("root"), a("a"), b("b"), c("c");
  ASSERT_TRUE(root.AddChild(&a));
  ASSERT_TRUE(a.AddChild(&b));
  ASSERT_TRUE(b.AddChild(&c));
  D3DXMATRIX rot, scale;
  D3DXMatrixRotationZ(&rot, 0.5f);
  D3DXMatrixScaling(&scale, 2.0f, 2.0f, 2.0f);
  a.m_LocalMatrix = rot * Translation(1, 2, 3);
  b.m_LocalMatrix = scale * Translation(0, 5, 0);
  c.m_LocalMatrix = Translation(1, 0, 0);
  root.UpdateHierarchy();
  // The root's world matrix is the identity, so a direct child's world matrix equals its local
  // one.
  ExpectMatrixNear(a.m_WorldMatrix, a.m_LocalMatrix);
  ExpectMatrixNear(b.m_WorldMatrix, b.m_LocalMatrix * a.m_WorldMatrix);
  ExpectMatrixNear(c.m_WorldMatrix, c.m_LocalMatrix * b.m_LocalMatrix * a.m_LocalMatrix);
  // (1,0,0) scaled by 2, moved up 5, turned by 0.5 about Z and moved by (1,2,3).
  const D3DXVECTOR3* p = c.GetPosition();
  // The steps are (1, 0) to (2, 0) to (2, 5), then the turn and the move, which gives about (0.36,
  // 7.35, 3).
  EXPECT_NEAR(p->x, 1 + 2 * std::cos(0.5f) - 5 * std::sin(0.5f), 1e-4);
  EXPECT_NEAR(p->y, 2 + 2 * std::sin(0.5f) + 5 * std::cos(0.5f), 1e-4);
  EXPECT_NEAR(p->z, 3, 1e-4);
  EXPECT_EQ(c.m_pParent, &b);
  EXPECT_EQ(c.m_ParentName, "b");
}

TEST_F(ObjectHierarchy, LoopsAreRefused) {
  Object root("root"), a("a"), b("b");
  root.AddChild(&a);
  a.AddChild(&b);
  EXPECT_FALSE(b.AddChild(&a));     // under its own child
  EXPECT_FALSE(b.AddChild(&root));  // under a descendant, two levels down
  EXPECT_FALSE(a.AddChild(&a));     // under itself
  // A refused call has to leave the existing links untouched; detaching first and checking later
  // would lose a from the root.
  EXPECT_EQ(a.m_pParent, &root);
  EXPECT_EQ(root.m_pParent, nullptr);
  EXPECT_TRUE(b.m_Children.empty());
  // With a loop in the links this descent would never return.
  root.UpdateHierarchy();  // ends
  // Moving a subtree elsewhere is allowed.
  Object other("other");
  // AddChild takes the child away from its previous parent by itself, so an object is never listed
  // under two parents.
  EXPECT_TRUE(other.AddChild(&a));
  EXPECT_TRUE(root.m_Children.empty());
  EXPECT_FALSE(root.m_bHasChildren);
}

TEST_F(ObjectHierarchy, RemoveChildKeepsOrderAndStopsDescending) {
  Object root("root"), a("a"), b("b"), c("c");
  root.AddChild(&a);
  root.AddChild(&b);
  root.AddChild(&c);
  // Taking the middle child out shows that the others close up in order rather than the last one
  // filling the gap.
  root.RemoveChild(&b);
  ASSERT_EQ(root.m_Children.size(), 2u);
  EXPECT_EQ(root.m_Children[0], &a);
  EXPECT_EQ(root.m_Children[1], &c);
  root.RemoveChild(&a);
  root.RemoveChild(&c);
  EXPECT_FALSE(root.m_bHasChildren);
  EXPECT_EQ(a.m_pParent, nullptr);
  // Once removed, a former child may hold its old parent: that makes no loop.
  EXPECT_TRUE(a.AddChild(&root));
  EXPECT_EQ(root.m_pParent, &a);
  a.RemoveChild(&root);
  a.m_LocalMatrix = Translation(1, 1, 1);
  root.UpdateHierarchy();
  // The local matrix says (1, 1, 1), but the pass over the root no longer reaches a, so its world
  // matrix is still the initial identity.
  ExpectMatrixNear(a.m_WorldMatrix, Translation(0, 0, 0));
}

// Modifier that records the name of the object it ran on and raises the object's world z by 10, so
// both the number of runs and their effect can be read off.
struct Shift : ObjectModifier {
  explicit Shift(std::vector<std::string>* log) : m_pLog(log) {}
  void Apply(Object* object) override {
    m_pLog->push_back(object->GetName());
    object->m_WorldMatrix._43 += 10.0f;
  }
  std::vector<std::string>* m_pLog;
};

TEST_F(ObjectHierarchy, ModifiersRunBeforeChildrenAndWaitingOnesJoinAfterThePass) {
  std::vector<std::string> log;
  Shift first(&log), later(&log);
  Object root("root"), a("a"), b("b");
  root.AddChild(&a);
  a.AddChild(&b);
  a.m_Modifiers.push_back(&first);
  // Waiting modifiers are moved into the active list once the object's pass is over, which makes
  // it possible to add one without disturbing a list that is being walked.
  a.m_WaitingModifiers.push_back(&later);
  EXPECT_EQ(first.GetName(), "Undefined");
  root.UpdateHierarchy();
  EXPECT_EQ(log, std::vector<std::string>({"a"}));
  EXPECT_FLOAT_EQ(b.GetPosition()->z, 10.0f);  // the modifier's change reached the child
  ASSERT_EQ(a.m_Modifiers.size(), 2u);
  EXPECT_TRUE(a.m_WaitingModifiers.empty());
  root.UpdateHierarchy();
  // The second pass runs both modifiers, adding two entries to the one from the first pass.
  EXPECT_EQ(log, std::vector<std::string>({"a", "a", "a"}));
  // The world matrix is computed afresh in each pass, so z is 10 + 10 from the two modifiers and
  // not 30.
  EXPECT_FLOAT_EQ(b.GetPosition()->z, 20.0f);
}

TEST_F(ObjectHierarchy, CopySharesKeysHasNoChildrenAndSitsUnderTheSameParent) {
  Object root("root");
  Object source(Keys("src", {{0, 0.0f}, {33, 1.0f}}, 33));
  Object child("child");
  root.AddChild(&source);
  source.AddChild(&child);
  // The null log is never touched, since no pass runs in this test and Apply is not called.
  Shift mod(nullptr);
  source.m_Modifiers.push_back(&mod);
  Object copy(source, "copy");
  EXPECT_EQ(copy.GetName(), "copy");
  // The same key storage is shared rather than duplicated, so a change to the keys through one
  // object would show in the other.
  EXPECT_EQ(copy.m_pKeyFrames.get(), source.m_pKeyFrames.get());
  EXPECT_TRUE(copy.m_Children.empty());
  EXPECT_FALSE(copy.m_bHasChildren);
  EXPECT_TRUE(copy.m_Modifiers.empty());
  // The constructor links the copy under the source's parent by itself, at the end of the child
  // list; no AddChild is needed.
  EXPECT_EQ(copy.m_pParent, &root);
  ASSERT_EQ(root.m_Children.size(), 2u);
  EXPECT_EQ(root.m_Children[1], &copy);
}

TEST_F(ObjectHierarchy, DestroyedObjectsLeaveNoPointersBehind) {
  Object root("root");
  auto a = std::make_unique<Object>("a");
  Object b("b");
  root.AddChild(a.get());
  a->AddChild(&b);
  a.reset();
  EXPECT_TRUE(root.m_Children.empty());
  // The orphan must forget its parent as well, or a later removal or its own destruction would
  // follow a dangling pointer.
  EXPECT_EQ(b.m_pParent, nullptr);
  root.UpdateHierarchy();
}

TEST_F(ObjectHierarchy, PackPropertiesNameRulesAndMetadata) {
  ScenePack::ObjectProperties p = Keys("bb3_tree", {{0, 4.0f}}, 0);
  p.set_parentname("parent");
  p.set_metadata("{\"kind\": \"tree\"}");
  Object bb3(p);
  EXPECT_TRUE(bb3.m_bBillboard);
  EXPECT_TRUE(bb3.m_bUpAligned);
  EXPECT_TRUE(bb3.m_bBillboardOrientation);
  EXPECT_EQ(bb3.m_ParentName, "parent");
  // One thirtieth of a second, given to objects built from a pack; one built from a name alone has
  // zero.
  EXPECT_FLOAT_EQ(bb3.m_fFrameTime, 0.033333335f);
  EXPECT_FLOAT_EQ(bb3.GetLocalPosition()->x, 4.0f);
  EXPECT_EQ(bb3.m_Metadata["kind"], "tree");
  // The key already moved the local matrix to x = 4, but the world matrix stays the identity until
  // a pass runs.
  ExpectMatrixNear(bb3.m_WorldMatrix, Translation(0, 0, 0));

  // The prefix is matched with its case, so capitals make an ordinary object. Broken metadata does
  // not stop construction and just yields a null value.
  p.set_name("BB3_tree");
  p.set_metadata("{broken");
  Object plain(p);
  EXPECT_FALSE(plain.m_bBillboard);
  EXPECT_FALSE(plain.m_bUpAligned);
  EXPECT_TRUE(plain.m_Metadata.is_null());

  Object byName("x");
  EXPECT_FLOAT_EQ(byName.m_fFrameTime, 0.0f);
  EXPECT_FALSE(byName.m_bBillboardOrientation);
}

// ---- Key placement ----------------------------------------------------------------------------------------

struct PlacementCase {
  const char* name;
  // Key times as the pack gives them, in milliseconds.
  std::vector<int> times;
  int animTimeEnd;
  // Expected tick length in milliseconds; zero when a single key remains and there is no grid.
  float tick;
  // Expected map from tick to key index. A tick without a key of its own repeats the key before
  // it.
  std::vector<int> table;
  // Expected key times after placement, in seconds, rounded to whole milliseconds.
  std::vector<float> keyTimes;
};

class KeyPlacement : public SceneModelTest, public testing::WithParamInterface<PlacementCase> {};

TEST_P(KeyPlacement, TicksTableAndKeyTimes) {
  const PlacementCase& c = GetParam();
  ScenePack::ObjectProperties p = Keys("o", {}, c.animTimeEnd);
  for (size_t i = 0; i < c.times.size(); ++i) {
    ScenePack::MatrixFrame* f = p.add_matrixframe();
    f->set_time(c.times[i]);
    // The key's index is its x position, which keeps the keys distinguishable.
    SetMatrix(f->mutable_matrix(), Translation(static_cast<float>(i), 0, 0));
  }
  Object o(p);
  EXPECT_FLOAT_EQ(o.m_fTickLength, c.tick);
  EXPECT_EQ(o.m_TickTable, c.table);
  ASSERT_EQ(o.m_pKeyTimes->size(), c.keyTimes.size());
  for (size_t i = 0; i < c.keyTimes.size(); ++i) EXPECT_NEAR((*o.m_pKeyTimes)[i], c.keyTimes[i], 1e-6) << i;
  // Where the times are refused, the surplus keys are really gone and not merely skipped.
  EXPECT_EQ(o.GetMatrixFrameCount(), c.keyTimes.size());
}

// In the double gap, 33 to 99 spans two ticks, so tick 2 repeats key 1 and the table is one longer
// than the keys. Near thirty, the keys 0, 32, 64 take ticks 0, 1, 2, which are stretched over the
// 100 ms end: 100 / 2 = 50 ms each. Times that fail to increase, or that would need an enormous
// table, leave the first key alone.
INSTANTIATE_TEST_SUITE_P(
    Objects, KeyPlacement,
    testing::Values(
        PlacementCase{
            "ThirtyFramesASecond", {0, 33, 66, 99}, 99, 33.333332f, {0, 1, 2, 3}, {0, 0.033f, 0.067f, 0.1f}},
        PlacementCase{"FortyMsStretchedToTheEnd",
                      {0, 40, 80, 120, 160, 200, 240, 280, 320, 360, 400},
                      400,
                      40.0f,
                      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                      {0, 0.04f, 0.08f, 0.12f, 0.16f, 0.2f, 0.24f, 0.28f, 0.32f, 0.36f, 0.4f}},
        PlacementCase{"DoubleGapTakesTwoTicks",
                      {0, 33, 99, 132},
                      132,
                      33.333332f,
                      {0, 1, 1, 2, 3},
                      {0, 0.033f, 0.1f, 0.133f}},
        PlacementCase{"NearThirtyUsesTheThirtyGrid", {0, 32, 64}, 100, 50.0f, {0, 1, 2}, {0, 0.05f, 0.1f}},
        PlacementCase{"DecreasingTimesKeepTheFirstKeyOnly", {0, 40, 40, 80}, 80, 0.0f, {0}, {0}},
        PlacementCase{"BackwardsTimesKeepTheFirstKeyOnly", {100, 50}, 80, 0.0f, {0}, {0}},
        PlacementCase{"OversizedGridIsRefused", {0, 1, 2000000000}, 10, 0.0f, {0}, {0}},
        PlacementCase{"OneKey", {0}, 0, 0.0f, {0}, {0}}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

// ---- Matrix animation
// --------------------------------------------------------------------------------------

class MatrixAnimation : public SceneModelTest {
 protected:
  // Keys x = 0, 10, 20, 30 at 0, 40, 80, 120 ms.
  MatrixAnimation()
      : m_Root("root"), m_Object(Keys("o", {{0, 0.f}, {40, 10.f}, {80, 20.f}, {120, 30.f}}, 120)) {
    m_Root.AddChild(&m_Object);
  }
  // Sets the clock to t seconds, runs a pass and returns the local x. The times are absolute, so
  // the animation advances by the difference from the previous call.
  float XAt(float t) {
    At(t);
    m_Root.UpdateHierarchy();
    return m_Object.m_LocalMatrix._41;
  }
  // Declared before m_Object, so it is destroyed after it and the child can still unlink from a
  // living parent.
  Object m_Root;
  Object m_Object;
};

TEST_F(MatrixAnimation, AtAndBetweenKeys) {
  // Plays from 0 to 120 ms at speed 1. A repeat count of -1 never ends, and the last two flags
  // leave the children alone and ask for no reset at the end.
  m_Object.StartMatrixAnimation(0, 120, 0.0f, 1.0f, -1, false, false);
  EXPECT_TRUE(m_Object.IsMatrixAnimationStarted(false));
  EXPECT_NEAR(XAt(0.040f), 10.0f, 1e-3);
  // 0.050 lies a quarter of the way from key 1 at 0.04 to key 2 at 0.08, so x = 10 + 10 / 4.
  EXPECT_NEAR(XAt(0.050f), 12.5f, 1e-3);
  EXPECT_NEAR(XAt(0.080f), 20.0f, 1e-3);
  EXPECT_NEAR(XAt(0.110f), 27.5f, 1e-3);
  EXPECT_NEAR(XAt(0.130f), 2.5f, 1e-3);  // wrapped
  EXPECT_NEAR(m_Object.m_WorldMatrix._41, 2.5f, 1e-3);
  EXPECT_FLOAT_EQ(m_Object.GetMatrixFrame(2).time, 0.08f);
  EXPECT_FLOAT_EQ(m_Object.GetMatrixFrame(2).matrix._41, 20.0f);
  // Index 4 is one past the last key; the answer is a frame at time zero with an identity matrix
  // instead of a read beyond the end.
  EXPECT_FLOAT_EQ(m_Object.GetMatrixFrame(4).time, 0.0f);
  ExpectMatrixNear(m_Object.GetMatrixFrame(4).matrix, Translation(0, 0, 0));
}

TEST_F(MatrixAnimation, RepeatCountRestsOnTheEndOrTheStart) {
  m_Object.StartMatrixAnimation(40, 80, 0.0f, 1.0f, 2, false, false);
  // The range begins at 40 ms, so 20 ms on the clock is animation time 0.06, halfway between 10
  // and 20.
  EXPECT_NEAR(XAt(0.020f), 15.0f, 1e-3);
  EXPECT_NEAR(XAt(0.060f), 15.0f, 1e-3);  // second pass
  EXPECT_NEAR(XAt(0.085f), 20.0f, 1e-3);  // done: the pose at start + length
  EXPECT_FALSE(m_Object.IsMatrixAnimationStarted(true));
  EXPECT_NEAR(XAt(0.100f), 20.0f, 1e-3);

  m_Object.StartMatrixAnimation(40, 80, 0.0f, 1.0f, 1, false, true);
  // Started at 0.100 on the clock, the single 40 ms pass is over by 0.140. The last flag makes it
  // rest on the start pose, x = 10, instead of the end pose.
  EXPECT_NEAR(XAt(0.150f), 10.0f, 1e-3);  // reset to the start
  EXPECT_FALSE(m_Object.IsMatrixAnimationStarted(false));
}

TEST_F(MatrixAnimation, SpeedZeroHoldsThePoseAndFiresNothing) {
  int fired = 0;
  m_Object.m_MatrixEvents.push_back({0.06f, [&](void*, Object*, float) { ++fired; }, nullptr});
  m_Object.StartMatrixAnimation(0, 120, 0.0f, 1.0f, -1, false, false);
  EXPECT_NEAR(XAt(0.020f), 5.0f, 1e-3);
  m_Object.SetMatrixAnimationSpeed(0.0f);
  // A value no key can produce, so an animation that rewrote the pose at speed zero would be
  // noticed.
  m_Object.m_LocalMatrix._41 = 99.0f;
  EXPECT_NEAR(XAt(0.070f), 99.0f, 1e-3);  // not recomputed
  EXPECT_EQ(fired, 0);
  EXPECT_FLOAT_EQ(m_Object.GetMatrixAnimationSpeed(), 0.0f);
  m_Object.SetMatrixAnimationSpeed(1.0f);
  // The 0.05 s spent at speed zero is not caught up: 0.02 + 0.03 = 0.05, which gives 12.5 and is
  // still short of the event at 0.06.
  EXPECT_NEAR(XAt(0.100f), 12.5f, 1e-3);  // the clock went on from 0.02 by 0.03
  EXPECT_EQ(fired, 0);
  EXPECT_NEAR(XAt(0.130f), 20.0f, 1e-3);
  // The step from 0.05 to 0.08 crosses 0.06 once.
  EXPECT_EQ(fired, 1);
}

TEST_F(MatrixAnimation, EventAtTheStartFiresOnWrapsOnly) {
  std::vector<float> times;
  m_Object.m_MatrixEvents.push_back({0.04f, [&](void*, Object*, float m) { times.push_back(m); }, nullptr});
  m_Object.StartMatrixAnimation(40, 120, 0.0f, 1.0f, -1, false, false);
  XAt(0.010f);
  XAt(0.070f);
  // The animation starts exactly on the event's time and has moved from 0.05 to 0.11; neither the
  // start nor these steps count as crossing it.
  EXPECT_TRUE(times.empty());
  XAt(0.085f);  // wrapped from 0.11 to 0.045
  ASSERT_EQ(times.size(), 1u);
  // The callback receives the time reached after the wrap, 0.125 - 0.08 = 0.045, and not the
  // event's own 0.04.
  EXPECT_NEAR(times[0], 0.045f, 1e-4);
}

TEST_F(MatrixAnimation, ChildrenStartWithTheirParentUnlessTheyOptOut) {
  Object a(Keys("a", {{0, 0.f}, {40, 4.f}}, 40));
  Object b(Keys("b", {{0, 0.f}, {40, 4.f}}, 40));
  Object noKeys("n");
  m_Object.AddChild(&noKeys);
  noKeys.AddChild(&a);  // reached through an object that cannot start
  m_Object.AddChild(&b);
  b.SetStartAnimationFromParent(false, false);
  m_Object.StartMatrixAnimation(0, 40, 0.0f, 1.0f, -1, true, false);
  EXPECT_TRUE(a.IsMatrixAnimationStarted(false));
  EXPECT_FALSE(b.IsMatrixAnimationStarted(false));
  EXPECT_FALSE(noKeys.IsMatrixAnimationStarted(false));
  // Passing true asks about the subtree too, so the running child a makes its parent without keys
  // report as started.
  EXPECT_TRUE(noKeys.IsMatrixAnimationStarted(true));
}

TEST_F(MatrixAnimation, BlendedStartInterpolatesFromThePose) {
  // The blend begins at whatever the local matrix holds, even a pose that no key contains.
  m_Object.m_LocalMatrix._41 = 100.0f;
  m_Object.StartMatrixAnimationBlended(0, 120, 0.0f, 1.0f, 0.1f, -1, false, false);
  // Halfway through the 0.1 s blend both ends weigh the same, giving 55. The target is a fixed
  // key, so the animation itself does not advance until the blend is over.
  EXPECT_NEAR(XAt(0.050f), 0.5f * 100.0f + 0.5f * 10.0f, 1e-3);  // toward key 1
  EXPECT_NEAR(XAt(0.110f), 0.0f + 2.5f, 1e-3);                   // blend over: the clock runs from 0.01
  EXPECT_FALSE(m_Object.m_Animation.m_bBlending);
}

TEST_F(MatrixAnimation, StartsWithoutLengthOrKeysChangeNothing) {
  m_Object.StartMatrixAnimation(50, 50, 0.0f, 1.0f, -1, false, false);
  EXPECT_FALSE(m_Object.IsMatrixAnimationStarted(false));
  m_Object.StartMatrixAnimation(500, 100, 0.0f, 1.0f, -1, false, false);  // last key 0.12 - 0.4 < 0
  EXPECT_FALSE(m_Object.IsMatrixAnimationStarted(false));
  EXPECT_FLOAT_EQ(m_Object.GetMatrixAnimationProgress(), 0.0f);
  Object single(Keys("s", {{0, 1.f}}, 0));
  // A single key offers nothing to interpolate between, so the start is refused although the range
  // has a length.
  single.StartMatrixAnimation(0, 100, 0.0f, 1.0f, -1, false, false);
  EXPECT_FALSE(single.IsMatrixAnimationStarted(false));
}

TEST_F(MatrixAnimation, KeysAtOneMillisecondKeepAFiniteInterpolation) {
  // 11 keys 40 ms apart stretched to 1 ms: their times round to equal milliseconds.
  ScenePack::ObjectProperties p = Keys("o", {}, 1);
  // Ten gaps squeezed into 1 ms make ticks of 0.1 ms, so after rounding to whole milliseconds
  // neighbouring keys share a time and their distance, the divisor of the interpolation, is zero.
  for (int i = 0; i < 11; ++i) {
    ScenePack::MatrixFrame* f = p.add_matrixframe();
    f->set_time(i * 40);
    SetMatrix(f->mutable_matrix(), Translation(static_cast<float>(i), 0, 0));
  }
  Object o(p);
  Object root("r");
  root.AddChild(&o);
  o.StartMatrixAnimation(0, 1, 0.0f, 0.5f, -1, false, false);
  // At half speed 0.0011 s becomes animation time 0.00055, which is inside the range and before
  // any wrap, so the pose comes from two neighbouring keys.
  At(0.0011f);
  root.UpdateHierarchy();
  EXPECT_TRUE(std::isfinite(o.m_LocalMatrix._41));
}

}  // namespace
