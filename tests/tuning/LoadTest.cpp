// Loading a whole control text: line splitting, where loading stops, open state and the editor cursor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/Utils/TuningControl.h"
#include "TestSupport.h"
#include "TuningTestSupport.h"

namespace {

// The length travels with the pointer, so the end of the text comes from the string's size and no
// closing line feed is needed. The loader's own result is passed on: it is false when a line ended
// loading early.
bool Load(TuningControl& tuning, const std::string& text) {
  return tuning.LoadControlText(text.data(), text.size());
}

// The same text is loaded twice, once with CR LF and once with the CRs stripped, and both trees
// must pass identical checks.
TEST(Load, WindowsLineEndsLoadLikeBareLineFeeds) {
  // The sample mixes the line kinds: plain values, an empty line, a `#` line that loads its
  // parameter hidden, a `%` line that opens a branch and a line in parentheses that places the
  // cursor. The last two keep a blank before the line end, so trailing space and CR have to be
  // skipped together.
  const std::string text =
      "Fog.Color.R 0.5000000000 0.0099999998 <0.0000000000, 1.0000000000> (-3)\r\n"
      "Fog.Color.G 0.2500000000\r\n"
      "\r\n"
      "#Boxes.Speed 10.0000000000\r\n"
      "%Fog.Color \r\n"
      "(Fog.Color.G) \r\n";
  TuningControl crlf, lf;
  LogCapture log;
  ASSERT_TRUE(Load(crlf, text));
  std::string bare = text;
  // Each pass searches again from the start and erases one CR, until find returns npos; the six
  // line ends of the sample take six passes.
  for (std::size_t at; (at = bare.find('\r')) != std::string::npos;) bare.erase(at, 1);
  ASSERT_TRUE(Load(lf, bare));
  // The capture was made before either load, so an empty text covers both.
  EXPECT_EQ("", log.Text());
  // The list holds addresses, so the checks run on the loaded trees themselves and not on copies.
  for (TuningControl* t : {&crlf, &lf}) {
    // GetValuePtr creates a missing name with the value 0, so a parameter that failed to load
    // shows up here as a wrong number and not as a null pointer.
    EXPECT_FLOAT_EQ(0.5f, *t->GetValuePtr("Fog.Color.R"));
    EXPECT_FLOAT_EQ(0.25f, *t->GetValuePtr("Fog.Color.G"));
    EXPECT_TRUE(t->GetLeaf("Boxes.Speed")->description.hidden);
    EXPECT_TRUE(t->GetRoot().open);
    EXPECT_TRUE(t->GetRoot().FindBranch("Fog")->open);  // on the selected path
    EXPECT_TRUE(t->GetRoot().FindBranch("Fog")->FindBranch("Color")->open);
    EXPECT_EQ("Fog.Color.G", t->GetCurrentPath());
    // Lines: root, Fog, Fog.Color, R, G (Boxes holds only a hidden parameter and has no line).
    EXPECT_EQ(4, t->GetCursorLine());
    EXPECT_EQ(5, t->GetRoot().GetLineCount());
    EXPECT_EQ(t->GetLeaf("Fog.Color.G"), t->GetCurrentNode());
    EXPECT_TRUE(t->GetCurrentNode()->active);
  }
}

// The lines between A and B hold spaces, a tab and a CR, so they are blank without being empty.
TEST(Load, BlankLinesDoNotEndLoading) {
  TuningControl tuning;
  ASSERT_TRUE(Load(tuning, "A 1\n   \n\t\r\nB 2\n"));
  // If loading had stopped at a blank line, B would be created here with 0 and the comparison
  // would fail.
  EXPECT_EQ(2.0f, *tuning.GetValuePtr("B"));
}

// What was loaded before the bad line stays in the tree; nothing is rolled back.
TEST(Load, FirstBadLineEndsLoadingAndIsReported) {
  TuningControl tuning;
  LogCapture log;
  // The cursor line `(A)` comes after the bad line, so it must have no effect: the path, line and
  // node checks below expect the root.
  EXPECT_FALSE(Load(tuning, "A 1\nB 2\nnot a line\nC 3\n(A)\n"));
  EXPECT_TRUE(tuning.HasParameter("A"));
  EXPECT_TRUE(tuning.HasParameter("B"));
  // HasParameter is the right question here, because GetValuePtr would create C by asking for it.
  EXPECT_FALSE(tuning.HasParameter("C"));
  EXPECT_NE(std::string::npos, log.Text().find("line 3"));
  EXPECT_EQ("", tuning.GetCurrentPath());
  EXPECT_EQ(0, tuning.GetCursorLine());
  EXPECT_EQ(&tuning.GetRoot(), tuning.GetCurrentNode());
}

// A stray word after a valid value is logged, yet the load still succeeds and goes on with the
// next line. A true result therefore doesn't mean that the log is empty.
TEST(Load, SyntaxMessageDoesNotStopLoading) {
  TuningControl tuning;
  LogCapture log;
  EXPECT_TRUE(Load(tuning, "A 1 x\nB 2\n"));
  EXPECT_TRUE(tuning.HasParameter("B"));
  EXPECT_NE(std::string::npos,
            log.Text().find("Get : Error: Expected command or object tag [Line: 1; Column: 4]\n"));
}

// A null pointer is accepted together with size 0, and a last line without a line feed still
// counts as a line.
TEST(Load, EmptyAndUnterminatedTexts) {
  TuningControl tuning;
  EXPECT_TRUE(tuning.LoadControlText(nullptr, 0));
  EXPECT_TRUE(Load(tuning, "Last.Line 4"));
  EXPECT_EQ(4.0f, *tuning.GetValuePtr("Last.Line"));
  EXPECT_TRUE(tuning.GetRoot().open);
}

// The cursor line model the editor relies on after loading.
TEST(Cursor, SelectsVectorComponentsAndClampsMoves) {
  TuningControl tuning;
  // The `%V[]` line opens the vector, which gives its three components lines of their own. Lookups
  // use the name without the brackets.
  ASSERT_TRUE(Load(tuning, "V[] 1; 2; 3\nW 1\n%V[] \n"));
  // Lines: root, V, V[0], V[1], V[2], W.
  EXPECT_EQ(6, tuning.GetRoot().GetLineCount());
  tuning.SelectParameter({"V"}, 1);
  EXPECT_EQ(3, tuning.GetCursorLine());
  EXPECT_EQ(1, tuning.GetCurrentComponent());
  EXPECT_EQ(1, tuning.GetLeaf("V")->currentComponent);
  // Component -1 means the vector's own line, not one of its values.
  tuning.SelectParameter({"V"}, -1);
  EXPECT_EQ(1, tuning.GetCursorLine());
  EXPECT_EQ(-1, tuning.GetCurrentComponent());
  tuning.MoveCursor(100);
  EXPECT_EQ(5, tuning.GetCursorLine());
  EXPECT_EQ("W", tuning.GetCurrentPath());
  tuning.MoveCursor(-100);
  EXPECT_EQ(0, tuning.GetCursorLine());
  tuning.GetLeaf("W")->Hide();
  tuning.SelectParameter({"W"}, 0);  // hidden: back to the root line
  EXPECT_EQ(0, tuning.GetCursorLine());
  tuning.SelectParameter({"Nowhere", "At", "All"}, 0);
  EXPECT_EQ(0, tuning.GetCursorLine());
}

}  // namespace

namespace {

// The player's own control file loads completely and without a message.
TEST(ShippedControlFile, LoadsCleanly) {
  const std::string text = dmtest::ReadFile(DM_SHIPPED_CONTROLFILE);
  // An empty text loads successfully, so a file that could not be read has to be caught here,
  // before the value checks.
  ASSERT_FALSE(text.empty());
  TuningControl tuning;
  LogCapture log;
  EXPECT_TRUE(Load(tuning, text));
  // Checked besides the result, because a syntax message alone leaves the result true.
  EXPECT_EQ("", log.Text());
  EXPECT_EQ(240.0f, *tuning.GetValuePtr("Tuning.Pos.y"));
  EXPECT_EQ(15.0f, *tuning.GetValuePtr("Tuning.TabShift"));
  EXPECT_EQ(7.0f, *tuning.GetValuePtr("Tuning.ShowedParametersDispl"));
  EXPECT_EQ(3.0f, *tuning.GetValuePtr("MipMapNumber"));
  EXPECT_EQ(1024.0f, *tuning.GetValuePtr("Water.ReflectionTexture.Hi.Width"));
  EXPECT_EQ(1000.0f, *tuning.GetValuePtr("Water.ClipPlaneShift"));
  EXPECT_EQ(10000.0f, *tuning.GetValuePtr("Rain.EmitterAreaRadius"));
  // The step is kept as a power of ten, so -2 stands for steps of 0.01.
  EXPECT_EQ(-2, tuning.GetLeaf("Tuning.Colors.ActiveAdd.r")->description.step);
  EXPECT_TRUE(tuning.GetLeaf("Debug.DrawLabels")->description.hidden);
  EXPECT_EQ("ControlledCamera.AspectRatio", tuning.GetCurrentPath());
  // GetText gives the label that matches the value, so this checks that the labels were loaded as
  // well as the number.
  EXPECT_EQ("AR_16_9", tuning.GetLeaf("ControlledCamera.AspectRatio")->GetValue(0).GetText());
}

// The same file as the program's resource "CONTROLFILE" 108.
TEST(ShippedControlFile, LoadsFromTheResource) {
  TuningControl fromResource, fromText;
  LogCapture log;
  EXPECT_TRUE(fromResource.LoadControlFile());
  // The log is compared before the text version is loaded, so a message here can come just from
  // the resource.
  EXPECT_EQ("", log.Text());
  const std::string text = dmtest::ReadFile(DM_SHIPPED_CONTROLFILE);
  ASSERT_TRUE(Load(fromText, text));
  // The line count depends on which branches are open and which parameters are hidden, so equal
  // counts compare more than the values do.
  EXPECT_EQ(fromText.GetRoot().GetLineCount(), fromResource.GetRoot().GetLineCount());
  EXPECT_EQ(fromText.GetCursorLine(), fromResource.GetCursorLine());
  EXPECT_EQ(240.0f, *fromResource.GetValuePtr("Tuning.Pos.y"));
  EXPECT_EQ("ControlledCamera.AspectRatio", fromResource.GetCurrentPath());
}

}  // namespace

namespace {

// Every name the engine reads is declared in the player's file, so the editor lists it from the start.
TEST(ShippedControlFile, DeclaresEveryNameTheEngineReads) {
  // Full names stand here; the loops below build the rest from a prefix and a part, so a new name
  // belongs in the list whose prefix it shares.
  std::vector<std::string> names = {"EnableControl",    "Tuning.EnableDraw", "Tuning.EnableBackground",
                                    "Tuning.TabShift",  "Tuning.FontScale",  "Tuning.ShowedParametersDispl",
                                    "Debug.Console.x",  "Debug.Console.y",   "Debug.Console.LineHeight",
                                    "Debug.DrawLabels", "MipMapNumber",      "Fog.WaterDensity",
                                    "Fog.ColorR",       "Fog.ColorG",        "Fog.ColorB"};
  // Eight colours with three channels add 24 names, such as `Tuning.Colors.Filter.g`.
  for (const char* colour :
       {"ActiveAdd", "Branches", "Leaves", "Values", "Details", "BackgroundColor", "Filter", "Path"})
    for (const char* c : {".r", ".g", ".b"}) names.push_back(std::string("Tuning.Colors.") + colour + c);
  for (const char* xy :
       {"Tuning.BackgroundDispl.x", "Tuning.BackgroundDispl.y", "Tuning.Pos.x", "Tuning.Pos.y"})
    names.push_back(xy);
  // Particle systems, for the rain.
  for (const char* p :
       {"ParticleLifeTimeFrom",        "ParticleLifeTimeTo",          "ParticleStartTransparenceTime",
        "ParticleEndTransparenceTime", "ParticleMaxTransparence",     "AirDragCoefficient",
        "ParticleAppearTimeFrom",      "ParticleAppearTimeTo",        "ParticleStartSizeFrom",
        "ParticleStartSizeTo",         "ParticleSizeSpeedFrom",       "ParticleSizeSpeedTo",
        "ParticleStartAngleFrom",      "ParticleStartAngleTo",        "ParticleAngleSpeedFrom",
        "ParticleAngleSpeedTo",        "ParticleMoveSpeedFrom",       "ParticleMoveSpeedTo",
        "ParticleNoiseMoveStrength_x", "ParticleNoiseMoveStrength_y", "ParticleNoiseMoveStrength_z",
        "ParticleNoiseMoveFrequency",  "ParticleNoiseMoveScale",      "WindowWidth",
        "EmitterAreaRadius",           "EmitterDispersionRadius"})
    names.push_back(std::string("Rain.") + p);
  // The pond water at both quality tags, and its surface effect.
  for (const char* target : {"Reflection", "Refraction", "Depth", "Specular"})
    for (const char* tag : {"Hi", "Low"})
      for (const char* side : {"Width", "Height"})
        names.push_back(std::string("Water.") + target + "Texture." + tag + "." + side);
  // The prefixes carry their own dots, giving names such as
  // `Water.ReflectionTexture.Smooth.Low.Disp`.
  for (const char* smooth : {"Smooth.", "Smooth.Low."})
    for (const char* p : {"TotalBlur", "IterNum", "StepNum", "Disp", "Size"})
      names.push_back(std::string("Water.ReflectionTexture.") + smooth + p);
  // These are relative to `Water.`, which the loop body puts in front.
  for (const char* p : {"ReflectionTexture.Smooth.UseAdvancedSettings",
                        "ReflectionTexture.Smooth.ModulateFactor",
                        "ReflectionTexture.BackgroundColor.r",
                        "ReflectionTexture.BackgroundColor.g",
                        "ReflectionTexture.BackgroundColor.b",
                        "ClipPlaneShift",
                        "UseTextureSpaceOptimization",
                        "UseSimpleDiffuseWater",
                        "TextureMixer.MixMode",
                        "TextureMixer.MoveSpeed1.X",
                        "TextureMixer.MoveSpeed1.Y",
                        "TextureMixer.MoveSpeed2.X",
                        "TextureMixer.MoveSpeed2.Y",
                        "TextureMixer.Alpha",
                        "Bump.TexCoord.Displ_X",
                        "Bump.TexCoord.Displ_Y",
                        "Bump.TexCoord.Displ_2X",
                        "Bump.TexCoord.Displ_2Y",
                        "Bump.TexCoord.Displ_3X",
                        "Bump.TexCoord.Displ_3Y",
                        "Bump.TexCoord.Tile",
                        "Bump.TexCoord.Correction_X",
                        "Bump.TexCoord.Correction_Y",
                        "Bump.Attenuation_HiQuality.Min",
                        "Bump.Attenuation_HiQuality.Max",
                        "Bump.Attenuation_LowQuality.Min",
                        "Bump.Attenuation_LowQuality.Max",
                        "Refraction.Intensity",
                        "Refraction.DepthFactor",
                        "Refraction.FogColor.R",
                        "Refraction.FogColor.G",
                        "Refraction.FogColor.B",
                        "Refraction.FogColor.A",
                        "Refraction.Attenuation",
                        "Refraction.ShadeColor.R",
                        "Refraction.ShadeColor.G",
                        "Refraction.ShadeColor.B",
                        "Reflection.Intensity",
                        "Reflection.FresnelPow",
                        "Reflection.Color.R",
                        "Reflection.Color.G",
                        "Reflection.Color.B",
                        "Reflection.Color.A",
                        "Reflection.Contrast",
                        "Reflection.Brightness",
                        "Reflection.PlanarVsCubemapFactor",
                        "ProjectionScale.X",
                        "ProjectionScale.Y",
                        "ProjectionScale.Z",
                        "ProjectionScale.W",
                        "Specular.Power",
                        "Specular.Level",
                        "Specular.Intensity"})
    names.push_back(std::string("Water.") + p);

  const std::string text = dmtest::ReadFile(DM_SHIPPED_CONTROLFILE);
  TuningControl tuning;
  // A load that stopped early would make all later names look undeclared, so the test ends here in
  // that case.
  ASSERT_TRUE(tuning.LoadControlText(text.data(), text.size()));
  // HasParameter does not add what it looks for, and EXPECT lets the loop go on, so one run lists
  // all missing names.
  for (const std::string& name : names) EXPECT_TRUE(tuning.HasParameter(name)) << name;
}

}  // namespace
