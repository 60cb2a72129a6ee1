// The value holder of an effect: one named variable of a technique, or an anonymous constant of a pass entry.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <memory>
#include <string>

enum VariableType {
  TVUndefined = 0,
  TVDWORD = 1,
  TVVector = 2,
  TVMatrix = 3,
  TVTexture = 4,
  TVMatrixArray = 5,
  TVVectorArray = 6,
};

// A variable's type is fixed by its first typed write; a typed write of another kind is ignored and
// returns false.
class EffectVariable {
 public:
  EffectVariable(const std::string& name, const std::string& effectName);
  EffectVariable(const EffectVariable&) = default;
  // An anonymous constant holder of one pass entry; never replaced by a technique variable of the same name.
  static std::shared_ptr<EffectVariable> MakeLocal(const char* name);
  EffectVariable& operator=(const EffectVariable&) = default;

  bool SetDWORD(DWORD value);
  bool SetVector(const D3DXVECTOR4& vector);
  bool SetMatrix(const D3DXMATRIX& matrix);
  bool SetTexture(IDirect3DBaseTexture9* texture);
  // Typed write of a matrix array (not owned; count matrices).
  bool SetMatrixArray(const D3DXMATRIX* matrices, UINT count);
  // Makes the variable a vector array unconditionally and keeps min(count, capacity) of the vectors (not
  // owned); logs when the array had to be cut.
  void SetVectorArray(const D3DXVECTOR4* vectors, UINT count);
  // Makes the variable an empty matrix array unconditionally (the parser prepares array constants so).
  void ResetMatrixArray();
  void SetArrayCapacity(UINT capacity) { m_uVectorCapacity = capacity; }

  DWORD GetDWORD() const { return m_dwValue; }
  const D3DXVECTOR4& GetVector() const { return m_vVector; }
  const D3DXMATRIX& GetMatrix() const { return m_mMatrix; }
  IDirect3DBaseTexture9* GetTexture() const { return m_pTexture; }
  VariableType GetType() const { return m_Type; }
  const std::string& GetName() const { return m_strName; }
  const std::string& GetEffectName() const { return m_strEffectName; }
  void SetEffectName(const std::string& name) { m_strEffectName = name; }
  const D3DXMATRIX* GetMatrixArray() const { return m_pMatrixArray; }
  UINT GetMatrixCount() const { return m_uMatrixCount; }
  const D3DXVECTOR4* GetVectorArray() const { return m_pVectorArray; }
  UINT GetVectorCount() const { return m_uVectorCount; }
  UINT GetArrayCapacity() const { return m_uVectorCapacity; }
  bool IsLocal() const { return m_bLocal; }

 private:
  bool Accepts(VariableType type);

  DWORD m_dwValue;
  D3DXVECTOR4 m_vVector;
  D3DXMATRIX m_mMatrix;
  IDirect3DBaseTexture9* m_pTexture;
  VariableType m_Type;
  std::string m_strName;
  std::string m_strEffectName;
  const D3DXMATRIX* m_pMatrixArray;
  UINT m_uMatrixCount;
  const D3DXVECTOR4* m_pVectorArray;
  UINT m_uVectorCount;
  UINT m_uVectorCapacity;
  bool m_bLocal;
};

typedef std::shared_ptr<EffectVariable> EffectVariablePtr;
