// ID3DXConstantTable: constants by name and handle, their registers, values set on a device.
#include "d3dx9/shader/ConstantTable.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <new>

#include "d3dx9/shader/ShaderTokens.h"

namespace dmx {

// Implements the constant table interface on top of a private copy of the table data. Handles are
// pointers to name strings built once in the constructor, and Find turns such a pointer, or an
// equal name, back into a constant and optional array element. The typed setters convert their
// input to a flat list of floats in HLSL order and pass it to SetFloats. That narrows the constant
// to the addressed element, has LayoutRegisters arrange whole registers, and picks the device call
// from the register set and the shader version.
UINT LayoutRegisters(const ConstantInfo& c, const float* values, UINT count, std::vector<float>* registers) {
  UINT perElement = c.RegistersPerElement();
  // Treating zero dimensions as 1 keeps the division below from dividing by zero.
  UINT rows = c.rows ? c.rows : 1, cols = c.columns ? c.columns : 1;
  UINT elementValues = rows * cols;
  // Rounds up, so a partly supplied element still counts: 10 values for a 3x3 matrix array touch 2
  // elements, and the rest of the second stays 0.
  UINT elements = (count + elementValues - 1) / elementValues;
  if (elements > c.elements) elements = c.elements;
  UINT regs = elements * perElement;
  // The table may give the constant fewer registers than its shape needs; values that would land
  // beyond them are dropped by the test in the loop.
  if (regs > c.registerCount) regs = c.registerCount;
  registers->assign(static_cast<size_t>(regs) * 4, 0.0f);
  for (UINT e = 0; e < elements; ++e) {
    for (UINT r = 0; r < rows; ++r) {
      for (UINT k = 0; k < cols; ++k) {
        UINT src = e * elementValues + r * cols + k;
        if (src >= count) continue;
        UINT reg, comp;
        // Input is row by row, so column storage swaps the roles of row and column. In a 3x3
        // matrix, value 5 is row 1, column 2, and goes to register 2, component 1; with row
        // storage it goes to register 1, component 2.
        if (c.parameterClass == D3DXPC_MATRIX_COLUMNS)
          reg = e * perElement + k, comp = r;
        else if (c.parameterClass == D3DXPC_MATRIX_ROWS)
          reg = e * perElement + r, comp = k;
        else
          reg = e * perElement, comp = r * cols + k;
        if (reg < regs && comp < 4) (*registers)[reg * 4 + comp] = values[src];
      }
    }
  }
  return regs;
}

namespace {

class ConstantTable final : public ID3DXConstantTable {
 public:
  explicit ConstantTable(const ConstantTableData& data) : data_(data) {
    std::vector<DWORD> blob = WriteConstantTable(data_);
    // Skips the FourCC, so the offsets inside the data count from the start of the buffer that
    // GetBufferPointer returns.
    bytes_.assign(reinterpret_cast<const unsigned char*>(blob.data() + 1),
                  reinterpret_cast<const unsigned char*>(blob.data() + blob.size()));
    for (size_t i = 0; i < data_.constants.size(); ++i) {
      const ConstantInfo& c = data_.constants[i];
      // One entry per constant in table order, so an index into handles_ is also an index into
      // data_.constants. GetConstant and GetConstantByName depend on this.
      handles_.push_back({c.name, static_cast<int>(i), -1});
      if (c.hasElements)
        for (UINT e = 0; e < c.elements; ++e)
          elementHandles_.push_back(
              {c.name + "[" + std::to_string(e) + "]", static_cast<int>(i), static_cast<int>(e)});
    }
  }

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ID3DXBuffer || riid == IID_ID3DXConstantTable) {
      AddRef();
      *ppv = static_cast<ID3DXConstantTable*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The decremented value is kept in a local because refs_ no longer exists once the object is
    // deleted.
    ULONG left = --refs_;
    if (!left) delete this;
    return left;
  }
  // ID3DXBuffer: the 'CTAB' data.
  LPVOID GetBufferPointer() override { return bytes_.data(); }
  DWORD GetBufferSize() override { return static_cast<DWORD>(bytes_.size()); }

  HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Creator = data_.creator.c_str();
    desc->Version = data_.version;
    desc->Constants = static_cast<UINT>(data_.constants.size());
    return D3D_OK;
  }

  // On input count is the room in desc and on output the number of descriptions, which is 1 for a
  // valid handle. A null desc asks for the count alone.
  HRESULT GetConstantDesc(D3DXHANDLE h, D3DXCONSTANT_DESC* desc, UINT* count) override {
    const Handle* handle = Find(h);
    if (!handle) return D3DERR_INVALIDCALL;
    if (count) {
      if (desc && *count < 1) return D3DERR_INVALIDCALL;
      *count = 1;
    }
    if (!desc) return D3D_OK;
    const ConstantInfo& c = data_.constants[handle->constant];
    bool element = handle->element >= 0;
    UINT per = c.RegistersPerElement();
    desc->Name = handle->name.c_str();
    desc->RegisterSet = c.registerSet;
    // Elements follow one another in whole registers: element 2 of a 4x4 matrix array starting at
    // register 10 begins at 10 + 4 * 2 = 18.
    desc->RegisterIndex = c.registerIndex + (element ? per * static_cast<UINT>(handle->element) : 0);
    desc->RegisterCount = element ? per : c.registerCount;
    desc->Class = c.parameterClass;
    desc->Type = c.type;
    desc->Rows = c.rows;
    desc->Columns = c.columns;
    desc->Elements = element ? 1 : c.elements;
    desc->StructMembers = 0;
    desc->Bytes = element ? c.rows * c.columns * 4 : c.Bytes();
    desc->DefaultValue = nullptr;
    return D3D_OK;
  }

  // Returns the sampler register, or UINT(-1) for an unknown handle or a constant that is not a
  // sampler. Element 3 of an array starting at register 2 gives 5, and the whole array gives 2.
  UINT GetSamplerIndex(D3DXHANDLE h) override {
    const Handle* handle = Find(h);
    if (!handle) return static_cast<UINT>(-1);
    const ConstantInfo& c = data_.constants[handle->constant];
    if (c.registerSet != D3DXRS_SAMPLER) return static_cast<UINT>(-1);
    return c.registerIndex + static_cast<UINT>(handle->element > 0 ? handle->element : 0);
  }

  D3DXHANDLE GetConstant(D3DXHANDLE parent, UINT index) override {
    if (parent) return nullptr;  // structures are flattened: no members below a constant
    return index < handles_.size() ? handles_[index].name.c_str() : nullptr;
  }

  D3DXHANDLE GetConstantByName(D3DXHANDLE parent, LPCSTR name) override {
    if (!name) return nullptr;
    if (parent) {
      const Handle* p = Find(parent);
      if (!p) return nullptr;
      // Members are stored as constants with dotted names, so parent "light" and name "color" look
      // up "light.color". An element handle as parent resolves to the name of its whole array.
      std::string full = handles_[static_cast<size_t>(p->constant)].name + "." + name;
      for (const Handle& h : handles_)
        if (h.name == full) return h.name.c_str();
      return nullptr;
    }
    // Whole constants are searched before elements, so a name such as "a[1]" reaches the element
    // list only if no constant has exactly that name.
    for (const Handle& h : handles_)
      if (h.name == name) return h.name.c_str();
    for (const Handle& h : elementHandles_)
      if (h.name == name) return h.name.c_str();
    return nullptr;
  }

  D3DXHANDLE GetConstantElement(D3DXHANDLE h, UINT index) override {
    const Handle* handle = Find(h);
    // An element has no elements of its own, so an element handle gives null.
    if (!handle || handle->element >= 0) return nullptr;
    const ConstantInfo& c = data_.constants[handle->constant];
    // A constant that is not an array acts as its own element 0.
    if (!c.hasElements) return index == 0 ? handle->name.c_str() : nullptr;
    for (const Handle& e : elementHandles_)
      if (e.constant == handle->constant && e.element == static_cast<int>(index)) return e.name.c_str();
    return nullptr;
  }

  HRESULT SetDefaults(IDirect3DDevice9* device) override {
    // Our compiler gives constants no default values.
    return device ? D3D_OK : D3DERR_INVALIDCALL;
  }

  HRESULT SetValue(IDirect3DDevice9* device, D3DXHANDLE h, LPCVOID data, UINT bytes) override {
    if (!data) return D3DERR_INVALIDCALL;
    // The size is rounded down to whole 4-byte values: 10 bytes give 2 values and the last 2 bytes
    // are ignored.
    std::vector<float> values(bytes / 4);
    if (!values.empty()) std::memcpy(values.data(), data, values.size() * 4);
    return SetFloats(device, h, values.data(), static_cast<UINT>(values.size()));
  }
  HRESULT SetBool(IDirect3DDevice9* device, D3DXHANDLE h, BOOL b) override {
    return SetBoolArray(device, h, &b, 1);
  }
  HRESULT SetBoolArray(IDirect3DDevice9* device, D3DXHANDLE h, const BOOL* pb, UINT count) override {
    if (!pb && count) return D3DERR_INVALIDCALL;
    std::vector<float> values(count);
    // Any nonzero BOOL becomes exactly 1, so a float register receives 1.0 rather than the raw
    // integer.
    for (UINT i = 0; i < count; ++i) values[i] = pb[i] ? 1.0f : 0.0f;
    return SetFloats(device, h, values.data(), count);
  }
  HRESULT SetInt(IDirect3DDevice9* device, D3DXHANDLE h, INT n) override {
    return SetIntArray(device, h, &n, 1);
  }
  HRESULT SetIntArray(IDirect3DDevice9* device, D3DXHANDLE h, const INT* pn, UINT count) override {
    if (!pn && count) return D3DERR_INVALIDCALL;
    std::vector<float> values(count);
    for (UINT i = 0; i < count; ++i) values[i] = static_cast<float>(pn[i]);
    return SetFloats(device, h, values.data(), count);
  }
  HRESULT SetFloat(IDirect3DDevice9* device, D3DXHANDLE h, FLOAT f) override {
    return SetFloats(device, h, &f, 1);
  }
  HRESULT SetFloatArray(IDirect3DDevice9* device, D3DXHANDLE h, const FLOAT* pf, UINT count) override {
    if (!pf && count) return D3DERR_INVALIDCALL;
    return SetFloats(device, h, pf, count);
  }
  HRESULT SetVector(IDirect3DDevice9* device, D3DXHANDLE h, const D3DXVECTOR4* v) override {
    return SetVectorArray(device, h, v, 1);
  }
  HRESULT SetVectorArray(IDirect3DDevice9* device, D3DXHANDLE h, const D3DXVECTOR4* v, UINT count) override {
    const Handle* handle = Find(h);
    if (!handle || !v) return D3DERR_INVALIDCALL;
    // Each vector fills one element's components.
    const ConstantInfo& c = data_.constants[handle->constant];
    // The number of values taken from each vector. For a float3 array this is 3, so w is skipped
    // and the next vector starts at the next element, as the packed HLSL order requires.
    UINT per = c.rows * c.columns;
    std::vector<float> values;
    for (UINT i = 0; i < count; ++i) {
      const float* f = &v[i].x;
      for (UINT k = 0; k < per; ++k) values.push_back(k < 4 ? f[k] : 0.0f);
    }
    return SetFloats(device, h, values.data(), static_cast<UINT>(values.size()));
  }
  HRESULT SetMatrix(IDirect3DDevice9* device, D3DXHANDLE h, const D3DXMATRIX* m) override {
    return SetMatrices(device, h, m, 1, false);
  }
  HRESULT SetMatrixArray(IDirect3DDevice9* device, D3DXHANDLE h, const D3DXMATRIX* m, UINT count) override {
    return SetMatrices(device, h, m, count, false);
  }
  HRESULT SetMatrixTranspose(IDirect3DDevice9* device, D3DXHANDLE h, const D3DXMATRIX* m) override {
    return SetMatrices(device, h, m, 1, true);
  }
  HRESULT SetMatrixTransposeArray(IDirect3DDevice9* device, D3DXHANDLE h, const D3DXMATRIX* m,
                                  UINT count) override {
    return SetMatrices(device, h, m, count, true);
  }

 private:
  struct Handle {
    std::string name;
    int constant;
    int element;  // -1: the whole constant
  };

  // A handle is one of our name pointers or a name.
  const Handle* Find(D3DXHANDLE h) const {
    if (!h) return nullptr;
    for (const Handle& x : handles_)
      if (x.name.c_str() == h) return &x;
    for (const Handle& x : elementHandles_)
      if (x.name.c_str() == h) return &x;
    for (const Handle& x : handles_)
      if (x.name == h) return &x;
    for (const Handle& x : elementHandles_)
      if (x.name == h) return &x;
    return nullptr;
  }

  HRESULT SetMatrices(IDirect3DDevice9* device, D3DXHANDLE h, const D3DXMATRIX* m, UINT count,
                      bool transpose) {
    const Handle* handle = Find(h);
    if (!handle || !m) return D3DERR_INVALIDCALL;
    const ConstantInfo& c = data_.constants[handle->constant];
    std::vector<float> values;
    // Takes the top left rows x columns part of each matrix, so a constant with 4 rows and 3
    // columns yields 12 values per matrix. Transposing swaps the source indices only; whether
    // registers hold rows or columns is left to LayoutRegisters.
    for (UINT i = 0; i < count; ++i)
      for (UINT r = 0; r < c.rows; ++r)
        for (UINT k = 0; k < c.columns; ++k) values.push_back(transpose ? m[i].m[k][r] : m[i].m[r][k]);
    return SetFloats(device, h, values.data(), static_cast<UINT>(values.size()));
  }

  // Common end of the setters. Device, handle and register set are checked before the count, so an
  // empty update still fails on a bad handle or a sampler, and otherwise succeeds without a device
  // call.
  HRESULT SetFloats(IDirect3DDevice9* device, D3DXHANDLE h, const float* values, UINT count) {
    const Handle* handle = Find(h);
    if (!device || !handle) return D3DERR_INVALIDCALL;
    // A copy, because it is narrowed below to a single element while the stored table must stay as
    // it is.
    ConstantInfo c = data_.constants[handle->constant];
    if (handle->element >= 0) {
      c.registerIndex += c.RegistersPerElement() * static_cast<UINT>(handle->element);
      c.registerCount = c.RegistersPerElement();
      // With one element, LayoutRegisters ignores surplus values, so setting a[1] cannot spill
      // into a[2].
      c.elements = 1;
    }
    if (c.registerSet == D3DXRS_SAMPLER) return D3DERR_INVALIDCALL;
    if (count == 0) return D3D_OK;
    std::vector<float> regs;
    UINT n = LayoutRegisters(c, values, count, &regs);
    if (n == 0) return D3D_OK;
    // Vertex and pixel shaders have separate constant registers on the device, and the version
    // token tells which kind this table belongs to.
    bool vertex = IsVertexVersion(data_.version);
    if (c.registerSet == D3DXRS_FLOAT4)
      return vertex ? device->SetVertexShaderConstantF(c.registerIndex, regs.data(), n)
                    : device->SetPixelShaderConstantF(c.registerIndex, regs.data(), n);
    if (c.registerSet == D3DXRS_INT4) {
      // Converts all four components of each register, dropping any fraction: 2.9 becomes 2.
      std::vector<int> ints(regs.begin(), regs.end());
      return vertex ? device->SetVertexShaderConstantI(c.registerIndex, ints.data(), n)
                    : device->SetPixelShaderConstantI(c.registerIndex, ints.data(), n);
    }
    std::vector<BOOL> bools(n);
    // A boolean register holds a single value while the layout uses four floats per register, so
    // the first component is taken: registers 0, 1 and 2 read positions 0, 4 and 8.
    for (UINT i = 0; i < n; ++i) bools[i] = regs[i * 4] != 0.0f;
    return vertex ? device->SetVertexShaderConstantB(c.registerIndex, bools.data(), n)
                  : device->SetPixelShaderConstantB(c.registerIndex, bools.data(), n);
  }

  ConstantTableData data_;
  std::vector<unsigned char> bytes_;
  // Name pointers from both handle lists are given to callers, so neither list nor its strings may
  // change after construction. The pointers die with the table.
  std::vector<Handle> handles_;
  std::deque<Handle> elementHandles_;
  // Starts at 1, the reference that the caller of CreateConstantTable owns and must release.
  std::atomic<ULONG> refs_{1};
};

}  // namespace

// The table copies the data, so the caller may change or destroy its own afterwards.
ID3DXConstantTable* CreateConstantTable(const ConstantTableData& data) {
  return new (std::nothrow) ConstantTable(data);
}

}  // namespace dmx
