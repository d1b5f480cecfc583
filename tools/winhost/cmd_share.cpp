// winhost share: lists and changes the host's network shares for every process of the host.
//   winhost share list
//   winhost share add NAME PATH [remark=TEXT] [type=N]
//   winhost share remove NAME
//   winhost share fail CALL CODE          (NetShareEnum or NetShareGetInfo fails with CODE; 0 ends it)
// Names compare without case. A change is checked whole before it is stored.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/netapi/netapi.h"
#include "tools/winhost/command.h"

namespace {

using winhost::netapi::Share;

constexpr char kUsage[] =
    "usage: winhost share list\n"
    "       winhost share add NAME PATH [remark=TEXT] [type=N]\n"
    "       winhost share remove NAME\n"
    "       winhost share fail CALL CODE\n"
    "\n"
    "  NAME    at most 80 characters, unique without case\n"
    "  PATH    the shared folder (\"\" for none)\n"
    "  type    0 a folder, 3 interprocess communication; 2147483648 added marks a special share\n"
    "  CALL    NetShareEnum or NetShareGetInfo; CODE 0 makes it work again\n";

// The leading minus is refused because strtoull accepts one and wraps the value round. A number
// too large for 64 bits comes back as the largest 64-bit value and fails the range test, so a true
// result fits a DWORD. "12x" fails because parsing stops at the x.
bool Number(const char* text, std::uint64_t& value) {
  if (text[0] == '\0' || text[0] == '-') return false;
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return *end == '\0' && value <= 0xFFFFFFFFu;
}

int Usage() {
  std::fprintf(
      stderr,
      "winhost share: usage: share list | share add NAME PATH [remark=TEXT] [type=N] | share remove NAME "
      "| share fail CALL CODE\n");
  return winhost::tool::kUsageError;
}

// Checks the complete new list as JSON, then stores it. Both add and remove end here, so neither
// can store a list that ValidateShares rejects; verb only fills the messages.
int Store(const char* verb, const std::vector<Share>& shares) {
  nlohmann::json list = nlohmann::json::array();
  for (const Share& s : shares)
    list.push_back({{"name", s.name}, {"path", s.path}, {"remark", s.remark}, {"type", s.type}});
  if (std::string error = winhost::netapi::ValidateShares(list); !error.empty()) {
    std::fprintf(stderr, "winhost share %s: %s\n", verb, error.c_str());
    return 1;
  }
  if (!winhost::netapi::SetShares(shares)) {
    std::fprintf(stderr, "winhost share %s: the host's state could not be written\n", verb);
    return 1;
  }
  return 0;
}

int RunShare(int argc, char** argv) {
  if (winhost::tool::AsksForUsage(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string verb = argc >= 2 ? argv[1] : "";
  // Handled before the shares are loaded, since a simulated failure leaves the share list alone.
  if (verb == "fail" && argc == 4) {
    std::uint64_t code = 0;
    if (!Number(argv[3], code)) {
      std::fprintf(stderr, "winhost share fail: CODE must be a number, not '%s'\n", argv[3]);
      return 1;
    }
    if (!winhost::netapi::SetShareFailure(argv[2], static_cast<DWORD>(code))) {
      std::fprintf(stderr,
                   "winhost share fail: '%s' is not a call that can fail; the calls are NetShareEnum and "
                   "NetShareGetInfo\n",
                   argv[2]);
      return 1;
    }
    return 0;
  }
  // A local copy: the edits below reach the host only through SetShares in Store, so any earlier
  // return leaves the host as it was.
  std::vector<Share> shares = winhost::netapi::CurrentShares();
  if (verb == "list" && argc == 2) {
    for (const Share& s : shares)
      std::printf("%-16s %-40s type %-10u %s\n", s.name.c_str(), s.path.c_str(), s.type, s.remark.c_str());
    return 0;
  }
  if (verb == "add" && argc >= 4) {
    Share share;
    share.name = argv[2];
    share.path = argv[3];
    // Options may come in either order, and a repeated one overrides the earlier. "remark=" with
    // nothing after it gives an empty remark.
    for (int i = 4; i < argc; ++i) {
      std::uint64_t number = 0;
      if (std::strncmp(argv[i], "remark=", 7) == 0) {
        share.remark = argv[i] + 7;
      } else if (std::strncmp(argv[i], "type=", 5) == 0 && Number(argv[i] + 5, number)) {
        // Number has capped the value at 4294967295, so the cast loses nothing: type=2147483651, a
        // special share of type 3, passes intact.
        share.type = static_cast<DWORD>(number);
      } else {
        std::fprintf(stderr, "winhost share add: '%s' is not remark=TEXT or type=N\n", argv[i]);
        return 1;
      }
    }
    // No search for an existing share of that name happens here; whether the longer list is
    // acceptable is left to ValidateShares.
    shares.push_back(share);
    return Store("add", shares);
  }
  if (verb == "remove" && argc == 3) {
    const auto before = shares.size();
    std::erase_if(shares, [&](const Share& s) { return strcasecmp(s.name.c_str(), argv[2]) == 0; });
    // An unchanged size means no name matched, which is reported as an error and not stored as an
    // empty change.
    if (shares.size() == before) {
      std::fprintf(stderr, "winhost share remove: the host has no share '%s'\n", argv[2]);
      return 1;
    }
    return Store("remove", shares);
  }
  // Reached by an unknown or missing verb and also by a known verb with the wrong number of
  // arguments.
  return Usage();
}

}  // namespace

WINHOST_COMMAND(share, "Lists and changes the host's network shares", RunShare);
