// winhost net: the host's network interfaces. `winhost net link IFINDEX up|down|admin-down|admin-up`
// changes an interface's link state for every process of the host; `winhost net remove|add IFINDEX`
// takes an interface out of the host and puts it back; `winhost net list` shows them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/iphlp/iphlp.h"
#include "tools/winhost/command.h"

namespace {

void Usage() {
  std::printf(
      "winhost net list\n"
      "winhost net link IFINDEX up|down|admin-up|admin-down\n"
      "winhost net remove|add IFINDEX\n\n"
      "  up, down           the cable: operational state of an administratively up interface\n"
      "  admin-up, admin-down  the administrator's switch (admin-up also brings the link up)\n"
      "  remove, add        the interface leaves the host's tables, or comes back\n");
}

bool ParseIndex(const char* text, DWORD* index) {
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value == 0 || value > 0xFFFFFFFFul)
    return false;
  *index = static_cast<DWORD>(value);
  return true;
}

int List() {
  ULONG size = 0;
  if (GetIfTable(nullptr, &size, TRUE) != ERROR_INSUFFICIENT_BUFFER) return 1;
  std::vector<BYTE> buffer(size);
  auto* table = reinterpret_cast<PMIB_IFTABLE>(buffer.data());
  if (GetIfTable(table, &size, TRUE) != NO_ERROR) return 1;
  for (DWORD n = 0; n < table->dwNumEntries; ++n) {
    const MIB_IFROW& row = table->table[n];
    std::printf("%5u  %-10s %-5s %.*s\n", row.dwIndex,
                row.dwAdminStatus == MIB_IF_ADMIN_STATUS_UP ? "admin-up" : "admin-down",
                row.dwOperStatus == IF_OPER_STATUS_OPERATIONAL ? "up" : "down",
                static_cast<int>(row.dwDescrLen), reinterpret_cast<const char*>(row.bDescr));
  }
  return 0;
}

int Link(const char* index_text, const char* state) {
  DWORD index = 0;
  if (!ParseIndex(index_text, &index)) {
    std::fprintf(stderr, "winhost net link: '%s' is not an interface index\n", index_text);
    return 1;
  }
  // The current admin state is kept by up/down; the cable state by admin-down.
  MIB_IFROW row{};
  row.dwIndex = index;
  if (GetIfEntry(&row) != NO_ERROR) {
    std::fprintf(stderr, "winhost net link: the host has no interface %u\n", index);
    return 1;
  }
  const bool admin_up = row.dwAdminStatus == MIB_IF_ADMIN_STATUS_UP;
  const bool oper_up = row.dwOperStatus == IF_OPER_STATUS_OPERATIONAL;
  DWORD status;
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

int RunNet(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "/?") == 0 || std::strcmp(argv[1], "-?") == 0)) {
    Usage();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) return List();
  if (argc == 4 && std::strcmp(argv[1], "link") == 0) return Link(argv[2], argv[3]);
  if (argc == 3 && (std::strcmp(argv[1], "remove") == 0 || std::strcmp(argv[1], "add") == 0))
    return Presence(argv[1], argv[2]);
  std::fprintf(stderr,
               "winhost net: usage: net list | net link IFINDEX up|down|admin-up|admin-down | "
               "net remove|add IFINDEX\n");
  return 1;
}

}  // namespace

WINHOST_COMMAND(net, "Lists the host's network interfaces, changes their link state, removes and adds them",
                RunNet);
