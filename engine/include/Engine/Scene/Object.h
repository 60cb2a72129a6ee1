// Scene node: a named transform in a hierarchy, with keyframed matrix animation, billboard modes, per-frame
// modifiers and pack metadata. Matrices are row-vector matrices: world = local x parent's world.
#pragma once

#include <Engine/Utils/Timer.h>
#include <d3dx9math.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace ScenePack {
class ObjectProperties;
}

class Camera;
class Object;
class ObjectModifier;

// Kind of a scene object; in lookups OT_OBJECT stands for any kind.
enum ObjectType { OT_GEOM_OBJECT = 0, OT_LIGHT = 1, OT_CAMERA = 2, OT_OBJECT = 3 };

// The camera billboards turn toward during the hierarchy update (the scene's camera of the frame).
extern Camera* g_pBillboardCamera;

// State of an object's matrix animation.
struct ObjectAnimationState {
  ObjectAnimationState();

  D3DXMATRIX m_BlendStartMatrix;  // pose a blended start interpolates from
  bool m_bStarted;
  int m_iRepeatCount;  // -1 endless
  float m_fLength;     // seconds
  float m_fStart;      // seconds
  bool m_bResetOnEnd;
  float m_fLastTime;    // last clock reading
  CLocalTimer m_Timer;  // child of the global clock
  bool m_bStartWithParent;
  bool m_bBlending;
  float m_fBlendTime;
};

// One key of the matrix animation.
struct MatrixKey {
  float time;  // seconds
  D3DXMATRIX matrix;
};

// A callback at a time of the matrix (or, for geometry, the mesh) animation.
struct AnimationEvent {
  float m_fTime;  // seconds
  std::function<void(void* userData, Object* object, float time)> m_Callback;
  void* m_pUserData;
};

class Object {
 public:
  // Largest tick grid a matrix animation may have; packs asking for more are refused.
  static const int kMaxTicks = 1 << 20;

  explicit Object(const std::string& name);
  explicit Object(const ScenePack::ObjectProperties& properties);
  // Copy with a new name: shares the key frames, has no children and no modifiers, and is linked under the
  // source's parent.
  Object(const Object& source, const std::string& name);
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  virtual ObjectType GetType() { return OT_OBJECT; }
  virtual bool IsGeometry() { return false; }
  virtual bool IsAlphaBlended() { return false; }
  virtual void Reserved1(DWORD) {}
  virtual void Reserved2(DWORD) {}
  virtual void Reserved3(DWORD) {}
  virtual void UpdateWorldMatrix(const D3DXMATRIX& parentWorld);
  virtual void Animate() {}
  virtual ~Object();
  virtual bool IsVisible() { return true; }
  // The world position (translation row of the world matrix), followed in memory by its 1.
  virtual const D3DXVECTOR3* GetPosition();
  virtual const D3DXVECTOR3* GetLocalPosition();
  virtual void SetDynamic();
  virtual void SetDebugDraw(bool on) { m_bDebugDraw = on; }
  virtual bool GetDebugDraw() { return m_bDebugDraw; }

  // Hierarchy. AddChild refuses (logs, returns false) a child that is this object or one of its ancestors.
  bool AddChild(Object* child);
  void RemoveChild(Object* child);
  const std::string& GetName() const { return m_Name; }
  void UpdateHierarchy();

  // Matrix animation; times in milliseconds.
  void StartMatrixAnimation(unsigned fromMs, unsigned toMs, float timeMs, float speed, int repeatCount,
                            bool withChildren, bool resetOnEnd);
  void StartMatrixAnimationBlended(unsigned fromMs, unsigned toMs, float timeMs, float speed, float blendTime,
                                   int repeatCount, bool withChildren, bool resetOnEnd);
  void SetMatrixAnimationSpeed(float speed);
  float GetMatrixAnimationSpeed();
  bool IsMatrixAnimationStarted(bool withChildren);
  float GetMatrixAnimationProgress();
  void SetStartAnimationFromParent(bool value, bool recursive);
  // Key index with its time; past the last key: time 0 and identity. Valid until the next call.
  const MatrixKey& GetMatrixFrame(unsigned index);
  unsigned GetMatrixFrameCount() const { return static_cast<unsigned>(m_pKeyFrames->size()); }

  D3DXMATRIX m_LocalMatrix;
  D3DXMATRIX m_WorldMatrix;
  ObjectAnimationState m_Animation;
  std::vector<Object*> m_Children;  // not owned
  bool m_bFrozen;
  std::string m_Name;
  std::vector<ObjectModifier*> m_Modifiers;         // not owned
  std::vector<ObjectModifier*> m_WaitingModifiers;  // join m_Modifiers after each frame's pass
  Object* m_pParent;
  std::string m_ParentName;
  int m_iAnimTimeStart;  // milliseconds
  int m_iAnimTimeEnd;    // milliseconds
  std::shared_ptr<std::vector<D3DXMATRIX>> m_pKeyFrames;
  std::shared_ptr<std::vector<float>> m_pKeyTimes;  // seconds, key 0 at 0
  float m_fTickLength;                              // milliseconds
  std::vector<int> m_TickTable;                     // key index per tick
  std::vector<std::pair<unsigned, void (*)()>> m_KeyCallbacks;
  bool m_bHasChildren;
  bool m_bBillboard;
  bool m_bBillboardOrientation;  // true: turns only about its own Z axis toward the camera
  bool m_bUpAligned;
  float m_fFrameTime;     // seconds per key frame
  float m_fPrevAnimTime;  // seconds
  std::vector<AnimationEvent> m_MatrixEvents;
  bool m_bDebugDraw;
  nlohmann::json m_Metadata;

 protected:
  void UpdateMatrixAnimation();
  void ApplyBillboard();
  void StartChildren(unsigned fromMs, unsigned toMs, float timeMs, float speed, float blendTime,
                     int repeatCount, bool resetOnEnd, bool blended);

 private:
  void PlaceKeys(const ScenePack::ObjectProperties& properties);
  MatrixKey m_FrameResult;
};
