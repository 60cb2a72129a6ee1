// Every effect of the library parses and compiles on the headless device, and names only variables that a
// material fills.
#include "MaterialsFixture.h"

#include <Engine/Graphics/EffectFileParser.h>
#include <Engine/Graphics/LuaMetaText.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>

#include <set>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened and an empty file both give an empty string, so callers that need
// the text must check for that. The file is closed through the storage that opened it.
std::string ReadStorageFile(const std::string& name) {
  Storage::IStorage* storage = Storage::GetMainStorage();
  Storage::IStorageFile* file = storage->Open(name.c_str());
  if (!file) return std::string();
  std::string text(static_cast<size_t>(file->GetSize()), '\0');
  if (!text.empty()) file->Read(&text[0], static_cast<int>(text.size()));
  storage->Close(file);
  return text;
}

// The pattern takes names ending in .xml, so Lua libraries in the same storage are not tested as
// effects.
std::vector<std::string> LibraryFiles() {
  std::vector<std::string> names;
  Storage::GetMainStorage()->Find(".*\\.xml", &names);
  return names;
}

// Names a material writes: the constant table, the six per-slot names, the mix parameters and the few
// values the scene sets on its own materials.
bool IsKnownVariable(const std::string& name) {
  // A variable that an effect starts to use fails the test until its name is listed here or can be
  // built from a slot and a suffix below.
  static const std::set<std::string> constants = {"WorldViewProjectionMatrix",
                                                  "ViewProjectionMatrix",
                                                  "WorldViewMatrix",
                                                  "WorldMatrix",
                                                  "InverseWorldMatrix",
                                                  "EyePosition",
                                                  "TextureFactor",
                                                  "InverseTransposeWorldMatrix",
                                                  "NormalizationCubeMap",
                                                  "LightPosition",
                                                  "LightRangeValues",
                                                  "LightMaterialAmbient",
                                                  "LightMaterialDiffuse",
                                                  "LightMaterialSpecular",
                                                  "MaterialDiffuse",
                                                  "EnvironmentType",
                                                  "InverseTransposeWorldViewMatrix",
                                                  "SpecularType",
                                                  "InverseTransposeViewMatrix",
                                                  "FogColor",
                                                  "FogDensity",
                                                  "FogLinearParameters",
                                                  "Ambient",
                                                  "AmbientColor",
                                                  "LightRange",
                                                  "LightDirection",
                                                  "ShaderLightParameters",
                                                  "Time",
                                                  "ProjectionMatrix",
                                                  "ViewMatrix",
                                                  "DepthBias",
                                                  "ClipPlane",
                                                  "FogParams",
                                                  "LightAttenuations",
                                                  "MatDiffMixType",
                                                  "MatDiffMixIndex",
                                                  "AlphaTextureOffset"};
  if (constants.count(name)) return true;
  static const char* slots[] = {"Diffuse", "Diffuse2", "Diffuse3",         "Bump",       "Environment",
                                "Alpha",   "Light",    "EnvironmentAlpha", "Projection", "Specular"};
  static const char* suffixes[] = {"",         "TexCoordIndex", "TransformMatrix", "TransformFlags",
                                   "AddressU", "AddressV"};
  // The name must equal a slot followed by a suffix: Diffuse2 and TexCoordIndex accept
  // Diffuse2TexCoordIndex. The empty suffix accepts the slot name itself.
  for (const char* slot : slots)
    for (const char* suffix : suffixes)
      if (name == std::string(slot) + suffix) return true;
  return false;
}

// The effect manager's Lua set-up: the natives, the variable table and require over the given storage.
class MetaEnvironment {
 public:
  // The storage used by require is shared static state, so the old one is remembered in the
  // initializer, before the body replaces it. Nested environments must end in reverse order for
  // the right storage to come back.
  explicit MetaEnvironment(Storage::IStorage* storage = Storage::GetMainStorage())
      : m_pPreviousStorage(CLuaMetaText::GetRequireStorage()) {
    CLuaMetaText::SetRequireStorage(storage);
    CLuaMetaText::AddRequirePattern("?.lua");
    CLuaMetaText::AddRequirePattern("?");
    m_Environment.OpenState();
    m_Environment.m_strVariableTableName = "Variable";
    m_Environment.RegisterVariableTable();
    m_Environment.RegisterFunction(&CLuaMetaText::LuaPrintToLog, "PrintToLog");
    m_Environment.RegisterFunction(&CLuaMetaText::LuaRequire, "require");
    m_Environment.RegisterFunction(&CLuaMetaText::LuaPrint, "print");
  }
  // Puts the earlier storage back, so that require is not left pointing at a storage that a test
  // is about to destroy.
  ~MetaEnvironment() { CLuaMetaText::SetRequireStorage(m_pPreviousStorage); }
  // Not copyable, since a copy's destructor would restore the storage a second time.
  MetaEnvironment(const MetaEnvironment&) = delete;
  MetaEnvironment& operator=(const MetaEnvironment&) = delete;

  CLuaMetaTextEnvironment m_Environment;
  Storage::IStorage* m_pPreviousStorage;
};

}  // namespace

// Fixture with the checks used for library effects. CheckEffect collects the name of each effect
// it gets through, and the test compares that collection with the names the scene needs.
class EffectLibraryTest : public MaterialsTest {
 protected:
  // Parses text as one effect and checks it: no messages, techniques with passes, known variable names.
  void CheckEffect(const std::string& file, const std::string& text, const std::string& what) {
    Effect effect;
    EffectFileParser parser;
    EXPECT_TRUE(parser.Parse(text.data(), text.size(), &effect)) << file << what;
    // A message counts as a failure even if Parse returned true, so warnings cannot pass
    // unnoticed.
    for (const std::string& message : parser.GetMessages()) ADD_FAILURE() << file << what << ": " << message;
    EXPECT_FALSE(effect.GetName().empty()) << file;
    // A failed assertion leaves only this function: the effect's name is then not recorded, and
    // the calling loop goes on with its next effect.
    ASSERT_FALSE(effect.m_Techniques.empty()) << file << what;
    EXPECT_FALSE(effect.m_ConditionTextures.empty()) << file;
    for (const Technique& technique : effect.m_Techniques) {
      EXPECT_FALSE(technique.m_Passes.empty()) << file << what << " technique " << technique.GetName();
      for (const auto& entry : technique.m_Variables)
        EXPECT_TRUE(IsKnownVariable(entry.first)) << file << ": variable " << entry.first;
      // A pass with HLSL code has the shader variants its text declares: nothing was dropped silently.
      for (const Pass& pass : technique.m_Passes) {
        // The search covers the whole text and not just this pass. Once an effect has one HLSL
        // block, all its passes must have vertex shaders, and with a PixelShader element anywhere,
        // pixel shaders too.
        if (text.find("Type=\"hlsl\"") == std::string::npos) continue;
        EXPECT_FALSE(pass.m_VertexShaders.empty()) << file << what;
        if (text.find("<PixelShader>") != std::string::npos) {
          EXPECT_FALSE(pass.m_PixelShaders.empty()) << file << what;
        }
      }
    }
    m_Names.insert(effect.GetName());
  }

  // Evaluates a meta effect's text with the material variables it reads; every read must be supplied.
  static std::string Evaluate(MetaEnvironment* meta, const std::string& file, const std::string& text,
                              int type, int index, int coordinates) {
    // The variable map below holds pointers into this array, so it has to stay alive until Update
    // has read the values.
    int values[] = {type, index, coordinates};
    CLuaMetaText metaText;
    metaText.m_pEnvironment = &meta->m_Environment;
    metaText.SetSource(text);
    metaText.Parse();
    EXPECT_TRUE(metaText.HasBlocks()) << file;
    CLuaMetaText::Variables variables = {{"MatDiffMixType", &values[0]}, {"MatDiffMixIndex", &values[1]}};
    // The three slots share one coordinate set and are supplied whether or not the effect reads
    // them all.
    for (const char* slot : {"Diffuse", "Diffuse2", "Alpha"})
      variables[std::string(slot) + "TexCoordIndex"] = &values[2];
    const CLuaMetaText::NameSet missing = metaText.Update(variables);
    // The streamed text is evaluated only when the expectation fails, and then the set has a first
    // element to show.
    EXPECT_TRUE(missing.empty()) << file << " reads " << *missing.begin();
    return metaText.GetResult();
  }

  // Names of the effects checked so far. It is a set because a meta effect passes through
  // CheckEffect 5 * 2 * 2 = 20 times.
  std::set<std::string> m_Names;
};

// Plain effects are checked once as they stand, while those with a lua block are first evaluated
// for each combination of settings and the generated text is checked.
TEST_F(EffectLibraryTest, EveryEffectParsesAndCompiles) {
  const std::vector<std::string> files = LibraryFiles();
  // Guards against a listing that comes back empty or short, with which the loop would prove
  // little. Sixteen is also the number of names looked up at the end.
  ASSERT_GE(files.size(), 16u);
  MetaEnvironment meta;
  for (const std::string& file : files) {
    const std::string text = ReadStorageFile(file);
    ASSERT_FALSE(text.empty()) << file;
    if (text.find("<lua>") == std::string::npos) {
      CheckEffect(file, text, "");
      continue;
    }
    // A meta effect: every mix mode and order, with the texture coordinates on set 0 and on set 1.
    for (int type = 1; type <= 5; ++type) {
      for (int index = 0; index <= 1; ++index) {
        for (int coordinates = 0; coordinates <= 1; ++coordinates) {
          // The log keeps growing, so its length before the evaluation marks where the new text
          // starts.
          const size_t logMark = g_Log.GetText().size();
          const std::string result = Evaluate(&meta, file, text, type, index, coordinates);
          const std::string what = " (type " + std::to_string(type) + ", index " + std::to_string(index) +
                                   ", set " + std::to_string(coordinates) + ")";
          // Evaluation has to stay silent: a Lua error shows up as log text here, even where the
          // generated effect might still parse.
          EXPECT_EQ(g_Log.GetText().substr(logMark), "") << file << what;
          CheckEffect(file, result, what);
        }
      }
    }
  }
  // The names the scene's materials look for.
  for (const char* name : {"Basic_D", "Basic_DL", "Basic_DA", "Basic_DE", "Basic_DB", "Basic_DEB",
                           "HW.Basic_D", "HW.Basic_DL", "HW.Basic_DA", "HW.Basic_DB", "HW.Basic_DEB",
                           "OmniPass_D", "OmniPass_DB", "MatDiffMix_D", "MatDiffMix_DD2", "MatDiffMix_DA"})
    EXPECT_TRUE(m_Names.count(name)) << name;
}

// The meta effects take their formulas and helpers from the Lua libraries: without either library in the
// storage the evaluation fails and the generated effect loses a shader.
TEST_F(EffectLibraryTest, MetaEffectsNeedTheLuaLibraries) {
  const std::vector<std::string> files = LibraryFiles();
  // Counted so that the test cannot pass merely because no file contained a lua block.
  int metaEffects = 0;
  for (const std::string& file : files) {
    const std::string text = ReadStorageFile(file);
    if (text.find("<lua>") == std::string::npos) continue;
    ++metaEffects;
    for (const char* library : {"BlendModes.lua", "Utils.lua"}) {
      // Declared before the environment so that it is destroyed after it: the environment first
      // puts the earlier storage back, and then the hiding one goes.
      HidingStorage storage(library);
      MetaEnvironment meta(&storage);
      const size_t logMark = g_Log.GetText().size();
      // One combination is enough here, as it is the library that is missing. Evaluate still
      // expects all variables to be supplied, so a missing variable would be reported separately.
      const std::string result = Evaluate(&meta, file, text, 4, 1, 1);
      const std::string log = g_Log.GetText().substr(logMark);
      EXPECT_NE(log.find("Error CLuaMetaText::Update in block:"), std::string::npos)
          << file << " " << library;
      // The Mix function must be absent from the generated text, which shows that the failed block
      // left no half-usable shader code behind.
      EXPECT_EQ(result.find("Mix(float3 a, float3 b)"), std::string::npos) << file << " " << library;
      Effect effect;
      EffectFileParser parser;
      // The result is ignored because the text is expected to be incomplete; what matters is which
      // shaders remain. An effect without techniques also leaves `complete` false.
      parser.Parse(result.data(), result.size(), &effect);
      // No pass keeps both of its shaders.
      bool complete = false;
      for (const Technique& technique : effect.m_Techniques)
        for (const Pass& pass : technique.m_Passes)
          complete = complete || (!pass.m_VertexShaders.empty() && !pass.m_PixelShaders.empty());
      EXPECT_FALSE(complete) << file << " " << library;
    }
  }
  // Has to be raised or lowered when a meta effect is added to the library or removed from it.
  EXPECT_EQ(metaEffects, 3);
}
