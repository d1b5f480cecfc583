// The component description: the XML file (root element kpz_package) that ships beside an installer
// component's program. Loaded once; every question is answered from the parsed document on demand.
//
// Texts are stored in UTF-8 and returned wide; a missing element or attribute reads as an empty text,
// a missing number as its default, a missing list as an empty list. Every getter also works on an
// object whose loading failed.
//
// "Translated" texts follow the language rule: the element N's first child named N + "_xlate" or one of
// its following siblings (of any name) whose attribute lang is the language passed to Initialize, else
// the first whose lang is "en". Notes are the texts of the translated element's "_part" children,
// joined and trimmed. Lists walk from the first element of their path through all its following
// siblings.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "libqvsrv/sysinfo/system_functions.h"
#include "libqvsrv/util/file_data.h"
#include "libqvsrv/util/xml.h"
#include "platform/base/types.h"

namespace qvsrv {

class ComponentXML : public FileData {
 public:
  // Device types (attribute type of supported_device).
  enum DeviceType {
    kDeviceUnknown = 0,  // empty, missing or unknown
    kDevicePci = 1,      // "pci", "pcie"
    kDevicePnp = 2,
    kDeviceEisa = 3,
    kDevicePic = 4,
    kDeviceI2c = 5,
    kDeviceScsi = 6,
    kDeviceSas = 7,
    kDeviceSata = 8,
  };

  struct LanguageInfo {
    const char* lang = nullptr;  // points into the loaded document: valid while the object lives
    std::u16string name;
  };
  struct RevisionInfo {
    int type_of_change = 0;
    std::u16string version;
    std::u16string revision;
    std::u16string fixes;
    std::u16string enhancements;
  };
  struct DeviceInfo {
    int type = kDeviceUnknown;
    std::u16string id;
    std::uint16_t vendor_id = 0;
    std::uint16_t device_id = 0;
    std::uint16_t subsystem_vendor_id = 0;
    std::uint16_t subsystem_id = 0;
  };
  struct SwKey {
    std::u16string name;
    std::u16string expected_path;
  };

  ComponentXML();
  ComponentXML(const ComponentXML&) = delete;
  ComponentXML& operator=(const ComponentXML&) = delete;
  ~ComponentXML();

  // The language (null: "en"), then Load of the first "kp*.xml" beside the program, else the first
  // "*.xml" there; names ending in "_disc.xml" (discovery output) are skipped.
  bool Initialize(const char* language = nullptr);
  // Reads and parses the file once. False when a file was read already (even if it failed to parse),
  // when nothing could be read, when the text is not well-formed or the root is not kpz_package.
  bool Load(const WCHAR* path);

  std::u16string GetFileName() const;
  std::u16string GetProductId() const;
  std::u16string GetVersionId() const;
  std::u16string GetVersion() const;
  std::u16string GetRevision() const;
  // value, then "(" revision ")" when the revision is not empty.
  std::u16string GetCombinedVersion() const;
  // year - 1900 (default year 1900), month - 1 (default month 1), day (default 1), hour, minute,
  // second (default 0); other fields 0.
  std::tm GetReleaseDate() const;
  std::u16string GetCategory() const;
  std::u16string GetManufacturer() const;
  std::u16string GetName() const;
  std::u16string GetAltName() const;
  std::u16string GetDescription() const;
  std::u16string GetPrerequisiteNotes() const;
  std::u16string GetInstallationNotes() const;
  std::u16string GetAvailabilityNotes() const;
  std::u16string GetDocumentationNotes() const;
  int GetRequiredDiskSpace() const;
  bool GetRebootRequired() const;
  bool GetSupportsSilentInstall() const;
  std::u16string GetInstallCommand() const;
  std::u16string GetInstallCommandParameters() const;
  std::vector<std::u16string> GetProductRomFamilies() const;
  std::vector<LanguageInfo> GetLanguages() const;
  std::vector<RevisionInfo> GetRevisionHistory() const;
  std::vector<OpSysInfo> GetSupportedOperatingSystems() const;
  std::vector<DeviceInfo> GetSupportedDevices() const;
  // One inner list per sw_keys_and group that holds at least one key with a name and an expected path.
  std::vector<std::vector<SwKey>> GetSoftwareKeys() const;
  std::u16string GetFirstFirmwareKey() const;
  std::u16string GetFirstFirmwareType() const;

  // The language the object answers in ("en" unless Initialize was given one).
  const std::string& Language() const { return language_; }

 private:
  XmlNode GetPackageNode(const char* name) const;
  XmlNode GetPackageNode(const char* name1, const char* name2, const char* name3 = nullptr,
                         const char* name4 = nullptr) const;
  XmlNode GetTranslationNode(const char* name) const;
  XmlNode GetTranslatedChildNode(XmlNode parent, const char* name) const;
  std::u16string GetTranslatedText(const char* name) const;
  std::u16string GetTranslatedNotes(const char* name) const;
  static std::u16string GetNotes(XmlNode translated);

  XmlDocument document_;
  XmlNode package_;
  std::string language_ = "en";
  bool language_given_ = false;
};

// The description file in a folder: the first "kp*.xml", else the first "*.xml", skipping names that
// end in "_disc.xml"; empty when there is none.
std::u16string FindComponentXmlFile(const WCHAR* folder);

}  // namespace qvsrv
