// The pond's water surface: a D3DX effect file compiled at run time with defines chosen by its switches,
// fed by parameter semantics, with tuning bindings and the two depth textures drawn with "WaterDepth".
#pragma once

#include <Engine/Graphics/DeviceObject.h>
#include <Engine/Graphics/Effect.h>
#include <Engine/Graphics/EffectManager.h>
#include <Engine/Graphics/RenderToTexture.h>
#include <Engine/Graphics/WaterSurfaceObject.h>
#include <Engine/Utils/Timer.h>
#include <Engine/Utils/TuningControl.h>
#include <d3d9.h>
#include <d3dx9.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Camera;
class CRenderManager;
class GeomObject;
class LightSystem;

class CWaterfallPond : public CDeviceObject, public EffectUpdateObserver {
 public:
  // One variable of the depth technique filled before each depth pass; resolved by name once.
  struct DepthVariableBinding {
    std::string m_Name;
    EffectVariablePtr m_pVariable;
    Technique* m_pTechnique = nullptr;
    bool m_bResolved = false;
    std::function<void(EffectVariablePtr&)> m_Setter;
  };

  // The parameter semantics the class feeds, in the order FetchParameters asks for them.
  enum Semantic {
    kTextureDiffuse,
    kTextureBump,
    kTextureBump1,
    kTextureBump2,
    kTextureSpecular,
    kTextureEnvironment,
    kTextureReflection,
    kTextureRefraction,
    kTextureDepth,
    kTextureReflectionDepth,
    kMatrixWorld,
    kMatrixWorldView,
    kMatrixWorldViewProjection,
    kBumpTexCoordDispl1,
    kBumpTexCoordDispl2,
    kBumpTexCoordDispl3,
    kBumpTexCoordTile,
    kBumpCorrection,
    kRefractExpansionVertex,
    kRefractDisplVertex,
    kRefractIntensityPixel,
    kRefractDepth,
    kRefractFogColor,
    kRefractShadeColor,
    kRefractAttenuation,
    kReflectIntensityVertex,
    kReflectIntensityPixel,
    kReflectShadeColor,
    kProjectionScale,
    kProjectionShift,
    kFresnelPow,
    kBumpAttenuationMin,
    kBumpAttenuationMax,
    kEyePosition,
    kFogDensity,
    kFogDensity2,
    kFogColor,
    kLightPosition,
    kLightColor,
    kSpecularPower,
    kSpecularLevel,
    kSpecularIntensityPixel,
    kReflectionContrast,
    kReflectionBrightness,
    kPlanarVsCubemapFactor,
    kSemanticCount
  };
  static const char* GetSemanticName(int semantic);

  CWaterfallPond();
  ~CWaterfallPond() override;
  CWaterfallPond(const CWaterfallPond&) = delete;
  CWaterfallPond& operator=(const CWaterfallPond&) = delete;

  // Records the arguments and binds the tuning values; a repeated call first drops the links of the
  // previous one, so each value has one handler.
  void Init(const std::string& prefix, TuningControl* tuning, bool bindFog);
  HRESULT CreateDepthTarget();
  void Render();
  void SetProjectionScale(float x, float y, float z, float w);
  void SetProjectionShift(float x, float y);
  void UpdateClipPlane();
  void OnLostDevice() override;
  void OnEffectUpdated(const std::shared_ptr<Effect>& effect) override;

  void Rebuild();
  HRESULT CompileEffect();
  void FetchParameters();
  void SetFrameParameters();
  // The defines CompileEffect passes, in order.
  std::vector<std::string> GetDefineNames() const;

  // Depth textures.
  void LoadDepthEffect();
  void BindDepthEffect();
  void ApplyDepthBindings();
  void RenderDepthTexture();
  void RenderReflectionDepthTexture();

  // Tuning bind steps.
  void BindBumpTuning(TuningControl* tuning, const std::string& prefix);
  void BindFogTuning(TuningControl* tuning, const std::string& prefix);
  void BindRefractionTuning(TuningControl* tuning, const std::string& prefix);
  void BindReflectionTuning(TuningControl* tuning, const std::string& prefix);
  void BindProjectionScaleTuning(TuningControl* tuning, const std::string& prefix);
  void BindSpecularTuning(TuningControl* tuning, const std::string& prefix);

  // Pushes into the compiled effect when it and the handle exist.
  void PushFloat(int semantic, float value);
  void PushVector(int semantic, const D3DXVECTOR4& value);
  void PushTexture(int semantic, IDirect3DBaseTexture9* texture);
  D3DXHANDLE GetHandle(int semantic) const { return m_Handles[semantic]; }

  // The bump offsets wrap into [0, kBumpPeriod): a whole repeat of a wrapped texture looks the same, and the
  // offsets stay small however long the surface runs.
  static constexpr float kBumpPeriod = 1.0f;

  CLocalTimer m_Clock;
  CRenderManager* m_pRenderManager = nullptr;
  std::unique_ptr<WaterSurfaceObject> m_pSurface;  // made with the object
  Camera* m_pCamera = nullptr;
  bool m_bDirty = true;
  D3DXVECTOR2 m_BumpOffsets[3];
  D3DXVECTOR2 m_BumpSpeeds[3];
  float m_fBumpTile = 0;
  D3DXVECTOR2 m_BumpCorrection{0.5f, 0.5f};
  float m_fRefractExpansionVertex = 0;
  float m_fRefractDisplVertex = 0;
  float m_fRefractIntensityPixel = 0;
  float m_fRefractAttenuation = 0;
  float m_fReflectIntensityVertex = 0;
  float m_fReflectIntensityPixel = 0;
  float m_fRefractDepth = 0;
  float m_fBumpAttenuationMin = 0;
  float m_fBumpAttenuationMax = 1000000.0f;
  float m_fFresnelPow = 0;
  D3DXVECTOR4 m_RefractFogColor{0, 0, 0, 0};
  D3DXVECTOR4 m_RefractShadeColor{0, 0, 0, 0};
  D3DXVECTOR4 m_ReflectShadeColor{0, 0, 0, 0};
  D3DXVECTOR4 m_vProjectionScale{1, 1, 1, 1};
  D3DXVECTOR4 m_vProjectionShift{0, 0, 0, 0};
  D3DXVECTOR4 m_FogColor{0, 0, 0, 0};
  float m_fFogDensity = 0;
  float m_fSpecularPower = 0;
  float m_fSpecularLevel = 0;
  float m_fSpecularIntensityPixel = 0;
  float m_fReflectionContrast = 0;
  float m_fReflectionBrightness = 0;
  float m_fPlanarVsCubemapFactor = 0;
  D3DXMATRIX m_WorldViewProjection;
  D3DXMATRIX m_World;
  D3DXMATRIX m_WorldView;
  IDirect3DBaseTexture9* m_pRefractionTexture = nullptr;
  IDirect3DBaseTexture9* m_pDiffuseTexture = nullptr;
  IDirect3DBaseTexture9* m_pBumpTextures[3] = {nullptr, nullptr, nullptr};
  IDirect3DBaseTexture9* m_pSpecularTexture = nullptr;
  IDirect3DBaseTexture9* m_pEnvironmentTexture = nullptr;
  IDirect3DBaseTexture9* m_pReflectionTexture = nullptr;
  // Depth passes.
  bool m_bDepthPassBelow = true;
  D3DXPLANE m_ClipPlane{0, 0, 0, 0};
  D3DXVECTOR3 m_vWaterPosition{0, 0, 0};
  CRenderToTexture m_DepthTarget;
  std::vector<GeomObject*> m_UnderwaterObjects;
  Effect m_DepthEffect;
  Technique m_DepthTechnique;
  EffectVariablePtr m_pDepthWorldMatrix;
  EffectVariablePtr m_pDepthDiffuse;
  UINT m_DepthTextureWidth = 0;
  UINT m_DepthTextureHeight = 0;
  std::vector<GeomObject*> m_ReflectionDepthObjects;
  CRenderToTexture m_ReflectionDepthTarget;
  // Switches.
  bool m_bUseReflectionDepthTexture = false;
  bool m_bUseDepthTexture = true;
  bool m_bUseRefractionTexture = true;
  bool m_bSimpleDiffuseWater = false;
  bool m_bLowQuality = false;
  // Tuning.
  std::string m_PrefixName;
  TuningControl* m_pTuning = nullptr;
  float m_fDepthFactor = 0.01f;
  float m_fClipPlaneShift = 0;
  TuningControl::CLinkGroup m_TuningLinks;
  std::vector<DepthVariableBinding> m_DepthBindings;
  std::string m_CompilerMessages;
  ID3DXEffect* m_pEffect = nullptr;
  std::string m_EffectFileName = "water.fx";
  D3DXHANDLE m_Handles[kSemanticCount] = {};
  bool m_bUseSpecularTexture = false;
  bool m_bUseSpecularLight = false;
  LightSystem* m_pLightSystem = nullptr;
  bool m_bBindFog = true;

 private:
  // A handler that stores the value in member and pushes it to the semantic (none for -1).
  void LinkFloat(const std::string& name, float* member, int semantic);
  // The same for the colour of three names, stored as (r, g, b, 1).
  void LinkColour(const std::string& names, D3DXVECTOR4* member, int semantic);
  IDirect3DDevice9* GetDevice();
  IDirect3DTexture9* TargetTexture(CRenderToTexture& target);
  void DrawDepthObjects(const std::vector<GeomObject*>& objects, bool worldPerMesh);
};
