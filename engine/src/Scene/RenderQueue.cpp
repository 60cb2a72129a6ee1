// The render queue's list of parts, the link between queues and the objects they hold, and the frame's
// sort and draw.
#include <Engine/Scene/RenderQueue.h>

#include <algorithm>

RenderQueueObject::~RenderQueueObject() {
  // Derived objects leave their queues while their parts exist; this only keeps a queue from reaching
  // back into an object whose derived part forgot to.
  for (RenderQueue* queue : m_Queues) queue->m_Objects.erase(this);
  m_Queues.clear();
}

void RenderQueueObject::LeaveRenderQueues() {
  while (!m_Queues.empty()) m_Queues.back()->Remove(this);
}

bool CompareRenderQueueParts(const RenderQueueObjectPart* a, const RenderQueueObjectPart* b) {
  if (a->m_iGroup != b->m_iGroup) return a->m_iGroup < b->m_iGroup;
  return a->m_fSortKey < b->m_fSortKey;
}

RenderQueue::~RenderQueue() {
  Clear();
}

int RenderQueue::Add(RenderQueueObject* object) {
  if (!object) return 0;
  const int count = object->GetPartCount();
  if (count <= 0) return 0;
  for (int i = 0; i < count; ++i)
    if (RenderQueueObjectPart* part = object->GetPart(static_cast<unsigned>(i))) m_Parts.push_back(part);
  ++m_Objects[object];
  object->m_Queues.push_back(this);
  return count;
}

void RenderQueue::Remove(RenderQueueObject* object) {
  if (!object) return;
  const int count = object->GetPartCount();
  for (int i = 0; i < count; ++i) {
    RenderQueueObjectPart* part = object->GetPart(static_cast<unsigned>(i));
    auto found = std::find(m_Parts.begin(), m_Parts.end(), part);
    if (found != m_Parts.end()) m_Parts.erase(found);
  }
  auto entry = m_Objects.find(object);
  if (entry == m_Objects.end()) return;
  if (--entry->second == 0) m_Objects.erase(entry);
  std::vector<RenderQueue*>& queues = object->m_Queues;
  auto link = std::find(queues.begin(), queues.end(), this);
  if (link != queues.end()) queues.erase(link);
}

void RenderQueue::Clear() {
  for (auto& entry : m_Objects) {
    std::vector<RenderQueue*>& queues = entry.first->m_Queues;
    queues.erase(std::remove(queues.begin(), queues.end(), this), queues.end());
  }
  m_Objects.clear();
  m_Parts.clear();
}

void RenderQueue::Render() {
  for (RenderQueueObjectPart* part : m_Parts) part->UpdateSortKey();
  std::sort(m_Parts.begin(), m_Parts.end(), CompareRenderQueueParts);
  for (RenderQueueObjectPart* part : m_Parts) part->Render();
}
