// A Vulkan device handed to the render-state manager with a fixed-step global clock, and helpers that
// make textures of known texels and read a texture's level 0 back.
#pragma once

#include <Engine/Graphics/BufferManager.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Utils/Timer.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "../platform_vulkan/VulkanFixture.h"

class VulkanTargetTest : public VulkanTest {
 protected:
  void SetUp() override {
    SetGlobalTimer(&m_Clock);
    VulkanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    CRenderManager::GetInstance()->SetDevice(dev_);
  }
  void TearDown() override {
    for (IDirect3DTexture9* t : m_Textures) t->Release();
    m_Textures.clear();
    if (dev_) {
      CVertexBufferManager::DestroyInstance();
      CIndexBufferManager::DestroyInstance();
      CRenderManager::GetInstance()->SetDevice(nullptr);
    }
    VulkanTest::TearDown();
    SetGlobalTimer(nullptr);
  }

  // A managed A8R8G8B8 texture whose texel (x, y) is texel(x, y); released by the fixture.
  IDirect3DTexture9* MakeTexture(UINT width, UINT height, const std::function<DWORD(UINT, UINT)>& texel) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(dev_->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    if (!texture) return nullptr;
    D3DLOCKED_RECT rect;
    if (texture->LockRect(0, &rect, nullptr, 0) == D3D_OK) {
      for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x)
          reinterpret_cast<DWORD*>(static_cast<BYTE*>(rect.pBits) + y * rect.Pitch)[x] = texel(x, y);
      texture->UnlockRect(0);
    }
    m_Textures.push_back(texture);
    return texture;
  }
  // A default-pool A8R8G8B8 render-target texture; released by the fixture.
  IDirect3DTexture9* MakeTarget(UINT width, UINT height) {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(dev_->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                  &texture, nullptr),
              D3D_OK);
    if (texture) m_Textures.push_back(texture);
    return texture;
  }
  // Level 0 of a render target (copied back) or of a managed texture (locked), row by row.
  std::vector<DWORD> ReadLevel(IDirect3DTexture9* texture) {
    D3DSURFACE_DESC desc;
    if (!texture || texture->GetLevelDesc(0, &desc) != D3D_OK) return {};
    if (desc.Pool == D3DPOOL_MANAGED) {
      std::vector<DWORD> out;
      D3DLOCKED_RECT rect;
      if (texture->LockRect(0, &rect, nullptr, D3DLOCK_READONLY) != D3D_OK) return out;
      for (UINT y = 0; y < desc.Height; ++y) {
        const DWORD* row =
            reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(rect.pBits) + y * rect.Pitch);
        out.insert(out.end(), row, row + desc.Width);
      }
      texture->UnlockRect(0);
      return out;
    }
    IDirect3DSurface9* level = nullptr;
    if (texture->GetSurfaceLevel(0, &level) != D3D_OK) return {};
    std::vector<DWORD> out = Read(level);
    level->Release();
    return out;
  }

  // Channel c (0 blue .. 3 alpha) of a colour, as 0..1.
  static double Channel(DWORD color, int c) { return ((color >> (8 * c)) & 0xFF) / 255.0; }
  // A colour made channel by channel from channels of 0..1.
  static DWORD Compose(const std::function<double(int)>& channel) {
    DWORD out = 0;
    for (int c = 0; c < 4; ++c) {
      const double v = std::min(1.0, std::max(0.0, channel(c)));
      out |= static_cast<DWORD>(std::lround(v * 255.0)) << (8 * c);
    }
    return out;
  }

  CGlobalDebugTimer m_Clock;
  std::vector<IDirect3DTexture9*> m_Textures;
};
