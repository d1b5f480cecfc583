#include "common/trap_store.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "common/named_mutex_lock.h"
#include "common/regkey.h"
#include "platform/base/text.h"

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
  const NamedMutexLock lock(kTrapStoreMutexName, kTrapStoreLockTimeoutMs);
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
