// The frame clock, its base clocks, child clocks and the stopwatch.
#pragma once

#include <windows.h>

#include <cstdint>

// Clock interface: times in seconds.
class CTimer {
 public:
  virtual void SetSpeed(float speed) { (void)speed; }
  virtual float GetSpeed() { return 0.0f; }
  virtual void Update() {}
  virtual double GetTime() { return 0.0; }
  virtual void SetTime(float time) { (void)time; }
  virtual double GetElapsedTime() { return 0.0; }
  virtual double GetAverageElapsedTime() { return 0.0; }
  virtual void SetElapsedTime(float elapsed) { (void)elapsed; }
  virtual void Stop() {}
  virtual void Start() {}
  virtual ~CTimer() {}
};

// 0 normal; 1 fixed-step testing mode (set before the first GetGlobalTimer call).
extern int TimerMode;

// Base clock over the multimedia timer's milliseconds (in mode 1 over the frame clock's milliseconds).
class CMultimediaTimer : public CTimer {
 public:
  CMultimediaTimer();
  void SetSpeed(float speed) override;
  float GetSpeed() override { return m_fSpeed; }
  double GetTime() override;
  void SetTime(float time) override;

 private:
  DWORD Now();
  DWORD m_dwStart;
  UINT m_uPeriod;
  float m_fOffset;
  float m_fSpeed;
};

// Base clock over the performance counter (in mode 1 over the frame clock, at 1000 counts a second).
class CQueryPerformanceTimer : public CTimer {
 public:
  CQueryPerformanceTimer();
  double GetTime() override;
  void SetTime(float time) override;

 private:
  std::int64_t Now();
  std::int64_t m_llFrequency;
  double m_dReciprocal;
  std::int64_t m_llStart;
  double m_dOffset;
};

// Frame clock over a base clock: advances once per Update by the base clock's span times the speed.
template <class T>
class CGlobalRealTimer : public CTimer {
 public:
  CGlobalRealTimer()
      : m_fSpeed(1.0f),
        m_dTime(0.0),
        m_dLastBase(0.0),
        m_dElapsed(0.0),
        m_dStopBase(0.0),
        m_bStopped(false),
        m_uFrames(0),
        m_dAverageBase(0.0) {
    m_dLastBase = m_Base.GetTime();
  }

  void SetSpeed(float speed) override { m_fSpeed = speed; }
  float GetSpeed() override { return m_fSpeed; }
  void Update() override {
    if (m_bStopped) return;
    double b = m_Base.GetTime();
    ++m_uFrames;
    m_dElapsed = (b - m_dLastBase) * m_fSpeed;
    m_dLastBase = b;
    m_dTime += m_dElapsed;
  }
  double GetTime() override { return m_dTime; }
  void SetTime(float time) override {
    m_dTime = time;
    m_dAverageBase = time;
    m_dElapsed = 0.0;
    m_dLastBase = m_Base.GetTime();
    m_uFrames = 0;
    m_dStopBase = 0.0;
  }
  double GetElapsedTime() override { return m_dElapsed; }
  double GetAverageElapsedTime() override {
    return m_uFrames == 0 ? 0.0 : (m_dTime - m_dAverageBase) / m_uFrames;
  }
  void SetElapsedTime(float elapsed) override { m_dElapsed = elapsed; }
  void Stop() override {
    if (m_bStopped) return;
    m_bStopped = true;
    m_dElapsed = 0.0;
    m_dStopBase = m_Base.GetTime();
  }
  void Start() override {
    if (!m_bStopped) return;
    m_bStopped = false;
    double now = m_Base.GetTime();
    m_dLastBase = now;
    m_dAverageBase += now - m_dStopBase;
  }

  bool IsStopped() const { return m_bStopped; }
  T& GetBase() { return m_Base; }

 private:
  float m_fSpeed;
  double m_dTime;
  double m_dLastBase;
  double m_dElapsed;
  T m_Base;
  double m_dStopBase;
  bool m_bStopped;
  unsigned m_uFrames;
  double m_dAverageBase;
};

// Fixed-step frame clock of the testing mode: each Update adds the step; the speed is the step.
class CGlobalDebugTimer : public CTimer {
 public:
  CGlobalDebugTimer() : m_fStep(0.01f), m_dTime(0.0) {}
  void SetSpeed(float step) override { m_fStep = step; }
  float GetSpeed() override { return m_fStep; }
  void Update() override { m_dTime += m_fStep; }
  double GetTime() override { return m_dTime; }
  void SetTime(float time) override { m_dTime = time; }
  double GetElapsedTime() override { return m_fStep; }

 private:
  float m_fStep;
  double m_dTime;
};

// Child clock: moves by the parent's advance times its speed, each time it is read.
class CLocalTimer : public CTimer {
 public:
  CLocalTimer(CTimer* parent, float speed = 1.0f, float time = 0.0f);
  void SetSpeed(float speed) override;
  float GetSpeed() override { return m_fSpeed; }
  double GetTime() override;
  void SetTime(float time) override;
  double GetElapsedTime() override;
  double GetAverageElapsedTime() override;

 protected:
  float m_fSpeed;
  double m_dTime;
  double m_dParentTime;
  CTimer* m_pParent;
};

// Child clock whose new speed also applies to the span since its last read.
class CAdjustableLocalTimer : public CLocalTimer {
 public:
  CAdjustableLocalTimer(CTimer* parent, float speed = 1.0f, float time = 0.0f)
      : CLocalTimer(parent, speed, time) {}
  void SetSpeed(float speed) override { m_fSpeed = speed; }
  double GetAverageElapsedTime() override { return 0.0; }
};

// The process-wide frame clock, made on first call (mode 1: a CGlobalDebugTimer with step 0.01 s).
CTimer* GetGlobalTimer();

// Puts another clock in place of the process-wide one (not owned; null returns to the made one).
void SetGlobalTimer(CTimer* timer);

// The local time; in mode 1 1 August 2022, 01:35:25.000 plus the frame clock's seconds.
void GetTimerLocalTime(SYSTEMTIME* out);

namespace DXUtil {
// Stopwatch: 1 start, 2 stop, 5 seconds since the base without the stopped spans; others -1.
float Timer(int command);
}  // namespace DXUtil
