// Pipelines, shader modules and samplers of the Vulkan back end, each cached under what selects it.
#pragma once

#include <platform/D3D9Test.h>
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "../../ShaderProgram.h"

namespace dmplat::d3d9 {

class VulkanContext;

constexpr uint32_t kMaxVertexAttributes = 16;
constexpr uint32_t kZeroBinding = 16;  // vertex inputs no element feeds
constexpr uint32_t kSamplerBindings = 16;
// Push constants: the clip planes for the vertex stage, the alpha reference for the pixel stage.
constexpr uint32_t kClipPlaneBytes = 6 * 16;
constexpr uint32_t kAlphaRefOffset = kClipPlaneBytes;
constexpr uint32_t kPushBytes = kClipPlaneBytes + 16;

// Everything a pipeline is chosen by. Plain bytes: hashed and compared as such.
struct PipelineKey {
  UINT64 vertexShader;
  UINT64 pixelShader;
  uint32_t topology;
  uint32_t polygonMode;
  uint32_t cullMode;
  uint32_t depthBias;  // 0 or 1
  uint32_t depthTest, depthWrite, depthCompare;
  uint32_t stencilTest;
  uint32_t front[4];  // fail, depth fail, pass, compare
  uint32_t back[4];
  uint32_t blend[4][7];  // enable, src, dst, op, src alpha, dst alpha, op alpha
  uint32_t writeMask[4];
  uint32_t colorFormats[4];
  uint32_t colorCount;
  uint32_t depthFormat;
  uint32_t stencilFormat;
  uint32_t alphaTest;     // 0 off, else the D3DCMPFUNC
  uint32_t clipPlanes;    // mask of enabled planes
  uint32_t bindingCount;  // vertex buffer bindings
  uint32_t bindingStride[kMaxVertexAttributes + 1];
  uint32_t attributeCount;
  uint32_t attributeLocation[kMaxVertexAttributes];
  uint32_t attributeBinding[kMaxVertexAttributes];
  uint32_t attributeFormat[kMaxVertexAttributes];
  uint32_t attributeOffset[kMaxVertexAttributes];
};

struct SamplerKey {
  uint32_t magFilter, minFilter, mipFilter;
  uint32_t address[3];
  uint32_t border;
  float lodBias;
  uint32_t maxMipLevel;
  uint32_t anisotropy;
  bool operator==(const SamplerKey& o) const;
};

class VulkanPipelines {
 public:
  explicit VulkanPipelines(VulkanContext& context);
  ~VulkanPipelines();
  VulkanPipelines(const VulkanPipelines&) = delete;
  VulkanPipelines& operator=(const VulkanPipelines&) = delete;
  bool Ready() const { return layout_ != VK_NULL_HANDLE; }
  VkPipelineLayout layout() const { return layout_; }

  // The pipeline for the key, created on first use; VK_NULL_HANDLE with *why set when it cannot be made.
  VkPipeline Get(const PipelineKey& key, const ShaderProgram& vs, const ShaderProgram& ps, std::string* why);
  VkSampler Sampler(const SamplerKey& key);
  D3D9PipelineStats Stats() const { return stats_; }

 private:
  VkShaderModule Module(UINT64 serial, uint32_t variant, const std::vector<uint32_t>& words);

  VulkanContext& vk_;
  VkDescriptorSetLayout sets_[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  std::unordered_map<std::string, VkPipeline> pipelines_;
  std::unordered_map<std::string, VkShaderModule> modules_;
  std::vector<std::pair<SamplerKey, VkSampler>> samplers_;
  D3D9PipelineStats stats_{};
};

}  // namespace dmplat::d3d9
