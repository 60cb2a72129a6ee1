// C-style preprocessing for assembly and effect sources.
#include "d3dx9/shader/Preprocessor.h"

#include <platform/Prefix.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <utility>

namespace dmx {

// Flattens C-style source into plain text: comments are blanked, conditionals followed, macros
// replaced and include files read in place. Preprocess sets up a Preprocessor and calls Run, which
// handles one file line by line and is entered again through Include, so macros and the
// conditional stack are shared by all files of a run. Each output line gets a record of its file
// and line, which lets later stages report errors at the original place. Errors are collected as
// diagnostics, not thrown, and work mostly goes on after one. FolderInclude serves include files
// from disk, relative to the file that names them.
std::string Diagnostic::Format() const {
  // Both positions and the code take at most 11 characters each, 47 with the fixed text, so the
  // buffer suffices. File and message are joined outside it and may be of any length.
  char head[64];
  std::snprintf(head, sizeof head, "(%d,%d): error X%04d: ", line, column, code);
  return file + head + text;
}

std::string FormatDiagnostics(const std::vector<Diagnostic>& diagnostics) {
  std::string text;
  for (const Diagnostic& d : diagnostics) text += d.Format() + "\n";
  return text;
}

FolderInclude::FolderInclude(const std::string& sourceFile) {
  std::string host = dmplat::HostPath(sourceFile);
  size_t slash = host.rfind('/');
  // "shaders/a.fx" gives "shaders" and a bare name gives ".". A slash at index 0 is kept, so
  // "/a.fx" gives "/" and not an empty folder.
  folder_ = slash == std::string::npos ? "." : host.substr(0, slash == 0 ? 1 : slash);
}

FolderInclude::~FolderInclude() = default;

HRESULT FolderInclude::Open(D3DXINCLUDE_TYPE, LPCSTR pFileName, LPCVOID pParentData, LPCVOID* ppData,
                            UINT* pBytes) {
  if (!pFileName || !ppData || !pBytes) return E_INVALIDARG;
  *ppData = nullptr;
  *pBytes = 0;
  std::string name = pFileName;
  for (char& c : name)
    if (c == '\\') c = '/';
  // The parent is recognised by the data pointer handed out when it was opened. An unknown or null
  // parent falls back to the starting folder.
  std::string folder = folder_;
  for (const File& f : open_)
    if (pParentData && f.text.data() == pParentData) folder = f.folder;
  // A leading slash or a drive letter such as "C:" makes the name absolute, and it then bypasses
  // the folder.
  const bool absolute = !name.empty() && (name[0] == '/' || (name.size() > 1 && name[1] == ':'));
  const std::string path = absolute ? dmplat::HostPath(name) : dmplat::JoinPath(folder, name);
  std::ifstream in(path, std::ios::binary);
  // The outputs were zeroed above, so a failure leaves null and 0 behind.
  if (!in) return E_FAIL;
  File file;
  file.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad() || file.text.size() > (64u << 20)) return E_FAIL;
  size_t slash = path.rfind('/');
  // Taken from the resolved path, so files included by this one are looked up beside it.
  file.folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  // The stored text owns the bytes the caller reads. Its address serves as the handle for Close
  // and for nested Opens.
  open_.push_back(std::move(file));
  *ppData = open_.back().text.data();
  *pBytes = static_cast<UINT>(open_.back().text.size());
  return S_OK;
}

// Expects the exact pointer from Open; another pointer changes nothing and returns E_INVALIDARG.
HRESULT FolderInclude::Close(LPCVOID pData) {
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->text.data() == pData) {
      open_.erase(it);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

namespace {

// The main source has depth 0, and an #include met at depth 16 is refused, which ends a file that
// includes itself.
constexpr int kMaxIncludeDepth = 16;
// Limits the whole output to 16 MiB; the next limit, 1 MiB, is for macro text on one line.
constexpr size_t kMaxOutput = 16u << 20;
constexpr size_t kMaxLineExpansion = 1u << 20;
constexpr int kErrPreprocessor = 1000;

bool IsIdentStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Replaces comments by blanks (newlines stay), leaving string literals alone. A "/*" without its "*/" is
// placed in *open (line and column, from 1); it is {0, 0} otherwise.
std::string StripComments(const std::string& in, CommentStyle style, std::pair<int, int>* open) {
  *open = {0, 0};
  // The copy keeps its length and its newlines, so lines and columns found later still match the
  // source.
  std::string out(in);
  size_t i = 0, n = in.size();
  while (i < n) {
    char c = in[i];
    if (c == '"') {
      // A string also ends at the newline, so a missing quote affects one line at most. A
      // backslash skips two characters, which keeps \" inside the string.
      ++i;
      while (i < n && in[i] != '"' && in[i] != '\n') i += (in[i] == '\\' && i + 1 < n) ? 2 : 1;
      if (i < n && in[i] == '"') ++i;
    } else if (c == '/' && i + 1 < n && in[i + 1] == '/') {
      while (i < n && in[i] != '\n') out[i++] = ' ';
    } else if (style == CommentStyle::Assembly && c == ';') {
      while (i < n && in[i] != '\n') out[i++] = ' ';
    } else if (c == '/' && i + 1 < n && in[i + 1] == '*') {
      const size_t start = i;
      out[i] = out[i + 1] = ' ';
      i += 2;
      while (i < n && !(in[i] == '*' && i + 1 < n && in[i + 1] == '/')) {
        if (in[i] != '\n') out[i] = ' ';
        ++i;
      }
      if (i < n) {
        out[i] = out[i + 1] = ' ', i += 2;
      } else {
        const size_t lineStart = in.rfind('\n', start);
        open->first =
            static_cast<int>(std::count(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(start), '\n')) +
            1;
        open->second = static_cast<int>(lineStart == std::string::npos ? start : start - lineStart - 1) + 1;
      }
    } else {
      ++i;
    }
  }
  return out;
}

class Preprocessor {
 public:
  Preprocessor(LPD3DXINCLUDE include, CommentStyle style, PreprocessOutput* out)
      : include_(include), style_(style), out_(out) {}

  void Define(const std::string& name, const std::string& value) { macros_[name] = value; }

  void Run(const std::string& source, const std::string& file, int depth) {
    std::pair<int, int> open;
    // Comments go before lines are split, so a '#' inside a comment spanning several lines is not
    // taken for a directive.
    std::string text = StripComments(source, style_, &open);
    if (open.first) Error(file, open.first, open.second, "unterminated comment: '/*' without '*/'");
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == '\n') {
        std::string line = text.substr(start, i - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = i + 1;
      }
    }
    // A final newline ends the last line instead of starting another, so "a\n" counts as one line.
    if (!text.empty() && text.back() == '\n') lines.pop_back();
    // Remembers the nesting on entry, so conditionals left open by this file can be reported and
    // dropped without touching those of the including file.
    size_t condDepth = conds_.size();
    for (size_t i = 0; i < lines.size() && !tooBig_; ++i) {
      int lineNo = static_cast<int>(i) + 1;
      std::string line = lines[i];
      int extra = 0;
      // Joins lines ending in a backslash. A backslash on the very last line has nothing to join
      // and stays.
      while (!line.empty() && line.back() == '\\' && i + 1 < lines.size()) {
        line.pop_back();
        line += lines[++i];
        ++extra;
      }
      size_t p = line.find_first_not_of(" \t");
      if (p != std::string::npos && line[p] == '#') {
        Directive(line.substr(p + 1), file, lineNo, depth);
        // The directive leaves a blank line in its place. For an #include, the included text comes
        // first and this blank follows it.
        Emit("", file, lineNo);
      } else {
        Emit(Active() ? Expand(line, file, lineNo) : std::string(), file, lineNo);
      }
      for (int k = 1; k <= extra; ++k) Emit("", file, lineNo + k);
    }
    if (conds_.size() > condDepth) {
      Error(file, static_cast<int>(lines.size()), 1, "unterminated conditional directive");
      conds_.resize(condDepth);
    }
  }

 private:
  // One entry per open conditional. A branch can be active only if parentActive holds, so the top
  // entry alone answers Active().
  struct Cond {
    bool parentActive;
    bool taken;   // some branch already chosen
    bool active;  // current branch active
    bool sawElse;
  };

  bool Active() const { return conds_.empty() || conds_.back().active; }

  void Emit(const std::string& line, const std::string& file, int lineNo) {
    if (out_->text.size() + line.size() > kMaxOutput) {
      // Reported once. The flag then stops the line loop in Run, in nested files and in their
      // includers alike.
      if (!tooBig_) Error(file, lineNo, 1, "preprocessed source too large");
      tooBig_ = true;
      return;
    }
    out_->text += line;
    out_->text += '\n';
    out_->lines.push_back({file, lineNo});
  }

  void Error(const std::string& file, int line, int col, const std::string& text) {
    out_->errors.push_back({file, line, col, kErrPreprocessor, text});
  }

  static std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
  }

  // Skips blanks and leaves *pos just behind the name. Without a name it returns an empty string,
  // with *pos at the first non-blank character.
  static std::string ReadIdent(const std::string& s, size_t* pos) {
    size_t i = *pos;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t b = i;
    if (i < s.size() && IsIdentStart(s[i]))
      while (i < s.size() && IsIdentChar(s[i])) ++i;
    *pos = i;
    return s.substr(b, i - b);
  }

  void Directive(const std::string& body, const std::string& file, int line, int depth) {
    size_t pos = 0;
    std::string word = ReadIdent(body, &pos);
    std::string rest = Trim(body.substr(pos));
    if (word == "ifdef" || word == "ifndef") {
      size_t p = 0;
      std::string name = ReadIdent(rest, &p);
      if (name.empty()) Error(file, line, 1, "#" + word + " needs a macro name");
      // Compares two booleans: an undefined name under #ifndef gives false == false, hence true.
      bool value = (macros_.count(name) != 0) == (word == "ifdef");
      Push(value);
      return;
    }
    if (word == "if") {
      // A condition in skipped code is not evaluated, so a malformed one there raises no error,
      // but it is pushed so that its #endif has a match.
      Push(Active() ? Evaluate(rest, file, line) : false);
      return;
    }
    if (word == "elif" || word == "else") {
      if (conds_.empty() || conds_.back().sawElse) {
        Error(file, line, 1, "#" + word + " without #if");
        return;
      }
      Cond& c = conds_.back();
      if (word == "else") c.sawElse = true;
      bool value = false;
      // Evaluated only while no earlier branch was chosen, so at most one branch of a group
      // becomes active.
      if (!c.taken && c.parentActive) value = word == "else" ? true : Evaluate(rest, file, line);
      c.active = value;
      c.taken = c.taken || value;
      return;
    }
    if (word == "endif") {
      if (conds_.empty())
        Error(file, line, 1, "#endif without #if");
      else
        conds_.pop_back();
      return;
    }
    // Conditionals are handled above even in skipped code, to keep the nesting right. From here
    // on, directives in skipped code have no effect and raise no errors.
    if (!Active()) return;
    if (word == "define") {
      size_t p = 0;
      std::string name = ReadIdent(rest, &p);
      if (name.empty()) {
        Error(file, line, 1, "#define needs a macro name");
      } else if (p < rest.size() && rest[p] == '(') {
        Error(file, line, 1, "function-like macros are not supported: '" + name + "'");
      } else {
        // The value is stored unexpanded, so macros inside it take the meaning they have where it
        // is used.
        macros_[name] = Trim(rest.substr(p));
      }
    } else if (word == "undef") {
      size_t p = 0;
      macros_.erase(ReadIdent(rest, &p));
    } else if (word == "include") {
      Include(rest, file, line, depth);
    } else if (word == "error") {
      Error(file, line, 1, "#error " + rest);
    } else if (word == "pragma" || word == "line" || word.empty()) {
      // Pragmas and line markers carry nothing we use.
    } else {
      Error(file, line, 1, "unknown preprocessor directive '#" + word + "'");
    }
  }

  void Push(bool value) {
    // Read before the push, since Active() looks at the top of the stack.
    bool parent = Active();
    conds_.push_back({parent, value && parent, value && parent, false});
  }

  void Include(const std::string& rest, const std::string& file, int line, int depth) {
    // The argument is not macro-expanded, so it must be literally quoted or bracketed. Text after
    // the closing mark is ignored.
    if (rest.size() < 2 || !((rest[0] == '"' && rest.find('"', 1) != std::string::npos) ||
                             (rest[0] == '<' && rest.find('>', 1) != std::string::npos))) {
      Error(file, line, 1, "#include expects \"file\" or <file>");
      return;
    }
    char close = rest[0] == '"' ? '"' : '>';
    // For "a.fxh" in quotes the closing mark is at index 6, so 5 characters are taken from index
    // 1.
    std::string name = rest.substr(1, rest.find(close, 1) - 1);
    if (!include_) {
      Error(file, line, 1, "cannot open include file '" + name + "': no include handler");
      return;
    }
    if (depth >= kMaxIncludeDepth) {
      Error(file, line, 1, "#include nested too deeply");
      return;
    }
    LPCVOID data = nullptr;
    UINT bytes = 0;
    D3DXINCLUDE_TYPE type = close == '"' ? D3DXINC_LOCAL : D3DXINC_SYSTEM;
    if (FAILED(include_->Open(type, name.c_str(), parentData_, &data, &bytes)) || (!data && bytes)) {
      Error(file, line, 1, "cannot open include file '" + name + "'");
      return;
    }
    std::string text(static_cast<const char*>(data), data ? bytes : 0);
    // The file stays open while its own includes are read: they name it as their parent.
    LPCVOID outer = parentData_;
    parentData_ = data;
    Run(text, name, depth + 1);
    // Restored before Close, so parentData_ does not keep the pointer being closed, and the next
    // #include of the outer file sees the right parent.
    parentData_ = outer;
    include_->Close(data);
  }

  // Replaces macro names by their values, again and again, but never a macro inside its own expansion.
  std::string Expand(const std::string& line, const std::string& file, int lineNo, int level = 0) {
    // Level 0 is a fresh line, and nested calls share its budget.
    if (level == 0) expanded_ = 0, lineTooBig_ = false;
    if (level > 64) {
      Error(file, lineNo, 1, "macro expansion nested too deeply");
      return line;
    }
    std::string out;
    size_t i = 0;
    while (i < line.size()) {
      char c = line[i];
      // String literals are copied as they stand, so macro names inside them are not replaced.
      if (c == '"') {
        size_t b = i++;
        while (i < line.size() && line[i] != '"') i += (line[i] == '\\' && i + 1 < line.size()) ? 2 : 1;
        if (i < line.size()) ++i;
        out += line.substr(b, i - b);
      } else if (IsIdentStart(c)) {
        size_t b = i;
        while (i < line.size() && IsIdentChar(line[i])) ++i;
        std::string word = line.substr(b, i - b);
        auto it = macros_.find(word);
        // Guards against macros that double at each step: ten such levels already give 1024
        // copies. The line is cut at this point and the error raised once.
        if (expanded_ > kMaxLineExpansion) {
          if (!lineTooBig_) Error(file, lineNo, 1, "macro expansion too large");
          lineTooBig_ = true;
          return out;
        }
        if (it != macros_.end() && !expanding_.count(word)) {
          // With "#define a a+1", the inner a is found in this set and stays, giving "a+1". The
          // name is removed afterwards so that its next use on the line expands again.
          expanding_.insert(word);
          std::string value = Expand(it->second, file, lineNo, level + 1);
          expanded_ += value.size();
          out += value;
          expanding_.erase(word);
        } else {
          out += word;
        }
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        // Numbers such as 1e5 or 0x1F are not identifiers.
        size_t b = i;
        while (i < line.size() && (IsIdentChar(line[i]) || line[i] == '.')) ++i;
        out += line.substr(b, i - b);
      } else {
        out += c;
        ++i;
      }
    }
    return out;
  }

  // #if expressions: integers, defined(), ! ~ - + * / % << >> < > <= >= == != & ^ | && || and ( ).
  struct Expr {
    // A recursive descent parser: each precedence level has a method that calls the next tighter
    // one, from Or down to Primary. p is the read position. A fault sets bad and parsing carries
    // on with 0, so callers must check bad at the end.
    std::string s;
    size_t p = 0;
    bool bad = false;
    void Skip() {
      while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    }
    // Skips blanks, then consumes op if it comes next. Without a match, p moves past the blanks
    // only.
    bool Eat(const char* op) {
      Skip();
      size_t n = std::char_traits<char>::length(op);
      if (s.compare(p, n, op) == 0) {
        // "<" must not eat the start of "<<" or "<=", and so on.
        if (n == 1 && p + 1 < s.size() && (op[0] == '<' || op[0] == '>' || op[0] == '&' || op[0] == '|') &&
            (s[p + 1] == op[0] || s[p + 1] == '='))
          return false;
        if (n == 1 && (op[0] == '!' || op[0] == '=') && p + 1 < s.size() && s[p + 1] == '=') return false;
        p += n;
        return true;
      }
      return false;
    }
    long long Primary(int depth) {
      Skip();
      // Parentheses and unary signs raise the depth, so a long chain of them can't exhaust the
      // stack.
      if (depth > 100) {
        bad = true;
        return 0;
      }
      if (Eat("(")) {
        long long v = Or(depth + 1);
        if (!Eat(")")) bad = true;
        return v;
      }
      if (Eat("!")) return !Primary(depth + 1);
      if (Eat("~")) return ~Primary(depth + 1);
      if (Eat("-")) return -Primary(depth + 1);
      if (Eat("+")) return Primary(depth + 1);
      if (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) {
        size_t used = 0;
        long long v = 0;
        try {
          // Base 0 follows C prefixes: 0x1F is 31 and 010 is 8. A value too large for long long
          // throws and marks the expression bad.
          v = std::stoll(s.substr(p), &used, 0);
        } catch (...) {
          bad = true;
          return 0;
        }
        p += used;
        while (p < s.size() && (s[p] == 'u' || s[p] == 'U' || s[p] == 'l' || s[p] == 'L')) ++p;
        return v;
      }
      if (p < s.size() && IsIdentStart(s[p])) {
        while (p < s.size() && IsIdentChar(s[p])) ++p;
        return 0;  // names left after expansion count as 0
      }
      bad = true;
      return 0;
    }
    long long Mul(int d) {
      long long v = Primary(d);
      for (;;) {
        if (Eat("*"))
          v *= Primary(d);
        else if (Eat("/") || Eat("%")) {
          // Eat has just moved past the operator, so the character before p tells which of the two
          // it was.
          bool mod = s[p - 1] == '%';
          long long r = Primary(d);
          // A zero divisor makes the expression invalid instead of trapping.
          if (r == 0) {
            bad = true;
            return 0;
          }
          v = mod ? v % r : v / r;
        } else
          return v;
      }
    }
    long long Add(int d) {
      long long v = Mul(d);
      for (;;) {
        if (Eat("+"))
          v += Mul(d);
        else if (Eat("-"))
          v -= Mul(d);
        else
          return v;
      }
    }
    long long Shift(int d) {
      long long v = Add(d);
      for (;;) {
        // The count is masked to 0..63 because a wider shift is undefined; 1 << 65 becomes 1 << 1
        // = 2. The unsigned cast avoids signed overflow.
        if (Eat("<<"))
          v = static_cast<long long>(static_cast<unsigned long long>(v) << (Add(d) & 63));
        else if (Eat(">>"))
          v >>= (Add(d) & 63);
        else
          return v;
      }
    }
    long long Rel(int d) {
      // Comparisons yield 0 or 1 and chain from the left: 3 > 2 > 1 is 1 > 1, which is 0.
      long long v = Shift(d);
      for (;;) {
        if (Eat("<="))
          v = v <= Shift(d);
        else if (Eat(">="))
          v = v >= Shift(d);
        else if (Eat("<"))
          v = v < Shift(d);
        else if (Eat(">"))
          v = v > Shift(d);
        else
          return v;
      }
    }
    long long Eq(int d) {
      long long v = Rel(d);
      for (;;) {
        if (Eat("=="))
          v = v == Rel(d);
        else if (Eat("!="))
          v = v != Rel(d);
        else
          return v;
      }
    }
    long long BitAnd(int d) {
      // Eat refuses "&" before another "&", so "&&" is left for And.
      long long v = Eq(d);
      while (Eat("&")) v &= Eq(d);
      return v;
    }
    long long BitXor(int d) {
      long long v = BitAnd(d);
      while (Eat("^")) v ^= BitAnd(d);
      return v;
    }
    long long BitOr(int d) {
      long long v = BitXor(d);
      while (Eat("|")) v |= BitXor(d);
      return v;
    }
    long long And(int d) {
      long long v = BitOr(d);
      while (Eat("&&")) {
        // The right side is parsed into r even if v is 0, since p must move past it. As a result,
        // "0 && 1/0" is still reported as invalid.
        long long r = BitOr(d);
        v = v && r;
      }
      return v;
    }
    long long Or(int d) {
      long long v = And(d);
      while (Eat("||")) {
        // Parsed first for the same reason, whatever v holds.
        long long r = And(d);
        v = v || r;
      }
      return v;
    }
  };

  bool Evaluate(const std::string& text, const std::string& file, int line) {
    // defined X and defined(X) are resolved before macros are expanded.
    std::string resolved;
    size_t i = 0;
    while (i < text.size()) {
      if (IsIdentStart(text[i])) {
        size_t b = i;
        while (i < text.size() && IsIdentChar(text[i])) ++i;
        std::string word = text.substr(b, i - b);
        // If X were defined as 1, expanding first would turn defined(X) into defined(1) and lose
        // the name.
        if (word == "defined") {
          size_t p = i;
          while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
          bool paren = p < text.size() && text[p] == '(';
          if (paren) ++p;
          std::string name = ReadIdent(text, &p);
          while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
          if (paren) {
            if (p < text.size() && text[p] == ')')
              ++p;
            else
              name.clear();
          }
          if (name.empty()) {
            Error(file, line, 1, "bad 'defined' in #if");
            return false;
          }
          // The blanks keep the digit from merging with neighbouring text.
          resolved += macros_.count(name) ? " 1 " : " 0 ";
          i = p;
        } else {
          resolved += word;
        }
      } else {
        resolved += text[i++];
      }
    }
    Expr e{Expand(resolved, file, line)};
    long long v = e.Or(0);
    e.Skip();
    // Input left after a complete expression is an error too, as in "1 2". A plain undefined name
    // is valid and counts as 0.
    if (e.bad || e.p != e.s.size() || Trim(text).empty()) {
      Error(file, line, 1, "invalid #if expression '" + Trim(text) + "'");
      return false;
    }
    return v != 0;
  }

  LPD3DXINCLUDE include_;
  LPCVOID parentData_ = nullptr;  // the data of the include file being read, null for the source
  CommentStyle style_;
  // Borrowed from the caller, so it must outlive this object.
  PreprocessOutput* out_;
  std::map<std::string, std::string> macros_;
  std::set<std::string> expanding_;
  // One stack for all nested files; Run trims it back to its entry depth when a file leaves
  // conditionals open.
  std::vector<Cond> conds_;
  bool tooBig_ = false;
  size_t expanded_ = 0;  // bytes produced by macros on the current line
  bool lineTooBig_ = false;
};

}  // namespace

bool Preprocess(const std::string& source, const std::string& name, const D3DXMACRO* defines,
                LPD3DXINCLUDE include, CommentStyle comments, PreprocessOutput* out) {
  out->text.clear();
  out->lines.clear();
  out->errors.clear();
  Preprocessor pp(include, comments, out);
  // Defined before the source is read, so the source can test, replace or undefine them. If a name
  // occurs twice, the last value wins.
  for (const D3DXMACRO* d = defines; d && d->Name; ++d)
    pp.Define(d->Name, d->Definition ? d->Definition : "");
  pp.Run(source, name, 0);
  // False means at least one error was recorded; the text and line records produced so far remain
  // in *out.
  return out->errors.empty();
}

}  // namespace dmx
