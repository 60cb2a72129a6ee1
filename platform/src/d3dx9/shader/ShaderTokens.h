// The Direct3D 9 shader token format: values shared by the assembler, the compiler and the readers.
#pragma once

#include <windef.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace dmx {

constexpr DWORD kVertexVersionBase = 0xFFFE0000u;
constexpr DWORD kPixelVersionBase = 0xFFFF0000u;
constexpr DWORD kCommentToken = 0x0000FFFEu;
constexpr DWORD kEndToken = 0x0000FFFFu;
constexpr DWORD kMaxCommentLength = 0x7FFFu;  // DWORDs after a comment token

constexpr DWORD MakeFourCC(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<unsigned char>(a)) |
         (static_cast<DWORD>(static_cast<unsigned char>(b)) << 8) |
         (static_cast<DWORD>(static_cast<unsigned char>(c)) << 16) |
         (static_cast<DWORD>(static_cast<unsigned char>(d)) << 24);
}
constexpr DWORD kFourCCConstantTable = MakeFourCC('C', 'T', 'A', 'B');
constexpr DWORD kFourCCProgram = MakeFourCC('S', 'P', 'R', 'V');
constexpr DWORD kFourCCRegisterMap = MakeFourCC('R', 'M', 'A', 'P');

// Register types of parameter tokens (bits 28-30 and 11-12).
enum RegisterType : int {
  kTemp = 0,
  kInput = 1,
  kConst = 2,
  kAddr = 3,  // also the texture registers of pixel shaders
  kRastOut = 4,
  kAttrOut = 5,
  kTexCrdOut = 6,  // also the outputs of vs_3_0
  kConstInt = 7,
  kColorOut = 8,
  kDepthOut = 9,
  kSampler = 10,
  kConstBool = 14,
  kLoop = 15,
  kMiscType = 17,
  kLabel = 18,
  kPredicate = 19,
};

// Instruction opcodes (bits 0-15 of an instruction token). Loop and label carry "Op" since kLoop and
// kLabel name register types.
enum Opcode : DWORD {
  kNop = 0,
  kMov,
  kAdd,
  kSub,
  kMad,
  kMul,
  kRcp,
  kRsq,
  kDp3,
  kDp4,
  kMin,
  kMax,
  kSlt,
  kSge,
  kExp,
  kLog,
  kLit,
  kDst,
  kLrp,
  kFrc,
  kM4x4,
  kM4x3,
  kM3x4,
  kM3x3,
  kM3x2,
  kCall,
  kCallnz,
  kLoopOp,
  kRet,
  kEndloop,
  kLabelOp,
  kDcl,
  kPow,
  kCrs,
  kSgn,
  kAbs,
  kNrm,
  kSincos,
  kRep,
  kEndrep,
  kIf,
  kIfc,
  kElse,
  kEndif,
  kBreak,
  kBreakc,
  kMova,
  kDefb,
  kDefi,
  kTexcoord = 64,
  kTexkill,
  kTex,
  kTexbem,
  kTexbeml,
  kTexreg2ar,
  kTexreg2gb,
  kTexm3x2pad,
  kTexm3x2tex,
  kTexm3x3pad,
  kTexm3x3tex,
  kReserved0,
  kTexm3x3spec,
  kTexm3x3vspec,
  kExpp,
  kLogp,
  kCnd,
  kDef,
  kTexreg2rgb,
  kTexdp3tex,
  kTexm3x2depth,
  kTexdp3,
  kTexm3x3,
  kTexdepth,
  kCmp,
  kBem,
  kDp2add,
  kDsx,
  kDsy,
  kTexldd,
  kSetp,
  kTexldl,
  kBreakp,
  kPhase = 0xFFFD,
};

inline bool IsVertexVersion(DWORD v) {
  return (v & 0xFFFF0000u) == kVertexVersionBase;
}
inline bool IsPixelVersion(DWORD v) {
  return (v & 0xFFFF0000u) == kPixelVersionBase;
}
inline DWORD MajorVersion(DWORD v) {
  return (v >> 8) & 0xFF;
}

// One comment block found in a shader function.
struct CommentBlock {
  const DWORD* data;  // the DWORDs after the comment token
  DWORD length;
};

// One instruction of a shader function: its token and the parameter tokens after it.
struct InstructionTokens {
  DWORD token;
  const DWORD* params;
  size_t count;
};

// Walks a shader function: version, instructions, comments, end. With a known size (in DWORDs) it never
// reads past it. Returns false when the function is not well formed, or when `visit` (called for every
// instruction) returns false. The total length including the end token goes to *length when given.
bool WalkShader(const DWORD* tokens, size_t size, std::vector<CommentBlock>* comments, size_t* length,
                const std::function<bool(const InstructionTokens&)>& visit = nullptr);

}  // namespace dmx
