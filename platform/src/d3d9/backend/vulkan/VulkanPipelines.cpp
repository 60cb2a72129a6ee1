// The pipeline layout (one push-descriptor set per stage), pipeline creation, shader modules, samplers.
#include "VulkanPipelines.h"

#include <d3d9types.h>

#include <cstring>

#include "VulkanContext.h"
#include "VulkanShaderPatch.h"
#include "d3dx9/shader/SpirvInterface.h"

namespace dmplat::d3d9 {

// Creates and caches the graphics pipelines, shader modules and samplers that draws need, together
// with the one pipeline layout they share. The constructor builds that layout, and Ready must be
// true before Get is used. Get looks up the raw bytes of a PipelineKey; on a miss it patches the
// shaders, fetches modules through Module and assembles the Vulkan state from the key. Sampler
// does the same for sampler state with a linear search. Keys are compared as bytes, so unused
// fields must hold the same values each time or equal states count as different. Cached objects
// live until the destructor.
bool SamplerKey::operator==(const SamplerKey& o) const {
  return std::memcmp(this, &o, sizeof(SamplerKey)) == 0;
}

// A failed Vulkan call leaves layout_ null, which is how Ready reports it. Set 0 belongs to the
// vertex stage and set 1 to the pixel stage.
VulkanPipelines::VulkanPipelines(VulkanContext& context) : vk_(context) {
  for (int stage = 0; stage < 2; ++stage) {
    const VkShaderStageFlags flags = stage == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    bindings.push_back({dmx::kConstantBinding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, flags, nullptr});
    // Direct3D 9 gives vertex shaders four texture samplers, so the vertex set is smaller than the
    // pixel set.
    const uint32_t samplers = stage == 0 ? 4 : kSamplerBindings;
    for (uint32_t i = 0; i < samplers; ++i)
      bindings.push_back(
          {dmx::kFirstSamplerBinding + i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, flags, nullptr});
    auto ci = VkInfo<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    // Push descriptors are written straight into the command buffer, so no descriptor pool or set
    // is allocated for these layouts.
    ci.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
    ci.bindingCount = static_cast<uint32_t>(bindings.size());
    ci.pBindings = bindings.data();
    if (vkCreateDescriptorSetLayout(vk_.device, &ci, nullptr, &sets_[stage]) != VK_SUCCESS) return;
  }
  // One range of 6 * 16 + 16 = 112 bytes serves both stages, which stays within the 128 bytes
  // Vulkan guarantees. Since the stages share it, a push must name both stage flags, even when it
  // only changes the clip planes.
  VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, kPushBytes};
  auto li = VkInfo<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  li.setLayoutCount = 2;
  li.pSetLayouts = sets_;
  li.pushConstantRangeCount = 1;
  li.pPushConstantRanges = &range;
  if (vkCreatePipelineLayout(vk_.device, &li, nullptr, &layout_) != VK_SUCCESS) layout_ = VK_NULL_HANDLE;
}

// Vulkan requires that the GPU has finished with these objects before they are destroyed. Nothing
// here waits, so the owner must do so first, and the context's device must still exist.
VulkanPipelines::~VulkanPipelines() {
  for (auto& p : pipelines_) vkDestroyPipeline(vk_.device, p.second, nullptr);
  for (auto& m : modules_) vkDestroyShaderModule(vk_.device, m.second, nullptr);
  for (auto& s : samplers_) vkDestroySampler(vk_.device, s.second, nullptr);
  if (layout_) vkDestroyPipelineLayout(vk_.device, layout_, nullptr);
  for (VkDescriptorSetLayout s : sets_)
    if (s) vkDestroyDescriptorSetLayout(vk_.device, s, nullptr);
}

// The code itself is not compared, so a serial and variant must always stand for the same words. A
// failure is not cached, and the next request tries again.
VkShaderModule VulkanPipelines::Module(UINT64 serial, uint32_t variant, const std::vector<uint32_t>& words) {
  std::string key = std::to_string(serial) + ":" + std::to_string(variant);
  auto found = modules_.find(key);
  if (found != modules_.end()) return found->second;
  auto ci = VkInfo<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
  // Vulkan wants the size in bytes, not in words.
  ci.codeSize = words.size() * 4;
  ci.pCode = words.data();
  VkShaderModule module = VK_NULL_HANDLE;
  if (vkCreateShaderModule(vk_.device, &ci, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
  modules_[key] = module;
  return module;
}

VkPipeline VulkanPipelines::Get(const PipelineKey& key, const ShaderProgram& vs, const ShaderProgram& ps,
                                std::string* why) {
  ++stats_.lookups;
  // The whole struct becomes the map key, including array slots beyond the counts. A leftover
  // value in an unused slot would build a second pipeline for the same state.
  const std::string bytes(reinterpret_cast<const char*>(&key), sizeof(PipelineKey));
  auto found = pipelines_.find(bytes);
  if (found != pipelines_.end()) return found->second;
  ++stats_.created;
  // Shader variants: the clip planes in the vertex stage, the alpha test in the pixel stage.
  std::vector<uint32_t> vsWords = vs.spirv, psWords = ps.spirv;
  // The patches work on copies, so the ShaderProgram keeps its plain code for other variants. A
  // zero mask or function skips the patch and its parsing.
  if (key.clipPlanes && !AddClipPlanes(&vsWords, key.clipPlanes, why)) return VK_NULL_HANDLE;
  if (key.alphaTest && !AddAlphaTest(&psWords, key.alphaTest, why)) return VK_NULL_HANDLE;
  VkShaderModule vsModule = Module(key.vertexShader, key.clipPlanes, vsWords);
  // The 0x100 bit keeps pixel variants apart from vertex variants, whose masks for six planes stay
  // below 0x40. With serial 7, clip mask 5 gives "7:5" and alpha function 5 gives "7:261".
  VkShaderModule psModule = Module(key.pixelShader, 0x100 | key.alphaTest, psWords);
  if (!vsModule || !psModule) {
    *why = "a shader module could not be created";
    return VK_NULL_HANDLE;
  }
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0] = VkInfo<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vsModule;
  stages[0].pName = "main";
  stages[1] = VkInfo<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = psModule;
  stages[1].pName = "main";

  std::vector<VkVertexInputBindingDescription> bindings;
  // A stride of ~0u marks a binding to leave out. The remaining ones keep their numbers, because
  // the attributes refer to bindings by number and not by position in this list.
  for (uint32_t b = 0; b < key.bindingCount; ++b)
    if (key.bindingStride[b] != ~0u)
      bindings.push_back({b, key.bindingStride[b], VK_VERTEX_INPUT_RATE_VERTEX});
  std::vector<VkVertexInputAttributeDescription> attributes;
  bool zeros = false;
  for (uint32_t a = 0; a < key.attributeCount; ++a) {
    attributes.push_back({key.attributeLocation[a], key.attributeBinding[a],
                          static_cast<VkFormat>(key.attributeFormat[a]), key.attributeOffset[a]});
    // The extra binding is declared only if some attribute reads from it, so draws that do not use
    // it need no buffer bound there.
    zeros |= key.attributeBinding[a] == kZeroBinding;
  }
  // Stride 0 makes every vertex read the same bytes. Vulkan forbids declaring a binding twice, so
  // the loop above must not have added this number as well.
  if (zeros) bindings.push_back({kZeroBinding, 0, VK_VERTEX_INPUT_RATE_VERTEX});
  auto vi =
      VkInfo<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  vi.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
  vi.pVertexBindingDescriptions = bindings.data();
  vi.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
  vi.pVertexAttributeDescriptions = attributes.data();

  auto ia = VkInfo<VkPipelineInputAssemblyStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  ia.topology = static_cast<VkPrimitiveTopology>(key.topology);
  auto vp = VkInfo<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  // Only the counts are fixed here; the viewport and scissor rectangles are dynamic state, so
  // their pointers stay null.
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  auto rs = VkInfo<VkPipelineRasterizationStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  rs.polygonMode = static_cast<VkPolygonMode>(key.polygonMode);
  rs.cullMode = key.cullMode;
  // Direct3D's front faces are clockwise on the screen; the viewport keeps the screen's orientation.
  rs.frontFace = VK_FRONT_FACE_CLOCKWISE;
  // The key records only whether bias is on. The amounts are dynamic, so changing them does not
  // create another pipeline.
  rs.depthBiasEnable = key.depthBias ? VK_TRUE : VK_FALSE;
  rs.lineWidth = 1.0f;
  auto ms =
      VkInfo<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  auto ds = VkInfo<VkPipelineDepthStencilStateCreateInfo>(
      VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  ds.depthTestEnable = key.depthTest;
  ds.depthWriteEnable = key.depthWrite;
  ds.depthCompareOp = static_cast<VkCompareOp>(key.depthCompare);
  ds.stencilTestEnable = key.stencilTest;
  // The key's order is fail, depth fail, pass, compare, whereas VkStencilOpState declares passOp
  // before depthFailOp; assigning by name keeps them straight. Masks and reference are left zero
  // because they are dynamic.
  auto face = [](const uint32_t* f) {
    VkStencilOpState s{};
    s.failOp = static_cast<VkStencilOp>(f[0]);
    s.depthFailOp = static_cast<VkStencilOp>(f[1]);
    s.passOp = static_cast<VkStencilOp>(f[2]);
    s.compareOp = static_cast<VkCompareOp>(f[3]);
    return s;
  };
  ds.front = face(key.front);
  ds.back = face(key.back);
  // Room for four targets, the size of the key's arrays, so colorCount must not exceed 4.
  VkPipelineColorBlendAttachmentState blends[4]{};
  for (uint32_t i = 0; i < key.colorCount; ++i) {
    const uint32_t* b = key.blend[i];
    // The indices follow the order given at PipelineKey::blend, with colour first and then alpha.
    // The values are already Vulkan enums and are only cast.
    blends[i].blendEnable = b[0];
    blends[i].srcColorBlendFactor = static_cast<VkBlendFactor>(b[1]);
    blends[i].dstColorBlendFactor = static_cast<VkBlendFactor>(b[2]);
    blends[i].colorBlendOp = static_cast<VkBlendOp>(b[3]);
    blends[i].srcAlphaBlendFactor = static_cast<VkBlendFactor>(b[4]);
    blends[i].dstAlphaBlendFactor = static_cast<VkBlendFactor>(b[5]);
    blends[i].alphaBlendOp = static_cast<VkBlendOp>(b[6]);
    blends[i].colorWriteMask = key.writeMask[i];
  }
  auto cb =
      VkInfo<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  cb.attachmentCount = key.colorCount;
  cb.pAttachments = blends;
  // Values listed here are ignored at creation and must be set in the command buffer before a draw
  // that uses them. In return they stay out of the key and keep the number of pipelines down.
  const VkDynamicState dynamics[] = {VK_DYNAMIC_STATE_VIEWPORT,
                                     VK_DYNAMIC_STATE_SCISSOR,
                                     VK_DYNAMIC_STATE_DEPTH_BIAS,
                                     VK_DYNAMIC_STATE_BLEND_CONSTANTS,
                                     VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
                                     VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
                                     VK_DYNAMIC_STATE_STENCIL_REFERENCE};
  auto dy = VkInfo<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dy.dynamicStateCount = static_cast<uint32_t>(sizeof(dynamics) / sizeof(dynamics[0]));
  dy.pDynamicStates = dynamics;
  VkFormat colorFormats[4];
  for (uint32_t i = 0; i < key.colorCount; ++i) colorFormats[i] = static_cast<VkFormat>(key.colorFormats[i]);
  // Pipelines are made for dynamic rendering, without a render pass object. These formats must
  // therefore match the attachments of the rendering they are drawn in.
  auto rendering = VkInfo<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
  rendering.colorAttachmentCount = key.colorCount;
  rendering.pColorAttachmentFormats = colorFormats;
  rendering.depthAttachmentFormat = static_cast<VkFormat>(key.depthFormat);
  rendering.stencilAttachmentFormat = static_cast<VkFormat>(key.stencilFormat);
  auto pci = VkInfo<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  pci.pNext = &rendering;
  pci.stageCount = 2;
  pci.pStages = stages;
  pci.pVertexInputState = &vi;
  pci.pInputAssemblyState = &ia;
  pci.pViewportState = &vp;
  pci.pRasterizationState = &rs;
  pci.pMultisampleState = &ms;
  pci.pDepthStencilState = &ds;
  pci.pColorBlendState = &cb;
  pci.pDynamicState = &dy;
  pci.layout = layout_;
  VkPipeline pipeline = VK_NULL_HANDLE;
  if (vkCreateGraphicsPipelines(vk_.device, VK_NULL_HANDLE, 1, &pci, nullptr, &pipeline) != VK_SUCCESS) {
    *why = "the Vulkan driver refused the pipeline";
    return VK_NULL_HANDLE;
  }
  // Only successes are stored, so a key that failed is attempted again on its next lookup.
  pipelines_[bytes] = pipeline;
  return pipeline;
}

VkSampler VulkanPipelines::Sampler(const SamplerKey& key) {
  for (auto& s : samplers_)
    if (s.first == key) return s.second;
  auto filter = [](uint32_t f) {
    // Anisotropic filtering also lands on linear here; the anisotropy itself is switched on
    // further down.
    return f == D3DTEXF_POINT || f == D3DTEXF_NONE ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
  };
  auto address = [](uint32_t a) {
    switch (a) {
      case D3DTADDRESS_MIRROR:
      case D3DTADDRESS_MIRRORONCE:
        return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
      case D3DTADDRESS_CLAMP:
        return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
      case D3DTADDRESS_BORDER:
        return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
      default:
        return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    }
  };
  auto ci = VkInfo<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
  ci.magFilter = filter(key.magFilter);
  ci.minFilter = filter(key.minFilter);
  ci.mipmapMode =
      key.mipFilter == D3DTEXF_LINEAR ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  ci.addressModeU = address(key.address[0]);
  ci.addressModeV = address(key.address[1]);
  ci.addressModeW = address(key.address[2]);
  ci.mipLodBias = key.lodBias;
  // Direct3D's maximum mip level is the index of the most detailed level allowed, which is
  // Vulkan's minimum LOD. With level 2 and no mip filter, both limits become 2.0 and only that
  // level is read.
  ci.minLod = static_cast<float>(key.maxMipLevel);
  // Without mip filtering only the most detailed level allowed is read.
  ci.maxLod = key.mipFilter == D3DTEXF_NONE ? ci.minLod : VK_LOD_CLAMP_NONE;
  const bool anisotropic = key.minFilter == D3DTEXF_ANISOTROPIC || key.magFilter == D3DTEXF_ANISOTROPIC;
  if (anisotropic && key.anisotropy > 1 && vk_.anisotropy) {
    ci.anisotropyEnable = VK_TRUE;
    // The request is capped at the device limit: 16 on a device that allows 8 gives 8.
    ci.maxAnisotropy =
        std::min(static_cast<float>(key.anisotropy), vk_.properties.limits.maxSamplerAnisotropy);
  }
  // Declared outside the branch that uses it because ci.pNext may point to it until
  // vkCreateSampler returns.
  auto custom = VkInfo<VkSamplerCustomBorderColorCreateInfoEXT>(
      VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT);
  const D3DCOLOR b = key.border;
  // The three colours Vulkan has built in are matched first, so the custom colour extension is
  // used only for others.
  if (b == 0x00000000u) {
    ci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  } else if (b == 0xFF000000u) {
    ci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
  } else if (b == 0xFFFFFFFFu) {
    ci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
  } else if (vk_.customBorderColor) {
    ci.borderColor = VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;
    // D3DCOLOR is packed as ARGB, so red comes from bits 16 to 23. 0x80FF0000 gives red 1.0, green
    // and blue 0 and alpha of about 0.502.
    custom.customBorderColor.float32[0] = static_cast<float>((b >> 16) & 0xFF) / 255.0f;
    custom.customBorderColor.float32[1] = static_cast<float>((b >> 8) & 0xFF) / 255.0f;
    custom.customBorderColor.float32[2] = static_cast<float>(b & 0xFF) / 255.0f;
    custom.customBorderColor.float32[3] = static_cast<float>((b >> 24) & 0xFF) / 255.0f;
    ci.pNext = &custom;
  } else {
    // Without custom colours only the alpha is kept, rounded to 0 or 1, and the colour becomes
    // black: 0x80FF0000 turns into opaque black.
    ci.borderColor =
        (b >> 24) >= 0x80 ? VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK : VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  }
  VkSampler sampler = VK_NULL_HANDLE;
  if (vkCreateSampler(vk_.device, &ci, nullptr, &sampler) != VK_SUCCESS) return VK_NULL_HANDLE;
  samplers_.push_back({key, sampler});
  return sampler;
}

}  // namespace dmplat::d3d9
