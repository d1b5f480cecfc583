// WMI access helpers: a locator, a connected namespace, a forward-only enumerator and typed property
// reads, each owning the interface pointers it holds.
//
// A collector makes one WmiBase, connects a WmiNamespace, runs a query, and steps with
// WmiEnumerator::GetNextInstance until it gives null, reading each instance through
// GetCurrentInstance. The thread must have initialised COM (multithreaded) and the process security.
#pragma once

#include <string>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/com/variant.h"
#include "platform/wmi/wbem.h"

// Sets the security blanket every WMI proxy of the service uses (NTLM, call-level authentication,
// impersonation).
HRESULT SetProxyBlanket(IUnknown* proxy);

class WmiPropertyCollection {
 public:
  explicit WmiPropertyCollection(IWbemClassObject* object) : object_(object) {}

  // The raw value (E_FAIL without an object). `value` must be initialised; it is overwritten.
  HRESULT Get(LPCWSTR name, VARIANT* value) const;

  // Text: VT_BSTR, or with `force` any type that converts to text (not VT_NULL, arrays or objects).
  // The narrow form is in the ANSI code page.
  bool Get(LPCWSTR name, std::string& text, bool force = false) const;
  bool Get(LPCWSTR name, std::u16string& text, bool force = false) const;
  // VT_UI2, or the low 16 bits of VT_I4 (WMI delivers uint16 as VT_I4).
  bool Get(LPCWSTR name, WORD& value) const;
  // VT_UI4 or VT_I4 (WMI delivers uint32 as VT_I4).
  bool Get(LPCWSTR name, DWORD& value) const;
  // A byte array (VT_ARRAY | VT_UI1) from element `offset` on. `length` is the buffer's size in and
  // the byte count from the offset out; false (nothing copied) when the buffer is too small or the
  // offset lies beyond the array (length 0).
  bool Get(LPCWSTR name, BYTE* buffer, DWORD& length, DWORD offset) const;

  bool IsValid() const { return object_ != nullptr; }

 private:
  IWbemClassObject* object_;  // not owned: valid until the enumerator steps on or closes
};

class WmiEnumerator {
 public:
  // GetNextInstance waits this long (platform ms) for the next instance unless told otherwise.
  static constexpr LONG kDefaultTimeoutMs = 30000;

  WmiEnumerator() = default;
  explicit WmiEnumerator(winhost::com::ComPtr<IEnumWbemClassObject> enumerator)
      : enumerator_(std::move(enumerator)) {}
  WmiEnumerator(WmiEnumerator&&) = default;
  WmiEnumerator& operator=(WmiEnumerator&&) = default;
  ~WmiEnumerator() { Close(); }

  // Steps to the next instance and returns it (owned by the enumerator), or null at the end, on an
  // error or when none came within the time-out (see TimedOut and LastResult).
  IWbemClassObject* GetNextInstance();
  WmiPropertyCollection GetCurrentInstance() const { return WmiPropertyCollection(current_.Get()); }
  void Close();

  void SetTimeout(LONG milliseconds) { timeout_ms_ = milliseconds; }
  // The result of the last step: WBEM_S_NO_ERROR, WBEM_S_FALSE (end), WBEM_S_TIMEDOUT or an error.
  HRESULT LastResult() const { return last_result_; }
  bool TimedOut() const { return last_result_ == WBEM_S_TIMEDOUT; }
  // Whether the query gave an enumerator at all (an empty one stands for a failed query).
  bool IsOpen() const { return static_cast<bool>(enumerator_); }

 private:
  winhost::com::ComPtr<IEnumWbemClassObject> enumerator_;
  winhost::com::ComPtr<IWbemClassObject> current_;
  LONG timeout_ms_ = kDefaultTimeoutMs;
  HRESULT last_result_ = S_OK;
};

class WmiNamespace {
 public:
  WmiNamespace(IWbemLocator* locator, LPCWSTR name_space);
  WmiNamespace(WmiNamespace&&) = default;
  WmiNamespace& operator=(WmiNamespace&&) = default;
  ~WmiNamespace();

  // Connects (again) to a namespace: 1 on success, 0 without a locator or when the connection or its
  // security blanket fails.
  int Connect(LPCWSTR name_space);
  bool IsConnected() const { return static_cast<bool>(services_); }
  // The result of the last connection attempt.
  HRESULT LastResult() const { return last_result_; }

  // A WQL query, or all instances of a class; an empty enumerator on any failure.
  WmiEnumerator Query(LPCWSTR wql);
  WmiEnumerator GetInstances(LPCWSTR class_name);

 private:
  winhost::com::ComPtr<IWbemLocator> locator_;
  winhost::com::ComPtr<IWbemServices> services_;
  HRESULT last_result_ = S_OK;
};

class WmiBase {
 public:
  WmiBase() = default;
  WmiBase(const WmiBase&) = delete;
  WmiBase& operator=(const WmiBase&) = delete;
  ~WmiBase() = default;

  // The locator, made on first use; null when it can't be made (a later call tries again).
  IWbemLocator* GetLocator();
  WmiNamespace Connect(LPCWSTR name_space);

 private:
  winhost::com::ComPtr<IWbemLocator> locator_;
};
