// The tables of the shader models and the checks of registers, instructions, slots and HLSL lookups.
#include "d3dx9/shader/ShaderModel.h"

#include <d3d9types.h>
#include <glslang/Include/intermediate.h>
#include <glslang/MachineIndependent/localintermediate.h>

#include "d3dx9/shader/ShaderTokens.h"

namespace dmx {
namespace {

constexpr int kErrModel = 4532;     // what the compiler says of code a model cannot run
constexpr int kErrConstant = 4509;  // a constant past the model's registers

// Registers of each kind, in the order of the register types: r, v, c, a or t, oPos/oFog/oPts, oD, oT or o,
// i, oC, oDepth, s, (three constant banks past c2047, unused), b, aL, (half temporaries, unused),
// vPos/vFace, l, p.
// clang-format off
constexpr RegisterCounts kVs11 = {12, 16, 96, 1, 3, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr RegisterCounts kVs20 = {12, 16, 256, 1, 3, 2, 8, 16, 0, 0, 0, 0, 0, 0, 16, 1, 0, 0, 16, 0};
constexpr RegisterCounts kVs2a = {13, 16, 256, 1, 3, 2, 8, 16, 0, 0, 0, 0, 0, 0, 16, 1, 0, 0, 16, 1};
constexpr RegisterCounts kVs2x = {32, 16, 256, 1, 3, 2, 8, 16, 0, 0, 0, 0, 0, 0, 16, 1, 0, 0, 16, 1};
constexpr RegisterCounts kVs2sw = {32, 16, 2048, 1, 3, 2, 8, 2048, 0, 0, 0, 0, 0, 0, 2048, 1, 0, 0, 2048, 1};
// The oPos and oD entries are 0 because vs_3_0 writes its outputs through the 12 o registers; the
// 4 further on are its samplers.
constexpr RegisterCounts kVs30 = {32, 16, 256, 1, 0, 0, 12, 16, 0, 0, 4, 0, 0, 0, 16, 1, 0, 0, 2048, 1};
// The sampler entry is 0 in the ps_1_x rows. CheckHlslProgram therefore takes the count of t
// registers for samplers there: 4 here, 6 in the ps_1_4 row.
constexpr RegisterCounts kPs11 = {2, 2, 8, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr RegisterCounts kPs14 = {6, 2, 8, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr RegisterCounts kPs20 = {12, 2, 32, 8, 0, 0, 0, 0, 4, 1, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr RegisterCounts kPs2a = {22, 2, 32, 8, 0, 0, 0, 16, 4, 1, 16, 0, 0, 0, 16, 1, 0, 0, 16, 1};
constexpr RegisterCounts kPs2b = {32, 2, 32, 8, 0, 0, 0, 0, 4, 1, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Each entry is the larger of those of ps_2_a and ps_2_b: 32 temporaries from ps_2_b, and the i,
// b, aL, l and p registers from ps_2_a.
constexpr RegisterCounts kPs2x = {32, 2, 32, 8, 0, 0, 0, 16, 4, 1, 16, 0, 0, 0, 16, 1, 0, 0, 16, 1};
constexpr RegisterCounts kPs2sw = {32, 2, 2048, 8, 0, 0, 0, 2048, 4, 1, 16, 0, 0, 0, 2048, 1, 0, 0, 2048, 1};
constexpr RegisterCounts kPs30 = {32, 10, 224, 0, 0, 0, 0, 16, 4, 1, 16, 0, 0, 0, 16, 1, 0, 2, 2048, 1};
// clang-format on

// By version token; the 2_x token is the most that vs_2_a, ps_2_a and ps_2_b offer.
const ShaderModel kVersionModels[] = {
    {"vs_1_0", 0xFFFE0100, kVs11, 128, 0, false, false, false, false},
    {"vs_1_1", 0xFFFE0101, kVs11, 128, 0, false, false, false, false},
    {"vs_2_0", 0xFFFE0200, kVs20, 256, 0, true, false, false, false},
    {"vs_2_x", 0xFFFE0201, kVs2x, 256, 0, true, true, false, false},
    {"vs_3_0", 0xFFFE0300, kVs30, 512, 0, true, true, true, false},
    {"ps_1_0", 0xFFFF0100, kPs11, 8, 4, false, false, false, false},
    {"ps_1_1", 0xFFFF0101, kPs11, 8, 4, false, false, false, false},
    {"ps_1_2", 0xFFFF0102, kPs11, 8, 4, false, false, false, false},
    {"ps_1_3", 0xFFFF0103, kPs11, 8, 4, false, false, false, false},
    {"ps_1_4", 0xFFFF0104, kPs14, 8, 6, false, false, false, false},
    {"ps_2_0", 0xFFFF0200, kPs20, 64, 32, false, false, false, false},
    {"ps_2_x", 0xFFFF0201, kPs2x, 512, 0, true, true, false, true},
    {"ps_3_0", 0xFFFF0300, kPs30, 512, 0, true, true, true, true},
};

// The profiles of the compiler that a version token does not tell apart.
const ShaderModel kProfileModels[] = {
    {"vs_2_a", 0xFFFE0201, kVs2a, 256, 0, true, true, false, false},
    {"vs_2_sw", 0xFFFE0201, kVs2sw, 8192, 0, true, true, false, false},
    {"ps_2_a", 0xFFFF0201, kPs2a, 512, 0, true, true, false, true},
    {"ps_2_b", 0xFFFF0201, kPs2b, 512, 0, false, false, false, false},
    {"ps_2_sw", 0xFFFF0201, kPs2sw, 8192, 0, true, true, false, true},
};

bool IsPixel(const ShaderModel& m) {
  return IsPixelVersion(m.version);
}

// The register's name as assembly writes it.
std::string RegisterName(const ShaderModel& m, int type) {
  const bool pixel = IsPixel(m), three = MajorVersion(m.version) >= 3;
  switch (type) {
    case kTemp:
      return "r";
    case kInput:
      return "v";
    case kConst:
      return "c";
    case kAddr:
      // The token format gives type 3 two meanings: the address register in vertex shaders, a
      // texture coordinate in pixel shaders.
      return pixel ? "t" : "a";
    case kRastOut:
      return "oPos/oFog/oPts";
    case kAttrOut:
      return "oD";
    case kTexCrdOut:
      // Type 6 is also shared: texture coordinate outputs before version 3, general outputs from
      // version 3 on.
      return three ? "o" : "oT";
    case kConstInt:
      return "i";
    case kColorOut:
      return "oC";
    case kDepthOut:
      return "oDepth";
    case kSampler:
      return "s";
    case kConstBool:
      return "b";
    case kLoop:
      return "aL";
    case kMiscType:
      return "vPos/vFace";
    case kLabel:
      return "l";
    case kPredicate:
      return "p";
    default:
      // CheckRegister asks for the name before it looks at the count, so types without registers,
      // and numbers outside the table, need a text too: type 12 gives "type 12".
      return "type " + std::to_string(type);
  }
}

// Instruction slots of one instruction: macros count as what they expand to.
UINT Slots(DWORD opcode, bool pixel) {
  switch (opcode) {
    case D3DSIO_M4x4:
    case D3DSIO_M3x4:
    case D3DSIO_SINCOS:
      // sincos shares this case with the four-row matrix macros but counts 8 slots where they
      // count 4.
      return opcode == D3DSIO_SINCOS ? 8 : 4;
    case D3DSIO_M4x3:
    case D3DSIO_M3x3:
    case D3DSIO_NRM:
    case D3DSIO_POW:
      return 3;
    case D3DSIO_M3x2:
    case D3DSIO_CRS:
      return 2;
    case D3DSIO_LRP:
      // lrp takes one slot in a pixel shader but counts as two in a vertex shader.
      return pixel ? 1 : 2;
    case D3DSIO_DCL:
    case D3DSIO_DEF:
    case D3DSIO_DEFI:
    case D3DSIO_DEFB:
    case D3DSIO_LABEL:
    case D3DSIO_NOP:
    case D3DSIO_PHASE:
      // Declarations, definitions, labels, nop and the phase marker use no slot, so they never
      // push a program over its limit.
      return 0;
    default:
      return 1;
  }
}

bool IsTextureInstruction(DWORD opcode) {
  // The opcodes from texcoord to texdepth are nearly one block, but expp, logp, cnd and def lie
  // inside it and must be taken out, while texldd and texldl lie past its end and are added.
  return (opcode >= D3DSIO_TEXCOORD && opcode <= D3DSIO_TEXDEPTH && opcode != D3DSIO_EXPP &&
          opcode != D3DSIO_LOGP && opcode != D3DSIO_CND && opcode != D3DSIO_DEF) ||
         opcode == D3DSIO_TEXLDD || opcode == D3DSIO_TEXLDL;
}

}  // namespace

// Compares the whole token, so 0xFFFE0201 finds the vs_2_x entry and not vs_2_a or vs_2_sw, which
// share that token. The result points into a static table and is not to be freed.
const ShaderModel* ModelOfVersion(DWORD version) {
  for (const ShaderModel& m : kVersionModels)
    if (m.version == version) return &m;
  return nullptr;
}

const ShaderModel* ModelOfProfile(const std::string& profile) {
  for (const ShaderModel& m : kProfileModels)
    if (profile == m.name) return &m;
  // vs_2_x and ps_2_x stand for a version token and are no profiles to compile for, so asking for
  // them by name gives null.
  for (const ShaderModel& m : kVersionModels)
    if (profile == m.name && profile != "vs_2_x" && profile != "ps_2_x") return &m;
  return nullptr;
}

std::string CheckRegister(const ShaderModel& model, int type, long number) {
  // A type outside 0 to 19 counts as having no registers, which also keeps it from indexing past
  // the array.
  const UINT count = type >= 0 && type < kRegisterTypes ? model.registers[type] : 0;
  const std::string name = RegisterName(model, type);
  if (count == 0) return std::string(model.name) + " has no " + name + " registers";
  // Numbers run from 0 to count - 1. In ps_2_0, with 12 temporaries, number 11 passes and 12 gives
  // "ps_2_0 has r0..r11, not r12"; a single register gets the shorter form, as in "vs_1_1 has only
  // a0".
  if (number < 0 || static_cast<unsigned long>(number) >= count) {
    if (count == 1) return std::string(model.name) + " has only " + name + "0";
    return std::string(model.name) + " has " + name + "0.." + name + std::to_string(count - 1) + ", not " +
           name + std::to_string(number);
  }
  return {};
}

// Judges an opcode by the feature flag that its group needs; opcodes outside the groups pass. The
// tables must keep staticFlow set wherever dynamicFlow is, because an if with a comparison still
// ends in the endif of the static group.
std::string CheckInstruction(const ShaderModel& model, DWORD opcode) {
  const bool pixel = IsPixel(model);
  auto refuse = [&](const char* what) { return std::string(what) + " is not in " + model.name; };
  switch (opcode) {
    case D3DSIO_CALL:
    case D3DSIO_CALLNZ:
    case D3DSIO_LOOP:
    case D3DSIO_RET:
    case D3DSIO_ENDLOOP:
    case D3DSIO_LABEL:
    case D3DSIO_REP:
    case D3DSIO_ENDREP:
    case D3DSIO_IF:
    case D3DSIO_ELSE:
    case D3DSIO_ENDIF:
      return model.staticFlow ? std::string() : refuse("flow control");
    case D3DSIO_IFC:
    case D3DSIO_BREAK:
    case D3DSIO_BREAKC:
    case D3DSIO_SETP:
    case D3DSIO_BREAKP:
      return model.dynamicFlow ? std::string() : refuse("dynamic flow control");
    case D3DSIO_TEXLDL:
      return model.lodLookups ? std::string() : refuse("texldl");
    case D3DSIO_DSX:
    case D3DSIO_DSY:
    case D3DSIO_TEXLDD:
      // Both conditions must hold, so a vertex model refuses these whatever its gradients flag
      // says.
      return pixel && model.gradients ? std::string() : refuse("a gradient instruction");
    default:
      return {};
  }
}

// Makes one walk over the stream, with the visitor testing the instruction, then its registers,
// then the running slot totals. It stops at the first fault, so the message names the earliest
// problem.
std::string CheckTokens(const DWORD* tokens, std::size_t count) {
  // A shader has at least a version token and an end token.
  if (!tokens || count < 2) return "no shader";
  const ShaderModel* model = ModelOfVersion(tokens[0]);
  if (!model) return "unknown shader version";
  const bool pixel = IsPixel(*model);
  UINT arithmetic = 0, texture = 0;
  std::string fault;
  auto visit = [&](const InstructionTokens& in) {
    const DWORD opcode = in.token & D3DSI_OPCODE_MASK;
    fault = CheckInstruction(*model, opcode);
    // Which parameters are registers: a declaration's second, a definition's first, else all.
    std::size_t first = 0, last = in.count;
    // The first parameter of a declaration describes usage, not a register, so decoding it as one
    // would give false faults.
    if (opcode == D3DSIO_DCL) first = 1;
    // After its target register a definition holds literal values, whose bits would otherwise be
    // read as register types and numbers.
    if (opcode == D3DSIO_DEF || opcode == D3DSIO_DEFI || opcode == D3DSIO_DEFB) last = in.count > 0 ? 1 : 0;
    for (std::size_t k = first; k < last && fault.empty(); ++k) {
      const DWORD p = in.params[k];
      // The type is split in the token: bits 28 to 30 hold its low three bits, bits 11 and 12 its
      // high two. For 0xA0000800 the first part gives 2 and the second 8, so the type is 10, a
      // sampler, and the low 11 bits give number 0.
      const int type = static_cast<int>(((p >> 28) & 7) | ((p >> 8) & 0x18));
      fault = CheckRegister(*model, type, static_cast<long>(p & 0x7FF));
    }
    // Each phase of a ps_1_4 shader has its own slots, so both totals start again at the phase
    // marker.
    if (opcode == D3DSIO_PHASE) arithmetic = texture = 0;
    // A co-issued instruction runs paired with the one before it and shares its slot, so it adds
    // nothing.
    if (!(in.token & D3DSI_COISSUE)) {
      if (model->textureSlots && IsTextureInstruction(opcode))
        texture += Slots(opcode, pixel);
      else
        arithmetic += Slots(opcode, pixel);
    }
    // The total is compared after the instruction is added: in ps_2_0 the 64th arithmetic slot
    // still fits and the 65th is refused. An earlier fault of the same instruction is kept.
    if (fault.empty() && arithmetic > model->slots)
      fault = std::string(model->name) + " has " + std::to_string(model->slots) +
              (model->textureSlots ? " arithmetic" : "") + " instruction slots";
    if (fault.empty() && model->textureSlots && texture > model->textureSlots)
      fault = std::string(model->name) + " has " + std::to_string(model->textureSlots) +
              " texture instruction slots";
    return fault.empty();
  };
  // The visitor also ends the walk when it finds a fault, so a failed walk means a damaged stream
  // only while fault is empty.
  if (!WalkShader(tokens, count, nullptr, nullptr, visit) && fault.empty()) return "damaged shader";
  return fault;
}

namespace {

// The lookups and derivatives of a program, with where they are.
class LookupFinder : public glslang::TIntermTraverser {
 public:
  struct Found {
    enum Kind { kLookup, kLod, kGradient, kDerivative } kind;
    glslang::TSourceLoc where;
  };
  // Filled in the order of the traversal; CheckHlslProgram reports the first entry that the model
  // refuses.
  std::vector<Found> found;

  // Returning true lets the traversal go on into the operands, so a lookup nested in the
  // coordinates of another is found too.
  bool visitAggregate(glslang::TVisit, glslang::TIntermAggregate* node) override {
    Note(node->getOp(), node->getLoc());
    return true;
  }
  bool visitUnary(glslang::TVisit, glslang::TIntermUnary* node) override {
    Note(node->getOp(), node->getLoc());
    return true;
  }

 private:
  void Note(glslang::TOperator op, const glslang::TSourceLoc& where) {
    using namespace glslang;
    // The cases with an explicit level of detail or gradients must be named ahead of the default,
    // whose range test would file sampling operators among them as plain lookups.
    switch (op) {
      case EOpTextureLod:
      case EOpTextureLodOffset:
      case EOpTextureProjLod:
      case EOpTextureProjLodOffset:
      case EOpTextureGatherLod:
      case EOpTextureGatherLodOffset:
      case EOpTextureGatherLodOffsets:
        found.push_back({Found::kLod, where});
        return;
      case EOpTextureGrad:
      case EOpTextureGradOffset:
      case EOpTextureProjGrad:
      case EOpTextureProjGradOffset:
      case EOpTextureGradClamp:
      case EOpTextureGradOffsetClamp:
        found.push_back({Found::kGradient, where});
        return;
      case EOpDPdx:
      case EOpDPdy:
      case EOpFwidth:
      case EOpDPdxFine:
      case EOpDPdyFine:
      case EOpFwidthFine:
      case EOpDPdxCoarse:
      case EOpDPdyCoarse:
      case EOpFwidthCoarse:
        found.push_back({Found::kDerivative, where});
        return;
      case EOpTextureBias:
        found.push_back({Found::kLookup, where});
        return;
      default:
        // The two guards are markers around the sampling operators, not operators themselves, so
        // both ends are excluded. Operators outside the range leave no entry.
        if (op > EOpSamplingGuardBegin && op < EOpSamplingGuardEnd) found.push_back({Found::kLookup, where});
        return;
    }
  }
};

// What keeps a lookup of this kind out of the model, or null when the model has it.
const char* LookupFault(const ShaderModel& m, LookupFinder::Found::Kind kind) {
  using Kind = LookupFinder::Found::Kind;
  // The order decides the advice. A derivative is refused first, as no vertex model has it. A
  // plain tex2D in vs_2_0 is told to use vs_3_0, and in vs_3_0 to use tex2Dlod.
  if (!IsPixel(m)) {
    if (kind == Kind::kDerivative || kind == Kind::kGradient)
      return "derivatives exist in pixel shaders only";
    if (!m.lodLookups) return "texture lookups in vertex shaders need vs_3_0";
    if (kind != Kind::kLod) return "vertex shaders look textures up with a level of detail (tex2Dlod)";
    return nullptr;
  }
  // A pixel model is never refused a plain or biased lookup; only a level of detail, gradients and
  // derivatives depend on its flags.
  if (kind == Kind::kLod && !m.lodLookups) return "lookups with a level of detail (tex2Dlod) need ps_3_0";
  if ((kind == Kind::kGradient || kind == Kind::kDerivative) && !m.gradients)
    return "derivatives (ddx, ddy, tex2Dgrad) need ps_2_a or ps_3_0";
  return nullptr;
}

}  // namespace

bool CheckHlslProgram(const ShaderModel& model, const glslang::TIntermediate& program,
                      const ConstantTableData& table, const std::string& name,
                      const std::vector<SourcePos>* lines, std::vector<Diagnostic>* errors) {
  // The list may already hold diagnostics of earlier steps, so the result depends on whether this
  // call added some, not on whether the list is empty.
  const std::size_t before = errors->size();
  auto place = [&](int line, int column, int code, const std::string& text) {
    Diagnostic d{name, line, column, code, text};
    if (lines && line >= 1 && static_cast<std::size_t>(line) <= lines->size()) {
      d.file = (*lines)[line - 1].file;
      d.line = (*lines)[line - 1].line;
    }
    errors->push_back(d);
  };
  LookupFinder finder;
  // A program without a tree has no lookups to judge, but its constants are still checked below.
  if (TIntermNode* root = program.getTreeRoot()) root->traverse(&finder);
  for (const LookupFinder::Found& f : finder.found) {
    if (const char* why = LookupFault(model, f.kind)) {
      place(f.where.line, f.where.column, kErrModel,
            std::string("cannot map expression to ") + model.name + " instruction set: " + why);
      break;  // one message says it
    }
  }
  for (const ConstantInfo& c : table.constants) {
    const bool sampler = c.registerSet == D3DXRS_SAMPLER;
    const int type = sampler ? kSampler : kConst;
    UINT have = model.registers[type];
    // ps_1_x samples through its texture registers, one sampler stage each.
    if (sampler && IsPixel(model) && MajorVersion(model.version) == 1) have = model.registers[kAddr];
    // The sum is the first register past the constant, so ending exactly at the limit is allowed:
    // in vs_2_0, 4 registers from c252 give 256 and fit, from c254 they give 258 and do not. A
    // constant with no registers is skipped.
    if (c.registerCount == 0 || c.registerIndex + c.registerCount <= have) continue;
    const std::string reg = sampler ? "s" : "c";
    std::string text = "'" + c.name + "' needs " + reg + std::to_string(c.registerIndex);
    if (c.registerCount > 1) text += ".." + reg + std::to_string(c.registerIndex + c.registerCount - 1);
    // For those 4 registers at c254 the text ends up as "needs c254..c257, vs_2_0 has c0..c255".
    // The case of no registers is kept apart because have - 1 would wrap around, being unsigned.
    text += have ? ", " + std::string(model.name) + " has " + reg + "0.." + reg + std::to_string(have - 1)
                 : ", " + std::string(model.name) + " has no " + reg + " registers";
    // The table entry is reported without a source position of its own, so the message goes to the
    // first line. Unlike the lookups above, the loop goes on and names every constant that does
    // not fit.
    place(1, 1, kErrConstant, text);
  }
  return errors->size() == before;
}

}  // namespace dmx
