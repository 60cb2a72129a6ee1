// Render states the fixed hardware of Direct3D 9 did and Vulkan leaves to the shaders: the alpha test in
// the pixel shader, user clip planes as clip distances in the vertex shader. Both read their values from
// push constants (see VulkanPipelines.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dmplat::d3d9 {

// Discards fragments whose COLOR0 alpha fails `func` (a D3DCMPFUNC) against the reference.
bool AddAlphaTest(std::vector<uint32_t>* spirv, uint32_t func, std::string* why);
// Writes one clip distance per plane in `mask`: the dot product of the position with the plane.
bool AddClipPlanes(std::vector<uint32_t>* spirv, uint32_t mask, std::string* why);

}  // namespace dmplat::d3d9
