/*
 * Checks a command line against a static table of commands and classifies the replies that come
 * back. CheckClientArguments and ClientUsage both look their words up through Entry, which prefers
 * a known fault kind to the plain fault entry and tells how many words the name took; the rest
 * count as arguments. Their values are not judged here. IsUsageReply works apart from the table,
 * on the wording of the reply alone.
 */
#include "outside/xmc/client_commands.h"

#include <algorithm>
#include <climits>
#include <iterator>

#include "outside/xmc/oob_client.h"

namespace xmcsim {
namespace {

// No upper limit: as the largest int it passes the ordinary range check, and CheckClientArguments
// also compares with it to word the limit as "at least N".
constexpr int kAny = INT_MAX;

struct ClientCommand {
  const char* name;  // a fault kind is "fault KIND"
  // Both bounds are inclusive and count the words after the name, so "fault busy 3" has one
  // argument, not two.
  int min_arguments;
  int max_arguments;
  const char* synopsis;
};

// The arguments of each command as the simulator reads them (the values are its to check).
const ClientCommand kCommands[] = {
    {"status", 0, 0, "status"},
    {"stop", 0, 0, "stop"},
    {"fault", 1, kAny,
     "fault "
     "busy|silence|refuse|reset|wrong-seq|short|absent|present|ipmi-absent|ipmi-present|gcm-tag|replay|cert|"
     "login-refuse|clear "
     "[ARGUMENTS]"},
    {"fault busy", 1, 1, "fault busy N"},
    {"fault silence", 1, 1, "fault silence MS"},
    {"fault refuse", 1, 2, "fault refuse STATUS [N]"},
    {"fault reset", 0, 0, "fault reset"},
    {"fault wrong-seq", 0, 1, "fault wrong-seq [N]"},
    {"fault short", 0, 1, "fault short [BYTES]"},
    {"fault absent", 0, 0, "fault absent"},
    {"fault present", 0, 0, "fault present"},
    {"fault ipmi-absent", 0, 0, "fault ipmi-absent"},
    {"fault ipmi-present", 0, 0, "fault ipmi-present"},
    {"fault gcm-tag", 0, 0, "fault gcm-tag"},
    {"fault replay", 0, 0, "fault replay"},
    {"fault cert", 1, 1, "fault cert garbage|ec|long"},
    {"fault login-refuse", 0, 0, "fault login-refuse"},
    {"fault clear", 0, 0, "fault clear"},
    {"security", 0, 2, "security [state|generation|hardware-code N]"},
    {"send-event", 1, kAny, "send-event TEXT"},
    {"send-shutdown", 2, kAny, "send-shutdown shutdown|reboot|cancel SECONDS [REASON]"},
    {"send-packet", 1, 1, "send-packet HEX   (one packet of 8 to 65535 bytes)"},
    {"agentx-log", 0, 0, "agentx-log"},
    {"traps", 0, 1, "traps [--clear]"},
    {"rdq", 0, 0, "rdq"},
    {"rdq-clear", 0, 1, "rdq-clear [off]"},
    {"rdq-disable", 0, 1, "rdq-disable [off]"},
    {"rdq-status5", 0, 0, "rdq-status5"},
    {"rdq-refuse", 1, 2, "rdq-refuse STATUS [N]"},
    {"rdq-log", 0, 0, "rdq-log"},
    {"rdq-files", 0, 0, "rdq-files"},
    {"tovax", 0, 0, "tovax"},
    {"zev", 0, 0, "zev"},
    {"ev", 2, 3, "ev get NAME | ev set NAME TEXT"},
    {"ipmi-cc", 1, 2, "ipmi-cc CODE [N]"},
    {"tovax-fault", 1, 1, "tovax-fault busy|parse|no-close|clear"},
    {"get", 1, 1, "get OID"},
    {"getnext", 1, 1, "getnext OID"},
    {"registrations", 0, 0, "registrations"},
    {"walk", 0, 1, "walk [OID]"},
    {"load", 0, 7, "load [--requesters N] [--requests M] [--type get|getnext|mixed] [ROOT]"},
    {"garbage", 0, 4, "garbage [--packets N] [--seed S]"},
    {"bridge-entries", 1, 3, "bridge-entries N [PER-PACKET [lose]]"},
    {"bridge-refuse", 2, 3, "bridge-refuse open|start|close|request STATUS [N]"},
    {"bridge-names", 1, 1, "bridge-names full|prefix"},
    {"notify", 1, kAny, "notify [--before-reply] TRAP [BINDING...]   (the Notify PDU at most 4080 bytes)"},
    {"mib-load", 1, 1, "mib-load FILE"},
    {"mib", 0, 1, "mib [OID]"},
    {"event", 0, kAny, "event --class N --code N --severity WORD --description TEXT [--action TEXT]"},
    {"shutdown", 0, kAny, "shutdown [--timeout SECONDS] [--reason TEXT]"},
    {"reboot", 0, kAny, "reboot [--timeout SECONDS] [--reason TEXT]"},
    {"cancel", 0, kAny, "cancel [--timeout SECONDS] [--reason TEXT]"},
};

// Compares whole names, so an abbreviation finds nothing. The result points into the static table
// and stays valid for the whole run.
const ClientCommand* Find(const std::string& name) {
  const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const ClientCommand& command) { return name == command.name; });
  return found == std::end(kCommands) ? nullptr : found;
}

// The entry that `words` name (a fault's kind when it is a known one) and how many words name it.
const ClientCommand* Entry(const std::vector<std::string>& words, std::size_t* name_words) {
  *name_words = 1;
  if (words.empty()) return nullptr;
  // "fault refuse 5 3" finds "fault refuse" with two name words, which leaves two arguments.
  // "fault bogus 3" finds no kind and falls back to the plain "fault" entry with one name word, by
  // which CheckClientArguments knows an unknown kind.
  if (words[0] == "fault" && words.size() >= 2) {
    if (const ClientCommand* kind = Find("fault " + words[1])) {
      *name_words = 2;
      return kind;
    }
  }
  return Find(words[0]);
}

}  // namespace

bool IsClientCommand(const std::string& command) {
  return Find(command) != nullptr || IsOobClientCommand(command);
}

std::string ClientUsage(const std::vector<std::string>& words) {
  std::size_t name_words = 0;
  const ClientCommand* command = Entry(words, &name_words);
  return command == nullptr ? "usage: xmcsim COMMAND [ARGUMENTS]   (xmcsim --help lists them)"
                            : std::string("usage: xmcsim ") + command->synopsis;
}

std::optional<std::string> CheckClientArguments(const std::vector<std::string>& words) {
  std::size_t name_words = 0;
  const ClientCommand* command = Entry(words, &name_words);
  // A command without an entry passes, as does an empty list, so an empty result does not prove
  // that the command exists; IsClientCommand answers that. Returning here also keeps words[0] from
  // being read on an empty list.
  if (command == nullptr) return std::nullopt;
  const auto count = static_cast<int>(words.size() - name_words);
  // Must come before the count check: the plain fault entry takes one argument or more, so an
  // unknown kind would pass it. A bare "fault" has a count of 0 and gets the message about missing
  // arguments.
  if (words[0] == "fault" && name_words == 1 && count >= 1)
    return "unknown fault '" + words[1] + "'\n" + ClientUsage(words);
  if (count >= command->min_arguments && count <= command->max_arguments) return std::nullopt;
  // For example "0" for status, "at least 1" for send-event and "1 to 2" for fault refuse.
  const std::string wanted =
      command->min_arguments == command->max_arguments ? std::to_string(command->min_arguments)
      : command->max_arguments == kAny
          ? "at least " + std::to_string(command->min_arguments)
          : std::to_string(command->min_arguments) + " to " + std::to_string(command->max_arguments);
  return std::string(command->name) + " takes " + wanted + " argument(s), got " + std::to_string(count) +
         "\n" + ClientUsage(words);
}

bool IsUsageReply(const std::string& reply) {
  if (reply.rfind("error: ", 0) != 0) return false;
  // Only the first line is judged; the 7 characters skipped are the length of "error: ".
  const std::string what =
      reply.substr(7, reply.find('\n') == std::string::npos ? std::string::npos : reply.find('\n') - 7);
  // "usage: ...", "bad arguments for ...", "get takes one numeric OID ...", "--type takes ...",
  // "send-packet: too long: N bytes, at most M".
  const std::size_t space = what.find(' ');
  // " takes " must follow the first word directly: in "get takes one numeric OID" the first space
  // is at 3 and the 7 characters from there match. The too long and too short messages may stand
  // anywhere in the line.
  return what.rfind("usage:", 0) == 0 || what.rfind("bad arguments", 0) == 0 ||
         (space != std::string::npos && what.compare(space, 7, " takes ") == 0) ||
         what.find(": too long: ") != std::string::npos || what.find(": too short: ") != std::string::npos;
}

}  // namespace xmcsim
