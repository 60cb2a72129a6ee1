// Scene lights.
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Light.h>
#include <Engine/Scene/ScenePack.h>
#include <Engine/Utils/Log.h>
#include <Scene.pb.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Brings a pack value into [low, high]; a value outside (or not a number) is logged and replaced.
float Checked(const std::string& light, const char* field, float value, float low, float high) {
  if (value >= low && value <= high) return value;
  // NaN fails both comparisons, so it ends up as low.
  const float fixed = value > high ? high : low;
  CLog::Printf(&g_Log, "ERROR: light \"%s\": %s %g out of range, %g used\n", light.c_str(), field, value,
               fixed);
  return fixed;
}

}  // namespace

// Copies the message into the device record by light type, then limits the copied values. The
// light starts disabled, so UpdateWorldMatrix does nothing for it until m_bEnabled is set.
Light::Light(const ScenePack::Light& message)
    : Object(message.object()),
      m_bEnabled(false),
      m_iDeviceLightIndex(0),
      m_pRenderManager(CRenderManager::GetInstance()),
      m_fShaderAttenuationSmooth(0.0f),
      m_fShaderRange(0.0f),
      m_pDevice(nullptr) {
  // Fields that do not apply to the light's type are never assigned below and rely on this zero
  // fill.
  std::memset(&m_Light, 0, sizeof(m_Light));
  switch (message.type()) {
    case ScenePack::Light::SPOT:
      m_Light.Type = D3DLIGHT_SPOT;
      break;
    case ScenePack::Light::DIRECTIONAL:
      m_Light.Type = D3DLIGHT_DIRECTIONAL;
      break;
    // Any type other than spot or directional becomes a point light.
    default:
      m_Light.Type = D3DLIGHT_POINT;
      break;
  }
  ConvertColor(&m_Light.Diffuse, message.diffuse());
  ConvertColor(&m_Light.Specular, message.specular());
  ConvertColor(&m_Light.Ambient, message.ambient());
  if (m_Light.Type != D3DLIGHT_DIRECTIONAL) {
    m_Light.Range = message.range();
    m_fShaderRange = message.range();
    m_Light.Attenuation0 = message.attenconst();
    m_Light.Attenuation1 = message.attenlinear();
    m_Light.Attenuation2 = message.attenquad();
  }
  if (m_Light.Type == D3DLIGHT_SPOT) {
    m_Light.Falloff = message.falloff();
    m_Light.Theta = message.theta();
    m_Light.Phi = message.phi();
  }
  // Values the device would refuse (it keeps its previous record then) are brought into its range.
  const float maxRange = std::sqrt(std::numeric_limits<float>::max());
  // An infinite upper bound means only negative or NaN attenuation is replaced.
  const float inf = std::numeric_limits<float>::infinity();
  if (m_Light.Type != D3DLIGHT_DIRECTIONAL) {
    m_Light.Range = Checked(m_Name, "range", m_Light.Range, 0.0f, maxRange);
    // Taken again after the limit so that the shader and the device work with the same range.
    m_fShaderRange = m_Light.Range;
    m_Light.Attenuation0 = Checked(m_Name, "constant attenuation", m_Light.Attenuation0, 0.0f, inf);
    m_Light.Attenuation1 = Checked(m_Name, "linear attenuation", m_Light.Attenuation1, 0.0f, inf);
    m_Light.Attenuation2 = Checked(m_Name, "quadratic attenuation", m_Light.Attenuation2, 0.0f, inf);
  }
  if (m_Light.Type == D3DLIGHT_SPOT) {
    // Phi must be settled before theta, because it is theta's upper bound: phi 4 is cut to
    // 3.1415926, and a theta of 3.5 is then cut to that same value.
    m_Light.Phi = Checked(m_Name, "phi", m_Light.Phi, 0.0f, 3.1415926f);
    m_Light.Theta = Checked(m_Name, "theta", m_Light.Theta, 0.0f, m_Light.Phi);
    // Any finite falloff is kept, negative ones included. Equal bounds of 0 make Checked log an
    // infinite or NaN value and return 0.
    if (!std::isfinite(m_Light.Falloff))
      m_Light.Falloff = Checked(m_Name, "falloff", m_Light.Falloff, 0.0f, 0.0f);
  }
  m_ExcludedObjects.assign(message.excludedobject().begin(), message.excludedobject().end());
}

Light::~Light() {}

void Light::UpdateWorldMatrix(const D3DXMATRIX& parentWorld) {
  // A disabled light skips the base update too, so its matrix, position and direction stay as they
  // were last computed.
  if (!m_bEnabled) return;
  Object::UpdateWorldMatrix(parentWorld);
  m_Light.Position.x = m_WorldMatrix._41;
  m_Light.Position.y = m_WorldMatrix._42;
  m_Light.Position.z = m_WorldMatrix._43;
  // The light shines along its negative local z axis: an identity world matrix gives (0, 0, -1).
  // Nothing is normalized here, so scale in the matrix carries into the vector.
  m_Light.Direction.x = -m_WorldMatrix._31;
  m_Light.Direction.y = -m_WorldMatrix._32;
  m_Light.Direction.z = -m_WorldMatrix._33;
}

// Returns the caller's own pointer, which lets the call be used inside an expression.
D3DXVECTOR3* Light::GetDirection(D3DXVECTOR3* out) {
  *out = D3DXVECTOR3(m_Light.Direction.x, m_Light.Direction.y, m_Light.Direction.z);
  return out;
}
