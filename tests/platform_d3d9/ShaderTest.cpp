// Shader token streams and vertex declarations.
#include <vector>

#include "D3D9Fixture.h"

namespace {

// Feeds hand-built shader token streams and vertex element lists to the D3D9 layer and checks
// which are accepted. The table from Cases() goes straight to dmplat::D3D9CheckShaderTokens, which
// gets a token count. The two fixture tests go through dev_, where the create calls get a bare
// pointer, so the end token or a built-in limit has to stop the reading. Accepted objects are read
// back and released. The shader test lowers an adapter's pixel shader version halfway through, so
// its later steps depend on that order.
struct TokenCase {
  const char* name;
  // Passed to the checker as the expected shader kind; a stream whose version token is of the
  // other kind must be refused.
  bool pixel;
  std::vector<DWORD> tokens;
  // An accepted stream must also be reported as exactly tokens.size() long, so a case with ok set
  // must have nothing after its end token.
  bool ok;
};

// Counts toward the length of a stream: a version token followed by kEnd has length 2.
const DWORD kEnd = 0x0000FFFF;

std::vector<TokenCase> Cases() {
  // In the 1.1 stream mov carries no length, and its two parameters are known by their top bit.
  // The 2.0 stream puts the count in bits 24 to 27, so 2 << 24 skips two parameters. The values of
  // def, such as 0x3F800000, lack the top bit, so def needs its fixed count of five. The comment
  // payload 0x1234, 0x5678 must be skipped without being read as opcodes.
  return {
      {"vs 1.1 with a comment and instructions",
       false,
       {D3DVS_VERSION(1, 1), D3DSHADER_COMMENT(2), 0x1234, 0x5678, D3DSIO_MOV, 0x800F0000, 0x90E40000, kEnd},
       true},
      {"vs 2.0 instruction lengths",
       false,
       {D3DVS_VERSION(2, 0), D3DSIO_MOV | (2 << 24), 0x800F0000, 0x90E40000, kEnd},
       true},
      {"ps 1.4 def with five tokens",
       true,
       {D3DPS_VERSION(1, 4), D3DSIO_DEF, 0xA00F0000, 0x3F800000, 0, 0, 0, kEnd},
       true},
      {"ps 3.0", true, {D3DPS_VERSION(3, 0), kEnd}, true},
      {"ps 2.x", true, {D3DPS_VERSION(2, 1), kEnd}, true},
      {"pixel version for a vertex shader", false, {D3DPS_VERSION(2, 0), kEnd}, false},
      {"vertex version for a pixel shader", true, {D3DVS_VERSION(2, 0), kEnd}, false},
      {"unknown version", false, {D3DVS_VERSION(1, 2), kEnd}, false},
      {"no version at all", false, {D3DSIO_MOV, kEnd}, false},
      {"comment longer than the stream", false, {D3DVS_VERSION(2, 0), D3DSHADER_COMMENT(100), kEnd}, false},
      {"instruction longer than the stream",
       false,
       {D3DVS_VERSION(2, 0), D3DSIO_ADD | (9 << 24), 0, kEnd},
       false},
      {"unknown opcode", false, {D3DVS_VERSION(2, 0), 0x77, kEnd}, false},
      {"parameter where an instruction belongs", false, {D3DVS_VERSION(2, 0), 0x800F0000, kEnd}, false},
      {"missing end token", false, {D3DVS_VERSION(2, 0), D3DSIO_NOP, D3DSIO_NOP}, false},
  };
}

TEST(D3D9ShaderTokens, WalkFollowsTheTokenRules) {
  for (const TokenCase& c : Cases()) {
    // No stream in the table has 99 tokens, so a length that was never written shows up.
    size_t length = 99;
    // The limit is a vertex version for the pixel cases too; ps 3.0 can pass only if the limit's
    // shader kind is left out of the comparison.
    HRESULT hr = dmplat::D3D9CheckShaderTokens(c.tokens.data(), c.tokens.size(), c.pixel, D3DVS_VERSION(3, 0),
                                               &length);
    EXPECT_EQ(SUCCEEDED(hr), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(length, c.tokens.size()) << c.name;
    }
  }
  // The stream itself is well formed, so the 2.0 limit alone must cause the refusal. The length
  // pointer may be null.
  const DWORD vs3[] = {D3DVS_VERSION(3, 0), kEnd};
  EXPECT_EQ(dmplat::D3D9CheckShaderTokens(vs3, 2, false, D3DVS_VERSION(2, 0), nullptr), D3DERR_INVALIDCALL);
}

TEST_F(D3D9Test, ShadersKeepACopyOfTheirTokensAndRefuseBadStreams) {
  // The token after kEnd must not be copied: version, comment header, payload, nop and end make 5.
  const DWORD tokens[] = {D3DVS_VERSION(2, 0), D3DSHADER_COMMENT(1), 0xC0FFEE, D3DSIO_NOP, kEnd, 0xDEADBEEF};
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(dev_->CreateVertexShader(tokens, &vs), D3D_OK);
  UINT size = 0;
  // A null buffer asks for the size, in bytes; the second call then passes that size in along with
  // the buffer.
  ASSERT_EQ(vs->GetFunction(nullptr, &size), D3D_OK);
  EXPECT_EQ(size, 5 * sizeof(DWORD));  // up to the end token only
  std::vector<DWORD> back(5);
  ASSERT_EQ(vs->GetFunction(back.data(), &size), D3D_OK);
  EXPECT_EQ(back[2], 0xC0FFEEu);
  EXPECT_EQ(back[4], kEnd);
  dev_->SetVertexShader(vs);
  IDirect3DVertexShader9* bound = nullptr;
  dev_->GetVertexShader(&bound);
  EXPECT_EQ(bound, vs);
  // GetVertexShader added a reference, which must go before the final count is checked.
  bound->Release();
  // Unbinding comes before the last Release so that the device holds nothing that could keep the
  // count above zero.
  dev_->SetVertexShader(nullptr);
  EXPECT_EQ(vs->Release(), 0u);

  IDirect3DPixelShader9* ps = nullptr;
  EXPECT_EQ(dev_->CreatePixelShader(tokens, &ps), D3DERR_INVALIDCALL);
  // Changes the caps while dev_ already exists; the next two creations expect the new limit to
  // apply at once, refusing 3.0 and taking 2.0.
  dmplat::D3D9Adapters()[0].caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
  const DWORD ps3[] = {D3DPS_VERSION(3, 0), kEnd};
  EXPECT_EQ(dev_->CreatePixelShader(ps3, &ps), D3DERR_INVALIDCALL);
  const DWORD ps2[] = {D3DPS_VERSION(2, 0), kEnd};
  ASSERT_EQ(dev_->CreatePixelShader(ps2, &ps), D3D_OK);
  ps->Release();
  // A stream that never ends stops at the walk limit.
  std::vector<DWORD> endless(dmplat::kD3D9MaxShaderTokens + 8, D3DSIO_NOP);
  // Just the first token is a version and the rest are nops. The vector is 8 tokens longer than
  // the limit, so a walk that stops there stays inside the buffer.
  endless[0] = D3DVS_VERSION(2, 0);
  EXPECT_EQ(dev_->CreateVertexShader(endless.data(), &vs), D3DERR_INVALIDCALL);
  // Holds only if each shader made above was released and the refused creations left nothing
  // behind.
  EXPECT_EQ(dmplat::D3D9LiveObjects(dev_), 0);
}

TEST_F(D3D9Test, DeclarationsAreValidatedAndReadBack) {
  const D3DVERTEXELEMENT9 good[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                    {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                    {1, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 3},
                                    D3DDECL_END()};
  IDirect3DVertexDeclaration9* d = nullptr;
  ASSERT_EQ(dev_->CreateVertexDeclaration(good, &d), D3D_OK);
  // This count is in elements, the end marker included, unlike the byte size from GetFunction.
  UINT n = 0;
  ASSERT_EQ(d->GetDeclaration(nullptr, &n), D3D_OK);
  EXPECT_EQ(n, 4u);
  D3DVERTEXELEMENT9 back[4];
  ASSERT_EQ(d->GetDeclaration(back, &n), D3D_OK);
  EXPECT_EQ(back[2].UsageIndex, 3);
  EXPECT_EQ(back[3].Stream, 0xFF);
  EXPECT_EQ(d->Release(), 0u);

  // Each entry breaks one rule and is otherwise valid, so a wrong acceptance points at that rule.
  // The numbers sit just past the valid range: streams and usage indices end at 15, types at 17,
  // usages at 13 and methods at 6.
  struct Bad {
    const char* name;
    D3DVERTEXELEMENT9 element;
  } bad[] = {
      {"stream 16", {16, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}},
      {"odd offset", {0, 2, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}},
      {"unknown type", {0, 0, 18, 0, D3DDECLUSAGE_POSITION, 0}},
      {"unused type", {0, 0, D3DDECLTYPE_UNUSED, 0, D3DDECLUSAGE_POSITION, 0}},
      {"unknown usage", {0, 0, D3DDECLTYPE_FLOAT3, 0, 14, 0}},
      {"usage index 16", {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TEXCOORD, 16}},
      {"unknown method", {0, 0, D3DDECLTYPE_FLOAT3, 7, D3DDECLUSAGE_POSITION, 0}},
  };
  for (const Bad& b : bad) {
    const D3DVERTEXELEMENT9 elements[] = {b.element, D3DDECL_END()};
    EXPECT_EQ(dev_->CreateVertexDeclaration(elements, &d), D3DERR_INVALIDCALL) << b.name;
  }
  // The two elements do not overlap (bytes 0 to 11 and 12 to 23); the repeated usage and usage
  // index are what must be refused.
  const D3DVERTEXELEMENT9 twice[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                     {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                     D3DDECL_END()};
  EXPECT_EQ(dev_->CreateVertexDeclaration(twice, &d), D3DERR_INVALIDCALL);
  // One element more than a declaration may hold, with no end marker among them.
  std::vector<D3DVERTEXELEMENT9> endless(MAXD3DDECLLENGTH + 1);
  // Offsets stay multiples of 4 below 240 and usage indices below 16, so each element is valid by
  // itself; element 61 gets 244 % 240 = 4.
  for (size_t i = 0; i < endless.size(); ++i)
    endless[i] = {0, static_cast<WORD>(i * 4 % 240), D3DDECLTYPE_FLOAT1,
                  0, D3DDECLUSAGE_TEXCOORD,          static_cast<BYTE>(i % 16)};
  EXPECT_EQ(dev_->CreateVertexDeclaration(endless.data(), &d), D3DERR_INVALIDCALL);
}

}  // namespace
