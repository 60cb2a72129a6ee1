// Direct3D 9 formats as Vulkan image formats, and the byte layout between surface memory and the image.
#pragma once

#include <d3d9.h>
#include <vulkan/vulkan.h>

#include <vector>

namespace dmplat::d3d9 {

class Surface;
class VulkanContext;

enum class Transfer {
  Direct,      // the image holds the surface's bytes as they are
  ViaBgra8,    // colour converted to and from B8G8R8A8 pixel by pixel
  DepthD24S8,  // depth in the top 24 bits and stencil in the low 8 of each word
  DepthD16,
};

struct ImageFormat {
  VkFormat format = VK_FORMAT_UNDEFINED;
  VkComponentMapping swizzle{};  // how sampling reads it
  Transfer transfer = Transfer::Direct;
  VkImageAspectFlags aspects = VK_IMAGE_ASPECT_COLOR_BIT;
  UINT texelBytes = 4;  // of the image, per texel (per block for block formats)
  bool block = false;
};

// False when the format cannot be held here.
bool MapFormat(const VulkanContext& context, D3DFORMAT format, ImageFormat* out);

// Bytes of a whole subresource in the image's own layout (tightly packed rows).
size_t ImageBytes(const ImageFormat& f, UINT width, UINT height);
// Surface memory to the image layout, and back. Depth formats produce/consume the depth plane followed by
// the stencil plane (one byte per texel) where the image has stencil.
void MemoryToImage(const ImageFormat& f, const Surface& s, std::vector<BYTE>* out);
void ImageToMemory(const ImageFormat& f, const BYTE* data, Surface& s);

// Vertex element types as vertex input formats.
VkFormat VertexFormat(BYTE declType);

}  // namespace dmplat::d3d9
