// A C-style preprocessor for shader assembly and effect files: object-like macros, conditionals, #include
// through ID3DXInclude. The output keeps one line per input line (directives become empty lines), and
// a line map tells where each output line came from.
#pragma once

#include <d3dx9shader.h>

#include <list>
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

// The include handler of the file functions when the caller gives none: an include is read from the folder
// of the file that includes it (the source file's folder first), '\' taken as '/', a drive path through the
// prefix, as Windows paths are everywhere in the layer.
class FolderInclude final : public ID3DXInclude {
 public:
  explicit FolderInclude(const std::string& sourceFile);
  ~FolderInclude() override;
  HRESULT Open(D3DXINCLUDE_TYPE IncludeType, LPCSTR pFileName, LPCVOID pParentData, LPCVOID* ppData,
               UINT* pBytes) override;
  HRESULT Close(LPCVOID pData) override;

 private:
  struct File {
    std::string text;
    std::string folder;
  };
  std::string folder_;
  std::list<File> open_;  // a list: the texts handed out stay where they are
};

// Joins diagnostics, one per line.
std::string FormatDiagnostics(const std::vector<Diagnostic>& diagnostics);

}  // namespace dmx
