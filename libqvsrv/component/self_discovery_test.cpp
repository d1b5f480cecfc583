// The discovery file: the template against a golden file and xmllint, escaping, one-pass replacement,
// the defaults, the action table, the component type from the description, and the failures.
#include "libqvsrv/component/self_discovery.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "libqvsrv/component/component_xml.h"
#include "libqvsrv/component/tessel_component.h"
#include "platform/files/windows_paths.h"
#include "platform/testing/host_root.h"
#include "tests/support/xmllint.h"

namespace {

using qvsrv::SelfDiscovery;
using qvsrv::TesselComponent;

// Reaches the component's inherited state directly, so a test can choose names, versions and
// install state without running Initialize. As nothing here marks initialization as failed,
// SetInstallState stores the given number unchanged.
class TestComponent : public TesselComponent {
 public:
  // The component keeps a plain pointer to the writer, so each test declares the writer first and
  // thereby lets it outlive the component.
  explicit TestComponent(SelfDiscovery* writer) { discovery_ = writer; }
  void Set(const std::u16string& name, const std::u16string& new_version, const std::u16string& current,
           int state) {
    name_ = name;
    new_version_ = new_version;
    current_version_ = current;
    SetInstallState(state);
  }
  // The description from a file instead of the program's folder.
  bool LoadDescription(const WCHAR* path) {
    component_xml_ = std::make_unique<qvsrv::ComponentXML>();
    return component_xml_->Load(path);
  }
  // Goes through the real command line parser: index 0 is skipped as the program name, "/d" sets
  // the request, and the next argument becomes the writer's file name. The local strings may go
  // afterwards because the writer's field is a string of its own.
  void RequestDiscovery() {
    std::u16string program = u"prog";
    std::u16string flag = u"/d";
    std::u16string file = u"C:\\KP099999_disc.xml";
    WCHAR* argv[] = {program.data(), flag.data(), file.data(), nullptr};
    ParseCmdLine(3, argv);
  }
  // Replaces the component's step of PerformDiscovery, so that a test can make it fail and count
  // its calls.
  bool UpdateDiscoveryData() override {
    ++update_calls;
    return update_result;
  }
  int update_calls = 0;
  bool update_result = true;
};

// A writer whose own hook can fail.
class TestWriter : public SelfDiscovery {
 public:
  bool UpdateDiscoveryData(TesselComponent*) override {
    ++update_calls;
    return update_result;
  }
  // Counts the call and still runs the real writer, so the tests can compare the count with the
  // file that appears.
  bool WriteDiscoveryXml(TesselComponent* component) override {
    ++write_calls;
    return SelfDiscovery::WriteDiscoveryXml(component);
  }
  int update_calls = 0;
  int write_calls = 0;
  bool update_result = true;
};

// Translates a drive path into the host's path, which the standard streams need in order to open
// the same file the writer created.
std::string HostPath(const std::u16string& drive_path) {
  std::string host;
  EXPECT_EQ(winhost::files::ResolveDrivePath(drive_path, &host), 0u);
  return host;
}

bool Exists(const std::string& path) {
  return std::ifstream(path).good();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Undoes the text-mode line ends, so that expected strings can be written with a plain newline.
std::string WithoutCarriageReturns(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

// The value of the first attribute value="..." on the line that holds `element`.
std::string ValueOf(const std::string& document, const std::string& element) {
  // The opening "<" keeps "version" from matching inside "active_version". The search stops at the
  // first hit, so "type" and "version" give the component's own lines and not those of the
  // firmware item further down.
  const std::size_t at = document.find("<" + element + " value=\"");
  if (at == std::string::npos) return "<missing>";
  // The 9 covers the "<" and the eight characters of the text from the space to the opening quote.
  // For "type" that makes 13, the length of the whole text before the value.
  const std::size_t start = at + element.size() + 9;
  return document.substr(start, document.find('"', start) - start);
}

class SelfDiscoveryTest : public ::testing::Test {
 protected:
  // Expects success, so tests of a failing write call WriteDiscoveryXml themselves.
  std::string Write(TestComponent& component, SelfDiscovery& writer) {
    writer.file_name = u"C:\\KP099999_disc.xml";
    EXPECT_TRUE(writer.WriteDiscoveryXml(&component));
    return WithoutCarriageReturns(ReadFile(HostPath(writer.file_name)));
  }
  winhost::testing::TempHostRoot root_;
};

// Sets every text field, so no default takes part and the golden file depends only on the values
// given here and the state, whose action is "upgrade".
TEST_F(SelfDiscoveryTest, TheGoldenDocumentInTextModeIsWellFormed) {
  SelfDiscovery writer;
  TestComponent component(&writer);
  component.Set(u"Online ROM Flash & Recovery for T42 <Gen4>", u"2.20(1)", u"2.16",
                qvsrv::KPZSTATE_INSTALLEDOLDER);
  writer.component_type = u"systemrom";
  writer.takes_effect = u"reboot";
  writer.device_id = u"T42";
  writer.product_id = u"TS-2200 \"Gen4\" 'rack'";
  writer.firmware_item_type = u"system_rom";
  writer.firmware_item_id = u"T42-ROM";
  writer.duration = 120;
  writer.file_name = u"C:\\KP099999_disc.xml";
  ASSERT_TRUE(writer.WriteDiscoveryXml(&component));

  const std::string path = HostPath(writer.file_name);
  const std::string bytes = ReadFile(path);
  const std::string golden =
      ReadFile(std::string(TORNEL_SOURCE_DIR) + "/libqvsrv/component/testdata/discovery_golden.xml");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(WithoutCarriageReturns(bytes), golden);
  // Text mode: every one of the 27 lines ends in a carriage return and a line feed.
  std::size_t lines = 0;
  // Works on the raw bytes, since the comparison above has dropped the carriage returns and would
  // not notice if they were absent.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    ++lines;
    ASSERT_GT(i, 0u);
    EXPECT_EQ(bytes[i - 1], '\r') << "line " << lines;
  }
  EXPECT_EQ(lines, 27u);
  std::string said;
  EXPECT_EQ(xmllint::Check(path, &said), 0) << said;
}

TEST_F(SelfDiscoveryTest, EveryMarkupCharacterIsEscapedAndTheResultParses) {
  SelfDiscovery writer;
  TestComponent component(&writer);
  component.Set(u"A&B <C> \"D\" 'E'", u"1&2", u"<3>", qvsrv::KPZSTATE_INSTALLEDSAME);
  writer.device_id = u"dev&id";
  const std::string document = Write(component, writer);
  EXPECT_EQ(ValueOf(document, "alt_name"), "A&amp;B &lt;C&gt; &quot;D&quot; &apos;E&apos;");
  EXPECT_EQ(ValueOf(document, "version"), "1&amp;2");
  EXPECT_EQ(ValueOf(document, "active_version"), "&lt;3&gt;");
  EXPECT_EQ(ValueOf(document, "device_id"), "dev&amp;id");
  std::string said;
  EXPECT_EQ(xmllint::Check(HostPath(writer.file_name), &said), 0) << said;
}

TEST_F(SelfDiscoveryTest, AValueHoldingAPlaceholderStaysAsItIs) {
  SelfDiscovery writer;
  TestComponent component(&writer);
  // Replacing in repeated passes would show here: the name would turn into "9.9 of ..." and the
  // product id, which holds "%DeviceId%", into "X".
  component.Set(u"%NewVersion% of %Description%", u"9.9", u"%CurrentVersion%", qvsrv::KPZSTATE_INSTALLEDSAME);
  writer.device_id = u"X";
  writer.product_id = u"%DeviceId%";
  writer.component_type = u"%Action%";
  const std::string document = Write(component, writer);
  EXPECT_EQ(ValueOf(document, "alt_name"), "%NewVersion% of %Description%");
  EXPECT_EQ(ValueOf(document, "active_version"), "%CurrentVersion%");
  EXPECT_EQ(ValueOf(document, "product_id"), "%DeviceId%");
  EXPECT_EQ(ValueOf(document, "type"), "%Action%");
  EXPECT_EQ(ValueOf(document, "device_id"), "X");
}

TEST_F(SelfDiscoveryTest, OnlyTheDeviceIdSetFillsTheFirmwareItemAndDefersTheChange) {
  SelfDiscovery writer;
  TestComponent component(&writer);
  component.Set(u"Name", u"1.0", u"0.9", qvsrv::KPZSTATE_NOTINSTALLEDNEEDED);
  // The ampersand shows the split between field and file: the document gets "&amp;", while the
  // writer's fields keep the raw text, so the comparisons with device_id at the end hold.
  writer.device_id = u"PCI\\VEN_1000&DEV_00E6";
  const std::string document = Write(component, writer);
  const std::string escaped = "PCI\\VEN_1000&amp;DEV_00E6";
  // The eight leading spaces pick the type line of the firmware item; the component's type line is
  // indented by two.
  EXPECT_NE(document.find("        <type value=\"" + escaped + "\"/>\n"), std::string::npos) << document;
  EXPECT_NE(document.find("<firmware_id value=\"" + escaped + "\"/>"), std::string::npos);
  EXPECT_EQ(ValueOf(document, "takes_effect"), "deferred");
  EXPECT_NE(document.find("<!-- InstallState = 5 -->"), std::string::npos);
  EXPECT_EQ(ValueOf(document, "action"), "skip");
  EXPECT_EQ(ValueOf(document, "duration"), "0");
  EXPECT_EQ(ValueOf(document, "type"), "") << "no description, no component type";
  // The defaults stay in the writer.
  EXPECT_EQ(writer.firmware_item_type, writer.device_id);
  EXPECT_EQ(writer.firmware_item_id, writer.device_id);
  EXPECT_EQ(writer.takes_effect, u"deferred");
}

// A given type wins over the device id, and the id follows the type, so "fwtype" is expected and
// not "dev".
TEST_F(SelfDiscoveryTest, TheFirmwareItemIdDefaultsToAGivenType) {
  SelfDiscovery writer;
  TestComponent component(&writer);
  writer.device_id = u"dev";
  writer.firmware_item_type = u"fwtype";
  const std::string document = Write(component, writer);
  EXPECT_NE(document.find("<firmware_id value=\"fwtype\"/>"), std::string::npos);
}

TEST_F(SelfDiscoveryTest, TheActionOfEveryState) {
  struct Case {
    int state;
    const char* action;
  };
  // The numbers 0 and 9 have no action of their own and fall to "skip". The document still shows
  // the raw number, because BuildDocument doesn't map unknown states to another value as
  // GetInstallState does.
  for (const Case& c :
       {Case{0, "skip"}, Case{1, "rewrite"}, Case{2, "upgrade"}, Case{3, "downgrade"}, Case{4, "skip"},
        Case{5, "skip"}, Case{6, "skip"}, Case{7, "skip"}, Case{8, "skip"}, Case{9, "skip"}}) {
    SelfDiscovery writer;
    TestComponent component(&writer);
    component.Set(u"n", u"1", u"1", c.state);
    const std::string document = Write(component, writer);
    EXPECT_EQ(ValueOf(document, "action"), c.action) << c.state;
    EXPECT_NE(document.find("<!-- InstallState = " + std::to_string(c.state) + " -->"), std::string::npos);
  }
}

TEST_F(SelfDiscoveryTest, TheComponentTypeOfTheFirstFirmwareType) {
  struct Case {
    const char16_t* firmware_type;
    const char16_t* component_type;
  };
  // A bare prefix matches and leaves an empty type, which differs from no match at all:
  // "firmwar:x" lacks one letter and gives "QLOGIC".
  for (const Case& c : {Case{u"firmware:sd:abc", u"abc"}, Case{u"FIRMWARE:SD:Abc", u"Abc"},
                        Case{u"Firmware:xyz", u"xyz"}, Case{u"firmware:", u""}, Case{u"firmware:sd:", u""},
                        Case{u"firmwar:x", u"QLOGIC"}, Case{u"driver:x", u"QLOGIC"}, Case{u"", u"QLOGIC"}}) {
    EXPECT_EQ(SelfDiscovery::ComponentTypeOfFirmwareType(c.firmware_type), c.component_type);
  }
}

TEST_F(SelfDiscoveryTest, TheComponentTypeComesFromTheDescriptionWhenNoneIsSet) {
  const std::string description =
      "<?xml version=\"1.0\"?>\n<kpz_package><sw_keys><sw_keys_and>"
      "<sw_key name=\"rom\"><sw_key_expectedpath>Firmware:SD:nvram</sw_key_expectedpath></sw_key>"
      "</sw_keys_and></sw_keys></kpz_package>\n";
  // The file must exist before LoadDescription reads it. Its expected path serves as the first
  // firmware type, and cutting "Firmware:SD:" in mixed case leaves "nvram".
  WriteFile(HostPath(u"C:\\kp_fixture.xml"), description);
  SelfDiscovery writer;
  TestComponent component(&writer);
  ASSERT_TRUE(component.LoadDescription(u"C:\\kp_fixture.xml"));
  std::string document = Write(component, writer);
  EXPECT_EQ(ValueOf(document, "type"), "nvram");
  EXPECT_EQ(writer.component_type, u"nvram");

  // A type the writer was given stands.
  SelfDiscovery given;
  TestComponent other(&given);
  ASSERT_TRUE(other.LoadDescription(u"C:\\kp_fixture.xml"));
  // Set before the document is built, so the empty-field check skips the description, which would
  // have answered "nvram".
  given.component_type = u"mine";
  document = Write(other, given);
  EXPECT_EQ(ValueOf(document, "type"), "mine");
}

TEST_F(SelfDiscoveryTest, TextThatIsNoUnicodeLeavesNoFile) {
  SelfDiscovery writer;
  TestComponent component(&writer);
  // 0xD800 is the first half of a surrogate pair, and the space after it can't complete the pair,
  // so the counting conversion fails before the file is opened.
  component.Set(std::u16string(u"bad ") + char16_t(0xD800) + u" name", u"1", u"1", 1);
  writer.file_name = u"C:\\KP099999_disc.xml";
  EXPECT_FALSE(writer.WriteDiscoveryXml(&component));
  EXPECT_FALSE(Exists(HostPath(writer.file_name)));

  // Non-ASCII text is written as UTF-8.
  component.Set(u"Gr\u00FC\u00DFe \u4E2D", u"1", u"1", 1);
  // The same writer and component succeed now, which shows that the failed attempt leaves nothing
  // behind that blocks the next one.
  const std::string document = Write(component, writer);
  // The expected literal is split after \x9F because a hexadecimal escape takes every hex digit
  // that follows, and the "e" would become part of it.
  EXPECT_EQ(ValueOf(document, "alt_name"),
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE4\xB8\xAD");
}

TEST_F(SelfDiscoveryTest, AFileThatCantBeCreatedFails) {
  SelfDiscovery writer;
  TestComponent component(&writer);
  // The folder doesn't exist, so the document converts but opening the file fails.
  writer.file_name = u"C:\\no such folder\\KP099999_disc.xml";
  EXPECT_FALSE(writer.WriteDiscoveryXml(&component));
}

TEST_F(SelfDiscoveryTest, PerformDiscoveryRecordsEachStepsOutcome) {
  struct Case {
    bool requested;
    bool component_ok;
    bool writer_ok;
    bool failed;
    int writer_updates;
    int writes;
  };
  // Each row stops one step later. Without a request nothing runs and failed keeps its initial
  // false; a failing component never reaches the writer's hook (0, 0); a failing hook is counted
  // once but nothing is written (1, 0).
  const Case cases[] = {
      {false, true, true, false, 0, 0},
      {true, true, true, false, 1, 1},
      {true, false, true, true, 0, 0},
      {true, true, false, true, 1, 0},
  };
  for (const Case& c : cases) {
    TestWriter writer;
    TestComponent component(&writer);
    component.update_result = c.component_ok;
    writer.update_result = c.writer_ok;
    if (c.requested) component.RequestDiscovery();
    component.PerformDiscovery();
    EXPECT_EQ(writer.failed, c.failed);
    EXPECT_EQ(writer.update_calls, c.writer_updates);
    EXPECT_EQ(writer.write_calls, c.writes);
    EXPECT_EQ(Exists(HostPath(u"C:\\KP099999_disc.xml")), c.writes == 1);
    // The rows share one root, so the file of the second row would otherwise still exist when the
    // third expects none.
    std::remove(HostPath(u"C:\\KP099999_disc.xml").c_str());
  }
}

}  // namespace
