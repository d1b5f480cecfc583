/*
 * Keeps a sorted array of pointers to caller-owned box entries and copies the marked ones into
 * numbered registry values. Entries are inserted first, then marked, and a full write publishes
 * just the marked ones; removal takes back an entry's mark as well. The operations that change or
 * write the list hold a named mutex through a scope guard. Separately, the last condition and
 * value of two status sources are merged into one SCSI statistics record.
 */
#include "tlr/storage/box_list.h"

#include <cstdio>

#include "common/records/mib_stats.h"
#include "common/records/record_bytes.h"
#include "platform/base/errors.h"
#include "platform/base/object.h"
#include "platform/sync/sync.h"
#include "tlr/storage/storage_util.h"

namespace {

constexpr DWORD kLockWaitMs = 500;
constexpr BYTE kScsiGroupArc = 5;
constexpr char kScsiKey[] = "QVTLRStorage\\SCSI";

// Slots 0 to count - 1 are filled and sorted, and the rest are null. The pointers are not owned,
// so an entry must be removed before its memory goes away. `marked` has to equal the number of
// listed entries whose own flag is set, because the full write compares it with `last_written`.
struct BoxList {
  BYTE count = 0;
  BYTE marked = 0;
  std::array<BoxEntry*, kBoxListCapacity> entries{};
  DWORD last_written = 0;
};
BoxList& List() {
  static BoxList list;
  return list;
}

struct StatusSource {
  BYTE condition = 0;
  DWORD value = 0;
};
std::array<StatusSource, 2>& Sources() {
  static std::array<StatusSource, 2> sources{};
  return sources;
}

// Holds the list's mutex for one operation.
class ListLock {
 public:
  // A failed lock leaves a null handle, which the destructor passes on harmlessly, so callers need
  // only test held() and return. Copying is deleted because two guards would release and close the
  // same handle twice.
  ListLock() : mutex_(BoxListLock()) {}
  ~ListLock() { BoxListUnlock(mutex_); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;
  bool held() const { return mutex_ != nullptr; }

 private:
  HANDLE mutex_;
};

DWORD ControllerOf(const BoxEntry* entry) {
  return records::GetU32(&entry->record[box_record::kController]);
}
BYTE BoxNumberOf(const BoxEntry* entry) {
  return entry->record[box_record::kBoxNumber];
}
// Strict ordering: equal keys compare false both ways, so a duplicate box is inserted after the
// one already listed.
bool Before(const BoxEntry* a, const BoxEntry* b) {
  const DWORD ca = ControllerOf(a);
  const DWORD cb = ControllerOf(b);
  return ca < cb || (ca == cb && BoxNumberOf(a) < BoxNumberOf(b));
}

void ValueName(char (&name)[16], DWORD number) {
  // The number is in hexadecimal, at least three digits: entry 10 becomes 00A after the prefix,
  // and entry 127 becomes 07F.
  std::snprintf(name, sizeof name, "%s%03X", box_record::kPrefix, number);
}

LSTATUS WriteRecord(HKEY key, DWORD number, const BoxEntry* entry) {
  char name[16];
  ValueName(name, number);
  return RegSetValueExA(key, name, 0, REG_BINARY, entry->record.data(),
                        static_cast<DWORD>(entry->record.size()));
}

// The cast keeps the bits of a negative base, so 0x84351200 with low part 0xF gives 0x8435120F.
DWORD Code(LONG base, DWORD low) {
  return static_cast<DWORD>(base) | low;
}

}  // namespace

HANDLE BoxListLock() {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kBoxListMutexName);
  // Creating asks for full access, which an existing mutex may refuse; SYNCHRONIZE alone is enough
  // to wait on it and release it.
  if (mutex == nullptr) mutex = OpenMutexA(SYNCHRONIZE, FALSE, kBoxListMutexName);
  if (mutex == nullptr) return nullptr;
  const DWORD wait = WaitForSingleObject(mutex, kLockWaitMs);
  // A mutex left behind by a holder that ended is ours now: it is used, and released, like any other
  // (closing it unreleased would lock every other writer out for as long as this thread lives).
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0) return mutex;
  CloseHandle(mutex);
  return nullptr;
}

// Must run on the thread that took the lock, since Windows lets only the owning thread release a
// mutex.
void BoxListUnlock(HANDLE mutex) {
  if (mutex == nullptr) return;
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

LONG BoxListInsert(BoxEntry* entry, LONG error_base) {
  ListLock lock;
  if (!lock.held()) return -1;
  BoxList& list = List();
  for (BYTE i = 0; i < kBoxListCapacity; ++i) {
    // The end test comes first because the slot at `count` is null and must not reach the
    // comparison. With a full list, `i` never equals `count`, so an entry that sorts last runs out
    // of the loop into the error below.
    if (i == list.count || Before(entry, list.entries[i])) {
      if (i != list.count) {
        if (list.count >= kBoxListCapacity) break;
        // Moves from the end down so that no pointer is overwritten before it is copied: with
        // three entries and an insert at 1, slot 2 goes to 3, then 1 to 2.
        for (BYTE k = list.count; k > i; --k) {
          list.entries[k] = list.entries[k - 1];
          list.entries[k]->position = k;
        }
      }
      list.entries[i] = entry;
      entry->position = i;
      entry->marked = 0;
      ++list.count;
      return 0;
    }
  }
  const DWORD code = Code(error_base, 0xF);
  StorageReportError(code, nullptr, 0);
  return static_cast<LONG>(code);
}

LONG BoxListRemove(const BoxEntry* entry, LONG /*error_base*/) {
  ListLock lock;
  if (!lock.held()) return -1;
  BoxList& list = List();
  for (BYTE i = 0; i < list.count; ++i) {
    BoxEntry* found = list.entries[i];
    // Matches by key rather than by pointer, so the argument may be a different object from the
    // listed one.
    if (ControllerOf(found) != ControllerOf(entry) || BoxNumberOf(found) != BoxNumberOf(entry)) continue;
    for (BYTE k = i; k + 1 < list.count; ++k) {
      list.entries[k] = list.entries[k + 1];
      list.entries[k]->position = k;
    }
    // Decremented first, so that `count` then indexes the vacated last slot: removing slot 1 of 4
    // leaves 3 entries and clears slot 3.
    --list.count;
    list.entries[list.count] = nullptr;
    if (found->marked != 0) {
      found->marked = 0;
      --list.marked;
    }
    break;
  }
  return 0;
}

LONG BoxListMark(BoxEntry* entry, LONG /*error_base*/) {
  ListLock lock;
  if (!lock.held()) return -1;
  // The test keeps a repeated mark from being counted twice.
  if (entry->marked == 0) {
    entry->marked = 1;
    ++List().marked;
  }
  return 0;
}

LONG BoxListWriteAll(LONG error_base) {
  ListLock lock;
  if (!lock.held()) return -1;
  BoxList& list = List();
  HKEY system = nullptr;
  LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_ALL_ACCESS, &system);
  if (status != ERROR_SUCCESS) {
    StorageReportError(Code(error_base, 1), "SYSTEM", static_cast<DWORD>(status));
    return status;
  }
  HKEY box_key = nullptr;
  // Writing only overwrites the names it reaches. If the last pass wrote 5 and 3 are marked now,
  // values 003 and 004 would linger unless the key were made anew.
  status = OpenVolatileTableKey(system, box_record::kVolatileSubKey, list.marked < list.last_written ? 1 : 0,
                                &box_key);
  // The key does not exist before the first write of a boot: made then, or no box would ever appear.
  if (status == ERROR_FILE_NOT_FOUND)
    status = OpenVolatileTableKey(system, box_record::kVolatileSubKey, 1, &box_key);
  list.last_written = list.marked;
  if (status != ERROR_SUCCESS) {
    StorageReportError(Code(error_base, 3), box_record::kVolatileSubKey, static_cast<DWORD>(status));
    RegCloseKey(system);
    return status;
  }
  DWORD number = 0;
  LSTATUS result = ERROR_SUCCESS;
  for (BYTE i = 0; i < list.count; ++i) {
    const BoxEntry* entry = list.entries[i];
    if (entry->marked == 0) continue;
    // The number advances for marked entries only, so names have no gaps even when unmarked
    // entries lie between. A failed write doesn't stop the loop; the first error is the one
    // returned.
    const LSTATUS written = WriteRecord(box_key, number++, entry);
    if (result == ERROR_SUCCESS) result = written;
  }
  RegCloseKey(box_key);
  RegCloseKey(system);
  return result;
}

LONG BoxListWriteOne(const BoxEntry* entry, LONG error_base) {
  ListLock lock;
  if (!lock.held()) return -1;
  HKEY system = nullptr;
  LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_ALL_ACCESS, &system);
  if (status != ERROR_SUCCESS) {
    StorageReportError(Code(error_base, 1), "SYSTEM", static_cast<DWORD>(status));
    return status;
  }
  HKEY box_key = nullptr;
  // Opens without creating, so this fails until a full write has made the key.
  status = OpenVolatileTableKey(system, box_record::kVolatileSubKey, 0, &box_key);
  if (status != ERROR_SUCCESS) {
    StorageReportError(Code(error_base, 3), box_record::kVolatileSubKey, static_cast<DWORD>(status));
    RegCloseKey(system);
    return status;
  }
  status = WriteRecord(box_key, entry->position, entry);
  RegCloseKey(box_key);
  RegCloseKey(system);
  return status;
}

LONG SasBoxAdded(BoxEntry* entry) {
  return BoxListInsert(entry, static_cast<LONG>(kSasErrorBase));
}
LONG SasBoxRemoved(const BoxEntry* entry) {
  return BoxListRemove(entry, static_cast<LONG>(kSasErrorBase));
}

LSTATUS OpenVolatileTableKey(HKEY parent, const char* sub_key, BYTE re_create, HKEY* key) {
  *key = nullptr;
  if (re_create != 1) return RegOpenKeyExA(parent, sub_key, 0, KEY_ALL_ACCESS, key);
  // A missing key just makes the delete fail, and the create below then makes it.
  RegDeleteKeyA(parent, sub_key);
  DWORD disposition = 0;
  // A volatile key is lost when the system shuts down, which is why the full write must cope with
  // its absence.
  return RegCreateKeyExA(parent, sub_key, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, key,
                         &disposition);
}

LSTATUS WriteScsiMibStats(BYTE source, BYTE condition, DWORD value) {
  auto& sources = Sources();
  // Stored before the registry is touched, so a failed write still leaves the reading for the next
  // call to merge.
  sources[source == 1 ? 1 : 0] = {condition, value};
  HKEY system = nullptr;
  LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_SET_VALUE, &system);
  if (status != ERROR_SUCCESS) return status;
  HKEY scsi = nullptr;
  status = RegOpenKeyExA(system, kScsiKey, 0, KEY_SET_VALUE, &scsi);
  RegCloseKey(system);
  if (status != ERROR_SUCCESS) return status;
  // Condition and value are maximised independently, so they may come from different sources: {2,
  // 90} and {3, 40} give condition 3 with value 90.
  const BYTE worst =
      sources[0].condition > sources[1].condition ? sources[0].condition : sources[1].condition;
  const DWORD largest = sources[0].value > sources[1].value ? sources[0].value : sources[1].value;
  const mib_stats::Record record = mib_stats::Make(kScsiGroupArc, worst, largest);
  status = RegSetValueExA(scsi, "MibStats", 0, REG_BINARY, record.data(), static_cast<DWORD>(record.size()));
  RegCloseKey(scsi);
  return status;
}

BYTE BoxListCount() {
  return List().count;
}
BYTE BoxListMarkedCount() {
  return List().marked;
}
const BoxEntry* BoxListAt(BYTE index) {
  return index < List().count ? List().entries[index] : nullptr;
}
void BoxListResetForTesting() {
  // Drops the pointers only; the entries keep their own mark and position.
  List() = BoxList{};
  Sources() = {};
}
