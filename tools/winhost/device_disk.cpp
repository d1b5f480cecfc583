// winhost device disk: the host's disks (platform/devio/disks.h) as the storage models serve them.
#include "tools/winhost/device_disk.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/devio/disks.h"
#include "tools/winhost/command.h"

namespace {

namespace disks = winhost::disks;

// Returns the exit code 1, so that a caller can print the reason and leave in one return
// statement.
int Fail(const std::string& error) {
  std::fprintf(stderr, "winhost device disk: %s\n", error.c_str());
  return 1;
}

}  // namespace

void DiskUsage() {
  std::printf(
      "winhost device disk list\n"
      "winhost device disk add JSON-DISK\n"
      "winhost device disk remove SERIAL\n"
      "winhost device disk set SERIAL KEY=VALUE ...\n"
      "winhost device disk fail SERIAL CONTROL ERROR\n"
      "winhost device disk heal SERIAL\n\n"
      "  KEY      temperature reference kelvin percent_used power_on_hours power_cycles controller_status\n"
      "           model firmware partitions size srb_type nvme_miniport adapter_size\n"
      "  CONTROL  open read address property passthrough passthrough_ex miniport, or a control code\n"
      "  ERROR    the Win32 error code the control then fails with\n"
      "add and remove announce the disk interface, so processes watching device interfaces see it.\n");
}

// Each verb is matched together with its argument count. A known verb with too few or too many
// words matches no branch, falls through to the usage line and gives kUsageError, while a refused
// operation gives 1.
int RunDiskCommand(int argc, char** argv) {
  // argv[0] is "disk".
  const std::string verb = argc >= 2 ? argv[1] : "";
  std::string error;
  if (verb == "list" && argc == 2) {
    for (const disks::Disk& disk : *disks::CurrentDisks())
      std::printf("%s\n", disks::DiskToJson(disk).dump().c_str());
    return 0;
  }
  if (verb == "add" && argc == 3) {
    // The last argument turns exceptions off: malformed text yields a discarded value, which the
    // next line turns into a plain error.
    nlohmann::json disk = nlohmann::json::parse(argv[2], nullptr, false);
    if (disk.is_discarded()) return Fail("the disk is not JSON");
    return disks::AddDisk(disk, &error) ? 0 : Fail(error);
  }
  if (verb == "remove" && argc == 3) return disks::RemoveDisk(argv[2], &error) ? 0 : Fail(error);
  if (verb == "heal" && argc == 3) return disks::HealDisk(argv[2], &error) ? 0 : Fail(error);
  if (verb == "set" && argc >= 4) {
    // The pairs are applied one by one from the left and the first bad one ends the command, so
    // the pairs before it have already been passed to SetDiskValue.
    for (int i = 3; i < argc; ++i) {
      // The split is at the first '=', so a value may contain more of them: model=A=B sets model
      // to "A=B".
      const char* equals = std::strchr(argv[i], '=');
      if (equals == nullptr) return Fail(std::string("'") + argv[i] + "' is not KEY=VALUE");
      if (!disks::SetDiskValue(argv[2], std::string(argv[i], static_cast<std::size_t>(equals - argv[i])),
                               equals + 1, &error))
        return Fail(error);
    }
    return 0;
  }
  if (verb == "fail" && argc == 5) {
    DWORD code = 0;
    const std::string text = argv[4];
    // from_chars reads decimal digits only and stops at the first other character, so the end must
    // be checked too: "0x5" parses as 0 and stops at the x. 0 is refused because it is the Win32
    // code for success.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    if (ec != std::errc() || end != text.data() + text.size() || code == 0)
      return Fail("'" + text + "' is no Win32 error code");
    return disks::FailDiskControl(argv[2], argv[3], code, &error) ? 0 : Fail(error);
  }
  std::fprintf(stderr,
               "winhost device disk: usage: disk list | add JSON | remove SERIAL | set SERIAL KEY=VALUE... | "
               "fail SERIAL CONTROL ERROR | heal SERIAL (see device /?)\n");
  return winhost::tool::kUsageError;
}
