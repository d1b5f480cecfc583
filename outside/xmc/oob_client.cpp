/*
 * Turns the administrator's command words into one control line, or into an error message.
 * OobControlLine picks a builder by command; both builders first have Options pair up the words
 * and refuse bad ones, then check the values and join them into the line. Nothing is sent from
 * here and no state is kept between calls. A failure writes its message through `error`, so that
 * pointer must be valid.
 */
#include "outside/xmc/oob_client.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <string>

namespace xmcsim {
namespace {

// The longest event text and reason that fit one packet.
constexpr std::size_t kMaxText = 4080;
constexpr std::uint32_t kMaxTimeout = 315360000;  // ten years, the most a shutdown accepts

// The cap of eight digits keeps the value within 32 bits, so std::stoul can't overflow; leading
// zeros count towards it. The prefix goes only when something follows it: "0x1F" is checked as 1F
// = 31, while a bare "0x" keeps its x and fails the digit test.
bool IsHex(const std::string& text, std::uint32_t limit) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
  if (digits.empty() || digits.size() > 8) return false;
  if (!std::all_of(digits.begin(), digits.end(),
                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return false;
  return std::stoul(digits, nullptr, 16) <= limit;
}

// The cast keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative where char is
// signed. Quoted relies on this check: it leaves newlines and the like unescaped, and a JSON
// string may not hold them raw.
bool HasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A quoted value with its quotes and backslashes escaped.
std::string Quoted(const std::string& value) {
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Options as "--name value" pairs; nothing when one is unknown, repeated or lacks its value.
std::optional<std::map<std::string, std::string>> Options(const std::vector<std::string>& words,
                                                          const std::vector<std::string>& known,
                                                          std::string* error) {
  std::map<std::string, std::string> options;
  // Names sit at even positions, and the word after a name is its value whatever it looks like: in
  // `--reason --timeout` the reason is the text "--timeout".
  for (std::size_t i = 0; i < words.size(); i += 2) {
    const std::string& name = words[i];
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      *error = "unknown option '" + name + "'";
      return std::nullopt;
    }
    if (i + 1 >= words.size()) {
      *error = name + " needs a value";
      return std::nullopt;
    }
    // emplace leaves a name that is already present alone and reports false, which is how a repeat
    // is noticed.
    if (!options.emplace(name, words[i + 1]).second) {
      *error = name + " given twice";
      return std::nullopt;
    }
    if (HasControlCharacter(words[i + 1])) {
      *error = name + " holds a control character";
      return std::nullopt;
    }
  }
  return options;
}

std::optional<std::string> EventLine(const std::vector<std::string>& words, std::string* error) {
  const auto options =
      Options(words, {"--class", "--code", "--severity", "--description", "--action"}, error);
  if (!options) return std::nullopt;
  for (const char* required : {"--class", "--code", "--severity", "--description"}) {
    if (options->count(required) == 0) {
      *error = std::string("event needs ") + required;
      return std::nullopt;
    }
  }
  // Checked but not converted: the text goes into the event as typed, so `--class 0x1F` yields
  // "Class":"0x1F".
  if (!IsHex(options->at("--class"), 0xFF)) {
    *error = "--class takes a hexadecimal number below 0x100";
    return std::nullopt;
  }
  if (!IsHex(options->at("--code"), 0xFFFFFFFFu)) {
    *error = "--code takes a hexadecimal number of 32 bits";
    return std::nullopt;
  }
  const auto action = options->find("--action");
  const std::string text = "{\"Class\":" + Quoted(options->at("--class")) +
                           ",\"Code\":" + Quoted(options->at("--code")) +
                           ",\"Severity\":" + Quoted(options->at("--severity")) +
                           ",\"Description\":" + Quoted(options->at("--description")) +
                           ",\"Action\":" + Quoted(action != options->end() ? action->second : "") + "}";
  // Measured after escaping, so a quote or backslash in a value counts as two bytes; the command
  // word in front is not counted.
  if (text.size() > kMaxText) {
    *error = "the event text is longer than " + std::to_string(kMaxText) + " bytes";
    return std::nullopt;
  }
  return "send-event " + text;
}

std::optional<std::string> RequestLine(const std::string& operation, const std::vector<std::string>& words,
                                       std::string* error) {
  const auto options = Options(words, {"--timeout", "--reason"}, error);
  if (!options) return std::nullopt;
  std::string seconds = "0";
  if (const auto timeout = options->find("--timeout"); timeout != options->end()) {
    seconds = timeout->second;
    // Nine digits, at most 999999999, fit even a 32-bit unsigned long, so the std::stoul below
    // can't throw; it runs only when this test has passed.
    const bool digits =
        !seconds.empty() && seconds.size() <= 9 &&
        std::all_of(seconds.begin(), seconds.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoul(seconds) > kMaxTimeout) {
      *error = "--timeout takes a number of seconds up to " + std::to_string(kMaxTimeout);
      return std::nullopt;
    }
  }
  // The reason goes last and unquoted, so it may hold spaces: `reboot --timeout 30 --reason "disk
  // swap"` gives `send-shutdown reboot 30 disk swap`.
  std::string line = "send-shutdown " + operation + " " + seconds;
  if (const auto reason = options->find("--reason"); reason != options->end()) {
    if (reason->second.size() >= kMaxText) {
      *error = "--reason is longer than " + std::to_string(kMaxText - 1) + " bytes";
      return std::nullopt;
    }
    line += " " + reason->second;
  }
  return line;
}

}  // namespace

// Holds the same four words that OobControlLine accepts; a new command has to go into both.
bool IsOobClientCommand(const std::string& command) {
  return command == "event" || command == "shutdown" || command == "reboot" || command == "cancel";
}

std::optional<std::string> OobControlLine(const std::string& command, const std::vector<std::string>& options,
                                          std::string* error) {
  if (command == "event") return EventLine(options, error);
  if (command == "shutdown" || command == "reboot" || command == "cancel")
    return RequestLine(command, options, error);
  *error = "unknown command '" + command + "'";
  return std::nullopt;
}

const char* OobUsageText() {
  return "\nThe processor's administrator (sent through the running simulator):\n"
         "  event --class N --code N --severity WORD --description TEXT [--action TEXT]\n"
         "                           send an event text (class and code hexadecimal; severity Critical,\n"
         "                           Caution, Repaired, Informational, Popup or Unknown)\n"
         "  shutdown|reboot|cancel [--timeout SECONDS] [--reason TEXT]\n"
         "                           ask the host to shut down or reboot after SECONDS (default 0), or\n"
         "                           cancel; answered when the host carries it out\n";
}

}  // namespace xmcsim
