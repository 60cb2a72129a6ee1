// The tuning save: exact lines, a save read back, the backup rotation and failed saves.
#include <Engine/Utils/Log.h>
#include <Engine/Utils/TuningControl.h>
#include <Engine/Utils/TuningEditor.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

namespace {

// A file that cannot be opened reads as "<missing>", so a comparison with an expected text fails
// visibly and cannot be confused with an empty file. Binary mode keeps the bytes exactly as they
// were saved.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// True for a folder as well as for a file, since stat succeeds on both.
bool Exists(const std::string& name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0;
}

// Gives each test a fresh folder of its own. A save leaves backups next to the file, so a shared
// folder would let one test's files shift into another's rotation.
class SaveTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "tuningsaveXXXXXX";
    // mkdtemp writes the unique name over the six X characters, so it needs the string's own
    // writable buffer.
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    // Kept with the slash at its end; the tests append file names to it directly.
    m_Folder = pattern + "/";
  }
  void TearDown() override {
    // Removes recursively because some tests put folders, even filled ones, where the save expects
    // files.
    const std::string command = "rm -rf '" + m_Folder + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  // Every call saves to the same name, so a second call within a test also rotates backups. EXPECT
  // is used because ASSERT needs a function that returns void; after a failed save the text of
  // whatever file is there is still returned.
  std::string SaveText(TuningControl& tuning) {
    const std::string name = m_Folder + "values.txt";
    EXPECT_TRUE(tuning.Save(name));
    return ReadFile(name);
  }
  // Drops the loader's result. A test that needs to know whether the text was accepted calls
  // LoadControlText itself.
  static void Load(TuningControl& tuning, const std::string& text) {
    tuning.LoadControlText(text.data(), text.size());
  }

  std::string m_Folder;
};

// Loads each control text, asks for at most one parameter and compares the whole saved file.
// Asking is what decides the '#': "X 1.0000000000" comes back as "#X 1.0000000000" when nothing
// asked for X, and a loaded "#X" loses its mark once X is asked for. Numbers are written with ten
// decimals, so a step of 1000 becomes 1000.0000000000, and an open upper bound stays blank in
// "<0.0000000000, >".
TEST_F(SaveTest, ExactLines) {
  struct Case {
    const char* name;
    const char* control;
    const char* asked;  // a parameter some code asks for; null: none
    const char* saved;
  } cases[] = {
      {"one used float", "X 1.0000000000\n", "X", "X 1.0000000000\n"},
      {"nothing asked for", "X 1.0000000000\n", nullptr, "#X 1.0000000000\n"},
      {"hidden, then asked for", "#X 1.0000000000\n", "X", "X 1.0000000000\n"},
      {"open vector", "V[] 1.0000000000; 2.0000000000\n%V[]\n", "V",
       "V[] 1.0000000000; 2.0000000000\n%V[] \n"},
      {"step, range and precision",
       "Tuning.Colors.ActiveAdd.r 0.7900000215 0.0099999998 <0.0000000000, 1.0000000000> (-3)\n",
       "Tuning.Colors.ActiveAdd.r",
       "Tuning.Colors.ActiveAdd.r 0.7900000215 0.0099999998 <0.0000000000, 1.0000000000> (-3)\n"},
      {"step exponent 3", "X 5.0000000000 1000\n", "X", "X 5.0000000000 1000.0000000000\n"},
      {"int with a lower bound", "Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)\n",
       "Tuning.Pos.x", "Tuning.Pos.x 10.0000000000 10.0000000000 <0.0000000000, > (int)\n"},
      {"bool", "B 1.0000000000 (bool)\n", "B", "B 1.0000000000 (bool)\n"},
      {"labels", "C 1.7799999714 {AR_4_3 = 1.330000} {AR_16_9 = 1.780000}\n", "C",
       "C 1.7799999714 {AR_4_3 = 1.330000} {AR_16_9 = 1.780000}\n"},
      {"open branches and the current parameter", "A.B.C 1\n%A\n%A.B\n(A.B.C)\n", "A.B.C",
       "A.B.C 1.0000000000\n%A \n%A.B \n(A.B.C) \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuningControl tuning;
    Load(tuning, c.control);
    // Called only for its effect of marking the parameter as asked for; the pointer is not needed.
    if (c.asked) tuning.GetValuePtr(c.asked);
    EXPECT_EQ(SaveText(tuning), c.saved);
  }
}

// The key press filters the tree, which makes Raven count as open without the user having opened
// it. Such an opening must not reach the file as a '%' line.
TEST_F(SaveTest, BranchOpenedByTheFilterWritesNoOpenLine) {
  TuningControl tuning;
  Load(tuning, "Raven.Speed 1\nTuning.EnableDraw 1\n");
  tuning.ProcessKey('S', true, false);
  // Without this check the test could pass for the wrong reason: a branch that never opened would
  // write no '%' either.
  ASSERT_TRUE(tuning.GetRoot().FindBranch("Raven")->IsOpen());
  EXPECT_EQ(SaveText(tuning).find('%'), std::string::npos);
}

// Sends one text through load, edit, save, load and save. Raven.Secret is left out of the names
// asked for, so its hidden state has to survive the trip too.
TEST_F(SaveTest, ASaveLoadsBackToTheSameTree) {
  const std::string control =
      "Raven.MaxSpeed 2.5000000000 0.0099999998 <0.0000000000, 10.0000000000> (-3)\n"
      "Raven.Count 3.0000000000 (int)\n"
      "#Raven.Secret 7.0000000000\n"
      "Path[] 1.0000000000; -2.5000000000; 3.0000000000 0.1000000015\n"
      "Camera.AspectRatio 1.7799999714 {AR_4_3 = 1.330000} {AR_16_9 = 1.780000}\n"
      "Tuning.EnableDraw 1.0000000000 (bool)\n"
      "%Raven\n%Path[]\n(Raven.Count)\n";
  TuningControl first;
  Load(first, control);
  for (const char* name :
       {"Raven.MaxSpeed", "Raven.Count", "Path", "Camera.AspectRatio", "Tuning.EnableDraw"})
    first.GetValuePtr(name);
  // An edit through the editor.
  first.SelectParameter(TuningControl::SplitName("Raven.MaxSpeed"), 0);
  // Raises the selected value by one step: 2.5 plus the step of about 0.01 gives the 2.51 expected
  // after loading.
  first.ProcessKey('W', false, false);
  const std::string saved = SaveText(first);

  // Starts empty, so whatever it holds below can only have come from the saved text.
  TuningControl second;
  Load(second, saved);
  EXPECT_FLOAT_EQ(*second.GetValuePtr("Raven.MaxSpeed"), 2.51f);
  EXPECT_EQ(second.GetLeaf("Raven.MaxSpeed")->description.precision, -3);
  EXPECT_EQ(second.GetLeaf("Raven.Count")->description.type, TuningControl::kTypeInt);
  EXPECT_TRUE(second.GetLeaf("Raven.Secret")->IsHidden());
  TuningControl::CLeaf* path = second.GetLeaf("Path");
  // Stops the test on a wrong count, because the next check reads the value at index 1.
  ASSERT_EQ(path->GetValueCount(), 3u);
  EXPECT_FLOAT_EQ(path->GetValue(1).current, -2.5f);
  // The step is held as a power of ten: 0.1000000015 in the text becomes the exponent -1.
  EXPECT_EQ(path->description.step, -1);
  EXPECT_TRUE(path->IsOpen());
  EXPECT_EQ(second.GetLeaf("Camera.AspectRatio")->description.labels.size(), 2u);
  // Reads the field and not IsOpen(), which a filter can also make true.
  EXPECT_TRUE(second.GetRoot().FindBranch("Raven")->open);
  // The control text named Raven.Count as current; selecting Raven.MaxSpeed before the edit
  // replaced it.
  EXPECT_EQ(second.GetCurrentPath(), "Raven.MaxSpeed");
  // Saved again, the text is the same.
  for (const char* name :
       {"Raven.MaxSpeed", "Raven.Count", "Path", "Camera.AspectRatio", "Tuning.EnableDraw"})
    second.GetValuePtr(name);
  // The names had to be asked for again on this instance, or their lines would be saved with a '#'
  // and differ.
  EXPECT_EQ(SaveText(second), saved);
}

// The first save finds no older file, so six saves are the fewest that fill all five places.
// Backup n then holds the text of save 6 - n: .bak1 has "X 5" and .bak5 has "X 1".
TEST_F(SaveTest, FiveBackupsRotate) {
  const std::string name = m_Folder + "values.txt";
  for (int i = 1; i <= 6; ++i) {
    TuningControl tuning;
    Load(tuning, "X " + std::to_string(i) + "\n");
    tuning.GetValuePtr("X");
    ASSERT_TRUE(tuning.Save(name));
  }
  EXPECT_EQ(ReadFile(name), "X 6.0000000000\n");
  for (int backup = 1; backup <= 5; ++backup)
    EXPECT_EQ(ReadFile(name + ".bak" + std::to_string(backup)),
              "X " + std::to_string(6 - backup) + ".0000000000\n");
  EXPECT_FALSE(Exists(name + ".bak6"));
  EXPECT_FALSE(Exists(name + ".tmp"));
}

TEST_F(SaveTest, SaveIntoAFolderThatCannotBeWritten) {
  TuningControl tuning;
  Load(tuning, "X 1\n");
  // g_Log is shared by the whole process, so only the text added after this point may be searched.
  const size_t logStart = g_Log.GetText().size();
  // A folder that does not exist, and a "folder" that is a file.
  std::ofstream(m_Folder + "plainfile") << "x";
  for (const std::string& name : {m_Folder + "missing/values.txt", m_Folder + "plainfile/values.txt"}) {
    EXPECT_FALSE(tuning.Save(name));
    EXPECT_FALSE(Exists(name + ".tmp"));
  }
  EXPECT_NE(g_Log.GetText().substr(logStart).find("Tuning save: FAILED to create"), std::string::npos);
}

// When the previous file cannot be kept as a backup, it stays where it was and the failure is reported.
TEST_F(SaveTest, FailedBackupKeepsThePreviousSave) {
  const std::string name = m_Folder + "values.txt";
  std::ofstream(name) << "previous\n";
  // Backups that can be neither deleted nor moved: folders in every place.
  for (int i = 1; i <= 5; ++i) {
    const std::string backup = name + ".bak" + std::to_string(i);
    ASSERT_EQ(mkdir(backup.c_str(), 0755), 0);
    // The file inside matters: rename can replace an empty folder with another folder, but not a
    // filled one.
    std::ofstream(backup + "/keep") << "x";
  }
  TuningControl tuning;
  Load(tuning, "X 1\n");
  const size_t logStart = g_Log.GetText().size();
  EXPECT_FALSE(tuning.Save(name));
  EXPECT_EQ(ReadFile(name), "previous\n");
  // The new text is already complete in the temporary file when the backup step fails, so neither
  // version is lost. X carries a '#' because nothing asked for it.
  EXPECT_EQ(ReadFile(name + ".tmp"), "#X 1.0000000000\n");
  EXPECT_NE(g_Log.GetText().substr(logStart).find("Tuning save: FAILED to copy"), std::string::npos);
}

// The new file cannot take the old one's place (a folder holds the name): the values stay in the temporary
// file and the failure is reported.
TEST_F(SaveTest, FailedReplaceKeepsTheNewValues) {
  const std::string name = m_Folder + "values.txt";
  ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
  TuningControl tuning;
  Load(tuning, "X 1\n");
  const size_t logStart = g_Log.GetText().size();
  EXPECT_FALSE(tuning.Save(name));
  EXPECT_EQ(ReadFile(name + ".tmp"), "#X 1.0000000000\n");
  // Matches only the common start of the message, leaving open which step reports the failure.
  EXPECT_NE(g_Log.GetText().substr(logStart).find("Tuning save: FAILED to"), std::string::npos);
}

// Values that became infinite or no number are written as numbers the loader reads, so every line after
// them loads too.
TEST_F(SaveTest, NonFiniteValuesAreWrittenAsFiniteNumbers) {
  TuningControl tuning;
  Load(tuning, "A 1\nB 2\nC 3\nD[] 4; 5\nE 6\n");
  *tuning.GetValuePtr("A") = std::numeric_limits<float>::infinity();
  *tuning.GetValuePtr("B") = -std::numeric_limits<float>::infinity();
  *tuning.GetValuePtr("C") = std::numeric_limits<float>::quiet_NaN();
  // Only marks D as asked for; its second value is changed through the leaf on the next line.
  tuning.GetValuePtr("D");
  tuning.GetLeaf("D")->GetValue(1).current = -std::numeric_limits<float>::infinity();
  tuning.GetValuePtr("E");
  const std::string saved = SaveText(tuning);
  EXPECT_EQ(saved.find("inf"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("nan"), std::string::npos) << saved;
  TuningControl loaded;
  ASSERT_TRUE(loaded.LoadControlText(saved.data(), saved.size())) << saved;
  EXPECT_EQ(*loaded.GetValuePtr("A"), FLT_MAX);
  EXPECT_EQ(*loaded.GetValuePtr("B"), -FLT_MAX);
  EXPECT_EQ(*loaded.GetValuePtr("C"), 0.0f);
  EXPECT_EQ(loaded.GetLeaf("D")->GetValue(1).current, -FLT_MAX);
  EXPECT_EQ(*loaded.GetValuePtr("E"), 6.0f);
}

// The name is a Windows path: it is opened through the layer, drive letter and backslashes included.
TEST_F(SaveTest, WindowsPathIsSavedThrough) {
  char system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);  // makes the drive's folder
  // This folder lies outside m_Folder and TearDown does not remove it, so one left by an earlier
  // run is accepted.
  ASSERT_TRUE(CreateDirectoryA("C:\\Tuning", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  TuningControl tuning;
  Load(tuning, "X 2\n");
  tuning.GetValuePtr("X");
  ASSERT_TRUE(tuning.Save("C:\\Tuning\\values.txt"));
  // The second save moves the first one's file to .bak1, which shows that the rotation also works
  // on a Windows path.
  ASSERT_TRUE(tuning.Save("C:\\Tuning\\values.txt"));
  char folder[MAX_PATH] = {};
  // Turns the Windows name into a path that the plain std::ifstream in ReadFile can open.
  ASSERT_GT(GetFullPathNameA("C:\\Tuning", MAX_PATH, folder, nullptr), 0u);
  EXPECT_EQ(ReadFile(std::string(folder) + "/values.txt"), "X 2.0000000000\n");
  EXPECT_EQ(ReadFile(std::string(folder) + "/values.txt.bak1"), "X 2.0000000000\n");
}

// A save killed at any moment leaves the previous file or the new one, whole. A child process saves two
// texts in turn without end and is killed at spread-out moments of its work.
TEST_F(SaveTest, KilledSaveLeavesTheOldOrTheNewFile) {
  const std::string name = m_Folder + "values.txt";
  TuningControl texts[2];
  std::string expected[2];
  for (int i = 0; i < 2; ++i) {
    Load(texts[i], "Long.Name.Of.A.Value[] " + std::to_string(i + 1) + "; 2; 3; 4; 5; 6; 7; 8 <0, 100>\n");
    texts[i].GetValuePtr("Long.Name.Of.A.Value");
    ASSERT_TRUE(texts[i].Save(name));
    // Takes the reference from a finished save, so the later comparison does not depend on the
    // exact format.
    expected[i] = ReadFile(name);
  }
  ASSERT_NE(expected[0], expected[1]);
  // How long one save takes here, so that the kills fall across whole saves.
  const auto start = std::chrono::steady_clock::now();
  // With the two saves above, 22 saves are done before the first kill. All backup places are
  // filled by then, and a kill can hit any step of a full rotation.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(texts[i % 2].Save(name));
  // Average time of one save, at least 1 so that the range of delays below is never empty of
  // choice.
  const long saveMicros = std::max<long>(
      1, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                 .count() /
             20);
  // A fixed seed repeats the same sequence of random draws in each run.
  std::mt19937 random(17);
  const int kills = 300;
  for (int k = 0; k < kills; ++k) {
    // Empties the stdio buffers first, so that the child does not inherit a copy of output still
    // waiting to be written.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Never returns, so the child cannot run on into the parent's checks; only the signal ends
      // it.
      for (int i = 0;; ++i) texts[i % 2].Save(name);
    }
    // With an average of 400 microseconds the delay lies between 0 and 1200, which spans about
    // three saves. A delay near 0 may kill the child before its first save.
    usleep(static_cast<useconds_t>(std::uniform_int_distribution<long>(0, 3 * saveMicros)(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    // Waits until the child is really gone, so the file can no longer change while it is read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string now = ReadFile(name);
    // "<missing>" fails here as well, so the name must refer to a whole file at every moment of a
    // save. Whatever a kill leaves behind stays for the next child, which has to save over it.
    ASSERT_TRUE(now == expected[0] || now == expected[1]) << "after kill " << k << ": " << now;
  }
}

}  // namespace
