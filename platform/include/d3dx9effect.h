// D3DX effects: parameters, techniques and passes of an effect file, applied to a device.
#pragma once

#include <d3d9.h>
#include <d3dx9core.h>
#include <d3dx9math.h>
#include <d3dx9shader.h>
#include <windef.h>

// Begin flags.
#define D3DXFX_DONOTSAVESTATE (1 << 0)
// Leaves shaders and shader constants out of what Begin saves, so the caller must restore them
// itself.
#define D3DXFX_DONOTSAVESHADERSTATE (1 << 1)
#define D3DXFX_DONOTSAVESAMPLERSTATE (1 << 2)
// Creation flags, besides the D3DXSHADER_ ones.
#define D3DXFX_NOT_CLONEABLE (1 << 11)
// Promises that handles are real handles and not parameter names passed as strings, which D3DX
// otherwise accepts.
#define D3DXFX_LARGEADDRESSAWARE (1 << 17)

// Bits of D3DXPARAMETER_DESC::Flags.
#define D3DX_PARAMETER_SHARED (1 << 0)
#define D3DX_PARAMETER_LITERAL (1 << 1)
#define D3DX_PARAMETER_ANNOTATION (1 << 2)

// The strings in this and the following descriptions belong to the effect: don't free them or use
// them after its release.
typedef struct _D3DXEFFECT_DESC {
  LPCSTR Creator;
  UINT Parameters;
  UINT Techniques;
  UINT Functions;
} D3DXEFFECT_DESC;

// Elements is 0 for a parameter that isn't an array. Bytes covers the whole value: a single
// float4x4 has 4 rows, 4 columns and 64 bytes.
typedef struct _D3DXPARAMETER_DESC {
  LPCSTR Name;
  LPCSTR Semantic;
  D3DXPARAMETER_CLASS Class;
  D3DXPARAMETER_TYPE Type;
  UINT Rows;
  UINT Columns;
  UINT Elements;
  UINT Annotations;
  UINT StructMembers;
  DWORD Flags;
  UINT Bytes;
} D3DXPARAMETER_DESC;

typedef struct _D3DXTECHNIQUE_DESC {
  LPCSTR Name;
  UINT Passes;
  UINT Annotations;
} D3DXTECHNIQUE_DESC;

// The function pointers refer to shader byte code held by the effect and are null where the pass
// has no such shader.
typedef struct _D3DXPASS_DESC {
  LPCSTR Name;
  UINT Annotations;
  const DWORD* pVertexShaderFunction;
  const DWORD* pPixelShaderFunction;
} D3DXPASS_DESC;

// Shared parameters between effects; our effects take no pool.
struct ID3DXEffectPool : IUnknown {};
typedef ID3DXEffectPool* LPD3DXEFFECTPOOL;

// {017C18AC-103F-4417-8C51-6BF6EF1E56BE}
inline constexpr IID IID_ID3DXBaseEffect = {
    0x017c18ac, 0x103f, 0x4417, {0x8c, 0x51, 0x6b, 0xf6, 0xef, 0x1e, 0x56, 0xbe}};
// {F6CEB4B3-4E4C-40DD-B883-8D8DE5EA0CD5}
inline constexpr IID IID_ID3DXEffect = {
    0xf6ceb4b3, 0x4e4c, 0x40dd, {0xb8, 0x83, 0x8d, 0x8d, 0xe5, 0xea, 0x0c, 0xd5}};

// Reads and writes parameters by handle. Setting a value stores it in the effect; it reaches the
// device when a pass is applied.
struct ID3DXBaseEffect : IUnknown {
  virtual HRESULT GetDesc(D3DXEFFECT_DESC* pDesc) = 0;
  virtual HRESULT GetParameterDesc(D3DXHANDLE hParameter, D3DXPARAMETER_DESC* pDesc) = 0;
  virtual HRESULT GetTechniqueDesc(D3DXHANDLE hTechnique, D3DXTECHNIQUE_DESC* pDesc) = 0;
  virtual HRESULT GetPassDesc(D3DXHANDLE hPass, D3DXPASS_DESC* pDesc) = 0;
  // A null hParameter selects among top-level parameters; otherwise Index picks a member of that
  // structure. A lookup that finds nothing returns null.
  virtual D3DXHANDLE GetParameter(D3DXHANDLE hParameter, UINT Index) = 0;
  virtual D3DXHANDLE GetParameterByName(D3DXHANDLE hParameter, LPCSTR pName) = 0;
  virtual D3DXHANDLE GetParameterBySemantic(D3DXHANDLE hParameter, LPCSTR pSemantic) = 0;
  virtual D3DXHANDLE GetParameterElement(D3DXHANDLE hParameter, UINT Index) = 0;
  virtual D3DXHANDLE GetTechnique(UINT Index) = 0;
  virtual D3DXHANDLE GetTechniqueByName(LPCSTR pName) = 0;
  virtual D3DXHANDLE GetPass(D3DXHANDLE hTechnique, UINT Index) = 0;
  virtual D3DXHANDLE GetPassByName(D3DXHANDLE hTechnique, LPCSTR pName) = 0;
  virtual D3DXHANDLE GetAnnotation(D3DXHANDLE hObject, UINT Index) = 0;
  virtual D3DXHANDLE GetAnnotationByName(D3DXHANDLE hObject, LPCSTR pName) = 0;
  // Copies raw bytes, so pData must have the parameter's own layout. Bytes must be at least its
  // size.
  virtual HRESULT SetValue(D3DXHANDLE hParameter, LPCVOID pData, UINT Bytes) = 0;
  virtual HRESULT GetValue(D3DXHANDLE hParameter, LPVOID pData, UINT Bytes) = 0;
  virtual HRESULT SetBool(D3DXHANDLE hParameter, BOOL b) = 0;
  virtual HRESULT GetBool(D3DXHANDLE hParameter, BOOL* pb) = 0;
  virtual HRESULT SetInt(D3DXHANDLE hParameter, INT n) = 0;
  virtual HRESULT GetInt(D3DXHANDLE hParameter, INT* pn) = 0;
  virtual HRESULT SetFloat(D3DXHANDLE hParameter, FLOAT f) = 0;
  virtual HRESULT GetFloat(D3DXHANDLE hParameter, FLOAT* pf) = 0;
  // Count is in floats: three float4 elements need 12.
  virtual HRESULT SetFloatArray(D3DXHANDLE hParameter, const FLOAT* pf, UINT Count) = 0;
  virtual HRESULT GetFloatArray(D3DXHANDLE hParameter, FLOAT* pf, UINT Count) = 0;
  virtual HRESULT SetVector(D3DXHANDLE hParameter, const D3DXVECTOR4* pVector) = 0;
  virtual HRESULT GetVector(D3DXHANDLE hParameter, D3DXVECTOR4* pVector) = 0;
  virtual HRESULT SetMatrix(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix) = 0;
  virtual HRESULT GetMatrix(D3DXHANDLE hParameter, D3DXMATRIX* pMatrix) = 0;
  // Stores the transpose of the given matrix, for shaders that expect the other row and column
  // order.
  virtual HRESULT SetMatrixTranspose(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix) = 0;
  virtual HRESULT SetString(D3DXHANDLE hParameter, LPCSTR pString) = 0;
  virtual HRESULT GetString(D3DXHANDLE hParameter, LPCSTR* ppString) = 0;
  // The effect keeps a reference to the texture until another value is set.
  virtual HRESULT SetTexture(D3DXHANDLE hParameter, IDirect3DBaseTexture9* pTexture) = 0;
  virtual HRESULT GetTexture(D3DXHANDLE hParameter, IDirect3DBaseTexture9** ppTexture) = 0;
};

// Adds techniques and passes. The order of calls is SetTechnique, Begin, then BeginPass, draws and
// EndPass for each pass, and End at last.
struct ID3DXEffect : ID3DXBaseEffect {
  virtual HRESULT GetPool(LPD3DXEFFECTPOOL* ppPool) = 0;
  virtual HRESULT SetTechnique(D3DXHANDLE hTechnique) = 0;
  virtual D3DXHANDLE GetCurrentTechnique() = 0;
  virtual HRESULT ValidateTechnique(D3DXHANDLE hTechnique) = 0;
  // A null hTechnique starts the search at the first technique; otherwise it begins after the
  // given one.
  virtual HRESULT FindNextValidTechnique(D3DXHANDLE hTechnique, D3DXHANDLE* pTechnique) = 0;
  virtual BOOL IsParameterUsed(D3DXHANDLE hParameter, D3DXHANDLE hTechnique) = 0;
  // Starts the current technique; *pPasses gets its pass count. Flags 0 saves the states the passes change
  // and End restores them.
  virtual HRESULT Begin(UINT* pPasses, DWORD Flags) = 0;
  virtual HRESULT BeginPass(UINT Pass) = 0;
  // Needed when parameters change between BeginPass and a draw; without it the draw uses the old
  // values.
  virtual HRESULT CommitChanges() = 0;
  virtual HRESULT EndPass() = 0;
  virtual HRESULT End() = 0;
  virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
  // Call before the device's Reset so that the effect lets go of device resources that would make
  // it fail.
  virtual HRESULT OnLostDevice() = 0;
  // Call after a successful Reset and before the effect is used again.
  virtual HRESULT OnResetDevice() = 0;
};
typedef ID3DXEffect* LPD3DXEFFECT;

// Compiles an effect file. Messages (compiler and effect syntax) go to *ppCompilationErrors, one per line,
// "name(line,col): error Xnnnn: text"; the source is named "memory".
STDAPI D3DXCreateEffect(IDirect3DDevice9* pDevice, LPCVOID pSrcData, UINT SrcDataLen,
                        const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, DWORD Flags,
                        LPD3DXEFFECTPOOL pPool, LPD3DXEFFECT* ppEffect, LPD3DXBUFFER* ppCompilationErrors);
