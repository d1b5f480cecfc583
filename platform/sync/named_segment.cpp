#include "platform/sync/named_segment.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/host.h"
#include "platform/base/no_destructor.h"
#include "platform/base/program_start.h"
#include "platform/sync/futex.h"

namespace winhost::sync {

namespace {

constexpr std::uint64_t kMagic = 0x73746a624f6d614eull;  // "NamObjts"
constexpr std::uint32_t kVersion = 2;
constexpr char kSegmentFile[] = "sync/named-objects";

struct ProcessRef {
  std::uint32_t pid;
  std::uint32_t handles;
  std::uint64_t start_time;
};
static_assert(sizeof(ProcessRef) == 16);

struct Slot {
  std::uint32_t in_use;  // 1 when the slot holds an object; anything else is free
  std::uint32_t name_length;
  std::atomic<std::uint32_t> generation;  // bumped at every change of the object
  std::atomic<std::uint32_t> sleepers;    // waits asleep on `generation`
  char16_t name[kMaxObjectNameLength];
  SyncState state;
  ProcessRef refs[kMaxProcessesPerObject];
};
static_assert(offsetof(Slot, generation) == 8);
static_assert(offsetof(Slot, name) == 16);
static_assert(offsetof(Slot, state) == 536);
static_assert(offsetof(Slot, refs) == 584);
static_assert(sizeof(Slot) == 1096);

constexpr std::uint32_t kHeaderSize = 128;

}  // namespace

// The file's layout. Only processes of one build share it (it holds a pthread mutex); the header's
// magic, version, slot count and size must match before anything else is read.
struct NamedSegment::Layout {
  std::uint64_t magic;
  std::uint32_t version;
  std::uint32_t slot_count;
  std::uint64_t size;
  std::atomic<std::uint32_t> generation;
  std::atomic<std::uint32_t> sleepers;
  pthread_mutex_t lock;
  unsigned char reserved[kHeaderSize - 32 - sizeof(pthread_mutex_t)];
  Slot slots[kNamedSlotCount];
};

namespace {

using Layout = NamedSegment::Layout;
static_assert(offsetof(Layout, generation) == 24);
static_assert(offsetof(Layout, lock) == 32);
static_assert(offsetof(Layout, slots) == kHeaderSize);
static_assert(sizeof(Layout) == kHeaderSize + std::size_t{kNamedSlotCount} * sizeof(Slot));

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  void Release() { fd_ = -1; }

 private:
  int fd_;
};

bool InitialiseLayout(Layout* layout) {
  std::construct_at(&layout->generation, 0u);
  std::construct_at(&layout->sleepers, 0u);
  for (Slot& slot : layout->slots) {
    std::construct_at(&slot.generation, 0u);
    std::construct_at(&slot.sleepers, 0u);
  }
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  const bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                  pthread_mutex_init(&layout->lock, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  if (!ok) return false;
  layout->version = kVersion;
  layout->slot_count = kNamedSlotCount;
  layout->size = sizeof(Layout);
  __atomic_store_n(&layout->magic, kMagic, __ATOMIC_RELEASE);
  return true;
}

void Complain(const std::string& path, const char* what) {
  std::fprintf(stderr, "%s: named objects: %s: %s\n", winhost::ProgramName(), path.c_str(), what);
}

// Takes an open-file-description lock on the whole file (shared or exclusive); converting one kind to
// the other is atomic, unlike flock.
bool LockFile(int fd, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0;
}

// Maps the table. Every process that maps it holds a shared lock on the file for as long as it runs
// (the descriptor is never closed), so a process that gets the lock exclusively is alone: it builds
// the table afresh, whatever the file held (objects of ended processes, a half-built table, another
// build's layout), then turns its lock into a shared one. Any other process waits for a shared lock
// and checks that the table is one it can use.
Layout* MapLayout(const std::string& path, DWORD* error) {
  FileDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    Complain(path, std::strerror(errno));
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  const bool alone = LockFile(fd.get(), F_WRLCK, false);
  if (!alone && !LockFile(fd.get(), F_RDLCK, true)) {
    Complain(path, std::strerror(errno));
    *error = ERROR_GEN_FAILURE;
    return nullptr;
  }
  if (alone) {
    // Exactly the table's size, allocated rather than sparse: a full disk fails here, not with
    // SIGBUS at the first touch.
    if (ftruncate(fd.get(), sizeof(Layout)) != 0 || posix_fallocate(fd.get(), 0, sizeof(Layout)) != 0) {
      Complain(path, "no space for the table");
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
  } else {
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) != sizeof(Layout)) {
      Complain(path, "in use by processes of another build");
      *error = ERROR_INVALID_DATA;
      return nullptr;
    }
  }
  void* address = mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (address == MAP_FAILED) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  auto* layout = static_cast<Layout*>(address);
  if (alone) {
    std::memset(address, 0, sizeof(Layout));
    const bool built = InitialiseLayout(layout);
    if (!built || !LockFile(fd.get(), F_RDLCK, true)) {
      munmap(address, sizeof(Layout));
      *error = ERROR_GEN_FAILURE;
      return nullptr;
    }
  } else if (__atomic_load_n(&layout->magic, __ATOMIC_ACQUIRE) != kMagic || layout->version != kVersion ||
             layout->slot_count != kNamedSlotCount || layout->size != sizeof(Layout)) {
    Complain(path, "in use by processes of another build");
    munmap(address, sizeof(Layout));
    *error = ERROR_INVALID_DATA;
    return nullptr;
  }
  // The descriptor, and with it the shared lock, stays open for the life of the process.
  fd.Release();
  return layout;
}

bool SlotMatches(const Slot& slot, std::u16string_view key) {
  return slot.in_use == 1 && slot.name_length == key.size() && slot.name_length <= kMaxObjectNameLength &&
         std::memcmp(slot.name, key.data(), key.size() * sizeof(char16_t)) == 0;
}

std::uint64_t HandleCount(const Slot& slot) {
  std::uint64_t total = 0;
  for (const ProcessRef& ref : slot.refs)
    total += ref.handles;
  return total;
}

// Drops the handles of processes that have ended.
void PruneDead(Slot& slot, const ProcessIdentity& self) {
  for (ProcessRef& ref : slot.refs) {
    if (ref.pid == 0 && ref.handles == 0) continue;
    if (ref.pid == self.pid && ref.start_time == self.start_time) continue;
    if (ref.pid == 0 || !IsProcessAlive({ref.pid, ref.start_time})) ref = ProcessRef{};
  }
}

void FreeSlot(Slot& slot) {
  slot.in_use = 0;
  slot.name_length = 0;
  slot.state = SyncState{};
  for (ProcessRef& ref : slot.refs)
    ref = ProcessRef{};
}

bool AddHandle(Slot& slot, const ProcessIdentity& self) {
  ProcessRef* empty = nullptr;
  for (ProcessRef& ref : slot.refs) {
    if (ref.pid == self.pid && ref.start_time == self.start_time && ref.handles != 0) {
      ++ref.handles;
      return true;
    }
    if (ref.handles == 0 && empty == nullptr) empty = &ref;
  }
  if (empty == nullptr) {
    PruneDead(slot, self);
    for (ProcessRef& ref : slot.refs) {
      if (ref.handles == 0) {
        empty = &ref;
        break;
      }
    }
  }
  if (empty == nullptr) return false;
  *empty = ProcessRef{self.pid, 1, self.start_time};
  return true;
}

}  // namespace

DWORD ObjectNameKey(std::u16string_view name, std::u16string* key) {
  for (std::u16string_view prefix : {std::u16string_view(u"Global\\"), std::u16string_view(u"Local\\")}) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  if (name.empty() || name.size() > kMaxObjectNameLength) return ERROR_INVALID_NAME;
  if (name.find(u'\\') != std::u16string_view::npos) return ERROR_PATH_NOT_FOUND;
  key->assign(name);
  return ERROR_SUCCESS;
}

NamedSegment* NamedSegment::ForCurrentHost(DWORD* error) {
  *error = ERROR_SUCCESS;
  static NoDestructor<std::mutex> mutex;
  static NoDestructor<std::map<std::string, std::unique_ptr<NamedSegment>>> segments;
  const std::string root = HostRoot();
  std::lock_guard lock(*mutex);
  auto it = segments->find(root);
  if (it != segments->end()) return it->second.get();
  Layout* layout = MapLayout(HostPath(kSegmentFile), error);
  if (layout == nullptr) return nullptr;
  auto segment = std::make_unique<NamedSegment>(layout);
  NamedSegment* result = segment.get();
  segments->emplace(root, std::move(segment));
  return result;
}

void NamedSegment::LockTable() {
  const int result = pthread_mutex_lock(&layout_->lock);
  if (result == EOWNERDEAD) {
    // A process died holding the lock. Every change under it leaves the table usable, so carry on.
    pthread_mutex_consistent(&layout_->lock);
  } else if (result != 0) {
    std::fprintf(stderr, "%s: named objects: the table's lock is unusable (%d)\n", winhost::ProgramName(),
                 result);
    std::abort();
  }
}

void NamedSegment::UnlockTable() {
  pthread_mutex_unlock(&layout_->lock);
}

NamedSegment::OpenResult NamedSegment::Open(std::u16string_view key, SyncKind kind, const SyncState& initial,
                                            bool open_only) {
  OpenResult result;
  if (key.empty() || key.size() > kMaxObjectNameLength) {
    result.error = ERROR_INVALID_NAME;
    return result;
  }
  const ProcessIdentity self = SelfIdentity();
  Lock lock(this);
  Slot* found = nullptr;
  for (Slot& slot : layout_->slots) {
    if (SlotMatches(slot, key)) {
      found = &slot;
      break;
    }
  }
  if (found != nullptr) {
    // Handles of ended processes don't keep an object alive.
    PruneDead(*found, self);
    if (HandleCount(*found) == 0) {
      FreeSlot(*found);
      found = nullptr;
    }
  }
  if (found != nullptr) {
    if (found->state.kind != static_cast<std::uint32_t>(kind)) {
      result.error = ERROR_INVALID_HANDLE;
      return result;
    }
    if (!AddHandle(*found, self)) {
      result.error = ERROR_NOT_ENOUGH_MEMORY;
      return result;
    }
    result.slot = static_cast<std::uint32_t>(found - layout_->slots);
    result.existed = true;
    return result;
  }
  if (open_only) {
    result.error = ERROR_FILE_NOT_FOUND;
    return result;
  }
  Slot* free_slot = nullptr;
  for (int pass = 0; pass < 2 && free_slot == nullptr; ++pass) {
    if (pass == 1) {
      // The table is full: reclaim the objects whose every holder has ended.
      for (Slot& slot : layout_->slots) {
        if (slot.in_use != 1) continue;
        PruneDead(slot, self);
        if (HandleCount(slot) == 0) FreeSlot(slot);
      }
    }
    for (Slot& slot : layout_->slots) {
      if (slot.in_use != 1) {
        free_slot = &slot;
        break;
      }
    }
  }
  if (free_slot == nullptr) {
    result.error = ERROR_NOT_ENOUGH_MEMORY;
    return result;
  }
  FreeSlot(*free_slot);
  std::memcpy(free_slot->name, key.data(), key.size() * sizeof(char16_t));
  free_slot->name_length = static_cast<std::uint32_t>(key.size());
  free_slot->state = initial;
  free_slot->refs[0] = ProcessRef{self.pid, 1, self.start_time};
  free_slot->in_use = 1;
  result.slot = static_cast<std::uint32_t>(free_slot - layout_->slots);
  return result;
}

void NamedSegment::Close(std::uint32_t slot_index) {
  if (slot_index >= kNamedSlotCount) return;
  const ProcessIdentity self = SelfIdentity();
  Lock lock(this);
  Slot& slot = layout_->slots[slot_index];
  if (slot.in_use != 1) return;
  for (ProcessRef& ref : slot.refs) {
    if (ref.pid == self.pid && ref.start_time == self.start_time && ref.handles != 0) {
      if (--ref.handles == 0) ref = ProcessRef{};
      break;
    }
  }
  if (HandleCount(slot) == 0) FreeSlot(slot);
}

SyncState& NamedSegment::State(std::uint32_t slot) {
  return layout_->slots[slot % kNamedSlotCount].state;
}

NamedSegment::WakeWord NamedSegment::TableWord() {
  return {&layout_->generation, &layout_->sleepers};
}

NamedSegment::WakeWord NamedSegment::SlotWord(std::uint32_t slot) {
  Slot& entry = layout_->slots[slot % kNamedSlotCount];
  return {&entry.generation, &entry.sleepers};
}

NamedSegment::PendingWake NamedSegment::NoteChange(std::uint32_t slot) {
  Slot& entry = layout_->slots[slot % kNamedSlotCount];
  layout_->generation.fetch_add(1);
  entry.generation.fetch_add(1);
  return {layout_->sleepers.load() != 0, entry.sleepers.load() != 0};
}

void NamedSegment::WakeSleepers(std::uint32_t slot, PendingWake wake) {
  if (wake.table) FutexWakeAll(&layout_->generation, true);
  if (wake.slot) FutexWakeAll(&layout_->slots[slot % kNamedSlotCount].generation, true);
}

void NamedSegment::RefreshOwner(std::uint32_t slot) {
  SyncState& state = State(slot);
  if (state.kind != static_cast<std::uint32_t>(SyncKind::kMutex) || state.owner_tid == 0) return;
  const ProcessIdentity self = SelfIdentity();
  // This process's threads tell their mutexes when they end (a process that once had our pid didn't).
  if (state.owner_pid == self.pid && state.owner_start_time == self.start_time) return;
  const bool alive = IsProcessAlive({state.owner_pid, state.owner_start_time}) &&
                     IsThreadAlive(state.owner_pid, state.owner_tid);
  if (!alive) AbandonOwner(state);
}

}  // namespace winhost::sync
