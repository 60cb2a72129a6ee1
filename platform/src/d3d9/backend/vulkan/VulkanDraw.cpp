// Draws: textures and constants of both stages, vertex and index data of the call, the pipeline the states
// select, Direct3D 9's viewport, and the draw itself.
#include <d3dx9math.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "../../Formats.h"
#include "../../Texture.h"
#include "../../VertexSize.h"
#include "AsmTranslate.h"
#include "FixedFunction.h"
#include "VulkanBackend.h"
#include "VulkanContext.h"
#include "VulkanPipelines.h"

namespace dmplat::d3d9 {

namespace {

// Reinterprets the bits, not the number. Direct3D 9 passes float render and sampler states inside
// a DWORD, so 0x3F800000 comes back as 1.0f. Copying the bytes avoids the aliasing rules a pointer
// cast would break.
float AsFloat(DWORD bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// A value with no case here becomes ONE. That includes the two "both" forms, which BlendPair has
// to catch before it calls this. The two CONSTANT_COLOR factors read the blend constants that Draw
// sets from D3DRS_BLENDFACTOR just before drawing.
uint32_t BlendFactor(DWORD b, bool alphaOnly) {
  (void)alphaOnly;
  switch (b) {
    case D3DBLEND_ZERO:
      return VK_BLEND_FACTOR_ZERO;
    case D3DBLEND_ONE:
      return VK_BLEND_FACTOR_ONE;
    case D3DBLEND_SRCCOLOR:
      return VK_BLEND_FACTOR_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR:
      return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA:
      return VK_BLEND_FACTOR_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA:
      return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA:
      return VK_BLEND_FACTOR_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA:
      return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR:
      return VK_BLEND_FACTOR_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR:
      return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT:
      return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR:
      return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR:
      return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    default:
      return VK_BLEND_FACTOR_ONE;
  }
}

// The source and destination factors of a pair, with the two "both" forms that set both at once.
void BlendPair(DWORD src, DWORD dst, uint32_t* vkSrc, uint32_t* vkDst) {
  // Only the source state is checked for the "both" forms, and when one is found dst is ignored.
  if (src == D3DBLEND_BOTHSRCALPHA) {
    *vkSrc = VK_BLEND_FACTOR_SRC_ALPHA;
    *vkDst = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
    *vkSrc = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    *vkDst = VK_BLEND_FACTOR_SRC_ALPHA;
  } else {
    *vkSrc = BlendFactor(src, false);
    *vkDst = BlendFactor(dst, false);
  }
}

// Direct3D 9 numbers its comparison functions, stencil operations and blend operations from 1,
// while Vulkan has the same order from 0. D3DCMP_LESSEQUAL is 4 and becomes 3,
// VK_COMPARE_OP_LESS_OR_EQUAL. Zero or anything above 8 gives the fallback, which is already a
// Vulkan value.
uint32_t Minus1(DWORD v, uint32_t fallback) {
  return v >= 1 && v <= 8 ? v - 1 : fallback;
}

// The values of one constant from the register file into the program's block.
void WriteConstant(const dmx::ConstantInfo& c, const std::array<float, 4>* regs, UINT regCount,
                   std::vector<BYTE>* block) {
  // Writes one 32-bit component in the type the program declares, converting from the float
  // registers. The block grows on demand and gaps are filled with zeros, so constants may arrive
  // in any order of offset.
  auto store = [&](size_t offset, float value) {
    if (offset + 4 > block->size()) block->resize(offset + 4, 0);
    BYTE* at = block->data() + offset;
    if (c.type == D3DXPT_INT) {
      // The limit 2147483520 is the largest float below 2^31. Without the clamp, a larger value
      // would not fit int32_t after rounding. Halves round away from zero, so 2.5 becomes 3.
      const int32_t i =
          static_cast<int32_t>(std::lround(std::max(-2147483520.0f, std::min(2147483520.0f, value))));
      std::memcpy(at, &i, 4);
    } else if (c.type == D3DXPT_BOOL) {
      const uint32_t b = value != 0.0f ? 1u : 0u;
      std::memcpy(at, &b, 4);
    } else {
      std::memcpy(at, &value, 4);
    }
  };
  // Registers past the end of the file read as 0, so a constant table that reaches beyond regCount
  // never reads outside the array.
  auto reg = [&](UINT r, UINT component) { return r < regCount ? regs[r][component] : 0.0f; };
  const bool matrix = c.parameterClass == D3DXPC_MATRIX_ROWS || c.parameterClass == D3DXPC_MATRIX_COLUMNS;
  for (UINT e = 0; e < c.elements; ++e) {
    // Elements are spaced by arrayStride in the block and by RegistersPerElement in the register
    // file. The two steps are independent and must not be swapped.
    const size_t base = static_cast<size_t>(c.bufferOffset) + static_cast<size_t>(e) * c.arrayStride;
    const UINT reg0 = c.registerIndex + e * c.RegistersPerElement();
    if (matrix) {
      // Element (i, j) of the HLSL matrix: row i, column j. The program's matrices keep HLSL rows as
      // columns; "row major" ones therefore store HLSL column j at base + j * matrixStride.
      for (UINT i = 0; i < c.rows; ++i)
        for (UINT j = 0; j < c.columns; ++j) {
          // A column-class matrix holds one HLSL column per register, so element (1, 2) is
          // component 1 of register reg0 + 2. A row-class matrix holds it in component 2 of
          // register reg0 + 1.
          const float v = c.parameterClass == D3DXPC_MATRIX_COLUMNS ? reg(reg0 + j, i) : reg(reg0 + i, j);
          // With a matrixStride of 16, element (1, 2) goes to base + 2 * 16 + 1 * 4 = base + 36
          // when programRowMajor is set, and to base + 1 * 16 + 2 * 4 = base + 24 otherwise.
          const size_t off =
              c.programRowMajor ? base + j * c.matrixStride + i * 4 : base + i * c.matrixStride + j * 4;
          store(off, v);
        }
    } else {
      // Scalars and vectors use a single register per element. A column count of 0 still writes
      // one component, and no more than four are read because a register has four.
      for (UINT j = 0; j < std::max(1u, c.columns) && j < 4; ++j) store(base + j * 4, reg(reg0, j));
    }
  }
}

}  // namespace

// Works in a fixed order: choose programs, upload textures, build the vertex layout and indices,
// copy everything into the stream buffer, begin rendering, then record state and the draw. Copies
// and uploads must stay ahead of BeginRendering. A draw that cannot be expressed is dropped with
// S_OK and usually a message, while device failures return an error code.
HRESULT VulkanBackend::Draw(const DeviceState& state, const DrawCall& call) {
  // A failure held in status_ stops this and later draws before they record anything.
  if (FAILED(status_)) return status_;
  VertexShader* vsObject = state.vertexShader;
  PixelShader* psObject = state.pixelShader;
  const std::vector<D3DVERTEXELEMENT9> elements =
      state.declaration ? state.declaration->elements() : FvfElements(state.fvf);
  // A missing shader is the fixed-function pipeline: a program generated for the states, with its registers.
  std::string fixedWhy;
  // Null has two meanings here: the application bound its own vertex shader, or no program could
  // be generated. The check below tells them apart by testing vsObject as well.
  const FixedProgram* fixedVs =
      vsObject ? nullptr
               : FixedVertexProgram(MakeFixedVertexKey(state, elements, psObject != nullptr), &fixedWhy);
  const FixedProgram* fixedPs = psObject ? nullptr : FixedPixelProgram(MakeFixedPixelKey(state), &fixedWhy);
  if ((!vsObject && !fixedVs) || (!psObject && !fixedPs)) {
    std::fprintf(stderr, "d3d9: a draw was dropped: %s\n", fixedWhy.c_str());
    return S_OK;
  }
  // Assembly shaders run as programs translated from their tokens.
  std::string asmWhy;
  const ShaderProgram* asmVs = vsObject && !vsObject->program().hasSpirv
                                   ? AssemblyProgram(vsObject->serial(), vsObject->tokens(), &asmWhy)
                                   : nullptr;
  const ShaderProgram* asmPs = psObject && !psObject->program().hasSpirv
                                   ? AssemblyProgram(psObject->serial(), psObject->tokens(), &asmWhy)
                                   : nullptr;
  if ((vsObject && !vsObject->program().hasSpirv && !asmVs) ||
      (psObject && !psObject->program().hasSpirv && !asmPs)) {
    // The flag keeps an application that draws with such a shader every frame from flooding
    // stderr. Only the first reason is printed.
    if (!warnedUntranslated_) {
      std::fprintf(stderr, "d3d9: an assembly shader cannot run, its draws draw nothing: %s\n",
                   asmWhy.c_str());
      warnedUntranslated_ = true;
    }
    return S_OK;
  }
  // The translated program has to be tested first: an assembly shader also has a vsObject, but its
  // own program() carries no SPIR-V. The fixed-function program is reached only when no shader is
  // bound, and then the check above has shown it is not null.
  const ShaderProgram& vs = asmVs ? *asmVs : vsObject ? vsObject->program() : fixedVs->program;
  const ShaderProgram& ps = asmPs ? *asmPs : psObject ? psObject->program() : fixedPs->program;
  // Register files made for this draw, index 0 for the vertex stage and 1 for the pixel stage. One
  // left empty means the stage reads its constants from the device state, which is how the
  // constant step below chooses its source.
  std::vector<std::array<float, 4>> fixedRegs[2];
  if (fixedVs) FixedVertexConstants(state, &fixedRegs[0]);
  if (fixedPs) FixedPixelConstants(state, &fixedRegs[1]);
  if (asmVs) AssemblyRegisters(state, *asmVs, &fixedRegs[0]);
  if (asmPs) AssemblyRegisters(state, *asmPs, &fixedRegs[1]);
  const Attachments attachments = AttachmentsOf(state);
  // With no colour attachment there is nothing to draw to, and the next line needs the first one
  // to find the device.
  if (attachments.colors.empty()) return S_OK;
  Device* device = attachments.colors[0]->device();

  // Textures first: their uploads cannot sit inside the rendering.
  struct Bound {
    uint32_t binding;
    VkDescriptorImageInfo image;
  };
  // Kept until the end of the call because the descriptor writes further down point at the image
  // infos stored inside these vectors.
  std::vector<Bound> samplers[2];
  for (int stage = 0; stage < 2; ++stage) {
    const ShaderProgram& p = stage == 0 ? vs : ps;
    for (const dmx::ConstantInfo& c : p.table.constants) {
      if (c.registerSet != D3DXRS_SAMPLER) continue;
      for (UINT e = 0; e < c.registerCount; ++e) {
        const UINT reg = c.registerIndex + e;
        // Pixel samplers use the slot of their own number. Vertex samplers 0 to 3 use slots 17 to
        // 20, so vertex register 2 reads slot 19. The next line skips registers outside those
        // ranges.
        const UINT slot = stage == 0 ? 17 + reg : reg;
        if (slot >= kSamplerSlots || (stage == 0 && reg >= 4) || reg >= kSamplerBindings) continue;
        VkImageView view = VK_NULL_HANDLE;
        TextureRef ref;
        IDirect3DBaseTexture9* t = state.textures[slot];
        if (t && ResolveTexture(t, device, &ref)) {
          // Each face and mip level is brought up to date, not just the top one, since the sampler
          // may read any of them. Resolve then needs only face 0, level 0 to reach the image that
          // is sampled.
          for (UINT f = 0; f < ref.faces; ++f)
            for (UINT l = 0; l < ref.levels; ++l)
              if (HRESULT hr = UploadIfNewer(*ref.level(ref.iface, f, l)); FAILED(hr)) return hr;
          Sub* sub = Resolve(*ref.level(ref.iface, 0, 0));
          if (!sub) return FAILED(status_) ? status_ : lastError_;
          view = SampleView(*sub->image);
        } else {
          // A sampler with no usable texture still needs a valid descriptor, so it reads opaque
          // black. The view's kind must match the shader's sampler type, hence the cube flag.
          view = BlackView(c.type == D3DXPT_SAMPLERCUBE);
        }
        if (!view) return Error();
        const auto& ss = state.samplerStates[slot];
        SamplerKey sk{};
        sk.magFilter = ss[D3DSAMP_MAGFILTER];
        sk.minFilter = ss[D3DSAMP_MINFILTER];
        sk.mipFilter = ss[D3DSAMP_MIPFILTER];
        sk.address[0] = ss[D3DSAMP_ADDRESSU];
        sk.address[1] = ss[D3DSAMP_ADDRESSV];
        sk.address[2] = ss[D3DSAMP_ADDRESSW];
        sk.border = ss[D3DSAMP_BORDERCOLOR];
        sk.lodBias = AsFloat(ss[D3DSAMP_MIPMAPLODBIAS]);
        sk.maxMipLevel = ss[D3DSAMP_MAXMIPLEVEL];
        sk.anisotropy = ss[D3DSAMP_MAXANISOTROPY];
        VkSampler sampler = pipelines_->Sampler(sk);
        if (!sampler) return Fail(VK_ERROR_OUT_OF_DEVICE_MEMORY);
        samplers[stage].push_back(
            {dmx::kFirstSamplerBinding + reg, {sampler, view, VK_IMAGE_LAYOUT_GENERAL}});
      }
    }
  }

  // Vertex input: each vertex-shader input meets the element of its usage and index.
  PipelineKey key;
  // Clears padding as well as fields. Later code relies on the zeros: an unmatched input keeps
  // offset 0, and disabled depth, stencil and blend settings stay 0, so draws that differ only in
  // ignored states get equal keys.
  std::memset(&key, 0, sizeof key);
  UINT streamExtent[kStreams] = {};
  bool streamUsed[kStreams] = {};
  for (const dmx::SemanticEntry& in : vs.semantics) {
    if (in.output || key.attributeCount >= kMaxVertexAttributes) continue;
    const uint32_t a = key.attributeCount++;
    key.attributeLocation[a] = in.location;
    // Starts each input as four floats from the zero buffer. It stays that way if the declaration
    // has no matching element or the element's type has no Vulkan format, so the shader reads
    // zeros instead of an unbound attribute.
    key.attributeBinding[a] = kZeroBinding;
    key.attributeFormat[a] = VK_FORMAT_R32G32B32A32_SFLOAT;
    for (const D3DVERTEXELEMENT9& el : elements)
      if (el.Usage == in.usage && el.UsageIndex == in.usageIndex && el.Stream < kStreams) {
        const VkFormat format = VertexFormat(el.Type);
        if (format == VK_FORMAT_UNDEFINED) break;
        key.attributeBinding[a] = el.Stream;
        key.attributeFormat[a] = format;
        key.attributeOffset[a] = el.Offset;
        streamUsed[el.Stream] = true;
        // The extent is where the furthest used element ends within a vertex. Two floats at offset
        // 12 give 12 + 8 = 20, even if the stride is 32.
        streamExtent[el.Stream] = std::max<UINT>(streamExtent[el.Stream], el.Offset + DeclTypeSize(el.Type));
        break;
      }
  }

  // The vertices the call reaches, and its indices as 32-bit values counted from the first of them.
  UINT first = 0, count = call.vertexCount;
  std::vector<uint32_t> indices;
  bool indexed = call.indexed;
  if (call.indexed) {
    const BYTE* bytes;
    UINT size;
    if (call.userIndices) {
      bytes = static_cast<const BYTE*>(call.userIndices);
      size = call.userIndexFormat == D3DFMT_INDEX32 ? 4 : 2;
    } else {
      size = state.indices->format() == D3DFMT_INDEX32 ? 4 : 2;
      // startIndex applies only to the bound index buffer. Indices passed with the call are read
      // from the start of their pointer.
      bytes = state.indices->bytes() + static_cast<size_t>(call.startIndex) * size;
    }
    indices.resize(call.vertexCount);
    uint32_t low = ~0u, high = 0;
    for (UINT i = 0; i < call.vertexCount; ++i) {
      uint32_t v = 0;
      // Two-byte indices fill the low half of the zeroed value, which relies on a little-endian
      // machine.
      std::memcpy(&v, bytes + static_cast<size_t>(i) * size, size);
      indices[i] = v;
      low = std::min(low, v);
      high = std::max(high, v);
    }
    // Rebasing lets the draw copy only the vertices it reaches. Indices 105, 100, 102 with a base
    // vertex of 10 become 5, 0, 2, with first = 110 and count = 6.
    for (uint32_t& v : indices) v -= low;
    first = static_cast<UINT>(call.baseVertex + static_cast<INT>(low));
    count = high - low + 1;
  }
  // Fans are rewritten as a triangle list. Two primitives without indices give 0, 1, 2, 0, 2, 3.
  // The draw becomes indexed from here on, but the range of vertices to copy does not change.
  if (call.type == D3DPT_TRIANGLEFAN) {
    std::vector<uint32_t> list;
    list.reserve(static_cast<size_t>(call.primitiveCount) * 3);
    for (UINT p = 0; p < call.primitiveCount; ++p) {
      const uint32_t a = indexed ? indices[0] : 0, b = indexed ? indices[p + 1] : p + 1,
                     c = indexed ? indices[p + 2] : p + 2;
      list.insert(list.end(), {a, b, c});
    }
    indices.swap(list);
    indexed = true;
  }
  // Tests call.indexed and not the local flag, because a fan without indices has just been given
  // some and still starts at startVertex.
  if (!call.indexed) first = call.startVertex;

  // Constants: the register file laid out as each program's block, sent again only when it changed.
  std::vector<BYTE> blocks[2];
  for (int stage = 0; stage < 2; ++stage) {
    const ShaderProgram& p = stage == 0 ? vs : ps;
    // Starts with 16 zero bytes so that a program without constants still has a non-empty range to
    // bind; Vulkan does not allow a uniform range of size 0.
    blocks[stage].assign(16, 0);
    for (const dmx::ConstantInfo& c : p.table.constants)
      if (c.registerSet != D3DXRS_SAMPLER && c.bufferOffset >= 0) {
        if (!fixedRegs[stage].empty())
          WriteConstant(c, fixedRegs[stage].data(), static_cast<UINT>(fixedRegs[stage].size()),
                        &blocks[stage]);
        else if (stage == 0)
          WriteConstant(c, state.vsFloat.data(), kVsFloatConsts, &blocks[stage]);
        else
          WriteConstant(c, state.psFloat.data(), kPsFloatConsts, &blocks[stage]);
      }
    // Rounds up to whole 16-byte registers: 20 bytes become (20 + 15) / 16 * 16 = 32.
    blocks[stage].resize((blocks[stage].size() + 15) / 16 * 16, 0);
  }
  const VkDeviceSize uniformAlign =
      std::max<VkDeviceSize>(16, vk_.properties.limits.minUniformBufferOffsetAlignment);
  // An upper bound for all the StreamAlloc calls below, with 16 bytes or uniformAlign added to
  // each piece for alignment. StreamAlloc reports no failure to this code, so anything new that is
  // allocated from the stream must be counted here too.
  VkDeviceSize total = indices.size() * 4 + 16;
  for (UINT s = 0; s < kStreams; ++s)
    if (streamUsed[s]) {
      const UINT stride = call.userVertices ? call.userStride : state.streams[s].stride;
      total += static_cast<VkDeviceSize>(count - 1) * stride + streamExtent[s] + 16;
    }
  for (auto& b : blocks) total += b.size() + uniformAlign;
  if (!StreamReserve(total)) return FAILED(status_) ? status_ : lastError_;
  VkDescriptorBufferInfo constants[2];
  for (int stage = 0; stage < 2; ++stage) {
    ConstantUpload& last = lastConstants_[stage];
    // An earlier copy is reused only if the bytes are equal and it was written in the current
    // submission; its offset means nothing after submissions_ moves on. The test comes after
    // StreamReserve so that it sees the counter as the reservation left it.
    if (last.submission != submissions_ || last.bytes != blocks[stage]) {
      BYTE* to;
      VkDeviceSize offset;
      StreamAlloc(blocks[stage].size(), uniformAlign, &offset, &to);
      std::memcpy(to, blocks[stage].data(), blocks[stage].size());
      last.bytes = blocks[stage];
      last.offset = offset;
      last.submission = submissions_;
    }
    constants[stage] = {stream_.buffer, last.offset, last.bytes.size()};
  }

  VkBuffer vertexBuffers[kStreams + 1];
  VkDeviceSize vertexOffsets[kStreams + 1];
  for (UINT s = 0; s < kStreams; ++s) {
    // Marks the stream as unbound. Binding numbers equal stream numbers, so bindingCount is the
    // highest copied stream plus one and may span gaps; the bind loop at the end skips entries
    // that keep this mark.
    key.bindingStride[s] = ~0u;
    if (!streamUsed[s]) continue;
    const BYTE* data;
    UINT stride;
    if (call.userVertices) {
      // Vertices passed with the call are a single array and feed stream 0 only.
      if (s != 0) continue;
      data = call.userVertices;
      stride = call.userStride;
    } else {
      const StreamBinding& b = state.streams[s];
      if (!b.buffer) continue;
      data = b.buffer->bytes() + b.offset;
      stride = b.stride;
    }
    // The last vertex counts only up to its last used byte, not a full stride. Six vertices of
    // stride 32 and extent 20 take 5 * 32 + 20 = 180 bytes, so a buffer that ends right after the
    // final element is not read past its end.
    const size_t bytes = static_cast<size_t>(count - 1) * stride + streamExtent[s];
    VkDeviceSize offset;
    BYTE* to;
    StreamAlloc(bytes, 16, &offset, &to);
    // The copy begins at vertex `first`, so the draw commands below start from vertex 0.
    std::memcpy(to, data + static_cast<size_t>(first) * stride, bytes);
    key.bindingStride[s] = stride;
    vertexBuffers[s] = stream_.buffer;
    vertexOffsets[s] = offset;
    key.bindingCount = s + 1;
  }
  VkDeviceSize indexOffset = 0;
  if (indexed) {
    BYTE* to;
    StreamAlloc(indices.size() * 4, 16, &indexOffset, &to);
    std::memcpy(to, indices.data(), indices.size() * 4);
  }

  // Comes after the texture uploads, BlackView and the stream copies, since transfers cannot be
  // recorded inside a rendering. The commands from here on belong to it.
  if (HRESULT hr = BeginRendering(attachments); FAILED(hr)) return hr;

  // The pipeline the states select.
  const auto& rs = state.renderStates;
  switch (call.type) {
    case D3DPT_POINTLIST:
      key.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
      break;
    case D3DPT_LINELIST:
      key.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
      break;
    case D3DPT_LINESTRIP:
      key.topology = VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
      break;
    case D3DPT_TRIANGLESTRIP:
      key.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
      break;
    // Takes triangle lists, and fans too, which were turned into lists above.
    default:
      key.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      break;
  }
  key.vertexShader = vsObject ? vsObject->serial() : fixedVs->serial;
  key.pixelShader = psObject ? psObject->serial() : fixedPs->serial;
  key.polygonMode = rs[D3DRS_FILLMODE] == D3DFILL_POINT       ? VK_POLYGON_MODE_POINT
                    : rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? VK_POLYGON_MODE_LINE
                                                              : VK_POLYGON_MODE_FILL;
  // Direct3D 9 culls by winding and Vulkan by facing. This mapping depends on the pipeline
  // treating Direct3D's clockwise triangles as front faces, and the stencil setup below uses back
  // for the counter-clockwise states in the same way.
  key.cullMode = rs[D3DRS_CULLMODE] == D3DCULL_CW    ? VK_CULL_MODE_FRONT_BIT
                 : rs[D3DRS_CULLMODE] == D3DCULL_CCW ? VK_CULL_MODE_BACK_BIT
                                                     : VK_CULL_MODE_NONE;
  const float bias = AsFloat(rs[D3DRS_DEPTHBIAS]), slope = AsFloat(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
  // The key records only whether there is a bias. The amounts are dynamic state set before the
  // draw, so changing them needs no new pipeline.
  key.depthBias = (bias != 0.0f || slope != 0.0f) ? 1 : 0;
  Sub* depthSub = attachments.depth ? &subs_[attachments.depth] : nullptr;
  const bool hasStencil = depthSub && (depthSub->image->format.aspects & VK_IMAGE_ASPECT_STENCIL_BIT);
  if (depthSub) {
    key.depthFormat = depthSub->image->format.format;
    if (hasStencil) key.stencilFormat = depthSub->image->format.format;
    key.depthTest = rs[D3DRS_ZENABLE] != D3DZB_FALSE ? 1 : 0;
    // Depth is written only while the depth test is on, as in Direct3D 9, where turning ZENABLE
    // off stops writes too.
    key.depthWrite = key.depthTest && rs[D3DRS_ZWRITEENABLE] ? 1 : 0;
    key.depthCompare = key.depthTest ? Minus1(rs[D3DRS_ZFUNC], VK_COMPARE_OP_LESS_OR_EQUAL) : 0;
  }
  if (hasStencil && rs[D3DRS_STENCILENABLE]) {
    key.stencilTest = 1;
    // The order is fail, depth fail, pass, function. Invalid operations fall back to 0, keep, and
    // an invalid function to 7, always. Masks and reference are dynamic and stay out of the key.
    const uint32_t front[4] = {Minus1(rs[D3DRS_STENCILFAIL], 0), Minus1(rs[D3DRS_STENCILZFAIL], 0),
                               Minus1(rs[D3DRS_STENCILPASS], 0), Minus1(rs[D3DRS_STENCILFUNC], 7)};
    std::memcpy(key.front, front, sizeof front);
    if (rs[D3DRS_TWOSIDEDSTENCILMODE]) {
      const uint32_t back[4] = {Minus1(rs[D3DRS_CCW_STENCILFAIL], 0), Minus1(rs[D3DRS_CCW_STENCILZFAIL], 0),
                                Minus1(rs[D3DRS_CCW_STENCILPASS], 0), Minus1(rs[D3DRS_CCW_STENCILFUNC], 7)};
      std::memcpy(key.back, back, sizeof back);
    } else {
      // Without two-sided mode both faces follow the one set of states, so the back copy must be
      // filled as well.
      std::memcpy(key.back, front, sizeof front);
    }
  }
  key.colorCount = static_cast<uint32_t>(attachments.colors.size());
  const DWORD writeStates[4] = {D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1, D3DRS_COLORWRITEENABLE2,
                                D3DRS_COLORWRITEENABLE3};
  for (uint32_t i = 0; i < key.colorCount; ++i) {
    key.colorFormats[i] = subs_[attachments.colors[i]].image->format.format;
    // Each target has its own write mask, but the blend states below are shared by them all. The
    // four mask bits have the same meaning in both APIs: red 1, green 2, blue 4, alpha 8.
    key.writeMask[i] = rs[writeStates[i]] & 0xF;
    uint32_t* b = key.blend[i];
    b[0] = rs[D3DRS_ALPHABLENDENABLE] ? 1 : 0;
    // The remaining blend fields stay 0, so changes to unused factors do not select another
    // pipeline.
    if (!b[0]) continue;
    BlendPair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], &b[1], &b[2]);
    b[3] = Minus1(rs[D3DRS_BLENDOP], 0);
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
      BlendPair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], &b[4], &b[5]);
      b[6] = Minus1(rs[D3DRS_BLENDOPALPHA], 0);
    } else {
      // Without separate alpha blending, alpha uses the colour factors and operation.
      b[4] = b[1];
      b[5] = b[2];
      b[6] = b[3];
    }
  }
  // Zero means no alpha test. A function of "always" is treated the same way, as it would reject
  // nothing. The reference value travels in the push constants and so is not part of the key.
  if (rs[D3DRS_ALPHATESTENABLE] && rs[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS)
    key.alphaTest = rs[D3DRS_ALPHAFUNC] >= D3DCMP_NEVER && rs[D3DRS_ALPHAFUNC] <= D3DCMP_GREATEREQUAL
                        ? rs[D3DRS_ALPHAFUNC]
                        : 0;
  key.clipPlanes = rs[D3DRS_CLIPPLANEENABLE] & 0x3F;
  std::string why;
  VkPipeline pipeline = pipelines_->Get(key, vs, ps, &why);
  if (!pipeline) {
    std::fprintf(stderr, "d3d9: a draw was dropped: %s\n", why.c_str());
    return S_OK;
  }

  vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
  for (int stage = 0; stage < 2; ++stage) {
    std::vector<VkWriteDescriptorSet> writes;
    auto w = VkInfo<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    w.dstBinding = dmx::kConstantBinding;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    // The write holds pointers, here to `constants` and below to the entries of `samplers`; both
    // must stay in place until pushDescriptorSet has been called.
    w.pBufferInfo = &constants[stage];
    writes.push_back(w);
    for (const Bound& b : samplers[stage]) {
      auto s = VkInfo<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
      s.dstBinding = b.binding;
      s.descriptorCount = 1;
      s.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      s.pImageInfo = &b.image;
      writes.push_back(s);
    }
    vk_.pushDescriptorSet(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelines_->layout(),
                          static_cast<uint32_t>(stage), static_cast<uint32_t>(writes.size()), writes.data());
  }
  // The clip planes come first, four floats each, and the alpha reference sits at kAlphaRefOffset.
  // Both stages see the whole block.
  BYTE push[kPushBytes] = {};
  std::memcpy(push, state.clipPlanes.data(), kClipPlaneBytes);
  if (fixedVs && key.clipPlanes) {
    // The fixed-function pipeline takes its planes in world space; the shaders clip in clip space, so the
    // planes travel through the inverse transpose of view x projection.
    D3DXMATRIX viewProjection, inverse, inverseTranspose;
    D3DXMatrixMultiply(&viewProjection, reinterpret_cast<const D3DXMATRIX*>(&state.transforms[D3DTS_VIEW]),
                       reinterpret_cast<const D3DXMATRIX*>(&state.transforms[D3DTS_PROJECTION]));
    if (D3DXMatrixInverse(&inverse, nullptr, &viewProjection)) {
      D3DXMatrixTranspose(&inverseTranspose, &inverse);
      for (size_t i = 0; i < state.clipPlanes.size(); ++i) {
        const std::array<float, 4>& w = state.clipPlanes[i];
        const D3DXPLANE world(w[0], w[1], w[2], w[3]);
        D3DXPLANE clip;
        D3DXPlaneTransform(&clip, &world, &inverseTranspose);
        std::memcpy(push + i * 16, &clip, 16);
      }
    }
  }
  // Only the low 8 bits count: 128 becomes 128 / 255, about 0.502.
  const float ref = static_cast<float>(rs[D3DRS_ALPHAREF] & 0xFF) / 255.0f;
  std::memcpy(push + kAlphaRefOffset, &ref, 4);
  vkCmdPushConstants(cmd_, pipelines_->layout(), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                     kPushBytes, push);

  // Direct3D 9 puts pixel centres on integer coordinates: the viewport moves half a pixel. Its y axis points
  // up, so the viewport is flipped.
  const D3DVIEWPORT9& v = state.viewport;
  // For a 640 by 480 viewport at the origin, y starts at 480.5 with height -480. Clip-space y = +1
  // then lands on 240.5 - 240 = 0.5, the top, and y = -1 on 480.5, the bottom.
  VkViewport viewport{static_cast<float>(v.X) + 0.5f,
                      static_cast<float>(v.Y + v.Height) + 0.5f,
                      static_cast<float>(v.Width),
                      -static_cast<float>(v.Height),
                      v.MinZ,
                      v.MaxZ};
  vkCmdSetViewport(cmd_, 0, 1, &viewport);
  // The scissor is the overlap of the viewport, the application's rectangle if enabled, and the
  // smallest colour attachment. A viewport of 0 to 800, a rectangle of 100 to 900 and a target 640
  // wide leave 100 to 640, a width of 540.
  LONG left = static_cast<LONG>(v.X), top = static_cast<LONG>(v.Y);
  LONG right = static_cast<LONG>(v.X + v.Width), bottom = static_cast<LONG>(v.Y + v.Height);
  if (rs[D3DRS_SCISSORTESTENABLE]) {
    left = std::max(left, state.scissor.left);
    top = std::max(top, state.scissor.top);
    right = std::min(right, state.scissor.right);
    bottom = std::min(bottom, state.scissor.bottom);
  }
  UINT width = ~0u, height = ~0u;
  for (Surface* s : attachments.colors) {
    width = std::min(width, s->width());
    height = std::min(height, s->height());
  }
  right = std::min(right, static_cast<LONG>(width));
  bottom = std::min(bottom, static_cast<LONG>(height));
  // Vulkan rejects negative scissor offsets.
  left = std::max<LONG>(left, 0);
  top = std::max<LONG>(top, 0);
  // An empty overlap draws nothing. Leaving here also keeps the unsigned width and height below
  // from wrapping.
  if (right <= left || bottom <= top) return S_OK;
  VkRect2D scissor{{left, top}, {static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)}};
  vkCmdSetScissor(cmd_, 0, 1, &scissor);
  // Direct3D 9 gives the bias as a depth value, while Vulkan counts it in steps of the depth
  // format. A bias of 0.0001 is about 6.6 steps at 16 bits and about 1678 at 24. The slope factor
  // needs no conversion.
  const float depthUnits = key.depthFormat == VK_FORMAT_D16_UNORM ? 65535.0f : 16777215.0f;
  vkCmdSetDepthBias(cmd_, bias * depthUnits, 0.0f, slope);
  const DWORD bf = rs[D3DRS_BLENDFACTOR];
  // D3DRS_BLENDFACTOR is packed as ARGB and Vulkan wants RGBA: 0x80FF0000 becomes 1, 0, 0, 0.502.
  const float constantsRgba[4] = {
      static_cast<float>((bf >> 16) & 0xFF) / 255.0f, static_cast<float>((bf >> 8) & 0xFF) / 255.0f,
      static_cast<float>(bf & 0xFF) / 255.0f, static_cast<float>((bf >> 24) & 0xFF) / 255.0f};
  vkCmdSetBlendConstants(cmd_, constantsRgba);
  vkCmdSetStencilCompareMask(cmd_, VK_STENCIL_FACE_FRONT_AND_BACK, rs[D3DRS_STENCILMASK] & 0xFF);
  vkCmdSetStencilWriteMask(cmd_, VK_STENCIL_FACE_FRONT_AND_BACK, rs[D3DRS_STENCILWRITEMASK] & 0xFF);
  vkCmdSetStencilReference(cmd_, VK_STENCIL_FACE_FRONT_AND_BACK, rs[D3DRS_STENCILREF] & 0xFF);

  // One bind serves all inputs that read zeros, so the loop stops at the first. It is separate
  // from the stream loop because kZeroBinding is not counted in bindingCount.
  for (uint32_t a = 0; a < key.attributeCount; ++a)
    if (key.attributeBinding[a] == kZeroBinding) {
      vertexBuffers[kZeroBinding] = zeros_.buffer;
      vertexOffsets[kZeroBinding] = 0;
      vkCmdBindVertexBuffers(cmd_, kZeroBinding, 1, &vertexBuffers[kZeroBinding],
                             &vertexOffsets[kZeroBinding]);
      break;
    }
  for (UINT s = 0; s < key.bindingCount; ++s)
    if (key.bindingStride[s] != ~0u) vkCmdBindVertexBuffers(cmd_, s, 1, &vertexBuffers[s], &vertexOffsets[s]);
  if (indexed) {
    vkCmdBindIndexBuffer(cmd_, stream_.buffer, indexOffset, VK_INDEX_TYPE_UINT32);
    // First index and vertex offset are both 0: indexOffset already points at this draw's indices,
    // and the indices count from the first copied vertex.
    vkCmdDrawIndexed(cmd_, static_cast<uint32_t>(indices.size()), 1, 0, 0, 0);
  } else {
    vkCmdDraw(cmd_, call.vertexCount, 1, 0, 0);
  }
  // Hands back any failure recorded in status_ while the draw was being built.
  return status_;
}

// Creates a 1 by 1 image on first use and returns its 2D or cube view, which blackTexture_ owns.
// Creation records commands and ends any open rendering, so the first call has to come before
// BeginRendering. Returns null on failure.
VkImageView VulkanBackend::BlackView(bool cube) {
  if (!blackTexture_) {
    auto image = std::make_unique<Image>();
    image->format.format = VK_FORMAT_B8G8R8A8_UNORM;
    // Sampling gives 0, 0, 0, 1 whatever the image stores, so the clear to all zeros below still
    // reads as opaque.
    image->format.swizzle = {VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO,
                             VK_COMPONENT_SWIZZLE_ONE};
    image->width = image->height = 1;
    // Six layers let one image serve both kinds of view: the 2D view covers layer 0 and the cube
    // view covers them all.
    image->layers = 6;
    image->cube = true;
    auto ici = VkInfo<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    ici.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = VK_FORMAT_B8G8R8A8_UNORM;
    ici.extent = {1, 1, 1};
    ici.mipLevels = 1;
    ici.arrayLayers = 6;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    VkResult r = vkCreateImage(vk_.device, &ici, nullptr, &image->image);
    VkMemoryRequirements req{};
    // From here each step runs only if r is still VK_SUCCESS, so the first error skips the rest
    // and reaches the single cleanup below.
    if (r == VK_SUCCESS) vkGetImageMemoryRequirements(vk_.device, image->image, &req);
    uint32_t type = 0;
    // No property flags are asked for, because the image is filled by a clear on the GPU and never
    // mapped.
    if (r == VK_SUCCESS && !vk_.FindMemory(req.memoryTypeBits, 0, &type)) r = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    auto ai = VkInfo<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type;
    if (r == VK_SUCCESS) r = vkAllocateMemory(vk_.device, &ai, nullptr, &image->memory);
    if (r == VK_SUCCESS) r = vkBindImageMemory(vk_.device, image->image, image->memory, 0);
    auto vci = VkInfo<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    vci.image = image->image;
    vci.format = VK_FORMAT_B8G8R8A8_UNORM;
    vci.components = image->format.swizzle;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (r == VK_SUCCESS) r = vkCreateImageView(vk_.device, &vci, nullptr, &image->sampleView);
    vci.viewType = VK_IMAGE_VIEW_TYPE_CUBE;
    vci.subresourceRange.layerCount = 6;
    VkImageView cubeView = VK_NULL_HANDLE;
    if (r == VK_SUCCESS) r = vkCreateImageView(vk_.device, &vci, nullptr, &cubeView);
    // Stored under the key {6, 0}, which the return at the end looks up.
    if (r == VK_SUCCESS) image->attachmentViews[{6, 0}] = cubeView;
    if (r != VK_SUCCESS || !Recording()) {
      DestroyImage(*image);
      if (r != VK_SUCCESS) Fail(r);
      return VK_NULL_HANDLE;
    }
    // vkCmdClearColorImage is not allowed inside a rendering.
    EndRendering();
    auto ib = VkInfo<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    ib.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // The old contents are discarded, which is fine as the clear overwrites all of them. The new
    // image has no earlier use to wait for, hence the empty source access. GENERAL is also the
    // layout Draw names in its descriptors.
    ib.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    ib.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    ib.image = image->image;
    ib.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 6};
    vkCmdPipelineBarrier(cmd_, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &ib);
    VkClearColorValue black{};
    vkCmdClearColorImage(cmd_, image->image, VK_IMAGE_LAYOUT_GENERAL, &black, 1, &ib.subresourceRange);
    // Makes the clear finish before any later draw samples the image.
    FullBarrier();
    // Set only once everything has worked, so a failed attempt leaves it null and the next call
    // tries again.
    blackTexture_ = std::move(image);
  }
  return cube ? blackTexture_->attachmentViews[{6, 0}] : blackTexture_->sampleView;
}

}  // namespace dmplat::d3d9
