// The steps of the host group's collection, in the order the host collector runs them, and the test
// trap of the group. Each step gets the collector, the first-cycle flag and the snapshot tree.
#pragma once

#include <string>

#include "platform/base/types.h"

class DATACOLLECTOR;
class MIBTREE;

// The host group's file-system table (tornel.11.2.4: scalar 2 = 2, one row per fixed drive whose volume
// has a name, numbered from 0) and its FileSystem records (common/records/file_system.h, numbered from 1),
// which replace the key's earlier ones (file_systems.cpp).
void CollectFileSystems(DATACOLLECTOR* collector, bool first_cycle, MIBTREE* snapshot);
// The host group's software-version table and AgentsVer (software_catalogue.h) and running-software
// table (software_running.h), run when the software inventory is due.
void CollectSoftwareVersion(DATACOLLECTOR* collector, bool first_cycle, MIBTREE* snapshot);
void CollectSoftwareRunning(DATACOLLECTOR* collector, bool first_cycle, MIBTREE* snapshot);

// The four memory counts in MB (each + 1) of the performance information, in order: physical total,
// physical available, commit limit, commit limit minus commit total. All ones when the information
// cannot be read or its page size is 0 or larger than 1 MiB; a commit total above the limit gives 0 + 1
// for the last.
struct HostMemoryCounts {
  DWORD physical_total = 0xFFFFFFFFu;
  DWORD physical_available = 0xFFFFFFFFu;
  DWORD commit_limit = 0xFFFFFFFFu;
  DWORD commit_available = 0xFFFFFFFFu;
};
HostMemoryCounts ReadHostMemoryCounts();

// Publishes the memory counts as tornel.11.2.13.1-4 and writes them into the OSInformation record
// (bytes 808-823), keeping every other byte of it.
void UpdateOsInformation(DATACOLLECTOR* collector, bool first_cycle, MIBTREE* snapshot);

// The host test trap tornel.0.<trap_number>: sysName.0, the trap flags 0 and, for 11003 only, the text
// as tornel.11.2.8.1.0. Nothing when traps are disabled.
constexpr DWORD kHostTestTrap = 11003;
void SendHostTestTrap(DWORD trap_number, std::string text);

// The host's fully qualified physical DNS name, "Unknown" when it cannot be read.
std::string HostDnsName();
