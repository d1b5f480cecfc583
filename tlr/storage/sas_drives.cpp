/*
 * Turns raw SCSI and CSMI response bytes into the small numeric codes and figures that describe
 * SAS drives, RAID sets and controller ports. The functions keep no state between calls: they read
 * a caller's buffer or code and return a value, though the wear functions also update the SasWear
 * passed to them. Wear data flows from page decoding through SasFinishWear to SasWearStatus. The
 * drive and RAID codes can be chained, so one function's result is another's input.
 */
#include "tlr/storage/sas_drives.h"

#include <algorithm>
#include <cstring>

#include "common/records/record_bytes.h"
#include "platform/devio/csmi.h"

namespace {

DWORD Be16(const BYTE* p) {
  return (static_cast<DWORD>(p[0]) << 8) | p[1];
}
// Be16 returns a DWORD, so the 16-bit shift stays unsigned. Bytes 12 34 56 78 (hex) give
// 0x12345678.
DWORD Be32(const BYTE* p) {
  return (Be16(p) << 16) | Be16(p + 2);
}

}  // namespace

// A last LBA of 1953525167 with 512-byte blocks gives 1863 x 512 + 13 = 953869 MiB. Results too
// large for a DWORD saturate instead of wrapping.
DWORD SasCapacityMib(ULONGLONG last_lba, DWORD block_length) {
  if (block_length == 0) return 0;
  // (LBA + 1) x length >> 20 in parts, so that nothing overflows: whole MiB-blocks of the count, then
  // the rest of the count (below 2^20, times a 32-bit length: below 2^52).
  constexpr ULONGLONG kMax = 0xFFFFFFFFu;
  // Adding 1 to this value would wrap the block count to 0.
  if (last_lba == ~0ULL) return static_cast<DWORD>(kMax);
  const ULONGLONG blocks = last_lba + 1;
  const ULONGLONG high = blocks >> 20;
  // With high held to 32 bits, the product below plus its remainder fits in 64 bits.
  if (high > kMax) return static_cast<DWORD>(kMax);
  const ULONGLONG mib = high * block_length + (((blocks & 0xFFFFF) * block_length) >> 20);
  return mib > kMax ? static_cast<DWORD>(kMax) : static_cast<DWORD>(mib);
}

std::optional<SasCapacity> SasDecodeReadCapacity10(const BYTE* data, std::size_t length) {
  if (length < 8) return std::nullopt;
  return SasCapacity{Be32(data), Be32(data + 4)};
}

std::optional<SasCapacity> SasDecodeReadCapacity16(const BYTE* data, std::size_t length) {
  if (length < 12) return std::nullopt;
  // The high half must be widened before the shift, because shifting a 32-bit value by 32 is
  // undefined.
  return SasCapacity{(static_cast<ULONGLONG>(Be32(data)) << 32) | Be32(data + 4), Be32(data + 8)};
}

// Each class accepts a band around a nominal speed, so 7200 gives 2, 10000 gives 3 and 15000 gives
// 4. A short page or a rate outside the bands gives 1.
BYTE SasRotationClass(const BYTE* data, std::size_t length) {
  if (length < 26 || data[5] < 22) return 1;
  const DWORD rate = Be16(data + 24);
  if (rate >= 6801 && rate <= 7599) return 2;
  if (rate >= 9501 && rate <= 10599) return 3;
  if (rate >= 14251 && rate <= 15799) return 4;
  return 1;
}

BYTE SasExceptionReporting(const BYTE* data, std::size_t length) {
  if (data == nullptr || length < 7) return 1;
  return (data[6] & 0x08) != 0 ? 2 : 3;
}

BYTE SasFailurePrediction(const BYTE* data, std::size_t length) {
  if (data == nullptr || length < 10) return 1;
  // The high nibble of the qualifier selects the code: 0x5D with 0x10 gives 4. The range is 3 to
  // 18, which SasDriveStatus tests as "above 2".
  return data[8] == 0x5D ? static_cast<BYTE>(3 + (data[9] >> 4)) : 2;
}

std::optional<DWORD> SasGrownDefects(const BYTE* data, std::size_t length) {
  if (length < 4) return std::nullopt;
  const DWORD list_length = Be16(data + 2);
  if (list_length == 0) return std::nullopt;
  // The low three bits give the descriptor format, which fixes the entry size at 4 or 8 bytes. A
  // list length of 24 in format 5 therefore means 3 defects. The count comes from the header, so
  // the list itself need not be in the buffer.
  switch (data[1] & 0x07) {
    case 0:
    case 6:
      return list_length / 4;
    case 4:
    case 5:
      return list_length / 8;
    default:
      return 0;
  }
}

std::optional<SasWear> SasDecodeWearPage(const BYTE* data, std::size_t length) {
  if (length < 68 || std::memcmp(data + 64, kSasWearSignature, 4) < 0) return std::nullopt;
  SasWear wear;
  wear.power_on_hours = Be16(data + 18);
  wear.wear_used = Be16(data + 26);
  wear.wear_out_flag = (data[14] & 0x08) != 0 ? 1 : 0;
  SasFinishWear(wear);
  return wear;
}

void SasFinishWear(SasWear& wear) {
  // One out-of-range reading discards both figures, since the estimate below needs the pair.
  if (wear.power_on_hours == 0xFFFF || wear.wear_used > 0x7FFF) {
    wear.power_on_hours = kUnknownFigure;
    wear.wear_used = kUnknownFigure;
    wear.unavailable = 1;
  }
  const auto known = [](DWORD v) { return v != 0 && v != kUnknownFigure; };
  if (known(wear.power_on_hours) && known(wear.wear_used)) {
    // Past 100 % used no hours remain (the formula would go negative).
    const double hours = wear.power_on_hours;
    // Wear is in hundredths of a percent, so 10000 hours at 2500 (25 %) projects a life of 40000
    // hours and leaves 30000. Zero wear never reaches this division.
    const double remaining = hours / (wear.wear_used / 10000.0) - hours;
    wear.remaining_hours = remaining > 0 ? static_cast<DWORD>(remaining) : 0;
  } else {
    wear.remaining_hours = kUnknownFigure;
  }
  SasWearStatus(wear);
}

// Later tests override earlier ones, so their order is the priority: unavailable data wins over
// every wear level. The first test uses whole days, so up to 1367 remaining hours still count as
// 56 days.
BYTE SasWearStatus(SasWear& wear) {
  BYTE status = wear.remaining_hours / 24 <= 56 ? 3 : 2;
  if (wear.power_on_hours == 0 || wear.wear_used == 0) status = 2;
  if (wear.wear_used > 9499) status = 4;
  if (wear.wear_used > 9799) status = 5;
  if (wear.wear_used > 9999 && wear.wear_out_flag != 0) {
    status = 6;
    wear.worn_out = true;
  }
  if (wear.unavailable != 0) status = 1;
  wear.wear_status = status;
  return status;
}

BYTE SasDriveCondition(BYTE status) {
  if (status == 2) return 2;
  if (status == 3 || status == 10 || status == 12) return 3;
  if ((status >= 4 && status <= 9) || status == 11 || status == 13) return 4;
  return 1;
}

// Every code changed here lands in the group that SasDriveCondition reports as 4. Results map to
// themselves, so a second call changes nothing.
BYTE SasMissingStatus(BYTE status) {
  switch (status) {
    case 2:
      return 6;
    case 3:
      return 7;
    case 4:
      return 8;
    case 5:
      return 9;
    case 10:
      return 11;
    case 12:
      return 13;
    default:
      return status;
  }
}

BYTE SasDriveStatus(BYTE status, bool model_empty, DWORD capacity_mib, BYTE prediction, BYTE slot_state) {
  if (model_empty) {
    status = 4;
  } else if (capacity_mib == 0) {
    status = 5;
  }
  // A prediction replaces just the codes 1 and 2, so an empty model or zero capacity keeps its own
  // code.
  if ((status == 1 || status == 2) && prediction > 2) status = 3;
  if (status != 5 && slot_state == 3) status = 12;
  return status;
}

// The head size already covers one drive entry, hence m - 1. Clamping to at least 1 keeps the
// unsigned subtraction from wrapping at zero.
std::size_t SasRaidConfigSize(DWORD max_drives) {
  const std::size_t m = std::clamp<DWORD>(max_drives, 1, kSasMaxRaidDrives);
  return (m - 1) * csmi::raid_config::kDriveSize + csmi::raid_config::kHeadSize;
}

std::size_t SasRaidDriveEntries(const BYTE* buffer, std::size_t buffer_size, std::size_t returned) {
  namespace rc = csmi::raid_config;
  const std::size_t limit = std::min(buffer_size, returned);
  if (limit < rc::kDrives) return 0;
  const std::size_t fit = (limit - rc::kDrives) / rc::kDriveSize;
  // The count byte comes from the response, so it is capped by the entries that fit completely in
  // the bytes returned.
  return std::min<std::size_t>(buffer[rc::kDriveCount], fit);
}

BYTE SasRaidLevel(BYTE type) {
  switch (type) {
    case 1:
      return 2;
    case 2:
      return 3;
    case 3:
      return 4;
    case 4:
      return 5;
    case 5:
      return 6;
    case 8:
      return 7;
    default:
      return 1;
  }
}

BYTE SasRaidSetStatus(BYTE csmi_status) {
  return csmi_status <= 4 ? static_cast<BYTE>(csmi_status + 2) : 1;
}

// Takes the result of SasRaidSetStatus, not the raw CSMI code: raw 3 becomes status 5 and then
// state 4.
BYTE SasRaidSetState(BYTE status) {
  if (status == 5 || status == 6) return 4;
  if (status == 3 || status == 4) return 3;
  return status == 2 ? 2 : 1;
}

BYTE SasRaidDriveStatus(BYTE csmi_drive_status) {
  switch (csmi_drive_status) {
    case 0:
    case 1:
      return 2;
    case 2:
      return 5;
    case 3:
      return 3;
    default:
      return 1;
  }
}

BYTE SasRaidDriveConfiguration(BYTE csmi_usage) {
  return csmi_usage == 1 ? 2 : csmi_usage == 2 ? 3 : 4;
}

// Phys are grouped in fours, so phys 0 to 3 take the first name and higher ones the second.
const char* SasPortName(BYTE model, BYTE phy) {
  const bool first = phy / 4 == 0;
  switch (model) {
    case 3:
      return first ? "2I" : "1I";
    case 4:
    case 6:
      return first ? "1I" : "??";
    case 5:
      return first ? "2I" : "1E";
    case 7:
      return first ? "1E" : "2E";
    case 8:
      return first ? "2E" : "1E";
    default:
      return "??";
  }
}

bool SasIsInternalPort(BYTE model, BYTE phy) {
  switch (model) {
    case 3:
    case 4:
    case 6:
    case 9:
    case 11:
    case 12:
      return true;
    case 5:
      return phy < 4;
    case 13:
      return phy / 4 == 1;
    default:
      return false;
  }
}

void SasSerialFromVpd(const BYTE* data, std::size_t length, char* serial, std::size_t capacity) {
  if (capacity == 0) return;
  std::size_t written = 0;
  if (length >= 4) {
    const std::size_t end =
        std::min<std::size_t>({length, 4 + static_cast<std::size_t>(Be16(data + 2)), 255});
    // The bound leaves room for the terminator, so a long serial is truncated. Spaces are dropped
    // everywhere, not just at the ends: "AB 12" becomes "AB12".
    for (std::size_t i = 4; i < end && written + 1 < capacity; ++i) {
      if (data[i] == 0) break;
      if (data[i] != ' ') serial[written++] = static_cast<char>(data[i]);
    }
  }
  serial[written] = '\0';
}
