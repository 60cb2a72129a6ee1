// Parsing, editing and writing SPIR-V modules.
#include "d3dx9/shader/SpirvModule.h"

#include <cstring>

namespace dmx {

namespace {
// Holds a SPIR-V module as a flat instruction list between Parse, which splits the words, and
// Words, which joins them again. Edits work by linear search and insertion at a position computed
// from the current list, so the section order SPIR-V demands is kept without storing section
// boundaries. New ids come from the bound, which Words writes back into the header. Insertions and
// removals shift the list, so indices and instruction pointers obtained earlier must not be used
// afterwards.
constexpr uint32_t kMagic = 0x07230203u;
}  // namespace

// Covers module-level definitions, function parameters, variables and labels. Other instructions,
// such as OpLoad, report false here even though they produce a value, so Definition does not find
// their ids.
bool HasResult(uint32_t op, bool* hasType) {
  using namespace spv;
  *hasType = false;
  switch (op) {
    case kOpTypeBool:
    case kOpTypeInt:
    case kOpTypeFloat:
    case kOpTypeVector:
    case kOpTypeArray:
    case kOpTypeStruct:
    case kOpTypePointer:
    case kOpLabel:
    case 19:  // OpTypeVoid
    case 24:  // OpTypeMatrix
    case 25:  // OpTypeImage
    case 26:  // OpTypeSampler
    case 27:  // OpTypeSampledImage
    case 29:  // OpTypeRuntimeArray
    case 33:  // OpTypeFunction
    case 11:  // OpExtInstImport
    case 8:   // OpString
      return true;
    case kOpConstant:
    case kOpConstantComposite:
    case 41:  // OpConstantTrue
    case 42:  // OpConstantFalse
    case 46:  // OpConstantNull
    case 48:  // OpSpecConstantTrue
    case 49:  // OpSpecConstantFalse
    case 50:  // OpSpecConstant
    case 51:  // OpSpecConstantComposite
    case 52:  // OpSpecConstantOp
    case kOpFunction:
    case 55:  // OpFunctionParameter
    case kOpVariable:
      *hasType = true;
      return true;
    default:
      return false;
  }
}

bool SpirvModule::Parse(const std::vector<uint32_t>& words) {
  code_.clear();
  // The header is five words long, and word 3 is the id bound: all ids in the module are below it,
  // which makes it the next free id.
  if (words.size() < 5 || words[0] != kMagic) return false;
  header_.assign(words.begin(), words.begin() + 5);
  bound_ = words[3];
  size_t i = 5;
  while (i < words.size()) {
    const uint32_t count = words[i] >> 16;
    // The count includes the opcode word itself. A zero would keep the loop in place forever, and
    // a count past the end would read beyond the vector.
    if (count == 0 || i + count > words.size()) return false;
    SpirvInstruction ins{words[i] & 0xFFFFu,
                         std::vector<uint32_t>(words.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                               words.begin() + static_cast<std::ptrdiff_t>(i + count))};
    code_.push_back(std::move(ins));
    i += count;
  }
  return true;
}

// Needs a successful Parse before it, since `out[3]` relies on the five header words.
std::vector<uint32_t> SpirvModule::Words() const {
  std::vector<uint32_t> out = header_;
  out[3] = bound_;
  for (const SpirvInstruction& ins : code_) {
    // The opcode word is counted too: an OpDecorate with three operands starts with 0x00040047.
    out.push_back((static_cast<uint32_t>(ins.words.size() + 1) << 16) | ins.op);
    out.insert(out.end(), ins.words.begin(), ins.words.end());
  }
  return out;
}

size_t SpirvModule::GlobalEnd() const {
  for (size_t i = 0; i < code_.size(); ++i)
    if (code_[i].op == spv::kOpFunction) return i;
  return code_.size();
}

size_t SpirvModule::AnnotationEnd() const {
  size_t last = 0;
  bool any = false;
  for (size_t i = 0; i < code_.size(); ++i) {
    const uint32_t op = code_[i].op;
    // Names, sources, entry points and execution modes count as well, because decorations must
    // come after them even in a module that has none yet.
    if (op == spv::kOpDecorate || op == spv::kOpMemberDecorate || op == spv::kOpDecorateString ||
        op == spv::kOpMemberDecorateString || op == 332 /* OpDecorateId */ || op == spv::kOpName ||
        op == 6 /* OpMemberName */ || op == spv::kOpExecutionMode || op == spv::kOpEntryPoint ||
        op == 7 /* OpSourceExtension */ || op == 3 /* OpSource */ || op == 8 /* OpString */) {
      last = i;
      any = true;
    }
  }
  return any ? last + 1 : 0;
}

void SpirvModule::Insert(size_t at, uint32_t op, std::vector<uint32_t> words) {
  code_.insert(code_.begin() + static_cast<std::ptrdiff_t>(at), SpirvInstruction{op, std::move(words)});
}

uint32_t SpirvModule::AddGlobal(uint32_t op, std::vector<uint32_t> operandsAfterId, bool hasResultType,
                                uint32_t resultType) {
  const uint32_t id = NewId();
  std::vector<uint32_t> words;
  // Constants put their type before their id, while types start with the id itself.
  if (hasResultType) words.push_back(resultType);
  words.push_back(id);
  words.insert(words.end(), operandsAfterId.begin(), operandsAfterId.end());
  Insert(GlobalEnd(), op, std::move(words));
  return id;
}

// SPIR-V forbids declaring the same non-aggregate type twice, so the type methods search here
// before adding. The operand count must match too, and since types have no result type, word 0 is
// the id.
uint32_t SpirvModule::FindType(uint32_t op, const std::vector<uint32_t>& operandsAfterId) const {
  for (const SpirvInstruction& ins : code_) {
    if (ins.op != op || ins.words.size() != operandsAfterId.size() + 1) continue;
    if (std::equal(operandsAfterId.begin(), operandsAfterId.end(), ins.words.begin() + 1))
      return ins.words[0];
  }
  return 0;
}

uint32_t SpirvModule::TypeBool() {
  uint32_t id = FindType(spv::kOpTypeBool, {});
  return id ? id : AddGlobal(spv::kOpTypeBool, {});
}

uint32_t SpirvModule::TypeFloat() {
  uint32_t id = FindType(spv::kOpTypeFloat, {32});
  return id ? id : AddGlobal(spv::kOpTypeFloat, {32});
}

uint32_t SpirvModule::TypeInt(bool isSigned) {
  uint32_t id = FindType(spv::kOpTypeInt, {32, isSigned ? 1u : 0u});
  return id ? id : AddGlobal(spv::kOpTypeInt, {32, isSigned ? 1u : 0u});
}

uint32_t SpirvModule::TypeVector(uint32_t component, uint32_t count) {
  uint32_t id = FindType(spv::kOpTypeVector, {component, count});
  return id ? id : AddGlobal(spv::kOpTypeVector, {component, count});
}

uint32_t SpirvModule::TypePointer(uint32_t storage, uint32_t type) {
  uint32_t id = FindType(spv::kOpTypePointer, {storage, type});
  return id ? id : AddGlobal(spv::kOpTypePointer, {storage, type});
}

uint32_t SpirvModule::ConstantFloat(float value) {
  const uint32_t type = TypeFloat();
  uint32_t bits;
  // Comparing bit patterns keeps 0.0 and -0.0 apart, which a float comparison would merge.
  std::memcpy(&bits, &value, 4);
  for (const SpirvInstruction& ins : code_)
    if (ins.op == spv::kOpConstant && ins.words.size() == 3 && ins.words[0] == type && ins.words[2] == bits)
      return ins.words[1];
  return AddGlobal(spv::kOpConstant, {bits}, true, type);
}

uint32_t SpirvModule::ConstantInt(uint32_t value) {
  const uint32_t type = TypeInt(true);
  for (const SpirvInstruction& ins : code_)
    if (ins.op == spv::kOpConstant && ins.words.size() == 3 && ins.words[0] == type && ins.words[2] == value)
      return ins.words[1];
  return AddGlobal(spv::kOpConstant, {value}, true, type);
}

// Adds a new constant on each call without looking for an equal one. The parts must already be
// defined, as the constant goes behind them.
uint32_t SpirvModule::ConstantComposite(uint32_t type, const std::vector<uint32_t>& parts) {
  return AddGlobal(spv::kOpConstantComposite, parts, true, type);
}

std::string SpirvModule::ReadString(const std::vector<uint32_t>& words, size_t from) {
  std::string s;
  for (size_t i = from; i < words.size(); ++i)
    for (int b = 0; b < 4; ++b) {
      // Characters are packed from the low byte up, so 0x00534F50 reads as "POS". Without a
      // terminator the text ends with the operands.
      const char c = static_cast<char>((words[i] >> (8 * b)) & 0xFF);
      if (c == '\0') return s;
      s += c;
    }
  return s;
}

std::string SpirvModule::NameOf(uint32_t id) const {
  for (const SpirvInstruction& ins : code_)
    if (ins.op == spv::kOpName && !ins.words.empty() && ins.words[0] == id) return ReadString(ins.words, 1);
  return {};
}

// Gives an empty string once LinkInterface has stripped the decoration strings.
std::string SpirvModule::SemanticOf(uint32_t id) const {
  for (const SpirvInstruction& ins : code_)
    if (ins.op == spv::kOpDecorateString && ins.words.size() >= 2 && ins.words[0] == id &&
        ins.words[1] == spv::kDecUserSemantic)
      return ReadString(ins.words, 2);
  return {};
}

const SpirvInstruction* SpirvModule::Definition(uint32_t id) const {
  for (const SpirvInstruction& ins : code_) {
    bool hasType;
    if (!HasResult(ins.op, &hasType)) continue;
    // The id is the first operand, or the second when a result type precedes it.
    const size_t at = hasType ? 1 : 0;
    if (ins.words.size() > at && ins.words[at] == id) return &ins;
  }
  return nullptr;
}

void SpirvModule::RemoveDecoration(uint32_t id, uint32_t decoration) {
  // After an erase the next instruction sits at the same index, so `i` advances only when nothing
  // was removed. Member and string decorations are left alone.
  for (size_t i = 0; i < code_.size();) {
    const SpirvInstruction& ins = code_[i];
    if (ins.op == spv::kOpDecorate && ins.words.size() >= 2 && ins.words[0] == id &&
        ins.words[1] == decoration)
      code_.erase(code_.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
}

SpirvInstruction* SpirvModule::EntryPoint() {
  for (SpirvInstruction& ins : code_)
    if (ins.op == spv::kOpEntryPoint) return &ins;
  return nullptr;
}

void SpirvModule::AddInterface(uint32_t variable) {
  // Interface ids are the trailing operands of the entry point, so appending is enough.
  if (SpirvInstruction* e = EntryPoint()) e->words.push_back(variable);
}

void SpirvModule::AddCapability(uint32_t capability) {
  for (const SpirvInstruction& ins : code_)
    if (ins.op == spv::kOpCapability && ins.words.size() == 1 && ins.words[0] == capability) return;
  // Capabilities must come before everything else in a module, hence index 0.
  Insert(0, spv::kOpCapability, {capability});
}

}  // namespace dmx
