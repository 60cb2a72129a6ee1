// A C-style preprocessor for shader assembly and effect files: object-like macros, conditionals, #include
// through ID3DXInclude. The output keeps one line per input line (directives become empty lines), and
// a line map tells where each output line came from.
#pragma once

#include <d3dx9shader.h>

#include <string>
#include <vector>

namespace dmx {

struct SourcePos {
  std::string file;
  int line = 0;
};

// One diagnostic, already placed in its file.
struct Diagnostic {
  std::string file;
  int line = 0;
  int column = 0;
  int code = 0;  // the number after "X"
  std::string text;
  std::string Format() const;  // "file(line,col): error Xnnnn: text"
};

enum class CommentStyle {
  Hlsl,      // "//" and "/* */"
  Assembly,  // also ";" to the end of the line
};

struct PreprocessOutput {
  std::string text;
  std::vector<SourcePos> lines;  // one entry per output line
  std::vector<Diagnostic> errors;
};

// Returns false when errors were found (they are in out->errors).
bool Preprocess(const std::string& source, const std::string& name, const D3DXMACRO* defines,
                LPD3DXINCLUDE include, CommentStyle comments, PreprocessOutput* out);

// Joins diagnostics, one per line.
std::string FormatDiagnostics(const std::vector<Diagnostic>& diagnostics);

}  // namespace dmx
