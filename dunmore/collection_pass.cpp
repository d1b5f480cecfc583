#include "dunmore/collection_pass.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "common/mib_store.h"
#include "common/records/record_bytes.h"
#include "common/records/software_version.h"
#include "dunmore/appliance.h"
#include "dunmore/client_table.h"
#include "dunmore/group_status.h"
#include "dunmore/host_data.h"
#include "dunmore/host_event.h"
#include "dunmore/host_identity.h"
#include "dunmore/host_mutex.h"
#include "dunmore/os_information.h"
#include "dunmore/store_keys.h"
#include "platform/files/drive_files.h"

namespace dunmore {
namespace {

namespace rev = software_revisions;

// Set when the library is loaded, cleared at the end of every pass.
std::atomic<bool> g_first_pass{true};

// How long a pass waits for the mutex before it leaves the client files for the next pass.
constexpr DWORD kClientScanWaitMs = 13000;

// The volatile keys of the host group, in the order they are created.
constexpr const WCHAR* kHostKeys[] = {
    kHostGroupKey,
    cpu_usage_row::kKey,
    u"TornelHost\\Host\\Component\\FileSystem",
    u"TornelHost\\Host\\Component\\SoftwareRunning",
    u"TornelHost\\Host\\Component\\SoftwareRunningTrap",
    kGenericTrapKey,
    kCriticalSoftwareUpdateKey,
    kSoftwareVersionKey,
    kAppErrorKey,
};
constexpr const WCHAR* kApplianceKeys[] = {kApplianceGroupKey, apli_misc::kKey};

DWORD WriteValue(const WCHAR* key_path, const char* name, const BYTE* data, std::size_t size) {
  OpenKey key;
  if (DWORD error = OpenStoreKey(key_path, KEY_WRITE, key); error != 0) return error;
  return WriteBinary(key.Get(), name, data, size);
}

DWORD WriteZeros(const WCHAR* key_path, const char* name, std::size_t size) {
  const std::vector<BYTE> zeros(size, 0);
  return WriteValue(key_path, name, zeros.data(), zeros.size());
}

DWORD CreateVolatileKeys(HKEY store, const WCHAR* const* keys, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    OpenKey key;
    const LSTATUS status = RegCreateKeyExW(store, keys[i], 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                           nullptr, key.Out(), nullptr);
    if (status != ERROR_SUCCESS) {
      ReportHostEvent(kEventKeyCreateFailed, "A MIB-store key could not be created",
                      static_cast<DWORD>(status));
      return static_cast<DWORD>(status);
    }
  }
  return 0;
}

void FillHostRevisionTexts(rev::FullRecord& record) {
  record[rev::kModuleCount] = 1;
  BYTE* module = record.data() + rev::ModuleOffset(0);
  records::PutText(module + rev::kModuleFileName, rev::kModuleFileNameSize, kModuleFileName);
  char version[rev::kModuleVersionSize + 8];
  std::snprintf(version, sizeof version, "%2u.%02u", kVersionMajor, kVersionMinor);
  records::PutText(module + rev::kModuleVersion, rev::kModuleVersionSize, version);
  records::PutText(module + rev::kModuleDescription, rev::kModuleDescriptionSize, kModuleDescription);
}

// The client files are taken in under the mutex that SET 1127's removal holds; before the worker made
// it (the start's pass) nobody else can change the table.
void ScanClientsUnderMutex() {
  HostMutexHold hold;
  if (hold.Opened() && !hold.Acquire(kClientScanWaitMs)) return;
  ScanClientIniFiles();
}

}  // namespace

void ResetHostData(HostDataArea& area, DWORD timeout_ms) {
  area = HostDataArea{};
  area.host_mib_stats = mib_stats::Make(kHostGroupArc, kHostCondition, timeout_ms / 1000);
  area.appliance_mib_stats = mib_stats::Make(kApplianceGroupArc, kApplianceCondition, timeout_ms / 1000);
  area.host_revisions[rev::kRunning] = 1;
  area.host_revisions[rev::kRevision] = kHostRevisionCode;
  area.appliance_revisions[rev::kRunning] = 1;
  area.appliance_revisions[rev::kRevision] = 0;
}

DWORD PrepareHostData(HostDataArea& area) {
  FillHostRevisionTexts(area.host_revisions);
  BuildOsInformation(area.os_information);
  if (DWORD error = SetUpCpuSampler(area.cpu_usage); error != 0) return error;
  if (DWORD error = EnsureHostKeys(); error != 0) return error;
  LoadProcMonList(area.programs);
  return 0;
}

DWORD EnsureHostKeys() {
  OpenKey store;
  if (DWORD error = OpenStore(KEY_ALL_ACCESS, store); error != 0) return error;
  if (DWORD error = CreateVolatileKeys(store.Get(), kHostKeys, std::size(kHostKeys)); error != 0)
    return error;
  if (DWORD error = InitClientTable(); error != 0) return error;
  if (IsAppliance()) return CreateVolatileKeys(store.Get(), kApplianceKeys, std::size(kApplianceKeys));
  return 0;
}

// The steps, each only while the result is still 0:
//  1. full passes: the revision records, the user trap text, the critical-update, version and
//     application-error values;
//  2. a CPU sample; its rows written when it was taken, and on the process's first pass;
//  3. the file systems listed afresh and written;
//  4. the host identity and memory counts, the Telnet state (always), OSInformation written;
//  5. periodic passes: the running-software table;
//  6. the client files (their outcome does not count);
//  7. the host's MibStats; 8. on appliances theirs and ApliMisc;
//  9. the group status array.
// The first-pass flag is cleared whatever the outcome.
DWORD CollectHostData(HostDataArea& area, bool full, bool periodic) {
  const bool appliance = IsAppliance();
  DWORD r = 0;
  if (full) {
    r = WriteSoftwareRevisions(kHostGroupKey, area.host_revisions);
    if (r == 0 && appliance) r = WriteSoftwareRevisions(kApplianceGroupKey, area.appliance_revisions);
    if (r == 0) {
      const std::string text = host_data::UserTrapTextBytes();
      r = WriteUserTrapData(text);
    }
    if (r == 0) r = WriteCriticalSoftwareUpdateData();
    if (r == 0) r = WriteAgentsVer();
    if (r == 0) r = WriteAppError();
  }
  if (r == 0) {
    const bool sampled = SampleCpuUsage(area.cpu_usage);
    if (sampled || g_first_pass.load()) r = WriteCpuUsage(area.cpu_usage);
  }
  if (r == 0) {
    area.file_systems.clear();
    r = ListFileSystems(area.file_systems);
    if (r == 0) r = WriteFileSystems(area.file_systems);
  }
  if (r == 0) {
    r = UpdateHostIdentity(area.os_information, full, periodic);
    if (r == 0) FillOsMemoryCounts(area.os_information);
    area.os_information[os_information::kTelnetState] =
        ProbeTelnetPort() ? os_information::kTelnetInUse : os_information::kTelnetFree;
    if (r == 0) r = WriteOsInformation(area.os_information);
  }
  if (r == 0 && periodic) r = UpdateSoftwareRunning(area.programs);
  if (r == 0) ScanClientsUnderMutex();
  if (r == 0) r = WriteMibStats(kHostGroupKey, area.host_mib_stats);
  if (r == 0 && appliance) {
    r = WriteMibStats(kApplianceGroupKey, area.appliance_mib_stats);
    if (r == 0) r = WriteApliMisc();
  }
  if (r == 0) r = BuildGroupStatusArray(area.os_information);
  g_first_pass = false;
  return r;
}

DWORD WriteSoftwareRevisions(const WCHAR* group_key, const rev::FullRecord& record) {
  return WriteValue(group_key, "SoftwareRevisions", record.data(), record.size());
}

DWORD WriteMibStats(const WCHAR* group_key, const mib_stats::Record& record) {
  return WriteValue(group_key, "MibStats", record.data(), record.size());
}

DWORD WriteUserTrapData(std::string_view text) {
  std::array<BYTE, kUserTrapDataSize> data{};
  std::copy_n(text.begin(), std::min(text.size(), data.size()), data.begin());
  return WriteValue(kGenericTrapKey, "TrapData", data.data(), data.size());
}

DWORD WriteCriticalSoftwareUpdateData() {
  return WriteZeros(kCriticalSoftwareUpdateKey, "CriticalSoftwareUpdateData", kCriticalSoftwareUpdateSize);
}

DWORD WriteAppError() {
  return WriteZeros(kAppErrorKey, "AppError", kAppErrorSize);
}

DWORD WriteAgentsVer() {
  std::array<BYTE, software_version::kAgentsVerSize> data{};
  records::PutText(data.data(), data.size(), kAgentsVersion);
  return WriteValue(kSoftwareVersionKey, "AgentsVer", data.data(), data.size());
}

apli_misc::Record ReadApliMisc() {
  apli_misc::Record record{};
  const UINT id = GetPrivateProfileIntA(kApplianceSection, "ProductId",
                                        static_cast<INT>(apli_misc::kNoProductId), kApplianceIniPath);
  records::PutU32(record.data() + apli_misc::kProductId, id);
  char name[apli_misc::kProductNameSize] = {};
  GetPrivateProfileStringA(kApplianceSection, "ProductName", apli_misc::kDefaultProductName, name,
                           sizeof name, kApplianceIniPath);
  records::PutText(record.data() + apli_misc::kProductName, apli_misc::kProductNameSize, name);
  return record;
}

DWORD WriteApliMisc() {
  const apli_misc::Record record = ReadApliMisc();
  return WriteValue(apli_misc::kKey, apli_misc::kValueName, record.data(), record.size());
}

void ResetCollectionPassForTesting() {
  g_first_pass = true;
}

}  // namespace dunmore
