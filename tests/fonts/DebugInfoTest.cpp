// The debug collector: shapes, index continuity, frame reset, console layout, text; and the
// object-information holder's list.
#include <Engine/Graphics/DebugInfo.h>
#include <Engine/Graphics/ObjectInformationManager.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/TuningControl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "FontTestSupport.h"

namespace {

// Runs the body in a fresh folder as the current directory, so that the instances find only the fonts the
// test puts there.
class InFolder {
 public:
  InFolder() {
    char buffer[4096];
    m_Previous = getcwd(buffer, sizeof(buffer)) ? buffer : ".";
    // mkdtemp writes the unique name over the six X in place, so it needs this writable string.
    // When it fails, the shared temp folder is used instead.
    std::string pattern = testing::TempDir() + "debuginfoXXXXXX";
    m_Folder = mkdtemp(&pattern[0]) ? pattern : testing::TempDir();
    EXPECT_EQ(chdir(m_Folder.c_str()), 0);
  }
  ~InFolder() { EXPECT_EQ(chdir(m_Previous.c_str()), 0); }
  // The name is relative, so the file lands in the folder the constructor changed to. A failed
  // ASSERT returns only from Write, and the calling test goes on.
  void Write(const char* name, const std::vector<unsigned char>& data) {
    std::FILE* file = std::fopen(name, "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(data.data(), 1, data.size(), file);
    std::fclose(file);
  }

 private:
  std::string m_Previous;
  std::string m_Folder;
};

// Each test starts without a collector, so its first GetInstance makes a new one on that test's
// device and in the folder current at that moment.
class DebugInfoTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    CDebugInfo::DestroyInstance();
  }
  // TearDown calls this while the device still exists, so the collector lets go of its resources
  // before the device is released.
  void ReleaseDeviceUsers() override { CDebugInfo::DestroyInstance(); }
};

TEST_F(DebugInfoTest, ShapesAddTheirLinesAndTriangles) {
  CDebugInfo* debug = CDebugInfo::GetInstance();
  const D3DXCOLOR red(1, 0, 0, 1);
  debug->AddSphere(2.0f, D3DXVECTOR3(0, 0, 0), red);
  // 240 is three times the 80 vertices one circle adds (see CircleStartsOnTheFirstAxis). There is
  // one index per vertex, so the last index is 239.
  EXPECT_EQ(debug->GetLineVertices().size(), 240u);
  EXPECT_EQ(debug->GetLineIndices().size(), 240u);
  EXPECT_EQ(debug->GetLineIndices().back(), 239u);
  debug->BeginFrame();
  debug->AddBox(2.0f, D3DXVECTOR3(1, 1, 1), red);
  EXPECT_EQ(debug->GetLineVertices().size(), 24u);
  // The h of the note is half the size passed: with size 2 and centre z = 1, the apex is at 1 +
  // 1.5 * 1 = 2.5.
  EXPECT_FLOAT_EQ(debug->GetLineVertices()[8].position.z, 2.5f);  // the top apex, 1.5 h above
  debug->AddArrow(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(3, 0, 0), red);
  ASSERT_EQ(debug->GetTriangleVertices().size(), 18u);
  EXPECT_FLOAT_EQ(debug->GetTriangleVertices()[2].position.x, 4.0f);  // the tip, one unit beyond `to`
  // The packed colour is in ARGB order, so opaque red (1, 0, 0, 1) becomes FF FF 00 00.
  EXPECT_EQ(debug->GetTriangleVertices()[0].color, 0xFFFF0000u);
}

// The first point lies one radius from the centre on the negative side of an axis: -x for a normal
// along z (10 - 2 = 8), -y for a normal along x (20 - 2 = 18).
TEST_F(DebugInfoTest, CircleStartsOnTheFirstAxis) {
  struct Case {
    D3DXVECTOR3 normal;
    D3DXVECTOR3 start;
  } cases[] = {
      {D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(10 - 2, 20, 30)},
      {D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(10, 20 - 2, 30)},
  };
  for (const Case& c : cases) {
    CDebugInfo* debug = CDebugInfo::GetInstance();
    // Both cases share one collector. Without this reset the second circle would follow the first,
    // giving 160 vertices with v[0] still from the first case.
    debug->BeginFrame();
    debug->AddCircle(2.0f, D3DXVECTOR3(10, 20, 30), c.normal, D3DXCOLOR(1, 1, 1, 1));
    const auto& v = debug->GetLineVertices();
    // A line list stores both ends of each segment, so 80 vertices make 40 segments.
    ASSERT_EQ(v.size(), 80u);
    EXPECT_NEAR(v[0].position.x, c.start.x, 1e-5f);
    EXPECT_NEAR(v[0].position.y, c.start.y, 1e-5f);
    EXPECT_NEAR(v[0].position.z, c.start.z, 1e-5f);
    // The circle closes on itself and every point lies at the radius.
    EXPECT_NEAR(v.back().position.x, c.start.x, 1e-4f);
    for (const auto& p : v) {
      const D3DXVECTOR3 d = p.position - D3DXVECTOR3(10, 20, 30);
      EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 2.0f, 1e-4f);
    }
  }
}

TEST_F(DebugInfoTest, IndicesContinueUntilTheNextFrame) {
  CDebugInfo* debug = CDebugInfo::GetInstance();
  debug->AddLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), D3DXCOLOR(1, 1, 1, 1));
  debug->AddLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1, 0), D3DXCOLOR(1, 1, 1, 1));
  EXPECT_EQ(debug->GetLineIndices(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  // The reset also restarts the numbering: the next line gets 0 and 1, not 4 and 5, because its
  // vertices are again the first in the list.
  debug->BeginFrame();
  debug->AddLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), D3DXCOLOR(1, 1, 1, 1));
  EXPECT_EQ(debug->GetLineIndices(), (std::vector<std::uint32_t>{0, 1}));
}

TEST_F(DebugInfoTest, ConsoleLayoutFollowsItsTuningValues) {
  TuningControl tuning;
  const char text[] =
      "Debug.Console.x 0.0000000000\nDebug.Console.y 0.0000000000\n"
      "Debug.Console.LineHeight 0.0000000000\n";
  // The length leaves out the terminating zero of the array.
  tuning.LoadControlText(text, sizeof(text) - 1);
  CDebugInfo* debug = CDebugInfo::GetInstance();
  tuning.AddParameterLink3(
      "Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight", [debug](float x, float y, float h) {
        // The casts drop the fraction, so 40.7 becomes row 40 and is not rounded to 41.
        debug->SetConsoleLayout(static_cast<int>(x), static_cast<int>(y), static_cast<int>(h));
      });
  EXPECT_EQ(debug->GetConsoleX(), 0);
  EXPECT_EQ(debug->GetConsoleLineHeight(), 0);
  *tuning.GetValuePtr("Debug.Console.y") = 40.7f;
  // The value is stored first and announced second, because the callback receives all three linked
  // values and not just the changed one.
  tuning.OnValueChanged("Debug.Console.y", 40.7f);
  EXPECT_EQ(debug->GetConsoleY(), 40);
  // Setting the layout also moves the current output row to the new y.
  EXPECT_EQ(debug->GetConsoleRow(), 40);
}

TEST_F(DebugInfoTest, MissingFontsAreReportedAndTextDrawsNothing) {
  InFolder folder;
  // The log is global and keeps growing, so only the part after this mark counts. The mark is
  // taken before GetInstance, which is where the font search is reported.
  const size_t logStart = g_Log.GetText().size();
  CDebugInfo* debug = CDebugInfo::GetInstance();
  EXPECT_NE(g_Log.GetText().substr(logStart).find("CDebugInfo: FAILED to find any fonts\n"),
            std::string::npos);
  ClearCalls();
  EXPECT_EQ(debug->OutputText(10, 10, "Hello", D3DXCOLOR(1, 1, 1, 1), true), 0);
  EXPECT_EQ(debug->GetTextWidth("Hello"), 0);
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
}

TEST_F(DebugInfoTest, ImmediateTextDrawsAtOnceAndQueuedTextWaits) {
  InFolder folder;
  // The font must be in place before the first GetInstance, which loads it.
  folder.Write("NewFont.fnt", MakeSampleFont());
  CDebugInfo* debug = CDebugInfo::GetInstance();
  ASSERT_EQ(debug->GetFont().GetLineHeight(), 20);
  // Linear is set before the recording is cleared, so the switch to point found below can only
  // come from the text drawing.
  CRenderManager::GetInstance()->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  ClearCalls();
  EXPECT_EQ(debug->OutputText(5, 5, "", D3DXCOLOR(1, 1, 1, 1), true), 0);
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 0u);
  // Width by the sample metrics: A advances 11, the pair takes 2 off, V advances 10, which makes
  // 19.
  EXPECT_EQ(debug->OutputText(5, 5, "AV", D3DXCOLOR(1, 1, 1, 1), true), 19);
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 1u);
  EXPECT_TRUE(dmplat::D3D9HasCall(m_pDevice, "SetSamplerState", {0, D3DSAMP_MINFILTER, D3DTEXF_POINT}));
  EXPECT_EQ(CRenderManager::GetInstance()->GetLevel(), 0);
  EXPECT_EQ(debug->OutputTextAligned(100, 5, "AV", 1.0f, 0.0f, D3DXCOLOR(1, 1, 1, 1), false), 19);
  // The queued text adds no draw call, so the count stays at the one from the immediate text.
  EXPECT_EQ(Calls("DrawIndexedPrimitive"), 2u - 1u);
  ASSERT_EQ(debug->GetFrameText().GetEntries().size(), 1u);
  // Right alignment puts the start at 100 - 19 = 81, and the half-pixel offset makes it 81.5.
  EXPECT_FLOAT_EQ(debug->GetFrameText().GetEntries()[0].x, 81.5f);
  debug->BeginFrame();
  EXPECT_TRUE(debug->GetFrameText().GetEntries().empty());
}

TEST(ObjectInformationManagerTest, ObjectsLeaveTheListInOrder) {
  CObjectInformationManager* manager = CObjectInformationManager::GetInstance();
  EXPECT_EQ(manager->m_Text.GetFont(), &manager->m_Font);
  EXPECT_EQ(manager->m_iSelectedIndex, -1);
  // These made-up addresses serve only as identities to compare. The test holds only while
  // Register and Unregister never read through the pointers.
  CObjectInformation* a = reinterpret_cast<CObjectInformation*>(0x10);
  CObjectInformation* b = reinterpret_cast<CObjectInformation*>(0x20);
  CObjectInformation* c = reinterpret_cast<CObjectInformation*>(0x30);
  manager->Register(a);
  manager->Register(b);
  manager->Register(c);
  manager->m_iSelectedIndex = 2;
  manager->m_pSelected = c;
  // Removing a at index 0 moves the selected c from index 2 to 1, so the index must follow its
  // object.
  manager->Unregister(a);
  EXPECT_EQ(manager->m_Objects, (std::vector<CObjectInformation*>{b, c}));
  EXPECT_EQ(manager->m_iSelectedIndex, 1);
  manager->Unregister(c);
  EXPECT_EQ(manager->m_pSelected, nullptr);
  EXPECT_EQ(manager->m_iSelectedIndex, -1);
  // Removing an object that is no longer listed changes nothing, and b stays.
  manager->Unregister(c);
  EXPECT_EQ(manager->m_Objects.size(), 1u);
  CObjectInformationManager::Destroy();
}

}  // namespace
