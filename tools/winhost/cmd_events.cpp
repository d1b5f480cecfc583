// winhost events: what was written to event tracing ($WINHOST_ROOT/etw.jsonl) and to the event log
// ($WINHOST_ROOT/eventlog.jsonl).
//
//   winhost events [etw|eventlog|all] [/provider GUID] [/id N] [/json]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/host.h"
#include "platform/etw/etw_sink.h"
#include "tools/winhost/command.h"

namespace {

// Reads the trace and event-log files line by line as JSON and prints the lines that pass the
// filters. RunEvents parses all arguments before reading, then goes through the chosen sinks,
// event tracing first, without merging them by time. Trace lines go through PrintEtwLine and
// ItemText for a readable form unless /json is given. Upper is applied to both sides of the
// provider comparison, so case doesn't matter there.
std::string Upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

// A missing or unknown type gives "(empty)", so an item still holds its place in the printed list.
std::string ItemText(const nlohmann::json& item) {
  const std::string type = item.value("type", "");
  if (type == "utf16" || type == "utf8")
    return std::string("\"").append(item.value("value", "")).append("\"");
  if (type == "uint32" || type == "uint64") return std::to_string(item.value("value", std::uint64_t{0}));
  if (type == "binary") return std::string("0x").append(item.value("hex", ""));
  return "(empty)";
}

// Each member has a default, so a line that lacks some still prints, with empty text or zeros. The
// data part and the two spaces before it appear only if there are items.
void PrintEtwLine(const nlohmann::json& line) {
  std::string data;
  for (const auto& item : line.value("data", nlohmann::json::array())) {
    if (!data.empty()) data += ", ";
    data += ItemText(item);
  }
  std::printf("%s  %s  id=%u level=%u channel=%u keyword=0x%llx pid=%ld%s%s\n",
              line.value("time", "").c_str(), line.value("provider", "").c_str(), line.value("id", 0u),
              line.value("level", 0u), line.value("channel", 0u),
              static_cast<unsigned long long>(line.value("keyword", std::uint64_t{0})), line.value("pid", 0L),
              data.empty() ? "" : "  ", data.c_str());
}

int RunEvents(int argc, char** argv) {
  std::string sink = "all";
  std::string provider;
  // -1 means no filter; it can't be 0, because 0 is an ID that /id accepts.
  long id = -1;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (winhost::tool::AsksForUsage(argc, argv)) {
      std::printf("Usage: winhost events [etw|eventlog|all] [/provider GUID] [/id N] [/json]\n");
      return 0;
    } else if (arg == "etw" || arg == "eventlog" || arg == "all") {
      sink = arg;
    } else if (arg == "/json") {
      // As the last argument, /provider or /id has no value and falls through to the
      // unknown-argument error.
      json = true;
    } else if ((arg == "/provider" || arg == "/id") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "/provider") {
        provider = Upper(value);
        // Braces are added if the GUID came without them, to match the form compared in wanted:
        // abc becomes {ABC}.
        if (!provider.empty() && provider.front() != '{') provider = "{" + provider + "}";
      } else {
        char* end = nullptr;
        id = std::strtol(value.c_str(), &end, 10);
        if (end == value.c_str() || *end != '\0' || id < 0 || id > 0xFFFF) {
          std::fprintf(stderr, "winhost events: /id needs a number from 0 to 65535, not '%s'\n",
                       value.c_str());
          return 1;
        }
      }
    } else {
      std::fprintf(stderr, "winhost events: unknown argument '%s'; 'winhost events /?' shows the usage\n",
                   argv[i]);
      return winhost::tool::kUsageError;
    }
  }
  // Both filters must pass. A line without a provider fails any provider filter, and one whose id
  // is absent or not a number fails any /id filter; the type check comes before get<long>(), which
  // throws on a non-number.
  auto wanted = [&](const nlohmann::json& line) {
    if (!provider.empty() && Upper(line.value("provider", "")) != provider) return false;
    if (id >= 0 && (!line.contains("id") || !line["id"].is_number() || line["id"].get<long>() != id))
      return false;
    return true;
  };
  if (sink == "etw" || sink == "all") {
    for (const auto& line : winhost::etw::ReadJsonLines(winhost::etw::SinkPath())) {
      if (!wanted(line)) continue;
      if (json) {
        std::printf("%s\n", line.dump().c_str());
      } else {
        PrintEtwLine(line);
      }
    }
  }
  // These lines are printed as JSON with or without /json; the filters apply as above.
  if (sink == "eventlog" || sink == "all") {
    for (const auto& line : winhost::etw::ReadJsonLines(winhost::HostPath("eventlog.jsonl"))) {
      if (wanted(line)) std::printf("%s\n", line.dump().c_str());
    }
  }
  return 0;
}

}  // namespace

WINHOST_COMMAND(events, "Prints what was written to event tracing and the event log", RunEvents);
