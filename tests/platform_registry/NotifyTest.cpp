// Change notifications: in this process, from another process, filters, subtrees, closing and waiting.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

const char kDesktop[] = "Control Panel\\Desktop";

bool SetText(const char* path, const char* name, const char* text) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  LSTATUS rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                              static_cast<DWORD>(std::strlen(text) + 1));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

// The second process: "<program> --registry-child set <prefix> <value text>" sets Wallpaper of the
// desktop key in the store of that prefix. It is dispatched once the program is fully initialised (the
// registry's own state included) and has emptied its own test prefix, before the first test.
class ChildDispatch : public testing::Environment {
 public:
  void SetUp() override {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (std::size_t start = 0; start < all.size();) {
      std::size_t end = all.find('\0', start);
      args.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    if (args.size() == 5 && args[1] == "--registry-child" && args[2] == "set") {
      setenv("DUSKMIRE_PREFIX", args[3].c_str(), 1);
      std::_Exit(SetText(kDesktop, "Wallpaper", args[4].c_str()) ? 0 : 1);
    }
  }
};
[[maybe_unused]] testing::Environment* const g_dispatch =
    testing::AddGlobalTestEnvironment(new ChildDispatch);

DWORD RunChildSetting(const std::string& value) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1002;
  std::string prefix = dmtest::PrefixDir();
  std::string line = "\"" + std::string(self, static_cast<std::size_t>(n)) + "\" --registry-child set \"" +
                     prefix + "\" " + value;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The child empties its own test prefix when it starts: give it another one.
  std::string childPrefix = prefix + "-child";
  setenv("DM_TEST_PREFIX", childPrefix.c_str(), 1);
  BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  setenv("DM_TEST_PREFIX", prefix.c_str(), 1);
  if (!started) return 1001;
  DWORD code = 1000;
  if (WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

class Notify : public testing::Test {
 protected:
  void SetUp() override {
    dmtest::ResetPrefix();
    ASSERT_TRUE(SetText(kDesktop, "Wallpaper", "dusk.bmp"));
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_CURRENT_USER, kDesktop, 0, KEY_NOTIFY | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &key_),
        ERROR_SUCCESS);
    event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event_, nullptr);
  }
  void TearDown() override {
    if (key_) RegCloseKey(key_);
    CloseHandle(event_);
  }
  LSTATUS Arm(DWORD filter, BOOL subtree = FALSE) {
    return RegNotifyChangeKeyValue(key_, subtree, filter, event_, TRUE);
  }
  bool Signalled(DWORD ms = 0) { return WaitForSingleObject(event_, ms) == WAIT_OBJECT_0; }

  HKEY key_ = nullptr;
  HANDLE event_ = nullptr;
};

TEST_F(Notify, ValueChangeInThisProcessSignalsOnce) {
  ASSERT_EQ(Arm(REG_NOTIFY_CHANGE_LAST_SET), ERROR_SUCCESS);
  EXPECT_FALSE(Signalled());
  ASSERT_TRUE(SetText(kDesktop, "Wallpaper", "night.bmp"));
  EXPECT_TRUE(Signalled());
  ASSERT_TRUE(SetText(kDesktop, "Wallpaper", "dawn.bmp"));  // one notification per call
  EXPECT_FALSE(Signalled());
  ASSERT_EQ(Arm(REG_NOTIFY_CHANGE_LAST_SET), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueA(key_, "Wallpaper"), ERROR_SUCCESS);
  EXPECT_TRUE(Signalled());
}

TEST_F(Notify, ValueChangeInAnotherProcessSignals) {
  ASSERT_EQ(Arm(REG_NOTIFY_CHANGE_LAST_SET), ERROR_SUCCESS);
  ASSERT_EQ(RunChildSetting("from-child.bmp"), 0u);
  EXPECT_TRUE(Signalled(20000));
  char text[64];
  DWORD size = sizeof text;
  ASSERT_EQ(RegQueryValueExA(key_, "Wallpaper", nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size),
            ERROR_ACCESS_DENIED);  // the handle has no KEY_QUERY_VALUE; the value itself is checked below
  HKEY reader = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kDesktop, 0, KEY_READ, &reader), ERROR_SUCCESS);
  size = sizeof text;
  ASSERT_EQ(RegQueryValueExA(reader, "Wallpaper", nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, "from-child.bmp");
  RegCloseKey(reader);
  // The same value written again by another process changes nothing, and nothing is signalled.
  ASSERT_EQ(Arm(REG_NOTIFY_CHANGE_LAST_SET), ERROR_SUCCESS);
  ASSERT_EQ(RunChildSetting("from-child.bmp"), 0u);
  EXPECT_FALSE(Signalled(200));
}

TEST_F(Notify, FiltersAndSubtrees) {
  // Names only: a value change is not reported, a new subkey is.
  ASSERT_EQ(Arm(REG_NOTIFY_CHANGE_NAME), ERROR_SUCCESS);
  ASSERT_TRUE(SetText(kDesktop, "Wallpaper", "a.bmp"));
  EXPECT_FALSE(Signalled());
  ASSERT_TRUE(SetText("Control Panel\\Desktop\\Colors", "Sky", "0 0 64"));
  EXPECT_TRUE(Signalled());
  // Values of a subkey: only with the subtree.
  ASSERT_EQ(Arm(REG_NOTIFY_CHANGE_LAST_SET), ERROR_SUCCESS);
  ASSERT_TRUE(SetText("Control Panel\\Desktop\\Colors", "Sky", "0 0 32"));
  EXPECT_FALSE(Signalled());
  ASSERT_TRUE(SetText(kDesktop, "Wallpaper", "b.bmp"));  // completes the pending one
  EXPECT_TRUE(Signalled());
  ASSERT_EQ(Arm(REG_NOTIFY_CHANGE_LAST_SET, TRUE), ERROR_SUCCESS);
  ASSERT_TRUE(SetText("Control Panel\\Desktop\\Colors", "Sky", "0 0 16"));
  EXPECT_TRUE(Signalled());
  // A change elsewhere in the hive is no change of this key.
  ASSERT_EQ(Arm(REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME, TRUE), ERROR_SUCCESS);
  ASSERT_TRUE(SetText("Control Panel\\Mouse", "Speed", "10"));
  EXPECT_FALSE(Signalled());
}

TEST_F(Notify, DeletingOrClosingTheKeyCompletesTheNotification) {
  HKEY sub = nullptr;
  ASSERT_EQ(RegCreateKeyExA(key_, "Scratch", 0, nullptr, 0, KEY_NOTIFY, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegNotifyChangeKeyValue(sub, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyA(key_, "Scratch"), ERROR_SUCCESS);
  EXPECT_TRUE(Signalled());
  RegCloseKey(sub);

  ASSERT_EQ(Arm(REG_NOTIFY_CHANGE_LAST_SET), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key_), ERROR_SUCCESS);
  key_ = nullptr;
  EXPECT_TRUE(Signalled());
}

TEST_F(Notify, RightsAndArgumentsAreChecked) {
  HKEY noNotify = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kDesktop, 0, KEY_QUERY_VALUE, &noNotify), ERROR_SUCCESS);
  EXPECT_EQ(RegNotifyChangeKeyValue(noNotify, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE),
            ERROR_ACCESS_DENIED);
  RegCloseKey(noNotify);
  EXPECT_EQ(Arm(0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Arm(0x100), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, TRUE),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_LAST_SET,
                                    reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x7ffc)), TRUE),
            ERROR_INVALID_HANDLE);
  // The caller may close its event handle at once; the notification keeps its own.
  HANDLE temp = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE keep = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), temp, GetCurrentProcess(), &keep, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  ASSERT_EQ(RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, temp, TRUE), ERROR_SUCCESS);
  CloseHandle(temp);
  ASSERT_TRUE(SetText(kDesktop, "Wallpaper", "c.bmp"));
  EXPECT_EQ(WaitForSingleObject(keep, 0), WAIT_OBJECT_0);
  CloseHandle(keep);
}

TEST_F(Notify, SynchronousCallReturnsAfterTheChange) {
  // The call must wait: nothing changes for a while, then only what the filter ignores (a value of a
  // subkey, without the subtree), then the watched value, again and again until the call has returned, so
  // that a change comes after the call has looked at the key however the threads are scheduled.
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> returned{false}, ignoredDone{false};
  std::atomic<int> valueWrites{0};  // counted before each write
  const Clock::time_point start = Clock::now();
  std::thread writer([&] {
    Sleep(150);
    for (int i = 0; i < 3 && !returned; ++i) {
      SetText("Control Panel\\Desktop\\Colors", "Background", ("0 0 " + std::to_string(i)).c_str());
      Sleep(50);
    }
    ignoredDone = true;
    for (int i = 0; i < 2000 && !returned; ++i) {
      ++valueWrites;
      SetText(kDesktop, "Wallpaper", ("sync" + std::to_string(i) + ".bmp").c_str());
      Sleep(10);
    }
  });
  const LSTATUS rc = RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE);
  const int writesSeen = valueWrites;
  const bool ignoredSeen = ignoredDone;
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  returned = true;
  writer.join();
  EXPECT_EQ(rc, ERROR_SUCCESS);
  EXPECT_TRUE(ignoredSeen) << "returned on a change the filter ignores";
  EXPECT_GE(writesSeen, 1) << "returned before the value changed";
  EXPECT_GE(waited.count(), 280) << "returned without waiting";
  EXPECT_LT(waited.count(), 10000);
  // Nothing of the call is left armed: the event-based notification still works afterwards.
  ASSERT_EQ(Arm(REG_NOTIFY_CHANGE_LAST_SET), ERROR_SUCCESS);
  EXPECT_FALSE(Signalled());
  ASSERT_TRUE(SetText(kDesktop, "Wallpaper", "after.bmp"));
  EXPECT_TRUE(Signalled(5000));
}

}  // namespace
