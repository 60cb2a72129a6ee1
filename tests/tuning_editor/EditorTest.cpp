// The tuning editor driven by key messages: cursor, open and close, filter, value edits reaching the change
// handler and the links, components, and the drawn lines.
#include <Engine/Graphics/CachedText.h>
#include <Engine/Graphics/Font.h>
#include <Engine/Utils/TuningControl.h>
#include <Engine/Utils/TuningEditor.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FontTestSupport.h"

namespace {

const char kControlText[] =
    "Raven.MaxSpeed 2.0000000000 0.0099999998 <0.0000000000, 10.0000000000>\n"
    "Raven.Count 3.0000000000 (int)\n"
    "Raven.Flag 0.0000000000 (bool)\n"
    "Bats.Speed 1.0000000000\n"
    "Camera.AspectRatio 1.7800000191 {AR_4_3 = 1.330000} {AR_5_4 = 1.250000} {AR_16_9 = 1.780000} "
    "{AR_16_10 = 1.600000}\n"
    "Tuning.EnableDraw 1.0000000000\n"
    "Path[] 1.0000000000; 2.0000000000\n";

class Recorder : public TuningControl::CChangeHandler {
 public:
  void OnParameterChanged(const std::string& name, float value) override {
    changes.emplace_back(name, value);
  }
  std::vector<std::pair<std::string, float>> changes;
};

class EditorTest : public testing::Test {
 protected:
  void SetUp() override {
    m_Tuning.LoadControlText(kControlText, sizeof(kControlText) - 1);
    m_Tuning.SetChangeHandler(&m_Handler);
  }

  void Key(unsigned key) { ProcessTuningMessage(m_Tuning, WM_KEYDOWN, key); }
  void Ctrl(unsigned key) { m_Tuning.ProcessKey(key, true, false); }
  void Shift(unsigned key) { m_Tuning.ProcessKey(key, false, true); }
  void Select(const std::string& path, int component = 0) {
    m_Tuning.SelectParameter(TuningControl::SplitName(path), component);
    ASSERT_EQ(m_Tuning.GetCurrentPath(), path);
  }
  float Value(const std::string& name) { return *m_Tuning.GetValuePtr(name); }
  int Lines() const { return m_Tuning.GetRoot().GetLineCount(); }

  TuningControl m_Tuning;
  Recorder m_Handler;
};

TEST_F(EditorTest, CursorStaysInsideTheList) {
  EXPECT_EQ(Lines(), 6);  // root, four closed branches, the vector
  Key('Q');
  EXPECT_EQ(m_Tuning.GetCursorLine(), 0);
  for (int i = 0; i < 10; ++i) Key('A');
  EXPECT_EQ(m_Tuning.GetCursorLine(), 5);
  EXPECT_EQ(m_Tuning.GetCurrentPath(), "Path");
  Key('Q');
  EXPECT_EQ(m_Tuning.GetCurrentPath(), "Tuning");
}

TEST_F(EditorTest, TabOpensAndClosesBranchesAndF5F6DoAll) {
  Key('Q');
  Key(VK_TAB);  // on the root's line
  EXPECT_EQ(Lines(), 1);
  Key(VK_TAB);
  EXPECT_EQ(Lines(), 6);
  Key('A');  // Raven
  Key(VK_TAB);
  EXPECT_EQ(Lines(), 9);
  Key('A');  // a plain parameter: Tab does nothing
  Key(VK_TAB);
  EXPECT_EQ(Lines(), 9);
  Key(VK_F6);
  EXPECT_EQ(Lines(), 6);
  Key(VK_F5);
  EXPECT_EQ(Lines(), 6 + 3 + 1 + 1 + 1 + 2);
  EXPECT_EQ(m_Tuning.GetCursorLine(), 0);
}

TEST_F(EditorTest, FilterByWordsAndBackToTheNode) {
  Select("Bats");
  Ctrl('R');
  Ctrl('A');
  Ctrl('V');
  EXPECT_EQ(m_Tuning.GetFilter().text, "RAV");
  EXPECT_EQ(Lines(), 2);  // the root and the matching branch
  Ctrl(VK_OEM_PERIOD);
  Ctrl('M');
  Ctrl('A');
  EXPECT_EQ(m_Tuning.GetFilter().text, "RAV.MA");
  EXPECT_EQ(Lines(), 3);  // the branch opened by the filter and its matching parameter
  m_Tuning.MoveCursor(2);
  EXPECT_EQ(m_Tuning.GetCurrentPath(), "Raven.MaxSpeed");
  Key(VK_BACK);
  EXPECT_EQ(m_Tuning.GetFilter().text, "RAV.M");
  EXPECT_EQ(m_Tuning.GetCurrentPath(), "Raven.MaxSpeed");
  Key(VK_BACK);
  Key(VK_BACK);
  EXPECT_EQ(m_Tuning.GetFilter().text, "RAV");
  // Delete clears the filter and the cursor stays on the node it was on.
  Select("Raven.Count");
  Key(VK_DELETE);
  EXPECT_TRUE(m_Tuning.GetFilter().text.empty());
  EXPECT_EQ(m_Tuning.GetCurrentPath(), "Raven.Count");
  EXPECT_EQ(Lines(), 9);
  // A text of dots only is no filter; a second dot in a row disappears.
  Ctrl(VK_OEM_PERIOD);
  EXPECT_TRUE(m_Tuning.GetFilter().text.empty());
  Key(VK_F6);
  for (unsigned key : {'S', 'P', 'E', 'E', 'D'}) Ctrl(key);
  Ctrl(VK_OEM_PERIOD);
  Ctrl(VK_OEM_PERIOD);
  EXPECT_EQ(m_Tuning.GetFilter().text, "SPEED.");
  // A leaf match shows every parameter whose name holds the word, below any branch.
  EXPECT_EQ(Lines(), 1 + 2 + 2);  // Raven.MaxSpeed and Bats.Speed with their branches
}

TEST_F(EditorTest, ValueKeysReachTheHandlerAndTheLinks) {
  std::vector<float> seen;
  m_Tuning.AddParameterLink("Raven.MaxSpeed", [&seen](float v) { seen.push_back(v); });
  seen.clear();
  Select("Raven.MaxSpeed");
  Key('W');
  EXPECT_FLOAT_EQ(Value("Raven.MaxSpeed"), 2.01f);
  ASSERT_EQ(m_Handler.changes.size(), 1u);
  EXPECT_EQ(m_Handler.changes[0].first, "Raven.MaxSpeed");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FLOAT_EQ(seen[0], 2.01f);
  Key('E');  // steps of 0.1
  Key('S');
  EXPECT_NEAR(Value("Raven.MaxSpeed"), 1.91f, 1e-5f);
  // Typing shows the text at once; Enter applies it within the bounds.
  Key('1');
  Key('2');
  Key(VK_OEM_PERIOD);
  Key('5');
  CachedText text;
  EXPECT_EQ(m_Tuning.GetLeaf("Raven.MaxSpeed")->GetValue(0).GetText(), "12.5");
  Key(VK_RETURN);
  EXPECT_FLOAT_EQ(Value("Raven.MaxSpeed"), 10.0f);
  EXPECT_FLOAT_EQ(seen.back(), 10.0f);
  EXPECT_EQ(m_Tuning.GetLeaf("Raven.MaxSpeed")->GetValue(0).GetText(), "10.0000000000");
  // Value keys on a branch line do nothing.
  const size_t changes = m_Handler.changes.size();
  Select("Raven");
  Key('W');
  Key(VK_RETURN);
  EXPECT_EQ(m_Handler.changes.size(), changes);
}

TEST_F(EditorTest, StepsOfIntAndBoolParameters) {
  Select("Raven.Count");
  Key('D');
  Key('W');
  EXPECT_FLOAT_EQ(Value("Raven.Count"), 4.0f);  // the step does not go below 1
  Select("Raven.Flag");
  Key('E');
  Key('W');
  EXPECT_FLOAT_EQ(Value("Raven.Flag"), 1.0f);
  Key('W');
  EXPECT_FLOAT_EQ(Value("Raven.Flag"), 1.0f);
  Key('S');
  EXPECT_FLOAT_EQ(Value("Raven.Flag"), 0.0f);
  Key('S');
  EXPECT_FLOAT_EQ(Value("Raven.Flag"), 1.0f);
}

TEST_F(EditorTest, LabelsStepCyclicallyAndNShowsTheNumber) {
  Select("Camera.AspectRatio");
  TuningControl::CValue& value = m_Tuning.GetLeaf("Camera.AspectRatio")->GetValue(0);
  EXPECT_EQ(value.GetText(), "AR_16_9");
  Key('W');
  EXPECT_FLOAT_EQ(Value("Camera.AspectRatio"), 1.6f);
  Key('W');
  EXPECT_FLOAT_EQ(Value("Camera.AspectRatio"), 1.33f);
  Key('N');
  EXPECT_EQ(value.GetText(), "1.3300000429");
  Key('W');
  EXPECT_NEAR(Value("Camera.AspectRatio"), 2.33f, 1e-5f);
  Key('N');
  EXPECT_EQ(value.GetText(), "--Undefined--");
}

TEST_F(EditorTest, VectorComponentsInsertedAndRemoved) {
  Select("Path");
  Key('W');  // the vector's own line is no component line
  EXPECT_FLOAT_EQ(Value("Path"), 1.0f);
  Key(VK_ADD);  // closed: nothing
  EXPECT_EQ(m_Tuning.GetLeaf("Path")->GetValueCount(), 2u);
  Key(VK_TAB);
  EXPECT_EQ(Lines(), 8);
  Key('A');  // component 0
  EXPECT_EQ(m_Tuning.GetCurrentComponent(), 0);
  Key(VK_ADD);
  TuningControl::CLeaf* path = m_Tuning.GetLeaf("Path");
  ASSERT_EQ(path->GetValueCount(), 3u);
  EXPECT_FLOAT_EQ(path->GetValue(1).current, 0.0f);
  EXPECT_EQ(m_Tuning.GetCurrentComponent(), 1);
  Key('W');
  EXPECT_FLOAT_EQ(path->GetValue(1).current, 1.0f);
  const float* kept = m_Tuning.GetValuePtr("Path");
  Key('Q');
  Shift(VK_DELETE);  // removes component 0; the kept pointer reads the new first value
  ASSERT_EQ(path->GetValueCount(), 2u);
  EXPECT_FLOAT_EQ(*kept, 1.0f);
  EXPECT_EQ(m_Handler.changes.back().first, "Path");
  // A plain parameter gets no components; Shift+Delete hides it.
  Select("Bats.Speed");
  Key(VK_ADD);
  EXPECT_EQ(m_Tuning.GetLeaf("Bats.Speed")->GetValueCount(), 1u);
  Shift(VK_DELETE);
  EXPECT_TRUE(m_Tuning.GetLeaf("Bats.Speed")->IsHidden());
}

TEST_F(EditorTest, XSwitchesTheEditorAndOtherKeysWaitForIt) {
  Key('X');
  EXPECT_FLOAT_EQ(Value("Tuning.EnableDraw"), 0.0f);
  EXPECT_EQ(m_Handler.changes.back().first, "Tuning.EnableDraw");
  Key('A');
  EXPECT_EQ(m_Tuning.GetCursorLine(), 0);
  Key('X');
  Key('A');
  EXPECT_EQ(m_Tuning.GetCursorLine(), 1);
  Key('Z');
  EXPECT_FLOAT_EQ(Value("Tuning.EnableBackground"), 1.0f);
  Key('I');
  EXPECT_FALSE(m_Tuning.GetShowDetails());
}

short g_ControlHeld = 0;
short ReadKeyState(int key) {
  return key == VK_CONTROL ? g_ControlHeld : 0;
}

TEST_F(EditorTest, ModifiersComeFromTheKeyStateReader) {
  m_Tuning.SetKeyStateReader(&ReadKeyState);
  g_ControlHeld = static_cast<short>(0x8000);
  Key('B');
  g_ControlHeld = 0;
  Key('A');
  EXPECT_EQ(m_Tuning.GetFilter().text, "B");
  EXPECT_FALSE(ProcessTuningMessage(m_Tuning, WM_KEYDOWN + 1, 'A'));
}

// Drawing needs the headless device: the background rectangles are drawn at once.
class EditorDrawTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    std::string control = "Tuning.EnableDraw 1.0000000000\n";
    for (int i = 0; i < 30; ++i) control += "Many.Item" + std::to_string(i) + " 1.0000000000\n";
    control += "%Many\n";
    m_Tuning.LoadControlText(control.data(), control.size());
    const std::vector<unsigned char> font = MakeSampleFont();
    ASSERT_TRUE(m_Font.LoadFromMemory(font.data(), static_cast<UINT>(font.size())));
    m_Text.SetFont(&m_Font);
    m_Settings.posX = 10;
    m_Settings.posY = 240;
    m_Settings.tabShift = 15;
    m_Settings.shownLines = 7;
    m_Settings.backgroundDisplX = 3;
    m_Settings.backgroundDisplY = 5;
    m_Settings.enableBackground = true;
  }
  void ReleaseDeviceUsers() override {
    m_Text.Clear();
    m_Font.LoadFromMemory(nullptr, 0);
  }

  TuningControl m_Tuning;
  Font m_Font;
  CachedText m_Text;
  TuningControl::CDrawSettings m_Settings;
};

TEST_F(EditorDrawTest, CursorLineHeaderAndShownLines) {
  m_Tuning.MoveCursor(11);  // Many.Item8
  ClearCalls();
  m_Tuning.Draw(m_Text, m_Settings);
  std::set<float> rows;
  bool cursorLine = false, header = false;
  for (const auto& entry : m_Text.GetEntries()) {
    if (entry.y == 60.5f) {
      header = true;
      EXPECT_EQ(entry.text, "Many.Item8");
      continue;
    }
    rows.insert(entry.y);
    if (entry.y == 240.5f && entry.text == "Item8") {
      cursorLine = true;
      EXPECT_FLOAT_EQ(entry.x, 10.5f + 2 * 15);
    }
  }
  EXPECT_TRUE(header);  // 7 + 2 lines of 20 pixels above the cursor line
  EXPECT_TRUE(cursorLine);
  EXPECT_EQ(rows.size(), 15u);
  EXPECT_EQ(*rows.begin(), 240.5f - 7 * 20);
  // One rectangle behind the header, one per branch line, two per parameter line.
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 1u + 2u * 15u);
  m_Text.Clear();
  m_Settings.enableBackground = false;
  ClearCalls();
  m_Tuning.Draw(m_Text, m_Settings);
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
}

TEST_F(EditorDrawTest, DetailsOnTheCursorLineOnly) {
  const char control[] =
      "A 1.0000000000 0.0099999998 <0.0000000000, >\nB 2.0000000000 (int)\nTuning.EnableDraw 1\n";
  TuningControl tuning;
  tuning.LoadControlText(control, sizeof(control) - 1);
  tuning.MoveCursor(2);  // A, after the branch Tuning
  tuning.Draw(m_Text, m_Settings);
  std::vector<std::string> texts;
  for (const auto& entry : m_Text.GetEntries()) texts.push_back(entry.text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "(0.0099999998 [0.0000000000 - ..])"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "(..)"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "2"), texts.end());
}

}  // namespace
