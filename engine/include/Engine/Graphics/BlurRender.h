// Random blur: a texture softened by summing many copies shifted by normally distributed offsets, with
// fixed-function stages and additive blending over ping-pong passes.
#pragma once

#include <Engine/Graphics/ManagedTexture.h>
#include <Engine/Utils/TuningControl.h>
#include <d3d9.h>
#include <d3dx9.h>

#include <vector>

class CRandomBlur {
 public:
  static const int kSampleCount = 10000;

  CRandomBlur(IDirect3DDevice9* device, IDirect3DTexture9* source, int height, int width, bool modulate);
  // The form the callers use: the word before modulate is not read.
  CRandomBlur(IDirect3DDevice9* device, IDirect3DTexture9* source, int height, int width, DWORD unused,
              bool modulate);
  ~CRandomBlur();
  CRandomBlur(const CRandomBlur&) = delete;
  CRandomBlur& operator=(const CRandomBlur&) = delete;

  void SetTotalBlur(int total);
  void SetParams(int iterations, int samplesPerPass, float displacement);
  // The blurred texture, the source itself when there is nothing to blur, null when unusable or a pass
  // failed.
  IDirect3DTexture9* Blur();
  DWORD GetTextureFVF();
  // The texture-coordinate offsets of one pass's samples: table entries centred on their mean, times the
  // displacement, plus half a texel.
  void GetPassOffsets(int passIndex, std::vector<D3DXVECTOR2>* out) const;

  // The process-wide offsets (standard normal in both coordinates); every new blur draws them anew.
  static const std::vector<D3DXVECTOR2>& GetSampleTable();

  RECT m_TargetRect;
  bool m_bUsable;
  int m_iIterations;
  int m_iSamplesPerPass;
  float m_fDisplacement;
  IDirect3DDevice9* m_pDevice;
  IDirect3DTexture9* m_pSource;
  CManagedTexture* m_pTargetA;
  CManagedTexture* m_pTargetB;
  IDirect3DSurface9* m_pSavedDepthSurface;
  IDirect3DSurface9* m_pSavedRenderTarget;
  D3DVIEWPORT9 m_SavedViewport;
  D3DVIEWPORT9 m_Viewport;
  int m_iTotalBlur;
  bool m_bModulate;
  float m_fModulateFactor;
  int m_iStageCount;
  std::vector<float> m_Vertices;  // 6 vertices of m_uStrideFloats floats
  UINT m_uStrideBytes;
  UINT m_uStrideFloats;
  // Links the owner binds to this blur's strength; they end with the blur.
  TuningControl::CLinkGroup m_TuningLinks;

 private:
  static void RebuildSampleTable();
  bool Pass(IDirect3DTexture9* source, CManagedTexture* destination, int passIndex);
  HRESULT DrawSample(IDirect3DTexture9* source, float weight, const D3DXVECTOR2& offset);
  HRESULT DrawGroup(IDirect3DTexture9* source, float weight, const D3DXVECTOR2* offsets, int count);
  bool RestoreSaved();
  void ReleaseSaved();
};
