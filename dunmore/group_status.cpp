/*
 * The state of the host's agent groups is condensed into one fixed-size byte array and stored as a
 * single registry value. BuildGroupStatusArray drives the work: ScanGroupRoot walks the groups
 * under a root, FillGroupEntry puts a group's bytes into the entry its own stats name, and the
 * worst condition becomes the overall one. On the way UpdateHealthSummary fills the caller's
 * os_information record, whose share count also decides a flag. Between builds the code remembers
 * whether the first one has happened and the SMBIOS status, which is read once.
 */
#include "dunmore/group_status.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "common/mib_store.h"
#include "common/records/health.h"
#include "common/records/mib_stats.h"
#include "common/records/software_revisions.h"
#include "dunmore/host_identity.h"
#include "dunmore/store_keys.h"
#include "platform/sync/sync.h"

namespace dunmore {
namespace {

namespace msa = mib_status_array;
namespace osi = os_information;

constexpr std::size_t kGroupNameChars = 39;
constexpr unsigned kServerAgentGroup = 15;  // its condition stays out of the overall one

// Cleared by the first build whose TornelHost scan succeeds. That build covers TornelHost alone;
// later ones add the other three roots.
std::atomic<bool> g_first_build{true};
std::mutex g_smbios_mutex;
// Empty until first asked for; then it keeps the answer, whatever it was, until the reset for
// tests.
std::optional<DWORD> g_smbios_status;

// A value read into a buffer of `size` bytes, zero-filled past what the value holds; false when it can't
// be read (a value longer than the buffer among them).
bool ReadValue(HKEY key, const WCHAR* name, BYTE* data, DWORD size) {
  std::fill(data, data + size, BYTE{0});
  DWORD read = size;
  return RegQueryValueExW(key, name, nullptr, nullptr, data, &read) == ERROR_SUCCESS;
}

bool ReadValueAt(const WCHAR* key_path, const WCHAR* name, BYTE* data, DWORD size) {
  OpenKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return false;
  return ReadValue(key.Get(), name, data, size);
}

// The twelve values of the health summary, in reading order.
struct SummarySource {
  const WCHAR* key;
  const WCHAR* value;
  DWORD size;
  // (offset in the value, offset in the record) pairs filled from it.
  std::vector<std::pair<std::size_t, std::size_t>> fields;
};

// The order matters: UpdateHealthSummary stops at the first value it can't read, so the record
// bytes of the entries after it stay as they were. An offset into a value must be below that
// entry's size, since the copy doesn't check it.
const std::vector<SummarySource>& SummarySources() {
  static const std::vector<SummarySource> sources{
      {u"SYSTEM\\TornelServer\\Std_Equip\\Component\\Processor", u"cpuStatus", 1, {{0, 1126}}},
      {u"SYSTEM\\TornelServer\\Health\\Component", u"LastCriticalErr", 628, {{568, 1127}, {288, 1131}}},
      {u"SYSTEM\\TornelServer\\Health\\Component\\Thermal", u"Status", 20, {{3, 1128}, {2, 1129}}},
      {u"SYSTEM\\TornelServer\\Health\\Component\\Ftps", u"Ftps", 3, {{0, 1130}}},
      {u"SYSTEM\\TornelServer\\Health\\Component\\CPR", u"Cpr", 30, {{26, 1132}}},
      {u"SYSTEM\\TornelStorage\\DriveArray", mib_stats::kValueName, 6, {{1, 1133}}},
      {u"SYSTEM\\TornelStorage\\SCSI", mib_stats::kValueName, 6, {{1, 1134}}},
      {u"SYSTEM\\TornelStorage\\StorageSystem", mib_stats::kValueName, 6, {{1, 1135}}},
      {u"SYSTEM\\TornelStorage\\Ide", mib_stats::kValueName, 6, {{1, 1136}}},
      {u"SYSTEM\\TornelStorage\\FCA", mib_stats::kValueName, 6, {{1, 1137}}},
      {u"SYSTEM\\KPZNIC\\Ethernet", mib_stats::kValueName, 6, {{1, 1138}}},
      {u"SYSTEM\\TornelServer\\RemoteSeerwell", mib_stats::kValueName, 6, {{1, 1139}}},
  };
  return sources;
}

DWORD SmbiosStatusOnce() {
  // Held during the read itself, so a second caller waits for the answer instead of reading again.
  std::lock_guard lock(g_smbios_mutex);
  if (!g_smbios_status) g_smbios_status = SmbiosType198Status();
  return *g_smbios_status;
}

bool WebAgentRuns() {
  // Only the event's existence is asked, not its state. Any failure to open it, denied access
  // included, reads as not running.
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, kWebAgentEvent);
  if (event == nullptr) return false;
  CloseHandle(event);
  return true;
}

bool IrcDegraded() {
  OpenKey store;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMibStoreKey, 0, KEY_READ, store.Out()) != ERROR_SUCCESS)
    return false;
  OpenKey key;
  if (RegOpenKeyExW(store.Get(), irc_record::kSubKey, 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return false;
  BYTE irc = 0;
  return ReadValue(key.Get(), irc_record::kValueName, &irc, 1) && irc == 4;
}

}  // namespace

bool FillGroupEntry(const std::vector<BYTE>* mib_stats, const std::vector<BYTE>* revisions,
                    MibStatusArray& array) {
  if (mib_stats == nullptr || mib_stats->size() > mib_stats::kSize) return false;
  auto byte = [](const std::vector<BYTE>& value, std::size_t at) -> BYTE {
    return at < value.size() ? value[at] : 0;
  };
  const unsigned arc = byte(*mib_stats, mib_stats::kGroup);
  // The number comes from the registry, and this check keeps the writes below inside the array. A
  // byte past the end of the value reads as 0, so an empty value lands in entry 0, which the
  // overall condition leaves out.
  if (arc >= msa::kEntryCount) return false;
  BYTE* entry = array.data() + msa::EntryOffset(arc);
  entry[msa::kPresent] = 1;
  entry[msa::kCondition] = byte(*mib_stats, mib_stats::kCondition);
  // Revisions are optional: without them the entry is still present, with both bytes 0. They are
  // written even then, because a second group with the same number overwrites the entry.
  const bool revised = revisions != nullptr && revisions->size() <= software_revisions::kFullSize;
  entry[msa::kRunning] = revised ? byte(*revisions, software_revisions::kRunning) : 0;
  entry[msa::kRevisionCode] = revised ? byte(*revisions, software_revisions::kRevision) : 0;
  return true;
}

DWORD ScanGroupRoot(const WCHAR* root, MibStatusArray& array) {
  OpenKey store;
  if (DWORD error = OpenStore(KEY_READ, store); error != 0) return error;
  OpenKey groups;
  if (LSTATUS status = RegOpenKeyExW(store.Get(), root, 0, KEY_READ, groups.Out()); status != ERROR_SUCCESS)
    return static_cast<DWORD>(status);
  for (DWORD index = 0;; ++index) {
    WCHAR name[kGroupNameChars + 1] = {};
    // Counted in characters with the NUL, and set again for each call, which replaces it with the
    // length read.
    DWORD length = kGroupNameChars + 1;
    if (RegEnumKeyExW(groups.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    OpenKey group;
    if (RegOpenKeyExW(groups.Get(), name, 0, KEY_READ, group.Out()) != ERROR_SUCCESS) break;
    std::vector<BYTE> stats(mib_stats::kSize);
    if (!ReadValue(group.Get(), mib_stats::kValueName, stats.data(), static_cast<DWORD>(stats.size())))
      continue;
    std::vector<BYTE> revisions(software_revisions::kFullSize);
    const bool revised =
        ReadValue(group.Get(), u"SoftwareRevisions", revisions.data(), static_cast<DWORD>(revisions.size()));
    FillGroupEntry(&stats, revised ? &revisions : nullptr, array);
  }
  return 0;
}

void UpdateHealthSummary(os_information::Record& record) {
  constexpr std::size_t kProcessorSummary = osi::kHealthStatus;
  constexpr std::size_t kOverallSummary = osi::kHealthStatus + 1;
  // Both bytes keep this 1 when a source below can't be read and the function returns early.
  record[kProcessorSummary] = 1;
  record[kOverallSummary] = 1;
  std::vector<BYTE> buffer;
  for (const SummarySource& source : SummarySources()) {
    buffer.assign(source.size, 0);
    if (!ReadValueAt(source.key, source.value, buffer.data(), source.size)) return;
    for (const auto& [from, to] : source.fields)
      record[to] = buffer[from];
  }
  // Starting at 2 means a 0 or 1 in a source can't lower the result. With 3 at 1127, 4 at 1131 and
  // 2 elsewhere, processor is 3 and overall 4, because 1131 enters only the overall one.
  BYTE processor = 2;
  for (std::size_t at : {1126, 1127, 1128, 1129, 1130, 1132})
    processor = std::max(processor, record[at]);
  BYTE overall = std::max(processor, record[1131]);
  for (std::size_t at = 1133; at <= 1139; ++at)
    overall = std::max(overall, record[at]);
  record[kProcessorSummary] = processor;
  record[kOverallSummary] = overall;
}

DWORD BuildGroupStatusArray(os_information::Record& record, MibStatusArray* built) {
  MibStatusArray array{};
  // An error here ends the build before anything is stored, while errors of the other roots are
  // ignored and leave their entries zero.
  if (DWORD error = ScanGroupRoot(u"TornelHost", array); error != 0) return error;
  if (!g_first_build.exchange(false))
    for (const WCHAR* root : {u"TornelServer", u"TornelStorage", u"KPZNIC"})
      ScanGroupRoot(root, array);
  BYTE overall = 0;
  for (unsigned g = 1; g < msa::kEntryCount; ++g)
    if (g != kServerAgentGroup) overall = std::max(overall, array[msa::EntryOffset(g) + msa::kCondition]);
  array[msa::kOverallCondition] = overall;
  UpdateHealthSummary(record);
  array[msa::kSummaryPresent] = 1;
  BYTE flags = 0;
  // Status 1 sets neither the flag nor the byte; another status is stored as its low byte.
  if (const DWORD smbios = SmbiosStatusOnce(); smbios != 1) {
    flags |= msa::kFlagSmbiosStatus;
    array[msa::kSmbiosStatus] = static_cast<BYTE>(smbios);
  }
  if (WebAgentRuns()) flags |= msa::kFlagWebAgent;
  if (IrcDegraded()) flags |= msa::kFlagIrcDegraded;
  if (records::GetU32(record.data() + osi::kShareCount) != 0) flags |= msa::kFlagShares;
  array[msa::kFlags] = flags;
  // Copied before the store is opened, so the caller has the array even when writing it fails.
  if (built != nullptr) *built = array;
  OpenKey component;
  if (DWORD error = OpenStoreKey(msa::kSubKey, KEY_WRITE, component); error != 0) return error;
  return WriteBinary(component.Get(), "MibStatusArray", array.data(), array.size());
}

void ResetGroupStatusForTesting() {
  g_first_build = true;
  std::lock_guard lock(g_smbios_mutex);
  g_smbios_status.reset();
}

}  // namespace dunmore
