// The controlled camera's states file: number-key saves written at the end and restored at the next run,
// record 1 taken at creation, its place in the data folder, damaged files refused and kept aside, and a
// failed write that leaves the previous file whole.
#include "CameraFixture.h"

#include <shlobj.h>

#include <cstring>
#include <limits>

namespace {

// Copies by range, so zero bytes inside a record survive and the result can be compared with what
// ReadFile returns.
std::string Bytes(const std::vector<BYTE>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Reads through memcpy because a record's offset need not suit a float's alignment. An offset
// whose four bytes would pass the end gives 0, so a short file fails an expectation instead of
// being read out of bounds.
float FloatAt(const std::string& bytes, size_t offset) {
  float f = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&f, bytes.data() + offset, 4);
  return f;
}

// Zeroes the records as raw bytes: used is 0 in each of them, and a test fills in just the records
// it needs.
std::vector<CControlledCamera::CState> EmptyStates() {
  std::vector<CControlledCamera::CState> states(CControlledCamera::kStateCount);
  std::memset(states.data(), 0, states.size() * sizeof(CControlledCamera::CState));
  return states;
}

using CameraStatesFileTest = CameraFixture;

// The camera is made and ended while the working folder is a fresh temporary one, so a states file
// written by relative path would turn up there. An untouched camera still writes a full file when
// it ends.
TEST_F(CameraStatesFileTest, LivesInTheDataFolderNotTheWorkingFolder) {
  char appData[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, appData, CSIDL_APPDATA, TRUE));
  EXPECT_EQ(CControlledCamera::GetStatesFilePath(), std::string(appData) + "\\ControlledCameraStates.bin");
  char previous[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, previous);
  const std::string work = dmtest::MakeTempDir("states-cwd");
  ASSERT_TRUE(SetCurrentDirectoryA(work.c_str()));
  Make();
  CControlledCamera::Destroy();
  // The working folder belongs to the whole process, so it is put back before the checks.
  SetCurrentDirectoryA(previous);
  EXPECT_EQ(GetFileAttributesA((work + "/ControlledCameraStates.bin").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(dmtest::ReadFile(Host(CControlledCamera::GetStatesFilePath())).size(),
            CControlledCamera::kFileSize);
}

TEST_F(CameraStatesFileTest, NumberKeysSaveRestoreAndEmptyStatesAcrossRuns) {
  CControlledCamera* camera = Make();
  // Two input steps of 40 units with the key down bring the depth to 80, the value looked for in
  // the file below.
  Hold(VK_UP);
  camera->Update();
  camera->Update();
  Release(VK_UP);
  Hold(VK_CONTROL);
  Hold('3');
  camera->Update();  // Ctrl+3 saves
  Release('3');
  Release(VK_CONTROL);
  CControlledCamera::Destroy();

  const std::string file = dmtest::ReadFile(Host(CControlledCamera::GetStatesFilePath()));
  ASSERT_EQ(file.size(), 1280u);
  // The used flag is byte 108 of a 128-byte record. For record 3 that is 3 * 128 + 108 = 492.
  for (unsigned record = 0; record < 10; ++record)
    EXPECT_EQ(file[record * 128 + 108], record == 3 ? 1 : 0) << record;
  const size_t three = 3 * 128;
  EXPECT_FLOAT_EQ(FloatAt(file, three + 8), 80.0f);  // depth
  EXPECT_FLOAT_EQ(FloatAt(file, three + 36), 1.0f);  // orientation _11
  // The orientation's sixteen floats start at 36, so its last element, _44, lies 15 * 4 = 60 bytes
  // further on. The far plane, near plane and field of view follow at 112, 116 and 120.
  EXPECT_FLOAT_EQ(FloatAt(file, three + 36 + 60), 1.0f);
  EXPECT_FLOAT_EQ(FloatAt(file, three + 112), 260000.0f);
  EXPECT_FLOAT_EQ(FloatAt(file, three + 116), 100.0f);
  EXPECT_FLOAT_EQ(FloatAt(file, three + 120), 1.0471976f);

  // The next run does not start at record 3, its key brings it back.
  camera = Make();
  EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(0, 0, 0)));
  Hold('3');
  camera->Update();
  Release('3');
  EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(0, 0, 80)));
  // Shift+3 empties it: the key then does nothing.
  Hold(VK_SHIFT);
  Hold('3');
  camera->Update();
  Release('3');
  Release(VK_SHIFT);
  // The camera still stands at (0, 0, 80), the very place record 3 held. Moving it away first
  // makes a wrong restore visible.
  camera->SetPosition(D3DXVECTOR3(1, 2, 3));
  Hold('3');
  camera->Update();
  Release('3');
  EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(1, 2, 3)));
  CControlledCamera::Destroy();
  EXPECT_EQ(dmtest::ReadFile(Host(CControlledCamera::GetStatesFilePath()))[three + 108], 0);
}

// Record 1 wins over the source camera's place, orientation and field of view, while the near
// plane and move step do not come from the record, whose planes are zero here.
TEST_F(CameraStatesFileTest, RecordOneIsTakenAtCreationAndAZeroFieldOfViewIsKept) {
  std::vector<CControlledCamera::CState> states = EmptyStates();
  states[1].used = 1;
  states[1].position = D3DXVECTOR3(5, 6, 7);
  D3DXMatrixRotationY(&states[1].orientation, 0.5f);
  states[1].fov = 0.8f;
  states[4].used = 1;
  states[4].position = D3DXVECTOR3(-1, -2, -3);
  D3DXMatrixIdentity(&states[4].orientation);
  // Zero stands for no stored angle: recalling record 4 moves the camera but leaves the 0.8 taken
  // from record 1.
  states[4].fov = 0.0f;
  // The file is read when the camera is created, so it has to be in place before Make.
  ASSERT_TRUE(dmtest::WriteFile(Host(CControlledCamera::GetStatesFilePath()),
                                Bytes(CControlledCamera::SerializeStates(states))));
  Camera source("Camera01");
  CControlledCamera* camera = Make(&source);
  EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(5, 6, 7)));
  EXPECT_EQ(std::memcmp(&camera->m_Orientation, &states[1].orientation, sizeof(D3DXMATRIX)), 0);
  EXPECT_FLOAT_EQ(camera->m_fFOV, 0.8f);
  EXPECT_FLOAT_EQ(camera->m_fMoveStep, 175.0f);
  EXPECT_FLOAT_EQ(camera->m_fNear, 2.0f);  // near and far are not restored
  Hold('4');
  camera->Update();
  Release('4');
  EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(-1, -2, -3)));
  EXPECT_FLOAT_EQ(camera->m_fFOV, 0.8f);
}

TEST_F(CameraStatesFileTest, ShortOrDamagedFilesAreRefusedAndKeptAside) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<CControlledCamera::CState> good = EmptyStates();
  good[1].used = 1;
  good[1].position = D3DXVECTOR3(9, 9, 9);
  D3DXMatrixIdentity(&good[1].orientation);
  const std::string whole = Bytes(CControlledCamera::SerializeStates(good));
  // Overwrites size bytes in a copy of the good file, so a row differs from it in one value. For
  // example 128 + 120 = 248 is the field of view of record 1. The offset plus the size must stay
  // within the 1280 bytes.
  auto damaged = [&](size_t offset, const void* value, size_t size) {
    std::string bytes = whole;
    std::memcpy(&bytes[offset], value, size);
    return bytes;
  };
  const BYTE two = 2;
  // Records 1 and 7 show the rule for numbers: a NaN or infinity matters in a used record, while
  // record 7 is empty and its NaN is accepted. The length must match exactly, and a flag must be 0
  // or 1.
  const struct {
    const char* name;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"whole", whole, true},
      {"empty", std::string(), false},
      {"one record", whole.substr(0, 128), false},
      {"one byte short", whole.substr(0, 1279), false},
      {"one byte long", whole + '\0', false},
      {"used flag 2", damaged(5 * 128 + 108, &two, 1), false},
      {"NaN position of a used record", damaged(128 + 4, &nan, 4), false},
      {"infinite orientation of a used record", damaged(128 + 36 + 20, &inf, 4), false},
      {"infinite field of view of a used record", damaged(128 + 120, &inf, 4), false},
      {"NaN in an empty record", damaged(7 * 128, &nan, 4), true},
  };
  const std::string path = CControlledCamera::GetStatesFilePath();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the copy set aside by an earlier row, which could otherwise pass for this row's.
    DeleteFileA((path + ".damaged").c_str());
    ASSERT_TRUE(dmtest::WriteFile(Host(path), c.bytes));
    const size_t logStart = g_Log.GetText().size();
    CControlledCamera* camera = Make();
    const std::string log = g_Log.GetText().substr(logStart);
    if (c.accepted) {
      EXPECT_EQ(log.find("refused"), std::string::npos) << log;
      EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(9, 9, 9)));
      EXPECT_EQ(dmtest::ReadFile(Host(path + ".damaged")), "");
    } else {
      EXPECT_NE(log.find("ERROR: camera states file \"" + path + "\" refused"), std::string::npos) << log;
      // Refusal covers the whole file: with flag 2 in record 5, record 1 is still intact, yet the
      // camera starts at the origin and no record is taken over.
      EXPECT_TRUE(Near(*camera->GetPosition(), D3DXVECTOR3(0, 0, 0)));
      EXPECT_FLOAT_EQ(camera->m_fNear, 100.0f);
      for (const auto& state : camera->m_States) EXPECT_EQ(state.used, 0);
      EXPECT_EQ(dmtest::ReadFile(Host(path + ".damaged")), c.bytes);
    }
    // Create hands back the existing camera while there is one, so it must end here for the next
    // row's file to be read.
    CControlledCamera::Destroy();
    // Ending writes a whole file again.
    EXPECT_EQ(dmtest::ReadFile(Host(path)).size(), 1280u);
  }
}

TEST_F(CameraStatesFileTest, AFailedWriteLeavesThePreviousFile) {
  std::vector<CControlledCamera::CState> states = EmptyStates();
  states[6].used = 1;
  D3DXMatrixIdentity(&states[6].orientation);
  const std::string before = Bytes(CControlledCamera::SerializeStates(states));
  const std::string path = CControlledCamera::GetStatesFilePath();
  ASSERT_TRUE(dmtest::WriteFile(Host(path), before));
  // A folder where the temporary file would go makes the write fail.
  ASSERT_TRUE(CreateDirectoryA((path + ".tmp").c_str(), nullptr));
  CControlledCamera* camera = Make();
  // Saving record 2 makes the new states differ from the file; without it a successful rewrite
  // could look the same as an untouched file.
  Hold(VK_CONTROL);
  Hold('2');
  camera->Update();
  Release('2');
  Release(VK_CONTROL);
  CControlledCamera::Destroy();
  // Removed before the checks, since a folder left behind would make the writes of later tests
  // fail too.
  RemoveDirectoryA((path + ".tmp").c_str());
  EXPECT_NE(NewLog().find("ERROR: camera states file \"" + path + "\" could not be written"),
            std::string::npos);
  EXPECT_EQ(dmtest::ReadFile(Host(path)), before);
}

}  // namespace
