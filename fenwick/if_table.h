// CIFTable: a snapshot of the host's interface table and IP address table, the listing filter that
// decides which interfaces become adapters, and the comparison of two snapshots.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/iphlp/iphlp.h"

class CIFTable {
 public:
  CIFTable() = default;
  CIFTable(const CIFTable&) = delete;
  CIFTable& operator=(const CIFTable&) = delete;
  virtual ~CIFTable() = default;

  // Takes the snapshot: 0, or the interface table's error (no rows then). The IP address table is
  // read in every case; without it the snapshot has none.
  DWORD Init();
  // The same from the bytes of a MIB_IFTABLE and a MIB_IPADDRTABLE (either may be null for none):
  // only whole rows inside the bytes count.
  void Load(const BYTE* if_table, std::size_t if_size, const BYTE* ip_table, std::size_t ip_size);

  DWORD RowCount() const { return static_cast<DWORD>(rows_.size()); }
  const MIB_IFROW& Row(DWORD index) const { return rows_[index]; }
  // The IP address table, null when it could not be read.
  const MIB_IPADDRTABLE* IpAddrTable() const;

  // The row's description: its bytes up to dwDescrLen (at most 256) and the first NUL.
  static std::string Description(const MIB_IFROW& row);

  // Whether row `index` becomes a logical adapter.
  bool IsListed(DWORD index) const;
  // The interface index of the last row of `type`, 0 when there is none.
  DWORD FindByType(DWORD type) const;
  // The interface index of the first row with `old_row`'s physical address (0 when none); the row
  // found is used up and can't match again. An empty address never matches.
  DWORD FindByAddress(const MIB_IFROW& old_row);
  // Whether `old_row` is still in this snapshot.
  bool Matches(const MIB_IFROW& old_row);

 private:
  std::vector<MIB_IFROW> rows_;
  std::vector<BYTE> ip_table_;  // a whole MIB_IPADDRTABLE, or empty
};

// Whether `fresh` differs from `old`: another row count, or a row that `fresh` lists and that no
// longer matches the old snapshot's row of the same place. Uses up rows of `fresh`.
bool SnapshotsDiffer(CIFTable& fresh, const CIFTable& old);
