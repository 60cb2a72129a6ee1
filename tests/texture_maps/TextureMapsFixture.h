// A headless device handed to the render manager, a settable global clock, a scene, a folder in the storage
// chain, the log's new lines, and builders of small image files.
#pragma once

#include <Engine/Graphics/RenderManager.h>
#include <Engine/Graphics/TexMap.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <Engine/Utils/Timer.h>
#include <HeadlessDevice.h>
#include <ScenePackWriter.h>
#include <TestSupport.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace texmaps_test {

struct Rgb {
  BYTE r, g, b;
};

// A 24-bit bottom-up BMP of width x height texels coloured by texel(x, y).
inline std::string Bmp(UINT width, UINT height, const std::function<Rgb(UINT, UINT)>& texel) {
  const UINT rowBytes = (width * 3 + 3) & ~3u;
  const UINT imageBytes = rowBytes * height;
  std::string out(54 + imageBytes, '\0');
  auto put32 = [&out](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
  auto put16 = [&out](size_t at, uint16_t v) { std::memcpy(&out[at], &v, 2); };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, 54 + imageBytes);
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  put16(26, 1);
  put16(28, 24);
  put32(34, imageBytes);
  for (UINT y = 0; y < height; ++y) {
    size_t row = 54 + static_cast<size_t>(height - 1 - y) * rowBytes;
    for (UINT x = 0; x < width; ++x) {
      Rgb c = texel(x, y);
      out[row + x * 3 + 0] = static_cast<char>(c.b);
      out[row + x * 3 + 1] = static_cast<char>(c.g);
      out[row + x * 3 + 2] = static_cast<char>(c.r);
    }
  }
  return out;
}

inline std::string SolidBmp(UINT width, UINT height, Rgb c) {
  return Bmp(width, height, [c](UINT, UINT) { return c; });
}

// A DDS header (128 bytes with the magic) for a DXT texture, followed by `dataBytes` zero bytes.
inline std::string DxtDds(const char* fourCC, UINT width, UINT height, UINT mips, size_t dataBytes) {
  std::string out(128 + dataBytes, '\0');
  auto put32 = [&out](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
  std::memcpy(&out[0], "DDS ", 4);
  put32(4, 124);
  put32(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x20000 | 0x80000);  // caps, height, width, format, mips, linear size
  put32(12, height);
  put32(16, width);
  put32(20, width * height / 2);
  put32(28, mips);
  put32(76, 32);
  put32(80, 0x4);  // four-CC
  std::memcpy(&out[84], fourCC, 4);
  put32(108, 0x1000 | 0x400000 | 0x8);  // texture, mip map, complex
  return out;
}

// Bytes of a whole DXT mip chain, whole 4x4 blocks per level.
inline size_t DxtChainBytes(bool dxt1, UINT width, UINT height, UINT mips) {
  size_t total = 0;
  for (UINT i = 0; i < mips; ++i) {
    total += static_cast<size_t>((width + 3) / 4) * ((height + 3) / 4) * (dxt1 ? 8 : 16);
    width = width > 1 ? width / 2 : 1;
    height = height > 1 ? height / 2 : 1;
  }
  return total;
}

// A cube DDS of A8R8G8B8 faces, one level, face f filled with colours[f].
inline std::string CubeDds(UINT edge, const Rgb (&colours)[6]) {
  std::string out(128 + static_cast<size_t>(edge) * edge * 4 * 6, '\0');
  auto put32 = [&out](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
  std::memcpy(&out[0], "DDS ", 4);
  put32(4, 124);
  put32(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x8);
  put32(12, edge);
  put32(16, edge);
  put32(20, edge * 4);
  put32(28, 1);
  put32(76, 32);
  put32(80, 0x40 | 0x1);  // RGB with alpha
  put32(88, 32);
  put32(92, 0xFF0000);
  put32(96, 0xFF00);
  put32(100, 0xFF);
  put32(104, 0xFF000000);
  put32(108, 0x1000 | 0x8);
  put32(112, 0x200 | 0xFC00);  // cube map, all six faces
  size_t at = 128;
  for (int f = 0; f < 6; ++f)
    for (UINT i = 0; i < edge * edge; ++i, at += 4) {
      out[at + 0] = static_cast<char>(colours[f].b);
      out[at + 1] = static_cast<char>(colours[f].g);
      out[at + 2] = static_cast<char>(colours[f].r);
      out[at + 3] = static_cast<char>(0xFF);
    }
  return out;
}

// Texel (x, y) of level `level` of a 32- or 16-bit texture.
inline DWORD Texel(IDirect3DTexture9* texture, UINT x, UINT y, UINT level = 0) {
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(level, &desc);
  D3DLOCKED_RECT locked;
  if (FAILED(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY))) return 0xDEADBEEF;
  UINT bytes = dmplat::D3D9FormatBits(desc.Format) / 8;
  DWORD v = 0;
  std::memcpy(&v, static_cast<BYTE*>(locked.pBits) + y * locked.Pitch + x * bytes, bytes);
  texture->UnlockRect(level);
  return v;
}

inline DWORD CubeTexel(IDirect3DCubeTexture9* cube, int face, UINT x, UINT y) {
  D3DLOCKED_RECT locked;
  if (FAILED(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, D3DLOCK_READONLY)))
    return 0xDEADBEEF;
  DWORD v;
  std::memcpy(&v, static_cast<BYTE*>(locked.pBits) + y * locked.Pitch + x * 4, 4);
  cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
  return v;
}

inline D3DSURFACE_DESC LevelDesc(IDirect3DBaseTexture9* texture, UINT level = 0) {
  D3DSURFACE_DESC desc = {};
  static_cast<IDirect3DTexture9*>(texture)->GetLevelDesc(level, &desc);
  return desc;
}

// A clock the tests move by hand.
class CManualClock : public CTimer {
 public:
  double GetTime() override { return m_dTime; }
  void SetTime(float time) override { m_dTime = time; }
  void Set(double time) { m_dTime = time; }

 private:
  double m_dTime = 0.0;
};

class TextureMapsTest : public testing::Test {
 protected:
  TextureMapsTest() { SetGlobalTimer(&m_Clock); }
  ~TextureMapsTest() override { SetGlobalTimer(nullptr); }

  void SetUp() override {
    ASSERT_TRUE(m_Device.Create(dmtest::HeadlessParams(640, 480, false)));
    m_pD3D = m_Device.D3D();
    m_pDevice = m_Device.Device();
    CRenderManager::GetInstance()->SetDevice(m_pDevice);
    m_pScene.reset(new Scene(m_pDevice));
    m_strFolder = dmtest::MakeTempDir(testing::UnitTest::GetInstance()->current_test_info()->name());
    m_Disk.SetPath(m_strFolder.c_str());
    Storage::GetMainStorage()->AddStorage(&m_Disk, false);
    m_LogMark = g_Log.GetText().size();
    SetTextureMapMipLevels(1);
  }

  void TearDown() override {
    Storage::GetMainStorage()->RemoveStorage(&m_Disk);
    m_pScene.reset();
    EnvironmentMap::ClearCubeCache();
    CTextureSizeModifier::Install(nullptr);
    CRenderManager::GetInstance()->SetDevice(nullptr);
    m_Device.Release();
  }

  // What the log got since the test began (or since the last call of ClearLog).
  std::string NewLog() const { return g_Log.GetText().substr(m_LogMark); }
  void ClearLog() { m_LogMark = g_Log.GetText().size(); }

  void WriteStorageFile(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(dmtest::WriteFile(m_strFolder + "/" + name, bytes));
  }

  // Adds an image to the pack and to the images by name.
  void AddPackImage(const std::string& name, const std::string& bytes) {
    scenepack::AddImage(&m_Pack, name, bytes);
    m_Images.clear();
    for (const ScenePack::TextureImage& image : m_Pack.textureimage()) m_Images[image.name()] = &image;
  }

  static ScenePack::TextureMap MapMessage(const std::string& typeName, std::vector<std::string> names,
                                          int width = 0, int height = 0, int addressModes = 0,
                                          int channel = 0) {
    ScenePack::TextureMap m;
    m.set_typename_(typeName);
    m.set_texcoordchannel(channel);
    if (addressModes) m.set_addressmodes(addressModes);
    if (width) m.set_width(width);
    if (height) m.set_height(height);
    for (const std::string& n : names) m.add_texture(n);
    return m;
  }

  CManualClock m_Clock;
  dmtest::HeadlessDevice m_Device;
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  std::unique_ptr<Scene> m_pScene;
  std::string m_strFolder;
  Storage::CDiskStorage m_Disk;
  ScenePack::Scene m_Pack;
  TextureImages m_Images;
  size_t m_LogMark = 0;
};

}  // namespace texmaps_test
