// Semantics to built-ins and locations, bindings per stage, the semantic table.
#include "d3dx9/shader/SpirvInterface.h"

#include <d3d9types.h>

#include <algorithm>
#include <cctype>

#include "d3dx9/shader/SpirvModule.h"

namespace dmx {

// Rewrites a compiled program's SPIR-V so that both shader stages and the Direct3D 9 side agree on
// where values sit. LinkInterface parses the words, assigns bindings, locations and built-ins,
// notes matrix storage and strips the semantic strings; VFACE and VPOS come last because they also
// need new instructions in the function bodies. ParseSemantic splits the semantic names, and
// VaryingLocation serves both stages from one fixed table, so shaders compiled separately still
// meet. The entries LinkInterface lists have a packed DWORD form, written by WriteSemanticTable
// and read back by ReadSemanticTable.
bool ParseSemantic(const std::string& semantic, BYTE* usage, BYTE* usageIndex) {
  std::string upper;
  for (char c : semantic) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t digits = upper.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(upper[digits - 1]))) --digits;
  const std::string base = upper.substr(0, digits);
  // "TEXCOORD3" leaves digits at 8, giving base "TEXCOORD" and index 3; "COLOR" has no digits and
  // gets index 0.
  const int index = digits < upper.size() ? std::atoi(upper.c_str() + digits) : 0;
  if (index > 15) return false;
  static const struct {
    const char* name;
    BYTE usage;
  } kNames[] = {{"POSITION", D3DDECLUSAGE_POSITION},
                {"SV_POSITION", D3DDECLUSAGE_POSITION},
                {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT},
                {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES},
                {"NORMAL", D3DDECLUSAGE_NORMAL},
                {"PSIZE", D3DDECLUSAGE_PSIZE},
                {"TEXCOORD", D3DDECLUSAGE_TEXCOORD},
                {"TANGENT", D3DDECLUSAGE_TANGENT},
                {"BINORMAL", D3DDECLUSAGE_BINORMAL},
                {"TESSFACTOR", D3DDECLUSAGE_TESSFACTOR},
                {"POSITIONT", D3DDECLUSAGE_POSITIONT},
                {"COLOR", D3DDECLUSAGE_COLOR},
                {"SV_TARGET", D3DDECLUSAGE_COLOR},
                {"FOG", D3DDECLUSAGE_FOG},
                {"DEPTH", D3DDECLUSAGE_DEPTH},
                {"SV_DEPTH", D3DDECLUSAGE_DEPTH},
                {"SAMPLE", D3DDECLUSAGE_SAMPLE},
                {"VPOS", kUsageVPos},
                {"VFACE", kUsageVFace}};
  for (const auto& n : kNames)
    if (base == n.name) {
      *usage = n.usage;
      *usageIndex = static_cast<BYTE>(index);
      return true;
    }
  return false;
}

// The ranges do not overlap and together fill locations 0 to 24, so two different semantics cannot
// land on the same location. COLOR1 becomes 10 + 1 = 11 and NORMAL1 becomes 14, while TEXCOORD10
// is refused because its range holds ten entries. Changing a range moves values for both stages,
// so shaders linked before and after the change would no longer match.
bool VaryingLocation(BYTE usage, BYTE usageIndex, uint32_t* location) {
  struct Range {
    BYTE usage;
    BYTE count;
    uint32_t first;
  };
  static const Range kRanges[] = {
      {D3DDECLUSAGE_TEXCOORD, 10, 0}, {D3DDECLUSAGE_COLOR, 2, 10},       {D3DDECLUSAGE_FOG, 1, 12},
      {D3DDECLUSAGE_NORMAL, 2, 13},   {D3DDECLUSAGE_TANGENT, 1, 15},     {D3DDECLUSAGE_BINORMAL, 1, 16},
      {D3DDECLUSAGE_POSITION, 4, 17}, {D3DDECLUSAGE_BLENDWEIGHT, 1, 21}, {D3DDECLUSAGE_BLENDINDICES, 1, 22},
      {D3DDECLUSAGE_DEPTH, 1, 23},    {D3DDECLUSAGE_PSIZE, 1, 24}};
  for (const Range& r : kRanges)
    if (r.usage == usage && usageIndex < r.count) {
      *location = r.first + usageIndex;
      return true;
    }
  return false;
}

namespace {

struct Variable {
  uint32_t id;
  uint32_t storage;
  uint32_t pointerType;
};

// The type a pointer type points to.
uint32_t Pointee(const SpirvModule& m, uint32_t pointerType) {
  const SpirvInstruction* p = m.Definition(pointerType);
  return p && p->op == spv::kOpTypePointer && p->words.size() == 3 ? p->words[2] : 0;
}

// Replaces an input variable by a built-in of another type; each load of it is converted back to the type
// the program reads by `convert` (which appends instructions after the load and yields the old result id).
template <class Convert>
bool RetypeInput(SpirvModule& m, uint32_t id, uint32_t newType, uint32_t builtIn, Convert convert,
                 std::string* why) {
  auto& code = m.instructions();
  for (size_t i = 0; i < code.size(); ++i)
    if (code[i].op == spv::kOpVariable && code[i].words.size() >= 3 && code[i].words[1] == id) {
      // The old declaration is dropped and a new one with the same id goes to the end of the
      // globals, behind the pointer type it refers to. Keeping the id means the entry point's
      // interface list and the existing loads still name the right variable.
      code.erase(code.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  const uint32_t pointer = m.TypePointer(spv::kStorageInput, newType);
  m.Insert(m.GlobalEnd(), spv::kOpVariable, {pointer, id, spv::kStorageInput});
  m.RemoveDecoration(id, spv::kDecLocation);
  m.AddDecoration({id, spv::kDecBuiltIn, builtIn});
  for (size_t i = 0; i < code.size(); ++i) {
    SpirvInstruction& ins = code[i];
    // An access chain points at a single component of the old type, which the conversion of whole
    // loaded values below cannot handle.
    if (ins.op == spv::kOpAccessChain && ins.words.size() >= 3 && ins.words[2] == id) {
      *why = "a screen position or face input must be read whole";
      return false;
    }
    if (ins.op != spv::kOpLoad || ins.words.size() < 3 || ins.words[2] != id) continue;
    const uint32_t oldType = ins.words[0];
    const uint32_t result = ins.words[1];
    const uint32_t loaded = m.NewId();
    // The load now yields the built-in's type under a fresh id, and the conversion produces the
    // old result id, so later instructions that use the value stay unchanged.
    ins.words[0] = newType;
    ins.words[1] = loaded;
    std::vector<SpirvInstruction> extra;
    // The callback may take new ids but must not insert into the module, since `ins` refers into
    // the vector and `i` indexes it. Types and constants it needs have to exist beforehand.
    if (!convert(oldType, loaded, result, &extra)) {
      *why = "a screen position or face input of an unsupported type";
      return false;
    }
    // This insertion invalidates `ins`. Advancing `i` by the number of added instructions keeps
    // the loop from scanning them.
    code.insert(code.begin() + static_cast<std::ptrdiff_t>(i) + 1, extra.begin(), extra.end());
    i += extra.size();
  }
  return true;
}

}  // namespace

bool LinkInterface(std::vector<uint32_t>* spirv, bool vertex, ConstantTableData* table,
                   std::vector<SemanticEntry>* semantics, std::string* why) {
  semantics->clear();
  SpirvModule m;
  if (!m.Parse(*spirv)) {
    *why = "the compiler produced no valid program";
    return false;
  }
  // The variables are copied out first because the loop below adds and removes decorations, which
  // shifts the instruction list and would break iteration over it.
  std::vector<Variable> vars;
  for (const SpirvInstruction& ins : m.instructions())
    if (ins.op == spv::kOpVariable && ins.words.size() >= 3)
      vars.push_back({ins.words[1], ins.words[2], ins.words[0]});
  const uint32_t set = vertex ? kVertexDescriptorSet : kPixelDescriptorSet;
  uint32_t vposId = 0, vposType = 0, vfaceId = 0;
  bool depthOut = false;
  uint32_t unusedSamplers = 0;
  for (const Variable& v : vars) {
    if (v.storage == spv::kStorageUniform || v.storage == spv::kStorageUniformConstant) {
      uint32_t binding = kConstantBinding;
      if (v.storage == spv::kStorageUniformConstant) {
        const std::string name = m.NameOf(v.id);
        // Samplers are matched to the constant table by name. Register s3 gets binding 1 + 3 = 4;
        // samplers missing from the table get 17, 18 and so on, beyond the binding 16 of s15.
        bool found = false;
        for (const ConstantInfo& c : table->constants)
          if (c.registerSet == D3DXRS_SAMPLER && c.name == name) {
            binding = kFirstSamplerBinding + c.registerIndex;
            found = true;
          }
        // A sampler the program never reads has no register; it sits past the used ones.
        if (!found) binding = kFirstSamplerBinding + 16 + unusedSamplers++;
      }
      // Any binding and set the compiler assigned must go first, or the variable would carry two
      // conflicting decorations of the same kind.
      m.RemoveDecoration(v.id, spv::kDecBinding);
      m.RemoveDecoration(v.id, spv::kDecDescriptorSet);
      m.AddDecoration({v.id, spv::kDecDescriptorSet, set});
      m.AddDecoration({v.id, spv::kDecBinding, binding});
      continue;
    }
    if (v.storage != spv::kStorageInput && v.storage != spv::kStorageOutput) continue;
    const std::string semantic = m.SemanticOf(v.id);
    if (semantic.empty()) continue;  // a built-in glslang made itself
    const bool output = v.storage == spv::kStorageOutput;
    BYTE usage, index;
    if (!ParseSemantic(semantic, &usage, &index)) {
      *why = "unknown semantic '" + semantic + "'";
      return false;
    }
    // The entry starts out as a built-in; only a branch that finds or sets a location replaces the
    // 0xFF marker.
    SemanticEntry e{static_cast<BYTE>(output ? 1 : 0), usage, index, kBuiltInLocation};
    auto setBuiltIn = [&](uint32_t builtIn) {
      m.RemoveDecoration(v.id, spv::kDecLocation);
      m.AddDecoration({v.id, spv::kDecBuiltIn, builtIn});
    };
    auto setLocation = [&](uint32_t location) {
      m.RemoveDecoration(v.id, spv::kDecLocation);
      m.AddDecoration({v.id, spv::kDecLocation, location});
      e.location = static_cast<BYTE>(location);
    };
    uint32_t location = 0;
    if (vertex && !output) {
      // Vertex inputs keep the compiler's locations; the table tells declarations where each one is.
      for (const SpirvInstruction& ins : m.instructions())
        if (ins.op == spv::kOpDecorate && ins.words.size() == 3 && ins.words[0] == v.id &&
            ins.words[1] == spv::kDecLocation)
          e.location = static_cast<BYTE>(ins.words[2]);
    } else if (vertex && usage == D3DDECLUSAGE_POSITION && index == 0) {
      setBuiltIn(spv::kBuiltInPosition);
    } else if (vertex && usage == D3DDECLUSAGE_PSIZE) {
      setBuiltIn(spv::kBuiltInPointSize);
    } else if (!vertex && output && usage == D3DDECLUSAGE_COLOR) {
      // A pixel shader's COLOR index is its render target number, so COLOR2 goes to location 2 and
      // not through the varying table, which starts colours at 10.
      setLocation(index);
    } else if (!vertex && output && usage == D3DDECLUSAGE_DEPTH) {
      setBuiltIn(spv::kBuiltInFragDepth);
      depthOut = true;
    } else if (!vertex && !output && usage == kUsageVPos) {
      // Only the id and type are remembered here. Retyping replaces the variable and edits its
      // loads, so it waits until this loop and the string removal are done.
      vposId = v.id;
      vposType = Pointee(m, v.pointerType);
    } else if (!vertex && !output && usage == kUsageVFace) {
      vfaceId = v.id;
    } else if (VaryingLocation(usage, index, &location)) {
      setLocation(location);
    } else {
      *why = "semantic '" + semantic + "' cannot be used here";
      return false;
    }
    semantics->push_back(e);
  }
  // Matrix storage as the program declares it, by member name of the constant block.
  for (const SpirvInstruction& ins : m.instructions()) {
    // The operands are structure id, member index and decoration. The same structure id and member
    // index in OpMemberName lead to the name, which is then looked up among the constants.
    if (ins.op != spv::kOpMemberDecorate || ins.words.size() < 3) continue;
    const uint32_t decoration = ins.words[2];
    if (decoration != 4 /* RowMajor */ && decoration != 5 /* ColMajor */) continue;
    for (const SpirvInstruction& n : m.instructions())
      if (n.op == 6 /* OpMemberName */ && n.words.size() >= 3 && n.words[0] == ins.words[0] &&
          n.words[1] == ins.words[1]) {
        const std::string name = SpirvModule::ReadString(n.words, 2);
        for (ConstantInfo& c : table->constants)
          if (c.name == name && c.registerSet != D3DXRS_SAMPLER) c.programRowMajor = decoration == 4;
      }
  }
  // Strings the Vulkan side need not see.
  auto& code = m.instructions();
  // This has to follow the variable loop, which reads the semantics from these strings. The
  // SPV_GOOGLE_ extensions are declared for such decorations and go with them; other extensions
  // stay.
  code.erase(std::remove_if(code.begin(), code.end(),
                            [](const SpirvInstruction& ins) {
                              if (ins.op == spv::kOpDecorateString || ins.op == spv::kOpMemberDecorateString)
                                return true;
                              if (ins.op != spv::kOpExtension) return false;
                              const std::string name = SpirvModule::ReadString(ins.words, 0);
                              return name.rfind("SPV_GOOGLE_", 0) == 0;
                            }),
             code.end());
  if (depthOut) {
    if (SpirvInstruction* entry = m.EntryPoint()) {
      // The function id is copied before the insertion below, which may move the instructions and
      // leave `entry` dangling. Operand 0 is the execution model, operand 1 the function.
      const uint32_t function = entry->words[1];
      size_t at = 0;
      for (size_t i = 0; i < code.size(); ++i)
        if (code[i].op == spv::kOpExecutionMode) at = i;
      // SPIR-V requires this mode when a shader writes FragDepth. It goes behind the last
      // execution mode to stay in that section of the module.
      m.Insert(at + 1, spv::kOpExecutionMode, {function, spv::kExecutionModeDepthReplacing});
    }
  }
  // Zero is never a valid SPIR-V id, so it can stand for "no such input".
  if (vfaceId) {
    const uint32_t boolType = m.TypeBool();
    // FrontFacing is a boolean while VFACE is read as a float whose sign tells the side, so the
    // select yields 1 for front faces and -1 for back faces.
    const uint32_t one = m.ConstantFloat(1.0f), minusOne = m.ConstantFloat(-1.0f);
    const uint32_t floatType = m.TypeFloat();
    auto convert = [&](uint32_t oldType, uint32_t loaded, uint32_t result,
                       std::vector<SpirvInstruction>* out) {
      if (oldType != floatType) return false;
      out->push_back({spv::kOpSelect, {oldType, result, loaded, one, minusOne}});
      return true;
    };
    if (!RetypeInput(m, vfaceId, boolType, spv::kBuiltInFrontFacing, convert, why)) return false;
  }
  if (vposId) {
    // Direct3D 9 gives the pixel's top-left corner; Vulkan the pixel's centre.
    const uint32_t floatType = m.TypeFloat();
    // For pixel (10, 20) FragCoord holds (10.5, 20.5), and subtracting the half gives (10, 20).
    // The four-component constant has zeros in z and w, so those pass through unchanged.
    const uint32_t vec4 = m.TypeVector(floatType, 4), vec2 = m.TypeVector(floatType, 2);
    const uint32_t half = m.ConstantFloat(0.5f), zero = m.ConstantFloat(0.0f);
    const uint32_t half2 = m.ConstantComposite(vec2, {half, half});
    const uint32_t half4 = m.ConstantComposite(vec4, {half, half, zero, zero});
    auto convert = [&](uint32_t oldType, uint32_t loaded, uint32_t result,
                       std::vector<SpirvInstruction>* out) {
      if (oldType == vec4) {
        out->push_back({spv::kOpFSub, {vec4, result, loaded, half4}});
        return true;
      }
      if (oldType != vec2) return false;
      const uint32_t xy = m.NewId();
      // FragCoord is loaded as four components, so a float2 input first takes x and y out of it.
      out->push_back({spv::kOpVectorShuffle, {vec2, xy, loaded, loaded, 0, 1}});
      out->push_back({spv::kOpFSub, {vec2, result, xy, half2}});
      return true;
    };
    // Checking the declared type here also catches an input that the program declares but never
    // loads.
    if (vposType != vec2 && vposType != vec4) {
      *why = "VPOS must be a float2 or float4";
      return false;
    }
    if (!RetypeInput(m, vposId, vec4, spv::kBuiltInFragCoord, convert, why)) return false;
  }
  *spirv = m.Words();
  return true;
}

// Each entry fills one DWORD from the low byte up. An output TEXCOORD3 (usage 5) at location 3
// becomes 0x03030501.
std::vector<DWORD> WriteSemanticTable(const std::vector<SemanticEntry>& entries) {
  std::vector<DWORD> out{kFourCCSemantics, static_cast<DWORD>(entries.size())};
  for (const SemanticEntry& e : entries)
    out.push_back(static_cast<DWORD>(e.output) | (static_cast<DWORD>(e.usage) << 8) |
                  (static_cast<DWORD>(e.usageIndex) << 16) | (static_cast<DWORD>(e.location) << 24));
  return out;
}

bool ReadSemanticTable(const DWORD* data, DWORD length, std::vector<SemanticEntry>* entries) {
  entries->clear();
  // The length test comes first so that neither header DWORD is read from a shorter block. The
  // stored count must match the block exactly, which also keeps the loop inside it.
  if (length < 2 || data[0] != kFourCCSemantics || data[1] != length - 2) return false;
  for (DWORD i = 0; i < data[1]; ++i) {
    const DWORD w = data[2 + i];
    entries->push_back({static_cast<BYTE>(w & 0xFF), static_cast<BYTE>((w >> 8) & 0xFF),
                        static_cast<BYTE>((w >> 16) & 0xFF), static_cast<BYTE>(w >> 24)});
  }
  return true;
}

}  // namespace dmx
