// The effect-file parser (preprocessor and effect syntax) on any text: a parse or errors, never a crash.
#include <cstdint>
#include <string>
#include <vector>

#include "d3dx9/effect/EffectParser.h"
#include "d3dx9/shader/Preprocessor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  D3DXMACRO defines[] = {{"USE_REFRACTION_TEXTURE", ""}, {nullptr, nullptr}};
  dmx::PreprocessOutput pp;
  if (!dmx::Preprocess(text, "memory", defines, nullptr, dmx::CommentStyle::Hlsl, &pp)) return 0;
  dmx::FxFile fx;
  std::vector<dmx::Diagnostic> errors;
  dmx::ParseEffect(pp, &fx, &errors);
  // The HLSL text keeps the lines of the source.
  size_t lines = 0;
  for (char c : fx.hlsl) lines += c == '\n';
  if (!errors.empty() || lines == pp.lines.size()) return 0;
  __builtin_trap();
}
