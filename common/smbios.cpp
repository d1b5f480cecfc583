#include "common/smbios.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/firmware/firmware.h"

namespace {

constexpr SMBIOS_RECTYPE kEndOfTable = 127;
constexpr std::size_t kStructureHeaderSize = 4;

}  // namespace

SMBIOS::SMBIOS() {
  LoadWindows();
}

SMBIOS::SMBIOS(std::vector<BYTE> raw) : buffer_(std::move(raw)) {
  if (buffer_.size() < kRawSmbiosHeaderSize || buffer_.size() > 0xFFFFFFFFu) {
    buffer_.clear();
    return;
  }
  size_ = static_cast<DWORD>(buffer_.size());
  valid_ = 1;
  Index();
}

void SMBIOS::LoadWindows() {
  UINT needed = GetSystemFirmwareTable(FIRMWARE_TABLE_PROVIDER_RSMB, 0, nullptr, 0);
  if (needed < kRawSmbiosHeaderSize) return;
  try {
    buffer_.resize(needed);
  } catch (const std::bad_alloc&) {
    buffer_.clear();
    return;
  }
  UINT got = GetSystemFirmwareTable(FIRMWARE_TABLE_PROVIDER_RSMB, 0, buffer_.data(), needed);
  // A table that changed size between the calls, or any error, leaves the reader invalid.
  if (got == 0 || got > needed || got < kRawSmbiosHeaderSize) {
    buffer_.clear();
    buffer_.shrink_to_fit();
    size_ = 0;
    return;
  }
  buffer_.resize(got);
  size_ = got;
  valid_ = 1;
  Index();
}

void SMBIOS::Index() {
  // The table is bounded by the header's length and by the bytes that were really returned.
  DWORD declared = 0;
  std::memcpy(&declared, buffer_.data() + kRawSmbiosLengthOffset, sizeof declared);
  std::size_t end = buffer_.size();
  if (declared < end - kRawSmbiosHeaderSize) {
    end = kRawSmbiosHeaderSize + declared;
  }
  std::size_t pos = kRawSmbiosHeaderSize;
  while (pos < end) {
    if (end - pos < kStructureHeaderSize) {
      truncated_ = true;
      break;
    }
    std::size_t formatted = buffer_[pos + 1];
    if (formatted < kStructureHeaderSize || formatted > end - pos) {
      truncated_ = true;
      break;
    }
    // The string set ends at the first double NUL at or after the formatted area.
    std::size_t scan = pos + formatted;
    while (scan + 1 < end && !(buffer_[scan] == 0 && buffer_[scan + 1] == 0))
      ++scan;
    if (scan + 1 >= end) {
      truncated_ = true;
      break;
    }
    std::size_t next = scan + 2;
    records_.emplace_back(buffer_.data() + pos, formatted, next - pos);
    if (buffer_[pos] == kEndOfTable) break;
    pos = next;
  }
}

const SMBIOS_RECORD* SMBIOS::GetRecordByType(SMBIOS_RECTYPE type, int instance) const {
  if (!IsValid() || instance < 0) return nullptr;
  for (const SMBIOS_RECORD& record : records_) {
    if (record.Type() == type && instance-- == 0) return &record;
  }
  return nullptr;
}

int SMBIOS::CountRecordsByType(SMBIOS_RECTYPE type) const {
  if (!IsValid()) return 0;
  int count = 0;
  for (const SMBIOS_RECORD& record : records_) {
    if (record.Type() == type) ++count;
  }
  return count;
}

const char* SMBIOS::GetString(const SMBIOS_RECORD* record, int n) const {
  if (record == nullptr || n <= 0) return "";
  // Every indexed record ends with a double NUL inside the table, so each string is terminated.
  const char* text = reinterpret_cast<const char*>(record->Data()) + record->FormattedLength();
  const char* end = reinterpret_cast<const char*>(record->Data()) + record->TotalLength();
  // A structure without strings has an empty first string and then the closing NUL.
  for (int i = 1; i < n; ++i) {
    if (*text == '\0') return "";
    text += std::strlen(text) + 1;
    if (text >= end) return "";
  }
  return text;
}

BYTE SMBIOS::MajorVersion() const {
  return IsValid() ? buffer_[kRawSmbiosMajorOffset] : 0;
}
BYTE SMBIOS::MinorVersion() const {
  return IsValid() ? buffer_[kRawSmbiosMinorOffset] : 0;
}
