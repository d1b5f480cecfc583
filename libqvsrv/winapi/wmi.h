// WMI over COM in a few calls: a locator (WmiBase), a connected namespace (WmiNamespace), the
// instances of a query or class (WmiEnumerator), a method of a class or instance (WmiMethod) and typed
// reads and writes of one object's properties (WmiPropertyCollection). COM must be initialised on the
// calling thread (InitializeCOM); these classes neither initialise nor uninitialise it. Every services
// proxy and enumerator gets the package's proxy security (SetProxyBlanket). Failures are debug lines
// at level 2; nothing throws.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/types.h"
#include "platform/com/variant.h"
#include "platform/wmi/wbem.h"

namespace qvsrv {

class WmiEnumerator;

// Reads and writes the properties of one object it borrows (valid while its owner holds it).
class WmiPropertyCollection {
 public:
  explicit WmiPropertyCollection(IWbemClassObject* object = nullptr) : object_(object) {}

  // The raw value; `value` must be initialised. E_FAIL without an object.
  HRESULT Get(LPCWSTR name, VARIANT* value) const;
  // Into a buffer of *size bytes: VT_I4/VT_UI4 (4 bytes), VT_DATE (a SYSTEMTIME), VT_BSTR (a text cut to
  // the buffer), VT_BOOL/VT_UI1 (1 byte), VT_UI2 (2 bytes), a byte array (its count goes to *size).
  bool Get(LPCWSTR name, void* buffer, std::uint64_t* size) const;
  bool Get(LPCWSTR name, void* buffer, int* size) const;
  // Text: VT_BSTR, or any type converted when `convert` is set. The narrow text is in the ANSI code page.
  bool Get(LPCWSTR name, std::string* text, bool convert) const;
  bool Get(LPCWSTR name, std::u16string* text, bool convert) const;
  bool Get(LPCWSTR name, int* value) const;             // VT_I4
  bool Get(LPCWSTR name, unsigned char* value) const;   // VT_UI1
  bool Get(LPCWSTR name, unsigned short* value) const;  // VT_UI2, or the low 16 bits of VT_I4
  bool Get(LPCWSTR name, unsigned int* value) const;    // VT_UI4 or VT_I4
  bool Get(LPCWSTR name, SYSTEMTIME* value) const;      // VT_DATE
  // A byte array from element `offset` on; *size is the room in and the bytes from the offset out.
  bool Get(LPCWSTR name, BYTE* buffer, std::uint32_t* size, std::uint32_t offset) const;

  HRESULT Set(LPCWSTR name, VARIANT* value);
  bool Set(LPCWSTR name, const std::string& text);
  bool Set(LPCWSTR name, const char* text);  // null: a null string
  bool Set(LPCWSTR name, const WCHAR* text);
  bool Set(LPCWSTR name, int value);
  bool Set(LPCWSTR name, unsigned int value);
  bool Set(LPCWSTR name, unsigned short value);
  bool Set(LPCWSTR name, unsigned char value);
  bool Set(LPCWSTR name, const SYSTEMTIME* value);
  bool Set(LPCWSTR name, const void* bytes, std::uint64_t count);
  bool Set(LPCWSTR name, const void* bytes, int count);

  IWbemClassObject* object() const { return object_; }

 private:
  bool SetVariant(LPCWSTR name, VARIANT* value);

  IWbemClassObject* object_;  // borrowed
};

class WmiEnumerator {
 public:
  WmiEnumerator() = default;
  // Adopts the enumerator's reference.
  explicit WmiEnumerator(IEnumWbemClassObject* enumerator) : enumerator_(enumerator) {}
  WmiEnumerator(const WmiEnumerator& other);
  WmiEnumerator& operator=(const WmiEnumerator& other);
  ~WmiEnumerator() { Close(); }

  void Close();
  bool IsValid() const { return enumerator_ != nullptr; }
  // The next instance (owned here, valid until the next call or Close), or null at the end.
  IWbemClassObject* GetNextInstance();
  IWbemClassObject* GetCurrentInstance() const { return current_; }
  WmiPropertyCollection Properties() const { return WmiPropertyCollection(current_); }
  HRESULT GetProperty(LPCWSTR name, VARIANT* value) const { return Properties().Get(name, value); }

 private:
  IEnumWbemClassObject* enumerator_ = nullptr;
  IWbemClassObject* current_ = nullptr;
};

class WmiNamespace {
 public:
  WmiNamespace() = default;
  explicit WmiNamespace(IWbemLocator* locator);
  WmiNamespace(IWbemLocator* locator, LPCWSTR path);
  WmiNamespace(const WmiNamespace& other);
  WmiNamespace& operator=(const WmiNamespace& other);
  ~WmiNamespace();

  bool IsValid() const { return locator_ != nullptr && services_ != nullptr; }
  IWbemServices* GetServices() const { return services_; }
  bool Connect(LPCWSTR path);
  WmiEnumerator Query(LPCWSTR wql);
  WmiEnumerator GetInstances(LPCWSTR class_name);

 private:
  void Release();

  IWbemLocator* locator_ = nullptr;
  IWbemServices* services_ = nullptr;
};

class WmiBase {
 public:
  WmiBase() = default;
  WmiBase(const WmiBase&) = delete;
  WmiBase& operator=(const WmiBase& other);
  ~WmiBase();

  // Made on the first call; null when it can't be (the next call tries again).
  IWbemLocator* GetLocator();
  bool IsValid() { return GetLocator() != nullptr; }
  WmiNamespace Connect(LPCWSTR path) { return WmiNamespace(GetLocator(), path); }

 private:
  IWbemLocator* locator_ = nullptr;
};

// A method of a class ("Class") or instance (its path) with its input parameters.
class WmiMethod {
 public:
  WmiMethod(const WmiNamespace& name_space, LPCWSTR class_name, LPCWSTR object_path, LPCWSTR method_name);
  WmiMethod(const WmiNamespace* name_space, LPCWSTR class_name, LPCWSTR object_path, LPCWSTR method_name);
  WmiMethod(const WmiMethod&) = delete;
  WmiMethod& operator=(const WmiMethod& other);
  ~WmiMethod() { Cleanup(); }

  void Cleanup();
  bool IsValid() const { return in_instance_ != nullptr; }
  WmiPropertyCollection Parameters() const { return WmiPropertyCollection(in_instance_); }
  // Runs the method; a repeated call first releases the previous results.
  HRESULT Exec();
  WmiPropertyCollection Results() const { return WmiPropertyCollection(results_); }

 private:
  HRESULT Init(LPCWSTR class_name, LPCWSTR object_path, LPCWSTR method_name);

  IWbemServices* services_ = nullptr;  // borrowed from the namespace
  IWbemClassObject* class_object_ = nullptr;
  IWbemClassObject* in_definition_ = nullptr;
  IWbemClassObject* in_instance_ = nullptr;
  IWbemClassObject* results_ = nullptr;
  BSTR path_ = nullptr;
  BSTR method_ = nullptr;
};

}  // namespace qvsrv
