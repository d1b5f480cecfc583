/*
 * Mirrors an IscsiLists set into volatile registry keys, one key per record type. BuildIscsiLists
 * creates the keys and writes the revision bytes; the Update functions then flatten the
 * per-instance data into one list of pointers each and hand it to WriteKey. WriteKey compares the
 * list's length with the count kept from the previous write to choose between overwriting a key in
 * place and building it anew. The pointers refer into the caller's lists, which must not change
 * during the call.
 */
#include "tlr/storage/iscsi_records.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "common/regkey.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "tlr/storage/storage_util.h"

namespace {

// Indexed by IscsiKey, so the order has to match the enum.
constexpr const char* kKeyNames[kIscsiKeyCount] = {"Instance",  "Portal",  "Node",
                                                   "Initiator", "Session", "Connection"};

// The entry count each key had after its last write in this process; none before the first.
std::mutex g_counts_mutex;
std::optional<std::size_t> g_counts[kIscsiKeyCount];

// Creates a volatile key below HKLM (missing parents volatile too).
bool CreateVolatile(const std::u16string& path, HKEY* key) {
  const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                         KEY_ALL_ACCESS, nullptr, key, nullptr);
  // WriteKey reports kIscsiErrorKeyNotOpened as well, so a failed creation gives two reports: this
  // one with path and status, then that one with the key's name.
  if (status != ERROR_SUCCESS) {
    StorageReportError(kIscsiErrorVolatileKey, winhost::WideToAnsi(path).c_str(), static_cast<DWORD>(status));
    return false;
  }
  return true;
}

template <class Record>
void WriteKey(IscsiKey which, const std::vector<const Record*>& records) {
  const int k = static_cast<int>(which);
  HKEY system = nullptr;
  // Opened just to test for write access to SYSTEM; on failure neither the record key nor its
  // remembered count changes.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM", 0, KEY_SET_VALUE, &system) != ERROR_SUCCESS) {
    StorageReportError(kIscsiErrorSystemKey, nullptr, 0);
    return;
  }
  RegCloseKey(system);
  const std::u16string path = IscsiVolatileKeyPath(which);
  bool recreate = false;
  {
    std::lock_guard lock(g_counts_mutex);
    // Going from 3 records to 2 would leave the third value behind, so the key is rebuilt; from 2
    // to 2 or 3 the old values are overwritten by name. The lock covers the counts, not the
    // registry work.
    recreate = !g_counts[k].has_value() || records.size() < *g_counts[k];
    g_counts[k] = records.size();
  }
  HKEY key = nullptr;
  bool opened = false;
  if (recreate) {
    // Creating alone would open an existing key with its old values still in it.
    RegKey::DeleteTree(HKEY_LOCAL_MACHINE, path);
    opened = CreateVolatile(path, &key);
  } else {
    opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS;
  }
  if (!opened) {
    StorageReportError(kIscsiErrorKeyNotOpened, IscsiKeyName(which), 0);
    return;
  }
  char name[64];
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The collector reads these values by enumeration and ignores their names; the fixed numbering
    // matters for overwriting in place.
    std::snprintf(name, sizeof name, "%s%zu", kKeyNames[k], i + 1);
    const std::u16string value = winhost::AnsiToWide(name);
    // A value that can't be written is skipped.
    RegSetValueExW(key, value.c_str(), 0, REG_BINARY, records[i]->bytes.data(), Record::kSize);
  }
  RegCloseKey(key);
}

}  // namespace

const char* IscsiKeyName(IscsiKey key) {
  return kKeyNames[static_cast<int>(key)];
}

std::u16string IscsiVolatileKeyPath(IscsiKey key) {
  return std::u16string(kIscsiVolatileKey) + u"\\" + winhost::AnsiToWide(IscsiKeyName(key));
}

DWORD BuildIscsiLists(const IscsiLists& lists) {
  HKEY system = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM", 0, KEY_ALL_ACCESS, &system);
  if (status != ERROR_SUCCESS) {
    StorageReportError(kIscsiErrorSystemKey, nullptr, static_cast<DWORD>(status));
    return static_cast<DWORD>(status);
  }
  RegCloseKey(system);
  for (int k = 0; k < kIscsiKeyCount; ++k) {
    const std::u16string path = IscsiVolatileKeyPath(static_cast<IscsiKey>(k));
    HKEY key = nullptr;
    // A key that already exists is opened with its values intact, and closing the handle leaves
    // the key in place.
    status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
      StorageReportError(kIscsiErrorVolatileKey, kKeyNames[k], static_cast<DWORD>(status));
      return static_cast<DWORD>(status);
    }
    RegCloseKey(key);
  }
  return UdateIscsiVersions({lists.running, lists.revision, lists.spare});
}

DWORD UdateIscsiVersions(const std::array<BYTE, 3>& revisions) {
  HKEY key = nullptr;
  // Opens the key without creating it, so BuildIscsiLists has to have made it; a failure is
  // returned but not reported.
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kIscsiVolatileKey, 0, KEY_SET_VALUE, &key);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  status = RegSetValueExW(key, kIscsiSoftwareRevisions, 0, REG_BINARY, revisions.data(),
                          static_cast<DWORD>(revisions.size()));
  RegCloseKey(key);
  return static_cast<DWORD>(status);
}

void UpdateInstanceKeys(const IscsiLists& lists) {
  std::vector<const iscsi::Instance*> records;
  for (const IscsiInstanceNode& node : lists.instances)
    records.push_back(&node.instance);
  WriteKey(IscsiKey::kInstance, records);
}

// Numbering runs on across instances: two portals of the first and one of the second become
// Portal1, Portal2 and Portal3.
void UpdatePortalKeys(const IscsiLists& lists) {
  std::vector<const iscsi::Portal*> records;
  for (const IscsiInstanceNode& node : lists.instances)
    for (const iscsi::Portal& portal : node.portals)
      records.push_back(&portal);
  WriteKey(IscsiKey::kPortal, records);
}

// While there are no nodes the count stays 0, so the key is rebuilt at the first write and merely
// opened after that.
void UpdateNodeKeys(const IscsiLists& lists) {
  std::vector<const iscsi::Node*> records;
  for (const IscsiInstanceNode& node : lists.instances)
    for (const iscsi::Node& attributes : node.nodes)
      records.push_back(&attributes);
  WriteKey(IscsiKey::kNode, records);
}

// One record per instance, the all-zero ones included, so Initiator2 belongs to Instance2.
void UpdateInitiatorKeys(const IscsiLists& lists) {
  std::vector<const iscsi::Initiator*> records;
  for (const IscsiInstanceNode& node : lists.instances)
    records.push_back(&node.initiator);
  WriteKey(IscsiKey::kInitiator, records);
}

void UpdateSessionKeys(const IscsiLists& lists) {
  std::vector<const iscsi::Session*> records;
  for (const IscsiInstanceNode& node : lists.instances)
    for (const iscsi::Session& session : node.sessions)
      records.push_back(&session);
  WriteKey(IscsiKey::kSession, records);
}

void UpdateConnectionKeys(const IscsiLists& lists) {
  std::vector<const iscsi::Connection*> records;
  for (const IscsiInstanceNode& node : lists.instances)
    for (const iscsi::Connection& connection : node.connections)
      records.push_back(&connection);
  WriteKey(IscsiKey::kConnection, records);
}

void FreeIscsiLists(IscsiLists* lists) {
  lists->instances.clear();
  // clear() keeps the vector's storage, so this asks for it to be released.
  lists->instances.shrink_to_fit();
  lists->instance_count = 0;
  lists->portal_count = 0;
  lists->node_count = 0;
  lists->statistics_count = 0;
  lists->session_count = 0;
  lists->connection_number = 0;
}

void ResetIscsiKeyCountsForTesting() {
  std::lock_guard lock(g_counts_mutex);
  for (auto& count : g_counts)
    count.reset();
}
