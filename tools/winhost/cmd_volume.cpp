// winhost volume: lists and changes the host's logical volumes for every process of the host.
//   winhost volume list
//   winhost volume add DRIVE [label=TEXT] [serial=HEX] [fs=NAME] [type=N] [size=BYTES] [free=BYTES]
//                            [guid=GUID] [cluster_size=BYTES] [sector_size=BYTES]
//   winhost volume set DRIVE [the same members]        (size=none: no media; fs=RAW: unformatted)
//   winhost volume remove DRIVE
//   winhost volume fail CALL CODE                       (a volume call fails with CODE; 0 ends it)
// DRIVE is a drive letter, "D:" (or "D", any case), or the folder a volume is mounted in ("C:\data\"). A
// change is checked whole before it is stored: an unknown drive letter or member, or a value of the wrong
// form, changes nothing.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/files/volume_calls.h"
#include "platform/files/volumes.h"
#include "tools/winhost/command.h"

namespace {

using winhost::files::Volume;

constexpr char kUsage[] =
    "usage: winhost volume list\n"
    "       winhost volume add DRIVE [label=TEXT] [serial=HEX] [fs=NAME] [type=N] [size=BYTES|none]\n"
    "                                [free=BYTES|none] [guid=GUID] [cluster_size=BYTES] [sector_size=BYTES]\n"
    "       winhost volume set DRIVE [the same members]\n"
    "       winhost volume remove DRIVE\n"
    "       winhost volume fail CALL CODE\n"
    "\n"
    "  DRIVE   a drive letter, A: to Z:, or a folder of another volume to mount the volume in\n"
    "          (C:\\data\\)\n"
    "  serial  eight hexadecimal digits; type 0 to 6 (2 removable, 3 fixed, 4 network, 5 CD-ROM);\n"
    "          size and free in bytes, none for a drive without media; fs RAW: unformatted;\n"
    "          guid xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx; cluster_size a power-of-two multiple of\n"
    "          sector_size\n"
    "  CALL    GetVolumeNameForVolumeMountPointA, GetVolumeInformationA, GetDiskFreeSpaceA,\n"
    "          GetDiskFreeSpaceExA, GetLogicalDriveStringsA or FindFirstVolumeMountPointA; CODE 0 makes\n"
    "          it work again\n";
// Shared by both error messages in Apply; a member added to its chain belongs here and in kUsage
// too.
constexpr char kMembers[] = "label, serial, fs, type, size, free, guid, cluster_size and sector_size";

// Sets no upper limit beyond 64 bits, because sizes in bytes need the full range; callers with
// narrower fields test the result themselves. The leading minus is refused because strtoull would
// wrap "-1" to 18446744073709551615.
bool Number(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text[0] == '-') return false;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 10);
  return *end == '\0';
}

// "C:" for "C:", "c:", "C" or "c"; nothing for anything else.
std::optional<std::string> DriveName(const std::string& text) {
  // The cast keeps isalpha defined for negative char values, and the 0x80 test drops letters that
  // a locale might add beyond ASCII.
  const bool letter = !text.empty() && std::isalpha(static_cast<unsigned char>(text[0])) != 0 &&
                      static_cast<unsigned char>(text[0]) < 0x80;
  if (!letter || text.size() > 2 || (text.size() == 2 && text[1] != ':')) return std::nullopt;
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])))) + ":";
}

bool Serial(const std::string& text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(),
                                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Applies MEMBER=VALUE arguments from first onward, left to right, so a repeated member takes its
// last value. On false the volume may already hold the earlier changes; the caller must then drop
// its list and store nothing.
bool Apply(Volume& volume, int first, int argc, char** argv) {
  for (int i = first; i < argc; ++i) {
    const char* equals = std::strchr(argv[i], '=');
    if (equals == nullptr) {
      std::fprintf(stderr, "winhost volume: expected MEMBER=VALUE, got '%s'; the members are %s\n", argv[i],
                   kMembers);
      return false;
    }
    // The split is at the first equals sign, so "label=a=b" sets the label to "a=b".
    const std::string key(argv[i], static_cast<std::size_t>(equals - argv[i]));
    const std::string value(equals + 1);
    std::uint64_t number = 0;
    // Each branch tests the member's name and the form of its value together. A known member with
    // a malformed value therefore matches none of the setting branches and reaches the bad-value
    // one: "type=9" fails the limit of 6 and ends there. label, fs and guid take any text here.
    if (key == "label") {
      volume.label = value;
    } else if (key == "serial" && Serial(value)) {
      volume.serial = value;
    } else if (key == "fs") {
      volume.file_system = value;
    } else if (key == "type" && Number(value, number) && number <= 6) {
      volume.type = static_cast<unsigned>(number);
    } else if ((key == "size" || key == "free") && value == "none") {
      (key == "size" ? volume.size : volume.free).reset();
    } else if ((key == "size" || key == "free") && Number(value, number)) {
      (key == "size" ? volume.size : volume.free) = number;
    } else if (key == "guid") {
      // Stored as given; the form of a guid isn't tested in this function.
      volume.guid = value;
    } else if ((key == "cluster_size" || key == "sector_size") && Number(value, number) &&
               number <= 0xFFFFFFFFu) {
      (key == "cluster_size" ? volume.cluster_size : volume.sector_size) = static_cast<std::uint32_t>(number);
    } else if (key == "label" || key == "serial" || key == "fs" || key == "type" || key == "size" ||
               key == "free" || key == "cluster_size" || key == "sector_size") {
      std::fprintf(stderr, "winhost volume: bad value in '%s' (see winhost volume /?)\n", argv[i]);
      return false;
    } else {
      // Only a name that no branch above knows gets here, so the message can list the valid
      // members.
      std::fprintf(stderr, "winhost volume: '%s' is not a member; the members are %s\n", key.c_str(),
                   kMembers);
      return false;
    }
  }
  return true;
}

int Fail(const char* call, const char* code_text) {
  std::uint64_t code = 0;
  // Number allows 64 bits, so the range is tested here to keep the cast to DWORD below from
  // cutting the code short.
  if (!Number(code_text, code) || code > 0xFFFFFFFFu) {
    std::fprintf(stderr, "winhost volume fail: CODE must be a number, not '%s'\n", code_text);
    return 1;
  }
  if (!winhost::files::SetVolumeFailure(call, static_cast<DWORD>(code))) {
    std::fprintf(stderr,
                 "winhost volume fail: '%s' is not a call that can fail; the calls are "
                 "GetVolumeNameForVolumeMountPointA, GetVolumeInformationA, GetDiskFreeSpaceA, "
                 "GetDiskFreeSpaceExA, GetLogicalDriveStringsA and FindFirstVolumeMountPointA\n",
                 call);
    return 1;
  }
  return 0;
}

// Changes follow one path: find the volume DRIVE names, edit a local copy of the list, check all
// of it, then store it. Every error return comes before SetVolumes or from its own failure, so a
// refused command stores nothing. Wrong syntax gives kUsageError, while a well-formed command that
// can't be carried out gives 1.
int RunVolume(int argc, char** argv) {
  if (winhost::tool::AsksForUsage(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Runs before the volumes are loaded, as a simulated failure doesn't touch the list. "fail" with
  // any other argument count isn't in the known verbs below and gets the usage message.
  if (argc == 4 && std::strcmp(argv[1], "fail") == 0) return Fail(argv[2], argv[3]);
  std::vector<Volume> volumes = winhost::files::CurrentVolumes();
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
    // A volume without a drive letter is shown by its mount folder. A size or free value that
    // isn't set prints as "-", which keeps it apart from a real 0.
    for (const Volume& v : volumes) {
      std::printf("%-3s %-12s %-9s %-6s type %u  size %s  free %s\n",
                  v.drive.empty() ? v.mounted_at.c_str() : v.drive.c_str(), v.label.c_str(), v.serial.c_str(),
                  v.file_system.c_str(), v.type, v.size ? std::to_string(*v.size).c_str() : "-",
                  v.free ? std::to_string(*v.free).c_str() : "-");
    }
    return 0;
  }
  const std::string verb = argc >= 2 ? argv[1] : "";
  const bool known = verb == "add" || verb == "set" || verb == "remove";
  // add and set may come with no members at all; remove takes DRIVE and nothing more.
  if (!known || argc < 3 || (verb == "remove" && argc != 3)) {
    std::fprintf(
        stderr,
        "winhost volume: usage: volume list | volume add DRIVE [label=T] [serial=HEX] [fs=NAME] "
        "[type=N] [size=BYTES|none] [free=BYTES|none] [guid=GUID] [cluster_size=BYTES] [sector_size=BYTES] | "
        "volume set DRIVE ... | volume remove DRIVE | volume fail CALL CODE\n");
    return winhost::tool::kUsageError;
  }
  const std::optional<std::string> letter = DriveName(argv[2]);
  // MountFolder is asked only when the text is no drive letter, so "d" becomes "D:" and is never
  // tried as a folder. Past the next check exactly one of letter and folder is set.
  const std::optional<std::string> folder = letter ? std::nullopt : winhost::files::MountFolder(argv[2]);
  if (!letter && !folder) {
    std::fprintf(stderr,
                 "winhost volume %s: '%s' is neither a drive letter (A: to Z:) nor a folder path such as "
                 "C:\\data\\\n",
                 verb.c_str(), argv[2]);
    return 1;
  }
  // The normalized form, used for the search, the new volume and the messages alike.
  const std::string target = letter ? *letter : *folder;
  // Compares only the field that fits the kind of target, drive or mounted_at, without case. end()
  // means no match, which add requires and set and remove refuse.
  auto found = volumes.end();
  for (auto it = volumes.begin(); it != volumes.end(); ++it)
    if (strcasecmp((letter ? it->drive : it->mounted_at).c_str(), target.c_str()) == 0) found = it;
  if (verb == "add") {
    if (found != volumes.end()) {
      std::fprintf(stderr, "winhost volume add: %s exists\n", target.c_str());
      return 1;
    }
    // Built apart from the list and appended only once every member has been accepted. The
    // push_back may invalidate found, which this branch no longer needs.
    Volume volume;
    (letter ? volume.drive : volume.mounted_at) = target;
    if (!Apply(volume, 3, argc, argv)) return 1;
    volumes.push_back(volume);
  } else {
    if (found == volumes.end()) {
      // Names the volumes that are present, in the form DRIVE accepts, so that a mistyped one can
      // be corrected from the message.
      std::string present;
      for (const Volume& v : volumes)
        present += (present.empty() ? "" : ", ") + (v.drive.empty() ? v.mounted_at : v.drive);
      std::fprintf(stderr, "winhost volume %s: no volume %s; the host has %s\n", verb.c_str(), target.c_str(),
                   present.empty() ? "none" : present.c_str());
      return 1;
    }
    if (verb == "remove") {
      volumes.erase(found);
    } else if (!Apply(*found, 3, argc, argv)) {
      return 1;
    }
  }
  // The complete list is converted and checked, not only the volume that changed, so a removal is
  // validated as well as an addition. An empty error string means the list was accepted.
  nlohmann::json list = nlohmann::json::array();
  for (const Volume& volume : volumes)
    list.push_back(winhost::files::VolumeToJson(volume));
  if (std::string error = winhost::files::ValidateVolumes(list); !error.empty()) {
    std::fprintf(stderr, "winhost volume %s: %s\n", verb.c_str(), error.c_str());
    return 1;
  }
  if (!winhost::files::SetVolumes(volumes)) {
    std::fprintf(stderr, "winhost volume %s: the host's state could not be written\n", verb.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

WINHOST_COMMAND(volume, "Lists and changes the host's logical volumes", RunVolume);
