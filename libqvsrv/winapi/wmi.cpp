/*
 * Wraps WMI's COM interfaces so that callers work with plain C++ types, while references, BSTRs
 * and VARIANTs are freed here. A locator is created on demand, a namespace connects through it and
 * yields enumerators, and property collections read or write whichever object an enumerator or
 * method currently holds. Property collections borrow that object and methods borrow the
 * namespace's services pointer, so the owner has to outlive them and must not move on in between.
 * A method call runs in a fixed order: construct, set values through Parameters, Exec, then read
 * Results. Constructors can't report failure, so callers check IsValid or the null and false
 * results of later calls.
 */
#include "libqvsrv/winapi/wmi.h"

#include <cstring>
#include <utility>

#include "common/wmi.h"  // SetProxyBlanket
#include "libqvsrv/console/debug_line.h"
#include "platform/base/text.h"

namespace qvsrv {
namespace {

// The log formats use %08lX, which needs an unsigned long; E_FAIL, a negative HRESULT, then prints
// as 80004005.
unsigned long Code(HRESULT hr) {
  return static_cast<unsigned long>(hr);
}

// Takes the pointer by reference so that the caller's own variable becomes null. A second call
// then does nothing, which lets Close, Cleanup and the destructors overlap.
template <class T>
void ReleaseAndClear(T*& pointer) {
  if (pointer != nullptr) pointer->Release();
  pointer = nullptr;
}

// Adds the reference that a copied pointer needs, so that each holder can release its own. Null
// passes through.
template <class T>
T* Share(T* pointer) {
  if (pointer != nullptr) pointer->AddRef();
  return pointer;
}

// Reads a property into a VARIANT the caller clears; false (after its line) when there is none.
bool Fetch(const WmiPropertyCollection& properties, LPCWSTR name, VARIANT* value) {
  return SUCCEEDED(properties.Get(name, value));
}

// Returns false so that a getter can log and fail in one statement. A property that exists but
// holds no value also ends here: its fetch succeeds with VT_NULL, logged as type 1.
bool Unexpected(LPCWSTR name, const VARIANT& value) {
  DebugLine(kLogFailure, u"WmiPropertyCollection::Get(\"%s\"): Unexpected data type (%d)\n", name,
            static_cast<int>(value.vt));
  return false;
}

// The byte array of a VARIANT: its count and data; false (with its line) when it can't be reached.
class ByteArray {
 public:
  // Measures the first dimension, then locks the data for direct reading. The initial bounds 0 and
  // -1 stand for an empty array, so a failed bounds query leaves the count at 0.
  ByteArray(LPCWSTR name, const VARIANT& value) : array_(value.parray) {
    LONG lower = 0;
    LONG upper = -1;
    if (array_ == nullptr || FAILED(SafeArrayGetLBound(array_, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array_, 1, &upper))) {
      array_ = nullptr;
    }
    // Both bounds are inclusive: 0 to 15 gives 16 elements, and an empty vector, 0 to -1, gives 0
    // without the unsigned result wrapping.
    count_ = upper >= lower ? static_cast<std::uint32_t>(upper - lower + 1) : 0;
    if (array_ == nullptr) return;
    HRESULT hr = SafeArrayAccessData(array_, &data_);
    if (FAILED(hr)) {
      DebugLine(kLogFailure, u"WmiPropertyCollection::Get(\"%s\"): SafeArrayAccessData failed (%08lX)\n",
                name, Code(hr));
      // Marks the object as not ok and also stops the destructor from undoing a lock that was
      // never taken.
      array_ = nullptr;
    }
  }
  // A locked SAFEARRAY can't be destroyed, so this has to run before the owning VARIANT is
  // cleared. The getters declare the ByteArray after the Variant, which gives that destruction
  // order.
  ~ByteArray() {
    if (array_ != nullptr) SafeArrayUnaccessData(array_);
  }
  // A copy would unlock the same array a second time.
  ByteArray(const ByteArray&) = delete;
  ByteArray& operator=(const ByteArray&) = delete;

  bool ok() const { return array_ != nullptr; }
  std::uint32_t count() const { return count_; }
  const BYTE* data() const { return static_cast<const BYTE*>(data_); }

 private:
  SAFEARRAY* array_;
  void* data_ = nullptr;
  std::uint32_t count_ = 0;
};

// The type tag of a one-byte element array is both bits together, 0x2000 | 0x11 = 0x2011, and is
// compared as a whole, so arrays of other element types don't match.
constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;

}  // namespace

// --- WmiPropertyCollection ----------------------------------------------------------------------

HRESULT WmiPropertyCollection::Get(LPCWSTR name, VARIANT* value) const {
  // The collection of an enumerator before its first instance or after its last, or of a method
  // without results, has a null object and is caught here.
  if (object_ == nullptr) {
    DebugLine(kLogFailure, u"WmiPropertyCollection::Get(\"%s\"): No object\n", name);
    return E_FAIL;
  }
  HRESULT hr = object_->Get(name, 0, value, nullptr, nullptr);
  if (FAILED(hr))
    DebugLine(kLogFailure, u"WmiPropertyCollection::Get(\"%s\"): Get failed (%08lX)\n", name, Code(hr));
  return hr;
}

// Chooses the copy by the type WMI delivered, not by what the caller expects, so the caller must
// know how to read the bytes. Scalars need at least their own size in *size and leave it
// unchanged; the byte array case is the one that writes it.
bool WmiPropertyCollection::Get(LPCWSTR name, void* buffer, std::uint64_t* size) const {
  winhost::com::Variant value;
  if (buffer == nullptr || size == nullptr || !Fetch(*this, name, value.Get())) return false;
  const VARIANT& v = *value;
  auto fits = [&](std::uint64_t bytes) { return *size >= bytes; };
  switch (v.vt) {
    case VT_I4:
    // Signed and unsigned values share the same four bytes of the union, so one copy serves both.
    case VT_UI4:
      if (!fits(4)) return false;
      std::memcpy(buffer, &v.lVal, 4);
      return true;
    case VT_DATE: {
      if (!fits(sizeof(SYSTEMTIME))) return false;
      SYSTEMTIME time{};
      if (VariantTimeToSystemTime(v.date, &time) == 0) return false;
      std::memcpy(buffer, &time, sizeof time);
      return true;
    }
    case VT_BSTR: {
      // *size counts bytes and the capacity counts UTF-16 units: 10 bytes give 5 units, so at most
      // 4 characters and the terminator. A longer text is cut and still returns true. With less
      // than 2 bytes nothing is written, not even a terminator.
      const std::uint64_t capacity = *size / 2;
      if (capacity == 0) return true;
      const std::uint64_t length = std::min<std::uint64_t>(SysStringLen(v.bstrVal), capacity - 1);
      auto* out = static_cast<WCHAR*>(buffer);
      if (length > 0) std::memcpy(out, v.bstrVal, length * sizeof(WCHAR));
      out[length] = 0;
      return true;
    }
    // VARIANT_TRUE is the 16-bit value -1, so it is turned into a single byte of 1 or 0 instead of
    // being copied.
    case VT_BOOL:
      if (!fits(1)) return false;
      *static_cast<BYTE*>(buffer) = v.boolVal == VARIANT_TRUE ? 1 : 0;
      return true;
    case VT_UI1:
      if (!fits(1)) return false;
      *static_cast<BYTE*>(buffer) = v.bVal;
      return true;
    case VT_UI2:
      if (!fits(2)) return false;
      std::memcpy(buffer, &v.uiVal, 2);
      return true;
    case kByteArray: {
      ByteArray array(name, v);
      if (!array.ok()) return false;
      // The caller's room is kept before *size is overwritten with the array's count. A 16-byte
      // array offered 10 bytes returns false with *size at 16, so the caller can retry with enough
      // room.
      const std::uint64_t given = *size;
      *size = array.count();
      if (given < array.count()) {
        DebugLine(kLogFailure, u"WmiPropertyCollection::Get(\"%s\"): Insufficient buffer\n", name);
        return false;
      }
      if (array.count() > 0) std::memcpy(buffer, array.data(), array.count());
      return true;
    }
    default:
      DebugLine(kLogFailure, u"WmiPropertyCollection::Get(\"%s\"): Unsupported data type (%d)\n", name,
                static_cast<int>(v.vt));
      return false;
  }
}

// Runs the 64-bit overload on a widened copy. The size is written back on failure too, so a byte
// array's needed count still reaches the caller, limited to INT32_MAX.
bool WmiPropertyCollection::Get(LPCWSTR name, void* buffer, int* size) const {
  if (size == nullptr || *size < 0) return false;
  std::uint64_t wide = static_cast<std::uint64_t>(*size);
  bool ok = Get(name, buffer, &wide);
  *size = static_cast<int>(std::min<std::uint64_t>(wide, INT32_MAX));
  return ok;
}

// The length comes from the BSTR's own prefix, so embedded null characters are kept. With
// `convert`, other types go through VariantChangeType, so a VT_I4 of 42 becomes "42"; without it
// they are logged and refused. On failure *text keeps its old contents.
bool WmiPropertyCollection::Get(LPCWSTR name, std::u16string* text, bool convert) const {
  winhost::com::Variant value;
  if (text == nullptr || !Fetch(*this, name, value.Get())) return false;
  if (value->vt == VT_BSTR) {
    *text = std::u16string(value->bstrVal, SysStringLen(value->bstrVal));
    return true;
  }
  if (!convert) return Unexpected(name, *value);
  winhost::com::Variant changed;
  HRESULT hr = VariantChangeType(changed.Get(), &*value, 0, VT_BSTR);
  if (FAILED(hr)) {
    DebugLine(kLogFailure, u"WmiPropertyCollection::Get(\"%s\"): VariantChangeType failed (%08lX)\n", name,
              Code(hr));
    return false;
  }
  *text = std::u16string(changed->bstrVal, SysStringLen(changed->bstrVal));
  return true;
}

// Reads the wide text first and then narrows it, so the conversion rules are those of the wide
// overload.
bool WmiPropertyCollection::Get(LPCWSTR name, std::string* text, bool convert) const {
  std::u16string wide;
  if (text == nullptr || !Get(name, &wide, convert)) return false;
  *text = winhost::WideToAnsi(wide);
  return true;
}

bool WmiPropertyCollection::Get(LPCWSTR name, int* value) const {
  winhost::com::Variant v;
  if (value == nullptr || !Fetch(*this, name, v.Get())) return false;
  if (v->vt != VT_I4) return Unexpected(name, *v);
  *value = v->lVal;
  return true;
}

bool WmiPropertyCollection::Get(LPCWSTR name, unsigned char* value) const {
  winhost::com::Variant v;
  if (value == nullptr || !Fetch(*this, name, v.Get())) return false;
  if (v->vt != VT_UI1) return Unexpected(name, *v);
  *value = v->bVal;
  return true;
}

// WMI hands out its 16-bit unsigned properties as VT_I4, hence the second accepted type. The mask
// keeps the low half: 65535 stays 65535, while 70000 would come out as 4464.
bool WmiPropertyCollection::Get(LPCWSTR name, unsigned short* value) const {
  winhost::com::Variant v;
  if (value == nullptr || !Fetch(*this, name, v.Get())) return false;
  if (v->vt == VT_UI2) {
    *value = v->uiVal;
  } else if (v->vt == VT_I4) {
    *value = static_cast<unsigned short>(v->lVal & 0xFFFF);
  } else {
    return Unexpected(name, *v);
  }
  return true;
}

// WMI delivers its 32-bit unsigned properties as VT_I4, so the bits are reread as unsigned: a
// stored -1 becomes 4294967295.
bool WmiPropertyCollection::Get(LPCWSTR name, unsigned int* value) const {
  winhost::com::Variant v;
  if (value == nullptr || !Fetch(*this, name, v.Get())) return false;
  if (v->vt != VT_UI4 && v->vt != VT_I4) return Unexpected(name, *v);
  *value = v->ulVal;
  return true;
}

bool WmiPropertyCollection::Get(LPCWSTR name, SYSTEMTIME* value) const {
  winhost::com::Variant v;
  if (value == nullptr || !Fetch(*this, name, v.Get())) return false;
  if (v->vt != VT_DATE) return Unexpected(name, *v);
  return VariantTimeToSystemTime(v->date, value) != 0;
}

// Copies everything from the offset to the end or nothing. For a 100-byte array and offset 60, 40
// bytes remain: with *size 30 the call fails and sets *size to 40, with 40 or more it copies them.
// A null buffer with *size 0 therefore works as a size query.
bool WmiPropertyCollection::Get(LPCWSTR name, BYTE* buffer, std::uint32_t* size, std::uint32_t offset) const {
  winhost::com::Variant v;
  if (size == nullptr || !Fetch(*this, name, v.Get())) return false;
  if (v->vt != kByteArray) return Unexpected(name, *v);
  ByteArray array(name, *v);
  if (!array.ok()) return false;
  // Must precede the subtraction below, which is unsigned and would wrap. An offset equal to the
  // count is allowed and yields zero bytes and true.
  if (offset > array.count()) {
    DebugLine(kLogFailure, u"WmiPropertyCollection::Get(\"%s\"): Invalid offset (%lu > %lu)\n", name,
              static_cast<unsigned long>(offset), static_cast<unsigned long>(array.count()));
    *size = 0;
    return false;
  }
  const std::uint32_t remaining = array.count() - offset;
  if (*size < remaining) {
    DebugLine(kLogFailure, u"WmiPropertyCollection::Get(\"%s\"): Insufficient buffer (%lu < %lu)\n", name,
              static_cast<unsigned long>(*size), static_cast<unsigned long>(remaining));
    *size = remaining;
    return false;
  }
  *size = remaining;
  if (remaining > 0 && buffer != nullptr) std::memcpy(buffer, array.data() + offset, remaining);
  // A null buffer with enough stated room still gets the size, but the result is false because
  // nothing was copied.
  return remaining == 0 || buffer != nullptr;
}

// Leaves the VARIANT to the caller, unlike SetVariant, which clears it. The change is made in the
// local object; for a method's parameters it takes effect when Exec passes that object on.
HRESULT WmiPropertyCollection::Set(LPCWSTR name, VARIANT* value) {
  if (object_ == nullptr) {
    DebugLine(kLogFailure, u"WmiPropertyCollection::Set(\"%s\"): No object\n", name);
    return E_FAIL;
  }
  HRESULT hr = object_->Put(name, 0, value, 0);
  if (FAILED(hr))
    DebugLine(kLogFailure, u"WmiPropertyCollection::Set(\"%s\"): Set failed (%08lX)\n", name, Code(hr));
  return hr;
}

// Takes over the VARIANT's contents: the BSTR or array inside is freed whether or not the property
// could be set. The typed setters rely on this and free nothing afterwards.
bool WmiPropertyCollection::SetVariant(LPCWSTR name, VARIANT* value) {
  const bool ok = SUCCEEDED(Set(name, value));
  VariantClear(value);
  return ok;
}

bool WmiPropertyCollection::Set(LPCWSTR name, const WCHAR* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text == nullptr ? nullptr : SysAllocString(text);
  // SysAllocString returns null for non-null text when memory runs out; without this test the
  // property would silently be set to a null string.
  if (text != nullptr && v.bstrVal == nullptr) return false;
  return SetVariant(name, &v);
}

bool WmiPropertyCollection::Set(LPCWSTR name, const char* text) {
  // The cast picks the wide overload, which stores a null BSTR.
  if (text == nullptr) return Set(name, static_cast<const WCHAR*>(nullptr));
  const std::u16string wide = winhost::AnsiToWide(text);
  return Set(name, wide.c_str());
}

// Goes through c_str, so the text ends at its first null character.
bool WmiPropertyCollection::Set(LPCWSTR name, const std::string& text) {
  return Set(name, text.c_str());
}

bool WmiPropertyCollection::Set(LPCWSTR name, int value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return SetVariant(name, &v);
}

// WMI takes 32-bit unsigned values as VT_I4, so the bits are passed on as signed: 4294967295 is
// stored as -1, and the unsigned getter reads it back as 4294967295.
bool WmiPropertyCollection::Set(LPCWSTR name, unsigned int value) {
  return Set(name, static_cast<int>(value));
}

// Widened to VT_I4, the type WMI uses for 16-bit unsigned properties; every value fits, so none
// turns negative.
bool WmiPropertyCollection::Set(LPCWSTR name, unsigned short value) {
  return Set(name, static_cast<int>(value));
}

bool WmiPropertyCollection::Set(LPCWSTR name, unsigned char value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI1;
  v.bVal = value;
  return SetVariant(name, &v);
}

bool WmiPropertyCollection::Set(LPCWSTR name, const SYSTEMTIME* value) {
  if (value == nullptr) return false;
  // SystemTimeToVariantTime takes a non-const pointer, so it works on a copy.
  SYSTEMTIME copy = *value;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DATE;
  if (SystemTimeToVariantTime(&copy, &v.date) == 0) return false;
  return SetVariant(name, &v);
}

// Builds a one-byte vector and hands it to SetVariant. A count of 0 is valid, even with null
// bytes, and stores an empty array. The upper limit is there because SafeArrayCreateVector takes a
// 32-bit count.
bool WmiPropertyCollection::Set(LPCWSTR name, const void* bytes, std::uint64_t count) {
  if (count > UINT32_MAX || (count > 0 && bytes == nullptr)) return false;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
  if (array == nullptr) return false;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) {
    // No VARIANT owns the array yet, so it has to be destroyed by hand here.
    SafeArrayDestroy(array);
    return false;
  }
  if (count > 0) std::memcpy(data, bytes, static_cast<std::size_t>(count));
  // The lock must be gone before SetVariant, whose VariantClear could not destroy a locked array.
  SafeArrayUnaccessData(array);
  VARIANT v;
  VariantInit(&v);
  v.vt = kByteArray;
  v.parray = array;
  return SetVariant(name, &v);
}

bool WmiPropertyCollection::Set(LPCWSTR name, const void* bytes, int count) {
  // A negative count would become a huge unsigned one in the cast below.
  if (count < 0) return false;
  return Set(name, bytes, static_cast<std::uint64_t>(count));
}

// --- WmiEnumerator ------------------------------------------------------------------------------

WmiEnumerator::WmiEnumerator(const WmiEnumerator& other) : enumerator_(Share(other.enumerator_)) {}

// Both enumerators then refer to one WMI enumeration with one position, so an instance fetched
// through either is skipped by the other. The current instance isn't carried over; it stays null
// until the next GetNextInstance here.
WmiEnumerator& WmiEnumerator::operator=(const WmiEnumerator& other) {
  if (this == &other) return *this;
  IEnumWbemClassObject* shared = Share(other.enumerator_);
  Close();
  enumerator_ = shared;
  return *this;
}

void WmiEnumerator::Close() {
  ReleaseAndClear(current_);
  ReleaseAndClear(enumerator_);
}

// Waits without a time limit for one instance. Queries are started with immediate return, so an
// error in the query itself can first show up here; it gives null just as the end does.
IWbemClassObject* WmiEnumerator::GetNextInstance() {
  if (enumerator_ == nullptr) {
    DebugLine(kLogFailure, u"WmiEnumerator::GetNextInstance: No enumeration\n");
    return nullptr;
  }
  // Frees the previous instance before fetching, so pointers and property collections taken from
  // it are invalid from here on, even if there is no next one.
  ReleaseAndClear(current_);
  IWbemClassObject* object = nullptr;
  ULONG returned = 0;
  HRESULT hr = enumerator_->Next(WBEM_INFINITE, 1, &object, &returned);
  // At the end Next returns a success code with zero objects, so testing the HRESULT alone would
  // not detect it.
  if (FAILED(hr) || returned != 1) {
    if (returned == 1) ReleaseAndClear(object);
    return nullptr;
  }
  current_ = object;
  return current_;
}

// --- WmiNamespace -------------------------------------------------------------------------------

WmiNamespace::WmiNamespace(IWbemLocator* locator) : locator_(Share(locator)) {}

// The result of Connect is dropped; IsValid tells whether it worked. A null locator is accepted
// and leaves the namespace unconnected.
WmiNamespace::WmiNamespace(IWbemLocator* locator, LPCWSTR path) : locator_(Share(locator)) {
  Connect(path);
}

WmiNamespace::WmiNamespace(const WmiNamespace& other)
    : locator_(Share(other.locator_)), services_(Share(other.services_)) {}

// References are per holder, so releasing this side's first can't free what `other` still holds.
// The two share a connection afterwards, but a later Connect on one doesn't affect the other.
WmiNamespace& WmiNamespace::operator=(const WmiNamespace& other) {
  if (this == &other) return *this;
  Release();
  locator_ = Share(other.locator_);
  services_ = Share(other.services_);
  return *this;
}

WmiNamespace::~WmiNamespace() {
  Release();
}

void WmiNamespace::Release() {
  ReleaseAndClear(services_);
  ReleaseAndClear(locator_);
}

// May be called again to change the path. The old connection is dropped first, so a failed attempt
// leaves the namespace disconnected, and a WmiMethod made from the old one must not be used any
// more.
bool WmiNamespace::Connect(LPCWSTR path) {
  if (locator_ == nullptr) {
    DebugLine(kLogFailure, u"WmiNamespace::Connect: No locator\n");
    return false;
  }
  ReleaseAndClear(services_);
  BSTR resource = SysAllocString(path);
  // The null user and password mean the caller's current credentials. The flag bounds the wait for
  // an unresponsive server to about two minutes, where the default could block indefinitely.
  HRESULT hr = locator_->ConnectServer(resource, nullptr, nullptr, nullptr, WBEM_FLAG_CONNECT_USE_MAX_WAIT,
                                       nullptr, nullptr, &services_);
  SysFreeString(resource);
  if (FAILED(hr)) {
    services_ = nullptr;
    DebugLine(kLogFailure, u"WmiNamespace::Connect: ConnectServer failed (%08lX)\n", Code(hr));
    return false;
  }
  // Calls on the proxy use its own security settings, so a connection without them is given up
  // instead of being kept half configured.
  hr = SetProxyBlanket(services_);
  if (FAILED(hr)) {
    DebugLine(kLogFailure, u"WmiNamespace::Connect: CoSetProxyBlanket failed (%08lX)\n", Code(hr));
    ReleaseAndClear(services_);
    return false;
  }
  return true;
}

// Returns at once while WMI gathers the results. An enumerator without an enumeration means the
// query couldn't be started; a valid one doesn't yet prove that the query text is right.
WmiEnumerator WmiNamespace::Query(LPCWSTR wql) {
  if (services_ == nullptr) {
    DebugLine(kLogFailure, u"WmiNamespace::Query: Not connected\n");
    return WmiEnumerator();
  }
  BSTR language = SysAllocString(u"WQL");
  BSTR text = SysAllocString(wql);
  IEnumWbemClassObject* enumerator = nullptr;
  // Forward-only lets WMI discard instances once delivered, at the price that the enumeration
  // can't be reset or run twice.
  HRESULT hr = services_->ExecQuery(language, text, WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY,
                                    nullptr, &enumerator);
  SysFreeString(language);
  SysFreeString(text);
  if (FAILED(hr)) {
    DebugLine(kLogFailure, u"WmiNamespace::Query: ExecQuery failed (%08lX)\n", Code(hr));
    return WmiEnumerator();
  }
  // The enumerator is a separate proxy and doesn't take over the settings made on the services
  // pointer.
  hr = SetProxyBlanket(enumerator);
  if (FAILED(hr)) {
    DebugLine(kLogFailure, u"WmiNamespace::Query: CoSetProxyBlanket failed (%08lX)\n", Code(hr));
    enumerator->Release();
    return WmiEnumerator();
  }
  // Hands over the reference from ExecQuery, so there is no Release here.
  return WmiEnumerator(enumerator);
}

// Works as Query does, but for a class by name. The shallow flag limits it to instances of exactly
// this class; those of derived classes are left out, whereas a WQL select would include them.
WmiEnumerator WmiNamespace::GetInstances(LPCWSTR class_name) {
  if (services_ == nullptr) {
    DebugLine(kLogFailure, u"WmiNamespace::GetInstances: Not connected\n");
    return WmiEnumerator();
  }
  BSTR name = SysAllocString(class_name);
  IEnumWbemClassObject* enumerator = nullptr;
  HRESULT hr = services_->CreateInstanceEnum(
      name, WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_SHALLOW, nullptr, &enumerator);
  SysFreeString(name);
  if (FAILED(hr)) {
    DebugLine(kLogFailure, u"WmiNamespace::GetInstances: ExecQuery failed (%08lX)\n", Code(hr));
    return WmiEnumerator();
  }
  hr = SetProxyBlanket(enumerator);
  if (FAILED(hr)) {
    DebugLine(kLogFailure, u"WmiNamespace::GetInstances: CoSetProxyBlanket failed (%08lX)\n", Code(hr));
    enumerator->Release();
    return WmiEnumerator();
  }
  return WmiEnumerator(enumerator);
}

// --- WmiBase ------------------------------------------------------------------------------------

WmiBase& WmiBase::operator=(const WmiBase& other) {
  if (this == &other) return *this;
  IWbemLocator* shared = Share(other.locator_);
  ReleaseAndClear(locator_);
  locator_ = shared;
  return *this;
}

WmiBase::~WmiBase() {
  ReleaseAndClear(locator_);
}

// The returned pointer stays owned here. A WmiNamespace adds its own reference, so it can outlive
// this object.
IWbemLocator* WmiBase::GetLocator() {
  if (locator_ == nullptr) {
    HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                  reinterpret_cast<void**>(&locator_));
    if (FAILED(hr)) {
      locator_ = nullptr;
      DebugLine(kLogFailure, u"WmiBase: CoCreateInstance(CLSID_WbemLocator) failed (%08lX)\n", Code(hr));
    }
  }
  return locator_;
}

// --- WmiMethod ----------------------------------------------------------------------------------

WmiMethod::WmiMethod(const WmiNamespace& name_space, LPCWSTR class_name, LPCWSTR object_path,
                     LPCWSTR method_name)
    : services_(name_space.GetServices()) {
  Init(class_name, object_path, method_name);
}

WmiMethod::WmiMethod(const WmiNamespace* name_space, LPCWSTR class_name, LPCWSTR object_path,
                     LPCWSTR method_name)
    : services_(name_space == nullptr ? nullptr : name_space->GetServices()) {
  Init(class_name, object_path, method_name);
}

// Interface objects are shared, not cloned: a parameter set through one method is seen by the
// other. The path and name are real copies because each side frees its own.
WmiMethod& WmiMethod::operator=(const WmiMethod& other) {
  if (this == &other) return *this;
  Cleanup();
  services_ = other.services_;
  class_object_ = Share(other.class_object_);
  in_definition_ = Share(other.in_definition_);
  in_instance_ = Share(other.in_instance_);
  results_ = Share(other.results_);
  // The null test keeps null as null; SysAllocStringLen would make an empty string from a null
  // source.
  path_ = other.path_ == nullptr ? nullptr : SysAllocStringLen(other.path_, SysStringLen(other.path_));
  method_ =
      other.method_ == nullptr ? nullptr : SysAllocStringLen(other.method_, SysStringLen(other.method_));
  return *this;
}

// Also run by the destructor, so each pointer is nulled to make a second pass harmless. The
// borrowed services pointer is not released.
void WmiMethod::Cleanup() {
  ReleaseAndClear(results_);
  ReleaseAndClear(in_instance_);
  ReleaseAndClear(in_definition_);
  ReleaseAndClear(class_object_);
  SysFreeString(path_);
  SysFreeString(method_);
  path_ = nullptr;
  method_ = nullptr;
}

// Fetches the class definition, takes the method's input signature from it and spawns an instance
// to hold the values. The class name serves for this lookup, while the object path is kept for
// Exec. Whatever was obtained before a failure is left for Cleanup.
HRESULT WmiMethod::Init(LPCWSTR class_name, LPCWSTR object_path, LPCWSTR method_name) {
  path_ = SysAllocString(object_path);
  method_ = SysAllocString(method_name);
  if (services_ == nullptr) return E_FAIL;
  BSTR name = SysAllocString(class_name);
  HRESULT hr = services_->GetObject(name, 0, nullptr, &class_object_, nullptr);
  SysFreeString(name);
  if (FAILED(hr)) {
    class_object_ = nullptr;
    DebugLine(kLogFailure, u"WmiMethod::Init: GetObject(\"%s\") failed (%08lX)\n", class_name, Code(hr));
    return hr;
  }
  hr = class_object_->GetMethod(method_name, 0, &in_definition_, nullptr);
  if (FAILED(hr)) {
    in_definition_ = nullptr;
    DebugLine(kLogFailure, u"WmiMethod::Init: GetMethod(\"%s\") failed (%08lX)\n", method_name, Code(hr));
    return hr;
  }
  // A method without input parameters has no signature: in_instance_ stays null, and Exec passes
  // null as the input.
  if (in_definition_ != nullptr) {
    // The signature is a class definition; parameter values belong in an instance of it.
    hr = in_definition_->SpawnInstance(0, &in_instance_);
    if (FAILED(hr)) {
      in_instance_ = nullptr;
      DebugLine(kLogFailure, u"WmiMethod::Init: SpawnInstance failed (%08lX)\n", Code(hr));
      return hr;
    }
  }
  return hr;
}

// Runs synchronously. The HRESULT tells whether the call was carried out; the method's own return
// value is a property of Results, usually ReturnValue, and has to be checked separately.
HRESULT WmiMethod::Exec() {
  if (services_ == nullptr) return E_FAIL;
  // ExecMethod overwrites the pointer, so the earlier results would leak otherwise. Collections
  // taken from Results before this point become invalid.
  ReleaseAndClear(results_);
  HRESULT hr = services_->ExecMethod(path_, method_, 0, nullptr, in_instance_, &results_, nullptr);
  if (FAILED(hr)) {
    results_ = nullptr;
    DebugLine(kLogFailure, u"WmiMethod::Exec: ExecMethod failed (%08lX)\n", Code(hr));
  }
  return hr;
}

}  // namespace qvsrv
