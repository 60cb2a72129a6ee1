// DirectInput 8 on the window layer's mouse input: the system mouse as a device with a data format, a
// cooperative level, acquisition (lost when a foreground device's program loses the focus), the movement
// and buttons since the last read (GetDeviceState) and a buffer of timed events (GetDeviceData).
#include <dinput.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "user/UserInternal.h"

extern "C" {
// The device code below reads only dwDataSize and dwFlags of a format, so it does not consult
// these object entries. c_dfDIMouse covers the first seven (three axes, four buttons) and
// c_dfDIMouse2 all eleven (three axes, eight buttons).
static DIOBJECTDATAFORMAT g_mouseObjects[11] = {};
const DIDATAFORMAT c_dfDIMouse = {
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, sizeof(DIMOUSESTATE), 7, g_mouseObjects};
const DIDATAFORMAT c_dfDIMouse2 = {
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, sizeof(DIMOUSESTATE2), 11,
    g_mouseObjects};
}

namespace dmplat::dinput {

namespace {

class Mouse;

// One lock guards the device list, the sequence counter and the input state of each Mouse. The
// list holds plain pointers without a reference: a Mouse adds itself when constructed and takes
// itself out when destroyed.
struct Registry {
  std::mutex m;
  std::vector<Mouse*> devices;
  DWORD sequence = 1;
};

// The registry is allocated once and not deleted, so a device released while the program shuts
// down still finds a working lock and list.
Registry& R() {
  static Registry* r = new Registry;
  return *r;
}

// Reference counting and QueryInterface of our two objects.
template <class Interface, const IID& kIid>
class ComObject : public Interface {
 public:
  // Only IUnknown and the interface given as kIid are answered. Success adds a reference that the
  // caller must release.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == kIid) {
      AddRef();
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count goes into a local first, because the object and its counter are gone after the
    // delete.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  // Starts at one: the reference that CreateDevice or DirectInput8Create hands to its caller.
  std::atomic<ULONG> refs_{1};
};

// The window layer pushes input in through the Locked methods, and it waits in two places: state_
// sums movement for GetDeviceState, buffer_ queues single events for GetDeviceData. Format, level,
// properties and event must be set before Acquire, since their setters refuse with DIERR_ACQUIRED
// while the device is acquired. Acquire insists only on the data format.
class Mouse final : public ComObject<IDirectInputDevice8A, IID_IDirectInputDevice8A> {
 public:
  Mouse() {
    std::lock_guard<std::mutex> lock(R().m);
    R().devices.push_back(this);
  }
  ~Mouse() override {
    // Taking the lock keeps an input call that is walking the list from reaching a device that is
    // being destroyed.
    std::lock_guard<std::mutex> lock(R().m);
    R().devices.erase(std::remove(R().devices.begin(), R().devices.end(), this), R().devices.end());
  }

  HRESULT GetCapabilities(LPDIDEVCAPS caps) override {
    if (!caps || caps->dwSize != sizeof(DIDEVCAPS)) return DIERR_INVALIDPARAM;
    std::memset(caps, 0, sizeof *caps);
    // The memset has wiped the size the caller filled in, so it is put back.
    caps->dwSize = sizeof *caps;
    caps->dwFlags = DIDC_ATTACHED;
    caps->dwDevType = DI8DEVTYPE_MOUSE | (DI8DEVTYPEMOUSE_UNKNOWN << 8);
    caps->dwAxes = 3;
    caps->dwButtons = 3;
    return DI_OK;
  }

  HRESULT GetProperty(const GUID& prop, LPDIPROPHEADER h) override {
    // Both sizes must match because the header is then read as a DIPROPDWORD, the one property
    // layout handled here.
    if (!h || h->dwHeaderSize != sizeof(DIPROPHEADER) || h->dwSize != sizeof(DIPROPDWORD))
      return DIERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(R().m);
    auto* d = reinterpret_cast<DIPROPDWORD*>(h);
    if (prop == DIPROP_BUFFERSIZE) {
      d->dwData = bufferSize_;
      return DI_OK;
    }
    if (prop == DIPROP_AXISMODE) {
      d->dwData = absolute_ ? DIPROPAXISMODE_ABS : DIPROPAXISMODE_REL;
      return DI_OK;
    }
    return DIERR_UNSUPPORTED;
  }

  HRESULT SetProperty(const GUID& prop, LPCDIPROPHEADER h) override {
    if (!h || h->dwHeaderSize != sizeof(DIPROPHEADER) || h->dwSize != sizeof(DIPROPDWORD))
      return DIERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(R().m);
    if (acquired_) return DIERR_ACQUIRED;
    const auto* d = reinterpret_cast<const DIPROPDWORD*>(h);
    if (prop == DIPROP_BUFFERSIZE) {
      if (h->dwHow != DIPH_DEVICE) return DIERR_INVALIDPARAM;
      // A request for 100000 events is cut to 65536. Zero turns buffering off, after which
      // GetDeviceData answers DIERR_NOTBUFFERED. Events already queued are dropped.
      bufferSize_ = std::min<DWORD>(d->dwData, 1u << 16);
      buffer_.clear();
      return DI_OK;
    }
    if (prop == DIPROP_AXISMODE) {
      if (d->dwData != DIPROPAXISMODE_ABS && d->dwData != DIPROPAXISMODE_REL) return DIERR_INVALIDPARAM;
      absolute_ = d->dwData == DIPROPAXISMODE_ABS;
      return DI_OK;
    }
    return DIERR_UNSUPPORTED;
  }

  HRESULT Acquire() override {
    HWND window;
    DWORD level;
    {
      // Window and level are copied out so that the registry lock is not held during the window
      // calls below.
      std::lock_guard<std::mutex> lock(R().m);
      if (!format_) return DIERR_INVALIDPARAM;
      if (acquired_) return S_FALSE;
      window = window_;
      level = level_;
    }
    if (level & DISCL_FOREGROUND) {
      // Only the program whose window is in front may have a foreground device.
      HWND top = window;
      // Climbs through parents and owners to the outermost window, which is the one compared with
      // the foreground window.
      for (HWND p = GetParent(top); p; p = GetParent(p)) top = p;
      if (GetForegroundWindow() != top) return DIERR_OTHERAPPHASPRIO;
    }
    std::lock_guard<std::mutex> lock(R().m);
    acquired_ = true;
    lost_ = false;
    // Movement and events from before this point are forgotten. buttons_ is left alone, so a
    // button already held down shows as pressed in the first read.
    state_ = DIMOUSESTATE2{};
    buffer_.clear();
    overflow_ = false;
    return DI_OK;
  }

  HRESULT Unacquire() override {
    std::lock_guard<std::mutex> lock(R().m);
    if (!acquired_) return DI_NOEFFECT;
    acquired_ = false;
    return DI_OK;
  }

  HRESULT GetDeviceState(DWORD size, LPVOID data) override {
    std::lock_guard<std::mutex> lock(R().m);
    if (!data) return E_POINTER;
    if (!acquired_) return NotAcquiredLocked();
    if (!format_ || size != format_->dwDataSize) return DIERR_INVALIDPARAM;
    DIMOUSESTATE2 out = state_;
    // state_ only gathers the axes; the buttons come from buttons_. Copying size bytes then gives
    // a DIMOUSESTATE reader the first four buttons and a DIMOUSESTATE2 reader all eight.
    std::memcpy(out.rgbButtons, buttons_, sizeof buttons_);
    std::memcpy(data, &out, size);
    // In relative mode a read uses up the movement: steps of 3 and 4 read as 7, then as 0. In
    // absolute mode the sum stays and reads as 7 again.
    if (!absolute_) state_.lX = state_.lY = state_.lZ = 0;
    return DI_OK;
  }

  HRESULT GetDeviceData(DWORD objectSize, LPDIDEVICEOBJECTDATA items, LPDWORD inOut, DWORD flags) override {
    std::lock_guard<std::mutex> lock(R().m);
    if (!inOut) return E_POINTER;
    if (objectSize != sizeof(DIDEVICEOBJECTDATA) && objectSize != sizeof(DIDEVICEOBJECTDATA_DX3))
      return DIERR_INVALIDPARAM;
    if (!bufferSize_) return DIERR_NOTBUFFERED;
    if (!acquired_) return NotAcquiredLocked();
    // The caller may ask for more than is queued and learns the real number through inOut. With
    // null items nothing is copied, so a call without DIGDD_PEEK just discards that many events.
    std::size_t n = std::min<std::size_t>(*inOut, buffer_.size());
    if (items) {
      auto* out = reinterpret_cast<BYTE*>(items);
      // The caller's record size is the stride, so the shorter DX3 record receives only the
      // leading fields of each event.
      for (std::size_t i = 0; i < n; ++i) std::memcpy(out + i * objectSize, &buffer_[i], objectSize);
    }
    if (!(flags & DIGDD_PEEK))
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
    *inOut = static_cast<DWORD>(n);
    // An overflow is reported until the first read without DIGDD_PEEK, which clears it.
    bool overflow = overflow_;
    if (!(flags & DIGDD_PEEK)) overflow_ = false;
    return overflow ? DI_BUFFEROVERFLOW : DI_OK;
  }

  HRESULT SetDataFormat(LPCDIDATAFORMAT format) override {
    std::lock_guard<std::mutex> lock(R().m);
    if (!format || format->dwSize != sizeof(DIDATAFORMAT)) return DIERR_INVALIDPARAM;
    if (acquired_) return DIERR_ACQUIRED;
    if (format->dwDataSize != sizeof(DIMOUSESTATE) && format->dwDataSize != sizeof(DIMOUSESTATE2))
      return DIERR_INVALIDPARAM;  // the two mouse formats are the ones offered
    // The device keeps a pointer to one of our static formats, so the caller's structure may go
    // away after this call.
    format_ = format->dwDataSize == sizeof(DIMOUSESTATE) ? &c_dfDIMouse : &c_dfDIMouse2;
    absolute_ = (format->dwFlags & DIDF_ABSAXIS) != 0;
    return DI_OK;
  }

  HRESULT SetEventNotification(HANDLE event) override {
    std::lock_guard<std::mutex> lock(R().m);
    if (acquired_) return DIERR_ACQUIRED;
    // Only the handle value is kept, so the event must stay open for as long as the device may
    // signal it.
    event_ = event;
    return DI_OK;
  }

  HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) override {
    bool exclusive = flags & DISCL_EXCLUSIVE, nonExclusive = flags & DISCL_NONEXCLUSIVE;
    bool foreground = flags & DISCL_FOREGROUND, background = flags & DISCL_BACKGROUND;
    // Equal values mean that both flags of a pair were given or neither, and exactly one is
    // required.
    if (exclusive == nonExclusive || foreground == background) return DIERR_INVALIDPARAM;
    // A background, non-exclusive device skips this check and may pass a null window.
    if (foreground || exclusive) {
      if (!IsWindow(hwnd) || (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) return E_HANDLE;
    }
    std::lock_guard<std::mutex> lock(R().m);
    if (acquired_) return DIERR_ACQUIRED;
    window_ = hwnd;
    level_ = flags;
    return DI_OK;
  }

  // Input arrives by push, so there is nothing to fetch; the call only tells whether the device is
  // still acquired.
  HRESULT Poll() override {
    std::lock_guard<std::mutex> lock(R().m);
    return acquired_ ? DI_NOEFFECT : NotAcquiredLocked();
  }

  // From the window layer, with the registry lock held.
  void MotionLocked(int dx, int dy, int dz, DWORD sequence) {
    if (!acquired_) return;
    state_.lX += dx;
    state_.lY += dy;
    state_.lZ += dz;
    // Each axis that moved becomes an event of its own under the same sequence number. A step of
    // -5 is stored as 0xFFFFFFFB and must be read back as signed.
    if (dx) PushLocked(DIMOFS_X, static_cast<DWORD>(dx), sequence);
    if (dy) PushLocked(DIMOFS_Y, static_cast<DWORD>(dy), sequence);
    if (dz) PushLocked(DIMOFS_Z, static_cast<DWORD>(dz), sequence);
    Signal();
  }
  void ButtonLocked(int index, bool down, DWORD sequence) {
    // Recorded before the test for acquisition, so that buttons_ stays right while the device is
    // not acquired.
    buttons_[index] = down ? 0x80 : 0;
    if (!acquired_) return;
    PushLocked(static_cast<DWORD>(DIMOFS_BUTTON0 + index), down ? 0x80 : 0, sequence);
    Signal();
  }
  void FocusLostLocked() {
    // Background devices keep running. For a foreground one, lost_ makes the next read or poll
    // tell the program why input stopped.
    if (acquired_ && (level_ & DISCL_FOREGROUND)) {
      acquired_ = false;
      lost_ = true;
    }
  }

 private:
  HRESULT NotAcquiredLocked() {
    // DIERR_INPUTLOST is given once for each loss; later calls get DIERR_NOTACQUIRED until the
    // program acquires again.
    if (lost_) {
      lost_ = false;
      return DIERR_INPUTLOST;
    }
    return DIERR_NOTACQUIRED;
  }
  void PushLocked(DWORD offset, DWORD data, DWORD sequence) {
    if (!bufferSize_) return;
    // A full queue gives up its oldest event: with a size of 2, events 1, 2, 3 leave 2 and 3.
    if (buffer_.size() >= bufferSize_) {
      buffer_.pop_front();
      overflow_ = true;
    }
    DIDEVICEOBJECTDATA item{};
    item.dwOfs = offset;
    item.dwData = data;
    item.dwTimeStamp = GetTickCount();
    item.dwSequence = sequence;
    buffer_.push_back(item);
  }
  void Signal() {
    if (event_) SetEvent(event_);
  }

  const DIDATAFORMAT* format_ = nullptr;
  HWND window_ = nullptr;
  DWORD level_ = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;  // DirectInput's default
  bool acquired_ = false;
  bool lost_ = false;
  bool absolute_ = false;
  DIMOUSESTATE2 state_{};
  BYTE buttons_[8] = {};
  DWORD bufferSize_ = 0;
  std::deque<DIDEVICEOBJECTDATA> buffer_;
  bool overflow_ = false;
  HANDLE event_ = nullptr;
};

// Each CreateDevice call makes a separate Mouse with its own format, buffer and acquisition, and
// all of them are fed the same input.
class Input final : public ComObject<IDirectInput8A, IID_IDirectInput8A> {
 public:
  HRESULT CreateDevice(REFGUID guid, LPDIRECTINPUTDEVICE8A* out, LPUNKNOWN outer) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return DIERR_NOAGGREGATION;
    if (guid != GUID_SysMouse) return DIERR_DEVICENOTREG;  // the mouse is the one device offered
    *out = new Mouse;
    return DI_OK;
  }
};

}  // namespace

}  // namespace dmplat::dinput

namespace dmplat::user {

void DirectInputMouseMotion(int dx, int dy, int dz) {
  using namespace dmplat::dinput;
  std::lock_guard<std::mutex> lock(R().m);
  // One number is used for the whole movement, on its three axes and in each device, so a reader
  // can tell which events belong together.
  DWORD seq = R().sequence++;
  for (Mouse* m : R().devices) m->MotionLocked(dx, dy, dz, seq);
}

void DirectInputMouseButton(int index, bool down) {
  using namespace dmplat::dinput;
  // Keeps the index inside the eight entries of buttons_.
  if (index < 0 || index > 7) return;
  std::lock_guard<std::mutex> lock(R().m);
  DWORD seq = R().sequence++;
  for (Mouse* m : R().devices) m->ButtonLocked(index, down, seq);
}

void DirectInputFocusLost() {
  using namespace dmplat::dinput;
  std::lock_guard<std::mutex> lock(R().m);
  for (Mouse* m : R().devices) m->FocusLostLocked();
}

}  // namespace dmplat::user

extern "C" HRESULT DirectInput8Create(HINSTANCE, DWORD version, REFIID riid, LPVOID* out, LPUNKNOWN outer) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only version 0x0800 passes: anything lower counts as too old, anything higher as too new.
  if (version < 0x0800) return DIERR_OLDDIRECTINPUTVERSION;
  if (version > 0x0800) return DIERR_BETADIRECTINPUTVERSION;
  if (outer) return DIERR_NOAGGREGATION;
  if (riid != IID_IDirectInput8A) return DIERR_NOINTERFACE;
  *out = static_cast<IDirectInput8A*>(new dmplat::dinput::Input);
  return DI_OK;
}
