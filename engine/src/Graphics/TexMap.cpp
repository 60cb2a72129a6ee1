// Texture maps: flip-book frames, UV animation and the texture matrices of environment maps.
#include <Engine/Graphics/TexMap.h>
#include <Engine/Scene/Camera.h>
#include <mscrt.h>

#include <climits>
#include <cmath>

UINT DiffuseMap::s_uMipLevels = 1;
UINT DiffuseAlphaMap::s_uMipLevels = 1;
UINT AlphaMap::s_uMipLevels = 1;
UINT LightMap::s_uMipLevels = 1;

// The loaders read these counts when they create a texture, so a change applies to later loads and
// leaves existing textures alone. The initial value 1 means the top level alone.
void SetTextureMapMipLevels(UINT levels) {
  DiffuseMap::s_uMipLevels = levels;
  DiffuseAlphaMap::s_uMipLevels = levels;
  AlphaMap::s_uMipLevels = levels;
  LightMap::s_uMipLevels = levels;
}

Map::Map()
    : m_wTexCoordIndex(0),
      m_FrameTimer(GetGlobalTimer(), 1.0f, 0.0f),
      m_fFrameRate(0.0f),
      m_wFlags(0),
      m_AddressU(D3DTADDRESS_WRAP),
      m_AddressV(D3DTADDRESS_WRAP),
      m_UVTimer(GetGlobalTimer(), 1.0f, 0.0f),
      m_bUVAnimated(false),
      m_bSettingsSet(false),
      m_UVOffset(0.0f, 0.0f),
      m_UVScale(1.0f, 1.0f),
      m_bNewlyLoaded(false),
      m_bChanged(false),
      m_fFrameOffset(0.0f) {
  for (float& v : m_Settings.values) v = 0.0f;
  // Spreads the random values over 0 to 1000, given the Microsoft runtime, whose rand() ends at
  // 32767: a result of 16384 gives about 500.
  for (float& v : m_Settings.random) v = static_cast<float>(rand()) / 32767.0f * 1000.0f;
  m_Settings.mode = 0;
  D3DXMatrixIdentity(&m_TextureMatrix);
}

// The position is rate times time plus offset, truncated and wrapped to the frame count: 10 frames
// per second at 2.55 s is 25.5, so with 8 frames the index is 25 % 8 = 1. An empty map also gives
// 0, so the caller must check the index against the number of frames, as GetTexture does.
int Map::GetFrameIndex() {
  if (m_fFrameRate <= 0.0f || m_Frames.empty()) return 0;
  const double count = static_cast<double>(m_Frames.size());
  double position = static_cast<double>(m_fFrameRate) * m_FrameTimer.GetTime() + m_fFrameOffset;
  if (!std::isfinite(position)) return 0;
  // Beyond the range of int the truncation would be undefined; the remainder gives the same frame.
  if (position >= static_cast<double>(INT_MAX) || position <= static_cast<double>(INT_MIN))
    position = std::fmod(position, count);
  // The cast goes through int because converting a negative floating-point value straight to
  // unsigned is undefined. The unsigned remainder then stays within the list.
  unsigned index = static_cast<unsigned>(static_cast<int>(position));
  return static_cast<int>(index % static_cast<unsigned>(m_Frames.size()));
}

void Map::PlayFrames(float framesPerSecond) {
  m_fFrameOffset = 0.0f;
  m_FrameTimer.SetTime(0.0f);
  m_fFrameRate = framesPerSecond;
}

// Changes the speed without a jump, where PlayFrames starts again at frame 0. The frames played so
// far go into the offset before the timer is reset: after 3 s at 10 per second the offset is 30,
// and the new rate counts on from there. With a rate of 0 GetFrameIndex returns 0, but the offset
// is kept for the next rate.
void Map::SetFrameRate(float framesPerSecond) {
  m_fFrameOffset += static_cast<float>(m_fFrameRate * m_FrameTimer.GetTime());
  m_FrameTimer.SetTime(0.0f);
  m_fFrameRate = framesPerSecond;
}

void Map::SetAnimationTime(float t) {
  m_FrameTimer.SetTime(-t);
}

// Starts the animation from a clean state; the matrix stays identity until the next
// UpdateTransform. Null rates keep the earlier ones but still restart the timer.
void Map::SetUVAnimation(const TexMapAnimationState* rates, float startTime) {
  m_bUVAnimated = true;
  m_UVTimer.SetTime(startTime);
  if (rates) m_UVAnimation = *rates;
  m_UVCurrent = TexMapAnimationState();
  D3DXMatrixIdentity(&m_TextureMatrix);
  m_bChanged = true;
}

TexMapAnimationState Map::GetUVAnimation() {
  return m_UVAnimation;
}

TexMapAnimationState Map::GetUVTransform() {
  return m_UVCurrent;
}

// Null marks the settings as set and keeps their values.
void Map::SetTransformSettings(const TexMapTransformSettings* settings) {
  m_bSettingsSet = true;
  if (settings) m_Settings = *settings;
}

void Map::AddFrame(IDirect3DBaseTexture9* texture) {
  m_Frames.push_back(texture);
  m_bChanged = true;
}

DWORD Map::GetTexCoordIndex() {
  return m_wTexCoordIndex;
}

D3DTEXTURETRANSFORMFLAGS Map::GetTextureTransformFlags() {
  return (m_Frames.empty() || !m_bUVAnimated) ? D3DTTFF_DISABLE : D3DTTFF_COUNT2;
}

IDirect3DBaseTexture9* Map::GetTexture() {
  size_t index = static_cast<size_t>(GetFrameIndex());
  return index < m_Frames.size() ? m_Frames[index] : nullptr;
}

// Rotation and translation are rates multiplied by the elapsed time, while centre and scale are
// used as they stand. A translateU of 0.1 gives a shift of 0.5 after 5 s. Maps without frames or
// animation keep their matrix.
void Map::UpdateTransform(int, int) {
  if (m_Frames.empty() || !m_bUVAnimated) return;
  const float t = static_cast<float>(m_UVTimer.GetTime());
  m_UVCurrent.rotation = t * m_UVAnimation.rotation;
  m_UVCurrent.centerU = m_UVAnimation.centerU;
  m_UVCurrent.centerV = m_UVAnimation.centerV;
  m_UVCurrent.translateU = t * m_UVAnimation.translateU;
  m_UVCurrent.translateV = t * m_UVAnimation.translateV;
  m_UVCurrent.scaleU = m_UVAnimation.scaleU;
  m_UVCurrent.scaleV = m_UVAnimation.scaleV;

  D3DXVECTOR3 scaling(m_UVScale.x * m_UVCurrent.scaleU, m_UVScale.y * m_UVCurrent.scaleV, 0.0f);
  D3DXVECTOR3 centre(m_UVCurrent.centerU, m_UVCurrent.centerV, 0.0f);
  const float r = m_UVCurrent.rotation;
  // A quaternion for a turn about z holds the sine and cosine of half the angle, so r = pi gives
  // (0, 0, 1, 0), a half turn. The turn is made around the centre, while the scaling, whose centre
  // is passed as null, works from the origin.
  D3DXQUATERNION rotation(0.0f, 0.0f, std::sin(r / 2.0f), std::cos(r / 2.0f));
  D3DXVECTOR3 translation(m_UVOffset.x + m_UVCurrent.translateU, m_UVOffset.y + m_UVCurrent.translateV, 0.0f);
  D3DXMatrixTransformation(&m_TextureMatrix, nullptr, nullptr, &scaling, &centre, &rotation, &translation);
  // Two-component coordinates take their translation from the third row.
  m_TextureMatrix._31 = m_TextureMatrix._41;
  // Must follow D3DXMatrixTransformation, which writes the translation to the fourth row.
  m_TextureMatrix._32 = m_TextureMatrix._42;
  m_bChanged = true;
}

void ProjectionMap::UpdateTransform(int unused1, int unused2) {
  Map::UpdateTransform(unused1, unused2);
}

// The copy shares the cube and takes its own reference, which the destructor gives back.
EnvironmentMap::EnvironmentMap(const EnvironmentMap& other)
    : Map(other), m_pCube(other.m_pCube), m_bCubeComplete(other.m_bCubeComplete) {
  if (m_pCube) m_pCube->AddRef();
}

EnvironmentMap& EnvironmentMap::operator=(const EnvironmentMap& other) {
  if (this == &other) return *this;
  Map::operator=(other);
  SetCube(other.m_pCube);
  m_bCubeComplete = other.m_bCubeComplete;
  return *this;
}

EnvironmentMap::~EnvironmentMap() {
  if (m_pCube) m_pCube->Release();
  m_pCube = nullptr;
}

// The new cube gains its reference before the old one is released, and setting the same cube again
// changes no count.
void EnvironmentMap::SetCube(IDirect3DCubeTexture9* cube) {
  if (cube == m_pCube) return;
  if (cube) cube->AddRef();
  if (m_pCube) m_pCube->Release();
  m_pCube = cube;
}

// Tied to the flags and the matrix below: a cube is looked up by a three-component reflection
// vector, a sphere map by two coordinates made from the normal. The three methods must switch on
// m_pCube together.
DWORD EnvironmentMap::GetTexCoordIndex() {
  return m_pCube ? D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR : D3DTSS_TCI_CAMERASPACENORMAL;
}

D3DTEXTURETRANSFORMFLAGS EnvironmentMap::GetTextureTransformFlags() {
  return m_pCube ? D3DTTFF_COUNT3 : D3DTTFF_COUNT2;
}

IDirect3DBaseTexture9* EnvironmentMap::GetTexture() {
  if (m_pCube) return m_pCube;
  return m_Frames.empty() ? nullptr : m_Frames[0];
}

// The matrix for the cube or sphere map replaces what the base class computed. If there is no
// camera, or its view matrix has no inverse, a cube map returns early and keeps the base result.
void EnvironmentMap::UpdateTransform(int unused1, int unused2) {
  Map::UpdateTransform(unused1, unused2);
  if (m_pCube) {
    if (!g_pEnvironmentMapCamera) return;
    // Camera-space reflection vector to a world direction in the cube's axes.
    static const D3DXMATRIX cubeAxes = [] {
      // The quarter turn and the flip together swap y and z, so the direction (0, 0, 1) comes out
      // as (0, 1, 0).
      D3DXMATRIX rotation, flip, product;
      D3DXMatrixRotationX(&rotation, -D3DX_PI / 2.0f);
      D3DXMatrixScaling(&flip, 1.0f, 1.0f, -1.0f);
      D3DXMatrixMultiply(&product, &rotation, &flip);
      return product;
    }();
    D3DXMATRIX inverseView;
    if (!D3DXMatrixInverse(&inverseView, nullptr, &g_pEnvironmentMapCamera->m_ViewMatrix)) return;
    // A direction has no position, so the camera's place is removed and just its rotation is left.
    inverseView._41 = 0.0f;
    inverseView._42 = 0.0f;
    inverseView._43 = 0.0f;
    D3DXMatrixMultiply(&m_TextureMatrix, &inverseView, &cubeAxes);
  } else {
    // Camera-space normal x, y from [-1, 1] to u, v (v downwards).
    m_TextureMatrix = D3DXMATRIX(0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f,
                                 0.5f, 0.5f, 0.0f, 1.0f);
  }
  m_bChanged = true;
}
