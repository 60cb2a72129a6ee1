// Writing and reading the 'CTAB' and 'RMAP' comment blocks.
//
// CTAB (byte offsets count from the first byte after the FourCC):
//   header   DWORD size (28), creator offset, version, constant count, constant info offset, flags,
//            target offset
//   info[n]  DWORD name offset; WORD register set, register index, register count, reserved;
//            DWORD type info offset, default value offset (0)
//   type     WORD class, type, rows, columns, elements, struct members; DWORD member info offset (0)
//   strings  zero-terminated
// RMAP: FourCC, count, then per constant: buffer offset, array stride, matrix stride, flags (bit 0: the
// program stores the matrix row by row), binding.
#include "d3dx9/shader/ConstantData.h"

#include <cstring>

#include "d3dx9/shader/ShaderTokens.h"

namespace dmx {

// Serialises a constant table into byte-addressed CTAB data and a parallel RMAP array, and parses
// both back. Writing reserves fixed-size records first, then appends strings and patches their
// offsets in, so the offsets never move. Reading goes through a bounds-checked reader whose
// failure flag is sticky, and a table is handed over only once everything has parsed. CTAB must be
// read before RMAP, because the map carries no names and matches constants purely by position.
UINT ConstantInfo::RegistersPerElement() const {
  // Samplers take one register whatever their class says, so this test comes before the matrix
  // cases.
  if (registerSet == D3DXRS_SAMPLER) return 1;
  // A matrix with 4 rows and 3 columns takes 4 registers when stored by rows, but 3 when stored by
  // columns.
  if (parameterClass == D3DXPC_MATRIX_ROWS) return rows;
  if (parameterClass == D3DXPC_MATRIX_COLUMNS) return columns;
  return 1;
}

namespace {

constexpr DWORD kHeaderSize = 28;
constexpr DWORD kInfoSize = 20;
constexpr DWORD kTypeSize = 16;

void Put16(std::vector<unsigned char>& b, size_t at, UINT v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
// Writes the low byte first through shifts, so the layout does not depend on the host's byte order
// or on the alignment of the offset.
void Put32(std::vector<unsigned char>& b, size_t at, DWORD v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
// Returns the offset at which the string starts. Growing the vector may move its storage, so
// callers keep offsets into it rather than pointers.
DWORD AddString(std::vector<unsigned char>& b, const std::string& s) {
  DWORD at = static_cast<DWORD>(b.size());
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
  return at;
}

// Bounds-checked little-endian access to a payload. A failed read clears ok and yields zero or an
// empty string, and nothing sets ok again, so a caller can chain several reads and test once at
// the end.
struct Reader {
  const unsigned char* p;
  size_t size;
  bool ok = true;
  DWORD U32(size_t at) {
    // Subtracting after the first test avoids the wraparound that at + 4 could have. With size 10,
    // offset 6 is accepted and offset 8 fails, as only 2 bytes remain.
    if (at > size || size - at < 4) {
      ok = false;
      return 0;
    }
    return DWORD(p[at]) | (DWORD(p[at + 1]) << 8) | (DWORD(p[at + 2]) << 16) | (DWORD(p[at + 3]) << 24);
  }
  UINT U16(size_t at) {
    if (at > size || size - at < 2) {
      ok = false;
      return 0;
    }
    return UINT(p[at]) | (UINT(p[at + 1]) << 8);
  }
  std::string Str(size_t at) {
    if (at >= size) {
      ok = false;
      return "";
    }
    // The terminator must lie inside the payload, otherwise building the string would run past its
    // end.
    const void* end = std::memchr(p + at, 0, size - at);
    if (!end) {
      ok = false;
      return "";
    }
    return std::string(reinterpret_cast<const char*>(p + at),
                       static_cast<const unsigned char*>(end) - (p + at));
  }
};

}  // namespace

std::vector<DWORD> WriteConstantTable(const ConstantTableData& table) {
  size_t n = table.constants.size();
  // Zero filling supplies the fields not written below, such as flags, default value offset and
  // struct members. With two constants the infos start at 28 and 48, the types at 68 and 84, and
  // the strings at 100.
  std::vector<unsigned char> b(kHeaderSize + n * (kInfoSize + kTypeSize), 0);
  Put32(b, 0, kHeaderSize);
  Put32(b, 8, table.version);
  Put32(b, 12, static_cast<DWORD>(n));
  Put32(b, 16, kHeaderSize);
  for (size_t i = 0; i < n; ++i) {
    const ConstantInfo& c = table.constants[i];
    size_t info = kHeaderSize + i * kInfoSize;
    size_t type = kHeaderSize + n * kInfoSize + i * kTypeSize;
    Put16(b, info + 4, c.registerSet);
    Put16(b, info + 6, c.registerIndex);
    Put16(b, info + 8, c.registerCount);
    Put32(b, info + 12, static_cast<DWORD>(type));
    Put16(b, type + 0, c.parameterClass);
    Put16(b, type + 2, c.type);
    Put16(b, type + 4, c.rows);
    Put16(b, type + 6, c.columns);
    // Zero marks a constant that is not an array, which lets the reader tell an array of length 1
    // from a single value.
    Put16(b, type + 8, c.hasElements ? c.elements : 0);
  }
  // AddString finishes growing the buffer before Put32 indexes into it, so the offset is stored in
  // the current storage.
  Put32(b, 4, AddString(b, table.creator));
  Put32(b, 24, AddString(b, table.target));
  for (size_t i = 0; i < n; ++i) Put32(b, kHeaderSize + i * kInfoSize, AddString(b, table.constants[i].name));
  while (b.size() % 4) b.push_back(0);
  // The extra DWORD holds the FourCC, which lies outside the byte offsets; the padding before this
  // makes the division exact.
  std::vector<DWORD> out(1 + b.size() / 4);
  out[0] = kFourCCConstantTable;
  std::memcpy(out.data() + 1, b.data(), b.size());
  return out;
}

std::vector<DWORD> WriteRegisterMap(const ConstantTableData& table) {
  std::vector<DWORD> out{kFourCCRegisterMap, static_cast<DWORD>(table.constants.size())};
  for (const ConstantInfo& c : table.constants) {
    out.push_back(static_cast<DWORD>(c.bufferOffset));
    out.push_back(static_cast<DWORD>(c.arrayStride));
    out.push_back(static_cast<DWORD>(c.matrixStride));
    out.push_back(c.programRowMajor ? 1u : 0u);
    out.push_back(static_cast<DWORD>(c.binding));
  }
  return out;
}

// Fills a local table and moves it out at the end, so the caller's table is untouched on failure.
bool ReadConstantTable(const DWORD* data, DWORD length, ConstantTableData* table) {
  if (!data || length < 1 || data[0] != kFourCCConstantTable) return false;
  Reader r{reinterpret_cast<const unsigned char*>(data + 1), static_cast<size_t>(length - 1) * 4};
  if (r.U32(0) != kHeaderSize) return false;
  ConstantTableData t;
  t.creator = r.Str(r.U32(4));
  t.version = r.U32(8);
  DWORD count = r.U32(12);
  DWORD infos = r.U32(16);
  t.target = r.Str(r.U32(24));
  // Every constant needs a 20-byte info record, so a 100-byte payload can hold at most 5. This
  // bounds the loop before a damaged count can drive it.
  if (!r.ok || count > r.size / kInfoSize) return false;
  for (DWORD i = 0; i < count && r.ok; ++i) {
    size_t info = static_cast<size_t>(infos) + static_cast<size_t>(i) * kInfoSize;
    ConstantInfo c;
    c.name = r.Str(r.U32(info));
    UINT set = r.U16(info + 4);
    c.registerIndex = r.U16(info + 6);
    c.registerCount = r.U16(info + 8);
    size_t type = r.U32(info + 12);
    UINT cls = r.U16(type + 0);
    UINT ty = r.U16(type + 2);
    c.rows = r.U16(type + 4);
    c.columns = r.U16(type + 6);
    UINT elements = r.U16(type + 8);
    // The range checks come before the casts to enums, and they limit rows and columns to the four
    // components of a register.
    if (set > D3DXRS_SAMPLER || cls > D3DXPC_STRUCT || ty >= D3DXPT_UNSUPPORTED || c.rows > 4 ||
        c.columns > 4)
      return false;
    c.registerSet = static_cast<D3DXREGISTER_SET>(set);
    c.parameterClass = static_cast<D3DXPARAMETER_CLASS>(cls);
    c.type = static_cast<D3DXPARAMETER_TYPE>(ty);
    c.hasElements = elements != 0;
    c.elements = elements ? elements : 1;
    t.constants.push_back(c);
  }
  if (!r.ok) return false;
  *table = std::move(t);
  return true;
}

bool ReadRegisterMap(const DWORD* data, DWORD length, ConstantTableData* table) {
  if (!data || length < 2 || data[0] != kFourCCRegisterMap) return false;
  DWORD count = data[1];
  // Dividing the remaining length by the 5 DWORDs of an entry avoids overflow in count * 5. Both
  // checks precede the first write, so a rejected map changes nothing.
  if (count != table->constants.size() || (length - 2) / 5 < count) return false;
  for (DWORD i = 0; i < count; ++i) {
    const DWORD* e = data + 2 + i * 5;
    ConstantInfo& c = table->constants[i];
    c.bufferOffset = static_cast<int>(e[0]);
    c.arrayStride = static_cast<int>(e[1]);
    c.matrixStride = static_cast<int>(e[2]);
    c.programRowMajor = (e[3] & 1) != 0;
    c.binding = static_cast<int>(e[4]);
  }
  return true;
}

}  // namespace dmx
