// Flexible-vertex-format record layout.
#include <Engine/Scene/MeshVertexFormat.h>

// Decodes a Direct3D flexible-vertex-format code into the byte offsets and stride of one vertex
// record. The position comes first, then each optional element moves a running offset on in the
// order normal, point size, diffuse, specular, texture coordinates. The tests must stay in that
// order, because it is the order in which the elements lie in memory.
MeshVertexFormat::MeshVertexFormat(DWORD code)
    : fvf(code), stride(0), positionSize(0), normalOffset(-1), diffuseOffset(-1), texCoordSets(0) {
  for (int i = 0; i < kMaxTexCoordSets; ++i) texCoordOffset[i] = texCoordFloats[i] = 0;
  switch (code & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
      positionSize = 12;
      break;
    case D3DFVF_XYZRHW:
    case D3DFVF_XYZB1:
    case D3DFVF_XYZW:
      positionSize = 16;
      break;
    case D3DFVF_XYZB2:
      positionSize = 20;
      break;
    case D3DFVF_XYZB3:
      positionSize = 24;
      break;
    case D3DFVF_XYZB4:
      positionSize = 28;
      break;
    case D3DFVF_XYZB5:
      positionSize = 32;
      break;
    default:
      positionSize = 0;
      break;
  }
  int offset = positionSize;
  if (code & D3DFVF_NORMAL) {
    normalOffset = offset;
    offset += 12;
  }
  if (code & D3DFVF_PSIZE) offset += 4;
  if (code & D3DFVF_DIFFUSE) {
    diffuseOffset = offset;
    offset += 4;
  }
  if (code & D3DFVF_SPECULAR) offset += 4;
  texCoordSets = static_cast<int>((code & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  if (texCoordSets > kMaxTexCoordSets) texCoordSets = kMaxTexCoordSets;
  // Indexed by a set's two format bits: 0 means two floats, 3 means one. XYZ, a normal and one
  // two-float set give 12 + 12 + 8 = 32 bytes.
  static const int kFloats[4] = {2, 3, 4, 1};
  for (int i = 0; i < texCoordSets; ++i) {
    texCoordOffset[i] = offset;
    texCoordFloats[i] = kFloats[(code >> (16 + 2 * i)) & 3];
    offset += 4 * texCoordFloats[i];
  }
  stride = static_cast<unsigned>(offset);
}
