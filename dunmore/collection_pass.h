// A collection pass: one run over everything the library publishes in the MIB store, in a fixed order,
// ending at the first writer that fails. Full passes (the start's) write the group's fixed values; the
// periodic ones (the worker's) also update the running-software table. Also the data of a start, the
// library's volatile keys and the small fixed records.
#pragma once

#include <string_view>

#include "common/records/mib_stats.h"
#include "common/records/os_information.h"
#include "common/records/software_revisions.h"
#include "dunmore/cpu_usage.h"
#include "dunmore/file_systems.h"
#include "dunmore/host_records.h"
#include "dunmore/software_running.h"
#include "platform/base/types.h"

namespace dunmore {

// Keys below the MIB store.
inline constexpr WCHAR kHostGroupKey[] = u"TornelHost\\Host";
inline constexpr WCHAR kApplianceGroupKey[] = u"TornelHost\\Appliance";
inline constexpr WCHAR kGenericTrapKey[] = u"TornelHost\\Host\\Component\\GenericTrap";
inline constexpr WCHAR kCriticalSoftwareUpdateKey[] = u"TornelHost\\Host\\Component\\CriticalSoftwareUpdate";
inline constexpr WCHAR kSoftwareVersionKey[] = u"TornelHost\\Host\\Component\\SoftwareVersion";
inline constexpr WCHAR kAppErrorKey[] = u"TornelHost\\Host\\Component\\AppError";

// The host group's revision record and fixed values.
constexpr BYTE kHostGroupArc = 11;
constexpr BYTE kHostCondition = 2;
constexpr BYTE kApplianceGroupArc = 21;
constexpr BYTE kApplianceCondition = 1;
constexpr BYTE kHostRevisionCode = 42;
constexpr unsigned kVersionMajor = 10;
constexpr unsigned kVersionMinor = 60;
inline constexpr char kModuleFileName[] = "DUNMORE.DLL";
inline constexpr char kModuleDescription[] = "Tornel Host Agent";
inline constexpr char kAgentsVersion[] = "10.60.0.0";
constexpr std::size_t kUserTrapDataSize = 255;
constexpr std::size_t kCriticalSoftwareUpdateSize = 513;
constexpr std::size_t kAppErrorSize = 255;

// The host data area of a start: the group records in their stored form and the collectors' lists.
struct HostDataArea {
  mib_stats::Record host_mib_stats{};
  mib_stats::Record appliance_mib_stats{};
  software_revisions::FullRecord host_revisions{};
  software_revisions::FullRecord appliance_revisions{};
  os_information::Record os_information{};
  CpuUsageList cpu_usage;
  FileSystemList file_systems;
  ProgramList programs;
};

// Zeroes the area and sets the group headers of a start with `timeout_ms` as the collection period:
// MibStats {11, 2, s} and {21, 1, s} (s = timeout_ms / 1000), revision heads {1, 42} and {1, 0}.
void ResetHostData(HostDataArea& area, DWORD timeout_ms);

// The initial data of a start: the host revision texts, OSInformation, the CPU sampler, the volatile
// keys, the monitored programs. 0 or the first error.
DWORD PrepareHostData(HostDataArea& area);

// Creates the nine volatile keys of the host group, the client table's keys and, on appliances, the two
// appliance keys. 0 or the first error.
DWORD EnsureHostKeys();

// The pass (see the .cpp for its steps): 0 or the error of the first writer that failed.
DWORD CollectHostData(HostDataArea& area, bool full, bool periodic);

// The writers: each opens its key below the MIB store, writes one value and closes it. 0, the error of
// opening the store (event 0x84350801) or the key (0x84350803), or the write's.
DWORD WriteSoftwareRevisions(const WCHAR* group_key, const software_revisions::FullRecord& record);
DWORD WriteMibStats(const WCHAR* group_key, const mib_stats::Record& record);
// The text cut to 255 bytes, zero-padded.
DWORD WriteUserTrapData(std::string_view text);
DWORD WriteCriticalSoftwareUpdateData();
DWORD WriteAppError();
DWORD WriteAgentsVer();
DWORD WriteApliMisc();
// The appliance record from the appliance INI.
apli_misc::Record ReadApliMisc();

// For tests: the next pass is the process's first again.
void ResetCollectionPassForTesting();

}  // namespace dunmore
