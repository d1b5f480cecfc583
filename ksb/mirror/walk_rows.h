// A walked table by rows: the distinct row indexes of the walk in index order, each column's cell
// found by its index, so a column the processor lacks or a sparse one leaves only its own cells
// empty. The index is built once per walk: the walk's cells come column by column, each column in
// index order, so the sort merges those runs (linear in the cells for a fixed column count).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "ksb/mirror/agentx_requests.h"

// Row extraction results.
constexpr DWORD kNoSuchRow = 232;

class WalkRows {
 public:
  // `entry` (count sub-identifiers below 1.3.6.1.4) is the table's entry OID.
  WalkRows(const DWORD* entry, std::size_t count, const AgentxWalkList& list);

  std::size_t Rows() const { return row_starts_.empty() ? 0 : row_starts_.size() - 1; }
  // The cell of `column` in `row`, or null.
  const AgentxValue* Cell(DWORD column, std::size_t row) const;

 private:
  const AgentxWalkList& list_;
  // The cells as (column, list position), row by row in index order, each row's by column; row r
  // holds cells_[row_starts_[r]] up to cells_[row_starts_[r + 1]].
  std::vector<std::pair<DWORD, std::size_t>> cells_;
  std::vector<std::size_t> row_starts_;
};

// The cell of `column` in `row` into `out` when its type fits (integers: 2, 65, 66, 67; text: 4;
// bytes: 4 and 64); 0 when the row has that cell, else kNoSuchRow (out unchanged).
DWORD ColumnInteger(const WalkRows& rows, DWORD column, std::size_t row, LONG& out);
DWORD ColumnString(const WalkRows& rows, DWORD column, std::size_t row, std::string& out);
DWORD ColumnBytes(const WalkRows& rows, DWORD column, std::size_t row, std::vector<BYTE>& out);
