// Any bytes as a ".fnt" font: loaded without a device (the picture has its own fuzz target), then measured
// and laid out as a text batch would be.
#include <Engine/Graphics/CachedText.h>
#include <Engine/Graphics/Font.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Font font;
  font.LoadFromMemory(data, static_cast<UINT>(size));
  std::string text;
  for (int c = 1; c < 256; ++c) text += static_cast<char>(c);
  CachedText batch;
  batch.SetFont(&font);
  batch.AddText(text, D3DXVECTOR2(0.0f, 0.0f), D3DXCOLOR(1, 1, 1, 1), 1.5f);
  batch.AddTextAligned("AV Wa", D3DXVECTOR2(100.0f, 50.0f), D3DXVECTOR2(0.5f, 0.5f), D3DXCOLOR(1, 1, 1, 1),
                       1.0f);
  batch.Build();
  return 0;
}
