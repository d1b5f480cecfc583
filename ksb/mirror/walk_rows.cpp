/*
 * Turns a walk's flat list into rows without copying its values: the constructor picks the cells
 * under one table entry, sorts them by index and column, and notes where each row starts. Lookups
 * then go by row number and a binary search for the column. The list is held by reference, so it
 * must outlive this object and stay unchanged.
 */
#include "ksb/mirror/walk_rows.h"

#include <algorithm>

#include "agentx/varbind.h"

WalkRows::WalkRows(const DWORD* entry, std::size_t count, const AgentxWalkList& list) : list_(list) {
  // The cells of the entry with their index (the sub-identifiers after the column).
  struct IndexedCell {
    const DWORD* index;
    std::size_t length;
    DWORD column;
    std::size_t position;
  };
  std::vector<IndexedCell> cells;
  cells.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::vector<DWORD>& oid = list[i].oid;
    // At least one arc must follow the column, so that a cell has an index.
    if (oid.size() > count + 1 && std::equal(entry, entry + count, oid.begin()))
      cells.push_back({oid.data() + count + 1, oid.size() - count - 1, oid[count], i});
  }
  const auto compare_index = [](const IndexedCell& a, const IndexedCell& b) {
    return std::lexicographical_compare(a.index, a.index + a.length, b.index, b.index + b.length);
  };
  // Cells equal in index and column are ordered neither way; the stable merge keeps them in walk
  // order, and Cell finds the first.
  const auto before = [&](const IndexedCell& a, const IndexedCell& b) {
    if (compare_index(a, b)) return true;
    if (compare_index(b, a)) return false;
    return a.column < b.column;
  };
  // Sorted by index, then column: a natural merge sort over the runs already in order (one a column
  // for a walk), so a table of C columns costs N log C comparisons, any other order N log N.
  std::vector<std::size_t> runs = {0};
  for (std::size_t k = 1; k < cells.size(); ++k)
    if (!before(cells[k - 1], cells[k])) runs.push_back(k);
  // The end closes the last run. Two columns of two rows give {0, 2, 4}, merged in one pass to {0,
  // 4}; three give {0, 2, 4, 6}, then {0, 4, 6} with the odd run carried over, then {0, 6}. No
  // cells give {0, 0}, which needs no pass.
  runs.push_back(cells.size());
  while (runs.size() > 2) {
    std::vector<std::size_t> merged = {0};
    for (std::size_t r = 0; r + 1 < runs.size(); r += 2) {
      if (r + 2 < runs.size()) {
        std::inplace_merge(cells.begin() + static_cast<std::ptrdiff_t>(runs[r]),
                           cells.begin() + static_cast<std::ptrdiff_t>(runs[r + 1]),
                           cells.begin() + static_cast<std::ptrdiff_t>(runs[r + 2]), before);
        merged.push_back(runs[r + 2]);
      } else {
        merged.push_back(runs[r + 1]);
      }
    }
    runs.swap(merged);
  }
  cells_.reserve(cells.size());
  for (std::size_t k = 0; k < cells.size(); ++k) {
    if (k == 0 || compare_index(cells[k - 1], cells[k])) row_starts_.push_back(cells_.size());
    cells_.emplace_back(cells[k].column, cells[k].position);
  }
  // An end mark, so that the last row has an upper bound like the others.
  if (!cells_.empty()) row_starts_.push_back(cells_.size());
}

const AgentxValue* WalkRows::Cell(DWORD column, std::size_t row) const {
  if (row >= Rows()) return nullptr;
  const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(row_starts_[row]);
  const auto last = cells_.begin() + static_cast<std::ptrdiff_t>(row_starts_[row + 1]);
  const auto found = std::lower_bound(first, last, std::pair<DWORD, std::size_t>{column, 0});
  return found == last || found->first != column ? nullptr : &list_[found->second];
}

// A cell of another type also returns 0 and leaves out as it was, so callers should set a default
// first.
DWORD ColumnInteger(const WalkRows& rows, DWORD column, std::size_t row, LONG& out) {
  const AgentxValue* cell = rows.Cell(column, row);
  if (cell == nullptr) return kNoSuchRow;
  if (IsAgentxIntegerType(cell->type)) out = cell->integer;
  return 0;
}

DWORD ColumnString(const WalkRows& rows, DWORD column, std::size_t row, std::string& out) {
  const AgentxValue* cell = rows.Cell(column, row);
  if (cell == nullptr) return kNoSuchRow;
  if (cell->type == kAxOctetString) out = cell->text;
  return 0;
}

DWORD ColumnBytes(const WalkRows& rows, DWORD column, std::size_t row, std::vector<BYTE>& out) {
  const AgentxValue* cell = rows.Cell(column, row);
  if (cell == nullptr) return kNoSuchRow;
  if (cell->type == kAxOctetString || cell->type == kAxIpAddress) out = cell->bytes;
  return 0;
}
