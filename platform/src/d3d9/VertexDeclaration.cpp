// Vertex declaration objects.
#include "VertexDeclaration.h"

#include <algorithm>

namespace dmplat::d3d9 {

// Reports a declaration's elements with the end marker added back: two stored elements give a
// count of three. A null pElement asks for the count alone; otherwise the buffer must hold that
// many entries.
HRESULT VertexDeclaration::GetDevice(IDirect3DDevice9** ppDevice) {
  return GiveDevice(ppDevice);
}

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) {
  if (!pNumElements) return D3DERR_INVALIDCALL;
  const UINT count = static_cast<UINT>(elements_.size()) + 1;
  if (pElement) {
    std::copy(elements_.begin(), elements_.end(), pElement);
    pElement[count - 1] = D3DVERTEXELEMENT9 D3DDECL_END();
  }
  *pNumElements = count;
  return D3D_OK;
}

}  // namespace dmplat::d3d9
