#include "ksb/mirror/walk_rows.h"

#include <algorithm>

#include "agentx/varbind.h"

WalkRows::WalkRows(const DWORD* entry, std::size_t count, const AgentxWalkList& list) : list_(list) {
  std::map<std::vector<DWORD>, std::vector<std::pair<DWORD, std::size_t>>> by_index;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::vector<DWORD>& oid = list[i].oid;
    if (oid.size() <= count + 1 || !std::equal(entry, entry + count, oid.begin())) continue;
    std::vector<DWORD> index(oid.begin() + static_cast<std::ptrdiff_t>(count + 1), oid.end());
    by_index[std::move(index)].emplace_back(oid[count], i);
  }
  for (auto& [index, cells] : by_index) {
    const std::size_t row = rows_.size();
    rows_.push_back(index);
    for (const auto& [column, position] : cells)
      cells_.emplace(std::pair{column, row}, position);
  }
}

const AgentxValue* WalkRows::Cell(DWORD column, std::size_t row) const {
  const auto found = cells_.find({column, row});
  return found == cells_.end() ? nullptr : &list_[found->second];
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
