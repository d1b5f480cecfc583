// For tests: rows of column cases built from (column, offset) lists: numbers of one byte, a half-word
// or a word that tell their column apart, and texts that fill their field or end at a NUL.
#pragma once

#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "agents/framework/testing/column_cases.h"

namespace column_testing {

// One case per column: the byte `column` at the offset or, with `words`, the word 0x01020300 + column.
inline void AddNumbers(std::vector<ColumnCase>* cases, BYTE type,
                       std::initializer_list<std::pair<UINT, std::size_t>> columns, bool words = false) {
  for (const auto& [column, offset] : columns) {
    const ULONG value = words ? 0x01020300u + column : column;
    cases->push_back(
        {column, {{offset, words ? Le32(value) : std::vector<BYTE>{static_cast<BYTE>(value)}}}, type, value});
  }
}
inline void AddWords(std::vector<ColumnCase>* cases, BYTE type,
                     std::initializer_list<std::pair<UINT, std::size_t>> columns) {
  AddNumbers(cases, type, columns, true);
}
// The half-word 0x0300 + column at the offset.
inline void AddHalves(std::vector<ColumnCase>* cases, BYTE type,
                      std::initializer_list<std::pair<UINT, std::size_t>> columns) {
  for (const auto& [column, offset] : columns) {
    const ULONG value = 0x0300u + column;
    cases->push_back({column, {{offset, Le16(static_cast<WORD>(value))}}, type, value});
  }
}

// A text filling its field answers the field and never the byte after it; a short one up to its NUL.
inline void AddTexts(std::vector<ColumnCase>* cases,
                     std::initializer_list<std::tuple<UINT, std::size_t, std::size_t>> texts) {
  for (const auto& [column, offset, width] : texts) {
    const std::string field(width, static_cast<char>('a' + column % 26));
    cases->push_back({column, {{offset, Bytes(field)}, {offset + width, {'!'}}}, ASN_OCTETSTRING, field});
    cases->push_back(
        {column, {{offset, Bytes(std::string("ab\0cd", 5))}}, ASN_OCTETSTRING, std::string("ab")});
  }
}

// `count` letters from `first`, round the alphabet.
inline std::string Letters(std::size_t count, char first) {
  std::string run(count, 0);
  for (std::size_t i = 0; i < count; ++i)
    run[i] = static_cast<char>(first + i % 26);
  return run;
}

}  // namespace column_testing
