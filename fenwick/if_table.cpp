/*
 * Copies the host's interface and IP address tables into vectors the object owns, then filters,
 * searches and compares the rows. Init fetches the raw bytes and passes them to Load, which bounds
 * the counts and lengths, so the other methods need no table size. SnapshotsDiffer walks two
 * snapshots in step and asks the fresh one about the old one's rows. A match by physical address
 * uses up a row of the fresh snapshot, so that snapshot has to be loaded again before a second
 * comparison.
 */
#include "fenwick/if_table.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "fenwick/helpers.h"
#include "fenwick/report.h"
#include "platform/base/text.h"

namespace {

// The count comes before the rows, so a buffer that reaches this offset also holds the whole
// count. Load relies on that before it calls ReadCount.
constexpr std::size_t kRowsOffset = offsetof(MIB_IFTABLE, table);
constexpr std::size_t kIpRowsOffset = offsetof(MIB_IPADDRTABLE, table);

// Copied rather than read through a pointer, because a byte buffer promises no alignment for a
// DWORD.
DWORD ReadCount(const BYTE* bytes) {
  DWORD count;
  std::memcpy(&count, bytes, sizeof count);
  return count;
}

// Interfaces whose descriptions name these are never listed.
constexpr std::u16string_view kSkippedDescriptions[] = {
    u"WAN Miniport",         u"WAN ",
    u"Microsoft Hyper-V",    u"WFP LightWeightFilter",
    u"WFP Native MAC Layer", u"Microsoft Virtual Network Switch",
    u"QoS Packet Scheduler",
};

}  // namespace

DWORD CIFTable::Init() {
  rows_.clear();
  ip_table_.clear();
  DWORD result = NO_ERROR;
  std::vector<BYTE> table;
  ULONG size = 0;
  DWORD status = MyGetIfTable(nullptr, &size, TRUE);
  // A size query that succeeds leaves an empty snapshot. A table that grows between the size query
  // and the read is asked for again.
  for (int attempt = 0; attempt < 4 && status == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    // The size left by the previous call sets the buffer for this try, so a table that has grown
    // gets a larger buffer each time round.
    table.assign(size, 0);
    status = MyGetIfTable(reinterpret_cast<PMIB_IFTABLE>(table.data()), &size, TRUE);
    // The min only lets the buffer shrink to the bytes really used; a larger reported size would
    // otherwise append zero bytes that look like table data.
    if (status == NO_ERROR) table.resize(std::min<std::size_t>(size, table.size()));
  }
  if (status != NO_ERROR) {
    // A table still too large after four tries is returned as the result but not reported.
    if (status != ERROR_INSUFFICIENT_BUFFER)
      KpzNicMgmtReportError(kReportText, u"CIFTable::Init: unexpected error in getiftable", status);
    table.clear();
    result = status;
  } else if (size == 0 || table.empty()) {
    table.clear();
  }
  std::vector<BYTE> ip_table;
  if (ReadIpAddrTable(&ip_table) != NO_ERROR)
    KpzNicMgmtReportError(kReportText,
                          u"GetIPAddressTable Failed. VLAN ip address assignment could be incorrect", 0);
  Load(table.empty() ? nullptr : table.data(), table.size(), ip_table.empty() ? nullptr : ip_table.data(),
       ip_table.size());
  return result;
}

void CIFTable::Load(const BYTE* if_table, std::size_t if_size, const BYTE* ip_table, std::size_t ip_size) {
  rows_.clear();
  ip_table_.clear();
  if (if_table != nullptr && if_size >= kRowsOffset) {
    // Counts whole rows only: two rows cut short by 10 bytes give room for 1, even if the count
    // claims 1000.
    const std::size_t room = (if_size - kRowsOffset) / sizeof(MIB_IFROW);
    const std::size_t count = std::min<std::size_t>(ReadCount(if_table), room);
    rows_.resize(count);
    if (count > 0) std::memcpy(rows_.data(), if_table + kRowsOffset, count * sizeof(MIB_IFROW));
    for (MIB_IFROW& row : rows_) {
      // Lengths are cut to the size of their arrays here, so later loops and comparisons may run
      // up to them.
      row.dwPhysAddrLen = std::min<DWORD>(row.dwPhysAddrLen, MAXLEN_PHYSADDR);
      row.dwDescrLen = std::min<DWORD>(row.dwDescrLen, MAXLEN_IFDESCR);
    }
  }
  if (ip_table != nullptr && ip_size >= kIpRowsOffset) {
    const std::size_t room = (ip_size - kIpRowsOffset) / sizeof(MIB_IPADDRROW);
    const std::size_t count = std::min<std::size_t>(ReadCount(ip_table), room);
    // MIB_IPADDRTABLE declares an array of one row, so an empty table still gets space for one and
    // the cast pointer covers a complete structure.
    ip_table_.assign(kIpRowsOffset + std::max<std::size_t>(count, 1) * sizeof(MIB_IPADDRROW), 0);
    std::memcpy(ip_table_.data(), ip_table, kIpRowsOffset + count * sizeof(MIB_IPADDRROW));
    const DWORD stored = static_cast<DWORD>(count);
    // The bounded count replaces the claimed one, so a reader that loops up to dwNumEntries stays
    // inside the vector.
    std::memcpy(ip_table_.data(), &stored, sizeof stored);
  }
}

const MIB_IPADDRTABLE* CIFTable::IpAddrTable() const {
  return ip_table_.empty() ? nullptr : reinterpret_cast<const MIB_IPADDRTABLE*>(ip_table_.data());
}

std::string CIFTable::Description(const MIB_IFROW& row) {
  const std::size_t length = std::min<std::size_t>(row.dwDescrLen, MAXLEN_IFDESCR);
  const char* bytes = reinterpret_cast<const char*>(row.bDescr);
  return std::string(bytes, std::find(bytes, bytes + length, '\0'));
}

// The searches are case-sensitive and match anywhere in the text, so "wan miniport (ip)" passes
// while "WAN Miniport (IP)" does not.
bool CIFTable::IsListed(DWORD index) const {
  if (index >= rows_.size()) return false;
  const MIB_IFROW& row = rows_[index];
  if (row.dwType != IF_TYPE_ETHERNET_CSMACD && row.dwType != IF_TYPE_SOFTWARE_LOOPBACK) return false;
  const std::string narrow = Description(row);
  std::u16string description = winhost::AnsiToWide(narrow);
  if (description.size() > 2048) description.resize(2048);
  for (std::u16string_view skipped : kSkippedDescriptions)
    if (description.find(skipped) != std::u16string::npos) return false;
  // Compared as a whole, unlike the other names: the same text followed by " #2" is still listed.
  if (description == u"Microsoft Network Adapter Multiplexor") return false;
  if (row.dwMtu == 0 && description.find(u"Software Loopback Interface 1") == std::u16string::npos)
    return false;
  if (description.find(u"Microsoft Kernel Debug Network Adapter") != std::u16string::npos) return false;
  if (description.find(u"Virtual") != std::u16string::npos) return false;
  return true;
}

DWORD CIFTable::FindByType(DWORD type) const {
  DWORD found = 0;
  for (const MIB_IFROW& row : rows_)
    if (row.dwType == type) found = row.dwIndex;
  return found;
}

DWORD CIFTable::FindByAddress(const MIB_IFROW& old_row) {
  const DWORD length = std::min<DWORD>(old_row.dwPhysAddrLen, MAXLEN_PHYSADDR);
  for (MIB_IFROW& row : rows_) {
    if (row.dwPhysAddrLen == length && ByteCompare(row.bPhysAddr, old_row.bPhysAddr, length) == 1) {
      // A zero length takes the row out of later searches, so two old rows sharing one address
      // pair with two different rows here, in table order.
      row.dwPhysAddrLen = 0;
      return row.dwIndex;
    }
  }
  return 0;
}

bool CIFTable::Matches(const MIB_IFROW& old_row) {
  if (old_row.dwType == IF_TYPE_SOFTWARE_LOOPBACK)
    return FindByType(IF_TYPE_SOFTWARE_LOOPBACK) == old_row.dwIndex;
  if (old_row.dwPhysAddrLen == 0) {
    // An interface without a physical address is the same while its type, index and description are.
    const std::string description = Description(old_row);
    return std::any_of(rows_.begin(), rows_.end(), [&](const MIB_IFROW& row) {
      return row.dwType == old_row.dwType && row.dwIndex == old_row.dwIndex &&
             Description(row) == description;
    });
  }
  // The address picks the row and the index decides: a port that moved from index 11 to 21 is
  // found but does not match.
  return FindByAddress(old_row) == old_row.dwIndex;
}

bool SnapshotsDiffer(CIFTable& fresh, const CIFTable& old) {
  // Equal counts also keep old.Row(i) in range, since Row does not check its index.
  if (fresh.RowCount() != old.RowCount()) return true;
  for (DWORD i = 0; i < fresh.RowCount(); ++i)
    if (fresh.IsListed(i) && !fresh.Matches(old.Row(i))) return true;
  return false;
}
