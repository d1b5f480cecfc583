/*
 * Tests the iSCSI gathering from end to end: WMI objects are described as JSON, installed as the
 * WMI description, gathered by UpdateIscsiData and read back from the registry as byte records.
 * The builder functions make one object each, and the Iscsi fixture collects them and runs a pass.
 * The variant, decimal and trap-choice tests call their functions directly without a fixture. The
 * collector tests add the MIB tree and compare rows of a snapshot.
 */
#include "tlr/storage/iscsi_wmi.h"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include "common/mib_store.h"
#include "common/records/record_bytes.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "platform/wmi/repository.h"
#include "tlr/mib/mib_test_util.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"
#include "tlr/storage/iscsi_collector.h"
#include "tornel_config.h"

namespace {

using nlohmann::json;
using records::GetText;
using records::GetU32;
using Bytes = std::vector<BYTE>;

// The root\WMI classes of the sample with static instances instead of the provider's.
json SampleClasses() {
  // Keeps the sample's class definitions, so the properties have their real types, while each test
  // supplies the instances.
  std::ifstream in(winhost::MachineDir() + "/wmi.json");
  json classes = json::parse(in)["namespaces"]["root\\WMI"]["classes"];
  for (auto& [name, cls] : classes.items()) {
    cls.erase("provider");
    cls["instances"] = json::array();
  }
  return classes;
}

json Address(const std::string& v4) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  std::sscanf(v4.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  return {{"Type", 1u}, {"IpV4Address", a | b << 8 | c << 16 | d << 24}};
}

// The name is the join key: session, portal and login objects must carry the same InstanceName to
// reach this instance.
json Hba(const std::string& name, const std::string& model = "Model") {
  return {{"InstanceName", name}, {"VendorModel", model}, {"VendorID", "Vendor"}, {"VendorVersion", "1.0"},
          {"VersionMin", 0u},     {"VersionMax", 2u},     {"NumberOfPorts", 1u}};
}

// The count comes from the array, so the two agree. With the default empty array it is 0 and the
// gathering never walks the list.
json Session(const std::string& target, json connections = json::array()) {
  return {{"InitiatoriSCSIName", "iqn.init"},
          {"TargetiSCSIName", target},
          {"TSID", 7u},
          {"ISID", json(std::vector<unsigned>{0x80, 0, 0, 0, 0, 1})},
          {"InitialR2t", true},
          {"ImmediateData", false},
          {"Type", 0u},
          {"FirstBurstLength", 65536u},
          {"MaxBurstLength", 262144u},
          {"ConnectionCount", connections.size()},
          {"ConnectionsList", connections}};
}

// The codes are chosen to show the renumbering: State 2 is stored as 3, HeaderIntegrity 1 as 4 and
// DataIntegrity 0 as 1. Both segment lengths lie within the limits and are stored unchanged.
json Connection(unsigned cid) {
  return {{"CID", cid},
          {"State", 2u},
          {"Protocol", 6u},
          {"HeaderIntegrity", 1u},
          {"DataIntegrity", 0u},
          {"MaxRecvDataSegmentLength", 65536u},
          {"MaxDatagramSize", 8192u},
          {"LocalAddr", Address("192.0.2.20")},
          {"LocalPort", 50000u},
          {"RemoteAddr", Address("192.0.2.10")},
          {"RemotePort", 3260u}};
}

// The gathering skips an object whose count is 0, so the count is taken from the list itself.
json SessionInfo(const std::string& name, json sessions) {
  return {{"InstanceName", name}, {"SessionCount", sessions.size()}, {"SessionsList", sessions}};
}

// Type 0 is stored as the roles "10" and type 1 as "01".
json Portal(unsigned index, unsigned type = 0) {
  return {{"Index", index},
          {"PortalType", type},
          {"Protocol", 0u},
          {"PortalTag", 1u},
          {"IPAddr", Address("192.0.2.10")},
          {"Port", 3260u}};
}

json PortalInfo(const std::string& name, json portals) {
  return {{"InstanceName", name}, {"PortalInfoCount", portals.size()}, {"PortalInformation", portals}};
}

// Holds the class descriptions a test edits and a temporary host root. Add changes only the JSON;
// nothing reaches the WMI side until Use or Pass installs it.
class Iscsi : public ::testing::Test {
 protected:
  void SetUp() override {
    classes_ = SampleClasses();
    // The key writers remember counts between passes, so they start again for every test.
    ResetIscsiKeyCountsForTesting();
    CoWMIInitialize();
  }
  void TearDown() override {
    // The connection goes first, since its interface can't be released once COM is shut down.
    CoWMINameSpaceRelease();
    CoWMIUninitialize();
    winhost::wmi::ResetDescriptionForTesting();
  }
  void Add(const char* cls, json instance) { classes_[cls]["instances"].push_back(std::move(instance)); }
  void Use() {
    // The description is replaced before the reconnect, so the new connection is made against the
    // edited classes.
    ASSERT_EQ(
        winhost::wmi::SetDescriptionForTesting({{"namespaces", {{"root\\WMI", {{"classes", classes_}}}}}}),
        "");
    CoWMINameSpaceRelease();
    ASSERT_EQ(CoWMINameSpaceConnect(u"root\\WMI"), S_OK);
  }
  // One pass of the library: the keys, the gathering, the records.
  void Pass() {
    Use();
    IscsiLists lists;
    // These two values are what the revisions test expects to find again in the registry.
    lists.running = 1;
    lists.revision = 3;
    // Runs before the gathering, and the test stops here unless it returns 0.
    ASSERT_EQ(BuildIscsiLists(lists), 0u);
    UpdateIscsiData(&lists);
  }
  std::vector<std::string> Names(const char* key) {
    std::vector<std::string> names;
    HKEY k = nullptr;
    const std::u16string path = std::u16string(kIscsiVolatileKey) + u"\\" + winhost::AnsiToWide(key);
    // A missing key and an empty key both give an empty list, so a test that cares about the
    // difference has to open the key itself.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != 0) return names;
    for (DWORD i = 0;; ++i) {
      WCHAR name[64];
      // The call overwrites the length with the size of the name it found, so it is set again in
      // every round.
      DWORD length = 64;
      if (RegEnumValueW(k, i, name, &length, nullptr, nullptr, nullptr, nullptr) != 0) break;
      names.push_back(winhost::WideToAnsi(std::u16string(name, length)));
    }
    RegCloseKey(k);
    return names;
  }
  template <class Record>
  std::vector<Record> Records(const char* key) {
    // A failed read also comes back as an empty vector, which is why the tests assert the size
    // before they index.
    return IscsiReadVolatileRecords<Record>(key).value_or(std::vector<Record>{});
  }

  winhost::testing::TempHostRoot root_;
  json classes_;
};

TEST_F(Iscsi, TwoInstancesWithASessionEach) {
  Add("MSiSCSI_HBAInformation", Hba("I0"));
  Add("MSiSCSI_HBAInformation", Hba("I1"));
  Add("MSiSCSI_InitiatorSessionInfo", SessionInfo("I0", {Session("T0", {Connection(1)})}));
  Add("MSiSCSI_InitiatorSessionInfo", SessionInfo("I1", {Session("T1", {Connection(2)})}));
  Pass();
  // The value names count from 1 over all instances, while the session index inside the records
  // starts again at 0 for each.
  EXPECT_EQ(Names("Session"), (std::vector<std::string>{"Session1", "Session2"}));
  const auto sessions = Records<iscsi::Session>("Session");
  ASSERT_EQ(sessions.size(), 2u);
  for (DWORD i = 0; i < 2; ++i) {
    // The loop index doubles as the expected instance index, as each instance has exactly one
    // session.
    EXPECT_EQ(GetU32(&sessions[i].bytes[iscsi::Session::kInstanceIndex]), i);
    EXPECT_EQ(GetU32(&sessions[i].bytes[iscsi::Session::kSessionIndex]), 0u);
    EXPECT_EQ(sessions[i].bytes[iscsi::Session::kOidCount], 2);
  }
  const auto instances = Records<iscsi::Instance>("Instance");
  ASSERT_EQ(instances.size(), 2u);
  EXPECT_EQ(GetU32(&instances[1].bytes[iscsi::Instance::kSessionCount]), 1u);
  const auto connections = Records<iscsi::Connection>("Connection");
  ASSERT_EQ(connections.size(), 2u);
  // Connections are numbered over the whole gathering, so the one belonging to I1 has number 1
  // although it is the first of its session.
  EXPECT_EQ(GetU32(&connections[1].bytes[iscsi::Connection::kConnectionNumber]), 1u);
  EXPECT_EQ(GetU32(&connections[1].bytes[iscsi::Connection::kState]), 3u);
  EXPECT_EQ(GetU32(&connections[1].bytes[iscsi::Connection::kHeaderDigest]), 4u);
  EXPECT_EQ(GetU32(&connections[1].bytes[iscsi::Connection::kDataDigest]), 1u);
  EXPECT_EQ(GetText(&connections[1].bytes[iscsi::Connection::kRemoteAddress], 40), "192.0.2.10");
  // A constant that IscsiAddConnection writes into every connection, not something taken from WMI.
  EXPECT_EQ(GetU32(&connections[1].bytes[iscsi::Connection::kU32At140]), 2u);
}

TEST_F(Iscsi, FivePortalsThenThree) {
  Add("MSiSCSI_HBAInformation", Hba("I0"));
  Add("MSiSCSI_PortalInfoClass", PortalInfo("I0", {Portal(0), Portal(1), Portal(2), Portal(3), Portal(4)}));
  Pass();
  EXPECT_EQ(Names("Portal").size(), 5u);
  classes_["MSiSCSI_PortalInfoClass"]["instances"] =
      json::array({PortalInfo("I0", {Portal(0), Portal(1), Portal(2)})});
  // The second pass runs against the registry the first one left, so Portal4 and Portal5 exist and
  // have to disappear.
  Pass();
  EXPECT_EQ(Names("Portal"), (std::vector<std::string>{"Portal1", "Portal2", "Portal3"}));
  const auto instances = Records<iscsi::Instance>("Instance");
  ASSERT_EQ(instances.size(), 1u);
  // The count follows the portals gathered in the second pass.
  EXPECT_EQ(GetU32(&instances[0].bytes[iscsi::Instance::kPortalCount]), 3u);
}

TEST_F(Iscsi, NoInitiatorGivesSixEmptyKeysAndTheRevision) {
  // Removes the class itself, not just its instances, so opening it fails. That has to count as a
  // host without an initiator, not as an error.
  classes_.erase("MSiSCSI_HBAInformation");
  Pass();
  for (const char* key : {"Instance", "Portal", "Node", "Initiator", "Session", "Connection"}) {
    HKEY k = nullptr;
    const std::u16string path = std::u16string(kIscsiVolatileKey) + u"\\" + winhost::AnsiToWide(key);
    // Opened directly because Names can't tell a missing key from an empty one.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k), 0) << key;
    RegCloseKey(k);
    EXPECT_TRUE(Names(key).empty()) << key;
  }
  BYTE revisions[8] = {};
  DWORD size = sizeof revisions;
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kIscsiVolatileKey, 0, KEY_READ, &k), 0);
  ASSERT_EQ(RegQueryValueExW(k, kIscsiSoftwareRevisions, nullptr, nullptr, revisions, &size), 0);
  RegCloseKey(k);
  // The bytes match what Pass sets: 1 for running, then revision 3 with its low byte first.
  // Building the vector from the returned size checks the length as well.
  EXPECT_EQ(Bytes(revisions, revisions + size), (Bytes{1, 3, 0}));
}

TEST_F(Iscsi, InitiatorRecordIsZeroWithoutLoginStatistics) {
  Add("MSiSCSI_HBAInformation", Hba("I0"));
  Add("MSiSCSI_HBAInformation", Hba("I1"));
  Add("MSiSCSI_InitiatorLoginStatistics",
      {{"InstanceName", "I1"}, {"LoginFailures", 9u}, {"LogoutOtherCodes", 4u}});
  Pass();
  const auto initiators = Records<iscsi::Initiator>("Initiator");
  ASSERT_EQ(initiators.size(), 2u);
  // I0 has no login object, so its record must equal a newly constructed one in every byte,
  // including the instance index and name.
  EXPECT_EQ(initiators[0].bytes, iscsi::Initiator{}.bytes);
  const BYTE* b = initiators[1].bytes.data();
  EXPECT_EQ(GetU32(b + iscsi::Initiator::kU32At0), 1u);
  // The login object of I1 must land in the second record although it is the only one, since it is
  // matched by name and not by position.
  EXPECT_EQ(GetU32(b + iscsi::Initiator::kInstanceIndex), 1u);
  EXPECT_EQ(GetText(b + iscsi::Initiator::kName, 256), "I1");
  EXPECT_EQ(GetU32(b + iscsi::Initiator::kLoginFailures), 9u);
  EXPECT_EQ(b[iscsi::Initiator::kOidCount], 2);
  EXPECT_EQ(GetU32(b + iscsi::Initiator::kOtherLogouts), 4u);
}

// Values left by an earlier run of the service (the counts start again) don't survive the first pass.
TEST_F(Iscsi, ARestartWithFewerInstancesLeavesNoOldValue) {
  Add("MSiSCSI_HBAInformation", Hba("I0"));
  Add("MSiSCSI_HBAInformation", Hba("I1"));
  Pass();
  EXPECT_EQ(Names("Instance").size(), 2u);
  // Clears the remembered counts but not the registry, so the next pass can't know from memory
  // that Instance2 exists.
  ResetIscsiKeyCountsForTesting();
  classes_["MSiSCSI_HBAInformation"]["instances"] = json::array({Hba("I0")});
  Pass();
  EXPECT_EQ(Names("Instance"), std::vector<std::string>{"Instance1"});
  // The initiator records go with the instances, one for each, so their key has to shrink as well.
  EXPECT_EQ(Names("Initiator"), std::vector<std::string>{"Initiator1"});
}

TEST_F(Iscsi, TextsKeptWhenTheyFitTheirField) {
  struct Case {
    std::size_t length;
    bool kept;
  };
  // The description is read with a capacity of 255 bytes including the NUL: 254 characters fit,
  // 255 do not.
  for (const Case& c : {Case{200, true}, Case{254, true}, Case{255, false}, Case{300, false}}) {
    // Add appends, so each case starts from clean classes or the earlier instances would still be
    // there.
    classes_ = SampleClasses();
    ResetIscsiKeyCountsForTesting();
    Add("MSiSCSI_HBAInformation", Hba("I0", std::string(c.length, 'm')));
    Pass();
    const auto instances = Records<iscsi::Instance>("Instance");
    ASSERT_EQ(instances.size(), 1u);
    // A text that doesn't fit leaves an empty field, not a shortened one.
    EXPECT_EQ(GetText(&instances[0].bytes[iscsi::Instance::kDescription], 256).size(), c.kept ? c.length : 0)
        << c.length;
  }
}

TEST_F(Iscsi, SessionAndConnectionFieldRules) {
  json session = Session("T0", {Connection(1)});
  // Both burst lengths lie just outside 512 to 16777215, one at each end, and must be stored as 0.
  session["FirstBurstLength"] = 300u;
  session["MaxBurstLength"] = 16777216u;
  session["InitialR2t"] = true;
  session["ImmediateData"] = nullptr;  // unreadable: 2
  session["Type"] = 1u;
  // The connection's lengths are out of range as well, but they are moved to the nearest limit:
  // 300 to 512 and 20000000 to 16777215.
  session["ConnectionsList"][0]["MaxRecvDataSegmentLength"] = 300u;
  session["ConnectionsList"][0]["MaxDatagramSize"] = 20000000u;
  Add("MSiSCSI_HBAInformation", Hba("I0"));
  Add("MSiSCSI_InitiatorSessionInfo", SessionInfo("I0", {session}));
  // Session statistics are matched by the target name, so InstanceName is T0 here and not I0.
  Add("MSiSCSI_SessionStatistics", {{"InstanceName", "T0"},
                                    {"BytesSent", "12345678901"},
                                    {"BytesReceived", "7"},
                                    {"PDUCommandsSent", "5000000000"},
                                    {"PDUResponsesReceived", "12"}});
  Pass();
  const auto sessions = Records<iscsi::Session>("Session");
  ASSERT_EQ(sessions.size(), 1u);
  const BYTE* s = sessions[0].bytes.data();
  using r = iscsi::Session;
  EXPECT_EQ(GetU32(s + r::kFirstBurstLength), 0u);
  EXPECT_EQ(GetU32(s + r::kMaxBurstLength), 0u);
  // The flag arrives as 0xFF and is stored as 1.
  EXPECT_EQ(GetU32(s + r::kInitialR2t), 1u) << "a true VT_BOOL reads as 1";
  EXPECT_EQ(GetU32(s + r::kImmediateData), 2u);
  EXPECT_EQ(GetU32(s + r::kSessionType), 1u);
  // 12345678901 minus 2 times 4294967296 leaves 3755744309, which gives the two halves.
  EXPECT_EQ(GetU32(s + r::kBytesSentHigh), 2u);
  EXPECT_EQ(GetU32(s + r::kBytesSentLow), 3755744309u);
  EXPECT_EQ(GetU32(s + r::kBytesReceivedLow), 7u);
  // 5000000000 is more than 32 bits can hold, so the 32-bit rule stores the maximum.
  EXPECT_EQ(GetU32(s + r::kPduCommandsSent), 4294967295u);
  EXPECT_EQ(GetU32(s + r::kPduResponsesReceived), 12u);
  EXPECT_EQ(Bytes(s + r::kIsid, s + r::kIsid + 6), (Bytes{0x80, 0, 0, 0, 0, 1}));
  // Two hexadecimal digits for each of the six bytes, in record order.
  EXPECT_EQ(IscsiIsidText(sessions[0]), "800000000001");
  const auto connections = Records<iscsi::Connection>("Connection");
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(GetU32(&connections[0].bytes[iscsi::Connection::kMaxRecvDataSegmentLength]), 512u);
  EXPECT_EQ(GetU32(&connections[0].bytes[iscsi::Connection::kMaxXmitDataSegmentLength]), 16777215u);
}

TEST_F(Iscsi, PortalRolesAndDigestsFromTheBootConfiguration) {
  Add("MSiSCSI_HBAInformation", Hba("I0"));
  Add("MSiSCSI_PortalInfoClass", PortalInfo("I0", {Portal(0, 0), Portal(1, 1)}));
  Add("MSiSCSI_BootConfiguration",
      {{"InstanceName", "I0"}, {"LoginOptions", {{"HeaderDigest", 2u}, {"DataDigest", 0u}}}});
  Pass();
  const auto portals = Records<iscsi::Portal>("Portal");
  ASSERT_EQ(portals.size(), 2u);
  // Bytes 12 and 13 hold the two role characters.
  EXPECT_EQ(std::string(portals[0].bytes.begin() + 12, portals[0].bytes.begin() + 14), "10");
  EXPECT_EQ(std::string(portals[1].bytes.begin() + 12, portals[1].bytes.begin() + 14), "01");
  EXPECT_EQ(GetU32(&portals[0].bytes[iscsi::Portal::kHeaderDigest]), 2u);
  EXPECT_EQ(GetU32(&portals[0].bytes[iscsi::Portal::kDataDigest]), 4u);
  EXPECT_EQ(GetU32(&portals[0].bytes[iscsi::Portal::kU32At64]), 8192u);
  EXPECT_EQ(GetText(&portals[0].bytes[iscsi::Portal::kAddress], 40), "192.0.2.10");
}

TEST_F(Iscsi, AddressForms) {
  struct Case {
    json address;
    DWORD type;
    std::string text;
  };
  // The type is stored in every case, even when no text can be made. The text stays empty for an
  // IPv6 array of 3 bytes, for a 40-character name that exceeds the field's 39, and for the
  // unknown type 3.
  const std::vector<Case> cases = {
      {Address("198.51.100.7"), 1, "198.51.100.7"},
      {{{"Type", 2u},
        {"IpV6Address",
         json(std::vector<unsigned>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10})}},
       2,
       "2001:db8::10"},
      {{{"Type", 2u}, {"IpV6Address", json(std::vector<unsigned>{1, 2, 3})}}, 2, ""},  // not 16 bytes
      {{{"Type", 0u}, {"TextAddress", "array.example.com"}}, 0, "array.example.com"},
      {{{"Type", 0u}, {"TextAddress", std::string(40, 'a')}}, 0, ""},
      {{{"Type", 3u}}, 3, ""},
  };
  for (const Case& c : cases) {
    classes_ = SampleClasses();
    ResetIscsiKeyCountsForTesting();
    json portal = Portal(0);
    // Replaces the builder's address, so the rest of the portal is the same in every case.
    portal["IPAddr"] = c.address;
    Add("MSiSCSI_HBAInformation", Hba("I0"));
    Add("MSiSCSI_PortalInfoClass", PortalInfo("I0", {portal}));
    Pass();
    const auto portals = Records<iscsi::Portal>("Portal");
    ASSERT_EQ(portals.size(), 1u) << c.address.dump();
    EXPECT_EQ(GetU32(&portals[0].bytes[iscsi::Portal::kAddressType]), c.type) << c.address.dump();
    EXPECT_EQ(GetText(&portals[0].bytes[iscsi::Portal::kAddress], 40), c.text) << c.address.dump();
  }
}

TEST_F(Iscsi, ThreeHundredInstancesAreEnumeratedOnce) {
  // Only call number 0 resets the enumerator. A counter that wrapped, as an 8-bit one does at 256,
  // would start the walk over, so the test goes past that.
  for (int i = 0; i < 300; ++i)
    Add("MSiSCSI_HBAInformation", Hba("I" + std::to_string(i)));
  Pass();
  EXPECT_EQ(Names("Instance").size(), 300u);
}

TEST(IscsiVariant, Conversions) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = VARIANT_TRUE;
  BYTE b = 0;
  EXPECT_EQ(CoWMIGetVariantValue(&v, &b, 1), 0);
  EXPECT_EQ(b, 0xFF);
  // The conversion empties the VARIANT, which is why the same v can be filled again below without
  // a clear.
  EXPECT_EQ(v.vt, VT_EMPTY) << "cleared";
  // A 64-bit value does not go into 4 bytes.
  v.vt = VT_UI8;
  // Eight bytes are offered to a 4-byte destination: the result is 1 and the earlier 9 must
  // survive.
  v.ullVal = 5;
  DWORD small = 9;
  EXPECT_EQ(CoWMIGetVariantValue(&v, &small, 4), 1);
  EXPECT_EQ(small, 9u);
  // A byte array of any lower bound, cut to the capacity.
  SAFEARRAYBOUND bound{4, 5};
  v.vt = VT_ARRAY | VT_UI1;
  // The bound means 4 elements starting at index 5. The copy starts at the first element whatever
  // its index is.
  v.parray = SafeArrayCreate(VT_UI1, 1, &bound);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(v.parray, &data), S_OK);
  std::memcpy(data, "\x01\x02\x03\x04", 4);
  SafeArrayUnaccessData(v.parray);
  BYTE out[3] = {};
  // Four bytes into a capacity of 3 is still a success; unlike a number or a text, an array is
  // cut.
  EXPECT_EQ(CoWMIGetVariantValue(&v, out, 3), 0);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{1, 2, 3}));
  // A floating-point type has no conversion, so the result is 1.
  v.vt = VT_R8;
  EXPECT_EQ(CoWMIGetVariantValue(&v, out, 3), 1);
}

TEST(IscsiDecimal, SixtyFourAndThirtyTwoBitRules) {
  EXPECT_EQ(IscsiParseDecimal64("12345678901"), 12345678901ull);
  // From the end: 3 times 1, nothing for x, 1 times 100.
  EXPECT_EQ(IscsiParseDecimal64("1x3"), 103ull) << "a non-digit counts as 0 in its place";
  EXPECT_EQ(IscsiParseDecimal64(""), 0ull);
  // The same text as in the first check, but above 32 bits, so it is held at the maximum instead
  // of wrapping.
  EXPECT_EQ(IscsiParseDecimal32("12345678901"), 4294967295u);
  EXPECT_EQ(IscsiParseDecimal32("abc"), 0u);
  EXPECT_EQ(IscsiParseDecimal32("42"), 42u);
}

// Fills only the index and the name and leaves the other bytes as constructed.
iscsi::Instance Entry(DWORD index, const std::string& name) {
  iscsi::Instance e;
  records::PutU32(&e.bytes[iscsi::Instance::kIndex], index);
  records::PutText(&e.bytes[iscsi::Instance::kName], 256, name);
  return e;
}

// The saved list is the earlier state and the fresh list the new one. In these cases a longer
// fresh list gives 169001, a shorter one 169002, and an unchanged one no choice.
TEST(IscsiTrapChoice, NamesTheAddedOrRemovedEntry) {
  struct Case {
    std::vector<std::string> saved, fresh;
    DWORD number;
    std::string named;
  };
  const std::vector<Case> cases = {
      {{}, {"A"}, 169001, "A"},
      {{"A"}, {"A"}, 0, ""},
      {{"A", "B"}, {}, 169002, "A"},
      {{"A", "B", "C"}, {"A", "C"}, 169002, "B"},  // removed in the middle
      {{"A", "C"}, {"B", "A", "C"}, 169001, "B"},  // added at the front
      {{"A", "A"}, {"A", "A", "A"}, 169001, "A"},  // every name shared: the end rule
  };
  for (const Case& c : cases) {
    std::vector<iscsi::Instance> saved, fresh;
    for (std::size_t i = 0; i < c.saved.size(); ++i)
      saved.push_back(Entry(static_cast<DWORD>(i), c.saved[i]));
    for (std::size_t i = 0; i < c.fresh.size(); ++i)
      fresh.push_back(Entry(static_cast<DWORD>(i), c.fresh[i]));
    const auto choice = IscsiChooseTrap(saved, fresh);
    // A number of 0 in the table stands for no trap, so there is no entry to compare.
    if (c.number == 0) {
      EXPECT_FALSE(choice.has_value());
      continue;
    }
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->number, c.number);
    EXPECT_EQ(GetText(&choice->entry.bytes[iscsi::Instance::kName], 256), c.named);
  }
}

// Adds the MIB tree to the fixture so that a collector can run against the same WMI description.
// The tree starts after the base set-up and stops before the base tear-down.
class IscsiCollectorTest : public Iscsi {
 protected:
  void SetUp() override {
    Iscsi::SetUp();
    ASSERT_TRUE(MibTreeStartup());
    // Turns traps off for these tests, which look only at rows, conditions and stored values.
    g_Parameters.EnableTraps = 0;
  }
  void TearDown() override {
    MibTreeShutdown();
    Iscsi::TearDown();
  }
  std::vector<std::string> Cycle(KPZiSCSIDataCollector* collector, const std::string& under) {
    // The collector works on the shared connection, so the edited classes are installed and
    // connected before the cycle begins.
    Use();
    MIBTREE snapshot(0);
    collector->BeginCycle(0, &snapshot);
    collector->Collect(0, &snapshot);
    const MIBOID start = mibtest::Oid("1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + under);
    MIBOID end = start;
    // Appending the largest sub-identifier puts the end behind the rows of the subtree, since OIDs
    // are ordered part by part.
    end.Append(0xFFFFFFFFu);
    return mibtest::Collect(snapshot, &start, &end, 0);
  }
};

TEST_F(IscsiCollectorTest, OneInstancesTwoSessionsGiveTwoRows) {
  Add("MSiSCSI_HBAInformation", Hba("I0"));
  // The sessions have no connections, so the two rows come from the session records alone.
  Add("MSiSCSI_InitiatorSessionInfo", SessionInfo("I0", {Session("T0"), Session("T1")}));
  KPZiSCSIDataCollector collector;
  const auto targets = Cycle(&collector, ".169.2.11.1.1.6");
  const std::string prefix = "1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE) + ".169.2.11.1.1.6.";
  // The last part of each OID is the session index, 0 and 1 within the one instance.
  EXPECT_EQ(targets, (std::vector<std::string>{prefix + "0=T0", prefix + "1=T1"}));
  EXPECT_EQ(collector.condition, 2);
  EXPECT_EQ(collector.SavedInstances().size(), 1u);
}

TEST_F(IscsiCollectorTest, NoIscsiGivesEmptyTablesAndAnUnraisedCondition) {
  classes_.erase("MSiSCSI_HBAInformation");
  KPZiSCSIDataCollector collector;
  EXPECT_TRUE(Cycle(&collector, ".169.2").empty());
  // With an instance present the condition is 2, as the test above shows; without iSCSI it must be
  // 1.
  EXPECT_EQ(collector.condition, 1);
  HKEY k = nullptr;
  const std::u16string path = std::u16string(kMibStoreKey) + u"\\TornelStorage\\iSCSI";
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k), 0);
  BYTE stats[8] = {};
  DWORD size = sizeof stats;
  ASSERT_EQ(RegQueryValueExW(k, u"MibStats", nullptr, nullptr, stats, &size), 0);
  RegCloseKey(k);
  // The buffer is longer than the value, so comparing up to the returned size also checks that
  // exactly six bytes were stored.
  EXPECT_EQ(Bytes(stats, stats + size), (Bytes{169, 0, 120, 0, 0, 0}));
}

}  // namespace
