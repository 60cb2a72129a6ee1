// The render-information dump: state names and value texts, and the files of one mesh pass.
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/RenderInfoDump.h>
#include <d3dx9.h>
#include <mscrtio.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// One row pairs a Direct3D constant with its text. The end of a table is found by the null text
// and not by the value, because zero is a real value in several tables, such as "None" for fog. A
// new row must go before the null row, or the search never gets to it.
struct Entry {
  DWORD value;
  const char* text;
};

// A table of value texts; the end is marked by a null text.
using Table = const Entry*;

const Entry kFill[] = {{1, "Point"}, {2, "WireFrame"}, {3, "Solid"}, {0, nullptr}};
const Entry kShade[] = {{1, "Flat"}, {2, "Gouraud"}, {3, "Phong"}, {0, nullptr}};
const Entry kBlend[] = {{1, "Zero"},
                        {2, "One"},
                        {3, "SrcColor"},
                        {4, "InvSrcColor"},
                        {5, "SrcAlpha"},
                        {6, "InvSrcAlpha"},
                        {7, "DestAlpha"},
                        {8, "InvDestAlpha"},
                        {9, "DestColor"},
                        {10, "InvDestColor"},
                        {11, "SrcAlphaSat"},
                        {12, "BothSrcAlpha"},
                        {13, "BothInvSrcAlpha"},
                        {0, nullptr}};
const Entry kCull[] = {{1, "None"}, {2, "Front"}, {3, "Back"}, {0, nullptr}};
const Entry kCompare[] = {{1, "Never"},        {2, "Less"},    {3, "Equal"},
                          {4, "LessEqual"},    {5, "Greater"}, {6, "NotEqual"},
                          {7, "GreaterEqual"}, {8, "Always"},  {0, nullptr}};
// Used for both the table fog mode and the vertex fog mode, which share one Direct3D enumeration.
const Entry kFog[] = {{0, "None"}, {1, "Exp"}, {2, "Exp2"}, {3, "Linear"}, {0, nullptr}};
const Entry kStencilOp[] = {{1, "Keep"},   {2, "Zero"}, {3, "Replace"}, {4, "IncrSat"}, {5, "DecrSat"},
                            {6, "Invert"}, {7, "Incr"}, {8, "Decr"},    {0, nullptr}};
const Entry kMaterialSource[] = {{0, "Material"}, {1, "Diffuse"}, {2, "Specular"}, {0, nullptr}};
// The values are not consecutive, jumping from 3 to 255, which is one reason the tables are
// searched by value and not indexed.
const Entry kVertexBlend[] = {{0, "Disable"},    {1, "1Weights"},   {2, "2Weights"}, {3, "3Weights"},
                              {255, "Tweening"}, {256, "0Weights"}, {0, nullptr}};
const Entry kPatchEdge[] = {{0, "Discrete"}, {1, "Continuous"}, {0, nullptr}};
const Entry kBlendOp[] = {{1, "Add"}, {2, "Subtract"}, {3, "RevSubtract"},
                          {4, "Min"}, {5, "Max"},      {0, nullptr}};
const Entry kTextureOp[] = {{1, "Disable"},
                            {2, "SelectArg1"},
                            {3, "SelectArg2"},
                            {4, "Modulate"},
                            {5, "Modulate2x"},
                            {6, "Modulate4x"},
                            {7, "Add"},
                            {8, "AddSigned"},
                            {9, "AddSigned2x"},
                            {10, "Subtract"},
                            {11, "AddSmooth"},
                            {12, "BlendDiffuseAlpha"},
                            {13, "BlendTextureAlpha"},
                            {14, "BlendFactorAlpha"},
                            {15, "BlendTextureAlphaPM"},
                            {16, "BlendCurrentAlpha"},
                            {17, "Premodulate"},
                            {18, "ModulateAlpha_AddColor"},
                            {19, "ModulateAlpha_AddAlpha"},
                            {20, "ModulateInvAlpha_AddColor"},
                            {21, "ModulateInvColor_AddAlpha"},
                            {22, "BumpenvMap"},
                            {23, "BumpenvMapLuminance"},
                            {24, "DotProduct3"},
                            {25, "MultiplyAdd"},
                            {26, "Lerp"},
                            {0, nullptr}};
// Whole values: an argument with modifier bits matches only these.
const Entry kTextureArg[] = {{0, "Diffuse"},         {1, "Current"}, {2, "Texture"},     {3, "TFactor"},
                             {4, "Specular"},        {5, "Temp"},    {15, "SelectMask"}, {16, "Complement"},
                             {32, "AlphaReplicate"}, {0, nullptr}};
const Entry kTransformFlags[] = {{0, "Disable"}, {1, "Count1"},      {2, "Count2"}, {3, "Count3"},
                                 {4, "Count4"},  {256, "Projected"}, {0, nullptr}};

// How a state's value is written.
enum Kind { kBool, kHex, kFloat, kTable };

// A row drives both the lookups by state number and the dump files. The table must be set when
// kind is kTable, since ValueText walks it without a null check; for the other kinds it is not
// read and stays null.
struct StateInfo {
  DWORD state;
  const char* name;
  Kind kind;
  Table table;
};

// In the order of the file.
const StateInfo kRenderStates[] = {
    {D3DRS_ZENABLE, "ZEnable", kBool, nullptr},
    {D3DRS_FILLMODE, "FillMode", kTable, kFill},
    {D3DRS_SHADEMODE, "ShadeMode", kTable, kShade},
    {D3DRS_ZWRITEENABLE, "ZWriteEnable", kBool, nullptr},
    {D3DRS_ALPHATESTENABLE, "AlphaTestEnable", kBool, nullptr},
    {D3DRS_LASTPIXEL, "LastPixel", kBool, nullptr},
    {D3DRS_SRCBLEND, "SrcBlend", kTable, kBlend},
    {D3DRS_DESTBLEND, "DestBlend", kTable, kBlend},
    {D3DRS_CULLMODE, "CullMode", kTable, kCull},
    {D3DRS_ZFUNC, "ZFunc", kTable, kCompare},
    {D3DRS_ALPHAREF, "AlphaRef", kHex, nullptr},
    {D3DRS_ALPHAFUNC, "AlphaFunc", kTable, kCompare},
    {D3DRS_DITHERENABLE, "DitherEnable", kBool, nullptr},
    {D3DRS_ALPHABLENDENABLE, "AlphaBlendEnable", kBool, nullptr},
    {D3DRS_FOGENABLE, "FogEnable", kBool, nullptr},
    {D3DRS_SPECULARENABLE, "SpecularEnable", kBool, nullptr},
    {D3DRS_FOGCOLOR, "FogColor", kHex, nullptr},
    {D3DRS_FOGTABLEMODE, "FogTableMode", kTable, kFog},
    {D3DRS_FOGSTART, "FogStart", kFloat, nullptr},
    {D3DRS_FOGEND, "FogEnd", kFloat, nullptr},
    {D3DRS_FOGDENSITY, "FogDensity", kFloat, nullptr},
    {D3DRS_DEPTHBIAS, "DepthBias", kHex, nullptr},
    {D3DRS_RANGEFOGENABLE, "RangeFogEnable", kBool, nullptr},
    {D3DRS_STENCILENABLE, "StencilEnable", kBool, nullptr},
    {D3DRS_STENCILFAIL, "StencilFail", kTable, kStencilOp},
    {D3DRS_STENCILZFAIL, "StencilZFail", kTable, kStencilOp},
    {D3DRS_STENCILPASS, "StencilPass", kTable, kStencilOp},
    {D3DRS_STENCILFUNC, "StencilFunc", kTable, kCompare},
    {D3DRS_STENCILREF, "StencilRef", kHex, nullptr},
    {D3DRS_STENCILMASK, "StencilMask", kHex, nullptr},
    {D3DRS_STENCILWRITEMASK, "StencilWriteMask", kHex, nullptr},
    {D3DRS_TEXTUREFACTOR, "TextureFactor", kHex, nullptr},
    {D3DRS_WRAP0, "Wrap0", kHex, nullptr},
    {D3DRS_WRAP1, "Wrap1", kHex, nullptr},
    {D3DRS_WRAP2, "Wrap2", kHex, nullptr},
    {D3DRS_WRAP3, "Wrap3", kHex, nullptr},
    {D3DRS_WRAP4, "Wrap4", kHex, nullptr},
    {D3DRS_WRAP5, "Wrap5", kHex, nullptr},
    {D3DRS_WRAP6, "Wrap6", kHex, nullptr},
    {D3DRS_WRAP7, "Wrap7", kHex, nullptr},
    {D3DRS_CLIPPING, "Clipping", kBool, nullptr},
    {D3DRS_LIGHTING, "Lighting", kBool, nullptr},
    {D3DRS_AMBIENT, "Ambient", kHex, nullptr},
    {D3DRS_FOGVERTEXMODE, "FogVertexMode", kTable, kFog},
    {D3DRS_COLORVERTEX, "ColorVertex", kBool, nullptr},
    {D3DRS_LOCALVIEWER, "LocalViewer", kBool, nullptr},
    {D3DRS_NORMALIZENORMALS, "NormalizeNormals", kBool, nullptr},
    {D3DRS_DIFFUSEMATERIALSOURCE, "DiffuseMaterialSource", kTable, kMaterialSource},
    {D3DRS_SPECULARMATERIALSOURCE, "SpecularMaterialSource", kTable, kMaterialSource},
    {D3DRS_AMBIENTMATERIALSOURCE, "AmbientMaterialSource", kTable, kMaterialSource},
    {D3DRS_EMISSIVEMATERIALSOURCE, "EmissiveMaterialSource", kTable, kMaterialSource},
    {D3DRS_VERTEXBLEND, "VertexBlend", kTable, kVertexBlend},
    {D3DRS_CLIPPLANEENABLE, "ClipPlaneEnable", kBool, nullptr},
    {D3DRS_POINTSIZE, "PointSize", kFloat, nullptr},
    {D3DRS_POINTSIZE_MIN, "PointSizeMin", kFloat, nullptr},
    {D3DRS_POINTSPRITEENABLE, "PointSpriteEnable", kBool, nullptr},
    {D3DRS_POINTSCALEENABLE, "PointScaleEnable", kBool, nullptr},
    {D3DRS_POINTSCALE_A, "PointScaleA", kFloat, nullptr},
    {D3DRS_POINTSCALE_B, "PointScaleB", kFloat, nullptr},
    {D3DRS_POINTSCALE_C, "PointScaleC", kFloat, nullptr},
    {D3DRS_MULTISAMPLEANTIALIAS, "MultisampleAntialias", kBool, nullptr},
    {D3DRS_MULTISAMPLEMASK, "MustisampleMask", kHex, nullptr},
    {D3DRS_PATCHEDGESTYLE, "PatchEdgeStyle", kTable, kPatchEdge},
    {D3DRS_DEBUGMONITORTOKEN, "DebugMonitorToken", kBool, nullptr},
    {D3DRS_POINTSIZE_MAX, "PointSizeMax", kFloat, nullptr},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, "IndexedVertexBlendEnable", kBool, nullptr},
    {D3DRS_COLORWRITEENABLE, "ColorWriteEnable", kBool, nullptr},
    {D3DRS_TWEENFACTOR, "TweenFactor", kFloat, nullptr},
    {D3DRS_BLENDOP, "BlendOp", kTable, kBlendOp},
};

// The whole list is written once for each texture stage, in this order. State numbers here are a
// separate range from the render states, and the same number can mean something different in each
// list, so a lookup must use the matching one.
const StateInfo kStageStates[] = {
    {D3DTSS_COLOROP, "ColorOp", kTable, kTextureOp},
    {D3DTSS_COLORARG1, "ColorArg1", kTable, kTextureArg},
    {D3DTSS_COLORARG2, "ColorArg2", kTable, kTextureArg},
    {D3DTSS_ALPHAOP, "AlphaOp", kTable, kTextureOp},
    {D3DTSS_ALPHAARG1, "AlphaArg1", kTable, kTextureArg},
    {D3DTSS_ALPHAARG2, "AlphaArg2", kTable, kTextureArg},
    {D3DTSS_BUMPENVMAT00, "BumpenvMat00", kFloat, nullptr},
    {D3DTSS_BUMPENVMAT01, "BumpenvMat01", kFloat, nullptr},
    {D3DTSS_BUMPENVMAT10, "BumpenvMat10", kFloat, nullptr},
    {D3DTSS_BUMPENVMAT11, "BumpenvMat11", kFloat, nullptr},
    {D3DTSS_TEXCOORDINDEX, "TexcoordIndex", kHex, nullptr},
    {D3DTSS_BUMPENVLSCALE, "BumpenvScale", kFloat, nullptr},
    {D3DTSS_BUMPENVLOFFSET, "BumpenvLoffSet", kFloat, nullptr},
    {D3DTSS_TEXTURETRANSFORMFLAGS, "TextureTransformFlags", kTable, kTransformFlags},
    {D3DTSS_COLORARG0, "ColorArg0", kTable, kTextureArg},
    {D3DTSS_ALPHAARG0, "AlphaArg0", kTable, kTextureArg},
    {D3DTSS_RESULTARG, "ResultArg", kTable, kTextureArg},
};

// Taking the array by reference lets the compiler supply its length, so rows can be added without
// keeping a count. The scan is linear, and null means the state is not listed. A returned pointer
// refers to the constant array and stays valid.
template <size_t N>
const StateInfo* Find(const StateInfo (&list)[N], DWORD state) {
  for (const StateInfo& info : list)
    if (info.state == state) return &info;
  return nullptr;
}

// Gives the state number in decimal, for example "Undefined: 5". The longest result is 11
// characters plus 10 digits and the terminator, which fits the buffer.
std::string Undefined(DWORD state) {
  char text[32];
  std::snprintf(text, sizeof(text), "Undefined: %u", static_cast<unsigned>(state));
  return text;
}

// Turns the raw DWORD into text according to the row's kind. Any nonzero value of a kBool state
// reads "True", and a table value without a row gives an empty text, so its line in the dump ends
// after the equals sign.
std::string ValueText(const StateInfo& info, DWORD value) {
  char text[64];
  switch (info.kind) {
    case kBool:
      return value ? "True" : "False";
    case kHex:
      std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(value));
      return text;
    case kFloat: {
      float f;
      // Direct3D passes float states as their bit pattern inside a DWORD, so the bits are copied
      // and not converted: 0x3f800000 becomes "1.000000", where a numeric cast would give
      // 1065353216. Even the largest float needs only 47 characters with its sign and six
      // decimals, so the buffer holds it.
      std::memcpy(&f, &value, sizeof(f));
      std::snprintf(text, sizeof(text), "%f", static_cast<double>(f));
      return text;
    }
    case kTable:
      for (Table entry = info.table; entry->text; ++entry)
        if (entry->value == value) return entry->text;
      return std::string();
  }
  // Reached only if kind holds something outside the four enumerators.
  return std::string();
}

template <size_t N>
std::string NameIn(const StateInfo (&list)[N], DWORD state) {
  const StateInfo* info = Find(list, state);
  return info ? info->name : Undefined(state);
}

// For an unlisted state the result names the state number and the value is dropped, so the name
// and the value text of such a state are the same string.
template <size_t N>
std::string TextIn(const StateInfo (&list)[N], DWORD state, DWORD value) {
  const StateInfo* info = Find(list, state);
  return info ? ValueText(*info, value) : Undefined(state);
}

// The folder comes without a trailing separator, so name has to begin with a backslash. The
// sharing mode lets other programs read the file while it is being written but not write to it. A
// failed open returns null, which callers must check.
std::FILE* OpenIn(const std::string& folder, const char* name, const char* mode) {
  return _fsopen((folder + name).c_str(), mode, _SH_DENYWR);
}

// Writes one text line per matrix row, each number followed by a space. Direct3D uses row vectors,
// so the translation of a world matrix appears in the fourth line.
void WriteMatrix(std::FILE* file, const D3DXMATRIX& m) {
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column)
      std::fprintf(file, "%f ", static_cast<double>(m.m[row][column]));
    std::fprintf(file, "\n");
  }
}

void WriteColor(std::FILE* file, const char* label, const D3DCOLORVALUE& c) {
  std::fprintf(file, "%s: R:%f G:%f B:%f A:%f\n", label, static_cast<double>(c.r), static_cast<double>(c.g),
               static_cast<double>(c.b), static_cast<double>(c.a));
}

// Takes over the caller's reference to the surface and releases it whether or not the save
// succeeded, so the caller must not use the pointer afterwards. The null palette and rectangle
// arguments make D3DX save the entire surface.
void SaveSurface(const std::string& path, IDirect3DSurface9* surface) {
  if (!surface) return;
  D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, surface, nullptr, nullptr);
  surface->Release();
}

void WriteTextures(IDirect3DDevice9* device, const std::string& folder) {
  // The order has to match D3DCUBEMAP_FACES, which runs from positive x at 0 to negative z at 5,
  // because the same index picks both the face and its name.
  static const char* const kFaces[6] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};
  char name[64];
  for (DWORD stage = 0; stage < 8; ++stage) {
    IDirect3DBaseTexture9* texture = nullptr;
    // An empty stage reports success with a null texture, so both conditions are checked. There is
    // no reference to give back in either case.
    if (FAILED(device->GetTexture(stage, &texture)) || !texture) continue;
    const DWORD levels = texture->GetLevelCount();
    // The reported type decides which interface the base pointer may be cast to. A texture that is
    // neither flat nor cube, such as a volume texture, gets no file and is just released.
    if (texture->GetType() == D3DRTYPE_TEXTURE) {
      IDirect3DTexture9* flat = static_cast<IDirect3DTexture9*>(texture);
      for (DWORD level = 0; level < levels; ++level) {
        IDirect3DSurface9* surface = nullptr;
        if (FAILED(flat->GetSurfaceLevel(level, &surface))) continue;
        // The name carries the stage and then the mip level, so level 3 of stage 0 becomes
        // Texture_0_3.bmp. Cube textures put the face between the two, as in Texture_0_NegY_3.bmp.
        std::snprintf(name, sizeof(name), "\\Texture_%u_%u.bmp", static_cast<unsigned>(stage),
                      static_cast<unsigned>(level));
        SaveSurface(folder + name, surface);
      }
    } else if (texture->GetType() == D3DRTYPE_CUBETEXTURE) {
      IDirect3DCubeTexture9* cube = static_cast<IDirect3DCubeTexture9*>(texture);
      for (DWORD level = 0; level < levels; ++level)
        for (int face = 0; face < 6; ++face) {
          IDirect3DSurface9* surface = nullptr;
          if (FAILED(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &surface))) continue;
          std::snprintf(name, sizeof(name), "\\Texture_%u_%s_%u.bmp", static_cast<unsigned>(stage),
                        kFaces[face], static_cast<unsigned>(level));
          SaveSurface(folder + name, surface);
        }
    }
    // GetTexture added a reference for this call. Without the release, each dump would leave the
    // texture with one more reference and it could not be freed.
    texture->Release();
  }
}

// An address as the Windows runtime's "%p" writes it: all its hexadecimal digits, upper case, no "0x"
// (the C library here writes "(nil)" for null and adds its own "0x").
std::string PointerText(const void* pointer) {
  char text[32];
  // The star takes the field width from the int argument, two digits per byte of a pointer. In a
  // 32-bit build the address 0x12AB becomes "000012AB", and null becomes eight zeros.
  std::snprintf(text, sizeof(text), "%0*llX", static_cast<int>(2 * sizeof(pointer)),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
  return text;
}

}  // namespace

std::string GetRenderStateName(DWORD state) {
  return NameIn(kRenderStates, state);
}

std::string GetRenderStateValueText(DWORD state, DWORD value) {
  return TextIn(kRenderStates, state, value);
}

std::string GetTextureStageStateName(DWORD state) {
  return NameIn(kStageStates, state);
}

std::string GetTextureStageStateValueText(DWORD state, DWORD value) {
  return TextIn(kStageStates, state, value);
}

// Builds one folder name from the owner's name and the two numbers. Characters that Windows does
// not allow in file names become underscores, one for one, so the length of the owner part does
// not change. The numbers are padded to two digits but not cut: mesh 3, pass 12 gives
// "_Mesh03_Pass12", and mesh 100 keeps its three digits.
std::string MakeRenderInformationFolder(const std::string& owner, unsigned mesh, unsigned pass) {
  std::string safe = owner;
  for (size_t i = 0; i < safe.size(); ++i) {
    // Going through unsigned char keeps bytes above 127 from turning negative where char is
    // signed; they would otherwise pass the test for control characters and be replaced.
    const unsigned char c = static_cast<unsigned char>(safe[i]);
    // Every dot of a run is replaced, while a single dot is kept. The look back uses owner because
    // safe[i - 1] may already be an underscore: in "a..b" the first dot sees the next one, the
    // second sees the first in owner, and the result is "a__b".
    const bool dotRun =
        c == '.' && ((i + 1 < safe.size() && safe[i + 1] == '.') || (i > 0 && owner[i - 1] == '.'));
    // The test for control characters has to come first: strchr also matches the terminating zero
    // of its list, and c < 32 has already dealt with a zero byte by then.
    if (c < 32 || std::strchr("\\/:*?\"<>|", c) || dotRun) safe[i] = '_';
  }
  char suffix[48];
  std::snprintf(suffix, sizeof(suffix), "_Mesh%02u_Pass%02u", mesh, pass);
  return safe + suffix;
}

// Reads the device as it stands at the moment of the call, so the pass's states, textures and
// shaders must already be set. Each file is opened and written on its own, and one that cannot be
// opened is skipped without stopping the rest.
void WriteRenderInformation(const std::string& folder) {
  CRenderManager* manager = CRenderManager::GetInstance();
  IDirect3DDevice9* device = manager->m_pDevice;
  if (!device) return;
  // The result is not checked because a folder that already exists is fine, and its text files are
  // then overwritten. Only the last path component is created, so the parent must exist; otherwise
  // the opens below fail and write nothing.
  CreateDirectoryA(folder.c_str(), nullptr);

  if (std::FILE* file = OpenIn(folder, "\\RenderStates.txt", "wt")) {
    for (const StateInfo& info : kRenderStates) {
      // Starting from zero gives a defined value to print if the device refuses the query.
      DWORD value = 0;
      device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(info.state), &value);
      std::fprintf(file, "%s = %s\n", info.name, ValueText(info, value).c_str());
    }
    std::fclose(file);
  }
  if (std::FILE* file = OpenIn(folder, "\\TextureStageStates.txt", "wt")) {
    for (DWORD stage = 0; stage < 8; ++stage) {
      std::fprintf(file, "Stage: %u\n", static_cast<unsigned>(stage));
      for (const StateInfo& info : kStageStates) {
        DWORD value = 0;
        device->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(info.state), &value);
        std::fprintf(file, "\t%s = %s\n", info.name, ValueText(info, value).c_str());
      }
    }
    std::fclose(file);
  }
  if (std::FILE* file = OpenIn(folder, "\\Matrices.txt", "wt")) {
    std::fprintf(file, "World:\n");
    // The matrices come from the render manager and not from the device, and each returned pointer
    // is dereferenced directly, so GetTransform must give a matrix for all the states asked for
    // here.
    WriteMatrix(file, *manager->GetTransform(D3DTS_WORLD));
    std::fprintf(file, "View:\n");
    WriteMatrix(file, *manager->GetTransform(D3DTS_VIEW));
    std::fprintf(file, "Projections:\n");
    WriteMatrix(file, *manager->GetTransform(D3DTS_PROJECTION));
    for (int i = 0; i < 8; ++i) {
      std::fprintf(file, "Texture%02i:\n", i);
      // The eight texture transform states have consecutive numbers, so adding the index to
      // D3DTS_TEXTURE0 reaches each of them.
      WriteMatrix(file, *manager->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + i)));
    }
    std::fclose(file);
  }
  WriteTextures(device, folder);
  if (std::FILE* file = OpenIn(folder, "\\Material.txt", "wt")) {
    D3DMATERIAL9 material{};
    device->GetMaterial(&material);
    WriteColor(file, "Ambient", material.Ambient);
    WriteColor(file, "Diffuse", material.Diffuse);
    WriteColor(file, "Emissive", material.Emissive);
    WriteColor(file, "Specular", material.Specular);
    std::fprintf(file, "Power: %f\n", static_cast<double>(material.Power));
    std::fclose(file);
  }
  if (std::FILE* file = OpenIn(folder, "\\Shaders.txt", "wt")) {
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    // Both getters add a reference to the shader they return, which is given back once the address
    // is written. A null pointer means that no shader is set, and its address is written as zeros.
    device->GetVertexShader(&vertexShader);
    device->GetPixelShader(&pixelShader);
    std::fprintf(file, "VertexShader: 0x%s\n", PointerText(vertexShader).c_str());
    std::fprintf(file, "PixelShader: 0x%s\n", PointerText(pixelShader).c_str());
    if (vertexShader) vertexShader->Release();
    if (pixelShader) pixelShader->Release();
    std::fclose(file);
  }
}
