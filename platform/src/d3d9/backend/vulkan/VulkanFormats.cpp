// The format table and the conversions between surface memory and image bytes.
#include "VulkanFormats.h"

#include <cstring>

#include "../../Formats.h"
#include "../../Surface.h"
#include "VulkanContext.h"

namespace dmplat::d3d9 {

namespace {

// Chooses Vulkan formats for Direct3D surfaces and vertex elements, and repacks pixels between
// surface memory and the image's byte layout. MapFormat comes first: the ImageFormat it fills in
// tells ImageBytes how large the buffer is and tells MemoryToImage and ImageToMemory which
// conversion to run. Those two mirror each other case by case, so a layout change in one needs the
// same change in the other. Surface rows are stepped by the surface's pitch, while image rows are
// tightly packed. VertexFormat is a separate lookup that shares nothing with the rest.
constexpr VkComponentSwizzle R = VK_COMPONENT_SWIZZLE_R, G = VK_COMPONENT_SWIZZLE_G,
                             B = VK_COMPONENT_SWIZZLE_B, A = VK_COMPONENT_SWIZZLE_A,
                             ONE = VK_COMPONENT_SWIZZLE_ONE, ZERO = VK_COMPONENT_SWIZZLE_ZERO;

struct Entry {
  D3DFORMAT d3d;
  VkFormat vk;
  VkComponentMapping swizzle;
  UINT texelBytes;
};

// Direct3D names channels from the high bits of a little-endian word and Vulkan's unpacked formats
// name bytes in memory order, so A8R8G8B8 and B8G8R8A8 are the same bytes and need no swizzle. The
// swizzle supplies what the image lacks: L8 spreads its one channel over red, green and blue, A8
// moves it to alpha with black colour, and absent channels of the other formats read as one.
const Entry kDirect[] = {
    {D3DFMT_A8R8G8B8, VK_FORMAT_B8G8R8A8_UNORM, {R, G, B, A}, 4},
    {D3DFMT_X8R8G8B8, VK_FORMAT_B8G8R8A8_UNORM, {R, G, B, ONE}, 4},
    {D3DFMT_A8B8G8R8, VK_FORMAT_R8G8B8A8_UNORM, {R, G, B, A}, 4},
    {D3DFMT_X8B8G8R8, VK_FORMAT_R8G8B8A8_UNORM, {R, G, B, ONE}, 4},
    {D3DFMT_R5G6B5, VK_FORMAT_R5G6B5_UNORM_PACK16, {R, G, B, ONE}, 2},
    {D3DFMT_A8, VK_FORMAT_R8_UNORM, {ZERO, ZERO, ZERO, R}, 1},
    {D3DFMT_L8, VK_FORMAT_R8_UNORM, {R, R, R, ONE}, 1},
    {D3DFMT_A8L8, VK_FORMAT_R8G8_UNORM, {R, R, R, G}, 2},
    {D3DFMT_R16F, VK_FORMAT_R16_SFLOAT, {R, ONE, ONE, ONE}, 2},
    {D3DFMT_G16R16F, VK_FORMAT_R16G16_SFLOAT, {R, G, ONE, ONE}, 4},
    {D3DFMT_A16B16G16R16F, VK_FORMAT_R16G16B16A16_SFLOAT, {R, G, B, A}, 8},
    {D3DFMT_R32F, VK_FORMAT_R32_SFLOAT, {R, ONE, ONE, ONE}, 4},
    {D3DFMT_G32R32F, VK_FORMAT_R32G32_SFLOAT, {R, G, ONE, ONE}, 8},
    {D3DFMT_A32B32G32R32F, VK_FORMAT_R32G32B32A32_SFLOAT, {R, G, B, A}, 16},
    {D3DFMT_G16R16, VK_FORMAT_R16G16_UNORM, {R, G, ONE, ONE}, 4},
    {D3DFMT_A16B16G16R16, VK_FORMAT_R16G16B16A16_UNORM, {R, G, B, A}, 8},
};

// DXT2 and DXT4 share the formats of DXT3 and DXT5: the block encoding is the same, and only the
// meaning of premultiplied alpha differs.
const struct {
  D3DFORMAT d3d;
  VkFormat vk;
  UINT blockBytes;
} kBlocks[] = {{D3DFMT_DXT1, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 8},
               {D3DFMT_DXT2, VK_FORMAT_BC2_UNORM_BLOCK, 16},
               {D3DFMT_DXT3, VK_FORMAT_BC2_UNORM_BLOCK, 16},
               {D3DFMT_DXT4, VK_FORMAT_BC3_UNORM_BLOCK, 16},
               {D3DFMT_DXT5, VK_FORMAT_BC3_UNORM_BLOCK, 16}};

}  // namespace

// Tries depth, then block, then direct formats, and last the conversion through B8G8R8A8. On
// false, *out may already be partly filled in, so only the return value counts.
bool MapFormat(const VulkanContext& context, D3DFORMAT format, ImageFormat* out) {
  *out = ImageFormat();
  // Colour images are both sampled and filled by copies, so a format lacking either feature is not
  // taken from the tables.
  const VkFormatFeatureFlags sample =
      VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
  if (GetFormatInfo(format).depth) {
    out->texelBytes = 4;
    if (format == D3DFMT_D16 || format == D3DFMT_D16_LOCKABLE) {
      out->format = VK_FORMAT_D16_UNORM;
      out->transfer = Transfer::DepthD16;
      out->aspects = VK_IMAGE_ASPECT_DEPTH_BIT;
      out->texelBytes = 2;
    } else if (format == D3DFMT_D24S8 || format == D3DFMT_D24X8) {
      out->format = VK_FORMAT_D24_UNORM_S8_UINT;
      out->transfer = Transfer::DepthD24S8;
      out->aspects = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    } else {
      return false;
    }
    // Depth has no fallback: without attachment support for this exact format the mapping fails.
    return context.Supports(out->format, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT);
  }
  for (const auto& b : kBlocks)
    if (b.d3d == format) {
      out->format = b.vk;
      out->swizzle = {R, G, B, A};
      out->texelBytes = b.blockBytes;
      out->block = true;
      // Unlike the direct formats below, an unsupported block format fails here and does not go on
      // to the B8G8R8A8 conversion.
      return context.Supports(b.vk, sample);
    }
  // An entry the device does not support is passed over, so R5G6B5, for example, can still be held
  // if EncodeColor accepts it below.
  for (const Entry& e : kDirect)
    if (e.d3d == format && context.Supports(e.vk, sample)) {
      out->format = e.vk;
      out->swizzle = e.swizzle;
      out->texelBytes = e.texelBytes;
      return true;
    }
  // Any other colour format the front end can encode goes through B8G8R8A8.
  float probe[4] = {0, 0, 0, 0};
  // Only EncodeColor's return value matters here. The buffer takes a throwaway pixel and has room
  // for 16 bytes, the largest texel in the table above.
  BYTE scratch[16];
  if (!EncodeColor(format, probe, scratch)) return false;
  out->format = VK_FORMAT_B8G8R8A8_UNORM;
  out->swizzle = {R, G, B, A};
  out->transfer = Transfer::ViaBgra8;
  out->texelBytes = 4;
  return true;
}

// Block sizes round up to whole 4x4 blocks: a 5x5 DXT1 level is 2 * 2 blocks of 8 bytes, 32 in
// all. The cast comes first so that the product is formed in size_t.
size_t ImageBytes(const ImageFormat& f, UINT width, UINT height) {
  if (f.block) return static_cast<size_t>((width + 3) / 4) * ((height + 3) / 4) * f.texelBytes;
  size_t bytes = static_cast<size_t>(width) * height * f.texelBytes;
  // The stencil plane adds one byte per texel behind the four-byte depth words: 4x4 texels take 64
  // + 16 = 80 bytes.
  if (f.transfer == Transfer::DepthD24S8) bytes += static_cast<size_t>(width) * height;
  return bytes;
}

void MemoryToImage(const ImageFormat& f, const Surface& s, std::vector<BYTE>* out) {
  // Resizes and clears the caller's vector, so dst below must be taken after this call.
  out->assign(ImageBytes(f, s.width(), s.height()), 0);
  const UINT w = s.width(), h = s.height();
  const BYTE* mem = s.bits();
  BYTE* dst = out->data();
  switch (f.transfer) {
    case Transfer::Direct: {
      // For block formats a row is a row of blocks, and the surface's pitch must then step from
      // one block row to the next. A 10 texel high surface has (10 + 3) / 4 = 3 such rows.
      const UINT rows = f.block ? (h + 3) / 4 : h;
      const size_t rowBytes =
          f.block ? static_cast<size_t>((w + 3) / 4) * f.texelBytes : static_cast<size_t>(w) * f.texelBytes;
      for (UINT y = 0; y < rows; ++y)
        std::memcpy(dst + y * rowBytes, mem + static_cast<size_t>(y) * s.pitch(), rowBytes);
      return;
    }
    case Transfer::ViaBgra8: {
      // The step on the surface side is the Direct3D format's own pixel size, while the image side
      // is 4 bytes per pixel.
      const UINT bpp = GetFormatInfo(s.format()).bits / 8;
      for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
          float c[4];
          DecodeColor(s.format(), mem + static_cast<size_t>(y) * s.pitch() + x * bpp, c);
          EncodeColor(D3DFMT_A8R8G8B8, c, dst + (static_cast<size_t>(y) * w + x) * 4);
        }
      return;
    }
    case Transfer::DepthD24S8: {
      // Stencil bytes start right after the w * h depth words, matching the extra space counted by
      // ImageBytes.
      BYTE* stencil = dst + static_cast<size_t>(w) * h * 4;
      for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
          DWORD v;
          std::memcpy(&v, mem + static_cast<size_t>(y) * s.pitch() + x * 4, 4);
          // Direct3D keeps depth in the high 24 bits, but Vulkan's buffer copies want it in the
          // low 24. 0xABCDEF12 becomes depth 0x00ABCDEF and stencil 0x12.
          const DWORD depth = v >> 8;
          std::memcpy(dst + (static_cast<size_t>(y) * w + x) * 4, &depth, 4);
          stencil[static_cast<size_t>(y) * w + x] = static_cast<BYTE>(v & 0xFF);
        }
      return;
    }
    case Transfer::DepthD16:
      for (UINT y = 0; y < h; ++y)
        std::memcpy(dst + static_cast<size_t>(y) * w * 2, mem + static_cast<size_t>(y) * s.pitch(),
                    static_cast<size_t>(w) * 2);
      return;
  }
}

// The source must hold at least ImageBytes for the surface's size in the same layout; nothing here
// checks its length.
void ImageToMemory(const ImageFormat& f, const BYTE* src, Surface& s) {
  const UINT w = s.width(), h = s.height();
  BYTE* mem = s.bits();
  switch (f.transfer) {
    case Transfer::Direct: {
      const UINT rows = f.block ? (h + 3) / 4 : h;
      const size_t rowBytes =
          f.block ? static_cast<size_t>((w + 3) / 4) * f.texelBytes : static_cast<size_t>(w) * f.texelBytes;
      for (UINT y = 0; y < rows; ++y)
        std::memcpy(mem + static_cast<size_t>(y) * s.pitch(), src + y * rowBytes, rowBytes);
      // Formats without alpha read back as opaque, as the front end writes them.
      if (s.format() == D3DFMT_X8R8G8B8 || s.format() == D3DFMT_X8B8G8R8)
        for (UINT y = 0; y < h; ++y)
          for (UINT x = 0; x < w; ++x) mem[static_cast<size_t>(y) * s.pitch() + x * 4 + 3] = 0xFF;
      return;
    }
    case Transfer::ViaBgra8: {
      const UINT bpp = GetFormatInfo(s.format()).bits / 8;
      for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
          float c[4];
          // Going through 8 bits per channel limits precision, so a format with wider channels
          // does not get its exact original values back.
          DecodeColor(D3DFMT_A8R8G8B8, src + (static_cast<size_t>(y) * w + x) * 4, c);
          EncodeColor(s.format(), c, mem + static_cast<size_t>(y) * s.pitch() + x * bpp);
        }
      return;
    }
    case Transfer::DepthD24S8: {
      const BYTE* stencil = src + static_cast<size_t>(w) * h * 4;
      for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
          DWORD depth;
          std::memcpy(&depth, src + (static_cast<size_t>(y) * w + x) * 4, 4);
          // The top byte of a copied depth word is undefined in Vulkan, so it is masked off before
          // the shift. Depth 0xABCDEF and stencil 0x12 give back 0xABCDEF12.
          const DWORD v = ((depth & 0xFFFFFFu) << 8) | stencil[static_cast<size_t>(y) * w + x];
          std::memcpy(mem + static_cast<size_t>(y) * s.pitch() + x * 4, &v, 4);
        }
      return;
    }
    case Transfer::DepthD16:
      for (UINT y = 0; y < h; ++y)
        std::memcpy(mem + static_cast<size_t>(y) * s.pitch(), src + static_cast<size_t>(y) * w * 2,
                    static_cast<size_t>(w) * 2);
      return;
  }
}

// Types without a case give VK_FORMAT_UNDEFINED, which the caller must check before building an
// attribute from it.
VkFormat VertexFormat(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1:
      return VK_FORMAT_R32_SFLOAT;
    case D3DDECLTYPE_FLOAT2:
      return VK_FORMAT_R32G32_SFLOAT;
    case D3DDECLTYPE_FLOAT3:
      return VK_FORMAT_R32G32B32_SFLOAT;
    case D3DDECLTYPE_FLOAT4:
      return VK_FORMAT_R32G32B32A32_SFLOAT;
    case D3DDECLTYPE_D3DCOLOR:
      // D3DCOLOR lies in memory as blue, green, red, alpha; this format hands the shader red
      // first.
      return VK_FORMAT_B8G8R8A8_UNORM;
    case D3DDECLTYPE_UBYTE4:
      // Scaled formats turn integers into floats without normalizing: a byte of 200 reads as 200.0
      // here, but as about 0.784 through UBYTE4N.
      return VK_FORMAT_R8G8B8A8_USCALED;
    case D3DDECLTYPE_SHORT2:
      return VK_FORMAT_R16G16_SSCALED;
    case D3DDECLTYPE_SHORT4:
      return VK_FORMAT_R16G16B16A16_SSCALED;
    case D3DDECLTYPE_UBYTE4N:
      return VK_FORMAT_R8G8B8A8_UNORM;
    case D3DDECLTYPE_SHORT2N:
      return VK_FORMAT_R16G16_SNORM;
    case D3DDECLTYPE_SHORT4N:
      return VK_FORMAT_R16G16B16A16_SNORM;
    case D3DDECLTYPE_USHORT2N:
      return VK_FORMAT_R16G16_UNORM;
    case D3DDECLTYPE_USHORT4N:
      return VK_FORMAT_R16G16B16A16_UNORM;
    case D3DDECLTYPE_UDEC3:
      return VK_FORMAT_A2B10G10R10_USCALED_PACK32;
    case D3DDECLTYPE_DEC3N:
      return VK_FORMAT_A2B10G10R10_SNORM_PACK32;
    case D3DDECLTYPE_FLOAT16_2:
      return VK_FORMAT_R16G16_SFLOAT;
    case D3DDECLTYPE_FLOAT16_4:
      return VK_FORMAT_R16G16B16A16_SFLOAT;
    default:
      return VK_FORMAT_UNDEFINED;
  }
}

}  // namespace dmplat::d3d9
