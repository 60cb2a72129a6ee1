// A headless Direct3D 9 device for the shader, constant-table and effect tests, with its recorder on.
#pragma once

#include <HeadlessDevice.h>
#include <d3d9.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <array>
#include <vector>

// Gives each test a fresh 64 by 64 headless device and helpers that read its state back. SetUp
// creates the device and turns recording on before the test body runs, so HasCall and Calls can
// query what the body did. The other helpers go through the device's own getters, and release any
// reference these hand out.
class ShaderDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion leaves SetUp at once, with device still null, and GoogleTest then skips
    // the test body.
    ASSERT_TRUE(headless_.Create(dmtest::HeadlessParams(64, 64, false)));
    device = headless_.Device();
    dmplat::D3D9SetRecording(device, true);
  }

  void TearDown() override { headless_.Release(dmtest::HeadlessDevice::kNothingLive); }

  bool HasCall(const char* name, std::initializer_list<double> args) const {
    return dmplat::D3D9HasCall(device, name, args);
  }
  size_t Calls(const char* name) const { return dmplat::D3D9CountCalls(device, name); }

  DWORD RenderState(D3DRENDERSTATETYPE state) const {
    // A recognisable filler, so a getter that writes nothing doesn't pass for a plausible 0.
    DWORD value = 0xDEADBEEF;
    EXPECT_EQ(device->GetRenderState(state, &value), D3D_OK);
    return value;
  }
  DWORD SamplerState(DWORD stage, D3DSAMPLERSTATETYPE type) const {
    DWORD value = 0xDEADBEEF;
    EXPECT_EQ(device->GetSamplerState(stage, type, &value), D3D_OK);
    return value;
  }
  // The texture bound to a stage, without keeping a reference.
  IDirect3DBaseTexture9* BoundTexture(DWORD stage) const {
    IDirect3DBaseTexture9* t = nullptr;
    EXPECT_EQ(device->GetTexture(stage, &t), D3D_OK);
    // The pointer stays valid only while the stage or the test still holds a reference.
    if (t) t->Release();
    return t;
  }
  // The tokens of the bound shader (empty when none is bound).
  std::vector<DWORD> BoundVertexShader() const {
    IDirect3DVertexShader9* s = nullptr;
    EXPECT_EQ(device->GetVertexShader(&s), D3D_OK);
    return Function(s);
  }
  std::vector<DWORD> BoundPixelShader() const {
    IDirect3DPixelShader9* s = nullptr;
    EXPECT_EQ(device->GetPixelShader(&s), D3D_OK);
    return Function(s);
  }
  std::array<float, 4> VsFloat(UINT reg) const {
    std::array<float, 4> v{};
    EXPECT_EQ(device->GetVertexShaderConstantF(reg, v.data(), 1), D3D_OK);
    return v;
  }
  std::array<float, 4> PsFloat(UINT reg) const {
    std::array<float, 4> v{};
    EXPECT_EQ(device->GetPixelShaderConstantF(reg, v.data(), 1), D3D_OK);
    return v;
  }

  // Takes over the reference its caller got from the getter and releases it after copying. The
  // size comes back in bytes, so 8 bytes give two tokens.
  template <class Shader>
  static std::vector<DWORD> Function(Shader* s) {
    std::vector<DWORD> tokens;
    if (!s) return tokens;
    UINT size = 0;
    EXPECT_EQ(s->GetFunction(nullptr, &size), D3D_OK);
    tokens.resize(size / 4);
    EXPECT_EQ(s->GetFunction(tokens.data(), &size), D3D_OK);
    s->Release();
    return tokens;
  }

  IDirect3DDevice9* device = nullptr;

 private:
  dmtest::HeadlessDevice headless_;
};
