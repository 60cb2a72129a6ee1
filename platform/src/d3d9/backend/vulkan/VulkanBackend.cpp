// Commands, images and their coherence with surface memory, clears.
#include "VulkanBackend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "../../Formats.h"
#include "../../Texture.h"
#include "VulkanContext.h"
#include "VulkanPipelines.h"
#include "VulkanWindowSurface.h"

namespace dmplat::d3d9 {

namespace {
// Starting size of the stream buffer: 4 << 20 is 4194304 bytes. StreamReserve replaces the buffer
// with a larger one when a single request does not fit.
constexpr VkDeviceSize kStreamBytes = 4u << 20;
}  // namespace

// Construction stops at the first failure and leaves the rest unbuilt. Fail does not touch status_
// when memory runs out, so Usable, which looks at the handles themselves, is the test of whether
// the back end was built.
VulkanBackend::VulkanBackend(VulkanContext& context) : vk_(context) {
  auto pci = VkInfo<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
  // Flush and Reset call vkResetCommandBuffer on the one command buffer, which Vulkan allows only
  // for pools created with this flag.
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = vk_.queueFamily;
  VkResult r = vkCreateCommandPool(vk_.device, &pci, nullptr, &pool_);
  if (r == VK_SUCCESS) {
    auto ai = VkInfo<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    ai.commandPool = pool_;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    r = vkAllocateCommandBuffers(vk_.device, &ai, &cmd_);
  }
  if (r == VK_SUCCESS) {
    // The fence starts unsignalled, as vkQueueSubmit requires; Flush resets it after each
    // successful wait to restore that state.
    auto fci = VkInfo<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    r = vkCreateFence(vk_.device, &fci, nullptr, &fence_);
  }
  if (r != VK_SUCCESS) {
    Fail(r);
    return;
  }
  if (!CreateHostBuffer(kStreamBytes,
                        VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                            VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                        &stream_) ||
      !CreateHostBuffer(256, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &zeros_)) {
    status_ = D3DERR_OUTOFVIDEOMEMORY;
    return;
  }
  std::memset(zeros_.mapped, 0, 256);
  pipelines_ = std::make_unique<VulkanPipelines>(vk_);
  if (!pipelines_->Ready()) status_ = D3DERR_DEVICELOST;
}

VulkanBackend::~VulkanBackend() {
  if (vk_.device == VK_NULL_HANDLE) return;
  windows_.clear();
  // Recorded commands can still refer to the images and buffers destroyed below, so they are
  // submitted and waited for first. The queue is then drained under its mutex before any handle
  // goes.
  if (recording_) Flush();
  {
    std::lock_guard<std::mutex> lock(vk_.queueMutex);
    vkQueueWaitIdle(vk_.queue);
  }
  for (auto& entry : images_) DestroyImage(*entry.second);
  if (blackTexture_) DestroyImage(*blackTexture_);
  for (HostBuffer& b : staging_) DestroyHostBuffer(b);
  DestroyHostBuffer(stream_);
  DestroyHostBuffer(zeros_);
  pipelines_.reset();
  if (fence_) vkDestroyFence(vk_.device, fence_, nullptr);
  if (pool_) vkDestroyCommandPool(vk_.device, pool_, nullptr);
}

// Turns a Vulkan failure into the HRESULT to return. A memory error is stored in lastError_ and
// leaves status_ alone, so later calls may still succeed. Any other result latches status_, which
// makes Recording refuse until Reset; the first such failure is kept and the message is printed
// once for it.
HRESULT VulkanBackend::Fail(VkResult result) {
  // Memory that runs out fails the call that wanted it; anything else loses the device.
  if (result == VK_ERROR_OUT_OF_DEVICE_MEMORY || result == VK_ERROR_OUT_OF_HOST_MEMORY) {
    lastError_ = D3DERR_OUTOFVIDEOMEMORY;
    return lastError_;
  }
  if (FAILED(status_)) return status_;
  status_ = D3DERR_DEVICELOST;
  std::fprintf(stderr, "d3d9: the Vulkan device failed (VkResult %d); the device is lost\n",
               static_cast<int>(result));
  return status_;
}

// Tests the handles rather than status_, so that Reset can tell a device that failed later from a
// back end that was never fully built, which it must not mark as working.
bool VulkanBackend::Usable() const {
  return pool_ && cmd_ && fence_ && stream_.buffer && pipelines_ && pipelines_->Ready();
}

void VulkanBackend::Reset() {
  // Work recorded before the failure is dropped.
  if (recording_) {
    // A command buffer cannot be ended inside a rendering instance, so rendering is closed first;
    // this also clears active_.
    EndRendering();
    recording_ = false;
    vkEndCommandBuffer(cmd_);
    vkResetCommandBuffer(cmd_, 0);
    // These commands were never submitted, so the GPU does not read the staging buffers and they
    // can go without a wait.
    for (HostBuffer& b : staging_) DestroyHostBuffer(b);
    staging_.clear();
    streamUsed_ = 0;
    ++submissions_;
  }
  if (status_ == D3DERR_DEVICELOST) {
    std::lock_guard<std::mutex> lock(vk_.queueMutex);
    vkQueueWaitIdle(vk_.queue);
  }
  if (Usable()) status_ = S_OK;
}

D3D9PipelineStats VulkanBackend::PipelineStats() const {
  return pipelines_ ? pipelines_->Stats() : D3D9PipelineStats{};
}

// ---- Commands ----

bool VulkanBackend::Recording() {
  // Gate for recording commands: it refuses once status_ has failed, and otherwise begins the
  // command buffer on first need. Callers must check the result before using cmd_.
  if (FAILED(status_)) return false;
  if (recording_) return true;
  auto bi = VkInfo<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  VkResult r = vkBeginCommandBuffer(cmd_, &bi);
  if (r != VK_SUCCESS) {
    Fail(r);
    return false;
  }
  recording_ = true;
  return true;
}

// Submits what has been recorded and blocks until the GPU has finished it. After a successful
// return, staging buffers can be freed, read-back data can be read and the stream refilled from
// offset 0. With nothing recorded it just reports status_.
HRESULT VulkanBackend::Flush() {
  if (!recording_) return status_;
  EndRendering();
  // Cleared before the calls that can fail, so that a failed flush does not leave the back end
  // believing that a recording is still open.
  recording_ = false;
  VkResult r = vkEndCommandBuffer(cmd_);
  if (r == VK_SUCCESS) {
    auto si = VkInfo<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd_;
    // The lock ends with this block, so the queue is not held during the fence wait below.
    std::lock_guard<std::mutex> lock(vk_.queueMutex);
    r = vkQueueSubmit(vk_.queue, 1, &si, fence_);
  }
  if (r == VK_SUCCESS) r = vkWaitForFences(vk_.device, 1, &fence_, VK_TRUE, UINT64_MAX);
  if (r == VK_SUCCESS) r = vkResetFences(vk_.device, 1, &fence_);
  if (r == VK_SUCCESS) r = vkResetCommandBuffer(cmd_, 0);
  // This runs on failure too: the recording is over either way, so its staging buffers and stream
  // contents are given up.
  for (HostBuffer& b : staging_) DestroyHostBuffer(b);
  staging_.clear();
  streamUsed_ = 0;
  ++submissions_;
  if (r != VK_SUCCESS) return Fail(r);
  return S_OK;
}

// Makes all earlier GPU writes visible to all later GPU reads and writes. One global memory
// barrier is enough because images stay in the general layout and need no transitions. Callers
// record it outside rendering, after EndRendering.
void VulkanBackend::FullBarrier() {
  auto b = VkInfo<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  vkCmdPipelineBarrier(cmd_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &b,
                       0, nullptr, 0, nullptr);
}

// ---- Buffers ----

bool VulkanBackend::CreateHostBuffer(VkDeviceSize size, VkBufferUsageFlags usage, HostBuffer* out) {
  *out = HostBuffer();
  auto bci = VkInfo<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  bci.size = size;
  bci.usage = usage;
  bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkCreateBuffer(vk_.device, &bci, nullptr, &out->buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(vk_.device, out->buffer, &req);
  uint32_t type;
  auto ai = VkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  ai.allocationSize = req.size;
  // Coherent memory lets the CPU write through the mapped pointer without explicit
  // vkFlushMappedMemoryRanges calls.
  if (!vk_.FindMemory(req.memoryTypeBits,
                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &type)) {
    DestroyHostBuffer(*out);
    return false;
  }
  ai.memoryTypeIndex = type;
  void* mapped = nullptr;
  if (vkAllocateMemory(vk_.device, &ai, nullptr, &out->memory) != VK_SUCCESS ||
      vkBindBufferMemory(vk_.device, out->buffer, out->memory, 0) != VK_SUCCESS ||
      vkMapMemory(vk_.device, out->memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
    DestroyHostBuffer(*out);
    return false;
  }
  // The mapping is kept for the life of the buffer; freeing the memory ends it.
  out->mapped = static_cast<BYTE*>(mapped);
  // This is the size asked for, not req.size, which Vulkan may round up.
  out->size = size;
  return true;
}

// Accepts a partly built buffer, which is how CreateHostBuffer cleans up after itself. Resetting
// the struct makes a second call harmless. The GPU must be done with the buffer.
void VulkanBackend::DestroyHostBuffer(HostBuffer& b) {
  if (b.buffer) vkDestroyBuffer(vk_.device, b.buffer, nullptr);
  if (b.memory) vkFreeMemory(vk_.device, b.memory, nullptr);
  b = HostBuffer();
}

// Makes room for `total` bytes before a run of StreamAlloc calls, which do no bounds check of
// their own; `total` must therefore include alignment padding. It may flush, which ends rendering
// and invalidates offsets handed out earlier, so reserve everything for one draw at once.
bool VulkanBackend::StreamReserve(VkDeviceSize total) {
  if (streamUsed_ + total > stream_.size) {
    if (FAILED(Flush())) return false;
    if (total > stream_.size) {
      HostBuffer bigger;
      // Doubling from the current size: with a 4 MiB stream, a request of 9 MiB goes through 8 and
      // ends at 16 MiB.
      VkDeviceSize want = stream_.size;
      while (want < total) want *= 2;
      // The larger buffer is created before the old one is released, so a failure here leaves the
      // existing stream in place.
      if (!CreateHostBuffer(want,
                            VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                                VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                            &bigger)) {
        lastError_ = D3DERR_OUTOFVIDEOMEMORY;
        return false;
      }
      DestroyHostBuffer(stream_);
      stream_ = bigger;
    }
  }
  // The flush above closes the command buffer, so a new recording is opened here if needed.
  return Recording();
}

void VulkanBackend::StreamAlloc(VkDeviceSize size, VkDeviceSize align, VkDeviceSize* offset, BYTE** data) {
  // Rounds up to a multiple of align, which need not be a power of two but must not be zero. With
  // streamUsed_ 100 and align 16, 115 / 16 * 16 gives 112; a size of 40 then moves streamUsed_ to
  // 152.
  const VkDeviceSize at = (streamUsed_ + align - 1) / align * align;
  streamUsed_ = at + size;
  *offset = at;
  *data = stream_.mapped + at;
}

// ---- Images ----

VulkanBackend::Sub* VulkanBackend::Resolve(Surface& surface) {
  // Returns the record tying a surface to its layer and level of an image, creating the image on
  // first use. Surfaces already known are still found after a device failure; only creation is
  // refused then.
  auto found = subs_.find(&surface);
  if (found != subs_.end()) return &found->second;
  if (FAILED(status_)) return nullptr;
  // A texture level brings its whole texture: one image with every face and level.
  Object* owner = surface.isTextureLevel() ? surface.container() : &surface;
  TextureRef texture;
  const bool isTexture = owner != &surface;
  UINT width = surface.width(), height = surface.height(), levels = 1, layers = 1;
  if (isTexture) {
    auto* base = dynamic_cast<IDirect3DBaseTexture9*>(owner);
    if (!base || !ResolveTexture(base, surface.device(), &texture)) return nullptr;
    // The image is sized by level 0 of face 0, whichever level was asked for, since the smaller
    // levels follow from it.
    Surface* top = texture.level(texture.iface, 0, 0);
    width = top->width();
    height = top->height();
    levels = texture.levels;
    layers = texture.faces;
  }
  auto image = std::make_unique<Image>();
  // Set ahead of the checks so that a null return carries a reason: UploadIfNewer reports
  // lastError_ when status_ is still good. It changes to the out-of-memory code once the image has
  // been created or refused.
  lastError_ = D3DERR_INVALIDCALL;
  if (!MapFormat(vk_, surface.format(), &image->format)) {
    std::fprintf(stderr, "d3d9: the Vulkan back end cannot hold surfaces of format %u\n",
                 static_cast<unsigned>(surface.format()));
    return nullptr;
  }
  image->width = width;
  image->height = height;
  image->levels = levels;
  image->layers = layers;
  image->cube = layers == 6;
  const bool depth = (image->format.aspects & VK_IMAGE_ASPECT_DEPTH_BIT) != 0;
  VkImageUsageFlags usage =
      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  if (depth) {
    usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    image->attachable = true;
  } else if (!image->format.block &&
             vk_.Supports(image->format.format, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT)) {
    usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    image->attachable = true;
  }
  auto ici = VkInfo<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  // Vulkan requires this flag before a cube view can be made of the image, as SampleView does.
  ici.flags = image->cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
  ici.imageType = VK_IMAGE_TYPE_2D;
  ici.format = image->format.format;
  ici.extent = {width, height, 1};
  ici.mipLevels = levels;
  ici.arrayLayers = layers;
  ici.samples = VK_SAMPLE_COUNT_1_BIT;
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  ici.usage = usage;
  ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkResult r = vkCreateImage(vk_.device, &ici, nullptr, &image->image);
  lastError_ = D3DERR_OUTOFVIDEOMEMORY;
  if (r != VK_SUCCESS) {
    Fail(r);
    return nullptr;
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(vk_.device, image->image, &req);
  uint32_t type;
  // Device-local memory is preferred; failing that, any type the image accepts will do.
  if (!vk_.FindMemory(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &type) &&
      !vk_.FindMemory(req.memoryTypeBits, 0, &type)) {
    DestroyImage(*image);
    return nullptr;
  }
  auto ai = VkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = type;
  r = vkAllocateMemory(vk_.device, &ai, nullptr, &image->memory);
  if (r == VK_SUCCESS) r = vkBindImageMemory(vk_.device, image->image, image->memory, 0);
  // The layout change below has to be recorded, so an open command buffer is needed too. The image
  // is not yet in images_, and its Vulkan handles must be destroyed by hand here.
  if (r != VK_SUCCESS || !Recording()) {
    DestroyImage(*image);
    if (r != VK_SUCCESS) Fail(r);
    return nullptr;
  }
  // Every image lives in the general layout; barriers order the work.
  EndRendering();
  auto ib = VkInfo<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
  ib.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  // Starting from the undefined layout discards the contents, which costs nothing: the image is
  // new and its surfaces are registered below as newer in memory, so their first use uploads them.
  ib.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  ib.newLayout = VK_IMAGE_LAYOUT_GENERAL;
  ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.image = image->image;
  ib.subresourceRange = {image->format.aspects, 0, levels, 0, layers};
  vkCmdPipelineBarrier(cmd_, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                       nullptr, 0, nullptr, 1, &ib);
  Image* raw = image.get();
  images_[owner] = std::move(image);
  if (isTexture) {
    // Each face and level is registered at once and counted, so that SurfaceGone can tell when the
    // last one leaves. A cube with 3 levels gives 6 * 3 = 18 subresources.
    for (UINT f = 0; f < layers; ++f)
      for (UINT l = 0; l < levels; ++l) {
        Surface* s = texture.level(texture.iface, f, l);
        subs_[s] = Sub{raw, f, l, true, false};
        ++raw->subresources;
      }
  } else {
    subs_[&surface] = Sub{raw, 0, 0, true, false};
    raw->subresources = 1;
  }
  return &subs_[&surface];
}

// Views go before the image they were made from, and the image before its memory. The entry in
// images_ is left to the caller, and the GPU must have finished with the image.
void VulkanBackend::DestroyImage(Image& image) {
  for (auto& v : image.attachmentViews) vkDestroyImageView(vk_.device, v.second, nullptr);
  image.attachmentViews.clear();
  if (image.sampleView) vkDestroyImageView(vk_.device, image.sampleView, nullptr);
  if (image.image) vkDestroyImage(vk_.device, image.image, nullptr);
  if (image.memory) vkFreeMemory(vk_.device, image.memory, nullptr);
  image.sampleView = VK_NULL_HANDLE;
  image.image = VK_NULL_HANDLE;
  image.memory = VK_NULL_HANDLE;
}

uint32_t VulkanBackend::CopyRegions(const Surface& surface, const Sub& sub, VkBufferImageCopy regions[2]) {
  const ImageFormat& f = sub.image->format;
  uint32_t count = 0;
  auto region = [&](VkImageAspectFlags aspect, VkDeviceSize offset) {
    // Vulkan takes one aspect per buffer copy region, hence a region per plane. The zeroed row
    // length and image height mean tightly packed rows.
    VkBufferImageCopy& c = regions[count++];
    c = VkBufferImageCopy{};
    c.bufferOffset = offset;
    c.imageSubresource = {aspect, sub.level, sub.layer, 1};
    c.imageExtent = {surface.width(), surface.height(), 1};
  };
  // Depth and stencil travel as two planes, the stencil bytes after the depth words.
  if (f.aspects == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) {
    region(VK_IMAGE_ASPECT_DEPTH_BIT, 0);
    // The depth plane takes 4 bytes a pixel, so for 640 x 480 the stencil bytes start at 1228800.
    // MemoryToImage and ImageToMemory must agree with this layout.
    region(VK_IMAGE_ASPECT_STENCIL_BIT, static_cast<VkDeviceSize>(surface.width()) * surface.height() * 4);
  } else {
    region(f.aspects, 0);
  }
  return count;
}

// Records a copy of the surface's memory into its image without waiting for it. Commands recorded
// later see the new contents.
HRESULT VulkanBackend::Upload(Surface& surface, Sub& sub) {
  if (!Recording()) return Error();
  const ImageFormat& f = sub.image->format;
  HostBuffer staging;
  const size_t bytes = ImageBytes(f, surface.width(), surface.height());
  // Vulkan does not allow buffers of size zero, hence the minimum.
  if (!CreateHostBuffer(std::max<size_t>(bytes, 4), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &staging))
    return D3DERR_OUTOFVIDEOMEMORY;
  std::vector<BYTE> data;
  MemoryToImage(f, surface, &data);
  std::memcpy(staging.mapped, data.data(), data.size());
  // The copy runs only at the next submission, so staging_ keeps the buffer alive until Flush or
  // Reset.
  staging_.push_back(staging);
  EndRendering();
  // The first barrier keeps the copy from overtaking earlier uses of the image; the one after it
  // lets later commands read what was copied.
  FullBarrier();
  VkBufferImageCopy regions[2]{};
  const uint32_t count = CopyRegions(surface, sub, regions);
  vkCmdCopyBufferToImage(cmd_, staging.buffer, sub.image->image, VK_IMAGE_LAYOUT_GENERAL, count, regions);
  FullBarrier();
  sub.memoryNewer = false;
  sub.gpuNewer = false;
  return S_OK;
}

HRESULT VulkanBackend::UploadIfNewer(Surface& surface) {
  Sub* sub = Resolve(surface);
  if (!sub) return FAILED(status_) ? status_ : lastError_;
  return sub->memoryNewer ? Upload(surface, *sub) : S_OK;
}

// Brings memory up to date after GPU work. A surface with no image, or without newer GPU contents,
// returns at once; otherwise this submits everything recorded so far and waits, so it is costly in
// the middle of a frame.
HRESULT VulkanBackend::SyncToMemory(Surface& surface) {
  auto found = subs_.find(&surface);
  if (found == subs_.end() || !found->second.gpuNewer) return S_OK;
  if (FAILED(status_)) return status_;
  Sub& sub = found->second;
  const ImageFormat& f = sub.image->format;
  HostBuffer staging;
  const size_t bytes = ImageBytes(f, surface.width(), surface.height());
  if (!CreateHostBuffer(std::max<size_t>(bytes, 4), VK_BUFFER_USAGE_TRANSFER_DST_BIT, &staging))
    return D3DERR_OUTOFVIDEOMEMORY;
  if (!Recording()) {
    DestroyHostBuffer(staging);
    return Error();
  }
  EndRendering();
  FullBarrier();
  VkBufferImageCopy regions[2]{};
  const uint32_t count = CopyRegions(surface, sub, regions);
  vkCmdCopyImageToBuffer(cmd_, sub.image->image, VK_IMAGE_LAYOUT_GENERAL, staging.buffer, count, regions);
  FullBarrier();
  // The staging buffer is deliberately not in staging_: Flush would destroy it before
  // ImageToMemory could read it. If the flush fails, gpuNewer stays set and memory is left as it
  // was.
  HRESULT hr = Flush();
  if (SUCCEEDED(hr)) {
    ImageToMemory(f, staging.mapped, surface);
    sub.gpuNewer = false;
  }
  DestroyHostBuffer(staging);
  return hr;
}

// Declares memory the current copy, and GPU contents not yet read back are given up. A caller that
// changes only part of a surface needs SyncToMemory before writing.
void VulkanBackend::MemoryChanged(Surface& surface) {
  auto found = subs_.find(&surface);
  if (found == subs_.end()) return;
  found->second.memoryNewer = true;
  found->second.gpuNewer = false;
  if (rendering_) {
    const bool active = active_.depth == &surface || std::find(active_.colors.begin(), active_.colors.end(),
                                                               &surface) != active_.colors.end();
    // BeginRendering returns early when the attachments are unchanged, which would skip the
    // upload. Ending rendering makes the next call go through UploadIfNewer again.
    if (active) EndRendering();
  }
}

void VulkanBackend::SurfaceGone(Surface& surface) {
  auto found = subs_.find(&surface);
  if (found == subs_.end()) return;
  Image* image = found->second.image;
  subs_.erase(found);
  // active_ holds plain pointers, so it must not outlive a surface it names; a later surface at
  // the same address could otherwise compare equal.
  if (rendering_ && (active_.depth == &surface || std::find(active_.colors.begin(), active_.colors.end(),
                                                            &surface) != active_.colors.end()))
    EndRendering();
  // Levels and faces of a texture share one image, which stays until the last of them is gone.
  if (--image->subresources > 0) return;
  // The image may still be in the commands: finish them first.
  if (recording_) Flush();
  // images_ is keyed by the owning object, which is not known here, so the entry is searched for
  // by its image.
  for (auto it = images_.begin(); it != images_.end(); ++it)
    if (it->second.get() == image) {
      DestroyImage(*image);
      images_.erase(it);
      break;
    }
}

VkImageView VulkanBackend::AttachmentView(Sub& sub) {
  // One view per layer and level, cached in the image and released by DestroyImage.
  auto key = std::make_pair(sub.layer, sub.level);
  auto found = sub.image->attachmentViews.find(key);
  if (found != sub.image->attachmentViews.end()) return found->second;
  auto vci = VkInfo<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  vci.image = sub.image->image;
  vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vci.format = sub.image->format.format;
  vci.subresourceRange = {sub.image->format.aspects, sub.level, 1, sub.layer, 1};
  VkImageView view = VK_NULL_HANDLE;
  VkResult r = vkCreateImageView(vk_.device, &vci, nullptr, &view);
  if (r != VK_SUCCESS) {
    Fail(r);
    return VK_NULL_HANDLE;
  }
  sub.image->attachmentViews[key] = view;
  return view;
}

VkImageView VulkanBackend::SampleView(Image& image) {
  if (image.sampleView) return image.sampleView;
  auto vci = VkInfo<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  vci.image = image.image;
  vci.viewType = image.cube ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_2D;
  vci.format = image.format.format;
  // The swizzle is applied to the sampling view only; Vulkan requires attachment views to keep the
  // identity mapping.
  vci.components = image.format.swizzle;
  // Depth images are sampled through their depth.
  const VkImageAspectFlags aspects = (image.format.aspects & VK_IMAGE_ASPECT_DEPTH_BIT)
                                         ? VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT}
                                         : image.format.aspects;
  vci.subresourceRange = {aspects, 0, image.levels, 0, image.layers};
  VkResult r = vkCreateImageView(vk_.device, &vci, nullptr, &image.sampleView);
  if (r != VK_SUCCESS) {
    Fail(r);
    return VK_NULL_HANDLE;
  }
  return image.sampleView;
}

// ---- Rendering ----

VulkanBackend::Attachments VulkanBackend::AttachmentsOf(const DeviceState& state) {
  Attachments a;
  for (Surface* rt : state.renderTargets)
    if (rt) a.colors.push_back(rt);
  a.depth = state.depthStencil;
  return a;
}

HRESULT VulkanBackend::BeginRendering(const Attachments& attachments) {
  // Successive draws to the same targets share one rendering instance. Anything that needs
  // commands outside rendering ends it, and the next call here opens it again.
  if (rendering_ && active_ == attachments) return S_OK;
  EndRendering();
  if (!Recording()) return Error();
  std::vector<VkRenderingAttachmentInfo> colors;
  auto depth = VkInfo<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
  UINT width = ~0u, height = ~0u;
  auto attach = [&](Surface* s, VkRenderingAttachmentInfo* info) -> HRESULT {
    HRESULT hr = UploadIfNewer(*s);
    if (FAILED(hr)) return hr;
    // UploadIfNewer has already resolved the surface, so this lookup finds an existing record
    // rather than adding an empty one.
    Sub& sub = subs_[s];
    if (!sub.image->attachable) return D3DERR_INVALIDCALL;
    *info = VkInfo<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    info->imageView = AttachmentView(sub);
    if (!info->imageView) return Error();
    info->imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    // Rendering is often interrupted by uploads and resumed, so earlier contents must be loaded,
    // not discarded.
    info->loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    info->storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    width = std::min(width, s->width());
    height = std::min(height, s->height());
    return S_OK;
  };
  for (Surface* s : attachments.colors) {
    colors.emplace_back();
    if (HRESULT hr = attach(s, &colors.back()); FAILED(hr)) return hr;
  }
  bool hasDepth = false, hasStencil = false;
  if (attachments.depth) {
    if (HRESULT hr = attach(attachments.depth, &depth); FAILED(hr)) return hr;
    hasDepth = true;
    hasStencil = (subs_[attachments.depth].image->format.aspects & VK_IMAGE_ASPECT_STENCIL_BIT) != 0;
    // The render area follows the colour targets; a larger depth surface is fine.
    if (!attachments.colors.empty()) {
      width = std::min(width, attachments.colors[0]->width());
      height = std::min(height, attachments.colors[0]->height());
    }
  }
  // With colour targets the area is worked out again from them alone: 800 x 600 colour with 1024 x
  // 768 depth renders 800 x 600. The sizes gathered by attach stand only for depth-only rendering.
  if (!attachments.colors.empty()) {
    width = attachments.colors[0]->width();
    height = attachments.colors[0]->height();
    for (Surface* s : attachments.colors) {
      width = std::min(width, s->width());
      height = std::min(height, s->height());
    }
  }
  FullBarrier();
  auto ri = VkInfo<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
  ri.renderArea = {{0, 0}, {width, height}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = static_cast<uint32_t>(colors.size());
  ri.pColorAttachments = colors.data();
  ri.pDepthAttachment = hasDepth ? &depth : nullptr;
  // Depth and stencil share one attachment description, as Vulkan wants the same view for both
  // when both are given.
  ri.pStencilAttachment = hasStencil ? &depth : nullptr;
  vkCmdBeginRendering(cmd_, &ri);
  rendering_ = true;
  active_ = attachments;
  // Marked when rendering begins rather than at each draw, so SyncToMemory reads these surfaces
  // back even if nothing was drawn.
  for (Surface* s : attachments.colors) subs_[s].gpuNewer = true;
  if (attachments.depth) subs_[attachments.depth].gpuNewer = true;
  return S_OK;
}

// Does nothing when no rendering is open, so code about to record copies or barriers can call it
// unconditionally.
void VulkanBackend::EndRendering() {
  if (!rendering_) return;
  vkCmdEndRendering(cmd_);
  rendering_ = false;
  active_ = Attachments();
}

HRESULT VulkanBackend::Clear(const DeviceState& state, const ClearCall& clear) {
  if (FAILED(status_)) return status_;
  Attachments a = AttachmentsOf(state);
  if (a.colors.empty() && !a.depth) return S_OK;
  // vkCmdClearAttachments is valid only inside a rendering instance, so the targets are opened as
  // for a draw.
  if (HRESULT hr = BeginRendering(a); FAILED(hr)) return hr;
  std::vector<VkClearAttachment> what;
  if (clear.flags & D3DCLEAR_TARGET) {
    VkClearAttachment c{};
    c.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    // The colour is packed as 0xAARRGGBB, while Vulkan takes red first: 0xFF336699 becomes 0.2,
    // 0.4, 0.6 with alpha 1.
    c.clearValue.color.float32[0] = static_cast<float>((clear.color >> 16) & 0xFF) / 255.0f;
    c.clearValue.color.float32[1] = static_cast<float>((clear.color >> 8) & 0xFF) / 255.0f;
    c.clearValue.color.float32[2] = static_cast<float>(clear.color & 0xFF) / 255.0f;
    c.clearValue.color.float32[3] = static_cast<float>((clear.color >> 24) & 0xFF) / 255.0f;
    // Indices follow the same packed list that BeginRendering used for its attachments, so both
    // number the targets alike.
    for (uint32_t i = 0; i < a.colors.size(); ++i) {
      c.colorAttachment = i;
      what.push_back(c);
    }
  }
  if (a.depth && (clear.flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) {
    VkClearAttachment c{};
    const VkImageAspectFlags has = subs_[a.depth].image->format.aspects;
    if (clear.flags & D3DCLEAR_ZBUFFER) c.aspectMask |= VK_IMAGE_ASPECT_DEPTH_BIT;
    // A stencil clear on a format without stencil is dropped, and may leave nothing to clear for
    // this attachment.
    if ((clear.flags & D3DCLEAR_STENCIL) && (has & VK_IMAGE_ASPECT_STENCIL_BIT))
      c.aspectMask |= VK_IMAGE_ASPECT_STENCIL_BIT;
    c.clearValue.depthStencil = {clear.z, clear.stencil & 0xFF};
    if (c.aspectMask) what.push_back(c);
  }
  UINT width = ~0u, height = ~0u;
  for (Surface* s : a.colors) {
    width = std::min(width, s->width());
    height = std::min(height, s->height());
  }
  if (a.colors.empty()) {
    width = a.depth->width();
    height = a.depth->height();
  }
  std::vector<VkClearRect> rects;
  // Rectangles are clipped to the smallest colour target. On 640 x 480, (-10, -10, 100, 50)
  // becomes 100 x 50 at the origin, and one starting at x = 700 is dropped. An empty list clears
  // nothing, so a full clear must arrive as a rectangle.
  for (const RECT& r : clear.rects) {
    const LONG left = std::max<LONG>(r.left, 0), top = std::max<LONG>(r.top, 0);
    const LONG right = std::min<LONG>(r.right, static_cast<LONG>(width));
    const LONG bottom = std::min<LONG>(r.bottom, static_cast<LONG>(height));
    if (left >= right || top >= bottom) continue;
    VkClearRect cr{};
    cr.rect = {{left, top}, {static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)}};
    cr.layerCount = 1;
    rects.push_back(cr);
  }
  // Vulkan requires both counts to be above zero.
  if (!what.empty() && !rects.empty())
    vkCmdClearAttachments(cmd_, static_cast<uint32_t>(what.size()), what.data(),
                          static_cast<uint32_t>(rects.size()), rects.data());
  return status_;
}

}  // namespace dmplat::d3d9
