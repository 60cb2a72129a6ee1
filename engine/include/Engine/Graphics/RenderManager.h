// The process-wide holder of the Direct3D device: cached render, texture-stage and sampler states with nested
// save levels, cached transforms, the device-object list, the user clip plane, the light slots and the
// video-memory statistics.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <list>

class CDeviceObject;
class LightSystem;

class CRenderManager {
 public:
  static const int kStages = 8;
  static const int kStageStates = 33;
  static const int kSamplers = 8;
  static const int kSamplerStates = 14;
  static const int kRenderStates = 210;
  static const int kLevels = 11;
  static const int kTransformSlots = 15;
  static const int kLights = 8;

  struct CLightSlot {
    BOOL m_bEnabled;
    D3DLIGHT9 m_Light;
  };

  static CRenderManager* GetInstance();

  // Stores the device and makes the caches describe it: the engine's default table first, then every state
  // the device reports, so that a cached value never differs from the device's.
  void SetDevice(IDirect3DDevice9* device);

  void SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
  void SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
  void SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
  DWORD GetRenderState(D3DRENDERSTATETYPE state) const;
  DWORD GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const;
  DWORD GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const;

  void PushStates();
  void PopStates();
  int GetLevel() const { return m_iLevel; }

  void SetTransform(D3DTRANSFORMSTATETYPE type, const D3DXMATRIX* matrix);
  D3DXMATRIX* GetTransform(D3DTRANSFORMSTATETYPE type);

  bool ResetDevice(D3DPRESENT_PARAMETERS* parameters);
  bool TransformClipPlane();
  bool ApplyClipPlane();

  HRESULT CreateTextureFromFileEx(LPCSTR file, UINT width, UINT height, UINT mipLevels, DWORD usage,
                                  D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                  D3DCOLOR colorKey, D3DXIMAGE_INFO* info, PALETTEENTRY* palette,
                                  LPDIRECT3DTEXTURE9* texture);
  HRESULT CreateTextureFromResourceEx(LPCSTR resource, UINT width, UINT height, UINT mipLevels, DWORD usage,
                                      D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                      D3DCOLOR colorKey, D3DXIMAGE_INFO* info, PALETTEENTRY* palette,
                                      LPDIRECT3DTEXTURE9* texture);

  // Device-object list (CDeviceObject's constructor and destructor).
  void RegisterDeviceObject(CDeviceObject* object);
  void UnregisterDeviceObject(CDeviceObject* object);
  const std::list<CDeviceObject*>& GetDeviceObjects() const { return m_DeviceObjects; }

  IDirect3DDevice9* m_pDevice;

  // What a block of video memory holds, for the statistics below.
  enum MemoryKind {
    kTextureMemory,
    kCubeTextureMemory,
    kVertexBufferMemory,
    kIndexBufferMemory,
    kRenderTargetMemory
  };
  // Counts bytes (negative when freed) in the total and in the statistic of their kind.
  void AddVideoMemory(MemoryKind kind, INT64 bytes);

  // Video-memory statistics in bytes.
  INT64 m_iTotalMemory;
  INT64 m_iVertexBufferMemory;
  INT64 m_iIndexBufferMemory;
  INT64 m_iTextureMemory;
  INT64 m_iCubeTextureMemory;
  INT64 m_iRenderTargetMemory;

  // Fixed-function light cache, written by the scene's light system.
  CLightSlot m_Lights[kLights];
  int m_iEnabledLights;
  LightSystem* m_pLightSystem;

  D3DXPLANE m_ClipPlaneClipSpace;
  D3DXPLANE m_ClipPlaneWorldSpace;
  bool m_bTransformsChanged;
  bool m_bPlaneInWorldSpace;

  // Above FLT_EPSILON, a perspective projection reaches the device with its near plane moved out by this
  // factor (the cached matrix stays as given); 0 at construction.
  float m_fDepthFactor;

 private:
  CRenderManager();
  ~CRenderManager() = default;
  CRenderManager(const CRenderManager&) = delete;
  CRenderManager& operator=(const CRenderManager&) = delete;

  static int TransformSlot(D3DTRANSFORMSTATETYPE type);
  void WriteDefaultTable();
  void ReadBackDevice();

  struct CStateRecord {
    WORD m_wIndex;  // stage or sampler
    WORD m_wType;
    DWORD m_dwOld;
  };

  DWORD m_TextureStageStates[kStages][kStageStates];
  bool m_bStageTouched[kLevels][kStages * kStageStates];
  CStateRecord m_StageRecords[kLevels][kStages * kStageStates];
  int m_iStageRecords[kLevels];

  DWORD m_SamplerStates[kSamplers][kSamplerStates];
  bool m_bSamplerTouched[kLevels][kSamplers * kSamplerStates];
  CStateRecord m_SamplerRecords[kLevels][kSamplers * kSamplerStates];
  int m_iSamplerRecords[kLevels];

  DWORD m_RenderStates[kRenderStates];
  bool m_bRenderTouched[kLevels][kRenderStates];
  CStateRecord m_RenderRecords[kLevels][kRenderStates];
  int m_iRenderRecords[kLevels];

  int m_iLevel;
  int m_iOverflowLevels;  // PushStates beyond the last level; their PopStates only count down

  D3DXMATRIX m_Transforms[kTransformSlots];

  std::list<CDeviceObject*> m_DeviceObjects;
};

// Bytes per pixel of the formats the statistics count; 0 for others.
int GetBytesPerPixel(D3DFORMAT format);
// Bytes over all mip levels; 0 for a null texture.
int GetTextureMemorySize(IDirect3DTexture9* texture);
int GetCubeTextureMemorySize(IDirect3DCubeTexture9* texture);
