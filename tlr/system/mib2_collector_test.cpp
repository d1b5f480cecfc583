// The MIB-2 collector: its place and configuration in the collector table, the registration of its
// three subtrees (every one attempted, the last failure reported, the hot-fix time zeroed whatever they
// gave), and the order, due test and stamp of its collection.
#include "tlr/system/mib2_collector.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "agentx/agentx.h"
#include "agentx/session.h"
#include "agentx/transport.h"
#include "common/regkey.h"
#include "platform/testing/host_root.h"
#include "tlr/collect/collector_table.h"
#include "tlr/collect/scheduler.h"
#include "tlr/collect/software_schedule.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"

namespace {

// A master that answers Open with session 7 and each Register with the next scripted error status, and
// records the registered subtrees (dotted) with their priorities.
class ScriptedMaster : public AXTRANSPORT {
 public:
  std::vector<WORD> register_errors;  // in order; missing ones are 0
  std::vector<std::string> registered;

  DWORD Connect() override { return AX_TRANSPORT_SUCCESS; }
  DWORD EnsureConnected() override { return AX_TRANSPORT_SUCCESS; }
  DWORD Disconnect() override { return AX_TRANSPORT_SUCCESS; }
  BOOL IsConnected() override { return TRUE; }
  DWORD Receive(BYTE*) override { return AX_TRANSPORT_TIMEOUT; }
  DWORD Send(const BYTE*) override { return AX_TRANSPORT_SUCCESS; }
  DWORD Transact(const BYTE* request, BYTE* reply) override {
    WORD error = 0;
    if (AxPduType(request) == kAxPduRegister) {
      const BYTE* payload = AxPduPayload(request);
      std::array<DWORD, 128> arcs{};
      const BYTE* subtree = payload + kAxRegisterSubtree;
      EXPECT_TRUE(AxOidExpand(subtree, arcs));
      std::string text;
      for (std::size_t i = 0; i < AxOidFullCount(subtree); ++i)
        text += (i == 0 ? "" : ".") + std::to_string(arcs[i]);
      registered.push_back(text + "@" + std::to_string(payload[kAxRegisterPriority]));
      if (registered.size() <= register_errors.size()) error = register_errors[registered.size() - 1];
    }
    BYTE* pdu = AxPduInit(reply, kAxPduResponse);
    AxPduSetSessionId(pdu, 7);
    AxPduSetPacketId(pdu, AxPduPacketId(request));
    AxPduAddPayload(pdu, AxPutResponseHeader(AxPduPayload(pdu), 0, error, 0));
    return AX_TRANSPORT_SUCCESS;
  }
};

// The stored hot-fix or software time as a number; ~0 when missing.
std::uint64_t StoredTime(const WCHAR* name) {
  RegKey host(HKEY_LOCAL_MACHINE, kHostStateKey);
  BYTE bytes[8] = {};
  DWORD size = sizeof bytes;
  if (!host.GetValue(name, bytes, size) || size != 8) return ~std::uint64_t{0};
  std::uint64_t time = 0;
  for (int i = 7; i >= 0; --i)
    time = time << 8 | bytes[i];
  return time;
}

class Mib2Collector : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MibTreeStartup()); }
  void TearDown() override { MibTreeShutdown(); }

  winhost::testing::TempHostRoot root_;
};

TEST_F(Mib2Collector, LastInTheTableWithItsConfiguration) {
  MIB2DataCollector collector;
  EXPECT_EQ(std::u16string(collector.name), u"MIB-2");
  EXPECT_EQ(collector.group, 0);
  EXPECT_EQ(collector.revMajor, 0);
  EXPECT_EQ(collector.revMinor, 0);
  EXPECT_EQ(collector.enable, &g_Parameters.EnableMIB2);
  EXPECT_EQ(&kCollectorConfigs[kCollectorConfigCount - 1], FindCollectorConfig(u"mib-2"));
  EXPECT_EQ(kCollectorConfigs[kCollectorConfigCount - 1].defaultInterval, 300u);
}

TEST_F(Mib2Collector, RegistersEverySubtreeReportsTheLastFailureAndZeroesTheHotFixTime) {
  struct {
    std::vector<WORD> errors;
    DWORD result;
  } cases[] = {
      {{}, 0},
      {{0, 263, 264}, 264},  // the 2nd and 3rd fail: the 3rd's code
      {{261, 0, 0}, 261},    // a failure stays reported when the later ones succeed
      {{261, 263, 0}, 263},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.errors));
    ASSERT_TRUE(SetHotFixCollectionTime(true));
    ASSERT_NE(StoredTime(kLastHotFixCollectionTime), 0u);
    ScriptedMaster master;
    master.register_errors = c.errors;
    const BYTE identifier[4] = {0, 0, 0, 0};
    AXSESSION session(&master, identifier, "test");
    ASSERT_EQ(session.Open(), 0u);
    MIB2DataCollector collector;
    EXPECT_EQ(collector.RegisterMib(&session), c.result);
    EXPECT_EQ(master.registered,
              (std::vector<std::string>{"1.3.6.1.2.1.2@127", "1.3.6.1.2.1.4@127", "1.3.6.1.2.1.25@127"}));
    EXPECT_EQ(StoredTime(kLastHotFixCollectionTime), 0u);
    EXPECT_TRUE(IsHotFixCollectionDue());
  }
}

std::vector<std::string> g_trace;
void Interfaces(int first, MIBTREE*) {
  g_trace.push_back("interfaces" + std::to_string(first));
}
void IpScalars(int, MIBTREE*) {
  g_trace.push_back("ip scalars");
}
void IpAddresses(int, MIBTREE*) {
  g_trace.push_back("ip addresses");
}
void IpRoutes(int, MIBTREE*) {
  g_trace.push_back("ip routes");
}
void Running(int, MIBTREE*) {
  // The stamp comes after every software builder.
  g_trace.push_back(StoredTime(kLastSoftwareCollectionTime) == 0 ? "running (unstamped)"
                                                                 : "running (stamped)");
}
void Installed(int first, MIBTREE*) {
  g_trace.push_back("installed" + std::to_string(first));
}
const Mib2Builder kAlways[] = {Interfaces, IpScalars, IpAddresses, IpRoutes, nullptr};
const Mib2Builder kSoftware[] = {Running, Installed, nullptr};
const Mib2Builders kTracing{kAlways, kSoftware};

TEST_F(Mib2Collector, BuildersInOrderSoftwareOnlyWhenDueThenTheStamp) {
  MIB2DataCollector collector(kTracing);
  MIBTREE snapshot(0);
  const std::vector<std::string> always{"interfaces1", "ip scalars", "ip addresses", "ip routes"};

  // The host collector's Init stored a zero time: due in the first cycle.
  ASSERT_TRUE(SetSoftwareCollectionTime(false));
  g_trace.clear();
  collector.Collect(1, &snapshot);
  std::vector<std::string> expected = always;
  expected.insert(expected.end(), {"running (unstamped)", "installed1"});
  EXPECT_EQ(g_trace, expected);
  const std::uint64_t stamp = StoredTime(kLastSoftwareCollectionTime);
  EXPECT_NE(stamp, 0u);

  // Not due: the always-builders only, the stamp untouched.
  g_trace.clear();
  collector.Collect(1, &snapshot);
  EXPECT_EQ(g_trace, always);
  EXPECT_EQ(StoredTime(kLastSoftwareCollectionTime), stamp);

  // The health log was cleared: due again whatever the time says.
  RegKey host(HKEY_LOCAL_MACHINE, kHostStateKey);
  ASSERT_TRUE(host.SetValue(kRdqCleared, DWORD{1}));
  g_trace.clear();
  collector.Collect(0, &snapshot);
  expected = {"interfaces0", "ip scalars", "ip addresses", "ip routes", "running (stamped)", "installed0"};
  EXPECT_EQ(g_trace, expected);
}

}  // namespace
