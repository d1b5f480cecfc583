// Builders for the mirrors' descriptor tables: record fields fed by a table column or by a scalar
// object, and the objects' names under the enterprise root.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "ksb/mirror/mirror_engine.h"
#include "tornel_config.h"

// tornel.ids... as sub-identifiers below 1.3.6.1.4 (a static array, so descriptors can point at it).
template <DWORD... kIds>
inline constexpr DWORD kTornel[] = {1, TORNEL_ENTERPRISE, kIds...};

// A field fed by a table column: an integer of `width` bytes (1, 2 or 4), or a text field.
constexpr RecordField IntegerColumn(std::size_t offset, std::size_t width, DWORD column,
                                    IntegerConversion conversion = IntegerConversion::kNone) {
  return {offset, width, FieldKind::kInteger, {}, column, conversion};
}
constexpr RecordField U8Column(std::size_t offset, DWORD column,
                               IntegerConversion conversion = IntegerConversion::kNone) {
  return IntegerColumn(offset, 1, column, conversion);
}
constexpr RecordField U16Column(std::size_t offset, DWORD column) {
  return IntegerColumn(offset, 2, column);
}
constexpr RecordField U32Column(std::size_t offset, DWORD column,
                                IntegerConversion conversion = IntegerConversion::kNone) {
  return IntegerColumn(offset, 4, column, conversion);
}
constexpr RecordField TextColumn(std::size_t offset, std::size_t width, DWORD column) {
  return {offset, width, FieldKind::kText, {}, column};
}
// Octets of a column: at most `width` of them; exactly `width`, only when the value has that many; or
// a 32-bit count at `offset` followed by at most `capacity` octets.
constexpr RecordField BytesColumn(std::size_t offset, std::size_t width, DWORD column) {
  return {offset, width, FieldKind::kBytes, {}, column};
}
constexpr RecordField AtLeastBytesColumn(std::size_t offset, std::size_t width, DWORD column) {
  return {offset, width, FieldKind::kAtLeastBytes, {}, column};
}
constexpr RecordField CountedBytesColumn(std::size_t offset, std::size_t capacity, DWORD column) {
  return {offset, 4 + capacity, FieldKind::kCountedBytes, {}, column};
}

// Runs of regular columns: `kCount` columns from `first` on, column c at offset(c); integers of
// `width` bytes, or texts of `width` bytes.
template <std::size_t kCount>
constexpr std::array<RecordField, kCount> IntegerColumns(DWORD first, std::size_t width,
                                                         std::size_t (*offset)(unsigned)) {
  std::array<RecordField, kCount> fields{};
  for (std::size_t i = 0; i < kCount; ++i)
    fields[i] = IntegerColumn(offset(first + static_cast<DWORD>(i)), width, first + static_cast<DWORD>(i));
  return fields;
}
template <std::size_t kCount>
constexpr std::array<RecordField, kCount> TextColumns(DWORD first, std::size_t width,
                                                      std::size_t (*offset)(unsigned)) {
  std::array<RecordField, kCount> fields{};
  for (std::size_t i = 0; i < kCount; ++i)
    fields[i] = TextColumn(offset(first + static_cast<DWORD>(i)), width, first + static_cast<DWORD>(i));
  return fields;
}
// The fields of several runs, in order.
template <std::size_t... kSizes>
constexpr std::array<RecordField, (kSizes + ...)> Fields(const std::array<RecordField, kSizes>&... runs) {
  std::array<RecordField, (kSizes + ...)> fields{};
  auto at = fields.begin();
  ((at = std::copy(runs.begin(), runs.end(), at)), ...);
  return fields;
}

// A field fed by a scalar object (its instance .0 is asked for).
constexpr RecordField U8Object(std::size_t offset, std::span<const DWORD> object) {
  return {offset, 1, FieldKind::kInteger, object};
}
constexpr RecordField U32Object(std::size_t offset, std::span<const DWORD> object) {
  return {offset, 4, FieldKind::kInteger, object};
}
constexpr RecordField TextObject(std::size_t offset, std::size_t width, std::span<const DWORD> object) {
  return {offset, width, FieldKind::kText, object};
}
constexpr RecordField BytesObject(std::size_t offset, std::size_t width, std::span<const DWORD> object) {
  return {offset, width, FieldKind::kBytes, object};
}
