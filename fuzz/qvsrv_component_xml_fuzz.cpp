// libqvsrv's component description on files of any bytes: ComponentXML loads them from the host's
// drive C: and every getter runs in two languages; the same bytes also go through the XML wrappers'
// trimming parse, whose tree is walked whole.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libqvsrv/component/component_xml.h"
#include "libqvsrv/util/xml.h"

namespace {

std::string FilePath() {
  // The static's initializer runs on the first call only: it makes the folder, points WINHOST_ROOT
  // at it and creates the directory behind drive C:. Later calls just return the path, so
  // successive inputs overwrite one file.
  static const std::string path = [] {
    char folder[] = "/tmp/qvsrv-component-xml-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    ::setenv("WINHOST_ROOT", folder, 1);
    std::filesystem::create_directories(std::string(folder) + "/drives/c");
    return std::string(folder) + "/drives/c/kp_fuzz.xml";
  }();
  return path;
}

bool IsBlank(char16_t c) {
  // NUL counts as blank here, so a text that kept a terminator at either end fails CheckTrimmed
  // too.
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == u'\0';
}

void CheckTrimmed(const std::u16string& text) {
  if (!text.empty() && (IsBlank(text.front()) || IsBlank(text.back()))) std::abort();
}

// Every value and name of the tree lies inside the text the parser worked on.
void Walk(const qvsrv::XmlNode& node, const char* begin, const char* end, int depth) {
  // The document itself is depth 0 and its children are walked at depth 1. Since Walk recurses
  // once per level, this check also bounds its own stack.
  if (depth > qvsrv::kMaxXmlDepth + 1) std::abort();
  for (qvsrv::XmlNode child = node.first_child(); child.IsValid(); ++child) {
    // RapidXML numbers its node types from 0, a document, to 7, a processing instruction.
    if (child.type() < 0 || child.type() > 7) std::abort();
    // The size is checked first, so that the pointer sum in the next check starts from a plausible
    // length.
    if (child.value_size() > static_cast<std::size_t>(end - begin)) std::abort();
    // Empty values are exempt, as they need not point into the parsed text.
    if (child.value_size() != 0 && (child.value() < begin || child.value() + child.value_size() > end))
      std::abort();
    if (child.name_size() != 0 && (child.name() < begin || child.name() + child.name_size() > end))
      std::abort();
    // The two lengths may differ only when the value holds a NUL of its own: "a", NUL, "b" has
    // length 3 but strlen 1, and memchr finds the NUL. A value of length 3 with strlen 5 has no
    // terminator at its end and aborts.
    if (child.GetValueLength() != std::strlen(child.GetValue()) &&
        std::memchr(child.GetValue(), 0, child.GetValueLength()) == nullptr)
      std::abort();
    for (qvsrv::XmlAttr attr = child.first_attr(); attr.IsValid(); ++attr) {
      if (attr.value_size() > static_cast<std::size_t>(end - begin)) std::abort();
      // Each attribute must link back to the node whose list it was reached through.
      if (attr.parent() != child) std::abort();
    }
    Walk(child, begin, end, depth + 1);
  }
}

void Everything(const qvsrv::ComponentXML& xml, bool loaded) {
  // These are kept for the refused case at the end; unlike the notes, they are not required to be
  // trimmed.
  const std::u16string texts[] = {
      xml.GetFileName(),
      xml.GetProductId(),
      xml.GetVersionId(),
      xml.GetVersion(),
      xml.GetRevision(),
      xml.GetCombinedVersion(),
      xml.GetCategory(),
      xml.GetManufacturer(),
      xml.GetName(),
      xml.GetAltName(),
      xml.GetDescription(),
      xml.GetInstallCommand(),
      xml.GetInstallCommandParameters(),
      xml.GetFirstFirmwareKey(),
      xml.GetFirstFirmwareType(),
  };
  const std::u16string notes[] = {xml.GetPrerequisiteNotes(), xml.GetInstallationNotes(),
                                  xml.GetAvailabilityNotes(), xml.GetDocumentationNotes()};
  for (const std::u16string& note : notes)
    CheckTrimmed(note);
  // The date, like the scalars after it, has no check of its own for a loaded description; its
  // value matters only when loading failed.
  const std::tm date = xml.GetReleaseDate();
  const int disk = xml.GetRequiredDiskSpace();
  const bool reboot = xml.GetRebootRequired();
  const bool silent = xml.GetSupportsSilentInstall();
  const auto families = xml.GetProductRomFamilies();
  for (const std::u16string& family : families)
    if (family.empty()) std::abort();
  const auto languages = xml.GetLanguages();
  for (const auto& language : languages)
    if (language.lang == nullptr) std::abort();
  const auto history = xml.GetRevisionHistory();
  for (const auto& revision : history) {
    CheckTrimmed(revision.fixes);
    CheckTrimmed(revision.enhancements);
  }
  const auto systems = xml.GetSupportedOperatingSystems();
  for (const auto& device : xml.GetSupportedDevices()) {
    if (device.type < 0 || device.type > 8) std::abort();
    // A PCI device must carry an id; the other types may leave it empty.
    if (device.type == qvsrv::ComponentXML::kDevicePci && device.id.empty()) std::abort();
  }
  for (const auto& group : xml.GetSoftwareKeys()) {
    // A group without keys must not be reported, and each key in a group needs both a name and an
    // expected path.
    if (group.empty()) std::abort();
    for (const auto& key : group)
      if (key.name.empty() || key.expected_path.empty()) std::abort();
  }
  if (!loaded) {
    // A refused description answers with empties and defaults only.
    for (const std::u16string& text : texts)
      if (!text.empty()) std::abort();
    for (const std::u16string& note : notes)
      if (!note.empty()) std::abort();
    // The default day is 1, not 0, because tm counts days of the month from 1 while years and
    // months start at 0.
    if (date.tm_year != 0 || date.tm_mon != 0 || date.tm_mday != 1 || disk != 0 || reboot || silent)
      std::abort();
    if (!families.empty() || !languages.empty() || !history.empty() || !systems.empty()) std::abort();
    if (!xml.GetSupportedDevices().empty() || !xml.GetSoftwareKeys().empty()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // FilePath runs first and so sets the host root before any Load. The temporary stream closes at
  // the end of this statement, which puts the bytes on disk before they are read back, and
  // truncation drops the tail of a longer earlier input.
  std::ofstream(FilePath(), std::ios::binary | std::ios::trunc) << bytes;

  for (const char* language : {static_cast<const char*>(nullptr), "ja"}) {
    // Each language gets a fresh object, since a second Load on the same one must fail, whether or
    // not the first succeeded.
    qvsrv::ComponentXML xml;
    // Nothing lies beside the fuzzer: Initialize only takes the language.
    if (language != nullptr && xml.Initialize(language)) continue;
    const bool loaded = xml.Load(u"C:\\kp_fuzz.xml");
    Everything(xml, loaded);
    if (xml.Load(u"C:\\kp_fuzz.xml")) std::abort();  // loaded once
  }

  // The wrappers' trimming parse on the same bytes (cut at the first NUL, as a text is).
  std::vector<char> text(bytes.begin(), bytes.end());
  // The parser needs a terminated text. The pointers are taken after this push_back, which may
  // move the buffer.
  text.push_back('\0');
  const char* begin = text.data();
  // The end is measured before parsing, because RapidXML works in place and writes terminators
  // into the text, which would shorten a later strlen.
  const char* end = begin + std::strlen(begin);
  qvsrv::XmlDocument document;
  // A parse error is a normal outcome for such input; an exception of another type is not caught
  // and ends the run.
  try {
    document.parse(text.data());
    Walk(qvsrv::XmlNode(static_cast<qvsrv::RapidXmlDocument*>(document)), begin, end, 0);
  } catch (const qvsrv::RapidXmlParseError&) {
  }
  return 0;
}
