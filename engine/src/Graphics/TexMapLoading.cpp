// Filling texture maps from scene packs: the scene's texture cache, the pack's images and the storage chain;
// per-class texture creation, environment cubes and diffuse-alpha combining.
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Graphics/TexMap.h>
#include <Engine/Graphics/TextureCombine.h>
#include <Engine/Graphics/TextureLoading.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/Storage.h>
#include <Scene.pb.h>
#include <d3dx9.h>
#include <dxerr.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <unordered_map>

namespace {

const char kSourceFile[] = "src\\Graphics\\TexMap";

// Each entry owns one reference, taken by CacheCube and given back by ClearCubeCache. The pointers
// are bare, so destroying the map releases nothing, and the cache has to be cleared while the
// device still exists.
std::unordered_map<std::string, IDirect3DCubeTexture9*>& CubeCache() {
  static std::unordered_map<std::string, IDirect3DCubeTexture9*> cache;
  return cache;
}

// The part of the name from its last '.'; empty without one.
std::string Extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool EndsWithDdsIgnoringCase(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // The cast to unsigned char comes first because tolower is undefined for negative values, which
  // a plain char can hold.
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".dds";
}

// Alpha images without an alpha channel of their own get it from their colour.
bool HasOwnAlpha(const std::string& name) {
  std::string ext = Extension(name);
  return ext == ".png" || ext == ".tga" || EndsWithDdsIgnoringCase(name);
}

// int32 sizes of the pack: negative values count as absent.
unsigned PackSize(int value) {
  return value > 0 ? static_cast<unsigned>(value) : 0u;
}

}  // namespace

// Looks for each image in the scene's cache, then among the pack's images, then in storage. Name,
// flags and address modes are set even without a scene, and before the loop because LoadTexture
// reads m_strName and m_wFlags. Frames are appended, so those already in the map stay in front.
void Map::LoadFrames(const ScenePack::TextureMap& map, const TextureImages& images, Scene* scene,
                     const std::string& keyPrefix) {
  m_bChanged = true;
  m_strName = map.texture_size() > 0 ? keyPrefix + map.texture(0) : std::string("Unloaded");
  const int type = GetType();
  m_wFlags = static_cast<WORD>(map.addressmodes() & 0xFFFF);
  // Bits 2 and 3 hold the U mode and bits 4 and 5 the V mode, both counted from 0, while the
  // Direct3D values start at 1. Flags of 0x18 give 2 + 1 = 3, clamp, for U and 1 + 1 = 2, mirror,
  // for V.
  m_AddressU = static_cast<D3DTEXTUREADDRESS>(((m_wFlags >> 2) & 3) + 1);
  m_AddressV = static_cast<D3DTEXTUREADDRESS>(((m_wFlags >> 4) & 3) + 1);
  m_wTexCoordIndex = static_cast<WORD>(map.texcoordchannel());
  if (!scene) return;

  // Null for the other map classes, which turns off the cube check at the end of the loop.
  EnvironmentMap* environment = dynamic_cast<EnvironmentMap*>(this);
  Storage::IStorage* storage = Storage::GetMainStorage();
  const unsigned packWidth = PackSize(map.width());
  for (int i = 0; i < map.texture_size(); ++i) {
    const std::string& name = map.texture(i);
    const std::string key = keyPrefix + name;
    // Both sizes start again from the pack for each image, so what the modifier did to one does
    // not carry over to the next.
    unsigned width = packWidth;
    unsigned height = PackSize(map.height());
    if (CTextureSizeModifier* modifier = CTextureSizeModifier::GetInstalled())
      modifier->ModifySize(name, &width, &height);

    // The type is part of the lookup because each map class turns the same image into a different
    // texture.
    IDirect3DBaseTexture9* texture = scene->FindTexture(key, type);
    if (texture) {
      m_bNewlyLoaded = false;
    } else {
      TextureLoadRequest request;
      // Limited to the largest int, since a bigger unsigned value would turn negative in the cast.
      request.width = static_cast<int>(std::min(width, 0x7FFFFFFFu));
      request.height = static_cast<int>(std::min(height, 0x7FFFFFFFu));
      request.name = name;
      request.frameCount = map.texture_size();
      request.frameIndex = i;
      request.skipLevels = 0;
      if (width > 0) {
        // The number of levels to skip is the base-2 logarithm of the reduction, rounded down: a
        // pack width of 1024 reduced to 256 gives 4, so 2 levels. An enlarged width gives quotient
        // 0 and skips none. The test above keeps a width of 0 out of the division.
        unsigned quotient = packWidth / width;
        if (quotient > 0) request.skipLevels = static_cast<int>(std::log2(static_cast<double>(quotient)));
      }

      TextureSource source = {nullptr, 0};
      Storage::IStorageFile* file = nullptr;
      auto image = images.find(name);
      if (image != images.end() && image->second) {
        source.data = image->second->data().data();
        source.size = static_cast<UINT>(image->second->data().size());
      } else if ((file = storage->Open(name.c_str())) != nullptr) {
        int size = file->GetSize();
        // An empty file leaves the data null and is reported below like a missing one.
        source.data = size > 0 ? file->GetData(size) : nullptr;
        source.size = source.data ? static_cast<UINT>(size) : 0u;
      }

      if (source.data) {
        IDirect3DBaseTexture9* made = LoadTexture(scene->GetDevice(), &source, &request);
        // Null is not always a failure: EnvironmentMap returns it for images that went into its
        // cube, so nothing is logged here.
        if (made) texture = scene->AddTexture(key, type, made);
      } else {
        CLog::Printf(&g_Log, "FAILED to find and load texture: %s\n", name.c_str());
      }
      // Closed after LoadTexture because the source data came from the open file.
      if (file) storage->Close(file);
      m_bNewlyLoaded = true;
    }
    if (texture) m_Frames.push_back(texture);

    if (i == 0 && environment) {
      // Checked after the first image was handled, since a DDS cube enters the cache during its
      // own LoadTexture, under the same key. Once a finished cube is found, the remaining images
      // are not needed.
      if (IDirect3DCubeTexture9* cube = EnvironmentMap::FindCachedCube(key)) {
        environment->SetCube(cube);
        environment->m_bCubeComplete = true;
        break;
      }
    }
  }
}

// D3DFMT_UNKNOWN lets D3DX keep the format stored in a DDS file, compressed ones included. PNG and
// TGA get a format with alpha, other images an opaque one.
IDirect3DBaseTexture9* DiffuseMap::LoadTexture(IDirect3DDevice9* device, const TextureSource* source,
                                               const TextureLoadRequest* request) {
  std::string ext = Extension(request->name);
  D3DFORMAT format;
  if (ext == ".dds")
    format = D3DFMT_UNKNOWN;
  else if (ext == ".png" || ext == ".tga")
    format = ChooseAlphaFormat(device);
  else
    format = ChooseOpaqueFormat(device);
  return CreateTextureFromMemory(source, request, DiffuseMap::s_uMipLevels, format);
}

IDirect3DBaseTexture9* DiffuseAlphaMap::LoadTexture(IDirect3DDevice9* device, const TextureSource* source,
                                                    const TextureLoadRequest* request) {
  D3DFORMAT format = EndsWithDdsIgnoringCase(request->name) ? D3DFMT_UNKNOWN : ChooseAlphaFormat2(device);
  IDirect3DTexture9* texture =
      CreateTextureFromMemory(source, request, DiffuseAlphaMap::s_uMipLevels, format);
  // Images such as JPEG carry no alpha, so it is made from their colour. Bit 0 of the map's flags
  // is handed on here, whereas AlphaMap passes false.
  if (texture && !HasOwnAlpha(request->name)) AlphaFromColour(texture, (m_wFlags & 1) != 0);
  return texture;
}

IDirect3DBaseTexture9* AlphaMap::LoadTexture(IDirect3DDevice9* device, const TextureSource* source,
                                             const TextureLoadRequest* request) {
  D3DFORMAT format = EndsWithDdsIgnoringCase(request->name) ? D3DFMT_UNKNOWN : ChooseAlphaFormat(device);
  IDirect3DTexture9* texture = CreateTextureFromMemory(source, request, AlphaMap::s_uMipLevels, format);
  if (texture && !HasOwnAlpha(request->name)) AlphaFromColour(texture, false);
  return texture;
}

IDirect3DBaseTexture9* LightMap::LoadTexture(IDirect3DDevice9* device, const TextureSource* source,
                                             const TextureLoadRequest* request) {
  D3DFORMAT format = Extension(request->name) == ".dds" ? D3DFMT_UNKNOWN : ChooseLightMapFormat(device);
  return CreateTextureFromMemory(source, request, LightMap::s_uMipLevels, format);
}

// Called once per image, in order, with three outcomes: a DDS file is a whole cube, a set of six
// or more fills a cube face by face, and a smaller set gives one sphere map image. The cube is
// kept in m_pCube; the return value is just the plain frame for the scene's cache, or null.
IDirect3DBaseTexture9* EnvironmentMap::LoadTexture(IDirect3DDevice9* device, const TextureSource* source,
                                                   const TextureLoadRequest* request) {
  if (!device || !source || !request) return nullptr;
  size_t dot = request->name.rfind('.');
  std::string ext = dot == std::string::npos ? request->name : request->name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  if (ext == "DDS") {
    IDirect3DCubeTexture9* cube = nullptr;
    HRESULT hr = D3DXCreateCubeTextureFromFileInMemory(device, source->data, source->size, &cube);
    if (FAILED(hr) || !cube) {
      CLog::Printf(&g_Log, "Error creating EnvironmentMap %s: %s\n", request->name.c_str(),
                   DXGetErrorStringA(hr));
      return nullptr;
    }
    CRenderManager::GetInstance()->AddVideoMemory(CRenderManager::kTextureMemory,
                                                  GetCubeTextureMemorySize(cube));
    SetCube(cube);
    // Creation gave one reference and SetCube added another, so the first is dropped here and the
    // map is left with one. CacheCube then takes its own.
    cube->Release();
    CacheCube(m_strName, m_pCube);
    return nullptr;
  }

  // Also stops the rest of the set after cube creation has failed.
  if (m_bCubeComplete) return nullptr;
  // Six images are the faces; a seventh in front is the plain frame. Fewer than six make no cube: the one
  // image is a sphere map.
  const bool faces = request->frameCount >= 6;
  // The index of the first face. With seven images f is 1, so image 1 is face 0; with six it is 0,
  // and image 0 serves both as plain frame and as face 0.
  const int f = request->frameCount > 6 ? 1 : 0;

  IDirect3DTexture9* plain = nullptr;
  if (request->frameIndex == 0) {
    // A size of 0 makes D3DX take the dimensions from the image.
    UINT width = request->width > 0 ? static_cast<UINT>(request->width) : 0;
    UINT height = request->height > 0 ? static_cast<UINT>(request->height) : 0;
    HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
        device, source->data, source->size, width, height, 1, 0, ChooseOpaqueFormat(device), D3DPOOL_MANAGED,
        D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, 0, nullptr, nullptr, &plain);
    if (FAILED(hr) || !plain) {
      plain = nullptr;
      CLog::Printf(&g_Log, "Error in %s, line %u\n", kSourceFile, 1100u);
      CLog::Printf(&g_Log, "Error creating EnvironmentMap %s: %s\n", request->name.c_str(),
                   DXGetErrorStringA(hr));
    } else {
      CRenderManager::GetInstance()->AddVideoMemory(CRenderManager::kTextureMemory,
                                                    GetTextureMemorySize(plain));
    }
    // A leading plain frame and a sphere map end here. The first of six images goes on, because it
    // is a face as well.
    if (f == 1 || !faces) return plain;
  }
  if (!faces) return nullptr;

  if (!m_pCube) {
    UINT edge = request->width > 0 ? static_cast<UINT>(request->width) : 0;
    if (edge == 0) {
      // No size asked: the face image's own.
      D3DXIMAGE_INFO info;
      if (SUCCEEDED(D3DXGetImageInfoFromFileInMemory(source->data, source->size, &info))) edge = info.Width;
    }
    IDirect3DCubeTexture9* cube = nullptr;
    HRESULT hr =
        D3DXCreateCubeTexture(device, edge, 1, 0, ChooseOpaqueFormat(device), D3DPOOL_MANAGED, &cube);
    if (FAILED(hr) || !cube) {
      CLog::Printf(&g_Log, "Warning: Can't create cube environment map!\n");
      // Marked complete so that the remaining faces do not try again. m_pCube stays null, so the
      // map then works as a sphere map with the plain frame, if that was loaded.
      m_bCubeComplete = true;
      return plain;
    }
    CRenderManager::GetInstance()->AddVideoMemory(CRenderManager::kCubeTextureMemory,
                                                  GetCubeTextureMemorySize(cube));
    // Takes over the reference from creation, so there is no AddRef as in SetCube.
    m_pCube = cube;
  }

  const int face = request->frameIndex - f;
  // Faces 0 to 5 match the Direct3D numbering from positive x to negative z, which the cast below
  // relies on.
  if (face >= 0 && face <= 5) {
    IDirect3DSurface9* surface = nullptr;
    HRESULT hr = m_pCube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &surface);
    if (SUCCEEDED(hr))
      hr = D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, source->data, source->size, nullptr,
                                           D3DX_DEFAULT, 0, nullptr);
    // GetCubeMapSurface adds a reference, which is returned here whether or not the image could be
    // loaded.
    if (surface) surface->Release();
    if (FAILED(hr)) {
      CLog::Printf(&g_Log, "Error in %s, line %u\n", kSourceFile, 1126u);
      CLog::Printf(&g_Log, "Error: %s\n", DXGetErrorStringA(hr));
    }
    // Completion depends on the last face arriving last, so the images must come in order. A face
    // that failed is logged and does not hold it up. The key is m_strName, the one LoadFrames
    // looks up for its first image.
    if (face == 5) {
      m_bCubeComplete = true;
      CacheCube(m_strName, m_pCube);
    }
  }
  return plain;
}

// The pointer is lent without a new reference; a caller that keeps it must take one, as SetCube
// does.
IDirect3DCubeTexture9* EnvironmentMap::FindCachedCube(const std::string& key) {
  auto& cache = CubeCache();
  auto it = cache.find(key);
  return it == cache.end() ? nullptr : it->second;
}

// A cube already stored under the key is not counted twice. Another one there is released after
// the new one has its reference.
void EnvironmentMap::CacheCube(const std::string& key, IDirect3DCubeTexture9* cube) {
  if (!cube) return;
  IDirect3DCubeTexture9*& entry = CubeCache()[key];
  if (entry == cube) return;
  cube->AddRef();
  if (entry) entry->Release();
  entry = cube;
}

// Maps that use a cube hold references of their own, so their cubes outlive the cache.
void EnvironmentMap::ClearCubeCache() {
  auto& cache = CubeCache();
  for (auto& entry : cache)
    if (entry.second) entry.second->Release();
  cache.clear();
}

// The diffuse map must be loaded first, since its name and frames are used here. Its name goes in
// front of the key, so one alpha image combined with two diffuse maps is cached as two textures:
// "a.png" and "leaf.jpg" give "a.pngleaf.jpg".
void DiffuseAlphaMap::LoadCombined(const ScenePack::TextureMap& map, const TextureImages& images,
                                   Scene* scene, const DiffuseMap* diffuse) {
  if (!diffuse) {
    LoadFrames(map, images, scene, std::string());
    return;
  }
  LoadFrames(map, images, scene, diffuse->m_strName);
  // A texture found in the cache was combined when it was first loaded, so it is not combined
  // again.
  if (m_bNewlyLoaded) CombineWith(diffuse);
}

// Pairs the frames by index and returns how many pairs were combined. Without a diffuse map or
// frames, or with different frame counts, it returns 0 and logs nothing.
int DiffuseAlphaMap::CombineWith(const DiffuseMap* diffuse) {
  if (!diffuse || m_Frames.empty() || m_Frames.size() != diffuse->m_Frames.size()) return 0;
  int combined = 0;
  for (size_t i = 0; i < m_Frames.size(); ++i) {
    IDirect3DBaseTexture9* own = m_Frames[i];
    IDirect3DBaseTexture9* other = diffuse->m_Frames[i];
    // The casts below are valid just for plain 2D textures, so both types are checked first. A
    // pair that fails the check is logged without sizes or levels.
    bool textures =
        own && other && own->GetType() == D3DRTYPE_TEXTURE && other->GetType() == D3DRTYPE_TEXTURE;
    IDirect3DTexture9* destination = textures ? static_cast<IDirect3DTexture9*>(own) : nullptr;
    IDirect3DTexture9* source = textures ? static_cast<IDirect3DTexture9*>(other) : nullptr;
    if (textures && CombineTextures(destination, source)) {
      ++combined;
      continue;
    }
    std::string line = FormatString("Can't combine two textures: '%s' and '%s'. ", m_strName.c_str(),
                                    diffuse->m_strName.c_str());
    if (textures) {
      // The levels and sizes are read just to explain the failure in the log; the loop then goes
      // on with the next pair.
      DWORD ownLevels = destination->GetLevelCount();
      DWORD otherLevels = source->GetLevelCount();
      if (ownLevels != otherLevels)
        line += FormatString("There are have different mipmap levels: %u and %u. ", unsigned(ownLevels),
                             unsigned(otherLevels));
      D3DSURFACE_DESC a, b;
      if (SUCCEEDED(destination->GetLevelDesc(0, &a)) && SUCCEEDED(source->GetLevelDesc(0, &b)) &&
          (a.Width != b.Width || a.Height != b.Height))
        line += FormatString("There are have different sizes: (%u, %u) and (%u, %u).", a.Width, a.Height,
                             b.Width, b.Height);
    }
    CLog::Printf(&g_Log, "%s\n", line.c_str());
  }
  return combined;
}
