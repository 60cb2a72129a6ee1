/*
 * Holds one effect value whose type is fixed by the first setter called. The plain setters pass
 * through Accepts, which claims an undefined variable or refuses a different type; a refusal
 * returns false and leaves the value alone. ResetMatrixArray and SetVectorArray skip that gate and
 * force the type. Arrays are kept as the caller's pointer plus a count, so the caller's storage
 * must outlive their use here.
 */
#include <Engine/Graphics/EffectVariable.h>
#include <Engine/Utils/Log.h>

#include <algorithm>

EffectVariable::EffectVariable(const std::string& name, const std::string& effectName)
    : m_dwValue(0),
      m_vVector(0, 0, 0, 0),
      m_pTexture(nullptr),
      m_Type(TVUndefined),
      m_strName(name),
      m_strEffectName(effectName),
      m_pMatrixArray(nullptr),
      m_uMatrixCount(0),
      m_pVectorArray(nullptr),
      m_uVectorCount(0),
      m_uVectorCapacity(0),
      m_bLocal(false) {
  D3DXMatrixIdentity(&m_mMatrix);
}

std::shared_ptr<EffectVariable> EffectVariable::MakeLocal(const char* name) {
  auto variable = std::make_shared<EffectVariable>(name, std::string());
  variable->m_bLocal = true;
  return variable;
}

bool EffectVariable::Accepts(VariableType type) {
  if (m_Type == TVUndefined) m_Type = type;
  return m_Type == type;
}

bool EffectVariable::SetDWORD(DWORD value) {
  if (!Accepts(TVDWORD)) return false;
  m_dwValue = value;
  return true;
}

bool EffectVariable::SetVector(const D3DXVECTOR4& vector) {
  if (!Accepts(TVVector)) return false;
  m_vVector = vector;
  return true;
}

bool EffectVariable::SetMatrix(const D3DXMATRIX& matrix) {
  if (!Accepts(TVMatrix)) return false;
  m_mMatrix = matrix;
  return true;
}

bool EffectVariable::SetTexture(IDirect3DBaseTexture9* texture) {
  if (!Accepts(TVTexture)) return false;
  m_pTexture = texture;
  return true;
}

bool EffectVariable::SetMatrixArray(const D3DXMATRIX* matrices, UINT count) {
  if (!Accepts(TVMatrixArray)) return false;
  m_pMatrixArray = matrices;
  // A null array forces the count to 0, so a loop over the count never touches the pointer.
  m_uMatrixCount = matrices ? count : 0;
  return true;
}

void EffectVariable::ResetMatrixArray() {
  m_Type = TVMatrixArray;
  m_pMatrixArray = nullptr;
  m_uMatrixCount = 0;
}

void EffectVariable::SetVectorArray(const D3DXVECTOR4* vectors, UINT count) {
  m_Type = TVVectorArray;
  if (count > m_uVectorCapacity) {
    CLog::Printf(&g_Log, "Error: constant float4 vector array too big (%u > %u) [%s: %s]\n", count,
                 m_uVectorCapacity, m_strEffectName.c_str(), m_strName.c_str());
  }
  m_pVectorArray = vectors;
  // A long array is cut, not refused: capacity 8 and count 10 log the error and keep 8.
  m_uVectorCount = vectors ? std::min(count, m_uVectorCapacity) : 0;
}
