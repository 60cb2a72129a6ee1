// Noise coordinates and the sway modifier built on them.
#include <Engine/Graphics/NoiseRotation.h>
#include <Engine/Scene/Object.h>
#include <Engine/Utils/MathUtils.h>

#include <cfloat>
#include <cmath>

namespace {

// Turns timers into smooth Perlin noise per axis and uses the result as rotation angles on an
// object's world matrix. This one vector is shared by all noise coordinates: GetValue overwrites
// it and returns its address, so a caller must copy the value before the next call.
D3DXVECTOR3 g_NoiseValue(0.0f, 0.0f, 0.0f);

void Rotation(D3DXMATRIX* out, float angle, D3DXMATRIX* (*rotate)(D3DXMATRIX*, FLOAT)) {
  if (std::fabs(angle) <= FLT_EPSILON)
    D3DXMatrixIdentity(out);
  else
    rotate(out, angle);
}

}  // namespace

CNoiseCoord::CNoiseCoord()
    : m_TimerX(GetGlobalTimer(), 1.0f, 0.0f),
      m_TimerY(GetGlobalTimer(), 1.0f, 0.0f),
      m_TimerZ(GetGlobalTimer(), 1.0f, 0.0f),
      m_fAmplitudeX(0.0f),
      m_fAmplitudeY(0.0f),
      m_fAmplitudeZ(0.0f),
      m_bAxisX(false),
      m_bAxisY(false),
      m_bAxisZ(false) {}

void CNoiseCoord::SetAmplitude(float x, float y, float z) {
  m_fAmplitudeX = x;
  m_fAmplitudeY = y;
  m_fAmplitudeZ = z;
  // The flags are only ever switched on. Setting an amplitude back to 0 still silences the axis,
  // because the noise is multiplied by it.
  if (std::fabs(x) > 1e-6f) m_bAxisX = true;
  if (std::fabs(y) > 1e-6f) m_bAxisY = true;
  if (std::fabs(z) > 1e-6f) m_bAxisZ = true;
}

void CNoiseCoord::SetFrequency(float x, float y, float z) {
  m_TimerX.SetSpeed(x);
  m_TimerY.SetSpeed(y);
  m_TimerZ.SetSpeed(z);
}

const D3DXVECTOR3* CNoiseCoord::GetValue() {
  const float tX = static_cast<float>(m_TimerX.GetTime());
  const float tY = static_cast<float>(m_TimerY.GetTime());
  const float tZ = static_cast<float>(m_TimerZ.GetTime());
  // Each axis moves along a different noise coordinate, so equal timers need not give equal
  // values.
  g_NoiseValue.x = m_bAxisX ? m_fAmplitudeX * PerlinNoise3D(0.0f, 0.0f, tX) : 0.0f;
  g_NoiseValue.y = m_bAxisY ? m_fAmplitudeY * PerlinNoise3D(0.0f, tY, 0.0f) : 0.0f;
  g_NoiseValue.z = m_bAxisZ ? m_fAmplitudeZ * PerlinNoise3D(tZ, 0.0f, 0.0f) : 0.0f;
  return &g_NoiseValue;
}

void CNoiseRotation::Apply(Object* object) {
  if (!object) return;
  const D3DXVECTOR3 v = *GetValue();
  D3DXMATRIX rx, ry, rz;
  Rotation(&rx, v.x, D3DXMatrixRotationX);
  Rotation(&ry, v.y, D3DXMatrixRotationY);
  Rotation(&rz, v.z, D3DXMatrixRotationZ);
  // D3DX uses row vectors, so the turn goes Y, X, Z and acts before the existing world transform,
  // about the object's own origin.
  D3DXMATRIX turn = ry * rx * rz;
  object->m_WorldMatrix = turn * object->m_WorldMatrix;
}
