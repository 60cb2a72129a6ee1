// The process-wide log and the printf-style string formatter.
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <type_traits>

#if defined(__GNUC__)
#define DM_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define DM_PRINTF_FORMAT(fmt, args)
#endif

// Local wall-clock time of a log stamp.
struct CLogTime {
  unsigned hour;
  unsigned minute;
  unsigned second;
  unsigned milliseconds;
};

// Base of the log sinks.
class CLog {
 public:
  CLog();
  virtual ~CLog();

  virtual bool Write(const char* text) = 0;
  virtual bool Close();
  virtual std::string GetText();
  virtual std::string GetFileName();

  // Formats into the shared buffer, stamps every line and writes the result to the log. Safe to call from
  // several threads at once.
  static bool Printf(CLog* log, const char* format, ...) DM_PRINTF_FORMAT(2, 3);

  // Puts the stamp "%02u:%02u:%02u:%04u - " in front of the text when atLineStart is set and after every
  // '\n' that is not the last character; returns whether the text ends with '\n'.
  static bool AddTimestamps(std::string& text, bool atLineStart);

  // Where the stamps' time comes from; null restores the local wall clock (GetLocalTime).
  typedef CLogTime (*TimeSource)();
  static void SetTimeSource(TimeSource source);

  // Size of the shared formatting buffer; longer texts are cut to one byte less.
  static const int kFormatBufferSize = 14997;

 protected:
  bool m_bAtLineStart;
  std::string m_strFileName;
};

// The log that keeps its whole text in memory and, once opened, writes every line to its file at once.
class CLogFile : public CLog {
 public:
  CLogFile();
  ~CLogFile() override;

  bool Write(const char* text) override;
  bool Close() override;
  std::string GetText() override;

  // -1 unlimited, N > 0 that many more writes before logging is suspended, 0 suspended (the last ten
  // writes are kept pending). Setting -1 writes the pending texts.
  virtual void SetLinesLimit(int limit);

  // Opens the file of this log ("w+", truncating it); false when it cannot be opened.
  bool Open(const char* fileName);

  bool IsOpen() const { return m_bFileOpen; }

  static const char* const kLimitWarning;

 protected:
  void Append(const std::string& text);

  bool m_bFileOpen;
  FILE* m_pFile;
  std::string m_strText;
  int m_iLinesLimit;
  int m_iPendingLimit;
  std::deque<std::string> m_PendingLines;
};

// A log that refers to another log.
class CExternLog : public CLogFile {
 public:
  explicit CExternLog(CLog* other) : m_pOther(other) {}
  CLog* m_pOther;
};

// The main log.
extern CLogFile g_Log;
// The one log that refers to the main log.
extern CExternLog g_ExternLog;

// printf-style formatting into at most 4,090 characters; empty on error, when the text does not fit, or
// when the result is empty.
std::string FormatString(const char* format, ...) DM_PRINTF_FORMAT(1, 2);
template <class S, class... Args, class = typename std::enable_if<std::is_same<S, std::string>::value>::type>
std::string FormatString(const S& format, Args... args) {
  return FormatString(format.c_str(), args...);
}
