// The free-flying inspection camera: steered by the DirectInput mouse and the keyboard 50 times a second,
// with ten states kept on the number keys in "ControlledCameraStates.bin" of the program's data folder.
// It is a scene camera but is built into the application library, since it reads the application's mouse.
#pragma once

#include <Engine/Scene/Camera.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CControlledCamera : public Camera {
 public:
  // One saved state as the file holds it: 128 bytes, little-endian IEEE floats.
  struct CState {
    D3DXVECTOR3 position;  // the camera's own frame: (x, height, depth)
    BYTE reserved0[24];
    D3DXMATRIX orientation;
    BYTE reserved1[8];
    BYTE used;  // 1: holds a state
    BYTE reserved2[3];
    float farClip;
    float nearClip;
    float fov;  // radians; restored only when above 0
    BYTE reserved3[4];
  };
  static constexpr unsigned kStateCount = 10;
  static constexpr std::size_t kStateSize = 128;
  static constexpr std::size_t kFileSize = kStateCount * kStateSize;
  static constexpr UINT kUpdateMs = 20;

  // The process-wide camera, made on the first call from `source` (may be null); later calls return it.
  static CControlledCamera* Create(Camera* source);
  // The process-wide camera or null.
  static CControlledCamera* GetInstance();
  // Ends the process-wide camera: stops its timer and deletes it, which saves the states.
  static void Destroy();

  // Where the states file lives: "ControlledCameraStates.bin" in the folder of the application's name in
  // the user's application-data folder (the application-data folder itself without an application).
  static std::string GetStatesFilePath();
  // The ten states of a file's bytes. A file that is not exactly ten records long, or whose records hold
  // a used flag other than 0 and 1 or values that are not finite, is refused: false, with the reason.
  static bool ParseStates(const BYTE* data, std::size_t size, std::vector<CState>* states,
                          std::string* error);
  static std::vector<BYTE> SerializeStates(const std::vector<CState>& states);

  CControlledCamera();
  // Writes the states file when the save flag is set.
  ~CControlledCamera() override;

  const D3DXVECTOR3* GetPosition() override { return &m_Position; }
  void SetPosition(const D3DXVECTOR3& position) override;
  void UpdateViewMatrix() override;

  // The input step (see docs/debug-aids.md).
  virtual void Update();
  virtual bool IsControlKey(unsigned key);
  virtual void GetAngles(float out[2]);

  // The window whose rectangle bounds the input; without one the cursor always counts as inside.
  void SetWindow(HWND hwnd) { m_hWnd = hwnd; }

  // Reads the states file into the saved states; a missing file leaves them empty, a refused one too (it is
  // logged and kept beside as "<file>.damaged").
  void LoadStates();
  // Writes the saved states (through a temporary file, so a failed write leaves the old file whole).
  bool SaveStates();

  D3DXVECTOR3 m_Position;
  D3DXMATRIX m_Orientation;
  float m_fYaw;
  float m_fPitch;
  float m_fMoveStep;
  std::vector<CState> m_States;
  std::int32_t m_LastMouse[4];
  bool m_bCursorHeld;
  POINT m_HeldCursor;
  HWND m_hWnd;
  bool m_bSaveStates;

 private:
  void RestoreState(const CState& state);
  void TakeSource(Camera* source);
};
