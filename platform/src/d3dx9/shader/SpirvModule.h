// A SPIR-V module as a list of instructions that can be edited: found by opcode, removed, inserted at the
// end of their section, with fresh ids. Enough for the interface rewrites the compiler and the Vulkan back
// end make; no validation beyond the word counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dmx {

namespace spv {
enum Op : uint32_t {
  kOpName = 5,
  kOpExtension = 10,
  kOpEntryPoint = 15,
  kOpExecutionMode = 16,
  kOpCapability = 17,
  kOpTypeBool = 20,
  kOpTypeInt = 21,
  kOpTypeFloat = 22,
  kOpTypeVector = 23,
  kOpTypeArray = 28,
  kOpTypeStruct = 30,
  kOpTypePointer = 32,
  kOpConstant = 43,
  kOpConstantComposite = 44,
  kOpFunction = 54,
  kOpFunctionEnd = 56,
  kOpVariable = 59,
  kOpLoad = 61,
  kOpStore = 62,
  kOpAccessChain = 65,
  kOpDecorate = 71,
  kOpMemberDecorate = 72,
  kOpVectorShuffle = 79,
  kOpCompositeExtract = 81,
  kOpFSub = 131,
  kOpDot = 148,
  kOpLogicalOr = 166,
  kOpLogicalAnd = 167,
  kOpLogicalNot = 168,
  kOpSelect = 169,
  kOpFOrdEqual = 180,
  kOpFOrdNotEqual = 182,
  kOpFOrdLessThan = 184,
  kOpFOrdGreaterThan = 186,
  kOpFOrdLessThanEqual = 188,
  kOpFOrdGreaterThanEqual = 190,
  kOpSelectionMerge = 247,
  kOpLabel = 248,
  kOpBranch = 249,
  kOpBranchConditional = 250,
  kOpKill = 252,
  kOpReturn = 253,
  kOpDecorateString = 5632,
  kOpMemberDecorateString = 5633,
};
enum Decoration : uint32_t {
  kDecBlock = 2,
  kDecBuiltIn = 11,
  kDecLocation = 30,
  kDecBinding = 33,
  kDecDescriptorSet = 34,
  kDecOffset = 35,
  kDecUserSemantic = 5635,
  kDecCounterBuffer = 5634,
};
enum BuiltIn : uint32_t {
  kBuiltInPosition = 0,
  kBuiltInPointSize = 1,
  kBuiltInClipDistance = 3,
  kBuiltInFragCoord = 15,
  kBuiltInFrontFacing = 17,
  kBuiltInFragDepth = 22,
};
enum Storage : uint32_t {
  kStorageUniformConstant = 0,
  kStorageInput = 1,
  kStorageUniform = 2,
  kStorageOutput = 3,
  kStoragePushConstant = 9,
};
constexpr uint32_t kCapabilityClipDistance = 32;
constexpr uint32_t kExecutionModeDepthReplacing = 12;
}  // namespace spv

struct SpirvInstruction {
  uint32_t op;
  std::vector<uint32_t> words;  // the operands, without the opcode word
};

class SpirvModule {
 public:
  // False when the words are not a SPIR-V module.
  bool Parse(const std::vector<uint32_t>& words);
  std::vector<uint32_t> Words() const;

  std::vector<SpirvInstruction>& instructions() { return code_; }
  uint32_t NewId() { return bound_++; }
  // Index of the first function: the end of the global section.
  size_t GlobalEnd() const;
  // Index just after the last decoration (or after the names when there is none).
  size_t AnnotationEnd() const;
  void Insert(size_t at, uint32_t op, std::vector<uint32_t> words);
  // Appends a global (type, constant, variable) at the end of the global section.
  uint32_t AddGlobal(uint32_t op, std::vector<uint32_t> operandsAfterId, bool hasResultType = false,
                     uint32_t resultType = 0);
  void AddDecoration(std::vector<uint32_t> words) {
    Insert(AnnotationEnd(), spv::kOpDecorate, std::move(words));
  }
  void AddMemberDecoration(std::vector<uint32_t> words) {
    Insert(AnnotationEnd(), spv::kOpMemberDecorate, std::move(words));
  }
  // Types and constants, found or added.
  uint32_t TypeBool();
  uint32_t TypeFloat();
  uint32_t TypeInt(bool isSigned);
  uint32_t TypeVector(uint32_t component, uint32_t count);
  uint32_t TypePointer(uint32_t storage, uint32_t type);
  uint32_t ConstantFloat(float value);
  uint32_t ConstantInt(uint32_t value);  // 32-bit signed int type
  uint32_t ConstantComposite(uint32_t type, const std::vector<uint32_t>& parts);
  // The name given by OpName, empty when none.
  std::string NameOf(uint32_t id) const;
  // The decoration strings (UserSemantic) of an id, empty when none.
  std::string SemanticOf(uint32_t id) const;
  // The result-id instruction defining `id`, nullptr when none.
  const SpirvInstruction* Definition(uint32_t id) const;
  // Removes every decoration of `id` with this kind.
  void RemoveDecoration(uint32_t id, uint32_t decoration);
  // The entry point instruction (the first one).
  SpirvInstruction* EntryPoint();
  void AddInterface(uint32_t variable);
  void AddCapability(uint32_t capability);
  static std::string ReadString(const std::vector<uint32_t>& words, size_t from);

 private:
  uint32_t FindType(uint32_t op, const std::vector<uint32_t>& operandsAfterId) const;
  std::vector<uint32_t> header_;
  uint32_t bound_ = 0;
  std::vector<SpirvInstruction> code_;
};

// Whether the instruction has a result type and a result id, and where they sit.
bool HasResult(uint32_t op, bool* hasType);

}  // namespace dmx
