// One process-wide instance, created on first use.
#pragma once

template <class T>
class singleton {
 public:
  static T* GetInstance() {
    if (!s_pInstance) s_pInstance = new T();
    return s_pInstance;
  }
  static bool HasInstance() { return s_pInstance != nullptr; }
  // Deletes the instance; the next GetInstance makes a new one.
  static void DestroyInstance() {
    T* instance = s_pInstance;
    s_pInstance = nullptr;
    delete instance;
  }

 protected:
  singleton() = default;
  ~singleton() = default;

 private:
  static inline T* s_pInstance = nullptr;
};
