// Reference counting for the objects that implement interfaces: derive from ComObject<I...>, answer
// QueryInterface with Answer<I>(), and make objects with MakeComObject.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"

namespace winhost::com {

template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;

  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // The last reference owns the object.
    if (left == 0) std::unique_ptr<ComObject> last{this};
    return left;
  }

 protected:
  // Hands out this object as interface I (one more reference).
  template <class I>
  HRESULT Answer(void** object) {
    *object = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// A new object with one reference, owned by the returned pointer.
template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args) {
  auto owner = std::make_unique<T>(std::forward<Args>(args)...);
  return ComPtr<T>::Adopt(owner.release());
}

}  // namespace winhost::com
