// This thread's membership of a COM apartment for one scope: CoInitializeEx on entry, and the
// matching CoUninitialize on every way out (exceptions included), only when the initialisation
// succeeded.
#pragma once

#include "platform/com/com.h"

namespace winhost::com {

class ApartmentScope {
 public:
  explicit ApartmentScope(DWORD co_init = COINIT_MULTITHREADED) : result_(CoInitializeEx(nullptr, co_init)) {}
  ApartmentScope(const ApartmentScope&) = delete;
  ApartmentScope& operator=(const ApartmentScope&) = delete;
  ~ApartmentScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }

  // What CoInitializeEx answered (S_FALSE when the thread was already in this apartment).
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

}  // namespace winhost::com
