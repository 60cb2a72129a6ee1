// Animation controller: named frame ranges, their starts (plain and blended), speed, pause and queries, and
// the skinning modifiers of skeletal animations.
#include <Engine/Scene/AnimationController.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/Object.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Scene/SkeletalAnimationModifierSSE.h>
#include <Engine/Utils/Log.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Truncated toward zero; values outside int (or not numbers) saturate rather than overflow.
int ToInt(double value) {
  // NaN is the one value that differs from itself; it becomes 0.
  if (!(value == value)) return 0;
  // The range tests must come before the cast, since converting an out-of-range double to int is
  // undefined in C++.
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

// Milliseconds of frame f of an object with m milliseconds a frame.
int FrameMs(int frame, float m) {
  // Fractions of a millisecond are dropped: frame 3 at 33.5 ms a frame is 100.5, which becomes
  // 100.
  return ToInt(static_cast<double>(static_cast<float>(frame) * m));
}

// Mesh animations keep their running flag in the GeomObject. The other types ask the object's
// matrix animation and tell it whether the record is skeletal.
bool IsStarted(const AnimationInfo& info) {
  if (info.m_Type == AT_MESH) return static_cast<GeomObject*>(info.m_pObject)->m_bMeshAnimStarted;
  return info.m_pObject->IsMatrixAnimationStarted(info.m_Type == AT_SKELETAL);
}

}  // namespace

// Records live in m_Animations and are found by name. m_pCurrent is the record most recently
// picked by Start or StartBlended, and it stays null until the first one. The clock serves
// GetTime, which stamps successful starts made through AnimationStartParams.
AnimationController::AnimationController() : m_Clock(GetGlobalTimer(), 1.0f, 0.0f) {}

// The skinned objects hold raw pointers to modifiers owned by the bindings, so each pointer is
// removed before its modifier is released. The skinned objects must therefore outlive the
// controller.
AnimationController::~AnimationController() {
  for (SkeletalBinding& binding : m_SkeletalBindings) {
    GeomObject* skinned = binding.m_pSkinned;
    std::vector<ObjectModifier*>& list = skinned->m_Modifiers;
    auto it = std::find(list.begin(), list.end(), binding.m_pModifier.get());
    if (it != list.end()) list.erase(it);
    // Reverses the switch made in AddSkeletalAnimation, so the meshes go through the visibility
    // tests again.
    for (Mesh* mesh : skinned->m_Meshes) mesh->m_bTestVisibility = true;
    binding.m_pModifier.reset();
  }
}

bool AnimationController::Append(const std::string& name, Object* object, int from, int to,
                                 AnimationType type) {
  if (!object) {
    CLog::Printf(&g_Log, "Error while adding animation \"%s\": no object to animate\n", name.c_str());
    return false;
  }
  // Records are allocated one by one, so pointers such as m_pCurrent stay valid when the vector
  // grows. Names are not checked for duplicates, and the speed starts at 1.
  m_Animations.push_back(std::make_unique<AnimationInfo>(AnimationInfo{name, object, from, to, 1.0f, type}));
  return true;
}

bool AnimationController::AddMatrixAnimation(const std::string& name, Object* object, int from, int to) {
  return Append(name, object, from, to, AT_MATRIX);
}

// Taking a GeomObject here is what makes the static casts on AT_MESH records valid elsewhere in
// the controller.
bool AnimationController::AddMeshAnimation(const std::string& name, GeomObject* object, int from, int to) {
  return Append(name, object, from, to, AT_MESH);
}

// Does two separate jobs: it attaches a software skinning modifier to the skinned object if one is
// needed, then adds a record that animates the root bone. The modifier is bound once per skinned
// name, so further animations for the same object just add records.
void AnimationController::AddSkeletalAnimation(const std::string& name, int from, int to, Scene* scene,
                                               const std::string& rootBoneName,
                                               const std::string& skinnedObjectName) {
  GeomObject* skinned = scene ? scene->GetGeomObject(skinnedObjectName) : nullptr;
  if (!skinned) {
    CLog::Printf(&g_Log, "Error while adding animation no GeomObject with name \"%s\"\n",
                 skinnedObjectName.c_str());
    return;
  }
  // One mesh without hardware skinning is enough to need the software modifier for the whole
  // object.
  const bool software = std::any_of(skinned->m_Meshes.begin(), skinned->m_Meshes.end(),
                                    [](const Mesh* mesh) { return !mesh->m_bHardwareSkinning; });
  const bool bound =
      std::any_of(m_SkeletalBindings.begin(), m_SkeletalBindings.end(),
                  [&](const SkeletalBinding& b) { return b.m_SkinnedName == skinnedObjectName; });
  if (!skinned->m_Meshes.empty() && software && !bound) {
    SkeletalBinding binding{skinnedObjectName, skinned,
                            std::make_shared<SkeletalAnimationModifierSSE>(scene)};
    // The object's list gets a plain pointer; the shared pointer in the binding keeps the modifier
    // alive.
    skinned->m_Modifiers.push_back(binding.m_pModifier.get());
    skinned->m_bVisible = true;
    for (Object* child : skinned->m_Children)
      if (child->GetType() == OT_GEOM_OBJECT) static_cast<GeomObject*>(child)->SetVisible(true, true);
    // The skinned vertices are bound in world space, so from now on the object adds no transform of its own.
    D3DXMatrixIdentity(&skinned->m_LocalMatrix);
    // The world matrix is saved across UpdateHierarchy and written back, so the object itself
    // keeps the world matrix it had before its local matrix became identity.
    const D3DXMATRIX world = skinned->m_WorldMatrix;
    skinned->UpdateHierarchy();
    skinned->m_WorldMatrix = world;
    // With this flag off, GeomObject::RenderMesh skips the frustum and occlusion tests for these
    // meshes. The destructor sets it again.
    for (Mesh* mesh : skinned->m_Meshes) mesh->m_bTestVisibility = false;
    m_SkeletalBindings.push_back(binding);
  }
  // The scene cannot be null here, because a null scene has already ended the call at the skinned
  // object test.
  Object* root = scene->GetObject(rootBoneName, OT_OBJECT);
  if (!root) {
    CLog::Printf(&g_Log, "Error while adding animation no object with name \"%s\"\n", rootBoneName.c_str());
    return;
  }
  m_Animations.push_back(
      std::make_unique<AnimationInfo>(AnimationInfo{name, root, from, to, 1.0f, AT_SKELETAL}));
}

// The search is linear and exact. When a name was added twice, the earlier record wins.
AnimationInfo* AnimationController::FindAnimation(const std::string& name) {
  for (auto& info : m_Animations)
    if (info->m_Name == name) return info.get();
  return nullptr;
}

// Converts the record's frames to milliseconds, starts the animation of the matching type, then
// reads the outcome back from the object. That is how a refusal, such as a mesh range whose start
// is not before its end, can reach the caller.
bool AnimationController::StartRecord(AnimationInfo* info, float time, int repeatCount, bool withChildren,
                                      bool resetOnEnd) {
  Object* object = info->m_pObject;
  // Frame time is in seconds, so 0.04 becomes 40 ms per frame.
  const float m = object->m_fFrameTime * 1000.0f;
  if (info->m_Type == AT_MESH) {
    static_cast<GeomObject*>(object)->StartMeshAnimation(
        static_cast<unsigned>(FrameMs(info->m_iFrom, m)), static_cast<unsigned>(FrameMs(info->m_iTo, m)),
        static_cast<unsigned>(ToInt(static_cast<double>(time) * 1000.0)), info->m_fSpeed, repeatCount,
        resetOnEnd);
  } else {
    // The marker values are not frame numbers. They stand for the object's own start and end
    // times, which are used as they are, without the frame conversion.
    const int fromMs =
        info->m_iFrom == kAnimationStartMarker ? object->m_iAnimTimeStart : FrameMs(info->m_iFrom, m);
    const int toMs = info->m_iTo == kAnimationEndMarker ? object->m_iAnimTimeEnd : FrameMs(info->m_iTo, m);
    object->StartMatrixAnimation(static_cast<unsigned>(fromMs), static_cast<unsigned>(toMs), time * 1000.0f,
                                 info->m_fSpeed, repeatCount, withChildren, resetOnEnd);
  }
  return IsStarted(*info);
}

bool AnimationController::Start(float time, const std::string& name, int repeatCount, bool withChildren,
                                bool resetOnEnd) {
  AnimationInfo* info = FindAnimation(name);
  if (!info) {
    CLog::Printf(&g_Log,
                 "Error at function AnimationController::Start no animation with given name \"%s\".\n",
                 name.c_str());
    return false;
  }
  // The record becomes current before the start is attempted, so it remains current even if the
  // object refuses.
  m_pCurrent = info;
  if (StartRecord(info, time, repeatCount, withChildren, resetOnEnd)) return true;
  CLog::Printf(&g_Log,
               "Error at function AnimationController::Start animation \"%s\" was refused by \"%s\".\n",
               name.c_str(), info->m_pObject->GetName().c_str());
  return false;
}

bool AnimationController::StartBlended(float blendTime, const std::string& name, int repeatCount, float time,
                                       bool withChildren, bool resetOnEnd) {
  AnimationInfo* info = FindAnimation(name);
  if (!info) {
    CLog::Printf(&g_Log,
                 "Error at function AnimationController::StartBlended no animation with given name \"%s\".\n",
                 name.c_str());
    return false;
  }
  m_pCurrent = info;
  // Mesh animations cannot be blended. The refusal comes after m_pCurrent was set, so the record
  // is current all the same.
  if (info->m_Type == AT_MESH) {
    CLog::Printf(
        &g_Log,
        "Error at function AnimationController::StartBlended impossible to start mesh animation with "
        "blending.\n");
    return false;
  }
  Object* object = info->m_pObject;
  const float m = object->m_fFrameTime * 1000.0f;
  object->StartMatrixAnimationBlended(static_cast<unsigned>(FrameMs(info->m_iFrom, m)),
                                      static_cast<unsigned>(FrameMs(info->m_iTo, m)), time * 1000.0f,
                                      info->m_fSpeed, blendTime, repeatCount, withChildren, resetOnEnd);
  // As in StartRecord, success is judged by asking the object afterwards.
  if (IsStarted(*info)) return true;
  CLog::Printf(
      &g_Log, "Error at function AnimationController::StartBlended animation \"%s\" was refused by \"%s\".\n",
      name.c_str(), object->GetName().c_str());
  return false;
}

bool AnimationController::Start(AnimationStartParams& params) {
  if (params.m_Name.empty()) {
    CLog::Printf(&g_Log, "Error at function AnimationController::Start wrong animation parameters.\n");
    return false;
  }
  // A blend time of exactly 0 selects the plain start. The two calls order their arguments
  // differently: StartBlended takes the blend time first and the start time fourth.
  const bool started = params.m_fBlendTime != 0.0f
                           ? StartBlended(params.m_fBlendTime, params.m_Name, params.m_iRepeatCount,
                                          params.m_fTime, params.m_bWithChildren, params.m_bResetOnEnd)
                           : Start(params.m_fTime, params.m_Name, params.m_iRepeatCount,
                                   params.m_bWithChildren, params.m_bResetOnEnd);
  if (!started) return false;
  // The stamp is written on success only; after a failed start params still holds its earlier
  // time.
  params.m_fControllerTime = GetTime();
  return true;
}

void AnimationController::Stop(const std::string& name) {
  AnimationInfo* info = FindAnimation(name);
  if (!info) {
    CLog::Printf(&g_Log, "Error at function AnimationController::Stop no animation with given name \"%s\".\n",
                 name.c_str());
    return;
  }
  // The animation is halted by setting its speed to 0. The record's m_fSpeed is untouched, so the
  // next Start runs at the stored speed again.
  info->m_pObject->SetMatrixAnimationSpeed(0.0f);
}

void AnimationController::SetAnimationSpeed(float speed, const std::string& name) {
  AnimationInfo* info = FindAnimation(name);
  if (!info) {
    CLog::Printf(&g_Log,
                 "Error at function AnimationController::SetAnimationSpeed no animation with given name "
                 "\"%s\".\n",
                 name.c_str());
    return;
  }
  // The speed is stored in every case but reaches the object now only if this record is current
  // and running. Otherwise it takes effect at the next start.
  info->m_fSpeed = speed;
  if (info != m_pCurrent || !IsStarted(*info)) return;
  if (info->m_Type == AT_MESH)
    static_cast<GeomObject*>(info->m_pObject)->m_MeshAnimTimer.SetSpeed(speed);
  else
    info->m_pObject->SetMatrixAnimationSpeed(speed);
}

float AnimationController::GetAnimationLength(const std::string& name) {
  AnimationInfo* info = FindAnimation(name);
  if (!info) {
    CLog::Printf(&g_Log,
                 "Error at function AnimationController::GetAnimationLength no animation with name \"%s\".\n",
                 name.c_str());
    return 0.0f;
  }
  // The result is playing time in seconds: 60 frames of 0.04 s at speed 2 last 1.2 s.
  return static_cast<float>(info->m_iTo - info->m_iFrom) * info->m_pObject->m_fFrameTime / info->m_fSpeed;
}

bool AnimationController::IsAnimationStarted(const std::string& name) {
  AnimationInfo* info = FindAnimation(name);
  if (!info) {
    CLog::Printf(&g_Log,
                 "ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown "
                 "animation \"%s\".\n",
                 name.c_str());
    return false;
  }
  // Before the controller has picked any animation the answer is false, whatever the object itself
  // is doing.
  if (!m_pCurrent) return false;
  return IsStarted(*info);
}

// Returns progress through the current cycle, not seconds. Unknown and idle animations give 0
// without a log entry, unlike the queries above.
float AnimationController::GetAnimationTime(const std::string& name) {
  AnimationInfo* info = FindAnimation(name);
  if (!info || !m_pCurrent || !IsStarted(*info)) return 0.0f;
  if (info->m_Type == AT_MESH) {
    GeomObject* object = static_cast<GeomObject*>(info->m_pObject);
    const float length = object->m_fMeshAnimLength;
    // Written as a negation so that NaN is refused along with zero and negative lengths, before
    // the division.
    if (!(length > 0.0f)) return 0.0f;
    const float t = static_cast<float>(object->m_MeshAnimTimer.GetTime());
    // Repeats fold back into one cycle: at 5.5 s with a length of 2 s the remainder is 1.5, so the
    // result is 0.75.
    return std::min(1.0f, std::max(0.0f, std::fmod(t, length) / length));
  }
  if (!info->m_pObject->m_Animation.m_bStarted) return 0.0f;
  return info->m_pObject->GetMatrixAnimationProgress();
}

float AnimationController::GetTime() {
  return static_cast<float>(m_Clock.GetTime());
}
