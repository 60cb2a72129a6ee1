// Pieces of the control-file grammar shared by the loader and the value editor.
#pragma once

#include <string>

namespace controlfile {

// Converts the text of a number token (checked by the grammar) to float; values beyond the float range
// become the largest float of that sign.
float NumberToFloat(const char* first, const char* last);

// Reads the longest leading number of text (the control file's number token). Returns false when the text
// does not start with a number; *whole tells whether the number was the whole text.
bool ParseLeadingNumber(const std::string& text, float* value, bool* whole);

// The syntax message of a parameter line with an unexpected tail.
extern const char* const kSyntaxMessage;

}  // namespace controlfile
