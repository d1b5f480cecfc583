// The process-wide list of the storage boxes that the SAS discovery knows, ordered by adapter and box
// number, from which the volatile `Box` values under "HKLM\SYSTEM\QVTLRStorage\StorageSystem\Box" are
// written; and the SCSI group's status twin, `MibStats` under "HKLM\SYSTEM\QVTLRStorage\SCSI".
//
// The named mutex "QVTLRSsBoxListMutex" guards the list against writers on other threads, or in
// another process that carries the same code; every operation gives up with -1 (list unchanged) when
// it can't have the mutex within 500 ms. A mutex that its holder left behind (a thread or process that
// ended holding it) counts as acquired.
#pragma once

#include <array>

#include "common/records/storage_system.h"
#include "platform/base/types.h"
#include "platform/registry/registry.h"

// One box: its place in the list, whether this pass reported it, and its record. Entries live in the
// box nodes of the discovery; the list holds pointers.
struct BoxEntry {
  BYTE position = 0;  // 0-based, rewritten whenever entries move
  BYTE marked = 0;    // 1 once reported in the current pass
  std::array<BYTE, box_record::kSize> record{};
};

constexpr BYTE kBoxListCapacity = 128;
inline constexpr char kBoxListMutexName[] = "QVTLRSsBoxListMutex";

HANDLE BoxListLock();
void BoxListUnlock(HANDLE mutex);

// 0; -1 without the lock; base | 0xF (reported) when the list already holds 128 entries, which leaves
// the entry out of the list.
LONG BoxListInsert(BoxEntry* entry, LONG error_base);
// Removes the first entry with the same controller and box number; 0 (also when none matches), -1
// without the lock.
LONG BoxListRemove(const BoxEntry* entry, LONG error_base);
// Marks the entry reported in this pass; 0, or -1 without the lock.
LONG BoxListMark(BoxEntry* entry, LONG error_base);
// Writes every marked entry, in list order, as "Box000", "Box001", ...; re-creates the key first when
// fewer are marked than the last call wrote. 0, a Win32 error, or -1 without the lock.
LONG BoxListWriteAll(LONG error_base);
// Writes one entry as "Box" and its position. 0, a Win32 error, or -1 without the lock.
LONG BoxListWriteOne(const BoxEntry* entry, LONG error_base);

// The SAS discovery's wrappers (error base 0x84351200).
LONG SasBoxAdded(BoxEntry* entry);
LONG SasBoxRemoved(const BoxEntry* entry);

// With re_create 1: deletes the sub-key (a key without sub-keys) and creates it again volatile with
// KEY_ALL_ACCESS; otherwise opens it. The registry status.
LSTATUS OpenVolatileTableKey(HKEY parent, const char* sub_key, BYTE re_create, HKEY* key);

// Stores the condition and value of source 1 (flag 1) or source 0 (any other flag), then writes {5, the
// larger condition, the larger value} as `MibStats` into an existing "SYSTEM\QVTLRStorage\SCSI" (never
// created). The registry status.
LSTATUS WriteScsiMibStats(BYTE source, BYTE condition, DWORD value);

// What the list holds now, in order (for tests and the discovery host).
BYTE BoxListCount();
BYTE BoxListMarkedCount();
const BoxEntry* BoxListAt(BYTE index);
// Forgets the list, the last written count and the status sources (tests only).
void BoxListResetForTesting();
