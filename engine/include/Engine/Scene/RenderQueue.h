// The render queue: the parts of drawable objects (one per mesh), sorted every frame by group and key and
// drawn in that order. A queue never keeps parts of an object that is gone: queued objects remember their
// queues and leave them when destroyed, and a queue that goes first lets its objects know.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

class RenderQueue;

// One drawable piece of a queued object: it computes its sort group and key, then draws itself.
class RenderQueueObjectPart {
 public:
  virtual void Render() = 0;
  virtual void UpdateSortKey() = 0;
  virtual ~RenderQueueObjectPart() {}

  int m_iGroup = 0;
  float m_fSortKey = 0.0f;
};

// What a queue holds the parts of. Derived classes call LeaveRenderQueues first in their destructor, while
// their parts still exist.
class RenderQueueObject {
 public:
  virtual int GetPartCount() = 0;
  virtual RenderQueueObjectPart* GetPart(unsigned index) = 0;
  virtual ~RenderQueueObject();

  // Every queue that holds parts of this object, once per Add not yet undone by a Remove.
  const std::vector<RenderQueue*>& GetQueues() const { return m_Queues; }

 protected:
  RenderQueueObject() = default;
  RenderQueueObject(const RenderQueueObject&) {}
  RenderQueueObject& operator=(const RenderQueueObject&) { return *this; }
  void LeaveRenderQueues();

 private:
  friend class RenderQueue;
  std::vector<RenderQueue*> m_Queues;
};

// a before b: smaller group, or equal groups and smaller key.
bool CompareRenderQueueParts(const RenderQueueObjectPart* a, const RenderQueueObjectPart* b);

class RenderQueue {
 public:
  RenderQueue() = default;
  // Tells the objects still queued that this queue is gone.
  ~RenderQueue();
  RenderQueue(const RenderQueue&) = delete;
  RenderQueue& operator=(const RenderQueue&) = delete;

  // Appends the object's parts in index order; their number (0 adds nothing).
  int Add(RenderQueueObject* object);
  // Erases the first occurrence of each of the object's parts; parts not queued are skipped.
  void Remove(RenderQueueObject* object);
  // Takes every part out and forgets every object.
  void Clear();
  // Updates every key, sorts (not stable) and draws every part in the sorted order.
  void Render();

  const std::vector<RenderQueueObjectPart*>& GetParts() const { return m_Parts; }
  std::size_t GetPartCount() const { return m_Parts.size(); }

  std::vector<RenderQueueObjectPart*> m_Parts;  // not owned; last frame's order

 private:
  friend class RenderQueueObject;
  std::unordered_map<RenderQueueObject*, int> m_Objects;  // queued object to its number of Adds
};
