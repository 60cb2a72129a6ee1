// Particle systems: camera-facing textured quads emitted from a disc around a scene object, moved in a
// straight line under gravity, faded in and out, wrapped into a cube around the viewer and drawn with one
// indexed draw through the vertex shader "particle.vsh".
#pragma once

#include <Engine/Graphics/BufferManager.h>
#include <Engine/Utils/Timer.h>
#include <Engine/Utils/TuningControl.h>
#include <d3d9.h>
#include <d3dx9.h>

#include <list>
#include <memory>
#include <string>

class Object;
class CRenderManager;

// Tunable parameters; each is bound to the prefix followed by its tuning name.
struct TParticleOptions {
  float lifeTimeFrom = 2.0f;
  float lifeTimeTo = 2.0f;
  float fadeInTime = 0.5f;
  float fadeOutTime = 0.5f;
  float maxTransparence = 1.0f;
  float airDrag = 0.3f;
  float appearTimeFrom = 0.01f;
  float appearTimeTo = 0.02f;
  float startSizeFrom = 0.5f;
  float startSizeTo = 1.0f;
  float sizeSpeedFrom = 0.0f;
  float sizeSpeedTo = 0.5f;
  float startAngleFrom = 0.0f;
  float startAngleTo = 6.2831855f;
  float angleSpeedFrom = -2.0f;
  float angleSpeedTo = 2.0f;
  float moveSpeedFrom = 2.0f;
  float moveSpeedTo = 5.0f;
  float noiseStrengthX = 0.0f;
  float noiseStrengthY = 0.0f;
  float noiseStrengthZ = 0.0f;
  float noiseFrequency = 0.0f;
  float noiseScale = 0.0f;
  float windowWidth = 1000.0f;

  // The 24 links in table order; each handler runs at once with the current value.
  void RegisterTuning(const std::string& prefix, TuningControl* tuning);
  // The links end with the options.
  TuningControl::CLinkGroup m_Links;
};

struct TParticleEmission {
  D3DXVECTOR3 velocity;
  D3DXVECTOR3 position;
  float size;
  float sizeSpeed;
  float angle;
  float angularSpeed;
};

class CObjectParticleEmitter {
 public:
  TParticleEmission Emit();

  D3DXVECTOR3 m_Direction = D3DXVECTOR3(0.0f, 0.0f, 1.0f);  // only z reaches the particles
  float m_fInterval = 0.0f;                                 // current emission interval
  Object* m_pSource = nullptr;                              // not owned; centre of the disc
  TParticleOptions* m_pOptions = nullptr;
  float m_fAreaRadius = 0.0f;
  float m_fDispersionRadius = 0.0f;
  float m_fTimeSinceEmission = 0.0f;
};

struct Particle {
  void Update(float dt);

  bool m_bDead = false;
  D3DXVECTOR3 m_Position = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  float m_fSize = 0.0f;  // half the quad diagonal
  D3DXVECTOR3 m_Velocity = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  float m_fAge = 0.0f;
  float m_fAlpha = 0.0f;
  float m_fFadeIn = 0.0f;
  float m_fFadeOut = 0.0f;
  float m_fLifeTime = 0.0f;
  float m_fAngle = 0.0f;
  float m_fAngularSpeed = 0.0f;
  TParticleOptions* m_pOptions = nullptr;
  float m_fNoisePhaseX = 0.0f;
  float m_fNoisePhaseY = 0.0f;
  D3DXVECTOR3 m_RenderPosition = D3DXVECTOR3(0.0f, 0.0f, 0.0f);  // wrapped and noise-displaced
};

// One vertex of a particle quad: the particle's position at all four corners, the corner offset in view
// space.
struct TParticleVertex {
  float x, y, z;
  D3DCOLOR color;
  float cornerX, cornerY;
  float u, v;
};

class CSmokeParticleRenderer {
 public:
  static const int kMaxParticles = 10000;
  static const DWORD kFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX2;

  CSmokeParticleRenderer();
  ~CSmokeParticleRenderer();
  CSmokeParticleRenderer(const CSmokeParticleRenderer&) = delete;
  CSmokeParticleRenderer& operator=(const CSmokeParticleRenderer&) = delete;

  void Render();
  bool CreateVertexShader();
  void PrepareBuffers();
  // Drops the dead particles from the drawn list and writes four vertices for each live one (at most the
  // buffers' 10,000).
  void FillVertexBuffer();

  std::list<Particle*> m_Particles;
  int m_iCount = 0;
  std::shared_ptr<CManagedVertexBuffer> m_pVertexBuffer;
  std::shared_ptr<CManagedIndexBuffer> m_pIndexBuffer;
  IDirect3DDevice9* m_pDevice = nullptr;
  CRenderManager* m_pRenderManager = nullptr;
  IDirect3DVertexShader9* m_pVertexShader = nullptr;
  IDirect3DVertexDeclaration9* m_pDeclaration = nullptr;
  DWORD m_dwFVF = kFVF;
  IDirect3DTexture9* m_pTexture = nullptr;  // set (and owned) by the owner
};

class CParticleSystem {
 public:
  CParticleSystem();
  CParticleSystem(const CParticleSystem&) = delete;
  CParticleSystem& operator=(const CParticleSystem&) = delete;

  void RegisterTuning(const std::string& prefix, TuningControl* tuning);
  // Emits what the elapsed time asks for (never past the buffers' 10,000 particles) and advances every
  // particle.
  void Update(float dt);
  void RemoveDeadParticles();

  std::list<Particle> m_Particles;
  CSmokeParticleRenderer m_Renderer;
  CObjectParticleEmitter m_Emitter;
  CLocalTimer m_Clock;
  TParticleOptions m_Options;
  // The emitter's links; they end with the system.
  TuningControl::CLinkGroup m_Links;
};

extern const D3DXVECTOR3 g_ParticleGravity;
// Centre of the wrap cube; the owner sets it to the current camera every frame.
extern Object* g_ParticleCamera;

// The precomputed noise at phase t (20,000 entries, 200 a unit of t).
float ParticleNoise(float t);
// The precomputed cosine and sine at trunc(999 x angle) thousandths of a radian, wrapped to the table.
int ParticleAngleIndex(float angle);
