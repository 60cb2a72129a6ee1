// Event and timestamp queries.
#include "Query.h"

#include <chrono>
#include <cstring>

#include "Device.h"

namespace dmplat::d3d9 {

// Answers queries on the CPU from a clock and constants. Issue with the END flag marks the query
// as issued and stores a steady-clock time in nanoseconds; GetData returns S_FALSE until then and
// afterwards writes the result for the type. The frequency type needs no Issue, since its answer
// is a constant. GetDataSize sets the smallest buffer that GetData accepts.
bool QueryObject::Supported(D3DQUERYTYPE type) {
  return type == D3DQUERYTYPE_EVENT || type == D3DQUERYTYPE_TIMESTAMP ||
         type == D3DQUERYTYPE_TIMESTAMPDISJOINT || type == D3DQUERYTYPE_TIMESTAMPFREQ;
}

HRESULT QueryObject::GetDevice(IDirect3DDevice9** ppDevice) {
  return GiveDevice(ppDevice);
}

DWORD QueryObject::GetDataSize() {
  switch (type_) {
    case D3DQUERYTYPE_TIMESTAMP:
    case D3DQUERYTYPE_TIMESTAMPFREQ:
      return sizeof(UINT64);
    default:
      return sizeof(BOOL);
  }
}

HRESULT QueryObject::Issue(DWORD dwIssueFlags) {
  if (dwIssueFlags != D3DISSUE_END && dwIssueFlags != D3DISSUE_BEGIN) return D3DERR_INVALIDCALL;
  // BEGIN is accepted for the disjoint type only, and changes no state.
  if (dwIssueFlags == D3DISSUE_BEGIN && type_ != D3DQUERYTYPE_TIMESTAMPDISJOINT) return D3DERR_INVALIDCALL;
  if (dwIssueFlags == D3DISSUE_END) {
    issued_ = true;
    stamp_ = static_cast<UINT64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  return D3D_OK;
}

HRESULT QueryObject::GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags) {
  (void)dwGetDataFlags;
  if (pData && dwSize < GetDataSize()) return D3DERR_INVALIDCALL;
  if (!pData && dwSize != 0) return D3DERR_INVALIDCALL;
  if (!issued_ && type_ != D3DQUERYTYPE_TIMESTAMPFREQ) return S_FALSE;
  if (!pData) return S_OK;
  switch (type_) {
    case D3DQUERYTYPE_TIMESTAMP:
      std::memcpy(pData, &stamp_, sizeof(UINT64));
      break;
    case D3DQUERYTYPE_TIMESTAMPFREQ: {
      // Ticks per second of stamp_, which counts nanoseconds: a difference of 2500000 divided by
      // this gives 0.0025 s.
      UINT64 freq = 1000000000ull;
      std::memcpy(pData, &freq, sizeof(UINT64));
      break;
    }
    case D3DQUERYTYPE_TIMESTAMPDISJOINT: {
      BOOL disjoint = FALSE;
      std::memcpy(pData, &disjoint, sizeof(BOOL));
      break;
    }
    default: {
      BOOL done = TRUE;
      std::memcpy(pData, &done, sizeof(BOOL));
      break;
    }
  }
  return S_OK;
}

}  // namespace dmplat::d3d9
