// Objects picked by name masks (the scene's live range and the object lists read from mask files), and the
// small geometric helpers, each against known values.
#include "SceneFrameFixture.h"

#include <Engine/Scene/GeometryHelpers.h>
#include <Engine/Scene/ObjectList.h>
#include <Engine/Utils/Storage.h>
#include <TestSupport.h>

#include <algorithm>
#include <cmath>

namespace {

// Looks scene objects up by regular-expression masks and checks small geometry functions against
// worked values. A mask goes to GetObjectsByMask, whose range reads the scene's objects when asked
// for a vector. CObjectList takes several masks, from a call or a file, and keeps the geometry
// objects its predicate accepts, so it needs both before it has members. The geometry tests need
// no scene or device.
class NameMasks : public SceneFrameTest {
 protected:
  void SetUp() override {
    // The base creates the scene, so it runs before boxes are added. The names go in unsorted, so
    // sorted results show the lookup's own order.
    SceneFrameTest::SetUp();
    for (const char* name : {"bb_Fire01", "bb_Fire", "xbb_Fire01", "Fire", "Well"})
      AddBox(name, D3DXVECTOR3(0, 0, 0));
    // Shares a prefix with two boxes but is not geometry, which tells ToVector from GeomObjects.
    AddCamera("bb_FireCam", D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0));
  }

  static std::vector<std::string> Names(const std::vector<Object*>& objects) {
    std::vector<std::string> names;
    for (Object* object : objects) names.push_back(object->GetName());
    return names;
  }
  static std::vector<std::string> Names(const std::vector<GeomObject*>& objects) {
    std::vector<std::string> names;
    for (GeomObject* object : objects) names.push_back(object->GetName());
    return names;
  }
};

// The mask has to cover the whole name, so Fire leaves bb_Fire out; case counts, and an empty mask
// matches nothing. Names sort by character code, so bb_Fire01 comes before bb_FireCam, and
// (Well|Fire) still yields Fire first.
TEST_F(NameMasks, MatchWholeNamesInNameOrder) {
  typedef std::vector<std::string> Names_;
  const struct {
    const char* mask;
    Names_ any;
    Names_ geometry;
  } cases[] = {
      {"bb_Fire.*", {"bb_Fire", "bb_Fire01", "bb_FireCam"}, {"bb_Fire", "bb_Fire01"}},
      {"Fire", {"Fire"}, {"Fire"}},
      {"BB_FIRE.*", {}, {}},
      {".*Fire01", {"bb_Fire01", "xbb_Fire01"}, {"bb_Fire01", "xbb_Fire01"}},
      {"", {}, {}},
      {"(Well|Fire)", {"Fire", "Well"}, {"Fire", "Well"}},
  };
  for (const auto& c : cases) {
    ObjectMaskRange range = m_pScene->GetObjectsByMask(c.mask);
    EXPECT_EQ(Names(range.ToVector()), c.any) << c.mask;
    EXPECT_EQ(Names(range.GeomObjects()), c.geometry) << c.mask;
  }
}

TEST_F(NameMasks, AnInvalidMaskIsLoggedAndMatchesNothing) {
  for (const char* mask : {"bb_(Fire", "[a-", "*x"}) {
    // Starts with one element, so a throw before the assignment would leave it non-empty.
    std::vector<Object*> found{nullptr};
    EXPECT_NO_THROW(found = m_pScene->GetObjectsByMask(mask).ToVector()) << mask;
    EXPECT_TRUE(found.empty()) << mask;
    EXPECT_NE(
        NewLog().find(std::string("ERROR: name mask \"") + mask + "\" is not a valid regular expression"),
        std::string::npos)
        << NewLog();
  }
  // Masks the expression library would take too long or too deep to build are refused the same way.
  for (const std::string& mask : {std::string("(W{100}){100}ell"), std::string(2000, 'W')}) {
    std::vector<Object*> found{nullptr};
    EXPECT_NO_THROW(found = m_pScene->GetObjectsByMask(mask).ToVector());
    EXPECT_TRUE(found.empty());
    // Looking for the first 16 characters holds whether or not the message quotes a long mask
    // whole.
    EXPECT_NE(NewLog().find("ERROR: name mask \"" + mask.substr(0, 16)), std::string::npos) << NewLog();
  }
  EXPECT_EQ(m_pScene->GetObjectsByMask("W{1}e{1,2}l{0,2}").ToVector().size(), 1u) << "small counts are fine";
  CObjectList list(m_pScene.get());
  // The broken mask must not spoil the list: it adds nothing, and Well still gives one member.
  list.SetMaskList({"bb_(", "Well"});
  EXPECT_NO_THROW(list.SetPredicate([](GeomObject*) { return true; }));
  EXPECT_EQ(list.GetMembers().size(), 1u);
}

TEST_F(NameMasks, ARangeReadsTheLiveTable) {
  ObjectMaskRange range = m_pScene->GetObjectsByMask("W.*");
  EXPECT_EQ(Names(range.ToVector()), std::vector<std::string>{"Well"});
  AddBox("Wagon", D3DXVECTOR3(0, 0, 0));
  EXPECT_EQ(Names(range.ToVector()), (std::vector<std::string>{"Wagon", "Well"}));
}

TEST_F(NameMasks, ObjectListsOnlyGrowAndNeedAPredicate) {
  const std::string folder = dmtest::MakeTempDir("masks");
  ASSERT_TRUE(dmtest::WriteFile(folder + "/fire.lst", "bb_Fire.*\r\nWell"));
  ASSERT_TRUE(dmtest::WriteFile(folder + "/narrow.lst", "Fire\n\n"));
  Storage::CDiskStorage disk;
  disk.SetPath(folder.c_str());
  Storage::GetMainStorage()->AddStorage(&disk, true);

  CObjectList list(m_pScene.get());
  list.SetMasks("fire.lst");
  // Carriage return and line feed each end an entry, so the pair leaves an empty mask between the
  // two lines, which matches nothing.
  EXPECT_EQ(list.m_Masks, (std::vector<std::string>{"bb_Fire.*", "", "Well"}));
  EXPECT_TRUE(list.GetMembers().empty()) << "no predicate, no members";
  int calls = 0;
  // Setting the predicate collects at once: bb_Fire, bb_Fire01 and Well are offered, three calls,
  // and bb_Fire is refused, which leaves two members.
  list.SetPredicate([&calls](GeomObject* object) {
    ++calls;
    return object->GetName() != "bb_Fire";
  });
  std::vector<std::string> members;
  for (GeomObject* object : list.GetMembers()) members.push_back(object->GetName());
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::string>{"Well", "bb_Fire01"}));
  EXPECT_EQ(calls, 3) << "the camera is no candidate";
  // Fire passes the predicate set earlier, so 2 + 1 = 3; members that the new masks do not match
  // stay.
  list.SetMasks("narrow.lst");
  EXPECT_EQ(list.GetMembers().size(), 3u) << "a narrower list adds and drops nothing";
  EXPECT_TRUE(list.Contains(m_pScene->GetGeomObject("Fire")));
  list.SetMasks("missing.lst");
  EXPECT_TRUE(list.m_Masks.empty());
  EXPECT_NE(NewLog().find("Failed to open strings file name \"missing.lst\""), std::string::npos);
  EXPECT_EQ(list.GetMembers().size(), 3u);
  // The main storage was given the address of a local, so it has to let go before the test
  // returns.
  Storage::GetMainStorage()->RemoveStorage(&disk);
}

TEST(GeometryHelpers, DirectionToAnglesAndItsNaNs) {
  const struct {
    D3DXVECTOR3 d;
    float yaw, pitch;
  } cases[] = {
      {{1, 0, 0}, 0.0f, 0.0f},         {{-1, 0, 0}, 3.1415927f, 0.0f}, {{0, 1, 0}, 1.5707964f, 0.0f},
      {{0, -1, 0}, -1.5707964f, 0.0f}, {{0, 0, 1}, 0.0f, -1.5707964f}, {{0.6f, 0, -0.8f}, 0.0f, 0.9272952f},
      {{0, 0, 2}, 0.0f, 0.0f},  // asin of 2 is not a number
  };
  for (const auto& c : cases) {
    // Nine is no expected angle, so an output left unwritten fails.
    float yaw = 9, pitch = 9;
    DirectionToAngles(c.d, &yaw, &pitch);
    EXPECT_NEAR(yaw, c.yaw, 1e-6f) << c.d.x << "," << c.d.y << "," << c.d.z;
    EXPECT_NEAR(pitch, c.pitch, 1e-6f) << c.d.x << "," << c.d.y << "," << c.d.z;
  }
  float only = 5;
  DirectionToAngles(D3DXVECTOR3(-1, 0, 0), nullptr, &only);
  EXPECT_EQ(only, 0.0f);
  DirectionToAngles(D3DXVECTOR3(-1, 0, 0), &only, nullptr);
  EXPECT_FLOAT_EQ(only, 3.1415927f);
}

TEST(GeometryHelpers, RayBoxSphereBoxAndSegmentPlane) {
  const D3DXVECTOR3 lo(-1, -1, -1), hi(1, 1, 1);
  const struct {
    const char* what;
    D3DXVECTOR3 origin, direction;
    bool hit;
  } rays[] = {
      {"straight at it", {-5, 0, 0}, {1, 0, 0}, true},
      {"away from it", {-5, 0, 0}, {-1, 0, 0}, false},
      {"parallel, outside the slab", {-5, 2, 0}, {1, 0, 0}, false},
      {"parallel, inside the slab", {-5, 0.5f, 0.5f}, {1, 0, 0}, true},
      {"starts inside", {0, 0, 0}, {0, 0, -1}, true},
      {"diagonal miss", {-5, 0, 0}, {1, 1, 0}, false},
      {"diagonal hit", {-2, -2, 0}, {1, 1, 0}, true},
      {"past it", {5, 0, 0}, {1, 0, 0}, false},
  };
  // The first diagonal ray leaves the y slab at t = 1 but enters the x slab at t = 4, so it
  // misses; from (-2, -2, 0) it is in both from t = 1 to 3.
  for (const auto& r : rays) EXPECT_EQ(RayIntersectsBox(r.origin, r.direction, lo, hi), r.hit) << r.what;

  EXPECT_TRUE(SphereIntersectsBox(lo, hi, 1.0f, D3DXVECTOR3(2, 0, 0)));  // touches
  EXPECT_FALSE(SphereIntersectsBox(lo, hi, 0.99f, D3DXVECTOR3(2, 0, 0)));
  EXPECT_TRUE(SphereIntersectsBox(lo, hi, 1.8f, D3DXVECTOR3(2, 2, 0)));  // sqrt 2 to the edge
  // Axis by axis a radius of 1.4 would reach, as 2 - 1.4 = 0.6, but the nearest edge is 1.414
  // away.
  EXPECT_FALSE(SphereIntersectsBox(lo, hi, 1.4f, D3DXVECTOR3(2, 2, 0)));
  EXPECT_TRUE(SphereIntersectsBox(lo, hi, 0.0f, D3DXVECTOR3(0, 0, 0)));

  // An object scaled by 4 and moved to x = 100: its local box spans 96..104 in world x, and a light's
  // range shrinks by 4 in object space.
  D3DXMATRIX scale, move, world;
  D3DXMatrixScaling(&scale, 4, 4, 4);
  D3DXMatrixTranslation(&move, 100, 0, 0);
  // With row vectors the left matrix acts first; the other order would scale the offset to 400.
  world = scale * move;
  // In object space the light is at (88 - 100) / 4 = -3 with range 10 / 4 = 2.5, and the box face
  // at -1 is 2 away. From 84 it is 3 away, out of range.
  EXPECT_TRUE(LightReachesBox(lo, hi, 10.0f, world, D3DXVECTOR3(88, 0, 0)));
  EXPECT_FALSE(LightReachesBox(lo, hi, 10.0f, world, D3DXVECTOR3(84, 0, 0)));
  EXPECT_FALSE(LightReachesBox(lo, hi, 3.0f, world, D3DXVECTOR3(100, 0, 10)));
  EXPECT_TRUE(LightReachesBox(lo, hi, 7.0f, world, D3DXVECTOR3(100, 0, 10)));

  const D3DXPLANE ground(0, 0, 1, -2);  // z = 2
  D3DXVECTOR3 out(7, 7, 7);
  EXPECT_TRUE(IntersectSegmentPlane(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 4, 4), ground, &out));
  EXPECT_NEAR(out.y, 2.0f, 1e-6f);
  EXPECT_NEAR(out.z, 2.0f, 1e-6f);
  // Reset so that the check at the end shows both misses leave the output alone.
  out = D3DXVECTOR3(7, 7, 7);
  EXPECT_FALSE(IntersectSegmentPlane(D3DXVECTOR3(0, 0, 2), D3DXVECTOR3(5, 0, 2), ground, &out))
      << "in the plane";
  EXPECT_FALSE(IntersectSegmentPlane(D3DXVECTOR3(0, 0, 3), D3DXVECTOR3(0, 0, 5), ground, &out))
      << "short of it";
  EXPECT_EQ(out, D3DXVECTOR3(7, 7, 7));
}

// Offsets add up in bytes: position 12, normal 12, diffuse 4, specular 4. Position, diffuse and
// specular thus put the texture coordinates at 12 + 4 + 4 = 20.
TEST(GeometryHelpers, VertexLayouts) {
  const struct {
    DWORD fvf;
    bool normal, diffuse;
    int diffuseOffset, count, texOffset;
  } cases[] = {
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, true, true, 24, 1, 28},
      {D3DFVF_XYZ | D3DFVF_DIFFUSE, false, false, 12, 0, 12},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, true, false, 24, 2, 24},
      {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1, false, true, 12, 1, 20},
      {D3DFVF_XYZ | D3DFVF_SPECULAR | D3DFVF_TEX3, false, false, 12, 3, 16},
  };
  for (const auto& c : cases) {
    VertexLayout layout{};
    GetVertexLayout(&layout, c.fvf);
    EXPECT_EQ(layout.hasNormal, c.normal) << std::hex << c.fvf;
    // The normal offset is 12 even for formats with no normal, so hasNormal has to be checked
    // before it is used.
    EXPECT_EQ(layout.normalOffset, 12) << std::hex << c.fvf;
    EXPECT_EQ(layout.hasDiffuse, c.diffuse) << std::hex << c.fvf;
    EXPECT_EQ(layout.diffuseOffset, c.diffuseOffset) << std::hex << c.fvf;
    EXPECT_EQ(layout.texCoordCount, c.count) << std::hex << c.fvf;
    EXPECT_EQ(layout.texCoordOffset, c.texOffset) << std::hex << c.fvf;
  }
}

}  // namespace
