// A library's shared data section: bytes that every process of the host which loads the library sees
// alike, as a data section with the shared attribute is on Windows.
//
// The section is the file sections/<library>.<section> under the host root (mode 0600), mapped by each
// process that holds it. It is all zero while no process maps it: a mapper holds a shared lock on the
// file for as long as it maps it, so the first mapper (no other lock held) clears it, and the last one
// to leave truncates it. A process that ends without unmapping drops its lock with it, so the count
// of mappers is never left behind. `winhost reboot` clears every section (ClearSharedSections).
//
// A library declares its section at namespace scope:
//
//   winhost::SharedSection g_hostdata("dunmore", "hostdata", 287);
//
// When the library is loaded through LoadLibrary, the loader maps its sections before the library's
// entry sees the attach and unmaps them after the detach of the last FreeLibrary. A program that links
// the library's code instead maps the section at its first use and keeps it until the process ends
// (or ResetForTesting). A section that cannot be shared (the host root is not writable) becomes
// memory of the process alone, with a message on stderr: the library works, unshared.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace winhost {

// The loader's calls: map every declared section of a newly loaded module (`handle` from dlopen), and
// unmap them before the module goes.
void MapSectionsOfModule(void* handle);
void UnmapSectionsOfModule(void* handle);

class SharedSection {
 public:
  // `library` and `section` name the file; both are taken in lower case.
  SharedSection(const char* library, const char* section, std::size_t size);
  ~SharedSection();
  SharedSection(const SharedSection&) = delete;
  SharedSection& operator=(const SharedSection&) = delete;

  // The section's bytes (`size` of them, page-aligned), mapped at the first call when the loader has not
  // mapped them. Never null.
  BYTE* Data();
  std::size_t Size() const { return size_; }
  // Whether the bytes are shared with the host's other processes (false for the private fallback).
  bool IsShared();

  // Maps the section now (the loader, at a load); nothing when it is mapped already.
  void Map();
  // Unmaps the section (the loader, at the last unload); the next Data() maps it again.
  void Unmap();
  // For tests that change the host root: the next Data() maps the section under the current one.
  void ResetForTesting() { Unmap(); }

  // The section's file under the current host root.
  std::string FilePath() const;

 private:
  friend void MapSectionsOfModule(void* handle);
  friend void UnmapSectionsOfModule(void* handle);
  // The sections that the code of the module `handle` (from dlopen) declares.
  static std::vector<SharedSection*> OfModule(void* handle);
  void MapLocked();
  void UnmapLocked();

  std::string library_;
  std::string section_;
  std::size_t size_;
  void* module_ = nullptr;  // the module (link map) whose code declares the section
  std::mutex mutex_;
  std::atomic<BYTE*> data_{nullptr};
  std::size_t mapped_size_ = 0;
  int fd_ = -1;  // the section file, holding this process's shared lock; -1 for private memory
};

// Clears every section of the host (a new boot): each section file is zeroed in place, so that a process
// still mapping one reads zeros and never a vanished page. False when the folder could not be read.
bool ClearSharedSections();

}  // namespace winhost
