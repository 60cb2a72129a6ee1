// The hot keys and their help, the screen messages, the loading screen's progress, the input that ends a
// screensaver run and the order of a frame's drawing, on the headless device with its call recorder.
#include <Engine/Graphics/BufferManager.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Timer.h>
#include <HeadlessDevice.h>
#include <gtest/gtest.h>
#include <platform/WindowTest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "app/ScreenMessageQueue.h"

using apptest::ClearKeys;
using apptest::kAppKey;
using apptest::SetText;
using apptest::TestScreensaver;

namespace {

// These tests make windows only as objects; the run under a real X server is its own test.
[[maybe_unused]] const int g_headless = setenv("DUSKMIRE_HEADLESS", "1", 1);

// Isolates the tests from each other: registry keys, global clock, screen messages and the
// thread's message queue outlive a test, so each is reset here.
class RunTest : public testing::Test {
 protected:
  void SetUp() override {
    ClearKeys();
    SetGlobalTimer(&m_Clock);
    // With speed 0 the time stands still between calls of Advance, which makes start times and
    // fades exact however slow the machine is.
    m_Clock.SetSpeed(0.0f);
    ScreenMessageQueue::Get().Clear();
  }
  void TearDown() override {
    ScreenMessageQueue::Get().Clear();
    // The global timer points at a member of this fixture, so it must be unset before the fixture
    // is destroyed.
    SetGlobalTimer(nullptr);
    ClearKeys();
    // A WM_CLOSE left in the queue would be taken by the next test as its own.
    CloseQueued();
  }
  // Moves the global clock.
  void Advance(float seconds) { m_Clock.SetTime(static_cast<float>(m_Clock.GetTime()) + seconds); }
  // Whether a WM_CLOSE waits in this thread's queue (taken out).
  static bool CloseQueued() {
    MSG msg;
    bool found = false;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      found = found || msg.message == WM_CLOSE;
      if (msg.hwnd) DispatchMessageA(&msg);  // a window's paint request ends only when handled
    }
    return found;
  }

  CGlobalDebugTimer m_Clock;
};

// Keeps the order of the registered keys, which the comparison in the test below checks too.
std::vector<std::string> KeyNames(const TestScreensaver& app) {
  std::vector<std::string> names;
  for (const auto& key : app.GetHotKeys()) names.push_back(key.keyName);
  return names;
}

// One start of the player: its command line, the two maker switches set to "1" beforehand, and the
// keys expected in order.
struct HotKeySetCase {
  const char* line;
  bool unlockFps;
  bool recording;
  std::vector<std::string> names;
};

TEST_F(RunTest, HotKeysByModeAndMakerKey) {
  const HotKeySetCase cases[] = {
      {"", false, false, {"F1", "M", "P", "S"}},
      {"", true, false, {"F1", "F", "M", "P", "S"}},
      {"", true, true, {"F1", "F", "M", "P", "S", "F9"}},
      {"/w", true, false, {"F1", "M", "P"}},  // wallpaper: FPS locked, no settings key
  };
  for (const HotKeySetCase& c : cases) {
    // Switches of the previous case would otherwise still be set, as a false flag writes nothing.
    ClearKeys();
    if (c.unlockFps) SetText(kMakerRegistryKey, "EnableShowFPS", "1");
    if (c.recording) SetText(kMakerRegistryKey, "EnableVideoRecording", "1");
    TestScreensaver app(c.line);
    app.AddHotKeys();
    EXPECT_EQ(KeyNames(app), c.names) << c.line << " fps " << c.unlockFps << " rec " << c.recording;
    for (const auto& key : app.GetHotKeys()) {
      EXPECT_EQ(key.message, static_cast<UINT>(WM_KEYDOWN));
      // The argument is the key code carried in a pointer. ExecuteHotKey takes it in the same
      // form, as the next test does.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(key.argument), key.key);
      EXPECT_EQ(key.description.substr(0, 2), "- ");
    }
  }
}

// ExecuteHotKey returns true when the run goes on and false when the key should end it.
TEST_F(RunTest, HotKeyEffects) {
  SetText(kMakerRegistryKey, "EnableShowFPS", "1");
  TestScreensaver app("");
  app.AddHotKeys();
  auto run = [&](unsigned key) {
    return app.ExecuteHotKey(reinterpret_cast<void*>(static_cast<uintptr_t>(key)));
  };
  EXPECT_TRUE(run('F'));
  EXPECT_EQ(app.GetShowFPS(), 1);
  EXPECT_TRUE(run('F'));
  EXPECT_EQ(app.GetShowFPS(), 0);
  EXPECT_TRUE(app.IsShowFPSChanged());  // stays set after turning it on and off
  EXPECT_TRUE(run('M'));
  EXPECT_TRUE(run(VK_F9));
  EXPECT_FALSE(app.IsSettingsOnExit());
  EXPECT_FALSE(run('S'));  // marks the settings and still ends the run
  EXPECT_TRUE(app.IsSettingsOnExit());
  // Q is no hot key, so it gives the same answer as a key that ends the run.
  EXPECT_FALSE(run('Q'));

  ClearKeys();
  TestScreensaver locked("");
  // Without the maker switch F is an ordinary key: it ends the run and leaves the display off.
  EXPECT_FALSE(locked.ExecuteHotKey(reinterpret_cast<void*>(static_cast<uintptr_t>('F'))));
  EXPECT_EQ(locked.GetShowFPS(), 0);
}

TEST_F(RunTest, HelpLinesAppearInTurnAndTheLastGoFirst) {
  TestScreensaver app("");
  // The x positions expected below, 37 for keys and 57 for descriptions, hold for this size.
  app.SetBackBufferSize(1024, 768);
  app.AddHotKeys();  // F1 M P S
  app.ShowHotKeyHelp();
  // A reference to the queue's own list, so the later checks see it change without fetching it
  // again.
  const auto& messages = ScreenMessageQueue::Get().GetMessages();
  ASSERT_EQ(messages.size(), 8u);
  const char* texts[] = {"F1", "- Help",         "M", "- Mute", "P", "- Take a screenshot to My Pictures",
                         "S",  "- Open settings"};
  size_t i = 0;
  for (const auto& m : messages) {
    const size_t line = i / 2;
    EXPECT_EQ(m.text, texts[i]);
    EXPECT_NEAR(m.startTime, 0.1f * line, 1e-5) << m.text;
    EXPECT_NEAR(m.lifetime, 7.0f - 0.25f * line, 1e-5) << m.text;
    EXPECT_FLOAT_EQ(m.x, i % 2 ? 57.0f : 37.0f) << m.text;
    ++i;
  }
  // A second F1 while the help is fully shown starts the fade-out of every line now.
  Advance(2.0f);
  app.ShowHotKeyHelp();
  // Every line moves on by the same shift: the last one reaches the end of its life now, the first ones
  // follow within their longer lifetimes.
  const float now = ScreenMessageQueue::Get().GetTime();
  EXPECT_NEAR(now - messages.back().startTime, messages.back().lifetime, 1e-4);
  // The clock is at 2.0 and the last line must end now, so its start moves from 0.3 to 2.0 - 6.25
  // = -4.25. The same shift of -4.55 puts the first line at an age of 6.55, with 0.45 of its 7
  // seconds left.
  EXPECT_NEAR(now - messages.front().startTime, 6.25f + 0.3f, 1e-4);
  EXPECT_EQ(messages.size(), 8u);  // nothing added
  // Once the help has ended, F1 shows it again.
  Advance(10.0f);
  CachedText text;
  // Ended messages leave the list when the queue is drawn, so moving the clock alone would not
  // empty it.
  ScreenMessageQueue::Get().Draw(text);
  EXPECT_TRUE(messages.empty());
  app.ShowHotKeyHelp();
  EXPECT_EQ(messages.size(), 8u);
}

TEST_F(RunTest, MessagesFadeInAndOut) {
  ScreenMessageQueue& queue = ScreenMessageQueue::Get();
  // Starts at once and lives two seconds.
  queue.Add("hello", 10, 20, D3DXCOLOR(1, 1, 1, 1), 1.0f, 0.0f, 2.0f);
  CachedText text;
  struct Step {
    float at;
    int opacity;
    // The expected values fit a linear fade of a quarter second at both ends: at 0.125 and at
    // 1.875 the message is halfway, and 127.5 is cut to 127. A visible message gives two text
    // entries, its shadow and itself. The last step has no entries, so its opacity is not
    // compared.
    size_t entries;
  } steps[] = {{0.125f, 127, 2}, {1.0f, 255, 2}, {1.875f, 127, 2}, {2.5f, 127, 0}};
  float clock = 0.0f;
  for (const Step& s : steps) {
    // Steps hold absolute times while Advance takes a difference.
    Advance(s.at - clock);
    clock = s.at;
    text.Clear();
    queue.Draw(text);
    EXPECT_EQ(text.GetEntries().size(), s.entries) << s.at;
    if (s.entries) {
      EXPECT_EQ(queue.GetMessages().front().opacity, s.opacity) << s.at;
      EXPECT_FLOAT_EQ(text.GetEntries()[0].color.r, 0.0f);  // the shadow first
      // For x = 10 this is floor(9.2) + 0.5 = 9.5.
      EXPECT_FLOAT_EQ(text.GetEntries()[1].x, std::floor(10 - 0.8f) + 0.5f);
    }
  }
  EXPECT_TRUE(queue.GetMessages().empty());
}

// Adds an 800 x 600 headless device to the clean state of RunTest. Applications attached to it
// must be detached before TearDown, as they hold a reference.
class DeviceRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    ASSERT_TRUE(m_Device.Create(dmtest::HeadlessParams(800, 600)));
  }
  void TearDown() override {
    // The buffer managers are singletons that outlive a test. They go before the device, so that
    // no buffer of theirs keeps it alive when its release is checked.
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    m_Device.Release(dmtest::HeadlessDevice::kDeviceGone, "loading screen and text");
    RunTest::TearDown();
  }
  dmtest::HeadlessDevice m_Device;
};

// The percentage is cut, not rounded: with a total of 7, the counts 2, 5 and 7 give 28, 71 and
// 100.
TEST_F(DeviceRunTest, LoadingProgressIsCountTimesHundredByTotal) {
  struct Case {
    unsigned total;
    std::vector<int> steps;
    std::vector<unsigned> percents;
  } cases[] = {
      {3, {1, 1, 1}, {33, 66, 100}},
      {7, {2, 3, 2}, {28, 71, 100}},
      {0, {1}, {100}},  // no total announced: the end of loading, never a division by zero
  };
  for (const Case& c : cases) {
    TestScreensaver app("");
    app.Attach(m_Device.Device());
    app.SetTotalItems(c.total);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      Sleep(60);  // redraws are at least 50 ms apart
      // The argument is the number of items loaded since the last call, which the application adds
      // up itself.
      app.DrawLoadingScreen(c.steps[i]);
      EXPECT_EQ(app.GetLastLoadingPercent(), c.percents[i]) << "total " << c.total << " step " << i;
    }
    app.Detach();
  }
}

TEST_F(DeviceRunTest, LoadingScreenDrawsHundredOnceThenFreesThePicture) {
  TestScreensaver app("");
  app.Attach(m_Device.Device());
  app.SetTotalItems(10);
  dmplat::D3D9SetRecording(m_Device.Device(), true);
  // Far more items than the total of 10: the result is held at 100 instead of passing it.
  app.DrawLoadingScreen(100000);
  EXPECT_EQ(app.GetLastLoadingPercent(), 100u);
  EXPECT_TRUE(app.IsLoadingPictureLoaded());  // resource 104
  EXPECT_EQ(dmplat::D3D9CountCalls(m_Device.Device(), "Present"), 1u);
  // The progress bar's two quads.
  EXPECT_EQ(dmplat::D3D9CountCalls(m_Device.Device(), "DrawIndexedPrimitiveUP"), 2u);
  // The first call after 100 percent frees the picture and presents nothing, so the count of
  // Present below is still 1.
  app.DrawLoadingScreen(1);
  EXPECT_FALSE(app.IsLoadingPictureLoaded());
  EXPECT_EQ(dmplat::D3D9CountCalls(m_Device.Device(), "Present"), 1u);
  dmplat::D3D9SetRecording(m_Device.Device(), false);
  app.Detach();
}

TEST_F(DeviceRunTest, LostDeviceSkipsTheLoadingScreen) {
  TestScreensaver app("");
  app.Attach(m_Device.Device());
  app.SetTotalItems(10);
  dmplat::D3D9LoseDevice(m_Device.Device(), 5);
  // The log is shared by the tests, so the search starts where this one began.
  const size_t logStart = g_Log.GetText().size();
  app.DrawLoadingScreen(1);
  EXPECT_NE(g_Log.GetText().find("DrawLoadingScreen FAILED: D3DERR_DEVICELOST", logStart), std::string::npos);
  // 255 lies outside 0 to 100, so it cannot be mistaken for a drawn percentage.
  EXPECT_EQ(app.GetLastLoadingPercent(), 255u);  // nothing drawn
  app.Detach();
}

// One key or button message and its two separate results: whether the run ends, and whether
// OnKeyDown reports the message as consumed. A key that ends the run is not consumed, and print
// screen is neither.
struct InputCase {
  const char* what;
  bool armed;
  UINT msg;
  WPARAM key;
  bool ends;
  bool consumed;
};

TEST_F(RunTest, KeysAndButtonsEndAnArmedRun) {
  const InputCase cases[] = {
      {"key before the first frame", false, WM_KEYDOWN, 'A', false, true},
      {"button before the first frame", false, WM_LBUTTONDOWN, 0, false, true},
      {"key", true, WM_KEYDOWN, 'A', true, false},
      {"right button", true, WM_RBUTTONDOWN, 0, true, false},
      {"print screen", true, WM_KEYDOWN, VK_SNAPSHOT, false, false},
      {"help key", true, WM_KEYDOWN, VK_F1, false, true},
      {"settings key", true, WM_KEYDOWN, 'S', true, false},
      {"F without the FPS display", true, WM_KEYDOWN, 'F', true, false},
  };
  for (const InputCase& c : cases) {
    TestScreensaver app("");
    app.AddHotKeys();
    // The run has to be active first, because its end is recognised by this flag turning false.
    app.SetActive(true);
    app.SetInputArmed(c.armed);
    EXPECT_EQ(app.OnKeyDown(nullptr, c.msg, c.key, 0), c.consumed) << c.what;
    EXPECT_EQ(!app.IsActive(), c.ends) << c.what;
    // Ending a run must also post WM_CLOSE. Reading it here empties the queue for the next case.
    EXPECT_EQ(CloseQueued(), c.ends) << c.what;
  }
}

TEST_F(RunTest, ControlWithAHotKeyEndsTheRun) {
  TestScreensaver app("");
  app.AddHotKeys();
  app.SetActive(true);
  app.SetInputArmed(true);
  // The simulated key needs a focused window of this thread to go to; the application itself has
  // none in this test.
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "PlayerAppKeys";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "PlayerAppKeys", "keys", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  SetForegroundWindow(window);
  SetFocus(window);
  auto pump = [] {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  };
  dmplat::WindowTestKey(VK_LCONTROL, true);
  // GetKeyState follows the messages a thread has taken from its queue, so Control counts as down
  // only after they are pumped.
  pump();
  ASSERT_TRUE(GetKeyState(VK_LCONTROL) & 0x8000);
  app.OnKeyDown(nullptr, WM_KEYDOWN, VK_F1, 0);
  // Releases Control again, or later tests would see their keys combined with it.
  dmplat::WindowTestKey(VK_LCONTROL, false);
  pump();
  DestroyWindow(window);
  EXPECT_FALSE(app.IsActive());
  // F1 alone would have queued the help, so an empty list shows that Control took precedence.
  EXPECT_TRUE(ScreenMessageQueue::Get().GetMessages().empty());
}

// The first move only records the position, because there is nothing to compare it with. Repeating
// that position changes nothing, and after it a single pixel on either axis is enough.
TEST_F(RunTest, MouseTravelEndsTheRunOnlyWhenAllowed) {
  struct Move {
    int x, y;
    bool ends;
  };
  struct Case {
    const char* what;
    const char* disable;  // "DisableOnMouseActivate"; null: the default (1)
    bool armed;
    std::vector<Move> moves;
  } cases[] = {
      {"default setting", nullptr, true, {{10, 10, false}, {50, 80, false}}},
      {"first position recorded", "2: 0", true, {{10, 10, false}, {10, 10, false}, {11, 10, true}}},
      {"negative coordinates", "2: 0", true, {{-5, -7, false}, {-5, -7, false}, {-5, -8, true}}},
      {"not armed", "2: 0", false, {{10, 10, false}, {90, 90, false}}},
      {"a float is not a number", "1: 1.000000", true, {{1, 1, false}, {2, 2, false}}},
  };
  for (const Case& c : cases) {
    // Removes the setting of the previous case, so that a null entry really tests the default.
    ClearKeys();
    if (c.disable) SetText(kAppKey, "DisableOnMouseActivate", c.disable);
    TestScreensaver app("");
    app.ReadSettings();
    app.SetActive(true);
    app.SetInputArmed(c.armed);
    for (size_t i = 0; i < c.moves.size(); ++i) {
      const Move& m = c.moves[i];
      // Window messages carry each coordinate in 16 bits, so -5 is packed as 0xFFFB.
      const LPARAM lParam = MAKELPARAM(static_cast<WORD>(m.x), static_cast<WORD>(m.y));
      app.OnMouseMove(nullptr, WM_MOUSEMOVE, 0, lParam);
      EXPECT_EQ(!app.IsActive(), m.ends) << c.what << " move " << i;
    }
  }
}

TEST_F(RunTest, WallpaperShownIgnoresInput) {
  SetText(kAppKey, "DisableOnMouseActivate", "2: 0");
  TestScreensaver app("/w");
  app.ReadSettings();
  app.SetActive(true);
  app.SetInputArmed(true);
  app.SetWallpaperReady(true);
  app.OnKeyDown(nullptr, WM_KEYDOWN, 'A', 0);
  app.OnMouseMove(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
  // The second position differs from the recorded one, which would end a screensaver with this
  // same setting.
  app.OnMouseMove(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(9, 9));
  EXPECT_TRUE(app.IsActive());
}

TEST_F(DeviceRunTest, FrameDrawsSceneThenOverlayAndMessages) {
  TestScreensaver app("");
  app.Attach(m_Device.Device());
  app.LoadFonts();
  IDirect3DDevice9* dev = m_Device.Device();
  // Length of the call list when the scene hook runs. It splits a frame into what came before the
  // scene and what came after.
  size_t callsAtScene = 0;
  bool armedAtScene = false;
  app.onScene = [&] {
    callsAtScene = dmplat::D3D9RecordedCalls(dev).size();
    armedAtScene = app.IsInputArmed();
  };
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& call : dmplat::D3D9RecordedCalls(dev)) out.push_back(call.name);
    return out;
  };
  struct Case {
    const char* what;
    bool fps;
    bool message;
    size_t textDraws;
  } cases[] = {{"plain frame", false, false, 0}, {"frame rate", true, false, 1}, {"message", false, true, 1}};
  for (const Case& c : cases) {
    ScreenMessageQueue::Get().Clear();
    app.SetShowFPS(c.fps);
    app.SetFPS(25.0f);
    if (c.message) {
      ScreenMessageQueue::Get().Add("note", 10, 10, D3DXCOLOR(1, 1, 1, 1), 1.0f, 0.0f, 5.0f);
      // Takes the message past its fade-in, so it is drawn at full strength.
      Advance(1.0f);
    }
    // Drops the calls of the previous case, since the positions below count from the start of this
    // frame.
    dmplat::D3D9ClearRecording(dev);
    dmplat::D3D9SetRecording(dev, true);
    EXPECT_EQ(app.Render(), S_OK);
    const std::vector<std::string> calls = names();  // turning the recorder off empties it
    dmplat::D3D9SetRecording(dev, false);
    // Position of the first call with this name, or calls.size() when there is none. A frame
    // without BeginScene therefore fails the order check too.
    auto first = [&](const char* name) {
      return std::find(calls.begin(), calls.end(), name) - calls.begin();
    };
    ASSERT_LT(static_cast<size_t>(first("Clear")), calls.size()) << c.what;
    EXPECT_LT(first("BeginScene"), first("Clear")) << c.what;
    EXPECT_LE(static_cast<size_t>(first("Clear")), callsAtScene) << c.what;
    EXPECT_TRUE(armedAtScene) << c.what;
    // The text batch is one indexed draw after the scene, before EndScene.
    size_t textDraws = 0;
    // Counts from the scene onwards, because the hook draws nothing itself and earlier draws are
    // not text.
    for (size_t i = callsAtScene; i < calls.size(); ++i) textDraws += calls[i] == "DrawIndexedPrimitive";
    EXPECT_EQ(textDraws, c.textDraws) << c.what;
    if (c.textDraws) {
      const auto draw = std::find(calls.begin() + callsAtScene, calls.end(), "DrawIndexedPrimitive");
      EXPECT_LT(draw - calls.begin(), first("EndScene")) << c.what;
    }
  }
  // Three cases with one Render each: every frame draws the scene once and is counted once.
  EXPECT_EQ(app.scenePasses, 3);
  EXPECT_EQ(app.GetFrameCount(), 3);
  app.Detach();
}

}  // namespace

namespace {

TEST_F(RunTest, WindowMessagesOfTheRun) {
  TestScreensaver app("");
  app.SetActive(true);
  // System commands that would close the run or start another screensaver are swallowed.
  EXPECT_EQ(app.HandleMessage(nullptr, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
  // A result of 0 means the message was handled here, so the default handling that would close the
  // window does not follow.
  EXPECT_EQ(app.HandleMessage(nullptr, WM_SYSCOMMAND, SC_CLOSE, 0), 0);
  EXPECT_EQ(app.HandleMessage(nullptr, WM_SETCURSOR, 0, 0), TRUE);
  EXPECT_TRUE(app.IsActive());

  // The settings program's message reads the settings again.
  app.RegisterReload();
  ASSERT_NE(app.GetReloadMessage(), 0u);
  // Windows gives the same number for the same text in every process, which lets two programs
  // agree on the message by name alone.
  EXPECT_EQ(app.GetReloadMessage(), RegisterWindowMessageA("BrindlecoveReloadRegInfoMessage"));
  SetText(kAppKey, "GammaControl", "2: 70");
  // Writing the registry changes nothing by itself: the value stays 0 until the message arrives,
  // then reads 70.
  EXPECT_EQ(app.GetSettings().GetValue("GammaControl").GetInt(), 0);
  app.HandleMessage(nullptr, app.GetReloadMessage(), 0, 0);
  EXPECT_EQ(app.GetSettings().GetValue("GammaControl").GetInt(), 70);
}

// The same WM_ACTIVATEAPP with FALSE goes to both modes. Only the screensaver stops and posts
// WM_CLOSE.
TEST_F(RunTest, LosingTheForegroundEndsAScreensaverButNotAWallpaper) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "PlayerAppOther";
  RegisterClassA(&wc);
  HWND other = CreateWindowExA(0, "PlayerAppOther", "Private mail - Inbox", WS_POPUP | WS_VISIBLE, 0, 0, 64,
                               64, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  // Makes this window the foreground one, so its title is there to be found when the application
  // reacts to losing the focus.
  SetForegroundWindow(other);
  const size_t logStart = g_Log.GetText().size();

  TestScreensaver screensaver("");
  screensaver.SetActive(true);
  screensaver.HandleMessage(nullptr, WM_ACTIVATEAPP, FALSE, 0);
  EXPECT_FALSE(screensaver.IsActive());
  EXPECT_TRUE(CloseQueued());

  TestScreensaver wallpaper("/w");
  wallpaper.SetActive(true);
  wallpaper.SetWallpaperReady(true);
  wallpaper.HandleMessage(nullptr, WM_ACTIVATEAPP, FALSE, 0);
  EXPECT_TRUE(wallpaper.IsActive());

  // What another program shows in its title is not ours to keep.
  EXPECT_EQ(g_Log.GetText().find("Private mail", logStart), std::string::npos);
  // Shows that the event was logged at all; without it the missing title would prove nothing.
  EXPECT_NE(g_Log.GetText().find("WM_ACTIVATE received", logStart), std::string::npos);
  DestroyWindow(other);
}

// OnTuningKey returns true when the editor has used the key. While it is switched off, even Escape
// passes through without effect.
TEST_F(RunTest, TuningKeysOnlyWithTheEditorSwitchedOn) {
  TestScreensaver app("");
  app.SetActive(true);
  EXPECT_FALSE(app.OnTuningKey(nullptr, WM_KEYDOWN, VK_ESCAPE, 0));  // "EnableControl" missing: 0
  EXPECT_TRUE(app.IsActive());
  *app.GetTuning().GetOrAddValuePtr("EnableControl", 0.0f) = 1.0f;
  // With the editor on, a key release is used as well but does not end the run; pressing Escape
  // does.
  EXPECT_TRUE(app.OnTuningKey(nullptr, WM_KEYUP, 'A', 0));
  EXPECT_TRUE(app.IsActive());
  EXPECT_TRUE(app.OnTuningKey(nullptr, WM_KEYDOWN, VK_ESCAPE, 0));
  EXPECT_FALSE(app.IsActive());
  EXPECT_TRUE(CloseQueued());
}

// What counts is whether F was pressed, not whether the value differs: two presses return to 0 and
// are still written.
TEST_F(RunTest, ExitWritesTheChangedFrameRateSwitch) {
  SetText(kMakerRegistryKey, "EnableShowFPS", "1");
  struct Case {
    int presses;
    const char* written;  // null: nothing written
  } cases[] = {{0, nullptr}, {1, "2: 1"}, {2, "2: 0"}};
  for (const Case& c : cases) {
    // A value written by the previous case would make the check for "nothing written" meaningless.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kAppKey);
    TestScreensaver app("");
    for (int i = 0; i < c.presses; ++i)
      app.ExecuteHotKey(reinterpret_cast<void*>(static_cast<uintptr_t>('F')));
    // The switch is saved during this clean-up, so the registry is read only afterwards.
    app.DeleteResources();
    std::string value;
    const bool found = SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kAppKey, "ShowFPS", &value, true));
    EXPECT_EQ(found, c.written != nullptr) << c.presses;
    if (c.written) {
      EXPECT_EQ(value, c.written) << c.presses;
    }
  }
}

}  // namespace
