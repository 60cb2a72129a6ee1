// The render core's headless device fixture with a fixed-step global clock, log marks and helpers to read
// back what a render target holds.
#pragma once

#include <Engine/Utils/Log.h>
#include <Engine/Utils/Timer.h>

#include <string>

#include "../render_core/RenderCoreFixture.h"

class TargetTest : public RenderCoreTest {
 protected:
  void SetUp() override {
    SetGlobalTimer(&m_Clock);
    RenderCoreTest::SetUp();
  }

  void TearDown() override {
    // Everything the targets made must be gone with them.
    EXPECT_EQ(dmplat::D3D9LiveObjects(m_pDevice), 0);
    RenderCoreTest::TearDown();
    SetGlobalTimer(nullptr);
  }

  bool Has(const char* name, std::initializer_list<double> args) const {
    return dmplat::D3D9HasCall(m_pDevice, name, args);
  }

  // Render target 0 and the depth surface are these again.
  void ExpectDeviceSurfaces(IDirect3DSurface9* target, IDirect3DSurface9* depth) const {
    IDirect3DSurface9* current = nullptr;
    m_pDevice->GetRenderTarget(0, &current);
    EXPECT_EQ(current, target);
    if (current) current->Release();
    current = nullptr;
    m_pDevice->GetDepthStencilSurface(&current);
    EXPECT_EQ(current, depth);
    if (current) current->Release();
  }

  // Log text written from here on.
  void MarkLog() { m_LogMark = g_Log.GetText().size(); }
  std::string NewLog() const { return g_Log.GetText().substr(m_LogMark); }

  // The 32-bit texel at (x, y) of level 0 of a render-target texture, through a system-memory copy.
  DWORD ReadTexel(IDirect3DTexture9* texture, UINT x, UINT y) {
    DWORD value = 0xDEADBEEF;
    D3DSURFACE_DESC desc;
    if (!texture || FAILED(texture->GetLevelDesc(0, &desc))) return value;
    IDirect3DSurface9* level = nullptr;
    IDirect3DSurface9* copy = nullptr;
    texture->GetSurfaceLevel(0, &level);
    if (SUCCEEDED(m_pDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                         D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
        SUCCEEDED(m_pDevice->GetRenderTargetData(level, copy))) {
      D3DLOCKED_RECT rect;
      if (SUCCEEDED(copy->LockRect(&rect, nullptr, D3DLOCK_READONLY))) {
        value =
            *reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(rect.pBits) + y * rect.Pitch + x * 4);
        copy->UnlockRect();
      }
    }
    if (copy) copy->Release();
    if (level) level->Release();
    return value;
  }

  CGlobalDebugTimer m_Clock;
  size_t m_LogMark = 0;
};
