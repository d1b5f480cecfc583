// SAS topology, drives: the phy scan, device handling, the drive refresh with its SCSI and ATA
// commands, wear and temperature, missing drives, tape drives, RAID sets and the drives' location
// texts. Decoders of the replies: sas_drives.cpp.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/records/record_bytes.h"
#include "platform/base/errors.h"
#include "platform/devio/devio.h"
#include "tlr/storage/csmi.h"
#include "tlr/storage/sas_drives.h"
#include "tlr/storage/sas_nodes.h"
#include "tlr/storage/storage_util.h"

namespace {

namespace pd = sas_phy_drv_record;
namespace td = sas_tape_drv_record;
namespace ld = sas_log_drv_record;
namespace rc = csmi::raid_config;

// Stands in the port field when a command goes to a known drive: its record keeps the phy but no
// port, and this CSMI value tells the driver to ignore the port.
constexpr BYTE kAnyPort = 255;
constexpr DWORD kIoctlScsiGetAddress = 0x00041018u;
// Disk numbers can have gaps, so a disk that fails to open can't end the search. This bound does.
constexpr DWORD kMaxPhysicalDrives = 512;

bool IsZero(const SasAddress& address) {
  return std::all_of(address.begin(), address.end(), [](BYTE b) { return b == 0; });
}

std::string Hex(const SasAddress& address) {
  // Eight bytes make 16 hex digits, plus the closing zero.
  char text[17];
  BytesToHex(text, address.data(), 8);
  return text;
}

// Serial numbers compare on their first 16 non-blank characters, without case.
std::string SerialKey(const std::string& serial) {
  std::string key;
  for (char c : serial)
    if (c != ' ' && key.size() < 16)
      key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return key;
}

// The drive of an address, or of a serial number where addresses can't tell (none, or a SATA drive).
SasDriveNode* FindDrive(SasAdapter& adapter, const SasAddress& address, const std::string& serial) {
  // The address decides first. An address without a match still falls through to the serial
  // number, which is how a SATA drive that moved to another phy is found again.
  if (!IsZero(address)) {
    if (SasDriveNode* drive = SasFindDriveByAddress(adapter, address)) return drive;
  }
  const std::string key = SerialKey(serial);
  for (auto& drive : adapter.drives) {
    const bool by_serial =
        IsZero(address) || IsZero(drive->sas_address) || drive->record[pd::kDriveType] == 3;
    // An empty key matches nothing. Without that test, two drives whose serial numbers couldn't be
    // read would be merged into one record.
    if (by_serial && !key.empty() &&
        SerialKey(records::GetText(&drive->record[pd::kSerial], pd::kSerialSize)) == key)
      return drive.get();
  }
  return nullptr;
}

// Makes a record with the next drive number but leaves it outside the adapter's list; the caller
// fills it and passes it to SasInsertDrive. Erasing a drive doesn't give its number back, so a
// later drive isn't mistaken for it.
std::unique_ptr<SasDriveNode> NewDrive(SasAdapter& adapter) {
  auto node = std::make_unique<SasDriveNode>();
  records::PutU32(&node->record[pd::kController], adapter.port());
  records::PutU32(&node->record[pd::kDrive], ++adapter.last_drive_number);
  return node;
}

// Status 1 and the unknown figure go together, so the hours and percentage of an earlier reading
// can't stay beside an unknown status.
void SetUnknownWear(BYTE* r) {
  r[pd::kWearStatus] = 1;
  records::PutU32(r + pd::kPowerOnHours, kUnknownFigure);
  records::PutU32(r + pd::kWearUsed, kUnknownFigure);
  records::PutU32(r + pd::kRemainingHours, kUnknownFigure);
}

// Takes the phy from the record and the address from the node, so RefreshDrive has to store both
// before its first command.
std::optional<SasBytes> DriveCommand(SasAdapter& adapter, SasDriveNode& drive, const std::vector<BYTE>& cdb,
                                     DWORD allocation) {
  return SasSspRead(adapter, drive.record[pd::kPhyIdentifier], kAnyPort, drive.sas_address, cdb, allocation);
}

// The allocation is the single byte 4 of the command, which limits these replies to 255 bytes.
std::vector<BYTE> Cdb6(BYTE op, BYTE b1, BYTE b2, BYTE allocation) {
  return {op, b1, b2, 0, allocation, 0};
}
std::vector<BYTE> LogSense(BYTE page, WORD allocation) {
  // LOG SENSE with 0x40 in the page byte asks for the cumulative values. The allocation is
  // big-endian: 1204 is 0x04B4 and goes out as 0x04, 0xB4.
  return {0x4D,
          0,
          static_cast<BYTE>(0x40 | page),
          0,
          0,
          0,
          0,
          static_cast<BYTE>(allocation >> 8),
          static_cast<BYTE>(allocation),
          0};
}
// The page byte has a meaning just with the EVPD bit set; a standard inquiry passes page 0.
std::vector<BYTE> InquiryCdb(bool evpd, BYTE page, BYTE allocation) {
  return {0x12, static_cast<BYTE>(evpd ? 1 : 0), page, 0, allocation, 0};
}

// An ATA command through STP: 512 bytes read, or nothing.
std::optional<SasBytes> StpRead(SasAdapter& adapter, SasDriveNode& drive, BYTE command, BYTE log_address) {
  constexpr DWORD kLength = 512;
  const DWORD size = kLength + static_cast<DWORD>(csmi::kStpPassthruOverhead);
  void* memory = nullptr;
  if (StorageAlloc(size, &memory) != 0) return std::nullopt;
  auto* b = static_cast<BYTE*>(memory);
  namespace st = csmi::stp;
  b[st::kPhyIdentifier] = drive.record[pd::kPhyIdentifier];
  b[st::kPortIdentifier] = kAnyPort;
  std::copy(drive.sas_address.begin(), drive.sas_address.end(), b + st::kDestinationSasAddress);
  BYTE* fis = b + st::kCommandFis;
  // A host-to-device register FIS: 0x27 is its type and the 0x80 bit marks it as a command. For
  // READ LOG EXT (0x2F), byte 4 is the log address and byte 12 the page count.
  fis[0] = 0x27;
  fis[1] = 0x80;
  fis[2] = command;
  fis[4] = log_address;
  fis[12] = command == 0x2F ? 1 : 0;  // one page
  records::PutU32(b + st::kFlags, csmi::ssp::kRead);
  records::PutU32(b + st::kDataLength, kLength);
  DWORD returned = 0;
  std::optional<SasBytes> data;
  // Only the bytes the driver reports are copied, and a reply may be shorter than 512. Each caller
  // therefore checks the size before it reads a word from it.
  if (CsmiStpPassthru(adapter.handle, &returned, b) == 0)
    data = SasBytes(b + st::kData, b + st::kData + returned);
  StorageFree(memory);
  return data;
}

// Works in three steps: find out once whether the drive is solid state and has a wear page, read
// the wear figures, then read the temperature. It may set the drive status to 10, so RefreshDrive
// calls it before working out the final status.
void ReadWear(SasAdapter& adapter, SasDriveNode& drive) {
  BYTE* r = drive.record.data();
  const bool sata = r[pd::kDriveType] == 3;
  // 2 (rotating) and 3 (solid state) are final answers and skip the probe. 0 and 1 mean the
  // question is still open, so a drive that didn't answer is asked again on the next refresh.
  if (r[pd::kSolidState] != 2 && r[pd::kSolidState] != 3) {
    bool probed = false;
    bool solid = false;
    if (sata) {
      // 436 bytes are the least that hold word 217 of the IDENTIFY data (2 * 217 + 2). That word
      // is the rotation rate, and 1 means the medium doesn't rotate.
      if (auto identify = StpRead(adapter, drive, 0xEC, 0); identify && identify->size() >= 436) {
        probed = true;
        solid = records::GetU16(identify->data() + 2 * 217) == 1;
        if (solid) {
          // Log address 0 is the directory: word 0 is its version and word N the page count of log
          // N. Log 0xB6 is thus at byte 364, and a zero there or a short reply means no wear page.
          auto directory = StpRead(adapter, drive, 0x2F, 0);
          r[pd::kWearPage] = directory && directory->size() >= 2 * 0xB6 + 2 &&
                                     records::GetU16(directory->data()) != 0 &&
                                     records::GetU16(directory->data() + 2 * 0xB6) != 0
                                 ? 1
                                 : 0;
        }
      }
    } else if (auto pages = DriveCommand(adapter, drive, LogSense(0x00, 252), 252);
               pages && pages->size() >= 4) {
      probed = true;
      // Page 0 lists the supported pages after a 4-byte header whose bytes 2 and 3 hold the list's
      // length. The loop ends at the shorter of that length and the reply, so a listed 3 reads
      // bytes 4 to 6 at most.
      const std::size_t listed = (static_cast<std::size_t>((*pages)[2]) << 8) | (*pages)[3];
      const std::size_t end = std::min(pages->size(), 4 + listed);
      for (std::size_t i = 4; i < end; ++i) {
        // 0x11 is the solid state media page, so its presence settles the drive type. Page 0x36
        // just records that the wear figures can be asked for below.
        if ((*pages)[i] == 0x11) solid = true;
        if ((*pages)[i] == 0x36) r[pd::kWearPage] = 1;
      }
    }
    if (!probed) {
      r[pd::kSolidState] = 1;
      SetUnknownWear(r);
      records::PutU32(r + pd::kTemperature, 0);
      records::PutU32(r + pd::kReferenceTemperature, 0);
    } else if (solid) {
      r[pd::kSolidState] = 3;
      r[pd::kRotation] = 5;
    } else {
      r[pd::kSolidState] = 2;
      if (sata) r[pd::kRotation] = 1;
    }
    // A rotating drive, or a solid state one without a wear page, has no figures to read. They are
    // marked unknown here because the block below skips such a drive.
    if (probed && (!solid || r[pd::kWearPage] == 0)) SetUnknownWear(r);
  }
  // Wear figures are read for the second family alone. With other adapters they become unknown on
  // each refresh, even when the probe found a wear page.
  if (adapter.second_family()) {
    if (r[pd::kSolidState] == 3 && r[pd::kWearPage] == 1) {
      std::optional<SasBytes> page =
          sata ? StpRead(adapter, drive, 0x2F, 0xB6) : DriveCommand(adapter, drive, LogSense(0x36, 512), 512);
      std::optional<SasWear> wear = page ? SasDecodeWearPage(page->data(), page->size()) : std::nullopt;
      if (wear) {
        records::PutU32(r + pd::kPowerOnHours, wear->power_on_hours);
        records::PutU32(r + pd::kWearUsed, wear->wear_used);
        records::PutU32(r + pd::kRemainingHours, wear->remaining_hours);
        r[pd::kWearOutFlag] = wear->wear_out_flag;
        r[pd::kWearUnavailable] = wear->unavailable;
        r[pd::kWearStatus] = wear->wear_status;
        // A worn-out drive replaces the 2 that RefreshDrive set at its start; SasDriveStatus then
        // gets the 10 as its input.
        if (wear->worn_out) r[pd::kStatus] = 10;
      } else {
        SetUnknownWear(r);
      }
    }
  } else {
    SetUnknownWear(r);
  }
  // The temperature page has a 4-byte header and two 6-byte parameters. The current temperature
  // ends the first one at byte 9 and the reference ends the second at byte 15, so a reply under 16
  // bytes counts as none.
  if (auto temperature = DriveCommand(adapter, drive, LogSense(0x0D, 16), 16);
      temperature && temperature->size() >= 16) {
    records::PutU32(r + pd::kTemperature, (*temperature)[9]);
    records::PutU32(r + pd::kReferenceTemperature, (*temperature)[15]);
  } else {
    records::PutU32(r + pd::kTemperature, 0);
    records::PutU32(r + pd::kReferenceTemperature, 0);
  }
}

// The operating system's disks behind this adapter, by path and target: read once per pass, the first
// disk of each address kept.
const std::vector<std::pair<DWORD, DWORD>>& DiskAddresses(SasAdapter& adapter) {
  if (adapter.disk_addresses) return *adapter.disk_addresses;
  // The list is created before the search, so a pass that finds no disk also counts as read and
  // the up to 512 opens aren't repeated for each drive.
  adapter.disk_addresses.emplace();
  for (DWORD n = 0; n < kMaxPhysicalDrives; ++n) {
    char name[40];
    std::snprintf(name, sizeof name, "\\\\.\\PhysicalDrive%u", n);
    const HANDLE disk = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (disk == INVALID_HANDLE_VALUE) continue;
    BYTE address[8] = {};
    DWORD returned = 0;
    // The reply is a SCSI_ADDRESS: port at byte 4, path at 5, target at 6. Disks on other ports
    // belong to other adapters and are left out.
    if (DeviceIoControl(disk, kIoctlScsiGetAddress, nullptr, 0, address, sizeof address, &returned,
                        nullptr) &&
        returned >= 8 && address[4] == adapter.port()) {
      // Path and target form one key, so path 1, target 5 is 0x0105. The LUN is left out, which is
      // why several disks can share a key and just the lowest disk number is kept.
      const DWORD key = (static_cast<DWORD>(address[5]) << 8) | address[6];
      auto& list = *adapter.disk_addresses;
      if (std::none_of(list.begin(), list.end(), [key](const auto& e) { return e.first == key; }))
        list.emplace_back(key, n);
    }
    CloseHandle(disk);
  }
  return *adapter.disk_addresses;
}

// Has the driver turn the drive's SAS address into a path and target, then looks these up among
// the system's disks. When either step finds nothing the empty name is stored, so an old "Disk 3"
// doesn't outlive its disk.
void FindDiskNumber(SasAdapter& adapter, SasDriveNode& drive) {
  BYTE* r = drive.record.data();
  char name[16] = "";
  BYTE address_buffer[csmi::kScsiAddressSize] = {};
  std::copy(drive.sas_address.begin(), drive.sas_address.end(),
            address_buffer + csmi::scsi_address::kSasAddress);
  if (CsmiGetScsiAddress(adapter.handle, address_buffer) == 0) {
    const BYTE path = address_buffer[csmi::scsi_address::kPathId];
    const BYTE target = address_buffer[csmi::scsi_address::kTargetId];
    const BYTE lun = address_buffer[csmi::scsi_address::kLun];
    const DWORD key = (static_cast<DWORD>(path) << 8) | target;
    for (const auto& [address, number] : DiskAddresses(adapter)) {
      if (address != key) continue;
      std::snprintf(name, sizeof name, "Disk %u", number);
      // A drive in an enclosure has its box and bay in the pair already. Just the others ask the
      // driver for a bay and slot.
      if ((drive.pair.first & kSasBayPairBase) == 0) {
        namespace lc = csmi::location;
        constexpr DWORD kRoom = 4;
        BYTE buffer[lc::kIdentifiers + kRoom * lc::kIdentifierSize] = {};
        buffer[lc::kHostIndex] = 255;
        buffer[lc::kPathId] = path;
        buffer[lc::kTargetId] = target;
        buffer[lc::kLun] = lun;
        buffer[lc::kNumberOfIdentifiers] = kRoom;
        buffer[lc::kIdentifierLength] = static_cast<BYTE>(lc::kIdentifierSize);
        // There is room for four identifiers, but the answer is used only if it holds exactly one.
        // With more it wouldn't be clear which one describes this drive.
        if (CsmiGetLocation(adapter.handle, buffer, sizeof buffer) == 0 &&
            buffer[lc::kNumberOfIdentifiers] == 1) {
          const BYTE* id = buffer + lc::kIdentifiers;
          const DWORD flags = records::GetU32(id + lc::kFlags);
          // Both bits must be set: 0x01 stands for a usable SAS address and 0x20 for a usable bay,
          // as NameLogicalDrives also tests them. The address must match too before the bay and
          // slot are taken.
          if ((flags & 0x21) == 0x21 &&
              std::equal(drive.sas_address.begin(), drive.sas_address.end(), id + lc::kSasAddress)) {
            drive.bay = id[lc::kBay];
            r[pd::kSlotId] = id[lc::kSlotId];
          }
        }
      }
      break;
    }
  }
  records::PutText(r + pd::kDiskName, pd::kDiskNameSize, name);
}

// Asks the adapter about the slot in the record, so FindDiskNumber must have filled the slot
// first. Driver states 1, 0 and 255 become 4, 2 and 3, and a failed or empty report becomes 1.
void SlotState(SasAdapter& adapter, SasDriveNode& drive) {
  BYTE* r = drive.record.data();
  BYTE state[csmi::kSlotStateSize] = {};
  state[csmi::slot::kSlotId] = r[pd::kSlotId];
  BYTE detail1 = 0;
  BYTE detail2 = 0;
  if (CsmiSlotState(adapter.handle, state) != 0 || state[csmi::slot::kReports] == 0) {
    r[pd::kSlotState] = 1;
  } else if (state[csmi::slot::kState] == 1) {
    r[pd::kSlotState] = 4;
    BYTE detail[csmi::kSlotDetailSize] = {};
    detail[csmi::slot::kSlotId] = r[pd::kSlotId];
    records::PutU16(detail + csmi::slot::kDetailZero, 0);
    records::PutU16(detail + csmi::slot::kDetailSelector, 13);
    if (CsmiSlotDetail(adapter.handle, detail) == 0) {
      detail1 = detail[csmi::slot::kDetail1];
      detail2 = detail[csmi::slot::kDetail2];
    }
  } else if (state[csmi::slot::kState] == 0) {
    r[pd::kSlotState] = 2;
  } else if (state[csmi::slot::kState] == 255) {
    r[pd::kSlotState] = 3;
  } else {
    // An unlisted state leaves the slot state and both details as the last refresh stored them.
    return;
  }
  // The details are zero unless the state was 1 and the detail call succeeded, so they don't
  // linger after the state changes.
  r[pd::kSlotDetail1] = detail1;
  r[pd::kSlotDetail2] = detail2;
}

// Reads one present drive again. The order is fixed by what each step needs: address and phy
// before the commands, the disk and slot lookup before the slot state, and wear, prediction and
// capacity before the final status.
void RefreshDrive(SasAdapter& adapter, SasDriveNode& drive, const SasDevice& device) {
  BYTE* r = drive.record.data();
  r[pd::kStatus] = 2;
  const SasAddress address = SasDeviceAddress(device);
  // Serial number, capacity and rotation are normally read once and then kept. Another address, or
  // a record made from RAID data alone, means they may not be this drive's, so clearing them
  // forces the reads below.
  if (address != drive.sas_address || drive.raid_only != 0) {
    records::PutText(r + pd::kSerial, pd::kSerialSize, "");
    records::PutU32(r + pd::kCapacityMib, 0);
    r[pd::kRotation] = 0;
  }
  drive.sas_address = address;
  records::PutText(r + pd::kSasAddress, pd::kSasAddressSize, Hex(address));
  r[pd::kPhyIdentifier] = device[csmi::phy_info::kPhyIdentifier];
  // 4 marks a drive outside a RAID set. FillRaidSet replaces it later if a set lists the drive.
  r[pd::kConfiguration] = 4;
  r[pd::kPlacement] = 1;
  r[pd::kAttachment] = 3;
  std::memcpy(r + pd::kAdapterLocation, &adapter.hba[sas_hba_record::kLocation], pd::kAdapterLocationSize);
  const BYTE protocols = device[csmi::phy_info::kAttachedTargetProtocols];
  // The protocols are a bit mask, but only a single bit is accepted: 1 (SATA) gives type 3 and 8
  // (SSP) gives 2. A mix such as 9 gives the unknown type 1.
  r[pd::kDriveType] = protocols == 1 ? 3 : protocols == 8 ? 2 : 1;
  const bool sata = r[pd::kDriveType] == 3;

  // A SATA drive's address can belong to the phy it hangs on, so another drive may answer under
  // the same one. Its serial number and capacity are therefore read on each refresh.
  if (r[pd::kSerial] == 0 || sata) {
    if (auto page = DriveCommand(adapter, drive, InquiryCdb(true, 0x80, 255), 255)) {
      char serial[pd::kSerialSize];
      SasSerialFromVpd(page->data(), page->size(), serial, sizeof serial);
      records::PutText(r + pd::kSerial, pd::kSerialSize, TrimTrailingBlanks(serial));
    }
  }
  if (records::GetU32(r + pd::kCapacityMib) == 0 || sata) {
    DWORD mib = 0;
    if (auto rc10 = DriveCommand(adapter, drive, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8)) {
      if (auto capacity = SasDecodeReadCapacity10(rc10->data(), rc10->size())) {
        // All ones in the 10-byte command's reply mean the last block doesn't fit in 32 bits, so
        // the 16-byte command is needed. If that fails the capacity becomes 0, and the next
        // refresh tries again.
        if (capacity->last_lba == 0xFFFFFFFFu) {
          auto rc16 =
              DriveCommand(adapter, drive, {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 32);
          capacity = rc16 ? SasDecodeReadCapacity16(rc16->data(), rc16->size()) : std::nullopt;
        }
        if (capacity) mib = SasCapacityMib(capacity->last_lba, capacity->block_length);
      }
    }
    records::PutU32(r + pd::kCapacityMib, mib);
  }
  if (r[pd::kRotation] == 0) {
    if (sata) {
      r[pd::kRotation] = 1;
    } else {
      // MODE SENSE for page 4, which holds the rotation rate; 0x08 leaves out the block
      // descriptors. A failed read stores 1, which isn't 0, so the drive isn't asked again until
      // the rotation is cleared.
      auto mode = DriveCommand(adapter, drive, Cdb6(0x1A, 0x08, 0x04, 255), 255);
      r[pd::kRotation] = mode ? SasRotationClass(mode->data(), mode->size()) : 1;
    }
  }
  if (r[pd::kExceptionReporting] == 0) {
    auto mode = DriveCommand(adapter, drive, Cdb6(0x1A, 0x08, 0x1C, 255), 255);
    r[pd::kExceptionReporting] = mode ? SasExceptionReporting(mode->data(), mode->size()) : 1;
  }
  // The prediction log is read only from a drive whose exception reporting came out as 3. For
  // others the prediction is set to 1, which also removes one from an earlier refresh.
  if (r[pd::kExceptionReporting] == 3) {
    auto log = DriveCommand(adapter, drive, LogSense(0x2F, 1204), 1204);
    r[pd::kPrediction] = log ? SasFailurePrediction(log->data(), log->size()) : 1;
  } else {
    r[pd::kPrediction] = 1;
  }
  if (!sata) {
    // READ DEFECT DATA with 0x0D asks for the grown list alone. The 4 bytes requested are the
    // header with the list's length, enough to work out a count. On a failure the old count stays.
    if (auto defects = DriveCommand(adapter, drive, {0x37, 0, 0x0D, 0, 0, 0, 0, 0, 4, 0}, 4)) {
      if (auto count = SasGrownDefects(defects->data(), defects->size()))
        records::PutU32(r + pd::kGrownDefects, *count);
    }
  }
  FindDiskNumber(adapter, drive);
  // On these models the phy tells whether the port is internal (2) or external (3). Other models
  // keep the defaults set above.
  if (adapter.model() >= 3 && adapter.model() <= 13) {
    r[pd::kAttachment] = 2;
    r[pd::kPlacement] = SasIsInternalPort(adapter.model(), r[pd::kPhyIdentifier]) ? 2 : 3;
  }
  ReadWear(adapter, drive);
  if (r[pd::kBehindExpander] == 0) SlotState(adapter, drive);
  // Comes last because it weighs the status so far, which may be 10 from ReadWear, against model,
  // capacity, prediction and slot state. The condition follows from its result.
  r[pd::kStatus] = SasDriveStatus(r[pd::kStatus], r[pd::kModel] == 0, records::GetU32(r + pd::kCapacityMib),
                                  r[pd::kPrediction], r[pd::kSlotState]);
  r[pd::kCondition] = SasDriveCondition(r[pd::kStatus]);
}

void UpdateDrive(SasAdapter& adapter, SasDriveNode* drive, const SasDevice& device,
                 const SasLocationPair& pair, BYTE behind_expander, const SasBytes& inquiry) {
  const SasAddress address = SasDeviceAddress(device);
  // No drive is known at this position, so it may be one that moved. The serial number is read
  // first with the port from the scan, since there is no record yet, and a match keeps the drive's
  // number and history.
  if (drive == nullptr) {
    std::string serial;
    auto page =
        SasSspRead(adapter, device[csmi::phy_info::kPhyIdentifier], device[csmi::phy_info::kPortIdentifier],
                   address, InquiryCdb(true, 0x80, 255), 255);
    if (page) {
      char text[41];
      SasSerialFromVpd(page->data(), page->size(), text, sizeof text);
      serial = text;
    }
    drive = FindDrive(adapter, address, serial);
  }
  if (drive == nullptr) {
    auto node = NewDrive(adapter);
    node->pair = pair;
    if (behind_expander != 0) node->record[pd::kBehindExpander] = 1;
    drive = SasInsertDrive(adapter, std::move(node));
  }
  drive->pair = pair;
  BYTE* r = drive->record.data();
  // Bytes 8 to 31 are vendor and product, 32 to 35 the firmware revision. Zero bytes become blanks
  // so they can't cut the text short. A short reply, or one without a vendor, keeps the earlier
  // texts.
  if (inquiry.size() >= 36 && inquiry[8] != 0) {
    char model[25];
    for (int i = 0; i < 24; ++i)
      model[i] = inquiry[8 + i] == 0 ? ' ' : static_cast<char>(inquiry[8 + i]);
    model[24] = '\0';
    records::PutText(r + pd::kModel, pd::kModelSize, model);
    char firmware[5];
    for (int i = 0; i < 4; ++i)
      firmware[i] = inquiry[32 + i] == 0 ? ' ' : static_cast<char>(inquiry[32 + i]);
    firmware[4] = '\0';
    records::PutText(r + pd::kFirmware, pd::kFirmwareSize, firmware);
  }
  RefreshDrive(adapter, *drive, device);
  // Cleared only after the refresh, because RefreshDrive uses this flag to decide that the RAID
  // data must be replaced by the drive's own.
  drive->raid_only = 0;
  drive->seen = 1;
}

}  // namespace

std::string SasConnectorName(SasAdapter& adapter, BYTE phy) {
  namespace ci = csmi::connector_info;
  void* memory = nullptr;
  std::string name = "??";
  if (phy < ci::kEntryCount && StorageAlloc(csmi::kConnectorInfoSize, &memory) == 0) {
    auto* b = static_cast<BYTE*>(memory);
    if (CsmiGetConnectorInfo(adapter.handle, b) == 0) {
      char text[5] = {};
      std::memcpy(text, b + ci::kEntries + phy * ci::kEntrySize + ci::kName, 4);
      name = TrimTrailingBlanks(text);
    }
  }
  StorageFree(memory);
  return name;
}

namespace {

// A drive not seen in the pass: reported once with its removed status, then dropped. False when the
// drive was freed.
bool MarkDriveMissing(SasAdapter& adapter, SasDriveNode* drive) {
  BYTE* r = drive->record.data();
  const BYTE status = r[pd::kStatus];
  // These statuses belong to a drive not yet reported as missing. It is kept for this pass with
  // its removed status, and marking it seen stops the sweep in SasRefreshRaidSets from dropping it
  // at once.
  if (status < 6 || status == 10 || status == 12) {
    r[pd::kStatus] = SasMissingStatus(status);
    r[pd::kCondition] = SasDriveCondition(r[pd::kStatus]);
    drive->seen = 1;
    return true;
  }
  // On the second miss a drive outside a RAID set is freed, and the caller's pointer is then
  // invalid. A RAID member is left to the caller, which sees that it is still not seen.
  if (r[pd::kConfiguration] == 4) {
    SasEraseDrive(adapter, drive);
    return false;
  }
  return true;
}

void UpdateTapeDrive(SasAdapter& adapter, const SasDevice& device, const SasLocationPair& pair,
                     const SasBytes& inquiry) {
  // A tape drive is known by its position, not its address: 3 in the pair gives number 4 and
  // "Device 4". Its texts are read when the record is made; later passes just refresh presence,
  // status and the seen mark.
  const DWORD number = pair.second + 1;
  auto it = std::find_if(adapter.tapes.begin(), adapter.tapes.end(), [number](const auto& t) {
    return records::GetU32(&t->record[td::kNumber]) == number;
  });
  SasTapeNode* tape = it == adapter.tapes.end() ? nullptr : it->get();
  const BYTE phy = device[csmi::phy_info::kPhyIdentifier];
  const BYTE port = device[csmi::phy_info::kPortIdentifier];
  const SasAddress address = SasDeviceAddress(device);
  if (tape == nullptr) {
    auto node = std::make_unique<SasTapeNode>();
    BYTE* r = node->record.data();
    records::PutU32(r + td::kController, adapter.port());
    records::PutU32(r + td::kNumber, number);
    std::memcpy(r + td::kAdapterLocation, &adapter.hba[sas_hba_record::kLocation], td::kAdapterLocationSize);
    char text[32];
    std::snprintf(text, sizeof text, "Device %u", number);
    records::PutText(r + td::kLocation, td::kLocationSize, text);
    records::PutText(r + td::kSasAddress, td::kSasAddressSize, Hex(address));
    const SasBytes* identity = &inquiry;
    // Declared outside the block below because the identity pointer may refer to it until the
    // texts have been copied.
    std::optional<SasBytes> vendor_page;
    if (inquiry.size() > 41 && (inquiry[41] & 0x0F) == 0x0C) {
      vendor_page = SasSspRead(adapter, phy, port, address, InquiryCdb(true, 0xCC, 116), 116);
      if (vendor_page && vendor_page->size() >= 36) {
        char vendor[9] = {};
        std::memcpy(vendor, vendor_page->data() + 8, 8);
        TrimTrailingBlanks(vendor);
        // Page 0xCC replaces the standard inquiry only when its vendor text, without case, is one
        // of these two. Another vendor's page may be laid out differently.
        if (strcasecmp(vendor, "TORNEL") == 0 || strcasecmp(vendor, "QV") == 0) identity = &*vendor_page;
      }
    }
    if (identity->size() >= 36) {
      char vendor[9] = {};
      std::memcpy(vendor, identity->data() + 8, 8);
      TrimTrailingBlanks(vendor);
      // The vendor loses its padding and is joined by one blank to the 16-byte product, so "QV
      // " and "TAPE" padded with blanks give "QV TAPE".
      std::string text_identity = vendor;
      text_identity += ' ';
      text_identity.append(reinterpret_cast<const char*>(identity->data() + 16), 16);
      while (!text_identity.empty() && (text_identity.back() == ' ' || text_identity.back() == '\0'))
        text_identity.pop_back();
      records::PutText(r + td::kIdentity, td::kIdentitySize, text_identity);
      records::PutText(r + td::kRevision, td::kRevisionSize,
                       std::string(reinterpret_cast<const char*>(identity->data() + 32), 4));
    }
    if (r[td::kSerial] == 0) {
      if (auto page = SasSspRead(adapter, phy, port, address, InquiryCdb(true, 0x80, 255), 255)) {
        char serial[td::kSerialSize];
        SasSerialFromVpd(page->data(), page->size(), serial, sizeof serial);
        records::PutText(r + td::kSerial, td::kSerialSize, serial);
      }
    }
    auto at = std::find_if(adapter.tapes.begin(), adapter.tapes.end(), [number](const auto& t) {
      return records::GetU32(&t->record[td::kNumber]) > number;
    });
    tape = adapter.tapes.insert(at, std::move(node))->get();
  }
  tape->record[td::kPresent] = 2;
  tape->record[td::kStatus] = 2;
  tape->seen = 1;
}

// Adds a drive number to a member or spare list: ascending, at most 16.
void AddToList(BYTE* list, DWORD number) {
  DWORD count = records::GetU32(list);
  // A full list drops the number without a report, so the count can't pass the space reserved in
  // the record.
  if (count >= ld::kMaxListed) return;
  DWORD at = count;
  // The count takes the first four bytes, so entry k is at 4 + 4k. Adding 3 to {2, 5} moves 5 up
  // one place, stops at 2 and writes 3 between them.
  while (at > 0 && records::GetU32(list + 4 * at) > number) {
    records::PutU32(list + 4 + 4 * at, records::GetU32(list + 4 * at));
    --at;
  }
  records::PutU32(list + 4 + 4 * at, number);
  records::PutU32(list, count + 1);
}

// Rebuilds one logical drive from the RAID data and ties it to the physical drives. It relies on
// the phy scan having run, as a member found there keeps its full record.
void FillRaidSet(SasAdapter& adapter, SasLogicalNode& logical, const BYTE* config, std::size_t entries) {
  BYTE* l = logical.record.data();
  l[ld::kRaidLevel] = SasRaidLevel(config[rc::kRaidType]);
  // The work drive, percentage and both lists start from their "none" values, so nothing from an
  // earlier pass remains if the set has since been rebuilt or changed.
  records::PutU32(l + ld::kWorkDrive, 0xFFFFFFFFu);
  l[ld::kPercent] = 255;
  l[ld::kStatus] = 1;
  l[ld::kState] = 1;
  records::PutU32(l + ld::kCapacityMib, records::GetU32(config + rc::kCapacity));
  records::PutU32(l + ld::kStripeSize, records::GetU32(config + rc::kStripeSize));
  std::memcpy(l + ld::kAdapterLocation, &adapter.hba[sas_hba_record::kLocation], ld::kAdapterLocationSize);
  std::memset(l + ld::kMembers, 0, 4 + 4 * ld::kMaxListed);
  std::memset(l + ld::kSpares, 0, 4 + 4 * ld::kMaxListed);
  DWORD first_rebuilding = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < entries; ++i) {
    const BYTE* e = config + rc::kDrives + i * rc::kDriveSize;
    SasAddress address{};
    std::copy_n(e + rc::kSasAddress, 8, address.begin());
    char serial[rc::kSerialSize + 1];
    CopyWithoutBlanks(serial, sizeof serial, reinterpret_cast<const char*>(e + rc::kSerial), rc::kSerialSize);
    SasDriveNode* drive = FindDrive(adapter, address, serial);
    // The scan found no such drive, so the RAID data is the only source. The record gets no
    // commands and is flagged as RAID-only, and RefreshDrive reads it afresh if the drive turns up
    // on a phy.
    if (drive == nullptr) {
      auto node = NewDrive(adapter);
      node->raid_only = 1;
      BYTE* r = node->record.data();
      records::PutText(r + pd::kModel, pd::kModelSize,
                       std::string(reinterpret_cast<const char*>(e + rc::kModel), rc::kModelSize).c_str());
      records::PutText(
          r + pd::kFirmware, pd::kFirmwareSize,
          std::string(reinterpret_cast<const char*>(e + rc::kFirmware), rc::kFirmwareSize).c_str());
      records::PutText(r + pd::kSerial, pd::kSerialSize, serial);
      node->sas_address = address;
      records::PutText(r + pd::kSasAddress, pd::kSasAddressSize, Hex(address));
      r[pd::kAttachment] = adapter.second_family() ? 2 : 1;
      r[pd::kPlacement] = 1;
      r[pd::kDriveType] = 1;
      r[pd::kSolidState] = 1;
      SetUnknownWear(r);
      r[pd::kSlotState] = 1;
      drive = SasInsertDrive(adapter, std::move(node));
    }
    BYTE* r = drive->record.data();
    const DWORD number = records::GetU32(r + pd::kDrive);
    // The RAID set's view replaces the drive's own status, then goes through the same check of
    // model, capacity, prediction and slot state that RefreshDrive uses.
    r[pd::kStatus] = SasRaidDriveStatus(e[rc::kDriveStatus]);
    // The record follows the last drive with status 1 while the local variable keeps the first.
    // With drives 2 and 5 both at 1, the work drive is 5, or 2 if the set's status turns out to be
    // 4.
    if (e[rc::kDriveStatus] == 1) {
      records::PutU32(l + ld::kWorkDrive, number);
      if (first_rebuilding == 0xFFFFFFFFu) first_rebuilding = number;
    }
    r[pd::kStatus] = SasDriveStatus(r[pd::kStatus], r[pd::kModel] == 0, records::GetU32(r + pd::kCapacityMib),
                                    r[pd::kPrediction], r[pd::kSlotState]);
    r[pd::kCondition] = SasDriveCondition(r[pd::kStatus]);
    r[pd::kConfiguration] = SasRaidDriveConfiguration(e[rc::kDriveUsage]);
    AddToList(l + (r[pd::kConfiguration] == 3 ? ld::kSpares : ld::kMembers), number);
    // Being listed counts as being seen, so a member that no phy reported survives the sweep.
    drive->seen = 1;
  }
  l[ld::kStatus] = SasRaidSetStatus(config[rc::kStatus]);
  // Just this status has a progress figure to show; in the others the percentage stays 255.
  if (l[ld::kStatus] == 4) {
    l[ld::kPercent] = config[rc::kInformation];
    records::PutU32(l + ld::kWorkDrive, first_rebuilding);
  }
  l[ld::kState] = SasRaidSetState(l[ld::kStatus]);
}

// The volumes the adapter shows the operating system ("Disk %u" of their disk) name the logical drive
// whose member or spare carries the SAS address of the volume's location.
void NameLogicalDrives(SasAdapter& adapter) {
  namespace id = csmi::inquiry_data;
  namespace lc = csmi::location;
  // The old names go before the first step that can fail, so a failed query leaves no name rather
  // than an outdated one.
  for (auto& logical : adapter.logical_drives)
    records::PutText(&logical->record[ld::kName], ld::kNameSize, "");
  constexpr DWORD kInquirySize = 33860;
  constexpr DWORD kLocationSize = 24516;
  void* memory = nullptr;
  if (StorageAlloc(kInquirySize, &memory) != 0) return;
  auto* b = static_cast<BYTE*>(memory);
  DWORD returned = 0;
  if (DeviceIoControl(adapter.handle, csmi::kIoctlScsiGetInquiryData, nullptr, 0, b, kInquirySize, &returned,
                      nullptr) &&
      returned > id::kBuses) {
    const std::size_t end = std::min<std::size_t>(returned, kInquirySize);
    // The bus count comes from the driver and is cut to the number of bus entries that fit in the
    // reply.
    const std::size_t buses = std::min<std::size_t>(b[id::kNumberOfBuses], (end - id::kBuses) / id::kBusSize);
    for (std::size_t bus = 0; bus < buses; ++bus) {
      std::size_t at = records::GetU32(b + id::kBuses + bus * id::kBusSize + id::kBusFirstOffset);
      // Each entry lies inside the reply; the chain is followed at most as many times as entries fit.
      for (std::size_t hops = 0; at != 0 && at + id::kInquiry <= end && hops < end / id::kInquiry; ++hops) {
        const BYTE* entry = b + at;
        const std::size_t length = records::GetU32(entry + id::kLength);
        // The first 32 inquiry bytes are needed, because the vendor is at 8 to 15 and the product
        // at 16 to 31. Both are padded with blanks and compared at full length.
        if (length >= 32 && at + id::kInquiry + 32 <= end) {
          const char* vendor = reinterpret_cast<const char*>(entry + id::kInquiry + 8);
          const char* product = reinterpret_cast<const char*>(entry + id::kInquiry + 16);
          const bool volume =
              (std::memcmp(vendor, "LSILOGIC", 8) == 0 &&
               std::memcmp(product, "Logical Volume  ", 16) == 0) ||
              (std::memcmp(vendor, "QV      ", 8) == 0 && std::memcmp(product, "IR Volume       ", 16) == 0);
          const DWORD key = (static_cast<DWORD>(entry[id::kPathId]) << 8) | entry[id::kTargetId];
          const auto& disks = DiskAddresses(adapter);
          auto disk =
              std::find_if(disks.begin(), disks.end(), [key](const auto& e) { return e.first == key; });
          // A volume counts only if the system has a disk with the same path and target, since the
          // name is built from that disk's number.
          if (volume && disk != disks.end()) {
            char name[ld::kNameSize];
            std::snprintf(name, sizeof name, "Disk %u", disk->second);
            void* location_memory = nullptr;
            bool named = false;
            if (StorageAlloc(kLocationSize, &location_memory) == 0) {
              auto* l = static_cast<BYTE*>(location_memory);
              l[lc::kHostIndex] = 255;
              l[lc::kPathId] = entry[id::kPathId];
              l[lc::kTargetId] = entry[id::kTargetId];
              l[lc::kLun] = entry[id::kLun];
              l[lc::kNumberOfIdentifiers] =
                  static_cast<BYTE>((kLocationSize - lc::kIdentifiers) / lc::kIdentifierSize);
              l[lc::kIdentifierLength] = static_cast<BYTE>(lc::kIdentifierSize);
              if (CsmiGetLocation(adapter.handle, l, kLocationSize) == 0) {
                const std::size_t count = std::min<std::size_t>(
                    l[lc::kNumberOfIdentifiers], (kLocationSize - lc::kIdentifiers) / lc::kIdentifierSize);
                for (std::size_t i = 0; i < count; ++i) {
                  const BYTE* identifier = l + lc::kIdentifiers + i * lc::kIdentifierSize;
                  const DWORD flags = records::GetU32(identifier + lc::kFlags);
                  // Without this bit the identifier's SAS address isn't filled in and can't be
                  // matched to a drive.
                  if ((flags & 0x01) == 0) continue;
                  SasAddress address{};
                  std::copy_n(identifier + lc::kSasAddress, 8, address.begin());
                  SasDriveNode* drive = SasFindDriveByAddress(adapter, address);
                  if (drive == nullptr) continue;
                  const DWORD number = records::GetU32(&drive->record[pd::kDrive]);
                  for (auto& logical : adapter.logical_drives) {
                    BYTE* r = logical->record.data();
                    bool member = false;
                    for (std::size_t list : {ld::kMembers, ld::kSpares}) {
                      const DWORD n = std::min<DWORD>(records::GetU32(r + list), ld::kMaxListed);
                      for (DWORD k = 0; k < n; ++k)
                        if (records::GetU32(r + list + 4 + 4 * k) == number) member = true;
                    }
                    if (!member) continue;
                    records::PutText(r + ld::kName, ld::kNameSize, name);
                    named = true;
                    // The volume's location also gives the bay of its drives. A drive in an
                    // enclosure keeps the bay from its pair.
                    if ((drive->pair.first & kSasBayPairBase) == 0 && (flags & 0x20) != 0)
                      drive->bay = identifier[lc::kBay];
                  }
                }
              }
              StorageFree(location_memory);
            }
            // On these models a volume whose location matched nothing goes to the unnamed logical
            // drive with the lowest first member. Lists are ascending, so with first members 4 and
            // 1 the second is chosen; a set without members is taken last.
            if (!named && adapter.model() >= 3 && adapter.model() <= 13) {
              SasLogicalNode* lowest = nullptr;
              DWORD lowest_member = 0xFFFFFFFFu;
              for (auto& logical : adapter.logical_drives) {
                BYTE* r = logical->record.data();
                if (r[ld::kName] != 0) continue;
                const DWORD first_member = records::GetU32(r + ld::kMembers) != 0
                                               ? records::GetU32(r + ld::kMembers + 4)
                                               : 0xFFFFFFFFu;
                if (lowest == nullptr || first_member < lowest_member) {
                  lowest = logical.get();
                  lowest_member = first_member;
                }
              }
              if (lowest != nullptr) records::PutText(&lowest->record[ld::kName], ld::kNameSize, name);
            }
          }
        }
        // The offset counts from the start of the buffer, and 0 ends the chain.
        const std::size_t next = records::GetU32(entry + id::kNextOffset);
        at = next;
      }
    }
  }
  StorageFree(memory);
}

}  // namespace

std::optional<SasBytes> SasSspRead(SasAdapter& adapter, BYTE phy, BYTE port, const SasAddress& address,
                                   const std::vector<BYTE>& cdb, DWORD allocation) {
  namespace ss = csmi::ssp;
  // The reply data follows the request header in the same buffer, so both sizes are added.
  const DWORD size = allocation + static_cast<DWORD>(csmi::kSspPassthruOverhead);
  void* memory = nullptr;
  if (StorageAlloc(size, &memory) != 0) return std::nullopt;
  auto* b = static_cast<BYTE*>(memory);
  b[ss::kPhyIdentifier] = phy;
  b[ss::kPortIdentifier] = port;
  std::copy(address.begin(), address.end(), b + ss::kDestinationSasAddress);
  // A command block is at most 16 bytes, and the copy below uses the capped length.
  b[ss::kCdbLength] = static_cast<BYTE>(std::min<std::size_t>(cdb.size(), 16));
  std::copy_n(cdb.begin(), b[ss::kCdbLength], b + ss::kCdb);
  records::PutU32(b + ss::kFlags, ss::kRead);
  records::PutU32(b + ss::kDataLength, allocation);
  DWORD returned = 0;
  std::optional<SasBytes> data;
  // No value means the command failed; a short reply is still returned. Callers must check the
  // size as well as the result.
  if (CsmiSspPassthru(adapter.handle, &returned, b) == 0)
    data = SasBytes(b + ss::kData, b + ss::kData + returned);
  StorageFree(memory);
  return data;
}

// Returns the first match, and a zero address would match a drive recorded without one. FindDrive
// rules that out before calling.
SasDriveNode* SasFindDriveByAddress(SasAdapter& adapter, const SasAddress& address) {
  for (auto& drive : adapter.drives)
    if (drive->sas_address == address) return drive.get();
  return nullptr;
}

SasDriveNode* SasFindDriveByPair(SasAdapter& adapter, const SasLocationPair& pair) {
  for (auto& drive : adapter.drives)
    if (drive->pair == pair) return drive.get();
  return nullptr;
}

SasDriveNode* SasInsertDrive(SasAdapter& adapter, std::unique_ptr<SasDriveNode> node) {
  const DWORD number = records::GetU32(&node->record[pd::kDrive]);
  // The list stays in ascending order of drive number. Growing the vector moves the owning
  // pointers, not the nodes, so drive pointers held elsewhere remain valid.
  auto at = std::find_if(adapter.drives.begin(), adapter.drives.end(), [number](const auto& d) {
    return records::GetU32(&d->record[pd::kDrive]) > number;
  });
  return adapter.drives.insert(at, std::move(node))->get();
}

void SasEraseDrive(SasAdapter& adapter, SasDriveNode* node) {
  std::erase_if(adapter.drives, [node](const auto& d) { return d.get() == node; });
}

void SasScanPhys(SasAdapter& adapter) {
  namespace pi = csmi::phy_info;
  void* memory = nullptr;
  if (StorageAlloc(csmi::kPhyInfoSize, &memory) != 0) return;
  auto* b = static_cast<BYTE*>(memory);
  if (CsmiGetPhyInfo(adapter.handle, b) == 0) {
    const BYTE count = b[pi::kNumberOfPhys];
    BYTE handled = 0;
    // Entries without an attached device are skipped and not counted. With a count of 2 and
    // devices at entries 0 and 5, the loop runs through entry 5.
    for (std::size_t i = 0; i < pi::kEntryCount && handled < count; ++i) {
      SasDevice device{};
      std::copy_n(b + pi::kEntries + i * pi::kEntrySize, pi::kEntrySize, device.begin());
      if (device[pi::kAttachedDeviceType] == 0) continue;
      ++handled;
      // A zero first half of the pair marks a drive attached directly to the adapter; the second
      // half is its phy.
      SasHandleDevice(adapter, device, {0, device[pi::kPhyIdentifier]}, 0);
    }
  }
  StorageFree(memory);
  // Runs after the phys because SasHandleDevice records the expanders found there.
  SasWalkExpanders(adapter);
}

void SasHandleDevice(SasAdapter& adapter, const SasDevice& device, const SasLocationPair& pair,
                     BYTE behind_expander) {
  // The drive known at this position is looked up first, because it must be marked missing if
  // nothing usable answers there now.
  SasDriveNode* drive = SasFindDriveByPair(adapter, pair);
  const BYTE type = device[csmi::phy_info::kAttachedDeviceType];
  // 16 is an end device, and 32 and 48 are the two kinds of expander. An end device is sorted
  // further by its inquiry.
  if (type == 16) {
    auto inquiry =
        SasSspRead(adapter, device[csmi::phy_info::kPhyIdentifier], device[csmi::phy_info::kPortIdentifier],
                   SasDeviceAddress(device), InquiryCdb(false, 0, 116), 116);
    if (!inquiry || inquiry->empty()) {
      if (drive != nullptr) MarkDriveMissing(adapter, drive);
      return;
    }
    // The first byte holds the device type: 0 disk, 1 tape, 13 enclosure. Its upper bits aren't
    // masked off, so a device reported as not connected, such as 0x7F, is ignored.
    switch ((*inquiry)[0]) {
      case 0:
        UpdateDrive(adapter, drive, device, pair, behind_expander, *inquiry);
        break;
      case 1:
        UpdateTapeDrive(adapter, device, pair, *inquiry);
        break;
      case 13:
        SasUpdateEnclosure(adapter, device, pair);
        break;
      default:
        break;
    }
  } else if (type == 32 || type == 48) {
    SasRecordExpander(adapter, device, pair);
  } else if (drive != nullptr) {
    MarkDriveMissing(adapter, drive);
  }
}

// Finishes a pass after the scan: sets first, then the sweep of missing drives, then the names and
// texts. The sweep needs the seen marks of the sets, and the texts need the bays found while
// naming.
void SasRefreshRaidSets(SasAdapter& adapter) {
  // Membership is worked out anew in each pass, so a drive that left its set goes back to 4.
  for (auto& drive : adapter.drives)
    drive->record[pd::kConfiguration] = 4;
  BYTE info[csmi::kRaidInfoSize] = {};
  if (CsmiGetRaidInfo(adapter.handle, info) == 0) {
    const DWORD sets = records::GetU32(info + csmi::raid_info::kNumRaidSets);
    const std::size_t size = SasRaidConfigSize(records::GetU32(info + csmi::raid_info::kMaxDrivesPerSet));
    void* memory = nullptr;
    if (StorageAlloc(static_cast<DWORD>(size), &memory) == 0) {
      auto* b = static_cast<BYTE*>(memory);
      DWORD read = 0;
      // Set indexes can have gaps, so only successful reads count towards the total. With two sets
      // at indexes 0 and 3, indexes 1 and 2 fail, lose any old logical drive, and the loop ends
      // after 3.
      for (DWORD i = 0; i < 254 && read < sets; ++i) {
        const DWORD number = i + 1;
        auto it = std::find_if(
            adapter.logical_drives.begin(), adapter.logical_drives.end(),
            [number](const auto& l) { return records::GetU32(&l->record[ld::kDrive]) == number; });
        // The buffer is reused, so the head of the previous set is wiped before the next request.
        std::memset(b, 0, rc::kHeadSize);
        records::PutU32(b + rc::kRaidSetIndex, i);
        if (CsmiGetRaidConfig(adapter.handle, b, static_cast<LONG>(size)) != 0) {
          if (it != adapter.logical_drives.end()) adapter.logical_drives.erase(it);
          continue;
        }
        ++read;
        SasLogicalNode* logical = nullptr;
        if (it == adapter.logical_drives.end()) {
          auto node = std::make_unique<SasLogicalNode>();
          records::PutU32(&node->record[ld::kController], adapter.port());
          records::PutU32(&node->record[ld::kDrive], number);
          auto at = std::find_if(
              adapter.logical_drives.begin(), adapter.logical_drives.end(),
              [number](const auto& l) { return records::GetU32(&l->record[ld::kDrive]) > number; });
          logical = adapter.logical_drives.insert(at, std::move(node))->get();
        } else {
          logical = it->get();
        }
        FillRaidSet(adapter, *logical, b, SasRaidDriveEntries(b, size, size));
      }
      StorageFree(memory);
    }
  }
  // Drives not seen: reported once, then dropped.
  for (std::size_t i = 0; i < adapter.drives.size();) {
    SasDriveNode* drive = adapter.drives[i].get();
    // False means the drive was freed and the next one has moved into its place, so the index must
    // not advance.
    if (drive->seen == 0 && !MarkDriveMissing(adapter, drive)) continue;
    // This is a RAID member already reported as missing and now listed by no set, which
    // MarkDriveMissing left in place.
    if (drive->seen == 0 && drive->record[pd::kConfiguration] != 4) {
      SasEraseDrive(adapter, drive);
      continue;
    }
    ++i;
  }
  NameLogicalDrives(adapter);
  SasCleanupBoxes(adapter);
  SasDriveLocationTexts(adapter);
}

void SasDriveLocationTexts(SasAdapter& adapter) {
  for (auto& drive : adapter.drives) {
    BYTE* r = drive->record.data();
    char text[pd::kLocationSize] = "";
    const DWORD number = records::GetU32(r + pd::kDrive);
    // The position of a drive known from RAID data alone was not found by a scan, so its number
    // stands in, as in "Unknown (7)".
    if (drive->raid_only != 0) {
      std::snprintf(text, sizeof text, "Unknown (%u)", number);
    } else {
      const SasBoxNode* box = nullptr;
      if ((drive->pair.first & kSasBayPairBase) != 0) {
        // The first half of the pair is the base plus the box number. If no such box is left, the
        // drive gets the port text below instead.
        const BYTE box_number = static_cast<BYTE>(drive->pair.first - kSasBayPairBase);
        for (const auto& b : adapter.boxes)
          if (b->entry.record[box_record::kBoxNumber] == box_number) box = b.get();
      }
      if (box != nullptr) {
        std::snprintf(
            text, sizeof text, "%s Bay %u",
            records::GetText(&box->entry.record[box_record::kLocation], box_record::kLocationSize).c_str(),
            drive->pair.second);
      } else {
        const BYTE phy = static_cast<BYTE>(drive->pair.second);
        std::string port;
        if (adapter.first_family()) {
          port = std::string("Port ") + SasPortName(adapter.model(), phy);
        } else if (adapter.second_family()) {
          port = std::string("Port ") + SasConnectorName(adapter, phy);
        }
        // A bay of 0 means none was found. The text then ends in "Device" and the second half of
        // the pair.
        if (drive->bay != 0) {
          std::snprintf(text, sizeof text, "%s Bay %d", port.c_str(), drive->bay);
        } else {
          std::snprintf(text, sizeof text, "%s Device %u", port.c_str(), drive->pair.second);
        }
      }
    }
    records::PutText(r + pd::kLocation, pd::kLocationSize, text);
  }
}
