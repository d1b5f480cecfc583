#include "tlr/trap/trap_record.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "agentx/agentx.h"
#include "common/regkey.h"
#include "platform/base/text.h"
#include "tlr/service/service_framework.h"

namespace {

std::atomic<ULONG> g_store_dropped{0};
std::mutex g_store_mutex;  // one writer at a time, so two stores never pick the same free name

}  // namespace

std::u16string TrapRecordName(const SYSTEMTIME& t) {
  char name[64];
  std::snprintf(name, sizeof(name), "%02d/%02d/%02d_%02d:%02d:%02d.%04d", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  return winhost::Utf8ToWide(name);
}

bool StoreTrapRecord(const TRAP& trap) {
  TrapRecordBytes record;
  const TrapRecordResult result = BuildTrapRecord(trap, static_cast<DWORD>(GetTickCount64() / 10), record);
  if (result != TrapRecordResult::kBuilt && result != TrapRecordResult::kTruncated) return false;
  if (result == TrapRecordResult::kTruncated) {
    ServiceDebugTrace("qvetlr: trap %u stored without the bindings that did not fit its record",
                      AxGetU32(record.data() + kTrapRecordTrapNumber));
  }

  std::lock_guard lock(g_store_mutex);
  RegKey key(HKEY_LOCAL_MACHINE, kTrapStoreKey);
  if (!key.Create(REG_OPTION_NON_VOLATILE)) return false;

  // Keep the store bounded while no agent consumes it: the oldest records (values enumerate in the
  // order they were made) go first.
  DWORD values = 0;
  if (key.GetKeyInfo(nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr)) {
    ULONG dropped = 0;
    for (; values >= kTrapStoreMaxRecords; --values) {
      WCHAR oldest[256];
      DWORD length = static_cast<DWORD>(std::size(oldest));
      if (RegEnumValueW(key, 0, oldest, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
          !key.DeleteValue(std::u16string_view(oldest, length))) {
        break;
      }
      ++dropped;
    }
    if (dropped != 0) {
      const ULONG total = g_store_dropped.fetch_add(dropped) + dropped;
      ServiceDebugTrace("qvetlr: trap store full, %lu oldest record(s) deleted (%lu in all)",
                        static_cast<unsigned long>(dropped), static_cast<unsigned long>(total));
    }
  }

  // Two stores in one millisecond, or a clock set back, give a name already taken: a suffix keeps
  // every record.
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::u16string base = TrapRecordName(now);
  std::u16string name = base;
  DWORD type = 0;
  DWORD size = 0;
  for (unsigned n = 1; key.GetValueInfo(name, type, size); ++n) {
    name = base + u"_" + winhost::Utf8ToWide(std::to_string(n));
  }
  return key.SetValue(name, record.data(), static_cast<DWORD>(record.size()));
}

ULONG TrapStoreDroppedRecords() {
  return g_store_dropped.load();
}
