// Particle simulation: tuning names, emission timing and its cap, the emission record, life, fading,
// motion, wrapping and the precomputed tables.
#include <Engine/Graphics/ParticleSystem.h>
#include <Engine/Scene/Object.h>
#include <Engine/Utils/MathUtils.h>
#include <gtest/gtest.h>
#include <mscrt.h>

#include <cmath>
#include <memory>

namespace {

// These tests run a CParticleSystem against a debug clock, a camera object and a source object,
// all owned by the fixture. An emitter turns the elapsed time into new particles at the source,
// Update ages and moves them and works out their drawn position and alpha, and RemoveDeadParticles
// later drops those marked dead. The system's list and its renderer's list are expected to keep
// the same length throughout. A few tests skip the emitter and step a hand-built Particle, which
// reads its tuning through a pointer to the system's options.
class ParticleTest : public testing::Test {
 protected:
  // The clock, random seed and camera are set before the system is constructed. The 0.125 s
  // interval and the 0.25 s steps used below are exact in binary, so sums of them carry no
  // rounding error.
  void SetUp() override {
    SetGlobalTimer(&m_Clock);
    srand(3);
    D3DXMatrixIdentity(&m_Camera.m_WorldMatrix);
    g_ParticleCamera = &m_Camera;
    m_System = std::make_unique<CParticleSystem>();
    m_System->m_Emitter.m_pSource = &m_Source;
    m_System->m_Emitter.m_Direction = D3DXVECTOR3(0.0f, 0.0f, -1.0f);
    D3DXMatrixIdentity(&m_Source.m_WorldMatrix);
    TParticleOptions& o = m_System->m_Options;
    o.windowWidth = 8000.0f;
    o.appearTimeFrom = o.appearTimeTo = 0.125f;
  }
  // The system goes first, while the global camera and timer pointers still lead to live objects.
  // Both globals are then cleared because the fixture's members die right after this.
  void TearDown() override {
    m_System.reset();
    g_ParticleCamera = nullptr;
    SetGlobalTimer(nullptr);
  }
  size_t Count() const { return m_System->m_Particles.size(); }
  // A particle in the middle of a long life, fully faded in, at a position.
  Particle Settled(const D3DXVECTOR3& position) {
    // Age 10 of 100 lies far from both half-second fades, so the alpha that Update computes
    // depends only on maxTransparence and the distance to the cube's faces. The particle points
    // into m_System and must not outlive it.
    Particle p;
    p.m_pOptions = &m_System->m_Options;
    p.m_fLifeTime = 100.0f;
    p.m_fFadeIn = p.m_fFadeOut = 0.5f;
    p.m_fAge = 10.0f;
    p.m_Position = position;
    return p;
  }

  // Members are destroyed in reverse order, so the clock and both objects outlive the system
  // declared after them.
  CGlobalDebugTimer m_Clock;
  Object m_Camera{"Camera"};
  Object m_Source{"RainSource"};
  std::unique_ptr<CParticleSystem> m_System;
};

TEST_F(ParticleTest, TuningNamesFillTheOptionsAndEndWithTheSystem) {
  // Entry i here must match entry i of the fields array below. The values 100 + i all differ, so
  // two swapped links show up as wrong numbers.
  static const char* const names[] = {
      ".ParticleLifeTimeFrom",        ".ParticleLifeTimeTo",          ".ParticleStartTransparenceTime",
      ".ParticleEndTransparenceTime", ".ParticleMaxTransparence",     ".AirDragCoefficient",
      ".ParticleAppearTimeFrom",      ".ParticleAppearTimeTo",        ".ParticleStartSizeFrom",
      ".ParticleStartSizeTo",         ".ParticleSizeSpeedFrom",       ".ParticleSizeSpeedTo",
      ".ParticleStartAngleFrom",      ".ParticleStartAngleTo",        ".ParticleAngleSpeedFrom",
      ".ParticleAngleSpeedTo",        ".ParticleMoveSpeedFrom",       ".ParticleMoveSpeedTo",
      ".ParticleNoiseMoveStrength_x", ".ParticleNoiseMoveStrength_y", ".ParticleNoiseMoveStrength_z",
      ".ParticleNoiseMoveFrequency",  ".ParticleNoiseMoveScale",      ".WindowWidth"};
  TuningControl tuning;
  // The values exist before registration, and the options are checked without firing a link, so
  // RegisterTuning itself has to copy the current values in.
  for (int i = 0; i < 24; ++i) *tuning.GetOrAddValuePtr(std::string("Rain") + names[i], 0.0f) = 100.0f + i;
  *tuning.GetOrAddValuePtr("Rain.EmitterAreaRadius", 0.0f) = 10000.0f;
  *tuning.GetOrAddValuePtr("Rain.EmitterDispersionRadius", 0.0f) = 3.0f;
  // Counted after the values are added, so the difference is links alone: 24 names plus the two
  // emitter radii make 26.
  const std::size_t before = tuning.GetLinkEntryCount();
  m_System->RegisterTuning("Rain", &tuning);
  const TParticleOptions& o = m_System->m_Options;
  const float* fields[] = {&o.lifeTimeFrom,    &o.lifeTimeTo,     &o.fadeInTime,     &o.fadeOutTime,
                           &o.maxTransparence, &o.airDrag,        &o.appearTimeFrom, &o.appearTimeTo,
                           &o.startSizeFrom,   &o.startSizeTo,    &o.sizeSpeedFrom,  &o.sizeSpeedTo,
                           &o.startAngleFrom,  &o.startAngleTo,   &o.angleSpeedFrom, &o.angleSpeedTo,
                           &o.moveSpeedFrom,   &o.moveSpeedTo,    &o.noiseStrengthX, &o.noiseStrengthY,
                           &o.noiseStrengthZ,  &o.noiseFrequency, &o.noiseScale,     &o.windowWidth};
  for (int i = 0; i < 24; ++i) EXPECT_EQ(*fields[i], 100.0f + i) << names[i];
  EXPECT_EQ(m_System->m_Emitter.m_fAreaRadius, 10000.0f);
  EXPECT_EQ(m_System->m_Emitter.m_fDispersionRadius, 3.0f);
  EXPECT_EQ(tuning.GetLinkEntryCount(), before + 26);

  *tuning.GetValuePtr("Rain.WindowWidth") = 5000.0f;
  tuning.FireLinks("Rain.WindowWidth");
  EXPECT_EQ(o.windowWidth, 5000.0f);
  // The reference o and the pointers in fields lead into the system and are dead from here on,
  // while tuning lives longer and must have lost its links to it.
  m_System.reset();
  EXPECT_EQ(tuning.GetLinkEntryCount(), before);
  tuning.FireLinks("Rain.WindowWidth");  // nothing left to call
}

TEST_F(ParticleTest, EmissionFollowsTheIntervalAndTheAccumulatedTime) {
  // The steps build on one another, so their order matters and total is a running count. Step four
  // reaches 0.125 + 0.01 = 0.135, emits one and drops the remaining 0.01; step five holds 1.0 /
  // 0.125 = 8 intervals, giving 3 + 8 = 11.
  struct Step {
    float dt;
    size_t total;
    float accumulated;
  } steps[] = {
      {0.05f, 2, 0.0f},     // the starting interval is 0: two at once
      {0.05f, 2, 0.05f},    // below the interval: time adds up
      {0.075f, 2, 0.125f},  // equal is not past it
      {0.01f, 3, 0.0f},     // past it: one, and the time restarts
      {1.0f, 11, 0.0f},     // eight intervals in one step
  };
  for (const Step& s : steps) {
    m_System->Update(s.dt);
    EXPECT_EQ(Count(), s.total) << s.dt;
    EXPECT_EQ(m_System->m_Renderer.m_Particles.size(), s.total);
    EXPECT_NEAR(m_System->m_Emitter.m_fTimeSinceEmission, s.accumulated, 1e-6) << s.dt;
  }
  EXPECT_EQ(m_System->m_Emitter.m_fInterval, 0.125f);
}

TEST_F(ParticleTest, LiveParticlesStopAtTheBuffersSize) {
  TParticleOptions& o = m_System->m_Options;
  o.lifeTimeFrom = o.lifeTimeTo = 100.0f;
  // An interval of 1e-7 asks for about ten million particles in a one-second step, and an interval
  // that stays 0 has no finite count at all. Both must end at 10000.
  for (float interval : {1e-7f, 0.0f}) {
    // The two lists and the renderer's count are cleared together, because they have to agree when
    // the second pass starts.
    m_System->m_Particles.clear();
    m_System->m_Renderer.m_Particles.clear();
    m_System->m_Renderer.m_iCount = 0;
    m_System->m_Emitter.m_fInterval = interval;
    o.appearTimeFrom = o.appearTimeTo = interval;  // a tuning edit can ask for any rate
    m_System->Update(1.0f);
    EXPECT_EQ(Count(), 10000u) << interval;
    m_System->Update(5.0f);
    EXPECT_EQ(Count(), 10000u);
    EXPECT_EQ(m_System->m_Renderer.m_iCount, 10000);
  }
  // Dead ones make room again.
  int index = 0;
  // Indices 0, 3, 6 up to 9999 are marked, which is 3334 particles. The checks below ask that the
  // count falls and that both lists still match, not for an exact remainder.
  for (Particle& p : m_System->m_Particles) p.m_bDead = (index++ % 3) == 0;
  m_System->RemoveDeadParticles();
  const size_t left = Count();
  EXPECT_LT(left, 10000u);
  EXPECT_EQ(m_System->m_Renderer.m_Particles.size(), left);
  m_System->Update(1.0f);
  EXPECT_EQ(Count(), 10000u);
}

TEST_F(ParticleTest, EmissionRecordStaysInItsRanges) {
  TParticleOptions& o = m_System->m_Options;
  o.startSizeFrom = 50.0f;
  o.startSizeTo = 55.0f;
  o.moveSpeedFrom = 7500.0f;
  o.moveSpeedTo = 9000.0f;
  o.startAngleFrom = 0.2f;
  o.startAngleTo = 0.8f;
  o.angleSpeedFrom = -1.0f;
  o.angleSpeedTo = 3.0f;
  CObjectParticleEmitter& e = m_System->m_Emitter;
  // The source is moved off the origin so that a position which ignores its matrix fails. The
  // offsets are taken out again below before the distance is measured.
  D3DXMatrixTranslation(&m_Source.m_WorldMatrix, 100.0f, -50.0f, 3000.0f);
  e.m_fAreaRadius = 10000.0f;
  float farthest = 0.0f;
  for (int i = 0; i < 2000; ++i) {
    const TParticleEmission r = e.Emit();
    const float dx = r.position.x - 100.0f, dy = r.position.y + 50.0f;
    const float distance = std::sqrt(dx * dx + dy * dy);
    farthest = std::max(farthest, distance);
    ASSERT_LE(distance, 10000.0f * 1.0001f);
    // The emission area is a flat disc at the height of the source; the radius spreads x and y but
    // not z.
    ASSERT_EQ(r.position.z, 3000.0f);
    ASSERT_GE(r.size, 50.0f);
    ASSERT_LE(r.size, 55.0f);
    ASSERT_GE(r.angle, 0.2f - 1e-6f);
    ASSERT_LE(r.angle, 0.8f + 1e-6f);
    ASSERT_GE(r.angularSpeed, -1.0f);
    ASSERT_LE(r.angularSpeed, 3.0f);
    // No dispersion: straight down only.
    ASSERT_EQ(r.velocity.x, 0.0f);
    ASSERT_EQ(r.velocity.y, 0.0f);
    ASSERT_LE(r.velocity.z, -7500.0f * 0.9999f);
    ASSERT_GE(r.velocity.z, -9000.0f * 1.0001f);
  }
  // With 2000 draws some must land in the outer tenth of the radius, which catches an emitter that
  // bunches particles near the centre.
  EXPECT_GT(farthest, 9000.0f);
  e.m_fDispersionRadius = 1.0f;
  bool sideways = false;
  for (int i = 0; i < 100; ++i) {
    const TParticleEmission r = e.Emit();
    // Dispersion may turn the velocity but not change its length, so the speed range from before
    // still holds.
    const float speed = D3DXVec3Length(&r.velocity);
    ASSERT_GE(speed, 7500.0f * 0.9999f);
    ASSERT_LE(speed, 9000.0f * 1.0001f);
    sideways = sideways || std::fabs(r.velocity.x) > 1.0f;
  }
  EXPECT_TRUE(sideways);
}

// One particle at the centre of the cube, stepped at 0.25 s against the closed forms of the rules.
TEST_F(ParticleTest, LifeFadeAndMotionAtFixedSteps) {
  TParticleOptions& o = m_System->m_Options;
  o.lifeTimeFrom = o.lifeTimeTo = 2.0f;
  o.fadeInTime = o.fadeOutTime = 0.5f;
  o.maxTransparence = 0.8f;
  o.moveSpeedFrom = o.moveSpeedTo = 40.0f;
  o.angleSpeedFrom = o.angleSpeedTo = 2.0f;
  o.startAngleFrom = o.startAngleTo = 0.5f;
  // The first emission replaces the starting interval with this one, so no further particle joins
  // during the 2.25 s that follow.
  o.appearTimeFrom = o.appearTimeTo = 1000.0f;
  m_System->Update(0.0f);  // t = 0 is not past the starting interval 0: nothing yet
  EXPECT_EQ(Count(), 0u);
  m_System->Update(0.25f);
  ASSERT_EQ(Count(), 2u);  // the two of the starting interval
  // This reference stays good during the loop because nothing is added and Update marks particles
  // dead without removing them.
  const Particle& p = m_System->m_Particles.front();
  // Alpha is 0.8 times the fade factor: at age 0.25 it is 0.8 * 0.25 / 0.5 = 0.4, and at 1.75 the
  // 0.25 s left give 0.4 again. At exactly 2.0 the particle is still alive; at 2.25 the factor is
  // -0.5, hence -0.4 and dead.
  struct Expect {
    float alpha;
    bool dead;
  } expected[] = {{0.4f, false}, {0.8f, false}, {0.8f, false}, {0.8f, false}, {0.8f, false},
                  {0.8f, false}, {0.4f, false}, {0.0f, false}, {-0.4f, true}};
  for (int k = 1; k <= 9; ++k) {
    // The update for k = 1 has already run above. New particles are stepped in the update that
    // emits them, so their age is then 0.25 and not 0.
    if (k > 1) m_System->Update(0.25f);
    const double t = 0.25 * k, dt = 0.25;
    EXPECT_NEAR(p.m_fAge, t, 1e-6);
    EXPECT_EQ(p.m_bDead, expected[k - 1].dead) << "age " << t;
    EXPECT_NEAR(p.m_fAlpha, expected[k - 1].alpha, 1e-5) << "age " << t;
    EXPECT_NEAR(p.m_fAngle, 0.5 + 2.0 * t, 1e-5);
    // Position moves with the velocity before its update: z = -40 k dt - 2 dt^2 k (k - 1) / 2.
    EXPECT_NEAR(p.m_Position.z, -40.0 * t - 2.0 * dt * dt * k * (k - 1) / 2.0, 1e-3) << k;
    // Speed gained in one step moves the particle from the next: the first step covers 40 * 0.25 =
    // 10, the second 40.5 * 0.25 = 10.125, so z is -20.125 at k = 2.
    EXPECT_NEAR(p.m_Velocity.z, -40.0 - 2.0 * t, 1e-4);
    EXPECT_NEAR(p.m_RenderPosition.z, p.m_Position.z, 1e-2);
  }
  m_System->RemoveDeadParticles();
  EXPECT_EQ(Count(), 0u);
  EXPECT_TRUE(m_System->m_Renderer.m_Particles.empty());
}

TEST_F(ParticleTest, WrapAndEdgeFade) {
  TParticleOptions& o = m_System->m_Options;
  o.windowWidth = 8000.0f;
  o.maxTransparence = 1.0f;
  // The 8000-wide cube is centred on the camera, so x runs from -3000 to 5000 and z from -4300 to
  // 3700. A z of 4200 is 500 past the top and returns at -4300 + 500 = -3800.
  D3DXMatrixTranslation(&m_Camera.m_WorldMatrix, 1000.0f, 2000.0f, -300.0f);
  struct Case {
    D3DXVECTOR3 position;
    // The expected factor falls linearly over the last 1000 units before a face, and equals the
    // alpha here because maxTransparence is 1.
    float edge;
    D3DXVECTOR3 render;
  } cases[] = {
      {{1000, 2000, -300}, 1.0f, {1000, 2000, -300}},    // centre
      {{1000, 2000, 3200}, 0.5f, {1000, 2000, 3200}},    // 500 inside the top face
      {{-2500, 2000, -300}, 0.5f, {-2500, 2000, -300}},  // 500 inside the -x face
      {{1000, 2000, 3600}, 0.1f, {1000, 2000, 3600}},    // 100 inside
      {{1000, 2000, 4200}, 0.5f, {1000, 2000, -3800}},   // left through the top: back in at the bottom
      {{9000, 2000, -300}, 1.0f, {1000, 2000, -300}},    // one whole cube away
  };
  for (const Case& c : cases) {
    Particle p = Settled(c.position);
    // A zero step leaves age and position alone and just refreshes the drawn position and alpha.
    p.Update(0.0f);
    EXPECT_NEAR(p.m_fAlpha, c.edge, 1e-3) << c.position.x << " " << c.position.z;
    EXPECT_NEAR(p.m_RenderPosition.x, c.render.x, 1e-2);
    EXPECT_NEAR(p.m_RenderPosition.y, c.render.y, 1e-2);
    EXPECT_NEAR(p.m_RenderPosition.z, c.render.z, 1e-2);
    EXPECT_EQ(p.m_Position, c.position);  // the simulated position never jumps
  }
  // Anywhere, near or far: the drawn position is the remainder of the shifted position, exactly.
  for (int i = 0; i < 5000; ++i) {
    // One particle in five is spread over a far larger range, where the shifted coordinate can
    // drop below zero and fmod gives a remainder with that sign.
    const float scale = (i % 5 == 0) ? 3e6f : 40000.0f;
    Particle p = Settled(D3DXVECTOR3((rand() / 32767.0f - 0.5f) * scale, (rand() / 32767.0f - 0.5f) * scale,
                                     (rand() / 32767.0f - 0.5f) * scale));
    p.Update(0.0f);
    const float origin[3] = {1000.0f - 4000.0f, 2000.0f - 4000.0f, -300.0f - 4000.0f};
    for (int a = 0; a < 3; ++a) {
      // Near 1000000 a float moves in steps of 1/16, so this sum is rounded. Keep it in float and
      // in this order, or the exact comparison below fails.
      const float shifted = p.m_Position[a] - origin[a] + 1000000.0f;
      const float f = static_cast<float>(std::fmod(static_cast<double>(shifted), 8000.0));
      ASSERT_EQ(p.m_RenderPosition[a], origin[a] + f) << i << " axis " << a << " at " << p.m_Position[a];
    }
  }

  // A cube of no size wraps nothing.
  o.windowWidth = 0.0f;
  Particle p = Settled(D3DXVECTOR3(5, 6, 7));
  p.Update(0.0f);
  // A remainder by a width of 0 would be NaN, so both the wrap and the edge fade have to be left
  // out.
  EXPECT_EQ(p.m_RenderPosition, p.m_Position);
  EXPECT_EQ(p.m_fAlpha, 1.0f);
}

TEST_F(ParticleTest, NoiseDisplacesTheDrawnPosition) {
  TParticleOptions& o = m_System->m_Options;
  o.noiseStrengthX = 30.0f;
  o.noiseStrengthY = -20.0f;
  o.noiseFrequency = 0.5f;
  Particle p;
  p.m_pOptions = &o;
  p.m_fLifeTime = 100.0f;
  p.m_fFadeIn = p.m_fFadeOut = 0.5f;
  p.m_fNoisePhaseX = 3.0f;
  p.m_fNoisePhaseY = 17.5f;
  // At age 4 the x phase is 0.5 * 4 + 3 = 5 and the y phase 0.5 * 4 + 17.5 = 19.5; separate phases
  // keep the axes from moving together.
  p.Update(4.0f);
  EXPECT_NEAR(p.m_RenderPosition.x, ParticleNoise(0.5f * 4.0f + 3.0f) * 30.0f, 1e-4);
  EXPECT_NEAR(p.m_RenderPosition.y, ParticleNoise(0.5f * 4.0f + 17.5f) * -20.0f, 1e-4);
  // Noise shifts what is drawn and is not added to the simulated position, so it cannot build up
  // over time.
  EXPECT_EQ(p.m_Position.x, 0.0f);
}

TEST_F(ParticleTest, Tables) {
  // The noise repeats every 100 units of phase (20,000 entries, 200 a unit) and wraps below zero.
  for (float t : {0.0f, 1.5f, 37.25f}) EXPECT_EQ(ParticleNoise(t), ParticleNoise(t + 100.0f)) << t;
  EXPECT_EQ(ParticleNoise(-1.0f), ParticleNoise(99.0f));
  // NaN has no table position of its own and must give entry 0 instead of an index outside the
  // table.
  EXPECT_EQ(ParticleNoise(std::nanf("")), ParticleNoise(0.0f));
  float largest = 0.0f;
  // Steps of 0.005 are one entry each, so the loop covers one full period. The lower bound rejects
  // a table left at zero.
  for (int i = 0; i < 20000; ++i) largest = std::max(largest, std::fabs(ParticleNoise(i * 0.005f)));
  EXPECT_GT(largest, 0.05f);
  EXPECT_LT(largest, 1.1f);

  // The index is the angle times 999, cut to a whole number and wrapped at 6280: 6.2831855 * 999
  // is about 6276.9, giving 6276, and 7 * 999 = 6993 wraps to 713.
  EXPECT_EQ(ParticleAngleIndex(6.2831855f), 6276);
  EXPECT_EQ(ParticleAngleIndex(0.0f), 0);
  // About -0.4995 is cut towards zero, so it gives 0 and not the last entry.
  EXPECT_EQ(ParticleAngleIndex(-0.0005f), 0);
  EXPECT_EQ(ParticleAngleIndex(-1.0f), 6280 - 999);
  EXPECT_EQ(ParticleAngleIndex(7.0f), 6993 - 6280);
  // This product does not fit an int, so only the range of the result is required, not its value.
  const int huge = ParticleAngleIndex(1e30f);
  EXPECT_GE(huge, 0);
  EXPECT_LT(huge, 6280);
}

}  // namespace
