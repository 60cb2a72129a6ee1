// A Direct3D 9 device on the Vulkan back end (lavapipe in CI), with helpers that compile HLSL, draw
// screen-space quads and triangles, and read pixels back.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <string>
#include <vector>

class VulkanTest : public ::testing::Test {
 protected:
  static constexpr UINT kWidth = 16;
  static constexpr UINT kHeight = 16;

  void SetUp() override;
  // The device's parameters: a windowed X8R8G8B8 back buffer, lockable, and a D24S8 depth surface.
  static D3DPRESENT_PARAMETERS Params();
  void TearDown() override;

  // A compiled shader object, or a test failure.
  IDirect3DVertexShader9* VertexShader(const char* source);
  IDirect3DPixelShader9* PixelShader(const char* source);
  // Position (clip space xyzw) and one colour per vertex, through the pass-through shaders below.
  struct Vertex {
    float x, y, z, w;
    DWORD color;
  };
  void UsePassThrough();
  void DrawTriangles(const std::vector<Vertex>& vertices);
  // Screen pixel (x, y) to clip space for a kWidth x kHeight viewport, Direct3D 9 centres on integers.
  static float ClipX(float x) { return x / kWidth * 2.0f - 1.0f; }
  static float ClipY(float y) { return 1.0f - y / kHeight * 2.0f; }
  // A quad covering the pixels [x0, x1) x [y0, y1) exactly, at depth z.
  static std::vector<Vertex> Quad(float x0, float y0, float x1, float y1, float z, DWORD color);

  // The A8R8G8B8/X8R8G8B8 pixels of a render target, read through GetRenderTargetData.
  std::vector<DWORD> Read(IDirect3DSurface9* target);
  std::vector<DWORD> ReadBackBuffer();
  static DWORD At(const std::vector<DWORD>& pixels, UINT x, UINT y, UINT width = kWidth) {
    return pixels[static_cast<size_t>(y) * width + x];
  }
  // Channels of a colour within `tolerance` of another.
  static bool Near(DWORD a, DWORD b, int tolerance = 2);

  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* dev_ = nullptr;
  IDirect3DVertexDeclaration9* decl_ = nullptr;
  IDirect3DVertexShader9* vs_ = nullptr;
  IDirect3DPixelShader9* ps_ = nullptr;
};

#define EXPECT_COLOR_NEAR(actual, expected, tolerance) \
  EXPECT_PRED3([](DWORD a, DWORD b, int t) { return VulkanTest::Near(a, b, t); }, actual, expected, tolerance)
