/*
 * Turns the words of effect text into the numbers Direct3D 9 expects for states, state values,
 * transforms, vertex declarations and shader constants. Lookups go through static tables with
 * upper-case keys, so case in the text does not matter. A state is parsed in two steps: the name
 * gives a state number, and that number selects how the value text is read. A failed lookup
 * appends the accepted words to the caller's expected string and returns a default that can also
 * be a valid result. Callers should therefore pass in an empty string and check whether it was
 * filled.
 */
#include "EffectParserHelpers.h"

#include <Engine/Graphics/EffectNames.h>
#include <Engine/Utils/MathUtils.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// Keys must be written in upper case, because FindName converts the text before it searches. The
// map is sorted by name, which also fixes the order of the names in messages.
typedef std::map<std::string, DWORD> NameTable;

// Changes only ASCII a to z, independent of the locale; other bytes pass through as they are.
std::string Upper(const std::string& text) {
  std::string copy = text;
  for (char& c : copy) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return copy;
}

// Names come out alphabetically, not by value: the texture arguments start with "CURRENT,
// DIFFUSE", although DIFFUSE is 0 and CURRENT is 1.
std::string JoinNames(const NameTable& table) {
  std::string names;
  for (const auto& entry : table) {
    if (!names.empty()) names += ", ";
    names += entry.first;
  }
  return names;
}

// Success is reported apart from the value, because 0 is a real entry in several tables. On a miss
// *value is left untouched.
bool FindName(const NameTable& table, const std::string& text, DWORD* value) {
  auto it = table.find(Upper(text));
  if (it == table.end()) return false;
  *value = it->second;
  return true;
}

// A miss returns 0, which for a table such as the texture arguments equals a valid entry
// (DIFFUSE). Only the text added to expected tells the two apart.
DWORD LookupName(const NameTable& table, const std::string& text, std::string& expected) {
  DWORD value = 0;
  if (FindName(table, text, &value)) return value;
  expected += JoinNames(table);
  return 0;
}

// ---- Value kinds
// --------------------------------------------------------------------------------------------

enum ValueKind {
  kTextureOp,
  kTextureArg,
  kCoordIndex,
  kTransformFlags,
  // kFloat, kInteger and kBool have no name table; ReadValue handles them itself.
  kFloat,
  kInteger,
  kAddress,
  kFilter,
  kZBuffer,
  kFill,
  kShade,
  kBool,
  kBlend,
  kCull,
  kCompare,
  kFogMode,
  kStencilOp,
  kMaterialSource,
  kVertexBlend,
  kPatchEdge,
  kDebugMonitor,
  kBlendOp,
};

// The tables are built on the first call and live until the program ends, so the returned
// references stay valid.
const NameTable& ValueTable(ValueKind kind) {
  // The numbers are those of the Direct3D 9 enumerations and go to the device unchanged, so they
  // cannot be renumbered.
  static const NameTable textureOps = {
      {"DISABLE", 1},
      {"SELECTARG1", 2},
      {"SELECTARG2", 3},
      {"MODULATE", 4},
      {"MODULATE2X", 5},
      {"MODULATE4X", 6},
      {"ADD", 7},
      {"ADDSIGNED", 8},
      {"ADDSIGNED2X", 9},
      {"SUBTRACT", 10},
      {"ADDSMOOTH", 11},
      {"BLENDDIFFUSEALPHA", 12},
      {"BLENDTEXTUREALPHA", 13},
      {"BLENDFACTORALPHA", 14},
      {"BLENDTEXTUREALPHAPM", 15},
      {"BLENDCURRENTALPHA", 16},
      {"PREMODULATE", 17},
      {"MODULATEALPHAADDCOLOR", 18},
      {"MODULATECOLORADDALPHA", 19},
      {"MODULATEINVALPHAADDCOLOR", 20},
      {"MODULATEINVCOLORADDALPHA", 21},
      {"BUMPENVMAP", 22},
      {"BUMPENVMAPLUMINANCE", 23},
      {"DOTPRODUCT3", 24},
      {"MULTIPLYADD", 25},
      {"LERP", 26},
  };
  static const NameTable textureArgs = {
      {"DIFFUSE", 0},  {"CURRENT", 1}, {"TEXTURE", 2},     {"TFACTOR", 3},
      {"SPECULAR", 4}, {"TEMP", 5},    {"SELECTMASK", 15},
  };
  // These are flags in the upper 16 bits; the lower 16 hold the index of a coordinate set. A name
  // alone means set 0, while camera-space normals with set 1 have to be written as the number
  // 0x10001.
  static const NameTable coordIndex = {
      {"CAMERASPACENORMAL", 0x10000},
      {"CAMERASPACEPOSITION", 0x20000},
      {"CAMERASPACEREFLECTIONVECTOR", 0x30000},
  };
  // The lookup does not split text at the bar, so each combination is a key of its own:
  // COUNT3|PROJECTED is 3 + 256 = 259. The reverse order or blanks around the bar are not found.
  static const NameTable transformFlags = {
      {"DISABLE", 0},
      {"COUNT1", 1},
      {"COUNT2", 2},
      {"COUNT3", 3},
      {"COUNT4", 4},
      {"PROJECTED", 256},
      {"COUNT1|PROJECTED", 257},
      {"COUNT2|PROJECTED", 258},
      {"COUNT3|PROJECTED", 259},
      {"COUNT4|PROJECTED", 260},
  };
  static const NameTable address = {
      {"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5}};
  static const NameTable filter = {{"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3}};
  // Depth buffering has a third mode, USEW, so it needs a table instead of kBool.
  static const NameTable zbuffer = {{"FALSE", 0}, {"TRUE", 1}, {"USEW", 2}};
  static const NameTable fill = {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}};
  static const NameTable shade = {{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}};
  static const NameTable blend = {
      {"ZERO", 1},
      {"ONE", 2},
      {"SRCCOLOR", 3},
      {"INVSRCCOLOR", 4},
      {"SRCALPHA", 5},
      {"INVSRCALPHA", 6},
      {"DESTALPHA", 7},
      {"INVDESTALPHA", 8},
      {"DESTCOLOR", 9},
      {"INVDESTCOLOR", 10},
      {"SRCALPHASAT", 11},
      {"BOTHSRCALPHA", 12},
      {"BOTHINVSRCALPHA", 13},
  };
  // NONE is 1 here, while the filter and fog tables have NONE as 0; the same word can differ from
  // kind to kind.
  static const NameTable cull = {{"NONE", 1}, {"CW", 2}, {"CCW", 3}};
  static const NameTable compare = {
      {"NEVER", 1},   {"LESS", 2},     {"EQUAL", 3},        {"LESSEQUAL", 4},
      {"GREATER", 5}, {"NOTEQUAL", 6}, {"GREATEREQUAL", 7}, {"ALWAYS", 8},
  };
  static const NameTable fogMode = {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}};
  static const NameTable stencilOp = {
      {"KEEP", 1},    {"ZERO", 2},   {"REPLACE", 3}, {"INCRSAT", 4},
      {"DECRSAT", 5}, {"INVERT", 6}, {"INCR", 7},    {"DECR", 8},
  };
  static const NameTable materialSource = {{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}};
  // The numbers are not in step with the weights: 0WEIGHTS is 256, not 0, which means DISABLE.
  static const NameTable vertexBlend = {
      {"DISABLE", 0}, {"1WEIGHTS", 1}, {"2WEIGHTS", 2}, {"3WEIGHTS", 3}, {"TWEENING", 255}, {"0WEIGHTS", 256},
  };
  static const NameTable patchEdge = {{"DISCRETE", 0}, {"CONTINUOUS", 1}};
  // The reverse of a boolean: ENABLE is 0 and DISABLE is 1.
  static const NameTable debugMonitor = {{"ENABLE", 0}, {"DISABLE", 1}};
  static const NameTable blendOp = {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}};
  // An empty table for kinds without names. It is static because the function returns a reference.
  static const NameTable none;
  switch (kind) {
    case kTextureOp:
      return textureOps;
    case kTextureArg:
      return textureArgs;
    case kCoordIndex:
      return coordIndex;
    case kTransformFlags:
      return transformFlags;
    case kAddress:
      return address;
    case kFilter:
      return filter;
    case kZBuffer:
      return zbuffer;
    case kFill:
      return fill;
    case kShade:
      return shade;
    case kBlend:
      return blend;
    case kCull:
      return cull;
    case kCompare:
      return compare;
    case kFogMode:
      return fogMode;
    case kStencilOp:
      return stencilOp;
    case kMaterialSource:
      return materialSource;
    case kVertexBlend:
      return vertexBlend;
    case kPatchEdge:
      return patchEdge;
    case kDebugMonitor:
      return debugMonitor;
    case kBlendOp:
      return blendOp;
    default:
      return none;
  }
}

// The detour through int keeps the low 32 bits: "0xFF808080" comes back as 0xFF808080, and "-1"
// becomes 0xFFFFFFFF. A null expected means that no message is wanted.
DWORD ReadIntegerValue(const std::string& text, std::string* expected) {
  int value = 0;
  if (ReadInt(text.c_str(), &value)) return static_cast<DWORD>(value);
  if (expected) *expected += "dec or hex number";
  return 0;
}

// Each failing branch adds what it would have accepted to expected and returns 0.
DWORD ReadValue(ValueKind kind, const std::string& text, std::string& expected) {
  switch (kind) {
    case kInteger:
      return ReadIntegerValue(text, &expected);
    case kFloat: {
      float f = 0;
      if (!ReadFloat(text.c_str(), &f)) {
        expected += "float number";
        return 0;
      }
      // Direct3D takes float states as the bit pattern of the float in a DWORD, 1.0 being
      // 0x3F800000. A plain cast to DWORD would pass 1 instead.
      return FloatBits(f);
    }
    case kBool: {
      // Only the two words are accepted; "1" and "0" are errors here.
      const std::string upper = Upper(text);
      if (upper == "FALSE") return 0;
      if (upper == "TRUE") return 1;
      expected += "TRUE or FALSE";
      return 0;
    }
    case kCoordIndex: {
      int value = 0;
      // A number is tried first. None of the names starts with a digit, so a name fails this test
      // and goes on to the table.
      if (ReadInt(text.c_str(), &value)) return static_cast<DWORD>(value);
      DWORD named = 0;
      if (FindName(ValueTable(kCoordIndex), text, &named)) return named;
      expected += "Dec or Hex number or " + JoinNames(ValueTable(kCoordIndex));
      return 0;
    }
    default:
      return LookupName(ValueTable(kind), text, expected);
  }
}

// ---- State tables
// -------------------------------------------------------------------------------------------

struct StateInfo {
  // The number Direct3D uses for the state; kind tells ReadValue how to read the text given for
  // it.
  DWORD state;
  ValueKind kind;
};
typedef std::map<std::string, StateInfo> StateTable;

// Each row ties a name to its state and the kind of its value. COLOROP with the value "modulate",
// for example, is read through the texture operations and gives 4.
const StateTable& TextureStageStates() {
  static const StateTable table = {
      {"COLOROP", {D3DTSS_COLOROP, kTextureOp}},
      {"COLORARG1", {D3DTSS_COLORARG1, kTextureArg}},
      {"COLORARG2", {D3DTSS_COLORARG2, kTextureArg}},
      {"ALPHAOP", {D3DTSS_ALPHAOP, kTextureOp}},
      {"ALPHAARG1", {D3DTSS_ALPHAARG1, kTextureArg}},
      {"ALPHAARG2", {D3DTSS_ALPHAARG2, kTextureArg}},
      {"BUMPENVMAT00", {D3DTSS_BUMPENVMAT00, kFloat}},
      {"BUMPENVMAT01", {D3DTSS_BUMPENVMAT01, kFloat}},
      {"BUMPENVMAT10", {D3DTSS_BUMPENVMAT10, kFloat}},
      {"BUMPENVMAT11", {D3DTSS_BUMPENVMAT11, kFloat}},
      {"TEXCOORDINDEX", {D3DTSS_TEXCOORDINDEX, kCoordIndex}},
      {"BUMPENVLSCALE", {D3DTSS_BUMPENVLSCALE, kFloat}},
      {"BUMPENVLOFFSET", {D3DTSS_BUMPENVLOFFSET, kFloat}},
      {"TEXTURETRANSFORMFLAGS", {D3DTSS_TEXTURETRANSFORMFLAGS, kTransformFlags}},
      {"COLORARG0", {D3DTSS_COLORARG0, kTextureArg}},
      {"ALPHAARG0", {D3DTSS_ALPHAARG0, kTextureArg}},
      {"RESULTARG", {D3DTSS_RESULTARG, kTextureArg}},
  };
  return table;
}

// BORDERCOLOR is read as a number such as 0xFF808080, while MIPMAPLODBIAS is a float and is passed
// on as its bits.
const StateTable& SamplerStates() {
  static const StateTable table = {
      {"ADDRESSU", {D3DSAMP_ADDRESSU, kAddress}},       {"ADDRESSV", {D3DSAMP_ADDRESSV, kAddress}},
      {"ADDRESSW", {D3DSAMP_ADDRESSW, kAddress}},       {"BORDERCOLOR", {D3DSAMP_BORDERCOLOR, kInteger}},
      {"MAGFILTER", {D3DSAMP_MAGFILTER, kFilter}},      {"MINFILTER", {D3DSAMP_MINFILTER, kFilter}},
      {"MIPFILTER", {D3DSAMP_MIPFILTER, kFilter}},      {"MIPMAPLODBIAS", {D3DSAMP_MIPMAPLODBIAS, kFloat}},
      {"MAXMIPLEVEL", {D3DSAMP_MAXMIPLEVEL, kInteger}}, {"MAXANISOTROPY", {D3DSAMP_MAXANISOTROPY, kInteger}},
  };
  return table;
}

// Names are written without underscores, even where the Direct3D constant has one: POINTSIZEMIN
// stands for D3DRS_POINTSIZE_MIN. A new state needs the right kind here, since the value parser
// relies on it alone.
const StateTable& RenderStates() {
  static const StateTable table = {
      {"ZENABLE", {D3DRS_ZENABLE, kZBuffer}},
      {"FILLMODE", {D3DRS_FILLMODE, kFill}},
      {"SHADEMODE", {D3DRS_SHADEMODE, kShade}},
      {"ZWRITEENABLE", {D3DRS_ZWRITEENABLE, kBool}},
      {"ALPHATESTENABLE", {D3DRS_ALPHATESTENABLE, kBool}},
      {"LASTPIXEL", {D3DRS_LASTPIXEL, kBool}},
      {"DITHERENABLE", {D3DRS_DITHERENABLE, kBool}},
      {"ALPHABLENDENABLE", {D3DRS_ALPHABLENDENABLE, kBool}},
      {"FOGENABLE", {D3DRS_FOGENABLE, kBool}},
      {"SPECULARENABLE", {D3DRS_SPECULARENABLE, kBool}},
      {"RANGEFOGENABLE", {D3DRS_RANGEFOGENABLE, kBool}},
      {"STENCILENABLE", {D3DRS_STENCILENABLE, kBool}},
      {"CLIPPING", {D3DRS_CLIPPING, kBool}},
      {"LIGHTING", {D3DRS_LIGHTING, kBool}},
      {"COLORVERTEX", {D3DRS_COLORVERTEX, kBool}},
      {"LOCALVIEWER", {D3DRS_LOCALVIEWER, kBool}},
      {"NORMALIZENORMALS", {D3DRS_NORMALIZENORMALS, kBool}},
      {"POINTSPRITEENABLE", {D3DRS_POINTSPRITEENABLE, kBool}},
      {"POINTSCALEENABLE", {D3DRS_POINTSCALEENABLE, kBool}},
      {"MULTISAMPLEANTIALIAS", {D3DRS_MULTISAMPLEANTIALIAS, kBool}},
      {"INDEXEDVERTEXBLENDENABLE", {D3DRS_INDEXEDVERTEXBLENDENABLE, kBool}},
      {"SRCBLEND", {D3DRS_SRCBLEND, kBlend}},
      {"DESTBLEND", {D3DRS_DESTBLEND, kBlend}},
      {"CULLMODE", {D3DRS_CULLMODE, kCull}},
      {"ZFUNC", {D3DRS_ZFUNC, kCompare}},
      {"ALPHAFUNC", {D3DRS_ALPHAFUNC, kCompare}},
      {"STENCILFUNC", {D3DRS_STENCILFUNC, kCompare}},
      {"ALPHAREF", {D3DRS_ALPHAREF, kInteger}},
      {"FOGCOLOR", {D3DRS_FOGCOLOR, kInteger}},
      {"STENCILREF", {D3DRS_STENCILREF, kInteger}},
      {"STENCILMASK", {D3DRS_STENCILMASK, kInteger}},
      {"STENCILWRITEMASK", {D3DRS_STENCILWRITEMASK, kInteger}},
      {"TEXTUREFACTOR", {D3DRS_TEXTUREFACTOR, kInteger}},
      {"WRAP0", {D3DRS_WRAP0, kInteger}},
      {"WRAP1", {D3DRS_WRAP1, kInteger}},
      {"WRAP2", {D3DRS_WRAP2, kInteger}},
      {"WRAP3", {D3DRS_WRAP3, kInteger}},
      {"WRAP4", {D3DRS_WRAP4, kInteger}},
      {"WRAP5", {D3DRS_WRAP5, kInteger}},
      {"WRAP6", {D3DRS_WRAP6, kInteger}},
      {"WRAP7", {D3DRS_WRAP7, kInteger}},
      {"AMBIENT", {D3DRS_AMBIENT, kInteger}},
      {"CLIPPLANEENABLE", {D3DRS_CLIPPLANEENABLE, kInteger}},
      {"MULTISAMPLEMASK", {D3DRS_MULTISAMPLEMASK, kInteger}},
      {"COLORWRITEENABLE", {D3DRS_COLORWRITEENABLE, kInteger}},
      {"FOGTABLEMODE", {D3DRS_FOGTABLEMODE, kFogMode}},
      {"FOGVERTEXMODE", {D3DRS_FOGVERTEXMODE, kFogMode}},
      {"FOGSTART", {D3DRS_FOGSTART, kFloat}},
      {"FOGEND", {D3DRS_FOGEND, kFloat}},
      {"FOGDENSITY", {D3DRS_FOGDENSITY, kFloat}},
      {"DEPTHBIAS", {D3DRS_DEPTHBIAS, kFloat}},
      {"POINTSIZE", {D3DRS_POINTSIZE, kFloat}},
      {"POINTSIZEMIN", {D3DRS_POINTSIZE_MIN, kFloat}},
      {"POINTSCALEA", {D3DRS_POINTSCALE_A, kFloat}},
      {"POINTSCALEB", {D3DRS_POINTSCALE_B, kFloat}},
      {"POINTSCALEC", {D3DRS_POINTSCALE_C, kFloat}},
      {"POINTSIZEMAX", {D3DRS_POINTSIZE_MAX, kFloat}},
      {"TWEENFACTOR", {D3DRS_TWEENFACTOR, kFloat}},
      {"STENCILFAIL", {D3DRS_STENCILFAIL, kStencilOp}},
      {"STENCILZFAIL", {D3DRS_STENCILZFAIL, kStencilOp}},
      {"STENCILPASS", {D3DRS_STENCILPASS, kStencilOp}},
      {"DIFFUSEMATERIALSOURCE", {D3DRS_DIFFUSEMATERIALSOURCE, kMaterialSource}},
      {"SPECULARMATERIALSOURCE", {D3DRS_SPECULARMATERIALSOURCE, kMaterialSource}},
      {"AMBIENTMATERIALSOURCE", {D3DRS_AMBIENTMATERIALSOURCE, kMaterialSource}},
      {"EMISSIVEMATERIALSOURCE", {D3DRS_EMISSIVEMATERIALSOURCE, kMaterialSource}},
      {"VERTEXBLEND", {D3DRS_VERTEXBLEND, kVertexBlend}},
      {"PATCHEDGESTYLE", {D3DRS_PATCHEDGESTYLE, kPatchEdge}},
      {"DEBUGMONITORTOKEN", {D3DRS_DEBUGMONITORTOKEN, kDebugMonitor}},
      {"BLENDOP", {D3DRS_BLENDOP, kBlendOp}},
  };
  return table;
}

std::string JoinStates(const StateTable& table) {
  std::string names;
  for (const auto& entry : table) {
    if (!names.empty()) names += ", ";
    names += entry.first;
  }
  return names;
}

// No state in these tables is numbered 0, so a result of 0 marks an unknown name.
DWORD LookupState(const StateTable& table, const std::string& name, std::string& expected) {
  auto it = table.find(Upper(name));
  if (it != table.end()) return it->second.state;
  expected += JoinStates(table);
  return 0;
}

// The value kind of a state number; states outside the table read as integers.
ValueKind KindOfState(const StateTable& table, DWORD state) {
  // The table is keyed by name, so finding a state by its number takes a scan. Numbers do not
  // repeat within a table, so the first hit is the only one.
  for (const auto& entry : table) {
    if (entry.second.state == state) return entry.second.kind;
  }
  // This also covers the 0 that LookupState returns for an unknown name; its value is then read as
  // an integer.
  return kInteger;
}

// Texture matrices are numbered 16 + n, so TEXTURE3 is 19. A world matrix has no name here and
// counts as unknown.
const NameTable& Transforms() {
  static const NameTable table = {
      {"VIEW", 2},      {"PROJECTION", 3}, {"TEXTURE0", 16}, {"TEXTURE1", 17}, {"TEXTURE2", 18},
      {"TEXTURE3", 19}, {"TEXTURE4", 20},  {"TEXTURE5", 21}, {"TEXTURE6", 22}, {"TEXTURE7", 23},
  };
  return table;
}

// The numbers also index the size list in GetDeclarationTypeSize, so a new type has to be added in
// both places.
const NameTable& DeclarationTypes() {
  static const NameTable table = {
      {"FLOAT1", 0}, {"FLOAT2", 1}, {"FLOAT3", 2}, {"FLOAT4", 3},
      {"COLOR", 4},  {"UBYTE4", 5}, {"SHORT2", 6}, {"SHORT4", 7},
  };
  return table;
}

// The numbers follow D3DDECLUSAGE. The gaps at 4, 8 and 9 are usages that have no name here.
const NameTable& DeclarationUsages() {
  static const NameTable table = {
      {"POSITION", 0}, {"BLENDWEIGHT", 1}, {"BLENDINDICES", 2}, {"NORMAL", 3},
      {"TEXCOORD", 5}, {"TANGENT", 6},     {"BINORMAL", 7},     {"COLOR", 10},
  };
  return table;
}

}  // namespace

// ---- Number readers
// -----------------------------------------------------------------------------------------

bool ReadInt(const char* text, int* value) {
  if (!text) return false;
  char* end = nullptr;
  errno = 0;
  // Read as 64 bits because 0xFF808080 does not fit in an int. Base 0 accepts decimal, hex with
  // 0x, and octal with a leading 0.
  long long v = std::strtoll(text, &end, 0);
  // Without any digits nothing is stored, so the caller's value keeps what it had.
  if (end == text) return false;
  // Stored as the C conversion stores it in an int: the low 32 bits (0xFF808080 stays a colour).
  if (v > static_cast<long long>(UINT_MAX)) v = UINT_MAX;
  // Values outside the range are clamped before the conversion: 5000000000 first becomes UINT_MAX
  // and is then stored as -1.
  if (v < INT_MIN) v = INT_MIN;
  *value = static_cast<int>(static_cast<unsigned>(v));
  return true;
}

bool ReadUnsigned(const char* text, unsigned* value) {
  if (!text) return false;
  char* end = nullptr;
  errno = 0;
  // Base 10 only: "010" is 10 here, while ReadInt takes it as octal 8.
  long long v = std::strtoll(text, &end, 10);
  if (end == text) return false;
  // Clamping keeps large numbers large: 5000000000 becomes 4294967295, where cutting to 32 bits
  // would give 705032704.
  if (v > static_cast<long long>(UINT_MAX)) v = UINT_MAX;
  if (v < -static_cast<long long>(UINT_MAX)) v = -static_cast<long long>(UINT_MAX);
  *value = static_cast<unsigned>(v);  // a negative number wraps, as the C conversion does
  return true;
}

bool ReadFloat(const char* text, float* value) {
  if (!text) return false;
  char* end = nullptr;
  float v = std::strtof(text, &end);
  // As in the integer readers, text without a number returns false and leaves *value alone. A
  // number too large for a float still counts as read and is stored as infinity.
  if (end == text) return false;
  *value = v;
  return true;
}

// ---- Lookups
// ------------------------------------------------------------------------------------------------

DWORD ParseTextureStageStateName(const std::string& name, std::string& expected) {
  return LookupState(TextureStageStates(), name, expected);
}

// The state has to come from ParseTextureStageStateName, because numbers of sampler or render
// states overlap with these and would select the wrong kind.
DWORD ParseTextureStageStateValue(DWORD state, const std::string& value, std::string& expected) {
  return ReadValue(KindOfState(TextureStageStates(), state), value, expected);
}

DWORD ParseSamplerStateName(const std::string& name, std::string& expected) {
  return LookupState(SamplerStates(), name, expected);
}

DWORD ParseSamplerStateValue(DWORD state, const std::string& value, std::string& expected) {
  return ReadValue(KindOfState(SamplerStates(), state), value, expected);
}

DWORD ParseRenderStateName(const std::string& name, std::string& expected) {
  return LookupState(RenderStates(), name, expected);
}

// The value comes before the state here, the other way round than in the texture stage and sampler
// versions.
DWORD ParseRenderStateValue(const std::string& value, DWORD state, std::string& expected) {
  return ReadValue(KindOfState(RenderStates(), state), value, expected);
}

// No transform in the table is numbered 0, so 0 can only mean an unknown name.
DWORD ParseTransformName(const std::string& name, std::string& expected) {
  return LookupName(Transforms(), name, expected);
}

// FLOAT1 is 0 as well, so an unknown type shows only in expected.
DWORD ParseDeclarationType(const std::string& name, std::string& expected) {
  return LookupName(DeclarationTypes(), name, expected);
}

// POSITION is 0, so here too only expected reveals a failure.
DWORD ParseDeclarationUsage(const std::string& name, std::string& expected) {
  return LookupName(DeclarationUsages(), name, expected);
}

// An unknown type falls back to SCKFloat4, the same result as a valid "Float4"; the text added to
// expected makes the difference.
ShaderConstantKind ParseConstantType(const std::string& name, std::string& expected) {
  if (EffectParserHelpers::EqualsNoCase(name.c_str(), "Float4")) return SCKFloat4;
  if (EffectParserHelpers::EqualsNoCase(name.c_str(), "Matrix")) return SCKMatrix;
  if (EffectParserHelpers::EqualsNoCase(name.c_str(), "MatrixArray")) return SCKMatrixArray;
  if (EffectParserHelpers::EqualsNoCase(name.c_str(), "MatrixArray4x3")) return SCKMatrixArray4x3;
  if (EffectParserHelpers::EqualsNoCase(name.c_str(), "Float4Array")) return SCKFloat4Array;
  expected += "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"";
  return SCKFloat4;
}

// Sizes in bytes, indexed by the numbers of DeclarationTypes. A FLOAT3 (type 2) followed by a
// COLOR (type 4) takes 12 + 4 = 16 bytes. Types from 8 up give 0.
UINT GetDeclarationTypeSize(DWORD type) {
  static const UINT kSizes[] = {4, 8, 12, 16, 4, 4, 4, 8};
  return type < 8 ? kSizes[type] : 0;
}
