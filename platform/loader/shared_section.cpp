/*
 * Backs each section with a file under the host root, mapped shared, and uses flock on that file
 * to tell whether other mappers exist. Each mapping keeps a shared lock, and a try for the
 * exclusive lock succeeds only when nobody else has one. A separate guard file makes the steps of
 * mapping and unmapping one unit between processes. Section objects register in a process-wide
 * list with the module that declares them, which is how the loader's map and unmap calls find
 * them. Within a process a mutex per section guards its state, and Data() skips it once the
 * pointer is published.
 */
#include "platform/loader/shared_section.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "platform/base/host.h"
#include "platform/base/program_start.h"

namespace winhost {
namespace {

constexpr char kFolder[] = "sections";
constexpr char kGuardSuffix[] = ".lock";

// A null text becomes an empty one. The cast to unsigned char is needed because tolower is
// undefined for negative values.
std::string Lower(const char* text) {
  std::string out(text != nullptr ? text : "");
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Every section object of the process, for the loader to find a module's sections.
struct SectionList {
  std::mutex mutex;
  std::vector<SharedSection*> sections;
};

// Built at the first call, so sections at namespace scope can register in whatever order the
// static objects are constructed.
SectionList& Sections() {
  alignas(SectionList) static unsigned char storage[sizeof(SectionList)];
  static SectionList* list = ::new (storage) SectionList();  // never destroyed: sections outlive statics
  return *list;
}

// The link map of the module that holds `address` (the program's for code linked into it).
void* ModuleOf(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return nullptr;
  return map;
}

// Turns a dlopen handle into its link map, the same pointer that ModuleOf yields for an address,
// so the two can be compared.
void* ModuleOfHandle(void* handle) {
  link_map* map = nullptr;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
  return map;
}

// Holds the guard lock of a section file (serialises the map and unmap steps of every process).
class GuardLock {
 public:
  // The guard is a file of its own because the lock on the section file already serves to count
  // the mappers.
  explicit GuardLock(const std::string& path) {
    fd_ = ::open((path + kGuardSuffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~GuardLock() {
    if (fd_ >= 0) ::close(fd_);  // drops the lock
  }
  GuardLock(const GuardLock&) = delete;
  GuardLock& operator=(const GuardLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Overwrites the file without changing its size, so pages mapped elsewhere stay valid. A file of
// 150000 bytes takes writes of 65536, 65536 and 18928 when none is cut short.
bool ZeroFile(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  static const std::vector<char> zeros(65536, 0);
  off_t offset = 0;
  while (offset < info.st_size) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(info.st_size - offset, 65536));
    const ssize_t written = ::pwrite(fd, zeros.data(), chunk, offset);
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes would make no progress and repeat for ever, so it counts as a failure.
    if (written <= 0) return false;
    offset += written;
  }
  return true;
}

}  // namespace

// A size of 0 becomes 1, as mmap refuses an empty mapping. The module is found from the object's
// own address, which works for objects at namespace scope; one on the stack belongs to no module
// and is mapped at first use.
SharedSection::SharedSection(const char* library, const char* section, std::size_t size)
    : library_(Lower(library)),
      section_(Lower(section)),
      size_(size == 0 ? 1 : size),
      module_(ModuleOf(this)) {
  SectionList& list = Sections();
  std::lock_guard lock(list.mutex);
  list.sections.push_back(this);
}

SharedSection::~SharedSection() {
  {
    SectionList& list = Sections();
    std::lock_guard lock(list.mutex);
    // Leaves the list before unmapping, so a later lookup cannot return this object. The list
    // mutex is released before Unmap takes the section's own.
    std::erase(list.sections, this);
  }
  Unmap();
}

std::string SharedSection::FilePath() const {
  return HostPath(std::string(kFolder) + "/" + library_ + "." + section_);
}

BYTE* SharedSection::Data() {
  // The acquire pairs with the release store in MapLocked: a thread that sees the pointer also
  // sees the finished mapping.
  if (BYTE* data = data_.load(std::memory_order_acquire); data != nullptr) return data;
  std::lock_guard lock(mutex_);
  MapLocked();
  return data_.load(std::memory_order_relaxed);
}

bool SharedSection::IsShared() {
  // Maps first, since fd_ says nothing before that. Data() has released the mutex when it returns,
  // and it cannot be locked twice by one thread.
  Data();
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

void SharedSection::Map() {
  std::lock_guard lock(mutex_);
  MapLocked();
}

void SharedSection::Unmap() {
  std::lock_guard lock(mutex_);
  UnmapLocked();
}

void SharedSection::MapLocked() {
  // The caller holds mutex_. A thread that waited in Data() while another one mapped the section
  // stops here.
  if (data_.load(std::memory_order_relaxed) != nullptr) return;
  const std::string path = FilePath();
  const char* failed = nullptr;
  int fd = -1;
  void* data = MAP_FAILED;
  {
    // Held until the shared lock is taken and the file is mapped. Going from the exclusive to the
    // shared lock is not atomic, and without the guard another process could slip in and clear a
    // file that is already in use.
    GuardLock guard(path);
    if (!guard.Held()) {
      failed = "its lock file cannot be opened";
    } else if ((fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) < 0) {
      failed = "its file cannot be opened";
    } else {
      // No other mapper holds the file: what it holds is left from before, and a section starts zero.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ftruncate(fd, 0) != 0)
        failed = "its file cannot be cleared";
      struct stat info {};
      if (failed == nullptr && ::flock(fd, LOCK_SH) != 0) failed = "its file cannot be locked";
      // The file only grows here. If one mapper uses 64 bytes and another asks for 10, it stays at
      // 64, so no mapped page loses its backing.
      if (failed == nullptr && (::fstat(fd, &info) != 0 || (static_cast<std::size_t>(info.st_size) < size_ &&
                                                            ::ftruncate(fd, static_cast<off_t>(size_)) != 0)))
        failed = "its file cannot be sized";
      if (failed == nullptr) {
        data = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) failed = "its file cannot be mapped";
      }
    }
  }
  if (failed != nullptr) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    fd = -1;
    std::fprintf(stderr, "%s: the shared section %s.%s is private to this process: %s (%s)\n",
                 winhost::ProgramName(), library_.c_str(), section_.c_str(), failed, std::strerror(error));
    // Anonymous memory starts zeroed, like a fresh section. With fd_ at -1, IsShared() answers
    // false and UnmapLocked leaves the file alone.
    data = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
  }
  fd_ = fd;
  mapped_size_ = size_;
  // Stored last, because readers without the mutex take a non-null pointer as the sign that all is
  // ready.
  data_.store(static_cast<BYTE*>(data), std::memory_order_release);
}

void SharedSection::UnmapLocked() {
  BYTE* data = data_.load(std::memory_order_relaxed);
  if (data == nullptr) return;
  // From here on, pointers that Data() returned earlier must not be used.
  data_.store(nullptr, std::memory_order_release);
  ::munmap(data, mapped_size_);
  if (fd_ >= 0) {
    // Keeps another process from mapping the file between the test for other mappers and the
    // truncation.
    GuardLock guard(FilePath());
    // The last mapper leaves the file empty: a section is zero while no process maps it.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 && ::ftruncate(fd_, 0) != 0) {
      std::fprintf(stderr, "%s: the shared section %s.%s could not be cleared (%s)\n", winhost::ProgramName(),
                   library_.c_str(), section_.c_str(), std::strerror(errno));
    }
    ::close(fd_);
    fd_ = -1;
  }
}

// Returns a copy, so the list mutex is free again before the callers lock single sections. A
// handle without a link map gives an empty list.
std::vector<SharedSection*> SharedSection::OfModule(void* handle) {
  std::vector<SharedSection*> found;
  void* module = ModuleOfHandle(handle);
  if (module == nullptr) return found;
  SectionList& list = Sections();
  std::lock_guard lock(list.mutex);
  for (SharedSection* section : list.sections)
    if (section->module_ == module) found.push_back(section);
  return found;
}

void MapSectionsOfModule(void* handle) {
  for (SharedSection* section : SharedSection::OfModule(handle))
    section->Map();
}

void UnmapSectionsOfModule(void* handle) {
  for (SharedSection* section : SharedSection::OfModule(handle))
    section->Unmap();
}

bool ClearSharedSections() {
  namespace fs = std::filesystem;
  // The added "/." lets parent_path() give back the sections folder itself.
  const std::string folder = HostPath(std::string(kFolder) + "/.");
  std::error_code error;
  fs::directory_iterator it(fs::path(folder).parent_path(), error);
  if (error) return false;
  bool all = true;
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    // sizeof counts the terminator, hence the minus 1: ".lock" compares 5 characters. Guard files
    // hold no section bytes and are skipped.
    if (name.size() >= sizeof kGuardSuffix - 1 &&
        name.compare(name.size() - (sizeof kGuardSuffix - 1), std::string::npos, kGuardSuffix) == 0)
      continue;
    std::error_code status_error;
    if (!entry.is_regular_file(status_error)) continue;
    GuardLock guard(entry.path().string());
    const int fd = ::open(entry.path().c_str(), O_WRONLY | O_CLOEXEC);
    // A file that fails makes the result false, but the remaining ones are still cleared.
    if (fd < 0 || !ZeroFile(fd)) all = false;
    if (fd >= 0) ::close(fd);
  }
  return all;
}

}  // namespace winhost
