// WMI in the process: a locator, the namespace root\cimv2 and its Win32_VideoController instances, one per
// display adapter Linux tells of. A controller whose memory nothing tells has a null "AdapterRAM".
#include <platform/VideoAdapters.h>
#include <wbemidl.h>

#include <new>
#include <string>
#include <vector>

#include "com/ComClasses.h"
#include "com/ComObject.h"

namespace dmplat::com {

namespace {

std::u16string Wide(const std::string& text) {
  std::u16string out;
  // Going through unsigned char keeps a byte of 0x80 or more in the range 0x80 to 0xFF; a signed
  // char would widen to 0xFF80 and up.
  for (unsigned char c : text) out.push_back(static_cast<char16_t>(c));  // ids and names are ASCII
  return out;
}

// Compares without regard to case for a to z only, independent of the locale. A null a equals
// nothing, so callers can pass an unchecked name.
bool SameText(const OLECHAR* a, const char16_t* b) {
  if (!a) return false;
  for (;; ++a, ++b) {
    char16_t x = *a, y = *b;
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - u'a' + u'A');
    // A shorter string fails here, as its terminating zero meets a character of the longer one;
    // both ending together reach the return below.
    if (x != y) return false;
    if (!x) return true;
  }
}

// The ids of the interfaces reached through the locator.
constexpr IID kServicesIid = {0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
constexpr IID kEnumIid = {0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
constexpr IID kObjectIid = {0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

class VideoController final : public Object<IWbemClassObject> {
 public:
  VideoController(const VideoAdapter& adapter, std::size_t index) : Object(kObjectIid), adapter_(adapter) {
    // The index tells two identical cards apart: equal ids end in "\0" and "\1".
    pnp_ = Wide(adapter.pnpDeviceId + "\\" + std::to_string(index));
    name_ = Wide(adapter.name);
  }
  // Whatever value held before is overwritten without being freed, so a caller clears the variant
  // between two calls. On success with text the caller owns the new string and releases it with
  // VariantClear.
  HRESULT Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type, LONG* flavor) override {
    if (!name || !value) return WBEM_E_INVALID_PARAMETER;
    VariantInit(value);
    if (flavor) *flavor = 0;
    const std::u16string* text = nullptr;
    if (SameText(name, u"PNPDeviceID")) text = &pnp_;
    if (SameText(name, u"Name") || SameText(name, u"Description") || SameText(name, u"Caption"))
      text = &name_;
    if (text) {
      value->vt = VT_BSTR;
      value->bstrVal = SysAllocString(text->c_str());
      if (type) *type = CIM_STRING;
      return value->bstrVal ? WBEM_S_NO_ERROR : E_OUTOFMEMORY;
    }
    if (SameText(name, u"AdapterRAM")) {
      if (type) *type = CIM_UINT32;
      // An unknown size is a successful answer with VT_NULL, which a caller can tell from a real
      // size by looking at vt.
      if (!adapter_.memoryKnown) {
        value->vt = VT_NULL;
        return WBEM_S_NO_ERROR;
      }
      value->vt = VT_I4;  // WMI hands uint32 properties over as VT_I4
      // The unsigned member shares its storage with the signed one that VT_I4 names. The capped
      // value 4293918720 therefore reads as -1048576 through lVal, and a caller has to take it as
      // unsigned.
      value->ulVal = VideoMemoryDword(adapter_.memoryBytes);
      return WBEM_S_NO_ERROR;
    }
    // value stays VT_EMPTY here, as VariantInit left it.
    return WBEM_E_NOT_FOUND;
  }

 private:
  VideoAdapter adapter_;
  std::u16string pnp_, name_;
};

// Walks a list of adapters taken when the enumerator was made, so Reset replays the same adapters
// and does not look for new ones.
class ControllerEnum final : public Object<IEnumWbemClassObject> {
 public:
  explicit ControllerEnum(std::vector<VideoAdapter> adapters)
      : Object(kEnumIid), adapters_(std::move(adapters)) {}
  HRESULT Reset() override {
    next_ = 0;
    return WBEM_S_NO_ERROR;
  }
  // Hands out up to count objects and moves the cursor on; the timeout is ignored because the list
  // is already in memory. With two adapters and count 5 it returns WBEM_S_FALSE with *returned 2,
  // and the next call gives WBEM_S_FALSE with 0.
  HRESULT Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (!objects || !returned) return WBEM_E_INVALID_PARAMETER;
    *returned = 0;
    while (*returned < count && next_ < adapters_.size()) {
      auto* object = new (std::nothrow) VideoController(adapters_[next_], next_);
      // Objects stored before the failure stay with the caller, and *returned says how many there
      // are to release.
      if (!object) return E_OUTOFMEMORY;
      // A new object starts with one reference, which passes to the caller without an AddRef.
      objects[(*returned)++] = object;
      ++next_;
    }
    return *returned == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  std::vector<VideoAdapter> adapters_;
  std::size_t next_ = 0;
};

class Services final : public Object<IWbemServices> {
 public:
  Services() : Object(kServicesIid) {}
  HRESULT CreateInstanceEnum(const BSTR filter, LONG, IWbemContext*, IEnumWbemClassObject** out) override {
    if (!out) return WBEM_E_INVALID_PARAMETER;
    *out = nullptr;
    // A null class name also ends here, since SameText refuses null.
    if (!SameText(filter, u"Win32_VideoController")) return WBEM_E_INVALID_CLASS;
    // The adapters are read anew for each enumerator.
    auto* list = new (std::nothrow) ControllerEnum(VideoAdapters());
    if (!list) return E_OUTOFMEMORY;
    *out = list;
    return WBEM_S_NO_ERROR;
  }
};

class Locator final : public Object<IWbemLocator> {
 public:
  Locator() : Object(IID_IWbemLocator) {}
  // Only the namespace is looked at; the unnamed arguments have no effect on a connection that
  // stays in the process.
  HRESULT ConnectServer(const BSTR resource, const BSTR, const BSTR, const BSTR, LONG, const BSTR,
                        IWbemContext*, IWbemServices** out) override {
    if (!out) return WBEM_E_INVALID_PARAMETER;
    *out = nullptr;
    // "root\cimv2" on this machine, with or without the "\\.\" in front.
    if (!SameText(resource, u"\\\\.\\root\\cimv2") && !SameText(resource, u"root\\cimv2"))
      return WBEM_E_INVALID_NAMESPACE;
    auto* services = new (std::nothrow) Services();
    if (!services) return E_OUTOFMEMORY;
    *out = services;
    return WBEM_S_NO_ERROR;
  }
};

}  // namespace

HRESULT CreateWbemLocator(REFIID riid, void** out) {
  auto* locator = new (std::nothrow) Locator();
  if (!locator) return E_OUTOFMEMORY;
  // QueryInterface adds the caller's reference to the one from construction, and Release then
  // drops the latter. If riid is not supported, that Release takes the count to 0 and deletes the
  // locator.
  const HRESULT hr = locator->QueryInterface(riid, out);
  locator->Release();
  return hr;
}

// The table is static, so the returned pointer stays valid and the caller must not free it. The
// entries are cast to a plain function type and must be cast back to their real signature before a
// call.
const ModuleExport* Ole32Exports(std::size_t* count) {
  static const ModuleExport exports[] = {
      {"CoSetProxyBlanket", reinterpret_cast<void (*)()>(&CoSetProxyBlanket)},
  };
  *count = sizeof exports / sizeof exports[0];
  return exports;
}

}  // namespace dmplat::com

extern "C" HRESULT CoSetProxyBlanket(IUnknown* pProxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD,
                                     RPC_AUTH_IDENTITY_HANDLE, DWORD) {
  // The objects made here are called directly, with no proxy to carry security settings, so the
  // settings are accepted and dropped.
  return pProxy ? S_OK : E_INVALIDARG;
}
