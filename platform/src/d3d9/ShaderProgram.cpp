// Reading the SPIR-V program, constant table, register map and semantic table out of a shader container.
#include "ShaderProgram.h"

#include <algorithm>

#include "d3dx9/shader/ShaderTokens.h"

namespace dmplat::d3d9 {

// Gathers the SPIR-V pieces, constant table and semantics from a stream's comment blocks, then
// joins the pieces by index. The program counts only if every part was read.
ShaderProgram ReadShaderProgram(const std::vector<DWORD>& tokens) {
  ShaderProgram p;
  std::vector<dmx::CommentBlock> comments;
  if (tokens.empty() || !dmx::WalkShader(tokens.data(), tokens.size(), &comments, nullptr)) return p;
  std::vector<std::pair<DWORD, std::vector<uint32_t>>> pieces;
  bool haveTable = false, haveMap = false, haveSemantics = false;
  for (const dmx::CommentBlock& c : comments) {
    if (c.length < 1) continue;
    if (c.data[0] == dmx::kFourCCProgram && c.length >= 2) {
      pieces.push_back({c.data[1], std::vector<uint32_t>(c.data + 2, c.data + c.length)});
    } else if (c.data[0] == dmx::kFourCCConstantTable) {
      haveTable = dmx::ReadConstantTable(c.data, c.length, &p.table);
    } else if (c.data[0] == dmx::kFourCCSemantics) {
      haveSemantics = dmx::ReadSemanticTable(c.data, c.length, &p.semantics);
    }
  }
  // The register map is read into the table the first loop filled, so it waits for a second pass
  // and block order does not matter.
  for (const dmx::CommentBlock& c : comments)
    if (c.length >= 1 && c.data[0] == dmx::kFourCCRegisterMap && haveTable)
      haveMap = dmx::ReadRegisterMap(c.data, c.length, &p.table);
  std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < pieces.size(); ++i) {
    // Sorted indices must run 0, 1, 2: both 0, 2 and 0, 0 fail at i = 1.
    if (pieces[i].first != i) return ShaderProgram();
    p.spirv.insert(p.spirv.end(), pieces[i].second.begin(), pieces[i].second.end());
  }
  p.hasSpirv = !p.spirv.empty() && haveTable && haveMap && haveSemantics;
  // A partial program is dropped, while tables already read stay in the result.
  if (!p.hasSpirv) p.spirv.clear();
  p.table.version = tokens[0];
  return p;
}

}  // namespace dmplat::d3d9
