// The host's named objects: one file under the host root ("sync/named-objects"), mapped by every
// process of the host, with a fixed table of slots (name, state, and the processes that hold handles
// to it) under one robust, process-shared lock. The first process to map it when no other has it
// mapped builds the table afresh.
//
// A named object lives while any process holds a handle to it. Each slot counts handles per process
// (pid and start time); a process that ended without closing its handles is found dead and its
// counts dropped whenever the slot is opened again, or when the table is full.
//
// A wait for one named object sleeps on that slot's generation word; any other wait involving named
// objects sleeps on the table's. Every change of a named object bumps both and wakes their sleepers,
// in whatever process they are.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/sync/process_identity.h"
#include "platform/sync/sync_state.h"
#include "platform/sync/waitable.h"

namespace winhost::sync {

constexpr std::uint32_t kNamedSlotCount = 1024;
constexpr std::uint32_t kMaxObjectNameLength = 260;  // UTF-16 units after the namespace prefix
constexpr std::uint32_t kMaxProcessesPerObject = 32;

// Turns an object name into its key in the table. "Global\X", "Local\X" and "X" name the same object:
// every process of the host runs in one session, whose local namespace is the global one. Fails with
// ERROR_PATH_NOT_FOUND for any other '\' and ERROR_INVALID_NAME for an empty or over-long name.
DWORD ObjectNameKey(std::u16string_view name, std::u16string* key);

class NamedSegment {
 public:
  // The segment of the current host root (WINHOST_ROOT), mapped on first use and kept for the life of
  // the process. Null, with the Win32 error in *error, when it can't be mapped or is not ours.
  static NamedSegment* ForCurrentHost(DWORD* error);

  // Holds the segment's lock (robust: when a process died holding it, the next locker takes over).
  class Lock {
   public:
    explicit Lock(NamedSegment* segment) : segment_(segment) { segment_->LockTable(); }
    ~Lock() { segment_->UnlockTable(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    NamedSegment* segment_;
  };

  // The same lock, for callers that hold several segments' locks at once.
  void LockTable();
  void UnlockTable();

  struct OpenResult {
    DWORD error = ERROR_SUCCESS;
    std::uint32_t slot = 0;
    bool existed = false;
  };

  // Opens the object named `key` of kind `kind` for this process (one more handle). When it does not
  // exist, creates it with `initial` unless `open_only` (ERROR_FILE_NOT_FOUND). An object of another
  // kind under the name fails with ERROR_INVALID_HANDLE. Takes the lock itself.
  OpenResult Open(std::u16string_view key, SyncKind kind, const SyncState& initial, bool open_only);

  // Drops one handle of this process to a slot; frees the slot with the last handle of the host.
  void Close(std::uint32_t slot);

  // The state of an open slot; the lock must be held to read or change it.
  SyncState& State(std::uint32_t slot);

  // A word that waits sleep on, with the count of its sleepers (so that a change wakes only when
  // someone sleeps). Each slot has one, for waits on that one object; the table has one for every
  // other wait that involves named objects.
  using WakeWord = SharedWakeWord;
  WakeWord TableWord();
  WakeWord SlotWord(std::uint32_t slot);

  // After a change of a slot's state (lock held): bumps both words. After unlocking, pass the result
  // to WakeSleepers.
  struct PendingWake {
    bool table = false;
    bool slot = false;
  };
  PendingWake NoteChange(std::uint32_t slot);
  void WakeSleepers(std::uint32_t slot, PendingWake wake);

  // A mutex slot whose owner (another process or thread) has ended becomes abandoned. Lock held.
  void RefreshOwner(std::uint32_t slot);

  struct Layout;
  // For ForCurrentHost: wraps a mapped table.
  explicit NamedSegment(Layout* layout) : layout_(layout) {}

 private:
  Layout* layout_;
};

}  // namespace winhost::sync
