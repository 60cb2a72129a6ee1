// Screenshots of a drawn frame on the headless device: JPEG files under increasing free names in the
// pictures folder, read back as images.
#include <d3dx9tex.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "Engine/D3DApplication/Screenshot.h"
#include "HeadlessDevice.h"
#include "TestSupport.h"

namespace {

// The same prefix goes to Screenshot, MakeScreenshotPath and Numbered, so the names the tests
// expect are built from the same text as the names under test.
const char kPrefix[] = "Duskmire 3D Screensaver";

std::string PicturesFolder() {
  char folder[MAX_PATH] = {};
  // EXPECT_TRUE is used because the ASSERT macros need a function returning void. After a failed
  // lookup the zeroed buffer still gives a terminated string. FALSE means a missing folder is not
  // created.
  EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, FALSE));
  return folder;
}

std::string Numbered(int i) {
  char name[64];
  // %02i is a minimum width and never cuts digits: 1 gives " Screenshot 01.jpg" and 100 gives "
  // Screenshot 100.jpg".
  std::snprintf(name, sizeof(name), " Screenshot %02i.jpg", i);
  return PicturesFolder() + "/" + kPrefix + name;
}

// Existence means that the file can be opened for reading, so one that is there but cannot be
// opened counts as missing.
bool Exists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

class Screenshots : public testing::Test {
 protected:
  void SetUp() override {
    // The numbering tests expect 1 to be the first free number, so pictures left over from an
    // earlier test would shift their results.
    dmtest::ResetPrefix();
    ASSERT_TRUE(m_Device.Create());
    // The whole target gets one colour, red 0xC0, green 0x20, blue 0x10, which ExpectFrame looks
    // for later. It must be presented to be on screen when the picture is taken.
    ASSERT_EQ(Dev()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFC02010, 1.0f, 0), D3D_OK);
    ASSERT_EQ(Dev()->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // The expected picture size is that of the display mode, not of the back buffer, because the
    // picture shows the desktop beside the frame too.
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(m_Device.D3D()->GetAdapterDisplayMode(0, &mode), D3D_OK);
    m_Width = mode.Width;
    m_Height = mode.Height;
  }
  // GoogleTest calls this even when an ASSERT in SetUp has failed, so it can run after a failed
  // Create.
  void TearDown() override {
    m_Device.Release(dmtest::HeadlessDevice::kNothingLive, "the screenshot surface");
  }
  IDirect3DDevice9* Dev() const { return m_Device.Device(); }

  // Decodes the JPEG and checks its size, a pixel of the drawn frame and one of the desktop beside it.
  void ExpectFrame(const std::string& path) {
    std::string bytes = dmtest::ReadFile(path);
    ASSERT_FALSE(bytes.empty()) << path;
    D3DXIMAGE_INFO info{};
    IDirect3DSurface9* surface = nullptr;
    // The format is fixed to 32 bits a pixel so that the pixels can be read as DWORDs below,
    // whatever the JPEG decodes to.
    ASSERT_EQ(Dev()->CreateOffscreenPlainSurface(m_Width, m_Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH,
                                                 &surface, nullptr),
              D3D_OK);
    // Without a filter nothing is scaled, so a pixel of the surface is the pixel of the file at
    // the same place. The info structure reports the file's own format and size.
    ASSERT_EQ(
        D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, bytes.data(),
                                        static_cast<UINT>(bytes.size()), nullptr, D3DX_FILTER_NONE, 0, &info),
        D3D_OK);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
    EXPECT_EQ(info.Width, m_Width);
    EXPECT_EQ(info.Height, m_Height);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Pitch is in bytes and may be larger than four times the width, so a row is stepped over by
    // Pitch / 4 DWORDs.
    auto pixel = [&](UINT x, UINT y) { return static_cast<const DWORD*>(lr.pBits)[y * (lr.Pitch / 4) + x]; };
    // JPEG loses precision, so each channel may be off by up to 11: a red of 0xC0, that is 192,
    // passes from 181 to 203.
    auto near = [](DWORD c, int r, int g, int b) {
      return std::abs(static_cast<int>((c >> 16) & 0xFF) - r) < 12 &&
             std::abs(static_cast<int>((c >> 8) & 0xFF) - g) < 12 &&
             std::abs(static_cast<int>(c & 0xFF) - b) < 12;
    };
    EXPECT_TRUE(near(pixel(100, 100), 0xC0, 0x20, 0x10)) << std::hex << pixel(100, 100);
    EXPECT_TRUE(near(pixel(m_Width - 20, m_Height - 20), 0, 0, 0))
        << std::hex << pixel(m_Width - 20, m_Height - 20);
    // The pixel lambda reads through lr.pBits, so it must not be called after this.
    surface->UnlockRect();
    surface->Release();
  }

  dmtest::HeadlessDevice m_Device;
  UINT m_Width = 0, m_Height = 0;
};

TEST_F(Screenshots, FramesGoUnderTheNextFreeNumberAndReadBackAsTheFrame) {
  // A null file name makes Screenshot choose the next free number itself; two calls in a row must
  // give 1 and 2.
  ASSERT_EQ(Screenshot(0, FALSE, Dev(), kPrefix, nullptr), 0);
  ASSERT_EQ(Screenshot(0, FALSE, Dev(), kPrefix, nullptr), 0);
  EXPECT_TRUE(Exists(Numbered(1)));
  EXPECT_TRUE(Exists(Numbered(2)));
  ExpectFrame(Numbered(1));
  ExpectFrame(Numbered(2));
  // A gap is filled first.
  std::remove(Numbered(1).c_str());
  // Only 2 is taken now, so this call gets 1 and the next one, with 1 and 2 taken, gets 3.
  ASSERT_EQ(Screenshot(0, FALSE, Dev(), kPrefix, nullptr), 0);
  EXPECT_TRUE(Exists(Numbered(1)));
  ASSERT_EQ(Screenshot(0, FALSE, Dev(), kPrefix, nullptr), 0);
  EXPECT_TRUE(Exists(Numbered(3)));
}

TEST_F(Screenshots, NamesFromOneHundredHaveThreeDigitsAndAFullFolderOverwritesNothing) {
  // With 1 to 99 taken the search has to go on to 100, where the name grows to three digits.
  for (int i = 1; i <= 99; ++i) ASSERT_TRUE(dmtest::WriteFile(Numbered(i), "taken"));
  std::string path;
  ASSERT_TRUE(MakeScreenshotPath(&path, kPrefix));
  EXPECT_NE(path.find(std::string(kPrefix) + " Screenshot 100.jpg"), std::string::npos) << path;
  for (int i = 100; i <= 999; ++i) ASSERT_TRUE(dmtest::WriteFile(Numbered(i), "taken"));
  // 999 is the last number tried. With 1 to 999 taken the function returns false, and Screenshot
  // turns that into an exception.
  EXPECT_FALSE(MakeScreenshotPath(&path, kPrefix));
  EXPECT_THROW(Screenshot(0, FALSE, Dev(), kPrefix, nullptr), std::runtime_error);
  // The last file still holds its own text, so the failed call did not fall back on the highest
  // number.
  EXPECT_EQ(dmtest::ReadFile(Numbered(999)), "taken");
}

TEST_F(Screenshots, AGivenNameIsUsedAsItIsAndReplaced) {
  std::string path = dmtest::MakeTempDir("given") + "/frame0001.jpg";
  ASSERT_TRUE(dmtest::WriteFile(path, "old"));
  // The prefix is passed here as well but must have no effect; the check for Numbered(1) at the
  // end shows that no numbered file was made besides.
  ASSERT_EQ(Screenshot(0, FALSE, Dev(), kPrefix, path.c_str()), 0);
  ExpectFrame(path);
  EXPECT_FALSE(Exists(Numbered(1)));
}

TEST_F(Screenshots, FailuresThrowWithTheirTexts) {
  try {
    Screenshot(0, FALSE, nullptr, kPrefix, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    // A null device is reported as std::invalid_argument, which is not a std::runtime_error, so
    // callers that catch only the latter miss it.
    EXPECT_STREQ(e.what(), "Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.");
  }
  // No swap chain 3 on this single-monitor device.
  try {
    Screenshot(3, TRUE, Dev(), kPrefix, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // Only the start of the text is compared, which leaves open which device call failed and with
    // what code.
    EXPECT_NE(std::string(e.what()).find("Function \"Screenshot\": IDirect3DDevice8::"), std::string::npos)
        << e.what();
  }
  // A folder that does not exist: the file cannot be created.
  const std::string bad = dmtest::PrefixDir() + "/no/such/folder/x.jpg";
  try {
    Screenshot(0, FALSE, Dev(), kPrefix, bad.c_str());
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Function \"Screenshot\": The file \"" + bad + "\" could not be created.");
  }
  // A prefix that leaves no room for the name in MAX_PATH characters.
  std::string longPrefix(MAX_PATH, 'p');
  std::string path;
  // The prefix alone has MAX_PATH characters, so no number can make the path fit, and the answer
  // is false instead of a shortened name.
  EXPECT_FALSE(MakeScreenshotPath(&path, longPrefix.c_str()));
}

}  // namespace
