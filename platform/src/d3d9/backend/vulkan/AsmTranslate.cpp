// Token streams to HLSL: every register file becomes an array, every instruction a statement that keeps
// Direct3D 9's rules (rcp and rsq of 0 give +inf, log of 0 gives -FLT_MAX, pow takes |x|, ps_1_x registers
// clamp to their range), flow control becomes structured HLSL and subroutines become functions.
#include "AsmTranslate.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "d3dx9/shader/HlslCompiler.h"
#include "d3dx9/shader/ShaderTokens.h"

namespace dmplat::d3d9 {

namespace {

using dmx::InstructionTokens;
// The opcodes by name; register types stay qualified (dmx::kLoop is a register, kLoopOp an opcode).
using namespace dmx;

// Turns a Direct3D 9 shader token stream into HLSL text, compiles it and packs device constants
// for the result. TranslateAssembly runs a Translator, whose Instruction appends statements to the
// main body or a subroutine while noting which inputs, samplers and outputs occur. Assemble writes
// the declarations from those notes, so the walk has to finish first. AssemblyProgram caches the
// outcome per serial under a mutex, and AssemblyRegisters finds its data by the array names c, i,
// b and bump that Assemble emits.
constexpr const char* kComp = "xyzw";
// These size the emitted r, v and o arrays; Index uses the last two as clamp limits and DestName
// refuses temporaries from kTemps up.
constexpr UINT kTemps = 32, kInputs = 16, kOutputs = 12;

// One decoded operand, used for both directions: Dest fills mask, result and shift, Source fills
// swizzle and modifier. The defaults are neutral, with 0xE4 as the xyzw swizzle and 0xF as the
// full mask.
struct Param {
  int type = 0;
  int number = 0;
  bool relative = false;
  std::string index;  // the address expression when relative
  DWORD swizzle = 0xE4;
  int modifier = 0;
  DWORD mask = 0xF;
  int result = 0;
  int shift = 0;
};

// The register type is split in the token: bits 28 to 30 hold its low three bits and bits 11 and
// 12 its high two. For 0x20000800 that gives 2 | 8 = 10.
int RegType(DWORD t) {
  return static_cast<int>(((t >> 28) & 7) | ((t >> 8) & 0x18));
}

// Nine digits after the point in scientific form are enough to read back the same float. NaN and
// infinity have no plain literal form and are written by bit pattern.
std::string F(float f) {
  std::ostringstream s;
  s.precision(9);
  if (std::isnan(f)) return "asfloat(0x7fc00000u)";
  if (std::isinf(f)) return f > 0 ? "asfloat(0x7f800000u)" : "asfloat(0xff800000u)";
  s << std::scientific << f;
  return s.str();
}

// Only the low three bits count. The values 0 and 7 name no comparison in this table and come out
// as "!=".
std::string CompareOp(DWORD control) {
  switch (control & 7) {
    case 1:
      return ">";
    case 2:
      return "==";
    case 3:
      return ">=";
    case 4:
      return "<";
    case 5:
      return "!=";
    case 6:
      return "<=";
    default:
      return "!=";
  }
}

// Translates a single shader and is then spent: the text, the notes on used registers and the
// nesting state build up in its members and are not reset.
class Translator {
 public:
  explicit Translator(DWORD version)
      : version_(version),
        vertex_(dmx::IsVertexVersion(version)),
        major_(dmx::MajorVersion(version)),
        minor_(version & 0xFF) {}

  // On failure out stays untouched and why is set. ok records a refused instruction separately
  // from WalkShader's own result, so either one ends in an error.
  bool Run(const std::vector<DWORD>& tokens, std::string* out, std::string* why) {
    bool ok = true;
    std::string fault;
    auto visit = [&](const InstructionTokens& in) {
      if (!Instruction(in, &fault)) {
        ok = false;
        return false;
      }
      return true;
    };
    // Some refusals in Instruction leave fault empty; those get the general message.
    if (!dmx::WalkShader(tokens.data(), tokens.size(), nullptr, nullptr, visit) || !ok) {
      *why = fault.empty() ? "the token stream is not well formed" : fault;
      return false;
    }
    *out = Assemble();
    return true;
  }

 private:
  bool Ps1() const { return !vertex_ && major_ == 1; }
  // The magnitude limit Write applies to ps_1_x results: 8 for ps_1_4, 1 for the earlier models.
  float Ps1Range() const { return minor_ >= 4 ? 8.0f : 1.0f; }

  // ---- parameters ------------------------------------------------------------------------------------------
  Param Dest(const DWORD*& p, const DWORD* end) {
    Param d;
    const DWORD t = *p++;
    d.type = RegType(t);
    d.number = static_cast<int>(t & 0x7FF);
    d.mask = (t >> 16) & 0xF;
    d.result = static_cast<int>((t >> 20) & 0xF);
    const int shift = static_cast<int>((t >> 24) & 0xF);
    // The field is a signed four-bit exponent: 1 means times 2, while 15 becomes -1 and means
    // divide by 2.
    d.shift = shift >= 8 ? shift - 16 : shift;
    // Bit 13 marks relative addressing. Relative may consume a further token, so p must already
    // stand behind the register token.
    if (t & (1u << 13)) Relative(&d, p, end);
    return d;
  }

  Param Source(const DWORD*& p, const DWORD* end) {
    Param s;
    const DWORD t = *p++;
    s.type = RegType(t);
    s.number = static_cast<int>(t & 0x7FF);
    s.swizzle = (t >> 16) & 0xFF;
    s.modifier = static_cast<int>((t >> 24) & 0xF);
    if (t & (1u << 13)) Relative(&s, p, end);
    return s;
  }

  // From version 2 on, an extra token names the address register and its component; version 1 has
  // no such token and means a0.x. Advancing p here is what keeps the operands that follow aligned.
  void Relative(Param* r, const DWORD*& p, const DWORD* end) {
    r->relative = true;
    if (major_ >= 2 && p < end) {
      const DWORD a = *p++;
      const int component = static_cast<int>((a >> 16) & 3);
      r->index = RegType(a) == dmx::kLoop ? std::string("aL") : std::string("a0.") + kComp[component];
    } else {
      r->index = "a0.x";
    }
  }

  // ---- registers -------------------------------------------------------------------------------------------
  std::string Index(const Param& r, int limit) const {
    if (!r.relative) return std::to_string(r.number);
    // Clamping keeps a computed index within the emitted array: v[a0.x + 3] becomes v[clamp(a0.x +
    // 3, 0, 15)].
    return "clamp(" + r.index + " + " + std::to_string(r.number) + ", 0, " + std::to_string(limit - 1) + ")";
  }

  // The register as a float4 expression (before swizzle and modifier).
  std::string Read(const Param& r) {
    switch (r.type) {
      case dmx::kTemp:
        return "r[" + std::to_string(r.number) + "]";
      case dmx::kInput:
        return "v[" + Index(r, kInputs) + "]";
      case dmx::kConst: {
        std::string value;
        if (r.relative) {
          // Makes Assemble emit the CR helper, which looks the index up at run time among the
          // shader's own constants and then in c.
          relativeConst_ = true;
          value = "CR(" + r.index + " + " + std::to_string(r.number) + ")";
        } else {
          // A constant defined in the shader hides the device's constant of the same number. The
          // lookup happens as the instruction is translated, so the def has to come earlier in the
          // stream.
          value =
              defs_.count(r.number) ? "d" + std::to_string(r.number) : "c[" + std::to_string(r.number) + "]";
        }
        // Constants read by ps_1_x are limited to -1..1, including those reached by relative
        // addressing.
        return Ps1() ? "clamp(" + value + ", -1, 1)" : value;
      }
      case dmx::kAddr:
        // This register type is the address register in vertex shaders and a texture register in
        // pixel shaders. In the second case the read is noted so that the input struct carries the
        // coordinate.
        if (vertex_) return "float4(a0)";
        texInputs_.insert(r.number);
        return "t[" + std::to_string(r.number) + "]";
      case dmx::kRastOut:
        return r.number == 0 ? "oPos" : r.number == 1 ? "oFog" : "oPts";
      case dmx::kAttrOut:
        return "oD[" + std::to_string(r.number) + "]";
      case dmx::kTexCrdOut:
        return major_ >= 3 ? "o[" + Index(r, kOutputs) + "]" : "oT[" + std::to_string(r.number) + "]";
      case dmx::kConstInt:
        return "float4(" + Int(r.number) + ")";
      case dmx::kColorOut:
        return "oC[" + std::to_string(r.number) + "]";
      case dmx::kDepthOut:
        return "oDepth.xxxx";
      case dmx::kConstBool:
        return "(" + Bool(r.number) + " ? 1.0f.xxxx : 0.0f.xxxx)";
      case dmx::kLoop:
        return "float(aL).xxxx";
      case dmx::kMiscType:
        if (r.number == 0) {
          // Noted so that the input struct and the start of main supply vPos; usesFace_ does the
          // same for vFace.
          usesPos_ = true;
          return "vPos";
        }
        usesFace_ = true;
        return "vFace.xxxx";
      case dmx::kPredicate:
        return "float4(p0)";
      default:
        return "0.0f.xxxx";
    }
  }

  // Returns an expression to which callers append .x, .y or .z, so an inline constant is wrapped
  // as int4(...).
  std::string Int(int n) {
    if (intDefs_.count(n)) return "int4(" + intDefs_[n] + ")";
    return "i[" + std::to_string(n) + "]";
  }
  std::string Bool(int n) {
    if (boolDefs_.count(n)) return boolDefs_[n] ? "true" : "false";
    return "b[" + std::to_string(n) + "]";
  }

  // Each component takes two bits, lowest first: 0xE4 gives .xyzw, 0x00 gives .xxxx and 0x1B gives
  // .wzyx.
  static std::string Swizzle(DWORD swizzle) {
    std::string s = ".";
    for (int k = 0; k < 4; ++k) s += kComp[(swizzle >> (2 * k)) & 3];
    return s;
  }

  // The source value as a float4 expression.
  std::string Src(const Param& s) {
    std::string v = "(" + Read(s) + ")";
    // The swizzle is applied before the modifier, so the divisions below use z or w of the
    // swizzled value. With modifier 4, an input of 0.75 becomes 2 * 0.75 - 1 = 0.5.
    if (s.swizzle != 0xE4) v += Swizzle(s.swizzle);
    switch (s.modifier) {
      case 1:
        return "(-" + v + ")";
      case 2:
        return "(" + v + " - 0.5)";
      case 3:
        return "(0.5 - " + v + ")";
      case 4:
        return "(2 * " + v + " - 1)";
      case 5:
        return "(1 - 2 * " + v + ")";
      case 6:
        return "(1 - " + v + ")";
      case 7:
        return "(2 * " + v + ")";
      case 8:
        return "(-2 * " + v + ")";
      case 9:
        return "(" + v + " / " + v + ".z)";
      case 10:
        return "(" + v + " / " + v + ".w)";
      case 11:
        return "abs(" + v + ")";
      case 12:
        return "(-abs(" + v + "))";
      // Modifier 13, the predicate's not, also lands here unchanged; it takes effect only in
      // Predicate.
      default:
        return v;
    }
  }

  // A scalar operand: the replicated component, or w when the swizzle is the identity.
  std::string Scalar(const Param& s) {
    const int component = s.swizzle == 0xE4 ? 3 : static_cast<int>(s.swizzle & 3);
    Param plain = s;
    // The component is picked after the modifier, by suffix. Without this reset the swizzle would
    // be applied twice: .yyyy followed by .y happens to work, but .wzyx followed by .w would yield
    // x.
    plain.swizzle = 0xE4;
    return Src(plain) + "." + kComp[component];
  }

  // The boolean predicate operand: p0 with a replicate swizzle and optional not.
  std::string Predicate(const Param& s, int component) const {
    // Takes the swizzle entry for the given destination component. Write asks for each component
    // in turn, while flow control uses component 0.
    const char c = kComp[(s.swizzle >> (2 * component)) & 3];
    return std::string(s.modifier == 13 ? "!" : "") + "p0." + c;
  }

  // Gives the assignable name and notes the output as written, which decides what the output
  // struct declares. An empty result means the register cannot be written and makes Write fail.
  std::string DestName(const Param& d) {
    switch (d.type) {
      case dmx::kTemp:
        if (d.number >= static_cast<int>(kTemps)) return "";
        return "r[" + std::to_string(d.number) + "]";
      case dmx::kAddr:
        if (vertex_) return "a0";
        return "t[" + std::to_string(d.number) + "]";
      case dmx::kRastOut:
        written_.insert("rast" + std::to_string(d.number));
        return d.number == 0 ? "oPos" : d.number == 1 ? "oFog" : "oPts";
      case dmx::kAttrOut:
        written_.insert("d" + std::to_string(d.number));
        // Masked to stay inside the two entries of oD; oT and oC are masked to eight and four in
        // the same way.
        return "oD[" + std::to_string(d.number & 1) + "]";
      case dmx::kTexCrdOut:
        if (major_ >= 3) return "o[" + Index(d, kOutputs) + "]";
        written_.insert("t" + std::to_string(d.number));
        return "oT[" + std::to_string(d.number & 7) + "]";
      case dmx::kColorOut:
        // Stored as a count, so writing only oC2 gives 3 and the struct also carries COLOR0 and
        // COLOR1.
        colorsWritten_ = std::max(colorsWritten_, d.number + 1);
        return "oC[" + std::to_string(d.number & 3) + "]";
      case dmx::kDepthOut:
        depthWritten_ = true;
        return "oDepth";
      case dmx::kPredicate:
        return "p0";
      default:
        return "";
    }
  }

  // dest = value under the mask, result modifiers, the ps_1_x range and the predicate.
  bool Write(const Param& d, const std::string& value, std::string* why) {
    // The name is fetched before anything is emitted, so an unknown register leaves no
    // half-written block behind.
    const std::string name = DestName(d);
    if (name.empty()) {
      *why = "a destination register the translation does not know";
      return false;
    }
    Line("{");
    // The whole value is computed into t_ before any component is stored. A direct store would
    // break mov r0.xy, r0.yx, where the new x would be read back for y.
    Line("  float4 t_ = " + value + ";");
    // The order matters: scale first, then saturate, then the range clamp. A value of 0.75 with
    // shift 1 and saturate gives 1.5 and then 1.
    if (d.shift)
      Line("  t_ *= " +
           F(d.shift > 0 ? static_cast<float>(1 << d.shift) : 1.0f / static_cast<float>(1 << -d.shift)) +
           ";");
    if (d.result & 1) Line("  t_ = saturate(t_);");
    // Holds ps_1_x registers to their range after each write, including writes to texture
    // registers.
    if (Ps1() && d.type != dmx::kColorOut && d.type != dmx::kDepthOut)
      Line("  t_ = clamp(t_, " + F(-Ps1Range()) + ", " + F(Ps1Range()) + ");");
    // Components are assigned separately because each can have its own mask bit and its own
    // predicate test.
    for (int k = 0; k < 4; ++k) {
      if (!(d.mask & (1u << k))) continue;
      std::string lhs = name;
      // oDepth is a scalar, so it is set from x alone and the other mask bits are ignored.
      if (name == "oDepth") {
        if (k != 0) continue;
      } else {
        lhs += std::string(".") + kComp[k];
      }
      std::string rhs = std::string("t_.") + kComp[k];
      // Address registers hold integers. A plain mov in version 1 rounds down, other writes round
      // to nearest: 1.7 gives 1 with the former and 2 with the latter.
      if (d.type == dmx::kAddr && vertex_)
        rhs = major_ == 1 && !mova_ ? "int(floor(" + rhs + "))" : "int(floor(" + rhs + " + 0.5))";
      // The predicate array is bool4, so the 1.0 or 0.0 that setp produces is turned back into a
      // truth value.
      if (d.type == dmx::kPredicate) rhs = rhs + " != 0";
      const std::string statement = lhs + " = " + rhs + ";";
      if (predicated_)
        Line("  if (" + Predicate(predicate_, k) + ") " + statement);
      else
        Line("  " + statement);
    }
    Line("}");
    return true;
  }

  void Line(const std::string& text) {
    // Text after a top-level ret is dropped until the next label. Operands are still decoded
    // there, so registers they mention can stay in the notes.
    if (dead_) return;
    (*target_) << std::string(2 * (depth_ + 1), ' ') << text << "\n";
  }

  // ---- texture lookups -------------------------------------------------------------------------------------
  std::string Sample(int stage, const std::string& coords) {
    samplersUsed_.insert(stage);
    // A sampler without a declared kind is treated as 2, a 2D texture, which covers models that
    // declare no samplers. Kinds 3 and 4 select cube and volume lookups.
    const int kind = samplerKinds_.count(stage) ? samplerKinds_[stage] : 2;
    const std::string s = "s" + std::to_string(stage);
    if (kind == 3) return "texCUBE(" + s + ", (" + coords + ").xyz)";
    if (kind == 4) return "tex3D(" + s + ", (" + coords + ").xyz)";
    return "tex2D(" + s + ", (" + coords + ").xy)";
  }

  std::string Coord(int n) {
    // tc keeps the interpolated coordinate, while t with the same number can be overwritten by a
    // lookup result. Reading tc therefore still gives the input after t has been written.
    texInputs_.insert(n);
    return "tc[" + std::to_string(n & 7) + "]";
  }

  // Multiplies (du.x, du.y) by the stage's 2x2 matrix, which AssemblyRegisters stores in entry 2 *
  // stage as 00, 01, 10, 11. For stage 3 this is bump[6], and u gets x * m.x + y * m.z.
  std::string Bump(int stage, const std::string& du) {
    const std::string m = "bump[" + std::to_string(2 * (stage & 7)) + "]";
    return "float4(" + du + ".x * " + m + ".x + " + du + ".y * " + m + ".z, " + du + ".x * " + m + ".y + " +
           du + ".y * " + m + ".w, 0, 0)";
  }

  // ---- instructions ----------------------------------------------------------------------------------------
  bool Instruction(const InstructionTokens& in, std::string* why) {
    // The low 16 bits are the opcode. The control byte above them carries the comparison for ifc,
    // breakc and setp, and the lookup variant for texld.
    const DWORD op = in.token & 0xFFFF;
    const DWORD control = (in.token >> 16) & 0xFF;
    const DWORD* p = in.params;
    const DWORD* end = in.params + in.count;
    // Both flags are set anew for each instruction, as Write reads them later without being told
    // which instruction it serves.
    predicated_ = (in.token & 0x10000000u) != 0;
    mova_ = op == kMova;
    // Guards the direct reads of p[0], p[1] and the constant data, and the Source calls that do
    // not test the end themselves.
    auto need = [&](size_t n) {
      if (in.count < n) {
        *why = "an instruction with too few operands";
        return false;
      }
      return true;
    };
    if (op == kDcl) {
      if (!need(2)) return false;
      const DWORD usage = p[0];
      const DWORD reg = p[1];
      const int type = RegType(reg);
      const int n = static_cast<int>(reg & 0x7FF);
      if (type == dmx::kSampler) {
        // The texture kind sits in bits 27 to 30 of the usage token. Sample and Assemble must
        // agree on it, so both read it from this map.
        samplerKinds_[n] = static_cast<int>((usage >> 27) & 0xF);
      } else if (type == dmx::kInput && (vertex_ || major_ >= 3)) {
        // Here the semantic comes from the token, as usage and index. Pixel shaders below version
        // 3 have fixed semantics instead, so for them the register number is enough.
        inputs_[n] = {static_cast<int>(usage & 0x1F), static_cast<int>((usage >> 16) & 0xF)};
      } else if (type == dmx::kTexCrdOut && vertex_) {
        outputs_[n] = {static_cast<int>(usage & 0x1F), static_cast<int>((usage >> 16) & 0xF)};
      } else if (type == dmx::kInput) {
        colorInputs_.insert(n);
      } else if (type == dmx::kAddr) {
        texInputs_.insert(n);
      } else if (type == dmx::kMiscType) {
        (n == 0 ? usesPos_ : usesFace_) = true;
      }
      return true;
    }
    if (op == kDef) {
      if (!need(5)) return false;
      const int n = static_cast<int>(p[0] & 0x7FF);
      float f[4];
      // Copies the raw bits of the four tokens behind the register into floats; need(5) has made
      // sure they are there.
      std::memcpy(f, p + 1, 16);
      // No statement is emitted. The value becomes a global in Assemble, and later reads of c[n]
      // are redirected to it.
      defs_[n] = "float4(" + F(f[0]) + ", " + F(f[1]) + ", " + F(f[2]) + ", " + F(f[3]) + ")";
      return true;
    }
    if (op == kDefi) {
      if (!need(5)) return false;
      const int n = static_cast<int>(p[0] & 0x7FF);
      int v[4];
      std::memcpy(v, p + 1, 16);
      intDefs_[n] = std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ", " +
                    std::to_string(v[3]);
      return true;
    }
    if (op == kDefb) {
      if (!need(2)) return false;
      // Keyed by register number; Bool then writes true or false in place of a b[n] read.
      boolDefs_[static_cast<int>(p[0] & 0x7FF)] = p[1] != 0;
      return true;
    }
    if (op == kNop || op == kPhase) return true;
    if (op == kLabelOp) {
      if (!need(1)) return false;
      const int n = static_cast<int>(p[0] & 0x7FF);
      // From here on Line appends to this subroutine. Depth and the dead flag start afresh, which
      // revives output after the ret that ended the preceding code.
      target_ = &functions_[n];
      depth_ = 0;
      dead_ = false;
      return true;
    }
    if (op == kRet) {
      // Inside a block ret is a real early return. At top level it ends the current body, so the
      // rest is suppressed and no return is needed.
      if (depth_ > 0)
        Line("return;");
      else
        dead_ = true;
      return true;
    }
    // Flow control.
    switch (op) {
      case kIf: {
        if (!need(1)) return false;
        const Param s = Source(p, end);
        // The operand is either a predicate component or a boolean constant, and the register type
        // tells which.
        Line(s.type == dmx::kPredicate ? "if (" + Predicate(s, 0) + ") {" : "if (" + Bool(s.number) + ") {");
        ++depth_;
        return true;
      }
      case kIfc: {
        if (!need(2)) return false;
        const Param a = Source(p, end), b = Source(p, end);
        Line("if (" + Src(a) + ".x " + CompareOp(control) + " " + Src(b) + ".x) {");
        ++depth_;
        return true;
      }
      case kElse:
        // The depth drops for the closing line alone, so that else lines up with its if, and rises
        // again for the new branch.
        --depth_;
        Line("} else {");
        ++depth_;
        return true;
      case kEndif:
      case kEndrep:
        // Stops at 0, because Line uses the depth as a repeat count for its indentation.
        if (depth_ > 0) --depth_;
        Line("}");
        return true;
      case kLoopOp: {
        if (!need(2)) return false;
        Source(p, end);  // aL
        const Param counter = Source(p, end);
        // A running number keeps the counter names distinct, so nested loops do not shadow each
        // other's counter or saved aL.
        const std::string i = Int(counter.number), k = "k" + std::to_string(loops_++);
        Line("{");
        ++depth_;
        // aL is saved and put back by endloop, so an inner loop does not disturb the outer one.
        // With i = (3, 4, 2) the body runs three times with aL at 4, 6 and 8. The extra braces
        // limit the scope of the saved copy, which is why depth_ rises twice.
        Line("int saved" + k + " = aL;");
        Line("aL = " + i + ".y;");
        Line("for (int " + k + " = 0; " + k + " < min(" + i + ".x, 255); ++" + k + ") {");
        ++depth_;
        // endloop has no operands for the step or the counter name, so both are kept here until it
        // comes.
        loopStack_.push_back({k, i});
        return true;
      }
      case kEndloop: {
        if (loopStack_.empty()) {
          *why = "endloop without loop";
          return false;
        }
        // Binds to a copy of the entry; a reference would dangle after pop_back.
        const auto [k, i] = loopStack_.back();
        loopStack_.pop_back();
        // The step goes at the end of the body. A break skips it, which does no harm because aL is
        // restored right after the loop.
        Line("aL += " + i + ".z;");
        depth_ = std::max(0, depth_ - 1);
        Line("}");
        Line("aL = saved" + k + ";");
        depth_ = std::max(0, depth_ - 1);
        Line("}");
        return true;
      }
      case kRep: {
        if (!need(1)) return false;
        const Param counter = Source(p, end);
        const std::string i = Int(counter.number), k = "k" + std::to_string(loops_++);
        // rep leaves aL alone, so it needs neither the stack nor an outer block, and endrep can
        // share the code of endif.
        Line("for (int " + k + " = 0; " + k + " < min(" + i + ".x, 255); ++" + k + ") {");
        ++depth_;
        return true;
      }
      case kBreak:
        Line("break;");
        return true;
      case kBreakc: {
        if (!need(2)) return false;
        const Param a = Source(p, end), b = Source(p, end);
        Line("if (" + Src(a) + ".x " + CompareOp(control) + " " + Src(b) + ".x) break;");
        return true;
      }
      case kBreakp: {
        if (!need(1)) return false;
        const Param s = Source(p, end);
        Line("if (" + Predicate(s, 0) + ") break;");
        return true;
      }
      case kCall: {
        if (!need(1)) return false;
        const int n = static_cast<int>(p[0] & 0x7FF);
        called_.insert(n);
        Line("L" + std::to_string(n) + "();");
        return true;
      }
      case kCallnz: {
        if (!need(2)) return false;
        const int n = static_cast<int>(p[0] & 0x7FF);
        // Steps over the label token, which was read directly, so that Source sees the condition.
        ++p;
        called_.insert(n);
        const Param s = Source(p, end);
        const std::string cond = s.type == dmx::kPredicate ? Predicate(s, 0) : Bool(s.number);
        Line("if (" + cond + ") L" + std::to_string(n) + "();");
        return true;
      }
      case kTexkill: {
        if (!need(1)) return false;
        // texkill names its register in the destination slot although it only reads it.
        const Param d = Dest(p, end);
        std::string value;
        // Which value is tested depends on the version: the incoming coordinate's xyz before
        // ps_1_4, the register's xyz in ps_1_4, and all four components from version 2 on.
        if (major_ == 1 && minor_ < 4)
          value = Coord(d.number) + ".xyz";
        else
          value = "(" + Read(d) + ").xyz";
        if (major_ >= 2) value = "(" + Read(d) + ")";
        Line("if (any(" + value + " < 0)) discard;");
        return true;
      }
      default:
        break;
    }
    // Instructions with a destination.
    if (in.count < 1) {
      *why = "an instruction without operands";
      return false;
    }
    const Param d = Dest(p, end);
    if (predicated_) {
      // The predicate token stands between the destination and the sources. If it were not taken
      // out here, it would be read as the first source.
      if (p >= end) {
        *why = "a predicated instruction without its predicate";
        return false;
      }
      predicate_ = Source(p, end);
    }
    std::vector<Param> s;
    while (p < end) s.push_back(Source(p, end));
    // A missing operand reads as zero instead of failing, so the cases below need no count check
    // unless they index s themselves.
    auto src = [&](size_t k) { return k < s.size() ? Src(s[k]) : std::string("0.0f.xxxx"); };
    auto scalar = [&](size_t k) { return k < s.size() ? Scalar(s[k]) : std::string("0.0f"); };
    // Builds a matrix product from consecutive registers: m4x4 with c4 takes the dot products with
    // c4, c5, c6 and c7. four selects four- or three-component dots, and results beyond count are
    // 0.
    auto rows = [&](int count, bool four) {
      std::string v = "float4(";
      for (int k = 0; k < 4; ++k) {
        if (k) v += ", ";
        if (k >= count || s.size() < 2) {
          v += "0";
          continue;
        }
        Param row = s[1];
        // Raising the base number also works with relative addressing, where the address
        // expression stays and only the offset grows.
        row.number += k;
        v += four ? "dot(" + src(0) + ", " + Src(row) + ")" : "dot(" + src(0) + ".xyz, " + Src(row) + ".xyz)";
      }
      return v + ")";
    };
    switch (op) {
      case kMov:
      case kMova:
        return Write(d, src(0), why);
      case kAdd:
        return Write(d, src(0) + " + " + src(1), why);
      case kSub:
        return Write(d, src(0) + " - " + src(1), why);
      case kMad:
        return Write(d, src(0) + " * " + src(1) + " + " + src(2), why);
      case kMul:
        return Write(d, src(0) + " * " + src(1), why);
      case kRcp:
        return Write(d, "Rcp(" + scalar(0) + ").xxxx", why);
      case kRsq:
        return Write(d, "Rsq(" + scalar(0) + ").xxxx", why);
      case kDp3:
        return Write(d, "dot(" + src(0) + ".xyz, " + src(1) + ".xyz).xxxx", why);
      case kDp4:
        return Write(d, "dot(" + src(0) + ", " + src(1) + ").xxxx", why);
      case kMin:
        return Write(d, "min(" + src(0) + ", " + src(1) + ")", why);
      case kMax:
        return Write(d, "max(" + src(0) + ", " + src(1) + ")", why);
      case kSlt:
        // step(b, a) is 1 when a >= b, so its complement is a < b: for 2 and 3, step(3, 2) is 0
        // and slt gives 1.
        return Write(d, "(1 - step(" + src(1) + ", " + src(0) + "))", why);
      case kSge:
        return Write(d, "step(" + src(1) + ", " + src(0) + ")", why);
      case kExp:
        return Write(d, "exp2(" + scalar(0) + ").xxxx", why);
      case kExpp:
        // In version 1 the result has separate parts: for 2.5, Expp returns 4 in x, 0.5 in y, the
        // full power in z and 1 in w. Later versions replicate the plain power.
        if (major_ == 1) return Write(d, "Expp(" + scalar(0) + ")", why);
        return Write(d, "exp2(" + scalar(0) + ").xxxx", why);
      case kLog:
        return Write(d, "Log2(" + scalar(0) + ").xxxx", why);
      case kLogp:
        // The version 1 form splits the logarithm: for 10, Logp gives exponent 3, mantissa 1.25,
        // the full logarithm and 1.
        if (major_ == 1) return Write(d, "Logp(" + scalar(0) + ")", why);
        return Write(d, "Log2(" + scalar(0) + ").xxxx", why);
      case kLit:
        return Write(d, "Lit(" + src(0) + ")", why);
      case kDst:
        return Write(d, "float4(1, " + src(0) + ".y * " + src(1) + ".y, " + src(0) + ".z, " + src(1) + ".w)",
                     why);
      case kLrp:
        return Write(d, src(0) + " * (" + src(1) + " - " + src(2) + ") + " + src(2), why);
      case kFrc:
        return Write(d, "(" + src(0) + " - floor(" + src(0) + "))", why);
      case kM4x4:
        return Write(d, rows(4, true), why);
      case kM4x3:
        return Write(d, rows(3, true), why);
      case kM3x4:
        return Write(d, rows(4, false), why);
      case kM3x3:
        return Write(d, rows(3, false), why);
      case kM3x2:
        return Write(d, rows(2, false), why);
      case kPow:
        return Write(d, "Pow(" + scalar(0) + ", " + scalar(1) + ").xxxx", why);
      case kCrs:
        return Write(d, "float4(cross(" + src(0) + ".xyz, " + src(1) + ".xyz), 0)", why);
      case kSgn:
        return Write(d, "sign(" + src(0) + ")", why);
      case kAbs:
        return Write(d, "abs(" + src(0) + ")", why);
      case kNrm:
        // The length is taken from xyz, but all four components are scaled by it.
        return Write(d, src(0) + " * Rsq(dot(" + src(0) + ".xyz, " + src(0) + ".xyz))", why);
      case kSincos:
        // Cosine goes to x and sine to y. Only the first source is used; any further ones have
        // been decoded and are ignored.
        return Write(d, "float4(cos(" + scalar(0) + "), sin(" + scalar(0) + "), 0, 0)", why);
      case kSetp: {
        const std::string a = src(0), b = src(1);
        std::string v = "float4(";
        // Compares component by component and yields 1 or 0, which Write turns into the booleans
        // of p0.
        for (int k = 0; k < 4; ++k)
          v += std::string(k ? ", " : "") + "(" + a + "." + kComp[k] + " " + CompareOp(control) + " " + b +
               "." + kComp[k] + ") ? 1.0f : 0.0f";
        return Write(d, v + ")", why);
      }
      case kCnd:
        // cnd tests against 0.5 and excludes it, whereas cmp below tests against 0 and includes
        // it. Select chooses per component.
        return Write(d, "Select(" + src(0) + " > 0.5, " + src(1) + ", " + src(2) + ")", why);
      case kCmp:
        return Write(d, "Select(" + src(0) + " >= 0, " + src(1) + ", " + src(2) + ")", why);
      case kDp2add:
        return Write(d, "(dot(" + src(0) + ".xy, " + src(1) + ".xy) + " + scalar(2) + ").xxxx", why);
      case kDsx:
        return Write(d, "ddx(" + src(0) + ")", why);
      case kDsy:
        return Write(d, "ddy(" + src(0) + ")", why);
      case kBem:
        // The destination number doubles as the stage whose matrix is used. Bump returns 0 in z
        // and w, so only x and y are displaced.
        return Write(d, src(0) + " + " + Bump(d.number, src(1)), why);
      case kTex: {
        // Before ps_1_4 the destination number says everything: tex t2 samples stage 2 with
        // coordinate 2. In ps_1_4 the coordinate is an operand and only the stage follows the
        // destination.
        if (major_ == 1 && minor_ < 4) return Write(d, Sample(d.number, Coord(d.number)), why);
        if (major_ == 1) {
          // ps_1_4: texld rN, tM (or rM in the second phase), projective through dz / dw.
          if (!s.empty() && s[0].type == dmx::kAddr) texInputs_.insert(s[0].number);
          return Write(d, Sample(d.number, src(0)), why);
        }
        if (s.size() < 2) {
          *why = "texld without its sampler";
          return false;
        }
        const int stage = s[1].number;
        samplersUsed_.insert(stage);
        const int kind = samplerKinds_.count(stage) ? samplerKinds_[stage] : 2;
        const std::string name = kind == 3 ? "texCUBE" : kind == 4 ? "tex3D" : "tex2D";
        const std::string sam = "s" + std::to_string(stage);
        const std::string coord = Src(s[0]);
        // Bit 0 of the control selects the projected lookup and bit 1 the biased one. Both take
        // the full float4, as the divisor or the bias is in w, while Sample cuts the coordinate
        // down.
        if (control & 1) return Write(d, name + "proj(" + sam + ", " + coord + ")", why);
        if (control & 2) return Write(d, name + "bias(" + sam + ", " + coord + ")", why);
        return Write(d, Sample(stage, coord), why);
      }
      case kTexldl: {
        if (s.size() < 2) return Write(d, "0.0f.xxxx", why);
        const int stage = s[1].number;
        samplersUsed_.insert(stage);
        const int kind = samplerKinds_.count(stage) ? samplerKinds_[stage] : 2;
        const std::string name = kind == 3 ? "texCUBElod" : kind == 4 ? "tex3Dlod" : "tex2Dlod";
        // The level of detail travels in w of the coordinate, so all four components are passed.
        return Write(d, name + "(s" + std::to_string(stage) + ", " + Src(s[0]) + ")", why);
      }
      case kTexldd: {
        if (s.size() < 4) return Write(d, "0.0f.xxxx", why);
        const int stage = s[1].number;
        samplersUsed_.insert(stage);
        const int kind = samplerKinds_.count(stage) ? samplerKinds_[stage] : 2;
        const std::string sam = "s" + std::to_string(stage);
        // Sources 2 and 3 are the x and y gradients, cut to the number of components the texture
        // kind needs.
        if (kind == 3)
          return Write(
              d, "texCUBEgrad(" + sam + ", " + src(0) + ".xyz, " + src(2) + ".xyz, " + src(3) + ".xyz)", why);
        if (kind == 4)
          return Write(
              d, "tex3Dgrad(" + sam + ", " + src(0) + ".xyz, " + src(2) + ".xyz, " + src(3) + ".xyz)", why);
        return Write(d, "tex2Dgrad(" + sam + ", " + src(0) + ".xy, " + src(2) + ".xy, " + src(3) + ".xy)",
                     why);
      }
      case kTexcoord:
        if (major_ == 1 && minor_ >= 4) {
          if (!s.empty() && s[0].type == dmx::kAddr) texInputs_.insert(s[0].number);
          return Write(d, src(0), why);
        }
        // Before ps_1_4 the coordinate itself becomes the colour, clamped to 0..1 with alpha set
        // to 1.
        return Write(d, "float4(saturate(" + Coord(d.number) + ".xyz), 1)", why);
      case kTexbem:
      case kTexbeml: {
        // Returning without setting why is enough; Run then supplies its general message.
        if (s.empty()) return false;
        const std::string from = "t[" + std::to_string(s[0].number) + "]";
        // The perturbation is read from the t register of an earlier stage, while the coordinate
        // being displaced comes from this stage's tc.
        std::string value = Sample(d.number, Coord(d.number) + " + " + Bump(d.number, from));
        if (op == kTexbeml) {
          // The odd entry holds the luminance scale in x and the offset in y. The factor applies
          // to rgb only, and the 1 in w keeps alpha.
          const std::string l = "bump[" + std::to_string(2 * (d.number & 7) + 1) + "]";
          value = "(" + value + " * float4(saturate(" + from + ".z * " + l + ".x + " + l + ".y).xxx, 1))";
        }
        return Write(d, value, why);
      }
      case kTexreg2ar:
      case kTexreg2gb:
      case kTexreg2rgb: {
        if (s.empty()) return false;
        const std::string from = "t[" + std::to_string(s[0].number) + "]";
        // Chooses which channels act as coordinates: alpha and red, green and blue, or red, green
        // and blue for a three-component lookup.
        const std::string c = op == kTexreg2ar   ? from + ".wxzz"
                              : op == kTexreg2gb ? from + ".yzzz"
                                                 : from + ".xyzz";
        return Write(d, Sample(d.number, c), why);
      }
      case kTexm3x2pad:
      case kTexm3x3pad: {
        if (s.empty()) return false;
        // Stores one row of the matrix product in x of this stage's t register, where the closing
        // instruction of the group picks it up. It bypasses Write, so the ps_1_x range clamp does
        // not touch the intermediate value.
        Line("t[" + std::to_string(d.number) + "].x = dot(" + Coord(d.number) + ".xyz, t[" +
             std::to_string(s[0].number) + "].xyz);");
        return true;
      }
      case kTexm3x2tex:
      case kTexm3x2depth:
      case kTexdp3tex:
      case kTexdp3: {
        if (s.empty()) return false;
        const std::string last =
            "dot(" + Coord(d.number) + ".xyz, t[" + std::to_string(s[0].number) + "].xyz)";
        if (op == kTexdp3) return Write(d, last + ".xxxx", why);
        if (op == kTexdp3tex) return Write(d, Sample(d.number, "float4(" + last + ", 0, 0, 0)"), why);
        // The row before comes from the pad instruction one stage earlier: texm3x2tex t2 after
        // texm3x2pad t1 uses t[1].x as u and its own dot product as v.
        const std::string u = "t[" + std::to_string(d.number - 1) + "].x";
        if (op == kTexm3x2tex)
          return Write(d, Sample(d.number, "float4(" + u + ", " + last + ", 0, 0)"), why);
        // Depth is the first row divided by the second, and a zero divisor gives 1.
        Line("{ float w_ = " + last + "; oDepth = w_ == 0 ? 1.0f : " + u + " / w_; }");
        depthWritten_ = true;
        return true;
      }
      case kTexm3x3tex:
      case kTexm3x3spec:
      case kTexm3x3vspec:
      case kTexm3x3: {
        if (s.empty()) return false;
        // The three rows come from the two stages before and this one. For t3 the vector is
        // t[1].x, t[2].x and the dot product with tc[3].
        const std::string n = "float3(t[" + std::to_string(d.number - 2) + "].x, t[" +
                              std::to_string(d.number - 1) + "].x, dot(" + Coord(d.number) + ".xyz, t[" +
                              std::to_string(s[0].number) + "].xyz))";
        if (op == kTexm3x3) return Write(d, "float4(" + n + ", 1)", why);
        // This lookup needs three components, so an undeclared sampler becomes a cube here in
        // place of the usual 2D. It has to be set before Sample, which reads the map.
        if (!samplerKinds_.count(d.number)) samplerKinds_[d.number] = 3;
        if (op == kTexm3x3tex) return Write(d, Sample(d.number, "float4(" + n + ", 0)"), why);
        std::string eye;
        // The eye vector comes from an operand in the spec form. In the vspec form it is gathered
        // from w of the three stages' coordinates.
        if (op == kTexm3x3spec)
          eye = s.size() > 1 ? src(1) + ".xyz" : "float3(0, 0, 1)";
        else
          eye = "float3(" + Coord(d.number - 2) + ".w, " + Coord(d.number - 1) + ".w, " + Coord(d.number) +
                ".w)";
        return Write(d, Sample(d.number, "float4(Reflect(" + n + ", " + eye + "), 0)"), why);
      }
      case kTexdepth:
        // Reads the temporary named in the destination slot and writes x / y as depth, or 1 when y
        // is 0.
        Line("oDepth = r[" + std::to_string(d.number) + "].y == 0 ? 1.0f : r[" + std::to_string(d.number) +
             "].x / r[" + std::to_string(d.number) + "].y;");
        depthWritten_ = true;
        return true;
      default:
        *why = "instruction " + std::to_string(op) + " has no translation";
        return false;
    }
  }

  // ---- the program -----------------------------------------------------------------------------------------
  static std::string SemanticName(int usage, int index) {
    static const char* kNames[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL",     "PSIZE",
                                   "TEXCOORD", "TANGENT",     "BINORMAL",     "TESSFACTOR", "POSITIONT",
                                   "COLOR",    "FOG",         "DEPTH",        "SAMPLE"};
    // A usage outside the table falls back to TEXCOORD, so the index into kNames stays in range.
    const char* name = usage >= 0 && usage < 14 ? kNames[usage] : "TEXCOORD";
    return std::string(name) + std::to_string(index);
  }

  // Joins the pieces in dependency order: uniforms, samplers, inline constants, register globals,
  // helpers, subroutines, Body, and last main with its structs. Registers are static globals so
  // that Body and the subroutines share them, and main copies inputs in and outputs out around the
  // call to Body.
  std::string Assemble() {
    std::ostringstream s;
    const UINT floats = vertex_ ? kVsFloatConsts : kPsFloatConsts;
    s << "float4 c[" << floats << "];\nint4 i[16];\nbool b[16];\n";
    // Two entries for each of eight stages, the matrix and then the luminance pair, matching the
    // layout AssemblyRegisters fills.
    if (!vertex_) s << "float4 bump[16];\n";
    for (int n : samplersUsed_) {
      const int kind = samplerKinds_.count(n) ? samplerKinds_[n] : 2;
      s << (kind == 3   ? "samplerCUBE"
            : kind == 4 ? "sampler3D"
                        : "sampler2D")
        << " s" << n << " : register(s" << n << ");\n";
    }
    for (const auto& d : defs_) s << "static const float4 d" << d.first << " = " << d.second << ";\n";
    s << "static float4 r[" << kTemps << "];\nstatic float4 v[" << kInputs
      << "];\nstatic int4 a0;\nstatic int aL;\n"
      << "static bool4 p0;\n";
    if (vertex_)
      s << "static float4 oPos, oFog, oPts;\nstatic float4 oD[2];\nstatic float4 oT[8];\nstatic float4 o["
        << kOutputs << "];\n";
    else
      s << "static float4 t[8];\nstatic float4 tc[8];\nstatic float4 oC[4];\nstatic float oDepth;\n"
        << "static float4 vPos;\nstatic float vFace;\n";
    // Zero is handled explicitly in these helpers. Pow goes through Log2 and so works on the
    // magnitude: Pow(-2, 3) is exp2(3 * 1) = 8.
    s << "float Rcp(float x) { return x == 0 ? asfloat(0x7f800000u) : 1.0 / x; }\n"
         "float Rsq(float x) { x = abs(x); return x == 0 ? asfloat(0x7f800000u) : rsqrt(x); }\n"
         "float Log2(float x) { x = abs(x); return x == 0 ? -3.402823466e38 : log2(x); }\n"
         "float Pow(float x, float y) { return exp2(y * Log2(x)); }\n"
         "float4 Expp(float x) { float f = floor(x); return float4(exp2(f), x - f, exp2(x), 1); }\n"
         "float4 Logp(float x) { x = abs(x); if (x == 0) return float4(-3.402823466e38.xxx, 1);\n"
         "  float e = floor(log2(x)); return float4(e, x / exp2(e), log2(x), 1); }\n"
         "float4 Lit(float4 s) { float4 d = float4(1, 0, 0, 1); float p = clamp(s.w, -127.9961, 127.9961);\n"
         "  if (s.x > 0) { d.y = s.x; if (s.y > 0) d.z = Pow(s.y, p); } return d; }\n"
         "float4 Select(bool4 c, float4 a, float4 b) {\n"
         "  return float4(c.x ? a.x : b.x, c.y ? a.y : b.y, c.z ? a.z : b.z, c.w ? a.w : b.w); }\n"
         "float3 Reflect(float3 n, float3 e) { float nn = dot(n, n); return nn == 0 ? -e : 2 * n * dot(n, e) "
         "/ nn - e; }\n";
    if (relativeConst_) {
      s << "float4 CR(int n) {\n";
      // Inline constants are tested first, because they hide the device's values for relative
      // reads as well. An index outside the array reads as 0.
      for (const auto& d : defs_) s << "  if (n == " << d.first << ") return d" << d.first << ";\n";
      s << "  return n >= 0 && n < " << floats << " ? c[n] : 0.0f.xxxx;\n}\n";
    }
    // All prototypes come before the bodies, so a subroutine can call another with a higher label
    // number.
    for (const auto& f : functions_) s << "void L" << f.first << "();\n";
    for (const auto& f : functions_) s << "void L" << f.first << "() {\n" << f.second.str() << "}\n";
    // Keeping the main code in its own function means an early return still comes back to main,
    // where the outputs are copied.
    s << "void Body() {\n" << main_.str() << "}\n";
    // Interface.
    if (vertex_) {
      s << "struct In {\n";
      for (const auto& in : inputs_)
        s << "  float4 v" << in.first << " : " << SemanticName(in.second.first, in.second.second) << ";\n";
      // Keeps the input struct from being empty when the shader declares no inputs.
      if (inputs_.empty()) s << "  float4 unused_ : TEXCOORD15;\n";
      s << "};\nstruct Out {\n";
      std::vector<std::pair<std::string, std::string>> outs;  // expression, semantic
      if (major_ >= 3) {
        for (const auto& o : outputs_) {
          const int usage = o.second.first, index = o.second.second;
          std::string sem =
              usage == D3DDECLUSAGE_POSITION && index == 0 ? "POSITION" : SemanticName(usage, index);
          std::string e = "o[" + std::to_string(o.first) + "]";
          // Point size and fog are scalars; the .x suffix also tells the loop below to declare
          // them as float.
          if (usage == D3DDECLUSAGE_PSIZE || usage == D3DDECLUSAGE_FOG) e += ".x";
          outs.push_back({e, sem});
        }
      } else {
        outs.push_back({"oPos", "POSITION"});
        // Outputs other than position appear only if DestName saw them written. The keys must
        // match the strings it inserts, where rast1 is fog and rast2 is point size.
        if (written_.count("rast1")) outs.push_back({"oFog.x", "FOG"});
        if (written_.count("rast2")) outs.push_back({"oPts.x", "PSIZE"});
        for (int k = 0; k < 2; ++k)
          if (written_.count("d" + std::to_string(k)))
            outs.push_back({"oD[" + std::to_string(k) + "]", "COLOR" + std::to_string(k)});
        for (int k = 0; k < 8; ++k)
          if (written_.count("t" + std::to_string(k)))
            outs.push_back({"oT[" + std::to_string(k) + "]", "TEXCOORD" + std::to_string(k)});
      }
      int n = 0;
      for (const auto& o : outs) {
        // Recognises scalars by the trailing .x: "oFog.x" becomes a float, "oPos" a float4.
        const bool scalar = o.first.size() > 2 && o.first.substr(o.first.size() - 2) == ".x";
        s << "  " << (scalar ? "float" : "float4") << " o" << n++ << " : " << o.second << ";\n";
      }
      s << "};\nOut main(In IN) {\n  Out OUT;\n";
      // Registers start at zero, so a read before the first write and the unwritten components of
      // an output give 0.
      s << "  for (int q = 0; q < " << kTemps << "; ++q) r[q] = 0;\n  for (int q = 0; q < " << kInputs
        << "; ++q) v[q] = 0;\n  for (int q = 0; q < " << kOutputs << "; ++q) o[q] = 0;\n"
        << "  oPos = 0; oFog = 0; oPts = 0; oD[0] = 0; oD[1] = 0;\n  for (int q = 0; q < 8; ++q) oT[q] = 0;\n"
        << "  a0 = 0; aL = 0; p0 = false;\n";
      for (const auto& in : inputs_) s << "  v[" << in.first << "] = IN.v" << in.first << ";\n";
      s << "  Body();\n";
      // Numbering restarts so that the assignments walk outs in the same order as the declarations
      // and the names line up.
      n = 0;
      for (const auto& o : outs) s << "  OUT.o" << n++ << " = " << o.first << ";\n";
      s << "  return OUT;\n}\n";
    } else {
      s << "struct In {\n";
      if (major_ >= 3) {
        for (const auto& in : inputs_)
          s << "  float4 v" << in.first << " : " << SemanticName(in.second.first, in.second.second) << ";\n";
      } else {
        for (int k : colorInputs_) s << "  float4 v" << k << " : COLOR" << k << ";\n";
        // Reads of v registers are not noted, so without declarations both colours have to be
        // present for ps_1_x.
        if (major_ == 1)
          for (int k = 0; k < 2; ++k)
            if (!colorInputs_.count(k)) s << "  float4 v" << k << " : COLOR" << k << ";\n";
        for (int k : texInputs_)
          if (k < 8) s << "  float4 t" << k << " : TEXCOORD" << k << ";\n";
      }
      if (usesPos_) s << "  float2 vpos : VPOS;\n";
      if (usesFace_) s << "  float vface : VFACE;\n";
      if (major_ >= 3 && inputs_.empty() && !usesPos_ && !usesFace_) s << "  float4 unused_ : COLOR0;\n";
      if (major_ == 2 && colorInputs_.empty() && texInputs_.empty() && !usesPos_ && !usesFace_)
        s << "  float4 unused_ : COLOR0;\n";
      s << "};\nstruct Out {\n";
      // At least one colour is declared even if none was written; ps_1_x has exactly one.
      const int colors = major_ == 1 ? 1 : std::max(1, colorsWritten_);
      for (int k = 0; k < colors; ++k) s << "  float4 c" << k << " : COLOR" << k << ";\n";
      if (depthWritten_) s << "  float depth : DEPTH;\n";
      s << "};\nOut main(In IN) {\n  Out OUT;\n";
      s << "  for (int q = 0; q < " << kTemps << "; ++q) r[q] = 0;\n  for (int q = 0; q < " << kInputs
        << "; ++q) v[q] = 0;\n  for (int q = 0; q < 8; ++q) { t[q] = 0; tc[q] = 0; }\n"
        << "  for (int q = 0; q < 4; ++q) oC[q] = 0;\n  oDepth = 0; a0 = 0; aL = 0; p0 = false;\n";
      if (major_ >= 3) {
        for (const auto& in : inputs_) s << "  v[" << in.first << "] = IN.v" << in.first << ";\n";
      } else {
        for (int k = 0; k < 2; ++k)
          if (colorInputs_.count(k) || major_ == 1) s << "  v[" << k << "] = IN.v" << k << ";\n";
        for (int k : texInputs_)
          if (k < 8) s << "  tc[" << k << "] = IN.t" << k << ";\n  t[" << k << "] = IN.t" << k << ";\n";
      }
      if (usesPos_) s << "  vPos = float4(IN.vpos, 0, 0);\n";
      if (usesFace_) s << "  vFace = IN.vface;\n";
      if (depthWritten_) s << "  oDepth = 0;\n";
      s << "  Body();\n";
      if (major_ == 1) {
        // In ps_1_x the result is whatever r0 holds at the end, limited to 0..1.
        s << "  OUT.c0 = saturate(r[0]);\n";
      } else {
        for (int k = 0; k < colors; ++k) s << "  OUT.c" << k << " = oC[" << k << "];\n";
      }
      if (depthWritten_) s << "  OUT.depth = oDepth;\n";
      s << "  return OUT;\n}\n";
    }
    return s.str();
  }

  DWORD version_;
  bool vertex_;
  DWORD major_, minor_;
  std::ostringstream main_;
  // A std::map keeps its nodes in place, so target_ stays valid while more subroutines are added.
  std::map<int, std::ostringstream> functions_;
  // Points into this object, so a Translator must not be moved while in use.
  std::ostringstream* target_ = &main_;
  int depth_ = 0;
  // Set by a top-level ret and cleared by the next label; while set, Line emits nothing.
  bool dead_ = false;
  int loops_ = 0;
  std::vector<std::pair<std::string, std::string>> loopStack_;
  bool predicated_ = false, mova_ = false;
  Param predicate_;
  // Ready-made text by register number: complete float4 expressions in defs_, bare comma lists in
  // intDefs_.
  std::map<int, std::string> defs_, intDefs_;
  std::map<int, bool> boolDefs_;
  std::map<int, int> samplerKinds_;
  std::set<int> samplersUsed_, texInputs_, colorInputs_, called_;
  std::map<int, std::pair<int, int>> inputs_, outputs_;
  // Keys such as "rast1", "d0" or "t3", inserted by DestName and looked up when the vertex output
  // struct is built.
  std::set<std::string> written_;
  int colorsWritten_ = 0;
  bool depthWritten_ = false, relativeConst_ = false, usesPos_ = false, usesFace_ = false;
};

}  // namespace

// The first token is the version and decides between vertex and pixel rules. An empty string means
// failure, with the reason in why.
std::string TranslateAssembly(const std::vector<DWORD>& tokens, std::string* why) {
  if (tokens.empty() || (!dmx::IsVertexVersion(tokens[0]) && !dmx::IsPixelVersion(tokens[0]))) {
    *why = "not a shader token stream";
    return "";
  }
  Translator t(tokens[0]);
  std::string out;
  if (!t.Run(tokens, &out, why)) return "";
  return out;
}

namespace {

struct AssemblyCache {
  std::mutex mutex;
  // A null entry records a shader that failed, so it is not translated again on every use.
  std::map<UINT64, std::unique_ptr<ShaderProgram>> programs;
};

AssemblyCache& Cache() {
  static AssemblyCache cache;
  return cache;
}

}  // namespace

// Returns a pointer owned by the cache, which has no removal, so it stays valid as the map grows.
// The lock is held during compilation: a second thread asking for the same serial waits and finds
// the result, and requests for other shaders wait as well. A serial must always stand for the same
// tokens, since they are not compared.
const ShaderProgram* AssemblyProgram(UINT64 serial, const std::vector<DWORD>& tokens, std::string* why) {
  AssemblyCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto found = cache.programs.find(serial);
  if (found != cache.programs.end()) {
    // The detailed reason is given only on the first attempt; a repeat gets this general text.
    if (!found->second) *why = "the assembly shader could not be translated";
    return found->second.get();
  }
  std::unique_ptr<ShaderProgram> program;
  const std::string source = TranslateAssembly(tokens, why);
  if (!source.empty()) {
    dmx::HlslRequest request;
    request.source = source;
    request.name = "assembly";
    // The output is compiled for model 3 whatever version the tokens had; the older rules are
    // already written into the HLSL.
    request.profile = dmx::IsVertexVersion(tokens[0]) ? "vs_3_0" : "ps_3_0";
    request.checkModel = false;
    dmx::HlslResult result;
    if (dmx::CompileHlsl(request, &result)) {
      program = std::make_unique<ShaderProgram>(ReadShaderProgram(result.tokens));
      // A program that compiled but carries no SPIR-V is treated as a failure.
      if (!program->hasSpirv) program.reset();
    }
    if (!program) {
      *why = "the translated assembly shader did not compile";
      for (const dmx::Diagnostic& d : result.errors) *why += ": " + d.text;
    }
  }
  const ShaderProgram* p = program.get();
  // Stored even when null; p was taken before the move, which empties program.
  cache.programs[serial] = std::move(program);
  return p;
}

// Lays out the device's constants as the compiled program expects them, finding each array by name
// in its constant table. Values the device state cannot supply stay zero.
void AssemblyRegisters(const DeviceState& state, const ShaderProgram& program,
                       std::vector<std::array<float, 4>>* regs) {
  const bool vertex = dmx::IsVertexVersion(program.table.version);
  UINT size = 0;
  // The size reaches to the end of the highest range in use: an array at register 10 with 4
  // registers needs 14 entries. Samplers occupy no space here.
  for (const dmx::ConstantInfo& c : program.table.constants)
    if (c.registerSet != D3DXRS_SAMPLER) size = std::max(size, c.registerIndex + c.registerCount);
  regs->assign(size, {0, 0, 0, 0});
  for (const dmx::ConstantInfo& c : program.table.constants) {
    if (c.registerSet == D3DXRS_SAMPLER) continue;
    for (UINT k = 0; k < c.registerCount; ++k) {
      // k counts within the array and registerIndex is where the compiler placed it: with i at 20,
      // device integer 2 goes to entry 22.
      std::array<float, 4>& r = (*regs)[c.registerIndex + k];
      if (c.name == "c") {
        if (vertex && k < kVsFloatConsts) r = state.vsFloat[k];
        if (!vertex && k < kPsFloatConsts) r = state.psFloat[k];
      } else if (c.name == "i" && k < kIntConsts) {
        const auto& v = vertex ? state.vsInt[k] : state.psInt[k];
        // All registers are handed over as floats, so integers are converted by value.
        r = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
             static_cast<float>(v[3])};
      } else if (c.name == "b" && k < kBoolConsts) {
        // A boolean uses one whole register, with 1 or 0 in x and zero in the rest.
        r[0] = (vertex ? state.vsBool[k] : state.psBool[k]) ? 1.0f : 0.0f;
      } else if (c.name == "bump" && k < 2 * kStages) {
        // Two entries belong to each stage, so k = 5 is stage 2 and, being odd, its luminance
        // pair.
        const auto& ss = state.stageStates[k / 2];
        auto f = [](DWORD bits) {
          float v;
          // Stage states store floats as raw DWORD bits, so they are copied bit by bit; a numeric
          // conversion would give a wrong value.
          std::memcpy(&v, &bits, 4);
          return v;
        };
        if (k % 2 == 0)
          r = {f(ss[D3DTSS_BUMPENVMAT00]), f(ss[D3DTSS_BUMPENVMAT01]), f(ss[D3DTSS_BUMPENVMAT10]),
               f(ss[D3DTSS_BUMPENVMAT11])};
        else
          r = {f(ss[D3DTSS_BUMPENVLSCALE]), f(ss[D3DTSS_BUMPENVLOFFSET]), 0, 0};
      }
    }
  }
}

}  // namespace dmplat::d3d9
