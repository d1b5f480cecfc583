/*
 * LayDescriptionFiles walks the description's drives folder, turns each file into its Windows
 * path, and copies those that are neither hidden nor already on the host. It resolves targets
 * through DrivePath, which in turn calls LayDescriptionFiles, so the two are mutually recursive
 * and a key recorded before the copying stops the loop. HideDescriptionFile adds to the stored
 * list that a later pass reads. Hidden names and file times are both looked up by the lower-case
 * Windows path.
 */
#include "platform/files/drive_overlay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "platform/base/host.h"
#include "platform/base/no_case.h"
#include "platform/base/no_destructor.h"
#include "platform/files/drive_files.h"
#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"

namespace winhost::files {
namespace {

namespace fs = std::filesystem;

// The host's list of hidden description files: lower-case drive paths.
constexpr char kHiddenState[] = "drives_hidden.json";

// Only A to Z change; other bytes stay as they are. Whatever is stored in or looked up from the
// hidden list or the time map must pass through here, or the keys will not meet.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// "C:\a\b" of a description file "c/a/b" (relative to its drives folder).
std::string WindowsPathOf(const fs::path& relative) {
  // The first part becomes the drive and each later one gets a backslash before it:
  // "c/Windows/x.sys" grows from "C:" to "C:\Windows" to "C:\Windows\x.sys".
  std::string out;
  bool first = true;
  for (const fs::path& part : relative) {
    if (first) {
      const std::string letter = part.string();
      out = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])))) + ":";
      first = false;
    } else {
      out += "\\" + part.string();
    }
  }
  return out;
}

// A UTC time "YYYY-MM-DDThh:mm:ssZ"; false when the text is not one.
bool ParseUtc(const std::string& text, std::time_t* out) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char zone = 0;
  int used = 0;
  // %n stores the characters read so far and is not counted in the result, so a full match returns
  // 7. Comparing it with the size rejects trailing text: "2023-08-14T09:12:00Z" must use all 20
  // characters.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &year, &month, &day, &hour, &minute, &second,
                  &zone, &used) != 7 ||
      zone != 'Z' || static_cast<std::size_t>(used) != text.size() || year < 1970 || month < 1 ||
      month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return false;
  std::tm parts{};
  // tm counts years from 1900 and months from 0, so 2023-08 becomes 123 and 7. timegm reads the
  // parts as UTC, whatever the local time zone.
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  *out = ::timegm(&parts);
  return true;
}

bool IsDriveName(const std::string& text) {
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         text[2] == '\\';
}

std::set<std::string> HiddenFiles() {
  std::set<std::string> hidden;
  const nlohmann::json state = ReadHostState(kHiddenState);
  if (state.is_array())
    for (const nlohmann::json& entry : state)
      if (entry.is_string()) hidden.insert(entry.get<std::string>());
  return hidden;
}

// The description's drives folder, or "" when it has none.
std::string DescriptionDrives() {
  const fs::path drives = fs::path(MachineDir()) / "drives";
  std::error_code error;
  return fs::is_directory(drives, error) ? drives.string() : std::string();
}

// Copies one file to its place, never over a file that is there: through a temporary file that is
// linked to the final name, which fails when another process was first.
void CopyInto(const fs::path& source, const std::string& target, const std::time_t* written) {
  std::error_code error;
  fs::create_directories(fs::path(target).parent_path(), error);
  // The temporary file lies beside the target because a hard link cannot cross file systems, and
  // the process id keeps two processes from writing the same one.
  const std::string temporary = target + ".lay." + std::to_string(::getpid());
  if (!fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error)) return;
  struct stat info {};
  // UTIME_OMIT leaves a time unchanged: the access time is not set here, and the write time is set
  // only when one is known.
  timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  if (written != nullptr) {
    times[1].tv_sec = *written;
    times[1].tv_nsec = 0;
  } else if (::stat(source.c_str(), &info) == 0) {
    times[1] = info.st_mtim;
  }
  ::utimensat(AT_FDCWD, temporary.c_str(), times, 0);
  ::link(temporary.c_str(), target.c_str());
  ::unlink(temporary.c_str());
}

}  // namespace

std::string ValidateFileTimes(const nlohmann::json& section) {
  if (section.is_null()) return {};
  if (!section.is_object()) return "files: must be an object of drive paths and UTC times";
  // The check stops at the first bad entry, so the message names one path only. A null section is
  // accepted above as having no times.
  for (const auto& [path, time] : section.items()) {
    std::time_t parsed = 0;
    if (!IsDriveName(path)) return "files: \"" + path + "\": not a drive path (C:\\...)";
    if (!time.is_string() || !ParseUtc(time.get<std::string>(), &parsed))
      return "files: \"" + path + "\": the time must be a text YYYY-MM-DDThh:mm:ssZ";
  }
  return {};
}

void LayDescriptionFiles() {
  // Recursive: the resolutions of the copies come back here.
  static NoDestructor<std::recursive_mutex> mutex;
  static NoDestructor<std::string> laid_for;
  const std::string description = DescriptionDrives();
  const std::string key = HostRoot() + '\n' + description;
  // The lock is held until the copying ends, so another thread asking for a drive path waits here
  // instead of seeing half the files.
  std::lock_guard lock(*mutex);
  // The key is stored before any copying, so the nested calls made through DrivePath return here.
  // A change of host root or description gives another key and a new pass.
  if (*laid_for == key) return;
  *laid_for = key;
  if (description.empty()) return;

  const nlohmann::json& times = MachineSection("files");
  // This has to run before the loop below, which takes each time as a string and does not look at
  // ParseUtc's result.
  CheckSectionOnce(times, "files.json", ValidateFileTimes);
  const std::set<std::string> hidden = HiddenFiles();
  std::map<std::string, std::time_t> written_at;  // by lower-case drive path
  if (times.is_object())
    for (const auto& [path, time] : times.items())
      ParseUtc(time.get<std::string>(), &written_at[Lower(path)]);
  std::error_code error;
  // The error code form does not throw on a file system error; the walk ends there and the files
  // already copied stay.
  for (fs::recursive_directory_iterator it(description, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const fs::path relative = it->path().lexically_relative(description);
    const std::string letter = relative.begin()->string();
    // Only files below a one-letter folder belong to a drive: "c/Windows/x.sys" passes, a
    // "notes.txt" at the top is skipped.
    if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) continue;
    const std::string windows = WindowsPathOf(relative);
    if (hidden.count(Lower(windows)) != 0) continue;
    const std::optional<std::string> target = DrivePath(windows);
    // DrivePath matches without case, so a host file "windows/X.SYS" keeps "Windows/x.sys" from
    // being copied. A plain file named "c" gives "C:", for which there is no target.
    if (!target || fs::exists(*target, error)) continue;
    const auto time = written_at.find(Lower(windows));
    // A null time makes CopyInto take over the source file's own write time.
    CopyInto(it->path(), *target, time != written_at.end() ? &time->second : nullptr);
  }
}

bool IsDescriptionFile(const std::string& windows_path) {
  const std::string description = DescriptionDrives();
  if (description.empty() || !IsDriveName(windows_path)) return false;
  std::error_code error;
  // The walk covers the description and not the host's drives, so the answer is the same after the
  // host's copy was changed or deleted.
  for (fs::recursive_directory_iterator it(description, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error) &&
        EqualNoCase(WindowsPathOf(it->path().lexically_relative(description)), windows_path))
      return true;
  }
  return false;
}

bool HideDescriptionFile(const std::string& windows_path) {
  const std::string lower = Lower(windows_path);
  return UpdateHostState(kHiddenState, [&](nlohmann::json& state) {
    // A state that is not a list is replaced by an empty one. A name already listed is not added
    // again, so hiding a file twice leaves one entry. A copy already on the host's drives is not
    // touched here.
    if (!state.is_array()) state = nlohmann::json::array();
    for (const nlohmann::json& entry : state)
      if (entry == lower) return;
    state.push_back(lower);
  });
}

}  // namespace winhost::files
