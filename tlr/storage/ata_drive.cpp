/*
 * Reads identity, temperature, wear and SMART state from ATA disks through DeviceIoControl and
 * writes the health values into an ATA disk record. An open yields an IDE_DRIVE that owns its
 * handle until IdeCloseDrive, and the port's kind, found from its bus type or driver name, decides
 * whether identify and SMART status travel as SMART control codes or inside a SCSI pass-through
 * request. IdeRefreshDiskHealth ties the rest together: it issues the log and table reads, gives
 * the replies to the IdeApply functions, and finishes with the SMART state. Those functions share
 * the record, so their order decides which source wins. Reply lengths and offsets are checked
 * against the bytes that came back before data is copied.
 */
#include "tlr/storage/ata_drive.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>

#include "common/records/record_bytes.h"
#include "platform/base/errors.h"
#include "platform/devio/csmi.h"
#include "platform/devio/devio.h"
#include "platform/registry/registry.h"
#include "tlr/storage/storage_util.h"

namespace {

namespace ad = ata_disk_record;

// Marks a record value that was not read, as opposed to a value of 0.
constexpr DWORD kUnknown = 0xFFFFFFFFu;

// SENDCMDINPARAMS (33 bytes) and SENDCMDOUTPARAMS (16 bytes of header, then the data).
constexpr std::size_t kInBufferSize = 0;
constexpr std::size_t kInRegisters = 4;  // features, count, number, cyl low, cyl high, device, command
constexpr std::size_t kInDriveNumber = 12;
constexpr std::size_t kInSize = 33;
constexpr std::size_t kOutBufferSize = 0;
constexpr std::size_t kOutData = 16;
constexpr std::size_t kSectorBytes = 512;

// ATA_PASS_THROUGH_EX (48 bytes).
constexpr std::size_t kAptLength = 0;
constexpr std::size_t kAptFlags = 2;
constexpr std::size_t kAptTransfer = 8;
constexpr std::size_t kAptTimeOut = 12;
constexpr std::size_t kAptDataOffset = 24;
constexpr std::size_t kAptCurrentTaskFile = 40;
constexpr std::size_t kAptSize = 48;
constexpr WORD kAtaDataIn = 0x02;
constexpr WORD kAtaDataOut = 0x04;
constexpr WORD kAta48Bit = 0x08;

// SCSI_PASS_THROUGH_DIRECT (56 bytes).
constexpr std::size_t kSptdSize = 56;

struct DriverRow {
  const char* name;
  DWORD kind;
};
// Compared without regard to case. A port whose driver is not listed, and whose bus is not ATA or
// SATA, is not opened.
constexpr DriverRow kDrivers[] = {
    {"Atapi", kIdePortStandard}, {"kpzatapi", kIdePortStandard}, {"mordaxe", kIdePortAta100},
    {"MegaIDE", kIdePortRaid},   {"LsiCsb6", kIdePortRaid},
};

// Bit 4 of the device register selects the second device of a channel. Just the lowest bit of the
// target counts: targets 0 and 2 give 0xA0, targets 1 and 3 give 0xB0.
BYTE DeviceRegister(BYTE target) {
  return (target & 1) != 0 ? 0xB0 : 0xA0;
}

bool KindUsesSmart(DWORD kind) {
  return kind == kIdePortStandard || kind == kIdePortAta100 || kind == kIdePortSerial;
}

// Returns 0 on success and a nonzero value on failure. A failed call whose last error is 0 becomes
// -1, since callers would otherwise take it for success.
LONG Control(HANDLE device, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  *returned = 0;
  if (!DeviceIoControl(device, code, in, in_size, out, out_size, returned, nullptr)) {
    const DWORD error = GetLastError();
    return error == 0 ? -1 : static_cast<LONG>(error);
  }
  return 0;
}

// First half of an open. The caller's out pointer is cleared here and set in FinishOpen, so it
// stays null on any failure in between. On success the caller owns the object in made and must
// pass it to FinishOpen or IdeCloseDrive.
LONG OpenDrive(const char* name, IDE_DRIVE** out, IDE_DRIVE** made) {
  *made = nullptr;
  if (out == nullptr) return -1;
  *out = nullptr;
  auto* drive = new (std::nothrow) IDE_DRIVE();
  if (drive == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  const DWORD opened = IdeOpenPort(name, &drive->device);
  if (opened != 0) {
    delete drive;
    return static_cast<LONG>(opened);
  }
  *made = drive;
  return 0;
}

// Second half of an open; the port must be filled in by now because the kind is derived from it.
// Takes over the drive: it either reaches the caller through out or is closed and freed here.
LONG FinishOpen(IDE_DRIVE* drive, IDE_DRIVE** out) {
  drive->kind = IdeClassifyPort(drive->port);
  if (drive->kind == kIdePortNone) {
    IdeCloseDrive(drive);
    return -1;
  }
  *out = drive;
  return 0;
}

LONG OpenPhysical(BYTE drive_number, bool member, BYTE position, IDE_DRIVE** out) {
  char name[32];
  std::snprintf(name, sizeof name, "\\\\.\\PhysicalDrive%u", drive_number);
  IDE_DRIVE* drive = nullptr;
  if (const LONG error = OpenDrive(name, out, &drive); error != 0) return error;
  // Laid out as SCSI_ADDRESS: a 4-byte length, then port, path, target and lun. A shorter reply is
  // refused, as the missing fields would read as a valid address of zeros.
  BYTE address[8] = {};
  DWORD returned = 0;
  const LONG status =
      Control(drive->device, kIoctlScsiGetAddressCode, nullptr, 0, address, sizeof address, &returned);
  if (status != 0 || returned < sizeof address) {
    IdeCloseDrive(drive);
    return status != 0 ? status : -1;
  }
  drive->address_length = records::GetU32(address);
  drive->port = address[4];
  drive->path = address[5];
  drive->target = address[6];
  drive->lun = address[7];
  drive->drive_number = drive_number;
  // A RAID member is addressed by the position the caller gives, other drives by their own target.
  // The RAID branches of IdeIdentify and IdeSmartReturnStatus send this value.
  drive->position = member ? position : drive->target;
  return FinishOpen(drive, out);
}

// A SMART command through SMART_RCV_DRIVE_DATA or SMART_SEND_DRIVE_COMMAND: the reply's data bytes
// (never past the reply nor the `data_size` asked for).
LONG SmartCommand(HANDLE device, DWORD code, BYTE target, const BYTE (&registers)[7], DWORD data_size,
                  std::vector<BYTE>* reply, DWORD* data_bytes) {
  BYTE in[kInSize] = {};
  records::PutU32(in + kInBufferSize, data_size);
  std::memcpy(in + kInRegisters, registers, sizeof registers);
  // Replaces the device byte of the caller's registers, which is why the register tables leave it
  // 0.
  in[kInRegisters + 5] = DeviceRegister(target);
  in[kInDriveNumber] = target;
  reply->assign(kOutData + data_size, 0);
  DWORD returned = 0;
  const LONG status =
      Control(device, code, in, sizeof in, reply->data(), static_cast<DWORD>(reply->size()), &returned);
  if (status != 0) return status;
  if (returned == 0) return -1;
  // Two limits apply: the bytes that came back and the size in the reply's own header. With 512
  // bytes asked for, a return of 528 holds 512 data bytes, and a header that claims 4096 still
  // gives 512. A return of 16 or less holds none, yet the result is 0, so callers must test
  // data_bytes as well.
  const DWORD held = returned > kOutData ? std::min<DWORD>(returned, static_cast<DWORD>(reply->size())) -
                                               static_cast<DWORD>(kOutData)
                                         : 0;
  *data_bytes = std::min(records::GetU32(reply->data() + kOutBufferSize), held);
  return 0;
}

// Reduces the record's status to its condition. Statuses 3 (SMART threshold exceeded) and 5 (worn
// out) share condition 3, and a status not listed gives 1.
BYTE ConditionOf(BYTE status) {
  switch (status) {
    case 4:
      return 4;
    case 3:
    case 5:
      return 3;
    case 2:
      return 2;
    default:
      return 1;
  }
}

DWORD U32(const AtaDiskBytes& d, std::size_t at) {
  return records::GetU32(&d[at]);
}
void Put(AtaDiskBytes& d, std::size_t at, DWORD v) {
  records::PutU32(&d[at], v);
}

}  // namespace

// Returns 0 or a nonzero error, with ERROR_FILE_NOT_FOUND in place of a missing error code. Write
// access is requested because the pass-through control codes need it, even for commands that just
// read.
DWORD IdeOpenPort(const char* device_name, HANDLE* handle) {
  *handle = CreateFileA(device_name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
  if (*handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == 0 ? ERROR_FILE_NOT_FOUND : error;
  }
  return 0;
}

DWORD IdeCloseHandle(HANDLE handle) {
  return CloseHandle(handle) ? 0 : GetLastError();
}

LONG IdeOpenPhysicalDrive(BYTE drive_number, IDE_DRIVE** out) {
  return OpenPhysical(drive_number, false, 0, out);
}

LONG IdeOpenRaidMember(BYTE drive_number, BYTE position, IDE_DRIVE** out) {
  return OpenPhysical(drive_number, true, position, out);
}

// The caller already knows the full address, so the port is opened directly and not asked for it.
// The length 8 is the size of SCSI_ADDRESS, matching what a physical drive reports.
LONG IdeOpenRaidPort(BYTE port, BYTE path, BYTE target, BYTE lun, IDE_DRIVE** out) {
  char name[32];
  std::snprintf(name, sizeof name, "\\\\.\\Scsi%u:", port);
  IDE_DRIVE* drive = nullptr;
  if (const LONG error = OpenDrive(name, out, &drive); error != 0) return error;
  drive->address_length = 8;
  drive->port = port;
  drive->path = path;
  drive->target = target;
  drive->lun = lun;
  return FinishOpen(drive, out);
}

// The object is freed even when closing its handle fails, so the pointer must not be used again
// whatever the result.
DWORD IdeCloseDrive(IDE_DRIVE* drive) {
  if (drive == nullptr) return ERROR_INVALID_HANDLE;
  const DWORD result = IdeCloseHandle(drive->device);
  delete drive;
  return result;
}

// Returns the adapter's bus type, or 127 when the port can't be opened or queried. The type is
// byte 24 of the adapter descriptor, so at least 25 bytes must have come back.
int IdeQueryPortBusType(DWORD port) {
  char name[32];
  std::snprintf(name, sizeof name, "\\\\.\\Scsi%u:", port);
  HANDLE handle = nullptr;
  if (IdeOpenPort(name, &handle) != 0) return 127;
  BYTE query[12] = {};
  records::PutU32(query, 1);  // the storage adapter
  BYTE descriptor[32] = {};
  DWORD returned = 0;
  const LONG status = Control(handle, kIoctlStorageQueryPropertyCode, query, sizeof query, descriptor,
                              sizeof descriptor, &returned);
  IdeCloseHandle(handle);
  if (status != 0 || returned <= 24) return 127;
  return descriptor[24];
}

DWORD IdeClassifyPort(DWORD port) {
  const int bus = IdeQueryPortBusType(port);
  // Bus types 3 (ATA) and 11 (SATA) settle the kind without the registry; other values, including
  // 127 for a failed query, go on to the driver name.
  if (bus == 3 || bus == 11) return kIdePortSerial;
  char path[64];
  std::snprintf(path, sizeof path, "Hardware\\DeviceMap\\Scsi\\Scsi Port %u", port);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return kIdePortNone;
  char driver[13] = {};
  // One byte less than the array, because a registry string may be stored without its terminator.
  // A value longer than 12 bytes makes the query fail, and the port then counts as unsupported.
  DWORD size = 12;
  DWORD type = 0;
  const LSTATUS status =
      RegQueryValueExA(key, "Driver", nullptr, &type, reinterpret_cast<BYTE*>(driver), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return kIdePortNone;
  driver[std::min<DWORD>(size, 12)] = '\0';
  for (const DriverRow& row : kDrivers)
    if (strcasecmp(driver, row.name) == 0) return row.kind;
  return kIdePortNone;
}

// Sends a request to the RAID driver inside a SCSI pass-through. The caller's buffer carries the
// request out and the reply back, and is overwritten from offset 4 to 11 and 16 to 19; hence the
// minimum of 20 bytes. Callers put their own parameters from offset 28 on.
LONG IdeXideRequest(IDE_DRIVE* drive, DWORD code, DWORD size, BYTE* buffer) {
  if (drive == nullptr || drive->kind != kIdePortRaid || buffer == nullptr || size < 20) return -1;
  std::memcpy(buffer + 4, "$XIDE$\0\0", 8);
  records::PutU32(buffer + 16, code);
  BYTE request[kSptdSize] = {};
  records::PutU16(request, static_cast<WORD>(kSptdSize));
  request[3] = drive->path;
  request[4] = drive->target;
  request[5] = drive->lun;
  request[6] = 10;  // CDB length
  request[8] = 0x18;
  records::PutU32(request + 12, size);
  records::PutU32(request + 16, 10);
  const auto address = reinterpret_cast<std::uintptr_t>(buffer);
  // The request holds the buffer's address, not a copy, so the buffer must stay in place until the
  // call returns.
  records::PutU64(request + 24, static_cast<ULONGLONG>(address));
  request[36] = 0xFF;
  DWORD returned = 0;
  const LONG status = Control(drive->device, kIoctlScsiPassThroughDirect, request, sizeof request, request,
                              sizeof request, &returned);
  if (status != 0) return status;
  return returned == 0 ? -1 : 0;
}

// Writes 512 bytes to identify, which must have room for them. The RAID branch copies from offset
// 57 of its buffer, so kXideIdentifySize must be at least 569. Drives of other supported kinds are
// asked with a SMART control code that carries the same command, 0xEC.
LONG IdeIdentify(IDE_DRIVE* drive, BYTE* identify) {
  if (drive == nullptr || identify == nullptr) return -1;
  if (drive->kind == kIdePortRaid) {
    std::vector<BYTE> buffer(kXideIdentifySize, 0);
    buffer[28] = drive->position;
    records::PutU32(&buffer[32], 512);
    buffer[36] = 1;
    buffer[37] = 1;
    buffer[52] = DeviceRegister(drive->position);
    buffer[53] = 0xEC;
    buffer[54] = 0xFF;
    if (const LONG status = IdeXideRequest(drive, kXideIdentify, kXideIdentifySize, buffer.data());
        status != 0)
      return status;
    std::memcpy(identify, &buffer[57], kSectorBytes);
    return 0;
  }
  if (!KindUsesSmart(drive->kind)) return -1;
  const BYTE registers[7] = {0, 1, 1, 0, 0, 0, 0xEC};
  std::vector<BYTE> reply;
  DWORD bytes = 0;
  const LONG status =
      SmartCommand(drive->device, kSmartRcvDriveData, drive->target, registers, kSectorBytes, &reply, &bytes);
  if (status != 0) return status;
  // The returned buffer size is the driver's word: never more than the 512 bytes nor the reply.
  std::memset(identify, 0, kSectorBytes);
  std::memcpy(identify, reply.data() + kOutData, std::min<DWORD>(bytes, kSectorBytes));
  return bytes == 0 ? -1 : 0;
}

// Sets exceeded to 1 when the drive reports a SMART threshold as passed. The result tells whether
// the question was answered, so exceeded means something only when it is 0.
LONG IdeSmartReturnStatus(IDE_DRIVE* drive, BYTE* exceeded) {
  if (drive == nullptr || exceeded == nullptr) return -1;
  *exceeded = 0;
  if (drive->kind == kIdePortRaid) {
    std::vector<BYTE> buffer(kXideSmartStatusSize, 0);
    buffer[28] = drive->position;
    buffer[29] = 0xDA;
    if (const LONG status = IdeXideRequest(drive, kXideSmartStatus, kXideSmartStatusSize, buffer.data());
        status != 0)
      return status;
    // The byte that carried the subcommand 0xDA out holds the answer on return: 4 for good, 5 for
    // exceeded. An unchanged byte is neither, and so counts as a failure.
    if (buffer[29] == 4) return 0;
    if (buffer[29] == 5) {
      *exceeded = 1;
      return 0;
    }
    return -1;
  }
  if (!KindUsesSmart(drive->kind)) return -1;
  // 0x4F and 0xC2 are the cylinder values that SMART commands require. The answer comes back in
  // those same registers and not as data, so this does not go through SmartCommand, which measures
  // data bytes.
  const BYTE registers[7] = {0xDA, 0, 0, 0x4F, 0xC2, 0, 0xB0};
  std::vector<BYTE> reply;
  DWORD bytes = 0;
  BYTE in[kInSize] = {};
  records::PutU32(in, 8);
  std::memcpy(in + kInRegisters, registers, sizeof registers);
  in[kInRegisters + 5] = DeviceRegister(drive->target);
  in[kInDriveNumber] = drive->target;
  reply.assign(24, 0);
  const LONG status = Control(drive->device, kSmartSendDriveCommand, in, sizeof in, reply.data(), 24, &bytes);
  if (status != 0) return status;
  // The two cylinder bytes are at 19 and 20, behind the 16-byte header and three registers, so 21
  // bytes are needed. The pair 0xF4, 0x2C means exceeded; other pairs count as not exceeded.
  if (bytes < 21) return -1;
  *exceeded = reply[19] == 0xF4 && reply[20] == 0x2C ? 1 : 0;
  return 0;
}

// Reads the 512-byte SMART data page. Unlike IdeIdentify, it leaves the destination untouched on
// every failure.
LONG IdeSmartReadData(HANDLE device, BYTE target, BYTE* data) {
  const BYTE registers[7] = {0xD0, 1, 1, 0x4F, 0xC2, 0, 0xB0};
  std::vector<BYTE> reply;
  DWORD bytes = 0;
  const LONG status =
      SmartCommand(device, kSmartRcvDriveData, target, registers, kSectorBytes, &reply, &bytes);
  if (status != 0) return status;
  if (bytes == 0) return -1;
  std::memset(data, 0, kSectorBytes);
  std::memcpy(data, reply.data() + kOutData, std::min<DWORD>(bytes, kSectorBytes));
  return 0;
}

// Sends one ATA command with a single sector of data. Header and sector share one 560-byte buffer,
// used for both request and reply. A non-null data_out or data_in must have 512 bytes; a null
// data_in, as for a write, ends the call with success once the driver has answered.
LONG IdeAtaPassThrough(HANDLE device, WORD flags, const BYTE (&task_file)[7], const BYTE* data_out,
                       BYTE* data_in, DWORD* data_bytes) {
  *data_bytes = 0;
  std::vector<BYTE> request(kAptSize + kSectorBytes, 0);
  records::PutU16(&request[kAptLength], static_cast<WORD>(kAptSize));
  records::PutU16(&request[kAptFlags], flags);
  records::PutU32(&request[kAptTransfer], kSectorBytes);
  records::PutU32(&request[kAptTimeOut], 10);
  records::PutU64(&request[kAptDataOffset], kAptSize);
  std::memcpy(&request[kAptCurrentTaskFile], task_file, sizeof task_file);
  if (data_out != nullptr) std::memcpy(&request[kAptSize], data_out, kSectorBytes);
  DWORD returned = 0;
  const DWORD size = static_cast<DWORD>(request.size());
  const LONG status =
      Control(device, kIoctlAtaPassThrough, request.data(), size, request.data(), size, &returned);
  if (status != 0) return status;
  if (returned == 0) return -1;
  if (data_in == nullptr) return 0;
  // The reply's offset and length are the driver's: the data is taken only where the reply holds it.
  const std::size_t end = std::min<std::size_t>(returned, request.size());
  const ULONGLONG offset = records::GetU64(&request[kAptDataOffset]);
  const DWORD length = std::min<DWORD>(records::GetU32(&request[kAptTransfer]), kSectorBytes);
  std::memset(data_in, 0, kSectorBytes);
  // The data must start behind the header and inside the reply. A reply of 448 bytes with offset
  // 48 holds 400 data bytes; the rest of data_in stays zero.
  if (offset < kAptSize || offset >= end) return -1;
  const DWORD held = static_cast<DWORD>(std::min<ULONGLONG>(length, end - offset));
  std::memcpy(data_in, &request[static_cast<std::size_t>(offset)], held);
  *data_bytes = held;
  return held == 0 ? -1 : 0;
}

// Reads one page of a general purpose log with READ LOG EXT (0x2F); the log address goes in the
// number register and the page in cylinder low. A null drive gives -1 without touching data or
// bytes, and IdeRefreshDiskHealth relies on that.
LONG IdeReadLogExt(IDE_DRIVE* drive, BYTE log, BYTE page, BYTE* data, DWORD* bytes) {
  if (drive == nullptr) return -1;
  const BYTE task_file[7] = {0, 1, log, page, 0, 0, 0x2F};
  return IdeAtaPassThrough(drive->device, kAtaDataIn | kAta48Bit, task_file, nullptr, data, bytes);
}

void IdeDriveName(const IDE_DRIVE* drive, char* destination) {
  std::snprintf(destination, ad::kOsNameSize, "Disk %u", drive->drive_number);
}

void IdeMemberName(const IDE_DRIVE* drive, DWORD index, char* destination) {
  std::snprintf(destination, ad::kOsNameSize, "Disk %u", drive->drive_number + index);
}

// ATA strings store the two characters of each word swapped: the bytes "BADC" become "ABCD". A
// last odd byte is kept as it is. Spaces and zero bytes are cut at both ends but kept inside. The
// destination needs length + 1 bytes, and the result is the trimmed length.
DWORD IdeDecodeAtaString(char* destination, const BYTE* source, DWORD length) {
  std::vector<char> text(length);
  for (DWORD i = 0; i + 1 < length; i += 2) {
    text[i] = static_cast<char>(source[i + 1]);
    text[i + 1] = static_cast<char>(source[i]);
  }
  if (length % 2 != 0) text[length - 1] = static_cast<char>(source[length - 1]);
  DWORD first = 0;
  DWORD last = length;
  while (first < last && (text[first] == ' ' || text[first] == '\0'))
    ++first;
  while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\0'))
    --last;
  const DWORD n = last - first;
  std::memcpy(destination, text.data() + first, n);
  destination[n] = '\0';
  return n;
}

// Each value is taken only if the page reaches its offset. Byte 88 serves as both maximum and
// threshold; if it is 0, the threshold stays open for the later sources.
void IdeApplyTemperatureStatistics(const BYTE* page, DWORD size, AtaDiskBytes& disk) {
  if (size > 8) Put(disk, ad::kTemperature, page[8]);
  if (size > 88) {
    Put(disk, ad::kMaxTemperature, page[88]);
    Put(disk, ad::kTemperatureThreshold, page[88]);
  }
}

// Searches up to 30 attribute entries of 12 bytes, starting at offset 2, for id 0xC2. The
// temperature is the lowest raw byte, 5 bytes into the entry: for the first entry the id is at 2
// and the value at 7. Returns 0 when no entry matches, which the caller treats as no reading.
BYTE IdeSmartTemperature(const BYTE* data, DWORD size) {
  for (DWORD i = 0; i < 30; ++i) {
    const DWORD at = 2 + 12 * i;
    if (at + 12 > size) break;
    if (data[at] == 0xC2) return data[at + 5];
  }
  return 0;
}

void IdeApplySctTable(const BYTE* table, DWORD size, AtaDiskBytes& disk) {
  if (size <= 7) return;
  Put(disk, ad::kCriticalTemperature, table[7]);
  // The threshold from the statistics page has priority, so the table's value fills just an empty
  // one.
  if (U32(disk, ad::kTemperatureThreshold) == 0) Put(disk, ad::kTemperatureThreshold, table[6]);
}

void IdeApplyVendorLog(const BYTE* page, DWORD size, AtaDiskBytes& disk) {
  if (size < 68) return;
  // Accepts the expected id and those that sort after it; a lower id leaves the record unchanged.
  if (std::memcmp(page + 64, kIdeVendorLogId, 4) < 0) return;
  // High byte first, unlike the little-endian reads elsewhere here: bytes 0x01, 0x2C give 300.
  Put(disk, ad::kHoursUsed, static_cast<DWORD>(page[18]) << 8 | page[19]);
  Put(disk, ad::kEnduranceUsed, static_cast<DWORD>(page[26]) << 8 | page[27]);
  // Set but not cleared here, so the mark outlasts later pages that lack the bit.
  if ((page[14] & 0x08) != 0) disk[ad::kWornOut] = 1;
}

// Derives the remaining hours and the wear status from the hours and the endurance in the record.
// Runs on each refresh with a vendor log whose read did not fail, so between log reads it works on
// the stored values.
void IdeApplyWear(AtaDiskBytes& disk) {
  DWORD hours = U32(disk, ad::kHoursUsed);
  DWORD used = U32(disk, ad::kEnduranceUsed);
  // Not read from the log yet: nothing to judge, and no sign of a bad log either.
  if (hours == kUnknown && used == kUnknown) {
    Put(disk, ad::kRemainingHours, kUnknown);
    disk[ad::kWearStatus] = 1;
    return;
  }
  // Values outside these limits mark the log as invalid. Both are set to unknown together, since a
  // remaining time needs the pair.
  if (hours == 0xFFFF || used > 0x7FFF) {
    hours = used = kUnknown;
    Put(disk, ad::kHoursUsed, kUnknown);
    Put(disk, ad::kEnduranceUsed, kUnknown);
    disk[ad::kLogValuesInvalid] = 1;
  }
  DWORD remaining = kUnknown;
  if (hours != 0 && used != 0 && hours != kUnknown && used != kUnknown) {
    // Endurance is in hundredths of a percent. With 1000 hours and 2500 used, f is 0.25, the
    // expected life 4000 hours and the rest 3000.
    const float f = static_cast<float>(used) / 10000.0f;
    const float total = f == 0.0f ? 0.0f : static_cast<float>(hours) / f;
    const float left = total - static_cast<float>(hours);
    // The upper limit stops one short of kUnknown, so a very long estimate can't be read as no
    // estimate.
    remaining = left <= 0.0f ? 0 : left >= 4294967295.0f ? kUnknown - 1 : static_cast<DWORD>(left);
  }
  Put(disk, ad::kRemainingHours, remaining);
  // Up to 56 whole days, that is fewer than 1368 hours, gives 3. An unknown rest is a huge number
  // and gives 2.
  BYTE wear = remaining / 24 <= 56 ? 3 : 2;
  if (hours == 0 || used == 0) wear = 2;
  // Later tests override earlier ones: 9500 gives 4, 9800 gives 5, and 10000 or more gives 6 if
  // the drive also reported itself worn out.
  if (used > 9499) wear = 4;
  if (used > 9799) wear = 5;
  if (used > 9999 && disk[ad::kWornOut] != 0) {
    wear = 6;
    disk[ad::kStatus] = 5;
  }
  // Must stay last: an unknown endurance is a huge number that also passes the tests above.
  if (disk[ad::kLogValuesInvalid] != 0) wear = 1;
  disk[ad::kWearStatus] = wear;
}

BYTE IdeConditionOfStatus(BYTE status) {
  return ConditionOf(status);
}

// Sets status 4 when the SMART query failed, 3 when a threshold is exceeded and 2 when all is
// well. A worn-out status of 5 outlasts a good SMART result but not the other two, so the wear
// must be applied before this.
void IdeApplySmartState(LONG result, BYTE exceeded, AtaDiskBytes& disk) {
  if (result != 0) {
    disk[ad::kStatus] = 4;
  } else if (exceeded != 0) {
    disk[ad::kStatus] = 3;
  } else if (disk[ad::kStatus] != 5) {
    disk[ad::kStatus] = 2;
  }
  disk[ad::kCondition] = ConditionOf(disk[ad::kStatus]);
}

// Brings the record up to date. The result is that of the SMART status query alone; failed log and
// temperature reads show just in the record. A null drive is accepted: its reads fail and the
// status becomes 4.
LONG IdeRefreshDiskHealth(DWORD poll_seconds, IDE_DRIVE* drive, AtaDiskBytes& disk) {
  // 1. The vendor log's countdown.
  LONG countdown = static_cast<LONG>(U32(disk, ad::kLogCountdown));
  DWORD p = poll_seconds;
  // Without a poll interval the countdown reaches 0 on this very call, so the vendor log is read
  // each time.
  if (p == 0) countdown = 1;
  if (countdown == 0) {
    p = std::min<DWORD>(p, 3600);
    // Spreads the vendor log reads to about one an hour. With a poll every 600 seconds, 0 reloads
    // to 6, this call leaves 5, and the fifth call after it reaches 0 and reads the log. Intervals
    // over an hour are cut to 3600 and read on every call.
    countdown = p == 0 ? 0 : static_cast<LONG>(3600 / p);
  }
  --countdown;
  Put(disk, ad::kLogCountdown, static_cast<DWORD>(countdown));
  const bool solid_state = disk[ad::kMedia] == 3;
  std::vector<BYTE> page(kSectorBytes, 0);
  DWORD bytes = 0;
  // 2. The log directory.
  bool present = false;
  // The log directory has one word per log address with its page count. The word for log 0xB6 is
  // at 364 and ends at 366, hence the minimum length. An unreadable directory and a drive that is
  // not solid state both count as having no vendor log.
  if (solid_state && IdeReadLogExt(drive, 0, 0, page.data(), &bytes) == 0 && bytes >= 366)
    present = records::GetU16(&page[0]) != 0 && records::GetU16(&page[2 * 0xB6]) != 0;
  if (present) {
    disk[ad::kVendorLogState] = 2;
  } else {
    disk[ad::kVendorLogState] = 1;
    disk[ad::kWearStatus] = 1;
    Put(disk, ad::kHoursUsed, kUnknown);
    Put(disk, ad::kEnduranceUsed, kUnknown);
    Put(disk, ad::kRemainingHours, kUnknown);
  }
  // 3. Temperatures.
  if (IdeReadLogExt(drive, 0x04, 0x05, page.data(), &bytes) == 0)
    IdeApplyTemperatureStatistics(page.data(), bytes, disk);
  // SMART data is the fallback while the record has no temperature; a result of 0 is not stored.
  if (U32(disk, ad::kTemperature) == 0 && drive != nullptr &&
      IdeSmartReadData(drive->device, drive->target, page.data()) == 0) {
    const BYTE t = IdeSmartTemperature(page.data(), kSectorBytes);
    if (t != 0) Put(disk, ad::kTemperature, t);
  }
  if (drive != nullptr) {
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\PhysicalDrive%u", drive->drive_number);
    HANDLE handle = nullptr;
    if (IdeOpenPort(name, &handle) == 0) {
      std::vector<BYTE> command(kSectorBytes, 0);
      // An SCT command that asks for a data table: action 5, function 1, table 2, as 16-bit words.
      records::PutU16(&command[0], 5);
      records::PutU16(&command[2], 1);
      records::PutU16(&command[4], 2);
      const BYTE write[7] = {0xD6, 1, 0xE0, 0x4F, 0xC2, 0, 0xB0};
      const BYTE read[7] = {0xD5, 1, 0xE1, 0x4F, 0xC2, 0, 0xB0};
      DWORD ignored = 0;
      // The order matters: the write to log 0xE0 selects the table, and the read of log 0xE1 then
      // fetches it. If either fails, the record keeps its values.
      if (IdeAtaPassThrough(handle, kAtaDataOut, write, command.data(), nullptr, &ignored) == 0 &&
          IdeAtaPassThrough(handle, kAtaDataIn, read, nullptr, page.data(), &bytes) == 0)
        IdeApplySctTable(page.data(), bytes, disk);
      IdeCloseHandle(handle);
    }
  }
  // Default for a drive that gave no threshold, so it must follow both the statistics page and the
  // SCT table.
  if (U32(disk, ad::kTemperatureThreshold) == 0) Put(disk, ad::kTemperatureThreshold, 60);
  // 4. and 5. The vendor wear log and the wear status.
  if (solid_state && disk[ad::kVendorLogState] == 2) {
    bool read_failed = false;
    if (countdown == 0) {
      if (IdeReadLogExt(drive, 0xB6, 0, page.data(), &bytes) == 0)
        IdeApplyVendorLog(page.data(), bytes, disk);
      else
        read_failed = true;
    }
    // After a failed read the previous wear status and remaining hours stay as they are.
    if (!read_failed) IdeApplyWear(disk);
  }
  // 6. and 7. SMART state, status and condition.
  BYTE exceeded = 0;
  const LONG result = IdeSmartReturnStatus(drive, &exceeded);
  // Comes after the wear step, whose worn-out status this must see in order to keep it.
  IdeApplySmartState(result, exceeded, disk);
  return result;
}

// Lists the devices in an adapter's inquiry reply by following each bus's chain of entries.
// Offsets count from the start of the reply, and 0 ends a chain. A null or too short reply gives
// an empty list.
std::vector<IdeInquiryEntry> IdeWalkInquiryData(const BYTE* reply, DWORD size) {
  namespace id = csmi::inquiry_data;
  std::vector<IdeInquiryEntry> entries;
  if (reply == nullptr || size <= id::kBuses) return entries;
  // The bus count is limited to the bus records that fit: a count of 200 with room for 2 gives 2.
  const std::size_t buses =
      std::min<std::size_t>(reply[id::kNumberOfBuses], (size - id::kBuses) / id::kBusSize);
  for (std::size_t bus = 0; bus < buses; ++bus) {
    std::set<std::size_t> seen;
    std::size_t at = records::GetU32(reply + id::kBuses + bus * id::kBusSize + id::kBusFirstOffset);
    // The entry's fixed part must lie inside the reply, and an offset met before on this bus ends
    // the walk, so a chain that loops back can't run forever.
    while (at != 0 && at + id::kInquiry <= size && seen.insert(at).second) {
      const BYTE* entry = reply + at;
      IdeInquiryEntry e;
      e.path = entry[id::kPathId];
      e.target = entry[id::kTargetId];
      e.lun = entry[id::kLun];
      // Cut to the bytes left in the reply; the loop condition ensures that the subtraction can't
      // go below zero.
      const std::size_t length =
          std::min<std::size_t>(records::GetU32(entry + id::kLength), size - at - id::kInquiry);
      e.inquiry.assign(entry + id::kInquiry, entry + id::kInquiry + length);
      entries.push_back(std::move(e));
      at = records::GetU32(entry + id::kNextOffset);
    }
  }
  return entries;
}
