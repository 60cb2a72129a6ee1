// Posting analytics hits over WinINet: one asynchronous request per hit, finished on WinINet's thread.
#include <cstdio>
#include <cstring>

#include "Engine/D3DApplication/Analytics.h"

namespace {

// One per request: made by Send, freed by the completion (or by Send when the request never starts).
struct RequestContext {
  // Set only once the request handle exists; the completion closes the request through this copy,
  // not through the sender's member.
  HINTERNET request = nullptr;
  // Owned by the context and released with delete[], so it must come from new[].
  char* body = nullptr;
};

// Releases the memory only; the request handle is closed separately by each caller that has one.
void FreeContext(RequestContext* context) {
  delete[] context->body;
  delete context;
}

}  // namespace

// Stores the settings only; the session and the connection are opened by the first Send.
AnalyticsSender::AnalyticsSender(bool secure, const std::string& host, INTERNET_PORT port,
                                 const std::string& headers, const std::string& userAgent)
    : m_bSecure(secure), m_strHost(host), m_uPort(port), m_strHeaders(headers), m_strUserAgent(userAgent) {}

// The connection is closed before the session it was opened from.
AnalyticsSender::~AnalyticsSender() {
  if (m_hConnection) InternetCloseHandle(m_hConnection);
  if (m_hInternet) InternetCloseHandle(m_hInternet);
}

void AnalyticsSender::SetHeaders(const std::string& headers) {
  m_strHeaders = headers;
}

// Opens session and connection on first use and keeps them for later hits. False covers both a
// failure and a request that is now running; m_dwLastError is ERROR_IO_PENDING in the second case.
bool AnalyticsSender::Send(const char* pathAndQuery) {
  if (!m_hInternet) {
    m_hInternet = InternetOpenA(m_strUserAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                                INTERNET_FLAG_ASYNC);
    if (!m_hInternet) {
      m_dwLastError = ::GetLastError();
      return false;
    }
  }
  // Must precede the connection and the request: WinINet handles inherit the callback of the
  // handle they are created from.
  InternetSetStatusCallback(m_hInternet, &AnalyticsSender::StatusCallback);
  if (!m_hConnection) {
    INTERNET_PORT port =
        m_uPort ? m_uPort : (m_bSecure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    m_hConnection =
        InternetConnectA(m_hInternet, m_strHost.empty() ? "localhost" : m_strHost.c_str(), port, nullptr,
                         nullptr, INTERNET_SERVICE_HTTP, 0, reinterpret_cast<DWORD_PTR>(this));
    if (!m_hConnection) {
      m_dwLastError = ::GetLastError();
      return false;
    }
  }
  auto* context = new RequestContext;
  // Sent with length 0, so the hit travels wholly in the path and query. The zero byte lets the
  // completion print the body as a string.
  context->body = new char[1]{'\0'};
  DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES;
  if (m_bSecure) flags |= INTERNET_FLAG_SECURE;
  m_hRequest = HttpOpenRequestA(m_hConnection, "POST", pathAndQuery, nullptr, "Application", nullptr, flags,
                                reinterpret_cast<DWORD_PTR>(context));
  if (!m_hRequest) {
    m_dwLastError = ::GetLastError();
    FreeContext(context);
    return false;
  }
  // Filled in before sending, because the completion can run on another thread before
  // HttpSendRequestA returns.
  context->request = m_hRequest;
  // The length -1 makes WinINet measure the zero-terminated header text itself.
  if (!HttpSendRequestA(m_hRequest, m_strHeaders.c_str(), static_cast<DWORD>(-1), context->body, 0)) {
    m_dwLastError = ::GetLastError();
    if (m_dwLastError == ERROR_IO_PENDING) return false;  // running: the completion frees the context
    InternetCloseHandle(m_hRequest);
    m_hRequest = nullptr;
    FreeContext(context);
    return false;
  }
  // Answered at once (a session without the asynchronous flag): no completion will come.
  InternetCloseHandle(m_hRequest);
  m_hRequest = nullptr;
  FreeContext(context);
  return true;
}

void CALLBACK AnalyticsSender::StatusCallback(HINTERNET, DWORD_PTR contextValue, DWORD status, LPVOID info,
                                              DWORD) {
  if (status == INTERNET_STATUS_REQUEST_COMPLETE) {
    // The context value is the pointer Send gave to HttpOpenRequestA.
    auto* context = reinterpret_cast<RequestContext*>(contextValue);
    if (!context) return;
    InternetCloseHandle(context->request);
    std::printf("Status: Request complete: %s\n", context->body ? context->body : "");
    std::fflush(stdout);
    FreeContext(context);
  } else if (status == INTERNET_STATUS_COOKIE_HISTORY && info) {
    const auto* history = static_cast<const INTERNET_COOKIE_HISTORY*>(info);
    if (history->fAccepted) std::printf("Cookie Accepted\n");
    if (history->fLeashed) std::printf("Cookie Leashed\n");
    if (history->fDowngraded) std::printf("Cookie Downgraded\n");
    if (history->fRejected) std::printf("Cookie Rejected\n");
  }
}
