// HLSL through glslang, messages in the D3DX form, the constant table from glslang's reflection.
#define ENABLE_HLSL 1
#include "d3dx9/shader/HlslCompiler.h"

#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>

#include "d3dx9/shader/ShaderModel.h"
#include "d3dx9/shader/ShaderTokens.h"
#include "d3dx9/shader/SpirvInterface.h"

namespace dmx {

namespace {

// Compiles HLSL text to SPIR-V with glslang and wraps the result in a Direct3D 9 style token
// stream. CompileHlsl drives the rest: it parses and links, turns a failed log into diagnostics,
// reads the constants by reflection, gives them registers, generates code and hands the pieces to
// BuildContainer. The steps feed one another: registers must be settled before the model check and
// before sampler bindings are derived, and the SPIR-V must have its last form before it is packed.
// The work in glslang runs under one process-wide mutex, held from before parsing until
// CompileHlsl returns.
std::mutex& CompileMutex() {
  static std::mutex m;
  return m;
}

// call_once lets racing threads share a single InitializeProcess call, and the losers wait until
// it has finished. glslang needs this before a TShader is built.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
}

// Diagnostic::Format prints these after an X with four digits, so 3000 reads as "error X3000".
constexpr int kErrGeneric = 3000;
constexpr int kErrRedefinition = 3003;
constexpr int kErrUndeclared = 3004;
constexpr int kErrOverload = 3013;
constexpr int kErrConversion = 3017;
constexpr int kErrEntry = 3501;
constexpr int kErrProfile = 3507;
constexpr int kErrRegisters = 4500;

// #include through an ID3DXInclude.
class IncludeBridge : public glslang::TShader::Includer {
 public:
  explicit IncludeBridge(LPD3DXINCLUDE include) : include_(include) {}
  // The includer's name and depth are dropped, and the handler gets a null parent. With
  // FolderInclude, names therefore resolve against its starting folder.
  IncludeResult* includeLocal(const char* name, const char*, size_t) override {
    return Open(D3DXINC_LOCAL, name);
  }
  IncludeResult* includeSystem(const char* name, const char*, size_t) override {
    return Open(D3DXINC_SYSTEM, name);
  }
  // Pairs with Open: userData is the handler's own pointer, so Close gets back what the handler
  // returned. Open answers null on failure, hence the null test.
  void releaseInclude(IncludeResult* result) override {
    if (!result) return;
    include_->Close(result->userData);
    delete result;
  }

 private:
  IncludeResult* Open(D3DXINCLUDE_TYPE type, const char* name) {
    if (!include_) return nullptr;
    LPCVOID data = nullptr;
    UINT bytes = 0;
    // Null data with a nonzero size counts as a failure, while null data of size zero passes as an
    // empty file.
    if (FAILED(include_->Open(type, name, nullptr, &data, &bytes)) || (!data && bytes)) return nullptr;
    // The result points into the handler's buffer without copying it, so the file must stay open
    // until releaseInclude.
    return new IncludeResult(name, static_cast<const char*>(data), data ? bytes : 0, const_cast<void*>(data));
  }
  LPD3DXINCLUDE include_;
};

// Entry n holds line n + 1. The loop runs one step past the end to flush the last line, so empty
// text gives one empty line and "a\n" gives "a" and an empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      std::string l = text.substr(start, i - start);
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(l);
      start = i + 1;
    }
  }
  return lines;
}

bool IsWordChar(char c) {
  // The cast matters: isalnum is undefined for negative values, which a plain char can hold for
  // non-ASCII bytes.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// 1-based column of the token on the line: as a whole word for names, else as text; 0 when absent.
int FindColumn(const std::string& line, const std::string& token) {
  if (token.empty()) return 0;
  bool word = IsWordChar(token.front());
  size_t at = 0;
  // Searching for "a" in "saw = a;" first hits index 1, where both neighbours are word characters,
  // so the search resumes at index 2 and the match at index 6 gives column 7.
  while ((at = line.find(token, at)) != std::string::npos) {
    bool before = at == 0 || !IsWordChar(line[at - 1]);
    bool after = at + token.size() >= line.size() || !IsWordChar(line[at + token.size()]);
    if (!word || (before && after)) return static_cast<int>(at) + 1;
    ++at;
  }
  return 0;
}

int FirstNonBlank(const std::string& line) {
  size_t at = line.find_first_not_of(" \t");
  // A blank line gives column 1, so a diagnostic still has a valid position.
  return at == std::string::npos ? 1 : static_cast<int>(at) + 1;
}

// The line is numbered in the text given to glslang, before the source map is applied. The token
// stays empty when the message quotes none.
struct RawError {
  int line;
  std::string token;
  std::string text;
};

// glslang writes "ERROR: <name>:<line>: '<token>' : <text>" and, for parse failures,
// "<name>(<line>): error at column <n>, HLSL parsing failed.".
void ConvertMessages(const std::string& log, const std::string& name, const std::string& entry,
                     const std::vector<std::string>& source, const std::vector<SourcePos>* map,
                     std::vector<Diagnostic>* out) {
  // The log is sorted into three lists before anything is reported, because the column for an
  // error may stand on a different log line from the error itself.
  std::vector<RawError> raw;
  std::vector<std::pair<int, int>> parseColumns;
  std::vector<std::string> unplaced;
  for (const std::string& l : SplitLines(log)) {
    std::string prefix = name + "(";
    if (l.compare(0, prefix.size(), prefix) == 0) {
      int line = std::atoi(l.c_str() + prefix.size());
      size_t at = l.find("error at column ");
      // 16 is the length of "error at column ", so atoi starts at the number.
      if (at != std::string::npos) parseColumns.push_back({line, std::atoi(l.c_str() + at + 16)});
      continue;
    }
    // Lines without this prefix produce no diagnostic.
    if (l.compare(0, 7, "ERROR: ") != 0) continue;
    std::string body = l.substr(7);
    std::string head = name + ":";
    if (body.compare(0, head.size(), head) == 0) {
      size_t p = head.size();
      int line = std::atoi(body.c_str() + p);
      size_t colon = body.find(": ", p);
      std::string rest = colon == std::string::npos ? "" : body.substr(colon + 2);
      RawError e{line, "", rest};
      if (!rest.empty() && rest[0] == '\'') {
        // For "'foo' : undeclared identifier" the closing mark is at index 4, so the token is
        // "foo" and the text starts at index 8. Without the mark, the whole rest stays as the
        // text.
        size_t close = rest.find("' : ", 1);
        if (close != std::string::npos) {
          e.token = rest.substr(1, close - 1);
          e.text = rest.substr(close + 4);
        }
      }
      while (!e.text.empty() && e.text.back() == ' ') e.text.pop_back();
      raw.push_back(e);
    } else if (body.find("compilation errors") == std::string::npos &&
               body.find("No code generated") == std::string::npos) {
      unplaced.push_back(body);
    }
  }
  // Maps a line of the preprocessed text back to its file and line. A line outside the map, or a
  // missing map, keeps the request's name and number; the column is never remapped.
  auto place = [&](int line, int col, int code, const std::string& text) {
    Diagnostic d{name, line, col, code, text};
    if (map && line >= 1 && static_cast<size_t>(line) <= map->size()) {
      d.file = (*map)[line - 1].file;
      d.line = (*map)[line - 1].line;
    }
    out->push_back(d);
  };
  for (const RawError& e : raw) {
    // A line number outside the source yields an empty string, which ends up as column 1.
    std::string srcLine =
        e.line >= 1 && static_cast<size_t>(e.line) <= source.size() ? source[e.line - 1] : "";
    // The column comes from the quoted token if it is on the line, else from a parse failure on
    // the same line, else from the first non-blank character.
    int col = FindColumn(srcLine, e.token);
    if (!col)
      for (auto& pc : parseColumns)
        if (pc.first == e.line) col = pc.second;
    if (!col) col = FirstNonBlank(srcLine);
    int code = kErrGeneric;
    std::string text;
    // The tests are substring matches on glslang's wording and the first match wins, so a change
    // in that wording drops an error to the generic code.
    if (e.text.find("unknown variable") != std::string::npos ||
        e.text.find("undeclared identifier") != std::string::npos) {
      code = kErrUndeclared;
      text = "undeclared identifier '" + e.token + "'";
    } else if (e.text.find("redefinition") != std::string::npos) {
      code = kErrRedefinition;
      text = "redefinition of '" + e.token + "'";
    } else if (e.text.find("no matching overloaded function") != std::string::npos) {
      code = kErrOverload;
      text = "'" + e.token + "': no matching overloaded function found";
    } else if (e.text.find("cannot convert") != std::string::npos) {
      code = kErrConversion;
      text = e.text;
    } else if (e.text == "Expected") {
      // The exact comparison with "Expected" depends on the trailing blanks having been stripped
      // when the log was read.
      text = "syntax error: expected " + e.token;
    } else {
      text = e.token.empty() ? e.text : e.text + ": '" + e.token + "'";
    }
    place(e.line, col, code, text);
  }
  for (const std::string& u : unplaced) {
    if (u.find("entry point") != std::string::npos || u.find("Entry point") != std::string::npos)
      place(1, 1, kErrEntry, "'" + entry + "': entrypoint not found");
    else
      place(1, 1, kErrGeneric, u);
  }
  // Covers logs in which parse failures were the sole information. It relies on the list being
  // empty on entry, and reports the first failure alone.
  if (out->empty() && !parseColumns.empty()) {
    int line = parseColumns.front().first;
    place(line, parseColumns.front().second, kErrGeneric, "syntax error");
  }
}

D3DXPARAMETER_TYPE SamplerType(const glslang::TType& t) {
  switch (t.getSampler().dim) {
    case glslang::Esd1D:
      return D3DXPT_SAMPLER1D;
    case glslang::Esd2D:
      return D3DXPT_SAMPLER2D;
    case glslang::Esd3D:
      return D3DXPT_SAMPLER3D;
    case glslang::EsdCube:
      return D3DXPT_SAMPLERCUBE;
    // Other dimensions fall back to the untyped sampler instead of failing.
    default:
      return D3DXPT_SAMPLER;
  }
}

// Gives every constant its registers: explicit register(cN)/register(sN) first, the rest in declaration
// order into the first free run. Returns false when explicit ranges collide.
bool AssignRegisters(std::vector<ConstantInfo>& constants, const std::vector<int>& explicitIndex,
                     std::string* why) {
  // Float and sampler registers are tracked apart, so c0 and s0 do not collide. Entries are start
  // and count.
  std::vector<std::pair<UINT, UINT>> usedFloat, usedSampler;
  auto overlaps = [](const std::vector<std::pair<UINT, UINT>>& used, UINT at, UINT n) {
    for (auto& u : used)
      if (at < u.first + u.second && u.first < at + n) return true;
    return false;
  };
  // Explicit registers are placed in a pass of their own, since a later declaration may claim a
  // register that an earlier, unplaced constant would otherwise take.
  for (size_t i = 0; i < constants.size(); ++i) {
    if (explicitIndex[i] < 0) continue;
    ConstantInfo& c = constants[i];
    auto& used = c.registerSet == D3DXRS_SAMPLER ? usedSampler : usedFloat;
    c.registerIndex = static_cast<UINT>(explicitIndex[i]);
    if (overlaps(used, c.registerIndex, c.registerCount)) {
      *why = "register of '" + c.name + "' overlaps another constant";
      return false;
    }
    used.push_back({c.registerIndex, c.registerCount});
  }
  for (size_t i = 0; i < constants.size(); ++i) {
    if (explicitIndex[i] >= 0) continue;
    ConstantInfo& c = constants[i];
    auto& used = c.registerSet == D3DXRS_SAMPLER ? usedSampler : usedFloat;
    // With c2 taken, a constant of four registers is tried at 0, 1 and 2 and lands at c3. A
    // following one of one register still gets c0, so gaps are filled.
    UINT at = 0;
    while (overlaps(used, at, c.registerCount)) ++at;
    c.registerIndex = at;
    used.push_back({at, c.registerCount});
  }
  return true;
}

}  // namespace

DWORD ProfileVersion(const std::string& profile) {
  // Several names share a token, such as vs_2_a and vs_2_sw, so the token can't be turned back
  // into a profile. Matching is exact and case-sensitive.
  static const struct {
    const char* name;
    DWORD token;
  } kProfiles[] = {{"vs_1_1", 0xFFFE0101},  {"vs_2_0", 0xFFFE0200}, {"vs_2_a", 0xFFFE0201},
                   {"vs_2_sw", 0xFFFE0201}, {"vs_3_0", 0xFFFE0300}, {"ps_1_1", 0xFFFF0101},
                   {"ps_1_2", 0xFFFF0102},  {"ps_1_3", 0xFFFF0103}, {"ps_1_4", 0xFFFF0104},
                   {"ps_2_0", 0xFFFF0200},  {"ps_2_a", 0xFFFF0201}, {"ps_2_b", 0xFFFF0201},
                   {"ps_2_sw", 0xFFFF0201}, {"ps_3_0", 0xFFFF0300}};
  for (auto& p : kProfiles)
    if (profile == p.name) return p.token;
  return 0;
}

std::vector<DWORD> BuildContainer(DWORD version, const ConstantTableData& table,
                                  const std::vector<DWORD>& spirv,
                                  const std::vector<SemanticEntry>& semantics) {
  std::vector<DWORD> out{version};
  auto comment = [&out](const std::vector<DWORD>& payload) {
    // The payload length in DWORDs sits from bit 16 upwards: 10 words add 0xA0000. That field
    // limits a payload's size.
    out.push_back(kCommentToken | (static_cast<DWORD>(payload.size()) << 16));
    out.insert(out.end(), payload.begin(), payload.end());
  };
  comment(WriteConstantTable(table));
  // The program in pieces that fit a comment: FourCC, piece index, words.
  const size_t room = kMaxCommentLength - 2;
  // Rounds up: if room were 100, 250 words would need (250 + 99) / 100 = 3 pieces, the last
  // holding 50. An empty program still gets one piece, with index 0.
  size_t pieces = spirv.empty() ? 1 : (spirv.size() + room - 1) / room;
  for (size_t i = 0; i < pieces; ++i) {
    std::vector<DWORD> payload{kFourCCProgram, static_cast<DWORD>(i)};
    size_t from = i * room, to = std::min(spirv.size(), from + room);
    payload.insert(payload.end(), spirv.begin() + static_cast<std::ptrdiff_t>(from),
                   spirv.begin() + static_cast<std::ptrdiff_t>(to));
    comment(payload);
  }
  comment(WriteRegisterMap(table));
  comment(WriteSemanticTable(semantics));
  out.push_back(kEndToken);
  return out;
}

// The SPIR-V entry point of every program is called "main", whatever the source function is called
// ("VS", "PS" in effect files), so a renderer starts each stage by that one name.
static void NameEntryPointMain(std::vector<unsigned int>* spirv) {
  std::vector<unsigned int>& words = *spirv;
  const unsigned int kOpEntryPoint = 15;
  // A SPIR-V module starts with five header words; instructions follow, with their word count in
  // the high half of the first word and the opcode in the low half.
  for (size_t at = 5; at < words.size();) {
    const unsigned int count = words[at] >> 16;
    // A zero count would loop forever and an overlong one would read past the end, so either stops
    // the walk.
    if (count == 0 || at + count > words.size()) return;
    if ((words[at] & 0xFFFF) == kOpEntryPoint && count >= 4) {
      // Words: model, function id, the name (nul-terminated, padded to whole words), interface ids.
      size_t nameEnd = at + 3;
      // Finds the name's last word, the first with a zero byte in it. "VS" fits in one word,
      // 0x00005356, whose upper bytes are zero.
      while (nameEnd < at + count && (words[nameEnd] >> 24) != 0 && (words[nameEnd] & 0xFF) != 0 &&
             ((words[nameEnd] >> 8) & 0xFF) != 0 && ((words[nameEnd] >> 16) & 0xFF) != 0)
        ++nameEnd;
      if (nameEnd >= at + count) return;
      std::vector<unsigned int> rebuilt(words.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                        words.begin() + static_cast<std::ptrdiff_t>(at) + 3);
      // Characters are packed lowest byte first. Four letters fill the word, so the terminator
      // needs a word of its own.
      rebuilt.push_back(0x6E69616D);  // "main"
      rebuilt.push_back(0);           // its terminating nul
      rebuilt.insert(rebuilt.end(), words.begin() + static_cast<std::ptrdiff_t>(nameEnd) + 1,
                     words.begin() + static_cast<std::ptrdiff_t>(at + count));
      // The extra one is the leading word itself. "VS" with two interface ids takes 6 words, and
      // as "main" it takes 7.
      const unsigned int newCount = static_cast<unsigned int>(rebuilt.size() + 1);
      rebuilt.insert(rebuilt.begin(), (newCount << 16) | kOpEntryPoint);
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(at),
                  words.begin() + static_cast<std::ptrdiff_t>(at + count));
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), rebuilt.begin(), rebuilt.end());
      // Steps by the new length, since the old one no longer matches the distance to the next
      // instruction.
      at += newCount;
      continue;
    }
    at += count;
  }
}

bool CompileHlsl(const HlslRequest& request, HlslResult* result) {
  // Cleared up front, so a failed compile leaves no tokens. The table, however, may be partly
  // filled after a late failure.
  result->tokens.clear();
  result->errors.clear();
  result->table = ConstantTableData();
  DWORD version = ProfileVersion(request.profile);
  if (!version) {
    result->errors.push_back({request.name, 1, 1, kErrProfile, "invalid target '" + request.profile + "'"});
    return false;
  }
  // The 64 MiB limit also keeps the length within the int that glslang takes below.
  if (request.source.size() > (64u << 20)) {
    result->errors.push_back({request.name, 1, 1, kErrGeneric, "source too large"});
    return false;
  }
  InitOnce();
  std::lock_guard<std::mutex> lock(CompileMutex());
  EShLanguage stage = IsVertexVersion(version) ? EShLangVertex : EShLangFragment;
  std::string preamble;
  // The list ends at an entry with a null Name. A null Definition defines the macro as empty.
  for (const D3DXMACRO* d = request.defines; d && d->Name; ++d)
    preamble += std::string("#define ") + d->Name + " " + (d->Definition ? d->Definition : "") + "\n";

  // The shader keeps pointers to the text, length, names and preamble, so these locals must live
  // until parse is done.
  glslang::TShader shader(stage);
  const char* text = request.source.c_str();
  int length = static_cast<int>(request.source.size());
  // glslang prefixes its messages with this name, and ConvertMessages looks for the same prefix.
  const char* names[] = {request.name.c_str()};
  shader.setStringsWithLengthsAndNames(&text, &length, names, 1);
  shader.setPreamble(preamble.c_str());
  shader.setEntryPoint(request.entry.c_str());
  // For Vulkan: the semantics travel with the program so that LinkInterface can place them.
  shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  shader.setEnvTargetHlslFunctionality1();
  shader.setHlslIoMapping(true);
  EShMessages messages = static_cast<EShMessages>(EShMsgReadHlsl | EShMsgHlslDX9Compatible | EShMsgSpvRules |
                                                  EShMsgHlslOffsets | EShMsgSuppressWarnings);
  IncludeBridge includer(request.include);
  std::vector<std::string> lines = SplitLines(request.source);
  bool ok = shader.parse(GetDefaultResources(), 100, false, messages, includer);
  // Declared after the shader so that it is destroyed first, as glslang requires of a linked
  // program.
  glslang::TProgram program;
  if (ok) {
    program.addShader(&shader);
    ok = program.link(messages);
    if (ok) ok = program.mapIO();
  }
  if (!ok) {
    std::string log = shader.getInfoLog();
    log += program.getInfoLog();
    ConvertMessages(log, request.name, request.entry, lines, request.lines, &result->errors);
    // Guarantees that a failed compile carries at least one error, even if nothing in the log was
    // recognised.
    if (result->errors.empty())
      result->errors.push_back({request.name, 1, 1, kErrGeneric, "compilation failed"});
    return false;
  }
  glslang::TIntermediate* intermediate = program.getIntermediate(stage);
  // A successful link doesn't prove that the entry function exists, so that is checked separately.
  if (!intermediate || !intermediate->getTreeRoot() || intermediate->getNumEntryPoints() == 0) {
    result->errors.push_back(
        {request.name, 1, 1, kErrEntry, "'" + request.entry + "': entrypoint not found"});
    return false;
  }
  program.buildReflection(EShReflectionDefault);

  bool rowMajorDefault = (request.flags & D3DXSHADER_PACKMATRIX_ROWMAJOR) != 0;
  ConstantTableData& table = result->table;
  table.version = version;
  table.target = request.profile;
  std::vector<int> explicitIndex;
  for (int i = 0; i < program.getNumUniformVariables(); ++i) {
    const glslang::TObjectReflection& u = program.getUniform(i);
    const glslang::TType* t = u.getType();
    // Skipping here adds to neither list, which keeps constants and explicitIndex parallel.
    if (!t) continue;
    ConstantInfo c;
    c.name = u.name;
    int explicitReg = -1;
    glslang::TBasicType basic = t->getBasicType();
    if (basic == glslang::EbtSampler) {
      c.registerSet = D3DXRS_SAMPLER;
      c.parameterClass = D3DXPC_OBJECT;
      c.type = SamplerType(*t);
      c.rows = c.columns = 1;
      if (t->getQualifier().hasBinding()) explicitReg = static_cast<int>(t->getQualifier().layoutBinding);
      c.binding = u.getBinding();
    } else if (basic == glslang::EbtFloat || basic == glslang::EbtInt || basic == glslang::EbtUint ||
               basic == glslang::EbtBool || basic == glslang::EbtFloat16 || basic == glslang::EbtDouble) {
      // Integers and booleans share the float register set too; their own type survives in c.type.
      c.registerSet = D3DXRS_FLOAT4;
      c.type = basic == glslang::EbtBool                                 ? D3DXPT_BOOL
               : (basic == glslang::EbtInt || basic == glslang::EbtUint) ? D3DXPT_INT
                                                                         : D3DXPT_FLOAT;
      if (t->isMatrix()) {
        // glslang keeps an HLSL RxC matrix as R columns of C components.
        c.rows = static_cast<UINT>(t->getMatrixCols());
        c.columns = static_cast<UINT>(t->getMatrixRows());
        // Because of that transposed form, glslang's column-major mark stands for row_major in the
        // source. The request flag applies where the matrix has no mark of its own.
        bool rowMajor = t->getQualifier().layoutMatrix == glslang::ElmColumnMajor ||
                        (rowMajorDefault && t->getQualifier().layoutMatrix == glslang::ElmNone);
        c.parameterClass = rowMajor ? D3DXPC_MATRIX_ROWS : D3DXPC_MATRIX_COLUMNS;
      } else if (t->isVector()) {
        c.rows = 1;
        c.columns = static_cast<UINT>(t->getVectorSize());
        c.parameterClass = D3DXPC_VECTOR;
      } else {
        c.parameterClass = D3DXPC_SCALAR;
      }
      // A register spans 16 bytes, so byte offset 80 means c5.
      if (t->getQualifier().hasOffset()) explicitReg = t->getQualifier().layoutOffset / 16;
      c.bufferOffset = u.offset;
      c.arrayStride = u.arrayStride;
      c.matrixStride = t->isMatrix() ? 16 : 0;
      // Records glslang's own layout mark, without the swap made for parameterClass above.
      c.programRowMajor = t->getQualifier().layoutMatrix == glslang::ElmRowMajor;
    } else {
      result->errors.push_back(
          {request.name, 1, 1, kErrGeneric, "unsupported constant type of '" + c.name + "'"});
      return false;
    }
    if (t->isArray()) {
      // Tells an array of one element from a plain constant. An unsized array counts as one
      // element.
      c.hasElements = true;
      c.elements = static_cast<UINT>(std::max(1, t->getOuterArraySize()));
    }
    // Must follow the class, rows, columns and elements, on which the count depends.
    c.registerCount = c.RegistersPerElement() * c.elements;
    table.constants.push_back(c);
    explicitIndex.push_back(explicitReg);
  }
  std::string why;
  if (!AssignRegisters(table.constants, explicitIndex, &why)) {
    result->errors.push_back({request.name, 1, 1, kErrRegisters, why});
    return false;
  }
  if (request.checkModel && !CheckHlslProgram(*ModelOfProfile(request.profile), *intermediate, table,
                                              request.name, request.lines, &result->errors))
    return false;
  std::vector<unsigned int> spirv;
  glslang::SpvOptions options;
  options.disableOptimizer = true;
  glslang::GlslangToSpv(*intermediate, spirv, &options);
  if (spirv.empty()) {
    result->errors.push_back({request.name, 1, 1, kErrGeneric, "code generation failed"});
    return false;
  }
  NameEntryPointMain(&spirv);
  std::vector<SemanticEntry> semantics;
  if (!LinkInterface(&spirv, stage == EShLangVertex, &table, &semantics, &why)) {
    result->errors.push_back({request.name, 1, 1, kErrGeneric, why});
    return false;
  }
  // Replaces glslang's binding after LinkInterface has used the table: register s2 becomes
  // kFirstSamplerBinding + 2.
  for (ConstantInfo& c : table.constants)
    if (c.registerSet == D3DXRS_SAMPLER) c.binding = static_cast<int>(kFirstSamplerBinding + c.registerIndex);
  std::vector<DWORD> words(spirv.begin(), spirv.end());
  result->tokens = BuildContainer(version, table, words, semantics);
  return true;
}

}  // namespace dmx
