// WMI, as far as the player reads it: the locator, a connection to "\\.\root\cimv2", and the instances of
// Win32_VideoController with their "PNPDeviceID", "AdapterRAM", "Name" and "Description", answered from the
// adapters Linux tells of (docs/platform-windows.md).
#pragma once

#include <objbase.h>
#include <oleauto.h>
#include <unknwn.h>
#include <windef.h>

#define WBEM_S_NO_ERROR S_OK
#define WBEM_S_FALSE S_FALSE
#define WBEM_S_TIMEDOUT ((HRESULT)0x00040004)
#define WBEM_E_FAILED ((HRESULT)0x80041001)
#define WBEM_E_NOT_FOUND ((HRESULT)0x80041002)
#define WBEM_E_INVALID_PARAMETER ((HRESULT)0x80041008)
#define WBEM_E_INVALID_CLASS ((HRESULT)0x80041010)
#define WBEM_E_INVALID_NAMESPACE ((HRESULT)0x8004100E)
#define WBEM_INFINITE 0xFFFFFFFF

#define RPC_C_AUTHN_WINNT 10
#define RPC_C_AUTHZ_NONE 0
#define RPC_C_AUTHN_LEVEL_CALL 3
#define RPC_C_IMP_LEVEL_IMPERSONATE 3
#define EOAC_NONE 0

typedef void* RPC_AUTH_IDENTITY_HANDLE;
typedef LONG CIMTYPE;
enum { CIM_SINT32 = 3, CIM_STRING = 8, CIM_UINT32 = 19 };

// {4590F811-1D3A-11D0-891F-00AA004B2E24}
inline constexpr CLSID CLSID_WbemLocator = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
// {DC12A687-737F-11CF-884D-00AA004B2E24}
inline constexpr IID IID_IWbemLocator = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

struct IWbemContext;

struct IWbemClassObject : public IUnknown {
  // The property's value (a copy the caller clears); VT_NULL for a property nothing tells.
  virtual HRESULT Get(LPCWSTR wszName, LONG lFlags, VARIANT* pVal, CIMTYPE* pType, LONG* plFlavor) = 0;
};

struct IEnumWbemClassObject : public IUnknown {
  virtual HRESULT Reset() = 0;
  // Up to uCount objects; WBEM_S_FALSE when fewer were left.
  virtual HRESULT Next(LONG lTimeout, ULONG uCount, IWbemClassObject** apObjects, ULONG* puReturned) = 0;
};

struct IWbemServices : public IUnknown {
  virtual HRESULT CreateInstanceEnum(const BSTR strFilter, LONG lFlags, IWbemContext* pCtx,
                                     IEnumWbemClassObject** ppEnum) = 0;
};

struct IWbemLocator : public IUnknown {
  virtual HRESULT ConnectServer(const BSTR strNetworkResource, const BSTR strUser, const BSTR strPassword,
                                const BSTR strLocale, LONG lSecurityFlags, const BSTR strAuthority,
                                IWbemContext* pCtx, IWbemServices** ppNamespace) = 0;
};

extern "C" {

// Accepted and ignored: the layer's objects live in the process.
HRESULT CoSetProxyBlanket(IUnknown* pProxy, DWORD dwAuthnSvc, DWORD dwAuthzSvc, OLECHAR* pServerPrincName,
                          DWORD dwAuthnLevel, DWORD dwImpLevel, RPC_AUTH_IDENTITY_HANDLE pAuthInfo,
                          DWORD dwCapabilities);

}  // extern "C"
