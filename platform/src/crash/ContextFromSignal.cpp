// Register mapping between glibc's x86-64 ucontext and the Windows thread context.
#include "crash/ContextFromSignal.h"

#include <cstring>

namespace dmplat::crash {
namespace {

// Translates register state both ways from one table: each entry pairs a CONTEXT member with its
// index in gregs, and both functions walk it, so a register added here is carried in both
// directions. EFlags stands apart because it is a 32-bit field. Segments and floating-point state
// travel towards CONTEXT only; on the way back the signal frame keeps its own.
struct RegisterPair {
  DWORD64 CONTEXT::*field;
  int greg;
};

const RegisterPair kRegisters[] = {
    {&CONTEXT::Rax, REG_RAX}, {&CONTEXT::Rcx, REG_RCX}, {&CONTEXT::Rdx, REG_RDX}, {&CONTEXT::Rbx, REG_RBX},
    {&CONTEXT::Rsp, REG_RSP}, {&CONTEXT::Rbp, REG_RBP}, {&CONTEXT::Rsi, REG_RSI}, {&CONTEXT::Rdi, REG_RDI},
    {&CONTEXT::R8, REG_R8},   {&CONTEXT::R9, REG_R9},   {&CONTEXT::R10, REG_R10}, {&CONTEXT::R11, REG_R11},
    {&CONTEXT::R12, REG_R12}, {&CONTEXT::R13, REG_R13}, {&CONTEXT::R14, REG_R14}, {&CONTEXT::R15, REG_R15},
    {&CONTEXT::Rip, REG_RIP},
};

}  // namespace

void ContextFromUcontext(const ucontext_t& uc, CONTEXT* out) {
  std::memset(out, 0, sizeof(*out));
  const greg_t* g = uc.uc_mcontext.gregs;
  for (const RegisterPair& r : kRegisters) out->*r.field = static_cast<DWORD64>(g[r.greg]);
  out->EFlags = static_cast<DWORD>(g[REG_EFL]);
  // REG_CSGSFS packs cs, gs and fs in its low three words.
  auto segs = static_cast<unsigned long long>(g[REG_CSGSFS]);
  out->SegCs = static_cast<WORD>(segs & 0xFFFF);
  // With segs = 0x0000000500040033, SegCs becomes 0x33, SegGs 0x4 and SegFs 0x5.
  out->SegGs = static_cast<WORD>((segs >> 16) & 0xFFFF);
  out->SegFs = static_cast<WORD>((segs >> 32) & 0xFFFF);
  out->ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
  // Without an FXSAVE image FltSave stays zero and CONTEXT_FLOATING_POINT stays unset, which tells
  // a reader to ignore it.
  if (uc.uc_mcontext.fpregs) {
    static_assert(sizeof(*uc.uc_mcontext.fpregs) == sizeof(out->FltSave), "FXSAVE image sizes differ");
    std::memcpy(&out->FltSave, uc.uc_mcontext.fpregs, sizeof(out->FltSave));
    out->MxCsr = out->FltSave.MxCsr;
    out->ContextFlags |= CONTEXT_FLOATING_POINT;
  }
}

void UcontextFromContext(const CONTEXT& in, ucontext_t* uc) {
  greg_t* g = uc->uc_mcontext.gregs;
  // Rip and Rsp are in the table, so changes to them decide where the thread resumes.
  for (const RegisterPair& r : kRegisters) g[r.greg] = static_cast<greg_t>(in.*r.field);
  g[REG_EFL] = static_cast<greg_t>(in.EFlags);
}

}  // namespace dmplat::crash
