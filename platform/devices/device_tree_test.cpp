// The device tree: the description's checks, the merged tree with the host's changes, and the
// configuration manager's calls over it.
#include "platform/devices/device_tree.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/interface_events.h"
#include "platform/machine/machine.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

namespace devices = winhost::devices;
namespace fs = std::filesystem;

// Leaves out an empty parent and null properties, so the parser sees absent members instead of
// empty ones.
nlohmann::json Node(const std::string& id, const std::string& parent = "",
                    nlohmann::json properties = nullptr) {
  nlohmann::json node = {{"id", id}};
  if (!parent.empty()) node["parent"] = parent;
  if (!properties.is_null()) node["properties"] = properties;
  return node;
}

// An empty result means the section was accepted. Only DeviceTreeError is caught, so an exception
// of another kind fails the test.
std::string ErrorOf(const nlohmann::json& section) {
  try {
    devices::ParseDeviceNodes(section);
  } catch (const devices::DeviceTreeError& error) {
    return error.what();
  }
  return "";
}

// The cases cover each pass of the tree check and the checks on single values. The two UINumber
// values lie just outside the range, 4294967296 above and -1 below; both are signed in C++, so
// they go through the signed half of the number check.
TEST(DeviceTreeDescription, ChecksNamePositionOfTheFault) {
  const struct {
    std::vector<nlohmann::json> nodes;
    // A piece of the message is enough; it is searched for, not compared whole.
    const char* expected;
  } cases[] = {
      {{Node("A\\1"), Node("a\\1")}, "devices.nodes[1].id: 'a\\1' is listed twice"},
      {{Node("A\\1"), Node("B\\1", "C\\1")}, "devices.nodes[1].parent: 'C\\1' is not a node"},
      {{Node("A\\1", "B\\1"), Node("B\\1", "A\\1")},
       "devices.nodes[0].parent: the parents of 'A\\1' form a cycle"},
      {{Node("A\\1", "A\\1")}, "form a cycle"},
      {{Node("A 1")}, "devices.nodes[0].id: must be printable ASCII without spaces"},
      {{Node("A\\1", "", {{"UINumber", 4294967296LL}})},
       "devices.nodes[0].properties.UINumber: must be a whole"},
      {{Node("A\\1", "", {{"UINumber", -1}})}, "devices.nodes[0].properties.UINumber"},
      {{Node("A\\1", "", {{"Colour", "red"}})},
       "devices.nodes[0].properties.Colour: is not a known property"},
      {{Node("A\\1", "", {{"HardwareID", {"X", ""}}})}, "holds an empty identifier"},
      {{{{"parent", "A"}}}, "devices.nodes[0].id: is missing"},
  };
  for (const auto& c : cases) {
    nlohmann::json section = nlohmann::json::object();
    // Converting the vector gives an array even for a single node, where nested braces might be
    // read as an object.
    section["nodes"] = nlohmann::json(c.nodes);
    EXPECT_NE(ErrorOf(section).find(c.expected), std::string::npos)
        << section.dump() << " -> " << ErrorOf(section);
  }
  // The counterpart to the faults: a root and its child must pass without a message.
  EXPECT_EQ(ErrorOf({{"nodes", {Node("R\\0"), Node("A\\1", "R\\0")}}}), "");
}

TEST(DeviceTreeDescription, TheSampleLoads) {
  const nlohmann::json sample = winhost::LoadMachineSection(WINHOST_DEFAULT_MACHINE, "devices");
  // Parsing alone runs every check, as it throws on a fault. The lower bound lets the sample grow.
  EXPECT_GT(devices::ParseDeviceNodes(sample).size(), 20u);
}

// A description of its own and a fresh host root per test.
class DeviceTreeTest : public ::testing::Test {
 protected:
  static constexpr const char* kRoot = "ACPI\\PNP0A08\\0";
  static constexpr const char* kNic = "PCI\\VEN_8086&DEV_1572\\1";
  static constexpr const char* kGone = "PCI\\VEN_8086&DEV_0001\\1";

  // Builds four nodes: a root, a present adapter, an absent device and a USB device that the PCI
  // filter has to leave out. The files must be complete before the first device call, which reads
  // them; each stream is a temporary and closes at the end of its statement.
  void SetUp() override {
    dir_ = fs::path(root_.path()) / "machine";
    fs::create_directories(dir_);
    std::ofstream(dir_ / "machine.json") << "{}";
    nlohmann::json nodes = {
        Node(kRoot, "", {{"HardwareID", {"ACPI\\PNP0A08", "*PNP0A08"}}}),
        Node(kNic, kRoot,
             {{"DeviceDesc", "Adapter"},
              {"HardwareID", {"PCI\\VEN_8086&DEV_1572&CC_020000"}},
              {"LocationInformation", "PCI bus 4, device 0, function 1"},
              {"UINumber", 7}}),
        Node(kGone, kRoot),
        Node("USB\\VID_1\\1", kRoot),
    };
    // Positions follow the list above: 2 is kGone, 1 is kNic.
    nodes[2]["present"] = false;
    nodes[1]["interfaces"] = {"{CAC88484-7515-4C03-82E6-71A87ABAC361}"};
    std::ofstream(dir_ / "devices.json") << nlohmann::json{{"nodes", nodes}}.dump();
    // Descriptions are cached by directory for the life of the process, so a test sees its own
    // nodes only because its directory differs from those of earlier tests.
    setenv("WINHOST_MACHINE", dir_.c_str(), 1);
  }
  void TearDown() override { unsetenv("WINHOST_MACHINE"); }

  // Asks for the size first and then for the list, with the same filter and flags, as callers of
  // this API do.
  static std::vector<std::string> Ids(ULONG flags, const char16_t* filter = u"PCI") {
    ULONG size = 0;
    EXPECT_EQ(CM_Get_Device_ID_List_SizeW(&size, filter, flags), CR_SUCCESS);
    std::vector<WCHAR> buffer(size);
    EXPECT_EQ(CM_Get_Device_ID_ListW(filter, buffer.data(), size, flags), CR_SUCCESS);
    std::vector<std::string> ids;
    // The buffer holds strings that each end in NUL, with an empty one at the end. For "AB", "C"
    // the index goes 0, 3, 5 and stops at the closing NUL.
    for (std::size_t i = 0; i < buffer.size() && buffer[i] != 0;) {
      std::u16string id(buffer.data() + i);
      i += id.size() + 1;
      ids.push_back(winhost::WideToUtf8(id));
    }
    return ids;
  }
  // Turns every failure into 0, which the tests read as "not located".
  static DEVINST Locate(const char* id, ULONG flags = CM_LOCATE_DEVNODE_NORMAL) {
    DEVINST devinst = 0;
    const std::u16string wide = winhost::Utf8ToWide(id);
    return CM_Locate_DevNodeW(&devinst, wide.c_str(), flags) == CR_SUCCESS ? devinst : 0;
  }

  winhost::testing::TempHostRoot root_;
  fs::path dir_;
};

TEST_F(DeviceTreeTest, ListsByEnumeratorAndPresence) {
  using V = std::vector<std::string>;
  // kGone matches the enumerator but is not present, so only the adapter is left.
  EXPECT_EQ(Ids(CM_GETIDLIST_FILTER_ENUMERATOR | CM_GETIDLIST_FILTER_PRESENT), V({kNic}));
  EXPECT_EQ(Ids(CM_GETIDLIST_FILTER_ENUMERATOR), V({kNic, kGone}));
  EXPECT_EQ(Ids(CM_GETIDLIST_FILTER_ENUMERATOR, u"pci"), V({kNic, kGone})) << "the enumerator without case";
  // Without a filter all four nodes count, the absent one included.
  EXPECT_EQ(Ids(CM_GETIDLIST_FILTER_NONE, nullptr).size(), 4u);
  ULONG size = 0;
  // Asking for an enumerator without naming one is a fault of its own, distinct from an unknown
  // flag.
  EXPECT_EQ(CM_Get_Device_ID_List_SizeW(&size, nullptr, CM_GETIDLIST_FILTER_ENUMERATOR), CR_INVALID_POINTER);
  EXPECT_EQ(CM_Get_Device_ID_List_SizeW(&size, u"PCI", 0x80), CR_INVALID_FLAG);
  ASSERT_EQ(CM_Get_Device_ID_List_SizeW(&size, u"PCI", CM_GETIDLIST_FILTER_ENUMERATOR), CR_SUCCESS);
  // One character short of the reported size, which shows that the size is exact and not generous.
  std::vector<WCHAR> shorter(size - 1);
  EXPECT_EQ(CM_Get_Device_ID_ListW(u"PCI", shorter.data(), size - 1, CM_GETIDLIST_FILTER_ENUMERATOR),
            CR_BUFFER_SMALL);
  std::vector<char> narrow(size);
  ASSERT_EQ(CM_Get_Device_ID_ListA("PCI", narrow.data(), size, CM_GETIDLIST_FILTER_ENUMERATOR), CR_SUCCESS);
  // Compares up to the first NUL, so this checks the first id of the list only.
  EXPECT_STREQ(narrow.data(), kNic);
}

// Network adapters: the class filter of the id lists, and the nodes' interfaces in the interface lists
// (with a reference string behind the class, narrowed to one node by its id).
TEST_F(DeviceTreeTest, ClassFilterAndTheNodesInterfaces) {
  using V = std::vector<std::string>;
  constexpr const char* kNet = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
  constexpr GUID kLan = {0xAD498944, 0x762F, 0x11D0, {0x8D, 0xCB, 0x00, 0xC0, 0x4F, 0xC3, 0x35, 0x8C}};
  std::string error;
  // The class GUID is in lower case here and in upper case in the other node, so the filter below
  // finds both only if it ignores case.
  devices::DeviceNode team = devices::ParseDeviceNode(
      {{"id", "COMPOSITEBUS\\MS_IMPLAT_MP\\{A1}"},
       {"properties", {{"ClassGUID", "{4d36e972-e325-11ce-bfc1-08002be10318}"}}},
       {"interfaces", {"{AD498944-762F-11D0-8DCB-00C04FC3358C}\\{8E41D2A3-6B7C-4C1D-A0E5-1F2B3C4D5E60}"}}},
      "n");
  ASSERT_TRUE(devices::AddDeviceNode(team, &error)) << error;
  devices::DeviceNode other =
      devices::ParseDeviceNode({{"id", "ROOT\\NET\\0001"},
                                {"properties", {{"ClassGUID", kNet}}},
                                {"interfaces", {"{AD498944-762F-11D0-8DCB-00C04FC3358C}\\{B2}"}}},
                               "n");
  ASSERT_TRUE(devices::AddDeviceNode(other, &error)) << error;

  const std::u16string net = winhost::Utf8ToWide(kNet);
  // The two nodes come in the order they were added, behind the described ones.
  EXPECT_EQ(Ids(CM_GETIDLIST_FILTER_CLASS | CM_GETIDLIST_FILTER_PRESENT, net.c_str()),
            V({"COMPOSITEBUS\\MS_IMPLAT_MP\\{A1}", "ROOT\\NET\\0001"}));
  ULONG size = 0;
  // The class filter has to be a GUID in text form, and it can't be combined with the enumerator
  // filter.
  EXPECT_EQ(CM_Get_Device_ID_List_SizeW(&size, u"nonsense", CM_GETIDLIST_FILTER_CLASS), CR_INVALID_DATA);
  EXPECT_EQ(CM_Get_Device_ID_List_SizeW(&size, net.c_str(),
                                        CM_GETIDLIST_FILTER_CLASS | CM_GETIDLIST_FILTER_ENUMERATOR),
            CR_INVALID_FLAG);

  // An empty id stands for a null device pointer, which asks for the interfaces of all nodes. The
  // id is copied because the call takes a pointer to writable text.
  auto list = [](const GUID& cls, const std::u16string& id) {
    ULONG length = 0;
    std::u16string device = id;
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &cls, device.empty() ? nullptr : device.data(), 0),
              CR_SUCCESS);
    std::vector<WCHAR> buffer(length);
    EXPECT_EQ(CM_Get_Device_Interface_ListW(&cls, device.empty() ? nullptr : device.data(), buffer.data(),
                                            length, 0),
              CR_SUCCESS);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < buffer.size() && buffer[i] != 0;) {
      std::u16string path(buffer.data() + i);
      i += path.size() + 1;
      paths.push_back(winhost::WideToUtf8(path));
    }
    return paths;
  };
  const std::string team_path =
      "\\\\?\\COMPOSITEBUS#MS_IMPLAT_MP#{A1}#{AD498944-762F-11D0-8DCB-00C04FC3358C}\\"
      "{8E41D2A3-6B7C-4C1D-A0E5-1F2B3C4D5E60}";
  EXPECT_EQ(list(kLan, u""),
            V({team_path, "\\\\?\\ROOT#NET#0001#{AD498944-762F-11D0-8DCB-00C04FC3358C}\\{B2}"}));
  EXPECT_EQ(list(kLan, u"compositebus\\ms_implat_mp\\{a1}"), V({team_path}))
      << "one node, its id without case";
  // This interface comes from SetUp's adapter; its path ends with the class, without a trailing
  // backslash.
  EXPECT_EQ(list(GUID{0xCAC88484, 0x7515, 0x4C03, {0x82, 0xE6, 0x71, 0xA8, 0x7A, 0xBA, 0xC3, 0x61}}, u""),
            V({"\\\\?\\PCI#VEN_8086&DEV_1572#1#{CAC88484-7515-4C03-82E6-71A87ABAC361}"}))
      << "a class without a reference";
  ASSERT_TRUE(devices::RemoveDeviceNode("ROOT\\NET\\0001", &error)) << error;
  EXPECT_EQ(list(kLan, u""), V({team_path})) << "a node that is not present offers nothing";

  // In turn: an empty reference, a reference with a space, and a GUID without braces. The message
  // has to name the "interfaces" member.
  for (const char* bad :
       {"{AD498944-762F-11D0-8DCB-00C04FC3358C}\\", "{AD498944-762F-11D0-8DCB-00C04FC3358C}\\a b",
        "AD498944-762F-11D0-8DCB-00C04FC3358C"}) {
    EXPECT_NE(ErrorOf({{"nodes", {{{"id", "A\\1"}, {"interfaces", {bad}}}}}}).find("interfaces"),
              std::string::npos)
        << bad;
  }
}

TEST_F(DeviceTreeTest, LocatesReadsPropertiesAndParents) {
  EXPECT_EQ(Locate(kGone), 0u) << "a node that is not present is not located";
  // The phantom flag reaches nodes that are listed but not present.
  EXPECT_NE(Locate(kGone, CM_LOCATE_DEVNODE_PHANTOM), 0u);
  EXPECT_EQ(Locate("PCI\\NOPE\\1"), 0u);
  const DEVINST nic = Locate(kNic);
  ASSERT_NE(nic, 0u);
  EXPECT_EQ(Locate("pci\\ven_8086&dev_1572\\1"), nic) << "ids compare without case; one handle per node";

  ULONG type = 0, length = 0;
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(nic, CM_DRP_DEVICEDESC, &type, nullptr, &length, 0),
            CR_BUFFER_SMALL);
  // "Adapter" is 7 characters and the terminating NUL makes 8, so 16 bytes; the length is in
  // bytes, not characters.
  EXPECT_EQ(length, 8u * sizeof(WCHAR));
  WCHAR text[64] = {};
  length = sizeof text;
  ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(nic, CM_DRP_DEVICEDESC, &type, text, &length, 0), CR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"Adapter");
  EXPECT_EQ(type, REG_SZ);
  // The length is both input and output, so it is set to the buffer's size again before each call.
  length = sizeof text;
  // A known property that this node lacks gives a different code from a property number that isn't
  // known, tested further down.
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(nic, CM_DRP_FRIENDLYNAME, &type, text, &length, 0),
            CR_NO_SUCH_VALUE);
  DWORD ui = 0;
  length = sizeof ui;
  ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(nic, CM_DRP_UI_NUMBER, &type, &ui, &length, 0), CR_SUCCESS);
  EXPECT_EQ(ui, 7u);
  EXPECT_EQ(type, REG_DWORD);
  char ids[128] = {};
  length = sizeof ids;
  ASSERT_EQ(CM_Get_DevNode_Registry_PropertyA(nic, CM_DRP_HARDWAREID, &type, ids, &length, 0), CR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  // The identifier has 31 characters, one NUL ends it and another ends the list: 33. The explicit
  // count is needed for std::string to keep the NULs.
  EXPECT_EQ(std::string(ids, length), std::string("PCI\\VEN_8086&DEV_1572&CC_020000\0\0", 33));
  length = sizeof ids;
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(nic, 0x7F, &type, ids, &length, 0), CR_INVALID_PROPERTY);
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(999999, CM_DRP_DEVICEDESC, &type, ids, &length, 0),
            CR_INVALID_DEVNODE);

  DEVINST parent = 0;
  ASSERT_EQ(CM_Get_Parent(&parent, nic, 0), CR_SUCCESS);
  EXPECT_EQ(parent, Locate(kRoot));
  EXPECT_EQ(CM_Get_Parent(&parent, parent, 0), CR_NO_SUCH_DEVNODE) << "the root has no parent";
}

TEST_F(DeviceTreeTest, HostChangesAddRemoveDeleteAndAnnounce) {
  std::string error;
  devices::DeviceNode added = devices::ParseDeviceNode(
      Node("PCI\\VEN_8086&DEV_1572\\2", kRoot, {{"LocationInformation", "PCI bus 4, device 0, function 2"}}),
      "n");
  // The bare GUID converts to an interface without a reference.
  added.interfaces.push_back(
      GUID{0xCAC88484, 0x7515, 0x4C03, {0x82, 0xE6, 0x71, 0xA8, 0x7A, 0xBA, 0xC3, 0x61}});
  ASSERT_TRUE(devices::AddDeviceNode(added, &error)) << error;
  EXPECT_FALSE(devices::AddDeviceNode(added, &error)) << "present already";
  // The described adapter and the new one; kGone is still absent.
  EXPECT_EQ(Ids(CM_GETIDLIST_FILTER_ENUMERATOR | CM_GETIDLIST_FILTER_PRESENT).size(), 2u);

  ASSERT_TRUE(devices::RemoveDeviceNode(kNic, &error)) << error;
  EXPECT_FALSE(devices::RemoveDeviceNode(kNic, &error)) << "not present any more";
  EXPECT_EQ(Locate(kNic), 0u);
  // The removed adapter, kGone and the added node.
  EXPECT_EQ(Ids(CM_GETIDLIST_FILTER_ENUMERATOR).size(), 3u) << "a removed node stays listed";

  EXPECT_FALSE(devices::DeleteDeviceNode(kRoot, &error)) << "a node with children stays";
  // kGone is neither present nor does it have interfaces, so its deletion adds nothing to the log
  // read below.
  ASSERT_TRUE(devices::DeleteDeviceNode(kGone, &error)) << error;
  EXPECT_EQ(Ids(CM_GETIDLIST_FILTER_ENUMERATOR).size(), 2u);

  // Parses well on its own; the unknown parent shows only when the merged tree is checked.
  devices::DeviceNode orphan = devices::ParseDeviceNode(Node("PCI\\X\\1", "PCI\\NOWHERE\\1"), "n");
  EXPECT_FALSE(devices::AddDeviceNode(orphan, &error));
  EXPECT_NE(error.find("is not a node"), std::string::npos) << error;

  // Arrival of the added node's interface, removal of the removed one's.
  devices::InterfaceEventWriter log;
  ASSERT_TRUE(log.ok());
  const auto events = log.ReadAll();
  // Exactly two events, in the order of the changes: the refused calls must not have logged
  // anything.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].action, CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL);
  EXPECT_EQ(events[0].symbolic_link, "\\\\?\\PCI#VEN_8086&DEV_1572#2#{CAC88484-7515-4C03-82E6-71A87ABAC361}");
  EXPECT_EQ(events[1].action, CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL);
  EXPECT_EQ(events[1].symbolic_link, "\\\\?\\PCI#VEN_8086&DEV_1572#1#{CAC88484-7515-4C03-82E6-71A87ABAC361}");
}

TEST_F(DeviceTreeTest, FailuresOnCommand) {
  std::string error;
  ASSERT_TRUE(devices::FailDeviceCall("property", kNic, "UINumber", &error)) << error;
  ASSERT_TRUE(devices::FailDeviceCall("locate", kRoot, "", &error)) << error;
  // A locate failure applies to the one id it names, so the adapter is still found while the root
  // is not.
  const DEVINST nic = Locate(kNic);
  ASSERT_NE(nic, 0u);
  DWORD ui = 0;
  ULONG length = sizeof ui;
  // Locating the node works and only the reading of this property fails.
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(nic, CM_DRP_UI_NUMBER, nullptr, &ui, &length, 0), CR_FAILURE);
  EXPECT_EQ(Locate(kRoot), 0u);
  ASSERT_TRUE(devices::FailDeviceCall("list", "", "", &error));
  ULONG size = 0;
  EXPECT_EQ(CM_Get_Device_ID_List_SizeW(&size, u"PCI", CM_GETIDLIST_FILTER_ENUMERATOR), CR_FAILURE);
  EXPECT_FALSE(devices::FailDeviceCall("property", kNic, "Colour", &error));
  ASSERT_TRUE(devices::ClearDeviceFailures(&error));
  length = sizeof ui;
  // Uses the handle obtained before the failures were cleared, so handles have to outlive a reload
  // of the state.
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(nic, CM_DRP_UI_NUMBER, nullptr, &ui, &length, 0), CR_SUCCESS);
  EXPECT_EQ(CM_Get_Device_ID_List_SizeW(&size, u"PCI", CM_GETIDLIST_FILTER_ENUMERATOR), CR_SUCCESS);
}

TEST_F(DeviceTreeTest, AnUnusableStateFileCountsAsNoChanges) {
  // Valid JSON, but an id must be a string, so the state parser refuses it rather than the JSON
  // parser. The adapter must still be found from the description alone.
  std::ofstream(devices::DeviceTreeStatePath()) << "{\"removed\": [42]}";
  EXPECT_NE(Locate(kNic), 0u);
}

// Stands outside the fixture because it needs a broken description from the start.
TEST(DeviceTreeFatal, ABadDescriptionEndsTheProcessWith78) {
  winhost::testing::TempHostRoot root;
  const fs::path dir = fs::path(root.path()) / "machine";
  fs::create_directories(dir);
  std::ofstream(dir / "machine.json") << "{}";
  std::ofstream(dir / "devices.json") << R"({"nodes": [{"id": "A\\1", "parent": "B\\1"}]})";
  setenv("WINHOST_MACHINE", dir.c_str(), 1);
  ULONG size = 0;
  // The call runs in a child process, so its exit doesn't end the test run. The pattern is matched
  // against the child's stderr: the brackets are escaped, and the dot in 'B.1' stands for the
  // backslash.
  EXPECT_EXIT(CM_Get_Device_ID_List_SizeW(&size, nullptr, 0),
              ::testing::ExitedWithCode(winhost::kMachineErrorExitCode),
              "devices.nodes\\[0\\].parent: 'B.1' is not a node");
  unsetenv("WINHOST_MACHINE");
}

}  // namespace
