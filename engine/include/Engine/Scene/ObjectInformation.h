// Object-information face of scene objects, listed and picked by the debug overlay.
#pragma once

#include <d3dx9math.h>

#include <string>

class CObjectInformation {
 public:
  virtual ~CObjectInformation() {}
  virtual const std::string& GetName() = 0;
  virtual unsigned GetVertexCount() = 0;
  virtual unsigned GetFaceCount() = 0;
  virtual const D3DXVECTOR3* GetPosition() = 0;
  // Whether the object covers the screen pixel; the distance to the hit when distance is not null.
  virtual bool HitTest(unsigned x, unsigned y, float* distance) = 0;
  virtual bool IsVisible() = 0;
};
