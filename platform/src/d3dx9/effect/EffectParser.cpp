// Effect-file parser over the preprocessed text.
#include "d3dx9/effect/EffectParser.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace dmx {

namespace {

constexpr int kErrFxSyntax = 3000;
constexpr int kErrFxState = 3049;
constexpr int kErrFxType = 3050;
// Error() drops anything past this count and Run() stops its loop once the count is reached, so
// one badly broken effect cannot flood the diagnostics.
constexpr size_t kMaxErrors = 50;

// Compares the lengths first, so a prefix is not a match. Object type names, state names and state
// values go through here and ignore case, while keywords such as "technique" and "pass" are
// compared exactly through Parser::Is().
bool EqualNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  // The casts to unsigned char are needed because std::tolower has undefined behaviour for
  // negative values other than EOF, which a plain char can hold for bytes above 127.
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A slice of the preprocessed text. The text of a string token still has its quotes and escapes,
// which Parser::Unquote() removes. The begin and end offsets let Parser::Replace() cut
// declarations out of the HLSL.
struct Token {
  enum Kind { kIdent, kNumber, kString, kPunct, kEnd } kind = kEnd;
  std::string text;
  size_t begin = 0, end = 0;  // offsets in the source text
  int line = 0;               // index into the line map
  int column = 1;
};

// Splits the text in one pass and finishes with a kEnd token even for empty input, so the result
// has at least one element and Parser::Peek() can clamp to the last one. Punctuation comes out one
// character per token. Nothing is rejected here: malformed numbers become tokens and are reported
// when Parser::Number() converts them.
std::vector<Token> Tokenize(const std::string& s) {
  std::vector<Token> out;
  size_t i = 0;
  int line = 0;
  size_t lineStart = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\n') {
      ++line;
      lineStart = ++i;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    Token t;
    t.begin = i;
    t.line = line;
    t.column = static_cast<int>(i - lineStart) + 1;
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      t.kind = Token::kIdent;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      // Takes in letters, digits and dots greedily, so "1.2.3" or "12ab" stays one token and is
      // refused as a whole later. A sign belongs to the number only after an exponent letter, as
      // in 1e-5. Hex is excepted because E is a digit there: 0x1E-5 gives the three tokens 0x1E, -
      // and 5.
      t.kind = Token::kNumber;
      while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                              ((s[i] == '-' || s[i] == '+') && (s[i - 1] == 'e' || s[i - 1] == 'E') &&
                               !(s[t.begin] == '0' && t.begin + 1 < s.size() &&
                                 (s[t.begin + 1] == 'x' || s[t.begin + 1] == 'X')))))
        ++i;
    } else if (c == '"') {
      t.kind = Token::kString;
      // A backslash takes the next character with it, so an escaped quote does not end the string.
      // A line break outside an escape does end it, which keeps a missing quote from swallowing
      // the rest of the text.
      ++i;
      while (i < s.size() && s[i] != '"' && s[i] != '\n') i += (s[i] == '\\' && i + 1 < s.size()) ? 2 : 1;
      if (i < s.size() && s[i] == '"') ++i;
    } else {
      t.kind = Token::kPunct;
      ++i;
    }
    t.end = std::min(i, s.size());
    t.text = s.substr(t.begin, t.end - t.begin);
    out.push_back(t);
  }
  // The end token gets a usable position for "unexpected end of file" messages.
  Token end;
  end.begin = end.end = s.size();
  end.line = line;
  end.column = static_cast<int>(s.size() - lineStart) + 1;
  if (line > 0 && lineStart == s.size()) {  // after the last line break: the end of the last line
    // Text that ends in a line break would otherwise report an empty line past the last one. For
    // "ab\n" the size is 3 and no earlier break exists, so prevStart is 0 and the position becomes
    // line index 0, column 3, just after the b.
    size_t prev = s.rfind('\n', s.size() - 2);
    size_t prevStart = prev == std::string::npos || s.size() < 2 ? 0 : prev + 1;
    end.line = line - 1;
    end.column = static_cast<int>(s.size() - 1 - prevStart) + 1;
  }
  out.push_back(end);
  return out;
}

// Shape of a type as the D3DX parameter description gives it: scalars and objects are 1 by 1, a
// vector is one row of n columns.
struct TypeInfo {
  D3DXPARAMETER_CLASS cls;
  D3DXPARAMETER_TYPE type;
  UINT rows, columns;
};

// Tries the full object names first, ignoring case, then the numeric base names with an optional
// size, where case counts. "float3" becomes a vector of 1 row and 3 columns, "float3x4" a matrix
// of 3 rows and 4 columns. Sizes outside 1 to 4 fail. When the result is false, info must not be
// used, as it may be partly written.
bool ParseType(const std::string& name, TypeInfo* info) {
  struct Base {
    const char* name;
    D3DXPARAMETER_TYPE type;
  };
  // half and double are described as float, and uint as int; the rewritten HLSL keeps the type
  // name as it was spelled.
  static const Base kBases[] = {{"float", D3DXPT_FLOAT}, {"half", D3DXPT_FLOAT}, {"double", D3DXPT_FLOAT},
                                {"int", D3DXPT_INT},     {"uint", D3DXPT_INT},   {"bool", D3DXPT_BOOL}};
  static const struct {
    const char* name;
    TypeInfo info;
  } kObjects[] = {{"texture", {D3DXPC_OBJECT, D3DXPT_TEXTURE, 1, 1}},
                  {"texture1D", {D3DXPC_OBJECT, D3DXPT_TEXTURE1D, 1, 1}},
                  {"texture2D", {D3DXPC_OBJECT, D3DXPT_TEXTURE2D, 1, 1}},
                  {"texture3D", {D3DXPC_OBJECT, D3DXPT_TEXTURE3D, 1, 1}},
                  {"textureCUBE", {D3DXPC_OBJECT, D3DXPT_TEXTURECUBE, 1, 1}},
                  {"sampler", {D3DXPC_OBJECT, D3DXPT_SAMPLER, 1, 1}},
                  {"sampler1D", {D3DXPC_OBJECT, D3DXPT_SAMPLER1D, 1, 1}},
                  {"sampler2D", {D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1}},
                  {"sampler3D", {D3DXPC_OBJECT, D3DXPT_SAMPLER3D, 1, 1}},
                  {"samplerCUBE", {D3DXPC_OBJECT, D3DXPT_SAMPLERCUBE, 1, 1}},
                  {"string", {D3DXPC_OBJECT, D3DXPT_STRING, 1, 1}},
                  {"matrix", {D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 4, 4}},
                  {"vector", {D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4}}};
  for (const auto& o : kObjects) {
    if (EqualNoCase(name, o.name)) {
      *info = o.info;
      return true;
    }
  }
  for (const Base& b : kBases) {
    size_t n = std::strlen(b.name);
    // The base name must stand at the very start, so "uint2" does not match "int" and the order of
    // this table does not matter.
    if (name.compare(0, n, b.name) != 0) continue;
    std::string rest = name.substr(n);
    info->type = b.type;
    if (rest.empty()) {
      *info = {D3DXPC_SCALAR, b.type, 1, 1};
      return true;
    }
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') {
      *info = {D3DXPC_VECTOR, b.type, 1, static_cast<UINT>(rest[0] - '0')};
      return true;
    }
    if (rest.size() == 3 && rest[1] == 'x' && rest[0] >= '1' && rest[0] <= '4' && rest[2] >= '1' &&
        rest[2] <= '4') {
      *info = {D3DXPC_MATRIX_ROWS, b.type, static_cast<UINT>(rest[0] - '0'),
               static_cast<UINT>(rest[2] - '0')};
      return true;
    }
  }
  return false;
}

// Names of render and sampler states, and the values they take.
enum ValueKind {
  kNumberOnly,
  kBool,
  kZBuffer,
  kBlend,
  kBlendOp,
  kCull,
  kFill,
  kShade,
  kCmp,
  kStencilOp,
  kFog,
  kColorMask,
  kFloat,
  kAddress,
  kFilter
};

// One row of a state table. The kind selects which names in kValues the state accepts and how
// NumericValue() checks and encodes a number.
struct StateName {
  const char* name;
  DWORD id;
  ValueKind kind;
};

// The ids are the D3DRENDERSTATETYPE values, so ZEnable is D3DRS_ZENABLE, 7. FindState() compares
// whole names and ignores case.
const StateName kRenderStates[] = {
    {"ZEnable", 7, kZBuffer},
    {"FillMode", 8, kFill},
    {"ShadeMode", 9, kShade},
    {"ZWriteEnable", 14, kBool},
    {"AlphaTestEnable", 15, kBool},
    {"LastPixel", 16, kBool},
    {"SrcBlend", 19, kBlend},
    {"DestBlend", 20, kBlend},
    {"CullMode", 22, kCull},
    {"ZFunc", 23, kCmp},
    {"AlphaRef", 24, kNumberOnly},
    {"AlphaFunc", 25, kCmp},
    {"DitherEnable", 26, kBool},
    {"AlphaBlendEnable", 27, kBool},
    {"FogEnable", 28, kBool},
    {"SpecularEnable", 29, kBool},
    {"FogColor", 34, kNumberOnly},
    {"FogTableMode", 35, kFog},
    {"FogStart", 36, kFloat},
    {"FogEnd", 37, kFloat},
    {"FogDensity", 38, kFloat},
    {"RangeFogEnable", 48, kBool},
    {"StencilEnable", 52, kBool},
    {"StencilFail", 53, kStencilOp},
    {"StencilZFail", 54, kStencilOp},
    {"StencilPass", 55, kStencilOp},
    {"StencilFunc", 56, kCmp},
    {"StencilRef", 57, kNumberOnly},
    {"StencilMask", 58, kNumberOnly},
    {"StencilWriteMask", 59, kNumberOnly},
    {"TextureFactor", 60, kNumberOnly},
    {"Wrap0", 128, kNumberOnly},
    {"Clipping", 136, kBool},
    {"Lighting", 137, kBool},
    {"Ambient", 139, kNumberOnly},
    {"FogVertexMode", 140, kFog},
    {"ColorVertex", 141, kBool},
    {"LocalViewer", 142, kBool},
    {"NormalizeNormals", 143, kBool},
    {"ClipPlaneEnable", 152, kNumberOnly},
    {"PointSize", 154, kFloat},
    {"PointSize_Min", 155, kFloat},
    {"PointSpriteEnable", 156, kBool},
    {"PointScaleEnable", 157, kBool},
    {"MultiSampleAntialias", 161, kBool},
    {"PointSize_Max", 166, kFloat},
    {"ColorWriteEnable", 168, kColorMask},
    {"BlendOp", 171, kBlendOp},
    {"ScissorTestEnable", 174, kBool},
    {"SlopeScaleDepthBias", 175, kFloat},
    {"TwoSidedStencilMode", 185, kBool},
    {"CCW_StencilFail", 186, kStencilOp},
    {"CCW_StencilZFail", 187, kStencilOp},
    {"CCW_StencilPass", 188, kStencilOp},
    {"CCW_StencilFunc", 189, kCmp},
    {"ColorWriteEnable1", 190, kColorMask},
    {"BlendFactor", 193, kNumberOnly},
    {"SRGBWriteEnable", 194, kBool},
    {"DepthBias", 195, kFloat},
    {"SeparateAlphaBlendEnable", 206, kBool},
    {"SrcBlendAlpha", 207, kBlend},
    {"DestBlendAlpha", 208, kBlend},
    {"BlendOpAlpha", 209, kBlendOp},
};

// The ids are the D3DSAMPLERSTATETYPE values. These numbers overlap those of the render states,
// for example 7 and 8, so an id means something only together with FxState::kind.
const StateName kSamplerStates[] = {
    {"AddressU", 1, kAddress},          {"AddressV", 2, kAddress},    {"AddressW", 3, kAddress},
    {"BorderColor", 4, kNumberOnly},    {"MagFilter", 5, kFilter},    {"MinFilter", 6, kFilter},
    {"MipFilter", 7, kFilter},          {"MipMapLodBias", 8, kFloat}, {"MaxMipLevel", 9, kNumberOnly},
    {"MaxAnisotropy", 10, kNumberOnly}, {"SRGBTexture", 11, kBool},
};

// A value name is looked up together with its kind because the same word has different values:
// Zero is 1 as a blend factor but 2 as a stencil operation, and None is 1 for culling but 0 for
// fog and filters.
struct NamedValue {
  ValueKind kind;
  const char* name;
  DWORD value;
};

// True and False must stay the first two entries, as Parser::Value() takes them by index for kinds
// that do not list them.
const NamedValue kValues[] = {
    {kBool, "True", 1},
    {kBool, "False", 0},
    {kZBuffer, "True", 1},
    {kZBuffer, "False", 0},
    {kZBuffer, "UseW", 2},
    {kBlend, "Zero", 1},
    {kBlend, "One", 2},
    {kBlend, "SrcColor", 3},
    {kBlend, "InvSrcColor", 4},
    {kBlend, "SrcAlpha", 5},
    {kBlend, "InvSrcAlpha", 6},
    {kBlend, "DestAlpha", 7},
    {kBlend, "InvDestAlpha", 8},
    {kBlend, "DestColor", 9},
    {kBlend, "InvDestColor", 10},
    {kBlend, "SrcAlphaSat", 11},
    {kBlend, "BothSrcAlpha", 12},
    {kBlend, "BothInvSrcAlpha", 13},
    {kBlend, "BlendFactor", 14},
    {kBlend, "InvBlendFactor", 15},
    {kBlendOp, "Add", 1},
    {kBlendOp, "Subtract", 2},
    {kBlendOp, "RevSubtract", 3},
    {kBlendOp, "Min", 4},
    {kBlendOp, "Max", 5},
    {kCull, "None", 1},
    {kCull, "CW", 2},
    {kCull, "CCW", 3},
    {kFill, "Point", 1},
    {kFill, "Wireframe", 2},
    {kFill, "Solid", 3},
    {kShade, "Flat", 1},
    {kShade, "Gouraud", 2},
    {kCmp, "Never", 1},
    {kCmp, "Less", 2},
    {kCmp, "Equal", 3},
    {kCmp, "LessEqual", 4},
    {kCmp, "Greater", 5},
    {kCmp, "NotEqual", 6},
    {kCmp, "GreaterEqual", 7},
    {kCmp, "Always", 8},
    {kStencilOp, "Keep", 1},
    {kStencilOp, "Zero", 2},
    {kStencilOp, "Replace", 3},
    {kStencilOp, "IncrSat", 4},
    {kStencilOp, "DecrSat", 5},
    {kStencilOp, "Invert", 6},
    {kStencilOp, "Incr", 7},
    {kStencilOp, "Decr", 8},
    {kFog, "None", 0},
    {kFog, "Exp", 1},
    {kFog, "Exp2", 2},
    {kFog, "Linear", 3},
    {kColorMask, "Red", 1},
    {kColorMask, "Green", 2},
    {kColorMask, "Blue", 4},
    {kColorMask, "Alpha", 8},
    {kAddress, "Wrap", 1},
    {kAddress, "Mirror", 2},
    {kAddress, "Clamp", 3},
    {kAddress, "Border", 4},
    {kAddress, "MirrorOnce", 5},
    {kFilter, "None", 0},
    {kFilter, "Point", 1},
    {kFilter, "Linear", 2},
    {kFilter, "Anisotropic", 3},
};

// Returns a pointer into the static table, or null when the name is unknown.
const StateName* FindState(const StateName* table, size_t n, const std::string& name) {
  for (size_t i = 0; i < n; ++i)
    if (EqualNoCase(name, table[i].name)) return &table[i];
  return nullptr;
}

// A number written for a state: a float for float states; otherwise a whole number that the state takes
// (one of its named values, a colour mask of 0..15, or any 32-bit value, negative ones as two's complement).
bool NumericValue(ValueKind kind, double d, DWORD* out) {
  if (kind == kFloat) {
    // The conversion of a double beyond the float range is undefined, so it is refused before the
    // cast.
    if (std::fabs(d) > FLT_MAX) return false;
    float f = static_cast<float>(d);
    // Float states travel as the bit pattern of the float in a DWORD, as SetRenderState expects:
    // 1.0 is stored as 0x3F800000, not as 1.
    std::memcpy(out, &f, sizeof *out);
    return true;
  }
  // Fractions are refused as well as numbers outside 32 bits. The lower bound admits negative
  // numbers; the cast that follows goes through a signed 64-bit integer because converting a
  // negative double straight to an unsigned type is undefined. So -1 becomes 0xFFFFFFFF.
  if (d != std::floor(d) || d < -2147483648.0 || d > 4294967295.0) return false;
  *out = static_cast<DWORD>(static_cast<std::int64_t>(d));
  if (kind == kNumberOnly) return true;
  if (kind == kColorMask) return *out <= 15;
  // The remaining kinds accept a number only if it belongs to one of their names: a cull mode of 3
  // passes as CCW, while 4 is refused.
  for (const NamedValue& nv : kValues)
    if (nv.kind == kind && nv.value == *out) return true;
  return kind == kBool && *out <= 1;
}

// Recursive-descent parser with one token cursor. It collects parameters and techniques in the
// FxFile and meanwhile edits the copy of the source in file_->hlsl, so that plain HLSL is left:
// techniques, textures and strings are blanked, other parameters shrink to bare declarations,
// functions and structs stay as they are. Methods returning bool have reported an error when they
// return false, and the caller then decides where to resume.
class Parser {
 public:
  Parser(const PreprocessOutput& src, FxFile* file, std::vector<Diagnostic>* errors)
      : src_(src), toks_(Tokenize(src.text)), file_(file), errors_(errors) {}

  // Copies the text first, because Replace() edits that copy at offsets taken from the source. The
  // result depends on the whole error list, so entries that the caller left in it would make the
  // parse fail.
  bool Run() {
    file_->hlsl = src_.text;
    while (Peek().kind != Token::kEnd && errors_->size() < kMaxErrors) {
      size_t before = pos_;
      TopLevel();
      if (pos_ == before) Next();  // always move on
    }
    return errors_->empty();
  }

 private:
  // Looking past the end gives the kEnd token again, so lookahead needs no bounds check. The
  // reference stays valid for the life of the parser because toks_ is not changed after
  // construction; several methods hold one across Next() to report the error position later.
  const Token& Peek(size_t ahead = 0) const { return toks_[std::min(pos_ + ahead, toks_.size() - 1)]; }
  // Returns the current token and moves on. The cursor stops at kEnd, so loops over tokens must
  // test for the end themselves or fail on it.
  const Token& Next() {
    const Token& t = Peek();
    if (pos_ < toks_.size() - 1) ++pos_;
    return t;
  }
  // Strings are left out so that text inside quotes is not taken for a keyword or punctuation.
  bool Is(const char* text, size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.kind != Token::kEnd && t.kind != Token::kString && t.text == text;
  }

  SourcePos Where(const Token& t) const {
    if (t.line >= 0 && static_cast<size_t>(t.line) < src_.lines.size()) return src_.lines[t.line];
    return src_.lines.empty() ? SourcePos{"memory", 1} : src_.lines.back();
  }

  // File and line come from the line map, but the column is that of the preprocessed text.
  void Error(const Token& t, int code, const std::string& text) {
    if (errors_->size() >= kMaxErrors) return;
    SourcePos p = Where(t);
    errors_->push_back({p.file, p.line, t.column, code, text});
  }

  // Consumes the token on a match. On a mismatch it reports and leaves the cursor where it is, so
  // the caller can resume from the offending token.
  bool Expect(const char* text) {
    if (Is(text)) {
      Next();
      return true;
    }
    const Token& t = Peek();
    Error(t, kErrFxSyntax,
          "syntax error: unexpected " +
              (t.kind == Token::kEnd ? std::string("end of file") : "token '" + t.text + "'") +
              ", expected '" + text + "'");
    return false;
  }

  // Replaces [from, to) of the HLSL text by the replacement, keeping its line breaks.
  void Replace(size_t from, size_t to, const std::string& replacement) {
    // The cut is made from the source but written to the copy. Both share the same offsets as long
    // as each replacement keeps the length of what it replaces.
    std::string& h = file_->hlsl;
    std::string cut = src_.text.substr(from, to - from);
    std::string keep = replacement;
    for (char c : cut)
      if (c == '\n') keep += '\n';
    // Pad to the same length so that later offsets stay valid.
    if (keep.size() < cut.size()) {
      // The padding goes before the first line break, so the replacement stays on the first line
      // and later lines keep their numbers. For 30 characters with one break and a replacement of
      // 9, keep has 10 characters and 20 spaces are inserted ahead of the break.
      std::string pad(cut.size() - keep.size(), ' ');
      size_t firstBreak = keep.find('\n');
      if (firstBreak == std::string::npos)
        keep += pad;
      else
        keep.insert(firstBreak, pad);
    }
    // A longer result is not written, since it would shift the offsets of the text behind it.
    if (keep.size() > cut.size())
      return;  // cannot happen: the replacement is shorter than what it stands for
    h.replace(from, to - from, keep);
  }

  // Skips a balanced group starting at the current opening token.
  bool SkipGroup(const char* open, const char* close) {
    // The cursor must be on the opening token: depth goes to 1 there and the group ends where it
    // returns to 0. For "{ a { b } c }" the inner brace only brings it from 2 to 1.
    int depth = 0;
    while (Peek().kind != Token::kEnd) {
      if (Is(open)) ++depth;
      if (Is(close)) {
        --depth;
        if (depth == 0) {
          Next();
          return true;
        }
      }
      Next();
    }
    Error(Peek(), kErrFxSyntax, std::string("unexpected end of file, missing '") + close + "'");
    return false;
  }

  // Handles one top-level item, telling them apart by the first tokens. Techniques and parameters
  // change the HLSL copy; structs, typedefs, functions and static variables are only stepped over
  // and stay in it.
  void TopLevel() {
    const Token& t = Peek();
    if (t.kind == Token::kIdent && (t.text == "technique" || t.text == "technique9")) {
      size_t from = t.begin;
      FxTechnique tech;
      if (Technique(&tech)) file_->techniques.push_back(std::move(tech));
      // The technique is blanked whether or not it parsed. The token before the cursor is the last
      // one consumed, so its end closes the range.
      Replace(from, pos_ > 0 && toks_[pos_ - 1].end > from ? toks_[pos_ - 1].end : from, "");
      return;
    }
    if (t.kind == Token::kIdent && (t.text == "struct" || t.text == "typedef")) {
      while (Peek().kind != Token::kEnd && !Is(";") && !Is("{")) Next();
      // The braces are skipped as a group so that the semicolons between members do not end the
      // declaration; what follows them, up to the final semicolon, is passed over.
      if (Is("{")) SkipGroup("{", "}");
      while (Peek().kind != Token::kEnd && !Is(";")) Next();
      Expect(";");
      return;
    }
    if (Is(";")) {
      Next();
      return;
    }
    // Modifiers, then a type and a name.
    size_t start = pos_;
    // Of the modifiers, just the matrix orders are carried into the rewritten declaration. static
    // decides further down whether the name is a parameter at all.
    bool isStatic = false;
    std::string modifiers;
    while (Peek().kind == Token::kIdent &&
           (Peek().text == "static" || Peek().text == "const" || Peek().text == "uniform" ||
            Peek().text == "extern" || Peek().text == "shared" || Peek().text == "row_major" ||
            Peek().text == "column_major" || Peek().text == "inline" || Peek().text == "volatile")) {
      if (Peek().text == "static") isStatic = true;
      if (Peek().text == "row_major" || Peek().text == "column_major") modifiers += Peek().text + " ";
      Next();
    }
    if (Peek().kind != Token::kIdent) {
      Error(Peek(), kErrFxSyntax, "syntax error: unexpected token '" + Peek().text + "'");
      Next();
      return;
    }
    Token typeTok = Next();
    if (Peek().kind != Token::kIdent) {
      Error(Peek(), kErrFxSyntax, "syntax error: expected a name after '" + typeTok.text + "'");
      return;
    }
    Token nameTok = Next();
    // A parenthesis after the name can only be a parameter list here. The loop after it passes
    // over a return semantic, as in "float4 main() : COLOR {", and a semicolon instead of a body
    // means a prototype.
    if (Is("(")) {  // a function: HLSL
      SkipGroup("(", ")");
      while (Peek().kind != Token::kEnd && !Is("{") && !Is(";")) Next();
      if (Is("{"))
        SkipGroup("{", "}");
      else
        Expect(";");
      return;
    }
    // This test comes after the one for functions, so static functions have already been handled.
    // Braced initialisers are skipped as groups.
    if (isStatic) {  // not a parameter: HLSL
      while (Peek().kind != Token::kEnd && !Is(";")) {
        if (Is("{"))
          SkipGroup("{", "}");
        else
          Next();
      }
      Expect(";");
      return;
    }
    Parameter(start, typeTok, nameTok, modifiers);
  }

  // Reads "< type name = value; ... >". A missing block is no error and returns true with nothing
  // added. Entries read before an error stay in out.
  bool Annotations(std::vector<FxValue>* out) {
    if (!Is("<")) return true;
    Next();
    while (!Is(">")) {
      if (Peek().kind == Token::kEnd) return Expect(">");
      if (Peek().kind != Token::kIdent) return Expect(">");
      Token typeTok = Next();
      TypeInfo info;
      if (!ParseType(typeTok.text, &info)) {
        Error(typeTok, kErrFxType, "unknown annotation type '" + typeTok.text + "'");
        return false;
      }
      if (Peek().kind != Token::kIdent) return Expect("name");
      FxValue v;
      v.name = Next().text;
      v.parameterClass = info.cls;
      v.type = info.type;
      v.rows = info.rows;
      v.columns = info.columns;
      if (!Expect("=")) return false;
      // Strings are read here because Initializer() knows only numeric components and reports a
      // string as an error.
      if (info.type == D3DXPT_STRING) {
        if (Peek().kind != Token::kString) return Expect("string");
        v.text = Unquote(Next().text);
      } else if (!Initializer(&v)) {
        return false;
      }
      if (!Expect(";")) return false;
      out->push_back(v);
    }
    Next();
    return true;
  }

  static std::string Unquote(const std::string& s) {
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      if (s[i] == '\\' && i + 2 < s.size()) {
        char c = s[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
      } else {
        out += s[i];
      }
    }
    return out;
  }

  // Converts a number token and reports on failure. A trailing f or h is dropped first, so 1.5f
  // reads as 1.5, but not when there is an x in the text: in 0xFF the last F is a digit.
  bool Number(const Token& t, double* value) {
    std::string s = t.text;
    if (!s.empty() && (s.back() == 'f' || s.back() == 'F' || s.back() == 'h' || s.back() == 'H') &&
        s.find_first_of("xX") == std::string::npos)
      s.pop_back();
    // strtod and strtoul set errno on a range error but do not clear it on success, so an old
    // ERANGE would otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    double v;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
      v = static_cast<double>(std::strtoul(s.c_str(), &end, 16));
    else
      v = std::strtod(s.c_str(), &end);
    // The end pointer must reach the end of the text, which is what refuses "1.2.3" and "12ab".
    if (s.empty() || end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v)) {
      Error(t, kErrFxSyntax, "bad number '" + t.text + "'");
      return false;
    }
    *value = v;
    return true;
  }

  // A whole number in [low, high] as the index or size of `what`.
  bool Count(const char* what, double low, double high, UINT* out) {
    // The token is kept so that the error points at the number even after Next(). A negative size
    // fails too, because its minus sign is a separate token and not a number.
    const Token& t = Peek();
    double n = 0;
    if (t.kind != Token::kNumber || !Number(Next(), &n) || n < low || n > high || n != std::floor(n)) {
      Error(t, kErrFxSyntax, std::string(what) + " expected");
      return false;
    }
    *out = static_cast<UINT>(n);
    return true;
  }

  // Components of a constant: one for a scalar, more for a vector or matrix.
  using Components = std::vector<double>;

  // Called for literals and after each operation, so intermediate results must fit as well: 3e38 *
  // 10 / 10 is refused at the multiplication although the final value would fit.
  bool InFloatRange(const Token& at, const Components& c) {
    for (double v : c) {
      if (!std::isfinite(v) || std::fabs(v) > FLT_MAX) {
        Error(at, kErrFxType, "constant out of the range of a float");
        return false;
      }
    }
    return true;
  }

  // Constant expressions of initialisers: numbers, true and false, + - * / with scalars applied to every
  // component, parentheses, and constructors such as float4(float2(1, 2), 3, 4).
  bool Expression(Components* out) {
    // The loop folds from the left, so 8 - 2 - 1 is 5, and operands come from Product(), so 1 + 2
    // * 3 is 7.
    if (!Product(out)) return false;
    while (Is("+") || Is("-")) {
      const Token& op = Next();
      Components rhs;
      if (!Product(&rhs) || !Combine(op, out, rhs)) return false;
    }
    return true;
  }

  bool Product(Components* out) {
    if (!Unary(out)) return false;
    while (Is("*") || Is("/")) {
      const Token& op = Next();
      Components rhs;
      if (!Unary(&rhs) || !Combine(op, out, rhs)) return false;
    }
    return true;
  }

  // Signs may be stacked through the recursion and bind tighter than * and /. Negation applies to
  // all components of a vector.
  bool Unary(Components* out) {
    if (Is("-") || Is("+")) {
      bool negate = Next().text == "-";
      if (!Unary(out)) return false;
      if (negate)
        for (double& v : *out) v = -v;
      return true;
    }
    return Primary(out);
  }

  // Reads a literal, a bracketed expression, true or false, or a constructor. Names of other
  // parameters are refused, since the result has to be known at parse time.
  bool Primary(Components* out) {
    const Token& t = Peek();
    if (t.kind == Token::kNumber) {
      double v = 0;
      if (!Number(Next(), &v)) return false;
      *out = {v};
      return InFloatRange(t, *out);
    }
    if (t.kind == Token::kString) {
      Error(t, kErrFxType, "string where a number belongs");
      return false;
    }
    if (Is("(")) {
      Next();
      return Expression(out) && Expect(")");
    }
    if (t.kind == Token::kIdent && (t.text == "true" || t.text == "false")) {
      *out = {Next().text == "true" ? 1.0 : 0.0};
      return true;
    }
    TypeInfo info;
    // The lookahead for "(" comes before ParseType(), so a bare type name falls through to the
    // error below. Object types have no numeric components and are refused the same way.
    if (t.kind == Token::kIdent && Is("(", 1) && ParseType(t.text, &info) && info.cls != D3DXPC_OBJECT) {
      Next();
      Next();
      out->clear();
      while (!Is(")")) {
        Components part;
        if (!Expression(&part)) return false;
        // Arguments are flattened in order: float4(float2(1, 2), 3, 4) gathers 1, 2, 3, 4.
        out->insert(out->end(), part.begin(), part.end());
        if (!Is(",")) break;
        Next();
      }
      if (!Expect(")")) return false;
      // The count must match exactly, with no spreading of a single value: float3(1) is an error,
      // while "float3 v = 1" is filled by Initializer().
      const size_t want = size_t{info.rows} * info.columns;
      if (out->size() != want) {
        Error(
            t, kErrFxType,
            "'" + t.text + "' takes " + std::to_string(want) + " values, not " + std::to_string(out->size()));
        return false;
      }
      return true;
    }
    if (t.kind == Token::kEnd) {
      Error(t, kErrFxSyntax, "syntax error: unexpected end of file, expected a value");
    } else if (t.kind == Token::kIdent) {
      Error(t, kErrFxType, "'" + t.text + "' is not a constant");
    } else {
      Error(t, kErrFxSyntax, "syntax error: unexpected '" + t.text + "', expected a value");
    }
    return false;
  }

  // Works component by component. Operands of equal size pair up, and a single value is applied to
  // the whole other side: float2(1, 2) * 3 gives 3, 6. Sizes 2 and 3 are an error reported at the
  // operator.
  bool Combine(const Token& op, Components* lhs, const Components& rhs) {
    if (lhs->size() != rhs.size() && lhs->size() != 1 && rhs.size() != 1) {
      Error(op, kErrFxType,
            "'" + op.text + "' of " + std::to_string(lhs->size()) + " and " + std::to_string(rhs.size()) +
                " components");
      return false;
    }
    Components result(std::max(lhs->size(), rhs.size()));
    for (size_t i = 0; i < result.size(); ++i) {
      double a = (*lhs)[lhs->size() == 1 ? 0 : i], b = rhs[rhs.size() == 1 ? 0 : i];
      // Tested per component, so one zero in a vector divisor is enough to refuse the expression.
      if (op.text == "/" && b == 0) {
        Error(op, kErrFxType, "division by zero in a constant");
        return false;
      }
      result[i] = op.text == "+" ? a + b : op.text == "-" ? a - b : op.text == "*" ? a * b : a / b;
    }
    *lhs = std::move(result);
    return InFloatRange(op, *lhs);
  }

  // "{ item, ... }" with items that are lists or expressions, all flattened.
  bool List(Components* out) {
    // Nesting is not checked against the type, only the total counts later: {{1, 2}, {3, 4}} and
    // {1, 2, 3, 4} give the same components. A comma before the closing brace is accepted. An
    // empty list passes here but fails the count in Initializer().
    if (!Expect("{")) return false;
    while (!Is("}")) {
      Components item;
      if (Is("{") ? !List(&item) : !Expression(&item)) return false;
      out->insert(out->end(), item.begin(), item.end());
      if (!Is(",")) break;
      Next();
    }
    return Expect("}");
  }

  // The initial value of v: a list or an expression with exactly the values of its type, or one value
  // for every component of a vector or matrix.
  bool Initializer(FxValue* v) {
    const Token& first = Peek();
    const bool list = Is("{");
    Components c;
    if (list ? !List(&c) : !Expression(&c)) return false;
    // An elements value of 0 means no array and counts as one. A float4x4 array of 2 needs 4 * 4 *
    // 2 = 32 values.
    const size_t want = size_t{v->rows} * v->columns * std::max(1u, v->elements);
    // Only a bare expression is spread: "float4 c = 1" gives four ones, but "float4 c = {1}" is an
    // error with 1 value instead of 4, and arrays need all their values written out.
    if (!list && v->elements == 0 && c.size() == 1) c.assign(want, c[0]);
    if (c.size() != want) {
      Error(first, kErrFxType,
            "'" + v->name + "' takes " + std::to_string(want) + " values, the initialiser gives " +
                std::to_string(c.size()));
      return false;
    }
    v->values.assign(c.begin(), c.end());
    return true;
  }

  // Parses the rest of a declaration after its name, in the order array size, semantic or
  // register, annotations, initial value. The HLSL edit and the entry in file_->parameters come
  // last, so a declaration with a syntax error changes neither.
  void Parameter(size_t startTok, const Token& typeTok, const Token& nameTok, const std::string& modifiers) {
    TypeInfo info;
    if (!ParseType(typeTok.text, &info)) {
      Error(typeTok, kErrFxType, "unknown parameter type '" + typeTok.text + "'");
      SkipStatement();
      return;
    }
    FxParameter p;
    FxValue& v = p.value;
    v.name = nameTok.text;
    v.parameterClass = info.cls;
    v.type = info.type;
    v.rows = info.rows;
    v.columns = info.columns;
    // ParseType() reports matrices as row-ordered; the modifier alone switches the class, and it
    // has no effect on other types.
    if (info.cls == D3DXPC_MATRIX_ROWS && modifiers.find("column_major") != std::string::npos)
      v.parameterClass = D3DXPC_MATRIX_COLUMNS;
    std::string arraySuffix;
    if (Is("[")) {
      Next();
      if (!Count(("array size 1..65535 of '" + v.name + "'").c_str(), 1, 65535, &v.elements))
        return SkipStatement();
      arraySuffix = "[" + std::to_string(v.elements) + "]";
      if (!Expect("]")) return SkipStatement();
    }
    std::string reg;
    while (Is(":")) {
      Next();
      if (Peek().kind != Token::kIdent) {
        Error(Peek(), kErrFxSyntax, "semantic expected after ':'");
        return SkipStatement();
      }
      Token sem = Next();
      if (sem.text == "register") {
        size_t from = sem.begin;
        if (!Expect("(")) return SkipStatement();
        while (Peek().kind != Token::kEnd && !Is(")")) Next();
        // The loop above stops at ")" or at the end of the text, so a failure here means the end
        // and there is nothing left to skip.
        if (!Expect(")")) return;
        // The register binding is copied from the source text because it has to survive in the
        // HLSL declaration. A semantic goes into the parameter and is left out there.
        reg = ":" + src_.text.substr(from, toks_[pos_ - 1].end - from);
      } else {
        v.semantic = sem.text;
      }
    }
    if (!Annotations(&p.annotations)) return SkipStatement();
    if (Is("=")) {
      Next();
      if (Peek().kind == Token::kIdent && Peek().text == "sampler_state") {
        Next();
        if (!SamplerState(&p)) return SkipStatement();
      } else if (info.type == D3DXPT_STRING) {
        if (Peek().kind != Token::kString) {
          Error(Peek(), kErrFxType, "string expected for '" + v.name + "'");
          return SkipStatement();
        }
        v.text = Unquote(Next().text);
      } else if (!Initializer(&v)) {
        return SkipStatement();
      }
    }
    if (Is(",")) {
      Error(Peek(), kErrFxSyntax,
            "one parameter per declaration, please: split the declaration of '" + v.name + "'");
      return SkipStatement();
    }
    if (!Expect(";")) return SkipStatement();
    // The range runs from the first modifier to the semicolon just consumed, so annotations and
    // initial value disappear from the HLSL with it.
    size_t from = toks_[startTok].begin, to = toks_[pos_ - 1].end;
    // Relies on the texture types being consecutive in D3DXPARAMETER_TYPE, from D3DXPT_TEXTURE to
    // D3DXPT_TEXTURECUBE.
    bool isTexture = info.type >= D3DXPT_TEXTURE && info.type <= D3DXPT_TEXTURECUBE;
    if (isTexture || info.type == D3DXPT_STRING) {
      Replace(from, to, "");
    } else {
      // "float4 c : COLOR0 : register(c3) = 1;" becomes "float4 c:register(c3);" followed by
      // padding.
      Replace(from, to, modifiers + typeTok.text + " " + v.name + arraySuffix + reg + ";");
    }
    // Names are compared with case, as in HLSL. The first declaration is kept and the second is
    // reported and dropped.
    for (const FxParameter& other : file_->parameters) {
      if (other.value.name == v.name) {
        Error(nameTok, kErrFxSyntax, "redefinition of '" + v.name + "'");
        return;
      }
    }
    file_->parameters.push_back(std::move(p));
  }

  // Resumes after an error in a declaration by moving past the next semicolon. Braced groups that
  // open on the way are skipped whole, so semicolons inside them do not count.
  void SkipStatement() {
    while (Peek().kind != Token::kEnd && !Is(";")) {
      if (Is("{")) {
        SkipGroup("{", "}");
      } else {
        Next();
      }
    }
    if (Is(";")) Next();
  }

  // Reads "{ state = value; ... }" into the parameter. The flag passed to Assignment() shuts out
  // render states and shaders, which have no meaning in a sampler.
  bool SamplerState(FxParameter* p) {
    if (!Expect("{")) return false;
    while (!Is("}")) {
      if (Peek().kind == Token::kEnd) return Expect("}");
      FxState s;
      if (!Assignment(&s, true)) return false;
      p->samplerStates.push_back(s);
    }
    Next();
    return true;
  }

  // NAME [ '[' n ']' ] = value ;
  bool Assignment(FxState* s, bool inSampler) {
    if (Peek().kind != Token::kIdent) return Expect("state name");
    Token nameTok = Next();
    // The source position is stored with the state, so it can still be reported after the tokens
    // are gone.
    s->where = Where(nameTok);
    const bool indexed = Is("[");
    Token indexTok;
    if (indexed) {
      Next();
      indexTok = Peek();
      double n = 0;
      if (indexTok.kind != Token::kNumber || !Number(Next(), &n)) return Expect("index");
      // Out-of-range stages are refused below, once the state says what its index means.
      s->index = n >= 0 && n <= 15 && n == std::floor(n) ? static_cast<UINT>(n) : 16;
      if (!Expect("]")) return false;
    }
    if (!Expect("=")) return false;
    // Of the indexed states only sampler stages are known: MinFilter[1] and Texture[1] in a pass.
    auto checkIndex = [&](bool takesStage) {
      if (!indexed) return true;
      // An index on a state without stages is an error even when its number is valid, so
      // ZEnable[0] is refused. Without an index the lambda accepts any state.
      if (!takesStage) {
        Error(nameTok, kErrFxState, "state '" + nameTok.text + "' takes no index");
        return false;
      }
      // The value 16 marks an index that was negative, fractional or too large. It is reported
      // only here, so that a state without stages gets the message about the index itself.
      if (s->index > 15) {
        Error(indexTok, kErrFxState, "sampler stage 0..15 expected in '" + nameTok.text + "[...]'");
        return false;
      }
      return true;
    };
    const StateName* state = nullptr;
    ValueKind kind = kNumberOnly;
    if (!inSampler &&
        (EqualNoCase(nameTok.text, "VertexShader") || EqualNoCase(nameTok.text, "PixelShader"))) {
      s->kind = EqualNoCase(nameTok.text, "VertexShader") ? FxState::kVertexShader : FxState::kPixelShader;
      if (!checkIndex(false)) return false;
      // NULL leaves profile and entry unset; the kind alone says which shader the state is about.
      if (Is("NULL") || Is("null")) {
        Next();
        return Expect(";");
      }
      if (!Is("compile")) {
        Error(Peek(), kErrFxState, "expected 'compile <profile> <function>()' or NULL for " + nameTok.text);
        return false;
      }
      Next();
      if (Peek().kind != Token::kIdent || Peek(1).kind != Token::kIdent)
        return Expect("profile and function");
      s->profile = Next().text;
      s->entry = Next().text;
      if (!Expect("(")) return false;
      if (!Is(")")) {
        Error(Peek(), kErrFxState, "arguments to shader functions are not supported");
        return false;
      }
      Next();
      return Expect(";");
    }
    // Accepted in sampler blocks and in passes, and takes a parameter reference rather than a
    // value. The name is stored as written and is not looked up here.
    if (EqualNoCase(nameTok.text, "Texture")) {
      s->kind = FxState::kTexture;
      if (!checkIndex(true)) return false;
      if (!ParameterReference(&s->parameter)) return false;
      return Expect(";");
    }
    // In a pass the render states are searched first and then the sampler states, which may carry
    // a stage index. In a sampler block the first search is skipped.
    if (!inSampler &&
        (state = FindState(kRenderStates, sizeof kRenderStates / sizeof kRenderStates[0], nameTok.text))) {
      s->kind = FxState::kRender;
    } else if ((state = FindState(kSamplerStates, sizeof kSamplerStates / sizeof kSamplerStates[0],
                                  nameTok.text))) {
      s->kind = FxState::kSampler;
    } else {
      Error(nameTok, kErrFxState, "unknown state '" + nameTok.text + "'");
      return false;
    }
    if (!checkIndex(s->kind == FxState::kSampler)) return false;
    s->state = state->id;
    kind = state->kind;
    // Tells the reader of the state that value holds the bits of a float. It is set before the
    // branch for references, so it is valid for those too.
    s->floatValue = kind == kFloat;
    // Value() accepts no brackets, so either bracket here can only open a parameter reference.
    if (Is("<") || Is("(")) {
      if (!ParameterReference(&s->parameter)) return false;
      return Expect(";");
    }
    if (!Value(kind, &s->value, nameTok.text)) return false;
    return Expect(";");
  }

  // The closing bracket must match the opening one, so <Name) is an error.
  bool ParameterReference(std::string* name) {
    const char* close = Is("<") ? ">" : Is("(") ? ")" : nullptr;
    if (!close || Peek(1).kind != Token::kIdent) {
      Error(Peek(), kErrFxState, "expected a parameter as <Name> or (Name)");
      return false;
    }
    Next();
    *name = Next().text;
    return Expect(close);
  }

  // Turns the written value into the DWORD for the state. The loop runs again only for a colour
  // mask followed by "|": Red | Green | Blue gives 1 | 2 | 4 = 7. For other kinds a "|" is left in
  // place and the caller's check for ";" reports it.
  bool Value(ValueKind kind, DWORD* out, const std::string& state) {
    DWORD result = 0;
    for (;;) {
      bool negative = false;
      // The tokenizer splits a leading minus from its number, so the sign is picked up here and
      // applied before the range check.
      if (Is("-")) {
        Next();
        negative = true;
      }
      const Token& t = Next();
      DWORD part = 0;
      if (t.kind == Token::kNumber) {
        double d = 0;
        if (!Number(t, &d)) return false;
        if (negative) d = -d;
        if (!NumericValue(kind, d, &part)) {
          Error(t, kErrFxState,
                "value " + std::string(negative ? "-" : "") + t.text + " out of range for state '" + state +
                    "'");
          return false;
        }
      } else if (t.kind == Token::kIdent) {
        const NamedValue* found = nullptr;
        for (const NamedValue& nv : kValues)
          if (nv.kind == kind && EqualNoCase(t.text, nv.name)) found = &nv;
        // True and False are accepted for kinds that do not list them and taken from the first two
        // entries of kValues, as 1 and 0.
        if (!found && (EqualNoCase(t.text, "true") || EqualNoCase(t.text, "false")))
          found = EqualNoCase(t.text, "true") ? &kValues[0] : &kValues[1];
        if (found) part = found->value;
        if (!found) {
          Error(t, kErrFxState, "unknown value '" + t.text + "' for state '" + state + "'");
          return false;
        }
      } else {
        Error(t, kErrFxState, "value expected for state '" + state + "'");
        return false;
      }
      result |= part;
      if (kind == kColorMask && Is("|")) {
        Next();
        continue;
      }
      *out = result;
      return true;
    }
  }

  // Reads one technique with its passes. Names are optional for both. TopLevel() stores the
  // technique only on success, so one bad state drops the whole technique, including passes
  // already read.
  bool Technique(FxTechnique* tech) {
    Next();  // technique
    if (Peek().kind == Token::kIdent) tech->name = Next().text;
    if (!Annotations(&tech->annotations)) return Recover();
    if (!Expect("{")) return Recover();
    while (!Is("}")) {
      // At the end of the text there is nothing to recover to, so Expect() just reports the
      // missing brace and returns false.
      if (Peek().kind == Token::kEnd) return Expect("}");
      if (!Is("pass")) {
        Error(Peek(), kErrFxSyntax, "syntax error: expected 'pass', found '" + Peek().text + "'");
        return Recover();
      }
      Next();
      FxPass pass;
      if (Peek().kind == Token::kIdent) pass.name = Next().text;
      if (!Annotations(&pass.annotations)) return Recover();
      if (!Expect("{")) return Recover();
      while (!Is("}")) {
        if (Peek().kind == Token::kEnd) return Expect("}");
        FxState s;
        if (!Assignment(&s, false)) return Recover();
        pass.states.push_back(s);
      }
      Next();
      tech->passes.push_back(std::move(pass));
    }
    Next();
    return true;
  }

  // After an error inside a technique: skip to the end of the technique block.
  bool Recover() {
    while (Peek().kind != Token::kEnd && !(Is("technique") || Is("technique9"))) Next();
    // The fixed result lets callers report an error and leave with "return Recover()".
    return false;
  }

  // Held by reference, so the PreprocessOutput must outlive the parser.
  const PreprocessOutput& src_;
  std::vector<Token> toks_;
  // Index of the current token. It stays within toks_, and once something has been consumed
  // toks_[pos_ - 1] is the last consumed token, except that Next() at the end does not move it.
  size_t pos_ = 0;
  // The file and the error list belong to the caller; the parser writes to both through these
  // pointers and neither may be null.
  FxFile* file_;
  std::vector<Diagnostic>* errors_;
};

}  // namespace

// Resets the file but not the error list, so the caller should pass an empty one. On false the
// file may hold the parts that did parse, along with partly rewritten HLSL.
bool ParseEffect(const PreprocessOutput& source, FxFile* file, std::vector<Diagnostic>* errors) {
  *file = FxFile();
  Parser p(source, file, errors);
  return p.Run();
}

}  // namespace dmx
