// The trap forwarder stand-in: settings read at every call, forwarded traps logged one JSON line each.
#include "outside/sennet/sennet.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/base/host.h"

namespace {

// These defaults stand for whatever the settings file doesn't say: traps enabled, and forwarding
// succeeds.
struct Settings {
  long long enabled = 1;
  long long result = 0;
};

Settings ReadSettings() {
  Settings settings;
  std::ifstream in(winhost::HostRoot() + "/sennet/settings.json");
  if (!in) return settings;
  // With exceptions switched off, broken JSON yields a discarded value instead of a throw. That
  // value is no object, so the check below returns the defaults.
  const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  if (!json.is_object()) return settings;
  // Each member is checked on its own: {"enabled": "no", "result": 5} keeps enabled at 1 because
  // the text is no integer, yet still takes 5 as the result.
  if (json.contains("enabled") && json["enabled"].is_number_integer())
    settings.enabled = json["enabled"].get<long long>();
  if (json.contains("result") && json["result"].is_number_integer())
    settings.result = json["result"].get<long long>();
  return settings;
}

std::string Dotted(const AsnObjectIdentifier& oid) {
  std::string text;
  // The arcs 1, 3, 6 become "1.3.6". A null array or a length of 0 gives an empty text.
  for (UINT i = 0; i < oid.idLength && oid.ids != nullptr; ++i) {
    if (i != 0) text += '.';
    text += std::to_string(oid.ids[i]);
  }
  return text;
}

nlohmann::json ValueJson(const AsnAny& value) {
  switch (value.asnType) {
    case ASN_INTEGER:
      return value.asnValue.number;
    case ASN_OCTETSTRING:
    case ASN_IPADDRESS:
    case ASN_OPAQUE: {
      // The bytes go into the string as they are, with embedded NULs kept, because the length is
      // passed along. A null stream counts as length 0, whatever its length field says.
      const AsnOctetString& s = value.asnValue.string;
      return std::string(reinterpret_cast<const char*>(s.stream), s.stream != nullptr ? s.length : 0);
    }
    case ASN_OBJECTIDENTIFIER:
      return Dotted(value.asnValue.object);
    default:
      return value.asnValue.unsigned32;
  }
}

void AppendLine(const std::string& line) {
  const std::string path = winhost::HostPath("sennet/forwarded.jsonl");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line, so lines of several processes never interleave.
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) DWORD Rx4TrapsEnabled() {
  // Any integer other than 0 in the file counts as enabled and is reported as 1.
  return ReadSettings().enabled != 0 ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) DWORD Rx4ForwardTrap(AsnInteger32 generic_trap,
                                                                       AsnInteger32 specific_trap,
                                                                       const AsnObjectIdentifier* enterprise,
                                                                       const SnmpVarBindList* varbinds) {
  const Settings settings = ReadSettings();
  // An injected result returns before anything is written, so a refused trap leaves no line in the
  // log. The enabled setting isn't consulted here; a caller that forwards while traps are disabled
  // still gets its trap logged.
  if (settings.result != 0) return static_cast<DWORD>(settings.result);
  // The varbinds member starts as an empty array, so a trap without varbinds, or with a null list,
  // is logged with [] and readers find the member in every line.
  nlohmann::json line{{"generic", generic_trap},
                      {"specific", specific_trap},
                      {"enterprise", enterprise != nullptr ? Dotted(*enterprise) : std::string()},
                      {"varbinds", nlohmann::json::array()},
                      {"pid", static_cast<long long>(::getpid())}};
  if (varbinds != nullptr && varbinds->list != nullptr) {
    for (UINT i = 0; i < varbinds->len; ++i) {
      const SnmpVarBind& varbind = varbinds->list[i];
      line["varbinds"].push_back({{"name", Dotted(varbind.name)},
                                  {"type", varbind.value.asnType},
                                  {"value", ValueJson(varbind.value)}});
    }
  }
  // Octet strings may hold arbitrary bytes, and those that aren't valid UTF-8 are replaced here.
  // The default handler would throw out of the exported function.
  AppendLine(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  return 0;
}
