// The storage agent with its real engine, in-process: the walk over the five storage regions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/framework/extension_agent.h"
#include "common/mib_store.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

// Walks the agent with its real engine, from registry values to SNMP answers. A test may write
// group keys into the MIB store under a temporary host root, then runs Start, which calls Init and
// collects the regions, and sends single-name requests through Ask. Start has to succeed before
// Ask is used. OIDs are compared as dotted text, and the walk turns each answered name back into
// numbers for its next request.
std::vector<UINT> Tornel(std::initializer_list<UINT> arcs) {
  std::vector<UINT> oid = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE};
  oid.insert(oid.end(), arcs);
  return oid;
}

std::string Text(const AsnObjectIdentifier& oid) {
  std::string out;
  for (UINT i = 0; i < oid.idLength; ++i)
    out += (i ? "." : "") + std::to_string(oid.ids[i]);
  return out;
}

std::string Text(const std::vector<UINT>& oid) {
  // The view borrows the vector's memory, so it must not be freed with SnmpUtilOidFree.
  AsnObjectIdentifier view{static_cast<UINT>(oid.size()), const_cast<UINT*>(oid.data())};
  return Text(view);
}

// The agent library, loaded fresh for each test so that its state starts anew.
class DrumlinWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA("drumlin.dll");
    ASSERT_NE(module_, nullptr);
    init_ = winhost::ProcAs<PFNSNMPEXTENSIONINIT>(GetProcAddress(module_, "SnmpExtensionInit"));
    init_ex_ = winhost::ProcAs<PFNSNMPEXTENSIONINITEX>(GetProcAddress(module_, "SnmpExtensionInitEx"));
    query_ = winhost::ProcAs<PFNSNMPEXTENSIONQUERY>(GetProcAddress(module_, "SnmpExtensionQuery"));
    ASSERT_TRUE(init_ && init_ex_ && query_);
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed, so the module may be null here.
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // A group key with its header; revision 0.0 leaves the revision values out.
  void WriteGroup(const std::u16string& key_path, DWORD major, DWORD minor, std::vector<BYTE> stats) {
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kMibStoreKey) + u"\\" + key_path;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // With the values left out, the agent answers with its default revision, which differs by
    // group: the tests expect minor 43 for SCSI and 32 for the storage system.
    if (major != 0 || minor != 0) {
      RegSetValueExW(key, u"RevMajor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&major), 4);
      RegSetValueExW(key, u"RevMinor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&minor), 4);
    }
    // Byte 0 holds the group's arc, byte 1 its condition, and bytes 2 to 5 a number, lowest byte
    // first: 2C 01 00 00 is 0x12C, or 300.
    RegSetValueExW(key, u"MibStats", 0, REG_BINARY, stats.data(), static_cast<DWORD>(stats.size()));
    RegCloseKey(key);
  }

  // Init and InitEx until FALSE: the regions in order.
  std::vector<std::string> Start() {
    std::vector<std::string> regions;
    HANDLE event = nullptr;
    AsnObjectIdentifier region{};
    // A failed Init returns an empty list, which the tests check for.
    if (!init_(0, &event, &region)) return regions;
    regions.push_back(Text(region));
    SnmpUtilOidFree(&region);
    while (init_ex_(&region)) {
      regions.push_back(Text(region));
      SnmpUtilOidFree(&region);
    }
    return regions;
  }

  // One GETNEXT of one name: status, the name and the integer answered.
  struct Answer {
    AsnInteger32 status;
    AsnInteger32 index;
    std::string name;
    LONG value;
    BYTE type;
  };
  Answer Ask(BYTE request, const std::vector<UINT>& name) {
    SnmpVarBind bind{};
    AsnObjectIdentifier view{static_cast<UINT>(name.size()), const_cast<UINT*>(name.data())};
    // A deep copy, because the agent replaces the name in place on GETNEXT and the varbind is
    // freed below.
    SnmpUtilOidCpy(&bind.name, &view);
    bind.value.asnType = ASN_NULL;
    SnmpVarBindList list{&bind, 1};
    Answer answer{};
    // The call returns TRUE even for a refused request; the refusal is in the status and index.
    EXPECT_TRUE(query_(request, &list, &answer.status, &answer.index));
    answer.name = Text(bind.name);
    // Read before the varbind is freed. The number means something only when the answer has an
    // integer type.
    answer.value = bind.value.asnValue.number;
    answer.type = bind.value.asnType;
    SnmpUtilVarBindFree(&bind);
    return answer;
  }

  winhost::testing::TempHostRoot root_;
  HMODULE module_ = nullptr;
  PFNSNMPEXTENSIONINIT init_ = nullptr;
  PFNSNMPEXTENSIONINITEX init_ex_ = nullptr;
  PFNSNMPEXTENSIONQUERY query_ = nullptr;
};

// The scalars come to 4 + 4 + 3 + 4 + 4 for arcs 3, 5, 8, 14 and 16; the storage system has no
// number object. No table rows appear in the walk.
TEST_F(DrumlinWalk, RegionsAndTheNineteenScalars) {
  WriteGroup(u"TornelStorage\\DriveArray", 2, 7, {3, 2, 0x2C, 0x01, 0, 0});
  WriteGroup(u"TornelStorage\\StorageSystem", 5, 6, {8, 3, 0, 0, 0, 0});
  WriteGroup(u"TornelStorage\\SCSI", 0, 0, {5, 4, 1, 0, 0, 0});
  WriteGroup(u"TornelStorage\\Ide", 0, 0, {14, 2, 2, 0, 0, 0});
  WriteGroup(u"TornelStorage\\FCA", 0, 0, {16, 2, 3, 0, 0, 0});
  ASSERT_EQ(Start(), (std::vector<std::string>{Text(Tornel({3})), Text(Tornel({5})), Text(Tornel({8})),
                                               Text(Tornel({14})), Text(Tornel({16}))}));
  // Region by region, as the SNMP service walks: GETNEXT from each region's OID until the name leaves
  // the region.
  std::vector<std::string> walked;
  std::vector<LONG> values;
  for (UINT g : {3u, 5u, 8u, 14u, 16u}) {
    std::vector<UINT> name = Tornel({g});
    // A region takes at most five requests here, four objects and the roll-over, so the limit only
    // stops a walk that fails to advance.
    for (int guard = 0; guard < 10; ++guard) {
      Answer a = Ask(SNMP_PDU_GETNEXT, name);
      ASSERT_EQ(a.status, 0);
      // The dot after the region keeps arc 3 from also matching an arc such as 30.
      if (a.name.rfind(Text(Tornel({g})) + ".", 0) != 0) {
        EXPECT_EQ(a.name, Text(Tornel({g + 1})));  // rolled over past the group
        break;
      }
      walked.push_back(a.name);
      values.push_back(a.value);
      name.clear();
      // Splits the dotted name at its dots. The last part ends at the text's end, which puts the
      // next start one past the size and ends the loop.
      for (std::size_t at = 0, next; at <= a.name.size(); at = next + 1) {
        next = a.name.find('.', at);
        if (next == std::string::npos) next = a.name.size();
        name.push_back(static_cast<UINT>(std::stoul(a.name.substr(at, next - at))));
      }
    }
  }
  ASSERT_EQ(walked.size(), 19u);
  EXPECT_EQ(walked[0], Text(Tornel({3, 1, 1, 0})));
  EXPECT_EQ(walked[3], Text(Tornel({3, 2, 1, 4, 1, 0})));
  EXPECT_EQ(walked[8], Text(Tornel({8, 1, 1, 0})));
  EXPECT_EQ(walked[10], Text(Tornel({8, 1, 3, 0})));
  EXPECT_EQ(values[0], 2);    // RevMajor written
  EXPECT_EQ(values[1], 7);    // RevMinor written
  EXPECT_EQ(values[2], 2);    // condition
  EXPECT_EQ(values[3], 300);  // the number in bytes 2..5
  EXPECT_EQ(values[4], 1);    // SCSI: default major
  EXPECT_EQ(values[5], 43);   // SCSI: default minor
  EXPECT_EQ(values[8], 5);    // storage system
  EXPECT_EQ(values[10], 3);
}

// Nothing is written to the store here, so revisions answer with defaults and conditions have no
// answer.
TEST_F(DrumlinWalk, GetAndGetNextEdges) {
  ASSERT_FALSE(Start().empty());
  // This is the last object of group 3, so the name moves on to arc 4, although no served group is
  // there.
  Answer a = Ask(SNMP_PDU_GETNEXT, Tornel({3, 2, 1, 4, 1, 0}));
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.name, Text(Tornel({4})));
  a = Ask(SNMP_PDU_GET, Tornel({3, 7, 0}));
  EXPECT_EQ(a.status, SNMP_ERRORSTATUS_NOSUCHNAME);
  EXPECT_EQ(a.index, 1);
  a = Ask(SNMP_PDU_GET, Tornel({8, 1, 2, 0}));
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.value, 32);
  // The condition of a group without its MibStats value has no answer.
  a = Ask(SNMP_PDU_GET, Tornel({14, 1, 3, 0}));
  EXPECT_EQ(a.status, SNMP_ERRORSTATUS_NOSUCHNAME);
  // The revision handler answers GET only, and the SET comes back as noSuchName.
  a = Ask(SNMP_PDU_SET, Tornel({3, 1, 1, 0}));
  EXPECT_EQ(a.status, SNMP_ERRORSTATUS_NOSUCHNAME);
  // A name above the root leads to the first object of the first served group.
  a = Ask(SNMP_PDU_GETNEXT, {1, 3, 6, 1, 4, 1});
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.name, Text(Tornel({3, 1, 1, 0})));
}

}  // namespace
