// The controlled camera driven through its input step by injected keys and mouse data: creation from a
// source camera, moves by key and wheel, pan, rotation with the cursor held, the pitch limit, motion
// outside the window, and the 20 ms timer.
#include "CameraFixture.h"

#include <Engine/Graphics/RenderManager.h>

#include <set>

namespace {

const float kPi = 3.14159265f;

D3DXVECTOR3 ForwardOf(const CControlledCamera& camera) {
  const D3DXVECTOR3 z(0, 0, 1);
  D3DXVECTOR3 f;
  D3DXVec3TransformCoord(&f, &z, &camera.m_Orientation);
  D3DXVec3Normalize(&f, &f);
  return f;
}

TEST(ControlledCameraKeys, ControlKeys) {
  const std::set<unsigned> keys = {1,  2,  4,  16, 17, 20, 35, 37, 38, 39, 40, 45,
                                   48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 255};
  CControlledCamera camera;
  camera.m_bSaveStates = false;
  for (unsigned key = 0; key < 300; ++key) EXPECT_EQ(camera.IsControlKey(key), keys.count(key) == 1) << key;
}

using ControlledCameraTest = CameraFixture;

TEST_F(ControlledCameraTest, WithoutSourceOrStatesItStartsAtTheOrigin) {
  CControlledCamera* camera = Make();
  EXPECT_EQ(camera->GetName(), "ControlledCamera");
  EXPECT_EQ(CControlledCamera::Create(nullptr), camera);
  EXPECT_EQ(CControlledCamera::GetInstance(), camera);
  EXPECT_FLOAT_EQ(camera->m_fNear, 100.0f);
  EXPECT_FLOAT_EQ(camera->m_fFar, 260000.0f);
  EXPECT_FLOAT_EQ(camera->m_fMoveStep, 40.0f);
  EXPECT_FLOAT_EQ(camera->m_fFOV, 1.0471976f);
  EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(0, 0, 0)));
  float angles[2] = {1, 1};
  camera->GetAngles(angles);
  EXPECT_EQ(angles[0], 0.0f);
  EXPECT_EQ(angles[1], 0.0f);
  D3DXMATRIX expected;
  D3DXMatrixPerspectiveFovLH(&expected, 1.0471976f, camera->m_fAspect, 100.0f, 260000.0f);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(camera->m_ProjectionMatrix[i], expected[i]) << i;
  // Looking along the scene's +Y with +Z up.
  D3DXVECTOR3 direction, up;
  camera->GetDirection(&direction);
  camera->UpdateViewMatrix();
  up = camera->m_UpVector;
  EXPECT_TRUE(Near(direction, D3DXVECTOR3(0, 1, 0)));
  EXPECT_TRUE(Near(up, D3DXVECTOR3(0, 0, 1)));
}

TEST_F(ControlledCameraTest, TakesPlaceAnglesAndPlanesOfTheSourceCamera) {
  Camera source("Camera01");
  D3DXMATRIX turn, place;
  D3DXMatrixRotationZ(&turn, 0.3f);
  D3DXMatrixTranslation(&place, 10.0f, 20.0f, 30.0f);
  source.m_WorldMatrix = turn * place;
  source.SetNearPlane(5.0f);
  source.SetFarPlane(5000.0f);
  CControlledCamera* camera = Make(&source);
  // The camera's frame holds (x, height, depth).
  EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(10, 30, 20)));
  camera->UpdateViewMatrix();
  EXPECT_TRUE(
      Near(D3DXVECTOR3(camera->m_WorldMatrix._41, camera->m_WorldMatrix._42, camera->m_WorldMatrix._43),
           D3DXVECTOR3(10, 20, 30)));
  float angles[2];
  camera->GetAngles(angles);
  EXPECT_NEAR(angles[0], kPi / 2, 1e-5f);
  EXPECT_NEAR(angles[1], -0.3f, 1e-5f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(camera->m_ProjectionMatrix[i], source.m_ProjectionMatrix[i]) << i;
  EXPECT_NEAR(camera->m_fNear, 5.0f, 1e-3f);
  EXPECT_NEAR(camera->m_fFar, 5000.0f, 1.0f);
  EXPECT_NEAR(camera->m_fMoveStep, 25.0f, 0.01f);
  // The orientation stays the identity.
  D3DXVECTOR3 direction;
  camera->GetDirection(&direction);
  EXPECT_TRUE(Near(direction, D3DXVECTOR3(0, 1, 0)));
}

TEST_F(ControlledCameraTest, AppliedViewLooksFromItsPlaceAlongItsOrientation) {
  CControlledCamera* camera = Make();
  camera->SetPosition(D3DXVECTOR3(10, 20, 30));  // world (10, 30, 20)
  D3DXMatrixRotationY(&camera->m_Orientation, 0.5f);
  camera->Apply(nullptr);
  EXPECT_EQ(g_pCurrentCamera, camera);
  const D3DXMATRIX& view = *CRenderManager::GetInstance()->GetTransform(D3DTS_VIEW);
  // 50 units ahead: along (sin 0.5, 0, cos 0.5) of the frame, which is (sin 0.5, cos 0.5, 0) in the world.
  const D3DXVECTOR3 ahead(10 + 50 * std::sin(0.5f), 30 + 50 * std::cos(0.5f), 20), above(10, 30, 25);
  D3DXVECTOR3 v;
  D3DXVec3TransformCoord(&v, &ahead, &view);
  EXPECT_TRUE(Near(v, D3DXVECTOR3(0, 0, 50)));
  D3DXVec3TransformCoord(&v, &above, &view);
  EXPECT_TRUE(Near(v, D3DXVECTOR3(0, 5, 0)));
  EXPECT_TRUE(
      Near(D3DXVECTOR3(camera->m_WorldMatrix._41, camera->m_WorldMatrix._42, camera->m_WorldMatrix._43),
           D3DXVECTOR3(10, 30, 20)));
  // Beyond the near plane (100) ahead is inside the frustum planes, behind is not.
  const D3DXVECTOR3 far(10 + 500 * std::sin(0.5f), 30 + 500 * std::cos(0.5f), 20);
  const D3DXVECTOR3 behind(10 - 500 * std::sin(0.5f), 30 - 500 * std::cos(0.5f), 20);
  auto inside = [](const D3DXVECTOR3& p) {
    for (const D3DXPLANE& plane : g_FrustumPlanes)
      if (plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d < 0) return false;
    return true;
  };
  EXPECT_FALSE(inside(ahead));
  EXPECT_TRUE(inside(far));
  EXPECT_FALSE(inside(behind));
}

TEST_F(ControlledCameraTest, KeysMoveByTheStep) {
  const struct {
    std::vector<int> keys;
    bool caps;
    D3DXVECTOR3 moved;
  } cases[] = {
      {{VK_UP}, false, {0, 0, 40}},
      {{VK_DOWN}, false, {0, 0, -40}},
      {{VK_UP, VK_DOWN}, false, {0, 0, 40}},  // forward wins
      {{VK_LEFT}, false, {-40, 0, 0}},
      {{VK_RIGHT}, false, {40, 0, 0}},
      {{VK_LEFT, VK_RIGHT}, false, {-40, 0, 0}},  // left wins
      {{VK_END}, false, {0, 40, 0}},
      {{VK_INSERT}, false, {0, -40, 0}},
      {{VK_END, VK_INSERT}, false, {0, 0, 0}},  // both apply
      {{VK_UP, VK_RIGHT, VK_END}, false, {40, 40, 40}},
      {{VK_UP}, true, {0, 0, 8}},  // Caps Lock: a fifth
      {{VK_LEFT, VK_INSERT}, true, {-8, -8, 0}},
      {{VK_F5, 'A'}, false, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row with " << c.keys.size() << " keys, caps " << c.caps);
    CControlledCamera* camera = Make();
    camera->m_bSaveStates = false;
    if (c.caps) Tap(VK_CAPITAL);
    for (int vk : c.keys) Hold(vk);
    camera->Update();
    EXPECT_TRUE(Near(*camera->GetPosition(), c.moved));
    camera->Update();  // a held key repeats every step
    EXPECT_TRUE(Near(*camera->GetPosition(), c.moved * 2));
    for (int vk : c.keys) Release(vk);
    if (c.caps) Tap(VK_CAPITAL);
    camera->Update();
    EXPECT_TRUE(Near(*camera->GetPosition(), c.moved * 2));
    CControlledCamera::Destroy();
  }
}

TEST_F(ControlledCameraTest, WheelMovesAlongTheViewAndOverridesTheKeys) {
  CControlledCamera* camera = Make();
  Hold(VK_DOWN);
  Button(4, true);  // one notch: 120 counts
  camera->Update();
  EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(0, 0, 40 * 120 * 0.05f)));
  camera->Update();  // no more wheel: the key again
  EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(0, 0, 240 - 40)));
}

TEST_F(ControlledCameraTest, WheelTurnedBeforeCreationDoesNotMoveIt) {
  Button(4, true);
  DirectInputMouse::GetInstance()->Poll();
  MoveTo(320, 260);
  CControlledCamera* camera = Make();
  Button(3, true);
  camera->Update();
  EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(0, 0, 0)));
}

TEST_F(ControlledCameraTest, RightDragPans) {
  CControlledCamera* camera = Make();
  Button(3, true);
  MoveTo(310, 255);
  camera->Update();
  // right (1, 0, 0) x 40 x 10 x 0.3, up (0, -1, 0) x 40 x 5 x 0.3
  EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(120, -60, 0)));
  Tap(VK_CAPITAL);
  MoveTo(320, 255);
  camera->Update();
  EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(144, -60, 0)));
  // The orientation is untouched by a pan; the cursor is not held.
  EXPECT_TRUE(Near(ForwardOf(*camera), D3DXVECTOR3(0, 0, 1)));
  EXPECT_EQ(Cursor().x, 320);
}

TEST_F(ControlledCameraTest, LeftDragTurnsAndHoldsTheCursor) {
  CControlledCamera* camera = Make();
  Button(1, true);
  MoveTo(400, 250);
  camera->Update();
  // yaw 100 x 0.002 about the frame's up axis, no pitch.
  EXPECT_TRUE(Near(ForwardOf(*camera), D3DXVECTOR3(std::sin(0.2f), 0, std::cos(0.2f)), 1e-4f));
  EXPECT_EQ(Cursor().x, 400);  // held where the drag's first step found it
  MoveTo(450, 270);
  camera->Update();
  EXPECT_EQ(Cursor().x, 400);
  EXPECT_EQ(Cursor().y, 250);
  const D3DXVECTOR3 f = ForwardOf(*camera);
  EXPECT_NEAR(std::acos(f.y), kPi / 2 + 0.04f, 1e-3f);  // pitch 20 x 0.002 tilts it down
  EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(0, 0, 0)));
  Button(1, false);
  MoveTo(420, 280);
  camera->Update();  // the drag ends: put back once more
  EXPECT_EQ(Cursor().x, 400);
  MoveTo(420, 280);
  camera->Update();
  EXPECT_EQ(Cursor().x, 420);
  // Without a button, motion turns nothing.
  EXPECT_TRUE(Near(ForwardOf(*camera), f));
}

TEST_F(ControlledCameraTest, MiddleDragTurnsThePositionAboutTheOrigin) {
  CControlledCamera* camera = Make();
  camera->SetPosition(D3DXVECTOR3(100, 0, 0));
  Button(2, true);
  MoveTo(400, 250);
  camera->Update();
  EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(100 * std::cos(0.2f), 0, -100 * std::sin(0.2f))));
  EXPECT_TRUE(Near(ForwardOf(*camera), D3DXVECTOR3(std::sin(0.2f), 0, std::cos(0.2f)), 1e-4f));
}

TEST_F(ControlledCameraTest, PitchStopsShortOfStraightUpAndDown) {
  for (int sign : {-1, 1}) {
    SCOPED_TRACE(sign < 0 ? "upwards" : "downwards");
    CControlledCamera* camera = Make();
    camera->m_bSaveStates = false;
    Button(1, true);
    float lastHeading = 0;
    for (int i = 0; i < 60; ++i) {
      // 40 counts a step: 0.08 rad.
      MoveTo(310, 250 + sign * 40);
      camera->Update();
      SetCursorPos(300, 250);
      Pump();
      const D3DXVECTOR3 f = ForwardOf(*camera);
      const float a = std::acos(f.y);
      ASSERT_GE(a, 0.01f - 1e-4f) << i;
      ASSERT_LE(a, 3.1315928f + 1e-4f) << i;
      lastHeading = std::atan2(f.x, f.z);
    }
    const float a = std::acos(ForwardOf(*camera).y);
    EXPECT_LT(sign < 0 ? a : kPi - a, 0.01f + 0.08f + 1e-3f);
    // Yaw keeps working at the limit.
    MoveTo(400, 250);
    camera->Update();
    const D3DXVECTOR3 f = ForwardOf(*camera);
    EXPECT_GT(std::fabs(std::atan2(f.x, f.z) - lastHeading), 0.05f);
    Button(1, false);
    CControlledCamera::Destroy();
  }
}

TEST_F(ControlledCameraTest, MotionOutsideTheWindowIsDropped) {
  CControlledCamera* camera = Make();
  Button(3, true);
  MoveTo(kLeft + kWidth + 50, 250);  // outside, 150 counts to the right
  camera->Update();
  EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(0, 0, 0)));
  Hold(VK_UP);  // keys are not read outside either
  camera->Update();
  EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(0, 0, 0)));
  Release(VK_UP);
  SetCursorPos(300, 250);  // back in without relative motion
  Pump();
  camera->Update();
  EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(0, 0, 0)));
  // The window's edge counts as inside.
  MoveTo(kLeft + kWidth, 250);
  camera->Update();
  EXPECT_GT(camera->GetPosition()->x, 1.0f);
}

TEST_F(ControlledCameraTest, TheTimerRunsTheInputStep) {
  CControlledCamera* camera = Make();
  Hold(VK_UP);
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 2000 && camera->GetPosition()->z < 80.0f) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(5);
  }
  EXPECT_GE(camera->GetPosition()->z, 80.0f);
}

}  // namespace
