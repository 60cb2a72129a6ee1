// What a camera of scene packs sees at rest, gathered for drawing without the scene code: each mesh of the
// first frame with its world matrix and material, the lights, the view and projection; and a software
// picture of it, for looking at generated content (and measuring it) without a device.
#pragma once

#include <Scene.pb.h>
#include <d3dx9math.h>

#include <map>
#include <string>
#include <vector>

#include "d3dx9/image/Image.h"

namespace scenegen {

struct PreviewLight {
  D3DXVECTOR3 position;
  D3DXVECTOR3 colour;
  float range;
};

struct PreviewItem {
  std::string object;
  const ScenePack::Mesh* mesh;
  const ScenePack::Material* material;  // null when the packs lack it
  D3DXMATRIX world;
};

// The first diffuse (or diffuse-alpha) picture, the alpha map's picture, and how the material cuts and culls.
struct PreviewMaps {
  std::string diffuse;
  std::string alpha;
  bool cutout = false;  // the diffuse picture's alpha cuts holes
  bool twoSided = false;
};

struct PreviewView {
  std::vector<PreviewItem> items;
  std::map<std::string, const ScenePack::TextureImage*> images;
  D3DXMATRIX view;
  D3DXMATRIX projection;
  D3DXVECTOR3 eye;
  D3DXVECTOR3 ambient{0.2f, 0.2f, 0.2f};
  D3DXVECTOR3 sunDirection{0, 0, -1};
  D3DXVECTOR3 sunColour{0, 0, 0};
  std::vector<PreviewLight> lights;
};

// Gathers the packs (in load order) as the named camera sees them, its projection fitted to `aspect`.
// Objects the scene set-up hides (the bat obstacle, the walking figure, the moon halo billboard) are left
// out.
bool CollectView(const std::vector<const ScenePack::Scene*>& packs, const std::string& camera, float aspect,
                 PreviewView* out, std::string* error);
PreviewMaps MapsOf(const ScenePack::Material* material);
// Colour of a vertex: emissive + diffuse x (ambient + the sun + the point lights, fading over their range).
D3DXVECTOR3 LightVertex(const PreviewView& view, const ScenePack::Material* material,
                        const D3DXVECTOR3& position, const D3DXVECTOR3& normal);
// Position, normal and first UV set of vertex i of a pack mesh.
void ReadVertex(const ScenePack::Mesh& mesh, int i, D3DXVECTOR3* position, D3DXVECTOR3* normal,
                D3DXVECTOR2* uv);

// The software picture: back faces culled, alpha-tested cut-outs, perspective-correct texturing, a depth
// buffer.
bool RenderPreview(const std::vector<const ScenePack::Scene*>& packs, const std::string& camera, int width,
                   int height, dmimage::Image* out, std::string* error);

}  // namespace scenegen
