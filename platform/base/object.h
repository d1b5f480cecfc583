// Kernel objects and the process's handle table.
//
// Every HANDLE that the platform hands out (events, mutexes, semaphores, threads, devices, ...) refers
// to a KernelObject in one process-wide table; CloseHandle removes the entry and the object lives on
// while anything else still holds it. Facilities derive their objects from KernelObject.
#pragma once

#include <memory>

#include "platform/base/types.h"

namespace winhost {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // A short name of the object's kind, for diagnostics ("event", "thread", "device", ...).
  virtual const char* Kind() const = 0;
};

// Adds an object to the handle table and returns its new handle (never null nor INVALID_HANDLE_VALUE).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null when the handle is not open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Removes a handle from the table; false when it was not open.
bool RemoveHandle(HANDLE handle);

}  // namespace winhost

BOOL CloseHandle(HANDLE handle);
