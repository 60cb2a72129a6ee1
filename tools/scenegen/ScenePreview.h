// A software picture of scene packs from one of their cameras, for looking at generated content (and
// measuring it) without a device.
#pragma once

#include <Scene.pb.h>

#include <string>
#include <vector>

#include "d3dx9/image/Image.h"

namespace scenegen {

// Draws the packs (in load order) as the named camera sees them at rest. Objects the scene set-up hides
// (the bat obstacle, the walking figure, the moon halo billboard) are left out.
bool RenderPreview(const std::vector<const ScenePack::Scene*>& packs, const std::string& camera, int width,
                   int height, dmimage::Image* out, std::string* error);

}  // namespace scenegen
