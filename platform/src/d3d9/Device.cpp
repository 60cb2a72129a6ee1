// The headless Direct3D 9 device: creation, reset, state, draws.
#include "Device.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Direct3D.h"

namespace dmplat::d3d9 {
namespace {

DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

double D(DWORD v) {
  return static_cast<double>(v);
}
double P(const void* p) {
  return p ? 1.0 : 0.0;
}

const D3DRENDERSTATETYPE kRenderStateList[] = {D3DRS_ZENABLE,
                                               D3DRS_FILLMODE,
                                               D3DRS_SHADEMODE,
                                               D3DRS_ZWRITEENABLE,
                                               D3DRS_ALPHATESTENABLE,
                                               D3DRS_LASTPIXEL,
                                               D3DRS_SRCBLEND,
                                               D3DRS_DESTBLEND,
                                               D3DRS_CULLMODE,
                                               D3DRS_ZFUNC,
                                               D3DRS_ALPHAREF,
                                               D3DRS_ALPHAFUNC,
                                               D3DRS_DITHERENABLE,
                                               D3DRS_ALPHABLENDENABLE,
                                               D3DRS_FOGENABLE,
                                               D3DRS_SPECULARENABLE,
                                               D3DRS_FOGCOLOR,
                                               D3DRS_FOGTABLEMODE,
                                               D3DRS_FOGSTART,
                                               D3DRS_FOGEND,
                                               D3DRS_FOGDENSITY,
                                               D3DRS_RANGEFOGENABLE,
                                               D3DRS_STENCILENABLE,
                                               D3DRS_STENCILFAIL,
                                               D3DRS_STENCILZFAIL,
                                               D3DRS_STENCILPASS,
                                               D3DRS_STENCILFUNC,
                                               D3DRS_STENCILREF,
                                               D3DRS_STENCILMASK,
                                               D3DRS_STENCILWRITEMASK,
                                               D3DRS_TEXTUREFACTOR,
                                               D3DRS_WRAP0,
                                               D3DRS_WRAP1,
                                               D3DRS_WRAP2,
                                               D3DRS_WRAP3,
                                               D3DRS_WRAP4,
                                               D3DRS_WRAP5,
                                               D3DRS_WRAP6,
                                               D3DRS_WRAP7,
                                               D3DRS_CLIPPING,
                                               D3DRS_LIGHTING,
                                               D3DRS_AMBIENT,
                                               D3DRS_FOGVERTEXMODE,
                                               D3DRS_COLORVERTEX,
                                               D3DRS_LOCALVIEWER,
                                               D3DRS_NORMALIZENORMALS,
                                               D3DRS_DIFFUSEMATERIALSOURCE,
                                               D3DRS_SPECULARMATERIALSOURCE,
                                               D3DRS_AMBIENTMATERIALSOURCE,
                                               D3DRS_EMISSIVEMATERIALSOURCE,
                                               D3DRS_VERTEXBLEND,
                                               D3DRS_CLIPPLANEENABLE,
                                               D3DRS_POINTSIZE,
                                               D3DRS_POINTSIZE_MIN,
                                               D3DRS_POINTSPRITEENABLE,
                                               D3DRS_POINTSCALEENABLE,
                                               D3DRS_POINTSCALE_A,
                                               D3DRS_POINTSCALE_B,
                                               D3DRS_POINTSCALE_C,
                                               D3DRS_MULTISAMPLEANTIALIAS,
                                               D3DRS_MULTISAMPLEMASK,
                                               D3DRS_PATCHEDGESTYLE,
                                               D3DRS_DEBUGMONITORTOKEN,
                                               D3DRS_POINTSIZE_MAX,
                                               D3DRS_INDEXEDVERTEXBLENDENABLE,
                                               D3DRS_COLORWRITEENABLE,
                                               D3DRS_TWEENFACTOR,
                                               D3DRS_BLENDOP,
                                               D3DRS_POSITIONDEGREE,
                                               D3DRS_NORMALDEGREE,
                                               D3DRS_SCISSORTESTENABLE,
                                               D3DRS_SLOPESCALEDEPTHBIAS,
                                               D3DRS_ANTIALIASEDLINEENABLE,
                                               D3DRS_MINTESSELLATIONLEVEL,
                                               D3DRS_MAXTESSELLATIONLEVEL,
                                               D3DRS_ADAPTIVETESS_X,
                                               D3DRS_ADAPTIVETESS_Y,
                                               D3DRS_ADAPTIVETESS_Z,
                                               D3DRS_ADAPTIVETESS_W,
                                               D3DRS_ENABLEADAPTIVETESSELLATION,
                                               D3DRS_TWOSIDEDSTENCILMODE,
                                               D3DRS_CCW_STENCILFAIL,
                                               D3DRS_CCW_STENCILZFAIL,
                                               D3DRS_CCW_STENCILPASS,
                                               D3DRS_CCW_STENCILFUNC,
                                               D3DRS_COLORWRITEENABLE1,
                                               D3DRS_COLORWRITEENABLE2,
                                               D3DRS_COLORWRITEENABLE3,
                                               D3DRS_BLENDFACTOR,
                                               D3DRS_SRGBWRITEENABLE,
                                               D3DRS_DEPTHBIAS,
                                               D3DRS_WRAP8,
                                               D3DRS_WRAP9,
                                               D3DRS_WRAP10,
                                               D3DRS_WRAP11,
                                               D3DRS_WRAP12,
                                               D3DRS_WRAP13,
                                               D3DRS_WRAP14,
                                               D3DRS_WRAP15,
                                               D3DRS_SEPARATEALPHABLENDENABLE,
                                               D3DRS_SRCBLENDALPHA,
                                               D3DRS_DESTBLENDALPHA,
                                               D3DRS_BLENDOPALPHA};

struct KnownStates {
  bool render[kRenderStates] = {};
  KnownStates() {
    for (D3DRENDERSTATETYPE s : kRenderStateList) render[s] = true;
  }
};
const KnownStates& Known() {
  static const KnownStates k;
  return k;
}

bool StageStateKnown(DWORD t) {
  return (t >= 1 && t <= 11) || t == 22 || t == 23 || t == 24 || t == 26 || t == 27 || t == 28 || t == 32;
}

// Sampler numbers to slots: 0-15, D3DDMAPSAMPLER, D3DVERTEXTEXTURESAMPLER0-3.
bool SamplerSlot(DWORD sampler, UINT* slot) {
  if (sampler < 16) {
    *slot = sampler;
    return true;
  }
  if (sampler >= D3DDMAPSAMPLER && sampler <= D3DVERTEXTEXTURESAMPLER3) {
    *slot = 16 + (sampler - D3DDMAPSAMPLER);
    return true;
  }
  return false;
}

bool TransformKnown(DWORD t) {
  return t == D3DTS_VIEW || t == D3DTS_PROJECTION || (t >= 16 && t <= 23) || (t >= 256 && t < 512);
}

D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

UINT VerticesFor(D3DPRIMITIVETYPE type, UINT count, bool* ok) {
  *ok = true;
  switch (type) {
    case D3DPT_POINTLIST:
      return count;
    case D3DPT_LINELIST:
      return count * 2;
    case D3DPT_LINESTRIP:
      return count + 1;
    case D3DPT_TRIANGLELIST:
      return count * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      return count + 2;
    default:
      *ok = false;
      return 0;
  }
}

}  // namespace

// ---- Creation and lifetime ----

Device::Device(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior)
    : d3d_(d3d), adapter_(adapter), type_(type), focus_(focus), behavior_(behavior) {
  d3d_->AddRef();
  state_.softwareVertexProcessing = (behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ? TRUE : FALSE;
  RegisterDevice(this);
}

Device::~Device() {
  destroying_ = true;
  UnbindAll();
  DestroyImplicit();
  // Objects whose last reference went while they were bound died in UnbindAll; nothing else can remain.
  UnregisterDevice(this);
  d3d_->Release();
}

HRESULT Device::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDirect3DDevice9) {
    *ppv = static_cast<IDirect3DDevice9*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG Device::AddRef() {
  return static_cast<ULONG>(++refs_);
}

ULONG Device::Release() {
  if (refs_ <= 0) return 0;
  LONG left = --refs_;
  if (left == 0 && !destroying_) delete this;
  return static_cast<ULONG>(left);
}

D3DCAPS9 Device::Caps() const {
  D3DCAPS9 caps{};
  CopyAdapterCaps(adapter_, &caps);
  caps.DeviceType = type_;
  caps.AdapterOrdinal = adapter_;
  return caps;
}

UINT Device::DepthChains() const {
  const D3DCAPS9* caps = AdapterCaps(adapter_);
  if (!(behavior_ & D3DCREATE_ADAPTERGROUP_DEVICE) || !caps) return 1;
  return std::max(1u, caps->NumberOfAdaptersInGroup);
}

HRESULT Device::CompleteParams(D3DPRESENT_PARAMETERS* pp, bool forSwapChain) const {
  D3D9AdapterConfig a;
  if (!AdapterConfig(adapter_, &a)) return D3DERR_INVALIDCALL;
  if (pp->SwapEffect < D3DSWAPEFFECT_DISCARD || pp->SwapEffect > D3DSWAPEFFECT_COPY)
    return D3DERR_INVALIDCALL;
  if (pp->BackBufferCount > D3DPRESENT_BACK_BUFFERS_MAX) return D3DERR_INVALIDCALL;
  if (pp->SwapEffect == D3DSWAPEFFECT_COPY && pp->BackBufferCount > 1) return D3DERR_INVALIDCALL;
  if (pp->BackBufferCount == 0) pp->BackBufferCount = 1;
  if (pp->Windowed) {
    if (pp->FullScreen_RefreshRateInHz != 0) return D3DERR_INVALIDCALL;
    if (pp->BackBufferFormat == D3DFMT_UNKNOWN) pp->BackBufferFormat = a.desktopMode.Format;
    // Without a window to measure, a zero size takes the desktop's.
    if (pp->BackBufferWidth == 0) pp->BackBufferWidth = a.desktopMode.Width;
    if (pp->BackBufferHeight == 0) pp->BackBufferHeight = a.desktopMode.Height;
    if (d3d_->CheckDeviceType(adapter_, type_, a.desktopMode.Format, pp->BackBufferFormat, TRUE) != D3D_OK)
      return D3DERR_INVALIDCALL;
    const UINT interval = pp->PresentationInterval;
    if (interval != D3DPRESENT_INTERVAL_DEFAULT && interval != D3DPRESENT_INTERVAL_ONE &&
        interval != D3DPRESENT_INTERVAL_IMMEDIATE)
      return D3DERR_INVALIDCALL;
  } else {
    if (forSwapChain) return D3DERR_INVALIDCALL;
    D3DFORMAT display = pp->BackBufferFormat == D3DFMT_A8R8G8B8   ? D3DFMT_X8R8G8B8
                        : pp->BackBufferFormat == D3DFMT_A1R5G5B5 ? D3DFMT_X1R5G5B5
                                                                  : pp->BackBufferFormat;
    bool found = false;
    for (const D3DDISPLAYMODE& m : a.modes)
      if (m.Format == display && m.Width == pp->BackBufferWidth && m.Height == pp->BackBufferHeight &&
          (pp->FullScreen_RefreshRateInHz == 0 || m.RefreshRate == pp->FullScreen_RefreshRateInHz))
        found = true;
    if (!found) return D3DERR_INVALIDCALL;
    const UINT interval = pp->PresentationInterval;
    if (interval != D3DPRESENT_INTERVAL_DEFAULT && !(interval & a.caps.PresentationIntervals))
      return D3DERR_INVALIDCALL;
  }
  if (pp->MultiSampleType != D3DMULTISAMPLE_NONE) {
    if (pp->SwapEffect != D3DSWAPEFFECT_DISCARD) return D3DERR_INVALIDCALL;
    if (pp->Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) return D3DERR_INVALIDCALL;
    if (CheckMultiSample(adapter_, pp->BackBufferFormat, pp->MultiSampleType, pp->MultiSampleQuality) !=
        D3D_OK)
      return D3DERR_INVALIDCALL;
  } else if (pp->MultiSampleQuality != 0) {
    return D3DERR_INVALIDCALL;
  }
  if (pp->EnableAutoDepthStencil && !forSwapChain) {
    if (CheckDepthMatch(adapter_, pp->BackBufferFormat, pp->AutoDepthStencilFormat) != D3D_OK)
      return D3DERR_INVALIDCALL;
  }
  const UINT maxSide = 16384;
  if (pp->BackBufferWidth > maxSide || pp->BackBufferHeight > maxSide) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT Device::BuildImplicit(D3DPRESENT_PARAMETERS* pp) {
  const UINT chains = DepthChains();
  for (UINT i = 0; i < chains; ++i) {
    HRESULT hr = CompleteParams(&pp[i], false);
    if (FAILED(hr)) return hr;
  }
  for (UINT i = 0; i < chains; ++i) implicit_.push_back(new SwapChain(this, true, adapter_ + i, pp[i]));
  if (pp[0].EnableAutoDepthStencil)
    autoDepth_ =
        new Surface(this, true, pp[0].BackBufferWidth, pp[0].BackBufferHeight, pp[0].AutoDepthStencilFormat,
                    D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, pp[0].MultiSampleType, pp[0].MultiSampleQuality,
                    GetFormatInfo(pp[0].AutoDepthStencilFormat).lockableDepth);
  return D3D_OK;
}

void Device::DestroyImplicit() {
  for (SwapChain* c : implicit_) c->DestroyOwned();
  implicit_.clear();
  if (autoDepth_) autoDepth_->DestroyOwned();
  autoDepth_ = nullptr;
}

HRESULT Device::Init(D3DPRESENT_PARAMETERS* pp) {
  HRESULT hr = BuildImplicit(pp);
  if (FAILED(hr)) return hr;
  SetDefaults();
  return D3D_OK;
}

void Device::BindSlot(Object* newObject, Object* oldObject) {
  if (newObject) newObject->Bind();
  if (oldObject) oldObject->Unbind();
}

void Device::UnbindAll() {
  DeviceState& s = state_;
  for (auto& t : s.textures) {
    TextureRef ref;
    IDirect3DBaseTexture9* old = t;
    t = nullptr;
    if (old && ResolveTexture(old, this, &ref)) ref.object->Unbind();
  }
  for (auto& st : s.streams) {
    VertexBuffer* old = st.buffer;
    st = StreamBinding{};
    if (old) old->Unbind();
  }
  auto drop = [](auto*& p) {
    auto* old = p;
    p = nullptr;
    if (old) old->Unbind();
  };
  drop(s.indices);
  drop(s.declaration);
  drop(s.vertexShader);
  drop(s.pixelShader);
  for (auto& rt : s.renderTargets) drop(rt);
  drop(s.depthStencil);
}

void Device::SetDefaults() {
  DeviceState& s = state_;
  s.renderStates.fill(0);
  auto& rs = s.renderStates;
  rs[D3DRS_ZENABLE] = autoDepth_ ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_FOGSTART] = FloatBits(0.0f);
  rs[D3DRS_FOGEND] = FloatBits(1.0f);
  rs[D3DRS_FOGDENSITY] = FloatBits(1.0f);
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_POINTSIZE] = FloatBits(1.0f);
  rs[D3DRS_POINTSIZE_MIN] = FloatBits(1.0f);
  rs[D3DRS_POINTSCALE_A] = FloatBits(1.0f);
  rs[D3DRS_POINTSCALE_B] = FloatBits(0.0f);
  rs[D3DRS_POINTSCALE_C] = FloatBits(0.0f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
  rs[D3DRS_DEBUGMONITORTOKEN] = 0xBAADCAFE;
  rs[D3DRS_POINTSIZE_MAX] = FloatBits(64.0f);
  rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] =
      rs[D3DRS_COLORWRITEENABLE3] = 0x0000000F;
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_POSITIONDEGREE] = D3DDEGREE_CUBIC;
  rs[D3DRS_NORMALDEGREE] = D3DDEGREE_LINEAR;
  rs[D3DRS_MINTESSELLATIONLEVEL] = FloatBits(1.0f);
  rs[D3DRS_MAXTESSELLATIONLEVEL] = FloatBits(1.0f);
  rs[D3DRS_ADAPTIVETESS_Z] = FloatBits(1.0f);
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

  for (UINT stage = 0; stage < kStages; ++stage) {
    auto& t = s.stageStates[stage];
    t.fill(0);
    t[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    t[D3DTSS_TEXCOORDINDEX] = stage;
    t[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
    t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  for (auto& sm : s.samplerStates) {
    sm.fill(0);
    sm[D3DSAMP_ADDRESSU] = sm[D3DSAMP_ADDRESSV] = sm[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    sm[D3DSAMP_MAGFILTER] = sm[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    sm[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    sm[D3DSAMP_MAXANISOTROPY] = 1;
  }
  s.transforms.fill(Identity());
  s.lights.clear();
  s.material = D3DMATERIAL9{};
  for (auto& p : s.clipPlanes) p.fill(0.0f);
  for (auto& c : s.vsFloat) c.fill(0.0f);
  for (auto& c : s.vsInt) c.fill(0);
  s.vsBool.fill(FALSE);
  for (auto& c : s.psFloat) c.fill(0.0f);
  for (auto& c : s.psInt) c.fill(0);
  s.psBool.fill(FALSE);
  s.fvf = 0;
  s.nPatchSegments = 0.0f;
  Surface* back = implicit_.empty() ? nullptr : implicit_[0]->backBuffer(0);
  if (back) {
    s.renderTargets[0] = back;
    back->Bind();
    s.viewport = {0, 0, back->width(), back->height(), 0.0f, 1.0f};
    s.scissor = {0, 0, static_cast<LONG>(back->width()), static_cast<LONG>(back->height())};
  }
  if (autoDepth_) {
    s.depthStencil = autoDepth_;
    autoDepth_->Bind();
  }
}

void Device::Untrack(Object* object) {
  auto it = std::find(objects_.begin(), objects_.end(), object);
  if (it != objects_.end()) {
    *it = objects_.back();
    objects_.pop_back();
  }
}

LONG Device::LiveObjects() const {
  LONG n = 0;
  for (const Object* o : objects_)
    if (!o->deviceOwned()) ++n;
  return n;
}

UINT64 Device::DefaultPoolBytes() const {
  UINT64 total = 0;
  for (const Object* o : objects_) total += o->DefaultPoolBytes();
  return total;
}

HRESULT Device::TakeCreateFault() {
  HRESULT hr = failCreate_;
  failCreate_ = S_OK;
  return hr;
}

HRESULT Device::TakeLockFault() {
  HRESULT hr = failLock_;
  failLock_ = S_OK;
  return hr;
}

void Device::RecordSlow(const char* name, std::initializer_list<double> args, const char* text) {
  D3D9Call call;
  call.name = name;
  call.args.assign(args.begin(), args.end());
  if (text) call.text = text;
  calls_.push_back(std::move(call));
}

void Device::Lose(UINT checks) {
  coop_ = Coop::Lost;
  lostChecks_ = std::max(1u, checks);
}

SwapChain* Device::Chain(UINT i) {
  if (i < implicit_.size()) return implicit_[i];
  return nullptr;
}

template <class T, class I>
T* Device::Own(I* iface) const {
  if (!iface) return nullptr;
  T* object = dynamic_cast<T*>(iface);
  return object && object->device() == this ? object : nullptr;
}

Surface* Device::SurfaceOf(IDirect3DSurface9* surface) const {
  return Own<Surface>(surface);
}

// ---- Cooperative level, memory, information ----

HRESULT Device::TestCooperativeLevelQuiet() const {
  if (coop_ == Coop::Lost) return D3DERR_DEVICELOST;
  if (coop_ == Coop::NotReset) return D3DERR_DEVICENOTRESET;
  return D3D_OK;
}

HRESULT Device::TestCooperativeLevel() {
  Record("TestCooperativeLevel", {});
  if (coop_ == Coop::Lost) {
    if (--lostChecks_ == 0) coop_ = Coop::NotReset;
    return D3DERR_DEVICELOST;
  }
  return TestCooperativeLevelQuiet();
}

UINT Device::GetAvailableTextureMem() {
  Record("GetAvailableTextureMem", {});
  D3D9AdapterConfig a;
  if (!AdapterConfig(adapter_, &a)) return 0;
  const UINT64 used = DefaultPoolBytes();
  const UINT64 free = used >= a.availableTextureMem ? 0 : a.availableTextureMem - used;
  return static_cast<UINT>(free &
                           ~static_cast<UINT64>((1u << 20) - 1));  // whole megabytes, as drivers report
}

HRESULT Device::EvictManagedResources() {
  Record("EvictManagedResources", {});
  return D3D_OK;
}

HRESULT Device::GetDirect3D(IDirect3D9** ppD3D9) {
  if (!ppD3D9) return D3DERR_INVALIDCALL;
  d3d_->AddRef();
  *ppD3D9 = d3d_;
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* pCaps) {
  Record("GetDeviceCaps", {});
  if (!pCaps) return D3DERR_INVALIDCALL;
  *pCaps = Caps();
  return D3D_OK;
}

HRESULT Device::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) {
  Record("GetDisplayMode", {D(iSwapChain)});
  SwapChain* c = Chain(iSwapChain);
  if (!c || !pMode) return D3DERR_INVALIDCALL;
  return c->GetDisplayMode(pMode);
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) {
  if (!pParameters) return D3DERR_INVALIDCALL;
  *pParameters = {adapter_, type_, focus_, behavior_};
  return D3D_OK;
}

HRESULT Device::SetCursorProperties(UINT XHotSpot, UINT YHotSpot, IDirect3DSurface9* pCursorBitmap) {
  Record("SetCursorProperties", {D(XHotSpot), D(YHotSpot), P(pCursorBitmap)});
  Surface* s = SurfaceOf(pCursorBitmap);
  if (!s || s->format() != D3DFMT_A8R8G8B8) return D3DERR_INVALIDCALL;
  if (XHotSpot >= s->width() || YHotSpot >= s->height()) return D3DERR_INVALIDCALL;
  D3DDISPLAYMODE mode;
  implicit_[0]->GetDisplayMode(&mode);
  if (s->width() > mode.Width || s->height() > mode.Height) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

void Device::SetCursorPosition(int X, int Y, DWORD Flags) {
  Record("SetCursorPosition", {static_cast<double>(X), static_cast<double>(Y), D(Flags)});
}

BOOL Device::ShowCursor(BOOL bShow) {
  Record("ShowCursor", {static_cast<double>(bShow)});
  BOOL old = cursorVisible_ ? TRUE : FALSE;
  cursorVisible_ = bShow != FALSE;
  return old;
}

// ---- Swap chains, reset, present ----

HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** ppSwapChain) {
  Record("CreateAdditionalSwapChain", {});
  if (!pp || !ppSwapChain) return D3DERR_INVALIDCALL;
  *ppSwapChain = nullptr;
  if (!implicit_[0]->params().Windowed) return D3DERR_INVALIDCALL;  // full-screen devices have only theirs
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  HRESULT hr = CompleteParams(pp, true);
  if (FAILED(hr)) return hr;
  *ppSwapChain = new SwapChain(this, false, adapter_, *pp);
  return D3D_OK;
}

HRESULT Device::GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** ppSwapChain) {
  Record("GetSwapChain", {D(iSwapChain)});
  if (!ppSwapChain) return D3DERR_INVALIDCALL;
  *ppSwapChain = nullptr;
  SwapChain* c = Chain(iSwapChain);
  if (!c) return D3DERR_INVALIDCALL;
  c->AddRef();
  *ppSwapChain = c;
  return D3D_OK;
}

UINT Device::GetNumberOfSwapChains() {
  return static_cast<UINT>(implicit_.size());
}

HRESULT Device::Reset(D3DPRESENT_PARAMETERS* pp) {
  Record("Reset", {});
  if (!pp) return D3DERR_INVALIDCALL;
  if (coop_ == Coop::Lost) return D3DERR_DEVICELOST;
  auto fail = [this](HRESULT hr) {
    coop_ = Coop::NotReset;
    return hr;
  };
  if (inScene_) return fail(D3DERR_INVALIDCALL);
  for (const Object* o : objects_)
    if (o->BlocksReset() && (o->PublicRefs() > 0)) return fail(D3DERR_INVALIDCALL);
  for (const SwapChain* c : implicit_)
    if (c->BackBuffersReferenced()) return fail(D3DERR_INVALIDCALL);
  std::vector<D3DPRESENT_PARAMETERS> params(pp, pp + DepthChains());
  for (auto& p : params)
    if (FAILED(CompleteParams(&p, false))) return fail(D3DERR_INVALIDCALL);
  if (failReset_ != S_OK) {
    HRESULT hr = failReset_;
    failReset_ = S_OK;
    return fail(hr);
  }
  UnbindAll();
  DestroyImplicit();
  BuildImplicit(params.data());
  std::copy(params.begin(), params.end(), pp);
  SetDefaults();
  coop_ = Coop::Ok;
  ++stats_.resets;
  return D3D_OK;
}

void Device::OnPresent() {
  ++stats_.presents;
  stats_.drawCallsInFrame = 0;
}

HRESULT Device::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                        const RGNDATA* pDirtyRegion) {
  Record("Present", {P(pSourceRect), P(pDestRect)});
  const bool was = recording_;
  recording_ = false;  // the swap chain's own record would repeat this call
  HRESULT hr = implicit_[0]->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion, 0);
  recording_ = was;
  return hr;
}

HRESULT Device::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                              IDirect3DSurface9** ppBackBuffer) {
  Record("GetBackBuffer", {D(iSwapChain), D(iBackBuffer), D(Type)});
  SwapChain* c = Chain(iSwapChain);
  if (!c) {
    if (ppBackBuffer) *ppBackBuffer = nullptr;
    return D3DERR_INVALIDCALL;
  }
  return c->GetBackBuffer(iBackBuffer, Type, ppBackBuffer);
}

HRESULT Device::GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) {
  SwapChain* c = Chain(iSwapChain);
  if (!c) return D3DERR_INVALIDCALL;
  return c->GetRasterStatus(pRasterStatus);
}

HRESULT Device::SetDialogBoxMode(BOOL bEnableDialogs) {
  Record("SetDialogBoxMode", {static_cast<double>(bEnableDialogs)});
  if (bEnableDialogs && !(implicit_[0]->params().Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) &&
      !implicit_[0]->params().Windowed)
    return D3DERR_INVALIDCALL;
  return D3D_OK;
}

void Device::SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) {
  Record("SetGammaRamp", {D(iSwapChain), D(Flags)});
  SwapChain* c = Chain(iSwapChain);
  if (c && pRamp) c->gamma() = *pRamp;
}

void Device::GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) {
  Record("GetGammaRamp", {D(iSwapChain)});
  SwapChain* c = Chain(iSwapChain);
  if (c && pRamp) *pRamp = c->gamma();
}

// ---- Resource creation ----

namespace {
UINT FullChain(UINT w, UINT h) {
  UINT levels = 1;
  while (w > 1 || h > 1) {
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
    ++levels;
  }
  return levels;
}
bool Pow2(UINT v) {
  return v && !(v & (v - 1));
}
}  // namespace

HRESULT Device::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                              D3DPOOL Pool, IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) {
  Record("CreateTexture", {D(Width), D(Height), D(Levels), D(Usage), D(Format), D(Pool)});
  if (!ppTexture || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppTexture = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  const D3DCAPS9 caps = Caps();
  if (Width == 0 || Height == 0 || Width > caps.MaxTextureWidth || Height > caps.MaxTextureHeight)
    return D3DERR_INVALIDCALL;
  if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) &&
      (!Pow2(Width) || !Pow2(Height)))
    return D3DERR_INVALIDCALL;
  if ((caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) && Width != Height) return D3DERR_INVALIDCALL;
  if (Pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if ((Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && Pool != D3DPOOL_DEFAULT)
    return D3DERR_INVALIDCALL;
  if ((Usage & D3DUSAGE_DYNAMIC) && Pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if ((Usage & D3DUSAGE_DYNAMIC) && (Usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  const UINT full = FullChain(Width, Height);
  if (Usage & D3DUSAGE_AUTOGENMIPMAP) {
    if (Levels > 1) return D3DERR_INVALIDCALL;
    Levels = 1;
  }
  if (Levels == 0) Levels = full;
  if (Levels > full) return D3DERR_INVALIDCALL;
  if (Pool == D3DPOOL_SCRATCH) {
    if (!KnownFormat(Format)) return D3DERR_INVALIDCALL;
  } else if (CheckFormat(adapter_, Usage & ~D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, Format) != D3D_OK) {
    return D3DERR_INVALIDCALL;
  }
  *ppTexture = new Texture(this, Width, Height, Levels, Usage, Format, Pool);
  return D3D_OK;
}

HRESULT Device::CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) {
  Record("CreateCubeTexture", {D(EdgeLength), D(Levels), D(Usage), D(Format), D(Pool)});
  if (!ppCubeTexture || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppCubeTexture = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  const D3DCAPS9 caps = Caps();
  if (!(caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP)) return D3DERR_INVALIDCALL;
  if (EdgeLength == 0 || EdgeLength > caps.MaxTextureWidth) return D3DERR_INVALIDCALL;
  if ((caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP_POW2) && !Pow2(EdgeLength)) return D3DERR_INVALIDCALL;
  if (Pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if ((Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && Pool != D3DPOOL_DEFAULT)
    return D3DERR_INVALIDCALL;
  if ((Usage & D3DUSAGE_DYNAMIC) && Pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  const UINT full = FullChain(EdgeLength, EdgeLength);
  if (Usage & D3DUSAGE_AUTOGENMIPMAP) {
    if (Levels > 1) return D3DERR_INVALIDCALL;
    Levels = 1;
  }
  if (Levels == 0) Levels = (caps.TextureCaps & D3DPTEXTURECAPS_MIPCUBEMAP) ? full : 1;
  if (Levels > full) return D3DERR_INVALIDCALL;
  if (Pool == D3DPOOL_SCRATCH) {
    if (!KnownFormat(Format)) return D3DERR_INVALIDCALL;
  } else if (CheckFormat(adapter_, Usage & ~D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_CUBETEXTURE, Format) != D3D_OK) {
    return D3DERR_INVALIDCALL;
  }
  *ppCubeTexture = new CubeTexture(this, EdgeLength, Levels, Usage, Format, Pool);
  return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                   IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) {
  Record("CreateVertexBuffer", {D(Length), D(Usage), D(FVF), D(Pool)});
  if (!ppVertexBuffer || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppVertexBuffer = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  if (Pool > D3DPOOL_SCRATCH || Pool == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if (Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_AUTOGENMIPMAP))
    return D3DERR_INVALIDCALL;
  if ((Usage & D3DUSAGE_DYNAMIC) && Pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if (Length == 0 || (FVF && Length < FvfVertexSize(FVF))) return D3DERR_INVALIDCALL;
  *ppVertexBuffer = new VertexBuffer(this, Length, Usage, FVF, Pool);
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) {
  Record("CreateIndexBuffer", {D(Length), D(Usage), D(Format), D(Pool)});
  if (!ppIndexBuffer || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppIndexBuffer = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  if (Pool >= D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if (Format != D3DFMT_INDEX16 && Format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
  if (Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_AUTOGENMIPMAP))
    return D3DERR_INVALIDCALL;
  if ((Usage & D3DUSAGE_DYNAMIC) && Pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  if (Length < (Format == D3DFMT_INDEX16 ? 2u : 4u)) return D3DERR_INVALIDCALL;
  *ppIndexBuffer = new IndexBuffer(this, Length, Usage, Format, Pool);
  return D3D_OK;
}

HRESULT Device::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                   DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                                   HANDLE* pSharedHandle) {
  Record("CreateRenderTarget", {D(Width), D(Height), D(Format), D(MultiSample), D(MultisampleQuality),
                                static_cast<double>(Lockable)});
  if (!ppSurface || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppSurface = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  if (Width == 0 || Height == 0 || Width > 16384 || Height > 16384) return D3DERR_INVALIDCALL;
  if (CheckFormat(adapter_, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, Format) != D3D_OK)
    return D3DERR_INVALIDCALL;
  if (CheckMultiSample(adapter_, Format, MultiSample, MultisampleQuality) != D3D_OK)
    return D3DERR_INVALIDCALL;
  if (Lockable && MultiSample != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
  *ppSurface = new Surface(this, false, Width, Height, Format, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET,
                           MultiSample, MultisampleQuality, Lockable != FALSE);
  return D3D_OK;
}

HRESULT Device::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                          D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                          BOOL Discard, IDirect3DSurface9** ppSurface,
                                          HANDLE* pSharedHandle) {
  Record("CreateDepthStencilSurface", {D(Width), D(Height), D(Format), D(MultiSample), D(MultisampleQuality),
                                       static_cast<double>(Discard)});
  if (!ppSurface || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppSurface = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  if (Width == 0 || Height == 0 || Width > 16384 || Height > 16384) return D3DERR_INVALIDCALL;
  if (CheckFormat(adapter_, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, Format) != D3D_OK)
    return D3DERR_INVALIDCALL;
  if (CheckMultiSample(adapter_, Format, MultiSample, MultisampleQuality) != D3D_OK)
    return D3DERR_INVALIDCALL;
  *ppSurface = new Surface(this, false, Width, Height, Format, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL,
                           MultiSample, MultisampleQuality, GetFormatInfo(Format).lockableDepth);
  return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                            IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) {
  Record("CreateOffscreenPlainSurface", {D(Width), D(Height), D(Format), D(Pool)});
  if (!ppSurface || pSharedHandle) return D3DERR_INVALIDCALL;
  *ppSurface = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  if (Width == 0 || Height == 0 || Width > 16384 || Height > 16384) return D3DERR_INVALIDCALL;
  if (Pool == D3DPOOL_MANAGED || Pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  if (GetFormatInfo(Format).depth) return D3DERR_INVALIDCALL;
  if (Pool == D3DPOOL_SCRATCH) {
    if (!KnownFormat(Format)) return D3DERR_INVALIDCALL;
  } else if (CheckFormat(adapter_, 0, D3DRTYPE_SURFACE, Format) != D3D_OK) {
    return D3DERR_INVALIDCALL;
  }
  *ppSurface = new Surface(this, false, Width, Height, Format, Pool, 0, D3DMULTISAMPLE_NONE, 0, true);
  return D3D_OK;
}

// ---- Surface operations ----

HRESULT Device::UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                              IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) {
  Record("UpdateSurface", {P(pSourceRect), P(pDestPoint)});
  Surface* src = SurfaceOf(pSourceSurface);
  Surface* dst = SurfaceOf(pDestinationSurface);
  if (!src || !dst || src == dst) return D3DERR_INVALIDCALL;
  if (src->pool() != D3DPOOL_SYSTEMMEM || dst->pool() != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (src->format() != dst->format() || dst->isDepth() || src->isDepth()) return D3DERR_INVALIDCALL;
  if (src->multiSample() != D3DMULTISAMPLE_NONE || dst->multiSample() != D3DMULTISAMPLE_NONE)
    return D3DERR_INVALIDCALL;
  if (src->locked() || dst->locked()) return D3DERR_INVALIDCALL;
  RECT r = pSourceRect ? *pSourceRect
                       : RECT{0, 0, static_cast<LONG>(src->width()), static_cast<LONG>(src->height())};
  if (!RectInside(r, src->width(), src->height())) return D3DERR_INVALIDCALL;
  POINT p = pDestPoint ? *pDestPoint : POINT{0, 0};
  if (p.x < 0 || p.y < 0) return D3DERR_INVALIDCALL;
  RECT d = {p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top)};
  if (!RectInside(d, dst->width(), dst->height())) return D3DERR_INVALIDCALL;
  if (GetFormatInfo(src->format()).block && (r.left % 4 || r.top % 4 || p.x % 4 || p.y % 4))
    return D3DERR_INVALIDCALL;
  CopyRect(*src, r, *dst, static_cast<UINT>(p.x), static_cast<UINT>(p.y));
  return D3D_OK;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* pSourceTexture,
                              IDirect3DBaseTexture9* pDestinationTexture) {
  Record("UpdateTexture", {P(pSourceTexture), P(pDestinationTexture)});
  TextureRef src, dst;
  if (!ResolveTexture(pSourceTexture, this, &src) || !ResolveTexture(pDestinationTexture, this, &dst))
    return D3DERR_INVALIDCALL;
  if (src.pool != D3DPOOL_SYSTEMMEM || dst.pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (src.type != dst.type || src.format != dst.format) return D3DERR_INVALIDCALL;
  Surface* dst0 = dst.level(dst.iface, 0, 0);
  UINT first = 0;
  while (first < src.levels) {
    Surface* s = src.level(src.iface, 0, first);
    if (s->width() == dst0->width() && s->height() == dst0->height()) break;
    ++first;
  }
  if (first == src.levels || src.levels - first < dst.levels) return D3DERR_INVALIDCALL;
  for (UINT f = 0; f < dst.faces; ++f)
    for (UINT l = 0; l < dst.levels; ++l) {
      Surface* s = src.level(src.iface, f, first + l);
      Surface* d = dst.level(dst.iface, f, l);
      std::memcpy(d->bits(), s->bits(), std::min(s->size(), d->size()));
    }
  return D3D_OK;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) {
  Record("GetRenderTargetData", {P(pRenderTarget), P(pDestSurface)});
  Surface* src = SurfaceOf(pRenderTarget);
  Surface* dst = SurfaceOf(pDestSurface);
  if (!src || !dst) return D3DERR_INVALIDCALL;
  if (!src->isRenderTarget() || src->multiSample() != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
  if (dst->pool() != D3DPOOL_SYSTEMMEM || dst->format() != src->format() || dst->width() != src->width() ||
      dst->height() != src->height())
    return D3DERR_INVALIDCALL;
  if (dst->locked()) return D3DERR_INVALIDCALL;
  if (coop_ != Coop::Ok) return D3DERR_DEVICELOST;
  std::memcpy(dst->bits(), src->bits(), src->size());
  return D3D_OK;
}

HRESULT Device::GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) {
  Record("GetFrontBufferData", {D(iSwapChain), P(pDestSurface)});
  SwapChain* c = Chain(iSwapChain);
  if (!c) return D3DERR_INVALIDCALL;
  const bool was = recording_;
  recording_ = false;
  HRESULT hr = c->GetFrontBufferData(pDestSurface);
  recording_ = was;
  return hr;
}

HRESULT Device::StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                            IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                            D3DTEXTUREFILTERTYPE Filter) {
  Record("StretchRect", {P(pSourceRect), P(pDestRect), D(Filter)});
  Surface* src = SurfaceOf(pSourceSurface);
  Surface* dst = SurfaceOf(pDestSurface);
  if (!src || !dst) return D3DERR_INVALIDCALL;
  if (src->pool() != D3DPOOL_DEFAULT || dst->pool() != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (src->locked() || dst->locked()) return D3DERR_INVALIDCALL;
  if (Filter != D3DTEXF_NONE && Filter != D3DTEXF_POINT && Filter != D3DTEXF_LINEAR)
    return D3DERR_INVALIDCALL;
  const RECT srcWhole = {0, 0, static_cast<LONG>(src->width()), static_cast<LONG>(src->height())};
  const RECT dstWhole = {0, 0, static_cast<LONG>(dst->width()), static_cast<LONG>(dst->height())};
  const RECT sr = pSourceRect ? *pSourceRect : srcWhole;
  const RECT dr = pDestRect ? *pDestRect : dstWhole;
  if (!RectInside(sr, src->width(), src->height()) || !RectInside(dr, dst->width(), dst->height()))
    return D3DERR_INVALIDCALL;
  if (src->format() != dst->format()) return D3DERR_INVALIDCALL;
  if (src->isDepth() || dst->isDepth()) {
    // Depth copies: whole surfaces of one size, outside a scene, no filtering.
    if (!src->isDepth() || !dst->isDepth() || pSourceRect || pDestRect || inScene_) return D3DERR_INVALIDCALL;
    if (src->width() != dst->width() || src->height() != dst->height() || Filter != D3DTEXF_NONE)
      return D3DERR_INVALIDCALL;
    std::memcpy(dst->bits(), src->bits(), src->size());
    return D3D_OK;
  }
  if (!dst->isRenderTarget()) return D3DERR_INVALIDCALL;
  if (src->isTextureLevel() && !src->isRenderTarget() &&
      !(Caps().DevCaps2 & D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES))
    return D3DERR_INVALIDCALL;
  if (dst->multiSample() != D3DMULTISAMPLE_NONE &&
      (sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top))
    return D3DERR_INVALIDCALL;
  if (GetFormatInfo(src->format()).block) return D3DERR_INVALIDCALL;
  if (src == dst) {
    const bool overlap = sr.left < dr.right && dr.left < sr.right && sr.top < dr.bottom && dr.top < sr.bottom;
    if (overlap) return D3DERR_INVALIDCALL;
  }
  StretchCopy(*src, sr, *dst, dr, Filter == D3DTEXF_LINEAR);
  return D3D_OK;
}

HRESULT Device::ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) {
  Record("ColorFill", {P(pRect), D(color)});
  Surface* s = SurfaceOf(pSurface);
  if (!s || s->pool() != D3DPOOL_DEFAULT || s->isDepth() || s->locked()) return D3DERR_INVALIDCALL;
  if (s->isTextureLevel() && !s->isRenderTarget()) return D3DERR_INVALIDCALL;
  RECT r = pRect ? *pRect : RECT{0, 0, static_cast<LONG>(s->width()), static_cast<LONG>(s->height())};
  if (!RectInside(r, s->width(), s->height())) return D3DERR_INVALIDCALL;
  return FillRect(*s, r, color) ? D3D_OK : D3DERR_INVALIDCALL;
}

// ---- Render targets ----

HRESULT Device::SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) {
  Record("SetRenderTarget", {D(RenderTargetIndex), P(pRenderTarget)});
  if (RenderTargetIndex >= std::min<DWORD>(Caps().NumSimultaneousRTs, kRenderTargets))
    return D3DERR_INVALIDCALL;
  Surface* s = nullptr;
  if (pRenderTarget) {
    s = SurfaceOf(pRenderTarget);
    if (!s || !s->isRenderTarget()) return D3DERR_INVALIDCALL;
  } else if (RenderTargetIndex == 0) {
    return D3DERR_INVALIDCALL;
  }
  Surface*& slot = state_.renderTargets[RenderTargetIndex];
  Surface* old = slot;
  slot = s;
  BindSlot(s, old);
  if (RenderTargetIndex == 0) {
    state_.viewport = {0, 0, s->width(), s->height(), 0.0f, 1.0f};
    state_.scissor = {0, 0, static_cast<LONG>(s->width()), static_cast<LONG>(s->height())};
  }
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) {
  Record("GetRenderTarget", {D(RenderTargetIndex)});
  if (!ppRenderTarget || RenderTargetIndex >= kRenderTargets) return D3DERR_INVALIDCALL;
  *ppRenderTarget = state_.renderTargets[RenderTargetIndex];
  if (!*ppRenderTarget) return D3DERR_NOTFOUND;
  (*ppRenderTarget)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) {
  Record("SetDepthStencilSurface", {P(pNewZStencil)});
  Surface* s = nullptr;
  if (pNewZStencil) {
    s = SurfaceOf(pNewZStencil);
    if (!s || !s->isDepth()) return D3DERR_INVALIDCALL;
  }
  Surface* old = state_.depthStencil;
  state_.depthStencil = s;
  BindSlot(s, old);
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) {
  Record("GetDepthStencilSurface", {});
  if (!ppZStencilSurface) return D3DERR_INVALIDCALL;
  *ppZStencilSurface = state_.depthStencil;
  if (!*ppZStencilSurface) return D3DERR_NOTFOUND;
  (*ppZStencilSurface)->AddRef();
  return D3D_OK;
}

// ---- Scenes and clearing ----

HRESULT Device::BeginScene() {
  Record("BeginScene", {});
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  Record("EndScene", {});
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  ++stats_.scenes;
  return D3D_OK;
}

HRESULT Device::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                      DWORD Stencil) {
  Record("Clear", {D(Count), D(Flags), D(Color), static_cast<double>(Z), D(Stencil)});
  if ((Count > 0) != (pRects != nullptr)) return D3DERR_INVALIDCALL;
  if (!(Flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return D3DERR_INVALIDCALL;
  Surface* ds = state_.depthStencil;
  if ((Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !ds) return D3DERR_INVALIDCALL;
  if ((Flags & D3DCLEAR_STENCIL) && !GetFormatInfo(ds->format()).stencil) return D3DERR_INVALIDCALL;
  if ((Flags & D3DCLEAR_ZBUFFER) && !(Z >= 0.0f && Z <= 1.0f)) return D3DERR_INVALIDCALL;
  if (coop_ != Coop::Ok) return D3D_OK;  // a lost device accepts and drops the work
  // The area: the viewport, narrowed by the scissor rectangle when the test is on, and by the rectangles.
  const D3DVIEWPORT9& vp = state_.viewport;
  RECT area = {static_cast<LONG>(vp.X), static_cast<LONG>(vp.Y), static_cast<LONG>(vp.X + vp.Width),
               static_cast<LONG>(vp.Y + vp.Height)};
  if (state_.renderStates[D3DRS_SCISSORTESTENABLE]) {
    area.left = std::max(area.left, state_.scissor.left);
    area.top = std::max(area.top, state_.scissor.top);
    area.right = std::min(area.right, state_.scissor.right);
    area.bottom = std::min(area.bottom, state_.scissor.bottom);
  }
  std::vector<RECT> rects;
  if (Count == 0) {
    rects.push_back(area);
  } else {
    for (DWORD i = 0; i < Count; ++i) {
      RECT r = {std::max(area.left, pRects[i].x1), std::max(area.top, pRects[i].y1),
                std::min(area.right, pRects[i].x2), std::min(area.bottom, pRects[i].y2)};
      rects.push_back(r);
    }
  }
  auto clip = [](RECT r, const Surface* s) {
    r.right = std::min(r.right, static_cast<LONG>(s->width()));
    r.bottom = std::min(r.bottom, static_cast<LONG>(s->height()));
    return r;
  };
  if (Flags & D3DCLEAR_TARGET) {
    for (Surface* rt : state_.renderTargets) {
      if (!rt) continue;
      for (const RECT& r0 : rects) {
        RECT r = clip(r0, rt);
        if (r.left < r.right && r.top < r.bottom) FillRect(*rt, r, Color);
      }
    }
  }
  if (Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) {
    const UINT bpp = GetFormatInfo(ds->format()).bits / 8;
    for (const RECT& r0 : rects) {
      RECT r = clip(r0, ds);
      for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x)
          EncodeDepth(ds->format(), Z, Stencil, 0xFFFFFFFF, (Flags & D3DCLEAR_ZBUFFER) != 0,
                      (Flags & D3DCLEAR_STENCIL) != 0, ds->bits() + y * ds->pitch() + x * bpp);
    }
  }
  return D3D_OK;
}

// ---- Transforms, viewport, material, lights, clip planes ----

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
  Record("SetTransform", {D(State)});
  if (!pMatrix || !TransformKnown(State)) return D3DERR_INVALIDCALL;
  state_.transforms[State] = *pMatrix;
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) {
  Record("GetTransform", {D(State)});
  if (!pMatrix || !TransformKnown(State)) return D3DERR_INVALIDCALL;
  *pMatrix = state_.transforms[State];
  return D3D_OK;
}

HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
  Record("MultiplyTransform", {D(State)});
  if (!pMatrix || !TransformKnown(State)) return D3DERR_INVALIDCALL;
  // The new matrix is pMatrix times the current one.
  const D3DMATRIX a = *pMatrix, b = state_.transforms[State];
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
      r.m[i][j] = sum;
    }
  state_.transforms[State] = r;
  return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* pViewport) {
  if (!pViewport) return D3DERR_INVALIDCALL;
  Record("SetViewport", {D(pViewport->X), D(pViewport->Y), D(pViewport->Width), D(pViewport->Height),
                         static_cast<double>(pViewport->MinZ), static_cast<double>(pViewport->MaxZ)});
  const Surface* rt = state_.renderTargets[0];
  const D3DVIEWPORT9& v = *pViewport;
  if (v.Width == 0 || v.Height == 0) return D3DERR_INVALIDCALL;
  if (static_cast<UINT64>(v.X) + v.Width > rt->width() || static_cast<UINT64>(v.Y) + v.Height > rt->height())
    return D3DERR_INVALIDCALL;
  if (!(v.MinZ >= 0.0f && v.MinZ <= 1.0f && v.MaxZ >= 0.0f && v.MaxZ <= 1.0f)) return D3DERR_INVALIDCALL;
  state_.viewport = v;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* pViewport) {
  Record("GetViewport", {});
  if (!pViewport) return D3DERR_INVALIDCALL;
  *pViewport = state_.viewport;
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* pMaterial) {
  Record("SetMaterial", {});
  if (!pMaterial) return D3DERR_INVALIDCALL;
  state_.material = *pMaterial;
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* pMaterial) {
  Record("GetMaterial", {});
  if (!pMaterial) return D3DERR_INVALIDCALL;
  *pMaterial = state_.material;
  return D3D_OK;
}

HRESULT Device::SetLight(DWORD Index, const D3DLIGHT9* pLight) {
  if (!pLight) return D3DERR_INVALIDCALL;
  Record("SetLight", {D(Index), D(pLight->Type)});
  const D3DLIGHT9& l = *pLight;
  if (l.Type < D3DLIGHT_POINT || l.Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
  if (l.Type != D3DLIGHT_DIRECTIONAL &&
      !(l.Range >= 0.0f && l.Range <= std::sqrt(std::numeric_limits<float>::max())))
    return D3DERR_INVALIDCALL;
  if (l.Type != D3DLIGHT_POINT && l.Direction.x == 0.0f && l.Direction.y == 0.0f && l.Direction.z == 0.0f)
    return D3DERR_INVALIDCALL;
  if (l.Type == D3DLIGHT_SPOT && !(l.Theta >= 0.0f && l.Theta <= l.Phi && l.Phi <= 3.14159266f))
    return D3DERR_INVALIDCALL;
  if (l.Type != D3DLIGHT_DIRECTIONAL &&
      (l.Attenuation0 < 0.0f || l.Attenuation1 < 0.0f || l.Attenuation2 < 0.0f))
    return D3DERR_INVALIDCALL;
  state_.lights[Index].light = l;
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD Index, D3DLIGHT9* pLight) {
  Record("GetLight", {D(Index)});
  auto it = state_.lights.find(Index);
  if (!pLight || it == state_.lights.end()) return D3DERR_INVALIDCALL;
  *pLight = it->second.light;
  return D3D_OK;
}

HRESULT Device::LightEnable(DWORD Index, BOOL Enable) {
  Record("LightEnable", {D(Index), static_cast<double>(Enable)});
  auto it = state_.lights.find(Index);
  if (it == state_.lights.end()) {
    // A light enabled before it was set is the default: white, directional, pointing along +z.
    LightSlot slot{};
    slot.light.Type = D3DLIGHT_DIRECTIONAL;
    slot.light.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
    slot.light.Direction = {0.0f, 0.0f, 1.0f};
    it = state_.lights.emplace(Index, slot).first;
  }
  it->second.enabled = Enable != FALSE;
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD Index, BOOL* pEnable) {
  Record("GetLightEnable", {D(Index)});
  auto it = state_.lights.find(Index);
  if (!pEnable || it == state_.lights.end()) return D3DERR_INVALIDCALL;
  *pEnable = it->second.enabled ? TRUE : FALSE;
  return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD Index, const float* pPlane) {
  Record("SetClipPlane", {D(Index)});
  if (!pPlane || Index >= std::min<DWORD>(Caps().MaxUserClipPlanes, kClipPlanes)) return D3DERR_INVALIDCALL;
  std::copy(pPlane, pPlane + 4, state_.clipPlanes[Index].begin());
  return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD Index, float* pPlane) {
  Record("GetClipPlane", {D(Index)});
  if (!pPlane || Index >= kClipPlanes) return D3DERR_INVALIDCALL;
  std::copy(state_.clipPlanes[Index].begin(), state_.clipPlanes[Index].end(), pPlane);
  return D3D_OK;
}

// ---- Render, stage and sampler states; textures ----

bool Device::StateKnown(D3DRENDERSTATETYPE state) const {
  return static_cast<DWORD>(state) < kRenderStates && Known().render[state];
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
  Record("SetRenderState", {D(State), D(Value)});
  if (!StateKnown(State)) return D3DERR_INVALIDCALL;
  state_.renderStates[State] = Value;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) {
  Record("GetRenderState", {D(State)});
  if (!pValue || !StateKnown(State)) return D3DERR_INVALIDCALL;
  *pValue = state_.renderStates[State];
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) {
  Record("GetTexture", {D(Stage)});
  UINT slot;
  if (!ppTexture || !SamplerSlot(Stage, &slot)) return D3DERR_INVALIDCALL;
  *ppTexture = state_.textures[slot];
  if (*ppTexture) (*ppTexture)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
  Record("SetTexture", {D(Stage), P(pTexture)});
  UINT slot;
  if (!SamplerSlot(Stage, &slot)) return D3DERR_INVALIDCALL;
  TextureRef ref{}, old{};
  if (pTexture && !ResolveTexture(pTexture, this, &ref)) return D3DERR_INVALIDCALL;
  if (pTexture && (ref.pool == D3DPOOL_SYSTEMMEM || ref.pool == D3DPOOL_SCRATCH)) return D3DERR_INVALIDCALL;
  IDirect3DBaseTexture9* previous = state_.textures[slot];
  if (previous) ResolveTexture(previous, this, &old);
  state_.textures[slot] = pTexture;
  BindSlot(pTexture ? ref.object : nullptr, previous ? old.object : nullptr);
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) {
  Record("GetTextureStageState", {D(Stage), D(Type)});
  if (!pValue || Stage >= kStages || !StageStateKnown(Type)) return D3DERR_INVALIDCALL;
  *pValue = state_.stageStates[Stage][Type];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
  Record("SetTextureStageState", {D(Stage), D(Type), D(Value)});
  if (Stage >= kStages || !StageStateKnown(Type)) return D3DERR_INVALIDCALL;
  state_.stageStates[Stage][Type] = Value;
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) {
  Record("GetSamplerState", {D(Sampler), D(Type)});
  UINT slot;
  if (!pValue || !SamplerSlot(Sampler, &slot) || Type < 1 || Type >= kSamplerStates)
    return D3DERR_INVALIDCALL;
  *pValue = state_.samplerStates[slot][Type];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
  Record("SetSamplerState", {D(Sampler), D(Type), D(Value)});
  UINT slot;
  if (!SamplerSlot(Sampler, &slot) || Type < 1 || Type >= kSamplerStates) return D3DERR_INVALIDCALL;
  state_.samplerStates[slot][Type] = Value;
  return D3D_OK;
}

HRESULT Device::ValidateDevice(DWORD* pNumPasses) {
  Record("ValidateDevice", {});
  if (!pNumPasses) return D3DERR_INVALIDCALL;
  *pNumPasses = 0;
  const D3DCAPS9 caps = Caps();
  if (!state_.pixelShader) {
    UINT stages = 0;
    for (UINT s = 0; s < kStages; ++s) {
      const auto& t = state_.stageStates[s];
      const DWORD colorOp = t[D3DTSS_COLOROP];
      if (colorOp == D3DTOP_DISABLE) break;
      ++stages;
      if (colorOp < D3DTOP_DISABLE || colorOp > D3DTOP_LERP || !(caps.TextureOpCaps & (1u << (colorOp - 1))))
        return D3DERR_UNSUPPORTEDCOLOROPERATION;
      const DWORD alphaOp = t[D3DTSS_ALPHAOP];
      if (alphaOp < D3DTOP_DISABLE || alphaOp > D3DTOP_LERP || !(caps.TextureOpCaps & (1u << (alphaOp - 1))))
        return D3DERR_UNSUPPORTEDALPHAOPERATION;
      for (DWORD type : {D3DTSS_COLORARG1, D3DTSS_COLORARG2, D3DTSS_COLORARG0})
        if ((t[type] & D3DTA_SELECTMASK) > D3DTA_CONSTANT) return D3DERR_UNSUPPORTEDCOLORARG;
      for (DWORD type : {D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2, D3DTSS_ALPHAARG0})
        if ((t[type] & D3DTA_SELECTMASK) > D3DTA_CONSTANT) return D3DERR_UNSUPPORTEDALPHAARG;
    }
    if (stages > caps.MaxTextureBlendStages) return D3DERR_TOOMANYOPERATIONS;
    UINT textures = 0;
    for (UINT s = 0; s < kStages && s < stages; ++s)
      if (state_.textures[s]) ++textures;
    if (textures > caps.MaxSimultaneousTextures) return D3DERR_TOOMANYOPERATIONS;
  }
  for (UINT s = 0; s < 16; ++s) {
    if (!state_.textures[s]) continue;
    TextureRef ref;
    if (!ResolveTexture(state_.textures[s], this, &ref)) continue;
    const DWORD filterCaps =
        ref.type == D3DRTYPE_CUBETEXTURE ? caps.CubeTextureFilterCaps : caps.TextureFilterCaps;
    const auto& sm = state_.samplerStates[s];
    auto needs = [&](DWORD filter, DWORD point, DWORD linear, DWORD aniso) -> bool {
      switch (filter) {
        case D3DTEXF_NONE:
          return true;
        case D3DTEXF_POINT:
          return (filterCaps & point) != 0;
        case D3DTEXF_LINEAR:
          return (filterCaps & linear) != 0;
        case D3DTEXF_ANISOTROPIC:
          return aniso && (filterCaps & aniso) != 0;
        default:
          return false;
      }
    };
    if (!needs(sm[D3DSAMP_MAGFILTER], D3DPTFILTERCAPS_MAGFPOINT, D3DPTFILTERCAPS_MAGFLINEAR,
               D3DPTFILTERCAPS_MAGFANISOTROPIC) ||
        !needs(sm[D3DSAMP_MINFILTER], D3DPTFILTERCAPS_MINFPOINT, D3DPTFILTERCAPS_MINFLINEAR,
               D3DPTFILTERCAPS_MINFANISOTROPIC) ||
        !needs(sm[D3DSAMP_MIPFILTER], D3DPTFILTERCAPS_MIPFPOINT, D3DPTFILTERCAPS_MIPFLINEAR, 0))
      return D3DERR_UNSUPPORTEDTEXTUREFILTER;
    const bool filtered = sm[D3DSAMP_MAGFILTER] > D3DTEXF_POINT || sm[D3DSAMP_MINFILTER] > D3DTEXF_POINT ||
                          sm[D3DSAMP_MIPFILTER] > D3DTEXF_POINT;
    if (filtered && CheckFormat(adapter_, D3DUSAGE_QUERY_FILTER, ref.type, ref.format) != D3D_OK)
      return D3DERR_UNSUPPORTEDTEXTUREFILTER;
  }
  *pNumPasses = 1;
  return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* pRect) {
  if (!pRect) return D3DERR_INVALIDCALL;
  Record("SetScissorRect", {static_cast<double>(pRect->left), static_cast<double>(pRect->top),
                            static_cast<double>(pRect->right), static_cast<double>(pRect->bottom)});
  if (pRect->left > pRect->right || pRect->top > pRect->bottom) return D3DERR_INVALIDCALL;
  state_.scissor = *pRect;
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* pRect) {
  Record("GetScissorRect", {});
  if (!pRect) return D3DERR_INVALIDCALL;
  *pRect = state_.scissor;
  return D3D_OK;
}

HRESULT Device::SetSoftwareVertexProcessing(BOOL bSoftware) {
  Record("SetSoftwareVertexProcessing", {static_cast<double>(bSoftware)});
  if (!(behavior_ & D3DCREATE_MIXED_VERTEXPROCESSING)) {
    const bool software = (behavior_ & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
    if ((bSoftware != FALSE) != software) return D3DERR_INVALIDCALL;
  }
  state_.softwareVertexProcessing = bSoftware ? TRUE : FALSE;
  return D3D_OK;
}

BOOL Device::GetSoftwareVertexProcessing() {
  return state_.softwareVertexProcessing;
}

HRESULT Device::SetNPatchMode(float nSegments) {
  Record("SetNPatchMode", {static_cast<double>(nSegments)});
  if (nSegments < 0.0f) return D3DERR_INVALIDCALL;
  state_.nPatchSegments = nSegments;
  return D3D_OK;
}

float Device::GetNPatchMode() {
  return state_.nPatchSegments;
}

// ---- Draws ----

HRESULT Device::ValidateStreams(const DrawCall& call, UINT maxVertex) const {
  // maxVertex: one past the highest vertex index the draw reads.
  struct Need {
    UINT bytes = 0;  // bytes of one vertex this stream must hold
    bool used = false;
  } need[kStreams];
  if (state_.declaration) {
    for (const D3DVERTEXELEMENT9& e : state_.declaration->elements()) {
      need[e.Stream].used = true;
      need[e.Stream].bytes = std::max<UINT>(need[e.Stream].bytes, e.Offset + DeclTypeSize(e.Type));
    }
  } else {
    need[0].used = true;
    need[0].bytes = FvfVertexSize(state_.fvf);
  }
  if (call.userVertices) {
    for (UINT s = 1; s < kStreams; ++s)
      if (need[s].used) return D3DERR_INVALIDCALL;  // user-pointer draws have stream 0 only
    if (call.userStride < need[0].bytes) return D3DERR_INVALIDCALL;
    return D3D_OK;
  }
  const UINT instances = (state_.streams[0].frequency & D3DSTREAMSOURCE_INDEXEDDATA)
                             ? std::max(1u, state_.streams[0].frequency & 0x3FFFFFFFu)
                             : 1;
  for (UINT s = 0; s < kStreams; ++s) {
    if (!need[s].used) continue;
    const StreamBinding& b = state_.streams[s];
    if (!b.buffer) return D3DERR_INVALIDCALL;
    if (b.stride == 0 && !(b.frequency & D3DSTREAMSOURCE_INSTANCEDATA)) {
      if (need[s].bytes + static_cast<UINT64>(b.offset) > b.buffer->length()) return D3DERR_INVALIDCALL;
      continue;
    }
    if (b.stride < need[s].bytes) return D3DERR_INVALIDCALL;
    UINT64 count = maxVertex;
    if (b.frequency & D3DSTREAMSOURCE_INSTANCEDATA) {
      const UINT divider = std::max(1u, b.frequency & 0x3FFFFFFFu);
      count = (instances + divider - 1) / divider;
    }
    if (count == 0) continue;
    const UINT64 end = b.offset + (count - 1) * static_cast<UINT64>(b.stride) + need[s].bytes;
    if (end > b.buffer->length()) return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}

HRESULT Device::SubmitDraw(const DrawCall& call) {
  auto refuse = [this]() {
    ++stats_.failedDraws;
    return D3DERR_INVALIDCALL;
  };
  if (!inScene_) return refuse();
  bool ok;
  const UINT vertices = VerticesFor(call.type, call.primitiveCount, &ok);
  if (!ok || call.primitiveCount == 0) return refuse();
  if (call.primitiveCount > Caps().MaxPrimitiveCount) return refuse();
  if (!state_.declaration && state_.fvf == 0) return refuse();
  if (state_.vertexShader == nullptr && state_.declaration == nullptr &&
      (state_.fvf & D3DFVF_POSITION_MASK) == 0)
    return refuse();
  UINT maxVertex;
  if (!call.indexed) {
    maxVertex = call.startVertex + vertices;
    if (maxVertex < call.startVertex) return refuse();
  } else {
    // Indices: from the bound buffer or the caller's memory; every one, with the base, inside the vertices.
    const BYTE* indexBytes;
    UINT indexSize;
    if (call.userIndices) {
      indexBytes = static_cast<const BYTE*>(call.userIndices);
      indexSize = call.userIndexFormat == D3DFMT_INDEX32 ? 4 : 2;
    } else {
      if (!state_.indices) return refuse();
      indexSize = state_.indices->format() == D3DFMT_INDEX32 ? 4 : 2;
      const UINT64 end = (static_cast<UINT64>(call.startIndex) + vertices) * indexSize;
      if (end > state_.indices->length()) return refuse();
      indexBytes = state_.indices->bytes() + static_cast<size_t>(call.startIndex) * indexSize;
    }
    INT64 highest = -1;
    for (UINT i = 0; i < vertices; ++i) {
      UINT index;
      if (indexSize == 2) {
        WORD w;
        std::memcpy(&w, indexBytes + i * 2, 2);
        index = w;
      } else {
        std::memcpy(&index, indexBytes + static_cast<size_t>(i) * 4, 4);
      }
      const INT64 v = static_cast<INT64>(call.baseVertex) + index;
      if (v < 0) return refuse();
      highest = std::max(highest, v);
    }
    const INT64 hinted = static_cast<INT64>(call.baseVertex) + call.minIndex + call.numVertices;
    if (hinted < 0 || call.numVertices == 0) return refuse();
    const INT64 top = std::max(highest + 1, hinted);
    if (top > 0x7FFFFFFF) return refuse();
    maxVertex = static_cast<UINT>(top);
    if (call.userVertices && static_cast<UINT>(highest + 1) > call.minIndex + call.numVertices)
      return refuse();
  }
  if (FAILED(ValidateStreams(call, maxVertex))) return refuse();
  if (coop_ != Coop::Ok) return D3D_OK;  // a lost device accepts and drops the work
  ++stats_.drawCalls;
  ++stats_.drawCallsInFrame;
  stats_.primitives += call.primitiveCount;
  if (renderer_) renderer_->Draw(state_, call);
  return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) {
  Record("DrawPrimitive", {D(PrimitiveType), D(StartVertex), D(PrimitiveCount)});
  DrawCall c{};
  c.type = PrimitiveType;
  c.primitiveCount = PrimitiveCount;
  c.startVertex = StartVertex;
  return SubmitDraw(c);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                                     UINT NumVertices, UINT startIndex, UINT primCount) {
  Record("DrawIndexedPrimitive", {D(PrimitiveType), static_cast<double>(BaseVertexIndex), D(MinVertexIndex),
                                  D(NumVertices), D(startIndex), D(primCount)});
  DrawCall c{};
  c.type = PrimitiveType;
  c.primitiveCount = primCount;
  c.indexed = true;
  c.baseVertex = BaseVertexIndex;
  c.minIndex = MinVertexIndex;
  c.numVertices = NumVertices;
  c.startIndex = startIndex;
  return SubmitDraw(c);
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount,
                                const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) {
  Record("DrawPrimitiveUP", {D(PrimitiveType), D(PrimitiveCount), D(VertexStreamZeroStride)});
  if (!pVertexStreamZeroData || VertexStreamZeroStride == 0) {
    ++stats_.failedDraws;
    return D3DERR_INVALIDCALL;
  }
  DrawCall c{};
  c.type = PrimitiveType;
  c.primitiveCount = PrimitiveCount;
  c.userVertices = static_cast<const BYTE*>(pVertexStreamZeroData);
  c.userStride = VertexStreamZeroStride;
  HRESULT hr = SubmitDraw(c);
  // Drawing from user memory leaves stream 0 unset.
  VertexBuffer* old = state_.streams[0].buffer;
  state_.streams[0].buffer = nullptr;
  state_.streams[0].offset = state_.streams[0].stride = 0;
  if (old) old->Unbind();
  return hr;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                       UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                       const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) {
  Record("DrawIndexedPrimitiveUP", {D(PrimitiveType), D(MinVertexIndex), D(NumVertices), D(PrimitiveCount),
                                    D(IndexDataFormat), D(VertexStreamZeroStride)});
  if (!pIndexData || !pVertexStreamZeroData || VertexStreamZeroStride == 0 ||
      (IndexDataFormat != D3DFMT_INDEX16 && IndexDataFormat != D3DFMT_INDEX32)) {
    ++stats_.failedDraws;
    return D3DERR_INVALIDCALL;
  }
  DrawCall c{};
  c.type = PrimitiveType;
  c.primitiveCount = PrimitiveCount;
  c.indexed = true;
  c.minIndex = MinVertexIndex;
  c.numVertices = NumVertices;
  c.userVertices = static_cast<const BYTE*>(pVertexStreamZeroData);
  c.userStride = VertexStreamZeroStride;
  c.userIndices = pIndexData;
  c.userIndexFormat = IndexDataFormat;
  HRESULT hr = SubmitDraw(c);
  // Drawing from user memory leaves stream 0 and the index buffer unset.
  VertexBuffer* old = state_.streams[0].buffer;
  state_.streams[0].buffer = nullptr;
  state_.streams[0].offset = state_.streams[0].stride = 0;
  if (old) old->Unbind();
  IndexBuffer* oldIndices = state_.indices;
  state_.indices = nullptr;
  if (oldIndices) oldIndices->Unbind();
  return hr;
}

// ---- Declarations, shaders, constants, streams ----

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                        IDirect3DVertexDeclaration9** ppDecl) {
  Record("CreateVertexDeclaration", {});
  if (!ppDecl) return D3DERR_INVALIDCALL;
  *ppDecl = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  std::vector<D3DVERTEXELEMENT9> elements;
  HRESULT hr = ValidateDeclaration(pVertexElements, Caps(), &elements);
  if (FAILED(hr)) return hr;
  *ppDecl = new VertexDeclaration(this, std::move(elements));
  return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) {
  Record("SetVertexDeclaration", {P(pDecl)});
  VertexDeclaration* d = nullptr;
  if (pDecl && !(d = Own<VertexDeclaration>(pDecl))) return D3DERR_INVALIDCALL;
  VertexDeclaration* old = state_.declaration;
  state_.declaration = d;
  BindSlot(d, old);
  if (d) state_.fvf = 0;
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) {
  Record("GetVertexDeclaration", {});
  if (!ppDecl) return D3DERR_INVALIDCALL;
  *ppDecl = state_.declaration;
  if (*ppDecl) (*ppDecl)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD FVF) {
  Record("SetFVF", {D(FVF)});
  state_.fvf = FVF;
  if (FVF) {
    // An FVF replaces the declaration, as the runtime does with a declaration made from it.
    VertexDeclaration* old = state_.declaration;
    state_.declaration = nullptr;
    if (old) old->Unbind();
  }
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* pFVF) {
  Record("GetFVF", {});
  if (!pFVF) return D3DERR_INVALIDCALL;
  *pFVF = state_.fvf;
  return D3D_OK;
}

HRESULT Device::CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) {
  Record("CreateVertexShader", {P(pFunction)});
  if (!ppShader) return D3DERR_INVALIDCALL;
  *ppShader = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  size_t length;
  HRESULT hr =
      D3D9CheckShaderTokens(pFunction, kD3D9MaxShaderTokens, false, Caps().VertexShaderVersion, &length);
  if (FAILED(hr)) return hr;
  *ppShader = new VertexShader(this, pFunction, length);
  return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* pShader) {
  Record("SetVertexShader", {P(pShader)});
  VertexShader* s = nullptr;
  if (pShader && !(s = Own<VertexShader>(pShader))) return D3DERR_INVALIDCALL;
  VertexShader* old = state_.vertexShader;
  state_.vertexShader = s;
  BindSlot(s, old);
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** ppShader) {
  Record("GetVertexShader", {});
  if (!ppShader) return D3DERR_INVALIDCALL;
  *ppShader = state_.vertexShader;
  if (*ppShader) (*ppShader)->AddRef();
  return D3D_OK;
}

namespace {
template <class T, size_t N>
HRESULT SetConsts(std::array<std::array<T, 4>, N>& store, UINT limit, UINT start, const T* data, UINT count) {
  if (!data || static_cast<UINT64>(start) + count > std::min<UINT64>(limit, N)) return D3DERR_INVALIDCALL;
  for (UINT i = 0; i < count; ++i) std::copy(data + i * 4, data + i * 4 + 4, store[start + i].begin());
  return D3D_OK;
}
template <class T, size_t N>
HRESULT GetConsts(const std::array<std::array<T, 4>, N>& store, UINT limit, UINT start, T* data, UINT count) {
  if (!data || static_cast<UINT64>(start) + count > std::min<UINT64>(limit, N)) return D3DERR_INVALIDCALL;
  for (UINT i = 0; i < count; ++i) std::copy(store[start + i].begin(), store[start + i].end(), data + i * 4);
  return D3D_OK;
}
template <size_t N>
HRESULT SetBools(std::array<BOOL, N>& store, UINT start, const BOOL* data, UINT count) {
  if (!data || static_cast<UINT64>(start) + count > N) return D3DERR_INVALIDCALL;
  for (UINT i = 0; i < count; ++i) store[start + i] = data[i] ? TRUE : FALSE;
  return D3D_OK;
}
template <size_t N>
HRESULT GetBools(const std::array<BOOL, N>& store, UINT start, BOOL* data, UINT count) {
  if (!data || static_cast<UINT64>(start) + count > N) return D3DERR_INVALIDCALL;
  std::copy(store.begin() + start, store.begin() + start + count, data);
  return D3D_OK;
}
UINT PsFloatLimit(const D3DCAPS9& caps) {
  return (caps.PixelShaderVersion & 0xFFFF) >= 0x300 ? 224 : 32;
}
}  // namespace

HRESULT Device::SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) {
  Record("SetVertexShaderConstantF", {D(StartRegister), D(Vector4fCount)});
  return SetConsts(state_.vsFloat, Caps().MaxVertexShaderConst, StartRegister, pConstantData, Vector4fCount);
}
HRESULT Device::GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) {
  return GetConsts(state_.vsFloat, Caps().MaxVertexShaderConst, StartRegister, pConstantData, Vector4fCount);
}
HRESULT Device::SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) {
  Record("SetVertexShaderConstantI", {D(StartRegister), D(Vector4iCount)});
  return SetConsts(state_.vsInt, kIntConsts, StartRegister, pConstantData, Vector4iCount);
}
HRESULT Device::GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) {
  return GetConsts(state_.vsInt, kIntConsts, StartRegister, pConstantData, Vector4iCount);
}
HRESULT Device::SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) {
  Record("SetVertexShaderConstantB", {D(StartRegister), D(BoolCount)});
  return SetBools(state_.vsBool, StartRegister, pConstantData, BoolCount);
}
HRESULT Device::GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) {
  return GetBools(state_.vsBool, StartRegister, pConstantData, BoolCount);
}
HRESULT Device::SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) {
  Record("SetPixelShaderConstantF", {D(StartRegister), D(Vector4fCount)});
  return SetConsts(state_.psFloat, PsFloatLimit(Caps()), StartRegister, pConstantData, Vector4fCount);
}
HRESULT Device::GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) {
  return GetConsts(state_.psFloat, PsFloatLimit(Caps()), StartRegister, pConstantData, Vector4fCount);
}
HRESULT Device::SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) {
  Record("SetPixelShaderConstantI", {D(StartRegister), D(Vector4iCount)});
  return SetConsts(state_.psInt, kIntConsts, StartRegister, pConstantData, Vector4iCount);
}
HRESULT Device::GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) {
  return GetConsts(state_.psInt, kIntConsts, StartRegister, pConstantData, Vector4iCount);
}
HRESULT Device::SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) {
  Record("SetPixelShaderConstantB", {D(StartRegister), D(BoolCount)});
  return SetBools(state_.psBool, StartRegister, pConstantData, BoolCount);
}
HRESULT Device::GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) {
  return GetBools(state_.psBool, StartRegister, pConstantData, BoolCount);
}

HRESULT Device::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                UINT Stride) {
  Record("SetStreamSource", {D(StreamNumber), P(pStreamData), D(OffsetInBytes), D(Stride)});
  const D3DCAPS9 caps = Caps();
  if (StreamNumber >= std::min<UINT>(caps.MaxStreams, kStreams)) return D3DERR_INVALIDCALL;
  VertexBuffer* vb = nullptr;
  if (pStreamData && !(vb = Own<VertexBuffer>(pStreamData))) return D3DERR_INVALIDCALL;
  if (OffsetInBytes % 4) return D3DERR_INVALIDCALL;
  if (OffsetInBytes && !(caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET)) return D3DERR_INVALIDCALL;
  if (Stride > caps.MaxStreamStride) return D3DERR_INVALIDCALL;
  if (vb && vb->pool() == D3DPOOL_SYSTEMMEM &&
      !(behavior_ & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING)))
    return D3DERR_INVALIDCALL;
  StreamBinding& b = state_.streams[StreamNumber];
  VertexBuffer* old = b.buffer;
  b.buffer = vb;
  b.offset = OffsetInBytes;
  b.stride = Stride;
  BindSlot(vb, old);
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData,
                                UINT* pOffsetInBytes, UINT* pStride) {
  Record("GetStreamSource", {D(StreamNumber)});
  if (!ppStreamData || !pOffsetInBytes || !pStride || StreamNumber >= kStreams) return D3DERR_INVALIDCALL;
  const StreamBinding& b = state_.streams[StreamNumber];
  *ppStreamData = b.buffer;
  if (b.buffer) b.buffer->AddRef();
  *pOffsetInBytes = b.offset;
  *pStride = b.stride;
  return D3D_OK;
}

HRESULT Device::SetStreamSourceFreq(UINT StreamNumber, UINT Setting) {
  Record("SetStreamSourceFreq", {D(StreamNumber), D(Setting)});
  if (StreamNumber >= kStreams) return D3DERR_INVALIDCALL;
  const UINT flags = Setting & (D3DSTREAMSOURCE_INDEXEDDATA | D3DSTREAMSOURCE_INSTANCEDATA);
  if (flags == (D3DSTREAMSOURCE_INDEXEDDATA | D3DSTREAMSOURCE_INSTANCEDATA)) return D3DERR_INVALIDCALL;
  if (StreamNumber == 0 && (flags & D3DSTREAMSOURCE_INSTANCEDATA)) return D3DERR_INVALIDCALL;
  if ((Setting & 0x3FFFFFFFu) == 0) return D3DERR_INVALIDCALL;
  state_.streams[StreamNumber].frequency = Setting;
  return D3D_OK;
}

HRESULT Device::GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) {
  if (!pSetting || StreamNumber >= kStreams) return D3DERR_INVALIDCALL;
  *pSetting = state_.streams[StreamNumber].frequency;
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* pIndexData) {
  Record("SetIndices", {P(pIndexData)});
  IndexBuffer* ib = nullptr;
  if (pIndexData && !(ib = Own<IndexBuffer>(pIndexData))) return D3DERR_INVALIDCALL;
  IndexBuffer* old = state_.indices;
  state_.indices = ib;
  BindSlot(ib, old);
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** ppIndexData) {
  Record("GetIndices", {});
  if (!ppIndexData) return D3DERR_INVALIDCALL;
  *ppIndexData = state_.indices;
  if (*ppIndexData) (*ppIndexData)->AddRef();
  return D3D_OK;
}

HRESULT Device::CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) {
  Record("CreatePixelShader", {P(pFunction)});
  if (!ppShader) return D3DERR_INVALIDCALL;
  *ppShader = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  size_t length;
  HRESULT hr =
      D3D9CheckShaderTokens(pFunction, kD3D9MaxShaderTokens, true, Caps().PixelShaderVersion, &length);
  if (FAILED(hr)) return hr;
  *ppShader = new PixelShader(this, pFunction, length);
  return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* pShader) {
  Record("SetPixelShader", {P(pShader)});
  PixelShader* s = nullptr;
  if (pShader && !(s = Own<PixelShader>(pShader))) return D3DERR_INVALIDCALL;
  PixelShader* old = state_.pixelShader;
  state_.pixelShader = s;
  BindSlot(s, old);
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** ppShader) {
  Record("GetPixelShader", {});
  if (!ppShader) return D3DERR_INVALIDCALL;
  *ppShader = state_.pixelShader;
  if (*ppShader) (*ppShader)->AddRef();
  return D3D_OK;
}

HRESULT Device::CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) {
  Record("CreateQuery", {D(Type)});
  if (!QueryObject::Supported(Type)) return D3DERR_NOTAVAILABLE;
  if (!ppQuery) return D3D_OK;  // asks whether the type is supported
  *ppQuery = nullptr;
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  *ppQuery = new QueryObject(this, Type);
  return D3D_OK;
}

}  // namespace dmplat::d3d9
