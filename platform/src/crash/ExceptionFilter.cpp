// The unhandled-exception filter on the crash signals. The handler runs on an alternate stack (a stack
// overflow still reaches it), turns the signal into an exception record and the interrupted thread's
// context, and hands both to the filter.
#include <errhandlingapi.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "crash/ContextFromSignal.h"

namespace dmplat::crash {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kAltStackSize = 256 * 1024;  // the filter writes a dump and may start a process

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
std::atomic<bool> g_installed{false};
std::atomic<int> g_inFilter{0};

DWORD FpeCode(int code) {
  switch (code) {
    case FPE_INTDIV:
      return EXCEPTION_INT_DIVIDE_BY_ZERO;
    case FPE_INTOVF:
      return EXCEPTION_INT_OVERFLOW;
    case FPE_FLTDIV:
      return EXCEPTION_FLT_DIVIDE_BY_ZERO;
    case FPE_FLTOVF:
      return EXCEPTION_FLT_OVERFLOW;
    case FPE_FLTUND:
      return EXCEPTION_FLT_UNDERFLOW;
    case FPE_FLTRES:
      return EXCEPTION_FLT_INEXACT_RESULT;
    default:
      return EXCEPTION_FLT_INVALID_OPERATION;
  }
}

void FillRecord(int sig, const siginfo_t* info, const ucontext_t* uc, EXCEPTION_RECORD* rec) {
  std::memset(rec, 0, sizeof(*rec));
  rec->ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  rec->ExceptionAddress = reinterpret_cast<PVOID>(uc->uc_mcontext.gregs[REG_RIP]);
  switch (sig) {
    case SIGSEGV: {
      // Page-fault error code: bit 1 a write, bit 4 an instruction fetch.
      auto err = static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_ERR]);
      rec->ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
      rec->NumberParameters = 2;
      rec->ExceptionInformation[0] = (err & 0x10) ? 8 : (err & 0x2) ? 1 : 0;
      rec->ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
      break;
    }
    case SIGBUS:
      rec->ExceptionCode =
          info->si_code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
      if (rec->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) {
        rec->NumberParameters = 3;
        rec->ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
        rec->ExceptionInformation[2] = static_cast<ULONG_PTR>(0xC000009C);  // device data error
      }
      break;
    case SIGFPE:
      rec->ExceptionCode = FpeCode(info->si_code);
      break;
    case SIGILL:
      rec->ExceptionCode =
          info->si_code == ILL_PRVOPC ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
      break;
    default:
      rec->ExceptionCode = STATUS_FATAL_APP_EXIT;
      break;
  }
}

void RestoreDefault(int sig) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

void OnCrashSignal(int sig, siginfo_t* info, void* ucv) {
  auto* uc = static_cast<ucontext_t*>(ucv);
  LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
  // A fault inside the filter, or no filter: the signal's own action ends the process.
  if (!filter || g_inFilter.fetch_add(1) != 0) {
    RestoreDefault(sig);
    raise(sig);  // pending until the handler returns, then the default action ends the process
    return;
  }
  static EXCEPTION_RECORD record;
  static CONTEXT context;
  FillRecord(sig, info, uc, &record);
  ContextFromUcontext(*uc, &context);
  EXCEPTION_POINTERS pointers{&record, &context};
  LONG verdict = filter(&pointers);
  if (verdict == EXCEPTION_EXECUTE_HANDLER) _exit(static_cast<int>(record.ExceptionCode & 0xFF));
  if (verdict == EXCEPTION_CONTINUE_EXECUTION) {
    UcontextFromContext(context, uc);
    g_inFilter.store(0);
    return;
  }
  RestoreDefault(sig);
  raise(sig);
}

bool InstallHandlers() {
  stack_t ss;
  std::memset(&ss, 0, sizeof(ss));
  // Kept for the life of the process: the thread may fault at any time.
  ss.ss_sp = std::malloc(kAltStackSize);
  if (!ss.ss_sp) return false;
  ss.ss_size = kAltStackSize;
  if (sigaltstack(&ss, nullptr) != 0) {
    std::free(ss.ss_sp);
    return false;
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = OnCrashSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kSignals) sigaction(s, &sa, nullptr);
  return true;
}

}  // namespace
}  // namespace dmplat::crash

using namespace dmplat::crash;

extern "C" LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter.exchange(filter);
  if (filter && !g_installed.exchange(true)) {
    if (!InstallHandlers()) g_installed.store(false);
  }
  return previous;
}

extern "C" void RtlCaptureContext(PCONTEXT ContextRecord) {
  if (!ContextRecord) return;
  ucontext_t uc;
  getcontext(&uc);
  ContextFromUcontext(uc, ContextRecord);
}
