// A windowed headless device for the Direct3D 9 tests.
#pragma once

#include <HeadlessDevice.h>
#include <d3d9.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <cstring>

// Gives a test a fresh 64 by 48 windowed device with a D24S8 depth buffer, and releases it
// afterwards. The raw pointers are borrowed from device_.
class D3D9Test : public ::testing::Test {
 protected:
  static constexpr UINT kWidth = 64;
  static constexpr UINT kHeight = 48;

  void SetUp() override {
    ASSERT_TRUE(device_.Create(Params()));
    d3d_ = device_.D3D();
    dev_ = device_.Device();
    pp_ = device_.Params();
  }

  void TearDown() override { device_.Release(); }

  // Returns a new copy on each call, so a test can change a field, or let Reset write to it,
  // without affecting others.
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

  // Float states travel as raw bits: 1.0f becomes 0x3F800000.
  static DWORD F(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  }

  dmtest::HeadlessDevice device_;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* dev_ = nullptr;
  D3DPRESENT_PARAMETERS pp_{};
};
