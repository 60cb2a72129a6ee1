// Timing, fades and drawing of the screen-message queue.
#include "ScreenMessageQueue.h"

#include <Engine/Graphics/CachedText.h>

// Keeps timed screen texts on a clock of its own and draws those that are due. Add stamps a
// message with the queue's time plus its delay; Draw reads the same clock, drops expired messages
// and adds two texts for each visible one, the shadow first so that the coloured text lies over
// it.
ScreenMessageQueue& ScreenMessageQueue::Get() {
  static ScreenMessageQueue* queue = new ScreenMessageQueue();
  return *queue;
}

ScreenMessageQueue::ScreenMessageQueue()
    : m_fFadeIn(0.25f),
      m_fFadeOut(0.25f),
      m_fShadowX(0.8f),
      m_fShadowY(0.9f),
      m_pClockParent(nullptr),
      m_fLastTime(0.0f) {
  // Starts the clock now, so that time 0 is the queue's construction and not the first message.
  GetTime();
}

float ScreenMessageQueue::GetTime() {
  CTimer* global = GetGlobalTimer();
  if (!m_pClock || global != m_pClockParent) {
    m_pClock = std::make_unique<CLocalTimer>(global, 1.0f, m_fLastTime);
    m_pClockParent = global;
  }
  m_fLastTime = static_cast<float>(m_pClock->GetTime());
  return m_fLastTime;
}

void ScreenMessageQueue::Add(const std::string& text, float x, float y, const D3DXCOLOR& color, float scale,
                             float delay, float lifetime) {
  Message m;
  m.text = text;
  m.startTime = GetTime() + delay;
  m.lifetime = lifetime;
  m.x = x;
  m.y = y;
  m.color = color;
  m.scale = scale;
  m_Messages.push_back(m);
}

void ScreenMessageQueue::ShiftStartTimes(float seconds) {
  for (Message& m : m_Messages) m.startTime -= seconds;
}

void ScreenMessageQueue::Draw(CachedText& target) {
  const float now = GetTime();
  m_Messages.remove_if([now](const Message& m) { return now - m.startTime > m.lifetime; });
  for (Message& m : m_Messages) {
    const float age = now - m.startTime;
    // A message still waiting for its delay has a negative age: it is kept but not drawn.
    if (!(age > 0.0f && age < m.lifetime)) continue;
    float a = m.color.a;
    // With a fade of 0.25 s, a lifetime of 2 s and alpha 1, ages 0.125 and 1.875 both give 0.5,
    // stored as opacity 127. In a lifetime under 0.5 s the fades overlap and multiply.
    if (age < m_fFadeIn) a = a * age / m_fFadeIn;
    if (age > m.lifetime - m_fFadeOut) a = a * (m.lifetime - age) / m_fFadeOut;
    m.opacity = static_cast<int>(a * 255.0f);
    target.AddText(m.text, D3DXVECTOR2(m.x, m.y), D3DXCOLOR(0.0f, 0.0f, 0.0f, a), m.scale);
    target.AddText(m.text, D3DXVECTOR2(m.x - m_fShadowX, m.y - m_fShadowY),
                   D3DXCOLOR(m.color.r, m.color.g, m.color.b, a), m.scale);
  }
}
