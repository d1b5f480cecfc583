/*
 * Implements one-dimensional safe arrays: a header plus a separate zeroed data block, both from
 * calloc. The element type recorded at creation decides how each slot is copied and released. An
 * array owns its elements: putting stores a copy, getting hands out a copy, and destroying
 * releases what the slots still hold. A zeroed slot counts as empty throughout, which lets partly
 * filled arrays be cleaned up like full ones. A lock count blocks destruction while a caller holds
 * the raw data pointer.
 */
#include "platform/com/safearray.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/bstr.h"
#include "platform/com/variant.h"

namespace {

// Bytes of one element of a type that arrays may hold; 0 for a type they may not.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
      return 8;
    case VT_BSTR:
      // Strings and interfaces are stored as pointers, so the slot size follows the platform's
      // pointer size.
      return sizeof(BSTR);
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(IUnknown*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// Describes what the elements are in the header's flag word. The functions here decide by vt
// instead, so the two have to agree.
USHORT Features(VARTYPE vt) {
  USHORT features = FADF_HAVEVARTYPE;
  if (vt == VT_BSTR) features |= FADF_BSTR;
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) features |= FADF_UNKNOWN;
  if (vt == VT_VARIANT) features |= FADF_VARIANT;
  return features;
}

// The element at `indices` (one dimension), or null when the index is outside the bounds.
unsigned char* ElementAt(SAFEARRAY* array, const LONG* indices) {
  if (array == nullptr || indices == nullptr || array->pvData == nullptr) return nullptr;
  // Widened first, because an index of 2147483647 less a lower bound of -1 does not fit in 32
  // bits. With lower bound 1 and 8-byte elements, index 2 gives offset 1 and so byte 8.
  long long offset = static_cast<long long>(indices[0]) - array->rgsabound[0].lLbound;
  if (offset < 0 || offset >= static_cast<long long>(array->rgsabound[0].cElements)) return nullptr;
  return static_cast<unsigned char*>(array->pvData) + static_cast<std::size_t>(offset) * array->cbElements;
}

// Releases what each slot owns according to the element type; plain numbers need only the final
// zeroing.
void ClearElements(SAFEARRAY* array) {
  auto* data = static_cast<unsigned char*>(array->pvData);
  if (data == nullptr) return;
  for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
    unsigned char* element = data + static_cast<std::size_t>(i) * array->cbElements;
    if (array->vt == VT_BSTR) {
      BSTR text;
      std::memcpy(&text, element, sizeof text);
      SysFreeString(text);
    } else if (array->vt == VT_UNKNOWN || array->vt == VT_DISPATCH) {
      IUnknown* unknown;
      std::memcpy(&unknown, element, sizeof unknown);
      if (unknown != nullptr) unknown->Release();
    } else if (array->vt == VT_VARIANT) {
      VariantClear(reinterpret_cast<VARIANT*>(element));
    }
  }
  // Leaves every slot empty, so no released pointer stays behind in the block.
  std::memset(data, 0, static_cast<std::size_t>(array->rgsabound[0].cElements) * array->cbElements);
}

// Copies one element value into an element slot that holds nothing (zeros).
HRESULT CopyInto(VARTYPE vt, unsigned char* slot, const void* value, ULONG size) {
  if (vt == VT_BSTR) {
    auto text = static_cast<BSTR>(const_cast<void*>(value));
    BSTR copy = text == nullptr ? nullptr : SysAllocStringLen(text, SysStringLen(text));
    // Returns before the slot is written, so it stays null and a later clean-up has nothing to
    // free.
    if (text != nullptr && copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(slot, &copy, sizeof copy);
  } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    auto* unknown = static_cast<IUnknown*>(const_cast<void*>(value));
    // The slot's own reference, given back when the element is replaced or cleared.
    if (unknown != nullptr) unknown->AddRef();
    std::memcpy(slot, &unknown, sizeof unknown);
  } else if (vt == VT_VARIANT) {
    auto* target = reinterpret_cast<VARIANT*>(slot);
    VariantInit(target);
    return VariantCopy(target, static_cast<const VARIANT*>(value));
  } else {
    std::memcpy(slot, value, size);
  }
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  // Only one dimension is supported; any other number gives null.
  if (dims != 1 || bounds == nullptr) return nullptr;
  return SafeArrayCreateVector(vt, bounds[0].lLbound, bounds[0].cElements);
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG elements) {
  ULONG size = ElementSize(vt);
  if (size == 0) return nullptr;
  // Keeps the byte size within 32 bits. The division avoids the overflow that multiplying first
  // could cause.
  if (elements > std::numeric_limits<ULONG>::max() / size) return nullptr;
  // The last index must fit in a LONG. With lower bound 1, 2147483647 elements are accepted and
  // 2147483648 are not.
  if (static_cast<long long>(lower_bound) + elements - 1 > std::numeric_limits<LONG>::max()) return nullptr;
  // The zeroed header starts with no locks, and the zeroed data block below starts with empty
  // slots.
  auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (array == nullptr) return nullptr;
  array->cDims = 1;
  array->fFeatures = Features(vt);
  array->cbElements = size;
  array->rgsabound[0] = {elements, lower_bound};
  array->vt = vt;
  // Always a block, also for no elements, so that AccessData gives a valid pointer.
  array->pvData = std::calloc(elements == 0 ? 1 : elements, size);
  if (array->pvData == nullptr) {
    std::free(array);
    return nullptr;
  }
  return array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  // A refusal changes nothing, so the caller still owns the array and can retry after unlocking.
  if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  ClearElements(array);
  std::free(array->pvData);
  std::free(array);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  if (array == nullptr) return S_OK;
  // A new array with the same bounds and type. It starts unlocked, even when the source is locked.
  SAFEARRAY* result =
      SafeArrayCreateVector(array->vt, array->rgsabound[0].lLbound, array->rgsabound[0].cElements);
  if (result == nullptr) return E_OUTOFMEMORY;
  auto* from = static_cast<unsigned char*>(array->pvData);
  auto* to = static_cast<unsigned char*>(result->pvData);
  for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
    std::size_t offset = static_cast<std::size_t>(i) * array->cbElements;
    const void* value = from + offset;
    // CopyInto expects the pointer held in such a slot, not the slot's address, so it is loaded
    // first.
    if (array->vt == VT_BSTR || array->vt == VT_UNKNOWN || array->vt == VT_DISPATCH) {
      void* pointer;
      std::memcpy(&pointer, from + offset, sizeof pointer);
      value = pointer;
    }
    HRESULT hr = CopyInto(array->vt, to + offset, value, array->cbElements);
    if (FAILED(hr)) {
      // Slots not yet reached are still zero, so destroying the partial copy releases only what
      // was copied.
      SafeArrayDestroy(result);
      return hr;
    }
  }
  *copy = result;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) {
  return array == nullptr ? 0 : array->cDims;
}
UINT SafeArrayGetElemsize(SAFEARRAY* array) {
  return array == nullptr ? 0 : array->cbElements;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lower_bound) {
  if (array == nullptr || lower_bound == nullptr) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *lower_bound = array->rgsabound[0].lLbound;
  return S_OK;
}

// The bound is inclusive: lower bound 1 with two elements gives 2. An empty array with lower bound
// 0 gives -1, so a loop from lower to upper bound does not run.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upper_bound) {
  if (array == nullptr || upper_bound == nullptr) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *upper_bound = static_cast<LONG>(static_cast<long long>(array->rgsabound[0].lLbound) +
                                   static_cast<long long>(array->rgsabound[0].cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (array == nullptr || vt == nullptr) return E_INVALIDARG;
  *vt = array->vt;
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  // An unlock without a matching lock is refused, so the count cannot drop below zero.
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  // Each successful call adds a lock that needs its own SafeArrayUnaccessData. The lock holds off
  // SafeArrayDestroy, but reading and storing elements do not check it.
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  return SafeArrayUnlock(array);
}

// The caller owns the result: it frees a string, releases an interface or clears a variant. Here
// `value` is always the address of the variable to fill, also for strings and interfaces.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value) {
  if (array == nullptr || indices == nullptr || value == nullptr) return E_INVALIDARG;
  unsigned char* element = ElementAt(array, indices);
  if (element == nullptr) return DISP_E_BADINDEX;
  if (array->vt == VT_BSTR) {
    BSTR text;
    std::memcpy(&text, element, sizeof text);
    BSTR copy = text == nullptr ? nullptr : SysAllocStringLen(text, SysStringLen(text));
    if (text != nullptr && copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(value, &copy, sizeof copy);
    return S_OK;
  }
  if (array->vt == VT_UNKNOWN || array->vt == VT_DISPATCH) {
    IUnknown* unknown;
    std::memcpy(&unknown, element, sizeof unknown);
    // Adds the caller's reference; the array keeps its own.
    if (unknown != nullptr) unknown->AddRef();
    std::memcpy(value, &unknown, sizeof unknown);
    return S_OK;
  }
  if (array->vt == VT_VARIANT) {
    auto* target = static_cast<VARIANT*>(value);
    // Initialising overwrites the target without freeing anything, so the caller's variant should
    // own nothing beforehand.
    VariantInit(target);
    return VariantCopy(target, reinterpret_cast<VARIANT*>(element));
  }
  std::memcpy(value, element, array->cbElements);
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value) {
  if (array == nullptr || indices == nullptr) return E_INVALIDARG;
  unsigned char* element = ElementAt(array, indices);
  if (element == nullptr) return DISP_E_BADINDEX;
  // Null is a valid element for strings and interfaces and empties the slot. For other types there
  // would be no value to read.
  if (value == nullptr && array->vt != VT_BSTR && array->vt != VT_UNKNOWN && array->vt != VT_DISPATCH) {
    return E_INVALIDARG;
  }
  // Free what the slot held, then store the copy.
  if (array->vt == VT_BSTR) {
    BSTR old;
    std::memcpy(&old, element, sizeof old);
    SysFreeString(old);
  } else if (array->vt == VT_UNKNOWN || array->vt == VT_DISPATCH) {
    IUnknown* old;
    std::memcpy(&old, element, sizeof old);
    if (old != nullptr) old->Release();
  } else if (array->vt == VT_VARIANT) {
    VariantClear(reinterpret_cast<VARIANT*>(element));
  }
  // CopyInto needs an empty slot, and if the copy fails the slot is left empty rather than holding
  // the pointer just released.
  std::memset(element, 0, array->cbElements);
  return CopyInto(array->vt, element, value, array->cbElements);
}
