// Desktop composition follows the compositing manager's selection on the test's Xvfb.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dwmapi.h>

#include "ShellX.h"

namespace {

// Takes and gives up the compositing manager's X selection and checks that DwmIsCompositionEnabled
// follows it both ways, while DwmEnableComposition succeeds without changing the answer.
TEST(Dwm, CompositionIsTheCompositingManagersSelection) {
  REQUIRE_X();
  BOOL on = TRUE;
  ASSERT_EQ(DwmIsCompositionEnabled(&on), S_OK);
  EXPECT_FALSE(on) << "no compositing manager yet";
  EXPECT_EQ(DwmIsCompositionEnabled(nullptr), E_INVALIDARG);
  // The test plays the compositing manager.
  Display* d = shelltest::TestDisplay();
  ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  // The selection's name ends in the screen number, here screen 0.
  Atom cm = XInternAtom(d, "_NET_WM_CM_S0", False);
  XSetSelectionOwner(d, cm, w, CurrentTime);
  XSync(d, False);
  ASSERT_EQ(DwmIsCompositionEnabled(&on), S_OK);
  EXPECT_TRUE(on);
  EXPECT_EQ(DwmEnableComposition(DWM_EC_DISABLECOMPOSITION), S_OK);
  ASSERT_EQ(DwmIsCompositionEnabled(&on), S_OK);
  EXPECT_TRUE(on) << "the compositing manager is another program";
  EXPECT_EQ(DwmEnableComposition(7), E_INVALIDARG);
  // The X server clears a selection when its owner window is destroyed, so no explicit release is
  // needed.
  XDestroyWindow(d, w);
  XSync(d, False);
  ASSERT_EQ(DwmIsCompositionEnabled(&on), S_OK);
  EXPECT_FALSE(on) << "the manager went away";
}

}  // namespace
