// The iSCSI collector's Collect (the WMI gathering, the volatile records, the four tables read back and
// stored, the trap check) at 1 and 64 sessions, and the Fibre Channel collector's Collect (two
// enumerations through the HBA API stand-in with each port's slot search, the table and the stored
// records) at 1 and 16 adapters. Counters: time per session or adapter (the per-unit time at the larger
// count should stay within twice that at the smaller) and, for iSCSI, WMI class enumerations per
// session.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/testing/host_root.h"
#include "platform/wmi/repository.h"
#include "tlr/mib/mib_tree.h"
#include "tlr/service/parameters.h"
#include "tlr/storage/fc_hba_enumerator.h"
#include "tlr/storage/fca_collector.h"
#include "tlr/storage/iscsi_collector.h"
#include "tlr/storage/iscsi_records.h"
#include "tornel_config.h"

namespace {

using nlohmann::json;
using Host = winhost::testing::TempHostWithEmptyMachine;

// Packs the four octets with the first in the lowest byte and `last` in the highest: Address(10)
// has 0x0A on top. The unsigned operands keep the shift by 24 defined for values of 128 and more.
json Address(unsigned last) {
  return {{"Type", 1u}, {"IpV4Address", 192u | 0u << 8 | 2u << 16 | last << 24}};
}

// The sample's root\WMI classes with one initiator holding `sessions` sessions of one connection each.
json IscsiDescription(int sessions) {
  std::ifstream in(std::string(TORNEL_SOURCE_DIR) + "/machines/sample/wmi.json");
  json classes = json::parse(in)["namespaces"]["root\\WMI"]["classes"];
  // Keeps the class definitions but empties their instances and drops their providers, so the only
  // instances are those added below and the load depends on `sessions` alone.
  for (auto& [name, cls] : classes.items()) {
    cls.erase("provider");
    cls["instances"] = json::array();
  }
  classes["MSiSCSI_HBAInformation"]["instances"].push_back(
      {{"InstanceName", "I0"}, {"VendorModel", "Initiator"}, {"VendorID", "V"}, {"VendorVersion", "1"}});
  json list = json::array();
  for (int s = 0; s < sessions; ++s) {
    // The target name is what tells the sessions apart. It is used again as the InstanceName of
    // the session's statistics, so both must come from this one string.
    const std::string target = "iqn.2024-08.com.example:array.lun" + std::to_string(s);
    json connection = {{"CID", 1u},
                       {"State", 0u},
                       {"MaxRecvDataSegmentLength", 65536u},
                       {"LocalAddr", Address(20)},
                       {"RemoteAddr", Address(10)},
                       {"RemotePort", 3260u}};
    // The last ISID byte is the session number modulo 256: the 64 sessions get 0 to 63, and the
    // values would repeat from session 256.
    list.push_back(
        {{"InitiatoriSCSIName", "iqn.init"},
         {"TargetiSCSIName", target},
         {"ISID", json(std::vector<unsigned>{0x40, 0, 1, 0x37, 0, static_cast<unsigned>(s & 0xFF)})},
         {"InitialR2t", true},
         {"ConnectionCount", 1u},
         {"ConnectionsList", {connection}}});
    // BytesSent is over 4,294,967,295, so it needs a counter wider than 32 bits.
    classes["MSiSCSI_SessionStatistics"]["instances"].push_back(
        {{"InstanceName", target}, {"BytesSent", "12345678901"}, {"PDUCommandsSent", "42"}});
  }
  // Added after the loop because the list is copied here. SessionCount has to agree with its
  // length, and "I0" is the same instance name as the initiator's.
  classes["MSiSCSI_InitiatorSessionInfo"]["instances"].push_back(
      {{"InstanceName", "I0"}, {"SessionCount", static_cast<unsigned>(sessions)}, {"SessionsList", list}});
  // The single portal has the address and port that each connection gives as its remote end.
  classes["MSiSCSI_PortalInfoClass"]["instances"].push_back(
      {{"InstanceName", "I0"},
       {"PortalInfoCount", 1u},
       {"PortalInformation", {{{"Index", 0u}, {"IPAddr", Address(10)}, {"Port", 3260u}}}}});
  // The same nesting as in the file read above: namespaces, then root\WMI, then classes.
  return {{"namespaces", {{"root\\WMI", {{"classes", classes}}}}}};
}

void BM_IscsiCollect(benchmark::State& state) {
  Host host;
  MibTreeStartup();
  g_Parameters.EnableTraps = 0;
  // The library may call this function several times to settle the iteration count, so each call
  // starts from reset key counts and its own host.
  ResetIscsiKeyCountsForTesting();
  const int sessions = static_cast<int>(state.range(0));
  winhost::wmi::SetDescriptionForTesting(IscsiDescription(sessions));
  KPZiSCSIDataCollector collector;
  {
    // The first collection, with argument 1, stays outside the timing; the block destroys its
    // snapshot before the loop.
    MIBTREE snapshot(0);
    collector.Collect(1, &snapshot);
  }
  // The count is a running total; taking it here leaves out the queries of the first collection.
  const std::uint64_t queries_before = winhost::wmi::QueryCallCount();
  for (auto _ : state) {
    MIBTREE snapshot(0);
    collector.Collect(0, &snapshot);
  }
  const double collections = static_cast<double>(state.iterations());
  // Time divided by sessions collected: 100 collections of 64 sessions in 0.32 s give 50
  // microseconds each.
  state.counters["per_session"] =
      benchmark::Counter(collections * sessions, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Shows whether the queries grow with the sessions. A fixed 10 per collection would read 10 at
  // one session and about 0.16 at 64, while a cost per session would stay level.
  state.counters["wmi_enumerations_per_session"] =
      static_cast<double>(winhost::wmi::QueryCallCount() - queries_before) / (collections * sessions);
  winhost::wmi::ResetDescriptionForTesting();
  MibTreeShutdown();
}
BENCHMARK(BM_IscsiCollect)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

// `adapters` two-port adapters, each in a slot of its own, behind SCSI ports 10 up.
void FcMachine(const std::string& dir, int adapters) {
  json list = json::array();
  json nodes = json::array();
  for (int a = 0; a < adapters; ++a) {
    // The bus number is unique per adapter and goes into its WWNs as two hex digits: adapter 1 is
    // on bus 0x21 and its node WWN is 20000090FA210000. Two digits suffice up to adapter 223.
    const unsigned bus = 0x20u + static_cast<unsigned>(a);
    char node[32], port0[32], port1[32];
    std::snprintf(node, sizeof node, "20000090FA%02X0000", bus);
    std::snprintf(port0, sizeof port0, "10000090FA%02X0000", bus);
    std::snprintf(port1, sizeof port1, "10000090FA%02X0001", bus);
    // Each adapter takes two consecutive SCSI ports: 10 and 11 for adapter 0, 12 and 13 for
    // adapter 1.
    list.push_back({{"id", "fc" + std::to_string(a)},
                    {"name", "fcx-" + std::to_string(a)},
                    {"description", "Adapter"},
                    {"serial", "S" + std::to_string(a)},
                    {"node_wwn", node},
                    {"identifier", "0x12345678"},
                    {"bus", bus},
                    {"ports",
                     {{{"scsi_port", 10u + 2u * a}, {"function", 0u}, {"port_wwn", port0}},
                      {{"scsi_port", 11u + 2u * a}, {"function", 1u}, {"port_wwn", port1}}}}});
    // One device node per port, with the same bus and function as in the adapter list. The id
    // suffix is bus * 8 + function, 256 and 257 for adapter 0 and 264 and 265 for adapter 1, so
    // none repeats. Both functions share the slot number a + 1.
    for (unsigned f = 0; f < 2; ++f)
      nodes.push_back({{"id", "PCI\\VEN_10DF&DEV_F100\\" + std::to_string(bus * 8 + f)},
                       {"properties",
                        {{"HardwareID", {"PCI\\VEN_10DF&DEV_F100"}},
                         {"LocationInformation",
                          "PCI bus " + std::to_string(bus) + ", device 0, function " + std::to_string(f)},
                         {"UINumber", static_cast<unsigned>(a + 1)}}}});
  }
  // The temporary streams close at the end of their statements, so both files are complete when
  // the function returns.
  std::ofstream(dir + "/storage.json") << json{{"fc", {{"adapters", list}}}}.dump();
  std::ofstream(dir + "/devices.json") << json{{"nodes", nodes}}.dump();
}

void BM_FcaCollect(benchmark::State& state) {
  Host host;
  MibTreeStartup();
  g_Parameters.EnableTraps = 0;
  const int adapters = static_cast<int>(state.range(0));
  FcMachine(host.path() + "/machine", adapters);
  // The enumerator outlives this function, so it is reset once the new machine files are in place
  // and again at the end, keeping one adapter count from carrying over into the next run.
  TheFcHbaEnumerator().ResetForTesting();
  FcaResetFirstBuildForTesting();
  KPZFCADataCollector collector;
  {
    MIBTREE snapshot(0);
    collector.Collect(1, &snapshot);
  }
  for (auto _ : state) {
    MIBTREE snapshot(0);
    collector.Collect(0, &snapshot);
  }
  // Taken from the collector and not from the argument, so the output shows how many it held after
  // the last collection.
  state.counters["adapters"] = static_cast<double>(collector.Saved().size());
  // Divides by the requested adapters, so one unit covers both ports: 50 collections of 16
  // adapters in 0.4 s give 0.5 ms.
  state.counters["per_adapter"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * adapters,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  TheFcHbaEnumerator().ResetForTesting();
  MibTreeShutdown();
}
BENCHMARK(BM_FcaCollect)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
