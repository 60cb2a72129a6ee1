// The render-information dump: value texts of the state tables, safe folder names, and the files of a
// drawn mesh pass read back (text tables line by line, bound textures as images).
#include "MeshFixture.h"

#include <Engine/Scene/RenderInfoDump.h>
#include <TestSupport.h>
#include <d3dx9.h>

#include <cstdio>
#include <sstream>

namespace {

// Direct3D takes float states as the DWORD with the same bits, so the bits are copied rather than
// the value converted: 1.0f becomes 0x3f800000, not 1.
DWORD Bits(float f) {
  DWORD d;
  std::memcpy(&d, &f, sizeof(d));
  return d;
}

// A final newline adds no empty line, so the number of entries equals the number of lines written.
// Trailing spaces are kept, and the matrix rows are compared with theirs.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One expected name and value text. The stage flag picks between texture stage states and render
// states, and an empty text means the value has no entry in that state's table.
struct ValueCase {
  bool stage;
  DWORD state;
  DWORD value;
  const char* name;
  const char* text;
};

TEST(RenderInfoTextTest, NamesAndValueTexts) {
  // The rows cover the forms a value can take: a word from the state's table, True or False, eight
  // hex digits, or a float with six decimals. Combined flags are not split up, so 258, which is
  // 256 with 2, gives an empty text. An unknown state gives "Undefined: " with its decimal number
  // as both name and value. Names are compared letter for letter, spellings such as
  // MustisampleMask included.
  const ValueCase cases[] = {
      {false, D3DRS_ZENABLE, 1, "ZEnable", "True"},
      {false, D3DRS_ZENABLE, 0, "ZEnable", "False"},
      {false, D3DRS_FILLMODE, 2, "FillMode", "WireFrame"},
      {false, D3DRS_FILLMODE, 0, "FillMode", ""},  // outside its table
      {false, D3DRS_SHADEMODE, 3, "ShadeMode", "Phong"},
      {false, D3DRS_SRCBLEND, 13, "SrcBlend", "BothInvSrcAlpha"},
      {false, D3DRS_DESTBLEND, 14, "DestBlend", ""},
      {false, D3DRS_CULLMODE, 3, "CullMode", "Back"},
      {false, D3DRS_ZFUNC, 4, "ZFunc", "LessEqual"},
      {false, D3DRS_STENCILFUNC, 8, "StencilFunc", "Always"},
      {false, D3DRS_FOGTABLEMODE, 0, "FogTableMode", "None"},
      {false, D3DRS_FOGVERTEXMODE, 3, "FogVertexMode", "Linear"},
      {false, D3DRS_STENCILZFAIL, 4, "StencilZFail", "IncrSat"},
      {false, D3DRS_EMISSIVEMATERIALSOURCE, 2, "EmissiveMaterialSource", "Specular"},
      {false, D3DRS_VERTEXBLEND, 256, "VertexBlend", "0Weights"},
      {false, D3DRS_VERTEXBLEND, 255, "VertexBlend", "Tweening"},
      {false, D3DRS_PATCHEDGESTYLE, 1, "PatchEdgeStyle", "Continuous"},
      {false, D3DRS_BLENDOP, 3, "BlendOp", "RevSubtract"},
      {false, D3DRS_ALPHAREF, 0x80, "AlphaRef", "0x00000080"},
      {false, D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF, "MustisampleMask", "0xffffffff"},
      {false, D3DRS_DEPTHBIAS, Bits(-0.5f), "DepthBias", "0xbf000000"},  // bits, though it holds a float
      {false, D3DRS_CLIPPLANEENABLE, 0x3, "ClipPlaneEnable", "True"},    // no mask
      {false, D3DRS_COLORWRITEENABLE, 0xF, "ColorWriteEnable", "True"},
      {false, D3DRS_FOGSTART, Bits(2.5f), "FogStart", "2.500000"},
      {false, D3DRS_TWEENFACTOR, Bits(-1.25f), "TweenFactor", "-1.250000"},
      {false, 3, 7, "Undefined: 3", "Undefined: 3"},
      {true, D3DTSS_COLOROP, 26, "ColorOp", "Lerp"},
      {true, D3DTSS_ALPHAOP, 18, "AlphaOp", "ModulateAlpha_AddColor"},
      {true, D3DTSS_COLORARG1, D3DTA_TEXTURE, "ColorArg1", "Texture"},
      {true, D3DTSS_COLORARG2, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, "ColorArg2", ""},
      {true, D3DTSS_RESULTARG, 32, "ResultArg", "AlphaReplicate"},
      {true, D3DTSS_BUMPENVMAT01, Bits(0.75f), "BumpenvMat01", "0.750000"},
      {true, D3DTSS_BUMPENVLSCALE, Bits(4.0f), "BumpenvScale", "4.000000"},
      {true, D3DTSS_BUMPENVLOFFSET, Bits(0.0f), "BumpenvLoffSet", "0.000000"},
      {true, D3DTSS_TEXCOORDINDEX, 0x10001, "TexcoordIndex", "0x00010001"},
      {true, D3DTSS_TEXTURETRANSFORMFLAGS, 256, "TextureTransformFlags", "Projected"},
      {true, D3DTSS_TEXTURETRANSFORMFLAGS, 258, "TextureTransformFlags", ""},
      {true, D3DTSS_CONSTANT, 1, "Undefined: 32", "Undefined: 32"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.value));
    // The state number alone is ambiguous: 8 is D3DRS_FILLMODE among the render states and
    // D3DTSS_BUMPENVMAT01 among the stage states.
    EXPECT_EQ(c.stage ? GetTextureStageStateName(c.state) : GetRenderStateName(c.state), c.name);
    EXPECT_EQ(
        c.stage ? GetTextureStageStateValueText(c.state, c.value) : GetRenderStateValueText(c.state, c.value),
        c.text);
  }
}

// The owner's name comes first, then the mesh and pass numbers padded to two digits. Separators,
// colons, wildcards and control characters each become one underscore. A single dot stays, but the
// dots of a run are replaced, so "../" turns into three underscores and the name cannot climb out
// of the folder. An empty owner still gives a usable name.
TEST(RenderInfoTextTest, FolderNamesStayInTheWorkingFolder) {
  const struct {
    const char* owner;
    const char* folder;
  } cases[] = {
      {"Rock", "Rock_Mesh02_Pass01"},
      {"Roof.001", "Roof.001_Mesh02_Pass01"},
      {"../../etc/x", "______etc_x_Mesh02_Pass01"},
      {"..\\up", "___up_Mesh02_Pass01"},
      {"C:\\Windows", "C__Windows_Mesh02_Pass01"},
      {"/abs", "_abs_Mesh02_Pass01"},
      {"a...b", "a___b_Mesh02_Pass01"},
      {"q?\"<>|*\t", "q________Mesh02_Pass01"},
      {"", "_Mesh02_Pass01"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeRenderInformationFolder(c.owner, 2, 1), c.folder) << c.owner;
}

// A dump runs in the working folder: each test gets a fresh one.
class RenderInfoDumpTest : public MeshTest {
 protected:
  // The old working folder is remembered before the switch so that TearDown can return to it. The
  // new folder carries the running test's name.
  void SetUp() override {
    MeshTest::SetUp();
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    m_Previous = previous;
    m_Folder = dmtest::MakeTempDir(testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(SetCurrentDirectoryA(m_Folder.c_str()));
  }
  // Undoes SetUp in reverse: the working folder goes back first, then the test's texture
  // references are dropped, and the base fixture ends last.
  void TearDown() override {
    SetCurrentDirectoryA(m_Previous.c_str());
    for (IDirect3DBaseTexture9* texture : m_Textures) texture->Release();
    MeshTest::TearDown();
  }

  std::string Read(const std::string& dump, const char* name) const {
    return dmtest::ReadFile(m_Folder + "/" + dump + "/" + name);
  }
  // Looks at the attributes alone, so it serves for text files and bitmaps alike without reading
  // them.
  bool Exists(const std::string& dump, const std::string& name) const {
    return GetFileAttributesA((m_Folder + "/" + dump + "/" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // The colour at (1, 1) of a bitmap of the dump, read back through the image loader.
  D3DCOLOR PixelOf(const std::string& dump, const std::string& name, UINT* width = nullptr) {
    const std::string path = m_Folder + "/" + dump + "/" + name;
    D3DXIMAGE_INFO info{};
    // The failure codes 1, 2 and 3 have zero alpha, while the expected colours are opaque, so a
    // failed load cannot be taken for a match. A file in another image format fails here too,
    // whatever its extension says.
    if (FAILED(D3DXGetImageInfoFromFileA(path.c_str(), &info)) || info.ImageFileFormat != D3DXIFF_BMP)
      return 1;
    if (width) *width = info.Width;
    IDirect3DTexture9* texture = nullptr;
    // Loaded at the file's own size, with one level and no filtering, so the pixel read below is
    // the stored one and not a blend. System memory lets the texture be locked for reading.
    if (FAILED(D3DXCreateTextureFromFileExA(m_pDevice, path.c_str(), info.Width, info.Height, 1, 0,
                                            D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, D3DX_FILTER_NONE,
                                            D3DX_FILTER_NONE, 0, nullptr, nullptr, &texture)))
      return 2;
    D3DLOCKED_RECT rect;
    D3DCOLOR color = 3;
    if (SUCCEEDED(texture->LockRect(0, &rect, nullptr, D3DLOCK_READONLY))) {
      // A level one pixel wide or high has no index 1, so index 0 is used there, as for the last
      // level of the 8 x 8 texture.
      const UINT x = info.Width > 1 ? 1 : 0, y = info.Height > 1 ? 1 : 0;
      // Pitch counts bytes and may exceed the row's pixels, so the row is found on a byte pointer
      // before the cast to DWORD.
      color = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(rect.pBits) + y * rect.Pitch)[x];
      texture->UnlockRect(0);
    }
    texture->Release();
    return color;
  }

  // A 2D texture whose levels are filled with one colour each.
  IDirect3DTexture9* LevelTexture(UINT size, const std::vector<D3DCOLOR>& colors) {
    IDirect3DTexture9* texture = nullptr;
    // The number of colours sets the number of levels, so four colours on size 8 give levels of 8,
    // 4, 2 and 1 pixels.
    EXPECT_EQ(m_pDevice->CreateTexture(size, size, static_cast<UINT>(colors.size()), 0, D3DFMT_A8R8G8B8,
                                       D3DPOOL_MANAGED, &texture, nullptr),
              D3D_OK);
    if (!texture) return nullptr;
    for (UINT level = 0; level < colors.size(); ++level) Fill(texture, level, colors[level]);
    // The list takes over the creation reference, which TearDown releases; callers must not
    // release the texture themselves.
    m_Textures.push_back(texture);
    return texture;
  }
  template <class T>
  void Fill(T* texture, UINT level, D3DCOLOR color) {
    D3DLOCKED_RECT rect;
    D3DSURFACE_DESC desc;
    // The level's own description gives the loop bounds, since a lower level is smaller than the
    // texture. A failed lock leaves just this function, as ASSERT returns from the function it
    // stands in.
    texture->GetLevelDesc(level, &desc);
    ASSERT_EQ(texture->LockRect(level, &rect, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x)
        reinterpret_cast<DWORD*>(static_cast<BYTE*>(rect.pBits) + y * rect.Pitch)[x] = color;
    texture->UnlockRect(level);
  }

  std::string m_Previous;
  std::string m_Folder;
  // Holds one reference for each texture, to be released in TearDown.
  std::vector<IDirect3DBaseTexture9*> m_Textures;
};

TEST_F(RenderInfoDumpTest, WritesEveryTableOfTheDeviceState) {
  CRenderManager* manager = CRenderManager::GetInstance();
  // The states set here are picked to reach different text forms: no table entry, hex, float,
  // float bits shown as hex, and a mask shown as True. States left alone keep the values they
  // already had.
  m_pDevice->SetRenderState(D3DRS_FILLMODE, 0);  // a value outside its table
  m_pDevice->SetRenderState(D3DRS_FOGCOLOR, 0x00123456);
  m_pDevice->SetRenderState(D3DRS_FOGSTART, Bits(2.5f));
  m_pDevice->SetRenderState(D3DRS_DEPTHBIAS, Bits(1.0f));
  m_pDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0x7);
  m_pDevice->SetTextureStageState(3, D3DTSS_COLOROP, D3DTOP_DOTPRODUCT3);
  m_pDevice->SetTextureStageState(3, D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE);
  m_pDevice->SetTextureStageState(7, D3DTSS_BUMPENVMAT11, Bits(-3.0f));
  // The transforms are written through the manager's own matrices, which the dump is expected to
  // show. World and texture 5 get different contents, so a matrix under the wrong title would be
  // noticed.
  D3DXMATRIX world, texture5;
  D3DXMatrixTranslation(&world, 1.0f, 2.0f, 3.0f);
  D3DXMatrixScaling(&texture5, 0.5f, 0.25f, 1.0f);
  *manager->GetTransform(D3DTS_WORLD) = world;
  *manager->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + 5)) = texture5;
  D3DMATERIAL9 material{};
  material.Diffuse = {0.25f, 0.5f, 0.75f, 1.0f};
  material.Power = 12.0f;
  m_pDevice->SetMaterial(&material);

  WriteRenderInformation("Probe");

  const std::vector<std::string> states = Lines(Read("Probe", "RenderStates.txt"));
  ASSERT_EQ(states.size(), 69u);
  EXPECT_EQ(states.front(), "ZEnable = True");
  // A value without a table entry keeps its line, with nothing after the equals sign, so the
  // positions of the later states do not shift.
  EXPECT_EQ(states[1], "FillMode = ");
  EXPECT_EQ(states[16], "FogColor = 0x00123456");
  EXPECT_EQ(states[18], "FogStart = 2.500000");
  EXPECT_EQ(states[21], "DepthBias = 0x3f800000");
  EXPECT_EQ(states[61], "MustisampleMask = 0xffffffff");
  EXPECT_EQ(states[66], "ColorWriteEnable = True");
  EXPECT_EQ(states.back(), "BlendOp = Add");

  const std::vector<std::string> stages = Lines(Read("Probe", "TextureStageStates.txt"));
  ASSERT_EQ(stages.size(), 8u * 18u);
  EXPECT_EQ(stages[0], "Stage: 0");
  EXPECT_EQ(stages[1], "\tColorOp = Modulate");
  EXPECT_EQ(stages[18], "Stage: 1");
  EXPECT_EQ(stages[19], "\tColorOp = Disable");
  EXPECT_EQ(stages[3 * 18 + 1], "\tColorOp = DotProduct3");
  EXPECT_EQ(stages[3 * 18 + 2], "\tColorArg1 = ");
  EXPECT_EQ(stages[3 * 18 + 11], "\tTexcoordIndex = 0x00000003");
  EXPECT_EQ(stages[7 * 18 + 10], "\tBumpenvMat11 = -3.000000");
  EXPECT_EQ(stages.back(), "\tResultArg = Current");

  const std::vector<std::string> matrices = Lines(Read("Probe", "Matrices.txt"));
  ASSERT_EQ(matrices.size(), 11u * 5u);
  EXPECT_EQ(matrices[0], "World:");
  // Direct3D keeps a translation in the fourth row, so the offsets 1, 2, 3 stand in the last line
  // of the block.
  EXPECT_EQ(matrices[4], "1.000000 2.000000 3.000000 1.000000 ");
  EXPECT_EQ(matrices[5], "View:");
  EXPECT_EQ(matrices[10], "Projections:");
  EXPECT_EQ(matrices[15], "Texture00:");
  EXPECT_EQ(matrices[15 + 5 * 5], "Texture05:");
  EXPECT_EQ(matrices[15 + 5 * 5 + 2], "0.000000 0.250000 0.000000 0.000000 ");
  EXPECT_EQ(matrices.back(), "0.000000 0.000000 0.000000 1.000000 ");

  EXPECT_EQ(Read("Probe", "Material.txt"),
            "Ambient: R:0.000000 G:0.000000 B:0.000000 A:0.000000\n"
            "Diffuse: R:0.250000 G:0.500000 B:0.750000 A:1.000000\n"
            "Emissive: R:0.000000 G:0.000000 B:0.000000 A:0.000000\n"
            "Specular: R:0.000000 G:0.000000 B:0.000000 A:0.000000\n"
            "Power: 12.000000\n");
  // No shader is bound, so both pointers print as zero, padded to sixteen digits.
  EXPECT_EQ(Read("Probe", "Shaders.txt"),
            "VertexShader: 0x0000000000000000\nPixelShader: 0x0000000000000000\n");
  // Mesh information comes from the mesh and not from the device state, so a plain dump leaves it
  // out.
  EXPECT_FALSE(Exists("Probe", "MeshInfo.txt"));

  // A second dump of the same folder overwrites its files.
  m_pDevice->SetRenderState(D3DRS_FOGCOLOR, 0x00ABCDEF);
  WriteRenderInformation("Probe");
  EXPECT_EQ(Lines(Read("Probe", "RenderStates.txt"))[16], "FogColor = 0x00abcdef");
}

TEST_F(RenderInfoDumpTest, BoundTexturesAreSavedAsBitmapsPerLevelAndFace) {
  // A different colour in each level shows whether a bitmap was taken from the level its name
  // gives.
  IDirect3DTexture9* flat = LevelTexture(8, {D3DCOLOR_XRGB(255, 0, 0), D3DCOLOR_XRGB(0, 255, 0),
                                             D3DCOLOR_XRGB(0, 0, 255), D3DCOLOR_XRGB(255, 255, 0)});
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(m_pDevice->CreateCubeTexture(4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  m_Textures.push_back(cube);
  // The red value tells the faces apart, 10 to 60 in the order of D3DCUBEMAP_FACES, and the second
  // level adds 100 of green.
  const D3DCOLOR faces[6] = {D3DCOLOR_XRGB(10, 0, 0), D3DCOLOR_XRGB(20, 0, 0), D3DCOLOR_XRGB(30, 0, 0),
                             D3DCOLOR_XRGB(40, 0, 0), D3DCOLOR_XRGB(50, 0, 0), D3DCOLOR_XRGB(60, 0, 0)};
  for (int face = 0; face < 6; ++face)
    for (UINT level = 0; level < 2; ++level) {
      D3DLOCKED_RECT rect;
      ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), level, &rect, nullptr, 0), D3D_OK);
      // The edge halves with the level: 4 pixels, then 2.
      const UINT size = 4 >> level;
      for (UINT y = 0; y < size; ++y)
        for (UINT x = 0; x < size; ++x)
          reinterpret_cast<DWORD*>(static_cast<BYTE*>(rect.pBits) + y * rect.Pitch)[x] =
              faces[face] + level * D3DCOLOR_XRGB(0, 100, 0);
      cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), level);
    }
  // Stage 1 stays empty between the two textures, so the number in a file name has to be the stage
  // and not a running count.
  m_pDevice->SetTexture(0, flat);
  m_pDevice->SetTexture(2, cube);

  WriteRenderInformation("Textures");
  // Unbound once the dump is written, so the device no longer refers to textures that TearDown
  // releases.
  m_pDevice->SetTexture(0, nullptr);
  m_pDevice->SetTexture(2, nullptr);

  const D3DCOLOR levels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
  for (UINT level = 0; level < 4; ++level) {
    UINT width = 0;
    EXPECT_EQ(PixelOf("Textures", "Texture_0_" + std::to_string(level) + ".bmp", &width), levels[level])
        << level;
    EXPECT_EQ(width, 8u >> level);
  }
  // In the order of D3DCUBEMAP_FACES, so that the index matches the one the faces were filled by.
  const char* names[6] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};
  for (int face = 0; face < 6; ++face)
    for (UINT level = 0; level < 2; ++level) {
      const std::string name = "Texture_2_" + std::string(names[face]) + "_" + std::to_string(level) + ".bmp";
      // XRGB colours carry full alpha, so the sum wraps for level 1: 0xFF0A0000 + 0xFF006400 gives
      // 0xFE0A6400. The OR restores the opaque alpha expected from the bitmap, here 0xFF0A6400.
      EXPECT_EQ(PixelOf("Textures", name), 0xFF000000 | (faces[face] + level * D3DCOLOR_XRGB(0, 100, 0)))
          << name;
    }
  // One past the last level of either texture, and the unbound stage, must leave no file.
  EXPECT_FALSE(Exists("Textures", "Texture_0_4.bmp"));
  EXPECT_FALSE(Exists("Textures", "Texture_1_0.bmp"));
  EXPECT_FALSE(Exists("Textures", "Texture_2_PosX_2.bmp"));
}

TEST_F(RenderInfoDumpTest, DrawnMeshDumpsEachPassWithItsMeshInfo) {
  std::vector<TestVertex> vertices;
  std::vector<std::uint16_t> indices;
  Grid(2, &vertices, &indices);
  Material* material = AddMaterial("Stone", {MAP_DIFFUSE});
  GeomObject* object = BuildOne(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, vertices, indices);
  Mesh* mesh = object->m_Meshes[0];
  // The flag makes drawing the mesh write a dump for each pass. The visibility test is turned off
  // so that the result does not hang on where the view looks.
  mesh->m_bDump = true;
  mesh->m_bTestVisibility = false;
  ASSERT_TRUE(Render(object));
  ASSERT_NE(material->GetTechnique(), nullptr);
  const unsigned passes = mesh->GetMaterial()->GetNumPasses();
  // With no passes the loop below would check nothing and the test would still succeed.
  ASSERT_GE(passes, 1u);
  EXPECT_NE(NewLog().find("Out render information 0 mesh of Rock object\n"), std::string::npos);
  for (unsigned pass = 0; pass < passes; ++pass) {
    // The same function the dump names its folders by; here it gives Rock_Mesh00_Pass00 for the
    // first pass.
    const std::string dump = MakeRenderInformationFolder("Rock", 0, pass);
    for (const char* name : {"RenderStates.txt", "TextureStageStates.txt", "Matrices.txt", "Material.txt",
                             "Shaders.txt", "MeshInfo.txt"})
      EXPECT_TRUE(Exists(dump, name)) << dump << "/" << name;
    const std::string info = Read(dump, "MeshInfo.txt");
    // The number in brackets is the technique's pass count, the same in the file of each pass.
    const std::string expected = "Effect: " + material->GetEffect().GetName() +
                                 "; Technique: " + material->GetTechnique()->GetName() + " [" +
                                 std::to_string(material->GetTechnique()->GetPassCount()) + "]\n";
    EXPECT_EQ(info, expected);
    // The dump sees the pass as the material set it: its diffuse map is bound at a stage and written out.
    bool saved = false;
    // Which stage the diffuse map lands on is up to the effect, so a bitmap at one of the eight
    // stages is enough.
    for (int stage = 0; stage < 8; ++stage)
      saved = saved || Exists(dump, "Texture_" + std::to_string(stage) + "_0.bmp");
    EXPECT_TRUE(saved) << dump;
    // The world transform the object set for the draw.
    const std::vector<std::string> matrices = Lines(Read(dump, "Matrices.txt"));
    ASSERT_GE(matrices.size(), 5u);
    EXPECT_EQ(matrices[1], "1.000000 0.000000 0.000000 0.000000 ");
  }
  EXPECT_FALSE(Exists(MakeRenderInformationFolder("Rock", 0, passes), "RenderStates.txt"));

  // Without the flag nothing is written.
  mesh->m_bDump = false;
  const std::string again = MakeRenderInformationFolder("Rock", 0, 0);
  // The first draw left this file behind. It is removed so that its return would show a dump made
  // without the flag.
  std::remove((m_Folder + "/" + again + "/MeshInfo.txt").c_str());
  ASSERT_TRUE(Render(object));
  EXPECT_FALSE(Exists(again, "MeshInfo.txt"));
}

TEST_F(RenderInfoDumpTest, MeshInfoOfAMaterialWithoutTechnique) {
  std::vector<TestVertex> vertices;
  std::vector<std::uint16_t> indices;
  Grid(1, &vertices, &indices);
  GeomObject* object = BuildOne(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, vertices, indices, "Unknown");
  Mesh* mesh = object->m_Meshes[0];
  // A name pattern that matches no effect, followed by a fresh search, leaves the material without
  // a technique.
  mesh->GetMaterial()->GetEffect().m_strEffectNameTemplate = "NoSuchEffect.*";
  mesh->GetMaterial()->GetEffect().FindEffect();
  // Called directly, without a draw or a device dump before it. The folder does not exist yet in
  // the fresh working folder, so the call has to make it.
  mesh->WriteMeshInfo("Bare");
  // A result of 0 from rfind at position 0 means the text starts with the label. The effect's name
  // after it is left open, and what is fixed is "none" with a pass count of 0 at the end.
  EXPECT_EQ(Read("Bare", "MeshInfo.txt").rfind("Effect: ", 0), 0u);
  EXPECT_NE(Read("Bare", "MeshInfo.txt").find("; Technique: none [0]\n"), std::string::npos);
}

}  // namespace
