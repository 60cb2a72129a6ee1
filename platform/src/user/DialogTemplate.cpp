// Reader of dialog templates in resource-script text: one statement a line, fields separated by blanks,
// quoted texts with "\n", "\\" and "" escapes.
#include "user/DialogTemplate.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace dmplat::user {

namespace {

const std::size_t kMaxControls = 255;
// The largest coordinate or size taken. It keeps the scaling of dialog units to pixels well inside
// an int: at worst (32767 + 32767) * 13 is 851942.
const long kMaxUnits = 32767;

// The quoted flag is kept beside the text because statements test it: CAPTION "12" is taken,
// CAPTION 12 is refused. A bare field holds at least one character, a quoted one may be empty.
struct Field {
  bool quoted = false;
  std::string text;
};

// Splits one line into fields; false when a quoted text does not end on the line.
bool SplitLine(const std::string& line, std::vector<Field>* fields) {
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    Field f;
    if (c == '"') {
      f.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char q = line[i++];
        if (q == '"') {
          // Looked at before the text is closed, so that "a""b" is one field holding a"b and not
          // two fields.
          if (i < line.size() && line[i] == '"') {
            f.text += '"';
            ++i;
            continue;
          }
          closed = true;
          break;
        }
        // An n or t after the backslash becomes a newline or tab; any other character stands for
        // itself. A backslash that ends the line is kept as text.
        if (q == '\\' && i < line.size()) {
          char e = line[i++];
          f.text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
          continue;
        }
        f.text += q;
      }
      if (!closed) return false;
    } else {
      // A quote ends a bare field as a blank does, so LTEXT"Hi" still splits into LTEXT and the
      // quoted Hi.
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '"')
        f.text += line[i++];
    }
    fields->push_back(f);
  }
  return true;
}

// Reads a bare decimal field within lo..hi, both included. *out is written on success only, so a
// refused field leaves the caller's default in place.
bool Number(const Field& f, long lo, long hi, int* out) {
  if (f.quoted || f.text.empty() || f.text.size() > 12) return false;
  char* end = nullptr;
  long v = std::strtol(f.text.c_str(), &end, 10);
  // The number must fill the field: for "12px" strtol stops at the p, *end is not zero and the
  // field is refused.
  if (*end != 0 || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

const std::map<std::string, DWORD>& StyleNames() {
  static const std::map<std::string, DWORD> names = {
      {"WS_POPUP", WS_POPUP},     {"WS_CAPTION", WS_CAPTION}, {"WS_SYSMENU", WS_SYSMENU},
      {"WS_VISIBLE", WS_VISIBLE}, {"WS_BORDER", WS_BORDER},   {"DS_MODALFRAME", DS_MODALFRAME},
      {"DS_SETFONT", DS_SETFONT}, {"DS_CENTER", DS_CENTER},   {"WS_CHILD", WS_CHILD},
      {"WS_TABSTOP", WS_TABSTOP},
  };
  return names;
}

}  // namespace

// *out is reset first and then filled line by line, so after a failure it can hold part of a
// template. *error is written only on failure.
bool ParseDialogTemplate(const char* data, std::size_t size, DialogTemplate* out, std::string* error) {
  *out = DialogTemplate{};
  std::string text(data, size);
  if (text.find('\0') != std::string::npos) {
    *error = "dialog template holds a zero byte";
    return false;
  }
  bool haveDialog = false;
  std::size_t start = 0;
  int lineNo = 0;
  // A last line without a newline ends at text.size(), which puts start one past it and stops the
  // loop. A text that ends in a newline gives one more, empty line, which is skipped like any
  // blank one.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    auto fail = [&](const std::string& what) {
      *error = "dialog template line " + std::to_string(lineNo) + ": " + what;
      return false;
    };
    std::vector<Field> f;
    if (!SplitLine(line, &f)) return fail("unterminated text");
    if (f.empty() || (!f[0].quoted && f[0].text[0] == '#')) continue;
    if (f[0].quoted) return fail("a statement begins with its name");
    const std::string& key = f[0].text;
    if (key == "DIALOG") {
      if (haveDialog) return fail("a second DIALOG");
      // The size of f is tested first, so the indexing after it stays in range. The position may
      // be negative, but the size must be at least 1.
      if (f.size() != 5 || !Number(f[1], -kMaxUnits, kMaxUnits, &out->x) ||
          !Number(f[2], -kMaxUnits, kMaxUnits, &out->y) || !Number(f[3], 1, kMaxUnits, &out->cx) ||
          !Number(f[4], 1, kMaxUnits, &out->cy))
        return fail("DIALOG takes x y cx cy");
      haveDialog = true;
      continue;
    }
    if (!haveDialog) return fail("DIALOG comes first");
    if (key == "STYLE") {
      if (f.size() < 2) return fail("STYLE names at least one style");
      for (std::size_t i = 1; i < f.size(); ++i) {
        auto it = StyleNames().find(f[i].text);
        if (f[i].quoted || it == StyleNames().end()) return fail("unknown style " + f[i].text);
        // Styles add up over the names of a line and over several STYLE lines.
        out->style |= it->second;
      }
    } else if (key == "CAPTION") {
      if (f.size() != 2 || !f[1].quoted) return fail("CAPTION takes one text");
      out->caption = f[1].text;
    } else if (key == "FONT") {
      if (f.size() != 3 || !Number(f[1], 1, 72, &out->fontPoints) || !f[2].quoted)
        return fail("FONT takes points and a face");
      out->fontFace = f[2].text;
      // A FONT line sets the bit itself, so the template need not also name DS_SETFONT.
      out->style |= DS_SETFONT;
    } else if (key == "LTEXT" || key == "CTEXT" || key == "RTEXT" || key == "PUSHBUTTON" ||
               key == "DEFPUSHBUTTON") {
      if (out->controls.size() >= kMaxControls) return fail("too many controls");
      DialogControl c;
      bool button = key == "PUSHBUTTON" || key == "DEFPUSHBUTTON";
      c.kind = button ? DialogControl::Kind::Button : DialogControl::Kind::Static;
      c.style = key == "CTEXT"           ? SS_CENTER
                : key == "RTEXT"         ? SS_RIGHT
                : key == "DEFPUSHBUTTON" ? BS_DEFPUSHBUTTON
                                         : 0;
      // Unlike the dialog, a control may have a width or height of 0. The id may be -1, for texts
      // that nobody looks up.
      if (f.size() != 7 || !f[1].quoted || !Number(f[2], -1, 65535, &c.id) ||
          !Number(f[3], -kMaxUnits, kMaxUnits, &c.x) || !Number(f[4], -kMaxUnits, kMaxUnits, &c.y) ||
          !Number(f[5], 0, kMaxUnits, &c.cx) || !Number(f[6], 0, kMaxUnits, &c.cy))
        return fail(key + " takes a text, an id and x y cx cy");
      c.text = f[1].text;
      out->controls.push_back(c);
    } else {
      return fail("unknown statement " + key);
    }
  }
  if (!haveDialog) {
    *error = "dialog template has no DIALOG line";
    return false;
  }
  return true;
}

}  // namespace dmplat::user
