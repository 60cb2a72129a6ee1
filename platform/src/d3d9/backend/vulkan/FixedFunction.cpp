// Fixed-function vertex and pixel processing as generated HLSL, one program per key, and the registers they
// read.
#include "FixedFunction.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "d3dx9/shader/HlslCompiler.h"

namespace dmplat::d3d9 {

namespace {

// Vertex registers.
constexpr int kWorldView = 0;   // 4 rows
// The rows fill registers 4 to 6. Register 7 belongs to nothing and stays zero, so the projection
// starts at a multiple of four.
constexpr int kNormalRows = 4;  // 3 rows: inverse transpose of the world-view matrix
constexpr int kProjection = 8;  // 4 rows
constexpr int kAmbient = 12;
constexpr int kMaterial = 13;    // diffuse, ambient, specular, emissive
constexpr int kPowerFog = 17;    // power, fog start, fog end, fog density
constexpr int kViewport = 18;    // x, y, width, height
constexpr int kDepthRange = 19;  // min z, max z - min z, fog from w (1) or z (0)
// Within a light's block: +0 diffuse, +1 specular, +2 ambient, +3 view-space position, +4
// direction towards the light, +5 range, falloff and the first two attenuation terms, +6 the third
// attenuation term and the cosines of the two half cone angles. FixedVertexConstants writes this
// layout and FixedVertexSource reads it, so both must change together.
constexpr int kLights = 20;      // 7 per light
constexpr int kLightRegs = 7;
constexpr int kTexMatrices = kLights + kLightRegs * static_cast<int>(kFixedLights);  // 4 rows per stage
constexpr int kBlendMatrices = kTexMatrices + 32;  // world 1..3 times view: 4 rows, then 3 normal rows each
// The 21 is three matrices of seven registers each. The constant writers index the register vector
// without a bounds check, so this assertion is what keeps them inside it.
static_assert(kBlendMatrices + 21 <= static_cast<int>(kFixedVertexRegisters), "vertex registers");
// Pixel registers.
constexpr int kFactor = 0;
constexpr int kFogColor = 1;
constexpr int kFogParams = 2;  // start, end, density
constexpr int kStageRegs = 3;  // 3 per stage: constant, bump matrix, luminance scale and offset
// Eight stages of three registers after the first three end at register 26.
static_assert(kStageRegs + 3 * 8 <= static_cast<int>(kFixedPixelRegisters), "pixel registers");

std::array<float, 4> Color(const D3DCOLORVALUE& c) {
  return {c.r, c.g, c.b, c.a};
}

// Alpha sits in the top byte but goes last in the register: 0x80FF0000 becomes {1, 0, 0, 0.502}.
std::array<float, 4> Color(DWORD argb) {
  return {static_cast<float>((argb >> 16) & 0xFF) / 255.0f, static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
          static_cast<float>(argb & 0xFF) / 255.0f, static_cast<float>(argb >> 24) / 255.0f};
}

// Float-valued render and stage states are stored as the bit pattern of the float. A numeric cast
// would turn 0x3F800000 into about 1.07e9 instead of 1.0.
float AsFloat(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// With row vectors, the product applies `a` first and `b` second, so world times view is
// Multiply(world, view).
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

// Register at + i receives row i, the order in which Times multiplies them. The caller must
// already have sized `regs` to hold at + rows entries.
void Rows(const D3DMATRIX& m, int rows, std::vector<std::array<float, 4>>* regs, int at) {
  for (int i = 0; i < rows; ++i) (*regs)[at + i] = {m.m[i][0], m.m[i][1], m.m[i][2], m.m[i][3]};
}

// `w` is 1 for points, which picks up the translation row, and 0 for directions, which leaves it
// out. The fourth column is ignored, so there is no perspective divide.
std::array<float, 3> Transform(const D3DMATRIX& m, const D3DVECTOR& v, float w) {
  std::array<float, 3> r;
  for (int j = 0; j < 3; ++j) r[j] = v.x * m.m[0][j] + v.y * m.m[1][j] + v.z * m.m[2][j] + w * m.m[3][j];
  return r;
}

// A zero vector comes back unchanged instead of being divided by its length.
std::array<float, 3> Normalized(std::array<float, 3> v) {
  const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (l > 0.0f)
    for (float& c : v) c /= l;
  return v;
}

// The result goes into the pixel key and indexes kSamplers in FixedPixelSource, so the numbering
// must match that array. 0 means that no texture is bound.
int TextureKind(IDirect3DBaseTexture9* t) {
  if (!t) return 0;
  switch (t->GetType()) {
    case D3DRTYPE_CUBETEXTURE:
      return 2;
    case D3DRTYPE_VOLUMETEXTURE:
      return 3;
    default:
      return 1;
  }
}

// A material source that names a vertex colour the declaration lacks falls back to the material,
// so the shader does not refer to an input it never declared. The values 0, 1 and 2 later index
// kSources in FixedVertexSource.
uint8_t Source(DWORD colorVertex, DWORD source, bool hasDiffuse, bool hasSpecular) {
  if (!colorVertex) return D3DMCS_MATERIAL;
  if (source == D3DMCS_COLOR1 && hasDiffuse) return D3DMCS_COLOR1;
  if (source == D3DMCS_COLOR2 && hasSpecular) return D3DMCS_COLOR2;
  return D3DMCS_MATERIAL;
}

bool IsBump(uint8_t op) {
  return op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE;
}

std::string Reg(int r) {
  return "C[" + std::to_string(r) + "]";
}

// Row vector times the 4 rows at `r`.
std::string Times(const std::string& v, int r) {
  // The text of `v` is pasted four times, so pass a variable name and not a longer expression.
  return "(" + v + ".x * " + Reg(r) + " + " + v + ".y * " + Reg(r + 1) + " + " + v + ".z * " + Reg(r + 2) +
         " + " + v + ".w * " + Reg(r + 3) + ")";
}

// The fog factor of `mode` at distance `d` with start, end and density in `p`.
std::string FogFormula(int mode, const std::string& d, const std::string& p) {
  // The result is the share of the unfogged colour: 1 is no fog, 0 is full fog. Linear with start
  // 10 and end 50 at distance 20 gives (50 - 20) / 40 = 0.75.
  switch (mode) {
    case D3DFOG_LINEAR:
      // Equal start and end would divide by zero. The tiny divisor turns the ramp into a step:
      // below the end the factor saturates to 1, at or past it to 0.
      return "saturate((" + p + ".y - " + d + ") / ((" + p + ".y - " + p + ".x) != 0 ? (" + p + ".y - " + p +
             ".x) : 1e-30))";
    case D3DFOG_EXP:
      return "saturate(exp(-" + p + ".z * " + d + "))";
    case D3DFOG_EXP2:
      return "saturate(exp(-(" + p + ".z * " + d + ") * (" + p + ".z * " + d + ")))";
    default:
      return "1.0";
  }
}

}  // namespace

// Reduces the device state to what changes the text of the vertex program. Values such as matrices
// and colours stay out of the key and travel through FixedVertexConstants, so changing them needs
// no new program.
FixedVertexKey MakeFixedVertexKey(const DeviceState& state, const std::vector<D3DVERTEXELEMENT9>& elements,
                                  bool allStages) {
  FixedVertexKey k;
  // The raw bytes of the key, padding included, are the cache key in FixedVertexProgram. Bytes
  // left unset would make equal states look different.
  std::memset(&k, 0, sizeof k);
  const auto& rs = state.renderStates;
  for (const D3DVERTEXELEMENT9& e : elements) {
    // Stream 0xFF marks the end of a vertex declaration; entries after it are not read.
    if (e.Stream == 0xFF) break;
    if (e.Usage == D3DDECLUSAGE_POSITIONT) k.pretransformed = 1;
    if (e.Usage == D3DDECLUSAGE_NORMAL && e.UsageIndex == 0) k.hasNormal = 1;
    if (e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex == 0) k.hasDiffuse = 1;
    if (e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex == 1) k.hasSpecular = 1;
    if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex < 8) {
      static const uint8_t kSizes[] = {1, 2, 3, 4, 4, 4, 2, 4, 2, 4, 2, 4, 4, 3, 3, 2, 4};
      k.texcoordSize[e.UsageIndex] = e.Type < sizeof kSizes ? kSizes[e.Type] : 4;
    }
  }
  bool hasWeights = false;
  for (const D3DVERTEXELEMENT9& e : elements) {
    if (e.Stream == 0xFF) break;
    if (e.Usage == D3DDECLUSAGE_BLENDWEIGHT && e.UsageIndex == 0) hasWeights = true;
  }
  // These blend modes have the values 1 to 3, which are also their weight counts. Other modes,
  // such as tweening, and declarations without weights leave the count at 0, which means a single
  // world matrix.
  if (!k.pretransformed && hasWeights && rs[D3DRS_VERTEXBLEND] >= D3DVBF_1WEIGHTS &&
      rs[D3DRS_VERTEXBLEND] <= D3DVBF_3WEIGHTS)
    k.blendWeights = static_cast<uint8_t>(rs[D3DRS_VERTEXBLEND]);
  // Pretransformed vertices carry final colours and have no view-space normal to light, so
  // lighting is off for them whatever the render state says.
  k.lighting = !k.pretransformed && rs[D3DRS_LIGHTING] ? 1 : 0;
  if (k.lighting) {
    // Enabled lights are packed in container order and cut off at kFixedLights.
    // FixedVertexConstants walks the same container with the same test, which is what pairs
    // lightType[i] with register block i.
    for (const auto& slot : state.lights)
      if (slot.second.enabled && k.lightCount < kFixedLights)
        k.lightType[k.lightCount++] = static_cast<uint8_t>(slot.second.light.Type);
    k.localViewer = rs[D3DRS_LOCALVIEWER] ? 1 : 0;
    k.specular = rs[D3DRS_SPECULARENABLE] ? 1 : 0;
    // The four sources are filled only when lighting is on. Otherwise they stay zero, so states
    // that cannot affect an unlit program do not create extra ones.
    k.diffuseSource =
        Source(rs[D3DRS_COLORVERTEX], rs[D3DRS_DIFFUSEMATERIALSOURCE], k.hasDiffuse, k.hasSpecular);
    k.ambientSource =
        Source(rs[D3DRS_COLORVERTEX], rs[D3DRS_AMBIENTMATERIALSOURCE], k.hasDiffuse, k.hasSpecular);
    k.specularSource =
        Source(rs[D3DRS_COLORVERTEX], rs[D3DRS_SPECULARMATERIALSOURCE], k.hasDiffuse, k.hasSpecular);
    k.emissiveSource =
        Source(rs[D3DRS_COLORVERTEX], rs[D3DRS_EMISSIVEMATERIALSOURCE], k.hasDiffuse, k.hasSpecular);
  }
  k.normalize = rs[D3DRS_NORMALIZENORMALS] ? 1 : 0;
  if (rs[D3DRS_FOGENABLE]) {
    // Table fog wins over vertex fog. Here 3 passes a depth to the pixel program, 1 computes the
    // factor per vertex and 2 takes it from the specular alpha. The pixel key numbers its modes
    // differently: 2 is table fog and 1 is a ready factor.
    if (rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE && rs[D3DRS_FOGTABLEMODE] <= D3DFOG_LINEAR) {
      k.fog = 3;
    } else if (!k.pretransformed && rs[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE &&
               rs[D3DRS_FOGVERTEXMODE] <= D3DFOG_LINEAR) {
      k.fog = 1;
      k.fogMode = static_cast<uint8_t>(rs[D3DRS_FOGVERTEXMODE]);
      k.rangeFog = rs[D3DRS_RANGEFOGENABLE] ? 1 : 0;
    } else {
      // Reached when no usable fog mode is set, and also for pretransformed vertices with only a
      // vertex mode, since they have no view-space position to measure from.
      k.fog = 2;
    }
  }
  k.flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT ? 1 : 0;
  // The stage count comes from the pixel key so that the vertex outputs line up with the inputs of
  // the fixed pixel program. `allStages` writes coordinates for every stage instead, whatever the
  // stage operations are.
  const FixedPixelKey pk = MakeFixedPixelKey(state);
  k.stageCount = allStages ? static_cast<uint8_t>(kStages) : pk.stageCount;
  for (UINT s = 0; s < k.stageCount; ++s) {
    const auto& ss = state.stageStates[s];
    // The low bits pick the coordinate set and the upper word the generation mode: 0x00020001
    // gives set 1 and mode 2, the camera-space position.
    k.texcoordIndex[s] = static_cast<uint8_t>(ss[D3DTSS_TEXCOORDINDEX] & 7);
    k.texgen[s] = static_cast<uint8_t>(std::min<DWORD>((ss[D3DTSS_TEXCOORDINDEX] >> 16) & 0xFF, 4));
    // The low byte is the component count; the projection flag lies above it and is handled by the
    // pixel key. A count over 4 is treated as no transform.
    const DWORD count = ss[D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF;
    k.transform[s] = static_cast<uint8_t>(count <= 4 ? count : 0);
  }
  return k;
}

FixedPixelKey MakeFixedPixelKey(const DeviceState& state) {
  FixedPixelKey k;
  std::memset(&k, 0, sizeof k);
  const auto& rs = state.renderStates;
  for (UINT s = 0; s < kStages; ++s) {
    const auto& ss = state.stageStates[s];
    // The first disabled stage ends the cascade, so later stages are ignored even if they are set
    // up. An operation beyond the last known one counts as disabled too.
    if (ss[D3DTSS_COLOROP] == D3DTOP_DISABLE || ss[D3DTSS_COLOROP] > D3DTOP_LERP) break;
    FixedPixelStage& st = k.stages[s];
    st.colorOp = static_cast<uint8_t>(ss[D3DTSS_COLOROP]);
    // Six bits hold the argument selector together with the complement and alpha-replicate
    // modifiers that Arg decodes.
    st.colorArg[0] = static_cast<uint8_t>(ss[D3DTSS_COLORARG0] & 0x3F);
    st.colorArg[1] = static_cast<uint8_t>(ss[D3DTSS_COLORARG1] & 0x3F);
    st.colorArg[2] = static_cast<uint8_t>(ss[D3DTSS_COLORARG2] & 0x3F);
    // An unknown alpha operation becomes a disabled one, which leaves the alpha of the target
    // register as it was. It does not end the cascade as an unknown colour operation does.
    st.alphaOp =
        static_cast<uint8_t>(ss[D3DTSS_ALPHAOP] <= D3DTOP_LERP ? ss[D3DTSS_ALPHAOP] : DWORD{D3DTOP_DISABLE});
    st.alphaArg[0] = static_cast<uint8_t>(ss[D3DTSS_ALPHAARG0] & 0x3F);
    st.alphaArg[1] = static_cast<uint8_t>(ss[D3DTSS_ALPHAARG1] & 0x3F);
    st.alphaArg[2] = static_cast<uint8_t>(ss[D3DTSS_ALPHAARG2] & 0x3F);
    st.result = ss[D3DTSS_RESULTARG] == D3DTA_TEMP ? D3DTA_TEMP : D3DTA_CURRENT;
    st.texture = static_cast<uint8_t>(TextureKind(state.textures[s]));
    const DWORD flags = ss[D3DTSS_TEXTURETRANSFORMFLAGS];
    const DWORD count = flags & 0xFF;
    // The count names the component to divide by: 3 means z, 4 means w. The flag without a count
    // in that range has no effect.
    if ((flags & D3DTTFF_PROJECTED) && count >= 1 && count <= 4) st.projected = static_cast<uint8_t>(count);
    k.stageCount = static_cast<uint8_t>(s + 1);
  }
  // A bump stage perturbs the next stage's lookup: that stage's coordinates are needed too.
  if (k.stageCount > 0 && k.stageCount < kStages && IsBump(k.stages[k.stageCount - 1].colorOp)) {
    // The loop above stopped before this stage, so its fields are still zero. With its operation
    // set to disable, FixedPixelSource does the lookup but stops before combining it. The count
    // goes up only after it has served as the index of this stage.
    FixedPixelStage& next = k.stages[k.stageCount];
    next.texture = static_cast<uint8_t>(TextureKind(state.textures[k.stageCount]));
    ++k.stageCount;
    next.colorOp = D3DTOP_DISABLE;
  }
  k.specular = rs[D3DRS_SPECULARENABLE] ? 1 : 0;
  if (rs[D3DRS_FOGENABLE]) {
    if (rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE && rs[D3DRS_FOGTABLEMODE] <= D3DFOG_LINEAR) {
      k.fog = 2;
      k.fogMode = static_cast<uint8_t>(rs[D3DRS_FOGTABLEMODE]);
    } else {
      k.fog = 1;
    }
  }
  k.flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT ? 1 : 0;
  return k;
}

// Builds the program in a fixed order: position and normal in view space, lighting, fog, then
// texture coordinates. Later parts use `n`, `ev`, `o.pos` and `o.s` from earlier ones, so the
// order must hold.
std::string FixedVertexSource(const FixedVertexKey& k) {
  std::ostringstream s;
  // Flat shading takes each colour from one vertex. FixedPixelSource puts the same qualifier on
  // its inputs.
  const char* interp = k.flat ? "nointerpolation " : "";
  s << "float4 C[" << kFixedVertexRegisters << "] : register(c0);\n";
  s << "struct VSIn {\n  float4 pos : " << (k.pretransformed ? "POSITIONT0" : "POSITION0") << ";\n";
  if (k.hasNormal) s << "  float4 normal : NORMAL0;\n";
  if (k.blendWeights) s << "  float4 weights : BLENDWEIGHT0;\n";
  if (k.hasDiffuse) s << "  float4 diffuse : COLOR0;\n";
  if (k.hasSpecular) s << "  float4 specular : COLOR1;\n";
  for (int t = 0; t < 8; ++t)
    if (k.texcoordSize[t]) s << "  float4 t" << t << " : TEXCOORD" << t << ";\n";
  s << "};\nstruct VSOut {\n  float4 pos : POSITION;\n  " << interp << "float4 d : COLOR0;\n  " << interp
    << "float4 s : COLOR1;\n";
  for (int t = 0; t < k.stageCount; ++t) s << "  float4 t" << t << " : TEXCOORD" << t << ";\n";
  if (k.fog) s << "  float fog : FOG;\n";
  s << "};\nVSOut main(VSIn i) {\n  VSOut o;\n";
  // `n` starts at zero because a declaration may have no normal. Lights then add only their
  // ambient part, since dot(n, L) is 0. `ev` has no default and is set in both branches below.
  s << "  float3 n = float3(0, 0, 0);\n  float3 ev;\n";
  if (k.pretransformed) {
    // Undoes the viewport, because these positions are already in pixels and hold 1/w. In an 800
    // by 600 viewport at the origin, x = 800 with 1/w = 0.5 gives w = 2 and a clip x of (2 - 1) *
    // 2 = 2, which the later divide by w brings to 1. Keeping the real w keeps interpolation
    // perspective-correct.
    s << "  float w = i.pos.w != 0 ? 1.0 / i.pos.w : 1.0;\n"
      << "  o.pos = float4(((i.pos.x - " << Reg(kViewport) << ".x) / " << Reg(kViewport)
      << ".z * 2 - 1) * w, (1 - (i.pos.y - " << Reg(kViewport) << ".y) / " << Reg(kViewport)
      << ".w * 2) * w, (i.pos.z - " << Reg(kDepthRange) << ".x) / " << Reg(kDepthRange) << ".y * w, w);\n"
      << "  ev = i.pos.xyz;\n";
  } else {
    // The input w is replaced by 1 so that the translation row applies in full.
    s << "  float4 p = float4(i.pos.xyz, 1);\n  float4 e = " << Times("p", kWorldView) << ";\n";
    if (k.hasNormal)
      s << "  n = i.normal.x * " << Reg(kNormalRows) << ".xyz + i.normal.y * " << Reg(kNormalRows + 1)
        << ".xyz + i.normal.z * " << Reg(kNormalRows + 2) << ".xyz;\n";
    if (k.blendWeights) {
      // Vertex blending: the last matrix takes what the given weights leave.
      s << "  float rest = 1;\n  e = float4(0, 0, 0, 0);\n  float3 nb = float3(0, 0, 0);\n";
      // The loop runs once more than there are weights. With two weights of 0.5 and 0.3, `rest`
      // falls to 0.2 and scales the third matrix.
      for (int m = 0; m <= k.blendWeights; ++m) {
        // The first matrix lives apart from the others, which sit in blocks of seven: matrix 2
        // starts at kBlendMatrices + 7 and its normal rows at kBlendMatrices + 11.
        const int wv = m == 0 ? kWorldView : kBlendMatrices + 7 * (m - 1);
        const int nr = m == 0 ? kNormalRows : kBlendMatrices + 7 * (m - 1) + 4;
        const std::string w = m < k.blendWeights ? "i.weights." + std::string(1, "xyzw"[m]) : "rest";
        s << "  e += " << w << " * " << Times("p", wv) << ";\n";
        if (k.hasNormal)
          s << "  nb += " << w << " * (i.normal.x * " << Reg(nr) << ".xyz + i.normal.y * " << Reg(nr + 1)
            << ".xyz + i.normal.z * " << Reg(nr + 2) << ".xyz);\n";
        if (m < k.blendWeights) s << "  rest -= " << w << ";\n";
      }
      if (k.hasNormal) s << "  n = nb;\n";
    }
    s << "  o.pos = " << Times("e", kProjection) << ";\n  ev = e.xyz;\n";
    if (k.hasNormal) {
      // A zero normal is left alone, since normalizing it would divide by zero. Without this step,
      // a scaled world matrix changes the length of `n` and with it the light intensity.
      if (k.normalize) s << "  n = dot(n, n) > 0 ? normalize(n) : n;\n";
    }
  }
  const char* kSources[] = {"", "i.diffuse", "i.specular"};
  if (k.lighting) {
    // Source 0 means the material register. The temporary string behind c_str() lives until the
    // end of the whole streaming statement, so the pointer is still valid when it is written.
    auto material = [&](const char* name, uint8_t source, int reg) {
      s << "  float4 " << name << " = " << (source ? kSources[source] : Reg(reg).c_str()) << ";\n";
    };
    material("md", k.diffuseSource, kMaterial);
    material("ma", k.ambientSource, kMaterial + 1);
    material("ms", k.specularSource, kMaterial + 2);
    material("me", k.emissiveSource, kMaterial + 3);
    s << "  float3 amb = float3(0, 0, 0), diff = float3(0, 0, 0), spec = float3(0, 0, 0);\n";
    // View space looks along +z, so (0, 0, -1) points back at a viewer infinitely far away.
    s << "  float3 v = " << (k.localViewer ? "normalize(-ev)" : "float3(0, 0, -1)") << ";\n";
    for (int l = 0; l < k.lightCount; ++l) {
      const int r = kLights + l * kLightRegs;
      s << "  {\n    float3 L;\n    float f = 1;\n";
      if (k.lightType[l] == D3DLIGHT_DIRECTIONAL) {
        // The register already holds the direction negated, normalized and in view space, so it
        // can serve as L directly. `f` stays 1: directional lights have no range or attenuation.
        s << "    L = " << Reg(r + 4) << ".xyz;\n";
      } else {
        // With attenuation terms 1, 0.5 and 0 at distance 2, `den` is 2 and the light arrives at
        // half strength. Past the range it is 0. A `den` that is not positive yields a huge
        // factor, which the final saturate brings back into range.
        s << "    float3 dv = " << Reg(r + 3) << ".xyz - ev;\n    float dist = length(dv);\n"
          << "    L = dist > 0 ? dv / dist : float3(0, 0, 0);\n"
          << "    float den = " << Reg(r + 5) << ".z + " << Reg(r + 5) << ".w * dist + " << Reg(r + 6)
          << ".x * dist * dist;\n"
          << "    f = dist > " << Reg(r + 5) << ".x ? 0 : (den > 0 ? 1.0 / den : 3.4e38);\n";
        // `rho` is the cosine of the angle off the spot axis, so larger means closer to it. With
        // cones of 60 and 90 degrees, ct is 0.866 and cp 0.707; rho = 0.8 gives about 0.585 for a
        // falloff of 1. When both cones are equal, one of the outer cases is chosen and the zero
        // divisor does not matter.
        if (k.lightType[l] == D3DLIGHT_SPOT)
          s << "    float rho = dot(" << Reg(r + 4) << ".xyz, L);\n"
            << "    float ct = " << Reg(r + 6) << ".y, cp = " << Reg(r + 6) << ".z;\n"
            << "    f *= rho > ct ? 1 : (rho <= cp ? 0 : pow(saturate((rho - cp) / (ct - cp)), " << Reg(r + 5)
            << ".y));\n";
      }
      // Ambient light is added outside the facing test, so surfaces turned away from the light
      // still receive it.
      s << "    amb += " << Reg(r + 2) << ".rgb * f;\n    float nl = dot(n, L);\n    if (nl > 0) {\n"
        << "      diff += " << Reg(r) << ".rgb * (nl * f);\n";
      // The highlight uses the half vector between the light and the viewer. A power of 0 gives a
      // constant 1 and avoids pow(0, 0).
      if (k.specular)
        s << "      float3 h = normalize(L + v);\n      float nh = max(dot(n, h), 0);\n"
          << "      spec += " << Reg(r + 1) << ".rgb * ((" << Reg(kPowerFog) << ".x > 0 ? pow(nh, "
          << Reg(kPowerFog) << ".x) : 1) * f);\n";
      s << "    }\n  }\n";
    }
    // The global ambient and the sum of the light ambients share one material colour. Alpha is not
    // lit; it comes straight from the diffuse and specular sources.
    s << "  o.d = float4(saturate(me.rgb + ma.rgb * (" << Reg(kAmbient)
      << ".rgb + amb) + md.rgb * diff), md.a);\n"
      << "  o.s = float4(saturate(ms.rgb * spec), ms.a);\n";
  } else {
    // Without lighting, missing vertex colours read as opaque white and as transparent black.
    s << "  o.d = " << (k.hasDiffuse ? "i.diffuse" : "float4(1, 1, 1, 1)") << ";\n"
      << "  o.s = " << (k.hasSpecular ? "i.specular" : "float4(0, 0, 0, 0)") << ";\n";
  }
  if (k.fog == 1) {
    // FogFormula expects start, end and density in x, y and z, but this register holds the power
    // in x. The .yzww swizzle shifts the other three into place.
    s << "  float fd = " << (k.rangeFog ? "length(ev)" : "ev.z")
      << ";\n  o.fog = " << FogFormula(k.fogMode, "fd", Reg(kPowerFog) + ".yzww") << ";\n";
  } else if (k.fog == 2) {
    // Relies on `o.s` being written above, so this must come after the colours.
    s << "  o.fog = o.s.a;\n";
  } else if (k.fog == 3) {
    // Only the depth is passed on here; the pixel program turns it into a fog factor. The flag in
    // the register chooses between w and z / w at run time, so changing the projection needs no
    // new program.
    s << "  o.fog = " << Reg(kDepthRange) << ".z > 0 ? o.pos.w : (o.pos.w != 0 ? o.pos.z / o.pos.w : 0);\n";
  }
  for (int t = 0; t < k.stageCount; ++t) {
    s << "  {\n    float4 c;\n";
    // The set need not equal the stage: stage 1 with index 0 reads i.t0 again.
    const int set = k.texcoordIndex[t];
    switch (k.texgen[t]) {
      case 1:
        s << "    c = float4(n, 1);\n";
        break;
      case 2:
        s << "    c = float4(ev, 1);\n";
        break;
      case 3:
      case 4:
        // The view ray is mirrored about the normal. Without a local viewer the ray is taken as +z
        // for every vertex.
        s << "    float3 ee = "
          << (k.localViewer ? "(dot(ev, ev) > 0 ? normalize(ev) : float3(0, 0, 1))" : "float3(0, 0, 1)")
          << ";\n    float3 r = ee - 2 * dot(n, ee) * n;\n";
        if (k.texgen[t] == 3) {
          s << "    c = float4(r, 1);\n";
        } else {
          // A reflection straight back at the viewer, (0, 0, -1), gives m = 4 and lands in the
          // centre at (0.5, 0.5). For (0, 0, 1) m would be 0 and is replaced by 1. The y term is
          // subtracted because v grows downwards.
          s << "    float m = 2 * sqrt(r.x * r.x + r.y * r.y + (r.z - 1) * (r.z - 1));\n"
            << "    m = m > 0 ? m : 1;\n    c = float4(r.x / m + 0.5, 0.5 - r.y / m, 0, 1);\n";
        }
        break;
      default:
        if (!k.texcoordSize[set]) {
          s << "    c = float4(0, 0, 0, 1);\n";
        } else {
          // Missing components: the first one after the given ones is 1, the others 0.
          const int size = k.texcoordSize[set];
          static const char* kKeep[] = {"", "x", "xy", "xyz", "xyzw"};
          s << "    c = float4(i.t" << set << "." << kKeep[size];
          for (int c = size; c < 4; ++c) s << (c == size ? ", 1" : ", 0");
          s << ");\n";
        }
        break;
    }
    // The matrix belongs to the stage, not to the coordinate set, so two stages can share a set
    // and transform it differently.
    if (k.transform[t]) s << "    c = " << Times("c", kTexMatrices + 4 * t) << ";\n";
    s << "    o.t" << t << " = c;\n  }\n";
  }
  s << "  return o;\n}\n";
  return s.str();
}

namespace {

// Returns the text of a float4 that is in scope in the pixel program. Replication is applied
// before the complement, so a texture argument with both modifiers becomes (1 - tex0.aaaa).
std::string Arg(uint8_t code, int stage) {
  std::string base;
  switch (code & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
      base = "i.d";
      break;
    case D3DTA_CURRENT:
      base = "cur";
      break;
    case D3DTA_TEXTURE:
      base = "tex" + std::to_string(stage);
      break;
    case D3DTA_TFACTOR:
      base = Reg(kFactor);
      break;
    case D3DTA_SPECULAR:
      base = "i.s";
      break;
    case D3DTA_TEMP:
      base = "tmp";
      break;
    case D3DTA_CONSTANT:
      base = Reg(kStageRegs + 3 * stage);
      break;
    default:
      base = "float4(0, 0, 0, 0)";
      break;
  }
  if (code & D3DTA_ALPHAREPLICATE) base = base + ".aaaa";
  if (code & D3DTA_COMPLEMENT) base = "(1 - " + base + ")";
  return base;
}

// The value of `op` on arguments a0..a2 (float4 names) in the channels `sw` (".rgb" or ".a").
std::string Operation(uint8_t op, int stage, const std::string& sw) {
  // The names a0 to a2 are locals that FixedPixelSource declares around each use. The expression
  // is returned without parentheses or clamping; the caller wraps it in saturate.
  const std::string a0 = "a0" + sw, a1 = "a1" + sw, a2 = "a2" + sw;
  const std::string tex = "tex" + std::to_string(stage);
  auto blend = [&](const std::string& alpha) {
    return a1 + " * " + alpha + " + " + a2 + " * (1 - " + alpha + ")";
  };
  switch (op) {
    case D3DTOP_SELECTARG1:
      return a1;
    case D3DTOP_SELECTARG2:
      return a2;
    case D3DTOP_MODULATE:
      return a1 + " * " + a2;
    case D3DTOP_MODULATE2X:
      return a1 + " * " + a2 + " * 2";
    case D3DTOP_MODULATE4X:
      return a1 + " * " + a2 + " * 4";
    case D3DTOP_ADD:
      return a1 + " + " + a2;
    case D3DTOP_ADDSIGNED:
      return a1 + " + " + a2 + " - 0.5";
    case D3DTOP_ADDSIGNED2X:
      return "(" + a1 + " + " + a2 + " - 0.5) * 2";
    case D3DTOP_SUBTRACT:
      return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH:
      return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    case D3DTOP_BLENDDIFFUSEALPHA:
      return blend("i.d.a");
    case D3DTOP_BLENDTEXTUREALPHA:
      return blend(tex + ".a");
    case D3DTOP_BLENDFACTORALPHA:
      return blend(Reg(kFactor) + ".a");
    case D3DTOP_BLENDTEXTUREALPHAPM:
      // The first argument is not scaled, because its colour is taken as already multiplied by the
      // texture alpha.
      return a1 + " + " + a2 + " * (1 - " + tex + ".a)";
    case D3DTOP_BLENDCURRENTALPHA:
      return blend("cur.a");
    case D3DTOP_PREMODULATE:
      return a1 + " * tex" + std::to_string(stage + 1) + sw;
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
      // This operation and the next three mix alpha into colour and have no meaning of their own
      // for the alpha channel, where they pass the first argument through.
      return sw == ".a" ? a1 : a1 + " + a1.a * " + a2;
    case D3DTOP_MODULATECOLOR_ADDALPHA:
      return sw == ".a" ? a1 : a1 + " * " + a2 + " + a1.a";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
      return sw == ".a" ? a1 : "(1 - a1.a) * " + a2 + " + " + a1;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
      return sw == ".a" ? a1 : "(1 - " + a1 + ") * " + a2 + " + a1.a";
    case D3DTOP_DOTPRODUCT3:
      // Arguments in 0 to 1 stand for -1 to 1, hence the offset and the factor 4. Two arguments of
      // (0.5, 0.5, 1) give 4 * 0.25 = 1. The result is one number, which the caller spreads over
      // the channels.
      return "4 * dot(a1.rgb - 0.5, a2.rgb - 0.5)";
    case D3DTOP_MULTIPLYADD:
      return a0 + " + " + a1 + " * " + a2;
    case D3DTOP_LERP:
      return a0 + " * " + a1 + " + (1 - " + a0 + ") * " + a2;
    default:
      return a1;
  }
}

}  // namespace

// Works in two passes: all texture lookups first, then the combining operations. The tex variables
// therefore exist before an operation names one of them.
std::string FixedPixelSource(const FixedPixelKey& k) {
  std::ostringstream s;
  const char* interp = k.flat ? "nointerpolation " : "";
  s << "float4 C[" << kFixedPixelRegisters << "] : register(c0);\n";
  static const char* kSamplers[] = {"", "sampler2D", "samplerCUBE", "sampler3D"};
  for (int t = 0; t < k.stageCount; ++t)
    if (k.stages[t].texture)
      s << kSamplers[k.stages[t].texture] << " s" << t << " : register(s" << t << ");\n";
  s << "struct PSIn {\n  " << interp << "float4 d : COLOR0;\n  " << interp << "float4 s : COLOR1;\n";
  for (int t = 0; t < k.stageCount; ++t) s << "  float4 t" << t << " : TEXCOORD" << t << ";\n";
  if (k.fog) s << "  float fog : FOG;\n";
  // `cur` starts as the diffuse colour, so the first stage reads diffuse as its current value, and
  // a key with no stages outputs the diffuse colour itself.
  s << "};\nfloat4 main(PSIn i) : COLOR0 {\n  float4 cur = i.d, tmp = float4(0, 0, 0, 0);\n";
  // Texture lookups in stage order: a bump stage's result moves the next stage's coordinates.
  // A stage without a texture reads white: its operation passes the other argument through.
  for (int t = 0; t < k.stageCount; ++t) {
    const FixedPixelStage& st = k.stages[t];
    s << "  float4 tex" << t << " = float4(1, 1, 1, 1);\n";
    if (!st.texture) continue;
    s << "  {\n    float4 c = i.t" << t << ";\n";
    if (st.projected) {
      const char comp = "xyzw"[st.projected - 1];
      // A zero divisor is replaced by 1, so the coordinates are left undivided.
      s << "    c = c / (c." << comp << " != 0 ? c." << comp << " : 1);\n";
    }
    // The offset is added after the projective divide, so it is not scaled by it. The register
    // holds the 2x2 matrix row by row: u moves by du * m00 + dv * m10 and v by du * m01 + dv *
    // m11.
    if (t > 0 && IsBump(k.stages[t - 1].colorOp)) {
      const int m = kStageRegs + 3 * (t - 1) + 1;
      s << "    float2 duv = tex" << (t - 1) << ".xy;\n"
        << "    c.xy += float2(duv.x * " << Reg(m) << ".x + duv.y * " << Reg(m) << ".z, duv.x * " << Reg(m)
        << ".y + duv.y * " << Reg(m) << ".w);\n";
    }
    if (st.texture == 1)
      s << "    tex" << t << " = tex2D(s" << t << ", c.xy);\n";
    else if (st.texture == 2)
      s << "    tex" << t << " = texCUBE(s" << t << ", c.xyz);\n";
    else
      s << "    tex" << t << " = tex3D(s" << t << ", c.xyz);\n";
    // The blue channel of the bump texture, scaled and offset, dims the colour of this lookup and
    // leaves its alpha alone.
    if (t > 0 && k.stages[t - 1].colorOp == D3DTOP_BUMPENVMAPLUMINANCE) {
      const int m = kStageRegs + 3 * (t - 1) + 2;
      s << "    tex" << t << ".rgb *= saturate(tex" << (t - 1) << ".z * " << Reg(m) << ".x + " << Reg(m)
        << ".y);\n";
    }
    s << "  }\n";
  }
  for (int t = 0; t < k.stageCount; ++t) {
    const FixedPixelStage& st = k.stages[t];
    // This is where a lookup-only stage added after a bump stage ends the combining.
    if (st.colorOp == D3DTOP_DISABLE) break;
    const char* target = st.result == D3DTA_TEMP ? "tmp" : "cur";
    // `r` starts from the old target value, so channels that no operation writes keep it. A bump
    // stage changes no colour this way, and a disabled alpha operation keeps the alpha.
    s << "  {\n    float4 r = " << target << ";\n";
    if (!IsBump(st.colorOp)) {
      s << "    {\n      float4 a0 = " << Arg(st.colorArg[0], t) << ", a1 = " << Arg(st.colorArg[1], t)
        << ", a2 = " << Arg(st.colorArg[2], t) << ";\n";
      if (st.colorOp == D3DTOP_DOTPRODUCT3)
        s << "      r = saturate(" << Operation(st.colorOp, t, ".rgb") << ").xxxx;\n    }\n";
      else
        s << "      r.rgb = saturate(" << Operation(st.colorOp, t, ".rgb") << ");\n    }\n";
    }
    // The dot product has already written its result to alpha as well, so the alpha operation of
    // that stage is skipped.
    if (st.alphaOp != D3DTOP_DISABLE && st.colorOp != D3DTOP_DOTPRODUCT3) {
      s << "    {\n      float4 a0 = " << Arg(st.alphaArg[0], t) << ", a1 = " << Arg(st.alphaArg[1], t)
        << ", a2 = " << Arg(st.alphaArg[2], t) << ";\n";
      s << "      r.a = saturate("
        << (IsBump(st.alphaOp) ? std::string("a1.a") : Operation(st.alphaOp, t, ".a")) << ");\n    }\n";
    }
    s << "    " << target << " = r;\n  }\n";
  }
  // The specular colour is added after the last stage and before fog, so highlights are fogged
  // too. Alpha is not touched by either step.
  if (k.specular) s << "  cur.rgb = saturate(cur.rgb + i.s.rgb);\n";
  if (k.fog == 1)
    s << "  cur.rgb = lerp(" << Reg(kFogColor) << ".rgb, cur.rgb, saturate(i.fog));\n";
  else if (k.fog == 2)
    s << "  cur.rgb = lerp(" << Reg(kFogColor) << ".rgb, cur.rgb, "
      << FogFormula(k.fogMode, "i.fog", Reg(kFogParams)) << ");\n";
  s << "  return cur;\n}\n";
  return s.str();
}

// Fills the whole layout without looking at a key, so the same registers fit whichever vertex
// program is in use. Parts that do not apply are simply not read.
void FixedVertexConstants(const DeviceState& state, std::vector<std::array<float, 4>>* regs) {
  regs->assign(kFixedVertexRegisters, {0, 0, 0, 0});
  const auto& rs = state.renderStates;
  const D3DMATRIX& view = state.transforms[D3DTS_VIEW];
  for (int m = 0; m < 4; ++m) {
    // Index 256 is the first world matrix, and the ones after it are used for vertex blending.
    const D3DMATRIX worldView = Multiply(state.transforms[256 + m], view);
    const int at = m == 0 ? kWorldView : kBlendMatrices + 7 * (m - 1);
    Rows(worldView, 4, regs, at);
    // Normals: the inverse transpose of the 3x3 part, which is its cofactor matrix over the determinant.
    const auto& w = worldView.m;
    float cof[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // The wrapped indices give each cofactor its sign without a separate factor: for i = 0, j
        // = 1 the result is w12 * w20 - w10 * w22.
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
        cof[i][j] = w[i1][j1] * w[i2][j2] - w[i1][j2] * w[i2][j1];
      }
    const float det = w[0][0] * cof[0][0] + w[0][1] * cof[0][1] + w[0][2] * cof[0][2];
    // A singular matrix gives zero normals instead of infinities. For a uniform scale of 2 the
    // diagonal cofactors are 4 and the determinant 8, so the normal rows scale by 0.5.
    const float inv = det != 0.0f ? 1.0f / det : 0.0f;
    const int normals = m == 0 ? kNormalRows : at + 4;
    for (int i = 0; i < 3; ++i) (*regs)[normals + i] = {cof[i][0] * inv, cof[i][1] * inv, cof[i][2] * inv, 0};
  }
  const D3DMATRIX& proj = state.transforms[D3DTS_PROJECTION];
  Rows(proj, 4, regs, kProjection);
  (*regs)[kAmbient] = Color(rs[D3DRS_AMBIENT]);
  (*regs)[kMaterial] = Color(state.material.Diffuse);
  (*regs)[kMaterial + 1] = Color(state.material.Ambient);
  (*regs)[kMaterial + 2] = Color(state.material.Specular);
  (*regs)[kMaterial + 3] = Color(state.material.Emissive);
  (*regs)[kPowerFog] = {state.material.Power, AsFloat(rs[D3DRS_FOGSTART]), AsFloat(rs[D3DRS_FOGEND]),
                        AsFloat(rs[D3DRS_FOGDENSITY])};
  const D3DVIEWPORT9& v = state.viewport;
  (*regs)[kViewport] = {static_cast<float>(v.X), static_cast<float>(v.Y),
                        static_cast<float>(std::max<DWORD>(v.Width, 1)),
                        static_cast<float>(std::max<DWORD>(v.Height, 1))};
  // An empty depth range is replaced by 1 below, as a zero viewport size is above, because the
  // shader divides by them for pretransformed vertices.
  const float range = v.MaxZ - v.MinZ;
  // Table fog reads eye depth (w) under a perspective projection, device z under an affine one.
  const bool affine =
      proj.m[0][3] == 0.0f && proj.m[1][3] == 0.0f && proj.m[2][3] == 0.0f && proj.m[3][3] == 1.0f;
  (*regs)[kDepthRange] = {v.MinZ, range != 0.0f ? range : 1.0f, affine ? 0.0f : 1.0f, 0};
  UINT l = 0;
  for (const auto& slot : state.lights) {
    // Must match the test in MakeFixedVertexKey. A disabled light takes no register block, so `l`
    // advances only for the lights that are written.
    if (!slot.second.enabled || l >= kFixedLights) continue;
    const D3DLIGHT9& light = slot.second.light;
    const int r = kLights + static_cast<int>(l) * kLightRegs;
    (*regs)[r] = Color(light.Diffuse);
    (*regs)[r + 1] = Color(light.Specular);
    (*regs)[r + 2] = Color(light.Ambient);
    // Lights are moved into view space, where the shader keeps positions and normals. The world
    // matrix is not involved.
    const auto p = Transform(view, light.Position, 1.0f);
    (*regs)[r + 3] = {p[0], p[1], p[2], 1};
    // A w of 0 drops the translation of the view. The direction is stored negated so that it
    // points from the surface to the light.
    const auto d = Normalized(Transform(view, light.Direction, 0.0f));
    (*regs)[r + 4] = {-d[0], -d[1], -d[2], 0};
    (*regs)[r + 5] = {light.Range, light.Falloff, light.Attenuation0, light.Attenuation1};
    (*regs)[r + 6] = {light.Attenuation2, std::cos(light.Theta * 0.5f), std::cos(light.Phi * 0.5f), 0};
    ++l;
  }
  for (UINT s = 0; s < 8; ++s)
    Rows(state.transforms[D3DTS_TEXTURE0 + s], 4, regs, kTexMatrices + 4 * static_cast<int>(s));
}

void FixedPixelConstants(const DeviceState& state, std::vector<std::array<float, 4>>* regs) {
  // This also sets the size, so the indexed writes below stay in range and unused components read
  // as zero.
  regs->assign(kFixedPixelRegisters, {0, 0, 0, 0});
  const auto& rs = state.renderStates;
  (*regs)[kFactor] = Color(rs[D3DRS_TEXTUREFACTOR]);
  (*regs)[kFogColor] = Color(rs[D3DRS_FOGCOLOR]);
  (*regs)[kFogParams] = {AsFloat(rs[D3DRS_FOGSTART]), AsFloat(rs[D3DRS_FOGEND]),
                         AsFloat(rs[D3DRS_FOGDENSITY]), 0};
  for (UINT s = 0; s < kStages; ++s) {
    const auto& ss = state.stageStates[s];
    // The three registers match what FixedPixelSource reads: the stage constant for Arg, then the
    // bump matrix, then the luminance scale and offset.
    const int r = kStageRegs + 3 * static_cast<int>(s);
    (*regs)[r] = Color(ss[D3DTSS_CONSTANT]);
    (*regs)[r + 1] = {AsFloat(ss[D3DTSS_BUMPENVMAT00]), AsFloat(ss[D3DTSS_BUMPENVMAT01]),
                      AsFloat(ss[D3DTSS_BUMPENVMAT10]), AsFloat(ss[D3DTSS_BUMPENVMAT11])};
    (*regs)[r + 2] = {AsFloat(ss[D3DTSS_BUMPENVLSCALE]), AsFloat(ss[D3DTSS_BUMPENVLOFFSET]), 0, 0};
  }
}

namespace {

// The map holds the programs through pointers, so the addresses handed out stay valid as it grows.
// Nothing here removes an entry. A null entry records a failed compile.
struct ProgramCache {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<FixedProgram>> programs;
  UINT64 next = 1;
};

ProgramCache& Cache() {
  // Created on first use; the language makes that initialization run once even when several
  // threads arrive together.
  static ProgramCache cache;
  return cache;
}

const FixedProgram* Compile(const std::string& key, const std::string& source, const char* profile,
                            std::string* why) {
  ProgramCache& cache = Cache();
  // The lock is held through the compile, so a second thread asking for the same key waits for the
  // result instead of compiling it again. It also guards the serial counter.
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto found = cache.programs.find(key);
  if (found != cache.programs.end()) {
    // A failed key is not tried again. Only the first failure carries the compiler's messages;
    // later ones get this general text.
    if (!found->second) *why = "the fixed-function program did not compile";
    return found->second.get();
  }
  dmx::HlslRequest request;
  request.source = source;
  request.name = "fixed-function";
  request.profile = profile;
  dmx::HlslResult result;
  std::unique_ptr<FixedProgram> program;
  if (dmx::CompileHlsl(request, &result)) {
    program = std::make_unique<FixedProgram>();
    program->program = ReadShaderProgram(result.tokens);
    // The top bit marks serials made here: the first is 0x8000000000000001.
    program->serial = (1ull << 63) | cache.next++;
    // A program without SPIR-V is treated as a failure, even though the HLSL compiled.
    if (!program->program.hasSpirv) program.reset();
  }
  if (!program) {
    *why = "the fixed-function program did not compile";
    for (const dmx::Diagnostic& d : result.errors) *why += ": " + d.text;
  }
  // The raw pointer is taken before the move, which leaves `program` empty. It is null after a
  // failure.
  const FixedProgram* p = program.get();
  cache.programs[key] = std::move(program);
  return p;
}

}  // namespace

const FixedProgram* FixedVertexProgram(const FixedVertexKey& key, std::string* why) {
  // The prefix keeps vertex and pixel keys apart in the shared map, even if their bytes were
  // equal. The explicit length matters because the key contains zero bytes, at which a plain C
  // string would end.
  return Compile(std::string("v") + std::string(reinterpret_cast<const char*>(&key), sizeof key),
                 FixedVertexSource(key), "vs_3_0", why);
}

const FixedProgram* FixedPixelProgram(const FixedPixelKey& key, std::string* why) {
  return Compile(std::string("p") + std::string(reinterpret_cast<const char*>(&key), sizeof key),
                 FixedPixelSource(key), "ps_3_0", why);
}

}  // namespace dmplat::d3d9
