// Analytics hits against an HTTP server on 127.0.0.1: the request line, headers and body; the registry
// values of the start; failures that must neither block nor leak.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Engine/D3DApplication/Analytics.h"
#include "Engine/Utils/SystemUtils.h"
#include "LoopbackServer.h"

namespace {

// Runs the analytics client and the WinINet calls against small servers on the local machine and
// checks what arrives. HttpSink parses each request into an HttpRequest on the server's side and
// stores it under a mutex; the tests poll with WaitFor and sort by hit number, since hits may
// arrive out of order. The client sends one more hit when it is destroyed, so the tests end its
// life before they look for "end". The registry values for client id, run count and opt-out are
// shared between tests, so the Analytics fixture clears them before each of its tests.
struct HttpRequest {
  std::string method, target, body;
  std::map<std::string, std::string> headers;  // names in lower case
  // The query's fields in order.
  std::vector<std::pair<std::string, std::string>> Fields() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t q = target.find('?');
    if (q == std::string::npos) return out;
    std::string query = target.substr(q + 1);
    std::size_t at = 0;
    // The bound includes the size so that an empty last field is kept: "?a=1&" gives the pair a=1
    // and then an empty pair. After the last field the position is size + 1, which ends the loop.
    while (at <= query.size()) {
      std::size_t end = query.find('&', at);
      if (end == std::string::npos) end = query.size();
      std::string pair = query.substr(at, end - at);
      std::size_t eq = pair.find('=');
      // A field without '=' becomes a name with an empty value. Values are not decoded, which is
      // why the tests expect texts such as %2F.
      out.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
      at = end + 1;
    }
    return out;
  }
  // Gives the first field of that name. The marker for a missing field lets a test tell it from a
  // field that is present but empty.
  std::string Field(const std::string& name) const {
    for (const auto& [n, v] : Fields())
      if (n == name) return v;
    return "<none>";
  }
};

// Answers every request with the given status and keeps what it received.
class HttpSink {
 public:
  explicit HttpSink(int status = 200)
      : m_Server([this, status](dmtest::LoopbackConnection& c) { Serve(c, status); }) {}
  unsigned short Port() const { return m_Server.Port(); }
  // Waits (bounded) until n requests have come.
  std::vector<HttpRequest> WaitFor(std::size_t n) {
    // At most 250 rounds of 20 ms, about five seconds. When the time runs out the shorter list is
    // returned, so callers have to check the size; n = 0 returns at once.
    for (int i = 0; i < 250; ++i) {
      {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (m_Requests.size() >= n) return m_Requests;
      }
      // Sleeps after the lock is released, otherwise Serve could not store the request being
      // waited for.
      usleep(20000);
    }
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Requests;
  }

 private:
  // Handles one request per connection: request line, headers up to the empty line, then the body.
  // A connection that closes before sending a line is not recorded.
  void Serve(dmtest::LoopbackConnection& c, int status) {
    HttpRequest r;
    std::string line;
    if (!c.ReadLine(&line)) return;
    // The first and the last space enclose the target: "POST /x?y=1 HTTP/1.1" gives the method
    // POST and the target /x?y=1.
    std::size_t sp = line.find(' '), sp2 = line.rfind(' ');
    r.method = line.substr(0, sp);
    r.target = line.substr(sp + 1, sp2 - sp - 1);
    while (c.ReadLine(&line) && !line.empty()) {
      std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      // The cast to unsigned char is required, because tolower is undefined for negative char
      // values.
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::size_t v = line.find_first_not_of(' ', colon + 1);
      r.headers[name] = v == std::string::npos ? "" : line.substr(v);
    }
    // The body is read by its announced length; without that header it stays empty.
    std::size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    if (length) c.ReadBytes(length, &r.body);
    // The answer leaves before the request is stored, so a client can see its request completed
    // while the list is still short. Tests have to go through WaitFor even after a completion.
    c.Write("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Requests.push_back(r);
  }

  std::mutex m_Mutex;
  std::vector<HttpRequest> m_Requests;
  // Declared last, so the mutex and the list exist before the server can call Serve and are
  // destroyed after the server.
  dmtest::LoopbackServer m_Server;
};

// Points the client at the sink; secure is off because the sink speaks plain HTTP.
AnalyticsSettings LocalSettings(unsigned short port) {
  AnalyticsSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.secure = false;
  s.measurementId = "G-TEST01";
  s.originSite = "www.brindlecove.test";
  return s;
}

// ASSERT_TRUE needs a void function and leaves just this helper when it fails; the calling test
// goes on, marked as failed.
void SetMaker(const char* name, const char* value) {
  ASSERT_TRUE(
      SUCCEEDED(WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, name, value, Is64BitWindows())));
}
// The result is dropped, so clearing a value that does not exist is no failure.
void ClearMaker(const char* name) {
  DeleteRegistryValue(kMakerRegistryKey, name);
}
std::string GetMaker(const char* name) {
  std::string v = "<none>";
  ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, name, &v, Is64BitWindows());
  return v;
}

// Requests in the order the client made them (they travel on threads of their own).
std::vector<HttpRequest> ByHitNumber(std::vector<HttpRequest> requests) {
  std::sort(requests.begin(), requests.end(), [](const HttpRequest& a, const HttpRequest& b) {
    return std::stoi(a.Field("_s")) < std::stoi(b.Field("_s"));
  });
  return requests;
}

// The values are picked for what is derived from them: the build hash "duskmire_1" and version
// "1.0" give "1.0.1", the second monitor spans 3200 - 1920 = 1280 by 1024, and 1234.9 ms is sent
// as 1234.
AnalyticsStartInfo StartInfo() {
  AnalyticsStartInfo info;
  info.buildHash = "duskmire_1";
  info.productName = "Duskmire 3D Screensaver";
  info.version = "1.0";
  info.language = "en";
  info.displayWidth = 1920;
  info.displayHeight = 1080;
  info.monitors = {RECT{0, 0, 1920, 1080}, RECT{1920, 0, 3200, 1024}};
  info.startupMilliseconds = 1234.9;
  return info;
}

class Analytics : public testing::Test {
 protected:
  // Makes each test start like a first run on a new machine. Nothing is cleared afterwards, so the
  // values of the last test remain.
  void SetUp() override {
    for (const char* v : {"ClientGuid", "SessionCount", "DisableAnalytics"}) ClearMaker(v);
  }
};

TEST_F(Analytics, StartSendsTimingAndScreenViewWithTheFixedQueryHeadersAndEmptyBody) {
  HttpSink sink;
  ASSERT_NE(sink.Port(), 0);
  std::string page;
  {
    auto client = StartAnalyticsClient(StartInfo(), &page, LocalSettings(sink.Port()));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(page, "Duskmire_3D_Screensaver/Screensaver");
    // The start makes three hits: the timing, a page_view and a ScreenView.
    std::vector<HttpRequest> hits = ByHitNumber(sink.WaitFor(3));
    ASSERT_EQ(hits.size(), 3u);
    const std::string cid = GetMaker("ClientGuid");
    for (const HttpRequest& h : hits) {
      EXPECT_EQ(h.method, "POST");
      // rfind with position 0 returns 0 just when the target begins with this text, so this also
      // fixes the order of the leading fields.
      EXPECT_EQ(h.target.rfind("/g/collect?v=2&tid=G-TEST01&cid=" + cid + "&seg=1&sr=1920x1080&ul=en&", 0),
                0u)
          << h.target;
      EXPECT_EQ(h.body, "");
      EXPECT_EQ(h.headers.at("content-length"), "0");
      EXPECT_EQ(h.headers.at("origin"), "https://www.brindlecove.test");
      EXPECT_EQ(h.headers.at("referer"), "Application");
      EXPECT_EQ(h.headers.at("sec-fetch-mode"), "no-cors");
      EXPECT_EQ(h.headers.at("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(h.headers.at("user-agent").rfind("Mozilla/5.0 (Windows NT 10.0", 0), 0u);
      EXPECT_EQ(h.Field("sct"), "1");
      EXPECT_EQ(h.Field("up.app_version"), "1.0.1");
      EXPECT_EQ(h.Field("up.app_name"), "Duskmire_3D_Screensaver");
      EXPECT_EQ(h.Field("upn.screen_count"), "2");
      EXPECT_EQ(h.Field("up.screen_size"), "1920x1080");
      EXPECT_EQ(h.Field("up.screen_size2"), "1280x1024");
      EXPECT_EQ(h.Field("up.is_wallpaper"), "False");
      EXPECT_EQ(h.Field("up.os_version"), "10.0.19045");
    }
    // The first hit of a new machine's first run.
    EXPECT_EQ(hits[0].Field("en"), "timing");
    EXPECT_EQ(hits[0].Field("epn.value"), "1234");
    EXPECT_EQ(hits[0].Field("_fv"), "1");
    EXPECT_EQ(hits[0].Field("_ss"), "1");
    EXPECT_EQ(hits[0].Field("_s"), "1");
    // The page is first set by the page_view that follows, so the timing hit has no location yet.
    EXPECT_EQ(hits[0].Field("dl"), "<none>");
    // The screen view: a page_view that sets the page, then the ScreenView event with its parameters.
    EXPECT_EQ(hits[1].Field("en"), "page_view");
    EXPECT_EQ(hits[1].Field("_fv"), "<none>");
    EXPECT_EQ(hits[1].Field("_ss"), "<none>");
    EXPECT_EQ(hits[1].Field("dl"), "Duskmire_3D_Screensaver%2FScreensaver");
    EXPECT_EQ(hits[1].Field("ep.page_location"), "<none>");
    EXPECT_EQ(hits[2].Field("en"), "ScreenView");
    EXPECT_EQ(hits[2].Field("_s"), "3");
    EXPECT_EQ(hits[2].Field("ep.page_title"), "Duskmire_3D_Screensaver%2FScreensaver");
    EXPECT_NE(hits[2].Field("_et"), "<none>");
    EXPECT_EQ(hits[2].Field("sid"), hits[0].Field("sid"));
    // Fields follow in byte order of their names.
    std::vector<std::string> names;
    // True while still in the leading part, which ends with ul and whose order was checked above;
    // the names after it are the ones that must be sorted.
    bool fixed = true;
    for (const auto& [n, v] : hits[2].Fields()) {
      if (n == "ul") {
        fixed = false;
        continue;
      }
      if (!fixed) names.push_back(n);
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  }
  // The client's end sends "end".
  std::vector<HttpRequest> all = ByHitNumber(sink.WaitFor(4));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].Field("en"), "end");
  EXPECT_EQ(all[3].Field("dl"), "Duskmire_3D_Screensaver%2FScreensaver");

  // A second run of the same machine: same client id, no first visit, run count 2.
  std::string cid = GetMaker("ClientGuid");
  {
    // A new sink starts with an empty list; the first one already holds four requests.
    HttpSink again;
    auto client = StartAnalyticsClient(StartInfo(), &page, LocalSettings(again.Port()));
    std::vector<HttpRequest> hits = ByHitNumber(again.WaitFor(3));
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].Field("_fv"), "<none>");
    EXPECT_EQ(hits[0].Field("sct"), "2");
    EXPECT_EQ(hits[0].Field("cid"), cid);
    // Destroying the client here sends its last hit while the sink is still alive to receive it.
    client.reset();
    again.WaitFor(4);
  }
}

TEST_F(Analytics, RegistryValuesOfTheStart) {
  EXPECT_FALSE(IsAnalyticsDisabled());
  // The presence of the value disables analytics, even when its text is empty.
  SetMaker("DisableAnalytics", "");
  EXPECT_TRUE(IsAnalyticsDisabled());

  // Only a whole positive number that can still grow is counted on: 41 gives 42. Trailing letters,
  // empty text, negative numbers and numbers too large restart at 1, as does 2147483647, whose
  // successor would overflow an int. Each result must also be written back.
  const std::pair<const char*, int> counts[] = {{"41", 42},         {"4a", 1}, {"", 1}, {"2147483647", 1},
                                                {"99999999999", 1}, {"-3", 1}, {"0", 1}};
  for (const auto& [text, next] : counts) {
    SetMaker("SessionCount", text);
    EXPECT_EQ(IncrementSessionCount(), next) << text;
    EXPECT_EQ(GetMaker("SessionCount"), std::to_string(next));
  }
  ClearMaker("SessionCount");
  EXPECT_EQ(IncrementSessionCount(), 1);

  // The fixture removed the stored id, so this call has to make one: 36 characters in groups of
  // 8-4-4-4-12, with dashes at 8, 13, 18 and 23 and upper-case hex digits between them.
  ClientGuid made = GetClientGuid();
  EXPECT_TRUE(made.created);
  ASSERT_EQ(made.id.size(), 36u);
  for (std::size_t i = 0; i < made.id.size(); ++i) {
    char c = made.id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(c, '-');
    else
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << made.id;
  }
  ClientGuid again = GetClientGuid();
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.id, made.id);

  // An empty stored id is kept and means no analytics in this run.
  SetMaker("ClientGuid", "");
  EXPECT_EQ(GetClientGuid().id, "");
  HttpSink sink;
  EXPECT_EQ(StartAnalyticsClient(StartInfo(), nullptr, LocalSettings(sink.Port())), nullptr);
  // WaitFor(0) returns immediately, so this pause gives an unwanted hit time to arrive.
  usleep(100000);
  EXPECT_EQ(sink.WaitFor(0).size(), 0u);
}

TEST_F(Analytics, SettingsComeFromTheMakerKey) {
  AnalyticsSettings unset = ReadAnalyticsSettings();
  EXPECT_EQ(unset.host, "localhost");
  EXPECT_TRUE(unset.secure);
  EXPECT_EQ(unset.port, 0);
  // The part after the colon becomes the port, so the host must come back without it.
  SetMaker("AnalyticsHost", "collect.example.test:8443");
  SetMaker("AnalyticsMeasurementId", "G-XYZ");
  SetMaker("AnalyticsOriginSite", "www.example.test");
  SetMaker("AnalyticsUseHttp", "1");
  AnalyticsSettings s = ReadAnalyticsSettings();
  EXPECT_EQ(s.host, "collect.example.test");
  EXPECT_EQ(s.port, 8443);
  EXPECT_FALSE(s.secure);
  EXPECT_EQ(s.measurementId, "G-XYZ");
  EXPECT_EQ(s.originSite, "www.example.test");
  // The fixture does not clear these four; left in the registry they would make the check of the
  // defaults fail on a later run.
  for (const char* v : {"AnalyticsHost", "AnalyticsMeasurementId", "AnalyticsOriginSite", "AnalyticsUseHttp"})
    ClearMaker(v);
}

TEST(AnalyticsEncoding, PercentEncodingAndBuildHash) {
  // Encoding works on bytes: 0xFC becomes %FC and is not turned into UTF-8 first.
  EXPECT_EQ(PercentEncode("a b/\xFC"), "a%20b%2F%FC");
  EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(PercentEncode("&=%+"), "%26%3D%25%2B");

  HttpSink sink;
  AnalyticsStartInfo info = StartInfo();
  // A hash without an underscore is used whole, giving "1.0.abc"; "duskmire_1" contributes just
  // its "1".
  info.buildHash = "abc";
  info.wallpaper = true;
  auto client = StartAnalyticsClient(info, nullptr, LocalSettings(sink.Port()));
  ASSERT_NE(client, nullptr);
  // Left unsorted on purpose of the checks below: both fields are the same on each hit, so the
  // order of arrival does not matter.
  std::vector<HttpRequest> hits = sink.WaitFor(3);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].Field("up.app_version"), "1.0.abc");
  EXPECT_EQ(hits[0].Field("up.is_wallpaper"), "True");
  client.reset();
  sink.WaitFor(4);
}

struct KeepAliveCase {
  // Seconds since the last hit, as the test starts with a last time of 0.
  double seconds;
  std::vector<std::string> events;  // the hits sent, in order
};

class AnalyticsKeepAliveTest : public testing::TestWithParam<KeepAliveCase> {};

TEST_P(AnalyticsKeepAliveTest, SendsAfterFiveMinutesAndAScreenViewAfterHalfAnHour) {
  const KeepAliveCase& c = GetParam();
  HttpSink sink;
  {
    // Built directly and not through StartAnalyticsClient, so the run count is a known 5 and does
    // not depend on the registry.
    GoogleAnalytics4 client(5, false, "CID", LocalSettings(sink.Port()));
    double last = 0;
    bool sent = AnalyticsKeepAlive(&client, "P/Screensaver", c.seconds, &last);
    EXPECT_EQ(sent, !c.events.empty());
    // The time of the last hit moves to the current time when something was sent, and stays put
    // otherwise.
    EXPECT_EQ(last, sent ? c.seconds : 0.0);
    // When no events are expected this returns at once; a hit that should not have been sent can
    // still show up in the last check.
    std::vector<HttpRequest> hits = ByHitNumber(sink.WaitFor(c.events.size()));
    ASSERT_EQ(hits.size(), c.events.size());
    for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].Field("en"), c.events[i]);
    if (c.events.size() == 1) {
      // The plain keep-alive: counters, the event and nothing of parameters.
      for (const auto& [n, v] : hits[0].Fields()) {
        // Rules out names that begin with "ep", which covers both the "ep." and the "epn." fields.
        EXPECT_NE(n.rfind("ep", 0), 0u) << n;
        EXPECT_NE(n, "_et");
      }
      EXPECT_EQ(hits[0].Field("dl"), "<none>");
      EXPECT_EQ(hits[0].Field("sct"), "5");
    }
  }
  // One hit more than expected, the one from the client's destruction, and it must have the
  // highest number.
  EXPECT_EQ(ByHitNumber(sink.WaitFor(c.events.size() + 1)).back().Field("en"), "end");
}

// The limit itself is excluded: 300 seconds send nothing and 301 send a page_view. At 2000
// seconds, past half an hour, a ScreenView follows it.
INSTANTIATE_TEST_SUITE_P(Moments, AnalyticsKeepAliveTest,
                         testing::Values(KeepAliveCase{299, {}}, KeepAliveCase{300, {}},
                                         KeepAliveCase{301, {"page_view"}},
                                         KeepAliveCase{2000, {"page_view", "ScreenView"}}));

// WinINet on its own: completion on the callback thread with the outcome, for refused connections and for
// answers of any status.
struct Completion {
  // Guards the list, which the callback thread fills while the test thread reads it.
  std::mutex mutex;
  std::vector<std::pair<DWORD_PTR, DWORD>> done;  // context, error
};
// Global because the callback is a plain function; both WinInet tests use it, so the later one has
// to empty it first.
Completion g_completion;

void CALLBACK RecordCompletion(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
  // Other progress reports come through the same callback, and their info does not point to an
  // INTERNET_ASYNC_RESULT, so they must be turned away before the cast.
  if (status != INTERNET_STATUS_REQUEST_COMPLETE) return;
  auto* result = static_cast<INTERNET_ASYNC_RESULT*>(info);
  std::lock_guard<std::mutex> guard(g_completion.mutex);
  g_completion.done.emplace_back(context, result->dwError);
  (void)request;
}

TEST(WinInet, AsynchronousRequestsCompleteOnTheCallbackWithTheirOutcome) {
  HttpSink ok(200), missing(404);
  const unsigned short refused = dmtest::UnusedLoopbackPort();
  HINTERNET session =
      InternetOpenA("agent/1", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
  ASSERT_NE(session, nullptr);
  // The call returns the previous callback, and a new session has none. It comes before the
  // connections are made because handles inherit the callback from their parent when they are
  // created.
  EXPECT_EQ(InternetSetStatusCallback(session, RecordCompletion), nullptr);
  const unsigned short ports[] = {ok.Port(), missing.Port(), refused};
  HINTERNET requests[3] = {};
  for (int i = 0; i < 3; ++i) {
    HINTERNET connection =
        InternetConnectA(session, "127.0.0.1", ports[i], nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(connection, nullptr);
    // The context, 100 to 102, is what later tells which request a completion belongs to.
    requests[i] = HttpOpenRequestA(connection, "POST", "/x?y=1", nullptr, nullptr, nullptr, 0, 100 + i);
    ASSERT_NE(requests[i], nullptr);
    char body[] = "hello";
    // A header length of -1 makes WinINet measure the zero-terminated text. For an asynchronous
    // request, FALSE with ERROR_IO_PENDING means that it has started, not that it failed.
    EXPECT_FALSE(HttpSendRequestA(requests[i], "X-Test: 1\r\n", static_cast<DWORD>(-1), body, 5));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    // A request goes once.
    EXPECT_FALSE(HttpSendRequestA(requests[i], nullptr, 0, nullptr, 0));
    InternetCloseHandle(connection);
  }
  for (int i = 0; i < 250; ++i) {
    {
      std::lock_guard<std::mutex> guard(g_completion.mutex);
      if (g_completion.done.size() == 3) break;
    }
    usleep(20000);
  }
  // Keyed by context because the three completions may come in any order.
  std::map<DWORD_PTR, DWORD> outcome;
  {
    std::lock_guard<std::mutex> guard(g_completion.mutex);
    outcome.insert(g_completion.done.begin(), g_completion.done.end());
  }
  EXPECT_EQ(outcome[100], static_cast<DWORD>(ERROR_SUCCESS));
  // A 404 is a completed exchange and counts as success here; the status has to be queried
  // separately. A connection that is refused gives an error.
  EXPECT_EQ(outcome[101], static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(outcome[102], static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
  DWORD status = 0, size = sizeof(status);
  EXPECT_TRUE(
      HttpQueryInfoA(requests[0], HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr));
  EXPECT_EQ(status, 200u);
  EXPECT_TRUE(
      HttpQueryInfoA(requests[1], HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr));
  EXPECT_EQ(status, 404u);
  // No answer came for the refused connection, so there is no status code to read.
  EXPECT_FALSE(
      HttpQueryInfoA(requests[2], HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr));
  std::vector<HttpRequest> got = ok.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "hello");
  EXPECT_EQ(got[0].headers["x-test"], "1");
  EXPECT_EQ(got[0].headers["user-agent"], "agent/1");
  for (HINTERNET r : requests) EXPECT_TRUE(InternetCloseHandle(r));
  // The loop above has already closed this handle, so closing it again must be reported as a
  // failure.
  EXPECT_FALSE(InternetCloseHandle(requests[0]));
  EXPECT_TRUE(InternetCloseHandle(session));
}

// A server that takes the request and never answers: closing the session cancels it after the grace time.
TEST(WinInet, ClosingTheSessionCancelsARequestThatIsNotAnswered) {
  // Reads and drops the request's lines and writes nothing back, so the request stays open until
  // the client's side ends it.
  dmtest::LoopbackServer silent([](dmtest::LoopbackConnection& c) {
    std::string line;
    while (c.ReadLine(&line, 8000)) {
    }
  });
  {
    std::lock_guard<std::mutex> guard(g_completion.mutex);
    // Removes what the earlier test recorded, as exactly one completion is expected below.
    g_completion.done.clear();
  }
  HINTERNET session =
      InternetOpenA("agent/1", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC);
  InternetSetStatusCallback(session, RecordCompletion);
  HINTERNET connection =
      InternetConnectA(session, "127.0.0.1", silent.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = HttpOpenRequestA(connection, "POST", "/", nullptr, nullptr, nullptr, 0, 7);
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(InternetCloseHandle(session));
  // The lower bound shows that closing first gives the request time to finish; the upper bound
  // shows that the wait is limited.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 1.5);
  EXPECT_LT(seconds, 6.0);
  std::lock_guard<std::mutex> guard(g_completion.mutex);
  // Checked without polling: the cancellation must have reached the callback by the time the
  // session's close returns.
  ASSERT_EQ(g_completion.done.size(), 1u);
  EXPECT_EQ(g_completion.done[0].first, 7u);
  EXPECT_EQ(g_completion.done[0].second, static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
  InternetCloseHandle(request);
  InternetCloseHandle(connection);
}

// A server that is not there: every hit fails on its own thread, nothing waits and nothing leaks; the
// client goes on sending and later hits to a live server arrive.
TEST(AnalyticsFailures, UnreachableServerNeitherBlocksNorLeaks) {
  {
    GoogleAnalytics4 client(1, true, "CID", LocalSettings(dmtest::UnusedLoopbackPort()));
    // None of the sends waits for the one before it to fail.
    for (int i = 0; i < 5; ++i) client.SendEvent("supportSession");
    // The sender reports that the request was started; the refused connection shows up later, on
    // another thread.
    EXPECT_EQ(client.GetSenderError(), static_cast<DWORD>(ERROR_IO_PENDING));
  }
  HttpSink sink;
  {
    GoogleAnalytics4 client(1, true, "CID", LocalSettings(sink.Port()));
    client.SendTiming(5);
  }
  // The timing hit and the one sent when the client is destroyed.
  EXPECT_EQ(sink.WaitFor(2).size(), 2u);
}

}  // namespace
