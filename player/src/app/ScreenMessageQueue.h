// The process-wide queue of fading screen texts: each message waits for its delay, fades in, stays, fades
// out and is dropped once its lifetime is over. Drawn into a text batch with a black shadow under it.
#pragma once

#include <Engine/Utils/Timer.h>
#include <d3dx9math.h>

#include <list>
#include <memory>
#include <string>

class CachedText;

class ScreenMessageQueue {
 public:
  struct Message {
    std::string text;
    float startTime = 0.0f;
    float lifetime = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    D3DXCOLOR color;
    float scale = 1.0f;
    int opacity = 0;  // 0..255, written when drawn
  };

  // Made on first use, kept for the life of the process.
  static ScreenMessageQueue& Get();

  ScreenMessageQueue();
  ScreenMessageQueue(const ScreenMessageQueue&) = delete;
  ScreenMessageQueue& operator=(const ScreenMessageQueue&) = delete;

  void Add(const std::string& text, float x, float y, const D3DXCOLOR& color, float scale, float delay,
           float lifetime);
  void Draw(CachedText& target);
  // Moves the start of every message earlier by seconds.
  void ShiftStartTimes(float seconds);
  void Clear() { m_Messages.clear(); }
  void SetShadowOffset(float x, float y) {
    m_fShadowX = x;
    m_fShadowY = y;
  }
  // The queue's clock: seconds of the global clock since the queue was made. A new global clock carries
  // the time on from where the old one left it.
  float GetTime();

  const std::list<Message>& GetMessages() const { return m_Messages; }
  float FadeIn() const { return m_fFadeIn; }
  float FadeOut() const { return m_fFadeOut; }

 private:
  float m_fFadeIn;
  float m_fFadeOut;
  float m_fShadowX;
  float m_fShadowY;
  std::unique_ptr<CLocalTimer> m_pClock;
  CTimer* m_pClockParent;
  float m_fLastTime;
  std::list<Message> m_Messages;
};
