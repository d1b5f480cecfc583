// winhost hotfix: lists, adds and removes the host's installed updates (Win32_QuickFixEngineering) for
// every process of the host.
//   winhost hotfix list                                     HotFixID, Description, InstalledOn (tabs)
//   winhost hotfix add ID [DESCRIPTION] [INSTALLEDON]       (default "Update", today as m/d/yyyy)
//   winhost hotfix remove ID                                the update of that HotFixID, else of that
//                                                           Description (an update without an ID)
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/wmi/hotfixes.h"
#include "tools/winhost/command.h"

namespace {

// Edits the host's update list as a whole: RunHotFix fetches the current list, changes its own
// copy for add or remove, and hands it to Store, which validates it and writes it back. Nothing
// changes for the host until that last write succeeds. The list verb only reads. A refused list, a
// failed write or an unknown update exits with 1, a malformed command line with kUsageError.
constexpr char kUsage[] =
    "usage: winhost hotfix list\n"
    "       winhost hotfix add ID [DESCRIPTION] [INSTALLEDON]\n"
    "       winhost hotfix remove ID\n"
    "\n"
    "  ID           the update's HotFixID (KB...); remove takes a Description for an update without one\n"
    "  DESCRIPTION  \"Update\" unless given (\"Service Pack\", \"Security Update\", ...)\n"
    "  INSTALLEDON  as Windows gives it: m/d/yyyy, a FILETIME in hexadecimal, or empty; today unless given\n";

using nlohmann::json;

int List() {
  // value() supplies an empty text for an absent member, so each line keeps its two tabs.
  for (const json& fix : winhost::wmi::CurrentHotFixes())
    std::printf("%s\t%s\t%s\n", fix.value("HotFixID", "").c_str(), fix.value("Description", "").c_str(),
                fix.value("InstalledOn", "").c_str());
  return 0;
}

std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_mon counts from 0 and tm_year from 1900, and nothing is padded: 5 March 2024 gives 3/5/2024
  // in local time.
  return std::to_string(local.tm_mon + 1) + "/" + std::to_string(local.tm_mday) + "/" +
         std::to_string(local.tm_year + 1900);
}

int Store(const std::vector<json>& list, const char* verb) {
  // An empty text means the list is valid. Checking first keeps a refused list from replacing the
  // stored one.
  if (std::string error = winhost::wmi::ValidateHotFixes(list); !error.empty()) {
    std::fprintf(stderr, "winhost hotfix %s: %s\n", verb, error.c_str());
    return 1;
  }
  if (!winhost::wmi::SetHotFixes(list)) {
    std::fprintf(stderr, "winhost hotfix %s: the host's state could not be written\n", verb);
    return 1;
  }
  return 0;
}

int RunHotFix(int argc, char** argv) {
  if (winhost::tool::AsksForUsage(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) return List();
  std::vector<json> list = winhost::wmi::CurrentHotFixes();
  if (argc >= 3 && argc <= 5 && std::strcmp(argv[1], "add") == 0) {
    // The nested braces form a JSON object, as each inner pair starts with a text. Defaults depend
    // on the argument count, so an INSTALLEDON given as an empty text stays empty and does not
    // become today.
    list.push_back({{"HotFixID", argv[2]},
                    {"Description", argc >= 4 ? argv[3] : "Update"},
                    {"InstalledOn", argc >= 5 ? argv[4] : Today()}});
    return Store(list, "add");
  }
  if (argc == 3 && std::strcmp(argv[1], "remove") == 0) {
    // The whole list is searched by HotFixID before any Description counts, so an exact ID wins
    // even over an earlier entry whose Description is the same text.
    for (const char* member : {"HotFixID", "Description"}) {
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->value(member, "") == argv[2]) {
          // Only the first match goes. Erasing invalidates the iterator, which is why the function
          // returns at once.
          list.erase(it);
          return Store(list, "remove");
        }
      }
    }
    std::fprintf(stderr, "winhost hotfix remove: the host has no update %s\n", argv[2]);
    return 1;
  }
  std::fprintf(stderr,
               "winhost hotfix: usage: hotfix list | hotfix add ID [DESCRIPTION] [INSTALLEDON] | "
               "hotfix remove ID\n");
  return winhost::tool::kUsageError;
}

}  // namespace

WINHOST_COMMAND(hotfix, "Lists, adds and removes the host's installed updates", RunHotFix);
