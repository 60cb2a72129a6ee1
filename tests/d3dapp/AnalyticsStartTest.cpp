// The framework's analytics calls against an HTTP server on 127.0.0.1: the first hits after the device is
// made, the keep-alive of the main loop, the end hit when the application goes, and nothing when analytics
// is disabled.
#include <Engine/D3DApplication/Analytics.h>
#include <Engine/Utils/SystemUtils.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "TestApp.h"

using namespace apptest;

namespace {

// A field of the hit's query, empty when missing.
std::string Field(const std::string& requestLine, const std::string& name) {
  for (const char* lead : {"?", "&"}) {
    std::size_t at = requestLine.find(lead + name + "=");
    if (at == std::string::npos) continue;
    at += name.size() + 2;
    return requestLine.substr(at, requestLine.find_first_of("& ", at) - at);
  }
  return std::string();
}

// The event names of the hits that arrived, in the order the client numbered them (each request travels
// on a thread of its own).
class HitSink {
 public:
  HitSink()
      : m_Server([this](dmtest::LoopbackConnection& c) {
          std::string line, header;
          if (!c.ReadLine(&line)) return;
          while (c.ReadLine(&header) && !header.empty()) {
          }
          c.Write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          std::lock_guard<std::mutex> lock(m_Mutex);
          m_Events.push_back({std::stoi("0" + Field(line, "_s")), Field(line, "en")});
        }) {}
  unsigned short Port() const { return m_Server.Port(); }
  std::vector<std::string> WaitFor(std::size_t n) {
    for (int i = 0; i < 250; ++i) {
      {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Events.size() >= n) return Names();
      }
      usleep(20000);
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    return Names();
  }

 private:
  std::vector<std::string> Names() {
    std::sort(m_Events.begin(), m_Events.end());
    std::vector<std::string> names;
    for (const auto& e : m_Events) names.push_back(e.second);
    return names;
  }
  std::mutex m_Mutex;
  std::vector<std::pair<int, std::string>> m_Events;
  dmtest::LoopbackServer m_Server;
};

void SetMaker(const char* name, const std::string& value) {
  ASSERT_TRUE(
      SUCCEEDED(WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, name, value, Is64BitWindows())));
}

class AnalyticsStart : public testing::Test {
 protected:
  void SetUp() override {
    dmplat::D3D9ResetAdapters();
    dmplat::D3D9SetBackend(dmplat::D3D9Backend::Null);
    SetMaker("AnalyticsHost", "127.0.0.1:" + std::to_string(sink_.Port()));
    SetMaker("AnalyticsUseHttp", "1");
    SetMaker("AnalyticsMeasurementId", "G-DMTEST");
    DeleteRegistryValue(kMakerRegistryKey, "DisableAnalytics");
  }
  void TearDown() override {
    // The other suites of this program run without analytics.
    SetMaker("DisableAnalytics", "1");
  }
  HitSink sink_;
};

TEST_F(AnalyticsStart, FirstHitsKeepAliveAndEnd) {
  {
    TestApp app;
    ASSERT_EQ(StartApp(app), S_OK);
    ASSERT_NE(app.GetAnalytics(), nullptr);
    EXPECT_EQ(app.GetPagePath(), "dmtest/Screensaver");
    EXPECT_EQ(sink_.WaitFor(3), (std::vector<std::string>{"timing", "page_view", "ScreenView"}));
    // Five minutes later by the application clock, the loop keeps the session alive once.
    app.onFrame = [](TestApp& a) {
      if (a.renders == 3) a.SetAppClock(301.0f);
      if (a.renders == 12) PostMessageA(a.GetMainWindow(), WM_CLOSE, 0, 0);
    };
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(sink_.WaitFor(4).size(), 4u);
  }
  std::vector<std::string> events = sink_.WaitFor(5);
  EXPECT_EQ(events, (std::vector<std::string>{"timing", "page_view", "ScreenView", "page_view", "end"}));
}

TEST_F(AnalyticsStart, DisabledSendsNothing) {
  SetMaker("DisableAnalytics", "");
  {
    TestApp app;
    ASSERT_EQ(StartApp(app), S_OK);
    EXPECT_EQ(app.GetAnalytics(), nullptr);
    app.onFrame = [](TestApp& a) {
      if (a.renders == 3) a.SetAppClock(4000.0f);
      if (a.renders == 6) PostMessageA(a.GetMainWindow(), WM_CLOSE, 0, 0);
    };
    EXPECT_EQ(app.Run(), 0);
  }
  usleep(200000);
  EXPECT_TRUE(sink_.WaitFor(0).empty());
}

}  // namespace
