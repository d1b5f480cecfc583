/*
 * Finds and parses a component's package XML file and answers questions about it. Initialize looks
 * for the file beside the application and hands it to Load, which reads, parses and checks the
 * root element. The getters then walk down from the stored package node on each call and convert
 * UTF-8 values to wide strings. They report missing elements as empty strings, zeros or empty
 * lists rather than as errors. Translated texts share one lookup that tries the chosen language
 * and then English, so a language must be set before they are read.
 */
#include "libqvsrv/component/component_xml.h"

#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "libqvsrv/console/debug_line.h"
#include "libqvsrv/util/path.h"
#include "libqvsrv/util/system_folders.h"
#include "libqvsrv/util/text.h"

namespace qvsrv {
namespace {

constexpr char kPackageName[] = "kpz_package";
constexpr std::u16string_view kDiscoverySuffix = u"_disc.xml";

// Null and empty text both give an empty string, so the getters can pass on a lookup's value
// without testing it.
std::u16string Wide(const char* utf8) {
  return utf8 != nullptr && *utf8 != '\0' ? UTF8toCStrW(utf8) : std::u16string();
}

// Takes the length because the parser reports names and values with their sizes. The comparison is
// exact, including case.
bool Equals(const char* text, std::size_t size, std::string_view wanted) {
  return text != nullptr && std::string_view(text, size) == wanted;
}

// A missing attribute compares as unequal, which makes "no" the default for the yes/no getters.
bool AttrEquals(const XmlNode& node, const char* attr, std::string_view wanted) {
  const XmlAttr found = node.first_attr(attr);
  return found.IsValid() && Equals(found.value(), found.value_size(), wanted);
}

// Unlike IsSpace below, this one also counts a zero character as blank.
bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == u'\0';
}

std::u16string Trim(const std::u16string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  // On text that is all blank this loop runs to the end, and the second one then has nothing left
  // to do, so the result is empty.
  while (begin < end && IsBlank(text[begin]))
    ++begin;
  while (end > begin && IsBlank(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

int ClampedOffset(int value, int offset) {
  // Computed in 64 bits because a year taken from the file can be close to INT_MIN, where
  // subtracting 1900 would overflow an int. Such a result is held at INT_MIN.
  const long long result = static_cast<long long>(value) - offset;
  if (result > INT_MAX) return INT_MAX;
  if (result < INT_MIN) return INT_MIN;
  return static_cast<int>(result);
}

// Returns -1 for anything that is no hexadecimal digit, including the terminating zero, which is
// what ends the digit loop in ReadHex16.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A hexadecimal number (an optional "0x"), its low 16 bits kept; a value past 32 bits counts as
// FFFFFFFF. `clean` tells whether the whole text was one number of at most 16 bits.
std::uint16_t ReadHex16(const char* text, bool* clean) {
  const char* p = text;
  while (IsSpace(*p))
    ++p;
  // The prefix is skipped only when a digit follows it. A bare "0x" is therefore read as the
  // number 0 with an x left over, and so is not clean. The tests run from left to right and never
  // look past the terminating zero.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
  std::uint64_t value = 0;
  const char* digits = p;
  // The value stops growing once it passes 32 bits, so the 64-bit arithmetic can't wrap however
  // many digits follow. The loop still steps over the remaining digits, so that the check for
  // trailing text sees what comes after them.
  for (int digit; (digit = HexDigit(*p)) >= 0; ++p)
    value = value > 0xFFFFFFFFu ? value : value * 16 + static_cast<unsigned>(digit);
  const bool any = p != digits;
  if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
  while (IsSpace(*p))
    ++p;
  *clean = any && *p == '\0' && value <= 0xFFFF;
  // For example, "0x10E4 " gives 10E4 and is clean, while "12345" gives 2345 and is not. Text
  // without digits gives 0 and is not clean either.
  return static_cast<std::uint16_t>(value & 0xFFFF);
}

// Expects a non-null string. Names must match in lower case, and "pci" and "pcie" share one type.
int DeviceTypeOf(const char* type) {
  struct Entry {
    std::string_view text;
    int value;
  };
  static constexpr Entry kTypes[] = {
      {"pci", ComponentXML::kDevicePci},   {"pcie", ComponentXML::kDevicePci},
      {"pnp", ComponentXML::kDevicePnp},   {"eisa", ComponentXML::kDeviceEisa},
      {"pic", ComponentXML::kDevicePic},   {"i2c", ComponentXML::kDeviceI2c},
      {"scsi", ComponentXML::kDeviceScsi}, {"sas", ComponentXML::kDeviceSas},
      {"sata", ComponentXML::kDeviceSata},
  };
  // An empty type is unknown too, but doesn't deserve a warning about a strange name.
  if (*type == '\0') return ComponentXML::kDeviceUnknown;
  for (const Entry& entry : kTypes) {
    if (entry.text == type) return entry.value;
  }
  DebugLine(kLogWarning, u"ComponentXML::GetSupportedDevices: Unknown supported_device type %hs\n", type);
  return ComponentXML::kDeviceUnknown;
}

bool EndsWithIgnoringCase(const std::u16string& text, std::u16string_view suffix) {
  // The length test must come first, or the start position of the suffix would wrap for a shorter
  // name.
  return text.size() >= suffix.size() &&
         EqualsIgnoringCase(std::u16string_view(text).substr(text.size() - suffix.size()), suffix);
}

}  // namespace

std::u16string FindComponentXmlFile(const WCHAR* folder) {
  if (folder == nullptr) return {};
  // The narrower pattern goes first, so a kp*.xml file wins over any other XML file in the folder.
  // Within a pattern the first usable path in the list's order is taken.
  for (const WCHAR* pattern : {u"kp*.xml", u"*.xml"}) {
    for (const std::u16string& path : GetFileList(Path::Combine(folder, pattern).c_str())) {
      // The component's own discovery output ("KP099999_disc.xml") lies in the same folder.
      if (EndsWithIgnoringCase(Path::GetFileName(path.c_str()), kDiscoverySuffix)) continue;
      // A folder can match the pattern as well, so the path must be a real file.
      if (!Path::IsFile(path.c_str())) continue;
      return path;
    }
  }
  return {};
}

ComponentXML::ComponentXML() : FileData(u"rt") {}

ComponentXML::~ComponentXML() = default;

bool ComponentXML::Initialize(const char* language) {
  language_ = language != nullptr ? language : "en";
  // Remembers whether the caller chose a language. Without a choice the translation lookup goes
  // straight to English.
  language_given_ = language != nullptr;
  const std::u16string folder = System::GetApplicationDirectory();
  const std::u16string path = FindComponentXmlFile(folder.c_str());
  if (path.empty()) {
    DebugLine(kLogFailure, u"ComponentXML::Initialize: Can't find component XML file\n");
    return false;
  }
  return Load(path.c_str());
}

bool ComponentXML::Load(const WCHAR* path) {
  const WCHAR* shown = path != nullptr ? path : u"";
  // An object holds one file. Once text has been read, a further Load is refused, so another file
  // needs a new object.
  if (Length() != 0) {
    DebugLine(kLogFailure, u"ComponentXML::Load: XML already loaded\n");
    return false;
  }
  // An empty file counts as unreadable, as there would be nothing to parse.
  if (!FileData::Load(path) || Length() == 0) {
    DebugLine(kLogFailure, u"ComponentXML::Load: Can't read file: %s\n", shown);
    return false;
  }
  DebugLine(kLogTrace, u"ComponentXML::Load: Read %s\n", shown);
  if (!document_.ParseXml(MutableText())) {
    DebugLine(kLogFailure, u"ComponentXML::Load: Invalid XML: %s\n", shown);
    return false;
  }
  const XmlNode root = document_.root();
  // Well-formed XML is not enough: the root must be an element with the package name, otherwise
  // the getters would search an unrelated document.
  if (root.type() != kXmlElement || !Equals(root.name(), root.name_size(), kPackageName)) {
    DebugLine(kLogFailure, u"ComponentXML::Load: Not a kpz_package: %s\n", shown);
    package_ = XmlNode();
    return false;
  }
  package_ = root;
  return true;
}

XmlNode ComponentXML::GetPackageNode(const char* name) const {
  return package_.GetChildNode(name);
}

// Follows the names downwards, one level for each, so a deep element can be reached in one call.
XmlNode ComponentXML::GetPackageNode(const char* name1, const char* name2, const char* name3,
                                     const char* name4) const {
  return package_.GetChildNode(name1, name2, name3, name4);
}

XmlNode ComponentXML::GetTranslationNode(const char* name) const {
  const XmlNode node = GetPackageNode(name);
  if (!node.IsValid()) DebugLine(kLogFailure, u"ComponentXML::GetTranslationNode: Can't find %hs\n", name);
  return node;
}

XmlNode ComponentXML::GetTranslatedChildNode(XmlNode parent, const char* xlate_name) const {
  // Returns without a message, because GetTranslationNode has already logged the missing parent.
  if (!parent.IsValid()) return XmlNode();
  XmlNode found;
  // With "de" chosen, a "de" node wins, and an "en" node is used when there is none. The failure
  // is logged only when both searches come up empty.
  if (language_given_) found = parent.FindChildWithAttr(xlate_name, "lang", language_.c_str());
  if (!found.IsValid()) found = parent.FindChildWithAttr(xlate_name, "lang", "en");
  if (!found.IsValid())
    DebugLine(kLogFailure, u"ComponentXML::GetTranslatedChildNode: Can't find %hs\n", xlate_name);
  return found;
}

std::u16string ComponentXML::GetTranslatedText(const char* name) const {
  // The translated elements carry their parent's name plus a suffix: "category" holds
  // "category_xlate" nodes, one of which is picked by its lang attribute.
  const std::string xlate = std::string(name) + "_xlate";
  return Wide(GetTranslatedChildNode(GetTranslationNode(name), xlate.c_str()).GetValue());
}

std::u16string ComponentXML::GetTranslatedNotes(const char* name) const {
  const std::string xlate = std::string(name) + "_xlate";
  return GetNotes(GetTranslatedChildNode(GetTranslationNode(name), xlate.c_str()));
}

std::u16string ComponentXML::GetNotes(XmlNode translated) {
  if (!translated.IsValid()) return {};
  // The part elements are named after the translated node, so "installation_notes_xlate" holds
  // "installation_notes_xlate_part" elements. Taking the name from the node lets the same code
  // serve the revision history.
  const std::string part_name = std::string(translated.name(), translated.name_size()) + "_part";
  XmlNode part = translated.GetChildNode(part_name.c_str());
  if (!part.IsValid()) return {};
  // The parts are joined as they stand, with no separator, and converted in one go. Trimming comes
  // last and so removes blanks only at the outer ends, not those between two parts.
  std::string joined(part.GetValue(), part.GetValueLength());
  while (part.GoToNext())
    joined.append(part.GetValue(), part.GetValueLength());
  return Trim(Wide(joined.c_str()));
}

std::u16string ComponentXML::GetFileName() const {
  return Wide(GetPackageNode("filename").GetValue());
}

std::u16string ComponentXML::GetProductId() const {
  return Wide(package_.GetChildAttrValue("id", "product"));
}

std::u16string ComponentXML::GetVersionId() const {
  return Wide(package_.GetChildAttrValue("id", "version"));
}

std::u16string ComponentXML::GetVersion() const {
  return Wide(package_.GetChildAttrValue("version", "value"));
}

std::u16string ComponentXML::GetRevision() const {
  return Wide(package_.GetChildAttrValue("version", "revision"));
}

std::u16string ComponentXML::GetCombinedVersion() const {
  std::u16string combined = GetVersion();
  const std::u16string revision = GetRevision();
  // Version 1.2.3 with revision B gives "1.2.3(B)"; without a revision there are no brackets.
  if (!revision.empty()) combined += u"(" + revision + u")";
  return combined;
}

std::tm ComponentXML::GetReleaseDate() const {
  const XmlNode date = GetPackageNode("release_date");
  std::tm result{};
  // A std::tm counts years from 1900 and months from 0, so 5 March 2009 becomes 109, 2 and 5. The
  // defaults are in the file's own counting and stand for midnight on 1 January 1900. Values are
  // not checked against the calendar, and the weekday and day of the year stay 0.
  result.tm_year = ClampedOffset(date.GetAttrIntValue("year", 1900), 1900);
  result.tm_mon = ClampedOffset(date.GetAttrIntValue("month", 1), 1);
  result.tm_mday = date.GetAttrIntValue("day", 1);
  result.tm_hour = date.GetAttrIntValue("hour", 0);
  result.tm_min = date.GetAttrIntValue("minute", 0);
  result.tm_sec = date.GetAttrIntValue("second", 0);
  return result;
}

std::u16string ComponentXML::GetCategory() const {
  return GetTranslatedText("category");
}

std::u16string ComponentXML::GetManufacturer() const {
  return GetTranslatedText("manufacturer_name");
}

std::u16string ComponentXML::GetName() const {
  return GetTranslatedText("name");
}

std::u16string ComponentXML::GetAltName() const {
  return GetTranslatedText("alt_name");
}

std::u16string ComponentXML::GetDescription() const {
  return GetTranslatedText("description");
}

std::u16string ComponentXML::GetPrerequisiteNotes() const {
  return GetTranslatedNotes("prerequisite_notes");
}

std::u16string ComponentXML::GetInstallationNotes() const {
  return GetTranslatedNotes("installation_notes");
}

std::u16string ComponentXML::GetAvailabilityNotes() const {
  return GetTranslatedNotes("availability_notes");
}

std::u16string ComponentXML::GetDocumentationNotes() const {
  return GetTranslatedNotes("documentation_notes");
}

int ComponentXML::GetRequiredDiskSpace() const {
  // A result of 0 can mean that no space is needed or that the file doesn't say.
  return GetPackageNode("prerequisites", "required_diskspace").GetAttrIntValue("size_kb", 0);
}

bool ComponentXML::GetRebootRequired() const {
  // Only the exact value "yes" counts; "Yes", other words and a missing element all mean no
  // reboot.
  return AttrEquals(GetPackageNode("installation", "install", "reboot_required"), "value", "yes");
}

bool ComponentXML::GetSupportsSilentInstall() const {
  return AttrEquals(GetPackageNode("installation", "install", "install_caps"), "silent", "yes");
}

std::u16string ComponentXML::GetInstallCommand() const {
  return Wide(GetPackageNode("installation", "install").GetChildValue("command"));
}

std::u16string ComponentXML::GetInstallCommandParameters() const {
  return Wide(GetPackageNode("installation", "install").GetChildValue("command_params"));
}

std::vector<std::u16string> ComponentXML::GetProductRomFamilies() const {
  std::vector<std::u16string> families;
  for (XmlNode product = GetPackageNode("products", "product"); product.IsValid(); ++product) {
    const char* rom = product.GetAttrValue("rom");
    // Products without a ROM family are left out, so the list can be shorter than the number of
    // products.
    if (*rom != '\0') families.push_back(Wide(rom));
  }
  return families;
}

std::vector<ComponentXML::LanguageInfo> ComponentXML::GetLanguages() const {
  std::vector<LanguageInfo> languages;
  // Lists the languages the package names, whichever one was chosen for the texts.
  for (XmlNode language = GetPackageNode("languages", "languages_xlate"); language.IsValid(); ++language)
    languages.push_back(LanguageInfo{language.GetAttrValue("lang"), Wide(language.GetValue())});
  return languages;
}

std::vector<ComponentXML::RevisionInfo> ComponentXML::GetRevisionHistory() const {
  std::vector<RevisionInfo> history;
  for (XmlNode revision = GetPackageNode("revision_history", "revision"); revision.IsValid(); ++revision) {
    // A revision without a version element is still listed, with type 0 and empty strings.
    const XmlNode version = revision.GetChildNode("version");
    RevisionInfo info;
    info.type_of_change = version.GetAttrIntValue("type_of_change", 0);
    info.version = Wide(version.GetAttrValue("value"));
    info.revision = Wide(version.GetAttrValue("revision"));
    // The notes use the same language fallback as the package texts, so a revision that has only
    // one of the two kinds logs a message for the other and leaves it empty.
    info.fixes = GetNotes(GetTranslatedChildNode(revision, "revision_fixes_xlate"));
    info.enhancements = GetNotes(GetTranslatedChildNode(revision, "revision_enhancements_xlate"));
    history.push_back(std::move(info));
  }
  return history;
}

std::vector<OpSysInfo> ComponentXML::GetSupportedOperatingSystems() const {
  std::vector<OpSysInfo> systems;
  for (XmlNode os =
           GetPackageNode("prerequisites", "supported_operating_systems", "supported_operating_system");
       os.IsValid(); ++os) {
    // Values are passed on as written; whether an entry matches the running system is left to the
    // caller.
    OpSysInfo info;
    info.major = os.GetAttrIntValue("major", 0);
    info.minor = os.GetAttrIntValue("minor", 0);
    info.name = Wide(os.GetAttrValue("name"));
    info.platform = Wide(os.GetAttrValue("platform"));
    info.edition = Wide(os.GetAttrValue("edition"));
    info.sr = Wide(os.GetAttrValue("sr"));
    systems.push_back(std::move(info));
  }
  return systems;
}

std::vector<ComponentXML::DeviceInfo> ComponentXML::GetSupportedDevices() const {
  std::vector<DeviceInfo> devices;
  for (XmlNode group = GetPackageNode("prerequisites", "supported_devices", "supported_devices_and");
       group.IsValid(); ++group) {
    DeviceInfo info;
    // Each group yields one DeviceInfo, filled from the first supported_device inside it.
    const XmlNode device = group.GetChildNode("supported_device");
    info.type = DeviceTypeOf(device.GetAttrValue("type"));
    for (XmlNode data = device.GetChildNode("supported_device_data"); data.IsValid(); ++data) {
      const XmlAttr name_attr = data.first_attr("name");
      const char* name = name_attr.GetValue();
      const std::string_view name_view(name, name_attr.value_size());
      if (name_view == "id") {
        info.id = Wide(data.GetValue());
        continue;
      }
      // Picks the field to fill, so that the number is read and checked in one place for all four
      // names.
      std::uint16_t* target = name_view == "ven"      ? &info.vendor_id
                              : name_view == "dev"    ? &info.device_id
                              : name_view == "subven" ? &info.subsystem_vendor_id
                              : name_view == "subdev" ? &info.subsystem_id
                                                      : nullptr;
      if (target == nullptr) {
        DebugLine(kLogWarning, u"ComponentXML::GetSupportedDevices: Unknown supported_device_data name %hs\n",
                  name);
        continue;
      }
      bool clean = false;
      *target = ReadHex16(data.GetValue(), &clean);
      // A bad number is reported but kept: "12345" leaves 2345 in the field and the device stays
      // in the list.
      if (!clean)
        DebugLine(kLogWarning,
                  u"ComponentXML::GetSupportedDevices: Bad hexadecimal %hs \"%hs\", read as %04X\n", name,
                  data.GetValue(), static_cast<unsigned>(*target));
    }
    // An id given in the file wins. It can come after the numbers, so the id is built only once
    // all data elements have been read.
    if (info.type == kDevicePci && info.id.empty()) {
      // The subsystem id goes before its vendor, as in Windows hardware ids, and each number is
      // padded to four digits. Vendor 1234, device 00AB, subsystem vendor 5678 and subsystem 9ABC
      // give "ven_1234&dev_00AB&subsys_9ABC5678".
      info.id = FormatText(u"ven_%04X&dev_%04X&subsys_%04X%04X", static_cast<unsigned>(info.vendor_id),
                           static_cast<unsigned>(info.device_id), static_cast<unsigned>(info.subsystem_id),
                           static_cast<unsigned>(info.subsystem_vendor_id));
    }
    devices.push_back(std::move(info));
  }
  return devices;
}

std::vector<std::vector<ComponentXML::SwKey>> ComponentXML::GetSoftwareKeys() const {
  std::vector<std::vector<SwKey>> groups;
  for (XmlNode group = GetPackageNode("sw_keys", "sw_keys_and"); group.IsValid(); ++group) {
    std::vector<SwKey> keys;
    for (XmlNode key = group.GetChildNode("sw_key"); key.IsValid(); ++key) {
      const char* name = key.GetAttrValue("name");
      const char* path = key.GetChildValue("sw_key_expectedpath");
      // A key is useful only with both its name and its expected path; one that lacks either is
      // dropped and the rest of its group is kept.
      if (*name != '\0' && *path != '\0') keys.push_back(SwKey{Wide(name), Wide(path)});
    }
    // Groups left without keys are not passed on, so a caller never meets an empty inner list.
    if (!keys.empty()) groups.push_back(std::move(keys));
  }
  return groups;
}

std::u16string ComponentXML::GetFirstFirmwareKey() const {
  // Looks only at the first key of the first group and doesn't skip incomplete ones, so this can
  // be empty even when GetSoftwareKeys finds keys.
  return Wide(GetPackageNode("sw_keys", "sw_keys_and", "sw_key").GetAttrValue("name"));
}

std::u16string ComponentXML::GetFirstFirmwareType() const {
  // Follows the same path as GetFirstFirmwareKey, so the two results belong to the same key.
  return Wide(GetPackageNode("sw_keys", "sw_keys_and", "sw_key").GetChildValue("sw_key_expectedpath"));
}

}  // namespace qvsrv
