// The DirectInput mouse of the application: movement summed across polls, and acquisition regained after
// the focus went to another program.
#include "TestApp.h"

#include <Engine/D3DApplication/DirectInputMouse.h>
#include <XServer.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>
#include <platform/WindowTest.h>

using namespace apptest;

namespace {

TEST(DirectInputMouseTest, SumsMovementAndRecoversFromFocusLoss) {
  REQUIRE_X();
  dmplat::D3D9ResetAdapters();
  dmplat::D3D9SetBackend(dmplat::D3D9Backend::Null);
  TestApp app;
  ASSERT_EQ(StartApp(app), S_OK);
  DirectInputMouse* mouse = DirectInputMouse::GetInstance();
  ASSERT_EQ(mouse, DirectInputMouse::GetInstance());
  ASSERT_NE(mouse->m_pDevice, nullptr);

  dmplat::WindowTestMouseMove(100, 100);
  usertest::SyncX();
  usertest::PumpFor(50);
  DIMOUSESTATE start = *mouse->Poll();
  // Two polls without movement give the same sums.
  EXPECT_EQ(mouse->Poll()->lX, start.lX);
  EXPECT_EQ(mouse->Poll()->lY, start.lY);

  auto movedBy = [&](int dx, int dy, LONG baseX, LONG baseY) {
    return usertest::PumpUntil([&] {
      const DIMOUSESTATE* s = mouse->Poll();
      return s->lX - baseX == dx && s->lY - baseY == dy;
    });
  };
  dmplat::WindowTestMouseMove(130, 110);
  usertest::SyncX();
  EXPECT_TRUE(movedBy(30, 10, start.lX, start.lY));

  // A foreground device loses its acquisition when another program takes the focus.
  HWND hwnd = app.GetMainWindow();
  mouse->m_pDevice->Unacquire();
  ASSERT_EQ(mouse->m_pDevice->SetCooperativeLevel(hwnd, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE), DI_OK);
  SetForegroundWindow(hwnd);
  usertest::PumpFor(50);
  ASSERT_EQ(mouse->m_pDevice->Acquire(), DI_OK);
  dmplat::WindowTestFocusOther();
  usertest::PumpFor(50);
  DIMOUSESTATE before = *mouse->Poll();  // the lost read: nothing is added
  SetForegroundWindow(hwnd);
  usertest::PumpFor(50);
  mouse->Poll();  // re-acquires
  DIMOUSESTATE base = *mouse->Poll();
  EXPECT_EQ(base.lX, before.lX);
  dmplat::WindowTestMouseMove(150, 150);
  usertest::SyncX();
  EXPECT_TRUE(movedBy(20, 40, base.lX, base.lY)) << "the mouse was not acquired again";
  mouse->m_pDevice->Unacquire();
  mouse->m_pDevice->SetCooperativeLevel(hwnd, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
  app.Cleanup();
}

}  // namespace
