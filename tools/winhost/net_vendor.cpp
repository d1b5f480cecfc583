// winhost net vendor: the NIC vendors' management libraries on this host.
//   winhost net vendor LIB absent         LoadLibrary of the library fails (126) for every process
//   winhost net vendor LIB ready          present, and its initialisation succeeds
//   winhost net vendor LIB unusable       present, and it answers that it cannot be used
//   winhost net vendor LIB not-ready N    present, answering "not ready" to a process's first N tries
// LIB is ngbmapi, bmapia or qlmapia. Kept in the host state (nic_vendor.json, absent_libraries.json).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/machine/host_state.h"
#include "tools/winhost/net_commands.h"

namespace winhost::tool {

int RunNetVendor(int argc, char** argv) {
  auto usage = [] {
    std::fprintf(stderr,
                 "usage: winhost net vendor ngbmapi|bmapia|qlmapia absent|ready|unusable|not-ready N\n");
    return 2;
  };
  if (argc < 3) return usage();
  const std::string library = argv[1];
  const std::string state = argv[2];
  if (library != "ngbmapi" && library != "bmapia" && library != "qlmapia") return usage();
  unsigned long tries = 0;
  if (state == "not-ready") {
    if (argc != 4) return usage();
    errno = 0;
    char* end = nullptr;
    tries = std::strtoul(argv[3], &end, 10);
    if (errno != 0 || end == argv[3] || *end != '\0' || argv[3][0] == '-' || tries > 1000000) return usage();
  } else if (argc != 3 || (state != "absent" && state != "ready" && state != "unusable")) {
    return usage();
  }
  const bool absent = state == "absent";
  const bool ok = UpdateHostState("absent_libraries.json",
                                  [&](nlohmann::json& list) {
                                    if (!list.is_array()) list = nlohmann::json::array();
                                    nlohmann::json kept = nlohmann::json::array();
                                    for (const auto& entry : list)
                                      if (!(entry.is_string() && entry.get<std::string>() == library))
                                        kept.push_back(entry);
                                    if (absent) kept.push_back(library);
                                    list = kept;
                                  }) &&
                  UpdateHostState("nic_vendor.json", [&](nlohmann::json& all) {
                    if (!all.is_object()) all = nlohmann::json::object();
                    all[library] = {{"state", state}, {"not_ready", tries}};
                  });
  if (!ok) {
    std::fprintf(stderr, "winhost net vendor: the host state could not be written\n");
    return 1;
  }
  return 0;
}

}  // namespace winhost::tool
