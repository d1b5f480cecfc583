// winhost file: the files of the host's drives, for every process of the host.
//   winhost file list [FOLDER]        every file under FOLDER (default C:\): last-write time (UTC), size,
//                                     drive path, tab-separated, sorted by path
//   winhost file put SOURCE PATH      copies the Linux file SOURCE ("-": standard input) to the drive path
//                                     PATH, making its folders; an existing file is replaced
//   winhost file touch PATH [TIME]    sets the last-write time (now, or YYYY-MM-DDThh:mm:ssZ); an absent
//                                     file is made empty
//   winhost file delete PATH          deletes the file; a file of the machine description is hidden from
//                                     the host for good
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/files/drive_files.h"
#include "platform/files/drive_overlay.h"
#include "platform/files/windows_paths.h"
#include "tools/winhost/command.h"

namespace {

namespace fs = std::filesystem;

// Runs one of four verbs on the Linux file that lies behind a drive path. RunFile picks the verb
// by name and argument count; put, touch and delete then resolve their path through HostFile,
// which refuses folders, while list resolves its folder directly. Put writes a temporary file
// beside the target and renames it, and delete may also record a file as hidden. A verb that fails
// reports through Fail and exits with 1, whereas a malformed command line gives kUsageError.
constexpr char kUsage[] =
    "usage: winhost file list [FOLDER]\n"
    "       winhost file put SOURCE PATH\n"
    "       winhost file touch PATH [TIME]\n"
    "       winhost file delete PATH\n"
    "\n"
    "  FOLDER, PATH  drive paths (C:\\...); FOLDER defaults to C:\\\n"
    "  SOURCE        a file of this machine, or - for standard input\n"
    "  TIME          the last-write time in UTC, YYYY-MM-DDThh:mm:ssZ (default: now)\n"
    "\n"
    "delete hides a file of the machine description from the host for good.\n";

// FILETIME counts 100-nanosecond ticks from 1601. This is its value at the start of 1970, which
// Touch subtracts to reach Unix time.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

// The fixed result of 1 lets a verb report and leave in a single return statement.
int Fail(const char* verb, const std::string& message) {
  std::fprintf(stderr, "winhost file %s: %s\n", verb, message.c_str());
  return 1;
}

// The host file of a drive path (a file name, not a folder).
std::optional<std::string> HostFile(const std::string& path) {
  // The size test comes first so that the three index reads stay in range. The cast is needed
  // because std::isalpha is undefined for negative values, which bytes above 127 are where char is
  // signed.
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                     path[1] == ':' && path[2] == '\\';
  if (!drive || path.back() == '\\') return std::nullopt;
  return winhost::files::DrivePath(path);
}

// A four-digit year gives 20 characters, such as 1970-01-01T00:00:00Z for 0, so the text and its
// terminator fit the buffer.
std::string UtcText(std::time_t time) {
  std::tm parts{};
  ::gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::optional<std::time_t> ParseUtc(const std::string& text) {
  std::tm parts{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  // strptime returns the place where it stopped: null means a mismatch, and anything but the
  // terminator means leftover text, so 2024-01-02T03:04:05Zx is refused.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm takes the parts as UTC; mktime would shift them by the Linux machine's own time zone.
  return ::timegm(&parts);
}

int List(const std::string& folder) {
  const std::optional<std::string> host = winhost::files::DrivePath(folder);
  std::error_code error;
  if (!host || !fs::is_directory(*host, error))
    return Fail("list", "'" + folder + "' is no folder of the drives");
  std::vector<std::pair<std::string, std::string>> lines;  // drive path, line
  // The error_code forms keep the walk from throwing; a plain ++ would throw where a folder can't
  // be read.
  for (fs::recursive_directory_iterator it(*host, error), end; !error && it != end; it.increment(error)) {
    // Folders get no line of their own, but the iterator still descends into them.
    if (!it->is_regular_file(error)) continue;
    struct stat info {};
    // A file that vanishes between the walk and this call is left out and does not fail the
    // listing.
    if (::stat(it->path().c_str(), &info) != 0) continue;
    const std::optional<std::u16string> drive = winhost::files::DrivePathOfHostFile(it->path().string());
    if (!drive) continue;
    std::string name;
    // Each UTF-16 unit from 0x80 up becomes one question mark, so an accented letter gives one and
    // a surrogate pair gives two.
    for (char16_t c : *drive)
      name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    lines.emplace_back(name,
                       UtcText(info.st_mtim.tv_sec) + "\t" + std::to_string(info.st_size) + "\t" + name);
  }
  // The pair's first member is the sort key. Sorting the lines alone would order them by time,
  // with which they begin.
  std::sort(lines.begin(), lines.end());
  for (const auto& line : lines)
    std::printf("%s\n", line.second.c_str());
  return 0;
}

int Put(const std::string& source, const std::string& path) {
  const std::optional<std::string> target = HostFile(path);
  if (!target) return Fail("put", "'" + path + "' is no drive path of a file (C:\\...)");
  std::error_code error;
  fs::create_directories(fs::path(*target).parent_path(), error);
  if (error) return Fail("put", "the folder of '" + path + "' could not be made: " + error.message());
  // The temporary file sits in the target's own folder so that the later rename stays within one
  // file system and replaces the old file in one step.
  const std::string temporary = *target + ".put";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    std::ifstream file;
    if (source != "-") {
      file.open(source, std::ios::binary);
      if (!file) {
        // The temporary file was created before the source was opened, so this early exit has to
        // remove it.
        fs::remove(temporary, error);
        return Fail("put", "'" + source + "' can't be read");
      }
    }
    std::istream& in = source == "-" ? std::cin : file;
    char chunk[65536];
    // The last read usually comes up short and sets the fail state, yet gcount still holds its
    // bytes. A source of 70000 bytes gives one full chunk of 65536 and then 4464 through the
    // second condition.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
      out.write(chunk, in.gcount());
    // Stream errors stick, so this one test after the flush also catches a temporary file that
    // could not be opened and any earlier failed write.
    if (!out.flush()) {
      fs::remove(temporary, error);
      return Fail("put", "'" + path + "' could not be written");
    }
  }
  // The block above has closed the stream by now, so the complete file takes the target's name.
  fs::rename(temporary, *target, error);
  if (error) {
    fs::remove(temporary, error);
    return Fail("put", "'" + path + "' could not be written");
  }
  return 0;
}

int Touch(const std::string& path, const char* time_text) {
  const std::optional<std::string> target = HostFile(path);
  if (!target) return Fail("touch", "'" + path + "' is no drive path of a file (C:\\...)");
  // The first entry is the access time, which UTIME_OMIT leaves as it is; only the second, the
  // last-write time, is set.
  timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
  if (time_text != nullptr) {
    const std::optional<std::time_t> parsed = ParseUtc(time_text);
    if (!parsed) return Fail("touch", std::string("'") + time_text + "' is no time YYYY-MM-DDThh:mm:ssZ");
    times[1].tv_sec = *parsed;
  } else {
    const std::uint64_t now = winhost::clock::NowFileTime() - kUnixEpochAsFileTime;
    // Ten million ticks make a second and the rest becomes nanoseconds: 15000000 ticks give 1
    // second and 500000000 nanoseconds.
    times[1].tv_sec = static_cast<std::time_t>(now / 10000000ull);
    times[1].tv_nsec = static_cast<long>(now % 10000000ull * 100);
  }
  std::error_code error;
  if (!fs::exists(*target, error)) {
    fs::create_directories(fs::path(*target).parent_path(), error);
    // Append mode creates the file without truncating one that has appeared since the check. The
    // stream closes at the end of this block, before the time is set.
    std::ofstream create(*target, std::ios::binary | std::ios::app);
    if (!create) return Fail("touch", "'" + path + "' could not be made");
  }
  if (::utimensat(AT_FDCWD, target->c_str(), times, 0) != 0)
    return Fail("touch", "the time of '" + path + "' could not be set");
  return 0;
}

int Delete(const std::string& path) {
  const std::optional<std::string> target = HostFile(path);
  if (!target) return Fail("delete", "'" + path + "' is no drive path of a file (C:\\...)");
  // A path can be a description file, a file on disk, or both; one of the two is enough to go on.
  const bool described = winhost::files::IsDescriptionFile(path);
  std::error_code error;
  const bool present = fs::is_regular_file(*target, error);
  if (!present && !described) return Fail("delete", "the host has no file '" + path + "'");
  // Hiding comes before removal, so when the state can't be written the file on disk is still
  // untouched.
  if (described && !winhost::files::HideDescriptionFile(path))
    return Fail("delete", "the host's state could not be written");
  if (present && !fs::remove(*target, error)) return Fail("delete", "'" + path + "' could not be deleted");
  return 0;
}

int RunFile(int argc, char** argv) {
  if (winhost::tool::AsksForUsage(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string verb = argc >= 2 ? argv[1] : "";
  // The argument count includes the verb itself, so 2 means a bare list, which covers all of C:\.
  if (verb == "list" && argc <= 3) return List(argc == 3 ? argv[2] : "C:\\");
  if (verb == "put" && argc == 4) return Put(argv[2], argv[3]);
  if (verb == "touch" && (argc == 3 || argc == 4)) return Touch(argv[2], argc == 4 ? argv[3] : nullptr);
  if (verb == "delete" && argc == 3) return Delete(argv[2]);
  std::fprintf(stderr,
               "winhost file: usage: file list [FOLDER] | file put SOURCE PATH | file touch PATH [TIME] | "
               "file delete PATH\n");
  return winhost::tool::kUsageError;
}

}  // namespace

WINHOST_COMMAND(file, "Lists, puts, touches and deletes the files of the host's drives", RunFile);
