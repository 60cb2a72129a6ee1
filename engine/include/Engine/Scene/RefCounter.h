// Intrusive reference count of scene-model objects.
#pragma once

// One count after the virtual table; the holder that brings it to zero deletes the object.
class RefCounter {
 public:
  RefCounter() : m_iRefCount(0) {}
  RefCounter(const RefCounter&) : m_iRefCount(0) {}
  RefCounter& operator=(const RefCounter&) { return *this; }
  virtual ~RefCounter() {}

  void AddRef() { ++m_iRefCount; }
  // Drops one reference; deletes the object and returns 0 when it was the last.
  int Release() {
    int left = --m_iRefCount;
    if (left <= 0) delete this;
    return left;
  }
  int GetRefCount() const { return m_iRefCount; }

  int m_iRefCount;
};
