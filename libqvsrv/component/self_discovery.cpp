/*
 * Turns a component's state and the writer's own fields into one XML document and stores it on
 * disk. WriteDiscoveryXml has BuildDocument fill the empty fields with defaults, escape the values
 * and put them into the template through Substitute, then converts the result to bytes and writes
 * them out. The defaults land in the object's public fields, so a later build sees them as if they
 * had been set. The output path and any specific values must therefore be in place before the
 * first build.
 */
#include "libqvsrv/component/self_discovery.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/xml_escape.h"
#include "libqvsrv/component/component_xml.h"
#include "libqvsrv/component/tessel_component.h"
#include "libqvsrv/console/debug_line.h"
#include "libqvsrv/util/text.h"
#include "platform/crt/crt.h"

namespace qvsrv {

namespace {

// The discovery document, 27 lines, each ended by a newline.
constexpr std::u16string_view kTemplate =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
    u"<qv_rom_discovery version=\"2.0.1.0\">\n"
    u"  <type value=\"%ComponentType%\"/>\n"
    u"  <alt_name value=\"%Description%\"/>\n"
    u"  <version value=\"%NewVersion%\"/>\n"
    u"  <takes_effect value=\"%TakesEffect%\"/>\n"
    u"  <devices>\n"
    u"    <device>\n"
    u"      <device_id value=\"%DeviceId%\"/>\n"
    u"      <product_id value=\"%ProductId%\"/>\n"
    u"      <busnumber value=\"\"/>\n"
    u"      <devicenumber value=\"\"/>\n"
    u"      <funcnumber value=\"\"/>\n"
    u"      <fw_item>\n"
    u"        <!-- InstallState = %InstallState% -->\n"
    u"        <type value=\"%FirmwareItemType%\"/>\n"
    u"        <firmware_id value=\"%FirmwareItemID%\"/>\n"
    u"        <version value=\"%NewVersion%\"/>\n"
    u"        <active_version value=\"%CurrentVersion%\"/>\n"
    u"        <action value=\"%Action%\"/>\n"
    u"        <duration value=\"%Duration%\"/>\n"
    u"        <message value=\"\"/>\n"
    u"        <shared value=\"no\"/>\n"
    u"      </fw_item>\n"
    u"    </device>\n"
    u"  </devices>\n"
    u"</qv_rom_discovery>\n";

struct Placeholder {
  std::u16string_view name;
  std::u16string value;
};

// Every placeholder of the template replaced by its value in one pass over the template, so that no
// inserted text is looked at again.
std::u16string Substitute(std::u16string_view text, const std::vector<Placeholder>& placeholders) {
  std::u16string out;
  out.reserve(text.size() + 256);
  // The position only moves forward over the template: after "%DeviceId%" it advances by 10, the
  // length of the name, and the inserted value is never scanned. The first matching name wins,
  // which is unambiguous because each name ends in its own percent sign and so none is the start
  // of another.
  std::size_t i = 0;
  while (i < text.size()) {
    const Placeholder* found = nullptr;
    if (text[i] == u'%') {
      for (const Placeholder& p : placeholders) {
        if (text.substr(i, p.name.size()) == p.name) {
          found = &p;
          break;
        }
      }
    }
    if (found != nullptr) {
      out += found->value;
      i += found->name.size();
    } else {
      // A percent sign that starts no known name is copied like any other character.
      out += text[i++];
    }
  }
  return out;
}

bool StartsWithIgnoringCase(const std::u16string& text, std::u16string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsIgnoringCase(std::u16string_view(text).substr(0, prefix.size()), prefix);
}

// Digits and a minus sign are plain ASCII, so widening each char to one UTF-16 unit keeps the
// number intact.
std::u16string Decimal(long long value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

bool SelfDiscovery::UpdateDiscoveryData(TesselComponent*) {
  return true;
}

const WCHAR* SelfDiscovery::ActionOfState(int state) {
  switch (state) {
    case KPZSTATE_INSTALLEDSAME:
      return u"rewrite";
    case KPZSTATE_INSTALLEDOLDER:
      return u"upgrade";
    case KPZSTATE_INSTALLEDNEWER:
      return u"downgrade";
    default:
      return u"skip";
  }
}

std::u16string SelfDiscovery::ComponentTypeOfFirmwareType(const std::u16string& firmware_type) {
  constexpr std::u16string_view kSdPrefix = u"firmware:sd:";
  constexpr std::u16string_view kPrefix = u"firmware:";
  // The longer prefix has to be tried first: "firmware:sd:abc" also starts with "firmware:", and
  // the other order would give "sd:abc" instead of "abc". The rest keeps its letter case.
  if (StartsWithIgnoringCase(firmware_type, kSdPrefix)) return firmware_type.substr(kSdPrefix.size());
  if (StartsWithIgnoringCase(firmware_type, kPrefix)) return firmware_type.substr(kPrefix.size());
  return u"QLOGIC";
}

std::u16string SelfDiscovery::BuildDocument(TesselComponent* component) {
  // Without a loaded description the type stays empty; the "QLOGIC" fallback applies only when
  // there is a description to ask.
  if (component_type.empty() && component->GetComponentXML() != nullptr)
    component_type = ComponentTypeOfFirmwareType(component->GetComponentXML()->GetFirstFirmwareType());
  // The type must be settled before the id that copies it: with only the device id "X" set, both
  // become "X", while the reverse order would leave the id empty.
  if (firmware_item_type.empty()) firmware_item_type = device_id;
  if (firmware_item_id.empty()) firmware_item_id = firmware_item_type;
  if (takes_effect.empty()) takes_effect = u"deferred";

  // Read once, so that the number in the document's comment and the action belong to the same
  // state.
  const int state = component->GetCurrentInstallState();
  const std::vector<Placeholder> placeholders = {
      {u"%ComponentType%", XmlEscaped(component_type)},
      {u"%Description%", XmlEscaped(component->GetName())},
      {u"%NewVersion%", XmlEscaped(component->GetNewVersion())},
      {u"%CurrentVersion%", XmlEscaped(component->GetCurrentVersion())},
      {u"%TakesEffect%", XmlEscaped(takes_effect)},
      {u"%DeviceId%", XmlEscaped(device_id)},
      {u"%ProductId%", XmlEscaped(product_id)},
      {u"%FirmwareItemType%", XmlEscaped(firmware_item_type)},
      {u"%FirmwareItemID%", XmlEscaped(firmware_item_id)},
      {u"%InstallState%", Decimal(state)},
      {u"%Action%", ActionOfState(state)},
      {u"%Duration%", Decimal(duration)},
  };
  return Substitute(kTemplate, placeholders);
}

bool SelfDiscovery::WriteDiscoveryXml(TesselComponent* component) {
  DebugLine(kLogRequest, u"SelfDiscovery::WriteDiscoveryXml(\"%s\")\n", file_name.c_str());
  const std::u16string document = BuildDocument(component);

  // The document is converted before the file is touched: text that is no valid UTF-16 (a lone
  // surrogate) leaves no file behind.
  const std::size_t length = crt::wcstombs(nullptr, document.c_str(), 0);
  // A null destination makes the call only count the bytes, without the terminating zero; the
  // largest size_t value signals text that can't be converted.
  if (length == static_cast<std::size_t>(-1)) {
    DebugLine(kLogFailure, u"SelfDiscovery::WriteDiscoveryXml: Can't convert the document to UTF-8\n");
    return false;
  }
  std::string narrow(length, '\0');
  crt::wcstombs(narrow.data(), document.c_str(), length);

  std::FILE* file = crt::_wfopen(file_name.c_str(), u"wt");
  if (file == nullptr) {
    DebugLine(kLogFailure, u"SelfDiscovery::WriteDiscoveryXml: Can't create file\n");
    return false;
  }
  // The count is of bytes handed over, before text mode expands the line ends, so it compares with
  // the unexpanded size.
  const bool written = std::fwrite(narrow.data(), 1, narrow.size(), file) == narrow.size();
  // Closing flushes what is still buffered, so a write error may show only here. It stands in its
  // own statement so that the file is also closed after a short write.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    DebugLine(kLogFailure, u"SelfDiscovery::WriteDiscoveryXml: Can't write file\n");
    return false;
  }
  return true;
}

}  // namespace qvsrv
