// Two scrolling textures mixed into a target texture with fixed-function stages, one full-target quad per
// pass; the technique is chosen once by ValidateDevice and the mix mode.
#pragma once

#include <Engine/Utils/Timer.h>
#include <Engine/Utils/TuningControl.h>
#include <d3d9.h>
#include <d3dx9.h>

class TextureMixer : public CLocalTimer {
 public:
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    D3DCOLOR specular;
    float tu1, tv1, tu2, tv2;
  };
  static const DWORD kFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;

  TextureMixer(IDirect3DTexture9* texture1, IDirect3DTexture9* texture2, IDirect3DTexture9* target);
  // The form the callers use: the two further words are not read.
  TextureMixer(IDirect3DTexture9* texture1, IDirect3DTexture9* texture2, IDirect3DTexture9* target,
               DWORD unused1, DWORD unused2);
  TextureMixer(const TextureMixer&) = delete;
  TextureMixer& operator=(const TextureMixer&) = delete;

  // A target of another size (or the first with a size) rebuilds the quad, which restarts the scroll.
  void SetTarget(IDirect3DTexture9* target);
  void SetMixMode(unsigned int mode);
  void SetMoveSpeed1(D3DXVECTOR2 speed) { m_MoveSpeed1 = speed; }
  void SetMoveSpeed2(D3DXVECTOR2 speed) { m_MoveSpeed2 = speed; }
  HRESULT Render(IDirect3DDevice9* device);

  IDirect3DTexture9* m_pTexture1;  // not reference counted
  IDirect3DTexture9* m_pTexture2;  // may be null
  IDirect3DTexture9* m_pTarget;
  D3DVIEWPORT9 m_Viewport;
  Vertex m_Vertices[4];
  UINT m_uVertexCount;
  WORD m_Indices[6];
  UINT m_uIndexCount;
  D3DXVECTOR2 m_MoveSpeed1;
  D3DXVECTOR2 m_MoveSpeed2;
  BYTE m_BlendFactor;
  bool m_bChooseTechnique;
  int m_iTechnique;  // 1, 2, 4 or 5; 0 before the first choice
  unsigned int m_uMixMode;
  // Links the owner binds to this mixer's settings; they end with the mixer.
  TuningControl::CLinkGroup m_TuningLinks;

 private:
  void BuildQuad(UINT width, UINT height);
  void Scroll(float t);
  bool ChooseTechnique(IDirect3DDevice9* device);
  bool Validate(IDirect3DDevice9* device, int technique);
  HRESULT Draw(IDirect3DDevice9* device);
  HRESULT DrawQuad(IDirect3DDevice9* device);
  void SelectTexture(IDirect3DDevice9* device, DWORD stage, IDirect3DTexture9* texture, DWORD coordinates);
  void SetupOnePassFirst(IDirect3DDevice9* device);
  void SetupSecondStage(IDirect3DDevice9* device, DWORD colorOp, IDirect3DTexture9* texture);
  void DisableStage(DWORD stage);
  void SetupTwoPassFirst(IDirect3DDevice9* device);
  void SetupTwoPassSecond(IDirect3DDevice9* device, bool swapped);
  UINT m_uWidth;
  UINT m_uHeight;
};
