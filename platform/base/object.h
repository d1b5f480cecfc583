// Kernel objects and the process's handle table.
//
// Every HANDLE that the platform hands out (events, mutexes, semaphores, threads, devices, ...) refers
// to a KernelObject in one process-wide table; CloseHandle removes the entry and the object lives on
// while anything else still holds it. Facilities derive their objects from KernelObject, or from
// sync::Waitable (platform/sync/waitable.h) for objects that WaitForSingleObject can wait on.
//
// Handle values are small multiples of 4, as on Windows: never null, INVALID_HANDLE_VALUE or a pseudo
// handle. A closed value is handed out again later. The table is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <typeinfo>

#include "platform/base/types.h"

namespace winhost {

namespace sync {
class Waitable;
}

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // A short name of the object's kind, for diagnostics ("event", "thread", "device", ...).
  virtual const char* Kind() const = 0;
  // The object as something to wait on (sync/waitable.h), or null; spares every wait a dynamic_cast.
  virtual sync::Waitable* AsWaitable() { return nullptr; }
};

// Adds an object to the handle table and returns its new handle (never null nor INVALID_HANDLE_VALUE).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null when the handle is not open. The current-thread pseudo handle
// gives the calling thread's object.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  if (object == nullptr) return nullptr;
  // A final class is matched by its exact type, which is cheaper than a dynamic_cast.
  if constexpr (std::is_final_v<T>) {
    KernelObject& ref = *object;
    return typeid(ref) == typeid(T) ? std::static_pointer_cast<T>(std::move(object)) : nullptr;
  } else {
    return std::dynamic_pointer_cast<T>(std::move(object));
  }
}

// Removes a handle from the table; false when it was not open. The object is released after the
// table's lock, so its destructor may close other handles.
bool RemoveHandle(HANDLE handle);

// The pseudo handle that GetCurrentThread returns: it names the calling thread wherever it is used and
// needs no closing.
inline const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

// The calling thread's object (implemented by the thread facility); every thread has one, whether it
// was started by CreateThread or not.
std::shared_ptr<KernelObject> CurrentThreadObject();

}  // namespace winhost

BOOL CloseHandle(HANDLE handle);
