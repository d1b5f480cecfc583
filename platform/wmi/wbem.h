// The WMI client interfaces: the locator, a namespace's services, instance enumerators and class
// objects, with their flags, result codes and CIM types.
#pragma once

#include "platform/base/errors.h"
#include "platform/base/types.h"
#include "platform/com/bstr.h"
#include "platform/com/com.h"
#include "platform/com/variant.h"

using CIMTYPE = LONG;

enum CIMTYPE_ENUMERATION : LONG {
  CIM_ILLEGAL = 0xFFF,
  CIM_EMPTY = 0,
  CIM_SINT8 = 16,
  CIM_UINT8 = 17,
  CIM_SINT16 = 2,
  CIM_UINT16 = 18,
  CIM_SINT32 = 3,
  CIM_UINT32 = 19,
  CIM_SINT64 = 20,
  CIM_UINT64 = 21,
  CIM_REAL32 = 4,
  CIM_REAL64 = 5,
  CIM_BOOLEAN = 11,
  CIM_STRING = 8,
  CIM_DATETIME = 101,
  CIM_REFERENCE = 102,
  CIM_CHAR16 = 103,
  CIM_OBJECT = 13,
  CIM_FLAG_ARRAY = 0x2000,
};

// Flags of ConnectServer, ExecQuery and CreateInstanceEnum.
constexpr LONG WBEM_FLAG_CONNECT_USE_MAX_WAIT = 0x80;
constexpr LONG WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
constexpr LONG WBEM_FLAG_FORWARD_ONLY = 0x20;
constexpr LONG WBEM_FLAG_SHALLOW = 0x1;
constexpr LONG WBEM_FLAG_DEEP = 0x0;
constexpr LONG WBEM_INFINITE = -1;

// Results.
constexpr HRESULT WBEM_S_NO_ERROR = 0;
constexpr HRESULT WBEM_S_FALSE = 1;
constexpr HRESULT WBEM_S_TIMEDOUT = 0x40004;
constexpr HRESULT WBEM_E_FAILED = static_cast<HRESULT>(0x80041001u);
constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002u);
constexpr HRESULT WBEM_E_ACCESS_DENIED = static_cast<HRESULT>(0x80041003u);
constexpr HRESULT WBEM_E_PROVIDER_FAILURE = static_cast<HRESULT>(0x80041004u);
constexpr HRESULT WBEM_E_TYPE_MISMATCH = static_cast<HRESULT>(0x80041005u);
constexpr HRESULT WBEM_E_OUT_OF_MEMORY = static_cast<HRESULT>(0x80041006u);
constexpr HRESULT WBEM_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80041008u);
constexpr HRESULT WBEM_E_NOT_SUPPORTED = static_cast<HRESULT>(0x8004100Cu);
constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100Eu);
constexpr HRESULT WBEM_E_INVALID_CLASS = static_cast<HRESULT>(0x80041010u);
constexpr HRESULT WBEM_E_INITIALIZATION_FAILURE = static_cast<HRESULT>(0x80041014u);
constexpr HRESULT WBEM_E_INVALID_OPERATION = static_cast<HRESULT>(0x80041016u);
constexpr HRESULT WBEM_E_INVALID_QUERY = static_cast<HRESULT>(0x80041017u);
constexpr HRESULT WBEM_E_INVALID_QUERY_TYPE = static_cast<HRESULT>(0x80041018u);
constexpr HRESULT WBEM_E_INVALID_METHOD = static_cast<HRESULT>(0x8004102Eu);
constexpr HRESULT WBEM_E_INVALID_OBJECT_PATH = static_cast<HRESULT>(0x8004103Au);
constexpr HRESULT WBEM_E_LOCAL_CREDENTIALS = static_cast<HRESULT>(0x80041064u);
// A remote server that can't be reached (HRESULT_FROM_WIN32 of it is what ConnectServer gives).
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;

// Property flavours.
constexpr LONG WBEM_FLAVOR_ORIGIN_LOCAL = 0x0;
constexpr LONG WBEM_FLAVOR_ORIGIN_PROPAGATED = 0x20;
constexpr LONG WBEM_FLAVOR_ORIGIN_SYSTEM = 0x40;

// {4590F811-1D3A-11D0-891F-00AA004B2E24}
inline constexpr CLSID CLSID_WbemLocator = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
// {DC12A687-737F-11CF-884D-00AA004B2E24}
inline constexpr IID IID_IWbemLocator = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
// {9556DC99-828C-11CF-A37E-00AA003240C7}
inline constexpr IID IID_IWbemServices = {
    0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
// {027947E1-D731-11CE-A357-000000000001}
inline constexpr IID IID_IEnumWbemClassObject = {
    0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0, 0, 0, 0, 0, 0x01}};
// {DC12A681-737F-11CF-884D-00AA004B2E24}
inline constexpr IID IID_IWbemClassObject = {
    0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

// {7C857801-7381-11CF-884D-00AA004B2E24}
inline constexpr IID IID_IWbemObjectSink = {
    0x7C857801, 0x7381, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
// {1CFABA8C-1523-11D1-AD79-00C04FD8FDFF}
inline constexpr IID IID_IUnsecuredApartment = {
    0x1CFABA8C, 0x1523, 0x11D1, {0xAD, 0x79, 0x00, 0xC0, 0x4F, 0xD8, 0xFD, 0xFF}};
// {49BD2028-1523-11D1-AD79-00C04FD8FDFF}
inline constexpr CLSID CLSID_UnsecuredApartment = {
    0x49BD2028, 0x1523, 0x11D1, {0xAD, 0x79, 0x00, 0xC0, 0x4F, 0xD8, 0xFD, 0xFF}};

// Asynchronous calls: the sink gets SetStatus when the call ends (with WBEM_FLAG_SEND_STATUS also on
// the way).
constexpr LONG WBEM_FLAG_SEND_STATUS = 0x80;
constexpr LONG WBEM_STATUS_COMPLETE = 0;
constexpr HRESULT WBEM_E_CALL_CANCELLED = static_cast<HRESULT>(0x80041032u);

class IWbemContext;
class IWbemCallResult;
class IWbemServices;
class IWbemClassObject;
class IEnumWbemClassObject;

// One instance (or class): named, typed properties.
class IWbemClassObject : public IUnknown {
 public:
  // The value of a property into `value` (which the caller has initialised; it is overwritten), its
  // CIM type and its flavour. WBEM_E_NOT_FOUND for a property the object doesn't have.
  virtual HRESULT Get(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) = 0;
  // The names of the object's properties, as a SAFEARRAY of BSTR.
  virtual HRESULT GetNames(LPCWSTR qualifier_name, LONG flags, VARIANT* qualifier_value,
                           SAFEARRAY** names) = 0;
  // Sets a property of this object (a spawned instance or a method's parameters): the value's VARIANT
  // type decides the CIM type unless `type` names one or the class declares the property; VT_NULL or
  // VT_EMPTY makes it null.
  virtual HRESULT Put(LPCWSTR name, LONG flags, VARIANT* value, CIMTYPE type) = 0;
  // A new instance of this class (every property null), or a copy of this instance.
  virtual HRESULT SpawnInstance(LONG flags, IWbemClassObject** instance) = 0;
  // The input and output parameter definitions of a method of this class (each may be null when the
  // caller doesn't want it; a method without inputs gives a null input definition).
  // WBEM_E_NOT_FOUND for a method the class doesn't have.
  virtual HRESULT GetMethod(LPCWSTR name, LONG flags, IWbemClassObject** in_signature,
                            IWbemClassObject** out_signature) = 0;

 protected:
  ~IWbemClassObject() = default;
};

class IEnumWbemClassObject : public IUnknown {
 public:
  virtual HRESULT Reset() = 0;
  // Up to `count` objects, waiting at most `timeout` ms (WBEM_INFINITE: no limit). WBEM_S_NO_ERROR when
  // all `count` came, WBEM_S_FALSE when fewer came because the sequence ended, WBEM_S_TIMEDOUT when
  // fewer came before the time-out.
  virtual HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;
  virtual HRESULT Skip(LONG timeout, ULONG count) = 0;

 protected:
  ~IEnumWbemClassObject() = default;
};

// What receives the objects of an asynchronous call, on the provider's threads.
class IWbemObjectSink : public IUnknown {
 public:
  virtual HRESULT Indicate(LONG object_count, IWbemClassObject** objects) = 0;
  virtual HRESULT SetStatus(LONG flags, HRESULT result, BSTR text, IWbemClassObject* object) = 0;

 protected:
  ~IWbemObjectSink() = default;
};

// Makes a stub through which a local server calls back into an object of this process.
class IUnsecuredApartment : public IUnknown {
 public:
  virtual HRESULT CreateObjectStub(IUnknown* object, IUnknown** stub) = 0;

 protected:
  ~IUnsecuredApartment() = default;
};

class IWbemServices : public IUnknown {
 public:
  // Event queries of the form "SELECT * FROM __InstanceCreationEvent WITHIN n WHERE TargetInstance ISA
  // 'Class'" (or __InstanceDeletionEvent): every n seconds of platform time the class's instances are
  // compared with the last look; each instance that came (or went) is indicated as an event object
  // whose TargetInstance is the instance. The sink is held until CancelAsyncCall.
  virtual HRESULT ExecNotificationQueryAsync(BSTR query_language, BSTR query, LONG flags,
                                             IWbemContext* context, IWbemObjectSink* sink) = 0;
  virtual HRESULT CancelAsyncCall(IWbemObjectSink* sink) = 0;
  virtual HRESULT ExecQuery(BSTR query_language, BSTR query, LONG flags, IWbemContext* context,
                            IEnumWbemClassObject** enumerator) = 0;
  virtual HRESULT CreateInstanceEnum(BSTR class_name, LONG flags, IWbemContext* context,
                                     IEnumWbemClassObject** enumerator) = 0;
  // The class object of a class name (its definition: every property null, its methods), or an
  // instance by its path ("Class.Key=\"value\"" or "Class=@").
  virtual HRESULT GetObject(BSTR object_path, LONG flags, IWbemContext* context, IWbemClassObject** object,
                            IWbemCallResult** call_result) = 0;
  // Runs a method of a class or instance path with its input parameters (null for none); the output
  // parameters come back as an object.
  virtual HRESULT ExecMethod(BSTR object_path, BSTR method_name, LONG flags, IWbemContext* context,
                             IWbemClassObject* in_params, IWbemClassObject** out_params,
                             IWbemCallResult** call_result) = 0;

 protected:
  ~IWbemServices() = default;
};

class IWbemLocator : public IUnknown {
 public:
  virtual HRESULT ConnectServer(BSTR network_resource, BSTR user, BSTR password, BSTR locale,
                                LONG security_flags, BSTR authority, IWbemContext* context,
                                IWbemServices** services) = 0;

 protected:
  ~IWbemLocator() = default;
};
