// The service's traps as the simulated processor receives them (`xmcsim traps`): the coldStart trap
// first, then the sample collector's, in the order raised, including those queued while no session
// could open; and the decoding of the trap log itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "outside/xmc/handlers/agentx_traps.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tests/integration/snmp_relay_peers.h"
#include "tests/integration/trap_store.h"
#include "tornel_config.h"

namespace {

using snmp_relay_test::Lines;
using snmp_relay_test::Peer;
using snmp_relay_test::RunCommand;
using snmp_relay_test::WaitFor;

// Checks trap delivery from the service to the simulator, and the decoding of trap packets. The
// first test runs both as processes: the service raises traps while nothing listens, the simulator
// starts later, and its `traps` reply is split by ParseTraps into headers and bindings for
// comparison. The second test starts no process: Notify builds packets in memory, which go
// straight to FormatTrap and TrapLog.
const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);

// One printed trap: its "trap N session S packet P" line and the lines below it, in printed order.
struct Trap {
  std::string header;
  std::vector<std::string> bindings;
};

// The blocks of `xmcsim traps`.
std::vector<Trap> ParseTraps(const std::string& reply) {
  std::vector<Trap> traps;
  const std::vector<std::string> lines = Lines(reply);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].rfind("trap ", 0) == 0) {
      traps.push_back({lines[i], {}});
    } else if (!traps.empty()) {
      // Every line that is not a header belongs to the latest trap; one before the first header is
      // dropped.
      traps.back().bindings.push_back(lines[i]);
    }
  }
  return traps;
}

// Finds the name with a blank on both sides and reads the digits after it. In "trap 4 session 3
// packet 9:", "packet" gives 9, as stoul stops at the colon. A missing name gives 0; a name with
// no number after it makes stoul throw.
std::uint32_t HeaderField(const std::string& header, const std::string& name) {
  const std::size_t at = header.find(" " + name + " ");
  return at == std::string::npos
             ? 0
             : static_cast<std::uint32_t>(std::stoul(header.substr(at + name.size() + 2)));
}

TEST(TrapsAtTheSimulator, TrapsQueuedBeforeTheSessionOpensArriveInOrderAfterTheColdStart) {
  winhost::testing::TempHostRoot root;
  // A process gets its environment when it starts, so these are set before the service is
  // launched.
  setenv("WINHOST_TIME_SCALE", "10", 1);
  setenv("TLR_SAMPLE_TRAPS", "3", 1);
  setenv("TLR_SAMPLE_INTERVAL", "2", 1);
  const std::string xmcsim = winhost::testing::BinaryPath("xmcsim");

  // The service starts with no processor: it raises its traps, stores its own and queues them all.
  Peer service(winhost::testing::BinaryPath("tlr_sample_host"), {"/debug"}, root.path() + "/tlr.out");
  ASSERT_TRUE(service.started());
  // Waiting for the store ensures that traps were raised before the simulator exists, so they can
  // arrive only if the service held them.
  ASSERT_TRUE(WaitFor([] { return StoredTrapCount() >= 3; })) << service.Output();
  EXPECT_EQ(RunCommand(xmcsim, {"traps"}), "");  // no simulator yet

  Peer simulator(xmcsim, {"serve"}, root.path() + "/xmcsim.out");
  std::vector<Trap> traps;
  ASSERT_TRUE(WaitFor([&] {
    traps = ParseTraps(RunCommand(xmcsim, {"traps"}));
    return traps.size() >= 4;
  })) << RunCommand(xmcsim, {"traps"})
      << service.Output();
  // The wait ends at four or more; this demands exactly four, one coldStart and three from the
  // collector.
  ASSERT_EQ(traps.size(), 4u) << RunCommand(xmcsim, {"traps"});

  EXPECT_EQ(traps[0].bindings, (std::vector<std::string>{
                                   ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.6.3.1.1.5.1",
                                   ".1.3.6.1.6.3.1.1.4.3.0 = OID: " + kTornel + ".42",
                               }));
  // The cycle is both the index and the expected value: traps[2] must carry INTEGER: 2, which
  // proves the order.
  for (std::uint32_t cycle = 1; cycle <= 3; ++cycle) {
    EXPECT_EQ(traps[cycle].bindings, (std::vector<std::string>{
                                         ".1.3.6.1.6.3.1.1.4.1.0 = OID: " + kTornel + ".0.9001",
                                         ".1.3.6.1.6.3.1.1.4.3.0 = OID: " + kTornel + ".9.4.10",
                                         kTornel + ".900.2.0 = INTEGER: " + std::to_string(cycle),
                                     }))
        << traps[cycle].header;
  }
  // One session, numbered in arrival order, packet ids rising.
  for (std::size_t i = 0; i < traps.size(); ++i) {
    EXPECT_EQ(traps[i].header.rfind("trap " + std::to_string(i + 1) + " session ", 0), 0u) << traps[i].header;
    EXPECT_EQ(HeaderField(traps[i].header, "session"), HeaderField(traps[0].header, "session"));
    // Packet ids need only rise; gaps are accepted.
    if (i > 0) {
      EXPECT_GT(HeaderField(traps[i].header, "packet"), HeaderField(traps[i - 1].header, "packet"));
    }
  }

  EXPECT_EQ(RunCommand(xmcsim, {"traps", "--clear"}), "ok cleared\n");
  EXPECT_EQ(RunCommand(xmcsim, {"traps"}), "ok 0 trap(s)\n");
  std::string errors;
  RunCommand(xmcsim, {"traps", "now"}, &errors);
  EXPECT_EQ(errors, "xmcsim: usage: traps [--clear]\n");

  service.Stop(snmp_relay_test::kServiceStop);
  simulator.Stop();
}

// Builds an AgentX Notify: a 20-byte header, then the payload. Flag 0x10 selects network byte
// order, which moves the low byte of each four-byte field from its first to its last position:
// session from 4 to 7, packet from 12 to 15, length from 16 to 19.
std::vector<std::uint8_t> Notify(std::uint8_t flags, const std::vector<std::uint8_t>& payload) {
  const bool network_order = (flags & 0x10) != 0;
  std::vector<std::uint8_t> pdu(20 + payload.size(), 0);  // sized from the start: bounds in sight
  pdu[0] = 1;
  pdu[1] = 12;
  pdu[2] = flags;
  pdu[network_order ? 7 : 4] = 3;    // session 3
  pdu[network_order ? 15 : 12] = 9;  // packet 9
  // Only the low byte of the length is written, so a payload must stay below 256 bytes.
  pdu[network_order ? 19 : 16] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), pdu.begin() + 20);
  return pdu;
}

TEST(TrapLog, DecodesEachByteOrderAContextAndStopsAtAMalformedBinding) {
  // INTEGER -2 named 1.3.6.1.4.9 (prefix 4, one sub-identifier), then a Counter64 of 2^32 + 5.
  const std::vector<std::uint8_t> little = {2,    0,    0,    0,    1,  4, 0, 0, 9, 0, 0, 0,
                                            0xFE, 0xFF, 0xFF, 0xFF, 70, 0, 0, 0, 1, 4, 0, 0,
                                            9,    0,    0,    0,    5,  0, 0, 0, 1, 0, 0, 0};
  // The same two bindings with their multi-byte fields reversed; both arrays must print the same
  // text.
  const std::vector<std::uint8_t> big = {0, 2, 0, 0, 1, 4, 0, 0, 0, 0, 0, 9, 0xFF, 0xFF, 0xFF, 0xFE, 0, 70,
                                         0, 0, 1, 4, 0, 0, 0, 0, 0, 9, 0, 0, 0,    1,    0,    0,    0, 5};
  const std::string bindings = "\n.1.3.6.1.4.9 = INTEGER: -2\n.1.3.6.1.4.9 = Counter64: 4294967301";
  // A context is a four-byte length, the text, and zeros up to a multiple of four: "abc" takes 8
  // bytes.
  std::vector<std::uint8_t> with_context = {3, 0, 0, 0, 'a', 'b', 'c', 0};
  with_context.insert(with_context.end(), little.begin(), little.end());
  std::vector<std::uint8_t> cut = little;
  // Cuts the Counter64 short. Notify writes the shortened length, 34, so the header agrees with
  // the payload and the first binding still prints.
  cut.resize(little.size() - 2);
  // Claims 200 bytes of context where four follow, so neither a context nor a binding is printed.
  std::vector<std::uint8_t> long_context = {200, 0, 0, 0, 'a', 'b', 'c', 0};
  // 17 bytes that do not print: net-snmp's Hex-STRING, 16 bytes a line.
  std::vector<std::uint8_t> hex = {4, 0, 0, 0, 1, 4, 0, 0, 9, 0, 0, 0, 17, 0, 0, 0};
  // Gives E0 to F0 for the 17 data bytes, then three zeros of padding to reach 20. The 17th byte,
  // F0, falls on the second printed line.
  for (int i = 0; i < 20; ++i)
    hex.push_back(i < 17 ? static_cast<std::uint8_t>(i + 0xF0 - 16) : 0);

  struct Case {
    std::vector<std::uint8_t> pdu;
    std::string text;
  } cases[] = {
      {Notify(0, little), "trap 4 session 3 packet 9:" + bindings},
      {Notify(0x10, big), "trap 4 session 3 packet 9:" + bindings},
      {Notify(0x08, with_context), "trap 4 session 3 packet 9 context \"abc\":" + bindings},
      {Notify(0, cut), "trap 4 session 3 packet 9:\n.1.3.6.1.4.9 = INTEGER: -2\n(malformed binding)"},
      {Notify(0x08, long_context), "trap 4 session 3 packet 9:\n(malformed binding)"},
      {Notify(0, {}), "trap 4 session 3 packet 9:"},
      {Notify(0, hex),
       "trap 4 session 3 packet 9:\n.1.3.6.1.4.9 = Hex-STRING: E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA "
       "EB EC ED EE EF \nF0 "},
  };
  // The trap number comes from the caller, hence "trap 4" in each text.
  for (const Case& c : cases)
    EXPECT_EQ(xmcsim::FormatTrap(4, c.pdu), c.text);

  // The log keeps the last kKeptTraps, numbered on from the first.
  xmcsim::TrapLog log;
  const std::vector<std::uint8_t> pdu = Notify(0, little);
  for (std::size_t i = 0; i < xmcsim::kKeptTraps + 2; ++i)
    log.Record(pdu.data(), pdu.size());
  const std::vector<std::string> lines = Lines(log.Text());
  EXPECT_EQ(lines.front(), "ok " + std::to_string(xmcsim::kKeptTraps) + " trap(s)");
  // Two more traps were recorded than are kept, so 1 and 2 are gone and the oldest left is 3.
  EXPECT_EQ(lines[1], "trap 3 session 3 packet 9:");
}

}  // namespace
