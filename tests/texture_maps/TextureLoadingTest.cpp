// Texture map loading: the half-size retry, the size modifier and DDS level skipping, format choice, alpha
// from colour, cube maps, where the images come from, and diffuse-alpha combining.
#include <Engine/Graphics/TextureLoading.h>

#include "TextureMapsFixture.h"

using namespace texmaps_test;

namespace {

using TextureLoading = TextureMapsTest;

// Drives texture loading from image bytes to finished textures, first through
// CreateTextureFromMemory and SkipDdsLevels directly, then through the LoadFrames and LoadCombined
// methods of the map classes. Images come from a pack filled by AddPackImage or from storage
// files, and finished textures land in the scene's cache, which later loads consult first. Format
// choice depends on a cached display mode, so tests that count on a format refresh it beforehand
// with IsTextureFormatSupported. Results are judged by level descriptions, single texels, memory
// counters and log lines. Mip counts are static members of the map classes and are set before
// loading.
TextureLoadRequest Request(const std::string& name, int width, int height, int skip = 0) {
  return TextureLoadRequest{width, height, name, 1, 0, skip};
}

// ---- Half-size retry
// ---------------------------------------------------------------------------------------

TEST_F(TextureLoading, LargeTexturesThatFailAreRetriedOnceAtHalfSize) {
  const std::string image = SolidBmp(8, 8, {200, 100, 50});
  TextureSource source = {image.data(), static_cast<UINT>(image.size())};
  CRenderManager* rm = CRenderManager::GetInstance();

  // The first creation fails for lack of memory; 2048 wide is retried at 1024 x 8.
  INT64 total = rm->m_iTotalMemory, textures = rm->m_iTextureMemory;
  // Both sides are halved, 2048 x 16 to 1024 x 8, although only the width is large. The size comes
  // from the request; the image itself is 8 x 8.
  TextureLoadRequest big = Request("big.bmp", 2048, 16);
  dmplat::D3D9FailNextCreate(m_pDevice, E_OUTOFMEMORY);
  IDirect3DTexture9* t = CreateTextureFromMemory(&source, &big, 1, D3DFMT_X8R8G8B8);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(LevelDesc(t).Width, 1024u);
  EXPECT_EQ(LevelDesc(t).Height, 8u);
  // Only the texture that was really made is counted: one level of 1024 x 8 texels with 4 bytes
  // each, 32768 bytes.
  EXPECT_EQ(rm->m_iTotalMemory - total, 1024 * 8 * 4);
  EXPECT_EQ(rm->m_iTextureMemory - textures, 1024 * 8 * 4);
  std::string log = NewLog();
  size_t error = log.find("Error loading texture big.bmp: E_OUTOFMEMORY\n");
  size_t retry = log.find("Trying to load half sized texture: SUCCEEDED\n");
  EXPECT_NE(error, std::string::npos) << log;
  EXPECT_NE(retry, std::string::npos) << log;
  // The first failure has to be logged before the outcome of the retry, so the positions are
  // compared as well.
  EXPECT_LT(error, retry);
  t->Release();

  // Below 2048 there is no second try.
  ClearLog();
  // Both sides lie under the limit, the height by a single texel.
  TextureLoadRequest small = Request("small.bmp", 1024, 2047);
  dmplat::D3D9FailNextCreate(m_pDevice, E_OUTOFMEMORY);
  EXPECT_EQ(CreateTextureFromMemory(&source, &small, 1, D3DFMT_X8R8G8B8), nullptr);
  EXPECT_NE(NewLog().find("Error loading texture small.bmp: E_OUTOFMEMORY\n"), std::string::npos);
  EXPECT_EQ(NewLog().find("Trying to load half sized"), std::string::npos);

  // A retry that fails as well says so and names its error.
  ClearLog();
  const std::string broken = "BM not really an image";
  TextureSource brokenSource = {broken.data(), static_cast<UINT>(broken.size())};
  // Here the height alone reaches the limit, so either side is enough to cause a retry. No failure
  // is injected, because the broken data makes both tries fail by themselves.
  TextureLoadRequest tall = Request("broken.bmp", 4, 4096);
  EXPECT_EQ(CreateTextureFromMemory(&brokenSource, &tall, 1, D3DFMT_X8R8G8B8), nullptr);
  log = NewLog();
  EXPECT_NE(log.find("Trying to load half sized texture: FAILED\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Error: D3DXERR_INVALIDDATA\n"), std::string::npos) << log;
}

// ---- Size modifier and DDS level skipping
// ------------------------------------------------------------------

class Quarter : public Map::CTextureSizeModifier {
 public:
  // The name is recorded before the early return, so images left at their size are listed too. All
  // others are cut to a quarter per side, which equals two mip levels.
  void ModifySize(const std::string& name, unsigned* width, unsigned* height) override {
    names.push_back(name);
    if (name == "keep.bmp") return;
    *width /= 4;
    *height /= 4;
  }
  std::vector<std::string> names;
};

TEST_F(TextureLoading, TheSizeModifierShrinksEachImageByName) {
  Quarter modifier;
  CTextureSizeModifier::Install(&modifier);
  AddPackImage("shrink.bmp", SolidBmp(8, 8, {1, 2, 3}));
  AddPackImage("keep.bmp", SolidBmp(8, 8, {1, 2, 3}));
  DiffuseMap map;
  // The size offered to the modifier is the message's 64 x 32, not the image's 8 x 8, so
  // shrink.bmp ends at 16 x 8.
  map.LoadFrames(MapMessage("Diffuse", {"shrink.bmp", "keep.bmp"}, 64, 32), m_Images, m_pScene.get(), "");
  ASSERT_EQ(map.m_Frames.size(), 2u);
  EXPECT_EQ(LevelDesc(map.m_Frames[0]).Width, 16u);
  EXPECT_EQ(LevelDesc(map.m_Frames[0]).Height, 8u);
  EXPECT_EQ(LevelDesc(map.m_Frames[1]).Width, 64u);
  EXPECT_EQ(LevelDesc(map.m_Frames[1]).Height, 32u);
  // The modifier is asked once for each image, in the order of the message.
  EXPECT_EQ(modifier.names, (std::vector<std::string>{"shrink.bmp", "keep.bmp"}));

  // Without a modifier the pack's size is used.
  CTextureSizeModifier::Install(nullptr);
  // A map of another kind is used on purpose: a second DiffuseMap would get the 16-texel
  // shrink.bmp out of the scene's cache.
  LightMap light;
  light.LoadFrames(MapMessage("Light", {"shrink.bmp"}, 64, 32), m_Images, m_pScene.get(), "");
  ASSERT_EQ(light.m_Frames.size(), 1u);
  EXPECT_EQ(LevelDesc(light.m_Frames[0]).Width, 64u);
}

TEST_F(TextureLoading, SkippingDxtLevelsCutsTheFileBeforeDirect3DSeesIt) {
  const size_t chain = DxtChainBytes(true, 1024, 1024, 11);
  const std::string dds = DxtDds("DXT1", 1024, 1024, 11, chain);
  std::vector<BYTE> out;
  ASSERT_TRUE(SkipDdsLevels(dds.data(), static_cast<UINT>(dds.size()), 2, &out));
  // The two largest DXT1 levels are gone: 1024 x 1024 is 256 x 256 blocks of 8 bytes, 524288
  // bytes, and 512 x 512 a quarter of that, 131072.
  EXPECT_EQ(out.size(), dds.size() - 524288 - 131072);
  // A DDS file holds height, width and mip count at offsets 12, 16 and 28, counted from the start
  // of its magic. They have to match the remaining data: 1024 / 4 = 256 and 11 - 2 = 9.
  DWORD height, width, mips;
  std::memcpy(&height, &out[12], 4);
  std::memcpy(&width, &out[16], 4);
  std::memcpy(&mips, &out[28], 4);
  EXPECT_EQ(height, 256u);
  EXPECT_EQ(width, 256u);
  EXPECT_EQ(mips, 9u);
  EXPECT_EQ(std::memcmp(out.data() + 32, dds.data() + 32, 96), 0);  // the rest of the header as it was

  // The cut file is a valid 256 x 256 texture with 9 levels.
  TextureSource source = {out.data(), static_cast<UINT>(out.size())};
  // Zero width and height take the size from the file, as zero levels and D3DFMT_UNKNOWN take the
  // chain and the format.
  TextureLoadRequest request = Request("cut.dds", 0, 0);
  IDirect3DTexture9* t = CreateTextureFromMemory(&source, &request, 0, D3DFMT_UNKNOWN);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetLevelCount(), 9u);
  EXPECT_EQ(LevelDesc(t).Width, 256u);
  EXPECT_EQ(LevelDesc(t).Format, D3DFMT_DXT1);
  t->Release();

  // Files left as they are: not DXT, too short, one level, everything skipped.
  const struct {
    std::string bytes;
    int count;
  } kept[] = {
      {DxtDds("DX10", 64, 64, 7, 4096), 2},
      {std::string("DDS ", 4) + std::string(60, '\0'), 1},
      {SolidBmp(4, 4, {0, 0, 0}), 1},
      {DxtDds("DXT5", 64, 64, 1, 4096), 3},
      {DxtDds("DXT5", 8, 8, 2, 64), 1},           // only the header would remain
      {DxtDds("DXT1", 1024, 1024, 11, 1000), 2},  // claims more levels than it holds
  };
  for (const auto& k : kept) {
    std::vector<BYTE> unchanged;
    EXPECT_FALSE(SkipDdsLevels(k.bytes.data(), static_cast<UINT>(k.bytes.size()), k.count, &unchanged));
    // On refusal the output vector is not touched, so a caller can go on with the original bytes.
    EXPECT_TRUE(unchanged.empty());
  }

  // A count beyond the chain stops at its last level; levels below 4 x 4 still take whole blocks.
  const std::string small = DxtDds("DXT5", 16, 16, 5, DxtChainBytes(false, 16, 16, 5));
  // Five levels allow at most four to be skipped, so 10 acts as 4. The 1 x 1 level that remains
  // still takes one DXT5 block of 16 bytes behind the 128-byte header. The vector still held the
  // earlier cut file, so the exact size also shows that its content is replaced.
  ASSERT_TRUE(SkipDdsLevels(small.data(), static_cast<UINT>(small.size()), 10, &out));
  std::memcpy(&mips, &out[28], 4);
  EXPECT_EQ(mips, 1u);
  EXPECT_EQ(out.size(), 128u + 16u);

  // A flat chain: the side that reaches one texel stays at one, so the cut file is 2 x 1 with 2 levels.
  const std::string flat = DxtDds("DXT1", 8, 2, 4, DxtChainBytes(true, 8, 2, 4));
  // The levels are 8 x 2, 4 x 1, 2 x 1 and 1 x 1. Halving the height twice would give 0, which is
  // held at 1, and the two levels left take one 8-byte block each.
  ASSERT_TRUE(SkipDdsLevels(flat.data(), static_cast<UINT>(flat.size()), 2, &out));
  std::memcpy(&height, &out[12], 4);
  std::memcpy(&width, &out[16], 4);
  std::memcpy(&mips, &out[28], 4);
  EXPECT_EQ(width, 2u);
  EXPECT_EQ(height, 1u);
  EXPECT_EQ(mips, 2u);
  EXPECT_EQ(out.size(), 128u + 16u);
  // The source is set up again because refilling out changed its size and may have moved its
  // storage.
  source = {out.data(), static_cast<UINT>(out.size())};
  request = Request("flat.dds", 0, 0);
  t = CreateTextureFromMemory(&source, &request, 0, D3DFMT_UNKNOWN);
  ASSERT_NE(t, nullptr);  // a readable file
  t->Release();
}

TEST_F(TextureLoading, TheModifierSkipsDdsLevelsItMakesUnnecessary) {
  Quarter modifier;
  CTextureSizeModifier::Install(&modifier);
  // With a fixed mip count the level check below would show that setting and not how many levels
  // the file kept.
  SetTextureMapMipLevels(0);  // the whole chain
  AddPackImage("stone.dds", DxtDds("DXT1", 256, 256, 9, DxtChainBytes(true, 256, 256, 9)));
  DiffuseMap map;
  map.LoadFrames(MapMessage("Diffuse", {"stone.dds"}, 256, 256), m_Images, m_pScene.get(), "");
  ASSERT_EQ(map.m_Frames.size(), 1u);
  EXPECT_EQ(LevelDesc(map.m_Frames[0]).Width, 64u);
  EXPECT_EQ(map.m_Frames[0]->GetLevelCount(), 7u);  // 256 / 4 = 2 levels cut from 9
}

// ---- Format choice
// -------------------------------------------------------------------------------------------

TEST_F(TextureLoading, FormatChoosersTakeTheFirstSupportedCandidateForTheDisplayDepth) {
  typedef D3DFORMAT (*Chooser)(IDirect3DDevice9*);
  // The two alpha choosers differ in their fallbacks. Without A8R8G8B8 on a 32-bit display the
  // first goes to A8R3G3B2 and the second to A4R4G4B4. On a 16-bit display with both small formats
  // refused, the first still takes A8R8G8B8 while the second gives D3DFMT_UNKNOWN.
  const struct {
    const char* name;
    Chooser choose;
    D3DFORMAT display;
    std::vector<D3DFORMAT> refused;
    D3DFORMAT expected;
  } cases[] = {
      {"alpha 32", ChooseAlphaFormat, D3DFMT_X8R8G8B8, {}, D3DFMT_A8R8G8B8},
      {"alpha 32 no A8R8G8B8", ChooseAlphaFormat, D3DFMT_X8R8G8B8, {D3DFMT_A8R8G8B8}, D3DFMT_A8R3G3B2},
      {"alpha 16", ChooseAlphaFormat, D3DFMT_R5G6B5, {}, D3DFMT_A4R4G4B4},
      {"alpha 16 last",
       ChooseAlphaFormat,
       D3DFMT_R5G6B5,
       {D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2},
       D3DFMT_A8R8G8B8},
      {"alpha2 32 no A8R8G8B8", ChooseAlphaFormat2, D3DFMT_X8R8G8B8, {D3DFMT_A8R8G8B8}, D3DFMT_A4R4G4B4},
      {"alpha2 16 none",
       ChooseAlphaFormat2,
       D3DFMT_R5G6B5,
       {D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2},
       D3DFMT_UNKNOWN},
      {"opaque 32", ChooseOpaqueFormat, D3DFMT_X8R8G8B8, {}, D3DFMT_X8R8G8B8},
      {"opaque 32 no X8",
       ChooseOpaqueFormat,
       D3DFMT_X8R8G8B8,
       {D3DFMT_X8R8G8B8, D3DFMT_R8G8B8},
       D3DFMT_R5G6B5},
      {"opaque 16", ChooseOpaqueFormat, D3DFMT_R5G6B5, {D3DFMT_X8R8G8B8}, D3DFMT_R5G6B5},
      {"light 32", ChooseLightMapFormat, D3DFMT_X8R8G8B8, {D3DFMT_A8R8G8B8}, D3DFMT_X8R8G8B8},
      {"light 32 none",
       ChooseLightMapFormat,
       D3DFMT_X8R8G8B8,
       {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8},
       D3DFMT_UNKNOWN},
      {"light 16", ChooseLightMapFormat, D3DFMT_R5G6B5, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, D3DFMT_R5G6B5},
  };
  for (const auto& c : cases) {
    dmplat::D3D9AdapterConfig& adapter = dmplat::D3D9Adapters()[0];
    adapter.desktopMode.Format = c.display;
    adapter.unsupportedFormats = c.refused;
    // The call is made for its side effect; without the refresh each case would be judged by the
    // display of an earlier one.
    IsTextureFormatSupported(m_pDevice, D3DFMT_X8R8G8B8, true);  // the display mode is cached
    EXPECT_EQ(c.choose(m_pDevice), c.expected) << c.name;
  }
  // The cached mode stays until it is refreshed.
  dmplat::D3D9Adapters()[0].desktopMode.Format = D3DFMT_X8R8G8B8;
  dmplat::D3D9Adapters()[0].unsupportedFormats.clear();
  // The last case left a 16-bit display in the cache, so the 16-bit choice is still made although
  // the adapter is back at 32 bits. That case also refused A4R4G4B4, which is accepted now, so the
  // list of refused formats is read afresh.
  EXPECT_EQ(ChooseAlphaFormat2(m_pDevice), D3DFMT_A4R4G4B4);
  IsTextureFormatSupported(m_pDevice, D3DFMT_A8R8G8B8, true);
  EXPECT_EQ(ChooseAlphaFormat2(m_pDevice), D3DFMT_A8R8G8B8);
}

TEST_F(TextureLoading, EachMapClassMakesItsOwnFormatAndMipCount) {
  // The expected formats are those of a 32-bit display, so an older cached mode has to be replaced
  // first.
  IsTextureFormatSupported(m_pDevice, D3DFMT_X8R8G8B8, true);
  const std::string bmp = SolidBmp(16, 16, {9, 9, 9});
  for (const char* n : {"a.jpg", "a.png", "a.tga", "a.DDS", "a.dds"}) {
    std::string name = n;
    bool dds = name.find("dds") != std::string::npos || name.find("DDS") != std::string::npos;
    // The jpg, png and tga names all hold BMP data: the extension steers the format choice, while
    // the decoder goes by the bytes.
    AddPackImage(name, dds ? DxtDds("DXT5", 16, 16, 1, 256) : bmp);
  }
  DiffuseMap::s_uMipLevels = 3;
  LightMap::s_uMipLevels = 2;
  const struct {
    std::string name;
    // Each case needs a new map of its own class, so the table stores functions that create one.
    std::function<Map*()> make;
    D3DFORMAT format;
    UINT levels;
  } cases[] = {
      {"a.jpg", [] { return new DiffuseMap; }, D3DFMT_X8R8G8B8, 3},
      {"a.png", [] { return new DiffuseMap; }, D3DFMT_A8R8G8B8, 3},
      {"a.dds", [] { return new ProjectionMap; }, D3DFMT_DXT5, 3},
      {"a.DDS", [] { return new DiffuseMap; }, D3DFMT_X8R8G8B8, 3},  // case matters here
      {"a.jpg", [] { return new LightMap; }, D3DFMT_A8R8G8B8, 2},
      {"a.jpg", [] { return new AlphaMap; }, D3DFMT_A8R8G8B8, 1},
      {"a.DDS", [] { return new AlphaMap; }, D3DFMT_DXT5, 1},  // and not here
      {"a.tga", [] { return new DiffuseAlphaMap; }, D3DFMT_A8R8G8B8, 1},
  };
  for (const auto& c : cases) {
    std::unique_ptr<Map> map(c.make());
    // A scene for each case keeps textures cached by one case from being reused in the next.
    Scene scene(m_pDevice);
    map->LoadFrames(MapMessage("X", {c.name}), m_Images, &scene, "");
    ASSERT_EQ(map->m_Frames.size(), 1u) << c.name;
    EXPECT_EQ(LevelDesc(map->m_Frames[0]).Format, c.format) << c.name << " " << map->GetType();
    // The count comes from the class and not from the file: a.dds holds one level, yet a
    // ProjectionMap makes three of it.
    EXPECT_EQ(map->m_Frames[0]->GetLevelCount(), c.levels) << c.name << " " << map->GetType();
  }
}

// ---- Alpha from colour
// -------------------------------------------------------------------------------------

TEST_F(TextureLoading, AlphaImagesWithoutAlphaGetTheMeanOfTheirColour) {
  IsTextureFormatSupported(m_pDevice, D3DFMT_X8R8G8B8, true);
  // Texel 0 averages 20, texel 1 averages 4, texel 2 averages 5.
  const Rgb texels[] = {{10, 20, 30}, {4, 4, 5}, {5, 5, 5}, {255, 255, 255}};
  AddPackImage("mask.jpg", Bmp(4, 1, [&](UINT x, UINT) { return texels[x]; }));
  // Means are cut to whole numbers: (4 + 4 + 5) / 3 = 4.33 gives 4. With the threshold, 4 becomes
  // 0 and 5 becomes 255, so texels 1 and 2 sit on either side of the limit.
  const struct {
    bool threshold;
    DWORD alpha[4];
  } cases[] = {{false, {20, 4, 5, 255}}, {true, {20 ? 255u : 0u, 0, 255, 255}}};
  for (const auto& c : cases) {
    Scene scene(m_pDevice);
    DiffuseAlphaMap map;
    // Flag value 1 in the message switches from the plain mean to the threshold.
    map.LoadFrames(MapMessage("DiffuseAlpha", {"mask.jpg"}, 0, 0, c.threshold ? 1 : 0), m_Images, &scene, "");
    ASSERT_EQ(map.m_Frames.size(), 1u);
    IDirect3DTexture9* t = static_cast<IDirect3DTexture9*>(map.m_Frames[0]);
    ASSERT_EQ(LevelDesc(t).Format, D3DFMT_A8R8G8B8);
    for (UINT x = 0; x < 4; ++x) {
      DWORD texel = Texel(t, x, 0);
      EXPECT_EQ(texel >> 24, c.alpha[x]) << x << " threshold " << c.threshold;
      // Alpha is derived from the colour, and the colour itself has to stay as it was.
      EXPECT_EQ(texel & 0xFFFFFF, DWORD(texels[x].r) << 16 | DWORD(texels[x].g) << 8 | texels[x].b);
    }
  }
}

TEST_F(TextureLoading, AlphaFromColourWorksOnEveryLevelOfSixteenBitFormatsAndReportsUnknownOnes) {
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(m_pDevice->CreateTexture(2, 2, 2, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  for (UINT level = 0; level < 2; ++level) {
    D3DLOCKED_RECT r;
    ASSERT_EQ(t->LockRect(level, &r, nullptr, 0), D3D_OK);
    *static_cast<WORD*>(r.pBits) = 0x0369;  // mean (3 + 6 + 9) / 3 = 6
    t->UnlockRect(level);
  }
  AlphaFromColour(t, false);
  EXPECT_EQ(Texel(t, 0, 0, 0), 0x6369u);
  EXPECT_EQ(Texel(t, 0, 0, 1), 0x6369u);
  // Alpha does not enter the mean, so a second pass over the same texture starts from the same 6,
  // which now becomes the full nibble 0xF.
  AlphaFromColour(t, true);
  EXPECT_EQ(Texel(t, 0, 0, 0), 0xF369u);

  // A failed lock skips that level only.
  dmplat::D3D9FailNextLock(m_pDevice, D3DERR_INVALIDCALL);
  AlphaFromColour(t, false);
  EXPECT_NE(NewLog().find("Error in src\\Graphics\\TexMap, line 540\n"), std::string::npos) << NewLog();
  EXPECT_EQ(Texel(t, 0, 0, 0), 0xF369u);
  EXPECT_EQ(Texel(t, 0, 0, 1), 0x6369u);
  t->Release();

  // 8-bit levels stay; formats without masks are reported.
  IDirect3DTexture9* a8 = nullptr;
  ASSERT_EQ(m_pDevice->CreateTexture(2, 2, 1, 0, D3DFMT_A8, D3DPOOL_MANAGED, &a8, nullptr), D3D_OK);
  D3DLOCKED_RECT r;
  ASSERT_EQ(a8->LockRect(0, &r, nullptr, 0), D3D_OK);
  *static_cast<BYTE*>(r.pBits) = 77;
  a8->UnlockRect(0);
  // The threshold would turn 77 into 0 or 255, so an unchanged value shows that the format is
  // passed over.
  AlphaFromColour(a8, true);
  EXPECT_EQ(Texel(a8, 0, 0) & 0xFF, 77u);
  a8->Release();
  IDirect3DTexture9* l8 = nullptr;
  ASSERT_EQ(m_pDevice->CreateTexture(2, 2, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &l8, nullptr), D3D_OK);
  // Removes the message of the failed lock, so what is found next belongs to the L8 call.
  ClearLog();
  AlphaFromColour(l8, false);
  EXPECT_NE(NewLog().find("Error in src\\Graphics\\TexMap, line 482\n"), std::string::npos);
  l8->Release();
}

// ---- Cube maps
// -------------------------------------------------------------------------------------------------

const Rgb kFaceColours[6] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                             {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};

// Packs a colour as 0x00RRGGBB, the form a texel has once its top byte is masked off.
DWORD Xrgb(Rgb c) {
  return DWORD(c.r) << 16 | DWORD(c.g) << 8 | c.b;
}

class CubeMaps : public TextureMapsTest {
 protected:
  // Up to six images get the face colours in order. With seven, image 0 is grey and image i
  // carries face colour i - 1, so a mix-up between frame 0 and the faces shows in the colours. The
  // names run from stem0.bmp upwards.
  std::vector<std::string> AddFaces(const std::string& stem, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      names.push_back(stem + std::to_string(i) + ".bmp");
      Rgb c = i < 6 ? kFaceColours[i] : Rgb{1, 2, 3};
      if (count == 7) c = i == 0 ? Rgb{9, 9, 9} : kFaceColours[i - 1];
      AddPackImage(names.back(), SolidBmp(8, 8, c));
    }
    return names;
  }
};

TEST_F(CubeMaps, SixFaceImagesMakeFrameZeroAndACubeThatASecondMaterialTakesFromTheCaches) {
  std::vector<std::string> names = AddFaces("sky", 6);
  ScenePack::TextureMap message = MapMessage("Environment", names);
  CRenderManager* rm = CRenderManager::GetInstance();
  INT64 cubes = rm->m_iCubeTextureMemory;
  EnvironmentMap first;
  first.LoadFrames(message, m_Images, m_pScene.get(), "");
  ASSERT_NE(first.m_pCube, nullptr);
  EXPECT_TRUE(first.m_bCubeComplete);
  // Six faces of 8 x 8 texels with 4 bytes each, 1536 bytes, counted apart from flat textures.
  EXPECT_EQ(rm->m_iCubeTextureMemory - cubes, 8 * 8 * 4 * 6);
  ASSERT_EQ(first.m_Frames.size(), 1u);
  EXPECT_EQ(Texel(static_cast<IDirect3DTexture9*>(first.m_Frames[0]), 3, 3) & 0xFFFFFF,
            Xrgb(kFaceColours[0]));
  for (int face = 0; face < 6; ++face)
    EXPECT_EQ(CubeTexel(first.m_pCube, face, 4, 4) & 0xFFFFFF, Xrgb(kFaceColours[face])) << face;
  // The cube is cached under the name of the first image, which is also the source of frame 0.
  EXPECT_EQ(EnvironmentMap::FindCachedCube("sky0.bmp"), first.m_pCube);
  EXPECT_EQ(first.GetTexture(), first.m_pCube);
  EXPECT_EQ(first.GetTexCoordIndex(), DWORD(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR));

  // The second finds frame 0 in the scene's cache and the cube in the cube cache, and reads no image.
  ClearLog();
  EnvironmentMap second;
  // The image set is empty on purpose: anything not found in a cache would have to be looked up
  // elsewhere, and the log would show a failed search.
  second.LoadFrames(message, TextureImages(), m_pScene.get(), "");
  EXPECT_EQ(NewLog(), "");
  EXPECT_EQ(second.m_pCube, first.m_pCube);
  EXPECT_TRUE(second.m_bCubeComplete);
  ASSERT_EQ(second.m_Frames.size(), 1u);
  EXPECT_EQ(second.m_Frames[0], first.m_Frames[0]);
  EXPECT_FALSE(second.m_bNewlyLoaded);
}

TEST_F(CubeMaps, SevenImagesTakeFrameZeroFromTheFirstAndTheFacesFromTheRest) {
  std::vector<std::string> names = AddFaces("room", 7);
  EnvironmentMap map;
  map.LoadFrames(MapMessage("Specular", names), m_Images, m_pScene.get(), "");
  ASSERT_NE(map.m_pCube, nullptr);
  ASSERT_EQ(map.m_Frames.size(), 1u);
  EXPECT_EQ(Texel(static_cast<IDirect3DTexture9*>(map.m_Frames[0]), 0, 0) & 0xFFFFFF, 0x090909u);
  for (int face = 0; face < 6; ++face)
    EXPECT_EQ(CubeTexel(map.m_pCube, face, 0, 0) & 0xFFFFFF, Xrgb(kFaceColours[face])) << face;
  // The key is still the first name, although that image is no face of this cube.
  EXPECT_EQ(EnvironmentMap::FindCachedCube("room0.bmp"), map.m_pCube);
}

TEST_F(CubeMaps, ACubeDdsBecomesTheCubeWithoutAFrame) {
  AddPackImage("night.dds", CubeDds(4, kFaceColours));
  EnvironmentMap map;
  map.LoadFrames(MapMessage("Environment", {"night.dds"}), m_Images, m_pScene.get(), "");
  ASSERT_NE(map.m_pCube, nullptr);
  EXPECT_TRUE(map.m_Frames.empty());
  EXPECT_TRUE(map.m_bCubeComplete);
  EXPECT_EQ(CubeTexel(map.m_pCube, 2, 1, 1) & 0xFFFFFF, Xrgb(kFaceColours[2]));
  EXPECT_EQ(EnvironmentMap::FindCachedCube("night.dds"), map.m_pCube);
  // The map and the cache hold one reference each.
  map.m_pCube->AddRef();
  // Release returns the count that remains, so the added reference is dropped again and the two
  // lasting ones are left.
  EXPECT_EQ(map.m_pCube->Release(), 2u);

  // A plain image in a DDS name is an error, not a cube.
  AddPackImage("flat.dds", DxtDds("DXT1", 4, 4, 1, 8));
  EnvironmentMap flat;
  ClearLog();
  flat.LoadFrames(MapMessage("Environment", {"flat.dds"}), m_Images, m_pScene.get(), "");
  EXPECT_EQ(flat.m_pCube, nullptr);
  EXPECT_NE(NewLog().find("Error creating EnvironmentMap flat.dds: "), std::string::npos);
}

TEST_F(CubeMaps, FewerThanSixImagesMakeASphereMapWithoutCube) {
  std::vector<std::string> names = AddFaces("ball", 2);
  EnvironmentMap map;
  map.LoadFrames(MapMessage("Environment", names), m_Images, m_pScene.get(), "");
  EXPECT_EQ(map.m_pCube, nullptr);
  // Two images are given, yet only one frame is made; texture coordinates then come from the
  // normal instead of the reflection vector.
  ASSERT_EQ(map.m_Frames.size(), 1u);
  EXPECT_EQ(map.GetTexCoordIndex(), DWORD(D3DTSS_TCI_CAMERASPACENORMAL));
  EXPECT_EQ(map.GetTexture(), map.m_Frames[0]);
}

TEST_F(CubeMaps, ACubeThatCannotBeMadeIsReportedOnceAndFrameZeroIsKept) {
  // Clearing this capability bit makes the cube creation fail while ordinary textures still work.
  dmplat::D3D9Adapters()[0].caps.TextureCaps &= ~DWORD(D3DPTEXTURECAPS_CUBEMAP);
  std::vector<std::string> names = AddFaces("sky", 6);
  EnvironmentMap map;
  map.LoadFrames(MapMessage("Environment", names), m_Images, m_pScene.get(), "");
  EXPECT_EQ(map.m_pCube, nullptr);
  // The flag is set although there is no cube, so it must not be read as proof that m_pCube can be
  // used.
  EXPECT_TRUE(map.m_bCubeComplete);
  ASSERT_EQ(map.m_Frames.size(), 1u);
  std::string log = NewLog();
  size_t first = log.find("Warning: Can't create cube environment map!\n");
  EXPECT_NE(first, std::string::npos);
  // Searches on from just behind the first match, so a second warning, for another face say, would
  // be found.
  EXPECT_EQ(log.find("Warning", first + 1), std::string::npos);
  EXPECT_EQ(EnvironmentMap::FindCachedCube("sky0.bmp"), nullptr);
}

// ---- Where images come from
// --------------------------------------------------------------------------------

TEST_F(TextureLoading, ImagesComeFromTheSceneCacheThenThePackThenTheStorageChain) {
  WriteStorageFile("wall.bmp", SolidBmp(4, 4, {0, 0, 200}));
  WriteStorageFile("roof.bmp", SolidBmp(4, 4, {0, 200, 0}));
  // The same name exists in storage in blue and in the pack in red, so the colour tells which
  // source was used.
  AddPackImage("wall.bmp", SolidBmp(4, 4, {200, 0, 0}));

  DiffuseMap map;
  map.LoadFrames(MapMessage("Diffuse", {"wall.bmp", "roof.bmp", "none.bmp"}, 0, 0, 0x3C | 0x3, 2), m_Images,
                 m_pScene.get(), "");
  EXPECT_EQ(map.m_strName, "wall.bmp");
  EXPECT_EQ(map.m_wFlags, 0x3F);
  EXPECT_EQ(map.m_AddressU, D3DTEXTUREADDRESS(4));
  EXPECT_EQ(map.m_AddressV, D3DTEXTUREADDRESS(4));
  EXPECT_EQ(map.m_wTexCoordIndex, 2);
  EXPECT_TRUE(map.m_bChanged);
  // The missing third image leaves no empty slot: m_Frames holds only what was loaded, and its
  // indices can differ from those in the message.
  ASSERT_EQ(map.m_Frames.size(), 2u);
  EXPECT_EQ(Texel(static_cast<IDirect3DTexture9*>(map.m_Frames[0]), 0, 0) & 0xFFFFFF, 0xC80000u);  // the pack
  EXPECT_EQ(Texel(static_cast<IDirect3DTexture9*>(map.m_Frames[1]), 0, 0) & 0xFFFFFF, 0x00C800u);  // storage
  EXPECT_NE(NewLog().find("FAILED to find and load texture: none.bmp\n"), std::string::npos);
  EXPECT_TRUE(map.m_bNewlyLoaded);
  EXPECT_EQ(m_pScene->FindTexture("wall.bmp", 0), map.m_Frames[0]);
  EXPECT_EQ(m_pScene->FindTexture("none.bmp", 0), nullptr);

  // A second map of the same kind shares the cached textures; another kind makes its own.
  DiffuseMap same;
  // The names are given in reverse order, so the frames show that the message decides their order,
  // not the cache. With no images passed in, the textures can only come from the cache or storage.
  same.LoadFrames(MapMessage("Diffuse2", {"roof.bmp", "wall.bmp"}), TextureImages(), m_pScene.get(), "");
  ASSERT_EQ(same.m_Frames.size(), 2u);
  EXPECT_EQ(same.m_Frames[0], map.m_Frames[1]);
  EXPECT_EQ(same.m_Frames[1], map.m_Frames[0]);
  EXPECT_FALSE(same.m_bNewlyLoaded);
  LightMap other;
  other.LoadFrames(MapMessage("Light", {"wall.bmp"}), TextureImages(), m_pScene.get(), "");
  ASSERT_EQ(other.m_Frames.size(), 1u);
  // The cache keeps textures apart by map kind as well as by name. Without a pack, wall.bmp is
  // read from storage this time, hence the blue texel.
  EXPECT_NE(other.m_Frames[0], map.m_Frames[0]);
  EXPECT_EQ(Texel(static_cast<IDirect3DTexture9*>(other.m_Frames[0]), 0, 0) & 0xFFFFFF,
            0x0000C8u);  // storage

  // A map without images is "Unloaded"; without a scene nothing is read.
  DiffuseMap empty;
  empty.LoadFrames(MapMessage("Diffuse", {}), m_Images, m_pScene.get(), "");
  EXPECT_EQ(empty.m_strName, "Unloaded");
  EXPECT_TRUE(empty.m_Frames.empty());
  DiffuseMap sceneless;
  sceneless.LoadFrames(MapMessage("Diffuse", {"wall.bmp"}), m_Images, nullptr, "");
  EXPECT_TRUE(sceneless.m_Frames.empty());
}

TEST_F(TextureLoading, BrokenImagesAreLoggedAndLeftOut) {
  AddPackImage("bad.bmp", "BM\x10\x00garbage");
  AddPackImage("empty.bmp", "");
  DiffuseMap map;
  // The requested 2048 x 2048 is large enough to send the broken image through the half-size retry
  // too.
  map.LoadFrames(MapMessage("Diffuse", {"bad.bmp", "empty.bmp"}, 2048, 2048), m_Images, m_pScene.get(), "");
  EXPECT_TRUE(map.m_Frames.empty());
  std::string log = NewLog();
  EXPECT_NE(log.find("Error loading texture bad.bmp: D3DXERR_INVALIDDATA\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Trying to load half sized texture: FAILED\n"), std::string::npos) << log;
  // Failed loads leave no entry behind, so a later load would not find a null texture in the
  // cache.
  EXPECT_TRUE(m_pScene->m_TextureCache.empty());
}

// ---- Diffuse-alpha combining
// -----------------------------------------------------------------------------------

TEST_F(TextureLoading, AnAlphaMapCombinedIntoADiffuseMapTakesItsColoursOnceAndIsCachedUnderItsName) {
  IsTextureFormatSupported(m_pDevice, D3DFMT_X8R8G8B8, true);
  // Each texel has a colour of its own, at most 3 x 60 = 180 per channel, so a shifted or swapped
  // copy is noticed.
  AddPackImage("leaf.bmp", Bmp(4, 4, [](UINT x, UINT y) { return Rgb{BYTE(x * 60), BYTE(y * 60), 7}; }));
  AddPackImage("leafmask.jpg", Bmp(4, 4, [](UINT x, UINT) {
                 return x < 2 ? Rgb{0, 0, 0} : Rgb{90, 90, 90};
               }));
  DiffuseMap diffuse;
  diffuse.LoadFrames(MapMessage("Diffuse", {"leaf.bmp"}, 0, 0, 2), m_Images, m_pScene.get(), "");
  DiffuseAlphaMap combined;
  // Flag 1 turns the grey 90 of the mask into alpha 255 and its black into 0. The mask's own
  // colours are then replaced by those of the diffuse map.
  combined.LoadCombined(MapMessage("Alpha", {"leafmask.jpg"}, 0, 0, 1), m_Images, m_pScene.get(), &diffuse);
  // The two names are joined without a separator, diffuse first, and the result is the cache key
  // used below.
  EXPECT_EQ(combined.m_strName, "leaf.bmpleafmask.jpg");
  ASSERT_EQ(combined.m_Frames.size(), 1u);
  IDirect3DTexture9* t = static_cast<IDirect3DTexture9*>(combined.m_Frames[0]);
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x) {
      DWORD texel = Texel(t, x, y);
      EXPECT_EQ(texel >> 24, x < 2 ? 0u : 255u) << x << "," << y;
      EXPECT_EQ(texel & 0xFFFFFF, (x * 60) << 16 | (y * 60) << 8 | 7) << x << "," << y;
    }
  EXPECT_EQ(m_pScene->FindTexture("leaf.bmpleafmask.jpg", 7), t);

  // Found in the cache: not combined again (colours written into it since then stay).
  D3DLOCKED_RECT r;
  // Marks one texel of the cached texture. Combining again would bring back the leaf's colour,
  // 0x000007 at this position.
  ASSERT_EQ(t->LockRect(0, &r, nullptr, 0), D3D_OK);
  *static_cast<DWORD*>(r.pBits) = 0xFF123456;
  t->UnlockRect(0);
  DiffuseAlphaMap again;
  again.LoadCombined(MapMessage("Alpha", {"leafmask.jpg"}, 0, 0, 1), m_Images, m_pScene.get(), &diffuse);
  ASSERT_EQ(again.m_Frames.size(), 1u);
  EXPECT_FALSE(again.m_bNewlyLoaded);
  EXPECT_EQ(Texel(t, 0, 0), 0xFF123456u);

  // Without a diffuse map the alpha map loads under its own name.
  DiffuseAlphaMap alone;
  alone.LoadCombined(MapMessage("DiffuseAlpha", {"leafmask.jpg"}), m_Images, m_pScene.get(), nullptr);
  EXPECT_EQ(alone.m_strName, "leafmask.jpg");
  ASSERT_EQ(alone.m_Frames.size(), 1u);
  // Its own name is another cache key, so the combined texture is neither reused nor changed.
  EXPECT_NE(alone.m_Frames[0], t);
}

TEST_F(TextureLoading, MismatchedCombinesAreLoggedWithTheirDifferences) {
  AddPackImage("big.bmp", SolidBmp(8, 8, {1, 1, 1}));
  AddPackImage("small.bmp", SolidBmp(4, 4, {1, 1, 1}));
  // Gives the diffuse map two levels while the alpha map makes one, so both level count and size
  // differ in the message.
  DiffuseMap::s_uMipLevels = 2;
  DiffuseMap diffuse;
  diffuse.LoadFrames(MapMessage("Diffuse", {"big.bmp"}), m_Images, m_pScene.get(), "");
  DiffuseAlphaMap alpha;
  alpha.LoadCombined(MapMessage("Alpha", {"small.bmp"}), m_Images, m_pScene.get(), &diffuse);
  // In each pair the alpha map's value comes first and the diffuse map's second, and the alpha map
  // already goes by its joined name.
  EXPECT_NE(
      NewLog().find("Can't combine two textures: 'big.bmpsmall.bmp' and 'big.bmp'. There are have different "
                    "mipmap levels: 1 and 2. There are have different sizes: (4, 4) and (8, 8).\n"),
      std::string::npos)
      << NewLog();
  // Different frame counts are not combined at all.
  DiffuseAlphaMap two;
  // Adding one frame twice is enough, since only the count matters: two frames against the diffuse
  // map's one.
  two.AddFrame(alpha.m_Frames[0]);
  two.AddFrame(alpha.m_Frames[0]);
  EXPECT_EQ(two.CombineWith(&diffuse), 0);
}

}  // namespace
