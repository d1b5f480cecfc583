// The component description: getters against xmllint's XPath answers, the language rule, notes,
// device ids, release dates, the file lookup in a folder and the refusals of bad descriptions.
#include "libqvsrv/component/component_xml.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "libqvsrv/console/debug_log.h"
#include "platform/base/text.h"
#include "platform/testing/host_root.h"
#include "tests/support/xmllint.h"

namespace {

using qvsrv::ComponentXML;
using winhost::WideToUtf8;

// Invented maker and product names.
const char kDescription[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- a component description -->
<kpz_package schema="1">
  <filename>kp100200.exe</filename>
  <id product="KP100200" version="3"/>
  <version value="1.2.3" revision="4"/>
  <release_date year="2024" month="7" day="15" hour="13" minute="5" second="9"/>
  <category><category_xlate lang="de">Firmware-DE</category_xlate><category_xlate lang="en">Firmware</category_xlate></category>
  <manufacturer_name><manufacturer_name_xlate lang="en">Harlow Devices</manufacturer_name_xlate></manufacturer_name>
  <name>
    <name_xlate lang="EN">Upper case does not count</name_xlate>
    <name_xlate lang="en">Brindle Controller Firmware</name_xlate>
    <label lang="fr">Micrologiciel Brindle</label>
    <name_xlate lang="ja">ブリンドル ファームウェア</name_xlate>
  </name>
  <alt_name><alt_name_xlate lang="en">BCF</alt_name_xlate></alt_name>
  <description><description_xlate lang="en">Updates the controller &amp; its ROM.</description_xlate></description>
  <installation_notes>
    <installation_notes_xlate lang="en">
      <installation_notes_xlate_part>  First part, </installation_notes_xlate_part>
      <installation_notes_xlate_part>second part, </installation_notes_xlate_part>
      <installation_notes_xlate_part><![CDATA[third <part>.  ]]></installation_notes_xlate_part>
    </installation_notes_xlate>
  </installation_notes>
  <prerequisite_notes><prerequisite_notes_xlate lang="en"><prerequisite_notes_xlate_part>
     Only one.
  </prerequisite_notes_xlate_part></prerequisite_notes_xlate></prerequisite_notes>
  <availability_notes><availability_notes_xlate lang="en">no parts</availability_notes_xlate></availability_notes>
  <prerequisites>
    <required_diskspace size_kb="2048"/>
    <supported_operating_systems>
      <supported_operating_system major="10" minor="0" name="Server 2019" platform="x64" edition="Standard" sr="SP1"/>
      <supported_operating_system major="6" name="Server 2012"/>
    </supported_operating_systems>
    <supported_devices>
      <supported_devices_and>
        <supported_device type="pci">
          <supported_device_data name="ven">1111</supported_device_data>
          <supported_device_data name="dev">2222</supported_device_data>
          <supported_device_data name="subven">3333</supported_device_data>
          <supported_device_data name="subdev">4444</supported_device_data>
        </supported_device>
      </supported_devices_and>
      <supported_devices_and>
        <supported_device type="pcie">
          <supported_device_data name="id">PCI\VEN_AAAA&amp;DEV_0001</supported_device_data>
          <supported_device_data name="ven">aaaa</supported_device_data>
        </supported_device>
      </supported_devices_and>
      <supported_devices_and><supported_device type="sas"><supported_device_data name="id">SAS1</supported_device_data><supported_device_data name="color">red</supported_device_data></supported_device></supported_devices_and>
      <supported_devices_and><supported_device type="floppy"/></supported_devices_and>
      <supported_devices_and/>
    </supported_devices>
  </prerequisites>
  <installation><install>
      <reboot_required value="yes"/>
      <install_caps silent="Yes"/>
      <command>setup.exe</command>
      <command_params>/s /v"quiet"</command_params>
  </install></installation>
  <products><product rom="P70"/><product rom=""/><product/><product rom="U30"/></products>
  <languages><languages_xlate lang="en">English</languages_xlate><languages_xlate lang="ja">日本語</languages_xlate></languages>
  <revision_history>
    <revision>
      <version type_of_change="2" value="1.2.3" revision="4"/>
      <revision_fixes_xlate lang="en"><revision_fixes_xlate_part>Fixes a hang.</revision_fixes_xlate_part></revision_fixes_xlate>
      <revision_enhancements_xlate lang="de"><revision_enhancements_xlate_part>Schneller.</revision_enhancements_xlate_part></revision_enhancements_xlate>
      <revision_enhancements_xlate lang="en"><revision_enhancements_xlate_part>Faster</revision_enhancements_xlate_part><revision_enhancements_xlate_part> boot. </revision_enhancements_xlate_part></revision_enhancements_xlate>
    </revision>
    <revision><version value="1.0.0"/></revision>
  </revision_history>
  <sw_keys>
    <sw_keys_and>
      <sw_key name="fw_main"><sw_key_expectedpath>firmware:sd:brindle</sw_key_expectedpath></sw_key>
      <sw_key name=""><sw_key_expectedpath>x</sw_key_expectedpath></sw_key>
      <sw_key name="nopath"/>
      <sw_key name="fw_boot"><sw_key_expectedpath>firmware:boot</sw_key_expectedpath></sw_key>
    </sw_keys_and>
    <sw_keys_and><sw_key name="lonely"/></sw_keys_and>
    <sw_keys_and><sw_key name="k2"><sw_key_expectedpath>p2</sw_key_expectedpath></sw_key></sw_keys_and>
  </sw_keys>
</kpz_package>
)";

// Reads the whole file as raw bytes. A file that can't be opened gives an empty string, so a
// missing log shows up as a failed search for its line.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class QvsrvComponentXml : public ::testing::Test {
 protected:
  void SetUp() override {
    // Put writes with an ofstream, which creates no folders, so the folder has to exist before the
    // first Put.
    std::filesystem::create_directories(root_.path() + "/drives/c/Comp");
    // Made before logging starts, because QVEDEBUGLOG names a file inside this folder.
    std::filesystem::create_directories(root_.path() + "/drives/c/Logs");
    ::setenv("QVEDEBUGLOG", "C:\\Logs\\component.log", 1);
    ::setenv("QVEDEBUGLEVEL", "10", 1);
    // Comes after the setenv calls, so the log's path and level are in place when logging starts.
    _DebugPrintInitialize(nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    // Undoes SetUp in reverse: logging ends first, then its variables go. The environment belongs
    // to the whole process, so values left behind would reach later tests.
    _DebugPrintTerminate();
    ::unsetenv("QVEDEBUGLOG");
    ::unsetenv("QVEDEBUGLEVEL");
  }
  // A file in C:\Comp; its host path.
  std::string Put(const std::string& name, const std::string& bytes) const {
    // The name may carry a subfolder, as in "F0/a.xml". It takes forward slashes, and the
    // subfolder must have been created by the caller.
    const std::string host = root_.path() + "/drives/c/Comp/" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before anyone loads it. Binary mode keeps the bytes exactly as given.
    std::ofstream(host, std::ios::binary) << bytes;
    return host;
  }
  // The Windows spelling of a file written by Put. Subfolders need a backslash here, where Put
  // takes a forward slash. A c_str() of the result is good only within the full expression that
  // calls this.
  static std::u16string Windows(const std::string& name) { return u"C:\\Comp\\" + winhost::Utf8ToWide(name); }
  // Reads the log afresh on each call, so it must be called after the getter whose line is wanted.
  // Lines pile up over a test, and a search can also hit one written by an earlier step.
  std::string Log() const { return ReadFile(root_.path() + "/drives/c/Logs/component.log"); }
  winhost::testing::TempHostRoot root_;
};

// Takes most expected values from xmllint's reading of the same file, so two independent parsers
// are compared. xmllint gets the host path and Load the Windows path.
TEST_F(QvsrvComponentXml, PlainGettersAgreeWithXmlLint) {
  const std::string file = Put("kp100200.xml", kDescription);
  ComponentXML xml;
  ASSERT_TRUE(xml.Load(Windows("kp100200.xml").c_str()));
  // One query with a known answer comes first. If the tool doesn't work, the test stops here and
  // doesn't blame the getters for every row below.
  ASSERT_EQ("1.2.3", xmllint::XPath(file, "string(/kpz_package/version/@value)"))
      << "xmllint (libxml2-utils) is needed";
  // Pairs an answer with the XPath query for the same value. The getters run while the table is
  // built, before the first comparison.
  struct Case {
    std::u16string ours;
    const char* xpath;
  };
  // XPath counts from 1 and the vectors from 0, so GetSupportedDevices()[1] belongs to
  // supported_devices_and[2]. Those rows index without a check and rely on kDescription holding at
  // least two devices and two languages.
  const Case cases[] = {
      {xml.GetFileName(), "string(/kpz_package/filename)"},
      {xml.GetProductId(), "string(/kpz_package/id/@product)"},
      {xml.GetVersionId(), "string(/kpz_package/id/@version)"},
      {xml.GetVersion(), "string(/kpz_package/version/@value)"},
      {xml.GetRevision(), "string(/kpz_package/version/@revision)"},
      {xml.GetCategory(), "string(/kpz_package/category/category_xlate[@lang='en'])"},
      {xml.GetManufacturer(), "string(/kpz_package/manufacturer_name/manufacturer_name_xlate[@lang='en'])"},
      {xml.GetName(), "string(/kpz_package/name/name_xlate[@lang='en'])"},
      {xml.GetAltName(), "string(/kpz_package/alt_name/alt_name_xlate[@lang='en'])"},
      {xml.GetDescription(), "string(/kpz_package/description/description_xlate[@lang='en'])"},
      {xml.GetInstallCommand(), "string(/kpz_package/installation/install/command)"},
      {xml.GetInstallCommandParameters(), "string(/kpz_package/installation/install/command_params)"},
      {xml.GetFirstFirmwareKey(), "string(/kpz_package/sw_keys/sw_keys_and[1]/sw_key[1]/@name)"},
      {xml.GetFirstFirmwareType(),
       "string(/kpz_package/sw_keys/sw_keys_and[1]/sw_key[1]/sw_key_expectedpath)"},
      {xml.GetSupportedDevices()[1].id,
       "string(/kpz_package/prerequisites/supported_devices/supported_devices_and[2]/supported_device/"
       "supported_device_data[@name='id'])"},
      {xml.GetLanguages()[1].name, "string(/kpz_package/languages/languages_xlate[2])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xpath);
    // xmllint's answer is a byte string, so the wide text is turned into UTF-8 before comparing.
    // The filter @lang='en' is case-sensitive and passes over the "EN" name, as the getter has to.
    EXPECT_EQ(xmllint::XPath(file, c.xpath), WideToUtf8(c.ours));
  }
  // Compared as text: the number 2048 must print as the attribute's "2048".
  EXPECT_EQ(xmllint::XPath(file, "string(/kpz_package/prerequisites/required_diskspace/@size_kb)"),
            std::to_string(xml.GetRequiredDiskSpace()));
  // Built from value "1.2.3" and revision "4".
  EXPECT_EQ(u"1.2.3(4)", xml.GetCombinedVersion());
  EXPECT_TRUE(xml.GetRebootRequired());
  EXPECT_FALSE(xml.GetSupportsSilentInstall());  // "Yes": case counts
  // Four product elements give two families: the one with an empty rom and the one with no rom
  // attribute are left out.
  EXPECT_EQ(std::vector<std::u16string>({u"P70", u"U30"}), xml.GetProductRomFamilies());
  ASSERT_EQ(2u, xml.GetLanguages().size());
  // lang is a plain char pointer, so the characters are compared and not the addresses. It points
  // into the document held by xml, not into the returned vector.
  EXPECT_STREQ("ja", xml.GetLanguages()[1].lang);

  const auto systems = xml.GetSupportedOperatingSystems();
  // Stops the test on a wrong count, since the lines below index both records.
  ASSERT_EQ(2u, systems.size());
  EXPECT_EQ(10, systems[0].major);
  EXPECT_EQ(u"Server 2019", systems[0].name);
  EXPECT_EQ(u"x64", systems[0].platform);
  EXPECT_EQ(u"Standard", systems[0].edition);
  EXPECT_EQ(u"SP1", systems[0].sr);
  EXPECT_EQ(6, systems[1].major);
  // The second system has no minor attribute, so the number takes its default 0. Its missing
  // platform reads as an empty text.
  EXPECT_EQ(0, systems[1].minor);
  EXPECT_EQ(u"", systems[1].platform);

  const auto keys = xml.GetSoftwareKeys();
  ASSERT_EQ(2u, keys.size());  // the group without a complete key is left out
  // Of the four keys in the first group, the one with an empty name and "nopath", which has no
  // expected path, are dropped. fw_main and fw_boot keep their order.
  ASSERT_EQ(2u, keys[0].size());
  EXPECT_EQ(u"fw_main", keys[0][0].name);
  EXPECT_EQ(u"firmware:sd:brindle", keys[0][0].expected_path);
  EXPECT_EQ(u"fw_boot", keys[0][1].name);
  // The third group of the file is at index 1 because "lonely" left the second group without a
  // usable key.
  EXPECT_EQ(u"k2", keys[1][0].name);
  EXPECT_EQ(u"p2", keys[1][0].expected_path);
}

// Covers the type texts, the four PCI numbers and the id that is formed when a PCI device brings
// none. The second half builds a document with one device per type text.
TEST_F(QvsrvComponentXml, DevicesTypesAndThePciIdForm) {
  Put("kp1.xml", kDescription);
  ComponentXML xml;
  ASSERT_TRUE(xml.Load(u"C:\\Comp\\kp1.xml"));
  const auto devices = xml.GetSupportedDevices();
  ASSERT_EQ(5u, devices.size());  // every group yields one record
  EXPECT_EQ(ComponentXML::kDevicePci, devices[0].type);
  EXPECT_EQ(0x1111, devices[0].vendor_id);
  EXPECT_EQ(0x2222, devices[0].device_id);
  EXPECT_EQ(0x3333, devices[0].subsystem_vendor_id);
  EXPECT_EQ(0x4444, devices[0].subsystem_id);
  // The subsystem device comes before the subsystem vendor: subdev 4444 and subven 3333 give
  // subsys_44443333. Swapping them would still look plausible, which is why the two numbers
  // differ.
  EXPECT_EQ(u"ven_1111&dev_2222&subsys_44443333", devices[0].id);
  EXPECT_EQ(ComponentXML::kDevicePci, devices[1].type);  // "pcie"
  EXPECT_EQ(u"PCI\\VEN_AAAA&DEV_0001", devices[1].id);   // an id of its own stays
  // The hex digits are written "aaaa" in the file. An id given by the description doesn't stop the
  // numbers from being read.
  EXPECT_EQ(0xAAAA, devices[1].vendor_id);
  EXPECT_EQ(ComponentXML::kDeviceSas, devices[2].type);
  EXPECT_EQ(u"SAS1", devices[2].id);
  EXPECT_EQ(ComponentXML::kDeviceUnknown, devices[3].type);  // "floppy"
  EXPECT_EQ(ComponentXML::kDeviceUnknown, devices[4].type);  // no supported_device
  EXPECT_EQ(u"", devices[4].id);
  // Read after GetSupportedDevices, which writes the two lines looked for below. The unknown data
  // name "color" leaves the rest of the SAS record intact.
  const std::string log = Log();
  EXPECT_NE(std::string::npos,
            log.find("ComponentXML::GetSupportedDevices: Unknown supported_device_data name color"));
  EXPECT_NE(std::string::npos,
            log.find("ComponentXML::GetSupportedDevices: Unknown supported_device type floppy"));

  // Every type text.
  const std::pair<const char*, int> types[] = {{"pci", 1},  {"pcie", 1}, {"pnp", 2},  {"eisa", 3},
                                               {"pic", 4},  {"i2c", 5},  {"scsi", 6}, {"sas", 7},
                                               {"sata", 8}, {"", 0},     {"PCI", 0},  {"usb", 0}};
  std::string doc = "<kpz_package><prerequisites><supported_devices>";
  // Each text gets a group of its own. As a group yields one record, record i belongs to types[i].
  // "PCI" expects 0 because the match is case-sensitive.
  for (const auto& [text, value] : types)
    doc +=
        std::string("<supported_devices_and><supported_device type='") + text + "'/></supported_devices_and>";
  doc += "</supported_devices></prerequisites></kpz_package>";
  Put("types.xml", doc);
  ComponentXML typed;
  ASSERT_TRUE(typed.Load(u"C:\\Comp\\types.xml"));
  const auto typed_devices = typed.GetSupportedDevices();
  // Equal counts are needed before the loop may use one index for both lists.
  ASSERT_EQ(std::size(types), typed_devices.size());
  for (std::size_t i = 0; i < typed_devices.size(); ++i) {
    SCOPED_TRACE(types[i].first);
    EXPECT_EQ(types[i].second, typed_devices[i].type);
    // A PCI device without an id gets the formed one even when its numbers are missing.
    EXPECT_EQ(types[i].second == 1 ? u"ven_0000&dev_0000&subsys_00000000" : u"", typed_devices[i].id);
  }
}

// Feeds the vendor number with good and bad hex texts, and checks both the value kept and whether
// a log line was written.
TEST_F(QvsrvComponentXml, BadHexIdsKeepSixteenBitsAndAreLogged) {
  struct Case {
    const char* text;
    std::uint16_t value;
    bool bad;
  };
  // Surrounding blanks and a 0x prefix are accepted without a log line. "12zz" keeps its leading
  // digits, 0x12, but is logged. "123456" is too long and keeps its low sixteen bits, 0x3456. "-1"
  // gives 0, not 0xFFFF.
  const Case cases[] = {
      {"1a2B", 0x1A2B, false},
      {" 00ab ", 0x00AB, false},
      {"0x10DE", 0x10DE, false},
      {"zz", 0, true},
      {"", 0, true},
      {"12zz", 0x12, true},
      {"123456", 0x3456, true},
      {"FFFFFFFFFF", 0xFFFF, true},
      {"0x", 0, true},
      {"-1", 0, true},
  };
  std::string doc = "<kpz_package><prerequisites><supported_devices>";
  for (const Case& c : cases)
    doc += std::string(
               "<supported_devices_and><supported_device type='pci'><supported_device_data name='ven'>") +
           c.text + "</supported_device_data></supported_device></supported_devices_and>";
  doc += "</supported_devices></prerequisites></kpz_package>";
  Put("hex.xml", doc);
  ComponentXML xml;
  ASSERT_TRUE(xml.Load(u"C:\\Comp\\hex.xml"));
  const auto devices = xml.GetSupportedDevices();
  ASSERT_EQ(std::size(cases), devices.size());
  const std::string log = Log();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(cases[i].value, devices[i].vendor_id);
    // The quotes are part of the search. Without the closing one, the row with the empty text
    // would match the line of any other bad row.
    const std::string line = std::string("Bad hexadecimal ven \"") + cases[i].text + "\"";
    // Checks both directions: a bad text must leave its line, and a good one must leave none.
    EXPECT_EQ(cases[i].bad, log.find(line) != std::string::npos);
  }
}

TEST_F(QvsrvComponentXml, LanguageRule) {
  Put("kp1.xml", kDescription);
  {
    // The default language: the English element; the upper-case "EN" before it does not count.
    ComponentXML xml;
    // Load without Initialize keeps the default language.
    ASSERT_TRUE(xml.Load(u"C:\\Comp\\kp1.xml"));
    EXPECT_EQ("en", xml.Language());
    EXPECT_EQ(u"Brindle Controller Firmware", xml.GetName());
    EXPECT_EQ(u"Firmware", xml.GetCategory());  // found past the German element
  }
  struct Case {
    const char* language;
    std::u16string name;
    std::u16string category;
  };
  // An empty language is kept as it is, unlike null, which means "en". No element here has an
  // empty lang, so the last row falls back to English.
  const Case cases[] = {
      {"ja", u"ブリンドル ファームウェア", u"Firmware"},  // no Japanese category: English
      {"de", u"Brindle Controller Firmware", u"Firmware-DE"},
      {"fr", u"Micrologiciel Brindle", u"Firmware"},  // a sibling of any name counts
      {"EN", u"Upper case does not count", u"Firmware"},
      {"", u"Brindle Controller Firmware", u"Firmware"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    ComponentXML xml;
    // Nothing lies beside the test program: the language is taken, the file is then loaded by path.
    EXPECT_FALSE(xml.Initialize(c.language));
    // The failed Initialize read no file, so this Load is still allowed. Once a file has been
    // read, Load refuses, hence a new object per row.
    ASSERT_TRUE(xml.Load(u"C:\\Comp\\kp1.xml"));
    // The language has to survive although Initialize returned false.
    EXPECT_EQ(c.language, xml.Language());
    EXPECT_EQ(c.name, xml.GetName());
    EXPECT_EQ(c.category, xml.GetCategory());
  }
  EXPECT_NE(std::string::npos, Log().find("ComponentXML::Initialize: Can't find component XML file"));

  // A Japanese-only translation: empty for the default language, with a failure line.
  Put("ja.xml", "<kpz_package><name><name_xlate lang='ja'>名前</name_xlate></name></kpz_package>");
  ComponentXML only_ja;
  ASSERT_TRUE(only_ja.Load(u"C:\\Comp\\ja.xml"));
  // Neither the wanted language nor the fallback is there, and both are "en" in this case. The
  // Japanese text isn't used as a last resort.
  EXPECT_EQ(u"", only_ja.GetName());
  EXPECT_NE(std::string::npos, Log().find("ComponentXML::GetTranslatedChildNode: Can't find name_xlate"));
  // Here the description element itself is missing, so the failure is logged by GetTranslationNode
  // and not by GetTranslatedChildNode as above.
  EXPECT_EQ(u"", only_ja.GetDescription());
  EXPECT_NE(std::string::npos, Log().find("ComponentXML::GetTranslationNode: Can't find description"));
}

TEST_F(QvsrvComponentXml, NotesAreJoinedAndTrimmed) {
  Put("kp1.xml", kDescription);
  ComponentXML xml;
  ASSERT_TRUE(xml.Load(u"C:\\Comp\\kp1.xml"));
  // The parts are joined with nothing between them and only the ends of the result are trimmed.
  // Trimming each part instead would give "First part,second part,". The CDATA part keeps its
  // "<part>" as text.
  EXPECT_EQ(u"First part, second part, third <part>.", xml.GetInstallationNotes());
  // The line breaks and the indentation around the text are trimmed as well as blanks.
  EXPECT_EQ(u"Only one.", xml.GetPrerequisiteNotes());
  EXPECT_EQ(u"", xml.GetAvailabilityNotes());   // no _part children
  EXPECT_EQ(u"", xml.GetDocumentationNotes());  // no element
  const auto history = xml.GetRevisionHistory();
  ASSERT_EQ(2u, history.size());
  EXPECT_EQ(2, history[0].type_of_change);
  EXPECT_EQ(u"1.2.3", history[0].version);
  EXPECT_EQ(u"4", history[0].revision);
  // The _xlate elements of a revision sit directly under it, without the wrapping element that the
  // package's own notes have.
  EXPECT_EQ(u"Fixes a hang.", history[0].fixes);
  EXPECT_EQ(u"Faster boot.", history[0].enhancements);  // English, past the German element
  // The second revision has only a version value, so the number is 0 and the other texts are
  // empty.
  EXPECT_EQ(0, history[1].type_of_change);
  EXPECT_EQ(u"1.0.0", history[1].version);
  EXPECT_EQ(u"", history[1].revision);
  EXPECT_EQ(u"", history[1].fixes);
}

TEST_F(QvsrvComponentXml, ReleaseDateDefaults) {
  struct Case {
    const char* element;
    int year, month, day, hour, minute, second;
  };
  // 2024 gives 2024 - 1900 = 124 and July 7 - 1 = 6. An attribute that is present but has no
  // digits reads as 0 and not as its default: year 'x' gives -1900 and month '' gives -1. "31st"
  // keeps its leading 31. The smallest int stays INT_MIN, as subtracting further would overflow.
  const Case cases[] = {
      {"<release_date year='2024' month='7' day='15' hour='13' minute='5' second='9'/>", 124, 6, 15, 13, 5,
       9},
      {"<release_date/>", 0, 0, 1, 0, 0, 0},
      {"", 0, 0, 1, 0, 0, 0},
      {"<release_date year='1999'/>", 99, 0, 1, 0, 0, 0},
      {"<release_date year='-2147483648' month='-2147483648'/>", INT_MIN, INT_MIN, 1, 0, 0, 0},
      {"<release_date year='x' month='' day='31st'/>", -1900, -1, 31, 0, 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    // A file for each row, "date0.xml" onwards.
    const std::string name = "date" + std::to_string(n++) + ".xml";
    Put(name, std::string("<kpz_package>") + c.element + "</kpz_package>");
    ComponentXML xml;
    ASSERT_TRUE(xml.Load(Windows(name).c_str()));
    const std::tm date = xml.GetReleaseDate();
    EXPECT_EQ(c.year, date.tm_year);
    EXPECT_EQ(c.month, date.tm_mon);
    EXPECT_EQ(c.day, date.tm_mday);
    EXPECT_EQ(c.hour, date.tm_hour);
    EXPECT_EQ(c.minute, date.tm_min);
    EXPECT_EQ(c.second, date.tm_sec);
    // The weekday and the day of the year aren't worked out from the date: 15 July 2024 was a
    // Monday, which would be 1, yet 0 is expected.
    EXPECT_EQ(0, date.tm_wday);
    EXPECT_EQ(0, date.tm_yday);
    EXPECT_EQ(0, date.tm_isdst);
  }
}

TEST_F(QvsrvComponentXml, BadDescriptionsAreRefusedAndLeaveEmptyAnswers) {
  struct Case {
    const char* name;
    const char* bytes;  // null: no file
    const char* line;
  };
  // A missing file and one of zero bytes give the same line. "kpz_packages" shows that the root's
  // name must match in full, not just at its start. The CDATA row gets past the parser and is
  // refused by the root check, though a kpz_package element follows.
  const Case cases[] = {
      {"missing.xml", nullptr, "ComponentXML::Load: Can't read file: C:\\Comp\\missing.xml"},
      {"empty.xml", "", "ComponentXML::Load: Can't read file: C:\\Comp\\empty.xml"},
      {"open.xml", "<kpz_package><name>", "ComponentXML::Load: Invalid XML: C:\\Comp\\open.xml"},
      {"text.xml", "kpz_package", "ComponentXML::Load: Invalid XML: C:\\Comp\\text.xml"},
      {"package.xml", "<package><version value='1'/></package>",
       "ComponentXML::Load: Not a kpz_package: C:\\Comp\\package.xml"},
      {"prefix.xml", "<kpz_packages/>", "ComponentXML::Load: Not a kpz_package: C:\\Comp\\prefix.xml"},
      {"cdata.xml", "<![CDATA[kpz_package]]><kpz_package/>",
       "ComponentXML::Load: Not a kpz_package: C:\\Comp\\cdata.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes != nullptr) Put(c.name, c.bytes);
    ComponentXML xml;
    EXPECT_FALSE(xml.Load(Windows(c.name).c_str()));
    // The line ends in the file's own path, so lines left in the log by earlier rows can't satisfy
    // this search.
    EXPECT_NE(std::string::npos, Log().find(c.line));
    EXPECT_EQ(u"", xml.GetName());
    // package.xml is well-formed and has a version with value 1, but nothing may be answered from
    // a document whose root was refused.
    EXPECT_EQ(u"", xml.GetVersion());
    // Empty, with no "()" around a missing revision.
    EXPECT_EQ(u"", xml.GetCombinedVersion());
    EXPECT_EQ(u"", xml.GetInstallationNotes());
    EXPECT_EQ(u"", xml.GetFirstFirmwareType());
    EXPECT_EQ(0, xml.GetRequiredDiskSpace());
    EXPECT_FALSE(xml.GetRebootRequired());
    EXPECT_TRUE(xml.GetSupportedDevices().empty());
    EXPECT_TRUE(xml.GetRevisionHistory().empty());
    EXPECT_TRUE(xml.GetSoftwareKeys().empty());
    EXPECT_TRUE(xml.GetLanguages().empty());
    EXPECT_EQ(0, xml.GetReleaseDate().tm_year);
  }
  // A file that was read stays: a second Load says so, even after a failure.
  Put("good.xml", "<kpz_package><version value='2'/></kpz_package>");
  ComponentXML twice;
  // open.xml is still on disk from the table above. It is read but doesn't parse, and that already
  // uses up the object's one Load.
  EXPECT_FALSE(twice.Load(u"C:\\Comp\\open.xml"));
  EXPECT_FALSE(twice.Load(u"C:\\Comp\\good.xml"));
  EXPECT_NE(std::string::npos, Log().find("ComponentXML::Load: XML already loaded"));
  ComponentXML once;
  EXPECT_TRUE(once.Load(u"C:\\Comp\\good.xml"));
  EXPECT_NE(std::string::npos, Log().find("ComponentXML::Load: Read C:\\Comp\\good.xml"));
  // The refused second Load returns false but leaves the loaded document in place, so the version
  // can still be read.
  EXPECT_FALSE(once.Load(u"C:\\Comp\\good.xml"));
  EXPECT_EQ(u"2", once.GetVersion());

  // Missing elements: every answer is empty or its default.
  Put("bare.xml", "<kpz_package/>");
  ComponentXML bare;
  // A root with no children is enough for Load to succeed; missing elements matter only to the
  // getters.
  ASSERT_TRUE(bare.Load(u"C:\\Comp\\bare.xml"));
  EXPECT_EQ(u"", bare.GetFileName());
  EXPECT_EQ(u"", bare.GetCategory());
  EXPECT_EQ(u"", bare.GetInstallCommand());
  EXPECT_TRUE(bare.GetProductRomFamilies().empty());
  EXPECT_TRUE(bare.GetSupportedOperatingSystems().empty());
  EXPECT_EQ(1, bare.GetReleaseDate().tm_mday);
}

TEST_F(QvsrvComponentXml, LookupInAFolder) {
  struct Case {
    std::vector<std::string> files;
    std::string expected;  // empty: none
  };
  // A kp file wins over "a.xml" although it sorts later. When the only kp file is a _disc one, the
  // search goes on to the other names. The _disc ending is recognised in any case, as
  // "kp_disc.XML" and "other_DISC.xml" show.
  const Case cases[] = {
      {{"a.xml", "kp123.xml"}, "kp123.xml"},
      {{"a.xml"}, "a.xml"},
      {{"KP099999_disc.xml", "kp123.xml"}, "kp123.xml"},
      {{"KP099999_disc.xml", "a.xml"}, "a.xml"},
      {{"KP099999_disc.xml"}, ""},
      {{"kp_disc.XML", "other_DISC.xml"}, ""},
      {{"notes.txt"}, ""},
      {{}, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A folder per row, so that the files of one row can't be found by the next.
    const std::string folder = "F" + std::to_string(n++);
    // Needed for Put, and it also makes the last row an existing empty folder and not a missing
    // one.
    std::filesystem::create_directories(root_.path() + "/drives/c/Comp/" + folder);
    for (const std::string& file : c.files)
      Put(folder + "/" + file, "<kpz_package/>");
    const std::u16string found = qvsrv::FindComponentXmlFile(Windows(folder).c_str());
    // The lookup returns the full path, folder included, and not just the file's name.
    EXPECT_EQ(c.expected.empty() ? u"" : Windows(folder + "\\" + c.expected), found) << folder;
  }
  // A folder named like a description is no file.
  std::filesystem::create_directories(root_.path() + "/drives/c/Comp/D/kpdir.xml");
  Put("D/b.xml", "<kpz_package/>");
  // kpdir.xml fits the preferred kp pattern, so the lookup has to pass over it and go on to b.xml.
  EXPECT_EQ(Windows("D\\b.xml"), qvsrv::FindComponentXmlFile(u"C:\\Comp\\D"));
  // A missing folder and, below, a null one give the same empty answer as a folder without a
  // description.
  EXPECT_EQ(u"", qvsrv::FindComponentXmlFile(u"C:\\Comp\\Missing"));
  EXPECT_EQ(u"", qvsrv::FindComponentXmlFile(nullptr));
}

}  // namespace
