// COM start-up per thread and object creation (the one class made here is the WMI locator).
#include <objbase.h>
#include <wbemidl.h>

#include "com/ComClasses.h"

namespace {

// Start-ups on this thread and the model of the first one.
thread_local int t_iInits = 0;
thread_local DWORD t_dwModel = 0;

}  // namespace

extern "C" HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  (void)pvReserved;
  DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  if (t_iInits > 0) {
    if (model != t_dwModel) return RPC_E_CHANGED_MODE;
    ++t_iInits;
    return S_FALSE;
  }
  t_dwModel = model;
  t_iInits = 1;
  return S_OK;
}

extern "C" HRESULT CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

extern "C" void CoUninitialize() {
  if (t_iInits > 0) --t_iInits;
}

extern "C" HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                    LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (t_iInits == 0) return CO_E_NOTINITIALIZED;
  if (rclsid == CLSID_WbemLocator && (dwClsContext & CLSCTX_INPROC_SERVER)) {
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    return dmplat::com::CreateWbemLocator(riid, ppv);
  }
  return REGDB_E_CLASSNOTREG;
}
