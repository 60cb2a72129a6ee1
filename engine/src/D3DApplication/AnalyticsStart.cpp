// The start of analytics: settings, the machine's client id, the run counter, the client's user
// properties and first hits; and the main loop's keep-alive.
#include <combaseapi.h>
#include <winternl.h>

#include <climits>
#include <cstdio>

#include "Engine/D3DApplication/Analytics.h"
#include "Engine/Utils/SystemUtils.h"

namespace {

// A failed read gives an empty string; found is what tells a missing value from an empty one.
std::string ReadMakerValue(const char* name, bool* found = nullptr) {
  std::string value;
  bool ok =
      SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, name, &value, Is64BitWindows()));
  if (found) *found = ok;
  return ok ? value : std::string();
}

bool WriteMakerValue(const char* name, const std::string& value) {
  return SUCCEEDED(WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, name, value, Is64BitWindows()));
}

}  // namespace

// A host or port missing from the registry leaves the default of AnalyticsSettings in place.
AnalyticsSettings ReadAnalyticsSettings() {
  AnalyticsSettings s;
  std::string host = ReadMakerValue("AnalyticsHost");
  std::size_t colon = host.rfind(':');
  // Only a single colon separates a port; a text with several colons stays whole as the host.
  // "myhost:8080" gives host "myhost" and port 8080, while "myhost:0" loses its suffix but keeps
  // the default port.
  if (colon != std::string::npos && host.find(':') == colon) {
    unsigned long port = std::strtoul(host.c_str() + colon + 1, nullptr, 10);
    if (port > 0 && port <= 65535) s.port = static_cast<INTERNET_PORT>(port);
    host.erase(colon);
  }
  // A text such as ":8080" leaves no host after the cut, so only the port is taken from it.
  if (!host.empty()) s.host = host;
  // Only the exact text "1" selects plain HTTP; a missing value means a secure connection.
  s.secure = ReadMakerValue("AnalyticsUseHttp") != "1";
  s.measurementId = ReadMakerValue("AnalyticsMeasurementId");
  s.originSite = ReadMakerValue("AnalyticsOriginSite");
  return s;
}

// The presence of the value decides, not its content: "0" disables analytics as well.
bool IsAnalyticsDisabled() {
  bool found = false;
  ReadMakerValue("DisableAnalytics", &found);
  return found;
}

// Reuses the stored id or makes and stores a new one. An empty id reports failure, and
// StartAnalyticsClient then gives up.
ClientGuid GetClientGuid() {
  ClientGuid result;
  bool found = false;
  result.id = ReadMakerValue("ClientGuid", &found);
  if (found) return result;
  GUID g{};
  if (FAILED(CoCreateGuid(&g))) return ClientGuid{};
  // The formatted id has 36 characters, so it fits with its terminator.
  char text[40];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  // An id that could not be stored is not used, as the next run would not find it and would count
  // as another client.
  if (!WriteMakerValue("ClientGuid", text)) return ClientGuid{};
  result.id = text;
  result.created = true;
  return result;
}

// Returns the number of this run and stores it; the number is returned even if the write fails.
// "41" gives 42; a missing, non-numeric or too large text starts again at 1.
int IncrementSessionCount() {
  std::string text = ReadMakerValue("SessionCount");
  long long count = 0;
  // At most ten characters, all digits, so std::stoll below can neither throw nor overflow.
  bool valid = !text.empty() && text.size() <= 10;
  for (char c : text) valid = valid && c >= '0' && c <= '9';
  if (valid) count = std::stoll(text);
  // INT_MAX itself restarts at 1, because adding one would overflow the int.
  int next = valid && count < INT_MAX ? static_cast<int>(count) + 1 : 1;
  if (valid && count > INT_MAX) next = 1;
  WriteMakerValue("SessionCount", std::to_string(next));
  return next;
}

// Returns null without a client id, and in that case the run is not counted either. The client's
// properties are set before the first hits go out at the end.
std::shared_ptr<GoogleAnalytics4> StartAnalyticsClient(const AnalyticsStartInfo& info, std::string* pagePath,
                                                       const AnalyticsSettings& settings) {
  std::string product = info.productName;
  for (char& c : product)
    if (c == ' ') c = '_';
  ClientGuid guid = GetClientGuid();
  if (guid.id.empty()) return nullptr;
  int count = IncrementSessionCount();
  auto client = std::make_shared<GoogleAnalytics4>(count, guid.created, guid.id, settings);
  client->SetAppName(product);
  client->SetUserProperty("app_name", product);
  client->UpdateHeaders();
  // Keeps what follows the last underscore: version "1.2" with hash "main_1a2b" becomes
  // "1.2.1a2b". A hash without an underscore is used whole.
  std::size_t underscore = info.buildHash.rfind('_');
  std::string build =
      underscore == std::string::npos ? info.buildHash : info.buildHash.substr(underscore + 1);
  std::string version = info.version + "." + build;
  client->SetAppVersion(version);
  client->SetUserProperty("app_version", version);
  client->UpdateHeaders();
  char text[64];
  std::snprintf(text, sizeof(text), "%ux%u", info.displayWidth, info.displayHeight);
  client->SetScreenSize(text);
  client->SetLanguage(info.language);
  client->SetUserProperty("language", info.language);

  // RtlGetVersion reports the real system version, where the documented version calls can answer
  // according to the program's manifest. ntdll is loaded in every Windows process, so no library
  // needs loading.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  auto rtlGetVersion = ntdll ? reinterpret_cast<RTLGETVERSION>(
                                   reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")))
                             : nullptr;
  RTL_OSVERSIONINFOW vi{};
  // The size has to be filled in before the call.
  vi.dwOSVersionInfoSize = sizeof(vi);
  if (rtlGetVersion && rtlGetVersion(&vi) == 0) {
    std::snprintf(text, sizeof(text), "%i.%i.%i", static_cast<int>(vi.dwMajorVersion),
                  static_cast<int>(vi.dwMinorVersion), static_cast<int>(vi.dwBuildNumber));
    client->SetUserProperty("os_version", text);
  }
  client->SetUserProperty("is_wallpaper", info.wallpaper ? "True" : "False");
  client->SetUserProperty("screen_count", std::to_string(info.monitors.size()));
  // The first monitor is "screen_size", the second "screen_size2". Sizes are differences of edges,
  // so a monitor from -1920 to 0 is still 1920 wide.
  for (std::size_t i = 0; i < info.monitors.size(); ++i) {
    const RECT& r = info.monitors[i];
    std::snprintf(text, sizeof(text), "%ix%i", static_cast<int>(r.right - r.left),
                  static_cast<int>(r.bottom - r.top));
    client->SetUserProperty(i == 0 ? std::string("screen_size") : "screen_size" + std::to_string(i + 1),
                            text);
  }
  char geo[16] = {};
  // A failed lookup leaves the property out instead of sending an empty one.
  if (GetGeoInfoA(GetUserGeoID(GEOCLASS_NATION), GEO_ISO2, geo, sizeof(geo), 0) > 0)
    client->SetUserProperty("country", geo);
  LANGID ui = GetUserDefaultUILanguage();
  char lang[16] = {};
  if (ui != 0x1400 && GetLocaleInfoA(ui, LOCALE_SISO639LANGNAME, lang, sizeof(lang)) > 0)
    client->SetUserProperty("os_language", lang);
  std::string page = product + "/" + (info.wallpaper ? "Wallpaper" : "Screensaver");
  client->SendTiming(static_cast<int>(info.startupMilliseconds));
  client->SendScreenView(page);
  // Handed back in the form AnalyticsKeepAlive takes for its screen view.
  if (pagePath) *pagePath = page;
  return client;
}

// True when a hit was sent, which also restarts the interval. A gap of 300 seconds sends nothing,
// 301 sends the event, and 1801 sends the screen view again. lastHitSeconds must be valid whenever
// client is not null.
bool AnalyticsKeepAlive(GoogleAnalytics4* client, const std::string& pagePath, double nowSeconds,
                        double* lastHitSeconds) {
  if (!client || nowSeconds - *lastHitSeconds <= 300.0) return false;
  if (nowSeconds - *lastHitSeconds > 1800.0)
    client->SendScreenView(pagePath);
  else
    client->SendEvent("supportSession");
  *lastHitSeconds = nowSeconds;
  return true;
}
