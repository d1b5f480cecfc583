#include "platform/base/object.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/no_destructor.h"

namespace winhost {
namespace {

// Handle values are multiples of 4 from 4 up, as on Windows: never null, never INVALID_HANDLE_VALUE,
// and a closed value is handed out again (last closed, first reused).
constexpr std::uintptr_t kHandleStep = 4;

class HandleTable {
 public:
  HANDLE Insert(std::shared_ptr<KernelObject> object) {
    std::lock_guard lock(mutex_);
    std::size_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
      entries_[index] = std::move(object);
    } else {
      index = entries_.size();
      entries_.push_back(std::move(object));
    }
    return reinterpret_cast<HANDLE>((index + 1) * kHandleStep);
  }

  std::shared_ptr<KernelObject> Lookup(HANDLE handle) {
    std::size_t index;
    if (!IndexOf(handle, &index)) return nullptr;
    std::lock_guard lock(mutex_);
    return index < entries_.size() ? entries_[index] : nullptr;
  }

  // Takes the entry out; the caller drops the object outside the table's lock, because an object's
  // destructor may close other handles.
  std::shared_ptr<KernelObject> Remove(HANDLE handle) {
    std::size_t index;
    if (!IndexOf(handle, &index)) return nullptr;
    std::lock_guard lock(mutex_);
    if (index >= entries_.size() || entries_[index] == nullptr) return nullptr;
    std::shared_ptr<KernelObject> object = std::move(entries_[index]);
    entries_[index] = nullptr;
    free_.push_back(index);
    return object;
  }

 private:
  static bool IndexOf(HANDLE handle, std::size_t* index) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value == 0 || value % kHandleStep != 0) return false;
    *index = value / kHandleStep - 1;
    return true;
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<KernelObject>> entries_;
  std::vector<std::size_t> free_;
};

HandleTable& Table() {
  static NoDestructor<HandleTable> table;
  return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  if (object == nullptr) return nullptr;
  return Table().Insert(std::move(object));
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  if (handle == kCurrentThreadPseudoHandle) return CurrentThreadObject();
  return Table().Lookup(handle);
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object = Table().Remove(handle);
  if (object == nullptr) return false;
  object.reset();
  return true;
}

}  // namespace winhost

BOOL CloseHandle(HANDLE handle) {
  // The current-thread and current-process pseudo handles need no closing.
  if (handle == winhost::kCurrentThreadPseudoHandle) return TRUE;
  std::shared_ptr<winhost::KernelObject> object = winhost::Table().Remove(handle);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object.reset();
  return TRUE;
}
