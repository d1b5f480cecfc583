// MIB2DataCollector ("MIB-2"): publishes the standard MIB-II interfaces (1.3.6.1.2.1.2) and ip
// (1.3.6.1.2.1.4) groups and the host-resources running- and installed-software groups (under
// 1.3.6.1.2.1.25), and stamps the software inventory's collection time once it built the software
// tables. It stands last in the collector table, after the host collector, which reads the same due
// rule earlier in the cycle.
#pragma once

#include <string>
#include <vector>

#include "common/records/nic_records.h"
#include "platform/base/types.h"
#include "tlr/collect/data_collector.h"

// One table builder: writes its group or table into the cycle's snapshot (nothing when its source
// can't be read).
using Mib2Builder = void (*)(int first, MIBTREE* snapshot);

// The builders in the order Collect runs them: `always` in every collection, `software` only when the
// software inventory is due. Null-terminated lists.
struct Mib2Builders {
  const Mib2Builder* always;
  const Mib2Builder* software;
};

// The service's builders: interfaces group and table, ip scalars, IP address table, IP route table;
// then the running-software table and the installed-software group and table.
const Mib2Builders& DefaultMib2Builders();

class MIB2DataCollector : public DATACOLLECTOR {
 public:
  // Name "MIB-2", group 0 (no status scalars), revision 0.0, enable flag EnableMIB2.
  explicit MIB2DataCollector(const Mib2Builders& builders = DefaultMib2Builders());
  ~MIB2DataCollector() override;

  // Registers 1.3.6.1.2.1.2, .4 and .25 at priority 127, each attempted whatever the others gave, then
  // zeroes the hot-fix collection time (the hot-fix list is refreshed after every session open). 0, or
  // the code of the last registration that failed.
  DWORD RegisterMib(AXSESSION* session) override;
  // The `always` builders; then, when the software inventory is due, the `software` builders and the
  // software collection time. A time that can't be stored leaves the inventory due for the next cycle.
  void Collect(int first, MIBTREE* snapshot) override;

  // The table builders (Mib2Builder), each writing its group or table with the clear flag.
  // The interfaces group and ifTable, the ip scalars, ipAddrTable and ipRouteTable (mib2_interfaces.cpp).
  static void CollectInterfaces(int first, MIBTREE* snapshot);
  static void CollectIpStatistics(int first, MIBTREE* snapshot);
  static void CollectIpAddresses(int first, MIBTREE* snapshot);
  static void CollectIpRoutes(int first, MIBTREE* snapshot);
  // hrSWRun (mib2_running_software.cpp) and hrSWInstalled (mib2_installed_software.cpp).
  static void CollectRunningSoftware(int first, MIBTREE* snapshot);
  static void CollectInstalledSoftware(int first, MIBTREE* snapshot);

  // The PhysAdapter records of the network adapter collector once its data is complete: 0, 3 when it
  // is not (`list` empty), or the registry error. Values of another type or size are passed over.
  static DWORD ReadPhysAdapters(std::vector<PhysAdapter>& list);
  // Reads InterfaceData_Ready at most twice, 1000 ms apart after each try that finds it missing or 0:
  // nonzero once a try read it set (a failed wait lasts 2 s).
  static int WaitInterfaceData();

  // One system driver: display name (UTF-8), running or not, and the last-write time of its file in
  // local time (all zero when the file can't be opened).
  struct DriverEntry {
    std::string name;
    bool running = false;
    SYSTEMTIME date{};
  };
  // The drivers of Win32_SystemDriver whose State equals `state` without case (all with null): false
  // when WMI can't be asked. Each driver's file is opened for its date.
  static bool ListDrivers(const char* state, std::vector<DriverEntry>& drivers);
  // The running drivers not shadowed by an installed product of the same name (without case) become the
  // installed-software table's driver rows.
  static void ReadRunningDrivers();

 private:
  const Mib2Builders& builders_;
};
