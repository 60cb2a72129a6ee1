// The free-flying inspection camera: creation from a scene camera or a saved state, its Y-up frame turned
// into a view matrix, and the 20 ms input step over the DirectInput mouse and the key state.
#include <Engine/D3DApplication/D3DApplication.h>
#include <Engine/D3DApplication/DirectInputMouse.h>
#include <Engine/Scene/ControlledCamera.h>

#include <cmath>
#include <cstring>

namespace {

// The one instance, set by Create and cleared by Destroy; the timer reaches the camera through it.
CControlledCamera* g_pControlledCamera = nullptr;
UINT_PTR g_uTimer = 0;

const float kHalfPi = 1.5707964f;

// Called while the thread that set the timer dispatches its messages, so the camera moves only as
// long as that thread pumps them.
void CALLBACK OnUpdateTimer(HWND, UINT, UINT_PTR, DWORD) {
  if (g_pControlledCamera) g_pControlledCamera->Update();
}

// Down when any of the top four bits of the 16-bit key state is set.
bool KeyDown(int vk) {
  // The lowest bit, the toggle state of keys like Caps Lock, is masked out.
  return (static_cast<unsigned short>(GetKeyState(vk)) & 0xF000u) != 0;
}

D3DXVECTOR3 Forward(const D3DXMATRIX& orientation) {
  const D3DXVECTOR3 z(0.0f, 0.0f, 1.0f);
  D3DXVECTOR3 f;
  D3DXVec3TransformCoord(&f, &z, &orientation);
  return f;
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
  D3DXVECTOR3 out;
  D3DXVec3Normalize(&out, &v);
  return out;
}

// The horizontal right-hand axis of a forward direction.
D3DXVECTOR3 RightOf(const D3DXVECTOR3& f) {
  // Leaving out the height keeps the axis level at any pitch: forward (0, 0, 1) gives right (1, 0,
  // 0).
  return Normalized(D3DXVECTOR3(f.z, 0.0f, -f.x));
}

}  // namespace

CControlledCamera::CControlledCamera()
    : Camera("ControlledCamera"),
      m_Position(0.0f, 0.0f, 0.0f),
      m_fYaw(0.0f),
      m_fPitch(0.0f),
      m_fMoveStep(40.0f),
      m_States(kStateCount),
      m_LastMouse{0, 0, 0, 0},
      m_bCursorHeld(false),
      m_HeldCursor{0, 0},
      m_hWnd(nullptr),
      m_bSaveStates(true) {
  // Zero bytes mark every slot as unused.
  std::memset(m_States.data(), 0, m_States.size() * sizeof(CState));
  D3DXMatrixIdentity(&m_Orientation);
  // 60 degrees in radians.
  m_fFOV = 1.0471976f;
  m_fNear = 2.0f;
  m_fFar = 70000.0f;
  UpdateProjection();
}

CControlledCamera::~CControlledCamera() {
  if (m_bSaveStates) SaveStates();
}

CControlledCamera* CControlledCamera::GetInstance() {
  return g_pControlledCamera;
}

// An existing camera is returned as it is and source is ignored. Otherwise the start comes from
// saved slot 1 if used, else from source, else from the default pose with wider planes.
CControlledCamera* CControlledCamera::Create(Camera* source) {
  if (g_pControlledCamera) return g_pControlledCamera;
  CControlledCamera* camera = new CControlledCamera();
  camera->LoadStates();
  const CState& first = camera->m_States[1];
  if (first.used) {
    camera->m_Orientation = first.orientation;
    camera->UpdateViewMatrix();
    camera->SetPosition(first.position);
    if (first.fov > 0.0f) camera->m_fFOV = first.fov;
    // The step scales with the visible depth: a far plane of 70000 gives 175 units per step.
    camera->m_fMoveStep = camera->m_fFar * 0.0025f;
  } else if (source) {
    camera->TakeSource(source);
  } else {
    camera->SetNearPlane(100.0f);
    camera->SetFarPlane(260000.0f);
  }
  if (g_pD3DApp) camera->SetWindow(g_pD3DApp->GetMainWindow());
  // The mouse sums run from the start of the program: the first step counts from now.
  std::memcpy(camera->m_LastMouse, DirectInputMouse::GetInstance()->Poll(), sizeof(camera->m_LastMouse));
  g_pControlledCamera = camera;
  // Without a window the system chooses the timer id, so the returned value must be kept for
  // KillTimer.
  g_uTimer = SetTimer(nullptr, 0, kUpdateMs, OnUpdateTimer);
  return camera;
}

// The pointer is cleared before the delete because KillTimer does not remove timer messages
// already queued; a late one then finds null and does nothing.
void CControlledCamera::Destroy() {
  if (g_uTimer) KillTimer(nullptr, g_uTimer);
  g_uTimer = 0;
  CControlledCamera* camera = g_pControlledCamera;
  g_pControlledCamera = nullptr;
  delete camera;
}

void CControlledCamera::TakeSource(Camera* source) {
  source->UpdateViewMatrix();
  const D3DXMATRIX p = source->m_ProjectionMatrix;
  m_ProjectionMatrix = p;
  const D3DXMATRIX& w = source->m_WorldMatrix;
  // Swaps height and depth from the scene's Z-up axes: (10, 20, 30) becomes (10, 30, 20).
  SetPosition(D3DXVECTOR3(w._41, w._43, w._42));
  // Near -1 or 1 the elements used here all approach zero and atan2 loses its meaning, so the
  // other branches read one angle from _21 and _22 and set the pitch to zero.
  if (w._13 > -1.0f && w._13 < 1.0f) {
    m_fYaw = std::atan2(-w._23, w._33);
    m_fPitch = std::atan2(-w._12, w._11);
  } else if (w._13 >= 1.0f) {
    m_fYaw = std::atan2(w._21, w._22);
    m_fPitch = 0.0f;
  } else {
    m_fYaw = -std::atan2(w._21, w._22);
    m_fPitch = 0.0f;
  }
  m_fYaw += kHalfPi;
  UpdateViewMatrix();
  // A projection the planes cannot be read from keeps the construction planes and step.
  const float zn = -p._43 / p._33;
  const float zf = p._33 * zn / (p._33 - 1.0f);
  if (std::isfinite(zn) && std::isfinite(zf) && zn > 0.0f && zf > zn) {
    m_fNear = zn;
    m_fFar = zf;
    m_fMoveStep = zf * 0.005f;
  }
}

// Stores the position only; the matrices follow at the next UpdateViewMatrix.
void CControlledCamera::SetPosition(const D3DXVECTOR3& position) {
  m_Position = position;
}

// Builds the camera's frame from m_Orientation and m_Position and inverts it into the view.
void CControlledCamera::UpdateViewMatrix() {
  D3DXMATRIX t, s;
  D3DXMatrixTranslation(&t, m_Position.x, m_Position.y, m_Position.z);
  // Exchanges the height and depth axes of the camera's frame with the scene's Z-up axes.
  D3DXMatrixRotationX(&s, -kHalfPi);
  // With the third column negated, the rotation becomes a plain exchange of y and z: (10, 30, 20)
  // goes to (10, 20, 30).
  for (int row = 0; row < 4; ++row) s.m[row][2] = -s.m[row][2];
  const D3DXMATRIX frame = m_Orientation * t * s;
  D3DXMATRIX view;
  // A frame that cannot be inverted leaves the previous view in place.
  if (D3DXMatrixInverse(&view, nullptr, &frame)) m_ViewMatrix = view;
  if (m_bReflection) m_ViewMatrix = m_MirrorMatrix * m_ViewMatrix * m_FlipMatrix;
  // The second column of the view is the camera's up axis in scene coordinates.
  m_UpVector = D3DXVECTOR3(m_ViewMatrix._12, m_ViewMatrix._22, m_ViewMatrix._32);
  // Carries the position alone, in scene axes, without the rotation.
  D3DXMatrixTranslation(&m_WorldMatrix, m_Position.x, m_Position.z, m_Position.y);
}

// Covers the keys and buttons Update polls, the digits being the state slots; a key added there
// belongs here too.
bool CControlledCamera::IsControlKey(unsigned key) {
  switch (key) {
    case VK_LBUTTON:
    case VK_RBUTTON:
    case VK_MBUTTON:
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_CAPITAL:
    case VK_END:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_INSERT:
    case 255:
      return true;
    default:
      return key >= '0' && key <= '9';
  }
}

void CControlledCamera::GetAngles(float out[2]) {
  out[0] = m_fYaw;
  out[1] = m_fPitch;
}

// The near and far planes stay as they are, and a stored field of view of zero keeps the current
// one.
void CControlledCamera::RestoreState(const CState& state) {
  m_Orientation = state.orientation;
  SetPosition(state.position);
  if (state.fov > 0.0f) m_fFOV = state.fov;
}

// One input step: turn, pan, move, then the state slots. It changes position and orientation but
// not the matrices.
void CControlledCamera::Update() {
  DirectInputMouse* mouse = DirectInputMouse::GetInstance();
  POINT cursor{0, 0};
  GetCursorPos(&cursor);
  RECT rect;
  if (m_hWnd && GetWindowRect(m_hWnd, &rect) &&
      (cursor.x < rect.left || cursor.x > rect.right || cursor.y < rect.top || cursor.y > rect.bottom)) {
    // Motion made outside the window is dropped.
    std::memcpy(m_LastMouse, mouse->Poll(), sizeof(m_LastMouse));
    return;
  }

  // The low bit is the Caps Lock toggle, which slows movement to a fifth.
  const float step = (GetKeyState(VK_CAPITAL) & 1) ? m_fMoveStep * 0.2f : m_fMoveStep;
  const bool left = KeyDown(VK_LEFT), right = KeyDown(VK_RIGHT);
  const bool forward = KeyDown(VK_UP), back = KeyDown(VK_DOWN);
  const bool up = KeyDown(VK_END), down = KeyDown(VK_INSERT);

  std::int32_t totals[4];
  std::memcpy(totals, mouse->Poll(), sizeof(totals));
  // Poll gives running sums, so the motion of this step is the difference from the last one.
  const float dx = static_cast<float>(totals[0] - m_LastMouse[0]);
  const float dy = static_cast<float>(totals[1] - m_LastMouse[1]);
  const std::int32_t dwheel = totals[2] - m_LastMouse[2];
  std::memcpy(m_LastMouse, totals, sizeof(m_LastMouse));

  const bool leftButton = KeyDown(VK_LBUTTON), middleButton = KeyDown(VK_MBUTTON);
  if (leftButton || middleButton) {
    const float yaw = dx * 0.002f;
    float pitch = dy * 0.002f;
    const D3DXVECTOR3 f = Normalized(Forward(m_Orientation));
    // The angle from straight up, 0 to pi. The clamp matters because rounding can push f.y just
    // past 1, where acos gives NaN.
    const float a = std::acos(f.y < -1.0f ? -1.0f : (f.y > 1.0f ? 1.0f : f.y));
    // The forward direction never comes closer than 0.01 rad to straight up or down.
    if (a + pitch < 0.01f || a + pitch > 3.1315928f) pitch = 0.0f;
    // A level axis across the forward direction; a positive pitch about it turns the view
    // downwards.
    D3DXVECTOR3 axis(f.z, 0.0f, -f.x);
    D3DXMATRIX tilt, turn;
    if (D3DXVec3Length(&axis) > 0.0f) {
      axis = Normalized(axis);
      D3DXMatrixRotationAxis(&tilt, &axis, pitch);
    } else {
      D3DXMatrixIdentity(&tilt);
    }
    D3DXMatrixRotationY(&turn, yaw);
    const D3DXMATRIX r = tilt * turn;
    // Multiplied on the right, the turn acts about world axes after the old orientation, so yaw
    // stays about the vertical and no roll creeps in.
    m_Orientation = m_Orientation * r;
    if (middleButton) {
      D3DXVECTOR3 turned;
      // Turning the position by the same rotation makes the camera orbit the origin.
      D3DXVec3TransformCoord(&turned, &m_Position, &r);
      m_Position = turned;
    }
    // The cursor is pinned where the drag began. Motion comes from the mouse sums, so putting it
    // back loses nothing and it cannot wander out of the window.
    if (!m_bCursorHeld) {
      m_bCursorHeld = true;
      m_HeldCursor = cursor;
    }
    SetCursorPos(m_HeldCursor.x, m_HeldCursor.y);
  } else if (m_bCursorHeld) {
    SetCursorPos(m_HeldCursor.x, m_HeldCursor.y);
    m_bCursorHeld = false;
  }

  if (KeyDown(VK_RBUTTON)) {
    const D3DXVECTOR3 f = Forward(m_Orientation);
    const D3DXVECTOR3 r = RightOf(f);
    D3DXVECTOR3 u;
    // This order of the cross product points down: right (1, 0, 0) and forward (0, 0, 1) give (0,
    // -1, 0). Moving the mouse down, a positive dy, therefore lowers the camera.
    D3DXVec3Cross(&u, &r, &f);
    u = Normalized(u);
    m_Position += r * step * dx * 0.3f + u * step * dy * 0.3f;
  }
  // Left wins when both keys are held.
  if (left || right) m_Position += RightOf(Forward(m_Orientation)) * step * (left ? -1.0f : 1.0f);
  const D3DXVECTOR3 f = Normalized(Forward(m_Orientation));
  // The wheel takes precedence over the keys, and forward over back. A wheel change of 120 moves
  // 120 * 0.05 = 6 steps.
  if (dwheel != 0)
    m_Position += f * step * static_cast<float>(dwheel) * 0.05f;
  else if (forward)
    m_Position += f * step;
  else if (back)
    m_Position -= f * step;
  if (up) m_Position.y += step;
  if (down) m_Position.y -= step;

  const bool ctrl = KeyDown(VK_CONTROL), shift = KeyDown(VK_SHIFT);
  // The digit is the slot index: Ctrl+3 stores slot 3, Shift+3 clears it, and 3 alone restores it.
  // Running last, a restore replaces the movement of this step.
  for (unsigned d = 0; d < kStateCount; ++d) {
    if (!KeyDown(static_cast<int>('0' + d))) continue;
    CState& state = m_States[d];
    if (ctrl) {
      state.position = m_Position;
      state.orientation = m_Orientation;
      state.nearClip = m_fNear;
      state.farClip = m_fFar;
      state.fov = m_fFOV;
      state.used = 1;
    } else if (shift) {
      state.used = 0;
    } else if (state.used) {
      RestoreState(state);
    }
  }
}
