// The Vulkan back end: surfaces as Vulkan images kept coherent with the front end's memory, clears and draws
// recorded into one command buffer that is submitted when the front end needs the results.
#pragma once

#include <vulkan/vulkan.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "../../Backend.h"
#include "VulkanFormats.h"

namespace dmplat::d3d9 {

class VulkanContext;
class VulkanPipelines;
class VulkanWindowSurface;

class VulkanBackend final : public Backend {
 public:
  explicit VulkanBackend(VulkanContext& context);
  ~VulkanBackend() override;
  VulkanBackend(const VulkanBackend&) = delete;
  VulkanBackend& operator=(const VulkanBackend&) = delete;

  const char* Name() const override { return "vulkan"; }
  HRESULT SyncToMemory(Surface& surface) override;
  void MemoryChanged(Surface& surface) override;
  void SurfaceGone(Surface& surface) override;
  HRESULT Clear(const DeviceState& state, const ClearCall& clear) override;
  HRESULT Draw(const DeviceState& state, const DrawCall& call) override;
  HRESULT Status() const override { return status_; }
  void Reset() override;
  void Fail(HRESULT error) override { status_ = error; }
  D3D9PipelineStats PipelineStats() const override;
  bool PresentsToWindows() const override;
  HRESULT PresentToWindow(HWND hwnd, const DWORD* pixels, UINT width, UINT height, const RECT& src,
                          const RECT* dst, bool vsync) override;
  void WindowGone(HWND hwnd) override;

 private:
  struct Image {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView sampleView = VK_NULL_HANDLE;
    std::map<std::pair<UINT, UINT>, VkImageView> attachmentViews;  // by (layer, level)
    ImageFormat format;
    UINT width = 0, height = 0, levels = 1, layers = 1;
    bool cube = false;
    bool attachable = false;
    int subresources = 0;  // surfaces still alive that live in it
  };
  struct Sub {
    Image* image = nullptr;
    UINT layer = 0, level = 0;
    bool memoryNewer = true;  // the front end's bytes are newer than the image
    bool gpuNewer = false;    // the image is newer than the front end's bytes
  };
  struct HostBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    BYTE* mapped = nullptr;
    VkDeviceSize size = 0;
  };
  struct Attachments {
    std::vector<Surface*> colors;
    Surface* depth = nullptr;
    bool operator==(const Attachments& o) const { return colors == o.colors && depth == o.depth; }
  };

  // Commands.
  bool Recording();
  HRESULT Flush();
  void FullBarrier();
  HRESULT Fail(VkResult result);
  bool Usable() const;
  // The error of a call that could not go on: the device's, else the last resource's.
  HRESULT Error() const { return FAILED(status_) ? status_ : (FAILED(lastError_) ? lastError_ : E_FAIL); }
  // Buffers.
  bool CreateHostBuffer(VkDeviceSize size, VkBufferUsageFlags usage, HostBuffer* out);
  void DestroyHostBuffer(HostBuffer& b);
  // Room for `total` bytes in the per-draw stream buffer, submitting or growing it when needed; the
  // allocations that follow (up to that total, alignment included) then always fit.
  bool StreamReserve(VkDeviceSize total);
  void StreamAlloc(VkDeviceSize size, VkDeviceSize align, VkDeviceSize* offset, BYTE** data);
  // Images.
  Sub* Resolve(Surface& surface);
  HRESULT Upload(Surface& surface, Sub& sub);
  // The buffer-image copies of one subresource; returns how many (two for depth with stencil).
  static uint32_t CopyRegions(const Surface& surface, const Sub& sub, VkBufferImageCopy regions[2]);
  HRESULT UploadIfNewer(Surface& surface);
  VkImageView AttachmentView(Sub& sub);
  VkImageView SampleView(Image& image);
  // A black texture for samplers without one (2D or cube view).
  VkImageView BlackView(bool cube);
  void DestroyImage(Image& image);
  // Rendering.
  HRESULT BeginRendering(const Attachments& attachments);
  void EndRendering();
  static Attachments AttachmentsOf(const DeviceState& state);

  VulkanContext& vk_;
  HRESULT status_ = S_OK;     // the device's state: S_OK or D3DERR_DEVICELOST
  HRESULT lastError_ = S_OK;  // why the last image or buffer could not be had
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cmd_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  bool recording_ = false;
  bool rendering_ = false;
  Attachments active_;
  std::unordered_map<const void*, std::unique_ptr<Image>> images_;  // by texture or surface
  std::unordered_map<const Surface*, Sub> subs_;
  std::vector<HostBuffer> staging_;  // freed after the next submission
  HostBuffer stream_;
  VkDeviceSize streamUsed_ = 0;
  UINT64 submissions_ = 0;  // counts Flush calls; cached stream offsets are valid within one
  std::unique_ptr<VulkanPipelines> pipelines_;
  // Per-draw state the draw code keeps between draws.
  struct ConstantUpload {
    std::vector<BYTE> bytes;
    VkDeviceSize offset = 0;
    UINT64 submission = ~0ull;
  };
  ConstantUpload lastConstants_[2];
  HostBuffer zeros_;  // vertex inputs no element feeds read zeros here
  std::unique_ptr<Image> blackTexture_;
  bool warnedUntranslated_ = false;
  // Windows presented into, by window; a surface that failed stays, not ready, so the failure is told once.
  std::map<HWND, std::unique_ptr<VulkanWindowSurface>> windows_;
};

}  // namespace dmplat::d3d9
