// The COM objects of the WMI stand-in: the locator (registered under CLSID_WbemLocator), the services
// of one namespace, forward-only enumerators and the class objects of instances.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/object.h"
#include "platform/base/text.h"
#include "platform/com/com_object.h"
#include "platform/sync/sync.h"
#include "platform/wmi/event_query.h"
#include "platform/wmi/methods.h"
#include "platform/wmi/providers.h"
#include "platform/wmi/repository.h"
#include "platform/wmi/wbem.h"
#include "platform/wmi/wql.h"

namespace winhost::wmi {
namespace {

// Answers WMI calls in process through COM objects that read a shared repository. The locator's
// ConnectServer picks a namespace and returns a Services object, which parses WQL or object paths,
// fetches the class's instances and wraps them in a ClassObject, for queries through an
// Enumerator. ClassObject converts between stored values and VARIANTs. An event query instead
// starts a Subscription thread, held in a process-wide map under its sink until CancelAsyncCall.
// The objects hold raw namespace and class pointers, so each also holds a reference to the
// repository. This counter rises on ExecQuery and CreateInstanceEnum, including calls that fail.
std::atomic<std::uint64_t> g_query_calls{0};

using com::ComObject;
using com::ComPtr;
using com::MakeComObject;

// Takes the length from the BSTR's own prefix, so embedded nulls survive. A null BSTR reads as
// empty text, which lets callers pass an unchecked argument such as an object path.
std::u16string_view View(BSTR text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, SysStringLen(text));
}

// The VARIANT type WMI delivers a scalar of a CIM type in.
VARTYPE VariantTypeOf(CIMTYPE base) {
  switch (base) {
    case CIM_SINT8:
    case CIM_SINT16:
    case CIM_CHAR16:
      return VT_I2;
    case CIM_UINT8:
      return VT_UI1;
    // Unsigned 16-bit values go out as VT_I4 because 65535 does not fit a signed 16-bit VT_I2.
    // Unsigned 32-bit values share VT_I4 as a bit pattern, so 4294967295 reads as -1 there.
    case CIM_UINT16:
    case CIM_SINT32:
    case CIM_UINT32:
      return VT_I4;
    case CIM_REAL32:
      return VT_R4;
    case CIM_REAL64:
      return VT_R8;
    case CIM_BOOLEAN:
      return VT_BOOL;
    case CIM_OBJECT:
      return VT_UNKNOWN;
    default:  // 64-bit integers, text, date-times and references arrive as text
      return VT_BSTR;
  }
}

// Widens byte by byte, which is right for ASCII only; here it is used for the digits and sign of
// numbers. The caller owns the returned BSTR, which is null when allocation fails.
BSTR TextOf(const std::string& ascii) {
  std::u16string wide(ascii.begin(), ascii.end());
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// An instance's path within its namespace: Class.Key="value" by InstanceName, Name or DeviceID
// (backslashes and quotes escaped), or Class=@ for a class with no key.
std::u16string RelativePath(const Instance& instance) {
  // The order is a priority: the first of these properties that holds exactly one text value
  // becomes the key. An instance with both Name and DeviceID is therefore known by Name, and
  // Resolve finds it only under that key.
  for (const char16_t* key : {u"InstanceName", u"Name", u"DeviceID"}) {
    const Value* value = instance.Find(key);
    if (value == nullptr || value->is_null || value->items.size() != 1) continue;
    const auto* text = std::get_if<std::u16string>(&value->items[0]);
    if (text == nullptr) continue;
    std::u16string path = instance.class_name + u"." + key + u"=\"";
    for (char16_t c : *text) {
      // Escaping keeps the closing quote unambiguous: a Name of a"b gives Class.Name="a\"b".
      // Resolve compares whole paths built here, so a caller's path must carry the same escapes.
      if (c == u'\\' || c == u'"') path += u'\\';
      path += c;
    }
    return path + u"\"";
  }
  return instance.class_name + u"=@";
}

// The relative part of an object path ("\\server\namespace:" removed) and its class name.
std::u16string_view RelativePart(std::u16string_view path) {
  std::size_t colon = path.find(u':');
  return colon == std::u16string_view::npos ? path : path.substr(colon + 1);
}
// With neither "." nor "=" in the path the whole text is the class name, since substr accepts npos
// as a length. Resolve relies on this: equal lengths mean the path names a class and not an
// instance.
std::u16string_view ClassPart(std::u16string_view relative) {
  return relative.substr(0, relative.find_first_of(u".="));
}

// One instance, class definition, event or method parameter set as the caller sees it. The
// instance data may be shared with an enumerator or other class objects, so it is never changed in
// place: Put swaps in a changed copy. Parameter sets and events are made with a null class, which
// turns off injected failures and __PATH for them.
class ClassObject final : public ComObject<IWbemClassObject> {
 public:
  ClassObject(std::shared_ptr<const Repository> repository, const Namespace* ns, const Class* cls,
              Object instance)
      : repository_(std::move(repository)), ns_(ns), class_(cls), instance_(std::move(instance)) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IWbemClassObject) return Answer<IWbemClassObject>(object);
    return E_NOINTERFACE;
  }

  // Answers the computed system properties first and stored properties after them, without regard
  // to case. Each out pointer may be null when the caller does not want that part. On success the
  // VARIANT owns its text, array or object, and the caller must clear it; its former content is
  // overwritten, not released.
  HRESULT Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) override {
    if (name == nullptr) return WBEM_E_INVALID_PARAMETER;
    if (class_ != nullptr) {
      // Asked before the name is looked up, so an injected failure also hits system properties and
      // names that do not exist.
      HRESULT injected = FailureFor(*ns_, class_, Operation::kGet);
      if (FAILED(injected)) return injected;
    }
    std::u16string_view wanted(name, WideLength(name));
    if (Fold(wanted) == u"__class") {
      if (value != nullptr) {
        value->vt = VT_BSTR;
        value->bstrVal =
            SysAllocStringLen(instance_->class_name.data(), static_cast<UINT>(instance_->class_name.size()));
        if (value->bstrVal == nullptr) return WBEM_E_OUT_OF_MEMORY;
      }
      if (type != nullptr) *type = CIM_STRING;
      if (flavor != nullptr) *flavor = WBEM_FLAVOR_ORIGIN_SYSTEM;
      return WBEM_S_NO_ERROR;
    }
    // Only an instance of a known class has a path. For a class definition, an event or a
    // parameter set the name falls through to the stored properties, where it is normally not
    // found.
    if (Fold(wanted) == u"__path" && ns_ != nullptr && !is_class_ && class_ != nullptr) {
      if (value != nullptr) {
        // Gives for example \\.\ROOT:Class.Name="a" for a namespace named ROOT; the part after the
        // colon is what Resolve compares when the path comes back to GetObject or ExecMethod.
        std::u16string path = u"\\\\.\\" + ns_->name + u":" + RelativePath(*instance_);
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
        if (value->bstrVal == nullptr) return WBEM_E_OUT_OF_MEMORY;
      }
      if (type != nullptr) *type = CIM_STRING;
      if (flavor != nullptr) *flavor = WBEM_FLAVOR_ORIGIN_SYSTEM;
      return WBEM_S_NO_ERROR;
    }
    const Value* property = instance_->Find(wanted);
    if (property == nullptr) return WBEM_E_NOT_FOUND;
    if (value != nullptr) {
      HRESULT hr = ToVariant(*property, *value);
      if (FAILED(hr)) return hr;
    }
    if (type != nullptr) *type = property->type;
    if (flavor != nullptr) *flavor = WBEM_FLAVOR_ORIGIN_PROPAGATED;
    return WBEM_S_NO_ERROR;
  }

  // Lists the stored properties in their stored order. The qualifier and flags do not narrow the
  // list, and __CLASS and __PATH are not added, because Get computes them. The caller owns the
  // array.
  HRESULT GetNames(LPCWSTR qualifier_name, LONG flags, VARIANT* qualifier_value, SAFEARRAY** names) override {
    if (names == nullptr) return WBEM_E_INVALID_PARAMETER;
    *names = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(instance_->properties.size()));
    if (*names == nullptr) return WBEM_E_OUT_OF_MEMORY;
    LONG index = 0;
    for (const auto& [property, value] : instance_->properties) {
      com::Bstr text(property.c_str());
      // SafeArrayPutElement stores its own copy of a BSTR, so the temporary text can free its
      // string at the end of each round.
      HRESULT hr = SafeArrayPutElement(*names, &index, text.Get());
      if (FAILED(hr)) {
        SafeArrayDestroy(*names);
        *names = nullptr;
        return WBEM_E_OUT_OF_MEMORY;
      }
      ++index;
    }
    return WBEM_S_NO_ERROR;
  }

  // Changes a property that already exists; a new name is refused with WBEM_E_NOT_FOUND. The
  // change stays in this object: nothing is written back to the repository or to other holders of
  // the same instance.
  HRESULT Put(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE type) override {
    if (name == nullptr || value == nullptr) return WBEM_E_INVALID_PARAMETER;
    std::u16string_view wanted(name, WideLength(name));
    const Value* old = instance_->Find(wanted);
    if (old == nullptr) return WBEM_E_NOT_FOUND;
    Value changed;
    // A property that has a type keeps it, and the value must fit. The caller's type counts only
    // for a property stored as CIM_EMPTY, and if that is CIM_EMPTY too, the VARIANT's own type
    // decides.
    HRESULT hr = FromVariant(*value, old->type != CIM_EMPTY ? old->type : type, changed);
    if (FAILED(hr)) return hr;
    // Keeps a special delivery type across the write, so a later Get returns the same VARIANT type
    // as before. It reads the old value, which lives in the present instance, so it must come
    // before that instance is replaced.
    if (changed.variant_type == VT_EMPTY) changed.variant_type = old->variant_type;
    // Copy on write: the present instance may also be in an enumerator's results or another
    // ClassObject, and those must keep the old value.
    auto copy = std::make_shared<Instance>(*instance_);
    for (auto& [property, slot] : copy->properties) {
      if (Fold(property) == Fold(wanted)) slot = std::move(changed);
    }
    instance_ = std::move(copy);
    return WBEM_S_NO_ERROR;
  }

  // The new object starts with a copy of every current property value. It is not marked as a class
  // even when spawned from one, so Get can answer __PATH for it.
  HRESULT SpawnInstance(LONG flags, IWbemClassObject** instance) override {
    if (instance == nullptr) return WBEM_E_INVALID_PARAMETER;
    auto copy = std::make_shared<Instance>(*instance_);
    *instance = MakeComObject<ClassObject>(repository_, ns_, class_, std::move(copy)).Detach();
    return WBEM_S_NO_ERROR;
  }

  // Both out pointers are cleared before any check, so a caller never sees stale pointers after a
  // failure. A method without input parameters succeeds with a null in-signature, while an
  // out-signature is made even when it has no parameters.
  HRESULT GetMethod(LPCWSTR name, LONG flags, IWbemClassObject** in_signature,
                    IWbemClassObject** out_signature) override {
    if (in_signature != nullptr) *in_signature = nullptr;
    if (out_signature != nullptr) *out_signature = nullptr;
    if (name == nullptr) return WBEM_E_INVALID_PARAMETER;
    const Method* method =
        class_ == nullptr ? nullptr : FindMethod(*class_, std::u16string_view(name, WideLength(name)));
    if (method == nullptr) return WBEM_E_NOT_FOUND;
    if (in_signature != nullptr && !method->in.empty()) {
      *in_signature =
          MakeComObject<ClassObject>(repository_, ns_, nullptr, ParameterObject(u"__PARAMETERS", method->in))
              .Detach();
    }
    if (out_signature != nullptr) {
      *out_signature =
          MakeComObject<ClassObject>(repository_, ns_, nullptr, ParameterObject(u"__PARAMETERS", method->out))
              .Detach();
    }
    return WBEM_S_NO_ERROR;
  }

  // The object as a class definition (GetObject of a class name).
  void MarkClass() { is_class_ = true; }
  // The reference is good until the next Put, which may free the instance it points into.
  // ExecMethod uses it to read input parameters without going through VARIANTs.
  const Instance& instance() const { return *instance_; }

 private:
  // The value of a VARIANT as a property of CIM type `type` (CIM_EMPTY: the VARIANT's own type).
  static HRESULT FromVariant(const VARIANT& in, CIMTYPE type, Value& out) {
    out.type = type;
    out.items.clear();
    // A null keeps the property's type, so a later Get still reports that type along with VT_NULL.
    if (in.vt == VT_NULL || in.vt == VT_EMPTY) {
      out.is_null = true;
      return WBEM_S_NO_ERROR;
    }
    out.is_null = false;
    if ((in.vt & VT_ARRAY) != 0) {
      // Byte arrays are the one array form taken, and only for an array property of CIM_UINT8 or a
      // property with no type yet.
      if (in.vt != (VT_ARRAY | VT_UI1) || in.parray == nullptr) return WBEM_E_TYPE_MISMATCH;
      if (type == CIM_EMPTY) out.type = type = CIM_UINT8 | CIM_FLAG_ARRAY;
      if ((type & CIM_FLAG_ARRAY) == 0 || (type & ~CIM_FLAG_ARRAY) != CIM_UINT8) return WBEM_E_TYPE_MISMATCH;
      LONG lower = 0;
      // Starting at -1 against a lower bound of 0 makes the loop below run zero times if the
      // bounds cannot be read. An empty array gives the same: upper - lower is -1.
      LONG upper = -1;
      SafeArrayGetLBound(in.parray, 1, &lower);
      SafeArrayGetUBound(in.parray, 1, &upper);
      void* data = nullptr;
      if (FAILED(SafeArrayAccessData(in.parray, &data))) return WBEM_E_TYPE_MISMATCH;
      const auto* bytes = static_cast<const BYTE*>(data);
      // Counts from 0 and not from the lower bound, because SafeArrayAccessData points at the
      // first element whatever its index. Bounds 5 to 7 read bytes[0] to bytes[2].
      for (LONG i = 0; i <= upper - lower; ++i)
        out.items.emplace_back(static_cast<std::uint64_t>(bytes[i]));
      SafeArrayUnaccessData(in.parray);
      return WBEM_S_NO_ERROR;
    }
    // A single value is not wrapped into an array of one; an array property takes an array or
    // null.
    if ((type & CIM_FLAG_ARRAY) != 0) return WBEM_E_TYPE_MISMATCH;
    // Every integer VARIANT is first widened to 64 bits, so one range check further down can serve
    // all target types.
    std::int64_t integer = 0;
    bool is_integer = true;
    switch (in.vt) {
      case VT_I1:
        integer = in.cVal;
        break;
      case VT_UI1:
        integer = in.bVal;
        break;
      case VT_I2:
        integer = in.iVal;
        break;
      case VT_UI2:
        integer = in.uiVal;
        break;
      case VT_I4:
        integer = in.lVal;
        break;
      case VT_UI4:
        integer = in.ulVal;
        break;
      case VT_INT:
        integer = in.intVal;
        break;
      case VT_UINT:
        integer = in.uintVal;
        break;
      case VT_I8:
        integer = in.llVal;
        break;
      case VT_UI8:
        integer = static_cast<std::int64_t>(in.ullVal);
        break;
      default:
        is_integer = false;
    }
    // The property has no type of its own, so the VARIANT chooses one. Integers other than VT_UI1
    // and VT_I2 become CIM_SINT32 and must still pass its range check: a VT_UI4 of 3000000000 is
    // refused because it exceeds 2147483647.
    if (type == CIM_EMPTY) {
      switch (in.vt) {
        case VT_UI1:
          type = CIM_UINT8;
          break;
        case VT_I2:
          type = CIM_SINT16;
          break;
        case VT_BOOL:
          type = CIM_BOOLEAN;
          break;
        case VT_BSTR:
          type = CIM_STRING;
          break;
        case VT_R4:
          type = CIM_REAL32;
          break;
        case VT_R8:
        case VT_DATE:
          type = CIM_REAL64;
          break;
        default:
          if (!is_integer) return WBEM_E_TYPE_MISMATCH;
          type = CIM_SINT32;
      }
      out.type = type;
      // A date shares CIM_REAL64 with plain doubles. Recording VT_DATE is what makes Get hand it
      // back as a date and not as VT_R8.
      if (in.vt == VT_DATE) out.variant_type = VT_DATE;
    }
    switch (type) {
      case CIM_BOOLEAN:
        // Booleans are strict: an integer 1 is a type mismatch, and so is a VT_BOOL for an integer
        // property.
        if (in.vt != VT_BOOL) return WBEM_E_TYPE_MISMATCH;
        out.items.emplace_back(in.boolVal != VARIANT_FALSE);
        return WBEM_S_NO_ERROR;
      case CIM_STRING:
      case CIM_DATETIME:
      case CIM_REFERENCE:
        if (in.vt != VT_BSTR) return WBEM_E_TYPE_MISMATCH;
        // A null BSTR is stored as empty text, not as a null value; only VT_NULL and VT_EMPTY
        // store null.
        out.items.emplace_back(std::u16string(View(in.bstrVal)));
        return WBEM_S_NO_ERROR;
      case CIM_REAL32:
      case CIM_REAL64:
        // Real properties also take integers, so a VT_I4 of 3 is stored as 3.0. The item is always
        // held as a double, the form ItemToVariant reads for both VT_R4 and VT_R8.
        if (in.vt == VT_R4)
          out.items.emplace_back(static_cast<double>(in.fltVal));
        else if (in.vt == VT_R8 || in.vt == VT_DATE)
          out.items.emplace_back(in.dblVal);
        else if (is_integer)
          out.items.emplace_back(static_cast<double>(integer));
        else
          return WBEM_E_TYPE_MISMATCH;
        return WBEM_S_NO_ERROR;
      default:
        break;
    }
    if (!is_integer) return WBEM_E_TYPE_MISMATCH;
    // Integers must fit the property; unsigned 32-bit values may arrive as their signed pattern (VT_I4).
    std::int64_t low = INT64_MIN;
    // The full 64-bit range is the starting point, so the CIM_SINT64 and CIM_UINT64 cases below
    // can leave it as it is.
    std::int64_t high = INT64_MAX;
    switch (type) {
      case CIM_SINT8:
        low = -128;
        high = 127;
        break;
      case CIM_UINT8:
        low = 0;
        high = 255;
        break;
      case CIM_SINT16:
        low = -32768;
        high = 32767;
        break;
      case CIM_UINT16:
        low = 0;
        high = 65535;
        break;
      case CIM_SINT32:
        low = INT32_MIN;
        high = INT32_MAX;
        break;
      case CIM_UINT32:
        // The low bound is negative on purpose, to let a signed pattern in; the conversion after
        // the range check turns it back into its unsigned value.
        low = INT32_MIN;
        high = UINT32_MAX;
        break;
      case CIM_SINT64:
      case CIM_UINT64:
        break;
      default:
        // An integer VARIANT cannot fill the remaining types, such as CIM_OBJECT or CIM_CHAR16.
        return WBEM_E_TYPE_MISMATCH;
    }
    if (integer < low || integer > high) return WBEM_E_TYPE_MISMATCH;
    // A VT_I4 of -1 becomes 4294967295 here. On the way out ItemToVariant casts it to 32 bits
    // again and the caller gets -1 back in a VT_I4, so the round trip is exact.
    if (type == CIM_UINT32) integer = static_cast<std::uint32_t>(integer);
    out.items.emplace_back(integer);
    return WBEM_S_NO_ERROR;
  }

  // One item in the form WMI delivers it: into a scalar VARIANT (vt set) of type `vt`.
  HRESULT ItemToVariant(const Scalar& item, CIMTYPE base, VARTYPE vt, VARIANT& out) {
    out.vt = vt;
    // Integers may be stored signed or unsigned; both are brought to one 64-bit pattern and cut to
    // the width of the VARIANT below. It stays 0 for items of another kind, whose cases do not
    // read it.
    std::int64_t integer = 0;
    if (const std::int64_t* s = std::get_if<std::int64_t>(&item)) integer = *s;
    if (const std::uint64_t* u = std::get_if<std::uint64_t>(&item)) integer = static_cast<std::int64_t>(*u);
    switch (vt) {
      case VT_I1:
        out.cVal = static_cast<CHAR>(integer);
        return S_OK;
      case VT_UI1:
        out.bVal = static_cast<BYTE>(integer);
        return S_OK;
      case VT_I2:
        out.iVal = static_cast<SHORT>(integer);
        return S_OK;
      case VT_UI2:
        out.uiVal = static_cast<USHORT>(integer);
        return S_OK;
      case VT_I4:
        out.lVal = static_cast<LONG>(static_cast<std::uint32_t>(integer));
        return S_OK;
      case VT_UI4:
        out.ulVal = static_cast<ULONG>(integer);
        return S_OK;
      case VT_I8:
        out.llVal = integer;
        return S_OK;
      case VT_UI8:
        out.ullVal = static_cast<ULONGLONG>(integer);
        return S_OK;
      case VT_R4:
        // std::get throws if the item is not a double, so a property delivered as VT_R4, VT_R8 or
        // VT_DATE must store its items as doubles. The same rule holds for bool and embedded
        // objects below.
        out.fltVal = static_cast<float>(std::get<double>(item));
        return S_OK;
      case VT_R8:
      case VT_DATE:
        out.dblVal = std::get<double>(item);
        return S_OK;
      case VT_BOOL:
        out.boolVal = std::get<bool>(item) ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
      case VT_UNKNOWN: {
        const Object& embedded = std::get<Object>(item);
        // The embedded object gets its own class, not that of the outer instance, so injected
        // failures for that class apply when its properties are read.
        const Class* cls = ns_->FindClass(embedded->class_name);
        auto object = MakeComObject<ClassObject>(repository_, ns_, cls, embedded);
        // The VARIANT takes over the one reference, which VariantClear later releases.
        out.punkVal = object.Detach();
        return S_OK;
      }
      default: {
        if (const std::u16string* text = std::get_if<std::u16string>(&item)) {
          out.bstrVal = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
        } else if (std::holds_alternative<std::uint64_t>(item) && base != CIM_SINT64) {
          out.bstrVal = TextOf(std::to_string(std::get<std::uint64_t>(item)));
        } else {
          out.bstrVal = TextOf(std::to_string(integer));
        }
        return out.bstrVal == nullptr ? WBEM_E_OUT_OF_MEMORY : S_OK;
      }
    }
  }

  // Turns a stored value into a VARIANT: null becomes VT_NULL, a scalar goes straight to
  // ItemToVariant, and an array is built item by item. The VARIANT is given its array only once
  // all items are in, so a failure part way leaves nothing for the caller to free.
  HRESULT ToVariant(const Value& property, VARIANT& out) {
    if (property.is_null) {
      out.vt = VT_NULL;
      return S_OK;
    }
    CIMTYPE base = property.type & ~CIM_FLAG_ARRAY;
    // A delivery type set on the property wins over the usual one for its CIM type; this is how a
    // CIM_REAL64 can arrive as VT_DATE.
    VARTYPE vt = property.variant_type != VT_EMPTY ? property.variant_type : VariantTypeOf(base);
    // A non-null scalar must hold an item, since at(0) throws on an empty list. An empty array is
    // allowed and gives a SAFEARRAY of length zero.
    if ((property.type & CIM_FLAG_ARRAY) == 0) return ItemToVariant(property.items.at(0), base, vt, out);
    SAFEARRAY* array = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(property.items.size()));
    if (array == nullptr) return WBEM_E_OUT_OF_MEMORY;
    LONG index = 0;
    for (const Scalar& item : property.items) {
      VARIANT element;
      VariantInit(&element);
      HRESULT hr = ItemToVariant(item, base, vt, element);
      if (SUCCEEDED(hr)) {
        // SafeArrayPutElement wants the address of plain data, but the pointer itself for a BSTR
        // or an interface. The VARIANT's value fields share one address, so the address of llVal
        // serves all the plain types.
        void* slot = &element.llVal;
        if (vt == VT_BSTR) slot = element.bstrVal;
        if (vt == VT_UNKNOWN) slot = element.punkVal;
        hr = SafeArrayPutElement(array, &index, slot);
      }
      // The array holds its own copy of the text or its own reference to the object by now, so the
      // temporary must be cleared on success as well as on failure or it would leak.
      VariantClear(&element);
      if (FAILED(hr)) {
        SafeArrayDestroy(array);
        return WBEM_E_OUT_OF_MEMORY;
      }
      ++index;
    }
    out.vt = static_cast<VARTYPE>(VT_ARRAY | vt);
    out.parray = array;
    return S_OK;
  }

  std::shared_ptr<const Repository> repository_;
  // Points into the repository and stays valid only while the shared pointer above is held.
  const Namespace* ns_;
  const Class* class_;  // the instance's class (for injected failures); never null once loaded
  Object instance_;
  // Set for a definition returned by GetObject; it only stops Get from making up an instance path.
  bool is_class_ = false;
};

// Walks a list of results fixed when the query ran, so later changes on the host do not show. The
// mutex guards the position and is held through a stall, so a second call on the same enumerator
// waits behind the first.
class Enumerator final : public ComObject<IEnumWbemClassObject, IClientSecurity> {
 public:
  Enumerator(std::shared_ptr<const Repository> repository, const Namespace* ns, const Class* cls,
             std::vector<Object> results, bool forward_only)
      : repository_(std::move(repository)),
        ns_(ns),
        class_(cls),
        results_(std::move(results)),
        forward_only_(forward_only) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Two base interfaces each bring an IUnknown. COM identity needs the same pointer each time,
    // so IUnknown is always answered through the enumerator interface.
    if (riid == IID_IUnknown || riid == IID_IEnumWbemClassObject) return Answer<IEnumWbemClassObject>(object);
    if (riid == IID_IClientSecurity) return Answer<IClientSecurity>(object);
    return E_NOINTERFACE;
  }

  HRESULT SetBlanket(IUnknown*, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD) override {
    return FailureFor(*ns_, class_, Operation::kBlanket);
  }

  // A forward-only enumerator has no going back; another one starts over.
  HRESULT Reset() override {
    if (forward_only_) return WBEM_E_INVALID_OPERATION;
    std::lock_guard lock(mutex_);
    position_ = 0;
    return WBEM_S_NO_ERROR;
  }

  // Fills up to `count` objects, each with a reference the caller must release. With three results
  // and a count of 2, the first call returns two and WBEM_S_NO_ERROR, the second one and
  // WBEM_S_FALSE, the third none and WBEM_S_FALSE.
  HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (objects == nullptr || returned == nullptr || count == 0 ||
        (timeout < 0 && timeout != WBEM_INFINITE)) {
      return WBEM_E_INVALID_PARAMETER;
    }
    *returned = 0;
    HRESULT injected = FailureFor(*ns_, class_, Operation::kNext);
    if (FAILED(injected)) return injected;
    std::lock_guard lock(mutex_);
    while (*returned < count && position_ < results_.size()) {
      if (Stalled()) {
        // Objects already handed out in this call stay valid and are counted in *returned, and the
        // position is past them. The caller must take them even on a time-out.
        if (!WaitWhileStalled(timeout)) return WBEM_S_TIMEDOUT;
        continue;
      }
      objects[(*returned)++] =
          MakeComObject<ClassObject>(repository_, ns_, class_, results_[position_++]).Detach();
    }
    return *returned == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

  // Moves on without making objects. Skipping 5 of 3 results stops at the end with WBEM_S_FALSE,
  // and a time-out keeps the skips already made.
  HRESULT Skip(LONG timeout, ULONG count) override {
    if (timeout < 0 && timeout != WBEM_INFINITE) return WBEM_E_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    for (ULONG i = 0; i < count; ++i) {
      if (position_ >= results_.size()) return WBEM_S_FALSE;
      if (Stalled() && !WaitWhileStalled(timeout)) return WBEM_S_TIMEDOUT;
      if (!Stalled()) ++position_;
    }
    return WBEM_S_NO_ERROR;
  }

 private:
  bool Stalled() const {
    // The limit is asked for anew each time, so a stall can be set or lifted while a caller waits.
    // With a limit of 2 the first two results flow and the third waits. The class must not be null
    // here, unlike in FailureFor.
    std::optional<std::size_t> after = StallFor(*ns_, *class_);
    return after && position_ >= *after;
  }

  // Waits (platform time) until the stall is lifted or the time-out passes; false on time-out.
  bool WaitWhileStalled(LONG timeout) {
    // A time-out of 0 makes the deadline now, so the loop gives up at its first check without
    // sleeping. An infinite wait ends only when the stall is lifted.
    std::uint64_t deadline =
        timeout == WBEM_INFINITE ? UINT64_MAX : clock::NowMs() + static_cast<std::uint64_t>(timeout);
    while (Stalled()) {
      if (clock::NowMs() >= deadline) return false;
      // The sleep is real time while the deadline is platform time, so the loop looks again every
      // millisecond instead of sleeping through to the deadline.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::shared_ptr<const Repository> repository_;
  const Namespace* ns_;
  const Class* class_;
  std::mutex mutex_;
  std::vector<Object> results_;
  std::size_t position_ = 0;
  bool forward_only_ = false;
};

// One event query of ExecNotificationQueryAsync: a thread that looks at the target class every
// WITHIN seconds of platform time and indicates each instance that came or went since the last look.
class Subscription {
 public:
  // Takes the first look itself, so instances that exist already are not reported as created. The
  // thread starts last, when the baseline, the sink and the stop event it uses are all in place.
  Subscription(std::shared_ptr<const Repository> repository, const Namespace* ns, const Class* cls,
               EventQuery query, ComPtr<IWbemObjectSink> sink, bool send_status)
      : repository_(std::move(repository)),
        ns_(ns),
        class_(cls),
        query_(std::move(query)),
        sink_(std::move(sink)),
        send_status_(send_status),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    for (const Object& instance : InstancesOf(*ns_, *class_))
      last_.emplace(KeyOf(*instance), instance);
    thread_ = std::thread([this] { Run(); });
  }
  // Signalling the event ends the wait in Run. When another thread destroys the subscription, the
  // join then lasts at most until the look in progress and its calls to the sink are done, and the
  // handle is closed after that.
  ~Subscription() {
    SetEvent(stop_);
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else if (thread_.joinable())
      thread_.join();
    CloseHandle(stop_);
    if (send_status_) sink_->SetStatus(WBEM_STATUS_COMPLETE, WBEM_E_CALL_CANCELLED, nullptr, nullptr);
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

 private:
  // Instances are told apart by Name, else DeviceID (without case).
  static std::u16string KeyOf(const Instance& instance) {
    for (const char16_t* name : {u"Name", u"DeviceID"}) {
      const Value* value = instance.Find(name);
      if (value == nullptr || value->is_null || value->items.empty()) continue;
      if (const auto* text = std::get_if<std::u16string>(&value->items[0])) return Fold(*text);
    }
    return {};
  }

  void Run() {
    // The wait doubles as the timer: a time-out means a period has passed, and any other result
    // ends the thread. The stop event is manual-reset, so it stays set once signalled.
    while (WaitForSingleObject(stop_, query_.within_seconds * 1000) == WAIT_TIMEOUT) {
      std::map<std::u16string, Object> now;
      for (const Object& instance : InstancesOf(*ns_, *class_))
        now.emplace(KeyOf(*instance), instance);
      const bool creation = query_.kind == EventQuery::Kind::kCreation;
      // One loop serves both kinds by swapping the sides. If the last look had a and b and this
      // one has b and c, a creation query reports c and a deletion query reports a, as it was when
      // last seen. Something that comes and goes between two looks is not reported.
      const std::map<std::u16string, Object>& from = creation ? now : last_;
      const std::map<std::u16string, Object>& against = creation ? last_ : now;
      for (const auto& [key, instance] : from) {
        if (against.count(key) != 0) continue;
        Indicate(instance, creation ? u"__InstanceCreationEvent" : u"__InstanceDeletionEvent");
      }
      // Must follow the loop, since `from` or `against` refers to the old map until then.
      last_ = std::move(now);
    }
  }

  void Indicate(const Object& target, const char16_t* event_class) {
    auto event = std::make_shared<Instance>();
    event->class_name = event_class;
    Value value;
    value.type = CIM_OBJECT;
    value.is_null = false;
    value.items.emplace_back(target);
    event->properties.emplace_back(u"TargetInstance", std::move(value));
    // The event carries no class, so reading its properties meets no injected failure. This
    // reference is dropped after the call, so a sink that keeps the object must add its own.
    ComPtr<ClassObject> object = MakeComObject<ClassObject>(repository_, ns_, nullptr, event);
    IWbemClassObject* objects[] = {object.Get()};
    sink_->Indicate(1, objects);
  }

  std::shared_ptr<const Repository> repository_;
  const Namespace* ns_;
  const Class* class_;
  EventQuery query_;
  ComPtr<IWbemObjectSink> sink_;
  bool send_status_;
  HANDLE stop_;
  std::map<std::u16string, Object> last_;
  std::thread thread_;
};

std::mutex g_subscriptions_mutex;
// One sink may have several queries, hence a multimap. It is allocated and never freed, so process
// exit does not destroy subscriptions and join their threads. The raw key stays unique because
// each subscription holds a reference to its sink. Take the mutex above before any use.
std::multimap<IWbemObjectSink*, std::unique_ptr<Subscription>>& Subscriptions() {
  static auto* subscriptions = new std::multimap<IWbemObjectSink*, std::unique_ptr<Subscription>>();
  return *subscriptions;
}

// The operations on one connected namespace. It keeps the repository it was connected with, so a
// repository made current later is seen only by new connections.
class Services final : public ComObject<IWbemServices, IClientSecurity> {
 public:
  Services(std::shared_ptr<const Repository> repository, const Namespace* ns)
      : repository_(std::move(repository)), ns_(ns) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IWbemServices) return Answer<IWbemServices>(object);
    if (riid == IID_IClientSecurity) return Answer<IClientSecurity>(object);
    return E_NOINTERFACE;
  }

  HRESULT SetBlanket(IUnknown*, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD) override {
    return FailureFor(*ns_, nullptr, Operation::kBlanket);
  }

  // Checks go from language and syntax to class, injected failure and property names, and
  // instances are fetched only after all have passed. The whole result is computed here; the
  // enumerator only hands it out.
  HRESULT ExecQuery(BSTR query_language, BSTR query, LONG flags, IWbemContext* context,
                    IEnumWbemClassObject** enumerator) override {
    g_query_calls.fetch_add(1, std::memory_order_relaxed);
    if (enumerator == nullptr || query == nullptr || query_language == nullptr)
      return WBEM_E_INVALID_PARAMETER;
    *enumerator = nullptr;
    if (Fold(View(query_language)) != u"wql") return WBEM_E_INVALID_QUERY_TYPE;
    Query parsed;
    HRESULT hr = ParseQuery(View(query), parsed);
    if (FAILED(hr)) return hr;
    const Class* cls = ns_->FindClass(parsed.class_name);
    // A class that is defined but whose provider is not present looks to the caller just like an
    // unknown class.
    if (cls == nullptr || !ProviderClassPresent(cls->provider)) return WBEM_E_INVALID_CLASS;
    hr = FailureFor(*ns_, cls, Operation::kQuery);
    if (FAILED(hr)) return hr;
    hr = CheckQuery(parsed, *cls);
    if (FAILED(hr)) return hr;
    std::vector<Object> results;
    for (const Object& instance : InstancesOf(*ns_, *cls)) {
      // The condition is tested on the full instance before the selection is applied, so WHERE may
      // use a property that SELECT leaves out.
      if (!Matches(parsed.where.get(), *instance)) continue;
      results.push_back(parsed.all_properties ? instance : Project(*instance, parsed.properties));
    }
    *enumerator = MakeComObject<Enumerator>(repository_, ns_, cls, std::move(results),
                                            (flags & WBEM_FLAG_FORWARD_ONLY) != 0)
                      .Detach();
    return WBEM_S_NO_ERROR;
  }

  // Returns once the subscription is running; later results reach the sink from its own thread.
  // The subscription is built before the mutex is taken, so its first look at the instances does
  // not hold up other subscribers.
  HRESULT ExecNotificationQueryAsync(BSTR query_language, BSTR query, LONG flags, IWbemContext* context,
                                     IWbemObjectSink* sink) override {
    if (sink == nullptr || query == nullptr || query_language == nullptr) return WBEM_E_INVALID_PARAMETER;
    if (Fold(View(query_language)) != u"wql") return WBEM_E_INVALID_QUERY_TYPE;
    EventQuery parsed;
    HRESULT hr = ParseEventQuery(View(query), parsed);
    if (FAILED(hr)) return hr;
    const Class* cls = ns_->FindClass(parsed.target_class);
    if (cls == nullptr) return WBEM_E_INVALID_CLASS;
    hr = FailureFor(*ns_, cls, Operation::kQuery);
    if (FAILED(hr)) return hr;
    // Adds the subscription's own reference to the sink, so the caller may release its pointer
    // after this call.
    ComPtr<IWbemObjectSink> held(sink);
    auto subscription = std::make_unique<Subscription>(repository_, ns_, cls, std::move(parsed),
                                                       std::move(held), (flags & WBEM_FLAG_SEND_STATUS) != 0);
    std::lock_guard lock(g_subscriptions_mutex);
    Subscriptions().emplace(sink, std::move(subscription));
    return WBEM_S_NO_ERROR;
  }

  // Ends every subscription of the sink, which must be passed as the same interface pointer as at
  // the start; a stub and its target are different keys.
  HRESULT CancelAsyncCall(IWbemObjectSink* sink) override {
    // Declared outside the locked block so the subscriptions are destroyed after the mutex is
    // released. Destroying one joins its thread, and a sink on that thread that starts or cancels
    // a query would otherwise wait for the mutex forever.
    std::vector<std::unique_ptr<Subscription>> ending;
    {
      std::lock_guard lock(g_subscriptions_mutex);
      auto [first, last] = Subscriptions().equal_range(sink);
      for (auto it = first; it != last; ++it)
        ending.push_back(std::move(it->second));
      Subscriptions().erase(first, last);
    }
    return ending.empty() ? WBEM_E_NOT_FOUND : WBEM_S_NO_ERROR;
  }

  HRESULT CreateInstanceEnum(BSTR class_name, LONG flags, IWbemContext* context,
                             IEnumWbemClassObject** enumerator) override {
    g_query_calls.fetch_add(1, std::memory_order_relaxed);
    if (enumerator == nullptr) return WBEM_E_INVALID_PARAMETER;
    *enumerator = nullptr;
    if (class_name == nullptr || SysStringLen(class_name) == 0) return WBEM_E_INVALID_PARAMETER;
    const Class* cls = ns_->FindClass(View(class_name));
    if (cls == nullptr || !ProviderClassPresent(cls->provider)) return WBEM_E_INVALID_CLASS;
    HRESULT hr = FailureFor(*ns_, cls, Operation::kEnumerate);
    if (FAILED(hr)) return hr;
    *enumerator = MakeComObject<Enumerator>(repository_, ns_, cls, InstancesOf(*ns_, *cls),
                                            (flags & WBEM_FLAG_FORWARD_ONLY) != 0)
                      .Detach();
    return WBEM_S_NO_ERROR;
  }

  // A path with a key gives that instance as it is now; a bare class name gives a definition. A
  // null path reads as empty and fails with WBEM_E_INVALID_OBJECT_PATH.
  HRESULT GetObject(BSTR object_path, LONG flags, IWbemContext* context, IWbemClassObject** object,
                    IWbemCallResult** call_result) override {
    if (call_result != nullptr) *call_result = nullptr;
    if (object == nullptr) return WBEM_E_INVALID_PARAMETER;
    *object = nullptr;
    const Class* cls = nullptr;
    Object instance;
    HRESULT hr = Resolve(View(object_path), &cls, &instance);
    if (FAILED(hr)) return hr;
    ComPtr<ClassObject> made;
    if (instance != nullptr) {
      made = MakeComObject<ClassObject>(repository_, ns_, cls, instance);
    } else {
      auto definition = std::make_shared<Instance>();
      definition->class_name = cls->name;
      // The definition has each property's name and type but no value, enough for a caller to list
      // names or spawn an instance from it.
      for (const PropertySchema& property : cls->schema) {
        Value value;
        value.type = property.type;
        value.variant_type = property.variant_type;
        definition->properties.emplace_back(property.name, std::move(value));
      }
      made = MakeComObject<ClassObject>(repository_, ns_, cls, std::move(definition));
      made->MarkClass();
    }
    *object = made.Detach();
    return WBEM_S_NO_ERROR;
  }

  // Runs a method on the instance the path names, or with a null target when the path is a bare
  // class name. The run is synchronous, and *out_params stays null on any failure.
  HRESULT ExecMethod(BSTR object_path, BSTR method_name, LONG flags, IWbemContext* context,
                     IWbemClassObject* in_params, IWbemClassObject** out_params,
                     IWbemCallResult** call_result) override {
    if (call_result != nullptr) *call_result = nullptr;
    if (out_params != nullptr) *out_params = nullptr;
    if (method_name == nullptr) return WBEM_E_INVALID_PARAMETER;
    const Class* cls = nullptr;
    Object target;
    HRESULT hr = Resolve(View(object_path), &cls, &target);
    if (FAILED(hr)) return hr;
    const Method* method = FindMethod(*cls, View(method_name));
    if (method == nullptr) return WBEM_E_INVALID_METHOD;
    const Instance* in = nullptr;
    if (in_params != nullptr) {
      // The parameters are read as a plain instance, which only this module's ClassObject can
      // give, so another implementation of the interface is refused.
      auto* ours = dynamic_cast<ClassObject*>(in_params);
      if (ours == nullptr) return WBEM_E_INVALID_PARAMETER;
      in = &ours->instance();
    }
    // Starts from a copy of the method's out-parameter set, so the properties are there with their
    // types before the method fills them in.
    auto out = std::make_shared<Instance>(*ParameterObject(u"__PARAMETERS", method->out));
    hr = method->run(target.get(), in, *out);
    if (FAILED(hr)) return hr;
    if (out_params != nullptr)
      *out_params = MakeComObject<ClassObject>(repository_, ns_, nullptr, std::move(out)).Detach();
    return WBEM_S_NO_ERROR;
  }

 private:
  // The class of an object path and, for an instance path, the instance it names now.
  HRESULT Resolve(std::u16string_view path, const Class** cls, Object* instance) const {
    std::u16string_view relative = RelativePart(path);
    std::u16string_view class_name = ClassPart(relative);
    if (class_name.empty()) return WBEM_E_INVALID_OBJECT_PATH;
    *cls = ns_->FindClass(class_name);
    if (*cls == nullptr) return WBEM_E_INVALID_CLASS;
    if (class_name.size() == relative.size()) return WBEM_S_NO_ERROR;
    for (const Object& candidate : InstancesOf(*ns_, **cls)) {
      // Whole paths are compared without case, so the key must be the one RelativePath picks. A
      // keyless instance matches Class=@, and if several do, the first wins.
      if (Fold(RelativePath(*candidate)) == Fold(relative)) {
        *instance = candidate;
        return WBEM_S_NO_ERROR;
      }
    }
    return WBEM_E_NOT_FOUND;
  }

  // The instance with only the selected properties, in the order of the selection.
  static Object Project(const Instance& instance, const std::vector<std::u16string>& names) {
    auto projected = std::make_shared<Instance>();
    projected->class_name = instance.class_name;
    for (const std::u16string& name : names) {
      // Skips a property selected twice, also in different case: "Name, NAME" gives one Name,
      // spelled as the instance has it.
      if (projected->Find(name) != nullptr) continue;
      for (const auto& [property, value] : instance.properties) {
        if (Fold(property) == Fold(name)) projected->properties.emplace_back(property, value);
      }
    }
    return projected;
  }

  std::shared_ptr<const Repository> repository_;
  const Namespace* ns_;
};

class Locator final : public ComObject<IWbemLocator> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IWbemLocator) return Answer<IWbemLocator>(object);
    return E_NOINTERFACE;
  }

  // Checks run in a fixed order that decides which error shows: a path that cannot be normalised
  // reads as an unreachable server, then come credentials, the repository, the namespace and
  // injected failures.
  HRESULT ConnectServer(BSTR network_resource, BSTR user, BSTR password, BSTR locale, LONG security_flags,
                        BSTR authority, IWbemContext* context, IWbemServices** services) override {
    if (services == nullptr) return WBEM_E_INVALID_PARAMETER;
    *services = nullptr;
    if (network_resource == nullptr) return WBEM_E_INVALID_NAMESPACE;
    std::optional<std::u16string> path = NormalizeNamespace(View(network_resource));
    if (!path) return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
    // The local host takes no credentials, as on Windows.
    if (SysStringLen(user) > 0 || SysStringLen(password) > 0) return WBEM_E_LOCAL_CREDENTIALS;
    std::shared_ptr<const Repository> repository = CurrentRepository();
    if (repository == nullptr) return WBEM_E_INITIALIZATION_FAILURE;
    // The namespace belongs to the repository. Moving the shared pointer into Services below moves
    // only the ownership, so this pointer stays good.
    const Namespace* ns = repository->FindNamespace(View(network_resource));
    if (ns == nullptr) return WBEM_E_INVALID_NAMESPACE;
    HRESULT hr = FailureFor(*ns, nullptr, Operation::kConnect);
    if (FAILED(hr)) return hr;
    *services = MakeComObject<Services>(std::move(repository), ns).Detach();
    return WBEM_S_NO_ERROR;
  }
};

// A stub that hands a local server's calls to an object of this process: here, the sink itself.
class SinkStub final : public ComObject<IWbemObjectSink> {
 public:
  // Holds a reference to the real sink, so the sink lives at least as long as its stub.
  explicit SinkStub(ComPtr<IWbemObjectSink> target) : target_(std::move(target)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IWbemObjectSink) return Answer<IWbemObjectSink>(object);
    return E_NOINTERFACE;
  }
  HRESULT Indicate(LONG count, IWbemClassObject** objects) override {
    return target_->Indicate(count, objects);
  }
  HRESULT SetStatus(LONG flags, HRESULT result, BSTR text, IWbemClassObject* object) override {
    return target_->SetStatus(flags, result, text, object);
  }

 private:
  ComPtr<IWbemObjectSink> target_;
};

class UnsecuredApartment final : public ComObject<IUnsecuredApartment> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IUnsecuredApartment) return Answer<IUnsecuredApartment>(object);
    return E_NOINTERFACE;
  }
  // Accepts only objects that are event sinks. The caller gets the stub as IUnknown and must ask
  // it for the sink interface before passing it to a query.
  HRESULT CreateObjectStub(IUnknown* object, IUnknown** stub) override {
    if (object == nullptr || stub == nullptr) return E_POINTER;
    *stub = nullptr;
    IWbemObjectSink* sink = nullptr;
    HRESULT hr = object->QueryInterface(IID_IWbemObjectSink, reinterpret_cast<void**>(&sink));
    if (FAILED(hr) || sink == nullptr) return E_NOINTERFACE;
    ComPtr<IWbemObjectSink> target(sink);
    sink->Release();  // the query's reference; `target` holds its own
    ComPtr<SinkStub> made = MakeComObject<SinkStub>(std::move(target));
    // This query adds the caller's reference; the local one is released on return.
    return made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(stub));
  }
};

// The value is never the point: initialising it registers the factory while the program's statics
// are set up, before a caller can ask for the class.
const bool kApartmentRegistered = [] {
  com::RegisterClassFactory(CLSID_UnsecuredApartment, [](REFIID riid, void** object) -> HRESULT {
    ComPtr<UnsecuredApartment> apartment = MakeComObject<UnsecuredApartment>();
    return apartment->QueryInterface(riid, object);
  });
  return true;
}();

const bool kRegistered = [] {
  com::RegisterClassFactory(CLSID_WbemLocator, [](REFIID riid, void** object) -> HRESULT {
    // A new locator for each request; the smart pointer drops its reference on return, so an
    // unsupported interface leaves nothing behind.
    ComPtr<Locator> locator = MakeComObject<Locator>();
    return locator->QueryInterface(riid, object);
  });
  return true;
}();

}  // namespace

// Relaxed order is enough because the number stands alone: it says nothing about whether other
// effects of those calls are visible yet.
std::uint64_t QueryCallCount() {
  return g_query_calls.load(std::memory_order_relaxed);
}

}  // namespace winhost::wmi
