// Building measurement-protocol hits: the fixed query, the per-hit counters, the event's fields and the
// user properties, sorted by name and percent-encoded.
#include <mmsystem.h>
#include <urlmon.h>

#include <cstdlib>

#include "Engine/D3DApplication/Analytics.h"

namespace {

// Accepts plain digits and nothing else. An empty string, "-5" and "1.5" all fail, so SendHit
// sends such values as text fields.
bool IsDecimal(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Leaves letters, digits and the four marks - . _ ~ alone and writes any other byte as % and two
// hex digits, so a space becomes %20. It works on bytes, so a multi-byte character yields several
// groups.
std::string PercentEncode(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : value) {
    // Bytes from 0x80 up would be negative in a signed char and would index outside the hex table.
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

GoogleAnalytics4::GoogleAnalytics4(int runCount, bool firstVisit, std::string clientId,
                                   const AnalyticsSettings& settings)
    : m_strClientId(std::move(clientId)),
      m_strAppName("undefined"),
      m_iRunCount(runCount),
      m_bFirstVisit(firstVisit),
      m_strOriginSite(settings.originSite) {
  m_pSender = new AnalyticsSender(settings.secure, settings.host, settings.port,
                                  "Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8",
                                  GetUserAgent());
  // The part shared by all hits. Values are joined in without encoding, so they must already be
  // fit for a query string.
  m_strFixedQuery = "v=2&tid=" + settings.measurementId + "&cid=" + m_strClientId + "&seg=1";
  // Chosen once per object and sent as the session id.
  m_iRunId = std::rand() % 1000000001;
  m_dwLastHitTime = timeGetTime();
}

GoogleAnalytics4::~GoogleAnalytics4() {
  // The closing hit goes out through m_pSender, so it has to be sent before the sender is deleted.
  SendEvent("end");
  delete m_pSender;
}

// Replaces an earlier value of the same name. The property goes with each hit sent from then on.
void GoogleAnalytics4::SetUserProperty(std::string name, std::string value) {
  m_UserProperties[std::move(name)] = std::move(value);
}

void GoogleAnalytics4::SetScreenSize(const std::string& size) {
  m_strScreenSize = size;
  // Hits sent before this call lack the size, and each call adds one more field to the fixed
  // query. SetLanguage works the same way.
  m_strFixedQuery += "&sr=" + size;
}

void GoogleAnalytics4::SetLanguage(const std::string& language) {
  m_strLanguage = language;
  m_strFixedQuery += "&ul=" + language;
}

// Asks the system for the browser's user agent and falls back to the application name and version
// when that fails or does not fit the buffer.
std::string GoogleAnalytics4::GetUserAgent() const {
  char buffer[1024];
  DWORD size = sizeof(buffer);
  if (SUCCEEDED(ObtainUserAgentString(0, buffer, &size))) return buffer;
  return m_strAppName + "/" + m_strAppVersion;
}

// Rebuilds the whole header block from the current members, so it has to be called again after one
// of them changes. The content length is 0 because SendHit puts all its data into the URL.
void GoogleAnalytics4::UpdateHeaders() {
  std::string block = "User-Agent: " + GetUserAgent() + "\n";
  block += "Content-Length: 0\n";
  block += "Content-Type: text/plain; charset=utf-8\n";
  block += "Origin: https://" + m_strOriginSite + "\n";
  block += "sec-fetch-site: cross-site\n";
  block += "sec-fetch-mode: no-cors\n";
  block += "sec-fetch-dest: empty\n";
  block += "Connection: close\n";
  m_pSender->SetHeaders(block);
}

void GoogleAnalytics4::SendEvent(std::string name) {
  SendHit(name == "supportSession" ? "page_view" : name, {});
}

// The page_view goes first because it stores the page in m_strPageLocation, from which the
// ScreenView hit then takes its dl and dt fields.
void GoogleAnalytics4::SendScreenView(const std::string& page) {
  std::map<std::string, std::string> parameters{{"page_location", page}, {"page_title", page}};
  SendHit("page_view", parameters);
  SendHit("ScreenView", parameters);
}

void GoogleAnalytics4::SendTiming(int milliseconds) {
  SendHit("timing", {{"value", std::to_string(milliseconds)}});
}

void GoogleAnalytics4::SendHit(std::string event, std::map<std::string, std::string> parameters) {
  std::string query = m_strFixedQuery;
  DWORD now = timeGetTime();
  parameters["session_id"] = std::to_string(m_iRunId);
  // The unsigned subtraction stays right when timeGetTime wraps to zero after about 49.7 days.
  parameters["engagement_time_msec"] = std::to_string(now - m_dwLastHitTime);
  m_dwLastHitTime = now;

  std::map<std::string, std::string> fields;
  // Marks the first hit of a first visit; clearing the flag keeps it off the later ones.
  if (m_bFirstVisit) {
    fields["_fv"] = "1";
    m_bFirstVisit = false;
  }
  // The first hit also carries _ss. The counter then reads 1, 2, 3 and so on in the _s field.
  if (m_iHitCounter == 0) {
    fields["_ss"] = "1";
    m_iHitCounter = 1;
  } else {
    ++m_iHitCounter;
  }
  fields["sct"] = std::to_string(m_iRunCount);
  fields["_s"] = std::to_string(m_iHitCounter);
  fields["_p"] = std::to_string(static_cast<unsigned>(std::rand()) % 0x80000000u);
  fields["en"] = event;
  if (event == "page_view") {
    auto it = parameters.find("page_location");
    // The page is remembered, so later hits without a location of their own still name it.
    if (it != parameters.end()) m_strPageLocation = it->second;
  } else {
    // Three names have fixed short fields. The others are sorted by value: 250 under the name
    // value becomes epn.value=250, while text goes under ep.
    for (const auto& [name, value] : parameters) {
      if (name == "engagement_time_msec")
        fields["_et"] = value;
      else if (name == "session_id")
        fields["sid"] = value;
      else if (name == "debug_mode")
        fields["_dbg"] = "1";
      else if (IsDecimal(value))
        fields["epn." + name] = value;
      else
        fields["ep." + name] = value;
    }
  }
  if (!m_strPageLocation.empty()) {
    fields["dl"] = m_strPageLocation;
    fields["dt"] = m_strPageLocation;
  }
  for (const auto& [name, value] : m_UserProperties)
    fields[(IsDecimal(value) ? "upn." : "up.") + name] = value;
  // The map yields the fields in order of their names, with one value for each. Values are encoded
  // here; names are written as they are.
  for (const auto& [name, value] : fields) query += "&" + name + "=" + PercentEncode(value);
  query += m_strPendingSuffix;
  // The suffix follows the sorted fields unencoded and goes with a single hit.
  m_strPendingSuffix.clear();
  m_pSender->Send(("/g/collect?" + query).c_str());
}
