/*
 * Stands between the engine and the Direct3D 9 device and keeps a copy of its render, stage and
 * sampler states. SetDevice fills that copy; after that the setters drop calls that change
 * nothing, note the old value at the current save level and forward the rest. PushStates opens a
 * level and PopStates puts the noted values back, so the two must be paired. The manager also
 * caches transforms, derives the clip plane from them, adds up video memory and resets the device.
 * CDeviceObject instances enter themselves in its list on construction, so that a reset can warn
 * them first.
 */
#include <Engine/Graphics/DeviceObject.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Utils/Log.h>
#include <Engine/Utils/MathUtils.h>
#include <dxerr.h>
#include <windows.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

struct CDefaultState {
  D3DRENDERSTATETYPE state;
  DWORD value;
};

// Starting values for the cache, used wherever the device reports none. FloatBits stores a float's
// bit pattern because render states are passed as DWORDs. Each state indexes m_RenderStates
// directly, so it must be below kRenderStates.
const CDefaultState kDefaultRenderStates[] = {
    {D3DRS_ZENABLE, 1},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_ZWRITEENABLE, 1},
    {D3DRS_ALPHATESTENABLE, 0},
    {D3DRS_LASTPIXEL, 1},
    {D3DRS_SRCBLEND, D3DBLEND_ONE},
    {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_CULLMODE, D3DCULL_CCW},
    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRS_ALPHAREF, 0},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    {D3DRS_DITHERENABLE, 0},
    {D3DRS_ALPHABLENDENABLE, 0},
    {D3DRS_FOGENABLE, 0},
    {D3DRS_SPECULARENABLE, 0},
    {D3DRS_FOGCOLOR, 0},
    {D3DRS_FOGTABLEMODE, 0},
    {D3DRS_FOGSTART, FloatBits(1.0f)},
    {D3DRS_FOGEND, FloatBits(1.0f)},
    {D3DRS_FOGDENSITY, FloatBits(1.0f)},
    {D3DRS_RANGEFOGENABLE, 0},
    {D3DRS_STENCILENABLE, 0},
    {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_STENCILREF, 0},
    {D3DRS_STENCILMASK, 0xFFFFFFFF},
    {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
    {D3DRS_WRAP0, 0},
    {D3DRS_WRAP1, 0},
    {D3DRS_WRAP2, 0},
    {D3DRS_WRAP3, 0},
    {D3DRS_WRAP4, 0},
    {D3DRS_WRAP5, 0},
    {D3DRS_WRAP6, 0},
    {D3DRS_WRAP7, 0},
    {D3DRS_CLIPPING, 1},
    {D3DRS_LIGHTING, 1},
    {D3DRS_AMBIENT, 0},
    {D3DRS_FOGVERTEXMODE, 0},
    {D3DRS_COLORVERTEX, 1},
    {D3DRS_LOCALVIEWER, 1},
    {D3DRS_NORMALIZENORMALS, 0},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
    {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_VERTEXBLEND, 0},
    {D3DRS_CLIPPLANEENABLE, 0},
    {D3DRS_POINTSIZE, FloatBits(1.0f)},
    {D3DRS_POINTSIZE_MIN, FloatBits(1.0f)},
    {D3DRS_POINTSPRITEENABLE, 0},
    {D3DRS_POINTSCALEENABLE, 0},
    {D3DRS_POINTSCALE_A, FloatBits(1.0f)},
    {D3DRS_POINTSCALE_B, FloatBits(1.0f)},
    {D3DRS_POINTSCALE_C, FloatBits(1.0f)},
    {D3DRS_MULTISAMPLEANTIALIAS, 1},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
    {D3DRS_PATCHEDGESTYLE, 0},
    {D3DRS_DEBUGMONITORTOKEN, 0xBAADCAFE},
    {D3DRS_POINTSIZE_MAX, 0},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, 0},
    {D3DRS_COLORWRITEENABLE, 15},
    {D3DRS_TWEENFACTOR, 0},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_DEPTHBIAS, 0},
};

}  // namespace

// Created on first use and not deleted here, so device objects destroyed late in shutdown can
// still unregister.
CRenderManager* CRenderManager::GetInstance() {
  static CRenderManager* s_pInstance = new CRenderManager();
  return s_pInstance;
}

CRenderManager::CRenderManager()
    : m_pDevice(nullptr),
      m_iTotalMemory(0),
      m_iVertexBufferMemory(0),
      m_iIndexBufferMemory(0),
      m_iTextureMemory(0),
      m_iCubeTextureMemory(0),
      m_iRenderTargetMemory(0),
      m_iEnabledLights(0),
      m_pLightSystem(nullptr),
      m_ClipPlaneClipSpace(0, 0, 0, 0),
      m_ClipPlaneWorldSpace(0, 0, 0, 0),
      m_bTransformsChanged(true),
      m_bPlaneInWorldSpace(true),
      m_fDepthFactor(0),
      m_iLevel(0),
      m_iOverflowLevels(0) {
  // A zeroed light has no valid type, so each slot is made a point light.
  for (CLightSlot& slot : m_Lights) {
    slot.m_bEnabled = FALSE;
    std::memset(&slot.m_Light, 0, sizeof(slot.m_Light));
    slot.m_Light.Type = D3DLIGHT_POINT;
  }
  // Zero is only a placeholder until SetDevice writes real values. The touched flags and record
  // counts matter at once, because level 0 is in use without any PushStates.
  std::memset(m_TextureStageStates, 0, sizeof(m_TextureStageStates));
  std::memset(m_SamplerStates, 0, sizeof(m_SamplerStates));
  std::memset(m_RenderStates, 0, sizeof(m_RenderStates));
  std::memset(m_bStageTouched, 0, sizeof(m_bStageTouched));
  std::memset(m_bSamplerTouched, 0, sizeof(m_bSamplerTouched));
  std::memset(m_bRenderTouched, 0, sizeof(m_bRenderTouched));
  std::fill(std::begin(m_iStageRecords), std::end(m_iStageRecords), 0);
  std::fill(std::begin(m_iSamplerRecords), std::end(m_iSamplerRecords), 0);
  std::fill(std::begin(m_iRenderRecords), std::end(m_iRenderRecords), 0);
  for (D3DXMATRIX& m : m_Transforms) D3DXMatrixIdentity(&m);
}

// Changes the cache alone and sends nothing to the device. SetDevice therefore follows it with
// ReadBackDevice, which corrects entries where the device differs.
void CRenderManager::WriteDefaultTable() {
  for (const CDefaultState& entry : kDefaultRenderStates) m_RenderStates[entry.state] = entry.value;
  for (int s = 0; s < kStages; ++s) {
    DWORD* stage = m_TextureStageStates[s];
    // Only stage 0 starts active, multiplying texture by current colour; the other stages are
    // disabled.
    stage[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    stage[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    stage[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    stage[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    stage[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    stage[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    stage[D3DTSS_BUMPENVMAT00] = 0;
    stage[D3DTSS_BUMPENVMAT01] = 0;
    stage[D3DTSS_BUMPENVMAT10] = 0;
    stage[D3DTSS_BUMPENVMAT11] = 0;
    // Stage s reads texture coordinate set s by default.
    stage[D3DTSS_TEXCOORDINDEX] = static_cast<DWORD>(s);
    stage[D3DTSS_BUMPENVLSCALE] = 0;
    stage[D3DTSS_BUMPENVLOFFSET] = 0;
    stage[D3DTSS_TEXTURETRANSFORMFLAGS] = 0;
    stage[D3DTSS_COLORARG0] = D3DTA_CURRENT;
    stage[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    stage[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  for (int s = 0; s < kSamplers; ++s) {
    DWORD* sampler = m_SamplerStates[s];
    sampler[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
    sampler[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
    sampler[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    sampler[D3DSAMP_BORDERCOLOR] = 0;
    sampler[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
    sampler[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    sampler[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    sampler[D3DSAMP_MIPMAPLODBIAS] = 0;
    sampler[D3DSAMP_MAXMIPLEVEL] = 0;
    sampler[D3DSAMP_MAXANISOTROPY] = 1;
    sampler[D3DSAMP_SRGBTEXTURE] = 0;
    sampler[D3DSAMP_ELEMENTINDEX] = 0;
    sampler[D3DSAMP_DMAPOFFSET] = 0;
  }
}

// The device's own values win over the table wherever it reports one: after a reset the device holds the
// Direct3D defaults, and a cache entry that claimed otherwise would swallow the next real change.
void CRenderManager::ReadBackDevice() {
  if (!m_pDevice) return;
  DWORD value = 0;
  // Numbers that are no render state, and devices that refuse to be queried, such as pure devices,
  // fail here and keep the table's value.
  for (int state = 0; state < kRenderStates; ++state)
    if (SUCCEEDED(m_pDevice->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state), &value)))
      m_RenderStates[state] = value;
  // Stage and sampler state types start at 1, so slot 0 of each row is not queried.
  for (int s = 0; s < kStages; ++s)
    for (int type = 1; type < kStageStates; ++type)
      if (SUCCEEDED(m_pDevice->GetTextureStageState(s, static_cast<D3DTEXTURESTAGESTATETYPE>(type), &value)))
        m_TextureStageStates[s][type] = value;
  for (int s = 0; s < kSamplers; ++s)
    for (int type = 1; type < kSamplerStates; ++type)
      if (SUCCEEDED(m_pDevice->GetSamplerState(s, static_cast<D3DSAMPLERSTATETYPE>(type), &value)))
        m_SamplerStates[s][type] = value;
}

// Takes no reference, so the caller must keep the device alive. The table is written before
// reading back, since the device's answers must win. A null device leaves just the table.
void CRenderManager::SetDevice(IDirect3DDevice9* device) {
  m_pDevice = device;
  WriteDefaultTable();
  ReadBackDevice();
}

void CRenderManager::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  // States beyond the cache go straight to the device. They are not recorded, so PopStates does
  // not restore them.
  if (static_cast<unsigned>(state) >= static_cast<unsigned>(kRenderStates)) {
    if (m_pDevice) m_pDevice->SetRenderState(state, value);
    return;
  }
  DWORD& cached = m_RenderStates[state];
  // Leaving before any record is made keeps unchanged states out of the undo list.
  if (cached == value) return;
  bool& touched = m_bRenderTouched[m_iLevel][state];
  // Only the first change at a level is recorded, which limits the list to one entry per state. If
  // a state is 5 at the push and is then set to 7 and 9, the single record holds 5 and the pop
  // brings 5 back.
  if (!touched) {
    touched = true;
    m_RenderRecords[m_iLevel][m_iRenderRecords[m_iLevel]++] = {0, static_cast<WORD>(state), cached};
  }
  if (m_pDevice) m_pDevice->SetRenderState(state, value);
  // cached refers into the cache itself, so it is overwritten last, after the old value has been
  // recorded.
  cached = value;
}

void CRenderManager::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  // Stage and type are both checked, because together they index the cache and the touched flags.
  if (stage >= static_cast<DWORD>(kStages) ||
      static_cast<unsigned>(type) >= static_cast<unsigned>(kStageStates)) {
    if (m_pDevice) m_pDevice->SetTextureStageState(stage, type, value);
    return;
  }
  DWORD& cached = m_TextureStageStates[stage][type];
  if (cached == value) return;
  // Flattens the pair into one index, unique because type is below kStageStates.
  bool& touched = m_bStageTouched[m_iLevel][stage * kStageStates + type];
  if (!touched) {
    touched = true;
    m_StageRecords[m_iLevel][m_iStageRecords[m_iLevel]++] = {static_cast<WORD>(stage),
                                                             static_cast<WORD>(type), cached};
  }
  if (m_pDevice) m_pDevice->SetTextureStageState(stage, type, value);
  cached = value;
}

// Same scheme as SetRenderState: skip equal values, save the old one once per level, forward, then
// cache.
void CRenderManager::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  if (sampler >= static_cast<DWORD>(kSamplers) ||
      static_cast<unsigned>(type) >= static_cast<unsigned>(kSamplerStates)) {
    if (m_pDevice) m_pDevice->SetSamplerState(sampler, type, value);
    return;
  }
  DWORD& cached = m_SamplerStates[sampler][type];
  if (cached == value) return;
  bool& touched = m_bSamplerTouched[m_iLevel][sampler * kSamplerStates + type];
  if (!touched) {
    touched = true;
    m_SamplerRecords[m_iLevel][m_iSamplerRecords[m_iLevel]++] = {static_cast<WORD>(sampler),
                                                                 static_cast<WORD>(type), cached};
  }
  if (m_pDevice) m_pDevice->SetSamplerState(sampler, type, value);
  cached = value;
}

// Answers from the cache without asking the device. An out-of-range state gives 0, which looks the
// same as a stored 0.
DWORD CRenderManager::GetRenderState(D3DRENDERSTATETYPE state) const {
  return static_cast<unsigned>(state) < static_cast<unsigned>(kRenderStates) ? m_RenderStates[state] : 0;
}

DWORD CRenderManager::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const {
  if (stage >= static_cast<DWORD>(kStages) ||
      static_cast<unsigned>(type) >= static_cast<unsigned>(kStageStates))
    return 0;
  return m_TextureStageStates[stage][type];
}

DWORD CRenderManager::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const {
  if (sampler >= static_cast<DWORD>(kSamplers) ||
      static_cast<unsigned>(type) >= static_cast<unsigned>(kSamplerStates))
    return 0;
  return m_SamplerStates[sampler][type];
}

void CRenderManager::PushStates() {
  // Level 0 is the base, so kLevels - 1 pushes can nest. Further ones are only counted, and
  // changes made under them are recorded at the deepest real level. The error is logged for the
  // first extra push of a run, not for each.
  if (m_iLevel + 1 >= kLevels) {
    if (m_iOverflowLevels++ == 0)
      CLog::Printf(&g_Log, "Error: CRenderManager::PushStates: more than %d nested save levels.\n",
                   kLevels - 1);
    return;
  }
  ++m_iLevel;
  // Clearing the flags lets each state be recorded afresh at the new level. The records need no
  // clearing, since their counts go back to zero.
  std::memset(m_bRenderTouched[m_iLevel], 0, sizeof(m_bRenderTouched[m_iLevel]));
  std::memset(m_bStageTouched[m_iLevel], 0, sizeof(m_bStageTouched[m_iLevel]));
  std::memset(m_bSamplerTouched[m_iLevel], 0, sizeof(m_bSamplerTouched[m_iLevel]));
  m_iRenderRecords[m_iLevel] = 0;
  m_iStageRecords[m_iLevel] = 0;
  m_iSamplerRecords[m_iLevel] = 0;
}

void CRenderManager::PopStates() {
  // Pushes that were only counted are the innermost, so they are matched first and restore
  // nothing.
  if (m_iOverflowLevels > 0) {
    --m_iOverflowLevels;
    return;
  }
  if (m_iLevel == 0) {
    CLog::Printf(&g_Log, "Error: CRenderManager::PopStates without a matching PushStates.\n");
    return;
  }
  const int level = m_iLevel;
  // Each state has at most one record per level, so the order of replay does not matter. With a
  // state at 1, push, set 2, push, set 3, the pops give 2 and then 1.
  for (int i = 0; i < m_iRenderRecords[level]; ++i) {
    const CStateRecord& r = m_RenderRecords[level][i];
    // A state that was already set back by hand needs no device call.
    if (m_RenderStates[r.m_wType] != r.m_dwOld) {
      if (m_pDevice) m_pDevice->SetRenderState(static_cast<D3DRENDERSTATETYPE>(r.m_wType), r.m_dwOld);
      // Written directly and not through SetRenderState, which would add records while undoing.
      // The outer level's records stay right, because the state is again what it was at the push.
      m_RenderStates[r.m_wType] = r.m_dwOld;
    }
  }
  for (int i = 0; i < m_iStageRecords[level]; ++i) {
    const CStateRecord& r = m_StageRecords[level][i];
    DWORD& cached = m_TextureStageStates[r.m_wIndex][r.m_wType];
    if (cached != r.m_dwOld) {
      if (m_pDevice)
        m_pDevice->SetTextureStageState(r.m_wIndex, static_cast<D3DTEXTURESTAGESTATETYPE>(r.m_wType),
                                        r.m_dwOld);
      cached = r.m_dwOld;
    }
  }
  for (int i = 0; i < m_iSamplerRecords[level]; ++i) {
    const CStateRecord& r = m_SamplerRecords[level][i];
    DWORD& cached = m_SamplerStates[r.m_wIndex][r.m_wType];
    if (cached != r.m_dwOld) {
      if (m_pDevice)
        m_pDevice->SetSamplerState(r.m_wIndex, static_cast<D3DSAMPLERSTATETYPE>(r.m_wType), r.m_dwOld);
      cached = r.m_dwOld;
    }
  }
  // Lowered last, once this level's records have been replayed.
  --m_iLevel;
}

// View and projection take slots 0 and 1, world matrices 0 to 3 take 2 to 5, and textures 0 to 7
// take 6 to 13, so D3DTS_TEXTURE2 is slot 8. Other types share the last slot, which holds
// whichever of them was set most recently.
int CRenderManager::TransformSlot(D3DTRANSFORMSTATETYPE type) {
  const unsigned t = static_cast<unsigned>(type);
  if (t == D3DTS_VIEW) return 0;
  if (t == D3DTS_PROJECTION) return 1;
  if (t >= D3DTS_WORLDMATRIX(0) && t <= D3DTS_WORLDMATRIX(3))
    return 2 + static_cast<int>(t - D3DTS_WORLDMATRIX(0));
  if (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7) return 6 + static_cast<int>(t - D3DTS_TEXTURE0);
  return kTransformSlots - 1;
}

namespace {

// The left-handed perspective matrix with the field of view, aspect and far plane of the given one and its
// near plane multiplied by (1 + factor); false when the matrix is not such a projection.
bool MoveNearPlane(const D3DXMATRIX& projection, float factor, D3DXMATRIX* out) {
  // Reads the planes back from the matrix terms. For near 1 and far 101, _33 is 1.01 and _43 is
  // -1.01, giving zn = 1 and zf = 1.01 / 0.01 = 101. A factor of 0.5 then moves the near plane to
  // 1.5.
  const float yScale = projection._22, xScale = projection._11, q = projection._33;
  // These values would divide by zero below; q = 1 corresponds to a far plane at infinity.
  if (yScale == 0 || xScale == 0 || q == 1) return false;
  const float zn = -projection._43 / q;
  const float zf = q * zn / (q - 1);
  // _22 is the cotangent of half the vertical field of view, so a value of 1 means 90 degrees.
  const float fovY = 2 * std::atan(1 / yScale);
  // Catches what the first test lets through, such as q = 0. The output matrix is written only
  // after this check.
  if (!std::isfinite(zn) || !std::isfinite(zf) || !std::isfinite(fovY)) return false;
  D3DXMatrixPerspectiveFovLH(out, fovY, yScale / xScale, zn * (1 + factor), zf);
  return true;
}

}  // namespace

// Unlike the states, transforms are sent even when unchanged, and PushStates and PopStates do not
// cover them. A null matrix is ignored.
void CRenderManager::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DXMATRIX* matrix) {
  if (!matrix) return;
  // The cache keeps the caller's matrix, so GetTransform and the clip plane never see the moved
  // near plane.
  m_Transforms[TransformSlot(type)] = *matrix;
  const D3DXMATRIX* toDevice = matrix;
  D3DXMATRIX moved;
  // The depth factor is read when a projection is set, so a new factor has no effect until the
  // next such call. If the near plane cannot be moved, the matrix goes out unchanged.
  if (type == D3DTS_PROJECTION && m_fDepthFactor > FLT_EPSILON && std::fabs(matrix->_33) > FLT_EPSILON &&
      MoveNearPlane(*matrix, m_fDepthFactor, &moved))
    toDevice = &moved;
  if (m_pDevice) m_pDevice->SetTransform(type, toDevice);
  // The clip plane depends only on view and projection, so other transforms need not trigger a new
  // calculation.
  if (type == D3DTS_VIEW || type == D3DTS_PROJECTION) m_bTransformsChanged = true;
}

// Points into the cache. Writing through it reaches neither the device nor m_bTransformsChanged,
// so changes should go through SetTransform.
D3DXMATRIX* CRenderManager::GetTransform(D3DTRANSFORMSTATETYPE type) {
  return &m_Transforms[TransformSlot(type)];
}

bool CRenderManager::ResetDevice(D3DPRESENT_PARAMETERS* parameters) {
  if (!m_pDevice) return false;
  // Reset fails while default-pool resources are alive, so the objects are told beforehand. The
  // iterator moves on before the callback, so an object may unregister itself inside it.
  for (auto it = m_DeviceObjects.begin(); it != m_DeviceObjects.end();) {
    CDeviceObject* object = *it++;
    object->OnLostDevice();
  }
  D3DDISPLAYMODE mode;
  m_pDevice->GetDisplayMode(0, &mode);
  HRESULT hr = m_pDevice->Reset(parameters);
  if (FAILED(hr)) {
    CLog::Printf(&g_Log, "FAILED to reset device: %s\n", DXGetErrorStringA(hr));
    // The pause keeps a caller that retries in a loop from spinning. Each retry calls OnLostDevice
    // on the registered objects again, so they must cope with repeated calls.
    Sleep(500);
    return false;
  }
  // Rebuilds the state cache, since the values set before the reset are gone from the device.
  SetDevice(m_pDevice);
  // A reset device holds identity transforms: the cache says so too, and the clip plane is transformed anew.
  for (D3DXMATRIX& m : m_Transforms) D3DXMatrixIdentity(&m);
  m_bTransformsChanged = true;
  return true;
}

// Returns true when the plane was recalculated and false when the old result still holds.
// m_bTransformsChanged is the only trigger, so code that changes m_ClipPlaneWorldSpace must set it
// too.
bool CRenderManager::TransformClipPlane() {
  if (!m_bTransformsChanged) return false;
  D3DXMATRIX viewProjection, inverse, inverseTranspose;
  D3DXMatrixMultiply(&viewProjection, GetTransform(D3DTS_VIEW), GetTransform(D3DTS_PROJECTION));
  // A singular view x projection leaves a plane that clips nothing.
  if (!D3DXMatrixInverse(&inverse, nullptr, &viewProjection)) std::memset(&inverse, 0, sizeof(inverse));
  // Planes transform by the inverse transpose of the matrix that transforms points.
  D3DXMatrixTranspose(&inverseTranspose, &inverse);
  D3DXPlaneTransform(&m_ClipPlaneClipSpace, &m_ClipPlaneWorldSpace, &inverseTranspose);
  m_bTransformsChanged = false;
  return true;
}

bool CRenderManager::ApplyClipPlane() {
  // Bit 0 of the state stands for clip plane 0, the only plane handled here.
  if (!(m_RenderStates[D3DRS_CLIPPLANEENABLE] & 1) || !m_pDevice) return false;
  IDirect3DVertexShader9* shader = nullptr;
  m_pDevice->GetVertexShader(&shader);
  // Direct3D reads clip planes in clip space when a vertex shader is bound and in world space
  // otherwise, so this choice must match the shader used for the draw.
  if (shader) {
    // GetVertexShader added a reference; only the null test matters here, so it is given back at
    // once.
    shader->Release();
    TransformClipPlane();
    m_pDevice->SetClipPlane(0, m_ClipPlaneClipSpace);
    bool wasWorld = m_bPlaneInWorldSpace;
    m_bPlaneInWorldSpace = false;
    // True only when this call switched the plane from world to clip space; repeated calls with a
    // shader return false.
    return wasWorld;
  }
  m_pDevice->SetClipPlane(0, m_ClipPlaneWorldSpace);
  m_bPlaneInWorldSpace = true;
  return false;
}

// The count is signed, so passing a negative size takes freed memory off again. The total changes
// with each call, whatever the kind.
void CRenderManager::AddVideoMemory(MemoryKind kind, INT64 bytes) {
  m_iTotalMemory += bytes;
  switch (kind) {
    case kTextureMemory:
      m_iTextureMemory += bytes;
      break;
    case kCubeTextureMemory:
      m_iCubeTextureMemory += bytes;
      break;
    case kVertexBufferMemory:
      m_iVertexBufferMemory += bytes;
      break;
    case kIndexBufferMemory:
      m_iIndexBufferMemory += bytes;
      break;
    case kRenderTargetMemory:
      m_iRenderTargetMemory += bytes;
      break;
  }
}

HRESULT CRenderManager::CreateTextureFromFileEx(LPCSTR file, UINT width, UINT height, UINT mipLevels,
                                                DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                                DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                                PALETTEENTRY* palette, LPDIRECT3DTEXTURE9* texture) {
  HRESULT hr = D3DXCreateTextureFromFileExA(m_pDevice, file, width, height, mipLevels, usage, format, pool,
                                            filter, mipFilter, colorKey, info, palette, texture);
  // Measured from the finished texture, because D3DX may adjust the requested size, mip count or
  // format. A failed load adds nothing.
  if (SUCCEEDED(hr) && texture) AddVideoMemory(kTextureMemory, GetTextureMemorySize(*texture));
  return hr;
}

HRESULT CRenderManager::CreateTextureFromResourceEx(LPCSTR resource, UINT width, UINT height, UINT mipLevels,
                                                    DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                                    DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                                    PALETTEENTRY* palette, LPDIRECT3DTEXTURE9* texture) {
  // The null module makes D3DX look for the resource in the program's own executable.
  HRESULT hr =
      D3DXCreateTextureFromResourceExA(m_pDevice, nullptr, resource, width, height, mipLevels, usage, format,
                                       pool, filter, mipFilter, colorKey, info, palette, texture);
  if (SUCCEEDED(hr) && texture) AddVideoMemory(kTextureMemory, GetTextureMemorySize(*texture));
  return hr;
}

// The list holds plain pointers and owns nothing, so an object must unregister before it dies.
void CRenderManager::RegisterDeviceObject(CDeviceObject* object) {
  m_DeviceObjects.push_back(object);
}

void CRenderManager::UnregisterDeviceObject(CDeviceObject* object) {
  m_DeviceObjects.remove(object);
}

// Formats not listed give 0, so uncompressed textures in them add nothing to the memory totals.
int GetBytesPerPixel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_G16R16F:
      return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_R16F:
      return 2;
    default:
      return 0;
  }
}

namespace {

int LevelBytes(const D3DSURFACE_DESC& desc) {
  switch (desc.Format) {
    case D3DFMT_DXT1:
      // DXT1 packs 16 pixels into 8 bytes, so a 256 x 256 level takes 32768.
      return static_cast<int>(desc.Width * desc.Height / 16 * 8);
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
      // These formats use 16 bytes per 16 pixels, which is one byte per pixel.
      return static_cast<int>(desc.Width * desc.Height);
    default:
      return static_cast<int>(desc.Width * desc.Height) * GetBytesPerPixel(desc.Format);
  }
}

}  // namespace

// Adds up the mip levels: a 4 x 4 texture at 4 bytes per pixel with three levels gives 64 + 16 + 4
// = 84. A null texture gives 0, and a level that cannot be described is left out.
int GetTextureMemorySize(IDirect3DTexture9* texture) {
  if (!texture) return 0;
  int total = 0;
  for (DWORD level = 0; level < texture->GetLevelCount(); ++level) {
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(texture->GetLevelDesc(level, &desc))) total += LevelBytes(desc);
  }
  return total;
}

int GetCubeTextureMemorySize(IDirect3DCubeTexture9* texture) {
  if (!texture) return 0;
  int total = 0;
  for (DWORD level = 0; level < texture->GetLevelCount(); ++level) {
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(texture->GetLevelDesc(level, &desc))) total += LevelBytes(desc);
  }
  // The six faces have the same size and levels, so one face is measured and multiplied.
  return total * 6;
}

// From here on ResetDevice calls OnLostDevice on this object. The manager is created if it does
// not exist yet.
CDeviceObject::CDeviceObject() {
  CRenderManager::GetInstance()->RegisterDeviceObject(this);
}

// A copy has its own address and needs its own list entry; the source's entry does not cover it.
CDeviceObject::CDeviceObject(const CDeviceObject&) {
  CRenderManager::GetInstance()->RegisterDeviceObject(this);
}

// Without this, the next ResetDevice would call into a destroyed object.
CDeviceObject::~CDeviceObject() {
  CRenderManager::GetInstance()->UnregisterDeviceObject(this);
}
