// Alpha test and clip planes spliced into the SPIR-V in front of the entry point's return.
#include "VulkanShaderPatch.h"

#include <d3d9types.h>

#include "VulkanPipelines.h"
#include "d3dx9/shader/SpirvModule.h"

namespace dmplat::d3d9 {

namespace spv = dmx::spv;
using dmx::SpirvInstruction;
using dmx::SpirvModule;

namespace {

// The variable decorated with `decoration` = `value` among the variables of `storage`; 0 when none.
uint32_t FindVariable(SpirvModule& m, uint32_t storage, uint32_t decoration, uint32_t value) {
  // Decorations name their target first, so each match leads back to a definition whose storage
  // class is then checked. That check matters because an input and an output may both have
  // Location 0.
  for (const SpirvInstruction& d : m.instructions()) {
    if (d.op != spv::kOpDecorate || d.words.size() != 3 || d.words[1] != decoration || d.words[2] != value)
      continue;
    const SpirvInstruction* v = m.Definition(d.words[0]);
    if (v && v->op == spv::kOpVariable && v->words[2] == storage) return d.words[0];
  }
  return 0;
}

// A push-constant block with one member of `memberType` at `offset`; returns the variable.
uint32_t PushBlock(SpirvModule& m, uint32_t memberType, uint32_t offset) {
  // The offset places the member inside the range shared by both stages: 0 for clip planes, 96 for
  // the alpha reference. Vulkan allows an entry point only one push-constant block, so the shader
  // must not use one of its own.
  const uint32_t block = m.AddGlobal(spv::kOpTypeStruct, {memberType});
  m.AddDecoration({block, spv::kDecBlock});
  m.AddMemberDecoration({block, 0, spv::kDecOffset, offset});
  const uint32_t pointer = m.TypePointer(spv::kStoragePushConstant, block);
  return m.AddGlobal(spv::kOpVariable, {spv::kStoragePushConstant}, true, pointer);
}

// Inserts `make(out)` in front of every return of the entry point; `make` may end the block itself.
template <class Make>
bool BeforeReturns(SpirvModule& m, Make make, std::string* why) {
  SpirvInstruction* entry = m.EntryPoint();
  if (!entry || entry->words.size() < 2) {
    *why = "no entry point";
    return false;
  }
  // An entry point's operands start with the execution model, followed by the function's id.
  const uint32_t function = entry->words[1];
  auto& code = m.instructions();
  bool inside = false, any = false;
  for (size_t i = 0; i < code.size(); ++i) {
    // Returns in helper functions must stay untouched, since the shader's outputs are not final
    // there.
    if (code[i].op == spv::kOpFunction) inside = code[i].words[1] == function;
    if (!inside || code[i].op != spv::kOpReturn) continue;
    std::vector<SpirvInstruction> extra;
    // Called anew for each return, because result ids must be unique in the module and the
    // inserted code cannot be shared.
    make(&extra);
    code.insert(code.begin() + static_cast<std::ptrdiff_t>(i), extra.begin(), extra.end());
    // Steps over the inserted code to the same return, which the loop then passes; otherwise it
    // would be found again and patched without end.
    i += extra.size();
    any = true;
  }
  if (!any) *why = "the entry point never returns";
  return any;
}

}  // namespace

bool AddAlphaTest(std::vector<uint32_t>* spirv, uint32_t func, std::string* why) {
  SpirvModule m;
  if (!m.Parse(*spirv)) {
    *why = "not a SPIR-V module";
    return false;
  }
  const uint32_t color = FindVariable(m, spv::kStorageOutput, spv::kDecLocation, 0);
  if (!color) return true;  // nothing to test
  // Types, constants and the block are declared before the insertion starts, as SPIR-V wants them
  // ahead of all functions. The lambda below only takes new ids and fills its list.
  const uint32_t f32 = m.TypeFloat(), vec4 = m.TypeVector(f32, 4), boolType = m.TypeBool();
  const uint32_t block = PushBlock(m, f32, kAlphaRefOffset);
  const uint32_t floatPointer = m.TypePointer(spv::kStoragePushConstant, f32);
  const uint32_t zero = m.ConstantInt(0);
  // Used for D3DCMP_NEVER: an alpha between 0 and 1 is not less than -1, so the comparison fails
  // for every such pixel.
  const uint32_t below = m.ConstantFloat(-1.0f);
  uint32_t op;
  // D3DCMP_ALWAYS has no case, so callers must leave the test off for it and not pass it in.
  switch (func) {
    case D3DCMP_LESS:
      op = spv::kOpFOrdLessThan;
      break;
    case D3DCMP_EQUAL:
      op = spv::kOpFOrdEqual;
      break;
    case D3DCMP_LESSEQUAL:
      op = spv::kOpFOrdLessThanEqual;
      break;
    case D3DCMP_GREATER:
      op = spv::kOpFOrdGreaterThan;
      break;
    case D3DCMP_NOTEQUAL:
      op = spv::kOpFOrdNotEqual;
      break;
    case D3DCMP_GREATEREQUAL:
      op = spv::kOpFOrdGreaterThanEqual;
      break;
    default:  // never: nothing passes
      op = spv::kOpFOrdLessThan;
      break;
  }
  const bool never = func == D3DCMP_NEVER;
  // Ends the current block with a branch, kills the pixel in one new block and opens a merge
  // block, which the original return then closes. The output must be a vec4 for the load to be
  // valid.
  auto make = [&](std::vector<SpirvInstruction>* out) {
    const uint32_t value = m.NewId(), alpha = m.NewId(), refPointer = m.NewId(), ref = m.NewId(),
                   pass = m.NewId(), kill = m.NewId(), merge = m.NewId();
    out->push_back({spv::kOpLoad, {vec4, value, color}});
    out->push_back({spv::kOpCompositeExtract, {f32, alpha, value, 3}});
    out->push_back({spv::kOpAccessChain, {floatPointer, refPointer, block, zero}});
    out->push_back({spv::kOpLoad, {f32, ref, refPointer}});
    // Ordered comparisons are false for NaN, so such an alpha is discarded. With GREATER and a
    // reference of 0.5, alpha 0.3 gives false and goes to the kill block.
    out->push_back({op, {boolType, pass, alpha, never ? below : ref}});
    // SPIR-V requires the merge instruction directly before the branch, so nothing may be put
    // between these two.
    out->push_back({spv::kOpSelectionMerge, {merge, 0}});
    out->push_back({spv::kOpBranchConditional, {pass, merge, kill}});
    out->push_back({spv::kOpLabel, {kill}});
    out->push_back({spv::kOpKill, {}});
    out->push_back({spv::kOpLabel, {merge}});
  };
  if (!BeforeReturns(m, make, why)) return false;
  *spirv = m.Words();
  return true;
}

bool AddClipPlanes(std::vector<uint32_t>* spirv, uint32_t mask, std::string* why) {
  SpirvModule m;
  if (!m.Parse(*spirv)) {
    *why = "not a SPIR-V module";
    return false;
  }
  // Position must be a variable decorated by itself; a position that is a member of a decorated
  // block is not found.
  const uint32_t position = FindVariable(m, spv::kStorageOutput, spv::kDecBuiltIn, spv::kBuiltInPosition);
  if (!position) {
    *why = "the vertex shader writes no position";
    return false;
  }
  std::vector<uint32_t> planes;
  for (uint32_t i = 0; i < 6; ++i)
    if (mask & (1u << i)) planes.push_back(i);
  // With no bit among the lowest six set, the module is left as it was.
  if (planes.empty()) return true;
  m.AddCapability(spv::kCapabilityClipDistance);
  const uint32_t f32 = m.TypeFloat(), vec4 = m.TypeVector(f32, 4);
  const uint32_t u32 = m.TypeInt(false);
  const uint32_t six = m.AddGlobal(spv::kOpConstant, {6}, true, u32);
  // Only enabled planes get a clip distance, because each element of the declared array takes part
  // in clipping and must be written.
  const uint32_t count = m.AddGlobal(spv::kOpConstant, {static_cast<uint32_t>(planes.size())}, true, u32);
  const uint32_t planeArray = m.AddGlobal(spv::kOpTypeArray, {vec4, six});
  // Matches the 16 bytes per plane that kClipPlaneBytes reserves. All six planes keep their place
  // in the block, whichever are enabled.
  m.AddDecoration({planeArray, 6 /* ArrayStride */, 16});
  const uint32_t block = PushBlock(m, planeArray, 0);
  const uint32_t distances = m.AddGlobal(spv::kOpTypeArray, {f32, count});
  const uint32_t distancePointer = m.TypePointer(spv::kStorageOutput, distances);
  const uint32_t clip = m.AddGlobal(spv::kOpVariable, {spv::kStorageOutput}, true, distancePointer);
  m.AddDecoration({clip, spv::kDecBuiltIn, spv::kBuiltInClipDistance});
  // An output variable must be listed in the entry point's interface, or the module is not valid.
  m.AddInterface(clip);
  const uint32_t planePointer = m.TypePointer(spv::kStoragePushConstant, vec4);
  const uint32_t outFloat = m.TypePointer(spv::kStorageOutput, f32);
  const uint32_t zero = m.ConstantInt(0);
  std::vector<uint32_t> indices;
  for (uint32_t i = 0; i < 6; ++i) indices.push_back(m.ConstantInt(i));
  auto make = [&](std::vector<SpirvInstruction>* out) {
    const uint32_t pos = m.NewId();
    out->push_back({spv::kOpLoad, {vec4, pos, position}});
    // Distances are packed while planes keep their index: mask 5 writes distance 0 from plane 0
    // and distance 1 from plane 2.
    for (uint32_t k = 0; k < planes.size(); ++k) {
      const uint32_t pp = m.NewId(), plane = m.NewId(), dist = m.NewId(), dp = m.NewId();
      out->push_back({spv::kOpAccessChain, {planePointer, pp, block, zero, indices[planes[k]]}});
      out->push_back({spv::kOpLoad, {vec4, plane, pp}});
      // A negative dot product puts the vertex on the clipped side of the plane. The position was
      // loaded just before the return, so it is the shader's final value.
      out->push_back({spv::kOpDot, {f32, dist, pos, plane}});
      out->push_back({spv::kOpAccessChain, {outFloat, dp, clip, indices[k]}});
      out->push_back({spv::kOpStore, {dp, dist}});
    }
  };
  if (!BeforeReturns(m, make, why)) return false;
  *spirv = m.Words();
  return true;
}

}  // namespace dmplat::d3d9
