/*
 * Checks that the render manager's cached states, transforms and clip plane agree with the device,
 * and that redundant state changes are not sent. Tests act through Manager(), then read the device
 * back directly or look at its call record, which they clear first so that a count covers one
 * action. The save-level scenarios are tables of steps run against three kinds of state. Further
 * tests cover what ResetDevice does to the cache and to registered device objects, and how texture
 * memory is summed.
 */
#include <Engine/Graphics/DeviceObject.h>
#include <Engine/Utils/Log.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "RenderCoreFixture.h"

namespace {

// One step of a save-level scenario on one state of each kind.
struct Step {
  // Only Set reads value; the other kinds carry a 0 there as filler.
  enum Kind { Set, Push, Pop, Reset } kind;
  DWORD value;         // for Set
  DWORD expectCached;  // cache and device after the step
  size_t expectCalls;  // setter calls of that kind that reached the device during the step
};

// The name becomes part of a test name, so it may hold only letters and digits and must differ
// from the other scenarios' names.
struct LevelCase {
  const char* name;
  std::vector<Step> steps;
};

// The state a scenario runs on: a render state, a texture-stage state or a sampler state whose Direct3D
// default is 0.
struct StateKind {
  const char* name;
  // The name under which the recorder counts the setter; it must match the call that set leads to,
  // or expectCalls is compared with the wrong count.
  const char* deviceCall;
  std::function<void(CRenderManager*, DWORD)> set;
  std::function<DWORD(CRenderManager*)> cached;
  std::function<DWORD(IDirect3DDevice9*)> device;
};

// The test parameters hold pointers into this table, so it has to outlive test registration. An
// entry needs a state that starts at 0, since the scenarios begin and count from there.
const StateKind kStateKinds[] = {
    {"Render", "SetRenderState",
     [](CRenderManager* rm, DWORD v) { rm->SetRenderState(D3DRS_ALPHABLENDENABLE, v); },
     [](CRenderManager* rm) { return rm->GetRenderState(D3DRS_ALPHABLENDENABLE); },
     [](IDirect3DDevice9* d) {
       // A start value that no step expects, so a read that fails is not mistaken for 0.
       DWORD v = 0xDEADBEEF;
       d->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
       return v;
     }},
    {"Stage", "SetTextureStageState",
     [](CRenderManager* rm, DWORD v) { rm->SetTextureStageState(5, D3DTSS_BUMPENVLOFFSET, v); },
     [](CRenderManager* rm) { return rm->GetTextureStageState(5, D3DTSS_BUMPENVLOFFSET); },
     [](IDirect3DDevice9* d) {
       DWORD v = 0xDEADBEEF;
       d->GetTextureStageState(5, D3DTSS_BUMPENVLOFFSET, &v);
       return v;
     }},
    {"Sampler", "SetSamplerState",
     [](CRenderManager* rm, DWORD v) { rm->SetSamplerState(7, D3DSAMP_MAXMIPLEVEL, v); },
     [](CRenderManager* rm) { return rm->GetSamplerState(7, D3DSAMP_MAXMIPLEVEL); },
     [](IDirect3DDevice9* d) {
       DWORD v = 0xDEADBEEF;
       d->GetSamplerState(7, D3DSAMP_MAXMIPLEVEL, &v);
       return v;
     }},
};

class SaveLevels : public RenderCoreTest,
                   public testing::WithParamInterface<std::tuple<const StateKind*, LevelCase>> {};

// Runs one scenario on one kind of state. After each step the calls made, the cached value and the
// device's value are compared, so a cache that drifts from the device is caught at the step where
// it happens.
TEST_P(SaveLevels, CacheAndDeviceFollowEveryStep) {
  const StateKind& kind = *std::get<0>(GetParam());
  const LevelCase& scenario = std::get<1>(GetParam());
  // The scenarios' call counts assume a start at 0: with 1 already cached, the first Set to 1
  // would be redundant and make no call.
  ASSERT_EQ(kind.cached(Manager()), 0u);
  for (size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    // Cleared on each pass, so expectCalls covers this step alone.
    ClearCalls();
    if (step.kind == Step::Set) kind.set(Manager(), step.value);
    if (step.kind == Step::Push) Manager()->PushStates();
    if (step.kind == Step::Pop) Manager()->PopStates();
    if (step.kind == Step::Reset) {
      // A reset may change the structure, so m_Params is copied and stays usable for later steps
      // and tests.
      D3DPRESENT_PARAMETERS params = m_Params;
      ASSERT_TRUE(Manager()->ResetDevice(&params)) << "step " << i;
    }
    EXPECT_EQ(Calls(kind.deviceCall), step.expectCalls) << "step " << i;
    EXPECT_EQ(kind.cached(Manager()), step.expectCached) << "step " << i;
    EXPECT_EQ(kind.device(m_pDevice), step.expectCached) << "device after step " << i;
  }
  // A scenario therefore needs as many pops as pushes.
  EXPECT_EQ(Manager()->GetLevel(), 0);
}

// Three kinds times nine scenarios give 27 tests. The counts show that a pop compares values
// instead of replaying changes. In ThreeLevelsEachChanging the innermost level goes 2, 3, 2, so
// its pop finds 2 in place and makes no call; the next pops go from 2 to 1 and from 1 to 0 with
// one call each. In OneCallOnPopAfterToggling three changes within a level still cost a single
// call on the pop.
INSTANTIATE_TEST_SUITE_P(
    States, SaveLevels,
    testing::Combine(
        testing::Values(&kStateKinds[0], &kStateKinds[1], &kStateKinds[2]),
        testing::Values(
            LevelCase{"RedundantSetAtLevelZero",
                      {{Step::Set, 0, 0, 0}, {Step::Set, 1, 1, 1}, {Step::Set, 1, 1, 0}}},
            LevelCase{"OneCallOnPopAfterToggling",
                      {{Step::Push, 0, 0, 0},
                       {Step::Set, 1, 1, 1},
                       {Step::Set, 0, 0, 1},
                       {Step::Set, 1, 1, 1},
                       {Step::Pop, 0, 0, 1}}},
            LevelCase{"NestedLevelsRestoreTheirOwnValues",
                      {{Step::Push, 0, 0, 0},
                       {Step::Set, 1, 1, 1},
                       {Step::Push, 0, 1, 0},
                       {Step::Set, 5, 5, 1},
                       {Step::Pop, 0, 1, 1},
                       {Step::Pop, 0, 0, 1}}},
            LevelCase{"ThreeLevelsEachChanging",
                      {{Step::Push, 0, 0, 0},
                       {Step::Set, 1, 1, 1},
                       {Step::Push, 0, 1, 0},
                       {Step::Set, 2, 2, 1},
                       {Step::Push, 0, 2, 0},
                       {Step::Set, 3, 3, 1},
                       {Step::Set, 2, 2, 1},
                       {Step::Pop, 0, 2, 0},
                       {Step::Pop, 0, 1, 1},
                       {Step::Pop, 0, 0, 1}}},
            LevelCase{
                "SetBackBeforePopCostsNothing",
                {{Step::Push, 0, 0, 0}, {Step::Set, 1, 1, 1}, {Step::Set, 0, 0, 1}, {Step::Pop, 0, 0, 0}}},
            LevelCase{"InnerChangeOfUntouchedOuterState",
                      {{Step::Push, 0, 0, 0},
                       {Step::Push, 0, 0, 0},
                       {Step::Set, 1, 1, 1},
                       {Step::Pop, 0, 0, 1},
                       {Step::Pop, 0, 0, 0}}},
            LevelCase{"LevelZeroChangesStay",
                      {{Step::Set, 1, 1, 1}, {Step::Push, 0, 1, 0}, {Step::Pop, 0, 1, 0}}},
            // The reset puts the device back to its defaults: the cache follows, and setting the old value
            // again must reach the device instead of being taken for redundant.
            LevelCase{
                "ResetThenTheSameValueAgain",
                {{Step::Set, 1, 1, 1}, {Step::Reset, 0, 0, 0}, {Step::Set, 1, 1, 1}, {Step::Set, 1, 1, 0}}},
            LevelCase{"LevelsWorkAfterAReset",
                      {{Step::Push, 0, 0, 0},
                       {Step::Set, 5, 5, 1},
                       {Step::Pop, 0, 0, 1},
                       {Step::Reset, 0, 0, 0},
                       {Step::Push, 0, 0, 0},
                       {Step::Set, 5, 5, 1},
                       {Step::Push, 0, 5, 0},
                       {Step::Set, 5, 5, 0},
                       {Step::Pop, 0, 5, 0},
                       {Step::Pop, 0, 0, 1}}})),
    [](const testing::TestParamInfo<std::tuple<const StateKind*, LevelCase>>& info) {
      // Joins the two names, as in RenderRedundantSetAtLevelZero, which keeps the 27 names
      // distinct.
      return std::string(std::get<0>(info.param)->name) + std::get<1>(info.param).name;
    });

// Stage and sampler states are told apart by index as well as by type: the same D3DTSS_COLOROP
// defaults to D3DTOP_MODULATE on stage 0 and to D3DTOP_DISABLE on stage 2.
TEST_F(RenderCoreTest, StageAndSamplerStatesUseTheirOwnCaches) {
  ClearCalls();
  Manager()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);  // the default: no call
  Manager()->SetSamplerState(3, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);    // the default: no call
  EXPECT_EQ(Calls("SetTextureStageState") + Calls("SetSamplerState"), 0u);

  Manager()->PushStates();
  Manager()->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_ADD);
  Manager()->SetSamplerState(3, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  Manager()->SetSamplerState(3, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  EXPECT_TRUE(dmplat::D3D9HasCall(m_pDevice, "SetTextureStageState", {2, D3DTSS_COLOROP, D3DTOP_ADD}));
  // Drops the three setter calls, so the counts below belong to the pop alone.
  ClearCalls();
  Manager()->PopStates();
  EXPECT_TRUE(dmplat::D3D9HasCall(m_pDevice, "SetTextureStageState", {2, D3DTSS_COLOROP, D3DTOP_DISABLE}));
  EXPECT_TRUE(dmplat::D3D9HasCall(m_pDevice, "SetSamplerState", {3, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP}));
  EXPECT_TRUE(dmplat::D3D9HasCall(m_pDevice, "SetSamplerState", {3, D3DSAMP_MAGFILTER, D3DTEXF_POINT}));
  // One stage state and two sampler states were changed in the level, and each is restored exactly
  // once.
  EXPECT_EQ(Calls("SetTextureStageState"), 1u);
  EXPECT_EQ(Calls("SetSamplerState"), 2u);
  DWORD value = 0;
  m_pDevice->GetSamplerState(3, D3DSAMP_MAGFILTER, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DTEXF_POINT));
}

// The changes are made in mixed order, sampler first, so the result shows that a pop groups by
// kind. Within the render states the older change, D3DRS_ZWRITEENABLE, comes back before
// D3DRS_CULLMODE.
TEST_F(RenderCoreTest, PopRestoresRenderThenStageThenSamplerRecordsOldestFirst) {
  Manager()->PushStates();
  Manager()->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  Manager()->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  Manager()->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_ADD);
  // The new values must differ from the cached ones; a redundant set would leave nothing for the
  // pop to restore.
  Manager()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ClearCalls();
  Manager()->PopStates();
  std::vector<std::string> order;
  for (const auto& call : dmplat::D3D9RecordedCalls(m_pDevice)) order.push_back(call.name);
  EXPECT_EQ(order, (std::vector<std::string>{"SetRenderState", "SetRenderState", "SetTextureStageState",
                                             "SetSamplerState"}));
  // The first argument of a recorded SetRenderState is the state's number, which tells the two
  // render-state calls apart.
  EXPECT_EQ(dmplat::D3D9RecordedCalls(m_pDevice)[0].args[0], D3DRS_ZWRITEENABLE);
}

TEST_F(RenderCoreTest, CacheAgreesWithTheDeviceAfterAReset) {
  // A state outside the engine's default table, changed before the reset: the reset puts the device back to
  // its default, and setting the value again must reach the device.
  Manager()->SetRenderState(D3DRS_SCISSORTESTENABLE, 1);
  Manager()->SetRenderState(D3DRS_FOGSTART, 0x40000000);
  D3DPRESENT_PARAMETERS params = m_Params;
  ASSERT_TRUE(Manager()->ResetDevice(&params));
  // Compared with the device's own answer instead of a fixed default, so the check holds whatever
  // value the reset leaves there.
  EXPECT_EQ(Manager()->GetRenderState(D3DRS_SCISSORTESTENABLE), DeviceRenderState(D3DRS_SCISSORTESTENABLE));
  EXPECT_EQ(Manager()->GetRenderState(D3DRS_FOGSTART), DeviceRenderState(D3DRS_FOGSTART));
  ClearCalls();
  Manager()->SetRenderState(D3DRS_SCISSORTESTENABLE, 1);
  // If the cache still held the 1 from before the reset, this set would be taken for redundant and
  // scissoring would stay off on the device.
  EXPECT_EQ(Calls("SetRenderState"), 1u);
  EXPECT_EQ(DeviceRenderState(D3DRS_SCISSORTESTENABLE), 1u);
  // Every cached render state equals the device's.
  for (int state = 0; state < CRenderManager::kRenderStates; ++state) {
    DWORD device = 0;
    // The loop runs over plain numbers, and some may not name a render state. Those the device
    // refuses are skipped, as there is nothing to compare with.
    if (SUCCEEDED(m_pDevice->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state), &device))) {
      EXPECT_EQ(Manager()->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state)), device)
          << "state " << state;
    }
  }
}

// The call can be left out only if the cache already holds 1 for D3DRS_ZENABLE once SetDevice has
// run in SetUp.
TEST_F(RenderCoreTest, ZEnableRightAfterSetDeviceMakesNoCall) {
  ClearCalls();
  Manager()->SetRenderState(D3DRS_ZENABLE, 1);
  EXPECT_EQ(Calls("SetRenderState"), 0u);
}

// Unlike states, transforms are sent on each set, even when the matrix is the same. Common types
// keep their own cached matrix, while high world-matrix indices share one.
TEST_F(RenderCoreTest, TransformsHaveSlotsAndASharedSpare) {
  D3DXMATRIX a, b;
  D3DXMatrixTranslation(&a, 1, 2, 3);
  D3DXMatrixScaling(&b, 2, 2, 2);
  // Cleared by hand to show which types raise it: setting the world matrix leaves it false,
  // setting the projection makes it true.
  Manager()->m_bTransformsChanged = false;
  ClearCalls();
  Manager()->SetTransform(D3DTS_WORLD, &a);
  EXPECT_FALSE(Manager()->m_bTransformsChanged);
  Manager()->SetTransform(D3DTS_WORLD, &a);  // no comparison: both reach the device
  EXPECT_EQ(Calls("SetTransform"), 2u);
  Manager()->SetTransform(D3DTS_TEXTURE3, &b);
  EXPECT_EQ(*Manager()->GetTransform(D3DTS_WORLD), a);
  EXPECT_EQ(*Manager()->GetTransform(D3DTS_TEXTURE3), b);
  Manager()->SetTransform(D3DTS_WORLDMATRIX(7), &b);
  // The same address comes back for 7 and 200, so setting one replaces what is read for the other.
  // D3DTS_WORLD3 has a slot of its own.
  EXPECT_EQ(Manager()->GetTransform(D3DTS_WORLDMATRIX(7)), Manager()->GetTransform(D3DTS_WORLDMATRIX(200)));
  EXPECT_NE(Manager()->GetTransform(D3DTS_WORLDMATRIX(7)), Manager()->GetTransform(D3DTS_WORLD3));
  Manager()->SetTransform(D3DTS_PROJECTION, &b);
  EXPECT_TRUE(Manager()->m_bTransformsChanged);
}

// Follows the plane from disabled, to world space without a shader, to clip space with one.
// ApplyClipPlane returns true here only on the step where the plane moves from world to clip
// space.
TEST_F(RenderCoreTest, ClipPlaneInWorldOrClipSpace) {
  // This is the plane z = 2, since 1 * z - 2 is 0 there.
  Manager()->m_ClipPlaneWorldSpace = D3DXPLANE(0, 0, 1, -2);
  ClearCalls();
  EXPECT_FALSE(Manager()->ApplyClipPlane());  // clip planes off
  EXPECT_EQ(Calls("SetClipPlane"), 0u);

  Manager()->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  EXPECT_FALSE(Manager()->ApplyClipPlane());  // no shader: world space
  float plane[4] = {};
  m_pDevice->GetClipPlane(0, plane);
  EXPECT_FLOAT_EQ(plane[3], -2.0f);
  EXPECT_TRUE(Manager()->m_bPlaneInWorldSpace);

  // With a vertex shader the plane goes to clip space: transformed by the inverse transpose of view x
  // projection.
  D3DXMATRIX view, projection;
  // The view moves points by 5 along z and the projection changes nothing, so a point at z = 2
  // ends up at z = 7.
  D3DXMatrixTranslation(&view, 0, 0, 5);
  D3DXMatrixIdentity(&projection);
  Manager()->SetTransform(D3DTS_VIEW, &view);
  Manager()->SetTransform(D3DTS_PROJECTION, &projection);
  const DWORD shaderTokens[] = {0xFFFE0200, 0x0000FFFF};
  IDirect3DVertexShader9* shader = nullptr;
  ASSERT_EQ(m_pDevice->CreateVertexShader(shaderTokens, &shader), D3D_OK);
  m_pDevice->SetVertexShader(shader);
  EXPECT_TRUE(Manager()->ApplyClipPlane());  // last set in world space
  m_pDevice->GetClipPlane(0, plane);
  // The point z = 2 lies on the plane; in clip space it sits at z = 7.
  EXPECT_NEAR(plane[2] * 7 + plane[3], 0.0f, 1e-5f);
  EXPECT_FALSE(Manager()->m_bPlaneInWorldSpace);
  // The view and projection are unchanged since the last call, so there is no new plane to compute
  // or set.
  EXPECT_FALSE(Manager()->ApplyClipPlane());      // already in clip space
  EXPECT_FALSE(Manager()->TransformClipPlane());  // nothing changed since
  // A bound shader is also referenced by the device, so it is unbound before the test gives up its
  // own reference.
  m_pDevice->SetVertexShader(nullptr);
  shader->Release();
}

// The depth factor is applied on the way to the device only. With 0.25 a near plane of 2 becomes
// 2.5 while the far plane stays at 500, and GetTransform still returns the matrix that was passed
// in.
TEST_F(RenderCoreTest, DepthFactorMovesTheNearPlaneOfTheProjectionOnTheDevice) {
  D3DXMATRIX projection, expected, onDevice;
  D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 3, 1.5f, 2.0f, 500.0f);
  Manager()->m_fDepthFactor = 0.25f;
  Manager()->SetTransform(D3DTS_PROJECTION, &projection);
  EXPECT_EQ(*Manager()->GetTransform(D3DTS_PROJECTION), projection);  // the cache keeps the matrix given
  ASSERT_EQ(m_pDevice->GetTransform(D3DTS_PROJECTION, &onDevice), D3D_OK);
  D3DXMatrixPerspectiveFovLH(&expected, D3DX_PI / 3, 1.5f, 2.5f, 500.0f);
  // The tolerance grows with the element: 1e-4 where 0 is expected, and about 3.5e-4 for the depth
  // offset of roughly -2.51.
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(onDevice[i], expected[i], 1e-4f * (1 + std::fabs(expected[i]))) << i;

  // Other transforms, a matrix without a depth term and a factor of 0 reach the device unchanged.
  struct Case {
    D3DTRANSFORMSTATETYPE type;
    float factor;
    bool orthographic;
  } cases[] = {{D3DTS_VIEW, 0.25f, false},
               {D3DTS_PROJECTION, 0.0f, false},
               {D3DTS_PROJECTION, 1e-8f, false},
               {D3DTS_PROJECTION, 0.25f, true}};
  for (const Case& c : cases) {
    D3DXMATRIX m = projection;
    // Clearing _33 is what makes the matrix one without a depth term; the other elements stay
    // those of the perspective projection.
    if (c.orthographic) m._33 = 0;
    Manager()->m_fDepthFactor = c.factor;
    Manager()->SetTransform(c.type, &m);
    ASSERT_EQ(m_pDevice->GetTransform(c.type, &onDevice), D3D_OK);
    // Compared exactly, without a tolerance, because in these cases the matrix has to pass through
    // untouched, even with a factor as small as 1e-8.
    EXPECT_EQ(onDevice, m) << c.type << " " << c.factor;
  }
  // TearDown does not destroy the manager, so a factor left set could carry over into later tests.
  Manager()->m_fDepthFactor = 0;
}

// With a zero projection, view x projection has no inverse. The result must then be the plane (0,
// 0, 0, 0), which gives 0 for any point; clipping removes only points with a negative result.
TEST_F(RenderCoreTest, SingularViewProjectionGivesAPlaneThatClipsNothing) {
  D3DXMATRIX zero;
  std::memset(&zero, 0, sizeof(zero));
  Manager()->m_ClipPlaneWorldSpace = D3DXPLANE(0, 0, 1, -2);
  // Filled with ones first, so the zeros read below must have been written by TransformClipPlane.
  Manager()->m_ClipPlaneClipSpace = D3DXPLANE(1, 1, 1, 1);
  Manager()->SetTransform(D3DTS_PROJECTION, &zero);
  EXPECT_TRUE(Manager()->TransformClipPlane());
  const D3DXPLANE& p = Manager()->m_ClipPlaneClipSpace;
  EXPECT_EQ(p.a, 0.0f);
  EXPECT_EQ(p.b, 0.0f);
  EXPECT_EQ(p.c, 0.0f);
  EXPECT_EQ(p.d, 0.0f);
}

// Writes its id into a shared list on each notice, so the list shows both who was told and in what
// order. The list is not owned and has to outlive the object.
class CountingObject : public CDeviceObject {
 public:
  explicit CountingObject(std::vector<int>* order, int id) : m_pOrder(order), m_iId(id) {}
  void OnLostDevice() override { m_pOrder->push_back(m_iId); }
  std::vector<int>* m_pOrder;
  int m_iId;
};

TEST_F(RenderCoreTest, DeviceObjectsAreToldInRegistrationOrderAndLeaveWhenDestroyed) {
  std::vector<int> order;
  {
    CountingObject a(&order, 1), b(&order, 2);
    auto c = std::make_unique<CountingObject>(&order, 3);
    // Destroyed before the reset, so id 3 must be missing from the list, and the objects around it
    // must still be told.
    c.reset();
    CountingObject d(&order, 4);
    D3DPRESENT_PARAMETERS params = m_Params;
    ASSERT_TRUE(Manager()->ResetDevice(&params));
  }
  // The objects registered in the order 1, 2, 3, 4; without the destroyed third that leaves 1, 2,
  // 4.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4}));
  order.clear();
  // By now a, b and d have left their scope. A second reset must reach none of them, or it would
  // call into destroyed objects.
  D3DPRESENT_PARAMETERS params = m_Params;
  ASSERT_TRUE(Manager()->ResetDevice(&params));
  EXPECT_TRUE(order.empty());
}

// The failure is forced on the device, so this covers only how ResetDevice reports it: false to
// the caller and the error's name in the log.
TEST_F(RenderCoreTest, FailedResetIsLoggedAndReported) {
  g_Log.SetLinesLimit(-1);
  std::string before = g_Log.GetText();
  dmplat::D3D9FailNextReset(m_pDevice, D3DERR_DEVICELOST);
  D3DPRESENT_PARAMETERS params = m_Params;
  EXPECT_FALSE(Manager()->ResetDevice(&params));
  // Only the text added since before is searched, so a message from an earlier test cannot satisfy
  // the check.
  std::string added = g_Log.GetText().substr(before.size());
  EXPECT_NE(added.find("FAILED to reset device: D3DERR_DEVICELOST\n"), std::string::npos) << added;
}

// This texture belongs to no CDeviceObject, so the notice sent by ResetDevice cannot free it.
// Direct3D 9 refuses a reset while a default-pool resource exists, and the same call works once
// the texture is released.
TEST_F(RenderCoreTest, ResetIsRefusedWhileADefaultPoolResourceLivesOutsideTheDeviceObjects) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(m_pDevice->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                     &texture, nullptr),
            D3D_OK);
  D3DPRESENT_PARAMETERS params = m_Params;
  EXPECT_FALSE(Manager()->ResetDevice(&params));
  texture->Release();
  params = m_Params;
  EXPECT_TRUE(Manager()->ResetDevice(&params));
}

// Needs no device. Formats without a size in GetBytesPerPixel give 0, among them the
// block-compressed D3DFMT_DXT1 but also D3DFMT_L8, so 0 does not mean that a texture takes no
// memory. A null texture counts as 0 bytes.
TEST(TextureMemory, BytesPerPixelAndLevelSums) {
  struct Case {
    D3DFORMAT format;
    int bytes;
  } cases[] = {{D3DFMT_A8R8G8B8, 4}, {D3DFMT_X8R8G8B8, 4}, {D3DFMT_D24S8, 4},    {D3DFMT_D24X8, 4},
               {D3DFMT_G16R16F, 4},  {D3DFMT_R5G6B5, 2},   {D3DFMT_A1R5G5B5, 2}, {D3DFMT_A4R4G4B4, 2},
               {D3DFMT_R16F, 2},     {D3DFMT_L8, 0},       {D3DFMT_DXT1, 0},     {D3DFMT_A32B32G32R32F, 0}};
  for (const Case& c : cases) EXPECT_EQ(GetBytesPerPixel(c.format), c.bytes) << c.format;
  EXPECT_EQ(GetTextureMemorySize(nullptr), 0);
  EXPECT_EQ(GetCubeTextureMemorySize(nullptr), 0);
}

TEST_F(RenderCoreTest, TextureMemoryOverMipLevels) {
  IDirect3DTexture9* argb = nullptr;
  IDirect3DTexture9* dxt1 = nullptr;
  IDirect3DTexture9* dxt5 = nullptr;
  IDirect3DCubeTexture9* cube = nullptr;
  // A level count of 0 asks for the full mip chain down to 1x1, which gives five levels here; the
  // cube below asks for two.
  ASSERT_EQ(m_pDevice->CreateTexture(16, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &argb, nullptr), D3D_OK);
  ASSERT_EQ(m_pDevice->CreateTexture(16, 16, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt1, nullptr), D3D_OK);
  ASSERT_EQ(m_pDevice->CreateTexture(16, 16, 1, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &dxt5, nullptr), D3D_OK);
  ASSERT_EQ(m_pDevice->CreateCubeTexture(8, 2, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  // 16x8, 8x4, 4x2, 2x1, 1x1 levels of 4 bytes.
  EXPECT_EQ(GetTextureMemorySize(argb), (128 + 32 + 8 + 2 + 1) * 4);
  // Block-compressed formats are counted in 4x4 blocks: 16 blocks of 8 bytes make 128 for DXT1,
  // and 16 blocks of 16 bytes make 256 for DXT5, one byte per pixel.
  EXPECT_EQ(GetTextureMemorySize(dxt1), 16 * 16 / 16 * 8);
  EXPECT_EQ(GetTextureMemorySize(dxt5), 16 * 16);
  // Each of the six faces has an 8x8 and a 4x4 level, 80 texels of 2 bytes, which makes 960 bytes
  // in all.
  EXPECT_EQ(GetCubeTextureMemorySize(cube), (64 + 16) * 2 * 6);
  argb->Release();
  dxt1->Release();
  dxt5->Release();
  cube->Release();
}

// Pushes past the deepest level and pops without a matching push must not upset the level count or
// the cached values.
TEST_F(RenderCoreTest, TooManyLevelsAndStrayPopsLeaveTheCacheUsable) {
  for (int i = 0; i < 14; ++i) Manager()->PushStates();
  Manager()->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  for (int i = 0; i < 14; ++i) Manager()->PopStates();
  EXPECT_EQ(Manager()->GetLevel(), 0);
  // The change was made at the deepest point reached, so the pops have to bring back the 0 from
  // before the first push.
  EXPECT_EQ(Manager()->GetRenderState(D3DRS_ALPHABLENDENABLE), 0u);
  // One more pop at level 0 has nothing to restore and must not take the level below 0.
  Manager()->PopStates();
  EXPECT_EQ(Manager()->GetLevel(), 0);
}

}  // namespace
