/*
 * Turns printf-style calls into timestamped text that is kept in memory and, while a file is open,
 * also written to disk. CLog::Printf formats into one shared buffer, stamps the line starts and
 * passes the result to the log's Write. CLogFile::Write appends it or, once the line limit is used
 * up, parks it in a short queue that SetLinesLimit(-1) replays. One recursive mutex covers the
 * buffer, the time source and the file state; it has to be recursive because Printf still holds it
 * when Write locks it again. Text logged before Open stays in memory and is not copied to the
 * file.
 */
#include <Engine/Utils/Log.h>
#include <mscrtio.h>
#include <windows.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

// One lock for the shared formatting buffer and every log sink: the music threads log too.
std::recursive_mutex& LogMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

CLogTime WallClockTime() {
  CLogTime t;
  SYSTEMTIME local;
  GetLocalTime(&local);
  t.hour = local.wHour;
  t.minute = local.wMinute;
  t.second = local.wSecond;
  t.milliseconds = local.wMilliseconds;
  return t;
}

std::string FullPath(const char* fileName) {
  std::vector<char> full(65535, '\0');
  DWORD length = GetFullPathNameA(fileName, static_cast<DWORD>(full.size()), full.data(), nullptr);
  // GetFullPathNameA returns 0 on failure and the required size when the buffer is too small; both
  // cases fall back to the name as given.
  return length > 0 && length < full.size() ? std::string(full.data(), length) : std::string(fileName);
}

CLog::TimeSource g_TimeSource = nullptr;

char g_FormatBuffer[CLog::kFormatBufferSize];

}  // namespace

CLogFile g_Log;
CExternLog g_ExternLog(&g_Log);

const char* const CLogFile::kLimitWarning =
    "WARNING! Maximum lines count was reached. Logging was suspended.\n";

CLog::CLog() : m_bAtLineStart(true) {}
CLog::~CLog() {}

bool CLog::Close() {
  return true;
}
std::string CLog::GetText() {
  return std::string();
}

std::string CLog::GetFileName() {
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  return m_strFileName;
}

void CLog::SetTimeSource(TimeSource source) {
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  g_TimeSource = source;
}

// Returns whether the text ended a line, which Printf stores for the next call: "Loading "
// followed by "done\n" gets one stamp, not two.
bool CLog::AddTimestamps(std::string& text, bool atLineStart) {
  CLogTime t = g_TimeSource ? g_TimeSource() : WallClockTime();
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), "%02u:%02u:%02u:%04u - ", t.hour, t.minute, t.second, t.milliseconds);
  std::string out;
  out.reserve(text.size() + 32);
  if (atLineStart) out += stamp;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // A newline at the very end gets no stamp; the next call adds it with its own time.
    if (text[i] == '\n' && i + 1 < text.size()) out += stamp;
  }
  bool endsWithNewline = !text.empty() && text.back() == '\n';
  text.swap(out);
  return endsWithNewline;
}

bool CLog::Printf(CLog* log, const char* format, ...) {
  if (!log || !format) return false;
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  va_list args;
  va_start(args, format);
  // Longer output is cut to the buffer size less the terminating zero.
  int n = std::vsnprintf(g_FormatBuffer, sizeof(g_FormatBuffer), format, args);
  va_end(args);
  if (n < 0) g_FormatBuffer[0] = '\0';
  std::string text(g_FormatBuffer);
  log->m_bAtLineStart = AddTimestamps(text, log->m_bAtLineStart);
  return log->Write(text.c_str());
}

CLogFile::CLogFile() : m_bFileOpen(false), m_pFile(nullptr), m_iLinesLimit(-1), m_iPendingLimit(10) {}

CLogFile::~CLogFile() {
  if (m_bFileOpen && m_pFile) std::fclose(m_pFile);
  m_bFileOpen = false;
  m_pFile = nullptr;
}

bool CLogFile::Open(const char* fileName) {
  if (!fileName) return false;
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  // Opened before the old file is closed, so a failure leaves the current log running. Other
  // processes may read the file but not write to it.
  FILE* file = _fsopen(fileName, "w+", _SH_DENYWR);
  if (!file) return false;
  if (m_bFileOpen && m_pFile) std::fclose(m_pFile);
  m_pFile = file;
  m_bFileOpen = true;
  m_strFileName = FullPath(fileName);
  return true;
}

// Callers hold the lock. Flushing each piece keeps the file current if the program crashes.
void CLogFile::Append(const std::string& text) {
  m_strText += text;
  if (m_bFileOpen && m_pFile) {
    std::fwrite(text.data(), 1, text.size(), m_pFile);
    std::fflush(m_pFile);
  }
}

bool CLogFile::Write(const char* text) {
  if (!text) return true;
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  if (m_iLinesLimit != 0) {
    Append(text);
    // The limit counts calls of Write, not newlines. With a limit of 2, the second call brings it
    // to 0 and adds the warning, and the third goes to the queue; a negative limit never runs out.
    if (m_iLinesLimit > 0 && --m_iLinesLimit == 0) Append(kLimitWarning);
  } else {
    // Drops the oldest piece when full: with the initial limit of 10, the eleventh pushes out the
    // first.
    if (static_cast<int>(m_PendingLines.size()) >= m_iPendingLimit && !m_PendingLines.empty())
      m_PendingLines.pop_front();
    m_PendingLines.push_back(text);
  }
  return true;
}

void CLogFile::SetLinesLimit(int limit) {
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  m_iLinesLimit = limit;
  // Other values change the limit and leave the queued pieces waiting.
  if (limit == -1) {
    for (const std::string& line : m_PendingLines) Append(line);
    m_PendingLines.clear();
  }
}

// The collected text and the file name survive, so GetText still works, and later writes go on in
// memory. A second call does nothing more.
bool CLogFile::Close() {
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  if (m_bFileOpen && m_pFile) std::fclose(m_pFile);
  m_pFile = nullptr;
  m_bFileOpen = false;
  return true;
}

std::string CLogFile::GetText() {
  std::lock_guard<std::recursive_mutex> lock(LogMutex());
  return m_strText;
}

std::string FormatString(const char* format, ...) {
  if (!format) return std::string();
  const int kBufferSize = 4096;
  const int kMaxChars = 4090;
  char buffer[kBufferSize];
  std::memset(buffer, 0, sizeof(buffer));
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, kMaxChars + 1, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would need, so 4090 characters pass and 4091 give
  // an empty string, not a shortened one as in Printf.
  if (n <= 0 || n > kMaxChars) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}
