// Colour copies across formats, and managed render-target textures through device loss.
#include <Engine/Graphics/ManagedTexture.h>
#include <Engine/Graphics/TextureCombine.h>

#include <algorithm>

#include "TextureMapsFixture.h"

using namespace texmaps_test;

namespace {

// Checks texel reads and writes on plain byte rows, then CombineTextures on managed textures, then
// the life of a CManagedTexture across a device reset. The fixture's Make creates a texture and
// has Fill write one value to every level, so the bits a combine changed stand out afterwards.
// Textures listed in m_Textures are released in TearDown, so a test that lists one must not
// release it itself. Failures are provoked by making the device fail its next lock or creation,
// and the log text then tells which step gave up.
class TextureCombine : public TextureMapsTest {
 protected:
  // Checks with EXPECT because gtest's ASSERT macros need a function that returns void. A failed
  // creation is recorded as a test failure and comes back as null.
  IDirect3DTexture9* Make(UINT size, UINT levels, D3DFORMAT format, DWORD fill) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(m_pDevice->CreateTexture(size, size, levels, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK)
        << format;
    if (!t) return nullptr;
    for (UINT level = 0; level < t->GetLevelCount(); ++level) Fill(t, level, fill);
    m_Textures.push_back(t);
    return t;
  }
  // Copies the low bytes of fill, as many as one texel takes, so a 16-bit format gets 0xF800 from
  // 0x0000F800. It steps texel by texel, which does not fit block-compressed formats; the DXT5
  // texture below is therefore created without it.
  static void Fill(IDirect3DTexture9* t, UINT level, DWORD fill) {
    D3DSURFACE_DESC desc;
    t->GetLevelDesc(level, &desc);
    UINT bytes = dmplat::D3D9FormatBits(desc.Format) / 8;
    D3DLOCKED_RECT r;
    ASSERT_EQ(t->LockRect(level, &r, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x)
        std::memcpy(static_cast<BYTE*>(r.pBits) + y * r.Pitch + x * bytes, &fill, bytes);
    t->UnlockRect(level);
  }
  void TearDown() override {
    // One Release for each listed pointer gives back the reference CreateTexture handed out,
    // before the base class tears down.
    for (IDirect3DTexture9* t : m_Textures) t->Release();
    TextureMapsTest::TearDown();
  }
  std::vector<IDirect3DTexture9*> m_Textures;
};

TEST(TexelConversions, ReadTexelGivesEachFormatsColourFields) {
  // An expected channel is its bit field divided by the field's largest value: 5 in the three red
  // bits of A8R3G3B2 gives 5 / 7, and 3 in its two blue bits gives 1. V8U8 delivers its low byte
  // as red and its high byte as green.
  const struct {
    D3DFORMAT format;
    DWORD texel;
    float r, g, b;
  } cases[] = {
      {D3DFMT_A8R8G8B8, 0x80FF7F00, 1.0f, 127 / 255.0f, 0.0f},
      {D3DFMT_X8R8G8B8, 0x00336699, 0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f},
      {D3DFMT_R8G8B8, 0x336699, 0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f},
      {D3DFMT_R5G6B5, 0xF81F, 1.0f, 0.0f, 1.0f},
      {D3DFMT_R5G6B5, 0x07E0, 0.0f, 1.0f, 0.0f},
      {D3DFMT_X1R5G5B5, 0x7C00 | (10 << 5), 1.0f, 10 / 31.0f, 0.0f},
      {D3DFMT_A1R5G5B5, 0x8000 | 3, 0.0f, 0.0f, 3 / 31.0f},
      {D3DFMT_A4R4G4B4, 0xF5A3, 5 / 15.0f, 10 / 15.0f, 3 / 15.0f},
      {D3DFMT_X4R4G4B4, 0x0F00, 1.0f, 0.0f, 0.0f},
      {D3DFMT_A8R3G3B2, 0xFF00 | (5 << 5) | (2 << 2) | 3, 5 / 7.0f, 2 / 7.0f, 1.0f},
      {D3DFMT_V8U8, 0x40C0, 0xC0 / 255.0f, 0x40 / 255.0f, 0.0f},
      {D3DFMT_L6V5U5, (63u << 10) | (1 << 5) | 31, 1.0f, 1 / 31.0f, 1.0f},
  };
  for (const auto& c : cases) {
    // Texel 0 is filled with 0xEE where the format has four bytes or fewer, so a read that ignores
    // the index returns visibly wrong colours.
    BYTE row[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 0, 0};
    UINT bytes = dmplat::D3D9FormatBits(c.format) / 8;
    std::memcpy(row + bytes, &c.texel, bytes);  // texel 1 of the row
    // 9 lies outside the 0 to 1 range of a channel, so a channel that ReadTexel leaves unset fails
    // the comparison.
    D3DXCOLOR value(9, 9, 9, 9);
    ASSERT_TRUE(ReadTexel(row, c.format, 1, value)) << c.format;
    EXPECT_NEAR(value.r, c.r, 1e-6f) << c.format;
    EXPECT_NEAR(value.g, c.g, 1e-6f) << c.format;
    EXPECT_NEAR(value.b, c.b, 1e-6f) << c.format;
  }
  D3DXCOLOR untouched(0.5f, 0.5f, 0.5f, 0.5f);
  BYTE row[16] = {};
  EXPECT_FALSE(ReadTexel(row, D3DFMT_L8, 0, untouched));
  EXPECT_FALSE(ReadTexel(row, D3DFMT_DXT1, 0, untouched));
  EXPECT_EQ(untouched.r, 0.5f);
}

TEST(TexelConversions, WriteTexelTruncatesIntoTheColourFieldsAndKeepsEveryOtherBit) {
  // The value is multiplied by the field's maximum and cut off, not rounded: 0.5 x 255 = 127.5
  // gives 0x7F, 0.999 x 31 = 30.97 gives 30. The value's alpha is ignored, so 0x7F stays in the
  // top byte of the first case although the colour has alpha 0.
  const struct {
    D3DFORMAT format;
    DWORD before;
    D3DXCOLOR value;
    DWORD after;
  } cases[] = {
      {D3DFMT_A8R8G8B8, 0x7F000000, D3DXCOLOR(1.0f, 0.5f, 0.999f, 0.0f), 0x7FFF7FFE},
      {D3DFMT_X8R8G8B8, 0xAB000000, D3DXCOLOR(0.0f, 1.0f, 0.0f, 1.0f), 0xAB00FF00},
      {D3DFMT_R8G8B8, 0x000000, D3DXCOLOR(0.2f, 0.4f, 0.6f, 1.0f), 0x336699},
      {D3DFMT_R5G6B5, 0x0000, D3DXCOLOR(1.0f, 1.0f, 0.999f, 1.0f), 0xFFFE},
      {D3DFMT_X1R5G5B5, 0x8000, D3DXCOLOR(1.0f, 0.0f, 1.0f, 0.0f), 0xFC1F},
      {D3DFMT_A1R5G5B5, 0x0000, D3DXCOLOR(0.999f, 0.0f, 0.0f, 1.0f), 30u << 10},
      {D3DFMT_A4R4G4B4, 0xA000, D3DXCOLOR(1.0f, 0.5f, 0.0f, 1.0f), 0xAF70},
      {D3DFMT_X4R4G4B4, 0x5000, D3DXCOLOR(0.0f, 0.0f, 1.0f, 1.0f), 0x500F},
      {D3DFMT_A8R3G3B2, 0xCC00, D3DXCOLOR(1.0f, 1.0f, 1.0f, 0.0f), 0xCCFF},
      {D3DFMT_V8U8, 0x0000, D3DXCOLOR(1.0f, 0.5f, 1.0f, 1.0f), 0x7FFF},
      {D3DFMT_L6V5U5, 0x0000, D3DXCOLOR(1.0f, 0.0f, 1.0f, 1.0f), 0xFC1F},
  };
  for (const auto& c : cases) {
    // Twelve bytes hold three texels of the widest format here, so texel 1 has a neighbour on both
    // sides.
    BYTE row[12];
    std::memset(row, 0xEE, sizeof(row));
    UINT bytes = dmplat::D3D9FormatBits(c.format) / 8;
    std::memcpy(row + bytes, &c.before, bytes);
    ASSERT_TRUE(WriteTexel(row, c.format, 1, c.value)) << c.format;
    // Has to start at zero, because formats of two or three bytes fill only the low part of it.
    DWORD after = 0;
    std::memcpy(&after, row + bytes, bytes);
    EXPECT_EQ(after, c.after) << c.format;
    for (UINT i = 0; i < bytes; ++i) EXPECT_EQ(row[i], 0xEE) << c.format;  // texel 0 untouched
    EXPECT_EQ(row[2 * bytes], 0xEE) << c.format;                           // and texel 2
  }
  BYTE row[4] = {1, 2, 3, 4};
  EXPECT_FALSE(WriteTexel(row, D3DFMT_DXT5, 0, D3DXCOLOR(1, 1, 1, 1)));
  EXPECT_EQ(row[0], 1);
}

TEST_F(TextureCombine, ColourReplacesColourAndTheDestinationKeepsItsAlphaAcrossFormats) {
  // Colour passes through the 0 to 1 range between formats: green 0x80 of X8R8G8B8 is 128 / 255 x
  // 15 = 7.53, stored as 7 in A4R4G4B4, while the destination's alpha nibble 5 stays.
  const struct {
    D3DFORMAT destination;
    DWORD destinationFill;
    D3DFORMAT source;
    DWORD sourceFill;
    DWORD expected;
  } cases[] = {
      {D3DFMT_A8R8G8B8, 0x40010203, D3DFMT_A8R8G8B8, 0xFFAABBCC, 0x40AABBCC},
      {D3DFMT_A8R8G8B8, 0x80000000, D3DFMT_R5G6B5, 0xF800, 0x80FF0000},
      {D3DFMT_A4R4G4B4, 0x5000, D3DFMT_X8R8G8B8, 0x00FF8000, 0x5F70},
      {D3DFMT_A1R5G5B5, 0x8000, D3DFMT_A4R4G4B4, 0x00F0, 0x83E0},
      {D3DFMT_R5G6B5, 0x0000, D3DFMT_X1R5G5B5, 0x7DFF, 0xFBDF},  // green 15 / 31 x 63 = 30.48: 30
  };
  for (const auto& c : cases) {
    IDirect3DTexture9* dst = Make(4, 1, c.destination, c.destinationFill);
    IDirect3DTexture9* src = Make(4, 1, c.source, c.sourceFill);
    ASSERT_TRUE(dst && src);
    EXPECT_TRUE(CombineTextures(dst, src)) << c.destination << " from " << c.source;
    // The last texel of the surface shows that the copy ran through all rows and columns.
    EXPECT_EQ(Texel(dst, 3, 3), c.expected) << c.destination << " from " << c.source;
  }
}

TEST_F(TextureCombine, SizeAndLevelMismatchesCopyWhatOverlapsAndReportFalse) {
  // 256 into 128: the top-left 128 x 128 of each level.
  IDirect3DTexture9* dst = Make(128, 1, D3DFMT_A8R8G8B8, 0x11000000);
  IDirect3DTexture9* src = nullptr;
  ASSERT_EQ(m_pDevice->CreateTexture(256, 256, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &src, nullptr),
            D3D_OK);
  m_Textures.push_back(src);
  D3DLOCKED_RECT r;
  ASSERT_EQ(src->LockRect(0, &r, nullptr, 0), D3D_OK);
  // Each texel carries its own position, x in green and y in blue. A scaled copy would put source
  // column 254 or so at destination column 127; a cropped one puts 127 there.
  for (UINT y = 0; y < 256; ++y)
    for (UINT x = 0; x < 256; ++x) static_cast<DWORD*>(r.pBits)[y * r.Pitch / 4 + x] = (x << 8) | y;
  src->UnlockRect(0);
  EXPECT_FALSE(CombineTextures(dst, src));
  EXPECT_EQ(Texel(dst, 127, 5), 0x11000000u | (127 << 8) | 5);
  EXPECT_EQ(Texel(dst, 0, 127), 0x11000000u | 127);

  // 9 levels and 8: the first 8 copied.
  IDirect3DTexture9* nine = Make(256, 9, D3DFMT_A8R8G8B8, 0x22000000);
  IDirect3DTexture9* eight = Make(256, 8, D3DFMT_A8R8G8B8, 0x00345678);
  EXPECT_FALSE(CombineTextures(nine, eight));
  // Level 7 is the last one both chains have, 2 x 2 texels; level 8 of the longer chain keeps its
  // fill. False here means an incomplete match, not that nothing was written.
  EXPECT_EQ(Texel(nine, 0, 0, 7), 0x22345678u);
  EXPECT_EQ(Texel(nine, 0, 0, 8), 0x22000000u);
}

TEST_F(TextureCombine, UnreadableFormatsAndFailedLocksAreRefused) {
  IDirect3DTexture9* dst = Make(4, 1, D3DFMT_A8R8G8B8, 0x10101010);
  IDirect3DTexture9* dxt = nullptr;
  ASSERT_EQ(m_pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &dxt, nullptr), D3D_OK);
  m_Textures.push_back(dxt);
  // An unreadable source is refused before the destination changes, and the reverse direction
  // further down is refused as well.
  EXPECT_FALSE(CombineTextures(dst, dxt));
  EXPECT_NE(NewLog().find("FAILED to read info from DXT texture!\n"), std::string::npos);
  EXPECT_EQ(Texel(dst, 0, 0), 0x10101010u);

  // Formats outside the conversions copy nothing instead of undefined values.
  IDirect3DTexture9* l8 = Make(4, 1, D3DFMT_L8, 0x7F);
  IDirect3DTexture9* colour = Make(4, 1, D3DFMT_X8R8G8B8, 0x00FFFFFF);
  EXPECT_FALSE(CombineTextures(dst, l8));
  EXPECT_FALSE(CombineTextures(l8, colour));
  EXPECT_FALSE(CombineTextures(dxt, colour));
  EXPECT_EQ(Texel(dst, 0, 0), 0x10101010u);
  EXPECT_EQ(Texel(l8, 0, 0) & 0xFF, 0x7Fu);

  // A level that cannot be locked fails; the next levels are still copied.
  IDirect3DTexture9* two = Make(4, 2, D3DFMT_A8R8G8B8, 0x55000000);
  IDirect3DTexture9* twoSource = Make(4, 2, D3DFMT_A8R8G8B8, 0x00ABCDEF);
  ClearLog();
  // The injected failure hits the first lock CombineTextures makes, which is level 0 of the
  // destination, so level 1 goes through normally.
  dmplat::D3D9FailNextLock(m_pDevice, D3DERR_INVALIDCALL);
  EXPECT_FALSE(CombineTextures(two, twoSource));
  EXPECT_NE(NewLog().find("FAILED to lock destination texture!\n"), std::string::npos);
  EXPECT_EQ(Texel(two, 0, 0, 0), 0x55000000u);
  EXPECT_EQ(Texel(two, 0, 0, 1), 0x55ABCDEFu);
  // A source that cannot be locked: the destination is unlocked again and left as it was.
  ClearLog();
  IDirect3DTexture9* held = Make(4, 1, D3DFMT_A8R8G8B8, 0x66000000);
  D3DLOCKED_RECT r;
  ASSERT_EQ(twoSource->LockRect(0, &r, nullptr, 0), D3D_OK);  // a held lock makes the next one fail
  EXPECT_FALSE(CombineTextures(held, twoSource));
  twoSource->UnlockRect(0);
  EXPECT_NE(NewLog().find("FAILED to lock source texture!\n"), std::string::npos);
  EXPECT_EQ(Texel(held, 0, 0), 0x66000000u);
  // This lock succeeds only if CombineTextures released its own lock on the destination after the
  // source lock failed.
  ASSERT_EQ(held->LockRect(0, &r, nullptr, 0), D3D_OK);
  held->UnlockRect(0);
}

// ---- Managed render-target textures
// --------------------------------------------------------------------------

TEST_F(TextureCombine, ManagedTexturesAreMadeOnFirstUseDroppedOnDeviceLossAndMadeAgain) {
  const UINT64 baseBytes = dmplat::D3D9DefaultPoolBytes(m_pDevice);  // the back buffer
  CManagedTexture* managed = new CManagedTexture(64, 32, 0, D3DFMT_A8R8G8B8, 0, 0);
  // The test holds a counted reference, which the Release at the end brings down to zero.
  managed->AddRef();
  // The last check searches this list again, so it has to be the manager's live list and not a
  // copy.
  const auto& objects = CRenderManager::GetInstance()->GetDeviceObjects();
  EXPECT_NE(std::find(objects.begin(), objects.end(), managed), objects.end());
  EXPECT_EQ(managed->m_pTexture, nullptr);
  IDirect3DTexture9* first = managed->GetTexture();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(managed->GetTexture(), first);
  D3DSURFACE_DESC desc = LevelDesc(first);
  EXPECT_EQ(desc.Width, 64u);
  EXPECT_EQ(desc.Height, 32u);
  EXPECT_EQ(desc.Usage, DWORD(D3DUSAGE_RENDERTARGET));
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(first->GetLevelCount(), 1u);

  // A reset succeeds only because the object lets its default-pool texture go.
  D3DPRESENT_PARAMETERS params = dmtest::HeadlessParams(640, 480, false);
  ASSERT_TRUE(CRenderManager::GetInstance()->ResetDevice(&params));
  EXPECT_EQ(managed->m_pTexture, nullptr);
  IDirect3DTexture9* second = managed->GetTexture();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(LevelDesc(second).Width, 64u);
  EXPECT_EQ(LevelDesc(second).Format, D3DFMT_A8R8G8B8);

  // A failed creation gives null, keeps the result and is tried again.
  managed->OnLostDevice();
  dmplat::D3D9FailNextCreate(m_pDevice, D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(managed->GetTexture(), nullptr);
  EXPECT_EQ(managed->m_hrLastCreate, D3DERR_OUTOFVIDEOMEMORY);
  // Only one creation was made to fail, so simply asking again succeeds, without a reset in
  // between.
  EXPECT_NE(managed->GetTexture(), nullptr);
  EXPECT_EQ(managed->m_hrLastCreate, D3D_OK);

  // The last holder deletes it, which unregisters it and frees the texture.
  EXPECT_EQ(managed->Release(), 0);
  // The object is gone by now; only the pointer's value is compared with the list.
  EXPECT_EQ(std::find(objects.begin(), objects.end(), managed), objects.end());
  // Equal counts need the texture freed and the back buffer as large after the reset as it was
  // before.
  EXPECT_EQ(dmplat::D3D9DefaultPoolBytes(m_pDevice), baseBytes);
}

}  // namespace
