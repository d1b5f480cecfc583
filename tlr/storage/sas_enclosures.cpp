/*
 * Decodes SES pages into fields of a box record and a list of the devices in its bays. The
 * configuration page lists the element types, and that list is the only key to the layout of the
 * status page. Status codes are ranked, reduced to the worst and best per kind, and turned into a
 * status and then a condition. The device page is parsed separately, but its bay index matches the
 * position in the stored bay states. No state is kept between calls.
 */
#include "tlr/storage/sas_enclosures.h"

#include <algorithm>
#include <cstring>

#include "common/records/storage_system.h"

namespace {

namespace box = box_record;

DWORD Be16(const BYTE* p) {
  return (static_cast<DWORD>(p[0]) << 8) | p[1];
}

// The bytes of a page that may be read: its own length (bytes 2 and 3, plus the 4-byte header), the
// bytes returned and the page buffer, whichever is least.
std::size_t PageBytes(const BYTE* page, std::size_t length) {
  // Fewer than four bytes do not even hold the length field. The 0 then fails the callers' own
  // minimum checks. A page that claims 260 bytes of which 100 came back counts as 100.
  if (page == nullptr || length < 4) return 0;
  return std::min({length, static_cast<std::size_t>(Be16(page + 2)) + 4, kSesPageSize});
}

enum ElementType : BYTE { kPowerSupply = 2, kCooling = 3, kTemperature = 4, kArrayDeviceSlot = 23 };

// Rank of each SES status code (1 to 7) per element kind; 0 for codes the roll-ups ignore.
constexpr BYTE kPowerRank[8] = {0, 2, 5, 4, 5, 3, 1, 1};
constexpr BYTE kCoolingRank[8] = {0, 3, 5, 4, 5, 5, 2, 2};
constexpr BYTE kTemperatureRank[8] = {0, 3, 5, 4, 5, 2, 2, 2};

// Starts with worst below best, a combination that remains only if no code was taken. The status
// functions use it to recognise a kind with nothing to report.
struct Ranks {
  BYTE worst = 1;
  BYTE best = 5;
  void Take(const BYTE (&table)[8], BYTE code) {
    if (code == 0 || code > 7) return;
    worst = std::max(worst, table[code]);
    best = std::min(best, table[code]);
  }
};

// Failure is total only if the best rank is 5 as well: codes 2 and 2 give 4, while codes 1 and 2
// give 3. Rank 1 alone gives 1, and no codes at all give 5.
BYTE PowerStatus(const Ranks& r) {
  switch (r.worst) {
    case 5:
      return r.best == 5 ? 4 : 3;
    case 4:
      return 3;
    case 3:
      return 5;
    case 2:
      return 2;
    default:
      return r.best == 5 ? 5 : 1;
  }
}
BYTE TemperatureStatus(const Ranks& r) {
  switch (r.worst) {
    case 5:
      return r.best == 5 ? 4 : 3;
    case 4:
      return 3;
    case 3:
      return 2;
    case 2:
      return 1;
    // The lowest rank in the temperature table is 2, so this is reached only when no code was
    // taken.
    default:
      return 5;
  }
}
// Fans use their own numbering: 3 is total failure and 5 is partial, which is why FanCondition
// exists beside PlainCondition.
BYTE FanStatus(const Ranks& r) {
  switch (r.worst) {
    case 5:
      return r.best == 5 ? 3 : 5;
    case 4:
      return 5;
    case 3:
      return 2;
    case 2:
      return 1;
    default:
      return 4;
  }
}
// Power supply and temperature: status 4 -> 4, 3 -> 3, 1 -> 1, else 2.
BYTE PlainCondition(BYTE status) {
  return status == 4 || status == 3 || status == 1 ? status : 2;
}
BYTE FanCondition(BYTE status) {
  return status == 3 ? 4 : status == 5 ? 3 : status == 1 ? 1 : 2;
}

struct TypeHeader {
  BYTE type;
  BYTE elements;
};

}  // namespace

// Returns false, with the record untouched, when a page is malformed. A missing status page is
// accepted: the statuses then take their no-code values, 5 for power and temperature and 4 for
// fans, and the conditions become 2.
bool SasApplySesStatus(const BYTE* config, std::size_t config_length, const BYTE* status,
                       std::size_t status_length, BYTE* record) {
  const std::size_t config_bytes = PageBytes(config, config_length);
  if (config_bytes < 12) return false;
  // Byte 11 counts the descriptor bytes that follow it. With 36 there, the type headers start at
  // 48, and five of them need 68 bytes.
  const std::size_t headers_at = 12 + static_cast<std::size_t>(config[11]);
  const std::size_t header_count = config[10];
  if (headers_at + 4 * header_count > config_bytes) return false;
  std::vector<TypeHeader> headers;
  for (std::size_t i = 0; i < header_count; ++i)
    headers.push_back({config[headers_at + 4 * i], config[headers_at + 4 * i + 1]});

  Ranks power, cooling, temperature;
  std::array<BYTE, box::kBayStatusRoom> bays{};
  std::size_t bays_written = 0;
  bool bay_type_seen = false;
  BYTE bay_count = record[box::kBayCount];
  const std::size_t status_bytes = PageBytes(status, status_length);
  if (status_bytes != 0) {
    std::size_t at = 8;
    for (const TypeHeader& header : headers) {
      // Each type has an overall descriptor before its elements, so 12 bays take 13 descriptors or
      // 52 bytes. Types that are not evaluated must be stepped over as well, or the later ones
      // would be misread.
      const std::size_t descriptors = 1 + static_cast<std::size_t>(header.elements);
      if (at + 4 * descriptors > status_bytes) return false;
      if (header.type == kArrayDeviceSlot) {
        bay_type_seen = true;
        bay_count = header.elements;
        bays_written = std::min(descriptors, bays.size());
      }
      for (std::size_t j = 0; j < descriptors; ++j, at += 4) {
        const BYTE code = status[at] & 0x0F;
        if (header.type == kPowerSupply) power.Take(kPowerRank, code);
        if (header.type == kCooling) cooling.Take(kCoolingRank, code);
        if (header.type == kTemperature) temperature.Take(kTemperatureRank, code);
        // Position 0 keeps the overall code, so bay n is found at position n.
        if (header.type == kArrayDeviceSlot && j < bays.size()) bays[j] = code;
      }
    }
  }
  record[box::kPowerStatus] = PowerStatus(power);
  record[box::kPowerCondition] = PlainCondition(record[box::kPowerStatus]);
  record[box::kTemperatureStatus] = TemperatureStatus(temperature);
  record[box::kTemperatureCondition] = PlainCondition(record[box::kTemperatureStatus]);
  record[box::kFanStatus] = FanStatus(cooling);
  record[box::kFanCondition] = FanCondition(record[box::kFanStatus]);
  if (bay_type_seen) {
    record[box::kBayCount] = bay_count;
    std::memcpy(record + box::kBayStatus, bays.data(), bays_written);
  }
  return true;
}

// Lists one entry per phy with an attached device, so a drive connected by two phys appears twice
// with the same bay index.
std::vector<SesBayDevice> SasParseSesPage10(const BYTE* page, std::size_t length) {
  std::vector<SesBayDevice> devices;
  const std::size_t end = PageBytes(page, length);
  DWORD k = 0;
  for (std::size_t at = 8; at + 2 <= end;) {
    // The length byte does not count the two bytes up to and including itself.
    const std::size_t descriptor_length = static_cast<std::size_t>(page[at + 1]) + 2;
    const std::size_t descriptor_end = at + descriptor_length;
    if (descriptor_end > end) break;
    const BYTE* descriptor = page + at;
    const bool eip = (descriptor[0] & 0x10) != 0;
    // With the EIP bit set, two more bytes precede the protocol-specific part.
    const std::size_t specific = eip ? 4 : 2;
    // Moved on before the checks, so that a skipped descriptor does not hold up the loop.
    at = descriptor_end;
    if (specific + 4 > descriptor_length) continue;
    const BYTE* ps = descriptor + specific;
    if (ps[1] > 63) continue;  // not a device slot
    // Counted even when the bay turns out empty, which keeps the index in step with the bay
    // states.
    ++k;
    const std::size_t phys = ps[0];
    const std::size_t phys_at = specific + (eip ? 4 : 2);
    for (std::size_t p = 0; p < phys; ++p) {
      // Phy descriptors are 28 bytes each. With EIP they start at 8, so one phy needs a descriptor
      // of 36 bytes.
      const std::size_t offset = phys_at + 28 * p;
      if (offset + 28 > descriptor_length) break;
      const BYTE* phy = descriptor + offset;
      // Bytes 4 to 11 are the attached address; all zero means nothing is connected to this phy.
      if (std::all_of(phy + 4, phy + 12, [](BYTE b) { return b == 0; })) continue;
      SesBayDevice device;
      device.bay_index = k;
      device.slot = ps[3] != 0 ? ps[3] : k;
      device.device_type = phy[0] & 0x70;
      device.target_protocols = phy[3];
      std::copy(phy + 12, phy + 20, device.sas_address.begin());
      devices.push_back(device);
    }
  }
  return devices;
}

// The caller must supply at least 12 readable bytes. Only the prefix counts, so a longer product
// name that begins with a listed one matches too.
bool SasIsArrayModel(const BYTE* product_id) {
  // Compared over their first 9 or 12 characters.
  static constexpr const char* kNine[] = {"QV ARRAY1", "QV ARRAY2", "QV ARRAY3"};
  static constexpr const char* kTwelve[] = {"QV JBOD2U12X", "QV JBOD4U60X"};
  for (const char* id : kNine)
    if (std::memcmp(product_id, id, 9) == 0) return true;
  for (const char* id : kTwelve)
    if (std::memcmp(product_id, id, 12) == 0) return true;
  return false;
}
