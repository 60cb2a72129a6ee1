// The dialog templates of RT_DIALOG resources: the text form of a resource script's DIALOG block (see
// winuser.h), read into the dialog's size, style, caption, font and controls.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace dmplat::user {

struct DialogControl {
  enum class Kind { Static, Button };
  Kind kind = Kind::Static;
  DWORD style = 0;  // SS_LEFT/SS_CENTER/SS_RIGHT, or BS_PUSHBUTTON/BS_DEFPUSHBUTTON
  std::string text;
  int id = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
};

struct DialogTemplate {
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  DWORD style = 0;
  std::string caption;
  int fontPoints = 8;
  std::string fontFace;
  std::vector<DialogControl> controls;
};

// False with a message naming the line when the text is not a template (unknown statement or style, a
// missing or extra field, an unterminated text, numbers out of range, no DIALOG line, more than 255
// controls).
bool ParseDialogTemplate(const char* data, std::size_t size, DialogTemplate* out, std::string* error);

}  // namespace dmplat::user
