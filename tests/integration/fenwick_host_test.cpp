// The network adapter collector in a process of its own (fenwick_host loads "fenwick.dll" and calls
// Win2KMain as the service does): the hand-over through the named events, the tree it publishes on
// the sample machine, a refresh after a link change and a rebuild after an interface is removed, the
// sample's PhysAdapter records against their decoded golden (fenwick/testdata/sample_physadapters.txt),
// its InterfaceMap, VlanMap and Statistics records against theirs (fenwick/testdata/sample_records.txt),
// the trap values of a team member's and a bridge member's link changes, and the library's exports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/records/nic_records.h"
#include "common/records/record_bytes.h"
#include "platform/base/object.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

using winhost::testing::BinaryPath;
using winhost::testing::ChildProcess;

constexpr char16_t kInterface[] = u"SYSTEM\\QVTLRNetwork\\Interface";
constexpr char16_t kLogMap[] = u"SYSTEM\\QVTLRNetwork\\Interface\\LogInterfaceMap";
constexpr char16_t kBridging[] = u"SYSTEM\\QVTLRNetwork\\Interface\\BridgingInfo";
constexpr char16_t kPhys[] = u"SYSTEM\\QVTLRNetwork\\Interface\\PhysInterface";

// Reads a value under HKEY_LOCAL_MACHINE in two calls, the first for its size and the second for
// its bytes. A missing key or value gives nullopt, while a value that exists with no data gives an
// empty vector. The type is handed out on success only.
std::optional<std::vector<BYTE>> Value(const char16_t* path, const char16_t* name, DWORD* type = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD size = 0;
  DWORD value_type = 0;
  std::vector<BYTE> data;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &value_type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    data.resize(size);
    // A value that has grown since the size was asked for makes this call fail, and the caller
    // gets nullopt instead of a cut-off value.
    status = RegQueryValueExW(key, name, nullptr, &value_type, data.data(), &size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  if (type != nullptr) *type = value_type;
  return data;
}

// Judges by size and not by registry type: four bytes of whatever type are taken as a number. A
// missing value gives nullopt, which equals no number, so a check such as EXPECT_EQ(Dword(...),
// 1u) fails on it.
std::optional<DWORD> Dword(const char16_t* path, const char16_t* name) {
  auto data = Value(path, name);
  if (!data || data->size() != 4) return std::nullopt;
  DWORD value;
  std::memcpy(&value, data->data(), 4);
  return value;
}

// One line per PhysAdapter value, in value-name order: the fields a reader takes, decoded.
std::string DecodedPhysAdapters() {
  HKEY key = nullptr;
  // The missing key is reported as text, so a comparison with the golden fails with the reason in
  // its message.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPhys, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return "no PhysInterface key\n";
  // The map sorts by name, so the text does not depend on the order in which the registry lists
  // its values.
  std::map<std::string, std::vector<BYTE>> values;
  // Both lengths are set again on each turn because RegEnumValueW overwrites them with the actual
  // ones. The buffers hold names of up to 63 characters and 1024 bytes of data, and the loop ends
  // at the first call that does not succeed.
  for (DWORD i = 0;; ++i) {
    char16_t name[64] = {};
    DWORD name_chars = 64;
    BYTE data[1024] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &name_chars, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    // Each UTF-16 unit becomes one char, which keeps ASCII value names as they are.
    values[std::string(name, name + name_chars)] = std::vector<BYTE>(data, data + size);
  }
  RegCloseKey(key);
  std::ostringstream out;
  using P = PhysAdapter;
  for (const auto& [name, bytes] : values) {
    // A record of another size is listed with that size and not decoded, since the offsets below
    // hold for kSize bytes only. The wrong size then shows up as a difference from the golden.
    if (bytes.size() != P::kSize) {
      out << name << " size " << bytes.size() << "\n";
      continue;
    }
    const BYTE* r = bytes.data();
    char mac[20];
    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", r[9], r[10], r[11], r[12], r[13], r[14]);
    // The one-byte fields are turned into int because a stream would print a BYTE as a character.
    out << name << " index=" << records::GetU32(r) << " if=" << records::GetU32(r + P::kInterfaceIndex)
        << " role=" << int{r[P::kRole]} << " mac=" << mac << " slot=" << records::GetU32(r + P::kSlot)
        << " port=" << int{r[P::kPortOnCard]} << " duplex=" << int{r[P::kDuplex]}
        << " condition=" << int{r[P::kCondition]} << " status=" << int{r[P::kStatus]} << "/"
        << int{r[P::kStatus2]} << " speed=" << records::GetU32(r + P::kSpeed)
        << " speed_duplex=" << records::GetU32(r + P::kConfiguredSpeedDuplex)
        << " ids=" << records::GetText(r + P::kPciIds, P::kPciIdsWidth)
        << " part=" << records::GetText(r + P::kPartNumber, P::kText357Width)
        << " firmware=" << records::GetText(r + P::kFirmware, P::kText671Width)
        << " location=" << records::GetText(r + P::kPciLocation, P::kText708Width)
        << " name=" << records::GetText(r + P::kName, P::kNameWidth) << "\n";
  }
  return out.str();
}

// Every value of a key, in value-name order.
std::map<std::string, std::vector<BYTE>> Values(const char16_t* path) {
  // Gives an empty map both for a missing key and for a key without values, so callers cannot tell
  // the two apart. Traps relies on this: a kind whose key does not exist has no traps.
  std::map<std::string, std::vector<BYTE>> values;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    char16_t name[64] = {};
    DWORD name_chars = 64;
    std::vector<BYTE> data(4096);
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &name_chars, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    // Cut to the length actually read, since the decoders compare the size with the record's fixed
    // size and would otherwise see 4096 each time.
    data.resize(size);
    values[std::string(name, name + name_chars)] = std::move(data);
  }
  RegCloseKey(key);
  return values;
}

// Takes six bytes from the given address, so the caller adds the field's offset and must have
// checked the record's size first.
std::string Mac(const BYTE* r) {
  char mac[20];
  std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", r[0], r[1], r[2], r[3], r[4], r[5]);
  return mac;
}

std::string Ip(const BYTE* r) {
  return std::to_string(r[0]) + "." + std::to_string(r[1]) + "." + std::to_string(r[2]) + "." +
         std::to_string(r[3]);
}

// One line per InterfaceMap, VlanMap and Statistics value (in both trees): the fields, decoded. The last
// change is left out: it follows the host's clock.
std::string DecodedRecords() {
  // Writes the InterfaceMap lines first, then VlanMap, then Statistics, each sorted by value name.
  // The golden text has to keep that order, as the test compares the two as whole strings.
  std::ostringstream out;
  using M = InterfaceMap;
  for (const auto& [name, bytes] : Values(kLogMap)) {
    if (bytes.size() != M::kSize) {
      out << name << " size " << bytes.size() << "\n";
      continue;
    }
    const BYTE* r = bytes.data();
    out << name << " logical=" << records::GetU32(r + M::kLogicalIndex) << " interfaces=";
    const DWORD count = records::GetU32(r + M::kInterfaceCount);
    // The count comes from the record itself, so the loop also stops at the room the record has
    // for members. The indexes are four bytes apart, and members 3 and 4 print as "3,4".
    for (DWORD i = 0; i < count && i < M::kMembersRoom; ++i)
      out << (i ? "," : "") << records::GetU32(r + M::kInterfaceIndexes + 4 * i);
    out << " description=" << records::GetText(r + M::kDescription, M::kTextWidth)
        << " team_type=" << int{r[M::kTeamType]} << " members=" << int{r[M::kTeamMemberCount]}
        << " active=" << int{r[M::kActiveMembers]} << " member_indexes=";
    // Member indexes are single bytes here, unlike the four-byte interface indexes above, and the
    // loop stops at 16 whatever the count says. The VLAN indexes below are read the same way with
    // a limit of 64.
    for (int i = 0; i < r[M::kTeamMemberCount] && i < 16; ++i)
      out << (i ? "," : "") << int{r[M::kMemberIndexes + i]};
    out << " mac=" << Mac(r + M::kMacAddress) << " mode=" << int{r[M::kTeamMode]}
        << " condition=" << int{r[M::kCondition]} << " status=" << int{r[M::kStatus]}
        << " team_value=" << records::GetU32(r + M::kTeamValue) << " speed=" << records::GetU32(r + M::kSpeed)
        << " ipv4=" << Ip(r + M::kIpv4Address) << " vlans=";
    for (int i = 0; i < r[M::kVlanCount] && i < 64; ++i)
      out << (i ? "," : "") << int{r[M::kVlanIndexes + i]};
    out << " flags=" << records::GetU32(r + M::kTeamFlags)
        << " ipv6=" << records::GetText(r + M::kIpv6Addresses, M::kTextWidth)
        << " connection=" << records::GetText(r + M::kConnectionName, M::kTextWidth)
        << " dhcp=" << int{r[M::kDhcp]} << "\n";
  }
  using V = VlanMap;
  for (const auto& [name, bytes] : Values(u"SYSTEM\\QVTLRNetwork\\Interface\\VlanInterface")) {
    if (bytes.size() != V::kSize) {
      out << name << " size " << bytes.size() << "\n";
      continue;
    }
    const BYTE* r = bytes.data();
    out << name << " vlan=" << records::GetU32(r + V::kVlanIndex)
        << " carrier=" << records::GetU32(r + V::kCarrierIndex)
        << " parent=" << records::GetU32(r + V::kParentIndex) << " id=" << records::GetU32(r + V::kVlanId)
        << " name=" << records::GetText(r + V::kVlanName, V::kText16Width)
        << " ipv6=" << records::GetText(r + V::kVlanIpv6Address, V::kTextWidth)
        << " connection=" << records::GetText(r + V::kVlanConnectionName, V::kTextWidth) << "\n";
  }
  using S = EthernetStatistics;
  const auto statistics = Values(u"SYSTEM\\QVTLRNetwork\\Ethernet\\Statistics");
  const auto stored =
      Values(u"SYSTEM\\CurrentControlSet\\Services\\KSB\\MibStore\\KPZNIC\\Ethernet\\Statistics");
  // The names come from the first tree. Each is looked up in the MibStore copy and marked "stored"
  // only when both values agree byte for byte, so a missing copy and a differing one both read
  // "not stored".
  for (const auto& [name, bytes] : statistics) {
    if (bytes.size() != S::kSize) {
      out << name << " size " << bytes.size() << "\n";
      continue;
    }
    out << name << " index=" << records::GetU32(bytes.data()) << " counters=";
    for (std::size_t i = 0; i < S::kCounterCount; ++i)
      out << (i ? "," : "") << records::GetU32(bytes.data() + S::kCounters + 4 * i);
    const auto copy = stored.find(name);
    out << (copy != stored.end() && copy->second == bytes ? " stored" : " not stored") << "\n";
  }
  return out.str();
}

// A file that cannot be opened gives an empty string, so the fault appears as a failed comparison
// with the decoded records.
std::string ReadFile(const std::string& name) {
  std::ifstream in(std::string(TORNEL_SOURCE_DIR) + "/fenwick/testdata/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The trap values of one kind's key.
std::vector<std::vector<BYTE>> Traps(const char* kind) {
  const std::string path = std::string("SYSTEM\\QVTLRNetwork\\") + kind;
  std::vector<std::vector<BYTE>> records;
  // The kind is widened char by char, which suits the ASCII key names used here. The check on the
  // name's prefix is an EXPECT, so a stray value marks the test as failed but is still returned
  // with the rest.
  for (auto& [name, bytes] : Values(std::u16string(path.begin(), path.end()).c_str())) {
    EXPECT_EQ(name.rfind("TrapData", 0), 0u) << name;
    records.push_back(bytes);
  }
  return records;
}

std::string Golden() {
  std::ifstream in(std::string(TORNEL_SOURCE_DIR) + "/fenwick/testdata/sample_physadapters.txt");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the tool through the shell and returns the status of std::system, which is 0 when the
// command ran and exited with 0.
int Winhost(const std::string& arguments) {
  return std::system((BinaryPath("winhost") + " " + arguments).c_str());
}

class FenwickHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Held open by the test: the host opens the Init event, and every pass's done event reaches us.
    init_ = CreateEventW(nullptr, FALSE, FALSE, u"KpzMNicInitEvent");
    // Both events reset themselves and start unsignalled, so one wait uses up one signal and the
    // next Pass needs a new one.
    done_ = CreateEventW(nullptr, FALSE, FALSE, u"KpzMNicInitEvent_Done");
    ASSERT_NE(init_, nullptr);
    ASSERT_NE(done_, nullptr);
    // Started after both events exist, with its output captured so that the line it prints when
    // running can be read. The test body begins only after that line.
    host_.emplace(std::vector<std::string>{BinaryPath("fenwick_host")}, ChildProcess::Output::kCapture);
    std::string line;
    ASSERT_TRUE(host_->ReadLine(line));
    ASSERT_EQ(line, "fenwick_host: running");
  }
  void TearDown() override {
    // The host is absent when SetUp stopped early or the test body has already reset it. Waiting
    // after the kill makes sure that the process is gone before the events are closed.
    if (host_) {
      host_->Kill();
      host_->Wait();
    }
    CloseHandle(init_);
    CloseHandle(done_);
  }
  // Asks for a pass and waits for its done event.
  void Pass() {
    // A failed ASSERT here leaves Pass and marks the test as failed, but the test body that called
    // it carries on.
    ASSERT_TRUE(SetEvent(init_));
    ASSERT_EQ(WaitForSingleObject(done_, 60000), WAIT_OBJECT_0) << "no done event within 60 s";
  }

  // Declared first, so it is made before the events and the host process, and destroyed after
  // them.
  winhost::testing::TempHostRoot root_;
  HANDLE init_ = nullptr;
  HANDLE done_ = nullptr;
  std::optional<ChildProcess> host_;
};

TEST_F(FenwickHostTest, HandshakeTreeRefreshAndRebuild) {
  Pass();
  EXPECT_EQ(Dword(u"SYSTEM\\QVTLRNetwork", u"Status"), 1u);
  EXPECT_EQ(Dword(kInterface, u"InterfaceData_Ready"), 1u);
  EXPECT_EQ(Value(kInterface, u"MibStats"), (std::vector<BYTE>{18, 2, 120, 0, 0, 0}));
  EXPECT_EQ(Value(kInterface, u"IfTableInformation"), std::vector<BYTE>{2});
  EXPECT_EQ(Dword(kBridging, u"MemberCount"), 2u);
  EXPECT_EQ(Dword(kBridging, u"BridgeIfTableIndex"), 13u);
  auto bridge = Value(kBridging, u"BridgeConnectionName");
  ASSERT_TRUE(bridge);
  // The name is stored as UTF-16 without a terminator: 14 characters make 28 bytes.
  EXPECT_EQ(bridge->size(), 2 * std::strlen("Network Bridge"));

  // A link change is a refresh: the tree stays as it is.
  HKEY key = nullptr;
  // The test puts a value of its own into the map's key to tell the two kinds of pass apart. A
  // refresh leaves the key and the marker in place, while a rebuild makes the key anew and the
  // marker is gone.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLogMap, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  const DWORD marker = 7;
  ASSERT_EQ(RegSetValueExW(key, u"Marker", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&marker), 4),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(Winhost("net link 12 down"), 0);
  Pass();
  EXPECT_EQ(Dword(kLogMap, u"Marker"), 7u);
  EXPECT_EQ(Dword(kInterface, u"InterfaceData_Ready"), 1u);

  // A removed interface is a rebuild: the tree is made anew.
  ASSERT_EQ(Winhost("net remove 12"), 0);
  Pass();
  EXPECT_FALSE(Dword(kLogMap, u"Marker").has_value());
  EXPECT_EQ(Dword(kInterface, u"InterfaceData_Ready"), 1u);
  EXPECT_EQ(Dword(u"SYSTEM\\QVTLRNetwork", u"Status"), 1u);

  // A reboot takes the volatile tree away.
  host_->Kill();
  host_->Wait();
  host_.reset();
  ASSERT_EQ(Winhost("reboot"), 0);
  EXPECT_FALSE(Dword(u"SYSTEM\\QVTLRNetwork", u"Status").has_value());
}

TEST_F(FenwickHostTest, SamplePhysAdapterRecordsAndLinkChange) {
  Pass();
  EXPECT_EQ(DecodedPhysAdapters(), Golden());

  // A link that goes down shows in the next pass: condition 4, speed 0.
  ASSERT_EQ(Winhost("net link 14 down"), 0);
  Pass();
  const std::string after = DecodedPhysAdapters();
  // The adapter is found by its MAC address, and the text is cut at the end of that line, so the
  // condition and speed checked below belong to this port and not to another one.
  const std::size_t line = after.find("mac=3C:A8:2A:4E:20:C0");
  ASSERT_NE(line, std::string::npos) << after;
  const std::string port = after.substr(line, after.find('\n', line) - line);
  EXPECT_NE(port.find("condition=4 status=4/4 speed=0 "), std::string::npos) << port;
}

// The collector on a clock twenty times faster with a poll interval of 10 s: besides the passes the
// test asks for, one every half second of real time.
class FenwickHostScaledTest : public FenwickHostTest {
 protected:
  // The poll interval and the time scale have to be in place before the base SetUp starts the
  // host, which inherits the environment at that moment.
  void SetUp() override {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\qvetlr\\Parameters",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD seconds = 10;
    ASSERT_EQ(RegSetValueExW(key, u"PollInterval", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seconds), 4),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The optional keeps a variable that was not set apart from one that was set to an empty
    // string.
    if (const char* scale = std::getenv("WINHOST_TIME_SCALE")) saved_scale_ = scale;
    setenv("WINHOST_TIME_SCALE", "20", 1);
    FenwickHostTest::SetUp();
    // Restored as soon as the host has started, which keeps its own copy. A failed ASSERT in the
    // base SetUp returns to this point, so the variable is put back in that case too.
    if (saved_scale_)
      setenv("WINHOST_TIME_SCALE", saved_scale_->c_str(), 1);
    else
      unsetenv("WINHOST_TIME_SCALE");
  }
  // Waits up to 30 s of real time for `done`.
  template <class Done>
  static bool Eventually(Done done) {
    // 300 turns of 100 ms make the 30 s. The condition is tested once more after the last sleep,
    // so a change during that sleep still counts.
    for (int i = 0; i < 300; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
  }
  std::optional<std::string> saved_scale_;
};

TEST_F(FenwickHostScaledTest, SampleRecordsAndTraps) {
  Pass();
  EXPECT_EQ(DecodedRecords(), ReadFile("sample_records.txt"));
  // Every pass makes the bridging information anew: read it once a pass has written it.
  EXPECT_TRUE(Eventually([] { return Dword(kBridging, u"BridgeAdapterOKCount") == 2u; }));
  // None of the four kinds may have a trap before a link changes, which lets the counts below
  // start from zero.
  for (const char* kind : {"Trap_ConnectivityLost", "Trap_ConnectivityRegained", "Trap_RedundancyIncreased",
                           "Trap_RedundancyReduced"})
    EXPECT_TRUE(Traps(kind).empty()) << kind;

  // A team member loses its link: redundancy reduced, with the team's values.
  ASSERT_EQ(Winhost("net link 17 down"), 0);
  ASSERT_TRUE(Eventually([] { return !Traps("Trap_RedundancyReduced").empty(); }));
  using T = TrapData;
  const auto reduced = Traps("Trap_RedundancyReduced");
  // Asserted before the first element is used. With a pass every half second, it also shows that
  // the passes so far have written the event once.
  ASSERT_EQ(reduced.size(), 1u);
  const BYTE* r = reduced[0].data();
  ASSERT_EQ(reduced[0].size(), T::kSize);
  // The kind number is part of the record as well as of the key's name: 14 for redundancy reduced
  // here, then 13 for increased and 11 for connectivity lost further down.
  EXPECT_EQ(records::GetU32(r + T::kKind), 14u);
  EXPECT_EQ(records::GetU32(r + T::kLogicalIndex), 7u) << "the team's logical index";
  EXPECT_EQ(records::GetU32(r + T::kSlot), 2u);
  EXPECT_EQ(r[T::kPort], 3);
  EXPECT_EQ(r[T::kActiveMembers], 1);
  EXPECT_EQ(Mac(r + T::kMacAddress), "3C:A8:2A:4E:20:C2");
  EXPECT_EQ(Ip(r + T::kIpAddress), "10.20.50.17");

  // Back: redundancy increased.
  ASSERT_EQ(Winhost("net link 17 up"), 0);
  ASSERT_TRUE(Eventually([] { return !Traps("Trap_RedundancyIncreased").empty(); }));
  const auto increased = Traps("Trap_RedundancyIncreased");
  ASSERT_EQ(increased.size(), 1u);
  EXPECT_EQ(records::GetU32(increased[0].data() + T::kKind), 13u);
  // The team still had one active member while the link was down, so its loss counted as reduced
  // redundancy and not as lost connectivity.
  EXPECT_TRUE(Traps("Trap_ConnectivityLost").empty());
  EXPECT_EQ(Traps("Trap_RedundancyReduced").size(), 1u) << "one event, one value, however many passes";

  // A bridge member: connectivity lost, one member of the bridge left up.
  ASSERT_EQ(Winhost("net link 14 down"), 0);
  ASSERT_TRUE(Eventually([] { return !Traps("Trap_ConnectivityLost").empty(); }));
  const auto lost = Traps("Trap_ConnectivityLost");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(records::GetU32(lost[0].data() + T::kKind), 11u);
  // The bridge member's trap carries logical index 0, where the team member's carried the team's
  // index 7.
  EXPECT_EQ(records::GetU32(lost[0].data() + T::kLogicalIndex), 0u);
  // The count falls from the 2 seen at the start to 1. It is polled because the trap and the
  // bridging information need not become visible at the same moment.
  EXPECT_TRUE(Eventually([] { return Dword(kBridging, u"BridgeAdapterOKCount") == 1u; }));
}

// bmapia.dll taken off the host before the collector starts: the quad-port card's firmware stays
// empty, and the pass does not wait for the library.
class FenwickHostWithoutBmapiTest : public FenwickHostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Winhost("net vendor bmapia absent"), 0);
    FenwickHostTest::SetUp();
  }
};

TEST_F(FenwickHostWithoutBmapiTest, FirmwareStaysEmpty) {
  Pass();
  const std::string records = DecodedPhysAdapters();
  std::string expected = Golden();
  // Takes the version out of the golden wherever it occurs: "firmware=5719-v1.46 location="
  // becomes "firmware= location=". The shortened text no longer matches, so the search moves on
  // from the same position. Other firmware texts stay, and the comparison thus also shows that the
  // rest of each record is unaffected.
  for (std::size_t at = 0; (at = expected.find("firmware=5719-v1.46", at)) != std::string::npos;)
    expected.replace(at, std::strlen("firmware=5719-v1.46"), "firmware=");
  EXPECT_EQ(records, expected);
}

TEST(FenwickLibraryTest, ExportsExactlyThreeFunctions) {
  const std::string library = winhost::ResolveLibrary("fenwick.dll");
  ASSERT_FALSE(library.empty());
  // nm lists the dynamic symbols that the library itself defines, leaving out those it imports.
  FILE* pipe = popen(("nm -D --defined-only " + library).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    // A line holds address, kind and name: "0000000000001a20 T Win2KMain" is kept as "T
    // Win2KMain". A line with fewer than three fields leaves the name empty and is passed over.
    fields >> address >> kind >> name;
    if (!name.empty()) names.push_back(kind + " " + name);
  }
  // The status is 0 only when nm itself succeeded, so a failed run is not taken for a library with
  // few exports.
  ASSERT_EQ(pclose(pipe), 0);
  // T marks a global symbol in the code section. nm sorts by name, so the list can be compared in
  // order, and an additional export of another kind, such as data or a weak symbol, fails the test
  // as well.
  EXPECT_EQ(names, (std::vector<std::string>{"T KpzNicMgmtReportError", "T KpzNicMgmtReportErrorDebug",
                                             "T Win2KMain"}));
}

}  // namespace
