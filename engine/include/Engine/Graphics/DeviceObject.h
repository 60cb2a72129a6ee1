// Base of every object that owns default-pool Direct3D resources.
#pragma once

// Registers itself with the render-state manager for exactly its lifetime; the manager calls OnLostDevice
// before every device reset, and the object re-creates what it released the next time it is used.
class CDeviceObject {
 public:
  CDeviceObject();
  CDeviceObject(const CDeviceObject&);
  CDeviceObject& operator=(const CDeviceObject&) { return *this; }
  virtual ~CDeviceObject();
  virtual void OnLostDevice() = 0;
};
