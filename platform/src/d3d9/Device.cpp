// The device: creation, lifetime, cooperative level, swap chains, Reset and Present.
#include "Device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Adapter.h"
#include "Blit.h"
#include "Direct3D.h"
#include "Formats.h"
#include "RecordArgs.h"
#include "VertexSize.h"
#include "backend/Select.h"
#include "backend/null/NullBackend.h"

namespace dmplat::d3d9 {

namespace {

// Render states are stored as DWORDs, so a float state has to be kept as its bit pattern. Copying
// the bytes keeps 1.0f as 0x3F800000, where a plain assignment would convert it to the integer 1.
DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

}  // namespace

// ---- Creation and lifetime ----

Device::Device(Direct3D* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behavior)
    : d3d_(d3d), adapter_(adapter), type_(type), focus_(focus), behavior_(behavior) {
  // This reference lasts as long as the device and is given back as the destructor's final step,
  // so d3d_ stays valid for calls such as the format check in CompleteParams.
  d3d_->AddRef();
  state_.softwareVertexProcessing = (behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ? TRUE : FALSE;
  // A null backend stands in until Init chooses the real one, so backend_ is not null between
  // construction and Init, nor when choosing fails.
  backend_ = std::make_unique<NullBackend>();
  RegisterDevice(this);
}

// The order matters. The flag goes up first so that a reference taken and released during teardown
// cannot start a second delete. Slots are emptied before the implicit chains and depth surface are
// destroyed, because those slots may still point at them.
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

// A count already at zero stays there and gives 0. The remaining count is held in a local because
// the object may be gone by the time it is returned. During destruction a count going 0, 1, 0
// would delete again if destroying_ were not tested.
ULONG Device::Release() {
  if (refs_ <= 0) return 0;
  LONG left = --refs_;
  if (left == 0 && !destroying_) delete this;
  return static_cast<ULONG>(left);
}

D3DCAPS9 Device::Caps() const {
  D3DCAPS9 caps{};
  CopyAdapterCaps(adapter_, &caps);
  // The shared adapter caps do not know how this device was created, so its own type and ordinal
  // are written over the copy.
  caps.DeviceType = type_;
  caps.AdapterOrdinal = adapter_;
  return caps;
}

// Tells how many implicit chains exist, and so how many D3DPRESENT_PARAMETERS elements the
// caller's array must hold in Init and Reset. It is 1 unless the device was created for an adapter
// group, and a reported group size of 0 also counts as 1.
UINT Device::DepthChains() const {
  const D3DCAPS9* caps = AdapterCaps(adapter_);
  if (!(behavior_ & D3DCREATE_ADAPTERGROUP_DEVICE) || !caps) return 1;
  return std::max(1u, caps->NumberOfAdaptersInGroup);
}

// Validates one parameter block and fills its defaults in place. Later checks rely on values
// filled in earlier, so the order counts. A failure can leave the block partly completed, so a
// caller that must keep its input should pass a copy, as Reset does.
HRESULT Device::CompleteParams(D3DPRESENT_PARAMETERS* pp, bool forSwapChain) const {
  D3D9AdapterConfig a;
  if (!AdapterConfig(adapter_, &a)) return D3DERR_INVALIDCALL;
  if (pp->SwapEffect < D3DSWAPEFFECT_DISCARD || pp->SwapEffect > D3DSWAPEFFECT_COPY)
    return D3DERR_INVALIDCALL;
  if (pp->BackBufferCount > D3DPRESENT_BACK_BUFFERS_MAX) return D3DERR_INVALIDCALL;
  // A count of 0 passes this test too and becomes 1 on the next step, so the copy effect ends up
  // with exactly one back buffer.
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
    // Windowed presentation takes just these three intervals, whatever the adapter's caps list for
    // full screen.
    const UINT interval = pp->PresentationInterval;
    if (interval != D3DPRESENT_INTERVAL_DEFAULT && interval != D3DPRESENT_INTERVAL_ONE &&
        interval != D3DPRESENT_INTERVAL_IMMEDIATE)
      return D3DERR_INVALIDCALL;
  } else {
    // Additional swap chains exist in windowed mode only; full screen belongs to the implicit
    // ones.
    if (forSwapChain) return D3DERR_INVALIDCALL;
    // Display modes are listed without alpha, so an alpha back buffer is looked up under its X
    // counterpart: A8R8G8B8 at 1024x768 matches an X8R8G8B8 mode of that size. Other formats are
    // looked up unchanged.
    D3DFORMAT display = pp->BackBufferFormat == D3DFMT_A8R8G8B8   ? D3DFMT_X8R8G8B8
                        : pp->BackBufferFormat == D3DFMT_A1R5G5B5 ? D3DFMT_X1R5G5B5
                                                                  : pp->BackBufferFormat;
    // Full screen needs an exact width and height from the mode list; zero sizes are not filled in
    // as they are for a window. A refresh rate of 0 accepts whichever rate the mode has.
    bool found = false;
    for (const D3DDISPLAYMODE& m : a.modes)
      if (m.Format == display && m.Width == pp->BackBufferWidth && m.Height == pp->BackBufferHeight &&
          (pp->FullScreen_RefreshRateInHz == 0 || m.RefreshRate == pp->FullScreen_RefreshRateInHz))
        found = true;
    if (!found) return D3DERR_INVALIDCALL;
    const UINT interval = pp->PresentationInterval;
    // The default interval has the value 0 and would fail the bit test against the caps, so it is
    // let through separately.
    if (interval != D3DPRESENT_INTERVAL_DEFAULT && !(interval & a.caps.PresentationIntervals))
      return D3DERR_INVALIDCALL;
  }
  if (pp->MultiSampleType != D3DMULTISAMPLE_NONE) {
    // Multisampled back buffers are limited to the discard effect and cannot be lockable. The
    // format given to the support check is the completed one, after D3DFMT_UNKNOWN was replaced by
    // the desktop's.
    if (pp->SwapEffect != D3DSWAPEFFECT_DISCARD) return D3DERR_INVALIDCALL;
    if (pp->Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) return D3DERR_INVALIDCALL;
    if (CheckMultiSample(adapter_, pp->BackBufferFormat, pp->MultiSampleType, pp->MultiSampleQuality) !=
        D3D_OK)
      return D3DERR_INVALIDCALL;
  } else if (pp->MultiSampleQuality != 0) {
    return D3DERR_INVALIDCALL;
  }
  // Only BuildImplicit creates an automatic depth surface, so these fields are not checked for an
  // additional chain.
  if (pp->EnableAutoDepthStencil && !forSwapChain) {
    if (CheckDepthMatch(adapter_, pp->BackBufferFormat, pp->AutoDepthStencilFormat) != D3D_OK)
      return D3DERR_INVALIDCALL;
  }
  const UINT maxSide = 16384;
  // Checked after the zero sizes were replaced, so a size taken from the desktop is held to the
  // same limit.
  if (pp->BackBufferWidth > maxSide || pp->BackBufferHeight > maxSide) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

// Every block is validated before anything is created, so bad parameters leave implicit_ as it
// was. Running out of memory is noticed only after construction, and the new objects then remain
// in implicit_ and autoDepth_ for the caller to remove with DestroyImplicit or by destroying the
// device.
HRESULT Device::BuildImplicit(D3DPRESENT_PARAMETERS* pp) {
  const UINT chains = DepthChains();
  for (UINT i = 0; i < chains; ++i) {
    HRESULT hr = CompleteParams(&pp[i], false);
    if (FAILED(hr)) return hr;
  }
  for (UINT i = 0; i < chains; ++i) implicit_.push_back(new SwapChain(this, true, adapter_ + i, pp[i]));
  // The first block alone decides on the depth surface, since the device has one and not one per
  // chain.
  if (pp[0].EnableAutoDepthStencil)
    autoDepth_ =
        new Surface(this, true, pp[0].BackBufferWidth, pp[0].BackBufferHeight, pp[0].AutoDepthStencilFormat,
                    D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, pp[0].MultiSampleType, pp[0].MultiSampleQuality,
                    GetFormatInfo(pp[0].AutoDepthStencilFormat).lockableDepth);
  for (SwapChain* c : implicit_)
    if (!c->Allocated()) return D3DERR_OUTOFVIDEOMEMORY;
  if (autoDepth_ && !autoDepth_->Allocated()) return D3DERR_OUTOFVIDEOMEMORY;
  return D3D_OK;
}

// Call this after UnbindAll, or the state slots keep pointers to destroyed surfaces. Clearing the
// members afterwards makes a second call harmless, which matters when Reset fails and the
// destructor runs later.
void Device::DestroyImplicit() {
  for (SwapChain* c : implicit_) c->DestroyOwned();
  implicit_.clear();
  if (autoDepth_) autoDepth_->DestroyOwned();
  autoDepth_ = nullptr;
}

HRESULT Device::Init(D3DPRESENT_PARAMETERS* pp) {
  HRESULT hr = S_OK;
  std::unique_ptr<Backend> chosen = CreateBackend(&hr);
  if (!chosen) return hr;
  backend_ = std::move(chosen);
  hr = BuildImplicit(pp);
  if (FAILED(hr)) return hr;
  // Comes last because the defaults bind the back buffer and depth surface that BuildImplicit has
  // just made.
  SetDefaults();
  return D3D_OK;
}

// The new object is bound before the old one is unbound. When both are the same object, the
// reverse order could drop its last hold and destroy it before it was bound again.
void Device::BindSlot(Object* newObject, Object* oldObject) {
  if (newObject) newObject->Bind();
  if (oldObject) oldObject->Unbind();
}

// Each slot is emptied before its object is unbound, because unbinding may destroy the object and
// nothing reached from there should find a stale pointer in the state.
void Device::UnbindAll() {
  DeviceState& s = state_;
  for (auto& t : s.textures) {
    TextureRef ref;
    IDirect3DBaseTexture9* old = t;
    t = nullptr;
    // Texture slots hold interface pointers of several possible kinds, so the underlying object
    // has to be resolved before it can be unbound.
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

// Slots must already be empty, as in a new device or after UnbindAll. The render target and depth
// slots are overwritten here without unbinding what they held, so a leftover binding would keep
// its count raised.
void Device::SetDefaults() {
  DeviceState& s = state_;
  s.renderStates.fill(0);
  auto& rs = s.renderStates;
  // Depth testing starts enabled only when the device made its own depth surface.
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
    // Only stage 0 starts active, and the first disabled stage ends the texture cascade. Each
    // stage reads the coordinate set of its own number, so stage 2 starts with set 2.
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
  // Identity and not zero, since a zero matrix would collapse all geometry to a point.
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
  // The first chain's first back buffer becomes render target 0, and viewport and scissor are
  // sized to it. At 800x600 the viewport holds a width and height of 800 and 600, while the
  // scissor holds the right and bottom edges 800 and 600. With no chains, all three are left
  // alone.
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

// Removes by moving the last entry into the gap, so the list's order is not kept: taking B from A,
// B, C, D leaves A, D, C. An object not in the list is ignored. Do not let this run while objects_
// is being iterated.
void Device::Untrack(Object* object) {
  auto it = std::find(objects_.begin(), objects_.end(), object);
  if (it != objects_.end()) {
    *it = objects_.back();
    objects_.pop_back();
  }
}

// Leaves out what the device owns itself, such as the implicit chains, so the count covers objects
// created for the application.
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

// A planted fault works once: reading it clears it, so the next creation succeeds. The allocation
// and lock variants behave alike, and Reset treats failReset_ the same way.
HRESULT Device::TakeCreateFault() {
  HRESULT hr = failCreate_;
  failCreate_ = S_OK;
  return hr;
}

HRESULT Device::TakeAllocationFault() {
  const bool fail = failAllocation_;
  failAllocation_ = false;
  return fail ? E_OUTOFMEMORY : S_OK;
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

// The device reports lost for the given number of TestCooperativeLevel calls, at least one. After
// Lose(2), two calls return D3DERR_DEVICELOST and the third returns D3DERR_DEVICENOTRESET. A count
// of 0 must not be stored, because the decrement would wrap past zero.
void Device::Lose(UINT checks) {
  coop_ = Coop::Lost;
  lostChecks_ = std::max(1u, checks);
}

// Unlike Lose, this sets no countdown: while away_ is set, polling cannot move the device on, and
// FocusBack has to.
void Device::FocusLost() {
  coop_ = Coop::Lost;
  away_ = true;
}

void Device::FocusBack() {
  if (!away_) return;
  away_ = false;
  // Regaining focus does not restore the device; it only makes Reset possible. This also ends a
  // countdown that Lose started while the focus was away.
  if (coop_ == Coop::Lost) coop_ = Coop::NotReset;
}

// Covers implicit chains only and gives null for an index past the end, which callers must test.
SwapChain* Device::Chain(UINT i) {
  if (i < implicit_.size()) return implicit_[i];
  return nullptr;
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
    // away_ is tested first so that polling without focus leaves the count untouched. The call
    // that uses up the count still answers lost; the new state shows from the next call on.
    if (!away_ && --lostChecks_ == 0) coop_ = Coop::NotReset;
    return D3DERR_DEVICELOST;
  }
  return TestCooperativeLevelQuiet();
}

UINT Device::GetAvailableTextureMem() {
  Record("GetAvailableTextureMem", {});
  D3D9AdapterConfig a;
  if (!AdapterConfig(adapter_, &a)) return 0;
  const UINT64 used = DefaultPoolBytes();
  // Usage may exceed the configured size, and the unsigned subtraction would then wrap to a huge
  // figure. The mask below rounds down: 10,000,000 free bytes are reported as 9,437,184, which is
  // nine megabytes.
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
  // The caller receives its own reference and must release it.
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
  Record("GetDisplayMode", {Arg(iSwapChain)});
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
  Record("SetCursorProperties", {Arg(XHotSpot), Arg(YHotSpot), PtrArg(pCursorBitmap)});
  Surface* s = SurfaceOf(pCursorBitmap);
  if (!s || s->format() != D3DFMT_A8R8G8B8) return D3DERR_INVALIDCALL;
  // The hot spot must lie inside the bitmap: a 32x32 cursor accepts 0 to 31 on each axis. The
  // bitmap must also fit within the current display mode.
  if (XHotSpot >= s->width() || YHotSpot >= s->height()) return D3DERR_INVALIDCALL;
  D3DDISPLAYMODE mode;
  implicit_[0]->GetDisplayMode(&mode);
  if (s->width() > mode.Width || s->height() > mode.Height) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

void Device::SetCursorPosition(int X, int Y, DWORD Flags) {
  Record("SetCursorPosition", {static_cast<double>(X), static_cast<double>(Y), Arg(Flags)});
}

BOOL Device::ShowCursor(BOOL bShow) {
  Record("ShowCursor", {static_cast<double>(bShow)});
  BOOL old = cursorVisible_ ? TRUE : FALSE;
  cursorVisible_ = bShow != FALSE;
  // Returns the visibility from before this call, as TRUE or FALSE, whatever nonzero value was
  // passed in.
  return old;
}

// ---- Swap chains, reset, present ----

HRESULT Device::CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** ppSwapChain) {
  Record("CreateAdditionalSwapChain", {});
  if (!pp || !ppSwapChain) return D3DERR_INVALIDCALL;
  *ppSwapChain = nullptr;
  if (!implicit_[0]->params().Windowed) return D3DERR_INVALIDCALL;  // full-screen devices have only theirs
  // Taken after the argument checks, so a call that is invalid anyway does not use up the planted
  // fault.
  HRESULT fault = TakeCreateFault();
  if (FAILED(fault)) return fault;
  HRESULT hr = CompleteParams(pp, true);
  if (FAILED(hr)) return hr;
  return Admit(new SwapChain(this, false, adapter_, *pp), D3DPOOL_DEFAULT, ppSwapChain);
}

HRESULT Device::GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** ppSwapChain) {
  Record("GetSwapChain", {Arg(iSwapChain)});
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

// Checks everything that can refuse the reset before touching the old chains, then tears down,
// rebuilds and restores default state. A null argument or a lost device returns without changing
// the cooperative state; each later failure leaves it at NotReset, so the application has to reset
// again.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* pp) {
  Record("Reset", {});
  if (!pp) return D3DERR_INVALIDCALL;
  if (coop_ == Coop::Lost) return D3DERR_DEVICELOST;
  auto fail = [this](HRESULT hr) {
    coop_ = Coop::NotReset;
    return hr;
  };
  if (inScene_) return fail(D3DERR_INVALIDCALL);
  // Objects of a blocking kind refuse the reset only while the application still holds references.
  // One kept alive merely by being bound does not, because UnbindAll lets go of it below.
  for (const Object* o : objects_)
    if (o->BlocksReset() && (o->PublicRefs() > 0)) return fail(D3DERR_INVALIDCALL);
  for (const SwapChain* c : implicit_)
    if (c->BackBuffersReferenced()) return fail(D3DERR_INVALIDCALL);
  // Works on copies, so a refused reset leaves the caller's blocks as they were. The caller's
  // array must have DepthChains() elements.
  std::vector<D3DPRESENT_PARAMETERS> params(pp, pp + DepthChains());
  for (auto& p : params)
    if (FAILED(CompleteParams(&p, false))) return fail(D3DERR_INVALIDCALL);
  if (failReset_ != S_OK) {
    HRESULT hr = failReset_;
    failReset_ = S_OK;
    return fail(hr);
  }
  // The old parameters must be saved now, since the chains holding them are about to be destroyed
  // and they are needed if the rebuild runs out of memory.
  std::vector<D3DPRESENT_PARAMETERS> previous;
  for (SwapChain* c : implicit_) previous.push_back(c->params());
  UnbindAll();
  DestroyImplicit();
  // After a failed build the partly made chains are removed first. BuildImplicit appends to
  // implicit_, so the old chains would otherwise land behind the failed ones and index 0 would be
  // wrong.
  if (HRESULT built = BuildImplicit(params.data()); FAILED(built)) {
    // Without memory for the new back buffers the old ones come back; the device waits for another Reset.
    DestroyImplicit();
    BuildImplicit(previous.data());
    SetDefaults();
    coop_ = Coop::NotReset;
    return built;
  }
  // Hands the filled-in values, such as a window's default size or format, back to the caller, and
  // only once the reset can no longer fail.
  std::copy(params.begin(), params.end(), pp);
  SetDefaults();
  backend_->Reset();
  coop_ = Coop::Ok;
  ++stats_.resets;
  return D3D_OK;
}

void Device::OnPresent() {
  ++stats_.presents;
  // The draw call count covers one frame and starts over here, while the present count keeps
  // growing.
  stats_.drawCallsInFrame = 0;
}

HRESULT Device::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                        const RGNDATA* pDirtyRegion) {
  Record("Present", {PtrArg(pSourceRect), PtrArg(pDestRect)});
  const bool was = recording_;
  recording_ = false;  // the swap chain's own record would repeat this call
  HRESULT hr = implicit_[0]->Present(pSourceRect, pDestRect, hDestWindowOverride, pDirtyRegion, 0);
  // A group device shows every head at once; the other heads present to their own windows.
  for (std::size_t i = 1; i < implicit_.size() && SUCCEEDED(hr); ++i)
    hr = implicit_[i]->Present(pSourceRect, pDestRect, nullptr, pDirtyRegion, 0);
  // Restores the earlier setting instead of switching recording on, so a device that was not
  // recording stays that way. Both success and failure of the chains reach this line.
  recording_ = was;
  return hr;
}

HRESULT Device::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                              IDirect3DSurface9** ppBackBuffer) {
  Record("GetBackBuffer", {Arg(iSwapChain), Arg(iBackBuffer), Arg(Type)});
  SwapChain* c = Chain(iSwapChain);
  if (!c) {
    // The out pointer is cleared on a bad chain index too, so the caller is not left holding an
    // old value.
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
  // Dialogs are refused only for a full-screen device whose back buffer is not lockable; turning
  // them off succeeds in any mode.
  if (bEnableDialogs && !(implicit_[0]->params().Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) &&
      !implicit_[0]->params().Windowed)
    return D3DERR_INVALIDCALL;
  return D3D_OK;
}

void Device::SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) {
  Record("SetGammaRamp", {Arg(iSwapChain), Arg(Flags)});
  SwapChain* c = Chain(iSwapChain);
  // The method returns nothing, so an unknown chain or a null ramp is silently ignored. The ramp
  // is copied, and the caller's structure need not outlive the call.
  if (c && pRamp) c->gamma() = *pRamp;
}

void Device::GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) {
  Record("GetGammaRamp", {Arg(iSwapChain)});
  SwapChain* c = Chain(iSwapChain);
  if (c && pRamp) *pRamp = c->gamma();
}

}  // namespace dmplat::d3d9
