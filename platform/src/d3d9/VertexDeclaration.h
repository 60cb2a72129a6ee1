// Vertex declarations and their validation.
#pragma once

#include "Object.h"

#include <vector>

namespace dmplat::d3d9 {

// Holds an immutable list of vertex elements behind the COM interface. The constructor takes the
// list by value and moves it in, and it must come without the end marker, because GetDeclaration
// appends one for callers. Code inside the device reads elements() directly and so sees no marker.
class VertexDeclaration : public ComObject<IDirect3DVertexDeclaration9> {
 public:
  VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements)
      : ComObject(device, false), elements_(std::move(elements)) {}
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;
  // Elements without the end marker.
  const std::vector<D3DVERTEXELEMENT9>& elements() const { return elements_; }

 protected:
  void* Query(REFIID riid) override {
    if (riid == IID_IDirect3DVertexDeclaration9) return static_cast<IDirect3DVertexDeclaration9*>(this);
    return ComObject::Query(riid);
  }

 private:
  std::vector<D3DVERTEXELEMENT9> elements_;
};

HRESULT ValidateDeclaration(const D3DVERTEXELEMENT9* elements, const D3DCAPS9& caps,
                            std::vector<D3DVERTEXELEMENT9>* out);

}  // namespace dmplat::d3d9
