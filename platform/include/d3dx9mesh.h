// D3DX mesh helpers: reordering a triangle list for the post-transform vertex cache.
#pragma once

#include <d3d9.h>
#include <windef.h>

// Orders the faces of an indexed triangle list (16-bit indices, or 32-bit with b32BitIndices) so that a
// small post-transform vertex cache is hit more often. pFaceRemap receives cFaces entries: new face i is old
// face pFaceRemap[i]. D3DERR_INVALIDCALL for null pointers, no faces, or an index at or past cVertices.
HRESULT WINAPI D3DXOptimizeFaces(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                 DWORD* pFaceRemap);

// Orders the vertices by their first use in the given triangle list. pVertexRemap receives cVertices
// entries: old vertex k moves to position pVertexRemap[k]. Vertices no face uses follow the used ones in
// their old order, so the remap is always a permutation. Errors as D3DXOptimizeFaces.
HRESULT WINAPI D3DXOptimizeVertices(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                    DWORD* pVertexRemap);
