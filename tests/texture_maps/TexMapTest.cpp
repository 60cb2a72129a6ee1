// Flip-book frames, UV animation, the environment map's texture matrices and copies of maps.
#include <Engine/Scene/Camera.h>

#include <cmath>

#include "TextureMapsFixture.h"

using namespace texmaps_test;

namespace {

// These tests set the fixture's clock by hand and check what a map derives from it: the frame
// shown, the texture matrix and the texture stage flags. The fixture makes small managed textures
// and keeps the one reference to each. Maps are handed these textures as frames without taking a
// reference, while an environment map does hold one to its cube. Several tests clear m_bChanged
// first, so that a later true value can come only from the call under test.
class TexMap : public TextureMapsTest {
 protected:
  // Remembers the texture for TearDown, so a test must not release it itself.
  IDirect3DTexture9* MakeTexture() {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(m_pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    m_Textures.push_back(t);
    return t;
  }
  // Runs when the maps local to the test body are already destroyed. A count of 0 after this one
  // Release shows that no map kept a reference to a frame.
  void TearDown() override {
    for (IDirect3DTexture9* t : m_Textures) EXPECT_EQ(t->Release(), 0u);
    TextureMapsTest::TearDown();
  }
  std::vector<IDirect3DTexture9*> m_Textures;
};

TEST_F(TexMap, FlipBookShowsFramesByClockAndRateChangesContinueFromTheShownFrame) {
  DiffuseMap map;
  IDirect3DTexture9* frames[3] = {MakeTexture(), MakeTexture(), MakeTexture()};
  for (IDirect3DTexture9* f : frames) map.AddFrame(f);
  map.PlayFrames(2.0f);
  // The frame is floor(time * 2) modulo 3: 1.5 s gives 3, which wraps to 0, and 0.74 s gives 1.48,
  // so frame 1. The last step goes back in time, which shows that the index depends on the clock
  // and not on earlier calls.
  const struct {
    double time;
    int frame;
  } steps[] = {{0.0, 0}, {0.5, 1}, {1.0, 2}, {1.5, 0}, {0.74, 1}};
  for (const auto& s : steps) {
    m_Clock.Set(s.time);
    EXPECT_EQ(map.GetFrameIndex(), s.frame) << s.time;
    EXPECT_EQ(map.GetTexture(), frames[s.frame]) << s.time;
  }

  // At 0.75 s the book shows frame 1 (1.5 frames in); a new rate goes on from there.
  m_Clock.Set(0.75);
  // The frames played so far have to be kept. Applying the new rate to the whole time would give
  // 0.75 * 4 = 3 and jump to frame 0.
  map.SetFrameRate(4.0f);
  EXPECT_EQ(map.GetFrameIndex(), 1);
  m_Clock.Set(0.75 + 0.125);  // 1.5 + 0.5 frames
  EXPECT_EQ(map.GetFrameIndex(), 2);
  m_Clock.Set(0.75 + 0.25);  // 1.5 + 1 frames
  EXPECT_EQ(map.GetFrameIndex(), 2);
  m_Clock.Set(0.75 + 0.5);  // 1.5 + 2 frames
  // 3.5 frames wrap past the third frame to the first.
  EXPECT_EQ(map.GetFrameIndex(), 0);

  // PlayFrames starts over; SetAnimationTime moves the book's clock back.
  map.PlayFrames(2.0f);
  // The clock still stands at 1.25 s, so the restart takes the current time as its zero.
  EXPECT_EQ(map.GetFrameIndex(), 0);
  m_Clock.Set(1.25 + 1.0);
  EXPECT_EQ(map.GetFrameIndex(), 2);
  // The argument counts against the book's clock: -0.5 puts it at +0.5 s, and 0.5 * 2 is frame 1.
  map.SetAnimationTime(-0.5f);  // clock at +0.5 s
  EXPECT_EQ(map.GetFrameIndex(), 1);
}

TEST_F(TexMap, RateZeroShowsFrameZeroAndAnEmptyMapShowsNothing) {
  DiffuseMap empty;
  EXPECT_EQ(empty.GetTexture(), nullptr);
  EXPECT_EQ(empty.GetTextureTransformFlags(), D3DTTFF_DISABLE);
  empty.PlayFrames(5.0f);
  m_Clock.Set(3.3);
  // The index must come out as 0 without a division by the frame count, which is 0 here.
  EXPECT_EQ(empty.GetFrameIndex(), 0);
  EXPECT_EQ(empty.GetTexture(), nullptr);

  DiffuseMap still;
  IDirect3DTexture9* a = MakeTexture();
  still.AddFrame(a);
  still.AddFrame(MakeTexture());
  // Zero and negative rates both hold the first frame, however far the clock has run.
  for (float rate : {0.0f, -3.0f}) {
    still.PlayFrames(rate);
    m_Clock.Set(7.9);
    EXPECT_EQ(still.GetTexture(), a) << rate;
  }
}

TEST_F(TexMap, FrameIndexStaysInRangeForClocksBeyondTheRangeOfInt) {
  DiffuseMap map;
  map.AddFrame(MakeTexture());
  map.AddFrame(MakeTexture());
  map.AddFrame(MakeTexture());
  map.PlayFrames(1000.0f);
  // At 1000 frames a second, 1e7 s is already 1e10 frames, beyond a 32-bit int. Converting such a
  // double to int directly is undefined, so the wrap to the frame count has to come first.
  for (double t : {1e7, 4e9, 1e15}) {
    m_Clock.Set(t);
    int index = map.GetFrameIndex();
    EXPECT_GE(index, 0);
    EXPECT_LT(index, 3);
  }
  // A remainder of a negative number is negative in C++, so the index must be brought back into
  // range before it picks a frame.
  map.SetAnimationTime(1e12f);  // far negative
  EXPECT_NE(map.GetTexture(), nullptr);
}

TEST_F(TexMap, UVAnimationBuildsTheTextureMatrixWithTheTranslationInTheThirdRow) {
  DiffuseMap map;
  map.AddFrame(MakeTexture());
  // Without an animation nothing changes.
  map.m_bChanged = false;
  // Without an animation the update must leave the flag alone.
  map.UpdateTransform(0, 0);
  EXPECT_FALSE(map.m_bChanged);
  EXPECT_EQ(map.GetTextureTransformFlags(), D3DTTFF_DISABLE);

  TexMapAnimationState rates;
  rates.translateU = 0.1f;
  map.SetUVAnimation(&rates, 0.0f);
  // Setting the animation marks the map as changed at once, before any update.
  EXPECT_TRUE(map.m_bChanged);
  EXPECT_EQ(map.GetTextureTransformFlags(), D3DTTFF_COUNT2);
  map.m_bChanged = false;
  m_Clock.Set(2.0);
  map.UpdateTransform(0, 0);
  EXPECT_TRUE(map.m_bChanged);
  // 0.1 a second for 2 s. Two-component coordinates reach the matrix as (u, v, 1), so Direct3D
  // takes their translation from the third row; the fourth row carries the same value.
  EXPECT_NEAR(map.m_TextureMatrix._31, 0.2f, 1e-6f);
  EXPECT_NEAR(map.m_TextureMatrix._41, 0.2f, 1e-6f);
  EXPECT_NEAR(map.m_TextureMatrix._32, 0.0f, 1e-6f);
  EXPECT_NEAR(map.m_TextureMatrix._11, 1.0f, 1e-6f);
  // GetUVTransform gives the state reached at the current time, GetUVAnimation the rates that were
  // set.
  EXPECT_NEAR(map.GetUVTransform().translateU, 0.2f, 1e-6f);
  EXPECT_NEAR(map.GetUVAnimation().translateU, 0.1f, 1e-6f);
}

TEST_F(TexMap, RotationTurnsAboutItsCentreAndOffsetAndScaleEnterTheMatrix) {
  DiffuseMap map;
  map.AddFrame(MakeTexture());
  TexMapAnimationState rates;
  rates.rotation = D3DX_PI / 2.0f;  // a quarter turn a second
  rates.centerU = 0.5f;
  rates.centerV = 0.5f;
  rates.scaleU = 2.0f;
  // The clock is not moved in this test; the quarter turn comes from the start time of one second.
  map.SetUVAnimation(&rates, 1.0f);  // starts one second in
  map.m_UVOffset = D3DXVECTOR2(0.25f, 0.0f);
  map.m_UVScale = D3DXVECTOR2(1.0f, 3.0f);
  map.UpdateTransform(0, 0);
  EXPECT_NEAR(map.GetUVTransform().rotation, D3DX_PI / 2.0f, 1e-5f);

  // Row vectors: scale (2, 3), then the quarter turn about (0.5, 0.5), then the offset.
  auto apply = [&map](float u, float v) {
    // With z = 0 and w = 1 the translation comes from the fourth row, which is why the last two
    // checks compare it with the third.
    D3DXVECTOR4 p(u, v, 0.0f, 1.0f), out;
    D3DXVec4Transform(&out, &p, &map.m_TextureMatrix);
    return D3DXVECTOR2(out.x, out.y);
  };
  // For (1, 0): su = 1.5 and sv = -0.5, so the result is (0.5 + 0.5 + 0.25, 1.5 + 0.5) = (1.25,
  // 2).
  auto expected = [](float u, float v) {
    float su = u * 2.0f - 0.5f, sv = v * 3.0f - 0.5f;  // scaled, relative to the centre
    return D3DXVECTOR2(-sv + 0.5f + 0.25f, su + 0.5f);
  };
  // Three points that are not on one line determine a two-dimensional affine map completely.
  for (auto uv : {D3DXVECTOR2(0, 0), D3DXVECTOR2(1, 0), D3DXVECTOR2(0.3f, 0.7f)}) {
    D3DXVECTOR2 a = apply(uv.x, uv.y), e = expected(uv.x, uv.y);
    EXPECT_NEAR(a.x, e.x, 1e-5f);
    EXPECT_NEAR(a.y, e.y, 1e-5f);
  }
  EXPECT_EQ(map.m_TextureMatrix._31, map.m_TextureMatrix._41);
  EXPECT_EQ(map.m_TextureMatrix._32, map.m_TextureMatrix._42);
}

TEST_F(TexMap, EnvironmentMapWithoutCubeIsASphereMapInCameraSpace) {
  g_pEnvironmentMapCamera = nullptr;
  EnvironmentMap map;
  IDirect3DTexture9* t = MakeTexture();
  map.AddFrame(t);
  // Set to show that it is ignored: the index expected below is the generation flag alone, without
  // the 3.
  map.m_wTexCoordIndex = 3;
  map.m_bChanged = false;
  map.UpdateTransform(0, 0);
  EXPECT_TRUE(map.m_bChanged);
  // Maps normals from -1..1 to 0..1 and flips v: u = 0.5x + 0.5, v = 0.5 - 0.5y. A normal pointing
  // straight up lands at (0.5, 0), the middle of the top edge.
  const D3DXMATRIX fixed(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
  EXPECT_EQ(map.m_TextureMatrix, fixed);
  EXPECT_EQ(map.GetTextureTransformFlags(), D3DTTFF_COUNT2);
  EXPECT_EQ(map.GetTexCoordIndex(), DWORD(D3DTSS_TCI_CAMERASPACENORMAL));
  EXPECT_EQ(map.GetTexture(), t);
}

TEST_F(TexMap, EnvironmentCubeTurnsTheReflectionVectorIntoTheCubeAxes) {
  EnvironmentMap map;
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(m_pDevice->CreateCubeTexture(4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  map.SetCube(cube);
  // The cube takes the place of the frames; none has been added here.
  EXPECT_EQ(map.GetTexture(), cube);
  EXPECT_EQ(map.GetTexCoordIndex(), DWORD(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR));
  EXPECT_EQ(map.GetTextureTransformFlags(), D3DTTFF_COUNT3);

  // No camera: the matrix stays and is not marked changed.
  g_pEnvironmentMapCamera = nullptr;
  map.m_bChanged = false;
  D3DXMATRIX before = map.m_TextureMatrix;
  map.UpdateTransform(0, 0);
  EXPECT_FALSE(map.m_bChanged);
  EXPECT_EQ(map.m_TextureMatrix, before);

  Camera camera("Cam");
  D3DXMATRIX turn, move;
  D3DXMatrixRotationY(&turn, 0.7f);
  D3DXMatrixTranslation(&move, 5.0f, -2.0f, 9.0f);
  // The view gets a translation as well as a turn, so that the checks of the fourth row can show
  // it was dropped.
  camera.m_ViewMatrix = turn * move;
  g_pEnvironmentMapCamera = &camera;
  map.UpdateTransform(0, 0);
  // Cleared before the checks because the camera is local to this test and the global would
  // outlive it.
  g_pEnvironmentMapCamera = nullptr;
  EXPECT_TRUE(map.m_bChanged);
  // A camera-space direction goes back to world space (the translation dropped), then into the cube's axes:
  // world (x, y, z) becomes (x, z, y) after the turn about X by -pi/2 and the flip of z.
  D3DXVECTOR3 cameraSpace(0.3f, -0.4f, 0.8f), world, actual;
  D3DXMATRIX inverseTurn;
  // For a pure rotation the transpose is the inverse.
  D3DXMatrixTranspose(&inverseTurn, &turn);
  D3DXVec3TransformNormal(&world, &cameraSpace, &inverseTurn);
  // Transforms a direction and so ignores the fourth row; the translation needs its own checks
  // below.
  D3DXVec3TransformNormal(&actual, &cameraSpace, &map.m_TextureMatrix);
  EXPECT_NEAR(actual.x, world.x, 1e-5f);
  EXPECT_NEAR(actual.y, world.z, 1e-5f);
  EXPECT_NEAR(actual.z, world.y, 1e-5f);
  EXPECT_NEAR(map.m_TextureMatrix._41, 0.0f, 1e-6f);
  EXPECT_NEAR(map.m_TextureMatrix._42, 0.0f, 1e-6f);
  EXPECT_NEAR(map.m_TextureMatrix._43, 0.0f, 1e-6f);
  // Gives up the test's reference; the count is not checked because the map still holds its own
  // until it is destroyed.
  cube->Release();
}

TEST_F(TexMap, CopiesShareFramesAndEnvironmentCopiesHoldTheirOwnCubeReference) {
  IDirect3DTexture9* t = MakeTexture();
  {
    DiffuseMap original;
    original.AddFrame(t);
    original.SetAlpha(128);
    TexMapTransformSettings settings = {{1, 2, 3, 4}, {5, 6, 7, 8, 9, 10}, 11};
    original.SetTransformSettings(&settings);
    DiffuseMap copy;
    // Assigns to an existing map, which exercises the assignment operator rather than the copy
    // constructor.
    copy = original;
    EXPECT_EQ(copy.GetTexture(), t);
    EXPECT_EQ(copy.GetAlpha(), 128);
    EXPECT_TRUE(copy.m_bSettingsSet);
    EXPECT_EQ(copy.m_Settings.mode, 11);
  }
  // Destroying both released nothing: the test's own reference is the only one left.
  t->AddRef();
  // AddRef followed by Release is a way to read the current count.
  EXPECT_EQ(t->Release(), 1u);

  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(m_pDevice->CreateCubeTexture(4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  {
    EnvironmentMap original;
    original.SetCube(cube);
    original.m_bCubeComplete = true;
    EnvironmentMap copied(original);
    EnvironmentMap assigned;
    assigned = original;
    assigned = copied;  // the same cube again: no extra reference
    EXPECT_EQ(copied.m_pCube, cube);
    EXPECT_TRUE(assigned.m_bCubeComplete);
    cube->AddRef();
    // Four references: the test's own and one each for original, copied and assigned. A second one
    // taken by the repeated assignment would show up as 5.
    EXPECT_EQ(cube->Release(), 4u);
  }
  // Reaches 0 only if each of the three maps gave back its reference at the end of the block.
  EXPECT_EQ(cube->Release(), 0u);
}

TEST_F(TexMap, NewMapsStartWithTheirDocumentedState) {
  // The map fills its random settings from rand, so seeding again with the same value must give
  // the second map identical numbers.
  srand(1);
  DiffuseMap map;
  EXPECT_EQ(map.GetAlpha(), 255);
  EXPECT_EQ(map.m_AddressU, D3DTADDRESS_WRAP);
  EXPECT_EQ(map.m_AddressV, D3DTADDRESS_WRAP);
  EXPECT_EQ(map.GetType(), 0);
  for (float r : map.m_Settings.random) {
    EXPECT_GE(r, 0.0f);
    EXPECT_LE(r, 1000.0f);
  }
  srand(1);
  DiffuseMap again;
  EXPECT_EQ(std::memcmp(map.m_Settings.random, again.m_Settings.random, sizeof(map.m_Settings.random)), 0);
  AlphaMap alpha;
  EXPECT_EQ(alpha.GetType(), 5);
  // The type of an alpha map follows m_iMapId; 5 is just its starting value.
  alpha.m_iMapId = 8;
  EXPECT_EQ(alpha.GetType(), 8);
  EXPECT_EQ(DiffuseAlphaMap().GetType(), 7);
  EXPECT_EQ(ProjectionMap().GetType(), 9);
  EXPECT_EQ(LightMap().GetType(), 6);
  EXPECT_EQ(EnvironmentMap().GetType(), 4);
}

}  // namespace
