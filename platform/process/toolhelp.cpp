// Process snapshots of the running services (toolhelp.h).
#include "platform/process/toolhelp.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/process/process.h"
#include "platform/service/service_db.h"

namespace winhost::process {
namespace {

struct SnapshotEntry {
  // Stays 0 for a running service that has no id on record and no process with the same file name.
  DWORD pid = 0;
  std::u16string exe;
};

// The entries are fixed when the snapshot is made; only the cursor moves, under the mutex. There
// is one cursor for each snapshot, so two loops over the same handle would share it.
class Snapshot final : public KernelObject {
 public:
  explicit Snapshot(std::vector<SnapshotEntry> entries) : entries_(std::move(entries)) {}
  const char* Kind() const override { return "snapshot"; }

  // The entry at the cursor (reset first for Process32First); false at the end.
  bool Next(bool first, SnapshotEntry* entry) {
    std::lock_guard lock(mutex_);
    if (first) cursor_ = 0;
    // The cursor stays at the end, so further calls keep failing until one starts over with
    // `first`.
    if (cursor_ >= entries_.size()) return false;
    *entry = entries_[cursor_++];
    return true;
  }

 private:
  const std::vector<SnapshotEntry> entries_;
  std::mutex mutex_;
  std::size_t cursor_ = 0;
};

// Folds ASCII letters only; É and é stay different.
char16_t FoldChar(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return FoldChar(x) == FoldChar(y);
         });
}

// The file name of the program an image path runs: the quoted part, or up to the first ".exe" that ends a
// word, or the first word; then its last path component.
std::u16string ImageFileName(const std::u16string& image_path) {
  std::u16string program;
  if (!image_path.empty() && image_path[0] == u'"') {
    const std::size_t close = image_path.find(u'"', 1);
    // Without a closing quote the rest of the string is taken. The length is close - 1 because the
    // text starts at 1, after the opening quote.
    program = image_path.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1);
  } else {
    // Folding keeps the length, so a position found in the copy also holds in the original, from
    // which the name is cut with its case kept.
    std::u16string folded;
    for (char16_t c : image_path)
      folded += FoldChar(c);
    std::size_t end = std::u16string::npos;
    for (std::size_t at = folded.find(u".exe"); at != std::u16string::npos;
         at = folded.find(u".exe", at + 1)) {
      const std::size_t after = at + 4;
      // In "C:\a.exe.d\b.exe -x" the first ".exe" is followed by a dot, so the search goes on to
      // the second and the name is "b.exe".
      if (after == folded.size() || folded[after] == u' ' || folded[after] == u'\t') {
        end = after;
        break;
      }
    }
    // With no blank either, `end` stays npos and the whole path is taken.
    if (end == std::u16string::npos) end = image_path.find_first_of(u" \t");
    program = image_path.substr(0, end);
  }
  const std::size_t cut = program.find_last_of(u"\\/");
  return cut == std::u16string::npos ? program : program.substr(cut + 1);
}

std::vector<SnapshotEntry> RunningServiceProcesses() {
  std::vector<SnapshotEntry> entries;
  entries.push_back(SnapshotEntry{kIdleProcessId, u"[System Process]"});
  std::vector<Process> machine;
  bool machine_read = false;
  for (const std::u16string& name : service::ListServiceNames()) {
    service::ServiceConfig config;
    // A service whose configuration can't be read is left out; the snapshot is still made.
    if (service::ReadServiceConfig(name, &config) != ERROR_SUCCESS) continue;
    if ((config.type & SERVICE_WIN32) == 0) continue;
    const service::RunState state = service::CurrentRunState(config);
    if (state.status.dwCurrentState == SERVICE_STOPPED) continue;
    SnapshotEntry entry{state.pid, ImageFileName(config.image_path)};
    if (entry.exe.empty()) continue;
    // A running service without an id borrows that of the first listed process with the same file
    // name, so two services with one image get the same id.
    if (entry.pid == 0) {
      if (!machine_read) {
        // Read at most once, and only if needed, so that all services are matched against the same
        // list.
        machine = CurrentProcesses();
        machine_read = true;
      }
      for (const Process& p : machine) {
        if (EqualNoCase(ImageFileName(Utf8ToWide(p.image)), entry.exe)) {
          entry.pid = p.pid;
          break;
        }
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL Fill(HANDLE snapshot, LPPROCESSENTRY32W entry, bool first) {
  auto object = LookupHandleAs<Snapshot>(snapshot);
  if (object == nullptr) return Fail(ERROR_INVALID_HANDLE);
  // Checked before Next, so a refused entry doesn't use up a place in the list.
  if (entry == nullptr || entry->dwSize < sizeof(PROCESSENTRY32W)) return Fail(ERROR_BAD_LENGTH);
  SnapshotEntry next;
  if (!object->Next(first, &next)) return Fail(ERROR_NO_MORE_FILES);
  // Kept across the clearing below, since the caller passes the same entry to the next call and
  // its size is checked again.
  const DWORD size = entry->dwSize;
  *entry = PROCESSENTRY32W{};
  entry->dwSize = size;
  entry->cntThreads = 1;
  entry->th32ProcessID = next.pid;
  // Longer names are cut to leave room for the NUL.
  const std::size_t length = std::min<std::size_t>(next.exe.size(), MAX_PATH - 1);
  std::copy_n(next.exe.begin(), length, entry->szExeFile);
  entry->szExeFile[length] = u'\0';
  return TRUE;
}

}  // namespace
}  // namespace winhost::process

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  // The process flag must be set and no other: 0 fails the first test, and the process flag
  // combined with another fails the second.
  if ((flags & TH32CS_SNAPPROCESS) == 0 || (flags & ~TH32CS_SNAPPROCESS) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The services are read now, so later starts and stops don't show in this snapshot.
  return winhost::InsertHandle(
      std::make_shared<winhost::process::Snapshot>(winhost::process::RunningServiceProcesses()));
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return winhost::process::Fill(snapshot, entry, true);
}

BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return winhost::process::Fill(snapshot, entry, false);
}
