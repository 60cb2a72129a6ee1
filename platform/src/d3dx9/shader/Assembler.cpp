// Shader assembly: one statement per line, "version", then instructions with their operands.
#include "d3dx9/shader/Assembler.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "d3dx9/shader/ShaderModel.h"
#include "d3dx9/shader/ShaderTokens.h"

namespace dmx {

namespace {

// Error numbers of our messages.
constexpr int kErrSyntax = 2000;
constexpr int kErrVersion = 5001;
constexpr int kErrInstruction = 5002;
constexpr int kErrOperands = 5003;
constexpr int kErrRegister = 5004;
constexpr int kErrModifier = 5005;
// Limits the list twice over: Run stops reading lines once it is reached, and Error drops anything
// past it, since one line can report more than one error.
constexpr size_t kMaxErrors = 100;

// Packs a register into token bits. The five-bit type is split: its low three bits go to bits
// 28-30 and its upper two to bits 11-12, with the number in the low 11 bits. Type 18 (binary
// 10010) gives 0x20000000 | 0x1000. Declare and the predicate check in Instruction undo this split
// by hand, so a change here must be made there too.
DWORD RegBits(int type, int number) {
  return (static_cast<DWORD>(type & 7) << 28) | (static_cast<DWORD>(type & 0x18) << 8) |
         (static_cast<DWORD>(number) & 0x7FF);
}

// Which shaders may use an instruction.
enum Stage : int { kVS = 1, kPS = 2, kBoth = 3 };

// One row of the instruction table. Instruction checks the stage and version against it and
// derives the expected operand count from dest and sources, overriding sources where the count
// depends on the version or on a comparison suffix.
struct OpInfo {
  const char* name;
  DWORD opcode;
  int dest;     // 1 when the first operand is a destination
  int sources;  // source operands
  int stages;
  int minMajor;  // lowest shader model
};

// Names must be lower case and free of underscores, because Instruction lowers the word and cuts
// it at '_' before the lookup. Some rows share an opcode (tex, texld, texldp and texldb are all
// kTex); Instruction tells those apart by name, so adding an alias may also need a name test
// there.
const OpInfo kOps[] = {
    {"nop", kNop, 0, 0, kBoth, 1},
    {"mov", kMov, 1, 1, kBoth, 1},
    {"add", kAdd, 1, 2, kBoth, 1},
    {"sub", kSub, 1, 2, kBoth, 1},
    {"mad", kMad, 1, 3, kBoth, 1},
    {"mul", kMul, 1, 2, kBoth, 1},
    {"rcp", kRcp, 1, 1, kBoth, 1},
    {"rsq", kRsq, 1, 1, kBoth, 1},
    {"dp3", kDp3, 1, 2, kBoth, 1},
    {"dp4", kDp4, 1, 2, kBoth, 1},
    {"min", kMin, 1, 2, kBoth, 1},
    {"max", kMax, 1, 2, kBoth, 1},
    {"slt", kSlt, 1, 2, kBoth, 1},
    {"sge", kSge, 1, 2, kBoth, 1},
    {"exp", kExp, 1, 1, kBoth, 1},
    {"log", kLog, 1, 1, kBoth, 1},
    {"lit", kLit, 1, 1, kBoth, 1},
    {"dst", kDst, 1, 2, kBoth, 1},
    {"lrp", kLrp, 1, 3, kBoth, 1},
    {"frc", kFrc, 1, 1, kBoth, 1},
    {"m4x4", kM4x4, 1, 2, kBoth, 1},
    {"m4x3", kM4x3, 1, 2, kBoth, 1},
    {"m3x4", kM3x4, 1, 2, kBoth, 1},
    {"m3x3", kM3x3, 1, 2, kBoth, 1},
    {"m3x2", kM3x2, 1, 2, kBoth, 1},
    {"call", kCall, 0, 1, kBoth, 2},
    {"callnz", kCallnz, 0, 2, kBoth, 2},
    {"loop", kLoopOp, 0, 2, kBoth, 2},
    {"ret", kRet, 0, 0, kBoth, 2},
    {"endloop", kEndloop, 0, 0, kBoth, 2},
    {"label", kLabelOp, 0, 1, kBoth, 2},
    {"pow", kPow, 1, 2, kBoth, 2},
    {"crs", kCrs, 1, 2, kBoth, 2},
    {"sgn", kSgn, 1, 3, kBoth, 2},
    {"abs", kAbs, 1, 1, kBoth, 2},
    {"nrm", kNrm, 1, 1, kBoth, 2},
    {"sincos", kSincos, 1, 1, kBoth, 2},
    {"rep", kRep, 0, 1, kBoth, 2},
    {"endrep", kEndrep, 0, 0, kBoth, 2},
    {"if", kIf, 0, 1, kBoth, 2},
    {"else", kElse, 0, 0, kBoth, 2},
    {"endif", kEndif, 0, 0, kBoth, 2},
    {"break", kBreak, 0, 0, kBoth, 2},
    {"mova", kMova, 1, 1, kVS, 2},
    {"texcoord", kTexcoord, 1, 0, kPS, 1},
    {"texcrd", kTexcoord, 1, 1, kPS, 1},
    {"texkill", kTexkill, 1, 0, kPS, 1},
    {"tex", kTex, 1, 0, kPS, 1},
    {"texld", kTex, 1, 2, kPS, 1},
    {"texldp", kTex, 1, 2, kPS, 2},
    {"texldb", kTex, 1, 2, kPS, 2},
    {"texbem", kTexbem, 1, 1, kPS, 1},
    {"texbeml", kTexbeml, 1, 1, kPS, 1},
    {"texreg2ar", kTexreg2ar, 1, 1, kPS, 1},
    {"texreg2gb", kTexreg2gb, 1, 1, kPS, 1},
    {"texm3x2pad", kTexm3x2pad, 1, 1, kPS, 1},
    {"texm3x2tex", kTexm3x2tex, 1, 1, kPS, 1},
    {"texm3x3pad", kTexm3x3pad, 1, 1, kPS, 1},
    {"texm3x3tex", kTexm3x3tex, 1, 1, kPS, 1},
    {"texm3x3spec", kTexm3x3spec, 1, 2, kPS, 1},
    {"texm3x3vspec", kTexm3x3vspec, 1, 1, kPS, 1},
    {"expp", kExpp, 1, 1, kVS, 1},
    {"logp", kLogp, 1, 1, kVS, 1},
    {"cnd", kCnd, 1, 3, kPS, 1},
    {"texreg2rgb", kTexreg2rgb, 1, 1, kPS, 1},
    {"texdp3tex", kTexdp3tex, 1, 1, kPS, 1},
    {"texm3x2depth", kTexm3x2depth, 1, 1, kPS, 1},
    {"texdp3", kTexdp3, 1, 1, kPS, 1},
    {"texm3x3", kTexm3x3, 1, 1, kPS, 1},
    {"texdepth", kTexdepth, 1, 0, kPS, 1},
    {"cmp", kCmp, 1, 3, kPS, 1},
    {"bem", kBem, 1, 2, kPS, 1},
    {"dp2add", kDp2add, 1, 3, kPS, 2},
    {"dsx", kDsx, 1, 1, kPS, 2},
    {"dsy", kDsy, 1, 1, kPS, 2},
    {"texldd", kTexldd, 1, 4, kPS, 2},
    {"setp", kSetp, 1, 2, kBoth, 2},
    {"texldl", kTexldl, 1, 2, kBoth, 3},
    {"breakp", kBreakp, 0, 1, kBoth, 2},
    {"phase", kPhase, 0, 0, kPS, 1},
};

// The match is exact and case-sensitive, so the caller must pass the lowered base name without
// suffixes. Null means the name is unknown.
const OpInfo* FindOp(const std::string& name) {
  for (const OpInfo& op : kOps)
    if (name == op.name) return &op;
  return nullptr;
}

// A usage name and the value that Declare puts in the low bits of the declaration token.
struct Usage {
  const char* name;
  DWORD value;
};
// No name may end in a digit: Declare strips trailing digits as the usage index before it searches
// here.
const Usage kUsages[] = {{"position", 0},   {"blendweight", 1}, {"blendindices", 2}, {"normal", 3},
                         {"psize", 4},      {"texcoord", 5},    {"tangent", 6},      {"binormal", 7},
                         {"tessfactor", 8}, {"positiont", 9},   {"color", 10},       {"fog", 11},
                         {"depth", 12},     {"sample", 13}};

// Both letter sets map to the same indices, so they may even be mixed in one mask. Only lower case
// is recognised, hence callers lower the text first; -1 is their signal for a bad letter.
int ComponentIndex(char c) {
  switch (c) {
    case 'x':
    case 'r':
      return 0;
    case 'y':
    case 'g':
      return 1;
    case 'z':
    case 'b':
      return 2;
    case 'w':
    case 'a':
      return 3;
    default:
      return -1;
  }
}

// The cast to unsigned char matters: std::tolower is undefined for negative char values other than
// EOF.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Drops the '\r' of CRLF text as well. '\n' need not be in the set because Run has already cut the
// text there.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// A parsed register. The two rel fields mean something only when relative is set; number then
// holds the constant offset added to the address register.
struct Register {
  int type = -1;
  int number = 0;
  bool relative = false;
  int relType = kAddr;  // a0 or aL
  int relComponent = 0;
};

// Turns the preprocessed text into tokens in a single pass, one line at a time. Failing methods
// record a diagnostic and skip the statement, so that one run can report several mistakes; Run
// then throws the tokens away if there was any error.
class Assembler {
 public:
  Assembler(const PreprocessOutput& src, std::vector<DWORD>* tokens, std::vector<Diagnostic>* errors)
      : src_(src), out_(tokens), errors_(errors) {}

  // True leaves a complete token stream in the output; false leaves it empty. Diagnostics already
  // in the list when this is called also make it fail, because success is judged by the list being
  // empty.
  bool Run() {
    out_->clear();
    size_t start = 0;
    size_t lineIndex = 0;
    const std::string& text = src_.text;
    while (start < text.size() && errors_->size() < kMaxErrors) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      // The line table runs parallel to the lines of the text and maps each back to its source
      // file. Past the end of the table, the position falls back to "memory" and a one-based line
      // count.
      line_ = lineIndex < src_.lines.size() ? src_.lines[lineIndex] : SourcePos{"memory", int(lineIndex) + 1};
      text_ = text.substr(start, end - start);
      Statement();
      // When the last line has no '\n', end equals the text size, so this steps past it and ends
      // the loop.
      start = end + 1;
      ++lineIndex;
    }
    // Reached with version_ still 0 only if every line was blank, or there were none. The text is
    // cleared so that no leftover line is searched for a column.
    if (version_ == 0 && errors_->empty()) {
      line_ = src_.lines.empty() ? SourcePos{"memory", 1} : src_.lines.back();
      text_.clear();
      Error(1, kErrVersion, "shader version expected (vs_1_1 .. vs_3_0, ps_1_1 .. ps_3_0)");
    }
    if (!errors_->empty()) {
      out_->clear();
      return false;
    }
    out_->push_back(kEndToken);
    // The whole stream is checked, version and end token included, so this has to follow the push
    // above. A non-empty string is the reason for refusal; it is reported at the last line read.
    if (std::string why = CheckTokens(out_->data(), out_->size()); !why.empty()) {
      Error(1, kErrInstruction, why);
      out_->clear();
      return false;
    }
    return true;
  }

 private:
  // One-based column of the first place the piece occurs in the current line, or 1 when it is
  // empty or not found. The search is case-sensitive, so pass the text as written and not its
  // lowered copy. A piece that occurs twice is reported at its first place.
  int Column(const std::string& piece) const {
    size_t at = piece.empty() ? std::string::npos : text_.find(piece);
    return at == std::string::npos ? 1 : static_cast<int>(at) + 1;
  }

  void Error(int column, int code, const std::string& text) {
    if (errors_->size() >= kMaxErrors) return;
    errors_->push_back({line_.file, line_.line, column, code, text});
  }
  void ErrorAt(const std::string& piece, int code, const std::string& text) {
    Error(Column(piece), code, text);
  }

  bool IsPixel() const { return IsPixelVersion(version_); }
  int Major() const { return static_cast<int>(MajorVersion(version_)); }
  // The minor version is the low byte of the version token: 0xFFFF0104 gives 4. The "2_x" profiles
  // give 1.
  int Minor() const { return static_cast<int>(version_ & 0xFF); }

  // The first line that is not blank must be the version; version_ being nonzero afterwards is
  // what routes later lines to Instruction.
  void Statement() {
    std::string s = Trim(text_);
    if (s.empty()) return;
    if (version_ == 0) {
      Version(s);
      return;
    }
    Instruction(s);
  }

  // Dots and underscores count as equal, so "vs.1.1" is found as "vs_1_1". The entire line has to
  // match, so nothing may follow the version.
  void Version(const std::string& s) {
    std::string v = Lower(s);
    for (char& c : v)
      if (c == '.') c = '_';
    struct Known {
      const char* name;
      DWORD token;
    };
    // vs_2_x and vs_2_a share one token, as do ps_2_x, ps_2_a and ps_2_b, so code after this point
    // cannot tell them apart.
    static const Known kVersions[] = {
        {"vs_1_0", 0xFFFE0100}, {"vs_1_1", 0xFFFE0101}, {"vs_2_0", 0xFFFE0200}, {"vs_2_x", 0xFFFE0201},
        {"vs_2_a", 0xFFFE0201}, {"vs_3_0", 0xFFFE0300}, {"ps_1_0", 0xFFFF0100}, {"ps_1_1", 0xFFFF0101},
        {"ps_1_2", 0xFFFF0102}, {"ps_1_3", 0xFFFF0103}, {"ps_1_4", 0xFFFF0104}, {"ps_2_0", 0xFFFF0200},
        {"ps_2_x", 0xFFFF0201}, {"ps_2_a", 0xFFFF0201}, {"ps_2_b", 0xFFFF0201}, {"ps_3_0", 0xFFFF0300},
    };
    for (const Known& k : kVersions) {
      if (v == k.name) {
        version_ = k.token;
        out_->push_back(version_);
        return;
      }
    }
    ErrorAt(s, kErrVersion,
            "shader version expected (vs_1_1 .. vs_3_0, ps_1_1 .. ps_3_0), found '" + s + "'");
    // Stop at the first line: without a version nothing else can be read.
    version_ = 1;
  }

  // Splits "a, b, c" outside brackets.
  static std::vector<std::string> SplitOperands(const std::string& s) {
    // Empty pieces are kept: "r0,,r1" gives three parts, the middle one empty. The gap thus counts
    // as an operand, and Source can report it. The result has at least one part even for empty
    // text, which is why Instruction does not call this when there are no operands.
    std::vector<std::string> parts;
    int depth = 0;
    std::string cur;
    for (char c : s) {
      if (c == '[') ++depth;
      if (c == ']') --depth;
      if (c == ',' && depth == 0) {
        parts.push_back(Trim(cur));
        cur.clear();
      } else {
        cur += c;
      }
    }
    parts.push_back(Trim(cur));
    return parts;
  }

  // Peels the statement from the left: co-issue sign, predicate, then name with suffixes, then
  // operands. Tokens are gathered in a local list and emitted at the very end, so a statement that
  // returns early adds nothing to the output.
  void Instruction(const std::string& stmt) {
    if (version_ == 1) return;  // bad version already reported
    std::string s = stmt;
    DWORD flags = 0;
    // Indexing is valid because Statement has already returned on blank lines. The version error
    // does not return, so the rest of the line is still checked.
    if (s[0] == '+') {
      if (!IsPixel() || Major() >= 2) ErrorAt("+", kErrModifier, "co-issue '+' needs a ps_1_x shader");
      flags |= 0x40000000u;
      s = Trim(s.substr(1));
    }
    std::vector<DWORD> predicate;
    // The empty test is needed again: a lone '+' leaves nothing behind.
    if (!s.empty() && s[0] == '(') {
      size_t close = s.find(')');
      if (close == std::string::npos) {
        ErrorAt("(", kErrSyntax, "missing ')' after the predicate");
        return;
      }
      std::string pred = Trim(s.substr(1, close - 1));
      DWORD tok = 0;
      // The predicate is read as an ordinary source operand, which gives it '!' and a swizzle
      // without extra code: "(!p0)" comes back with modifier 13 in its token.
      if (!Source(pred, &tok, &predicate, true)) return;
      // Puts the split type back together for comparison. The register number needs no test, since
      // ParseRegister accepts no p register but number 0.
      if (((tok >> 28) & 7) != (kPredicate & 7) || ((tok >> 11) & 3) != ((kPredicate >> 3) & 3)) {
        ErrorAt(pred, kErrRegister, "predicate must be p0");
        return;
      }
      flags |= 0x10000000u;
      // The register token goes ahead of any extra tokens Source returned, the same order as for
      // other operands.
      predicate.insert(predicate.begin(), tok);
      s = Trim(s.substr(close + 1));
    }
    size_t nameEnd = 0;
    while (nameEnd < s.size() && !std::isspace(static_cast<unsigned char>(s[nameEnd]))) ++nameEnd;
    std::string word = s.substr(0, nameEnd);
    std::string lowerWord = Lower(word);
    std::string rest = Trim(s.substr(nameEnd));
    std::vector<std::string> operands;
    if (!rest.empty()) operands = SplitOperands(rest);

    // Name and suffixes: "mul_x2_sat", "dcl_texcoord1", "if_gt".
    std::vector<std::string> parts;
    // "mul_x2_sat" becomes mul, x2, sat. A trailing underscore gives an empty last part, which is
    // later refused as an unknown modifier.
    size_t p = 0;
    while (true) {
      size_t u = lowerWord.find('_', p);
      parts.push_back(lowerWord.substr(p, u == std::string::npos ? std::string::npos : u - p));
      if (u == std::string::npos) break;
      p = u + 1;
    }
    std::string name = parts[0];
    // These take literals instead of source registers and are not in kOps, so they must branch off
    // before the lookup.
    if (name == "def" || name == "defi" || name == "defb") {
      if (parts.size() > 1) ErrorAt(word, kErrModifier, "'" + word + "' takes no modifiers");
      Define(name, word, operands, flags);
      return;
    }
    if (name == "dcl") {
      Declare(word, parts, operands);
      return;
    }
    const OpInfo* op = FindOp(name);
    if (!op) {
      ErrorAt(word, kErrInstruction, "unknown instruction '" + word + "'");
      return;
    }
    if (!(op->stages & (IsPixel() ? kPS : kVS)) || Major() < op->minMajor) {
      ErrorAt(word, kErrInstruction, "instruction '" + name + "' is not allowed in this shader version");
      return;
    }
    // texldp and texldb carry the same opcode as texld; bits 16 and 17 are what sets them apart in
    // the token.
    DWORD control = 0;
    if (name == "texldp") control = 1u << 16;
    if (name == "texldb") control = 2u << 16;
    DWORD opcode = op->opcode;
    DWORD result = 0;  // result modifier and shift of the destination
    bool comparison = false;
    for (size_t i = 1; i < parts.size(); ++i) {
      const std::string& m = parts[i];
      static const char* kCmp[] = {"", "gt", "eq", "ge", "lt", "ne", "le"};
      int cmp = 0;
      for (int k = 1; k <= 6; ++k)
        if (m == kCmp[k]) cmp = k;
      // The position in kCmp is the comparison code, so the order of that array matters: "if_ge"
      // gives 3 << 16. Plain if and break also switch to their comparing opcodes. A second
      // comparison on the same word fails this test and ends up as an unknown modifier.
      if (cmp && (opcode == kIf || opcode == kBreak || opcode == kSetp) && !comparison) {
        control = static_cast<DWORD>(cmp) << 16;
        comparison = true;
        if (opcode == kIf) opcode = kIfc;
        if (opcode == kBreak) opcode = kBreakc;
      } else if (m == "sat") {
        result |= 1u << 20;
      } else if (m == "pp") {
        result |= 2u << 20;
      } else if (m == "centroid") {
        result |= 4u << 20;
      } else if (m == "x2" || m == "x4" || m == "x8" || m == "d2" || m == "d4" || m == "d8") {
        if (!IsPixel() || Major() >= 2) {
          ErrorAt(word, kErrModifier, "shift modifier '_" + m + "' needs a ps_1_x shader");
          return;
        }
        // The shift is a four-bit two's complement number: x2, x4 and x8 are 1, 2 and 3, while d2,
        // d4 and d8 are -1, -2 and -3, written 0xF, 0xE and 0xD.
        DWORD shift = m == "x2" ? 1 : m == "x4" ? 2 : m == "x8" ? 3 : m == "d2" ? 0xF : m == "d4" ? 0xE : 0xD;
        result |= shift << 24;
      } else {
        ErrorAt(word, kErrModifier, "unknown modifier '_" + m + "' on '" + name + "'");
        return;
      }
    }
    if (opcode == kSetp && !comparison) {
      ErrorAt(word, kErrModifier, "setp needs a comparison (setp_gt, setp_lt, ...)");
      return;
    }
    // Must come after the suffix loop, so that if_gt is checked as kIfc and not as kIf. An empty
    // string means the model accepts the opcode.
    if (std::string why = CheckInstruction(*ModelOfVersion(version_), opcode); !why.empty()) {
      ErrorAt(word, kErrInstruction, why);
      return;
    }
    // The table holds the usual count. A comparing if or break reads two values where the plain
    // forms read one or none, sincos reads two more sources in 2.x than in 3.0, and texld in
    // ps_1_4 reads one source instead of two.
    int sources = op->sources;
    if (opcode == kIfc || opcode == kBreakc) sources = 2;
    if (opcode == kSincos && Major() == 2) sources = 3;
    if (name == "texld" && IsPixel() && Major() == 1) {
      if (Minor() < 4) {
        ErrorAt(word, kErrInstruction, "texld needs ps_1_4 or later; use tex");
        return;
      }
      sources = 1;
    }
    if (name == "texcrd" && !(IsPixel() && Major() == 1 && Minor() == 4)) {
      ErrorAt(word, kErrInstruction, "texcrd needs ps_1_4");
      return;
    }
    if ((name == "tex" || name == "texcoord") && !(IsPixel() && Major() == 1 && Minor() < 4)) {
      ErrorAt(word, kErrInstruction, "'" + name + "' needs ps_1_1 .. ps_1_3");
      return;
    }
    // For example, mad expects 1 + 3 = 4 operands and if_gt expects 0 + 2.
    size_t expected = static_cast<size_t>(op->dest + sources);
    if (operands.size() != expected) {
      ErrorAt(word, kErrOperands,
              "'" + word + "' takes " + std::to_string(expected) + " operand(s), found " +
                  std::to_string(operands.size()));
      return;
    }
    // The result bits belong to the destination token, so without a destination there is nowhere
    // to put them.
    if (result && !op->dest) {
      ErrorAt(word, kErrModifier, "'" + name + "' has no destination to modify");
      return;
    }
    // Token order is destination, predicate, then sources, each register followed by its own
    // relative-address token if it has one. The predicate is written first in the source text but
    // goes second here.
    std::vector<DWORD> params;
    size_t first = 0;
    if (op->dest) {
      DWORD tok = 0;
      std::vector<DWORD> extra;
      if (!Dest(operands[0], result, &tok, &extra)) return;
      params.push_back(tok);
      params.insert(params.end(), extra.begin(), extra.end());
      first = 1;
    }
    params.insert(params.end(), predicate.begin(), predicate.end());
    for (size_t i = first; i < operands.size(); ++i) {
      DWORD tok = 0;
      std::vector<DWORD> extra;
      if (!Source(operands[i], &tok, &extra, false)) return;
      params.push_back(tok);
      params.insert(params.end(), extra.begin(), extra.end());
    }
    // The parts do not overlap: control starts at bit 16, and the flags use bits 28 and 30. Emit
    // adds the length in between, at bits 24-27.
    Emit(opcode | control | flags, params);
  }

  // From shader model 2 on, the instruction token holds the number of parameter tokens in four
  // bits, hence the limit of 15. "add r0, r1, r2" has three and gets 0x03000000. In 1.x those bits
  // are left alone.
  void Emit(DWORD instruction, const std::vector<DWORD>& params) {
    if (Major() >= 2) {
      if (params.size() > 15) {
        Error(1, kErrOperands, "instruction too long");
        return;
      }
      instruction |= static_cast<DWORD>(params.size()) << 24;
    }
    out_->push_back(instruction);
    out_->insert(out_->end(), params.begin(), params.end());
  }

  // Reads a register name such as r0, c12, oPos, oT3, v[aL], c[a0.x + 4], c4[a0.x].
  bool ParseRegister(const std::string& text, bool dest, Register* reg) {
    // The text is read as letters, digits, then an optional bracket: "c4[a0.x]" gives prefix "c",
    // number "4" and index "a0.x". The swizzle or mask must already be cut off by the caller.
    std::string s = Lower(text);
    size_t i = 0;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    std::string prefix = s.substr(0, i);
    std::string number;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) number += s[i++];
    std::string index;
    if (i < s.size() && s[i] == '[') {
      size_t close = s.find(']', i);
      if (close == std::string::npos) {
        ErrorAt(text, kErrSyntax, "missing ']' in '" + text + "'");
        return false;
      }
      index = s.substr(i + 1, close - i - 1);
      i = close + 1;
    }
    // Anything left over, such as the x in "r0x", makes the name invalid.
    if (i != s.size()) {
      ErrorAt(text, kErrRegister, "bad register '" + text + "'");
      return false;
    }
    bool vs = !IsPixel();
    int major = Major();
    // Each match below sets the type and one of two others: limit, the exclusive upper bound for a
    // numbered register, or fixed, the implied number of a register that is written without one.
    // The same type can come from different names: "a" in vertex shaders and "t" in pixel shaders
    // are both kAddr.
    int limit = 0;
    int type = -1;
    int fixed = -1;
    if (prefix == "r")
      type = kTemp, limit = 32;
    else if (prefix == "v")
      type = kInput, limit = vs ? 16 : (major >= 3 ? 10 : 2);
    else if (prefix == "c")
      type = kConst, limit = 2048;
    else if (prefix == "a" && vs)
      type = kAddr, limit = 1;
    else if (prefix == "t" && !vs)
      type = kAddr, limit = 8;
    else if (prefix == "s" && major >= 2)
      type = kSampler, limit = 16;
    else if (prefix == "i" && major >= 2)
      type = kConstInt, limit = 16;
    else if (prefix == "b" && major >= 2)
      type = kConstBool, limit = 16;
    else if (prefix == "p" && major >= 2)
      type = kPredicate, limit = 1;
    else if (prefix == "l" && major >= 2)
      type = kLabel, limit = 2048;
    else if (prefix == "al" && major >= 2)
      type = kLoop, fixed = 0;
    else if (prefix == "opos" && vs && major < 3)
      type = kRastOut, fixed = 0;
    else if (prefix == "ofog" && vs && major < 3)
      type = kRastOut, fixed = 1;
    else if (prefix == "opts" && vs && major < 3)
      type = kRastOut, fixed = 2;
    else if (prefix == "od" && vs && major < 3)
      type = kAttrOut, limit = 2;
    else if (prefix == "ot" && vs && major < 3)
      type = kTexCrdOut, limit = 8;
    else if (prefix == "o" && vs && major >= 3)
      type = kTexCrdOut, limit = 12;
    else if (prefix == "oc" && !vs && major >= 2)
      type = kColorOut, limit = 4;
    else if (prefix == "odepth" && !vs && major >= 2)
      type = kDepthOut, fixed = 0;
    else if (prefix == "vpos" && !vs && major >= 3)
      type = kMiscType, fixed = 0;
    else if (prefix == "vface" && !vs && major >= 3)
      type = kMiscType, fixed = 1;
    if (type < 0) {
      ErrorAt(text, kErrRegister, "unknown register '" + text + "' for this shader version");
      return false;
    }
    reg->type = type;
    // oFog, for example, is kRastOut number 1. A written number, as in "oPos0", is refused because
    // the name already decides it.
    if (fixed >= 0) {
      if (!number.empty()) {
        ErrorAt(text, kErrRegister, "register '" + prefix + "' takes no number");
        return false;
      }
      reg->number = fixed;
    } else {
      long n = number.empty() ? 0 : std::strtol(number.c_str(), nullptr, 10);
      // More than five digits could overflow the narrowing to int below. Substituting the limit
      // makes the later range check refuse the register, whatever strtol returned.
      if (number.size() > 5) n = limit;
      // "c[a0.x]" may leave the number out and starts from 0, but a bare "r" may not.
      if (number.empty() && index.empty()) {
        ErrorAt(text, kErrRegister, "register '" + text + "' needs a number");
        return false;
      }
      reg->number = static_cast<int>(n);
    }
    // This comes before the range check because the index can add to the number: "c2040[10]"
    // becomes 2050 and is then refused.
    if (!index.empty()) {
      if (!RelativeIndex(text, index, dest, reg)) return false;
    }
    if (fixed < 0 && (reg->number < 0 || reg->number >= limit)) {
      ErrorAt(text, kErrRegister, "register number out of range in '" + text + "'");
      return false;
    }
    // Tests the final number against the limits of the exact shader model, after the broader check
    // by register kind above.
    if (std::string why = CheckRegister(*ModelOfVersion(version_), type, reg->number); !why.empty()) {
      ErrorAt(text, kErrRegister, why);
      return false;
    }
    return true;
  }

  // "a0.x + 4", "4 + a0.x", "aL", "a0.x".
  bool RelativeIndex(const std::string& text, const std::string& index, bool dest, Register* reg) {
    // Decides by register type alone; the further rule for destinations comes after the
    // plain-number case.
    bool allowed = reg->type == kConst || (reg->type == kInput && Major() >= 3) || reg->type == kTexCrdOut;
    if (!allowed) {
      ErrorAt(text, kErrRegister, "relative addressing is not allowed on '" + text + "'");
      return false;
    }
    std::string idx;
    for (char c : index)
      if (!std::isspace(static_cast<unsigned char>(c))) idx += c;
    // A plain number leaves relative unset and returns before the destination rule, so "def c[8],
    // ..." works like "def c8, ...". It adds to a number in front: "c2[8]" is c10. Five digits at
    // most keep the sum well inside int.
    if (!idx.empty() && idx.size() <= 5 && std::all_of(idx.begin(), idx.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        })) {
      reg->number += static_cast<int>(std::strtol(idx.c_str(), nullptr, 10));  // c[8] is c8
      return true;
    }
    std::string addr;
    long offset = 0;
    size_t plus = idx.find('+');
    std::string a = plus == std::string::npos ? idx : idx.substr(0, plus);
    std::string b = plus == std::string::npos ? "" : idx.substr(plus + 1);
    auto isNumber = [](const std::string& t) {
      return !t.empty() && std::all_of(t.begin(), t.end(),
                                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    };
    // Puts the address register first whichever way it was written: "4+a0.x" becomes a = "a0.x"
    // and b = "4".
    if (isNumber(a) && !b.empty()) std::swap(a, b);
    addr = a;
    if (!b.empty()) {
      if (!isNumber(b) || b.size() > 5) {
        ErrorAt(text, kErrSyntax, "bad relative address '" + index + "'");
        return false;
      }
      offset = std::strtol(b.c_str(), nullptr, 10);
    }
    if (dest && !(reg->type == kTexCrdOut && Major() >= 3)) {
      ErrorAt(text, kErrRegister, "relative addressing is not allowed on this destination");
      return false;
    }
    // The text was lowered by ParseRegister and its spaces are gone, so a plain prefix test is
    // enough. "a0" alone means a0.x.
    if (addr.rfind("a0", 0) == 0 && !IsPixel()) {
      reg->relType = kAddr;
      std::string comp = addr.substr(2);
      if (comp.empty()) comp = ".x";
      if (comp.size() != 2 || comp[0] != '.' || ComponentIndex(comp[1]) < 0) {
        ErrorAt(text, kErrSyntax, "bad address register component in '" + text + "'");
        return false;
      }
      reg->relComponent = ComponentIndex(comp[1]);
      // Source writes no address token for 1.x, so any component other than x would have no place
      // in the output.
      if (Major() < 2 && reg->relComponent != 0) {
        ErrorAt(text, kErrRegister, "vs_1_x addresses with a0.x only");
        return false;
      }
    } else if (addr == "al" && Major() >= 3) {
      reg->relType = kLoop;
      reg->relComponent = 0;
    } else {
      ErrorAt(text, kErrSyntax, "bad relative address '" + index + "'");
      return false;
    }
    // The offset is folded into the register number: "c4[a0.x+2]" becomes number 6 with the
    // relative flag.
    reg->number += static_cast<int>(offset);
    reg->relative = true;
    return true;
  }

  // Multiplying by 0x55 copies the two-bit component into all four swizzle fields: y (1) gives
  // 0x55 and z (2) gives 0xAA.
  DWORD RelativeToken(const Register& reg) const {
    DWORD swz = static_cast<DWORD>(reg.relComponent) * 0x55u;
    return 0x80000000u | RegBits(reg.relType, 0) | (swz << 16);
  }

  // Builds the destination token with the write mask in bits 16-19 and the caller's modifier bits
  // on top. Without a mask, all four components are written.
  bool Dest(const std::string& text, DWORD result, DWORD* token, std::vector<DWORD>* extra) {
    std::string regText = text;
    DWORD mask = 0xF;
    // The search starts at the bracket so that the dot in "o[a0.x].xy" is not mistaken for the
    // start of the mask.
    size_t dot = text.find('.', text.find(']') == std::string::npos ? 0 : text.find(']'));
    if (dot != std::string::npos) {
      regText = text.substr(0, dot);
      std::string m = Lower(text.substr(dot + 1));
      mask = 0;
      int last = -1;
      for (char c : m) {
        int k = ComponentIndex(c);
        // Components must rise strictly, which rules out repeats as well: ".xz" gives mask 5,
        // while ".zx" and ".xx" fail.
        if (k < 0 || k <= last) {
          ErrorAt(text, kErrModifier, "bad write mask '." + m + "'");
          return false;
        }
        mask |= 1u << k;
        last = k;
      }
      if (m.empty()) {
        ErrorAt(text, kErrModifier, "empty write mask");
        return false;
      }
    }
    Register reg;
    if (!ParseRegister(Trim(regText), true, &reg)) return false;
    *token = 0x80000000u | RegBits(reg.type, reg.number) | (mask << 16) | result;
    // Bit 13 announces that an address token follows, so the flag and the extra token have to be
    // written together.
    if (reg.relative) {
      *token |= 1u << 13;
      extra->push_back(RelativeToken(reg));
    }
    return true;
  }

  // Strips the prefix sign, then the swizzle, then the underscore modifier, and passes what is
  // left to ParseRegister. In "-r0_bx2.xyz" the modifier therefore stands before the swizzle.
  bool Source(const std::string& text, DWORD* token, std::vector<DWORD>* extra, bool) {
    std::string s = Trim(text);
    bool neg = false, comp = false, notMod = false;
    if (!s.empty() && s[0] == '-') neg = true, s = Trim(s.substr(1));
    // Matches "1-r0" as well as "1 - r0". The length test keeps a lone "1" or "1-" out.
    if (!neg && s.size() > 2 && s[0] == '1' && Trim(s.substr(1))[0] == '-') {
      s = Trim(Trim(s.substr(1)).substr(1));
      comp = true;
    }
    if (!s.empty() && s[0] == '!') notMod = true, s = Trim(s.substr(1));
    if (s.empty()) {
      ErrorAt(text, kErrSyntax, "operand expected");
      return false;
    }
    // Swizzle after the last '.' that follows any bracket.
    size_t from = s.find(']') == std::string::npos ? 0 : s.find(']');
    size_t dot = s.find('.', from);
    std::string regPart = dot == std::string::npos ? s : s.substr(0, dot);
    std::string swz = dot == std::string::npos ? "" : Lower(s.substr(dot + 1));
    std::string mod;
    // Looks past the bracket, like the swizzle search, so that just the part after the index is
    // taken as a modifier.
    size_t under = regPart.find('_', regPart.find(']') == std::string::npos ? 0 : regPart.find(']'));
    if (under != std::string::npos) {
      mod = Lower(regPart.substr(under + 1));
      regPart = regPart.substr(0, under);
    }
    // Sign and suffix share one code: "r0_bx2" is 4 and "-r0_bx2" is 5. The dz and dw forms have
    // no negated code, so a minus sign sends them to the error.
    DWORD modifier = 0;
    if (mod.empty())
      modifier = neg ? 1 : 0;
    else if (mod == "bias")
      modifier = neg ? 3 : 2;
    else if (mod == "bx2")
      modifier = neg ? 5 : 4;
    else if (mod == "x2")
      modifier = neg ? 8 : 7;
    else if (mod == "abs")
      modifier = neg ? 12 : 11;
    else if ((mod == "dz" || mod == "db") && !neg)
      modifier = 9;
    else if ((mod == "dw" || mod == "da") && !neg)
      modifier = 10;
    else {
      ErrorAt(text, kErrModifier, "bad source modifier '_" + mod + "'");
      return false;
    }
    // The field holds a single code, so the complement can replace only 0; "1-r0_bias" is refused.
    if (comp) {
      if (modifier != 0) {
        ErrorAt(text, kErrModifier, "'1-' cannot be combined with other modifiers");
        return false;
      }
      modifier = 6;
    }
    // The same single-code rule applies, which also refuses "!" together with a minus sign or
    // "1-".
    if (notMod) {
      if (modifier != 0) {
        ErrorAt(text, kErrModifier, "'!' cannot be combined with other modifiers");
        return false;
      }
      modifier = 13;
    }
    if ((modifier == 11 || modifier == 12) && Major() < 2) {
      ErrorAt(text, kErrModifier, "'_abs' needs shader model 2.0 or later");
      return false;
    }
    if ((comp || modifier == 2 || modifier == 3 || modifier == 7 || modifier == 8 || modifier == 9 ||
         modifier == 10) &&
        !(IsPixel() && Major() == 1)) {
      ErrorAt(text, kErrModifier, "this source modifier needs a ps_1_x shader");
      return false;
    }
    // The swizzle used when none is written, two bits per component from x up: 0 | 1<<2 | 2<<4 |
    // 3<<6 = 0xE4, each component reading itself.
    DWORD swizzle = 0xE4;
    if (!swz.empty()) {
      if (swz.size() > 4) {
        ErrorAt(text, kErrModifier, "bad swizzle '." + swz + "'");
        return false;
      }
      int comps[4];
      for (size_t k = 0; k < 4; ++k) {
        // A short swizzle repeats its last letter: ".x" reads x four times, and ".xy" means xyyy,
        // which is 0x54.
        char c = swz[std::min(k, swz.size() - 1)];
        comps[k] = ComponentIndex(c);
        if (comps[k] < 0) {
          ErrorAt(text, kErrModifier, "bad swizzle '." + swz + "'");
          return false;
        }
      }
      swizzle = 0;
      for (int k = 0; k < 4; ++k) swizzle |= static_cast<DWORD>(comps[k]) << (2 * k);
    }
    Register reg;
    if (!ParseRegister(Trim(regPart), false, &reg)) return false;
    *token = 0x80000000u | RegBits(reg.type, reg.number) | (swizzle << 16) | (modifier << 24);
    if (reg.relative) {
      *token |= 1u << 13;
      // In 1.x the flag bit stands alone, as a0.x is the one possible address there; from 2.0 on
      // the register and component follow in their own token.
      if (Major() >= 2) extra->push_back(RelativeToken(reg));
    }
    return true;
  }

  // Accepts a number that uses up the entire text and leaves the value untouched on failure. A
  // trailing f is dropped as a C suffix, except in hexadecimal text, where it is a digit, as in
  // "0x1f". Spelled-out infinities and NaN are refused.
  static bool ParseFloat(const std::string& text, float* value) {
    std::string s = Trim(text);
    if (!s.empty() && (s.back() == 'f' || s.back() == 'F') && s.find_first_of("xX") == std::string::npos)
      s.pop_back();
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v)) return false;
    *value = static_cast<float>(v);
    return true;
  }

  // Writes a constant definition: the register, then the literal values as raw tokens. The values
  // are checked one by one, and nothing is emitted until the last has passed.
  void Define(const std::string& name, const std::string& word, const std::vector<std::string>& operands,
              DWORD flags) {
    if (flags) {
      ErrorAt(word, kErrModifier, "'" + name + "' cannot be co-issued or predicated");
      return;
    }
    bool isFloat = name == "def";
    bool isInt = name == "defi";
    if (!isFloat && Major() < 2) {
      ErrorAt(word, kErrInstruction, "'" + name + "' needs shader model 2.0 or later");
      return;
    }
    // The register plus one value for defb, or plus four for the others.
    size_t expected = name == "defb" ? 2 : 5;
    if (operands.size() != expected) {
      ErrorAt(word, kErrOperands, "'" + name + "' takes " + std::to_string(expected) + " operands");
      return;
    }
    Register reg;
    if (!ParseRegister(operands[0], true, &reg)) return;
    int want = isFloat ? kConst : isInt ? kConstInt : kConstBool;
    if (reg.type != want || reg.relative) {
      ErrorAt(operands[0], kErrRegister,
              "'" + name + "' needs a " +
                  (isFloat ? "c"
                   : isInt ? "i"
                           : "b") +
                  " register, found '" + operands[0] + "'");
      return;
    }
    std::vector<DWORD> params;
    // The destination always has the full mask 0xF; a mask written on the register is not cut off
    // here, so ParseRegister refuses it.
    params.push_back(0x80000000u | RegBits(reg.type, reg.number) | (0xFu << 16));
    for (size_t i = 1; i < operands.size(); ++i) {
      const std::string& v = operands[i];
      if (isFloat) {
        float f = 0;
        if (!ParseFloat(v, &f)) {
          ErrorAt(v, kErrSyntax, "number expected, found '" + v + "'");
          return;
        }
        DWORD bits;
        // Copies the bit pattern instead of converting the number: 1.0 becomes 0x3F800000.
        std::memcpy(&bits, &f, sizeof bits);
        params.push_back(bits);
      } else if (isInt) {
        char* end = nullptr;
        errno = 0;
        long n = std::strtol(v.c_str(), &end, 10);
        // The explicit bounds matter where long has 64 bits and strtol alone would let larger
        // values through. The lower bound is written as a subtraction because 2147483648 does not
        // fit a 32-bit long.
        if (v.empty() || end != v.c_str() + v.size() || errno == ERANGE || n < -2147483647L - 1 ||
            n > 2147483647L) {
          ErrorAt(v, kErrSyntax, "integer expected, found '" + v + "'");
          return;
        }
        params.push_back(static_cast<DWORD>(static_cast<std::int32_t>(n)));
      } else {
        std::string b = Lower(v);
        if (b != "true" && b != "false") {
          ErrorAt(v, kErrSyntax, "true or false expected, found '" + v + "'");
          return;
        }
        params.push_back(b == "true" ? 1u : 0u);
      }
    }
    DWORD opcode = isFloat ? kDef : isInt ? kDefi : kDefb;
    Emit(opcode, params);
  }

  // Builds two tokens, the declaration (usage or sampler kind) and the register. The first suffix
  // chooses the usage or kind, and later ones are modifiers, as in "dcl_texcoord1_pp".
  void Declare(const std::string& word, const std::vector<std::string>& parts,
               const std::vector<std::string>& operands) {
    if (operands.size() != 1) {
      ErrorAt(word, kErrOperands, "'dcl' takes 1 operand");
      return;
    }
    bool vs = !IsPixel();
    if (IsPixel() && Major() < 2) {
      ErrorAt(word, kErrInstruction, "'dcl' needs vs_1_1 or ps_2_0 and later");
      return;
    }
    DWORD decl = 0x80000000u;
    std::string suffix = parts.size() > 1 ? parts[1] : "";
    DWORD result = 0;
    for (size_t i = 2; i < parts.size(); ++i) {
      if (parts[i] == "pp")
        result |= 2u << 20;
      else if (parts[i] == "centroid")
        result |= 4u << 20;
      else {
        ErrorAt(word, kErrModifier, "unknown modifier '_" + parts[i] + "' on dcl");
        return;
      }
    }
    bool sampler = false;
    if (suffix == "2d" || suffix == "cube" || suffix == "volume") {
      // The sampler kind goes in from bit 27 up: 2d gives 0x10000000, cube 0x18000000 and volume
      // 0x20000000.
      DWORD kind = suffix == "2d" ? 2 : suffix == "cube" ? 3 : 4;
      decl |= kind << 27;
      sampler = true;
    } else if (!suffix.empty()) {
      // A modifier may also come straight after dcl, with no usage between them.
      if (suffix == "pp" || suffix == "centroid") {
        result |= suffix == "pp" ? 2u << 20 : 4u << 20;
      } else {
        // Splits the index off the end: "texcoord1" becomes usage 5 and index 1, so the
        // declaration token is 0x80010005. No digits means index 0.
        std::string base = suffix;
        std::string digits;
        while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back()))) {
          digits.insert(digits.begin(), base.back());
          base.pop_back();
        }
        const Usage* usage = nullptr;
        for (const Usage& u : kUsages)
          if (base == u.name) usage = &u;
        long index = digits.empty() ? 0 : std::strtol(digits.c_str(), nullptr, 10);
        if (!usage || digits.size() > 2 || index > 15) {
          ErrorAt(word, kErrModifier, "unknown declaration '" + word + "'");
          return;
        }
        decl |= usage->value | (static_cast<DWORD>(index) << 16);
      }
    }
    DWORD tok = 0;
    std::vector<DWORD> extra;
    if (!Dest(operands[0], result, &tok, &extra)) return;
    // Rebuilds the type from both halves that RegBits wrote.
    int type = static_cast<int>(((tok >> 28) & 7) | ((tok >> 8) & 0x18));
    // Refuses both mismatches at once: a sampler kind on another register, and an s register
    // without a sampler kind.
    if (sampler != (type == kSampler)) {
      ErrorAt(operands[0], kErrRegister,
              sampler ? "sampler declaration needs an s register"
                      : "s registers are declared with dcl_2d, dcl_cube or dcl_volume");
      return;
    }
    bool usageAllowed =
        (vs && (type == kInput || type == kTexCrdOut)) || (IsPixel() && Major() >= 3 && type == kInput);
    if ((decl & 0x7FFFFFFFu) != 0 && !sampler && !usageAllowed) {
      ErrorAt(word, kErrRegister,
              "a usage cannot be declared for '" + operands[0] + "' in this shader version");
      return;
    }
    // The suffix text is tested because the token cannot tell: position has the value 0, so a bare
    // dcl and dcl_position give the same declaration bits.
    if (vs && !sampler && suffix.empty()) {
      ErrorAt(word, kErrModifier, "vertex shader declarations need a usage (dcl_position, ...)");
      return;
    }
    // Dest accepts a relative address on vs_3_0 outputs, but a declaration has to name one
    // definite register.
    if (!extra.empty()) {
      ErrorAt(operands[0], kErrRegister, "declarations take no relative address");
      return;
    }
    Emit(kDcl, {decl, tok});
  }

  // Held by reference, so the preprocessed source must outlive this object. The two pointers below
  // are not owned either.
  const PreprocessOutput& src_;
  std::vector<DWORD>* out_;
  std::vector<Diagnostic>* errors_;
  // 0 until a version line is read, 1 after a bad one, otherwise the version token itself. The
  // value 1 matches no real version; it keeps later lines from being read as a version and makes
  // Instruction ignore them, so a bad version is reported once.
  DWORD version_ = 0;
  // Position and text of the line being read. Run sets both before each statement, and Error and
  // Column depend on them.
  SourcePos line_;
  std::string text_;
};

}  // namespace

// Both pointers must be valid. The token list is replaced, while diagnostics are added to whatever
// the error list already holds, so pass an empty list to have the result reflect this source
// alone.
bool Assemble(const PreprocessOutput& source, std::vector<DWORD>* tokens, std::vector<Diagnostic>* errors) {
  Assembler a(source, tokens, errors);
  return a.Run();
}

}  // namespace dmx
