// The D3DX texture and surface functions on the headless device.
#include <gtest/gtest.h>

#include <d3dx9.h>
#include <platform/D3D9Test.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "HeadlessDevice.h"
#include "ImageFiles.h"
#include "TestSupport.h"
#include "d3dx9/image/Image.h"

using dmimage::Image;
using namespace imgtest;

namespace {

// Runs the D3DX load, filter and save calls against a headless device that SetUp creates anew for
// each test. The tests build small image files in memory, pass them through a D3DX call, then lock
// the resulting level, decode it to RGBA and compare it with the picture that went in. Level and
// Face do the reading back, Load fills in the long argument list, and Flat and Near supply and
// judge the expected pixels. TearDown gives the device back under kNothingLive, so a test has to
// release its textures and surfaces before it ends.
class TextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dmtest::ResetPrefix();
    D3DPRESENT_PARAMETERS pp = dmtest::HeadlessParams(64, 64, false);
    pp.hDeviceWindow = nullptr;
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with device_
    // still null.
    ASSERT_TRUE(headless_.Create(pp, D3DCREATE_SOFTWARE_VERTEXPROCESSING));
    device_ = headless_.Device();
  }
  void TearDown() override {
    headless_.Release(dmtest::HeadlessDevice::kNothingLive, "textures or surfaces");
  }

  // Level `level` of a texture (or a cube face) as RGBA, with its description.
  static Image Level(IDirect3DSurface9* surface, D3DSURFACE_DESC* desc = nullptr) {
    // Format and size come from the surface itself, so one helper reads 32-bit, 16-bit and DXT
    // surfaces alike.
    D3DSURFACE_DESC d;
    EXPECT_EQ(surface->GetDesc(&d), D3D_OK);
    D3DLOCKED_RECT locked;
    Image image;
    // A refused lock hands back the image as it was built, with desc unwritten and nothing to
    // unlock.
    if (surface->LockRect(&locked, nullptr, D3DLOCK_READONLY) != D3D_OK) return image;
    // The locked pitch is passed along because a row may take more bytes than its texels need.
    // Decoding has to finish before UnlockRect, since pBits is valid only while the lock is held.
    EXPECT_EQ(dmimage::DecodeToRgba(d.Format, static_cast<const std::uint8_t*>(locked.pBits), locked.Pitch,
                                    d.Width, d.Height, &image),
              dmimage::Status::kOk);
    surface->UnlockRect();
    if (desc) *desc = d;
    return image;
  }
  // GetSurfaceLevel adds a reference to the surface. It is dropped as soon as the pixels are
  // copied out, or the surface would still be held at TearDown.
  static Image Level(IDirect3DTexture9* texture, UINT level, D3DSURFACE_DESC* desc = nullptr) {
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ(texture->GetSurfaceLevel(level, &surface), D3D_OK);
    // EXPECT_EQ records a failure but carries on, so a null surface has to be caught before it is
    // used.
    if (!surface) return Image();
    Image image = Level(surface, desc);
    surface->Release();
    return image;
  }
  // Faces are numbered 0 to 5 in the order of D3DCUBEMAP_FACES: +X, -X, +Y, -Y, +Z, -Z.
  static Image Face(IDirect3DCubeTexture9* cube, UINT face, UINT level) {
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &surface), D3D_OK);
    if (!surface) return Image();
    Image image = Level(surface);
    surface->Release();
    return image;
  }

  // Textures go into the managed pool, where Level can lock them without a dynamic usage flag. A
  // key of 0 switches colour keying off.
  HRESULT Load(const Bytes& file, UINT width, UINT height, UINT levels, D3DFORMAT format,
               IDirect3DTexture9** out, D3DXIMAGE_INFO* info = nullptr, DWORD filter = D3DX_DEFAULT,
               DWORD mipFilter = D3DX_DEFAULT, D3DCOLOR key = 0) {
    return D3DXCreateTextureFromFileInMemoryEx(device_, file.data(), static_cast<UINT>(file.size()), width,
                                               height, levels, 0, format, D3DPOOL_MANAGED, filter, mipFilter,
                                               key, info, nullptr, out);
  }

  dmtest::HeadlessDevice headless_;
  IDirect3DDevice9* device_ = nullptr;
};

::testing::AssertionResult Near(const Image& actual, const Image& expected, int tolerance, int channels = 4) {
  // Sizes are compared first because the loop below indexes both pixel arrays with the length of
  // one.
  if (actual.width != expected.width || actual.height != expected.height)
    return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << " instead of "
                                         << expected.width << "x" << expected.height;
  // Channels run red, green, blue, alpha, so a count of 3 leaves alpha out. A difference equal to
  // the tolerance still passes. In a picture 5 wide, byte 22 belongs to texel 22 / 4 = 5, reported
  // as 0,1 channel 2.
  for (std::size_t i = 0; i < actual.rgba.size(); ++i)
    if (static_cast<int>(i % 4) < channels && std::abs(actual.rgba[i] - expected.rgba[i]) > tolerance)
      return ::testing::AssertionFailure()
             << "texel " << (i / 4) % actual.width << "," << (i / 4) / actual.width << " channel " << i % 4
             << ": " << int(actual.rgba[i]) << " instead of " << int(expected.rgba[i]);
  return ::testing::AssertionSuccess();
}

Image Flat(std::uint32_t w, std::uint32_t h, const std::uint8_t rgba[4]) {
  Image image;
  image.Allocate(w, h);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) std::memcpy(&image.rgba[i], rgba, 4);
  return image;
}

// The file is 5x3. D3DX_DEFAULT rounds each side up to a power of two, giving 8x4, and as the
// level count it asks for the whole chain.
TEST_F(TextureTest, DefaultSizeRoundsUpAndBuildsTheWholeChain) {
  const Image picture = Pattern(5, 3, false);
  const Bytes bmp = MakeBmp(picture, BmpOptions());
  IDirect3DTexture9* texture = nullptr;
  D3DXIMAGE_INFO info = {};
  ASSERT_EQ(Load(bmp, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, D3DFMT_UNKNOWN, &texture, &info), D3D_OK);
  // The info describes the file and not the texture made from it: unrounded size, one level,
  // 24-bit format.
  EXPECT_EQ(info.Width, 5u);
  EXPECT_EQ(info.Height, 3u);
  EXPECT_EQ(info.MipLevels, 1u);
  EXPECT_EQ(info.Format, D3DFMT_R8G8B8);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_BMP);
  EXPECT_EQ(info.ResourceType, D3DRTYPE_TEXTURE);
  ASSERT_EQ(texture->GetLevelCount(), 4u);  // 8x4, 4x2, 2x1, 1x1
  // Each side halves separately and stops at 1, so the height reaches 1 a level before the width
  // does.
  const UINT sizes[4][2] = {{8, 4}, {4, 2}, {2, 1}, {1, 1}};
  for (UINT level = 0; level < 4; ++level) {
    D3DSURFACE_DESC desc;
    ASSERT_EQ(texture->GetLevelDesc(level, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, sizes[level][0]);
    EXPECT_EQ(desc.Height, sizes[level][1]);
  }
  texture->Release();
}

TEST_F(TextureTest, NonPowerOfTwoKeepsTheTexelsAndConvertsTheFormat) {
  const Image picture = Pattern(5, 3, true);
  TgaOptions tga;
  tga.depth = 32;
  tga.alphaBits = 8;
  const Bytes file = MakeTga(picture, tga);
  // The tolerances follow from the bits per channel. Five-bit values lie about 8.2 apart, so
  // rounding to the nearest moves a channel by about 4 at most; four-bit values lie 17 apart,
  // which makes it about 8. Alpha is left out where the format has none or has a single bit for
  // it.
  struct {
    D3DFORMAT format;
    int tolerance;
    int channels;
  } cases[] = {{D3DFMT_UNKNOWN, 0, 4}, {D3DFMT_A8R8G8B8, 0, 4}, {D3DFMT_X8R8G8B8, 0, 3},
               {D3DFMT_R5G6B5, 5, 3},  {D3DFMT_A4R4G4B4, 9, 4}, {D3DFMT_A1R5G5B5, 5, 3}};
  for (const auto& c : cases) {
    IDirect3DTexture9* texture = nullptr;
    // D3DX_DEFAULT_NONPOW2 keeps the size at 5x3, so no scaling is needed and D3DX_FILTER_NONE can
    // be used. Any difference then comes from the format conversion.
    ASSERT_EQ(Load(file, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, c.format, &texture, nullptr,
                   D3DX_FILTER_NONE),
              D3D_OK)
        << c.format;
    D3DSURFACE_DESC desc;
    const Image level = Level(texture, 0, &desc);
    // D3DFMT_UNKNOWN takes the format of the file, here 32 bits with 8 of alpha.
    EXPECT_EQ(desc.Format, c.format == D3DFMT_UNKNOWN ? D3DFMT_A8R8G8B8 : c.format);
    EXPECT_TRUE(Near(level, picture, c.tolerance, c.channels)) << c.format;
    texture->Release();
  }
}

TEST_F(TextureTest, MipLevelsAreBoxAveragesOfTheLevelAbove) {
  Image picture;
  picture.Allocate(4, 4);
  // Red depends on the column alone and green on the row alone, so averaging along the wrong axis
  // would show up in the values below.
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) {
      std::uint8_t* p = picture.At(x, y);
      p[0] = static_cast<std::uint8_t>(x * 60);
      p[1] = static_cast<std::uint8_t>(y * 60);
      p[2] = 100;
      p[3] = 255;
    }
  IDirect3DTexture9* texture = nullptr;
  // A width and height of 0 take the size of the file. 4x4 is already a power of two, so level 0
  // is not resized, and a level count of 0 builds 4x4, 2x2 and 1x1.
  ASSERT_EQ(Load(MakeBmp(picture, BmpOptions()), 0, 0, 0, D3DFMT_A8R8G8B8, &texture), D3D_OK);
  ASSERT_EQ(texture->GetLevelCount(), 3u);
  const Image l1 = Level(texture, 1), l2 = Level(texture, 2);
  ASSERT_EQ(l1.width, 2u);
  EXPECT_EQ(l1.At(0, 0)[0], 30);   // (0 + 60) / 2
  EXPECT_EQ(l1.At(1, 1)[1], 150);  // (120 + 180) / 2
  // The four columns average to (0 + 60 + 120 + 180) / 4 = 90, the same as averaging level 1
  // again: (30 + 150) / 2.
  EXPECT_EQ(l2.At(0, 0)[0], 90);
  EXPECT_EQ(l2.At(0, 0)[2], 100);
  texture->Release();
}

TEST_F(TextureTest, DdsLevelsAreCopiedUnchangedAndCanBeSkipped) {
  DdsOptions o;
  o.width = 8;
  o.height = 8;
  o.mips = 4;
  o.fourCC = dmimage::fmt::kDXT1;
  Bytes texels;
  // DXT1 stores 4x4 texels in a block of 8 bytes. The 8x8 level takes four blocks; the 4x4, 2x2
  // and 1x1 levels take one each, because a level smaller than a block still fills a whole one.
  for (int b = 0; b < 4 + 1 + 1 + 1; ++b) {
    Put16(texels, 0xF800u + static_cast<std::uint32_t>(b));  // each block a little different
    Put16(texels, 0x001F);
    Put32(texels, 0x1B1B1B1Bu * static_cast<std::uint32_t>(b + 1));
  }
  const Bytes file = MakeDds(o, texels);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device_, file.data(), static_cast<UINT>(file.size()), &texture),
            D3D_OK);
  ASSERT_EQ(texture->GetLevelCount(), 4u);
  // The texels start after the 4-byte magic and the 124-byte header. The offset is never reset
  // between levels, as the file stores them one after another from the largest down.
  std::size_t at = 128;
  const UINT blocks[4] = {4, 1, 1, 1};
  for (UINT level = 0; level < 4; ++level) {
    D3DSURFACE_DESC desc;
    ASSERT_EQ(texture->GetLevelDesc(level, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_DXT1);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Blocks in a row: 2 for the 8-wide level, and at least 1 for the levels narrower than a
    // block.
    const UINT across = std::max(1u, desc.Width / 4);
    for (UINT b = 0; b < blocks[level]; ++b) {
      // For a DXT surface the pitch counts the bytes of a whole row of blocks. On level 0, block 3
      // is in row 3 / 2 = 1 and column 3 % 2 = 1, so it sits at pitch + 8.
      const std::uint8_t* got =
          static_cast<const std::uint8_t*>(locked.pBits) + (b / across) * locked.Pitch + (b % across) * 8;
      // The raw bytes are compared, not decoded colours, so a pass through a decoder and encoder
      // that changed the block data would be noticed.
      EXPECT_EQ(std::memcmp(got, file.data() + at, 8), 0) << "level " << level << " block " << b;
      at += 8;
    }
    texture->UnlockRect(level);
  }
  texture->Release();
  // One level left out: the texture starts at 4x4 with the file's second level.
  D3DXIMAGE_INFO info;
  // The macro packs the number of levels to skip into the mip filter argument. D3DX_FROM_FILE
  // takes the level count from the file, which leaves 3 of its 4 levels.
  ASSERT_EQ(Load(file, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_FROM_FILE, D3DFMT_UNKNOWN, &texture, &info,
                 D3DX_DEFAULT, D3DX_SKIP_DDS_MIP_LEVELS(1, D3DX_FILTER_BOX)),
            D3D_OK);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 4u);
  EXPECT_EQ(texture->GetLevelCount(), 3u);
  // With a level skipped, the info reports the size of the first level used, 4, and not the 8 in
  // the file header.
  EXPECT_EQ(info.Width, 4u);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  // The second level of the file follows the four blocks of the first, at 128 + 32 = 160.
  EXPECT_EQ(std::memcmp(locked.pBits, file.data() + 128 + 4 * 8, 8), 0);
  texture->UnlockRect(0);
  texture->Release();
}

// Full magenta survives DXT5 without loss: 255 and 0 are the end values of the 5:6:5 colours, and
// alpha end points are stored with 8 bits. That is why the comparisons below allow no tolerance at
// all.
TEST_F(TextureTest, DxtIsEncodedWhenAsked) {
  const std::uint8_t colour[4] = {255, 0, 255, 255};
  const Image flat = Flat(8, 8, colour);
  PngOptions po;
  po.width = po.height = 8;
  std::vector<Bytes> rows(8);
  for (auto& r : rows)
    for (int x = 0; x < 8; ++x) r.insert(r.end(), {255, 0, 255});
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(Load(MakePng(po, rows), 8, 8, 2, D3DFMT_DXT5, &texture), D3D_OK);
  D3DSURFACE_DESC desc;
  const Image level = Level(texture, 0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_DXT5);
  EXPECT_TRUE(Near(level, flat, 0));
  // Level 1 is 4x4, a single block, so the encoder is also checked on a generated level.
  EXPECT_TRUE(Near(Level(texture, 1), Flat(4, 4, colour), 0));
  texture->Release();
}

TEST_F(TextureTest, ColourKeyMakesTexelsTransparent) {
  Image picture = Pattern(4, 2, false);
  const std::uint8_t magenta[4] = {255, 0, 255, 255};
  std::memcpy(picture.At(1, 1), magenta, 4);
  IDirect3DTexture9* texture = nullptr;
  // The key is written as ARGB, so 0xFFFF00FF is opaque magenta. Its alpha has to be FF because
  // the texels of this bitmap count as opaque. The size is kept and the filter is point sampling,
  // so no neighbour is blended into the keyed texel.
  ASSERT_EQ(Load(MakeBmp(picture, BmpOptions()), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1,
                 D3DFMT_A8R8G8B8, &texture, nullptr, D3DX_FILTER_POINT, D3DX_DEFAULT, 0xFFFF00FF),
            D3D_OK);
  const Image level = Level(texture, 0);
  // A keyed texel becomes transparent black: its colour is cleared along with its alpha.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(level.At(1, 1)[c], 0);
  EXPECT_EQ(level.At(0, 0)[3], 255);
  texture->Release();
}

TEST_F(TextureTest, BrokenDataAndBadArgumentsFailCleanly) {
  const Bytes garbage = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  // Starts out as a non-null value, so the null check below proves that the failing call wrote to
  // it.
  IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(1);
  EXPECT_EQ(Load(garbage, D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DFMT_UNKNOWN, &texture), D3DXERR_INVALIDDATA);
  EXPECT_EQ(texture, nullptr);
  Bytes bmp = MakeBmp(Pattern(4, 4, false), BmpOptions());
  // The headers stay whole and the pixel data ends five bytes early, so the damage can be found
  // only by checking the size of the data.
  bmp.resize(bmp.size() - 5);
  EXPECT_EQ(Load(bmp, D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DFMT_UNKNOWN, &texture), D3DXERR_INVALIDDATA);
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device_, nullptr, 10, &texture), D3DERR_INVALIDCALL);
  // The data is garbage here too, yet the result is INVALIDCALL: a null device is reported ahead
  // of bad data.
  EXPECT_EQ(D3DXCreateTextureFromFileInMemory(nullptr, garbage.data(), 20, &texture), D3DERR_INVALIDCALL);
  // The file and size are fine in this call, which leaves the filter value 77 as the reason for
  // the refusal.
  EXPECT_EQ(Load(MakeBmp(Pattern(4, 4, false), BmpOptions()), 4, 4, 1, D3DFMT_UNKNOWN, &texture, nullptr, 77),
            D3DERR_INVALIDCALL);
}

TEST_F(TextureTest, DeviceFailuresPassThroughAndLeaveNothingBehind) {
  const Bytes bmp = MakeBmp(Pattern(4, 4, false), BmpOptions());
  IDirect3DTexture9* texture = nullptr;
  // The first injected failure hits the creation of the texture, and its code has to reach the
  // caller unchanged.
  dmplat::D3D9FailNextCreate(device_, E_OUTOFMEMORY);
  EXPECT_EQ(Load(bmp, 4, 4, 1, D3DFMT_A8R8G8B8, &texture), E_OUTOFMEMORY);
  EXPECT_EQ(texture, nullptr);
  // Here the texture already exists when the lock fails, so the loader has to release it itself.
  // The live object count at the end shows whether it did.
  dmplat::D3D9FailNextLock(device_, D3DERR_INVALIDCALL);
  EXPECT_EQ(Load(bmp, 4, 4, 1, D3DFMT_A8R8G8B8, &texture), D3DERR_INVALIDCALL);
  EXPECT_EQ(texture, nullptr);
  EXPECT_EQ(dmplat::D3D9LiveObjects(device_), 0);
}

TEST_F(TextureTest, CreateTextureChoosesASupportedFormat) {
  // With both formats marked unsupported on the adapter, D3DX has to find a substitute for the
  // texture it creates.
  dmplat::D3D9Adapters()[0].unsupportedFormats = {D3DFMT_A8R3G3B2, D3DFMT_R8G8B8};
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device_, 16, 8, 1, 0, D3DFMT_A8R3G3B2, D3DPOOL_MANAGED, &texture), D3D_OK);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
  // The requested format has alpha, so the substitute has alpha as well.
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(desc.Width, 16u);
  texture->Release();
  // A 24-bit bitmap left to its own format becomes a 32-bit texture.
  ASSERT_EQ(Load(MakeBmp(Pattern(4, 4, false), BmpOptions()), 0, 0, 1, D3DFMT_UNKNOWN, &texture), D3D_OK);
  ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
  // A 24-bit format has no alpha, so its substitute is the 32-bit format with an unused byte.
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
  texture->Release();
  // Direct3D 9 allows render targets only in the default pool, so this texture is not managed like
  // the others.
  ASSERT_EQ(
      D3DXCreateTexture(device_, 32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R16F, D3DPOOL_DEFAULT, &texture),
      D3D_OK);
  ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
  EXPECT_EQ(desc.Usage & D3DUSAGE_RENDERTARGET, static_cast<DWORD>(D3DUSAGE_RENDERTARGET));
  texture->Release();
}

TEST_F(TextureTest, CubeFromDdsHasEveryFace) {
  DdsOptions o;
  o.width = o.height = 4;
  o.cube = true;
  o.mips = 3;
  Bytes texels;
  // A cube DDS holds all levels of one face before the next face begins: 16 + 4 + 1 = 21 texels
  // for each. Red is the face number times 40, at most 200, so it fits its byte and tells the
  // faces apart.
  for (std::uint32_t face = 0; face < 6; ++face)
    for (int t = 0; t < 16 + 4 + 1; ++t) Put32(texels, 0xFF000000u | ((face * 40u) << 16) | 0x80);
  const Bytes file = MakeDds(o, texels);
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(
      D3DXCreateCubeTextureFromFileInMemory(device_, file.data(), static_cast<UINT>(file.size()), &cube),
      D3D_OK);
  ASSERT_EQ(cube->GetLevelCount(), 3u);
  for (UINT face = 0; face < 6; ++face) {
    const std::uint8_t colour[4] = {static_cast<std::uint8_t>(face * 40), 0, 0x80, 255};
    EXPECT_TRUE(Near(Face(cube, face, 0), Flat(4, 4, colour), 0)) << face;
    // The 1x1 level is the last of its face, so a wrong level offset would pick up texels of a
    // neighbouring face.
    EXPECT_TRUE(Near(Face(cube, face, 2), Flat(1, 1, colour), 0)) << face;
  }
  cube->Release();
  // A plain picture is no cube.
  const Bytes bmp = MakeBmp(Pattern(4, 4, false), BmpOptions());
  // The variable still holds the released pointer, so finding null afterwards shows that the
  // failed call cleared it.
  EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemory(device_, bmp.data(), static_cast<UINT>(bmp.size()), &cube),
            D3DXERR_INVALIDDATA);
  EXPECT_EQ(cube, nullptr);
}

TEST_F(TextureTest, CubeFromSixFaceImages) {
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(D3DXCreateCubeTexture(device_, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
  for (UINT face = 0; face < 6; ++face) {
    // One colour fills the whole picture, so stretching 3x5 to 8x8 leaves it exact whatever the
    // default filter does.
    const std::uint8_t colour[4] = {static_cast<std::uint8_t>(face * 50),
                                    static_cast<std::uint8_t>(250 - face * 30), 7, 255};
    const Bytes file = MakeBmp(Flat(3, 5, colour), BmpOptions());  // resized to the face
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &surface), D3D_OK);
    D3DXIMAGE_INFO info;
    EXPECT_EQ(
        D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, file.data(),
                                        static_cast<UINT>(file.size()), nullptr, D3DX_DEFAULT, 0, &info),
        D3D_OK);
    EXPECT_EQ(info.Width, 3u);
    surface->Release();
  }
  // Reading back starts after all six faces are loaded, so a load that wrote into another face is
  // caught as well.
  for (UINT face = 0; face < 6; ++face) {
    const std::uint8_t colour[4] = {static_cast<std::uint8_t>(face * 50),
                                    static_cast<std::uint8_t>(250 - face * 30), 7, 255};
    EXPECT_TRUE(Near(Face(cube, face, 0), Flat(8, 8, colour), 0, 3)) << face;
  }
  cube->Release();
}

TEST_F(TextureTest, LoadSurfaceIntoARectangleLeavesTheRest) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device_, 8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
  IDirect3DSurface9* surface = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(0, &surface), D3D_OK);
  const std::uint8_t black[4] = {0, 0, 0, 255}, white[4] = {255, 255, 255, 255};
  const Image blackImage = Flat(8, 8, black);
  RECT all = {0, 0, 8, 8};
  // D3DFMT_A8B8G8R8 names its channels from the highest byte down, so in memory the bytes run R,
  // G, B, A, as they do in Image. The pitch is 8 texels of 4 bytes.
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, blackImage.rgba.data(), D3DFMT_A8B8G8R8, 32,
                                      nullptr, &all, D3DX_FILTER_NONE, 0),
            D3D_OK);
  const Bytes file = MakeBmp(Flat(2, 2, white), BmpOptions());
  // Right and bottom are exclusive: the area is 4 wide and 2 high, and the 2x2 picture is
  // stretched to fill it.
  RECT part = {2, 4, 6, 6};
  ASSERT_EQ(
      D3DXLoadSurfaceFromFileInMemory(surface, nullptr, &part, file.data(), static_cast<UINT>(file.size()),
                                      nullptr, D3DX_FILTER_POINT, 0, nullptr),
      D3D_OK);
  const Image level = Level(surface);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 4 && y < 6;
      EXPECT_EQ(level.At(x, y)[0], inside ? 255 : 0) << x << "," << y;
    }
  // Reaches past the 8x8 surface on two sides. Such a rectangle is refused and not clipped.
  RECT outside = {6, 6, 10, 10};
  EXPECT_EQ(
      D3DXLoadSurfaceFromFileInMemory(surface, nullptr, &outside, file.data(), static_cast<UINT>(file.size()),
                                      nullptr, D3DX_DEFAULT, 0, nullptr),
      D3DERR_INVALIDCALL);
  // Surface to surface, through a format change.
  IDirect3DTexture9* other = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device_, 4, 4, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &other), D3D_OK);
  IDirect3DSurface9* small = nullptr;
  ASSERT_EQ(other->GetSurfaceLevel(0, &small), D3D_OK);
  RECT source = {2, 4, 6, 6};
  // The source is exactly the white area, so any black in the result would mean texels read from
  // outside it. White converts to R5G6B5 without loss, and the missing alpha reads back as 255.
  ASSERT_EQ(
      D3DXLoadSurfaceFromSurface(small, nullptr, nullptr, surface, nullptr, &source, D3DX_FILTER_POINT, 0),
      D3D_OK);
  EXPECT_TRUE(Near(Level(small), Flat(4, 4, white), 0));
  small->Release();
  other->Release();
  surface->Release();
  texture->Release();
}

TEST_F(TextureTest, FilterTextureRebuildsTheLowerLevels) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device_, 4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
  ASSERT_EQ(texture->GetLevelCount(), 3u);
  IDirect3DSurface9* top = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(0, &top), D3D_OK);
  const std::uint8_t grey[4] = {90, 90, 90, 200};
  const Image flat = Flat(4, 4, grey);
  RECT all = {0, 0, 4, 4};
  // This fills level 0 alone; the lower levels get their content from D3DXFilterTexture below.
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(top, nullptr, nullptr, flat.rgba.data(), D3DFMT_A8B8G8R8, 16, nullptr,
                                      &all, D3DX_FILTER_NONE, 0),
            D3D_OK);
  top->Release();
  ASSERT_EQ(D3DXFilterTexture(texture, nullptr, 0, D3DX_DEFAULT), D3D_OK);
  // Equal texels average to the same value, so even the last level must match exactly, including
  // its alpha of 200.
  EXPECT_TRUE(Near(Level(texture, 2), Flat(1, 1, grey), 0));
  // The texture has levels 0 to 2, so 5 is no valid source level.
  EXPECT_EQ(D3DXFilterTexture(texture, nullptr, 5, D3DX_DEFAULT), D3DERR_INVALIDCALL);
  texture->Release();
}

TEST_F(TextureTest, SaveSurfaceWritesBmpAndJpeg) {
  IDirect3DSurface9* surface = nullptr;
  ASSERT_EQ(
      device_->CreateOffscreenPlainSurface(16, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr),
      D3D_OK);
  const std::uint8_t colour[4] = {20, 160, 230, 255};
  const Image flat = Flat(16, 8, colour);
  RECT all = {0, 0, 16, 8};
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, flat.rgba.data(), D3DFMT_A8B8G8R8, 64,
                                      nullptr, &all, D3DX_FILTER_NONE, 0),
            D3D_OK);
  const std::string dir = dmtest::MakeTempDir("save");
  // BMP keeps the pixels exactly. JPEG is lossy even for a flat colour, through its colour
  // conversion and quantisation, so it is allowed 3 steps per channel.
  struct {
    D3DXIMAGE_FILEFORMAT format;
    const char* name;
    D3DXIMAGE_FILEFORMAT read;
    int tolerance;
  } cases[] = {{D3DXIFF_BMP, "shot.bmp", D3DXIFF_BMP, 0}, {D3DXIFF_JPG, "shot.jpg", D3DXIFF_JPG, 3}};
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), c.format, surface, nullptr, nullptr), D3D_OK);
    const std::string bytes = dmtest::ReadFile(path);
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(bytes.data(), static_cast<UINT>(bytes.size()), &info), D3D_OK);
    EXPECT_EQ(info.ImageFileFormat, c.read);
    EXPECT_EQ(info.Width, 16u);
    EXPECT_EQ(info.Height, 8u);
    dmimage::LoadedFile file;
    // The pixels are decoded with dmimage directly and compared without alpha, which the X8R8G8B8
    // surface does not carry.
    ASSERT_EQ(dmimage::LoadFile(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &file),
              dmimage::Status::kOk);
    Image back;
    ASSERT_EQ(dmimage::SurfaceToRgba(file.faces[0][0], &back), dmimage::Status::kOk);
    EXPECT_TRUE(Near(back, flat, c.tolerance, 3)) << c.name;
  }
  // Saving does not create folders, so a path through missing ones fails.
  const std::string missing = dir + "/no/such/folder/shot.jpg";
  EXPECT_EQ(D3DXSaveSurfaceToFileA(missing.c_str(), D3DXIFF_JPG, surface, nullptr, nullptr),
            D3DERR_INVALIDCALL);
  // PNG files can be loaded, as the DXT test does, but saving in that format is refused.
  EXPECT_EQ(D3DXSaveSurfaceToFileA((dir + "/x.png").c_str(), D3DXIFF_PNG, surface, nullptr, nullptr),
            D3DERR_INVALIDCALL);
  surface->Release();
}

TEST_F(TextureTest, FromFileAndFromResource) {
  const std::string dir = dmtest::MakeTempDir("files");
  const Image picture = Pattern(6, 4, false);
  const Bytes bmp = MakeBmp(picture, BmpOptions());
  ASSERT_TRUE(dmtest::WriteFile(dir + "/logo.bmp", std::string(bmp.begin(), bmp.end())));
  IDirect3DTexture9* texture = nullptr;
  D3DXIMAGE_INFO info;
  ASSERT_EQ(D3DXCreateTextureFromFileExA(device_, (dir + "/logo.bmp").c_str(), D3DX_DEFAULT_NONPOW2,
                                         D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                         D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &texture),
            D3D_OK);
  EXPECT_TRUE(Near(Level(texture, 0), picture, 0, 3));
  texture->Release();
  // A missing file gives INVALIDCALL, while a missing resource further down gives INVALIDDATA.
  EXPECT_EQ(D3DXCreateTextureFromFileExA(device_, (dir + "/absent.jpg").c_str(), D3DX_DEFAULT_NONPOW2,
                                         D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                         D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(texture, nullptr);
  // Resources of this program: an image file as RCDATA and a bitmap as BITMAP.
  for (const char* name : {"TESTIMAGE", "#7"}) {
    // A null module means the running program. In a resource name, "#7" stands for the integer
    // identifier 7.
    ASSERT_EQ(D3DXCreateTextureFromResourceExA(device_, nullptr, name, D3DX_DEFAULT_NONPOW2,
                                               D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                               D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &texture),
              D3D_OK)
        << name;
    EXPECT_EQ(info.Width, 3u) << name;
    EXPECT_EQ(info.Height, 2u) << name;
    texture->Release();
  }
  EXPECT_EQ(D3DXCreateTextureFromResourceA(device_, nullptr, "NOSUCHIMAGE", &texture), D3DXERR_INVALIDDATA);
}

TEST_F(TextureTest, WindowsPathsMeanTheSameFilesAsEveryOtherFileCall) {
  // A drive-letter path with backslashes is the layer's own mapping of it, for writing and for reading.
  const std::string drive = dmtest::PrefixDir() + "/drive_c";
  // The folder behind drive C is made through the host file system first, so that CreateDirectoryA
  // has a parent to work in.
  std::filesystem::create_directories(drive);
  ASSERT_TRUE(CreateDirectoryA("C:\\Shots", nullptr));
  IDirect3DSurface9* surface = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(6, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr),
            D3D_OK);
  const Image picture = Pattern(6, 4, false);
  RECT all = {0, 0, 6, 4};
  ASSERT_EQ(D3DXLoadSurfaceFromMemory(surface, nullptr, nullptr, picture.rgba.data(), D3DFMT_A8B8G8R8, 24,
                                      nullptr, &all, D3DX_FILTER_NONE, 0),
            D3D_OK);
  ASSERT_EQ(D3DXSaveSurfaceToFileA("C:\\Shots\\frame.bmp", D3DXIFF_BMP, surface, nullptr, nullptr), D3D_OK);
  surface->Release();
  // The file is where CreateFileA finds it, and nowhere named after the backslashed text.
  EXPECT_FALSE(dmtest::ReadFile(drive + "/Shots/frame.bmp").empty());
  // The drive letter is lower case here and upper case when saving; both must lead to the same
  // file.
  const HANDLE file = CreateFileA("c:\\Shots\\frame.bmp", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  D3DXIMAGE_INFO info;
  ASSERT_EQ(D3DXGetImageInfoFromFileA("c:\\Shots\\frame.bmp", &info), D3D_OK);
  EXPECT_EQ(info.Width, 6u);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_BMP);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileExA(device_, "C:\\Shots\\frame.bmp", D3DX_DEFAULT_NONPOW2,
                                         D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                         D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
            D3D_OK);
  EXPECT_TRUE(Near(Level(texture, 0), picture, 0, 3));
  texture->Release();
  EXPECT_EQ(D3DXCreateTextureFromFileA(device_, "C:\\Shots\\absent.bmp", &texture), D3DERR_INVALIDCALL);
}

}  // namespace
