// A windowed headless device for the Direct3D 9 tests.
#pragma once

#include <d3d9.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <cstring>

class D3D9Test : public ::testing::Test {
 protected:
  static constexpr UINT kWidth = 64;
  static constexpr UINT kHeight = 48;

  void SetUp() override {
    dmplat::D3D9ResetAdapters();
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
    pp_ = Params();
    ASSERT_EQ(
        d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp_, &dev_),
        D3D_OK);
  }

  void TearDown() override {
    if (dev_) {
      EXPECT_EQ(dev_->Release(), 0u);
    }
    if (d3d_) {
      EXPECT_EQ(d3d_->Release(), 0u);
    }
    EXPECT_EQ(dmplat::D3D9LiveDevices(), 0);
    dmplat::D3D9ResetAdapters();
  }

  static D3DPRESENT_PARAMETERS Params() {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    return pp;
  }

  static DWORD F(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  }

  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* dev_ = nullptr;
  D3DPRESENT_PARAMETERS pp_{};
};
