/*
 * Sends fixed-size command packets through one function pointer and translates the raw replies
 * into byte records for adapters, physical drives and logical drives. StorelibLoad fills the
 * shared g_lib with the entry and the controller ids; the getters turn a controller index into an
 * id and issue their commands through Send. StorelibGetHbaRecords loads on demand, but
 * StorelibGetDrives and StorelibGetLogicalDrives only read g_lib, so without an earlier load they
 * find no controller. Logical drives come last, because they need a map from device ids to the
 * numbers already given to physical drives.
 */
#include "tlr/storage/storelib.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/regkey.h"
#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/loader/loader.h"
#include "tlr/storage/sas_drives.h"

namespace {

// The process-wide library state.
struct Library {
  // Null while a test entry is in use, so Unload passes nothing to FreeLibrary then.
  HMODULE module = nullptr;
  // Takes the place of a non-null module for a test entry, so that Loaded and the free count work
  // alike in both cases.
  bool fake_loaded = false;
  StorelibEntry entry = nullptr;
  std::array<DWORD, kStorelibMaxControllers> ids{};
  // Set last in StorelibLoad, once the ids are stored. It stays 0 after a failed load, which makes
  // the index loops of the getters run no pass.
  DWORD count = 0;
};
Library g_lib;
// Not touched by StorelibResetForTesting, so a test entry stays chosen across a reset.
StorelibEntry g_test_entry = nullptr;
StorelibLoadCounts g_counts;
// Kept outside Library so that a reset does not clear it: the exit handler remains registered for
// the life of the process.
bool g_unload_registered = false;

// Goes by the module, not the entry. A library without the export therefore counts as loaded, and
// later StorelibLoad calls return 0 with a count of 0.
bool Loaded() {
  return g_lib.module != nullptr || g_lib.fake_loaded;
}

// A repeated call does nothing, because the two load marks are cleared. The free must be counted
// before that clearing, while they still tell whether something was loaded.
void Unload() {
  if (g_lib.module != nullptr) FreeLibrary(g_lib.module);
  if (g_lib.module != nullptr || g_lib.fake_loaded) ++g_counts.frees;
  g_lib.module = nullptr;
  g_lib.fake_loaded = false;
  g_lib.entry = nullptr;
}

void StorelibUnload() {
  Unload();
}

// Built byte by byte, so the address needs no alignment.
DWORD Le16(const BYTE* p) {
  return static_cast<DWORD>(p[0] | (p[1] << 8));
}
// memcpy allows an unaligned address, but the bytes are taken in host order, so the result relies
// on a little-endian machine. Le64, Put32 and PutPointer do the same.
DWORD Le32(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}
ULONGLONG Le64(const BYTE* p) {
  ULONGLONG v;
  std::memcpy(&v, p, 8);
  return v;
}
void Put32(BYTE* p, DWORD v) {
  std::memcpy(p, &v, 4);
}
// Keeps the low 16 bits only: 0x12345 would be stored as 0x2345.
void Put16(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
// Widened to 64 bits first, so the field is eight bytes in a 32-bit build too. Only the address is
// stored; the buffer must live until the command that uses it returns.
void PutPointer(BYTE* p, const void* pointer) {
  const std::uint64_t address = reinterpret_cast<std::uintptr_t>(pointer);
  std::memcpy(p, &address, 8);
}

// blocks x block size >> 20 without overflow, held at 0xFFFFFFFF.
DWORD CapacityMib(ULONGLONG blocks, DWORD block_size) {
  // The blocks are split at bit 20: the upper part times the block size is already in MiB, and the
  // lower part is multiplied before its shift. For 2^31 blocks of 512 bytes this is 2048 x 512 + 0
  // = 1048576. Callers take the block size from a 16-bit field, which keeps the first product
  // below 2^60. Fractions are dropped.
  const ULONGLONG mib = (blocks >> 20) * block_size + (((blocks & 0xFFFFF) * block_size) >> 20);
  return mib > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(mib);
}

// Copies at most `source_length` characters of a reply text (up to a NUL) into a record field of
// `capacity` bytes, terminated.
void CopyText(BYTE* field, std::size_t capacity, const BYTE* source, std::size_t source_length) {
  // `capacity` must be at least 1, since 0 - 1 would wrap to a huge limit. Longer text is cut, and
  // field bytes after the NUL keep what they held, which is zero in a fresh record.
  const std::size_t n = std::min(strnlen(reinterpret_cast<const char*>(source), source_length), capacity - 1);
  std::memcpy(field, source, n);
  field[n] = 0;
}

// Sends one command; `data` of `size` bytes is the packet's buffer.
int Send(BYTE type, BYTE command, DWORD controller, DWORD device, BYTE target, void* data, DWORD size,
         BYTE flag = 0) {
  // Covers both the time before a load and a library without the export: commands fail here and no
  // call is made.
  if (g_lib.entry == nullptr) return static_cast<int>(ERROR_NOT_FOUND);
  // Zero-filled, so bytes 3 and 11 to 27, which are not written below, go out as 0.
  std::array<BYTE, kStorelibPacketSize> packet{};
  packet[0] = type;
  packet[1] = command;
  packet[2] = flag;
  Put32(&packet[4], controller);
  Put16(&packet[8], device);
  packet[10] = target;
  Put32(&packet[28], size);
  // The reply is written through this address, so callers read it from the same buffer they passed
  // as `data`. The field ends exactly at byte 40.
  PutPointer(&packet[32], data);
  return g_lib.entry(packet.data());
}

// The 0 for an index past the count is no error mark, because StorelibLoad does not exclude an id
// of 0. Callers bound the index themselves.
DWORD ControllerId(DWORD index) {
  return index < g_lib.count ? g_lib.ids[index] : 0;
}

// The serial-number and enclosure-names commands: a 36-byte block pointing at the reply.
int SendBlock(DWORD controller, DWORD reply_size, DWORD code, BYTE* reply) {
  // Two levels of address: the packet points at this block and the block points at `reply`, which
  // must have room for `reply_size` bytes. Callers hold back controller ids above 0xFFFFFF.
  std::array<BYTE, 36> block{};
  Put32(&block[0], reply_size);
  Put32(&block[4], code);
  block[12] = 2;
  PutPointer(&block[28], reply);
  return Send(6, 3, controller, 0, 0, block.data(), static_cast<DWORD>(block.size()));
}

// LOG SENSE of `page` (32 bytes) to a drive; true with the data on success.
bool LogSense(DWORD controller, DWORD device, BYTE page, std::array<BYTE, 32>* data) {
  std::array<BYTE, 96> block{};
  Put16(&block[0], device);
  block[2] = 1;
  block[3] = 0;
  block[4] = 2;
  Put32(&block[8], 10);
  // Must follow the Put32 above, which writes bytes 8 to 11 and would clear this one.
  block[11] = 10;
  // The SCSI command block starts here with the LOG SENSE opcode, so its byte n is block[12 + n].
  block[12] = 0x4D;
  // Byte 2 of the command: the page in the low six bits, and 0x40 asking for current cumulative
  // values. Page 0x36 becomes 0x76.
  block[14] = static_cast<BYTE>(0x40 + page);
  block[20] = 32;  // allocation length (bytes 7 and 8 of the CDB)
  Put32(&block[60], 32);
  if (Send(6, 0, controller, device, 0, block.data(), static_cast<DWORD>(block.size())) != 0) return false;
  // The page data follows the 64 leading bytes of the same block. On failure `*data` is left as
  // the caller had it.
  std::memcpy(data->data(), &block[64], 32);
  return true;
}

constexpr DWORD kInfoSize = 2376;
// Component entries run from here to the end of the controller information: (2376 - 184) / 72
// leaves room for 30 whole entries.
constexpr DWORD kComponentsAt = 184;
constexpr DWORD kComponentSize = 72;
// StorelibGetDrives tests bit 0x800 of this word before it records a temperature.
constexpr DWORD kTemperatureWordAt = 1516;

// The slot text of the PCI device at bus/device/function from the device enumeration.
void FindSlot(DWORD bus, DWORD device, DWORD function, BYTE* location, std::size_t capacity) {
  char wanted[48];
  // The numbers are decimal, as in the location text: bus 0x41, device 0, function 0 gives
  // "(65,0,0)". The parentheses keep bus 5 from matching inside 65.
  std::snprintf(wanted, sizeof wanted, "(%u,%u,%u)", bus, device, function);
  const std::u16string root = u"System\\CurrentControlSet\\Enum\\PCI";
  RegKeyEnum devices(HKEY_LOCAL_MACHINE, root, KEY_READ);
  std::u16string device_name;
  while (devices.GetNext(device_name)) {
    RegKeyEnum instances(HKEY_LOCAL_MACHINE, root + u"\\" + device_name, KEY_READ);
    std::u16string instance;
    while (instances.GetNext(instance)) {
      RegKey key(HKEY_LOCAL_MACHINE, root + u"\\" + device_name + u"\\" + instance, KEY_READ);
      std::u16string text;
      // An instance without a readable location text cannot be matched, so the walk goes on.
      if (!key.GetValue(u"LocationInformation", text)) continue;
      std::string lower = winhost::WideToAnsi(text);
      // The cast to unsigned char is needed because tolower is undefined for negative values,
      // which non-ASCII bytes give where char is signed.
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
      if (lower.find(wanted) == std::string::npos) continue;
      DWORD ui_number = 0;
      char slot[32];
      // Only the low byte counts as the slot: 0x103 gives "Slot 3". A matching device without the
      // value is taken as embedded.
      if (key.GetValue(u"UINumber", ui_number))
        std::snprintf(slot, sizeof slot, "Slot %u", ui_number & 0xFF);
      else
        std::snprintf(slot, sizeof slot, "Embedded Slot");
      // The walk continues after a match, so the last matching instance decides. With no match the
      // field keeps its zeros.
      CopyText(location, capacity, reinterpret_cast<const BYTE*>(slot), sizeof slot);
    }
  }
}

}  // namespace

// The order is fixed: the entry must be in place before Send can initialise, and the ids are taken
// only from a successful reply.
DWORD StorelibLoad() {
  if (Loaded()) return 0;
  // Cleared first, so that no early return leaves the controllers of an earlier load visible.
  g_lib.count = 0;
  if (!g_unload_registered) {
    g_unload_registered = true;
    std::atexit(StorelibUnload);
  }
  // Counted ahead of the attempt and taken back when LoadLibraryW fails, so that each counted load
  // can be matched by one free.
  ++g_counts.loads;
  if (g_test_entry != nullptr) {
    g_lib.fake_loaded = true;
    g_lib.entry = g_test_entry;
  } else {
    g_lib.module = LoadLibraryW(winhost::AnsiToWide(kStorelibLibrary).c_str());
    if (g_lib.module == nullptr) {
      --g_counts.loads;
      return ERROR_NOT_FOUND;
    }
    g_lib.entry = reinterpret_cast<StorelibEntry>(GetProcAddress(g_lib.module, kStorelibExport));
    if (g_lib.entry == nullptr) return 0;  // loaded, with no controller
  }
  // Request and reply share this buffer. The reply has a 16-bit count at byte 0 and 32-bit ids
  // from byte 4, and 4 + 64 x 4 = 260 is why the count is held to kStorelibMaxControllers.
  std::array<BYTE, 260> init{};
  init[2] = 1;
  const int status = Send(0, 0, 0, 0, 0, init.data(), static_cast<DWORD>(init.size()), 1);
  const DWORD reported = std::min<DWORD>(Le16(&init[0]), kStorelibMaxControllers);
  // Success with no controller is also treated as a failure, reported as ERROR_NOT_FOUND.
  if (status != 0 || reported == 0) {
    Unload();
    return status != 0 ? static_cast<DWORD>(status) : ERROR_NOT_FOUND;
  }
  for (DWORD i = 0; i < reported; ++i)
    g_lib.ids[i] = Le32(&init[4 + 4 * i]);
  g_lib.count = reported;
  return 0;
}

// Does not load anything itself: 0 until a StorelibLoad has found controllers.
DWORD StorelibControllerCount() {
  return g_lib.count;
}

// A controller whose information command fails is left out and the pass goes on, so a nonzero
// return can come with usable records. A later failure replaces an earlier status.
DWORD StorelibGetHbaRecords(std::vector<SasHbaBytes>* records) {
  namespace r = sas_hba_record;
  records->clear();
  if (const DWORD status = StorelibLoad(); status != 0) return status;
  DWORD last = 0;
  std::vector<BYTE> info(kInfoSize);
  for (DWORD index = 0; index < g_lib.count; ++index) {
    const DWORD controller = ControllerId(index);
    SasHbaBytes record{};
    // The buffer is shared by the controllers; clearing it keeps bytes of the previous one from
    // showing through a short reply.
    std::fill(info.begin(), info.end(), 0);
    if (const int status = Send(1, 0, controller, 0, 0, info.data(), kInfoSize); status != 0) {
      last = static_cast<DWORD>(status);
      continue;
    }
    record[r::kModel] = 14;
    std::array<BYTE, 32> serial{};
    // Refused without sending the command. The record is still added, with an empty serial number.
    if (controller > 0xFFFFFF) {
      last = kStorelibBadController;
    } else if (SendBlock(controller, 32, 0x010E0301u, serial.data()) == 0) {
      if (strnlen(reinterpret_cast<const char*>(&serial[2]), 30) <= 79)
        CopyText(&record[r::kSerial], r::kSerialSize, &serial[2], 30);
    }
    // When this command or the PCI one fails, the fields keep their defaults and the returned
    // status does not change.
    std::array<BYTE, 2070> state{};
    BYTE status_a = 2;
    BYTE condition = 2;
    if (Send(1, 20, controller, 0, 0, state.data(), static_cast<DWORD>(state.size())) == 0) {
      if (Le16(&state[2064]) != 0 && (Le16(&state[2066]) & 0x7) != 0) status_a = 3;
      if (Le16(&state[4]) != 0 || Le16(&state[10]) != 0) condition = 3;
      // Tested after the line above so that 4 wins over 3 when both kinds of count are nonzero.
      if (Le16(&state[2]) != 0 || Le16(&state[12]) != 0) condition = 4;
    }
    record[r::kStatusA] = status_a;
    record[r::kCondition] = condition;
    CopyText(&record[r::kFirmware], r::kFirmwareSize, &info[1600], 16);
    // The reported count is held to the 30 entries that fit the buffer.
    const DWORD components = std::min<DWORD>(Le32(&info[180]), (kInfoSize - kComponentsAt) / kComponentSize);
    for (DWORD i = 0; i < components; ++i) {
      const BYTE* component = &info[kComponentsAt + i * kComponentSize];
      // One byte more than the name, which may fill its eight bytes without a NUL.
      char name[9] = {};
      std::memcpy(name, component, 8);
      if (strcasecmp(name, "BIOS") == 0) CopyText(&record[r::kBios], r::kBiosSize, component + 8, 16);
    }
    // Condition 4 becomes 3, 2 stays 2, and 3 becomes 1.
    record[r::kStatusB] = condition == 4 ? 3 : condition == 2 ? 2 : 1;
    std::array<BYTE, 112> pci{};
    if (Send(1, 11, controller, 0, 0, pci.data(), static_cast<DWORD>(pci.size())) == 0) {
      char text[32];
      // Hexadecimal here, as in "0000:41:00.0", while FindSlot prints the same three bytes in
      // decimal.
      std::snprintf(text, sizeof text, "0000:%.2X:%.2X.%.1X", pci[0], pci[4], pci[5]);
      CopyText(&record[r::kPciLocation], r::kPciLocationSize, reinterpret_cast<const BYTE*>(text),
               sizeof text);
      FindSlot(pci[0], pci[4], pci[5], &record[r::kLocation], r::kLocationSize);
    }
    records->push_back(record);
  }
  return last;
}

// The tests run from weakest to strongest and each overrides the one before: one error and one
// predictive failure give 3, and a failure byte gives 4 whatever the counts.
BYTE StorelibDriveStatus(DWORD error_count_1, DWORD error_count_2, DWORD predictive_failures, BYTE failure) {
  BYTE status = 2;
  if (error_count_1 != 0 || error_count_2 != 0) status = 5;
  if (predictive_failures != 0) status = 3;
  if (failure != 0) status = 4;
  return status;
}

BYTE StorelibDriveCondition(BYTE status) {
  // A failed drive (4) is as bad as one with error counts (5).
  switch (status) {
    case 2:
      return 2;
    case 3:
      return 3;
    case 4:
    case 5:
      return 4;
    default:
      return 2;
  }
}

// Appends without clearing, so a caller can gather several controllers. Both vectors grow
// together: device_ids[i] belongs to records[i]. If a drive's information command fails, the pass
// ends there and the drives already appended stay.
DWORD StorelibGetDrives(std::vector<SasPhyDrvBytes>* records, std::vector<DWORD>* device_ids,
                        DWORD controller_index) {
  namespace r = sas_phy_drv_record;
  // Also the answer when nothing is loaded, as the count is then 0.
  if (controller_index >= g_lib.count) return ERROR_NOT_FOUND;
  const DWORD controller = ControllerId(controller_index);
  std::vector<BYTE> list(6152);
  if (const int status = Send(1, 4, controller, 0, 0, list.data(), static_cast<DWORD>(list.size()));
      status != 0)
    return static_cast<DWORD>(status);
  // Entries of 24 bytes follow an 8-byte header, so at most 256 are read.
  const DWORD count = std::min<DWORD>(Le32(&list[4]), (6152 - 8) / 24);
  // What the drive records look up: configurations, enclosures and their names, the controller info.
  std::vector<BYTE> configs(10804);
  // A lookup that fails gets a count of 0; the drives are then still reported, without what it
  // would have added.
  const bool have_configs = Send(1, 21, controller, 0, 0, configs.data(), 10804) == 0;
  const DWORD config_count = have_configs ? std::min<DWORD>(Le32(&configs[0]), (10804 - 4) / 36) : 0;
  std::vector<BYTE> enclosures(4616);
  const bool have_enclosures = Send(1, 5, controller, 0, 0, enclosures.data(), 4616) == 0;
  const DWORD enclosure_count = have_enclosures ? std::min<DWORD>(Le32(&enclosures[0]), (4616 - 8) / 144) : 0;
  std::array<BYTE, 168> names{};
  const bool have_names =
      controller <= 0xFFFFFF && SendBlock(controller, 168, 0x07030000u, names.data()) == 0;
  const DWORD name_count = have_names ? std::min<DWORD>(Le32(&names[0]), (168 - 8) / 20) : 0;
  std::vector<BYTE> info(kInfoSize);
  const bool have_info = Send(1, 0, controller, 0, 0, info.data(), kInfoSize) == 0;

  for (DWORD position = 0; position < count; ++position) {
    const BYTE* entry = &list[8 + position * 24];
    // Skipped entries still use up a position. If the first is skipped, the next drive is recorded
    // as number 2, so numbers can have gaps.
    if (entry[6] != 0) continue;
    const DWORD device = Le16(entry);
    std::array<BYTE, 512> drive{};
    if (const int status = Send(2, 0, controller, device, 0, drive.data(), 512); status != 0)
      return static_cast<DWORD>(status);
    SasPhyDrvBytes record{};
    Put32(&record[r::kController], controller_index);
    Put32(&record[r::kDrive], position + 1);
    record[r::kConfiguration] = 2;
    for (DWORD i = 0; i < config_count; ++i) {
      const BYTE* config = &configs[4 + i * 36];
      if (Le16(config) != device) continue;
      record[r::kConfiguration] = 4;
      CopyText(&record[r::kDiskName], r::kDiskNameSize, config + 16, 12);
      break;
    }
    CopyText(&record[r::kModel], r::kModelSize, &drive[20], 16);
    CopyText(&record[r::kFirmware], r::kFirmwareSize, &drive[36], 4);
    const DWORD block_size = Le16(&drive[404]);
    Put32(&record[r::kCapacityMib], CapacityMib(Le64(&drive[232]), block_size));
    const BYTE status =
        StorelibDriveStatus(Le32(&drive[168]), Le32(&drive[172]), Le32(&drive[176]), drive[358]);
    record[r::kStatus] = status;
    record[r::kCondition] = StorelibDriveCondition(status);
    CopyText(&record[r::kSerial], r::kSerialSize, &drive[40], 32);
    record[r::kRotation] = 1;
    // Only the top four bits matter: 0x2000 gives 2. Kinds other than 2 and 3 are recorded as 1.
    const DWORD interface_kind = Le16(&drive[188]) >> 12;
    record[r::kDriveType] = interface_kind == 2 ? 2 : interface_kind == 3 ? 3 : 1;
    record[r::kSolidState] = drive[370] == 1 ? 3 : drive[370] == 0 ? 2 : 1;
    record[r::kAttachment] = 2;
    const DWORD enclosure_id = Le16(entry + 2);
    record[r::kPlacement] = (enclosure_id == 255 || enclosure_id == 0xFFFF) ? 3 : 2;
    for (DWORD i = 0; i < enclosure_count; ++i) {
      const BYTE* enclosure = &enclosures[8 + i * 144];
      if (Le16(enclosure) != enclosure_id) continue;
      const DWORD name_index = enclosure[13];
      // The index comes from the reply, so it is checked against the names held; past them, the
      // location stays empty.
      if (name_index < name_count) {
        char name[17] = {};
        // Each 20-byte name entry has 4 bytes ahead of its text. The last index, 7, reads bytes
        // 152 to 167, the end of the buffer.
        std::memcpy(name, &names[8 + name_index * 20 + 4], 16);
        char text[120];
        std::snprintf(text, sizeof text, "%s, Bay=%d", name, entry[5]);
        CopyText(&record[r::kLocation], r::kLocationSize, reinterpret_cast<const BYTE*>(text), sizeof text);
      }
      break;
    }
    const ULONGLONG address = Le64(entry + 8);
    char sas_address[24];
    // Printed as two padded halves, so leading zeros are kept and the text always has 16 digits,
    // with the NUL making 17.
    std::snprintf(sas_address, sizeof sas_address, "%.8x%.8x", static_cast<unsigned>(address >> 32),
                  static_cast<unsigned>(address));
    CopyText(&record[r::kSasAddress], r::kSasAddressSize, reinterpret_cast<const BYTE*>(sas_address), 17);

    // Written to the record for every drive; the numbers keep the SasWear defaults unless page
    // 0x36 is read.
    SasWear wear;
    wear.wear_status = 1;
    if (have_info) {
      bool temperature_page = false;
      bool wear_page = false;
      std::array<BYTE, 32> pages{};
      if (LogSense(controller, device, 0x00, &pages)) {
        // Page 0x00 lists the pages the drive supports. Its length is big-endian, and 28 bytes
        // remain after the 4-byte header.
        const std::size_t listed = std::min<std::size_t>((pages[2] << 8) | pages[3], 28);
        for (std::size_t i = 0; i < listed; ++i) {
          temperature_page = temperature_page || pages[4 + i] == 0x0D;
          wear_page = wear_page || pages[4 + i] == 0x36;
        }
      }
      record[r::kSlotState] = 2;
      std::array<BYTE, 32> temperature{};
      // The page is requested only if the drive listed it, which spares a command otherwise.
      const bool have_temperature = temperature_page && LogSense(controller, device, 0x0D, &temperature);
      if ((Le32(&info[kTemperatureWordAt]) & 0x800) != 0) {
        // 255 means the drive information has no temperature; the log page then supplies it, if
        // there is one.
        if (drive[402] != 255)
          Put32(&record[r::kTemperature], drive[402]);
        else if (have_temperature)
          Put32(&record[r::kTemperature], temperature[9]);
        if (have_temperature) Put32(&record[r::kReferenceTemperature], temperature[15]);
      }
      std::array<BYTE, 32> page{};
      if (wear_page && LogSense(controller, device, 0x36, &page)) {
        // Log pages are big-endian, unlike the library's own replies: bytes 0x03 0xE8 are 3 x 256
        // + 232 = 1000 hours.
        wear.power_on_hours = static_cast<DWORD>(page[18] << 8 | page[19]);
        wear.wear_used = static_cast<DWORD>(page[26] << 8 | page[27]);
        wear.wear_out_flag = (page[14] & 0x08) != 0 ? 1 : 0;
        // Called once the raw fields are filled and before the record takes the flag, the status
        // and the remaining hours.
        SasFinishWear(wear);
        record[r::kWearPage] = 1;
        record[r::kWearOutFlag] = wear.wear_out_flag;
        record[r::kWearUnavailable] = wear.unavailable;
        // The wear status is kept for solid-state drives only; the hours and the wear figure of
        // others are still recorded.
        if (record[r::kSolidState] != 3) wear.wear_status = 1;
      } else {
        wear.wear_status = 1;
      }
    }
    Put32(&record[r::kPowerOnHours], wear.power_on_hours);
    Put32(&record[r::kWearUsed], wear.wear_used);
    Put32(&record[r::kRemainingHours], wear.remaining_hours);
    record[r::kWearStatus] = wear.wear_status;
    records->push_back(record);
    device_ids->push_back(device);
  }
  return 0;
}

// Does not load the library. A controller whose list fails is skipped, and later failures replace
// the returned status. `drive_map` must carry the same controller indexes as g_lib.
DWORD StorelibGetLogicalDrives(std::vector<SasLogDrvBytes>* records,
                               const std::vector<StorelibDriveMapEntry>& drive_map) {
  namespace r = sas_log_drv_record;
  records->clear();
  DWORD last = 0;
  std::vector<BYTE> list(10804);
  for (DWORD index = 0; index < g_lib.count; ++index) {
    const DWORD controller = ControllerId(index);
    std::fill(list.begin(), list.end(), 0);
    if (const int status = Send(1, 12, controller, 0, 0, list.data(), 10804); status != 0) {
      last = static_cast<DWORD>(status);
      continue;
    }
    const DWORD count = std::min<DWORD>(Le32(&list[0]), (10804 - 4) / 36);
    for (DWORD position = 0; position < count; ++position) {
      const BYTE* entry = &list[4 + position * 36];
      const BYTE target = entry[0];
      SasLogDrvBytes record{};
      Put32(&record[r::kController], index);
      Put32(&record[r::kDrive], position + 1);
      CopyText(&record[r::kName], r::kNameSize, entry + 16, 12);
      std::array<BYTE, 384> info{};
      if (const int status = Send(3, 0, controller, 0, target, info.data(), 384); status != 0) {
        last = static_cast<DWORD>(status);
        // The drive is still reported, with its controller, number and name alone.
        records->push_back(record);
        continue;
      }
      // The block size of the first member drive.
      DWORD block_size = 0;
      std::array<BYTE, 516> first_members{};
      if (Send(3, 11, controller, 0, info[0], first_members.data(), 516) == 0 &&
          Le32(&first_members[0]) > 0) {
        std::array<BYTE, 512> drive{};
        if (Send(2, 0, controller, Le16(&first_members[4]), 0, drive.data(), 512) == 0)
          block_size = Le16(&drive[404]);
      }
      // Used when the member list or the drive information could not be read, so that the capacity
      // does not become 0.
      if (block_size == 0) block_size = 512;
      Put32(&record[r::kCapacityMib], CapacityMib(Le64(&info[256]), block_size));
      const BYTE level = info[32];
      record[r::kRaidLevel] = level == 0 ? 2 : level == 1 ? 3 : level == 5 ? 5 : 1;
      const BYTE state_byte = info[38];
      const BYTE state = state_byte == 3 ? 2 : state_byte == 1 ? 3 : state_byte == 2 ? 4 : 1;
      record[r::kState] = state;
      const DWORD stripe_code = info[35];
      // Half of 2 to the power of the code: 8 gives 256 >> 1 = 128, and 0 gives 0. The bound is
      // needed because shifting a 32-bit value by 32 or more is undefined.
      Put32(&record[r::kStripeSize], stripe_code < 32 ? (1u << stripe_code) >> 1 : 0);

      std::array<BYTE, 516> members{};
      DWORD member_count = 0;
      if (Send(3, 11, controller, 0, target, members.data(), 516) == 0) member_count = Le32(&members[0]);
      // The count is stored as reported, even when it exceeds what is listed below.
      Put32(&record[r::kMembers], member_count);
      // Only the device ids the reply holds.
      const DWORD listed = std::min<DWORD>(member_count, (516 - 4) / 2);
      // Larger arrays keep their count but get no drive numbers. A member missing from the map
      // leaves its place at 0.
      if (member_count <= r::kMaxListed) {
        for (DWORD j = 0; j < listed; ++j) {
          const DWORD device = Le16(&members[4 + 2 * j]);
          for (const StorelibDriveMapEntry& mapped : drive_map)
            if (mapped.controller_index == index && mapped.device_id == device)
              Put32(&record[r::kMembers + 4 + 4 * j], mapped.drive_number);
        }
      }
      // Stays at this value when no member has an operation running.
      DWORD work_drive = 0xFFFFFFFFu;
      BYTE percent = 0;
      bool running = false;
      // Runs for arrays above kMaxListed too, so their progress is still found. Only mapped
      // members are asked, and the last running one sets the drive and percentage.
      for (DWORD j = 0; j < listed; ++j) {
        const DWORD device = Le16(&members[4 + 2 * j]);
        for (const StorelibDriveMapEntry& mapped : drive_map) {
          if (mapped.controller_index != index || mapped.device_id != device) continue;
          std::array<BYTE, 32> progress{};
          if (Send(2, 7, controller, device, 0, progress.data(), 32) != 0 || (Le32(&progress[0]) & 1) == 0)
            continue;
          running = true;
          work_drive = mapped.drive_number;
          // 65535 stands for 100 percent: 32768 x 100 / 65535 gives 50.
          percent = static_cast<BYTE>(Le16(&progress[4]) * 100 / 65535);
        }
      }
      Put32(&record[r::kWorkDrive], work_drive);
      record[r::kPercent] = percent;
      // Later lines override earlier ones, so a running operation hides the state: state 2 with a
      // rebuild in progress ends as 4.
      BYTE status = 1;
      if (state == 4) status = 5;
      if (state == 3) status = 3;
      if (state == 2) status = 2;
      if (state_byte == 0) status = 6;
      if (running) status = 4;
      record[r::kStatus] = status;
      records->push_back(record);
    }
  }
  return last;
}

// Takes effect at the next actual load; a library already loaded keeps its entry until it is
// freed.
void StorelibSetEntryForTesting(StorelibEntry entry) {
  g_test_entry = entry;
}

StorelibLoadCounts StorelibLoadCountsNow() {
  return g_counts;
}

// Unload comes first, since overwriting g_lib would lose the module handle. The counts are cleared
// last because Unload may add a free.
void StorelibResetForTesting() {
  Unload();
  g_lib = Library{};
  g_counts = StorelibLoadCounts{};
}
