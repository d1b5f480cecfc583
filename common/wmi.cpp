/*
 * Takes a WMI read from locator to namespace to enumerator, one instance at a time. The namespace
 * and enumerator proxies get the security blanket before they are used, and a failed stage leaves
 * an empty pointer that the next stage checks, so calls can be chained and a failure simply yields
 * no instances. Connection and step results are kept, but a query that fails to start shows only
 * in the enumerator's IsOpen.
 */
#include "common/wmi.h"

#include "platform/base/text.h"

using winhost::com::Bstr;
using winhost::com::ComPtr;

HRESULT SetProxyBlanket(IUnknown* proxy) {
  return CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

IWbemLocator* WmiBase::GetLocator() {
  if (!locator_) {
    HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                  locator_.PutVoid());
    if (FAILED(hr)) locator_.Reset();
  }
  return locator_.Get();
}

WmiNamespace WmiBase::Connect(LPCWSTR name_space) {
  return WmiNamespace(GetLocator(), name_space);
}

// The result of Connect is dropped here; callers learn it from IsConnected or LastResult.
WmiNamespace::WmiNamespace(IWbemLocator* locator, LPCWSTR name_space) : locator_(locator) {
  Connect(name_space);
}

WmiNamespace::~WmiNamespace() {
  // The services go before the locator that made them.
  services_.Reset();
  locator_.Reset();
}

int WmiNamespace::Connect(LPCWSTR name_space) {
  services_.Reset();
  if (!locator_) {
    last_result_ = E_POINTER;
    return 0;
  }
  Bstr path(name_space);
  last_result_ = locator_->ConnectServer(path.Get(), nullptr, nullptr, nullptr,
                                         WBEM_FLAG_CONNECT_USE_MAX_WAIT, nullptr, nullptr, services_.Put());
  if (FAILED(last_result_)) {
    services_.Reset();
    return 0;
  }
  // A connection without its blanket counts as none: the services are released, while last_result_
  // keeps the reason.
  last_result_ = SetProxyBlanket(services_.Get());
  if (FAILED(last_result_)) {
    services_.Reset();
    return 0;
  }
  return 1;
}

WmiEnumerator WmiNamespace::Query(LPCWSTR wql) {
  if (!services_) return WmiEnumerator();
  Bstr language(u"WQL");
  Bstr text(wql);
  ComPtr<IEnumWbemClassObject> enumerator;
  HRESULT hr =
      services_->ExecQuery(language.Get(), text.Get(), WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY,
                           nullptr, enumerator.Put());
  if (FAILED(hr) || FAILED(SetProxyBlanket(enumerator.Get()))) return WmiEnumerator();
  return WmiEnumerator(std::move(enumerator));
}

WmiEnumerator WmiNamespace::GetInstances(LPCWSTR class_name) {
  if (!services_) return WmiEnumerator();
  Bstr name(class_name);
  ComPtr<IEnumWbemClassObject> enumerator;
  HRESULT hr = services_->CreateInstanceEnum(
      name.Get(), WBEM_FLAG_SHALLOW | WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr,
      enumerator.Put());
  if (FAILED(hr) || FAILED(SetProxyBlanket(enumerator.Get()))) return WmiEnumerator();
  return WmiEnumerator(std::move(enumerator));
}

IWbemClassObject* WmiEnumerator::GetNextInstance() {
  if (!enumerator_) {
    last_result_ = WBEM_S_FALSE;
    return nullptr;
  }
  // This ends the life of the previous instance even if the step fails, so collections made from
  // it must no longer be used.
  current_.Reset();
  // A finite wait: a provider that never answers must not hold the collection thread for ever.
  ULONG returned = 0;
  IWbemClassObject* object = nullptr;
  last_result_ = enumerator_->Next(timeout_ms_, 1, &object, &returned);
  if (returned == 1 && object != nullptr) {
    // Next hands over a reference; adopting it adds none, and the Reset below then releases an
    // object that came with another result.
    current_ = ComPtr<IWbemClassObject>::Adopt(object);
    if (last_result_ == WBEM_S_NO_ERROR) return current_.Get();
    current_.Reset();
  }
  return nullptr;
}

void WmiEnumerator::Close() {
  current_.Reset();
  enumerator_.Reset();
}
