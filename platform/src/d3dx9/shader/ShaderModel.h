// The Direct3D 9 shader models: the registers, instructions and instruction slots of each version, and the
// checks the HLSL compiler, the assembler and the device's token validation make against them, so that a
// program a model cannot run fails where the application can still fall back to another technique.
//
// A 2_x version token stands for every 2_x profile (vs_2_a, vs_2_sw, ps_2_a, ps_2_b, ps_2_sw) and is
// checked against the most they offer; the compiler, which knows the profile, checks the profile itself.
// Instruction slots count a macro (m4x4, nrm, sincos...) by its expansion and are never more than a real
// count, so a program is refused only when it certainly does not fit.
#pragma once

#include <windef.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "d3dx9/shader/ConstantData.h"
#include "d3dx9/shader/Preprocessor.h"

namespace glslang {
class TIntermediate;
}

namespace dmx {

constexpr int kRegisterTypes = 20;  // register types of the token format, temporaries (0) to predicate (19)
using RegisterCounts = std::array<UINT, kRegisterTypes>;

struct ShaderModel {
  const char* name;  // "vs_2_0"; "ps_2_x" for the 2_x version token
  DWORD version;
  RegisterCounts registers;  // how many registers of each type the model has
  UINT slots;                // instruction slots; arithmetic ones only where textureSlots is not 0
  UINT textureSlots;         // texture instructions counted apart (ps_1_x per phase, ps_2_0)
  bool staticFlow;           // call, loop, rep, if on a b register, label
  bool dynamicFlow;          // if and break with comparisons, setp, breakp
  bool lodLookups;           // texldl (tex2Dlod)
  bool gradients;            // dsx, dsy, texldd (ddx, ddy, tex2Dgrad)
};

// The model of a version token, or of a compiler profile ("ps_2_b"); null when there is none.
const ShaderModel* ModelOfVersion(DWORD version);
const ShaderModel* ModelOfProfile(const std::string& profile);

// Empty when the model has register `number` of the token format's register `type`, else the message.
std::string CheckRegister(const ShaderModel& model, int type, long number);

// Empty when the model has the instruction (a token format opcode), else the message.
std::string CheckInstruction(const ShaderModel& model, DWORD opcode);

// Checks a well-formed token stream (count DWORDs up to and with its end token): every register,
// instruction and the instruction slots. Empty when it fits its model, else the first fault.
std::string CheckTokens(const DWORD* tokens, std::size_t count);

// Checks a program of the HLSL compiler against its profile: its lookups and derivatives, and the
// registers its constant table gives. Adds the faults to errors (placed through lines when given).
bool CheckHlslProgram(const ShaderModel& model, const glslang::TIntermediate& program,
                      const ConstantTableData& table, const std::string& name,
                      const std::vector<SourcePos>* lines, std::vector<Diagnostic>* errors);

}  // namespace dmx
