// winhost perf: shows and changes the host's performance state for every process of the host.
//   winhost perf show                    the state in force (the description with the changes)
//   winhost perf set MEMBER=VALUE ...     e.g. physical_available_pages=1000 or
//                                         page_files=[{"name":"C:\\pagefile.sys","usage":75}]
//   winhost perf fail CALL CODE           makes CALL (K32GetPerformanceInfo, PdhOpenQuery,
//                                         PdhLookupPerfNameByIndex, PdhAddCounter, PdhCollectQueryData,
//                                         PdhGetFormattedCounterArray) fail with CODE; 0 ends that
// Every change is checked before anything is stored: an unknown member or call, or a value of the
// wrong form, changes nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/perf/perf.h"
#include "tools/winhost/command.h"

namespace {

// Reads and edits the performance state through the winhost::perf functions, which supply the
// valid member and call names as well as the storage. RunPerf chooses the action by word and
// argument count. Set works in two passes, first building and validating a trial copy of the state
// and then storing the changes, while Fail checks the call's name and its code before it stores
// them. Contains and Joined serve both: one tests a name against the list, the other prints that
// list in the error message.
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

// The separator goes before each name but the first, so {"a", "b"} gives "a, b" and an empty list
// gives an empty string.
std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names)
    text += (text.empty() ? "" : ", ") + name;
  return text;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

int Set(int argc, char** argv) {
  // Every member is checked first: one bad member stores none.
  const std::vector<std::string> members = winhost::perf::SectionMembers();
  nlohmann::json trial = winhost::perf::CurrentState();
  // Assigning by member name below needs an object; nlohmann::json throws when a string key is
  // used on an array or a number.
  if (!trial.is_object()) trial = nlohmann::json::object();
  std::vector<std::pair<std::string, nlohmann::json>> changes;
  // argv[0] is the command and argv[1] is "set", so the assignments start at 2.
  for (int i = 2; i < argc; ++i) {
    // The split is at the first '=', so the value may hold more of them. An '=' at the very start
    // means an empty member name and is refused.
    const char* equals = std::strchr(argv[i], '=');
    if (equals == nullptr || equals == argv[i]) {
      std::fprintf(
          stderr,
          "winhost perf set: expected MEMBER=VALUE, got '%s'\nusage: winhost perf set MEMBER=VALUE ...\n",
          argv[i]);
      return winhost::tool::kUsageError;
    }
    const std::string member(argv[i], static_cast<std::size_t>(equals - argv[i]));
    if (!Contains(members, member)) {
      std::fprintf(stderr, "winhost perf set: '%s' is not a member of the perf section; the members are %s\n",
                   member.c_str(), Joined(members).c_str());
      return 1;
    }
    // With exceptions switched off, bad text gives a discarded value to test for instead of a
    // throw. Text values need their JSON quotes: abc is refused, "abc" is accepted.
    nlohmann::json value = nlohmann::json::parse(equals + 1, nullptr, false);
    if (value.is_discarded()) {
      std::fprintf(stderr, "winhost perf set: the value of %s is not JSON\n", member.c_str());
      return 1;
    }
    // The copy into trial must come before the move on the next line, which leaves value emptied.
    trial[member] = value;
    changes.emplace_back(member, std::move(value));
  }
  // The check sees the new values together with the members that stay as they are, and it must
  // come before the first SetState.
  if (std::string error = winhost::perf::ValidateSection(trial); !error.empty()) {
    std::fprintf(stderr, "winhost perf set: %s\n", error.c_str());
    return 1;
  }
  // Changes are stored in command-line order, so for a member given twice the last value wins, the
  // same one that trial was checked with.
  for (const auto& [member, value] : changes) {
    if (!winhost::perf::SetState(member, value)) {
      std::fprintf(stderr, "winhost perf set: the host's state could not be written\n");
      return 1;
    }
  }
  return 0;
}

int Fail(const std::string& call, const std::string& code_text) {
  const std::vector<std::string> calls = winhost::perf::FailableCalls();
  if (!Contains(calls, call)) {
    std::fprintf(stderr, "winhost perf fail: '%s' is not a call that can fail; the calls are %s\n",
                 call.c_str(), Joined(calls).c_str());
    return 1;
  }
  char* end = nullptr;
  // Base 0 accepts hex too, so "0x10" is 16. Overflow needs no errno test, because strtoull then
  // returns its largest value, which the range check refuses.
  const unsigned long long code = std::strtoull(code_text.c_str(), &end, 0);
  if (code_text.empty() || *end != '\0' || code_text[0] == '-' || code > 0xFFFFFFFFull) {
    std::fprintf(stderr, "winhost perf fail: CODE must be a number from 0 to 4294967295, not '%s'\n",
                 code_text.c_str());
    return 1;
  }
  if (!winhost::perf::SetFailure(call, static_cast<DWORD>(code))) {
    std::fprintf(stderr, "winhost perf fail: the host's state could not be written\n");
    return 1;
  }
  return 0;
}

int RunPerf(int argc, char** argv) {
  if (winhost::tool::AsksForUsage(argc, argv)) {
    Usage();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "show") == 0) {
    std::printf("%s\n", winhost::perf::CurrentState().dump(1).c_str());
    return 0;
  }
  // At least one MEMBER=VALUE is required; "perf set" alone falls through to the usage error.
  if (argc >= 3 && std::strcmp(argv[1], "set") == 0) return Set(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "fail") == 0) return Fail(argv[2], argv[3]);
  std::fprintf(stderr, "winhost perf: usage: perf show | perf set MEMBER=VALUE ... | perf fail CALL CODE\n");
  return winhost::tool::kUsageError;
}

}  // namespace

WINHOST_COMMAND(perf, "Shows and changes the host's performance information and counters", RunPerf);
