// CWaterfallPond: tuning values bound to the members, pushed into the compiled effect at once.
#include <Engine/Graphics/WaterfallPond.h>

namespace {

D3DXVECTOR4 Colour(float r, float g, float b) {
  return D3DXVECTOR4(r, g, b, 1.0f);
}

}  // namespace

void CWaterfallPond::Init(const std::string& prefix, TuningControl* tuning, bool bindFog) {
  if (&prefix != &m_PrefixName) m_PrefixName = prefix;
  m_pTuning = tuning;
  // A rebuild binds again with the switches of the moment; the earlier handlers go first, so each value
  // keeps exactly one.
  m_TuningLinks.RemoveAll();
  m_TuningLinks.SetTuning(tuning);
  if (!tuning) return;
  const std::string p = m_PrefixName;
  BindBumpTuning(tuning, p);
  m_bBindFog = bindFog;
  if (bindFog) BindFogTuning(tuning, p);
  if (!m_bSimpleDiffuseWater) {
    if (m_bUseRefractionTexture) BindRefractionTuning(tuning, p);
    // Its defaults come with the refraction group; alone, missing names start at 0.
    m_TuningLinks.AddParameterLink3(p + ".Refraction.ShadeColor.R", p + ".Refraction.ShadeColor.G",
                                    p + ".Refraction.ShadeColor.B", [this](float r, float g, float b) {
                                      m_RefractShadeColor = Colour(r, g, b);
                                      PushVector(kRefractShadeColor, m_RefractShadeColor);
                                    });
    BindReflectionTuning(tuning, p);
    BindProjectionScaleTuning(tuning, p);
  }
  if (m_bUseSpecularLight) BindSpecularTuning(tuning, p);
  m_TuningLinks.AddParameterLink(p + ".ClipPlaneShift", [this](float shift) {
    m_fClipPlaneShift = shift;
    UpdateClipPlane();
  });
}

void CWaterfallPond::BindBumpTuning(TuningControl* tuning, const std::string& prefix) {
  const std::string n = prefix + ".Bump.TexCoord.";
  static const char* const kSpeeds[3][2] = {
      {"Displ_X", "Displ_Y"}, {"Displ_2X", "Displ_2Y"}, {"Displ_3X", "Displ_3Y"}};
  for (auto& pair : kSpeeds)
    for (const char* name : pair) tuning->GetOrAddValuePtr(n + name, 0.1f);
  tuning->GetOrAddValuePtr(n + "Tile", 5.0f);
  tuning->GetOrAddValuePtr(n + "Correction_X", 0.5f);
  tuning->GetOrAddValuePtr(n + "Correction_Y", 0.5f);
  const std::string a = prefix + ".Bump.Attenuation_" + (m_bLowQuality ? "LowQuality." : "HiQuality.");
  tuning->GetOrAddValuePtr(a + "Min", 0.0f);
  tuning->GetOrAddValuePtr(a + "Max", 100000.0f);

  for (int set = 0; set < 3; ++set) {
    m_TuningLinks.AddParameterLink(n + kSpeeds[set][0], [this, set](float v) { m_BumpSpeeds[set].x = v; });
    m_TuningLinks.AddParameterLink(n + kSpeeds[set][1], [this, set](float v) { m_BumpSpeeds[set].y = v; });
  }
  m_TuningLinks.AddParameterLink(n + "Tile", [this](float v) {
    m_fBumpTile = v;
    PushFloat(kBumpTexCoordTile, v);
  });
  m_TuningLinks.AddParameterLink2(n + "Correction_X", n + "Correction_Y", [this](float x, float y) {
    m_BumpCorrection = D3DXVECTOR2(x, y);
    PushVector(kBumpCorrection, D3DXVECTOR4(x, y, 0.5f, 0));
  });
  m_TuningLinks.AddParameterLink(a + "Min", [this](float v) {
    m_fBumpAttenuationMin = v;
    PushFloat(kBumpAttenuationMin, v);
  });
  m_TuningLinks.AddParameterLink(a + "Max", [this](float v) {
    m_fBumpAttenuationMax = v;
    PushFloat(kBumpAttenuationMax, v);
  });
}

void CWaterfallPond::BindFogTuning(TuningControl* tuning, const std::string&) {
  tuning->GetOrAddValuePtr("Fog.WaterDensity", 0.00001f);
  tuning->GetOrAddValuePtr("Fog.ColorR", 1);
  tuning->GetOrAddValuePtr("Fog.ColorG", 0);
  tuning->GetOrAddValuePtr("Fog.ColorB", 0);
  m_TuningLinks.AddParameterLink("Fog.WaterDensity", [this](float d) {
    m_fFogDensity = d;
    PushFloat(kFogDensity, d);
    PushFloat(kFogDensity2, d * d);
  });
  m_TuningLinks.AddParameterLink3("Fog.ColorR", "Fog.ColorG", "Fog.ColorB",
                                  [this](float r, float g, float b) {
                                    m_FogColor = Colour(r, g, b);
                                    PushVector(kFogColor, m_FogColor);
                                  });
}

void CWaterfallPond::BindRefractionTuning(TuningControl* tuning, const std::string& prefix) {
  const std::string n = prefix + ".Refraction.";
  tuning->GetOrAddValuePtr(n + "Intensity", 0.2f);
  tuning->GetOrAddValuePtr(n + "DepthFactor", 0.0002f);
  tuning->GetOrAddValuePtr(n + "FogColor.R", 0);
  tuning->GetOrAddValuePtr(n + "FogColor.G", 1);
  tuning->GetOrAddValuePtr(n + "FogColor.B", 0);
  tuning->GetOrAddValuePtr(n + "FogColor.A", 1);
  tuning->GetOrAddValuePtr(n + "ShadeColor.R", 0);
  tuning->GetOrAddValuePtr(n + "ShadeColor.G", 1);
  tuning->GetOrAddValuePtr(n + "ShadeColor.B", 0);
  m_TuningLinks.AddParameterLink(n + "Intensity", [this](float v) {
    m_fRefractIntensityPixel = v;
    PushFloat(kRefractIntensityPixel, v);
  });
  m_TuningLinks.AddParameterLink3(n + "FogColor.R", n + "FogColor.G", n + "FogColor.B",
                                  [this](float r, float g, float b) {
                                    m_RefractFogColor = Colour(r, g, b);
                                    PushVector(kRefractFogColor, m_RefractFogColor);
                                  });
  m_TuningLinks.AddParameterLink(n + "DepthFactor", [this](float v) { m_fDepthFactor = v; });
  m_TuningLinks.AddParameterLink(n + "Attenuation", [this](float v) {
    m_fRefractAttenuation = v;
    PushFloat(kRefractAttenuation, v);
  });
}

void CWaterfallPond::BindReflectionTuning(TuningControl* tuning, const std::string& prefix) {
  const std::string n = prefix + ".Reflection.";
  tuning->GetOrAddValuePtr(n + "Intensity", 0.1f);
  tuning->GetOrAddValuePtr(n + "FresnelPow", 3.0f);
  tuning->GetOrAddValuePtr(n + "Color.R", 1);
  tuning->GetOrAddValuePtr(n + "Color.G", 0);
  tuning->GetOrAddValuePtr(n + "Color.B", 0);
  tuning->GetOrAddValuePtr(n + "Color.A", 1);
  tuning->GetOrAddValuePtr(n + "Contrast", 1.0f);
  tuning->GetOrAddValuePtr(n + "Brightness", 1.0f);
  tuning->GetOrAddValuePtr(n + "PlanarVsCubemapFactor", 2.0f);
  m_TuningLinks.AddParameterLink(n + "Intensity", [this](float v) {
    m_fReflectIntensityPixel = v;
    PushFloat(kReflectIntensityPixel, v);
  });
  m_TuningLinks.AddParameterLink(n + "FresnelPow", [this](float v) {
    m_fFresnelPow = v;
    PushFloat(kFresnelPow, v);
  });
  m_TuningLinks.AddParameterLink3(n + "Color.R", n + "Color.G", n + "Color.B",
                                  [this](float r, float g, float b) {
                                    m_ReflectShadeColor = Colour(r, g, b);
                                    PushVector(kReflectShadeColor, m_ReflectShadeColor);
                                  });
  m_TuningLinks.AddParameterLink(n + "Contrast", [this](float v) {
    m_fReflectionContrast = v;
    PushFloat(kReflectionContrast, v);
  });
  m_TuningLinks.AddParameterLink(n + "Brightness", [this](float v) {
    m_fReflectionBrightness = v;
    PushFloat(kReflectionBrightness, v);
  });
  m_TuningLinks.AddParameterLink(n + "PlanarVsCubemapFactor", [this](float v) {
    m_fPlanarVsCubemapFactor = v;
    PushFloat(kPlanarVsCubemapFactor, v);
  });
}

void CWaterfallPond::BindProjectionScaleTuning(TuningControl* tuning, const std::string& prefix) {
  const std::string n = prefix + ".ProjectionScale.";
  for (const char* c : {"X", "Y", "Z", "W"}) tuning->GetOrAddValuePtr(n + c, 1.0f);
  m_TuningLinks.AddParameterLink4(
      n + "X", n + "Y", n + "Z", n + "W",
      [this](float x, float y, float z, float w) { SetProjectionScale(x, y, z, w); });
}

void CWaterfallPond::BindSpecularTuning(TuningControl* tuning, const std::string& prefix) {
  const std::string n = prefix + ".Specular.";
  tuning->GetOrAddValuePtr(n + "Power", 40.0f);
  tuning->GetOrAddValuePtr(n + "Level", 2.0f);
  tuning->GetOrAddValuePtr(n + "Intensity", 1.0f);
  m_TuningLinks.AddParameterLink(n + "Power", [this](float v) {
    m_fSpecularPower = v;
    PushFloat(kSpecularPower, v);
  });
  m_TuningLinks.AddParameterLink(n + "Level", [this](float v) {
    m_fSpecularLevel = v;
    PushFloat(kSpecularLevel, v);
  });
  m_TuningLinks.AddParameterLink(n + "Intensity", [this](float v) {
    m_fSpecularIntensityPixel = v;
    PushFloat(kSpecularIntensityPixel, v);
  });
}
