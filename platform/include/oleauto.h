// Automation strings and variants, as far as WMI answers use them.
#pragma once

#include <windef.h>

typedef WCHAR OLECHAR;
typedef OLECHAR* BSTR;
typedef unsigned short VARTYPE;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UI4 = 19,
};

typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    ULONG ulVal;
    SHORT boolVal;
    BSTR bstrVal;
    void* byref;
  };
} VARIANT, *LPVARIANT;

extern "C" {

// A counted string: the byte length sits before the text, which ends in a 0 as well. Null for null text.
BSTR SysAllocString(const OLECHAR* psz);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);
void VariantInit(VARIANT* pvarg);
// Frees what the variant owns (its string) and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* pvarg);

}  // extern "C"
