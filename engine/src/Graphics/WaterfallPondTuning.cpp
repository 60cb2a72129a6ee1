// CWaterfallPond: tuning values bound to the members, pushed into the compiled effect at once.
#include <Engine/Graphics/WaterfallPond.h>

// Connects named tuning values to the pond's members and to the compiled effect. Init drops the
// old links, then calls one Bind method per feature group, chosen by the quality and texture
// switches in force at that moment. A group registers its defaults first and links handlers after
// that. A handler stores the new value in its member and, when given a semantic of 0 or more,
// pushes it to the effect; a semantic of -1 means the value is stored and read from the member
// later.
void CWaterfallPond::LinkFloat(const std::string& name, float* member, int semantic) {
  m_TuningLinks.AddParameterLink(name, [this, member, semantic](float v) {
    *member = v;
    if (semantic >= 0) PushFloat(semantic, v);
  });
}

// names is the common part; the three names end in "R", "G" and "B".
void CWaterfallPond::LinkColour(const std::string& names, D3DXVECTOR4* member, int semantic) {
  // The three channels arrive in one call, so the effect receives a whole colour. Alpha is fixed
  // at 1.
  m_TuningLinks.AddParameterLink3(names + "R", names + "G", names + "B",
                                  [this, member, semantic](float r, float g, float b) {
                                    *member = D3DXVECTOR4(r, g, b, 1.0f);
                                    PushVector(semantic, *member);
                                  });
}

void CWaterfallPond::Init(const std::string& prefix, TuningControl* tuning, bool bindFog) {
  // A rebuild can pass m_PrefixName itself; the address test then skips copying the string onto
  // itself.
  if (&prefix != &m_PrefixName) m_PrefixName = prefix;
  m_pTuning = tuning;
  // A rebuild binds again with the switches of the moment; the earlier handlers go first, so each value
  // keeps exactly one.
  m_TuningLinks.RemoveAll();
  m_TuningLinks.SetTuning(tuning);
  // With no tuning the old handlers are already gone, and the members simply keep their present
  // values.
  if (!tuning) return;
  const std::string p = m_PrefixName;
  BindBumpTuning(tuning, p);
  m_bBindFog = bindFog;
  if (bindFog) BindFogTuning(tuning, p);
  // Simple diffuse water gets no refraction, reflection or projection scale links. Bump and
  // specular links do not depend on this switch.
  if (!m_bSimpleDiffuseWater) {
    if (m_bUseRefractionTexture) BindRefractionTuning(tuning, p);
    // Its defaults come with the refraction group; alone, missing names start at 0.
    LinkColour(p + ".Refraction.ShadeColor.", &m_RefractShadeColor, kRefractShadeColor);
    BindReflectionTuning(tuning, p);
    BindProjectionScaleTuning(tuning, p);
  }
  if (m_bUseSpecularLight) BindSpecularTuning(tuning, p);
  m_TuningLinks.AddParameterLink(p + ".ClipPlaneShift", [this](float shift) {
    m_fClipPlaneShift = shift;
    // The plane is derived from the shift, so it is rebuilt at once for the side that
    // m_bDepthPassBelow currently names.
    UpdateClipPlane();
  });
}

void CWaterfallPond::BindBumpTuning(TuningControl* tuning, const std::string& prefix) {
  const std::string n = prefix + ".Bump.TexCoord.";
  // One row per bump layer, X name then Y name. The row index is also the index into m_BumpSpeeds.
  static const char* const kSpeeds[3][2] = {
      {"Displ_X", "Displ_Y"}, {"Displ_2X", "Displ_2Y"}, {"Displ_3X", "Displ_3Y"}};
  for (auto& pair : kSpeeds)
    for (const char* name : pair) tuning->GetOrAddValuePtr(n + name, 0.1f);
  tuning->GetOrAddValuePtr(n + "Tile", 5.0f);
  tuning->GetOrAddValuePtr(n + "Correction_X", 0.5f);
  tuning->GetOrAddValuePtr(n + "Correction_Y", 0.5f);
  // The two quality levels use different names, so each keeps its own attenuation range. The
  // choice is made at bind time, and a change of m_bLowQuality needs another Init.
  const std::string a = prefix + ".Bump.Attenuation_" + (m_bLowQuality ? "LowQuality." : "HiQuality.");
  tuning->GetOrAddValuePtr(a + "Min", 0.0f);
  tuning->GetOrAddValuePtr(a + "Max", 100000.0f);

  for (int set = 0; set < 3; ++set) {
    // Speeds are not pushed to the effect from here; the handlers only update m_BumpSpeeds.
    LinkFloat(n + kSpeeds[set][0], &m_BumpSpeeds[set].x, -1);
    LinkFloat(n + kSpeeds[set][1], &m_BumpSpeeds[set].y, -1);
  }
  LinkFloat(n + "Tile", &m_fBumpTile, kBumpTexCoordTile);
  // Both corrections share one effect vector, so they are linked as a pair and sent together with
  // the two fixed components.
  m_TuningLinks.AddParameterLink2(n + "Correction_X", n + "Correction_Y", [this](float x, float y) {
    m_BumpCorrection = D3DXVECTOR2(x, y);
    PushVector(kBumpCorrection, D3DXVECTOR4(x, y, 0.5f, 0));
  });
  LinkFloat(a + "Min", &m_fBumpAttenuationMin, kBumpAttenuationMin);
  LinkFloat(a + "Max", &m_fBumpAttenuationMax, kBumpAttenuationMax);
}

void CWaterfallPond::BindFogTuning(TuningControl* tuning, const std::string&) {
  // Fog names carry no pond prefix, so ponds bound to the same tuning control share one set of fog
  // values.
  tuning->GetOrAddValuePtr("Fog.WaterDensity", 0.00001f);
  tuning->GetOrAddValuePtr("Fog.ColorR", 1);
  tuning->GetOrAddValuePtr("Fog.ColorG", 0);
  tuning->GetOrAddValuePtr("Fog.ColorB", 0);
  m_TuningLinks.AddParameterLink("Fog.WaterDensity", [this](float d) {
    m_fFogDensity = d;
    PushFloat(kFogDensity, d);
    // The square is sent as a constant of its own and must follow the density: 0.00001 gives
    // 0.0000000001.
    PushFloat(kFogDensity2, d * d);
  });
  LinkColour("Fog.Color", &m_FogColor, kFogColor);
}

void CWaterfallPond::BindRefractionTuning(TuningControl* tuning, const std::string& prefix) {
  const std::string n = prefix + ".Refraction.";
  struct Default {
    const char* name;
    float value;
  } const defaults[] = {{"Intensity", 0.2f}, {"DepthFactor", 0.0002f}, {"FogColor.R", 0},
                        {"FogColor.G", 1},   {"FogColor.B", 0},        {"FogColor.A", 1},
                        {"ShadeColor.R", 0}, {"ShadeColor.G", 1},      {"ShadeColor.B", 0}};
  // Registration comes before the links below, so that the linked names start from these defaults.
  for (const Default& d : defaults) tuning->GetOrAddValuePtr(n + d.name, d.value);
  LinkFloat(n + "Intensity", &m_fRefractIntensityPixel, kRefractIntensityPixel);
  LinkColour(n + "FogColor.", &m_RefractFogColor, kRefractFogColor);
  // No semantic is needed, because the DepthFactor setter of the depth pass reads this member each
  // time the bindings are applied.
  LinkFloat(n + "DepthFactor", &m_fDepthFactor, -1);
  LinkFloat(n + "Attenuation", &m_fRefractAttenuation, kRefractAttenuation);
}

void CWaterfallPond::BindReflectionTuning(TuningControl* tuning, const std::string& prefix) {
  const std::string n = prefix + ".Reflection.";
  struct Default {
    const char* name;
    float value;
  } const defaults[] = {{"Intensity", 0.1f}, {"FresnelPow", 3.0f}, {"Color.R", 1},
                        {"Color.G", 0},      {"Color.B", 0},       {"Color.A", 1},
                        {"Contrast", 1.0f},  {"Brightness", 1.0f}, {"PlanarVsCubemapFactor", 2.0f}};
  for (const Default& d : defaults) tuning->GetOrAddValuePtr(n + d.name, d.value);
  LinkFloat(n + "Intensity", &m_fReflectIntensityPixel, kReflectIntensityPixel);
  LinkFloat(n + "FresnelPow", &m_fFresnelPow, kFresnelPow);
  LinkColour(n + "Color.", &m_ReflectShadeColor, kReflectShadeColor);
  // Contrast, brightness and the planar factor each have their own semantic, so changing one
  // leaves the other constants alone.
  LinkFloat(n + "Contrast", &m_fReflectionContrast, kReflectionContrast);
  LinkFloat(n + "Brightness", &m_fReflectionBrightness, kReflectionBrightness);
  LinkFloat(n + "PlanarVsCubemapFactor", &m_fPlanarVsCubemapFactor, kPlanarVsCubemapFactor);
}

void CWaterfallPond::BindProjectionScaleTuning(TuningControl* tuning, const std::string& prefix) {
  const std::string n = prefix + ".ProjectionScale.";
  for (const char* c : {"X", "Y", "Z", "W"}) tuning->GetOrAddValuePtr(n + c, 1.0f);
  // The four factors are linked together because SetProjectionScale takes the complete set; a
  // change of one resends all four.
  m_TuningLinks.AddParameterLink4(
      n + "X", n + "Y", n + "Z", n + "W",
      [this](float x, float y, float z, float w) { SetProjectionScale(x, y, z, w); });
}

void CWaterfallPond::BindSpecularTuning(TuningControl* tuning, const std::string& prefix) {
  const std::string n = prefix + ".Specular.";
  tuning->GetOrAddValuePtr(n + "Power", 40.0f);
  tuning->GetOrAddValuePtr(n + "Level", 2.0f);
  tuning->GetOrAddValuePtr(n + "Intensity", 1.0f);
  // Init reaches this group only when m_bUseSpecularLight is set, so without specular light these
  // members are not driven by tuning.
  LinkFloat(n + "Power", &m_fSpecularPower, kSpecularPower);
  LinkFloat(n + "Level", &m_fSpecularLevel, kSpecularLevel);
  LinkFloat(n + "Intensity", &m_fSpecularIntensityPixel, kSpecularIntensityPixel);
}
