// The SMBIOS reader: the firmware's raw SMBIOS table, read once, with its structures looked up by type
// and instance and their strings by number.
//
// The walk over the table is bounded by the bytes really there: it stops at the end-of-table structure
// (type 127), at a structure whose formatted length is under 4 or runs past the table, and at a string
// set without its closing double NUL; structures before the fault stay readable.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/base/types.h"

using SMBIOS_RECTYPE = BYTE;

// One SMBIOS structure inside the table: the formatted area (type, length, handle, fields) and the
// string set behind it. Field reads are bounded by the formatted area and give 0 beyond it.
class SMBIOS_RECORD {
 public:
  SMBIOS_RECORD(const BYTE* data, std::size_t formatted_length, std::size_t total_length)
      : data_(data), formatted_length_(formatted_length), total_length_(total_length) {}

  SMBIOS_RECTYPE Type() const { return data_[0]; }
  BYTE Length() const { return data_[1]; }
  WORD Handle() const { return GetWord(2); }

  // Whether the formatted area holds `size` bytes at `offset`.
  bool Has(std::size_t offset, std::size_t size) const {
    return offset <= formatted_length_ && size <= formatted_length_ - offset;
  }
  BYTE GetByte(std::size_t offset) const { return static_cast<BYTE>(Read(offset, 1)); }
  WORD GetWord(std::size_t offset) const { return static_cast<WORD>(Read(offset, 2)); }
  DWORD GetDword(std::size_t offset) const { return static_cast<DWORD>(Read(offset, 4)); }
  ULONGLONG GetQword(std::size_t offset) const { return Read(offset, 8); }

  // The formatted area, and its size; the whole structure's size with its strings.
  const BYTE* Data() const { return data_; }
  std::size_t FormattedLength() const { return formatted_length_; }
  std::size_t TotalLength() const { return total_length_; }

 private:
  ULONGLONG Read(std::size_t offset, std::size_t size) const {
    if (!Has(offset, size)) return 0;
    ULONGLONG value = 0;
    for (std::size_t i = 0; i < size; ++i)
      value |= static_cast<ULONGLONG>(data_[offset + i]) << (8 * i);
    return value;
  }

  const BYTE* data_;
  std::size_t formatted_length_;
  std::size_t total_length_;
};

class SMBIOS {
 public:
  // Reads the table from the firmware (LoadWindows).
  SMBIOS();
  // Reads a table already in hand: the raw header (8 bytes) and the structures.
  explicit SMBIOS(std::vector<BYTE> raw);
  ~SMBIOS() = default;
  SMBIOS(const SMBIOS&) = delete;
  SMBIOS& operator=(const SMBIOS&) = delete;

  // True when the table was read; a missing or unreadable table leaves the reader invalid.
  bool IsValid() const { return valid_ != 0; }

  // The instance-th structure (0 first) of a type in table order, or null.
  const SMBIOS_RECORD* GetRecordByType(SMBIOS_RECTYPE type, int instance) const;
  int CountRecordsByType(SMBIOS_RECTYPE type) const;

  // The n-th string of a record's string set (1 first); the empty string for 0, for a number beyond the
  // set and for a null record. The text stays inside the table.
  const char* GetString(const SMBIOS_RECORD* record, int n) const;

  // The SMBIOS version of the table (0.0 when invalid).
  BYTE MajorVersion() const;
  BYTE MinorVersion() const;
  // Whether the walk stopped at a malformed structure before the end-of-table structure or the end.
  bool IsTruncated() const { return truncated_; }
  // Every structure in table order.
  const std::vector<SMBIOS_RECORD>& Records() const { return records_; }

 private:
  void LoadWindows();
  void Index();

  int valid_ = 0;
  std::vector<BYTE> buffer_;  // raw header and table
  DWORD size_ = 0;
  std::vector<SMBIOS_RECORD> records_;
  bool truncated_ = false;
};
