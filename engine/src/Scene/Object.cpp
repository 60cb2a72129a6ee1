// Scene node: hierarchy, world matrices, matrix animation and billboards.
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/Object.h>
#include <Engine/Scene/ObjectModifier.h>
#include <Engine/Scene/ScenePack.h>
#include <Engine/Utils/Log.h>
#include <Scene.pb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

// Keeps scene nodes in a tree and brings their matrices up to date from the top down.
// UpdateHierarchy takes each child through Animate, UpdateWorldMatrix and its own UpdateHierarchy,
// so a child multiplies by a parent matrix that is already current. UpdateWorldMatrix first
// samples the node's key animation into the local matrix and may then turn the result toward the
// camera held here; while this pointer is null, billboards are not turned. Keys are laid on a tick
// grid when a node is built from a pack, and copies share them, while playback state belongs to
// the single node.
Camera* g_pBillboardCamera = nullptr;

namespace {

const float kFrameTime30 = 1.0f / 30.0f;
const float kTick30 = 33.333332f;

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// Blends the 16 elements one by one rather than interpolating a rotation; f = 0 gives a and f = 1
// gives b.
D3DXMATRIX Lerp(const D3DXMATRIX& a, const D3DXMATRIX& b, float f) {
  D3DXMATRIX r;
  for (int i = 0; i < 16; ++i) r[i] = (1.0f - f) * a[i] + f * b[i];
  return r;
}

// The rows are the images of the local x, y and z axes under D3DX's row-vector convention. The
// fourth row stays that of the identity, so the matrix adds no translation.
D3DXMATRIX RowsMatrix(const D3DXVECTOR3& r1, const D3DXVECTOR3& r2, const D3DXVECTOR3& r3) {
  D3DXMATRIX m = Identity();
  m._11 = r1.x, m._12 = r1.y, m._13 = r1.z;
  m._21 = r2.x, m._22 = r2.y, m._23 = r2.z;
  m._31 = r3.x, m._32 = r3.y, m._33 = r3.z;
  return m;
}

// Meant for the output of D3DXVec3Normalize, which is about 1 long, or zero when the input had no
// length; 0.5 separates the two cases.
bool IsUnit(const D3DXVECTOR3& v) {
  return D3DXVec3Length(&v) > 0.5f;
}

// W as diag(scale) x unscaled: the lengths of its first three rows, and W with those rows made unit length.
// False when a row has no length.
bool SplitScale(const D3DXMATRIX& w, D3DXMATRIX* scale, D3DXMATRIX* unscaled) {
  *unscaled = w;
  float lengths[3];
  for (int r = 0; r < 3; ++r) {
    lengths[r] = std::sqrt(w.m[r][0] * w.m[r][0] + w.m[r][1] * w.m[r][1] + w.m[r][2] * w.m[r][2]);
    // Written as a negation so that a NaN length is refused too.
    if (!(lengths[r] > 0.0f)) return false;
    for (int c = 0; c < 3; ++c) unscaled->m[r][c] = w.m[r][c] / lengths[r];
  }
  D3DXMatrixScaling(scale, lengths[0], lengths[1], lengths[2]);
  return true;
}

}  // namespace

// A repeat count of -1 loops without end. m_bStartWithParent begins true, so a node follows its
// parent's animation calls until SetStartAnimationFromParent says otherwise.
ObjectAnimationState::ObjectAnimationState()
    : m_BlendStartMatrix(Identity()),
      m_bStarted(false),
      m_iRepeatCount(-1),
      m_fLength(0.0f),
      m_fStart(0.0f),
      m_bResetOnEnd(false),
      m_fLastTime(0.0f),
      m_Timer(GetGlobalTimer(), 1.0f, 0.0f),
      m_bStartWithParent(true),
      m_bBlending(false),
      m_fBlendTime(0.0f) {}

// The key vectors start empty but not null, which lets the animation methods dereference them
// without a check.
Object::Object(const std::string& name)
    : m_LocalMatrix(Identity()),
      m_WorldMatrix(Identity()),
      m_bFrozen(false),
      m_Name(name),
      m_pParent(nullptr),
      m_iAnimTimeStart(0),
      m_iAnimTimeEnd(0),
      m_pKeyFrames(std::make_shared<std::vector<D3DXMATRIX>>()),
      m_pKeyTimes(std::make_shared<std::vector<float>>()),
      m_fTickLength(0.0f),
      m_bHasChildren(false),
      m_bBillboard(false),
      m_bBillboardOrientation(false),
      m_bUpAligned(false),
      m_fFrameTime(0.0f),
      m_fPrevAnimTime(0.0f),
      m_bDebugDraw(false) {}

Object::Object(const ScenePack::ObjectProperties& properties) : Object(properties.name()) {
  m_fFrameTime = kFrameTime30;
  m_ParentName = properties.parentname();
  m_bBillboardOrientation = true;
  m_fPrevAnimTime = 0.0f;
  // The first three characters of the name alone choose this, so "bb3_leaf" becomes an up-aligned
  // billboard. ApplyBillboard tests m_bUpAligned first, so the orientation flag set above has no
  // effect on such an object.
  if (m_Name.compare(0, 3, "bb3") == 0) {
    m_bBillboard = true;
    m_bUpAligned = true;
  }
  m_iAnimTimeStart = properties.animtimestart();
  m_iAnimTimeEnd = properties.animtimeend();
  PlaceKeys(properties);
  if (properties.has_metadata()) {
    // With exceptions turned off, bad text comes back as a discarded value, which is replaced by
    // null below so that loading goes on.
    m_Metadata = nlohmann::json::parse(properties.metadata(), nullptr, false);
    if (m_Metadata.is_discarded()) {
      CLog::Printf(&g_Log, "ERROR: object \"%s\": metadata is not valid JSON\n", m_Name.c_str());
      m_Metadata = nullptr;
    }
  }
}

// Places the pack's matrix frames on a uniform tick grid. Frame times that do not increase, or a grid larger
// than kMaxTicks, leave the object with its first key only.
void Object::PlaceKeys(const ScenePack::ObjectProperties& properties) {
  const int n = properties.matrixframe_size();
  if (n == 0) return;
  std::vector<D3DXMATRIX> keys(n, Identity());
  for (int i = 0; i < n; ++i) ConvertMatrix(&keys[i], properties.matrixframe(i).matrix());
  m_LocalMatrix = keys[0];
  m_TickTable.assign(1, 0);
  auto single = [&]() {
    m_pKeyFrames->assign(1, keys[0]);
    m_pKeyTimes->assign(1, 0.0f);
    m_TickTable.assign(1, 0);
  };
  // This is the complete result for a lone key: the object holds that pose, and
  // StartMatrixAnimation will not start with fewer than two keys.
  m_pKeyFrames->assign(1, keys[0]);
  m_pKeyTimes->assign(1, 0.0f);
  if (n < 2) return;

  std::vector<std::int64_t> gaps(n, 0);
  std::int64_t smallest = 2147483647;
  for (int i = 1; i < n; ++i) {
    // Widened to 64 bits before the subtraction, so that times far apart cannot overflow.
    gaps[i] =
        static_cast<std::int64_t>(properties.matrixframe(i).time()) - properties.matrixframe(i - 1).time();
    if (gaps[i] <= 0) {
      CLog::Printf(&g_Log,
                   "ERROR: object \"%s\": matrix frame times do not increase (frame %d); animation dropped\n",
                   m_Name.c_str(), i);
      single();
      return;
    }
    smallest = std::min(smallest, gaps[i]);
  }
  // The smallest gap sets the tick. Gaps of 32 to 34 ms count as 30 frames per second, because
  // whole-millisecond times such as 0, 33, 67, 100 have gaps of 33, 34 and 33 that should each
  // come out as one tick.
  const float divisor = std::llabs(smallest - 33) <= 1 ? kTick30 : static_cast<float>(smallest);
  std::vector<int> counts(n, 0);
  float total = 1.0f;
  for (int i = 1; i < n; ++i) {
    float c = std::round(static_cast<float>(gaps[i]) / divisor);
    // The sum starts at 1 for tick 0 and is tested as a float before the cast to int, so neither
    // the cast nor the table size can exceed kMaxTicks.
    if (!(total + c <= static_cast<float>(kMaxTicks))) {
      CLog::Printf(&g_Log,
                   "ERROR: object \"%s\": matrix animation needs more than %d ticks; animation dropped\n",
                   m_Name.c_str(), kMaxTicks);
      single();
      return;
    }
    counts[i] = static_cast<int>(c);
    total += c;
  }
  const int ticks = static_cast<int>(total);
  m_TickTable.assign(ticks, 0);
  // Any other spacing divides the animation's end time evenly: an end of 200 ms over 3 ticks gives
  // 200 / 2 = 100 ms per tick.
  if (smallest == 33)
    m_fTickLength = kTick30;
  else
    m_fTickLength = ticks > 1 ? static_cast<float>(m_iAnimTimeEnd) / static_cast<float>(ticks - 1) : 0.0f;

  m_pKeyFrames->assign(keys.begin(), keys.end());
  m_pKeyTimes->assign(n, 0.0f);
  // Each tick stores the last key at or before it. Gaps of 2 and 1 ticks between three keys give
  // the table 0, 0, 1, 2.
  int k = 0;
  float elapsed = 0.0f;
  for (int i = 1; i < n; ++i) {
    const int next = k + counts[i];
    for (int t = k + 1; t < next; ++t) m_TickTable[t] = i - 1;
    m_TickTable[next] = i;
    // Key times are summed from ticks, not taken from the pack, which keeps them in step with the
    // tick lookup in UpdateMatrixAnimation. Two ticks of 33.333 ms round to 67 ms and are stored
    // as 0.067 seconds.
    for (int t = 0; t < counts[i]; ++t) elapsed += m_fTickLength;
    (*m_pKeyTimes)[i] = std::round(elapsed) / 1000.0f;
    k = next;
  }
}

// The copy shares the key frames and key times with its source, so a change to those vectors shows
// in both; the tick table and playback state are its own. Children are not copied.
Object::Object(const Object& source, const std::string& name)
    : m_LocalMatrix(source.m_LocalMatrix),
      m_WorldMatrix(source.m_WorldMatrix),
      m_Animation(source.m_Animation),
      m_bFrozen(source.m_bFrozen),
      m_Name(name),
      m_WaitingModifiers(source.m_WaitingModifiers),
      m_pParent(nullptr),
      m_ParentName(source.m_ParentName),
      m_iAnimTimeStart(source.m_iAnimTimeStart),
      m_iAnimTimeEnd(source.m_iAnimTimeEnd),
      m_pKeyFrames(source.m_pKeyFrames),
      m_pKeyTimes(source.m_pKeyTimes),
      m_fTickLength(source.m_fTickLength),
      m_TickTable(source.m_TickTable),
      m_KeyCallbacks(source.m_KeyCallbacks),
      m_bHasChildren(false),
      m_bBillboard(source.m_bBillboard),
      m_bBillboardOrientation(source.m_bBillboardOrientation),
      m_bUpAligned(source.m_bUpAligned),
      m_fFrameTime(source.m_fFrameTime),
      m_fPrevAnimTime(source.m_fPrevAnimTime),
      m_MatrixEvents(source.m_MatrixEvents),
      m_bDebugDraw(source.m_bDebugDraw),
      m_Metadata(source.m_Metadata) {
  // Makes the copy a sibling of its source. m_pParent was set to null above, so AddChild finds no
  // old link to undo.
  if (source.m_pParent) source.m_pParent->AddChild(this);
}

// Unlinks the object from its parent and its children, so that neither keeps a pointer to it.
Object::~Object() {
  if (m_pParent) m_pParent->RemoveChild(this);
  for (Object* child : m_Children)
    if (child->m_pParent == this) child->m_pParent = nullptr;
}

// Reads the translation row in place as a vector. The pointer leads into this object, so its
// contents change with the next matrix update and it must not outlive the object.
const D3DXVECTOR3* Object::GetPosition() {
  return reinterpret_cast<const D3DXVECTOR3*>(&m_WorldMatrix._41);
}

const D3DXVECTOR3* Object::GetLocalPosition() {
  return reinterpret_cast<const D3DXVECTOR3*>(&m_LocalMatrix._41);
}

// Thaws the whole subtree, because UpdateWorldMatrix skips a frozen node entirely.
void Object::SetDynamic() {
  m_bFrozen = false;
  for (size_t i = 0; i < m_Children.size(); ++i) m_Children[i]->SetDynamic();
}

bool Object::AddChild(Object* child) {
  if (!child) return false;
  // Walks from this node up to the root. Starting at the node itself also refuses an object as its
  // own child.
  for (const Object* p = this; p; p = p->m_pParent) {
    if (p == child) {
      CLog::Printf(&g_Log, "ERROR: object \"%s\" cannot become a child of \"%s\": the hierarchy would loop\n",
                   child->m_Name.c_str(), m_Name.c_str());
      return false;
    }
  }
  // Unlinking first keeps a child in one list at a time. Adding a child that is already here moves
  // it to the end instead of listing it twice.
  if (child->m_pParent) child->m_pParent->RemoveChild(child);
  child->m_pParent = this;
  child->m_ParentName = m_Name;
  m_Children.push_back(child);
  m_bHasChildren = true;
  return true;
}

// Only unlinks; the child is not destroyed, and a pointer that is not in the list leaves the list
// unchanged.
void Object::RemoveChild(Object* child) {
  auto it = std::find(m_Children.begin(), m_Children.end(), child);
  if (it != m_Children.end()) m_Children.erase(it);
  // A removed child has no parent, so linking it elsewhere (even above its old parent) makes no loop.
  if (child && child->m_pParent == this) child->m_pParent = nullptr;
  // UpdateHierarchy returns early on this flag, so it has to follow every change to the list.
  m_bHasChildren = !m_Children.empty();
}

// Does not compute this node's own world matrix, which must be current before the call. Modifiers
// run ahead of the children, so a change they make to that matrix reaches the whole subtree.
void Object::UpdateHierarchy() {
  for (size_t i = 0; i < m_Modifiers.size(); ++i) m_Modifiers[i]->Apply(this);
  // Queued modifiers join after the loop above and so are first applied on the next call.
  if (!m_WaitingModifiers.empty()) {
    m_Modifiers.insert(m_Modifiers.end(), m_WaitingModifiers.begin(), m_WaitingModifiers.end());
    m_WaitingModifiers.clear();
  }
  if (!m_bHasChildren) return;
  for (size_t i = 0; i < m_Children.size(); ++i) {
    Object* child = m_Children[i];
    child->Animate();
    child->UpdateWorldMatrix(m_WorldMatrix);
    child->UpdateHierarchy();
  }
}

// A frozen node keeps its last world matrix, and its animation is not sampled either.
void Object::UpdateWorldMatrix(const D3DXMATRIX& parentWorld) {
  if (m_bFrozen) return;
  UpdateMatrixAnimation();
  m_WorldMatrix = m_LocalMatrix * parentWorld;
  if (m_bBillboard && g_pBillboardCamera) ApplyBillboard();
}

// Turns the world matrix toward the billboard camera; a degenerate case (a singular world matrix, the camera
// straight above or on the object) leaves it as it is.
void Object::ApplyBillboard() {
  Camera* camera = g_pBillboardCamera;
  D3DXMATRIX& w = m_WorldMatrix;
  const D3DXVECTOR3 z(0.0f, 0.0f, 1.0f);
  const D3DXVECTOR3 p(camera->m_WorldMatrix._41, camera->m_WorldMatrix._42, camera->m_WorldMatrix._43);
  if (m_bUpAligned) {
    D3DXMATRIX wi;
    if (!D3DXMatrixInverse(&wi, nullptr, &w)) return;
    const D3DXMATRIX& v = camera->m_ViewMatrix;
    // The second column of a view matrix is the camera's up axis in world space.
    const D3DXVECTOR3 up(v._12, v._22, v._32);
    D3DXVECTOR3 pl, t, u, a, b;
    // A second point above the camera turns the up direction into a difference of two points,
    // which the inverse can carry into object space. With the camera at the world origin the
    // distance is 0, no direction results and the matrix is left alone.
    const D3DXVECTOR3 tip = p + up * D3DXVec3Length(&p);
    D3DXVec3TransformCoord(&pl, &p, &wi);
    D3DXVec3TransformCoord(&t, &tip, &wi);
    D3DXVECTOR3 d = t - pl;
    D3DXVec3Normalize(&u, &d);
    // Quarter turn of the up direction within the object's xy plane; b is a further quarter turn.
    // For u = (0, 1, 0), a is (-1, 0, 0) and b is (0, -1, 0).
    D3DXVECTOR3 ah(-u.y, u.x, 0.0f);
    D3DXVec3Normalize(&a, &ah);
    if (!IsUnit(a)) return;
    D3DXVECTOR3 bh(-a.y, a.x, 0.0f);
    D3DXVec3Normalize(&b, &bh);
    // Multiplying on the left applies the turn in object space, about the local z axis, and leaves
    // the position as it was.
    w = RowsMatrix(a, b, z) * w;
  } else if (m_bBillboardOrientation) {
    // The object's own scale applies before the turn, so that a non-uniform scale keeps its proportions and
    // the camera is found in unscaled object space.
    D3DXMATRIX scale, unscaled, wi;
    if (!SplitScale(w, &scale, &unscaled) || !D3DXMatrixInverse(&wi, nullptr, &unscaled)) return;
    const D3DXMATRIX k = camera->m_WorldMatrix * wi;
    D3DXVECTOR3 c, d;
    // The translation row of k is the camera's position in object space. Dropping z limits the
    // turn to the local z axis: a camera at (3, 0, 5) gives c = (1, 0, 0) and d = (0, -1, 0), so
    // local y ends up pointing at the camera.
    D3DXVECTOR3 ch(k._41, k._42, 0.0f);
    D3DXVec3Normalize(&c, &ch);
    if (!IsUnit(c)) return;
    D3DXVECTOR3 dh(c.y, -c.x, 0.0f);
    D3DXVec3Normalize(&d, &dh);
    w = scale * RowsMatrix(d, c, z) * unscaled;
  } else {
    D3DXVECTOR3 v, up, r, s;
    // Faces the camera fully: local y points at it, z follows its up vector and x is their cross
    // product. The old rotation is discarded; only the row lengths and the position are carried
    // over.
    D3DXVECTOR3 toCamera = p - D3DXVECTOR3(w._41, w._42, w._43);
    D3DXVec3Normalize(&v, &toCamera);
    camera->GetUpVector(&up);
    D3DXVECTOR3 rr, ss;
    D3DXVec3Cross(&rr, &v, &up);
    D3DXVec3Normalize(&r, &rr);
    if (!IsUnit(v) || !IsUnit(r)) return;
    D3DXVec3Cross(&ss, &r, &v);
    D3DXVec3Normalize(&s, &ss);
    const float sx = std::sqrt(w._11 * w._11 + w._12 * w._12 + w._13 * w._13);
    const float sy = std::sqrt(w._21 * w._21 + w._22 * w._22 + w._23 * w._23);
    const float sz = std::sqrt(w._31 * w._31 + w._32 * w._32 + w._33 * w._33);
    D3DXMATRIX scale, translation;
    D3DXMatrixScaling(&scale, sx, sy, sz);
    D3DXMatrixTranslation(&translation, w._41, w._42, w._43);
    // Scale first, then the turn: the object's proportions do not change with the view.
    w = scale * RowsMatrix(r, v, s) * translation;
  }
}

void Object::UpdateMatrixAnimation() {
  ObjectAnimationState& st = m_Animation;
  if (!st.m_bStarted) return;
  float t = static_cast<float>(st.m_Timer.GetTime());
  // An unchanged clock keeps the pose and does not fire events or key callbacks again.
  if (std::fabs(st.m_fLastTime - t) <= 0.00001f) return;
  st.m_fLastTime = t;
  // The blend has its own time before playback proper, so the timer is wound back by it: with a
  // blend of 0.2 s and t = 0.25, playback goes on from 0.05.
  if (st.m_bBlending && t > st.m_fBlendTime) {
    st.m_Timer.SetTime(t - st.m_fBlendTime);
    st.m_bBlending = false;
    st.m_fBlendTime = 0.0f;
    st.m_BlendStartMatrix = Identity();
    t = static_cast<float>(st.m_Timer.GetTime());
    st.m_fLastTime = t;
  }

  // Stays 0 throughout a blend, which holds the sampled time at the start of the range.
  float a = 0.0f;
  if (!st.m_bBlending) {
    a = std::fmod(t, st.m_fLength);
    // fmod keeps the sign of t, so a time of -0.25 in a range of length 1 wraps to 0.75.
    if (a < 0.0f) a += st.m_fLength;
    // With length 1 and 2 repeats, t = 2.5 gives floor(2.5) = 2 and stops playback. The rest of
    // this call still runs, to set the final pose and fire the last events.
    if (st.m_iRepeatCount != -1 && std::floor(t / st.m_fLength) >= static_cast<float>(st.m_iRepeatCount)) {
      st.m_bStarted = false;
      a = st.m_bResetOnEnd ? 0.0f : st.m_fLength;
    }
  }
  const float m = st.m_fStart + a;

  const float prev = m_fPrevAnimTime;
  for (size_t i = 0; i < m_MatrixEvents.size(); ++i) {
    const float e = m_MatrixEvents[i].m_fTime;
    if (e < st.m_fStart || e > st.m_fStart + st.m_fLength) continue;
    // Forward play fires events after prev and up to m, so one that falls between two updates is
    // not lost. After a wrap from 0.9 to 0.1, events at 0.95 and 0.05 both fire.
    if ((m > prev && e > prev && m >= e) || (prev > m && (e > prev || m >= e)) || m == e)
      m_MatrixEvents[i].m_Callback(m_MatrixEvents[i].m_pUserData, this, m);
  }
  m_fPrevAnimTime = m;

  const std::vector<D3DXMATRIX>& keys = *m_pKeyFrames;
  const std::vector<float>& times = *m_pKeyTimes;
  // Guards the k and k + 1 lookups below.
  if (keys.size() < 2 || times.size() != keys.size() || m_TickTable.empty()) return;
  const size_t last = keys.size() - 1;
  if (m >= static_cast<float>(m_iAnimTimeEnd) / 1000.0f) {
    m_LocalMatrix = keys[last];
    return;
  }
  size_t k = static_cast<size_t>(m_TickTable.back());
  if (m_fTickLength > 0.0f) {
    // With 100 ms ticks and the table 0, 0, 1, 2, m = 0.25 gives tick 2.5, entry 2 and so key 1.
    // The bounds are tested before the cast, and a tick past the table keeps the last entry chosen
    // above.
    const double tick = static_cast<double>(m) * 1000.0 / m_fTickLength;
    if (tick < 0.0)
      k = static_cast<size_t>(m_TickTable.front());
    else if (tick < static_cast<double>(m_TickTable.size()))
      k = static_cast<size_t>(m_TickTable[static_cast<size_t>(tick)]);
  }
  if (k >= last) {
    m_LocalMatrix = keys[last];
  } else if (st.m_bBlending) {
    // The blend runs from the saved pose to the key after the range start. The division is sound
    // because StartMatrixAnimationBlended does not begin a blend shorter than 0.005 s.
    const float f = std::min(1.0f, std::max(0.0f, t / st.m_fBlendTime));
    m_LocalMatrix = Lerp(st.m_BlendStartMatrix, keys[k + 1], f);
  } else {
    const float span = times[k + 1] - times[k];
    // Continuing with keys at 0.2 and 0.3 s, m = 0.25 gives f = 0.5. Equal key times would divide
    // by zero, so they take the later key.
    const float f = span > 0.0f ? (m - times[k]) / span : 1.0f;
    m_LocalMatrix = Lerp(keys[k], keys[k + 1], f);
  }
  // Matches the segment's left key, so a callback runs on each sampled update while playback is
  // inside that segment, not just on entry.
  for (size_t i = 0; i < m_KeyCallbacks.size(); ++i)
    if (m_KeyCallbacks[i].first == k && m_KeyCallbacks[i].second) m_KeyCallbacks[i].second();
}

void Object::StartMatrixAnimation(unsigned fromMs, unsigned toMs, float timeMs, float speed, int repeatCount,
                                  bool withChildren, bool resetOnEnd) {
  ObjectAnimationState& st = m_Animation;
  if (m_pKeyFrames->size() >= 2 && fromMs != toMs) {
    // The smaller bound is taken from the larger in both cases, because an unsigned difference
    // would otherwise wrap round to a huge value.
    const float length = fromMs < toMs ? static_cast<float>(toMs - fromMs) / 1000.0f
                                       : m_pKeyTimes->back() - static_cast<float>(fromMs - toMs) / 1000.0f;
    if (length > 0.0f) {
      st.m_iRepeatCount = repeatCount;
      st.m_fStart = static_cast<float>(fromMs) / 1000.0f;
      st.m_fLength = length;
      st.m_Timer.SetSpeed(speed);
      st.m_bStarted = true;
      // timeMs is an offset into the range, not an absolute key time, and the timer counts in
      // seconds.
      st.m_Timer.SetTime(timeMs / 1000.0f);
      st.m_bResetOnEnd = resetOnEnd;
      // Without this, the position left by an earlier playback could look like a wrap and fire
      // events that were not reached.
      m_fPrevAnimTime = st.m_fStart;
      st.m_bBlending = false;
      st.m_fBlendTime = 0.0f;
    } else {
      CLog::Printf(&g_Log, "ERROR: object \"%s\": matrix animation from %u to %u ms has no length\n",
                   m_Name.c_str(), fromMs, toMs);
    }
  }
  // Children are started even when this node has no keys of its own, so a plain group node can
  // drive its subtree.
  if (withChildren) StartChildren(fromMs, toMs, timeMs, speed, 0.0f, repeatCount, resetOnEnd, false);
  // A frozen node would return from UpdateWorldMatrix before sampling the animation.
  if (m_bFrozen) SetDynamic();
}

void Object::StartMatrixAnimationBlended(unsigned fromMs, unsigned toMs, float timeMs, float speed,
                                         float blendTime, int repeatCount, bool withChildren,
                                         bool resetOnEnd) {
  if (blendTime < 0.005f) {
    StartMatrixAnimation(fromMs, toMs, timeMs, speed, repeatCount, withChildren, resetOnEnd);
    return;
  }
  // The order matters: the pose is saved first, and the blend fields are set after the plain
  // start, which clears them. That start leaves the children out because they get their own
  // blended start below.
  const D3DXMATRIX pose = m_LocalMatrix;
  StartMatrixAnimation(fromMs, toMs, timeMs, speed, repeatCount, false, resetOnEnd);
  if (m_Animation.m_bStarted) {
    m_Animation.m_BlendStartMatrix = pose;
    m_Animation.m_bBlending = true;
    m_Animation.m_fBlendTime = blendTime;
  }
  if (withChildren) StartChildren(fromMs, toMs, timeMs, speed, blendTime, repeatCount, resetOnEnd, true);
}

// A child that does not start with its parent is passed over together with its whole subtree,
// since the recursion goes through the child's own start call.
void Object::StartChildren(unsigned fromMs, unsigned toMs, float timeMs, float speed, float blendTime,
                           int repeatCount, bool resetOnEnd, bool blended) {
  for (size_t i = 0; i < m_Children.size(); ++i) {
    Object* child = m_Children[i];
    if (!child->m_Animation.m_bStartWithParent) continue;
    if (blended)
      child->StartMatrixAnimationBlended(fromMs, toMs, timeMs, speed, blendTime, repeatCount, true,
                                         resetOnEnd);
    else
      child->StartMatrixAnimation(fromMs, toMs, timeMs, speed, repeatCount, true, resetOnEnd);
  }
}

// Reaches all descendants, including those that do not start with their parent.
void Object::SetMatrixAnimationSpeed(float speed) {
  m_Animation.m_Timer.SetSpeed(speed);
  for (size_t i = 0; i < m_Children.size(); ++i) m_Children[i]->SetMatrixAnimationSpeed(speed);
}

float Object::GetMatrixAnimationSpeed() {
  return m_Animation.m_Timer.GetSpeed();
}

bool Object::IsMatrixAnimationStarted(bool withChildren) {
  if (m_Animation.m_bStarted) return true;
  if (!withChildren) return false;
  for (size_t i = 0; i < m_Children.size(); ++i)
    if (m_Children[i]->IsMatrixAnimationStarted(true)) return true;
  return false;
}

// Gives the fraction of the current pass: a time of 2.5 in a range of length 2 gives 0.25. The
// length test avoids dividing by zero before the first start, and negative times clamp to 0.
float Object::GetMatrixAnimationProgress() {
  const ObjectAnimationState& st = m_Animation;
  if (!(st.m_fLength > 0.0f)) return 0.0f;
  float p;
  if (st.m_bStarted)
    p = std::fmod(static_cast<float>(m_Animation.m_Timer.GetTime()), st.m_fLength) / st.m_fLength;
  else
    p = -st.m_fStart / st.m_fLength;
  return std::min(1.0f, std::max(0.0f, p));
}

void Object::SetStartAnimationFromParent(bool value, bool recursive) {
  m_Animation.m_bStartWithParent = value;
  if (!recursive) return;
  for (size_t i = 0; i < m_Children.size(); ++i) m_Children[i]->SetStartAnimationFromParent(value, true);
}

// Returns a reference to one member that the next call overwrites, so copy the result before
// asking for another frame. An index out of range gives the identity at time 0.
const MatrixKey& Object::GetMatrixFrame(unsigned index) {
  if (index < m_pKeyFrames->size()) {
    m_FrameResult.time = (*m_pKeyTimes)[index];
    m_FrameResult.matrix = (*m_pKeyFrames)[index];
  } else {
    m_FrameResult.time = 0.0f;
    m_FrameResult.matrix = Identity();
  }
  return m_FrameResult;
}
