// Anonymous usage analytics over the measurement protocol: GoogleAnalytics4 builds the hits,
// AnalyticsSender posts them asynchronously, and the start-up pieces read the client id and the run count.
#pragma once

#include <windows.h>

#include <wininet.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// Where the hits go: values of the maker's key (HKEY_LOCAL_MACHINE), set by the deployment.
struct AnalyticsSettings {
  std::string host = "localhost";  // "AnalyticsHost": host or host:port; the local machine when unset
  INTERNET_PORT port = 0;          // from host:port; else 443 (HTTPS) or 80
  bool secure = true;              // "AnalyticsUseHttp" exactly "1" makes it plain HTTP
  std::string measurementId;       // "AnalyticsMeasurementId"
  std::string originSite;          // "AnalyticsOriginSite": the host named in the Origin header
};
AnalyticsSettings ReadAnalyticsSettings();

// Letters, digits and "-._~" as they are, every other byte as %XX (upper-case hexadecimal).
std::string PercentEncode(const std::string& value);

class AnalyticsSender {
 public:
  AnalyticsSender(bool secure, const std::string& host, INTERNET_PORT port, const std::string& headers,
                  const std::string& userAgent);
  AnalyticsSender(const AnalyticsSender&) = delete;
  AnalyticsSender& operator=(const AnalyticsSender&) = delete;
  // Closes the connection and the session; the session's close waits for requests still running.
  ~AnalyticsSender();

  // Posts pathAndQuery with the header block and an empty body; never waits for the answer. False also in
  // the normal asynchronous case (GetLastError() then is ERROR_IO_PENDING).
  bool Send(const char* pathAndQuery);
  void SetHeaders(const std::string& headers);
  DWORD GetLastError() const { return m_dwLastError; }

 private:
  static void CALLBACK StatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                                      DWORD infoLength);

  HINTERNET m_hInternet = nullptr;
  HINTERNET m_hConnection = nullptr;
  HINTERNET m_hRequest = nullptr;
  DWORD m_dwLastError = 0;
  bool m_bSecure = true;
  std::string m_strHost;
  INTERNET_PORT m_uPort = 0;
  std::string m_strHeaders;
  std::string m_strUserAgent;
};

class GoogleAnalytics4 {
 public:
  GoogleAnalytics4(int runCount, bool firstVisit, std::string clientId,
                   const AnalyticsSettings& settings = ReadAnalyticsSettings());
  GoogleAnalytics4(const GoogleAnalytics4&) = delete;
  GoogleAnalytics4& operator=(const GoogleAnalytics4&) = delete;
  // Sends the event "end".
  virtual ~GoogleAnalytics4();

  void SetUserProperty(std::string name, std::string value);
  void UpdateHeaders();
  std::string GetUserAgent() const;
  // "supportSession" goes out as "page_view".
  void SendEvent(std::string name);
  void SendScreenView(const std::string& page);
  void SendTiming(int milliseconds);
  void SendHit(std::string event, std::map<std::string, std::string> parameters);

  void SetAppName(const std::string& name) { m_strAppName = name; }
  void SetAppVersion(const std::string& version) { m_strAppVersion = version; }
  void SetScreenSize(const std::string& size);
  void SetLanguage(const std::string& language);
  const std::string& GetFixedQuery() const { return m_strFixedQuery; }
  DWORD GetSenderError() const { return m_pSender ? m_pSender->GetLastError() : 0; }

 private:
  AnalyticsSender* m_pSender = nullptr;
  std::string m_strClientId;
  std::string m_strFixedQuery;
  std::string m_strScreenSize, m_strLanguage, m_strAppVersion, m_strAppName;
  std::string m_strPendingSuffix;
  DWORD m_dwLastHitTime = 0;
  std::string m_strPageLocation;
  int m_iRunCount = 0;
  int m_iRunId = 0;
  int m_iHitCounter = 0;
  bool m_bFirstVisit = false;
  std::map<std::string, std::string> m_UserProperties;
  std::string m_strOriginSite;
};

// True when "DisableAnalytics" of the maker's key exists as a string.
bool IsAnalyticsDisabled();

struct ClientGuid {
  std::string id;  // empty when a new id could not be stored
  bool created = false;
};
// "ClientGuid" of the maker's key, or a new one written there.
ClientGuid GetClientGuid();
// "SessionCount" + 1 (1 when missing or not a decimal number that fits), written back.
int IncrementSessionCount();

// What the application tells the start of analytics.
struct AnalyticsStartInfo {
  std::string buildHash, productName, version, language;
  UINT displayWidth = 0, displayHeight = 0;
  bool wallpaper = false;
  std::vector<RECT> monitors;
  double startupMilliseconds = 0;
};
// The client of this run with its user properties, after the start-up timing and screen view; null when
// there is no client id. pagePath receives "product/Wallpaper" or "product/Screensaver".
std::shared_ptr<GoogleAnalytics4> StartAnalyticsClient(
    const AnalyticsStartInfo& info, std::string* pagePath,
    const AnalyticsSettings& settings = ReadAnalyticsSettings());

// The main loop's keep-alive: more than 300 s since the last hit sends a "page_view" (two hits of a screen
// view after more than 1800 s) and moves the last-hit time to now. True when it sent.
bool AnalyticsKeepAlive(GoogleAnalytics4* client, const std::string& pagePath, double nowSeconds,
                        double* lastHitSeconds);
