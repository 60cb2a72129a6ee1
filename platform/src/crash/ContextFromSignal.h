// The x86-64 register state of a Linux thread, as a Windows CONTEXT and back.
#pragma once

#include <errhandlingapi.h>
#include <ucontext.h>

namespace dmplat::crash {

void ContextFromUcontext(const ucontext_t& uc, CONTEXT* out);
// Writes the integer registers, flags and Rip of the context back into the signal frame.
void UcontextFromContext(const CONTEXT& in, ucontext_t* uc);

}  // namespace dmplat::crash
