// A process-wide object that is built on first use and never destroyed.
//
// The platform's global state (handle table, clock, named-object mappings, timer queue) is used by
// detached threads that may still run while the process exits; destroying that state from a static
// destructor would pull it out from under them. NoDestructor keeps it alive until the process ends.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace winhost {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    std::construct_at(reinterpret_cast<T*>(storage_), std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T* operator->() { return &get(); }
  T& operator*() { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace winhost
