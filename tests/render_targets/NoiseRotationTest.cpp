// Noise rotation: the three noise angles on their clocks and the turn they give an object.
#include <Engine/Graphics/NoiseRotation.h>
#include <Engine/Scene/Object.h>
#include <Engine/Utils/MathUtils.h>
#include <Engine/Utils/Timer.h>
#include <gtest/gtest.h>

namespace {

// Checks noise-driven angles and the object rotation made from them against values worked out
// directly with PerlinNoise3D. The fixture installs its own clock as the global timer, so time
// moves by a fixed step whenever a test calls Update. Each axis keeps its own clock, scaled by its
// frequency, and reads the noise along a different coordinate. Frequencies change a clock's speed
// from that moment on, so the expected values depend on when they were set.
class NoiseRotationTest : public testing::Test {
 protected:
  void SetUp() override {
    // One Update is a quarter of a second, a step that floats hold exactly.
    m_Clock.SetSpeed(0.25f);
    m_Clock.SetTime(0.0f);
    SetGlobalTimer(&m_Clock);
  }
  // The global timer points into this fixture, so it is cleared before the clock is destroyed.
  void TearDown() override { SetGlobalTimer(nullptr); }
  static void ExpectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(a(r, c), b(r, c), 1e-5) << r << "," << c;
  }
  CGlobalDebugTimer m_Clock;
};

TEST_F(NoiseRotationTest, ValuesFollowEachAxisClockAndNoise) {
  CNoiseCoord coord;
  coord.SetAmplitude(0.5f, 2.0f, -1.0f);
  coord.SetFrequency(1.0f, 3.0f, 0.5f);
  // At step k the clocks read 0.25 k times their frequencies; each axis reads the noise along its own line.
  for (int k = 1; k <= 12; ++k) {
    m_Clock.Update();
    const float t = 0.25f * static_cast<float>(k);
    const D3DXVECTOR3 v = *coord.GetValue();
    EXPECT_NEAR(v.x, 0.5f * PerlinNoise3D(0.0f, 0.0f, t), 1e-6) << k;
    EXPECT_NEAR(v.y, 2.0f * PerlinNoise3D(0.0f, 3.0f * t, 0.0f), 1e-6) << k;
    EXPECT_NEAR(v.z, -1.0f * PerlinNoise3D(0.5f * t, 0.0f, 0.0f), 1e-6) << k;
    EXPECT_LE(std::fabs(v.y), 2.0f * 1.1f);
  }
  // At whole noise coordinates the noise is 0.
  CNoiseCoord whole;
  whole.SetAmplitude(1.0f, 1.0f, 1.0f);
  whole.SetFrequency(4.0f, 4.0f, 4.0f);
  m_Clock.Update();  // each clock at 1.0
  const D3DXVECTOR3 v = *whole.GetValue();
  EXPECT_NEAR(v.x, 0.0f, 1e-6);
  EXPECT_NEAR(v.y, 0.0f, 1e-6);
}

TEST_F(NoiseRotationTest, AxesSwitchOnAndStayOn) {
  CNoiseCoord coord;
  coord.SetFrequency(1.0f, 1.0f, 1.0f);
  // An amplitude of 1e-7 is too small to switch its axis on.
  coord.SetAmplitude(0.1f, 0.0f, 1e-7f);
  EXPECT_TRUE(coord.m_bAxisX);
  EXPECT_FALSE(coord.m_bAxisY);
  EXPECT_FALSE(coord.m_bAxisZ);
  coord.SetAmplitude(0.0f, 0.0f, 0.0f);
  EXPECT_TRUE(coord.m_bAxisX);
  m_Clock.Update();
  m_Clock.Update();
  // The axis is still on, but its amplitude of 0 makes the result exactly 0.
  EXPECT_EQ(coord.GetValue()->x, 0.0f);
}

TEST_F(NoiseRotationTest, FrequencyZeroFreezesAnAxis) {
  CNoiseCoord coord;
  coord.SetAmplitude(1.0f, 1.0f, 1.0f);
  coord.SetFrequency(1.0f, 1.0f, 1.0f);
  m_Clock.Update();
  m_Clock.Update();  // 0.5
  const D3DXVECTOR3 before = *coord.GetValue();
  coord.SetFrequency(0.0f, 1.0f, 1.0f);
  m_Clock.Update();
  m_Clock.Update();
  const D3DXVECTOR3 after = *coord.GetValue();
  // Frequency 0 stops the clock at 0.5 and doesn't rewind it, so the value holds still without a
  // jump.
  EXPECT_EQ(after.x, before.x);
  EXPECT_NE(after.y, before.y);
  EXPECT_NEAR(after.y, PerlinNoise3D(0.0f, 1.0f, 0.0f), 1e-6);
}

TEST_F(NoiseRotationTest, ApplyTurnsAboutTheObjectsOwnOrigin) {
  CNoiseRotation sway;
  EXPECT_EQ(sway.GetName(), "NoiseRotation");
  Object object("Lantern");
  D3DXMATRIX world;
  D3DXMatrixTranslation(&world, 10.0f, -4.0f, 7.0f);
  object.m_WorldMatrix = world;
  // All amplitudes 0: no change at all.
  m_Clock.Update();
  sway.Apply(&object);
  ExpectMatrixNear(object.m_WorldMatrix, world);

  sway.SetAmplitude(0.3f, 0.6f, 0.9f);
  sway.SetFrequency(1.0f, 0.7f, 1.3f);
  for (int frame = 0; frame < 5; ++frame) {
    m_Clock.Update();
    // Apply multiplies the turn onto the matrix it finds, so without this line the turns would
    // pile up from frame to frame.
    object.m_WorldMatrix = world;
    // The speeds were set at 0.25 s; before that the clocks ran at speed 1.
    const float t = static_cast<float>(m_Clock.GetTime()) - 0.25f;
    sway.Apply(&object);
    const float ax = 0.3f * PerlinNoise3D(0.0f, 0.0f, 0.25f + t);
    const float ay = 0.6f * PerlinNoise3D(0.0f, 0.25f + 0.7f * t, 0.0f);
    const float az = 0.9f * PerlinNoise3D(0.25f + 1.3f * t, 0.0f, 0.0f);
    D3DXMATRIX rx, ry, rz;
    D3DXMatrixRotationX(&rx, ax);
    D3DXMatrixRotationY(&ry, ay);
    D3DXMatrixRotationZ(&rz, az);
    // Row vectors are transformed left to right: the turn about y, then x, then z, and the world
    // placement last. For frame 0, t is 0.25 and the y clock reads 0.25 + 0.7 x 0.25 = 0.425.
    ExpectMatrixNear(object.m_WorldMatrix, ry * rx * rz * world);
    // The translation row stays: the turn is about the object's own origin.
    EXPECT_NEAR(object.m_WorldMatrix._41, 10.0f, 1e-5);
    EXPECT_NEAR(object.m_WorldMatrix._43, 7.0f, 1e-5);
  }
  // A null object has to be accepted without a crash.
  sway.Apply(nullptr);
}

TEST_F(NoiseRotationTest, TwoInstancesAlikeSwingAlike) {
  CNoiseRotation a, b;
  for (CNoiseRotation* s : {&a, &b}) {
    s->SetAmplitude(0.2f, 0.2f, 0.2f);
    s->SetFrequency(0.9f, 1.1f, 2.0f);
  }
  Object oa("A"), ob("B");
  for (int frame = 0; frame < 4; ++frame) {
    m_Clock.Update();
    a.Apply(&oa);
    b.Apply(&ob);
    ExpectMatrixNear(oa.m_WorldMatrix, ob.m_WorldMatrix);
  }
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // Guards against an empty pass: two instances that did nothing would also agree with each other.
  EXPECT_GT(std::fabs(oa.m_WorldMatrix._11 - identity._11) + std::fabs(oa.m_WorldMatrix._12), 1e-6);
}

}  // namespace
