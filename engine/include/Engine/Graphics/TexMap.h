// Texture maps: the texture slots of a material. A map holds the frames it shows (one texture or a
// flip-book), its texture-coordinate set, address modes, an optional UV animation and the texture matrix that
// results, and knows how to make its textures from images of a scene pack or the storage chain.
#pragma once

#include <Engine/Graphics/TextureSizeModifier.h>
#include <Engine/Utils/Timer.h>
#include <d3d9.h>
#include <d3dx9math.h>

#include <map>
#include <string>
#include <vector>

class Scene;

namespace ScenePack {
class TextureMap;
class TextureImage;
}  // namespace ScenePack

// The images embedded in a scene pack, by name (the messages stay owned by the pack).
typedef std::map<std::string, const ScenePack::TextureImage*> TextureImages;

// Rates (rotation and translations per second) or current values of a UV animation.
struct TexMapAnimationState {
  float rotation = 0.0f;
  float centerU = 0.0f;
  float centerV = 0.0f;
  float translateU = 0.0f;
  float translateV = 0.0f;
  float scaleU = 1.0f;
  float scaleV = 1.0f;
};
static_assert(sizeof(TexMapAnimationState) == 28, "seven floats");

// Opaque record kept for SetTransformSettings and copied with the map; the map itself never reads it.
struct TexMapTransformSettings {
  float values[4];
  float random[6];
  int mode;
};
static_assert(sizeof(TexMapTransformSettings) == 44, "44-byte record");

// The bytes of one image file.
struct TextureSource {
  const void* data;
  UINT size;
};

// What a map asks of one texture it makes.
struct TextureLoadRequest {
  int width;   // 0: the image's own size
  int height;  // 0: the image's own size
  std::string name;
  int frameCount;  // number of names in the texture map
  int frameIndex;  // position of this name
  int skipLevels;  // leading DDS levels the requested size makes unnecessary
};

class Map {
 public:
  typedef ::CTextureSizeModifier CTextureSizeModifier;

  Map();
  Map(const Map& other) = default;
  Map& operator=(const Map& other) = default;
  // Frees the frame list without releasing its textures (the scene's cache owns them).
  virtual ~Map() {}

  // Recomputes the texture matrix from the UV animation. The arguments are not read.
  virtual void UpdateTransform(int unused1 = 0, int unused2 = 0);
  // Makes the texture of one image for this kind of map; null when nothing was made (or, for an environment
  // map, when the image went into its cube instead). The caller owns the result.
  virtual IDirect3DBaseTexture9* LoadTexture(IDirect3DDevice9* device, const TextureSource* source,
                                             const TextureLoadRequest* request) = 0;
  // The map slot kind (a MapId).
  virtual int GetType() = 0;
  virtual int GetFrameIndex();
  // Restarts the flip-book at frame 0 with that rate.
  virtual void PlayFrames(float framesPerSecond);
  // Puts the flip-book clock at -t.
  virtual void SetAnimationTime(float t);
  virtual void SetUVAnimation(const TexMapAnimationState* rates, float startTime);
  virtual TexMapAnimationState GetUVAnimation();
  virtual TexMapAnimationState GetUVTransform();
  virtual void SetTransformSettings(const TexMapTransformSettings* settings);
  virtual void AddFrame(IDirect3DBaseTexture9* texture);
  virtual DWORD GetTexCoordIndex();
  virtual D3DTEXTURETRANSFORMFLAGS GetTextureTransformFlags();
  // The frame shown now; null when there is none.
  virtual IDirect3DBaseTexture9* GetTexture();

  // Changes the flip-book rate so that the animation goes on from the frame it shows.
  void SetFrameRate(float framesPerSecond);

  // Fills the frames from one texture map of a scene pack: each image is taken from the scene's texture
  // cache, else made from the pack's image of that name, else from the main storage chain, and what is made
  // goes into the scene's cache. Never fails as a whole; images that cannot be had are logged and left out.
  // Without a scene nothing is loaded.
  void LoadFrames(const ScenePack::TextureMap& map, const TextureImages& images, Scene* scene,
                  const std::string& keyPrefix);

  std::string m_strName;
  WORD m_wTexCoordIndex;
  std::vector<IDirect3DBaseTexture9*> m_Frames;  // not owned
  CLocalTimer m_FrameTimer;
  float m_fFrameRate;
  WORD m_wFlags;  // bit 0 alpha threshold, bit 1 combine alpha into diffuse, bits 2-3 / 4-5 address U / V - 1
  D3DTEXTUREADDRESS m_AddressU;
  D3DTEXTUREADDRESS m_AddressV;
  CLocalTimer m_UVTimer;
  bool m_bUVAnimated;
  bool m_bSettingsSet;
  TexMapAnimationState m_UVAnimation;
  TexMapTransformSettings m_Settings;
  TexMapAnimationState m_UVCurrent;
  D3DXVECTOR2 m_UVOffset;
  D3DXVECTOR2 m_UVScale;
  D3DXMATRIX m_TextureMatrix;
  bool m_bNewlyLoaded;  // the last texture of the list was made here, not found in the scene's cache
  bool m_bChanged;      // frames or matrix changed; cleared by whoever binds the texture
  float m_fFrameOffset;
};

class DiffuseMap : public Map {
 public:
  DiffuseMap() : m_Alpha(255) {}

  IDirect3DBaseTexture9* LoadTexture(IDirect3DDevice9* device, const TextureSource* source,
                                     const TextureLoadRequest* request) override;
  int GetType() override { return 0; }
  // Alpha of the texture factor the material draws with.
  virtual void SetAlpha(BYTE alpha) { m_Alpha = alpha; }
  virtual BYTE GetAlpha() { return m_Alpha; }

  // Mip levels of the textures this class makes (also used by ProjectionMap); 1 until the application sets
  // it.
  static UINT s_uMipLevels;

  BYTE m_Alpha;
};

// A diffuse texture whose alpha comes from an alpha image, possibly combined with the colours of a diffuse
// map.
class DiffuseAlphaMap : public DiffuseMap {
 public:
  IDirect3DBaseTexture9* LoadTexture(IDirect3DDevice9* device, const TextureSource* source,
                                     const TextureLoadRequest* request) override;
  int GetType() override { return 7; }

  // With a diffuse map: loads the alpha images under the diffuse map's name and, when they were made here,
  // puts the diffuse colours into them. Without: a plain load.
  void LoadCombined(const ScenePack::TextureMap& map, const TextureImages& images, Scene* scene,
                    const DiffuseMap* diffuse);
  // Copies the colours of the diffuse map's frames into this map's frames, keeping their alpha. Returns the
  // number of frames combined without a mismatch.
  int CombineWith(const DiffuseMap* diffuse);

  static UINT s_uMipLevels;
};

class ProjectionMap : public DiffuseMap {
 public:
  void UpdateTransform(int unused1 = 0, int unused2 = 0) override;
  int GetType() override { return 9; }
};

class AlphaMap : public Map {
 public:
  AlphaMap() : m_iMapId(5) {}

  IDirect3DBaseTexture9* LoadTexture(IDirect3DDevice9* device, const TextureSource* source,
                                     const TextureLoadRequest* request) override;
  int GetType() override { return m_iMapId; }

  static UINT s_uMipLevels;

  int m_iMapId;
};

class LightMap : public Map {
 public:
  IDirect3DBaseTexture9* LoadTexture(IDirect3DDevice9* device, const TextureSource* source,
                                     const TextureLoadRequest* request) override;
  int GetType() override { return 6; }

  static UINT s_uMipLevels;
};

// Environment (or specular) map: a cube map made from one DDS cube or from six face images, or a plain
// texture used as a sphere map in camera space.
class EnvironmentMap : public Map {
 public:
  EnvironmentMap() : m_pCube(nullptr), m_bCubeComplete(false) {}
  // A copy shares the cube and holds its own reference to it.
  EnvironmentMap(const EnvironmentMap& other);
  EnvironmentMap& operator=(const EnvironmentMap& other);
  ~EnvironmentMap() override;

  void UpdateTransform(int unused1 = 0, int unused2 = 0) override;
  IDirect3DBaseTexture9* LoadTexture(IDirect3DDevice9* device, const TextureSource* source,
                                     const TextureLoadRequest* request) override;
  int GetType() override { return 4; }
  DWORD GetTexCoordIndex() override;
  D3DTEXTURETRANSFORMFLAGS GetTextureTransformFlags() override;
  IDirect3DBaseTexture9* GetTexture() override;

  // Takes the cube (AddRef), releasing the one held before.
  void SetCube(IDirect3DCubeTexture9* cube);

  // The process-wide cube cache: cubes by the name of the map that made them. The cache holds a reference to
  // each; Find returns it without adding one.
  static IDirect3DCubeTexture9* FindCachedCube(const std::string& key);
  static void CacheCube(const std::string& key, IDirect3DCubeTexture9* cube);
  // Releases every cached cube (at shutdown, or before the device goes away).
  static void ClearCubeCache();

  IDirect3DCubeTexture9* m_pCube;  // owned
  bool m_bCubeComplete;
};

// Sets the mip levels of all four kinds of map textures at once (the application's "MipMapNumber").
void SetTextureMapMipLevels(UINT levels);
