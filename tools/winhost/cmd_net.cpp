// winhost net: the host's network interfaces. `winhost net link IFINDEX up|down|admin-down|admin-up`
// changes an interface's link state for every process of the host; `winhost net remove|add IFINDEX`
// takes an interface out of the host and puts it back; `winhost net list` shows them; `winhost net fail
// CALL CODE` makes an IP Helper call fail for every process of the host, `winhost net fail heal` ends it.
// `winhost net team` shows the teams and sets their members' roles (net_team.cpp), `winhost net oid`
// shows a miniport's answer or makes it fail (net_oid.cpp).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/iphlp/iphlp.h"
#include "tools/winhost/command.h"
#include "tools/winhost/net_commands.h"

namespace {

// Turns the words after "winhost net" into calls on the platform layer and turns their status
// codes into messages and exit codes. RunNet picks a handler by the first word and the argument
// count, and hands team, oid and vendor on with the arguments moved along by one. Link and
// Presence both read the index through ParseIndex before they touch the host, and Fail reads its
// own number because zero is a valid code there. No state is kept here between calls: what a
// command changes is held by the platform layer.
void Usage() {
  std::printf(
      "winhost net list\n"
      "winhost net link IFINDEX up|down|admin-up|admin-down\n"
      "winhost net remove|add IFINDEX\n"
      "winhost net fail CALL CODE|heal\n"
      "winhost net team list | member TEAM IFINDEX active|standby\n"
      "winhost net oid IFINDEX OID [fail CODE | heal]\n"
      "winhost net vendor ngbmapi|bmapia|qlmapia absent|ready|unusable|not-ready N\n\n"
      "  up, down           the cable: operational state of an administratively up interface\n"
      "  admin-up, admin-down  the administrator's switch (admin-up also brings the link up)\n"
      "  remove, add        the interface leaves the host's tables, or comes back\n"
      "  fail               CALL (GetIfTable, GetIfEntry, GetIpAddrTable, GetIpForwardTable,\n"
      "                     GetIpStatistics, GetAdaptersAddresses) fails with CODE; 0 or heal ends it\n"
      "  team               the teams with their interfaces and members; a member's role\n"
      "  oid                what the interface's NDIS miniport answers; fail makes it fail with CODE\n"
      "  vendor             a NIC vendor's management library: absent, or how ready it is\n");
}

// Gives false and leaves *index alone unless the whole text is a decimal number from 1 to
// 4294967295. "12x" is refused because end stops at the x, and "-1" because strtoul would wrap it
// to a large positive value.
bool ParseIndex(const char* text, DWORD* index) {
  // strtoul reports overflow through errno and doesn't clear it on success, so a value left from
  // an earlier call would refuse a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  // The upper bound matters where unsigned long has 64 bits: 4294967296 would otherwise be cut to
  // 0 by the cast.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value == 0 || value > 0xFFFFFFFFul)
    return false;
  *index = static_cast<DWORD>(value);
  return true;
}

int List() {
  ULONG size = 0;
  // With no buffer the call is expected to fail and leave the needed byte count in size. Any other
  // answer ends the listing with exit code 1.
  if (GetIfTable(nullptr, &size, TRUE) != ERROR_INSUFFICIENT_BUFFER) return 1;
  std::vector<BYTE> buffer(size);
  auto* table = reinterpret_cast<PMIB_IFTABLE>(buffer.data());
  if (GetIfTable(table, &size, TRUE) != NO_ERROR) return 1;
  for (DWORD n = 0; n < table->dwNumEntries; ++n) {
    const MIB_IFROW& row = table->table[n];
    // The description is a counted byte array, so its length is passed as the precision instead of
    // relying on a terminator. An operational state other than IF_OPER_STATUS_OPERATIONAL is shown
    // as "down".
    std::printf("%5u  %-10s %-5s %.*s\n", row.dwIndex,
                row.dwAdminStatus == MIB_IF_ADMIN_STATUS_UP ? "admin-up" : "admin-down",
                row.dwOperStatus == IF_OPER_STATUS_OPERATIONAL ? "up" : "down",
                static_cast<int>(row.dwDescrLen), reinterpret_cast<const char*>(row.bDescr));
  }
  return 0;
}

// SetInterfaceLinkState takes the administrative and the link state together, so the current row
// is read first to supply the half that the chosen word doesn't change.
int Link(const char* index_text, const char* state) {
  DWORD index = 0;
  if (!ParseIndex(index_text, &index)) {
    std::fprintf(stderr, "winhost net link: '%s' is not an interface index\n", index_text);
    return 1;
  }
  // The current admin state is kept by up/down; the cable state by admin-down.
  MIB_IFROW row{};
  // GetIfEntry finds the row by this field, so it must be set before the call.
  row.dwIndex = index;
  if (GetIfEntry(&row) != NO_ERROR) {
    std::fprintf(stderr, "winhost net link: the host has no interface %u\n", index);
    return 1;
  }
  const bool admin_up = row.dwAdminStatus == MIB_IF_ADMIN_STATUS_UP;
  const bool oper_up = row.dwOperStatus == IF_OPER_STATUS_OPERATIONAL;
  DWORD status;
  // For an interface that is admin-up with its link down, "up" passes (true, true) and
  // "admin-down" passes (false, false). For one that is admin-down, "up" passes (false, true), so
  // it stays switched off.
  if (std::strcmp(state, "up") == 0)
    status = winhost::SetInterfaceLinkState(index, admin_up, true);
  else if (std::strcmp(state, "down") == 0)
    status = winhost::SetInterfaceLinkState(index, admin_up, false);
  else if (std::strcmp(state, "admin-up") == 0)
    status = winhost::SetInterfaceLinkState(index, true, true);
  else if (std::strcmp(state, "admin-down") == 0)
    status = winhost::SetInterfaceLinkState(index, false, admin_up && oper_up);
  else {
    std::fprintf(stderr, "winhost net link: state must be up, down, admin-up or admin-down, not '%s'\n",
                 state);
    return 1;
  }
  if (status != NO_ERROR) {
    std::fprintf(stderr, "winhost net link: could not change interface %u (error %u)\n", index, status);
    return 1;
  }
  return 0;
}

// The verb is both the choice and part of the messages. Whatever isn't "add" counts as a removal,
// which relies on RunNet letting just the two words through.
int Presence(const char* verb, const char* index_text) {
  DWORD index = 0;
  if (!ParseIndex(index_text, &index)) {
    std::fprintf(stderr, "winhost net %s: '%s' is not an interface index\n", verb, index_text);
    return 1;
  }
  const DWORD status = winhost::SetInterfacePresent(index, std::strcmp(verb, "add") == 0);
  if (status == ERROR_NOT_FOUND) {
    std::fprintf(stderr, "winhost net %s: the host has no interface %u\n", verb, index);
    return 1;
  }
  if (status != NO_ERROR) {
    std::fprintf(stderr, "winhost net %s: could not change interface %u (error %u)\n", verb, index, status);
    return 1;
  }
  return 0;
}

int Fail(int argc, char** argv) {
  // Starting from this error sends argument shapes that neither branch takes, such as three
  // arguments without "heal", to the usage message below.
  DWORD status = ERROR_INVALID_PARAMETER;
  if (argc == 3 && std::strcmp(argv[2], "heal") == 0) {
    status = winhost::HealIpHelper();
  } else if (argc == 4) {
    errno = 0;
    char* end = nullptr;
    // Base 0 also reads hex and octal: "0x32" is 50 and "010" is 8.
    const unsigned long code = std::strtoul(argv[3], &end, 0);
    if (errno != 0 || end == argv[3] || *end != '\0' || argv[3][0] == '-' || code > 0xFFFFFFFFul) {
      std::fprintf(stderr, "winhost net fail: CODE must be a number, not '%s'\n", argv[3]);
      return 1;
    }
    status = winhost::SetIpHelperFailure(argv[2], static_cast<DWORD>(code));
    // An unknown call is answered here with exit code 1, before the same status would be taken
    // below for a usage error.
    if (status == ERROR_INVALID_PARAMETER) {
      std::fprintf(stderr, "winhost net fail: '%s' is not a call that can fail\n", argv[2]);
      return 1;
    }
  }
  if (status == ERROR_INVALID_PARAMETER) {
    std::fprintf(stderr, "winhost net fail: usage: net fail CALL CODE | net fail heal\n");
    return winhost::tool::kUsageError;
  }
  if (status != NO_ERROR) {
    std::fprintf(stderr, "winhost net fail: the host's state could not be written\n");
    return 1;
  }
  return 0;
}

int RunNet(int argc, char** argv) {
  if (winhost::tool::AsksForUsage(argc, argv)) {
    Usage();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) return List();
  // Moving argv by one makes the subcommand's word the new argv[0], the same layout RunNet itself
  // gets.
  if (argc >= 2 && std::strcmp(argv[1], "team") == 0) return winhost::tool::RunNetTeam(argc - 1, argv + 1);
  if (argc >= 2 && std::strcmp(argv[1], "oid") == 0) return winhost::tool::RunNetOid(argc - 1, argv + 1);
  if (argc >= 2 && std::strcmp(argv[1], "vendor") == 0) return winhost::tool::RunNetVendor(argc - 1, argv + 1);
  if (argc == 4 && std::strcmp(argv[1], "link") == 0) return Link(argv[2], argv[3]);
  if (argc == 3 && (std::strcmp(argv[1], "remove") == 0 || std::strcmp(argv[1], "add") == 0))
    return Presence(argv[1], argv[2]);
  // Fail gets the arguments unmoved, so it finds CALL or "heal" in argv[2] and CODE in argv[3].
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "fail") == 0) return Fail(argc, argv);
  std::fprintf(stderr,
               "winhost net: usage: net list | net link IFINDEX up|down|admin-up|admin-down | "
               "net remove|add IFINDEX | net fail CALL CODE|heal | net team ... | net oid ...\n");
  return winhost::tool::kUsageError;
}

}  // namespace

WINHOST_COMMAND(net,
                "Lists the host's network interfaces, changes their link state, removes and adds them, "
                "makes IP Helper calls fail",
                RunNet);
