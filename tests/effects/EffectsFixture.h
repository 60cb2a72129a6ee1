// A headless device handed to the render-state manager, with its recorder on, and a helper that parses
// one effect document.
#pragma once

#include <Engine/Graphics/Effect.h>
#include <Engine/Graphics/EffectFileParser.h>
#include <Engine/Graphics/RenderManager.h>
#include <HeadlessDevice.h>
#include <gtest/gtest.h>
#include <platform/D3D9Test.h>

#include <string>
#include <vector>

// Gives each test a headless Direct3D 9 device with call recording, connected to the render
// manager, plus helpers that parse a document and look at the outcome. SetUp() and TearDown() work
// in opposite order, because the manager is reached through GetInstance() and must not keep a
// device that is going away. Parse() stores its result in m_Effect and m_bParsed, which
// FirstPass() and the tests then read. The free functions at the end build the XML for small
// shaders.
class EffectsTest : public testing::Test {
 protected:
  // When creation fails, the ASSERT leaves SetUp() at once and GoogleTest skips the test body, so
  // no test runs with a null device.
  void SetUp() override {
    ASSERT_TRUE(m_Device.Create(dmtest::HeadlessParams(320, 240)));
    m_pD3D = m_Device.D3D();
    m_pDevice = m_Device.Device();
    Manager()->SetDevice(m_pDevice);
    dmplat::D3D9SetRecording(m_pDevice, true);
  }

  void TearDown() override {
    // The effect owns shaders and declarations made by the device, so it goes first; the release
    // below expects the device to be gone afterwards.
    m_Effect = Effect();
    Manager()->SetDevice(nullptr);
    m_Device.Release(dmtest::HeadlessDevice::kDeviceGone, "shaders or declarations");
  }

  static CRenderManager* Manager() { return CRenderManager::GetInstance(); }

  // Parses the document into m_Effect and returns the messages.
  std::vector<std::string> Parse(const std::string& xml) {
    // Replaces the earlier result, so nothing mixes between documents, and references into the old
    // techniques become invalid.
    m_Effect = Effect();
    EffectFileParser parser;
    m_bParsed = parser.Parse(xml.data(), xml.size(), &m_Effect);
    return parser.GetMessages();
  }

  // A document with one technique "T" holding one pass with the given children.
  static std::string OnePass(const std::string& pass) {
    // The text is inserted as it is, so it must already be well-formed XML.
    return "<Effect><Name>Test</Name><Technique><Name>T</Name><Pass>" + pass + "</Pass></Technique></Effect>";
  }

  // at() throws when there is no technique or pass, which fails the test instead of reading past
  // the end.
  Pass& FirstPass() { return m_Effect.m_Techniques.at(0).m_Passes.at(0); }

  size_t Calls(const char* name) const { return dmplat::D3D9CountCalls(m_pDevice, name); }
  bool HasCall(const char* name, std::initializer_list<double> args) const {
    return dmplat::D3D9HasCall(m_pDevice, name, args);
  }
  void ClearCalls() { dmplat::D3D9ClearRecording(m_pDevice); }

  dmtest::HeadlessDevice m_Device;
  IDirect3D9* m_pD3D = nullptr;
  IDirect3DDevice9* m_pDevice = nullptr;
  Effect m_Effect;
  bool m_bParsed = false;
};

// Minimal shaders that the device accepts.
inline const char* AsmVertexShader() {
  // m4x4 reads the four registers c0 to c3, and v0 has to be fed by a position, which
  // Declaration() supplies.
  return "vs.1.1\ndcl_position v0\nm4x4 oPos, v0, c0\n";
}
inline const char* AsmPixelShader() {
  return "ps.1.1\nmov r0, c0\n";
}
inline std::string Declaration() {
  return "<Declaration><Stream><Register Type=\"Float3\" Number=\"0\" Semantics=\"Position\"/></Stream>"
         "</Declaration>";
}
// The text in before goes ahead of the declaration, as a place for other child elements. Code has
// no Type, which means assembly, and CDATA keeps the shader text free of XML escaping.
inline std::string AsmVertex(const std::string& attributes = "", const std::string& before = "") {
  return "<VertexShader " + attributes + ">" + before + Declaration() + "<Code><![CDATA[" +
         AsmVertexShader() + "]]></Code></VertexShader>";
}
inline std::string AsmPixel(const std::string& attributes = "", const std::string& before = "") {
  return "<PixelShader " + attributes + ">" + before + "<Code><![CDATA[" + AsmPixelShader() +
         "]]></Code></PixelShader>";
}
