// Sessions, connections and requests as objects behind opaque handles. Each asynchronous request runs
// one libcurl easy transfer on a thread of its own and reports its end through the session's callback.
#include <curl/curl.h>
#include <wininet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace dmplat::wininet {
namespace {

// Serves HTTP through the WinINet calls by running each sent request as one libcurl transfer, on
// the caller's thread or, in an asynchronous session, on its own. A session leads to a connection
// and that to a request; each new object copies what it needs from its parent and shares the same
// Session. The handle table holds one reference to each open object and a running transfer holds
// another, so closing a request handle does not stop its transfer. Response bodies are dropped,
// and callers read back the status code.
enum class Kind { Session, Connection, Request };

// Shared by all objects opened under one session handle. The mutex guards running and callback,
// and idle is signalled when running falls to 0. The agent and async fields are set before the
// handle is registered and only read afterwards, so they need no lock.
struct Session {
  std::string agent;
  bool async = false;
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
  INTERNET_STATUS_CALLBACK callback = nullptr;
  // Steady-clock milliseconds after which running requests give up; 0 while the session is open.
  std::atomic<long long> cancelAt{0};
};

// How long a closing session lets its running requests finish before it cancels them.
constexpr long long kCloseGraceMs = 2000;

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A nonzero return makes curl stop with CURLE_ABORTED_BY_CALLBACK. For a session closed at 10000
// ms, cancelAt is 12000: a call at 11999 returns 0 and one at 12000 returns 1.
int CancelWhenClosed(void* session, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  long long at = static_cast<Session*>(session)->cancelAt.load();
  return at != 0 && NowMs() >= at ? 1 : 0;
}

struct Object {
  Kind kind;
  std::shared_ptr<Session> session;
  // Connection and request:
  std::string host;
  INTERNET_PORT port = 0;
  DWORD_PTR context = 0;
  // Request:
  std::string verb, path, referrer;
  DWORD flags = 0;
  std::atomic<long> status{0};
  // Set by the first HttpSendRequestA and never cleared, so a request handle can be sent once.
  std::atomic<bool> sent{false};
};

std::mutex g_handlesMutex;
std::map<HINTERNET, std::shared_ptr<Object>> g_handles;

// The returned reference keeps the object alive even if another thread closes the handle
// meanwhile.
std::shared_ptr<Object> Find(HINTERNET h, Kind kind) {
  std::lock_guard<std::mutex> guard(g_handlesMutex);
  auto it = g_handles.find(h);
  if (it == g_handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (it->second->kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return it->second;
}

// The object's address serves as its handle and is taken before the pointer moves into the table.
// It cannot be reused for a new object while a reference remains.
HINTERNET Register(std::shared_ptr<Object> object) {
  HINTERNET h = object.get();
  std::lock_guard<std::mutex> guard(g_handlesMutex);
  g_handles[h] = std::move(object);
  return h;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Covers failures of the transfer itself. An HTTP status such as 404 still gives CURLE_OK, since
// CURLOPT_FAILONERROR is not set, so it has to be read from the status.
DWORD ErrorFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return ERROR_SUCCESS;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_PEER_FAILED_VERIFICATION:
      return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_WEIRD_SERVER_REPLY:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_ABORTED_BY_CALLBACK:
      return ERROR_INTERNET_OPERATION_CANCELLED;
    default:
      return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// Claiming all bytes lets the transfer go on, since curl treats a smaller count as a write error.
// Without a write function curl would send the body to standard output.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// A length of -1 means the text is zero-terminated. Lines may end in CR LF or LF, the last one
// needs no ending, and empty lines are dropped.
std::vector<std::string> SplitHeaders(const char* headers, DWORD length) {
  std::vector<std::string> lines;
  if (!headers) return lines;
  std::size_t n = length == static_cast<DWORD>(-1) ? std::strlen(headers) : length;
  std::string block(headers, n);
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = block.find('\n', at);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

struct Transfer {
  std::shared_ptr<Object> request;
  std::vector<std::string> headers;
  std::string body;
};

// Runs one exchange to its end; returns the error code the completion carries.
DWORD Perform(Transfer& t) {
  Object& r = *t.request;
  CURL* curl = curl_easy_init();
  if (!curl) return ERROR_NOT_ENOUGH_MEMORY;
  const bool secure = (r.flags & INTERNET_FLAG_SECURE) != 0;
  std::string url =
      std::string(secure ? "https://" : "http://") + r.host + ":" + std::to_string(r.port) + r.path;
  curl_slist* list = nullptr;
  for (const std::string& h : t.headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Transfers run on several threads, so curl must not use signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, r.session->agent.c_str());
  if (!r.referrer.empty()) curl_easy_setopt(curl, CURLOPT_REFERER, r.referrer.c_str());
  if (r.verb == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl keeps this pointer instead of copying the body, so t.body must stay unchanged until the
    // transfer ends. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, t.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(t.body.size()));
  } else if (r.verb != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, r.verb.c_str());
  }
  // curl sends "Expect: 100-continue" for larger bodies; an empty value turns it off.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CancelWhenClosed);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, r.session.get());
  // curl calls the progress function only when this is 0; otherwise a closing session could not
  // cancel the transfer.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Stored before Complete runs, so the callback can already query it. It is 0 when no response
  // arrived.
  r.status.store(status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return ErrorFromCurl(code);
}

// The callback is copied under the lock but called outside it, so it may itself call
// InternetSetStatusCallback without deadlock. The transfer still references the request, so the
// handle value passed cannot belong to a newer object.
void Complete(const std::shared_ptr<Object>& request, DWORD error) {
  Session& s = *request->session;
  INTERNET_STATUS_CALLBACK callback;
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    callback = s.callback;
  }
  INTERNET_ASYNC_RESULT result{error == ERROR_SUCCESS ? static_cast<DWORD_PTR>(TRUE) : 0, error};
  if (callback && callback != INTERNET_INVALID_STATUS_CALLBACK)
    callback(request.get(), request->context, INTERNET_STATUS_REQUEST_COMPLETE, &result, sizeof(result));
}

}  // namespace
}  // namespace dmplat::wininet

using namespace dmplat::wininet;

extern "C" {

HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD, LPCSTR, LPCSTR, DWORD dwFlags) {
  GlobalInit();
  auto object = std::make_shared<Object>();
  object->kind = Kind::Session;
  object->session = std::make_shared<Session>();
  object->session->agent = lpszAgent ? lpszAgent : "";
  object->session->async = (dwFlags & INTERNET_FLAG_ASYNC) != 0;
  return Register(std::move(object));
}

// Accepts a handle of any kind but stores the callback in the shared session, so it applies to all
// requests of that session that complete afterwards.
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET hInternet, INTERNET_STATUS_CALLBACK callback) {
  std::shared_ptr<Object> object;
  {
    std::lock_guard<std::mutex> guard(g_handlesMutex);
    auto it = g_handles.find(hInternet);
    if (it != g_handles.end()) object = it->second;
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INTERNET_INVALID_STATUS_CALLBACK;
  }
  std::lock_guard<std::mutex> guard(object->session->mutex);
  INTERNET_STATUS_CALLBACK previous = object->session->callback;
  object->session->callback = callback;
  return previous;
}

HINTERNET InternetConnectA(HINTERNET hInternet, LPCSTR lpszServerName, INTERNET_PORT nServerPort, LPCSTR,
                           LPCSTR, DWORD dwService, DWORD, DWORD_PTR dwContext) {
  std::shared_ptr<Object> session = Find(hInternet, Kind::Session);
  if (!session) return nullptr;
  if (dwService != INTERNET_SERVICE_HTTP || !lpszServerName || !*lpszServerName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<Object>();
  object->kind = Kind::Connection;
  object->session = session->session;
  object->host = lpszServerName;
  object->port = nServerPort ? nServerPort : INTERNET_DEFAULT_HTTP_PORT;
  object->context = dwContext;
  return Register(std::move(object));
}

HINTERNET HttpOpenRequestA(HINTERNET hConnect, LPCSTR lpszVerb, LPCSTR lpszObjectName, LPCSTR,
                           LPCSTR lpszReferrer, LPCSTR*, DWORD dwFlags, DWORD_PTR dwContext) {
  std::shared_ptr<Object> connection = Find(hConnect, Kind::Connection);
  if (!connection) return nullptr;
  auto object = std::make_shared<Object>();
  object->kind = Kind::Request;
  object->session = connection->session;
  object->host = connection->host;
  object->port = connection->port;
  object->verb = lpszVerb && *lpszVerb ? lpszVerb : "GET";
  object->path = lpszObjectName && *lpszObjectName ? lpszObjectName : "/";
  if (object->path[0] != '/') object->path.insert(0, "/");
  object->referrer = lpszReferrer ? lpszReferrer : "";
  object->flags = dwFlags;
  object->context = dwContext;
  return Register(std::move(object));
}

BOOL HttpSendRequestA(HINTERNET hRequest, LPCSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                      DWORD dwOptionalLength) {
  std::shared_ptr<Object> request = Find(hRequest, Kind::Request);
  if (!request) return FALSE;
  if (request->sent.exchange(true)) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  // Headers and body are copied because an asynchronous send returns before the transfer has read
  // them.
  auto transfer = std::make_unique<Transfer>();
  transfer->request = request;
  transfer->headers = SplitHeaders(lpszHeaders, dwHeadersLength);
  if (lpOptional && dwOptionalLength)
    transfer->body.assign(static_cast<const char*>(lpOptional), dwOptionalLength);
  Session& s = *request->session;
  if (!s.async) {
    DWORD error = Perform(*transfer);
    SetLastError(error);
    return error == ERROR_SUCCESS;
  }
  {
    // Counted before the thread starts, so a session closed right after this call waits for the
    // request.
    std::lock_guard<std::mutex> guard(s.mutex);
    ++s.running;
  }
  std::shared_ptr<Session> keep = request->session;
  try {
    // The count drops only after the callback has returned and the transfer is freed, so a closing
    // session waits for both. The keep reference holds the session, whose mutex and condition
    // variable are used after the request is released.
    std::thread([t = std::move(transfer), keep]() mutable {
      DWORD error = Perform(*t);
      Complete(t->request, error);
      t.reset();
      std::lock_guard<std::mutex> guard(keep->mutex);
      if (--keep->running == 0) keep->idle.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> guard(s.mutex);
    --s.running;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // FALSE with ERROR_IO_PENDING means the request has started; its result arrives through the
  // callback.
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

BOOL HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwBufferLength,
                    LPDWORD) {
  std::shared_ptr<Object> request = Find(hRequest, Kind::Request);
  if (!request) return FALSE;
  if (dwInfoLevel != (HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER) || !lpdwBufferLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!lpBuffer || *lpdwBufferLength < sizeof(DWORD)) {
    *lpdwBufferLength = sizeof(DWORD);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  long status = request->status.load();
  // Zero means that the request was not sent, is still running or got no response.
  if (status == 0) {
    SetLastError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    return FALSE;
  }
  auto value = static_cast<DWORD>(status);
  std::memcpy(lpBuffer, &value, sizeof(value));
  *lpdwBufferLength = sizeof(DWORD);
  return TRUE;
}

BOOL InternetCloseHandle(HINTERNET hInternet) {
  std::shared_ptr<Object> object;
  {
    std::lock_guard<std::mutex> guard(g_handlesMutex);
    auto it = g_handles.find(hInternet);
    if (it == g_handles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second);
    g_handles.erase(it);
  }
  // Closing a session sets the deadline first and then waits for its asynchronous requests. The
  // table lock is already released here, because callbacks of those requests may call functions
  // that take it, and the wait would then never end.
  if (object->kind == Kind::Session) {
    Session& s = *object->session;
    s.cancelAt.store(NowMs() + kCloseGraceMs);
    std::unique_lock<std::mutex> lock(s.mutex);
    s.idle.wait(lock, [&] { return s.running == 0; });
  }
  return TRUE;
}

}  // extern "C"
