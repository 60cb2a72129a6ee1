// Particle systems: tuning, emission, the particle rules and the noise table.
//
// Random numbers come from the layer's 15-bit rand(), so a range draw a + U (b - a) with U = rand() / 32767
// stays inside [a, b]. The particle list never holds more than the buffers' 10,000 particles: emission stops
// at that count whatever the rate asks.
#include <Engine/Graphics/ParticleSystem.h>
#include <Engine/Scene/Object.h>
#include <Engine/Utils/MathUtils.h>
#include <mscrt.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

// Update adds this to a particle's velocity, scaled by dt, so half a second takes 1.0 off the z
// speed.
const D3DXVECTOR3 g_ParticleGravity(0.0f, 0.0f, -2.0f);
// Centre of the wrap cube in Particle::Update; while it is null the cube is centred on the world
// origin.
Object* g_ParticleCamera = nullptr;

namespace {

const int kNoiseEntries = 20000;

float Uniform() {
  return static_cast<float>(rand() / 32767.0);
}

// The bounds may come in either order, since from 5 to 2 still yields values between them. Equal
// bounds still use up one random number.
float RangeDraw(float from, float to) {
  return from + Uniform() * (to - from);
}

// trunc(value) modulo size, negative remainders moved up; values out of any integer range give 0.
int WrapIndex(double value, int size) {
  // The range test comes first because casting an out-of-range double to int is undefined. NaN
  // fails both comparisons and ends at the isfinite test. With size 5, -7.9 truncates to -7,
  // leaves remainder -2 and wraps to 3.
  if (value > -2147483648.0 && value < 2147483648.0) {
    int index = static_cast<int>(value) % size;  // the cast truncates toward zero
    return index < 0 ? index + size : index;
  }
  if (!std::isfinite(value)) return 0;
  double k = std::fmod(std::trunc(value), static_cast<double>(size));
  if (k < 0) k += size;
  const int index = static_cast<int>(k);
  return index >= size ? 0 : index;
}

// fmod(x, w) for w > 0, without the library call in the common case: x - floor(x / w) w is exact while the
// quotient stays below 2^29 (x and w come from floats), and one correction step fixes a quotient that the
// division rounded across a boundary.
double Remainder(double x, double w) {
  // For x = 7.5 and w = 2, q is 3 and the result 1.5. A negative x goes to fmod, which keeps its
  // sign, so a caller wanting a result in [0, w) must pass a non-negative x.
  if (x >= 0.0 && x < w * 536870912.0) {
    const double q = std::floor(x / w);
    double r = x - q * w;
    if (r < 0.0)
      r += w;
    else if (r >= w)
      r -= w;
    return r;
  }
  return std::fmod(x, w);
}

// Built once, on the first call, which also draws two random numbers to pick the line through the
// noise volume. Steps of 0.005 make the 20,000 entries span 100 noise units.
const std::vector<float>& NoiseTable() {
  static const std::vector<float> table = [] {
    const float a = Uniform() * 20.0f - 10.0f;
    const float b = Uniform() * 20.0f - 10.0f;
    std::vector<float> values(kNoiseEntries);
    float x = 0.0f;
    for (float& value : values) {
      value = PerlinNoise3D(x, a, b);
      x += 0.005f;
    }
    return values;
  }();
  return table;
}

}  // namespace

// The factor 200 is the inverse of the table's 0.005 step, so t is in noise units. t = 0.5 reads
// entry 100, t = 100 wraps to entry 0 and t = -0.5 reads entry 19900.
float ParticleNoise(float t) {
  return NoiseTable()[static_cast<std::size_t>(WrapIndex(200.0f * t, kNoiseEntries))];
}

// Result lies in 0..6279 for any angle: 1.0 gives 999 and -1.0 gives 5281.
int ParticleAngleIndex(float angle) {
  return WrapIndex(999.0f * angle, 6280);
}

// Each link captures this object's address, so the options must not move or die while a link can
// still fire. A null tuning is passed on to m_Links and no links are added.
void TParticleOptions::RegisterTuning(const std::string& prefix, TuningControl* tuning) {
  m_Links.SetTuning(tuning);
  if (!tuning) return;
  struct Field {
    const char* name;
    float TParticleOptions::*member;
  };
  static const Field fields[] = {
      {".ParticleLifeTimeFrom", &TParticleOptions::lifeTimeFrom},
      {".ParticleLifeTimeTo", &TParticleOptions::lifeTimeTo},
      {".ParticleStartTransparenceTime", &TParticleOptions::fadeInTime},
      {".ParticleEndTransparenceTime", &TParticleOptions::fadeOutTime},
      {".ParticleMaxTransparence", &TParticleOptions::maxTransparence},
      {".AirDragCoefficient", &TParticleOptions::airDrag},
      {".ParticleAppearTimeFrom", &TParticleOptions::appearTimeFrom},
      {".ParticleAppearTimeTo", &TParticleOptions::appearTimeTo},
      {".ParticleStartSizeFrom", &TParticleOptions::startSizeFrom},
      {".ParticleStartSizeTo", &TParticleOptions::startSizeTo},
      {".ParticleSizeSpeedFrom", &TParticleOptions::sizeSpeedFrom},
      {".ParticleSizeSpeedTo", &TParticleOptions::sizeSpeedTo},
      {".ParticleStartAngleFrom", &TParticleOptions::startAngleFrom},
      {".ParticleStartAngleTo", &TParticleOptions::startAngleTo},
      {".ParticleAngleSpeedFrom", &TParticleOptions::angleSpeedFrom},
      {".ParticleAngleSpeedTo", &TParticleOptions::angleSpeedTo},
      {".ParticleMoveSpeedFrom", &TParticleOptions::moveSpeedFrom},
      {".ParticleMoveSpeedTo", &TParticleOptions::moveSpeedTo},
      {".ParticleNoiseMoveStrength_x", &TParticleOptions::noiseStrengthX},
      {".ParticleNoiseMoveStrength_y", &TParticleOptions::noiseStrengthY},
      {".ParticleNoiseMoveStrength_z", &TParticleOptions::noiseStrengthZ},
      {".ParticleNoiseMoveFrequency", &TParticleOptions::noiseFrequency},
      {".ParticleNoiseMoveScale", &TParticleOptions::noiseScale},
      {".WindowWidth", &TParticleOptions::windowWidth},
  };
  for (const Field& field : fields) {
    float TParticleOptions::*member = field.member;
    m_Links.AddParameterLink(prefix + field.name, [this, member](float value) { this->*member = value; });
  }
}

// Picks a point on a horizontal disc around the source, or around the world origin without one,
// and a velocity leaning the same way. m_pOptions must be set first; the CParticleSystem
// constructor does that.
TParticleEmission CObjectParticleEmitter::Emit() {
  TParticleEmission out{};
  const TParticleOptions& o = *m_pOptions;
  const double phi = Uniform() * 2.0 * D3DX_PI;
  const float c = static_cast<float>(std::cos(phi));
  const float s = static_cast<float>(std::sin(phi));
  // A uniform radius crowds particles towards the centre: half of them land within half the
  // radius, a quarter of the area.
  const float r = Uniform() * m_fAreaRadius;
  D3DXVECTOR3 centre(0.0f, 0.0f, 0.0f);
  if (m_pSource) centre = *m_pSource->GetPosition();
  out.position = D3DXVECTOR3(centre.x + c * r, centre.y + s * r, centre.z);
  out.size = RangeDraw(o.startSizeFrom, o.startSizeTo);
  out.sizeSpeed = RangeDraw(o.sizeSpeedFrom, o.sizeSpeedTo);
  const float u1 = Uniform();
  const float u2 = Uniform();
  // Only z of m_Direction is used. The sideways parts reuse c and s, so with a positive dispersion
  // radius a particle drifts outwards from the side it starts on.
  D3DXVECTOR3 direction(u1 * m_fDispersionRadius * c, u2 * m_fDispersionRadius * s, m_Direction.z);
  // Unit length here makes the drawn speed the actual length of the velocity.
  D3DXVec3Normalize(&direction, &direction);
  const float speed = RangeDraw(o.moveSpeedFrom, o.moveSpeedTo);
  out.velocity = direction * speed;
  out.angle = RangeDraw(o.startAngleFrom, o.startAngleTo);
  out.angularSpeed = RangeDraw(o.angleSpeedFrom, o.angleSpeedTo);
  return out;
}

void Particle::Update(float dt) {
  const TParticleOptions& o = *m_pOptions;
  m_fAge += dt;
  // Death is only flagged; the node stays in the list until RemoveDeadParticles.
  if (m_fAge > m_fLifeTime) m_bDead = true;
  // With lifetime 10, fade-in 2 and fade-out 4, age 1 gives 0.5, age 5 gives 1 and age 8 gives
  // 0.5. A zero fade-in skips this branch, and so its division.
  if (m_fAge < m_fFadeIn)
    m_fAlpha = m_fAge / m_fFadeIn;
  else if (m_fAge > m_fLifeTime - m_fFadeOut)
    m_fAlpha = (m_fLifeTime - m_fAge) / m_fFadeOut;
  else
    m_fAlpha = 1.0f;
  m_fAngle += dt * m_fAngularSpeed;
  m_fAlpha *= o.maxTransparence;

  // Position moves with the old velocity before gravity changes it: at dt 0.5 a z speed of 4 moves
  // the particle 2 up, then drops to 3.
  m_Position += dt * m_Velocity;
  m_Velocity += dt * g_ParticleGravity;

  const float w = o.windowWidth;
  D3DXVECTOR3 camera(0.0f, 0.0f, 0.0f);
  if (g_ParticleCamera) camera = *g_ParticleCamera->GetPosition();
  if (!(w > 0.0f)) {
    // No cube to wrap into: the particle is drawn where it is.
    m_RenderPosition = m_Position;
  } else {
    const D3DXVECTOR3 origin = camera - D3DXVECTOR3(w / 2, w / 2, w / 2);
    float f[3];
    for (int a = 0; a < 3; ++a) {
      // The million keeps the value positive for Remainder. With w 4000, the camera at 0 and a
      // position of 2500, the remainder is 500 and the particle is drawn at -1500, one cube width
      // away.
      const float shifted = m_Position[a] - origin[a] + 1000000.0f;
      f[a] = static_cast<float>(Remainder(static_cast<double>(shifted), static_cast<double>(w)));
    }
    const float m = std::min({f[0], f[1], f[2]});
    const float M = std::max({f[0], f[1], f[2]});
    // Fades within 1000 units of a cube face, hiding the jump to the opposite side. With w 4000
    // and offsets 500, 2000 and 3800 the factor is 0.5 * 0.2 = 0.1.
    float edge = m < 1000.0f ? m / 1000.0f : 1.0f;
    if (w - M < 1000.0f) edge *= (w - M) / 1000.0f;
    m_fAlpha *= edge;
    m_RenderPosition = origin + D3DXVECTOR3(f[0], f[1], f[2]);
  }
  // Noise is added after wrapping and only to the drawn position, so it never feeds back into the
  // motion.
  m_RenderPosition.x += ParticleNoise(o.noiseFrequency * m_fAge + m_fNoisePhaseX) * o.noiseStrengthX;
  m_RenderPosition.y += ParticleNoise(o.noiseFrequency * m_fAge + m_fNoisePhaseY) * o.noiseStrengthY;
}

// The emitter, and later each particle, points at this object's own m_Options, so the system must
// stay at one address.
CParticleSystem::CParticleSystem() : m_Clock(GetGlobalTimer(), 1.0f) {
  m_Emitter.m_pOptions = &m_Options;
}

void CParticleSystem::RegisterTuning(const std::string& prefix, TuningControl* tuning) {
  m_Options.RegisterTuning(prefix, tuning);
  m_Links.SetTuning(tuning);
  if (!tuning) return;
  m_Links.AddParameterLink(prefix + ".EmitterAreaRadius", [this](float v) { m_Emitter.m_fAreaRadius = v; });
  m_Links.AddParameterLink(prefix + ".EmitterDispersionRadius",
                           [this](float v) { m_Emitter.m_fDispersionRadius = v; });
}

void CParticleSystem::Update(float dt) {
  CObjectParticleEmitter& e = m_Emitter;
  const float t = e.m_fTimeSinceEmission + dt;
  int n = 0;
  if (!(t > e.m_fInterval)) {
    e.m_fTimeSinceEmission = t;
  } else {
    // The buffers hold 10,000 particles: no more are made, and a zero interval cannot loop for ever.
    const int room =
        std::max(0, CSmokeParticleRenderer::kMaxParticles - static_cast<int>(m_Particles.size()));
    // With a constant interval of 0.1, no time carried over and dt 0.25, the sum passes 0.1 and
    // 0.2 and stops at 0.3, giving three particles.
    while (n < room && t > e.m_fTimeSinceEmission) {
      ++n;
      e.m_fTimeSinceEmission += e.m_fInterval;
      e.m_fInterval = RangeDraw(m_Options.appearTimeFrom, m_Options.appearTimeTo);
    }
    // Cleared even when the room ran out, so a full list builds up no backlog of particles.
    e.m_fTimeSinceEmission = 0.0f;
  }
  for (int i = 0; i < n; ++i) {
    const TParticleEmission emission = e.Emit();
    Particle p;
    p.m_bDead = false;
    p.m_Position = emission.position;
    p.m_fSize = emission.size;
    p.m_Velocity = emission.velocity;
    p.m_fAge = 0.0f;
    p.m_fAlpha = 0.0f;
    p.m_fFadeIn = m_Options.fadeInTime;
    p.m_fFadeOut = m_Options.fadeOutTime;
    p.m_fLifeTime = RangeDraw(m_Options.lifeTimeFrom, m_Options.lifeTimeTo);
    p.m_fAngle = emission.angle;
    p.m_fAngularSpeed = emission.angularSpeed;
    p.m_pOptions = &m_Options;
    p.m_fNoisePhaseY = Uniform() * 30.0f;
    p.m_fNoisePhaseX = Uniform() * 30.0f;
    m_Particles.push_back(p);
    // The renderer borrows a pointer to the list node, which later insertions do not move.
    // m_iCount is kept in step by hand.
    m_Renderer.m_Particles.push_back(&m_Particles.back());
    ++m_Renderer.m_iCount;
  }
  // New particles are included, so they age by the full dt in the call that made them.
  for (Particle& p : m_Particles) p.Update(dt);
}

// Dead particles count towards the buffer limit in Update until this call frees them. Both loops
// test the same flag, so the two lists drop the same particles.
void CParticleSystem::RemoveDeadParticles() {
  // The renderer must let go of a dead particle before its node goes.
  for (auto it = m_Renderer.m_Particles.begin(); it != m_Renderer.m_Particles.end();) {
    if ((*it)->m_bDead) {
      it = m_Renderer.m_Particles.erase(it);
      --m_Renderer.m_iCount;
    } else {
      ++it;
    }
  }
  m_Particles.remove_if([](const Particle& p) { return p.m_bDead; });
}
