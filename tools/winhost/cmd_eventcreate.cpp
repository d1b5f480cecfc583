// winhost eventcreate: writes one record to an event log, as another process of the host would.
//
//   winhost eventcreate /T ERROR|WARNING|INFORMATION|SUCCESS /ID 1..1000 [/L APPLICATION|SYSTEM]
//                       [/SO source] /D description
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/eventlog/eventlog.h"
#include "tools/winhost/command.h"

namespace {

// Checks the options of one event record and writes it with a single WriteRecord call.
// RunEventCreate first collects the option values in any order, then validates type, ID and
// description, so nothing is written unless the whole command line holds up. Upper makes option
// names, types and log names compare without case, changing only ASCII letters. Each rejected
// argument leaves through Usage, which also supplies the exit code.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return out;
}

// A null problem means that help was asked for: the text goes to stdout with exit code 0.
// Otherwise both the problem and the text go to stderr and the result is 1.
int Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "ERROR: %s\n", problem);
  std::fprintf(problem != nullptr ? stderr : stdout,
               "Usage: winhost eventcreate /T ERROR|WARNING|INFORMATION|SUCCESS /ID 1..1000 "
               "[/L APPLICATION|SYSTEM] [/SO source] /D description\n");
  return problem != nullptr ? 1 : 0;
}

int RunEventCreate(int argc, char** argv) {
  std::string type_name;
  std::string id_text;
  std::string log = "Application";
  std::string source = "EventCreate";
  std::string description;
  bool have_description = false;
  // Options come in pairs, and the ++i below consumes the value, so a value that looks like an
  // option is still taken as a value. A repeated option keeps the last one given.
  for (int i = 1; i < argc; ++i) {
    const std::string option = Upper(argv[i]);
    if (option == "/?" || winhost::tool::AsksForUsage(argc, argv)) return Usage(nullptr);
    if (i + 1 >= argc) return Usage("an option lacks its value");
    const std::string value = argv[++i];
    if (option == "/T") {
      type_name = Upper(value);
    } else if (option == "/ID") {
      id_text = value;
    } else if (option == "/L") {
      const std::string upper = Upper(value);
      if (upper == "APPLICATION") {
        log = "Application";
      } else if (upper == "SYSTEM") {
        log = "System";
      } else {
        return Usage("the log must be APPLICATION or SYSTEM");
      }
    } else if (option == "/SO") {
      if (value.empty()) return Usage("the source must not be empty");
      source = value;
    } else if (option == "/D") {
      description = value;
      // Tells a missing /D from an empty one: /D "" is accepted.
      have_description = true;
    } else {
      return Usage("unknown option");
    }
  }
  // EVENTLOG_SUCCESS is itself 0, so this start value can't reveal a missing /T; the final else
  // does, as an empty type_name matches no branch.
  WORD type = 0;
  if (type_name == "ERROR") {
    type = EVENTLOG_ERROR_TYPE;
  } else if (type_name == "WARNING") {
    type = EVENTLOG_WARNING_TYPE;
  } else if (type_name == "INFORMATION") {
    type = EVENTLOG_INFORMATION_TYPE;
  } else if (type_name == "SUCCESS") {
    type = EVENTLOG_SUCCESS;
  } else {
    return Usage("/T must be ERROR, WARNING, INFORMATION or SUCCESS");
  }
  char* end = nullptr;
  const long id = id_text.empty() ? 0 : std::strtol(id_text.c_str(), &end, 10);
  // The empty test must come first, since end is still null then. Trailing text such as "12x"
  // stops at the x and is refused.
  if (id_text.empty() || *end != 0 || id < 1 || id > 1000)
    return Usage("/ID must be a number from 1 to 1000");
  if (!have_description) return Usage("/D is required");
  if (!winhost::eventlog::WriteRecord(log, source, type, 0, static_cast<DWORD>(id), {description})) {
    std::fprintf(stderr, "ERROR: the event log can't be written\n");
    return 1;
  }
  std::printf("SUCCESS: An event of type '%s' was created in the '%s' log with '%s' as the source.\n",
              type_name.c_str(), log.c_str(), source.c_str());
  return 0;
}

}  // namespace

WINHOST_COMMAND(eventcreate, "Writes one record to an event log (eventcreate syntax)", RunEventCreate);
