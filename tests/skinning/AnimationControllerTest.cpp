// The animation controller: frame ranges converted to the objects' starts, markers, speed and length,
// blended starts, pauses, queries, events of started, repeated and ended animations in order, skeletal
// bindings, refusals reported as failures, and the two Lua C functions.
#include "SkinFixture.h"

#include <Engine/Scripting/LuaStack.h>
#include <lua.hpp>

namespace {

// An object with translation keys every second up to 20 s, 1/30 s a frame.
Object* KeyedObject(Scene* scene, const std::string& name, int keys = 21, int start = 0) {
  ScenePack::ObjectProperties p;
  p.set_name(name);
  p.set_animtimestart(start);
  // The end is the time of the last key: 21 keys give 20000 ms. The start argument moves only the
  // declared start; the keys still begin at 0.
  p.set_animtimeend(1000 * (keys - 1));
  for (int k = 0; k < keys; ++k) {
    ScenePack::MatrixFrame* frame = p.add_matrixframe();
    frame->set_time(1000 * k);
    D3DXMATRIX m;
    // The x translation equals the key's time in seconds, so a test can read from _41 which moment
    // is being played: key 2 is x = 2.
    D3DXMatrixTranslation(&m, static_cast<float>(k), 0, 0);
    for (int i = 0; i < 16; ++i) frame->mutable_matrix()->add_values(m[i]);
  }
  Object* object = new Object(p);
  scene->AddObject(object);
  return object;
}

// A geometry object with two vertex frames, 0 and 1 s.
GeomObject* MorphObject(Scene* scene) {
  ScenePack::GeomObject message;
  message.mutable_object()->set_name("Blob");
  // Both frames get the same triangle, because the tests look at timers and flags of the mesh
  // animation and not at its shape.
  std::vector<TestVertex> vertices(3);
  vertices[1].position = D3DXVECTOR3(1, 0, 0);
  vertices[2].position = D3DXVECTOR3(0, 1, 0);
  for (int f = 0; f < 2; ++f) {
    ScenePack::MeshFrame* frame = message.add_meshframe();
    frame->set_time(1000 * f);
    FillMesh(frame->add_mesh(), D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, vertices, {0, 1, 2});
  }
  GeomObject* object = new GeomObject(message, scene);
  scene->AddObject(object);
  return object;
}

}  // namespace

TEST_F(SkinTest, FramesBecomeMillisecondsOfTheObjectsStartAndTheLengthFollowsTheSpeed) {
  Object* walker = KeyedObject(m_pScene.get(), "Walker");
  AnimationController& c = *m_pController;
  // At 30 frames a second, frame 370 is 12.333 s, and the 60 frames up to 430 last 2 s.
  ASSERT_TRUE(c.AddMatrixAnimation("Walk", walker, 370, 430));
  // Adding only makes a record: until Start there is no progress and no current animation.
  EXPECT_FALSE(c.IsAnimationStarted("Walk"));
  EXPECT_EQ(c.GetAnimationTime("Walk"), 0.0f);
  EXPECT_EQ(c.GetCurrent(), nullptr);
  EXPECT_TRUE(c.Start(0.0f, "Walk", -1, false, false));
  EXPECT_EQ(c.GetCurrent(), c.FindAnimation("Walk"));
  EXPECT_FLOAT_EQ(walker->m_Animation.m_fStart, 12.333f);
  EXPECT_FLOAT_EQ(walker->m_Animation.m_fLength, 2.0f);
  EXPECT_FLOAT_EQ(c.GetAnimationLength("Walk"), 2.0f);
  // The reported length is the playing time, so it is divided by the speed: 2 s at half speed take
  // 4 s.
  c.SetAnimationSpeed(0.5f, "Walk");
  EXPECT_FLOAT_EQ(c.GetAnimationLength("Walk"), 4.0f);
  EXPECT_EQ(walker->GetMatrixAnimationSpeed(), 0.5f) << "the current, started animation takes it at once";
  EXPECT_TRUE(c.IsAnimationStarted("Walk"));
}

TEST_F(SkinTest, MarkersStandForTheObjectsOwnStartAndEnd) {
  // Eleven keys end at 10 s and the declared start is 0.5 s, so the markers must give a length of
  // 9.5 s.
  Object* o = KeyedObject(m_pScene.get(), "Clock", 11, 500);
  m_pController->AddMatrixAnimation("All", o, kAnimationStartMarker, kAnimationEndMarker);
  ASSERT_TRUE(m_pController->Start(0.0f, "All", 1, false, false));
  EXPECT_FLOAT_EQ(o->m_Animation.m_fStart, 0.5f);
  EXPECT_FLOAT_EQ(o->m_Animation.m_fLength, 9.5f);
}

TEST_F(SkinTest, FirstRecordOfANameIsTheOneEveryCallUses) {
  // Two objects tell the records apart: the first lasts 30 frames or 1 s, the second 60 frames or
  // 2 s. The length of 1 s below therefore comes from the first.
  Object* a = KeyedObject(m_pScene.get(), "A");
  Object* b = KeyedObject(m_pScene.get(), "B");
  m_pController->AddMatrixAnimation("Idle", a, 0, 30);
  m_pController->AddMatrixAnimation("Idle", b, 0, 60);
  EXPECT_TRUE(m_pController->Start(0.0f, "Idle", -1, false, false));
  EXPECT_TRUE(a->m_Animation.m_bStarted);
  EXPECT_FALSE(b->m_Animation.m_bStarted);
  EXPECT_FLOAT_EQ(m_pController->GetAnimationLength("Idle"), 1.0f);
}

// One second of keys, events at 0.25 s and 0.65 s, twice through at 0.1 s a frame: the events come in time
// order on each pass, and the animation ends after the second pass.
TEST_F(SkinTest, RepeatedAnimationFiresItsEventsInOrderAndEnds) {
  Object* o = KeyedObject(m_pScene.get(), "Pendulum", 2);
  std::vector<std::string> events;
  // The later event is added first, so the order seen below must come from the event times and not
  // from the order in the vector.
  for (float at : {0.65f, 0.25f}) {
    o->m_MatrixEvents.push_back(AnimationEvent{
        at, [&events](void*, Object*, float t) { events.push_back(t < 0.5f ? "early" : "late"); }, nullptr});
  }
  m_pController->AddMatrixAnimation("Swing", o, 0, 30);
  m_Clock.SetSpeed(0.1f);
  // The count of 2 asks for two passes, and the last argument asks for the reset on end that is
  // checked through the local matrix.
  ASSERT_TRUE(m_pController->Start(0.0f, "Swing", 2, false, true));
  std::vector<bool> started;
  std::vector<float> progress;
  // 24 steps of 0.1 s make 2.4 s, enough to go past the two passes of 1 s each and see the
  // animation ended.
  for (int frame = 0; frame < 24; ++frame) {
    m_Clock.Update();
    UpdateScene();
    started.push_back(m_pController->IsAnimationStarted("Swing"));
    progress.push_back(m_pController->GetAnimationTime("Swing"));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"early", "late", "early", "late"}));
  EXPECT_TRUE(started[5]);
  // Index 4 is the fifth step, 5 * 0.1 s = 0.5 s into the first pass.
  EXPECT_NEAR(progress[4], 0.5f, 1e-4f);
  EXPECT_FALSE(started.back());
  // An ended animation reports a time of zero, the same as one that was never started.
  EXPECT_EQ(progress.back(), 0.0f);
  EXPECT_EQ(o->m_LocalMatrix, Move(0, 0, 0)) << "reset on end";
}

TEST_F(SkinTest, BlendedStartBlendsMatrixAnimationsAndRefusesMeshAnimations) {
  Object* o = KeyedObject(m_pScene.get(), "Arm2");
  GeomObject* blob = MorphObject(m_pScene.get());
  m_pController->AddMatrixAnimation("Reach", o, 30, 60);
  m_pController->AddMeshAnimation("Morph", blob, 0, 30);
  // The blend starts from the object's pose at the time of the call, so the pose is set just
  // before it and found again in m_BlendStartMatrix.
  o->m_LocalMatrix = Move(7, 0, 0);
  EXPECT_TRUE(m_pController->StartBlended(0.5f, "Reach", -1, 0.0f, false, false));
  EXPECT_TRUE(o->m_Animation.m_bBlending);
  EXPECT_EQ(o->m_Animation.m_BlendStartMatrix, Move(7, 0, 0));
  // One step of 0.25 s is half of the 0.5 s blend time, which gives a weight of 0.5.
  m_Clock.SetSpeed(0.25f);
  m_Clock.Update();
  UpdateScene();
  // The blend aims at x = 2 of key 2, not at the x = 1 that belongs to frame 30: 7 + (2 - 7) * 0.5
  // = 4.5.
  EXPECT_NEAR(o->m_LocalMatrix._41, 7.0f + (2.0f - 7.0f) * 0.5f, 1e-4f) << "half way from the pose to key 2";

  EXPECT_FALSE(m_pController->StartBlended(0.5f, "Morph", -1, 0.0f, false, false));
  EXPECT_NE(NewLog().find("impossible to start mesh animation with blending"), std::string::npos);
  // The refused animation has still become the current one, so the return value of StartBlended,
  // not GetCurrent, tells whether it plays.
  EXPECT_EQ(m_pController->GetCurrent(), m_pController->FindAnimation("Morph"));

  AnimationStartParams params;
  params.m_Name = "Reach";
  params.m_fBlendTime = 0.3f;
  EXPECT_TRUE(m_pController->Start(params));
  EXPECT_FLOAT_EQ(o->m_Animation.m_fBlendTime, 0.3f);
  // The test never sets m_fControllerTime, yet after the call it must equal the controller's time.
  EXPECT_FLOAT_EQ(params.m_fControllerTime, m_pController->GetTime());
  // An empty name counts as wrong parameters and gets its own log line, unlike a name that is not
  // found.
  params.m_Name.clear();
  EXPECT_FALSE(m_pController->Start(params));
  EXPECT_NE(NewLog().find("Error at function AnimationController::Start wrong animation parameters.\n"),
            std::string::npos);
}

TEST_F(SkinTest, MeshAnimationStartsOnTheVertexFramesAndStopPausesOnlyMatrixClocks) {
  GeomObject* blob = MorphObject(m_pScene.get());
  m_pController->AddMeshAnimation("Morph", blob, 0, 30);
  ASSERT_TRUE(m_pController->Start(0.0f, "Morph", -1, false, false));
  EXPECT_TRUE(blob->m_bMeshAnimStarted);
  EXPECT_FLOAT_EQ(blob->m_fMeshAnimLength, 1.0f);
  EXPECT_TRUE(m_pController->IsAnimationStarted("Morph"));
  m_pController->SetAnimationSpeed(2.0f, "Morph");
  // The speed of a mesh animation goes to the object's m_MeshAnimTimer, which is separate from the
  // timer inside m_Animation.
  EXPECT_EQ(blob->m_MeshAnimTimer.GetSpeed(), 2.0f);
  m_Clock.SetSpeed(0.2f);
  m_Clock.Update();
  // Only the clock is stepped here, without a scene update, so the time must come from the timer
  // and not from the last drawn frame.
  EXPECT_NEAR(m_pController->GetAnimationTime("Morph"), 0.4f, 1e-4f) << "0.2 s at twice the speed of 1 s";
  m_pController->Stop("Morph");
  // Stop sets the speed of the matrix timer to zero. The mesh timer keeps its speed of 2, so a
  // mesh animation runs on after Stop.
  EXPECT_EQ(blob->m_Animation.m_Timer.GetSpeed(), 0.0f);
  EXPECT_EQ(blob->m_MeshAnimTimer.GetSpeed(), 2.0f);
}

TEST_F(SkinTest, RefusedStartsAndMissingObjectsAreFailuresWithALogLine) {
  struct Row {
    const char* what;
    const char* log;
  };
  Object* still = KeyedObject(m_pScene.get(), "Still", 1);  // one key: nothing to play
  // A null object leaves no record behind, which is why starting "Ghost" below fails as an unknown
  // name and not as a refusal.
  EXPECT_FALSE(m_pController->AddMatrixAnimation("Ghost", nullptr, 0, 30));
  EXPECT_FALSE(m_pController->AddMeshAnimation("GhostMesh", nullptr, 0, 30));
  m_pController->AddMatrixAnimation("Hold", still, 0, 30);
  const Row rows[] = {
      {"Ghost", "no animation with given name \"Ghost\""},
      {"GhostMesh", "no animation with given name \"GhostMesh\""},
      {"Hold", "animation \"Hold\" was refused by \"Still\""},
  };
  for (const Row& row : rows) {
    // Moving the start of the new log text makes each row see only its own lines; otherwise a line
    // of an earlier row could satisfy the check.
    m_LogStart = g_Log.GetText().size();
    EXPECT_FALSE(m_pController->Start(0.0f, row.what, -1, false, false)) << row.what;
    EXPECT_NE(NewLog().find(row.log), std::string::npos) << NewLog();
  }
  m_LogStart = g_Log.GetText().size();
  EXPECT_FALSE(m_pController->StartBlended(0.5f, "Hold", -1, 0.0f, false, false));
  EXPECT_NE(NewLog().find("StartBlended animation \"Hold\" was refused by \"Still\""), std::string::npos);
  // This line was logged while adding, before m_LogStart was moved, so the whole log has to be
  // searched.
  EXPECT_NE(g_Log.GetText().find("Error while adding animation \"Ghost\": no object to animate\n"),
            std::string::npos);
  // Unknown names do no harm beyond a log line: the calls return normally, and the queries answer
  // 0 and false.
  m_pController->Stop("Nobody");
  m_pController->SetAnimationSpeed(1.0f, "Nobody");
  EXPECT_EQ(m_pController->GetAnimationLength("Nobody"), 0.0f);
  EXPECT_FALSE(m_pController->IsAnimationStarted("Nobody"));
  for (const char* line : {"AnimationController::Stop no animation with given name \"Nobody\"",
                           "AnimationController::SetAnimationSpeed no animation with given name \"Nobody\"",
                           "AnimationController::GetAnimationLength no animation with name \"Nobody\"",
                           "IsAnimationStarted trying to get status of unknown animation \"Nobody\""})
    EXPECT_NE(NewLog().find(line), std::string::npos) << line;
}

TEST_F(SkinTest, SkeletalAnimationBindsOnceAndTheControllerUndoesItWhenDestroyed) {
  AddSkeleton();
  GeomObject* arm = AddArm();
  UpdateScene();
  // A controller of its own, and not the fixture's, can be destroyed inside the test while the arm
  // is still there to be checked.
  auto controller = std::make_unique<AnimationController>();
  controller->AddSkeletalAnimation("Wave", 0, 30, m_pScene.get(), "Upper", "Arm");
  // The second name gets its own record but shares the modifier, since "Arm" is already bound. A
  // second modifier would skin the same vertices twice a frame.
  controller->AddSkeletalAnimation("Wave2", 0, 30, m_pScene.get(), "Upper", "Arm");
  ASSERT_EQ(controller->GetSkeletalBindings().size(), 1u) << "one modifier per skinned object";
  ASSERT_EQ(arm->m_Modifiers.size(), 1u);
  EXPECT_EQ(arm->m_Modifiers[0]->GetName(), "SkeletalAnimationModifierSSE");
  // Binding switches the visibility test of the mesh off; destroying the controller must switch it
  // on again, as checked at the end.
  EXPECT_FALSE(arm->GetMesh(0)->m_bTestVisibility);
  EXPECT_EQ(arm->m_WorldMatrix, Move(0, 0, 1)) << "the world matrix is put back after the binding pass";
  EXPECT_EQ(arm->m_LocalMatrix, Move(0, 0, 0));
  EXPECT_EQ(controller->FindAnimation("Wave2")->m_Type, AT_SKELETAL);
  EXPECT_EQ(controller->FindAnimation("Wave2")->m_pObject, m_pUpper);
  // An unknown bone object leaves no record, so a later Start would report an unknown name.
  controller->AddSkeletalAnimation("Lost", 0, 30, m_pScene.get(), "Shoulder", "Arm");
  EXPECT_EQ(controller->FindAnimation("Lost"), nullptr);
  EXPECT_NE(NewLog().find("Error while adding animation no object with name \"Shoulder\"\n"),
            std::string::npos);
  controller->AddSkeletalAnimation("None", 0, 30, m_pScene.get(), "Upper", "Leg");
  EXPECT_NE(NewLog().find("Error while adding animation no GeomObject with name \"Leg\"\n"),
            std::string::npos);
  // Destroying the controller takes its modifier off the object and restores the visibility flag.
  controller.reset();
  EXPECT_TRUE(arm->m_Modifiers.empty());
  EXPECT_TRUE(arm->GetMesh(0)->m_bTestVisibility);
}

TEST_F(SkinTest, HardwareSkinnedObjectGetsTheRecordOnly) {
  AddSkeleton();
  GeomObject* arm = AddArm();
  arm->SetEnableHardwareSkinning(true);
  // The flag is set by hand so that a binding, which would clear it, shows up in the check below.
  arm->GetMesh(0)->m_bTestVisibility = true;
  m_pController->AddSkeletalAnimation("Wave", 0, 30, m_pScene.get(), "Upper", "Arm");
  EXPECT_TRUE(m_pController->GetSkeletalBindings().empty());
  EXPECT_TRUE(arm->m_Modifiers.empty());
  EXPECT_TRUE(arm->GetMesh(0)->m_bTestVisibility);
  EXPECT_NE(m_pController->FindAnimation("Wave"), nullptr);
}

// Adds an empty Lua state to the fixture. No libraries are opened, because the tests use only the
// stack. The state is closed before the base class is torn down, the reverse of the order of
// creation.
class LuaControllerTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    L = luaL_newstate();
  }
  void TearDown() override {
    lua_close(L);
    SkinTest::TearDown();
  }
  lua_State* L = nullptr;
};

TEST_F(LuaControllerTest, AddAndStartTakeTheirArgumentsOffTheStack) {
  Object* o = KeyedObject(m_pScene.get(), "Dancer");
  // The order is name, first frame, last frame; they are taken off from the top, so the last frame
  // comes first.
  lua_pushstring(L, "Spin");
  lua_pushnumber(L, 30.9);
  lua_pushnumber(L, 90.2);
  m_pController->AddAnimation(L, o);
  // A leftover value would shift the arguments of the next call, so success must leave the stack
  // empty.
  EXPECT_EQ(lua_gettop(L), 0);
  AnimationInfo* spin = m_pController->FindAnimation("Spin");
  ASSERT_NE(spin, nullptr);
  // Fractions are cut off, not rounded: 30.9 becomes 30, where rounding would give 31.
  EXPECT_EQ(spin->m_iFrom, 30);
  EXPECT_EQ(spin->m_iTo, 90);

  // The order is name, repeat count and two booleans, the last of which is the reset on end.
  lua_pushstring(L, "Spin");
  lua_pushnumber(L, 2.7);
  lua_pushboolean(L, 0);
  lua_pushboolean(L, 1);
  m_pController->Start(L);
  EXPECT_EQ(lua_gettop(L), 0);
  EXPECT_TRUE(o->m_Animation.m_bStarted);
  EXPECT_EQ(o->m_Animation.m_iRepeatCount, 2);
  EXPECT_TRUE(o->m_Animation.m_bResetOnEnd);
  // Success is silent, so an empty log shows that neither call complained about its arguments.
  EXPECT_EQ(NewLog(), "");
}

TEST_F(LuaControllerTest, WrongArgumentTypesAreReportedAndStartNothing) {
  Object* o = KeyedObject(m_pScene.get(), "Dancer");
  m_pController->AddMatrixAnimation("Spin", o, 0, 30);
  lua_pushstring(L, "Spin");
  lua_pushnumber(L, 1);
  lua_pushboolean(L, 0);
  lua_pushnumber(L, 1);  // a number where the last boolean belongs
  m_pController->Start(L);
  EXPECT_FALSE(o->m_Animation.m_bStarted);
  EXPECT_NE(NewLog().find("Units Error: bad parameters at function AnimationController::Start\n"),
            std::string::npos);
  // Clears what the refused call may have left, so that the count at the end belongs to
  // AddAnimation alone.
  lua_settop(L, 0);
  // A boolean stands where the name belongs. Lua does not convert booleans to strings, so this
  // argument is refused after both numbers have been accepted.
  lua_pushboolean(L, 1);
  lua_pushnumber(L, 1);
  lua_pushnumber(L, 2);
  m_pController->AddAnimation(L, o);
  EXPECT_NE(NewLog().find("Units Error: bad parameters at function AnimationController::AddAnimation\n"),
            std::string::npos);
  EXPECT_EQ(lua_gettop(L), 1) << "the two numbers were taken, the boolean stays";
}

TEST(LuaStack, PopsOnlyValuesOfTheirType) {
  lua_State* L = luaL_newstate();
  std::string text;
  float f = 0;
  // On an empty stack both functions return false and do not pop.
  EXPECT_FALSE(PopLuaString(L, -1, &text));
  EXPECT_FALSE(PopLuaFloat(L, &f));
  lua_pushnumber(L, 2.5);
  lua_pushstring(L, "x");
  // The top value "x" is no number, so the call fails and takes nothing; the 2.5 below it is not
  // looked for.
  EXPECT_FALSE(PopLuaFloat(L, &f));
  EXPECT_EQ(lua_gettop(L), 2);
  // The value at the given index is removed, not the top one: 2.5 at -2 goes and "x" stays as the
  // only value.
  EXPECT_TRUE(PopLuaString(L, -2, &text)) << "a number counts as a string";
  EXPECT_EQ(text, "2.5");
  EXPECT_EQ(lua_gettop(L), 1);
  EXPECT_TRUE(PopLuaString(L, -1, &text));
  EXPECT_EQ(text, "x");
  lua_pushboolean(L, 1);
  // The refused boolean stays on the stack, and the next number is pushed on top of it.
  EXPECT_FALSE(PopLuaString(L, -1, &text));
  lua_pushnumber(L, 0.75);
  EXPECT_TRUE(PopLuaFloat(L, &f));
  // 0.75 can be held exactly in a float, so the comparison needs no tolerance.
  EXPECT_EQ(f, 0.75f);
  lua_close(L);
}
