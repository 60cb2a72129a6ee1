// Noise-driven sway: three Perlin-noise angles on their own clocks turn an object about its own axes.
#pragma once

#include <Engine/Scene/ObjectModifier.h>
#include <Engine/Utils/Timer.h>
#include <d3dx9.h>

#include <string>

class CNoiseCoord {
 public:
  CNoiseCoord();
  // Switches on each axis whose |amplitude| is above 1e-6; an axis is never switched off again.
  void SetAmplitude(float x, float y, float z);
  // The speeds of the three phase clocks.
  void SetFrequency(float x, float y, float z);
  // One process-wide vector, overwritten by every call.
  const D3DXVECTOR3* GetValue();

  CLocalTimer m_TimerX;
  CLocalTimer m_TimerY;
  CLocalTimer m_TimerZ;
  float m_fAmplitudeX;
  float m_fAmplitudeY;
  float m_fAmplitudeZ;
  bool m_bAxisX;
  bool m_bAxisY;
  bool m_bAxisZ;
};

class CNoiseRotation : public ObjectModifier, public CNoiseCoord {
 public:
  // The world matrix becomes Ry x Rx x Rz x world (row vectors: about the object's own origin).
  void Apply(Object* object) override;
  std::string GetName() override { return "NoiseRotation"; }
};
