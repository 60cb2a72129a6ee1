// Shared helpers of the font and editor tests: ".fnt" images made in memory, and a headless device handed
// to the render-state manager with its recorder on.
#pragma once

#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/Font.h>
#include <Engine/Graphics/RenderManager.h>
#include <HeadlessDevice.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct TestGlyph {
  // Codes are 32 bits wide here, while kerning pairs hold 16-bit ones. The offsets are signed
  // because a glyph may start left of the pen, as V does with -1.
  std::uint32_t code;
  std::int32_t xOffset, yOffset, atlasX, atlasY, width, height, advance;
};

struct TestKerning {
  std::uint16_t first, second;
  // Added to the first character's advance when the second follows it, so a negative amount pulls
  // the two together.
  std::int32_t amount;
};

// An uncompressed 32-bit TGA of the given size, white with a coverage ramp in alpha.
inline std::vector<unsigned char> MakeTga(int width, int height) {
  // The 18-byte TGA header: type 2 is uncompressed true colour, and width and height are stored
  // low byte first (64 gives 64, 0). The last byte, 0x28, means 8 alpha bits and rows running from
  // the top.
  std::vector<unsigned char> tga = {0,
                                    0,
                                    2,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    static_cast<unsigned char>(width),
                                    static_cast<unsigned char>(width >> 8),
                                    static_cast<unsigned char>(height),
                                    static_cast<unsigned char>(height >> 8),
                                    32,
                                    0x28};
  for (int i = 0; i < width * height; ++i) {
    tga.push_back(255);
    tga.push_back(255);
    tga.push_back(255);
    // The cast wraps the ramp at 256: pixel 36 gets 252, pixel 37 gets 259 - 256 = 3.
    tga.push_back(static_cast<unsigned char>(i * 7));
  }
  return tga;
}

// The data must not lie inside out, since the insert may move its storage.
inline void PutBytes(std::vector<unsigned char>& out, const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  out.insert(out.end(), p, p + size);
}

// A ".fnt" image; the header's counts and image size follow what is given unless overridden afterwards.
inline std::vector<unsigned char> MakeFont(const std::vector<TestGlyph>& glyphs,
                                           const std::vector<TestKerning>& kerning, int lineHeight = 20,
                                           char formatDigit = '0', int atlasSize = 64,
                                           std::vector<unsigned char> picture = {}) {
  // An empty picture means "make one", so a test that wants a broken image has to pass bytes of
  // its own.
  if (picture.empty()) picture = MakeTga(atlasSize, atlasSize);
  FntHeader header;
  // Clearing the whole header gives the fields not set below a defined zero in the written bytes.
  std::memset(&header, 0, sizeof(header));
  header.magic = kFntMagic;
  header.formatDigit = formatDigit;
  header.lineHeight = lineHeight;
  header.atlasWidth = atlasSize;
  header.atlasHeight = atlasSize;
  header.imageSize = static_cast<std::int32_t>(picture.size());
  header.glyphCount = static_cast<std::int32_t>(glyphs.size());
  header.kerningCount = static_cast<std::int32_t>(kerning.size());
  // The order is header, glyph records, kerning records, picture. Tests that damage a record
  // compute its offset from this order, for example the first pair after four glyphs.
  std::vector<unsigned char> out;
  PutBytes(out, &header, sizeof(header));
  for (const TestGlyph& g : glyphs) {
    FntGlyphRecord record = {g.code, g.xOffset, g.yOffset, g.atlasX, g.atlasY, g.width, g.height, g.advance};
    PutBytes(out, &record, sizeof(record));
  }
  for (const TestKerning& k : kerning) {
    FntKerningRecord record = {k.first, k.second, k.amount};
    PutBytes(out, &record, sizeof(record));
  }
  PutBytes(out, picture.data(), picture.size());
  return out;
}

// The font of most tests: A, V and W of known metrics, a space, and the pair A V kerned by -2.
inline std::vector<unsigned char> MakeSampleFont() {
  // Tests rely on the order of the records as well as their values: moving record 1 (V, 9 wide) to
  // atlasX 60 makes it end at 69, outside the 64-wide atlas. The space has no size but still
  // advances 5. B is left out on purpose as an undefined character.
  return MakeFont({{'A', 1, 2, 0, 0, 10, 12, 11},
                   {'V', -1, 3, 10, 0, 9, 11, 10},
                   {'W', 0, 2, 20, 0, 13, 12, 14},
                   {' ', 0, 0, 0, 0, 0, 0, 5}},
                  {{'A', 'V', -2}});
}

// The pointer goes into the vector's own storage, so it is invalid once the vector grows, and the
// vector must already hold a full header.
inline FntHeader* HeaderOf(std::vector<unsigned char>& font) {
  return reinterpret_cast<FntHeader*>(font.data());
}

class DeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    // On failure this leaves m_pDevice null, which TearDown checks before ending the scene.
    ASSERT_TRUE(m_Device.Create(dmtest::HeadlessParams(640, 480, false)));
    m_pD3D = m_Device.D3D();
    m_pDevice = m_Device.Device();
    CRenderManager::GetInstance()->SetDevice(m_pDevice);
    dmplat::D3D9SetRecording(m_pDevice, true);
    m_pDevice->BeginScene();
  }

  void TearDown() override {
    if (m_pDevice) m_pDevice->EndScene();
    // Order matters: the test's own objects go first, then the buffer pools, then the manager's
    // device pointer, and the device last, so nothing still holds a resource of a released device.
    ReleaseDeviceUsers();
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    CRenderManager::GetInstance()->SetDevice(nullptr);
    m_Device.Release();
  }

  // Objects of a test that hold device resources release them here.
  virtual void ReleaseDeviceUsers() {}

  size_t Calls(const char* name) const { return dmplat::D3D9CountCalls(m_pDevice, name); }
  // Gives the latest matching call, or null when there was none, so a test should know that the
  // call happened before reading its arguments.
  const dmplat::D3D9Call* LastCall(const char* name) const {
    const dmplat::D3D9Call* last = nullptr;
    for (const auto& call : dmplat::D3D9RecordedCalls(m_pDevice))
      if (call.name == name) last = &call;
    return last;
  }
  void ClearCalls() { dmplat::D3D9ClearRecording(m_pDevice); }

  dmtest::HeadlessDevice m_Device;
  // Both pointers are borrowed from m_Device, whose Release ends their use; they are not released
  // separately.
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
};
