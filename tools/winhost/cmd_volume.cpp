// winhost volume: lists and changes the host's logical volumes for every process of the host.
//   winhost volume list
//   winhost volume add DRIVE [label=TEXT] [serial=HEX] [fs=NAME] [type=N] [size=BYTES] [free=BYTES]
//   winhost volume set DRIVE [the same members]        (size=none: no media)
//   winhost volume remove DRIVE
#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files/volumes.h"
#include "tools/winhost/command.h"

namespace {

using winhost::files::Volume;

bool Number(const std::string& text, std::uint64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 10);
  return *end == '\0' && text[0] != '-';
}

bool Apply(Volume& volume, int first, int argc, char** argv) {
  for (int i = first; i < argc; ++i) {
    const char* equals = std::strchr(argv[i], '=');
    if (equals == nullptr) {
      std::fprintf(stderr, "winhost volume: expected MEMBER=VALUE, got '%s'\n", argv[i]);
      return false;
    }
    const std::string key(argv[i], static_cast<std::size_t>(equals - argv[i]));
    const std::string value(equals + 1);
    std::uint64_t number = 0;
    if (key == "label") {
      volume.label = value;
    } else if (key == "serial") {
      volume.serial = value;
    } else if (key == "fs") {
      volume.file_system = value;
    } else if (key == "type" && Number(value, number) && number <= 6) {
      volume.type = static_cast<unsigned>(number);
    } else if ((key == "size" || key == "free") && value == "none") {
      (key == "size" ? volume.size : volume.free).reset();
    } else if ((key == "size" || key == "free") && Number(value, number)) {
      (key == "size" ? volume.size : volume.free) = number;
    } else {
      std::fprintf(stderr, "winhost volume: bad member '%s'\n", argv[i]);
      return false;
    }
  }
  return true;
}

int RunVolume(int argc, char** argv) {
  std::vector<Volume> volumes = winhost::files::CurrentVolumes();
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
    for (const Volume& v : volumes) {
      std::printf("%-3s %-12s %-9s %-6s type %u  size %s  free %s\n", v.drive.c_str(), v.label.c_str(),
                  v.serial.c_str(), v.file_system.c_str(), v.type,
                  v.size ? std::to_string(*v.size).c_str() : "-",
                  v.free ? std::to_string(*v.free).c_str() : "-");
    }
    return 0;
  }
  if (argc >= 3) {
    const std::string verb = argv[1];
    auto found = volumes.end();
    for (auto it = volumes.begin(); it != volumes.end(); ++it)
      if (strcasecmp(it->drive.c_str(), argv[2]) == 0) found = it;
    if (verb == "add") {
      if (found != volumes.end()) {
        std::fprintf(stderr, "winhost volume add: %s exists\n", argv[2]);
        return 1;
      }
      Volume volume;
      volume.drive = argv[2];
      if (!Apply(volume, 3, argc, argv)) return 1;
      volumes.push_back(volume);
    } else if (verb == "set" || verb == "remove") {
      if (found == volumes.end()) {
        std::fprintf(stderr, "winhost volume %s: no volume %s\n", verb.c_str(), argv[2]);
        return 1;
      }
      if (verb == "remove") {
        if (argc != 3) return 1;
        volumes.erase(found);
      } else if (!Apply(*found, 3, argc, argv)) {
        return 1;
      }
    } else {
      argc = 0;
    }
    if (argc != 0) return winhost::files::SetVolumes(volumes) ? 0 : 1;
  }
  std::fprintf(stderr,
               "winhost volume: usage: volume list | volume add DRIVE [label=T] [serial=HEX] [fs=NAME] "
               "[type=N] [size=BYTES|none] [free=BYTES|none] | volume set DRIVE ... | volume remove DRIVE\n");
  return 1;
}

}  // namespace

WINHOST_COMMAND(volume, "Lists and changes the host's logical volumes", RunVolume);
