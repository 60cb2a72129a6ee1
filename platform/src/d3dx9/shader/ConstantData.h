// The constant table of a shader, as our compiler describes it and as the 'CTAB' comment stores it.
#pragma once

#include <d3dx9shader.h>

#include <string>
#include <vector>

namespace dmx {

struct ConstantInfo {
  std::string name;
  D3DXREGISTER_SET registerSet = D3DXRS_FLOAT4;
  UINT registerIndex = 0;
  UINT registerCount = 0;
  D3DXPARAMETER_CLASS parameterClass = D3DXPC_SCALAR;
  D3DXPARAMETER_TYPE type = D3DXPT_FLOAT;
  UINT rows = 1;
  UINT columns = 1;
  UINT elements = 1;  // 1 for a single value, else the array length
  bool hasElements = false;
  // Where the compiled program keeps the value (-1 for samplers): the register map.
  int bufferOffset = -1;
  int arrayStride = 0;
  int matrixStride = 0;
  bool programRowMajor = false;
  int binding = -1;

  UINT Bytes() const { return rows * columns * elements * 4; }
  UINT RegistersPerElement() const;
};

struct ConstantTableData {
  std::string creator = "Duskmire HLSL compiler";
  std::string target;  // profile, e.g. "ps_2_0"
  DWORD version = 0;   // the shader's version token
  std::vector<ConstantInfo> constants;
};

// The 'CTAB' comment payload (FourCC first) and the 'RMAP' register map payload.
std::vector<DWORD> WriteConstantTable(const ConstantTableData& table);
std::vector<DWORD> WriteRegisterMap(const ConstantTableData& table);
// Reads a 'CTAB' payload (FourCC first) of the given length; false when it is damaged.
bool ReadConstantTable(const DWORD* data, DWORD length, ConstantTableData* table);
// Applies an 'RMAP' payload to a table read before.
bool ReadRegisterMap(const DWORD* data, DWORD length, ConstantTableData* table);

}  // namespace dmx
