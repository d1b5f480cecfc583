// The iSCSI data library's lists and its volatile mirror. Each collection gathers the host's iSCSI
// initiator state into an IscsiLists (iscsi_wmi.h), writes every entry as a fixed-size record
// (common/records/iscsi_records.h) into the volatile tree SYSTEM\QVTLRStorage\iSCSI, and frees the
// lists; the collector (iscsi_collector.h) reads the records back.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/records/iscsi_records.h"
#include "platform/base/types.h"

// One initiator instance with what belongs to it.
struct IscsiInstanceNode {
  iscsi::Instance instance;
  iscsi::Initiator initiator;  // all zero when no login statistics matched
  std::vector<iscsi::Portal> portals;
  std::vector<iscsi::Node> nodes;  // nothing produces node attributes; the key stays empty
  std::vector<iscsi::Session> sessions;
  std::vector<iscsi::Connection> connections;
};

// One pass's list set. The first three bytes are the SoftwareRevisions value.
struct IscsiLists {
  BYTE running = 0;   // 1 while the service runs
  BYTE revision = 0;  // 3
  BYTE spare = 0;
  BYTE instance_count = 0;
  BYTE portal_count = 0;
  BYTE node_count = 0;
  BYTE statistics_count = 0;  // instances whose error statistics were found
  DWORD session_count = 0;
  DWORD connection_number = 0;  // the running connection number of the pass
  std::vector<IscsiInstanceNode> instances;
};

inline constexpr WCHAR kIscsiVolatileKey[] = u"SYSTEM\\QVTLRStorage\\iSCSI";
inline constexpr WCHAR kIscsiSoftwareRevisions[] = u"SoftwareRevisions";

// The error codes the library hands to StorageReportError.
constexpr DWORD kIscsiErrorSystemKey = 0x04350601u;     // HKLM\SYSTEM did not open
constexpr DWORD kIscsiErrorVolatileKey = 0x04350602u;   // a volatile key was not created
constexpr DWORD kIscsiErrorKeyNotOpened = 0x04350603u;  // an iSCSI key was not opened
constexpr DWORD kIscsiErrorGather = 0x44350191u;        // the WMI gathering failed

// The six record keys in the order BuildIscsiLists creates them.
enum class IscsiKey { kInstance, kPortal, kNode, kInitiator, kSession, kConnection };
inline constexpr int kIscsiKeyCount = 6;
// The key's name ("Instance", ...), which is also the record's value-name prefix.
const char* IscsiKeyName(IscsiKey key);
// The full volatile key path of a record key.
std::u16string IscsiVolatileKeyPath(IscsiKey key);

// Creates the six volatile keys (stopping at the first failure) and then writes SoftwareRevisions
// from the list set's first three bytes. 0 or the Win32 error of the failing step.
DWORD BuildIscsiLists(const IscsiLists& lists);
// Writes SoftwareRevisions (3 bytes) under the iSCSI key. 0 or the Win32 error.
DWORD UdateIscsiVersions(const std::array<BYTE, 3>& revisions);

// Each writes one key's records as "<name><n>", n from 1 in list order. A key whose entry count fell
// since the previous write, and every key at its first write in this process, is deleted and created
// again first, so that no value of a vanished entry (of this run or an earlier one) survives.
void UpdateInstanceKeys(const IscsiLists& lists);
void UpdatePortalKeys(const IscsiLists& lists);
void UpdateNodeKeys(const IscsiLists& lists);
void UpdateInitiatorKeys(const IscsiLists& lists);
void UpdateSessionKeys(const IscsiLists& lists);
void UpdateConnectionKeys(const IscsiLists& lists);

// Frees the instances and clears the counters; the three SoftwareRevisions bytes stay.
void FreeIscsiLists(IscsiLists* lists);

// Tests: forget the per-key counts, as a new process would.
void ResetIscsiKeyCountsForTesting();
