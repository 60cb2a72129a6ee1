// Named ranges of key frames of scene objects, started, blended, paused and queried by name. Three kinds:
// an object's keyframed matrices, a geometry object's vertex frames, and a bone hierarchy with the
// software skinning of a mesh object by those bones.
#pragma once

#include <Engine/Utils/Timer.h>

#include <memory>
#include <string>
#include <vector>

struct lua_State;

class GeomObject;
class Object;
class Scene;
class SkeletalAnimationModifierSSE;

enum AnimationType { AT_MATRIX = 1, AT_MESH = 2, AT_SKELETAL = 3 };

// Frame markers a matrix or skeletal start resolves to the object's own animation start and end.
static constexpr int kAnimationStartMarker = -10000000;
static constexpr int kAnimationEndMarker = -10000001;

struct AnimationInfo {
  std::string m_Name;  // not unique: lookups take the first record of a name
  Object* m_pObject;   // a GeomObject for AT_MESH, the root bone for AT_SKELETAL
  int m_iFrom;
  int m_iTo;
  float m_fSpeed;
  AnimationType m_Type;
};

struct AnimationStartParams {
  std::string m_Name;
  int m_iRepeatCount = -1;  // -1 repeats without end
  float m_fBlendTime = 0.0f;
  float m_fTime = 0.0f;
  bool m_bWithChildren = false;
  bool m_bResetOnEnd = false;
  float m_fControllerTime = 0.0f;  // written on success
};

class AnimationController {
 public:
  struct SkeletalBinding {
    std::string m_SkinnedName;
    GeomObject* m_pSkinned;
    std::shared_ptr<SkeletalAnimationModifierSSE> m_pModifier;
  };

  AnimationController();
  // Takes the skinning modifiers it attached out of their objects; the objects must still exist.
  ~AnimationController();
  AnimationController(const AnimationController&) = delete;
  AnimationController& operator=(const AnimationController&) = delete;

  // Appending never checks the name. A missing object is refused with a logged error.
  bool AddMatrixAnimation(const std::string& name, Object* object, int from, int to);
  bool AddMeshAnimation(const std::string& name, GeomObject* object, int from, int to);
  void AddSkeletalAnimation(const std::string& name, int from, int to, Scene* scene,
                            const std::string& rootBoneName, const std::string& skinnedObjectName);

  // time: the playing position in seconds to start from. False when nothing could be started.
  bool Start(float time, const std::string& name, int repeatCount, bool withChildren, bool resetOnEnd);
  bool StartBlended(float blendTime, const std::string& name, int repeatCount, float time, bool withChildren,
                    bool resetOnEnd);
  bool Start(AnimationStartParams& params);

  void Stop(const std::string& name);
  void SetAnimationSpeed(float speed, const std::string& name);
  float GetAnimationLength(const std::string& name);
  bool IsAnimationStarted(const std::string& name);
  float GetAnimationTime(const std::string& name);
  AnimationInfo* FindAnimation(const std::string& name);
  float GetTime();
  AnimationInfo* GetCurrent() const { return m_pCurrent; }
  const std::vector<SkeletalBinding>& GetSkeletalBindings() const { return m_SkeletalBindings; }

  // Lua: object:AddAnimation(name, from, to) on the wrapper's object, and
  // object:StartAnimation(name, repeatCount, withChildren, resetOnEnd). Both leave no results.
  int AddAnimation(lua_State* L, Object* object);
  int Start(lua_State* L);

 private:
  bool Append(const std::string& name, Object* object, int from, int to, AnimationType type);
  bool StartRecord(AnimationInfo* info, float time, int repeatCount, bool withChildren, bool resetOnEnd);

  AnimationInfo* m_pCurrent = nullptr;
  std::vector<std::unique_ptr<AnimationInfo>> m_Animations;
  std::vector<SkeletalBinding> m_SkeletalBindings;
  CLocalTimer m_Clock;
};
