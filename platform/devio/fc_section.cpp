/*
 * Builds the Fibre Channel adapters and ports from the "fc" part of the storage section, lays the
 * host's changes over them, and answers miniport controls on the ports' SCSI devices. A resolver
 * registered during static initialisation matches a device name to a described port and hands out
 * a file object that remembers only the port number. Each accepted control then looks the port up
 * again through CurrentFcSection, so a handle that is already open follows later changes.
 */
#include "platform/devio/fc_section.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/base/errors.h"
#include "platform/devio/csmi.h"
#include "platform/devio/device_model.h"
#include "platform/machine/description_members.h"
#include "platform/machine/host_changed_section.h"
#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"

namespace winhost::devio {
namespace {

using nlohmann::json;

const DescriptionMembers<MachineError> kMembers("storage.json: ");

constexpr char kStateFile[] = "storage/state.json";

DWORD GetU32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}
// Lowest byte first whatever the machine's own order: 0x12345678 is stored as 78 56 34 12. GetU32
// reads the same layout.
void PutU32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Empty text gives eight zero bytes. Otherwise each pair of digits is one byte in written order:
// "2100001122334455" starts with 0x21 and ends with 0x55. The digit check comes first so that
// stoul can't throw on a bad pair.
std::array<BYTE, 8> Wwn(const json& object, const char* name, const std::string& where) {
  std::array<BYTE, 8> wwn{};
  const std::string text = kMembers.Text(object, name, where, 16);
  if (text.empty()) return wwn;
  if (text.size() != 16 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    kMembers.Bad(where + "." + name, "expected 16 hex digits");
  for (std::size_t i = 0; i < 8; ++i)
    wwn[i] = static_cast<BYTE>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  return wwn;
}

// The value is the position in the table plus 1, so the order of the names matters: "online" is 2,
// "linkdown" 6, "loopback" 8. Empty text counts as online. No return follows the last line, which
// relies on Bad not returning.
DWORD State(const std::string& text, const std::string& where) {
  static const char* const kNames[] = {"unknown",     "online",   "offline", "bypassed",
                                       "diagnostics", "linkdown", "error",   "loopback"};
  if (text.empty()) return 2;
  for (DWORD i = 0; i < 8; ++i)
    if (text == kNames[i]) return i + 1;
  kMembers.Bad(where, "unknown, online, offline, bypassed, diagnostics, linkdown, error or loopback");
}

FcSection Parse(const json& storage, const json& changes) {
  FcSection section;
  if (!storage.is_object() || !storage.contains("fc")) return section;
  const json& part = storage["fc"];
  if (!part.is_object()) kMembers.Bad("storage.fc", "expected an object");
  if (auto fail = part.find("fail"); fail != part.end()) {
    if (!fail->is_array()) kMembers.Bad("storage.fc.fail", "expected a list of function names");
    // Entries that aren't strings are skipped, while a "fail" that is no list is an error.
    for (const json& name : *fail)
      if (name.is_string()) section.failing.insert(name.get<std::string>());
  }
  const json adapters = part.value("adapters", json::array());
  if (!adapters.is_array() || adapters.size() > 64)
    kMembers.Bad("storage.fc.adapters", "expected a list of at most 64");
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    const std::string where = "storage.fc.adapters[" + std::to_string(i) + "]";
    const json& a = adapters[i];
    if (!a.is_object()) kMembers.Bad(where, "expected an object");
    FcAdapter adapter;
    adapter.id = kMembers.Text(a, "id", where, 64);
    adapter.name = kMembers.Text(a, "name", where, 255);
    adapter.description = kMembers.Text(a, "description", where, 255);
    adapter.serial = kMembers.Text(a, "serial", where, 63);
    adapter.firmware = kMembers.Text(a, "firmware", where, 255);
    adapter.option_rom = kMembers.Text(a, "option_rom", where, 255);
    adapter.node_wwn = Wwn(a, "node_wwn", where);
    adapter.identifier = static_cast<DWORD>(kMembers.Number(a, "identifier", where, 0, 0xFFFFFFFFu));
    adapter.bus = static_cast<BYTE>(kMembers.Number(a, "bus", where, 0, 255));
    adapter.device = static_cast<BYTE>(kMembers.Number(a, "device", where, 0, 31));
    const json ports = a.value("ports", json::array());
    if (!ports.is_array() || ports.size() > 32)
      kMembers.Bad(where + ".ports", "expected a list of at most 32");
    for (std::size_t p = 0; p < ports.size(); ++p) {
      const std::string at = where + ".ports[" + std::to_string(p) + "]";
      if (!ports[p].is_object()) kMembers.Bad(at, "expected an object");
      FcPort port;
      port.scsi_port = static_cast<DWORD>(kMembers.Number(ports[p], "scsi_port", at, 0, 255));
      port.function = static_cast<BYTE>(kMembers.Number(ports[p], "function", at, 0, 7));
      port.port_wwn = Wwn(ports[p], "port_wwn", at);
      port.fabric = Wwn(ports[p], "fabric", at);
      port.state = State(kMembers.Text(ports[p], "state", at, 16), at + ".state");
      // Without this member the port keeps the default set in FcPort.
      if (auto m = ports[p].find("management"); m != ports[p].end()) {
        if (m->is_boolean())
          port.management = m->get<bool>() ? FcPort::Management::kAnswers : FcPort::Management::kRefused;
        else if (m->is_string() && m->get<std::string>() == "short")
          port.management = FcPort::Management::kShort;
        else
          kMembers.Bad(at + ".management", "true, false or \"short\"");
      }
      if (auto c = ports[p].find("csmi"); c != ports[p].end()) {
        if (!c->is_object()) kMembers.Bad(at + ".csmi", "expected an object");
        port.csmi = true;
        port.csmi_class = static_cast<BYTE>(kMembers.Number(*c, "class", at + ".csmi", 3, 255));
        port.board_id = static_cast<DWORD>(kMembers.Number(*c, "board_id", at + ".csmi", 0, 0xFFFFFFFFu));
        port.bus_type = static_cast<BYTE>(kMembers.Number(*c, "bus_type", at + ".csmi", 3, 255));
      }
      adapter.ports.push_back(port);
    }
    section.adapters.push_back(std::move(adapter));
  }
  // The host's changes: API calls made to fail, and ports whose link went down (numbered from 1 within
  // their adapter).
  if (changes.is_object() && changes.contains("fc_fail") && changes["fc_fail"].is_array())
    for (const json& name : changes["fc_fail"])
      if (name.is_string()) section.failing.insert(name.get<std::string>());

  // Port 2 of an adapter is ports[1], and 6 is the "linkdown" value from State. The number is
  // tested against 1 before the cast, since a negative one would turn into a huge index. A missing
  // port reads as 0 and matches nothing, and an unknown adapter id is passed over.
  if (changes.is_object() && changes.contains("fc_down") && changes["fc_down"].is_array()) {
    for (const json& down : changes["fc_down"]) {
      if (!down.is_object()) continue;
      const std::string id = down.value("adapter", std::string());
      const int number = down.value("port", 0);
      for (FcAdapter& adapter : section.adapters)
        if (adapter.id == id && number >= 1 && static_cast<std::size_t>(number) <= adapter.ports.size())
          adapter.ports[static_cast<std::size_t>(number) - 1].state = 6;
    }
  }
  return section;
}

// A port's device: the management control answers, anything else is refused as an unknown control.
class FcPortFile final : public DeviceFile {
 public:
  // Keeps the number and no pointer into the section, which may be replaced while the handle is
  // open.
  explicit FcPortFile(DWORD scsi_port) : scsi_port_(scsi_port) {}
  DWORD StartRead(const IoRequest& request) override { return Finish(request, ERROR_INVALID_FUNCTION, 0); }
  DWORD StartWrite(const IoRequest& request, const void*, DWORD) override {
    return Finish(request, ERROR_INVALID_FUNCTION, 0);
  }
  DWORD StartControl(const IoRequest& request, DWORD code, const void* input, DWORD input_length) override {
    // The length is checked before anything is read: the signature and control code lie in the
    // header, and the management answer overwrites kFcReplyDataLength bytes after it.
    if (code != csmi::kIoctlScsiMiniport || input_length < csmi::kHeaderSize + kFcReplyDataLength)
      return Finish(request, ERROR_INVALID_FUNCTION, 0);
    // Works on a copy because the input is const and the caller may pass one buffer for both
    // directions. The copy also carries the request's header into the answer.
    std::vector<BYTE> buffer(static_cast<const BYTE*>(input), static_cast<const BYTE*>(input) + input_length);
    const auto signed_as = [&](const char* signature, std::size_t size) {
      return std::memcmp(&buffer[csmi::kSignature], signature, size) == 0 &&
             GetU32(&buffer[csmi::kControlCode]) == 2;
    };
    const bool management = signed_as(kFcManagementSignature, sizeof kFcManagementSignature);
    // Has a length check of its own because this answer clears kFcConfigDataLength bytes.
    const bool configuration = signed_as(kFcCsmiSignature, sizeof kFcCsmiSignature) &&
                               input_length >= csmi::kHeaderSize + kFcConfigDataLength;
    if (!management && !configuration) return Finish(request, ERROR_INVALID_FUNCTION, 0);
    const std::shared_ptr<const FcSection> section = CurrentFcSection();
    for (const FcAdapter& adapter : section->adapters) {
      for (const FcPort& port : adapter.ports) {
        if (port.scsi_port != scsi_port_) continue;
        BYTE* data = &buffer[csmi::kHeaderSize];
        DWORD length = static_cast<DWORD>(buffer.size());
        if (configuration) {
          if (!port.csmi) return Finish(request, ERROR_INVALID_FUNCTION, 0);
          // Clears what the caller sent, so the bytes that aren't set below go back as 0 instead
          // of echoing the request.
          std::memset(data, 0, kFcConfigDataLength);
          PutU32(data + 12, port.board_id);
          data[18] = port.csmi_class;
          data[19] = port.bus_type;
          data[20] = adapter.bus;
          data[21] = adapter.device;
          data[22] = port.function;
        } else {
          if (port.management == FcPort::Management::kRefused)
            return Finish(request, ERROR_INVALID_FUNCTION, 0);
          std::memset(data, 0, kFcReplyDataLength);
          PutU32(data + kFcReplyIdentifier, adapter.identifier);
          data[kFcReplyBusType] = 3;
          data[kFcReplyBus] = adapter.bus;
          data[kFcReplyDevice] = adapter.device;
          data[kFcReplyFunction] = port.function;
          // The data is filled in but not sent: the answer ends after the header, although the
          // request still succeeds.
          if (port.management == FcPort::Management::kShort) length = csmi::kHeaderSize;
        }
        PutU32(&buffer[csmi::kReturnCode], 0);
        // Limited by the caller's capacity so that the copy can't run past its buffer; a 600-byte
        // answer to a 256-byte buffer returns the first 256 with success.
        const DWORD bytes = std::min<DWORD>(length, request.capacity);
        std::memcpy(request.buffer, buffer.data(), bytes);
        return Finish(request, ERROR_SUCCESS, bytes);
      }
    }
    return Finish(request, ERROR_DEV_NOT_EXIST, 0);
  }
  // Requests are completed inside the Start calls, so none is left pending to cancel.
  bool Cancel(const OVERLAPPED*) override { return false; }

 private:
  // Each path through the Start methods ends here exactly once, so the completed status and the
  // returned one agree.
  static DWORD Finish(const IoRequest& request, DWORD status, DWORD bytes) {
    CompleteRequest(request, status, bytes);
    return status;
  }
  DWORD scsi_port_;
};

DeviceFactory Resolve(std::string_view name) {
  const std::optional<DWORD> scsi_port = NumberedDeviceName(name, "scsi", true);
  // Tests whether a number was found, not its value, so port 0 is accepted. A null result means
  // the name isn't one of these ports.
  if (!scsi_port) return nullptr;
  const DWORD number = *scsi_port;
  const std::shared_ptr<const FcSection> section = CurrentFcSection();
  for (const FcAdapter& adapter : section->adapters)
    for (const FcPort& port : adapter.ports)
      if (port.scsi_port == number)
        return [number](std::shared_ptr<DeviceFile>* file) {
          *file = std::make_shared<FcPortFile>(number);
          return static_cast<DWORD>(ERROR_SUCCESS);
        };
  return nullptr;
}

// Exists only for its initialiser, which registers Resolve during static initialisation. The
// section isn't read then, but when a matching name is first resolved.
[[maybe_unused]] const bool kResolverAdded = [] {
  AddDeviceResolver(Resolve);
  return true;
}();

}  // namespace

std::shared_ptr<const FcSection> CurrentFcSection() {
  // Never deleted, so it stays usable while other statics are destroyed at exit. Without changes
  // Parse gets a null json, which its is_object tests treat as nothing to apply.
  static auto* section = new HostChangedSection<FcSection>(
      kStateFile, "Fibre Channel ",
      [](const json* changes) { return Parse(MachineSection("storage"), changes ? *changes : json()); });
  return section->Current();
}

}  // namespace winhost::devio
