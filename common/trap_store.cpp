#include "common/trap_store.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "common/regkey.h"
#include "platform/base/object.h"
#include "platform/base/text.h"
#include "platform/sync/sync.h"

namespace {

// Holds the writers' named mutex for its life (a mutex its owner left behind is taken over).
class TrapStoreLock {
 public:
  TrapStoreLock() {
    mutex_ = CreateMutexW(nullptr, FALSE, kTrapStoreMutexName);
    if (mutex_ == nullptr) return;
    const DWORD wait = WaitForSingleObject(mutex_, kTrapStoreLockTimeoutMs);
    owned_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
  }
  ~TrapStoreLock() {
    if (mutex_ == nullptr) return;
    if (owned_) ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  TrapStoreLock(const TrapStoreLock&) = delete;
  TrapStoreLock& operator=(const TrapStoreLock&) = delete;

 private:
  HANDLE mutex_ = nullptr;
  bool owned_ = false;
};

}  // namespace

std::u16string TrapRecordName(const SYSTEMTIME& t) {
  char name[64];
  std::snprintf(name, sizeof(name), "%02d/%02d/%02d_%02d:%02d:%02d.%04d", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  return winhost::Utf8ToWide(name);
}

TrapStoreResult StoreTrapRecordBytes(const BYTE* record) {
  TrapStoreResult result;
  // Without the lock (a writer stuck holding it) the record is still written: a name taken in the
  // same millisecond by the other process is then the lesser loss.
  TrapStoreLock lock;
  RegKey key(HKEY_LOCAL_MACHINE, kTrapStoreKey);
  if (!key.Create(REG_OPTION_NON_VOLATILE)) return result;

  // Keep the store bounded while no agent consumes it: the oldest records (values enumerate in the
  // order they were made) go first.
  DWORD values = 0;
  if (key.GetKeyInfo(nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr)) {
    for (; values >= kTrapStoreMaxRecords; --values) {
      WCHAR oldest[256];
      DWORD length = static_cast<DWORD>(std::size(oldest));
      if (RegEnumValueW(key, 0, oldest, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
          !key.DeleteValue(std::u16string_view(oldest, length))) {
        break;
      }
      ++result.dropped;
    }
  }

  // Two stores in one millisecond (in this process or the other writer's), or a clock set back, give
  // a name already taken: a suffix keeps every record.
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::u16string base = TrapRecordName(now);
  std::u16string name = base;
  DWORD type = 0;
  DWORD size = 0;
  for (unsigned n = 1; key.GetValueInfo(name, type, size); ++n) {
    name = base + u"_" + winhost::Utf8ToWide(std::to_string(n));
  }
  result.stored = key.SetValue(name, record, static_cast<DWORD>(kTrapRecordSize));
  return result;
}
