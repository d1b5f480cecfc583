// Stored drive-array traps reach a manager: records in the trap store, drumlin inside snmpsvc behind
// net-snmp's snmpd, snmptrapd taking the notifications, and the sennet forwarder's log. The platform
// clock runs 100 times faster in the service, so the agent polls every 0.6 s.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "outside/xmc/process.h"
#include "platform/base/host.h"
#include "platform/etw/etw_sink.h"
#include "platform/eventlog/eventlog.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tests/integration/ksb_service_process.h"
#include "tests/integration/snmpsvc_peers.h"
#include "tests/integration/tlr_service_process.h"
#include "tests/integration/trap_store.h"
#include "tests/support/server_trap_rows.h"
#include "tests/support/trap_fixture.h"
#include "tornel_config.h"

namespace {

using namespace trap_fixture;
using snmp_relay_test::ReadFile;
using snmp_relay_test::WaitFor;

constexpr char kCommunity[] = "drumlintraps";
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);

// A record of `trap_number` whose varbinds are the columns given (type 'i' or 's', arcs after tornel,
// index count), integers 10 + position, texts "v<position>".
struct Column {
  char type;
  std::initializer_list<DWORD> arcs;
  int index_count;
};
std::vector<BYTE> Fixture(DWORD trap_number, std::initializer_list<Column> columns) {
  std::vector<VarBind> varbinds = {SysName("array-host"), TrapHost(4)};
  DWORD position = 3;
  for (const Column& c : columns) {
    const std::vector<DWORD> index = c.index_count == 1 ? std::vector<DWORD>{1} : std::vector<DWORD>{1, 2};
    varbinds.push_back(c.type == 'i' ? TornelInteger(c.arcs, index, 10 + position)
                                     : TornelText(c.arcs, index, "v" + std::to_string(position)));
    ++position;
  }
  return Record(trap_number, varbinds);
}

const std::initializer_list<Column> k3033Columns = {
    {'s', {3, 2, 2, 1, 1, 20}, 1}, {'i', {3, 2, 2, 1, 1, 1}, 1},  {'i', {3, 2, 2, 1, 1, 10}, 1},
    {'i', {3, 2, 2, 1, 1, 2}, 1},  {'s', {3, 2, 2, 1, 1, 15}, 1}, {'s', {3, 2, 2, 1, 1, 3}, 1},
    {'i', {3, 2, 2, 2, 1, 12}, 1}};
const std::initializer_list<Column> k3046Columns = {
    {'s', {3, 2, 2, 1, 1, 20}, 1}, {'i', {3, 2, 5, 1, 1, 1}, 2},  {'i', {3, 2, 5, 1, 1, 2}, 2},
    {'s', {3, 2, 5, 1, 1, 64}, 2}, {'i', {3, 2, 5, 1, 1, 60}, 2}, {'s', {3, 2, 5, 1, 1, 3}, 2},
    {'s', {3, 2, 5, 1, 1, 4}, 2},  {'s', {3, 2, 5, 1, 1, 51}, 2}, {'i', {3, 2, 5, 1, 1, 55}, 2},
    {'i', {3, 2, 5, 1, 1, 6}, 2},  {'i', {3, 2, 5, 1, 1, 50}, 2}};

class DrumlinTrapsTest : public snmpsvc_test::ServiceTest {
 protected:
  DrumlinTrapsTest() : ServiceTest(kCommunity) {}
  void SetUp() override {
    if (!SetUpPeers({"snmpd", "snmptrapd"}, true)) return;
    const auto result = tlr_service_test::RunTool(
        root_,
        {"reg", "import", std::string(TORNEL_SOURCE_DIR) + "/agents/drumlin/testdata/storage-groups.reg"});
    ASSERT_EQ(result.exit_code, 0) << result.output;
  }
  void TearDown() override {
    StopService(false);
    RestoreTimeScale();
  }
  void Start(std::vector<std::string> service_options = {}) { StartWithTraps(service_options); }
  // The notifications snmptrapd logged, by trap number.
  std::map<DWORD, std::string> Traps() {
    std::map<DWORD, std::string> traps;
    const std::string marker = ".1.3.6.1.6.3.1.1.4.1.0 = OID: " + kTornel + ".0.";
    for (const std::string& line : snmp_relay_test::Lines(ReadFile(trap_file_))) {
      const auto at = line.find(marker);
      if (at == std::string::npos) continue;
      traps[static_cast<DWORD>(std::stoul(line.substr(at + marker.size())))] += line;
    }
    return traps;
  }
  // Dial-out of the storage and server agents: a phone number, no retry, a protected password.
  void ConfigureDialOut() {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\KzMgHost\\Parameters",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD one = 1;
    const DWORD retry = 0;
    RegSetValueExA(key, "AsyncActive1", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegSetValueExA(key, "Retry", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&retry), 4);
    RegSetValueExA(key, "PhoneNumber", 0, REG_SZ, reinterpret_cast<const BYTE*>("5550100"), 8);
    RegSetValueExA(key, "Username", 0, REG_SZ, reinterpret_cast<const BYTE*>("operator"), 9);
    RegSetValueExA(key, "Domain", 0, REG_SZ, reinterpret_cast<const BYTE*>("SITE"), 5);
    const auto protect = tlr_service_test::RunTool(root_, {"protect", "s3cret"});
    ASSERT_EQ(protect.exit_code, 0) << protect.output;
    std::vector<BYTE> blob;
    for (std::size_t i = 0; i + 1 < protect.output.size() && std::isxdigit(protect.output[i]); i += 2)
      blob.push_back(static_cast<BYTE>(std::stoul(protect.output.substr(i, 2), nullptr, 16)));
    ASSERT_GT(blob.size(), 6u);
    RegSetValueExA(key, "Password", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
    RegCloseKey(key);
  }
  std::vector<nlohmann::json> Calls() {
    std::vector<nlohmann::json> calls;
    for (const std::string& line : snmp_relay_test::Lines(ReadFile(root_.path() + "/rasapi/calls.jsonl")))
      calls.push_back(nlohmann::json::parse(line, nullptr, false));
    return calls;
  }
  std::vector<nlohmann::json> Forwarded() {
    std::vector<nlohmann::json> lines;
    for (const std::string& line : snmp_relay_test::Lines(ReadFile(root_.path() + "/sennet/forwarded.jsonl")))
      lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
  }
};

TEST_F(DrumlinTrapsTest, StoredDriveArrayTrapsReachTheManagerAndLeaveTheStore) {
  Store(Fixture(3033, k3033Columns));
  Store(Fixture(3046, k3046Columns));
  Store(Fixture(3047, {{'s', {3, 2, 2, 1, 1, 20}, 1},
                       {'i', {3, 2, 4, 1, 1, 1}, 2},
                       {'i', {3, 2, 4, 1, 1, 2}, 2},
                       {'i', {3, 2, 4, 1, 1, 3}, 2},
                       {'s', {3, 2, 4, 1, 1, 12}, 2},
                       {'i', {3, 2, 4, 1, 1, 7}, 2}}));
  // 3049's list: the 3046 varbinds up to column 51, then column 73.
  Store(Fixture(3049, {{'s', {3, 2, 2, 1, 1, 20}, 1},
                       {'i', {3, 2, 5, 1, 1, 1}, 2},
                       {'i', {3, 2, 5, 1, 1, 2}, 2},
                       {'s', {3, 2, 5, 1, 1, 64}, 2},
                       {'i', {3, 2, 5, 1, 1, 60}, 2},
                       {'s', {3, 2, 5, 1, 1, 3}, 2},
                       {'s', {3, 2, 5, 1, 1, 4}, 2},
                       {'s', {3, 2, 5, 1, 1, 51}, 2},
                       {'i', {3, 2, 5, 1, 1, 73}, 2}}));
  Store(Fixture(18011, {{'i', {18, 1, 1}, 1}}));
  Store(Fixture(3016, {{'s', {3, 2, 2, 1, 1, 20}, 1}}));
  // A lying length: the controller name's length runs past the record.
  Store(Record(3034, {SysName("array-host"), TrapHost(4), TornelText({3, 2, 2, 1, 1, 20}, {1}, "c")},
               {Word(AfterSysName(10) + 40 + 8 + 4 * 9, 5000)}));
  // A short value: cut inside its third varbind.
  std::vector<BYTE> cut = Fixture(3047, {{'s', {3, 2, 2, 1, 1, 20}, 1}, {'i', {3, 2, 4, 1, 1, 1}, 2}});
  cut.resize(AfterSysName(10) + 60);
  Store(cut);

  Start();
  ASSERT_TRUE(WaitFor([&] { return Traps().size() >= 4; })) << Diagnostics();
  ASSERT_TRUE(WaitFor([&] { return StoredTrapCount() == 4; })) << StoredTrapCount() << Diagnostics();
  const auto traps = Traps();
  ASSERT_EQ(traps.size(), 4u) << Diagnostics();
  // snmpd, its notifications sent, and snmptrapd have no socket outside the loopback address.
  EXPECT_EQ(snmp_relay_test::SocketsOutsideLoopback(snmpd_->pid()), std::vector<std::string>{});
  EXPECT_EQ(snmp_relay_test::SocketsOutsideLoopback(snmptrapd_->pid()), std::vector<std::string>{});
  for (DWORD number : {3033u, 3046u, 3047u, 3049u})
    EXPECT_EQ(traps.count(number), 1u) << number;
  // Names without index, values in table order.
  const std::string& t3047 = traps.at(3047);
  std::size_t at = 0;
  for (const std::string& part :
       {std::string(".1.3.6.1.2.1.1.5.0 = STRING: \"array-host\""), kTornel + ".11.2.11.1.0 = INTEGER: 4",
        kTornel + ".3.2.2.1.1.20 = STRING: \"v3\"", kTornel + ".3.2.4.1.1.1 = INTEGER: 14",
        kTornel + ".3.2.4.1.1.2 = INTEGER: 15", kTornel + ".3.2.4.1.1.3 = INTEGER: 16",
        kTornel + ".3.2.4.1.1.12 = STRING: \"v7\"", kTornel + ".3.2.4.1.1.7 = INTEGER: 18"}) {
    const auto found = t3047.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << " in " << t3047;
    at = found + part.size();
  }
  EXPECT_NE(traps.at(3033).find(kTornel + ".3.2.2.2.1.12 = INTEGER: 19"), std::string::npos)
      << traps.at(3033);
  EXPECT_NE(traps.at(3049).find(kTornel + ".3.2.5.1.1.73 = INTEGER: 21"), std::string::npos)
      << traps.at(3049);

  // The forwarder got each trap once.
  ASSERT_TRUE(WaitFor([&] { return Forwarded().size() >= 4; }));
  std::map<long long, int> forwarded;
  for (const nlohmann::json& line : Forwarded())
    ++forwarded[line.value("specific", 0ll)];
  EXPECT_EQ(forwarded, (std::map<long long, int>{{3033, 1}, {3046, 1}, {3047, 1}, {3049, 1}}));
}

TEST_F(DrumlinTrapsTest, ATrapTheServiceDidNotTakeIsRaisedAgainAfterARestart) {
  Store(Fixture(3047, {{'s', {3, 2, 2, 1, 1, 20}, 1},
                       {'i', {3, 2, 4, 1, 1, 1}, 2},
                       {'i', {3, 2, 4, 1, 1, 2}, 2},
                       {'i', {3, 2, 4, 1, 1, 3}, 2},
                       {'s', {3, 2, 4, 1, 1, 12}, 2},
                       {'i', {3, 2, 4, 1, 1, 7}, 2}}));
  Start({"--hold-traps"});
  // Queued and forwarded, but the service never takes it: the record stays.
  ASSERT_TRUE(WaitFor([&] { return Forwarded().size() == 1; })) << Diagnostics();
  service_->Stop(SIGKILL);
  service_.reset();
  EXPECT_EQ(StoredTrapCount(), 1u);
  EXPECT_TRUE(Traps().empty()) << Diagnostics();
  StartService({});
  ASSERT_TRUE(WaitFor([&] { return Traps().count(3047) == 1; })) << Diagnostics();
  ASSERT_TRUE(WaitFor([&] { return StoredTrapCount() == 0; })) << Diagnostics();
}

TEST_F(DrumlinTrapsTest, WithTheForwarderOffTrapsGoOnlyToTheService) {
  std::ofstream(winhost::HostPath("sennet/settings.json")) << R"({"enabled": 0})";
  Store(Fixture(3034, {{'s', {3, 2, 2, 1, 1, 20}, 1},
                       {'i', {3, 2, 3, 1, 1, 1}, 2},
                       {'i', {3, 2, 3, 1, 1, 2}, 2},
                       {'i', {3, 2, 3, 1, 1, 4}, 2}}));
  Start();
  ASSERT_TRUE(WaitFor([&] { return Traps().count(3034) == 1; })) << Diagnostics();
  ASSERT_TRUE(WaitFor([&] { return StoredTrapCount() == 0; })) << Diagnostics();
  EXPECT_TRUE(Forwarded().empty());
}

// With the server agent loaded beside it (both poll the one store), a drive-array record reaches the
// manager and the forwarder once, through the storage agent; a record neither knows stays.
TEST_F(DrumlinTrapsTest, ADriveArrayRecordGoesToTheStorageAgentOnly) {
  const auto imported = tlr_service_test::RunTool(
      root_, {"reg", "import", std::string(TORNEL_SOURCE_DIR) + "/agents/bexley/testdata/server-groups.reg"});
  ASSERT_EQ(imported.exit_code, 0) << imported.output;
  Store(Fixture(3033, k3033Columns));
  Store(Fixture(18011, {{'i', {18, 1, 1}, 1}}));
  Start();
  const nlohmann::json agents = snmpsvc_test::StatusFile(root_, "agents.json");
  ASSERT_TRUE(agents.is_array() && agents.size() == 2) << agents.dump(2) << Diagnostics();
  ASSERT_TRUE(WaitFor([&] { return Traps().count(3033) == 1; })) << Diagnostics();
  ASSERT_TRUE(WaitFor([&] { return StoredTrapCount() == 1; })) << Diagnostics();
  // Several more polls of both agents (one each 0.6 s): nothing more arrives, the other record stays.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::string log = ReadFile(trap_file_);
  std::size_t notifications = 0;
  for (std::size_t at = log.find(kTornel + ".0.3033"); at != std::string::npos;
       at = log.find(kTornel + ".0.3033", at + 1))
    ++notifications;
  EXPECT_EQ(notifications, 1u) << Diagnostics();
  EXPECT_EQ(Traps().size(), 1u) << Diagnostics();
  EXPECT_EQ(StoredTrapCount(), 1u);
  ASSERT_EQ(Forwarded().size(), 1u);
  EXPECT_EQ(Forwarded()[0].value("specific", 0ll), 3033);
  // Both trap pipelines started (neither agent reported 0x84350700).
  for (const nlohmann::json& line : winhost::etw::ReadJsonLines(winhost::eventlog::SinkPath()))
    EXPECT_NE(line.value("event_id", 0ull), 0x84350700ull) << line.dump();
}

// Dial-out configured: the first pass with traps dials once through the remote-access stand-in before
// the traps reach the manager, and the line is hung up a (scaled) minute later. The SAS, box, ATA,
// fibre and iSCSI records all decode.
TEST_F(DrumlinTrapsTest, StorageTrapsOfEveryFamilyReachTheManagerAfterOneDial) {
  ConfigureDialOut();

  Store(Fixture(5022, {{'s', {5, 5, 1, 1, 1, 2}, 1},
                       {'s', {5, 5, 2, 1, 1, 3}, 2},
                       {'i', {5, 5, 2, 1, 1, 1}, 2},
                       {'i', {5, 5, 2, 1, 1, 2}, 2},
                       {'i', {5, 5, 2, 1, 1, 5}, 2},
                       {'i', {5, 5, 2, 1, 1, 16}, 2},
                       {'s', {5, 5, 2, 1, 1, 4}, 2},
                       {'s', {5, 5, 2, 1, 1, 7}, 2},
                       {'s', {5, 5, 2, 1, 1, 10}, 2},
                       {'s', {5, 5, 2, 1, 1, 17}, 2}}));
  Store(Fixture(8029, {{'s', {8, 2, 1, 1, 18}, 2},
                       {'i', {8, 2, 1, 1, 1}, 2},
                       {'i', {8, 2, 1, 1, 2}, 2},
                       {'s', {8, 2, 1, 1, 6}, 2},
                       {'s', {8, 2, 1, 1, 4}, 2},
                       {'s', {8, 2, 1, 1, 17}, 2},
                       {'i', {8, 2, 1, 1, 7}, 2},
                       {'s', {8, 2, 1, 1, 23}, 2}}));
  Store(Fixture(14004, {{'i', {14, 2, 4, 1, 1, 1}, 2},
                        {'i', {14, 2, 4, 1, 1, 2}, 2},
                        {'s', {14, 2, 4, 1, 1, 3}, 2},
                        {'s', {14, 2, 4, 1, 1, 4}, 2},
                        {'s', {14, 2, 4, 1, 1, 5}, 2},
                        {'i', {14, 2, 4, 1, 1, 6}, 2},
                        {'i', {14, 2, 4, 1, 1, 11}, 2},
                        {'i', {14, 2, 4, 1, 1, 12}, 2}}));
  Store(Fixture(16028, {{'s', {16, 2, 7, 1, 1, 11}, 1},
                        {'i', {16, 2, 7, 1, 1, 1}, 1},
                        {'i', {16, 2, 7, 1, 1, 4}, 1},
                        {'i', {16, 2, 7, 1, 1, 3}, 1},
                        {'s', {16, 2, 7, 1, 1, 10}, 1},
                        {'s', {16, 2, 7, 1, 1, 6}, 1},
                        {'s', {16, 2, 7, 1, 1, 12}, 1}}));
  Store(Fixture(169001, {{'s', {169, 2, 2, 1, 1, 2}, 1}}));
  // A box name with one index arc: refused and kept.
  Store(Fixture(8030, {{'s', {8, 2, 1, 1, 18}, 1}}));

  Start();
  ASSERT_TRUE(WaitFor([&] { return Traps().size() >= 5; })) << Diagnostics();
  const std::string calls_path = root_.path() + "/rasapi/calls.jsonl";
  // The traps were handed to the service only after the dial.
  std::vector<nlohmann::json> calls;
  for (const std::string& line : snmp_relay_test::Lines(ReadFile(calls_path)))
    calls.push_back(nlohmann::json::parse(line, nullptr, false));
  ASSERT_FALSE(calls.empty()) << Diagnostics();
  EXPECT_EQ(calls[0].value("call", ""), "RasDialA");
  EXPECT_EQ(calls[0].value("number", ""), "5550100");
  EXPECT_EQ(calls[0].value("user", ""), "operator");
  EXPECT_EQ(calls[0].value("password", ""), "yes");
  EXPECT_EQ(ReadFile(calls_path).find("s3cret"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return StoredTrapCount() == 1; })) << Diagnostics();

  const auto traps = Traps();
  for (DWORD number : {5022u, 8029u, 14004u, 16028u, 169001u})
    EXPECT_EQ(traps.count(number), 1u) << number;
  const std::string& box = traps.at(8029);
  std::size_t at = 0;
  for (const std::string& part :
       {kTornel + ".8.2.1.1.18 = STRING: \"v3\"", kTornel + ".8.2.1.1.1 = INTEGER: 14",
        kTornel + ".8.2.1.1.2 = INTEGER: 15", kTornel + ".8.2.1.1.6 = STRING: \"v6\"",
        kTornel + ".8.2.1.1.4 = STRING: \"v7\"", kTornel + ".8.2.1.1.17 = STRING: \"v8\"",
        kTornel + ".8.2.1.1.7 = INTEGER: 19", kTornel + ".8.2.1.1.23 = STRING: \"v10\""}) {
    const auto found = box.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << " in " << box;
    at = found + part.size();
  }
  EXPECT_NE(traps.at(169001).find(kTornel + ".169.2.2.1.1.2 = STRING: \"v3\""), std::string::npos);

  // One dial; the hang-up a minute (platform time of the service) after it.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(calls_path).find("RasHangUpA") != std::string::npos; }))
      << ReadFile(calls_path);
  calls.clear();
  for (const std::string& line : snmp_relay_test::Lines(ReadFile(calls_path)))
    calls.push_back(nlohmann::json::parse(line, nullptr, false));
  ASSERT_EQ(calls.size(), 2u) << ReadFile(calls_path);
  EXPECT_EQ(calls[1].value("call", ""), "RasHangUpA");
  EXPECT_EQ(calls[1].value("handle", 0ull), calls[0].value("handle", 0ull));
  EXPECT_GE(calls[1].value("time_ms", 0ull), calls[0].value("time_ms", 0ull) + 60000);
}

// A storage-box trap from the processor: the simulator's Notify reaches ksb, which stores it; the
// storage agent sends it on to the manager with its values in list order, and the record goes.
TEST_F(DrumlinTrapsTest, ABoxTrapFromTheProcessorReachesTheManagerThroughKsb) {
  if (!tlr_service_test::kSignalsReachBlockedThreads)
    GTEST_SKIP() << "signals are held back under ThreadSanitizer";
  xmcsim::SimulatorProcess simulator;
  ASSERT_EQ(simulator.Start(winhost::testing::BinaryPath("xmcsim")), "");
  ksb_service_test::ShippedKsb ksb(root_, simulator);
  ASSERT_EQ(ksb.Start(std::nullopt), "");
  Start();
  const std::string box = kTornel + ".8.2.1.1.";
  const std::string command =
      "notify 8029 .1.3.6.1.2.1.1.5.0 = STRING: box-host " + kTornel + ".11.2.11.1.0 = INTEGER: 2 " + box +
      "18.1.2 = STRING: Shelf " + box + "1.1.2 = INTEGER: 1 " + box + "2.1.2 = INTEGER: 2 " + box +
      "6.1.2 = STRING: SN " + box + "4.1.2 = STRING: Model " + box + "17.1.2 = STRING: FW " + box +
      "7.1.2 = INTEGER: 3 " + box + "23.1.2 = STRING: Loc";
  ASSERT_EQ(simulator.Command(command), "ok answered 1\n") << command;
  ASSERT_TRUE(WaitFor([&] { return Traps().count(8029) == 1; })) << Diagnostics();
  ASSERT_TRUE(WaitFor([&] { return StoredTrapCount() == 0; })) << Diagnostics();
  const std::string trap = Traps().at(8029);
  std::size_t at = 0;
  for (const std::string& part :
       {std::string(".1.3.6.1.2.1.1.5.0 = STRING: \"box-host\""), kTornel + ".11.2.11.1.0 = INTEGER: 2",
        box + "18 = STRING: \"Shelf\"", box + "1 = INTEGER: 1", box + "2 = INTEGER: 2",
        box + "6 = STRING: \"SN\"", box + "4 = STRING: \"Model\"", box + "17 = STRING: \"FW\"",
        box + "7 = INTEGER: 3", box + "23 = STRING: \"Loc\""}) {
    const auto found = trap.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << " in " << trap;
    at = found + part.size();
  }
}

// The storage and server agents in one service: each dials its own connection on the shared line (one
// after the other, under the shared mutex) and hangs its own up a minute after its own pass. The old
// process-wide timer-exit event no longer exists for another process to set.
TEST_F(DrumlinTrapsTest, TheStorageAndServerAgentsEachDialAndDropTheirOwnConnection) {
  const auto imported = tlr_service_test::RunTool(
      root_, {"reg", "import", std::string(TORNEL_SOURCE_DIR) + "/agents/bexley/testdata/server-groups.reg"});
  ASSERT_EQ(imported.exit_code, 0) << imported.output;
  ConfigureDialOut();
  Store(Fixture(3033, k3033Columns));
  const LayoutRow& server = kServerTrapFamilies.front();
  Store(LayoutRecord(server.trap_numbers.front(), server.varbinds, "server-host"));
  Start();
  ASSERT_TRUE(WaitFor([&] { return Traps().size() == 2; })) << Diagnostics();
  tlr_service_test::ChildProcess helper(winhost::testing::TestBinaryPath("named_objects_helper"),
                                        {"set-event", "KPZTimerExit"}, root_.path() + "/helper.out");
  const int status = helper.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "no such event";
  auto count = [&](const std::string& call) {
    std::size_t n = 0;
    for (const nlohmann::json& line : Calls())
      n += line.value("call", "") == call;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return count("RasHangUpA") == 2; }))
      << ReadFile(root_.path() + "/rasapi/calls.jsonl");
  const auto calls = Calls();
  ASSERT_EQ(count("RasDialA"), 2u);
  std::map<unsigned long long, unsigned long long> dialled;  // handle -> time
  for (const nlohmann::json& line : calls)
    if (line.value("call", "") == "RasDialA")
      dialled[line.value("handle", 0ull)] = line.value("time_ms", 0ull);
  ASSERT_EQ(dialled.size(), 2u) << "two connections";
  for (const nlohmann::json& line : calls) {
    if (line.value("call", "") != "RasHangUpA") continue;
    const auto found = dialled.find(line.value("handle", 0ull));
    ASSERT_NE(found, dialled.end()) << line.dump();
    EXPECT_GE(line.value("time_ms", 0ull), found->second + 60000) << line.dump();
    EXPECT_EQ(line.value("result", -1), 0);
  }
}

// Another process holding the shared dial-out mutex, then killed holding it: the storage agent's pass
// waits for it only its bounded time (2 minutes, 1.2 s here) and hands the trap on undialled; once the
// holder died, the abandoned mutex is taken and the next pass with a trap dials.
TEST_F(DrumlinTrapsTest, AProcessHoldingTheDialMutexDelaysTheTrapsOnlyABoundedTime) {
  ConfigureDialOut();
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "hRasConn");
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "DialMutexHeldReady");
  HANDLE die = CreateEventA(nullptr, TRUE, FALSE, "DialMutexHeldDie");
  tlr_service_test::ChildProcess holder(
      winhost::testing::TestBinaryPath("named_objects_helper"),
      {"die-holding-mutex", "hRasConn", "DialMutexHeldReady", "DialMutexHeldDie"},
      root_.path() + "/holder.out");
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  Store(Fixture(3033, k3033Columns));
  Start();
  ASSERT_TRUE(WaitFor([&] { return Traps().count(3033) == 1; })) << Diagnostics();
  EXPECT_TRUE(Calls().empty()) << "no dial while another process holds the mutex";
  SetEvent(die);
  holder.Wait();
  Store(Fixture(3046, k3046Columns));
  ASSERT_TRUE(WaitFor([&] { return Traps().count(3046) == 1; })) << Diagnostics();
  const auto calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].value("call", ""), "RasDialA");
  for (HANDLE h : {mutex, ready, die})
    CloseHandle(h);
}

}  // namespace
