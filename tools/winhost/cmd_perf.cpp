// winhost perf: shows and changes the host's performance state for every process of the host.
//   winhost perf show                    the state in force (the description with the changes)
//   winhost perf set MEMBER=VALUE ...     e.g. physical_available_pages=1000 or
//                                         page_files=[{"name":"C:\\pagefile.sys","usage":75}]
//   winhost perf fail CALL CODE           makes CALL (K32GetPerformanceInfo, PdhOpenQuery,
//                                         PdhLookupPerfNameByIndex, PdhAddCounter, PdhCollectQueryData,
//                                         PdhGetFormattedCounterArray) fail with CODE; 0 ends that
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/perf/perf.h"
#include "tools/winhost/command.h"

namespace {

void Usage() {
  std::printf(
      "winhost perf show\n"
      "winhost perf set MEMBER=VALUE ...\n"
      "winhost perf fail CALL CODE\n\n"
      "  MEMBER  a member of the perf section (page_size, physical_available_pages, commit_total_pages,\n"
      "          process_count, processors, page_files, ...); VALUE is JSON\n"
      "  CALL    K32GetPerformanceInfo, PdhOpenQuery, PdhLookupPerfNameByIndex, PdhAddCounter,\n"
      "          PdhCollectQueryData or PdhGetFormattedCounterArray; CODE 0 makes it work again\n");
}

int Set(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const char* equals = std::strchr(argv[i], '=');
    if (equals == nullptr || equals == argv[i]) {
      std::fprintf(stderr, "winhost perf set: expected MEMBER=VALUE, got '%s'\n", argv[i]);
      return 1;
    }
    const std::string member(argv[i], static_cast<std::size_t>(equals - argv[i]));
    nlohmann::json value = nlohmann::json::parse(equals + 1, nullptr, false);
    if (value.is_discarded()) {
      std::fprintf(stderr, "winhost perf set: the value of %s is not JSON\n", member.c_str());
      return 1;
    }
    nlohmann::json trial = winhost::perf::CurrentState();
    trial[member] = value;
    if (std::string error = winhost::perf::ValidateSection(trial); !error.empty()) {
      std::fprintf(stderr, "winhost perf set: %s\n", error.c_str());
      return 1;
    }
    if (!winhost::perf::SetState(member, value)) {
      std::fprintf(stderr, "winhost perf set: the host's state could not be written\n");
      return 1;
    }
  }
  return 0;
}

int RunPerf(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "/?") == 0 || std::strcmp(argv[1], "-?") == 0)) {
    Usage();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "show") == 0) {
    std::printf("%s\n", winhost::perf::CurrentState().dump(1).c_str());
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "set") == 0) return Set(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "fail") == 0) {
    char* end = nullptr;
    const unsigned long code = std::strtoul(argv[3], &end, 0);
    if (*end != '\0' || code > 0xFFFFFFFFul) {
      std::fprintf(stderr, "winhost perf fail: CODE must be a number\n");
      return 1;
    }
    return winhost::perf::SetFailure(argv[2], static_cast<DWORD>(code)) ? 0 : 1;
  }
  std::fprintf(stderr, "winhost perf: usage: perf show | perf set MEMBER=VALUE ... | perf fail CALL CODE\n");
  return 1;
}

}  // namespace

WINHOST_COMMAND(perf, "Shows and changes the host's performance information and counters", RunPerf);
