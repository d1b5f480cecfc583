// Typed reads of one WMI instance's properties.
#include <cstring>

#include "common/wmi.h"
#include "platform/base/text.h"

using winhost::com::Variant;

HRESULT WmiPropertyCollection::Get(LPCWSTR name, VARIANT* value) const {
  if (object_ == nullptr) return E_FAIL;
  return object_->Get(name, 0, value, nullptr, nullptr);
}

bool WmiPropertyCollection::Get(LPCWSTR name, std::u16string& text, bool force) const {
  Variant value;
  if (FAILED(Get(name, value.Get()))) return false;
  if (value->vt != VT_BSTR) {
    // The conversion is done in place: VT_I4 2001 becomes "2001" and a true boolean "-1", while
    // VT_NULL fails.
    if (!force || FAILED(VariantChangeType(value.Get(), value.Get(), 0, VT_BSTR))) return false;
  }
  // A null BSTR is a valid empty string, for which SysStringLen gives 0.
  text.assign(value->bstrVal == nullptr ? u"" : value->bstrVal, SysStringLen(value->bstrVal));
  return true;
}

bool WmiPropertyCollection::Get(LPCWSTR name, std::string& text, bool force) const {
  std::u16string wide;
  if (!Get(name, wide, force)) return false;
  // WideCharToMultiByte fails on a zero length, so empty text can't go through it.
  if (wide.empty()) {
    text.clear();
    return true;
  }
  int needed = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                   nullptr);
  if (needed <= 0) return false;
  std::string narrow(static_cast<std::size_t>(needed), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), needed,
                          nullptr, nullptr) != needed) {
    return false;
  }
  // Assigned only after both calls succeed, so a failed read leaves the caller's text as it was.
  text = std::move(narrow);
  return true;
}

bool WmiPropertyCollection::Get(LPCWSTR name, WORD& value) const {
  Variant v;
  if (FAILED(Get(name, v.Get()))) return false;
  if (v->vt == VT_UI2) {
    value = v->uiVal;
    return true;
  }
  if (v->vt == VT_I4) {
    // Higher bits are dropped without an error: 65535 stays 65535, but 65536 would read as 0.
    value = static_cast<WORD>(v->lVal & 0xFFFF);
    return true;
  }
  return false;
}

bool WmiPropertyCollection::Get(LPCWSTR name, DWORD& value) const {
  Variant v;
  if (FAILED(Get(name, v.Get()))) return false;
  if (v->vt == VT_UI4) {
    value = v->ulVal;
    return true;
  }
  if (v->vt == VT_I4) {
    // The cast restores values above the signed range: -1 becomes 4294967295.
    value = static_cast<DWORD>(v->lVal);
    return true;
  }
  return false;
}

bool WmiPropertyCollection::Get(LPCWSTR name, BYTE* buffer, DWORD& length, DWORD offset) const {
  Variant v;
  if (FAILED(Get(name, v.Get()))) return false;
  if (v->vt != (VT_ARRAY | VT_UI1) || v->parray == nullptr) return false;
  LONG lower = 0, upper = 0;
  if (FAILED(SafeArrayGetLBound(v->parray, 1, &lower)) || FAILED(SafeArrayGetUBound(v->parray, 1, &upper))) {
    return false;
  }
  // Both bounds are inclusive, and an empty array has its upper bound one below the lower, giving
  // 0. The wider type keeps the subtraction from overflowing.
  long long count = static_cast<long long>(upper) - lower + 1;
  // With 16 elements, offset 16 passes and succeeds with 0 bytes; offset 17 fails.
  if (count < offset) {
    length = 0;
    return false;
  }
  auto n = static_cast<DWORD>(count - offset);
  // A null buffer holds nothing, whatever length the caller gave.
  DWORD capacity = buffer == nullptr ? 0 : length;
  // The needed size goes back in `length`, so a caller can probe, allocate and call again.
  if (n > capacity) {
    length = n;
    return false;
  }
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(v->parray, &data))) return false;
  if (n > 0) std::memcpy(buffer, static_cast<const BYTE*>(data) + offset, n);
  SafeArrayUnaccessData(v->parray);
  length = n;
  return true;
}
