// tlr_sample_host: the tlr service with a sample collector in place of the machine's collector table,
// for tests and measurements that need a live tree of a known shape and size.
//
// The sample collector registers tornel.900 and publishes TLR_SAMPLE_OBJECTS objects (default 64) in
// a table tornel.900.1.1.<column>.<row>, eight columns of the SNMP types in turn:
//   1 INTEGER (3 row - 100)   2 OCTET STRING "row <row>"   3 Counter32 (1000 row)   4 Gauge32 (row)
//   5 TimeTicks (360001 row)  6 Counter64 (row << 33 | row)  7 IpAddress 10.0.<row / 256>.<row % 256>
//   8 OBJECT IDENTIFIER tornel.900.<row>
// Values depend on the row alone, so two walks of one run agree. In each of its first
// TLR_SAMPLE_TRAPS cycles (default 1) it raises the trap tornel.0.9001 with the cycle number bound to
// tornel.900.2.0. It collects every TLR_SAMPLE_INTERVAL seconds (default 3600).
//
// With TLR_SAMPLE_OSINFO=1 the table also holds a stand-in host collector ("KPZHOST", interval from
// PollInterval_KPZHOST, default 300 s) that registers tornel.11.2.2 and, as the host collector does
// first in each collection, calls CollectOsScalars with the cycle's first-cycle flag: the OS scalars
// and the health-log "OS Info" record.
//
// Everything else, arguments included, is the service as shipped.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agentx/agentx.h"
#include "agentx/session.h"
#include "tlr/collect/collector_table.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/mib/mib_value.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/service/tlr_service.h"
#include "tlr/system/os_scalars.h"
#include "tlr/trap/trap.h"
#include "tlr/trap/trap_thread.h"
#include "tornel_config.h"

namespace {

constexpr DWORD kSampleGroup = 900;
constexpr UINT kColumns = 8;

DWORD EnvNumber(const char* name, DWORD fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  return (*end == '\0' && value <= 0xFFFFFFFFul) ? static_cast<DWORD>(value) : fallback;
}

class SampleCollector : public DATACOLLECTOR {
 public:
  SampleCollector() : DATACOLLECTOR(u"SAMPLE", 0, 1, 0, nullptr) {}

  void Init(DATACOLLECTOR* const* table) override {
    DATACOLLECTOR::Init(table);
    interval = EnvNumber("TLR_SAMPLE_INTERVAL", 3600);
  }

  DWORD RegisterMib(AXSESSION* session) override {
    std::array<BYTE, kAxOidMaxSize> subtree{};
    const DWORD arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, kSampleGroup};
    AxMakeOid(subtree.data(), 0, 0, arcs);
    return session->Register(subtree.data(), 127);
  }

  void Collect(int, MIBTREE* snapshot) override {
    ++cycles_;
    const DWORD objects = EnvNumber("TLR_SAMPLE_OBJECTS", 64);
    MIBTABLE table(snapshot);
    if (table.Open(TornelOid({kSampleGroup, 1, 1}), 1, true)) {
      for (DWORD i = 0; i < objects; ++i)
        SetCell(table, i / kColumns + 1, i % kColumns + 1);
    }
    if (cycles_ <= EnvNumber("TLR_SAMPLE_TRAPS", 1)) RaiseTrap();
  }

 private:
  static void SetCell(MIBTABLE& table, UINT row, UINT column) {
    table.SetIndex(row);
    switch (column) {
      case 1:
        table.SetInteger(column, static_cast<INT>(3 * row) - 100);
        break;
      case 2:
        table.SetString(column, ("row " + std::to_string(row)).c_str());
        break;
      case 3:
        table.SetCounter(column, 1000 * row);
        break;
      case 4:
        table.SetGauge(column, row);
        break;
      case 5:
        table.SetTimeTicks(column, 360001 * row);
        break;
      case 6: {
        MIBVALUE value;
        value.SetCounter64(static_cast<ULONGLONG>(row) << 33 | row);
        table.SetValue(column, value);
        break;
      }
      case 7: {
        MIBLARGEVALUE value;
        value.InitLarge();
        const BYTE address[4] = {10, 0, static_cast<BYTE>(row >> 8), static_cast<BYTE>(row)};
        value.SetOctets(sizeof address, address);
        value.type = MIB_TYPE_IPADDRESS;
        table.SetValue(column, value);
        break;
      }
      default:
        table.SetOid(column, TornelOid({kSampleGroup, row}));
        break;
    }
  }

  void RaiseTrap() const {
    const DWORD trap_arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 0, 9001};
    const DWORD cycle_arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, kSampleGroup, 2, 0};
    std::array<BYTE, kAxOidMaxSize> trap_oid{};
    std::array<BYTE, kAxOidMaxSize> cycle_oid{};
    AxMakeOid(trap_oid.data(), 0, 0, trap_arcs);
    AxMakeOid(cycle_oid.data(), 0, 0, cycle_arcs);
    TrapPtr trap = TrapCreate(trap_oid.data());
    if (!trap) return;
    std::array<BYTE, kAxOidMaxSize + 8> binding{};
    AxVarBindInteger(binding.data(), cycle_oid.data(), cycles_);
    trap->AddEnterprise();
    trap->AddVarBind(binding.data());
    TrapSend(std::move(trap));
  }

  DWORD cycles_ = 0;
};

// Stands in for the host collector: its first collection step, the OS scalars.
class SampleHostCollector : public DATACOLLECTOR {
 public:
  SampleHostCollector() : DATACOLLECTOR(u"KPZHOST", 0, 1, 42, nullptr) {}

  DWORD RegisterMib(AXSESSION* session) override {
    std::array<BYTE, kAxOidMaxSize> subtree{};
    const DWORD arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 11, 2, 2};
    AxMakeOid(subtree.data(), 0, 0, arcs);
    return session->Register(subtree.data(), 127);
  }

  void Collect(int first, MIBTREE* snapshot) override { CollectOsScalars(this, first != 0, snapshot); }
};

SampleCollector g_sample;
SampleHostCollector g_sample_host;
std::vector<DATACOLLECTOR*> g_sample_table;

bool EnvOn(const char* name) {
  return EnvNumber(name, 0) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The collectors in the order of the service's table: the host collector first.
  if (EnvOn("TLR_SAMPLE_OSINFO")) g_sample_table.push_back(&g_sample_host);
  g_sample_table.push_back(&g_sample);
  g_sample_table.push_back(nullptr);
  SetCollectorTable(g_sample_table.data());
  return TlrMainUtf8(argc, argv);
}
