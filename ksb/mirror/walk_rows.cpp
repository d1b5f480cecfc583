#include "ksb/mirror/walk_rows.h"

#include <algorithm>
#include <span>

#include "agentx/varbind.h"

WalkRows::WalkRows(const DWORD* entry, std::size_t count, const AgentxWalkList& list) : list_(list) {
  // The cells of the entry, sorted once by index, then column.
  std::vector<std::size_t> cells;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::vector<DWORD>& oid = list[i].oid;
    if (oid.size() > count + 1 && std::equal(entry, entry + count, oid.begin())) cells.push_back(i);
  }
  const auto index_of = [&](std::size_t i) {
    const std::vector<DWORD>& oid = list[i].oid;
    return std::span<const DWORD>(oid.data() + count + 1, oid.size() - count - 1);
  };
  std::sort(cells.begin(), cells.end(), [&](std::size_t a, std::size_t b) {
    const auto ia = index_of(a);
    const auto ib = index_of(b);
    if (std::lexicographical_compare(ia.begin(), ia.end(), ib.begin(), ib.end())) return true;
    if (std::lexicographical_compare(ib.begin(), ib.end(), ia.begin(), ia.end())) return false;
    return list[a].oid[count] < list[b].oid[count];
  });
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const std::size_t i = cells[k];
    const auto index = index_of(i);
    if (k == 0 ||
        !std::equal(index.begin(), index.end(), index_of(cells[k - 1]).begin(), index_of(cells[k - 1]).end()))
      rows_.emplace_back();
    rows_.back().emplace_back(list[i].oid[count], i);
  }
}

const AgentxValue* WalkRows::Cell(DWORD column, std::size_t row) const {
  if (row >= rows_.size()) return nullptr;
  const auto& cells = rows_[row];
  const auto found = std::lower_bound(cells.begin(), cells.end(), std::pair<DWORD, std::size_t>{column, 0});
  return found == cells.end() || found->first != column ? nullptr : &list_[found->second];
}

DWORD ColumnInteger(const WalkRows& rows, DWORD column, std::size_t row, LONG& out) {
  const AgentxValue* cell = rows.Cell(column, row);
  if (cell == nullptr) return kNoSuchRow;
  if (cell->type == kAxInteger || cell->type == kAxCounter32 || cell->type == kAxGauge32 ||
      cell->type == kAxTimeTicks)
    out = cell->integer;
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
