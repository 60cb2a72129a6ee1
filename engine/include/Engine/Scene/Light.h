// A scene light: one fixed-function light record that follows the light's world matrix.
#pragma once

#include <Engine/Scene/Object.h>
#include <d3d9.h>

#include <string>
#include <vector>

namespace ScenePack {
class Light;
}

class CRenderManager;

class Light : public Object {
 public:
  explicit Light(const ScenePack::Light& message);
  ~Light() override;

  ObjectType GetType() override { return OT_LIGHT; }
  // Does nothing while the light is disabled; otherwise places the light and sets Position and Direction.
  void UpdateWorldMatrix(const D3DXMATRIX& parentWorld) override;

  // Minus the light's world Z axis.
  D3DXVECTOR3* GetDirection(D3DXVECTOR3* out);

  D3DLIGHT9 m_Light;
  bool m_bEnabled;
  int m_iDeviceLightIndex;
  std::vector<std::string> m_ExcludedObjects;
  CRenderManager* m_pRenderManager;
  float m_fShaderAttenuationSmooth;
  float m_fShaderRange;
  IDirect3DDevice9* m_pDevice;  // given by the scene when the light is added
};
