// Device controls that measure a disk: the NVMe health log through the "NvmeMini" pass-through of an NVMe
// driver's SCSI miniport, LOG SENSE pages through the SCSI pass-through (classic or extended), the SCSI
// address and the storage adapter query. Every handle is opened for the call and closed on every path.
//
// Each request is built in one place below, with named offsets and checked sizes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/types.h"

namespace nvme_request {
// The miniport pass-through block (IOCTL_SCSI_MINIPORT): the 28-byte SRB_IO_CONTROL header, the NVMe
// command and completion, then the data. The same buffer is input and output.
constexpr DWORD kIoctlScsiMiniport = 0x4D008;
constexpr DWORD kControlCode = 0xE0002000u;
constexpr std::size_t kHeaderLength = 0;  // u32: 28
constexpr std::size_t kSignature = 4;     // char[8]: "NvmeMini"
constexpr std::size_t kTimeout = 12;      // u32 seconds: 30
constexpr std::size_t kControl = 16;      // u32
constexpr std::size_t kReturnCode = 20;   // u32
constexpr std::size_t kLength = 24;       // u32: bytes after the header
constexpr std::size_t kVendor = 28;       // 6 u32
constexpr std::size_t kCommand = 52;      // 16 u32 (dword 0: opcode in byte 0; dword 1 namespace; dword 10)
constexpr std::size_t kCommandDword1 = kCommand + 4;
constexpr std::size_t kCommandDword10 = kCommand + 40;
constexpr std::size_t kCompletion = 116;  // 4 u32
constexpr std::size_t kDirection = 132;   // u32: 2 device to host
constexpr std::size_t kQueueId = 136;     // u32: 0 admin
constexpr std::size_t kDataLength = 140;  // u32
constexpr std::size_t kMetadataLength = 144;
constexpr std::size_t kReturnLength = 148;  // u32: the whole block
constexpr std::size_t kData = 152;
constexpr std::size_t kHeaderSize = 28;
constexpr std::size_t kIdentifyData = 4096;  // filled with 0x55
constexpr std::size_t kHealthData = 512;
// Each block carries one byte beyond its data.
constexpr std::size_t kIdentifySize = kData + kIdentifyData + 1;
constexpr std::size_t kHealthSize = kData + kHealthData + 1;
static_assert(kReturnLength + 4 == kData);
static_assert(kIdentifySize == 4249 && kHealthSize == 665);
// The health information log (identifier 2), offsets within the log.
constexpr std::size_t kLogTemperature = 1;     // u16 kelvin
constexpr std::size_t kLogPercentUsed = 5;     // u8
constexpr std::size_t kLogPowerCycles = 112;   // u64 low half, u64 high half at 120
constexpr std::size_t kLogPowerOnHours = 128;  // u64 low half, u64 high half at 136
constexpr std::size_t kLogNeeded = kLogPowerOnHours + 16;
}  // namespace nvme_request

namespace scsi_request {
constexpr DWORD kIoctlScsiGetAddress = 0x41018;
constexpr DWORD kIoctlStorageQueryProperty = 0x2D1400;
constexpr DWORD kIoctlScsiPassThrough = 0x4D004;
constexpr DWORD kIoctlScsiPassThroughEx = 0x4D044;
constexpr std::size_t kAddressSize = 8;
constexpr std::size_t kAddressPort = 4;
constexpr std::size_t kQuerySize = 12;  // property id, query type, additional byte (padded)
constexpr std::size_t kAdapterAlignmentMask = 16;
constexpr std::size_t kAdapterSrbType = 30;
constexpr std::size_t kDescriptorHeaderSize = 8;  // version, size
constexpr std::size_t kDescriptorSize = 4;        // u32 within the header
constexpr DWORD kMaxDescriptorSize = 4096;        // a descriptor claiming more is read up to this

constexpr std::size_t kDataLength = 16;  // every command reads 16 bytes
constexpr std::size_t kCdbLength = 10;

// The classic request (IOCTL_SCSI_PASS_THROUGH): a 56-byte header, sense at 60, data at 92.
namespace classic {
constexpr std::size_t kLength = 0;  // u16: 56
constexpr std::size_t kScsiStatus = 2;
constexpr std::size_t kPathId = 3;
constexpr std::size_t kTargetId = 4;
constexpr std::size_t kLun = 5;
constexpr std::size_t kCdbLength = 6;
constexpr std::size_t kSenseLength = 7;
constexpr std::size_t kDataIn = 8;
constexpr std::size_t kTransferLength = 12;
constexpr std::size_t kTimeout = 16;
constexpr std::size_t kDataOffset = 24;  // u64
constexpr std::size_t kSenseOffset = 32;
constexpr std::size_t kCdb = 36;
constexpr std::size_t kHeaderSize = 56;
constexpr std::size_t kSense = 60;
constexpr std::size_t kSenseSize = 32;
constexpr std::size_t kData = 92;
constexpr std::size_t kSize = kData + kDataLength;  // output length 108
static_assert(kSense + kSenseSize == kData);
}  // namespace classic

// The extended request (IOCTL_SCSI_PASS_THROUGH_EX): 664 bytes, address at 104, sense at 120, data at 152.
namespace extended {
constexpr std::size_t kVersion = 0;
constexpr std::size_t kLength = 4;  // u32: 64
constexpr std::size_t kCdbLength = 8;
constexpr std::size_t kAddressLength = 12;
constexpr std::size_t kScsiStatus = 16;
constexpr std::size_t kSenseLength = 17;
constexpr std::size_t kDataDirection = 18;
constexpr std::size_t kTimeout = 20;
constexpr std::size_t kAddressOffset = 24;
constexpr std::size_t kSenseOffset = 28;
constexpr std::size_t kDataOutLength = 32;
constexpr std::size_t kDataInLength = 36;
constexpr std::size_t kDataOutOffset = 40;  // u64
constexpr std::size_t kDataInOffset = 48;   // u64
constexpr std::size_t kCdb = 56;
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kAddress = 104;  // type u16 (1), port u16, length u32 (4), path, target, LUN
constexpr std::size_t kAddressType = kAddress;
constexpr std::size_t kAddressPort = kAddress + 2;
constexpr std::size_t kAddressBlockLength = kAddress + 4;
constexpr std::size_t kAddressPath = kAddress + 8;
constexpr std::size_t kAddressTarget = kAddress + 9;
constexpr std::size_t kAddressLun = kAddress + 10;
constexpr std::size_t kAddressSize = 16;
constexpr std::size_t kSense = 120;
constexpr std::size_t kSenseSize = 32;
constexpr std::size_t kData = 152;
constexpr std::size_t kSize = 664;
constexpr std::size_t kOutputLength = kData + kDataLength;
static_assert(kAddress + kAddressSize == kSense && kSense + kSenseSize == kData);
}  // namespace extended

// LOG SENSE, page control 1 (cumulative), allocation length 16.
constexpr std::array<BYTE, kCdbLength> kSupportedPagesCdb = {0x4D, 0x00, 0x40, 0, 0, 0, 0, 0x00, 0x10, 0x00};
constexpr std::array<BYTE, kCdbLength> kTemperaturePageCdb = {0x4D, 0x00, 0x4D, 0, 0, 0, 0, 0x00, 0x10, 0x00};
constexpr BYTE kTemperaturePage = 0x0D;
}  // namespace scsi_request

// The registry value of the pass-through time-out.
inline constexpr WCHAR kPassThroughTimeoutKey[] = u"System\\CurrentControlSet\\Services\\qvktlr\\Parameters";
inline constexpr WCHAR kPassThroughTimeoutValue[] = u"SCSIPassthroughTimeout";
constexpr DWORD kDefaultPassThroughTimeout = 10;

// Result codes of the disk measurements (Win32 codes).
constexpr DWORD kNoNvmePort = 232;      // no port answers the NVMe pass-through, or its log can't be read
constexpr DWORD kScsiCheckFailed = 50;  // a SCSI status other than GOOD, or no temperature page
constexpr DWORD kNeedBuffer = 122;      // the caller's buffer is too small; the length needed is set

constexpr int kNvmePortCount = 16;

struct NvmeHealth {
  int temperature = 0;  // °C
  DWORD percent_used = 0;
  std::uint64_t power_cycles = 0;
  std::uint64_t power_on_hours = 0;
};

// The requests, built with their fixed values.
std::vector<BYTE> BuildNvmeIdentifyRequest();
std::vector<BYTE> BuildNvmeHealthRequest();
std::array<BYTE, scsi_request::classic::kSize> BuildClassicPassThrough(const std::array<BYTE, 10>& cdb,
                                                                       DWORD timeout);
std::array<BYTE, scsi_request::extended::kSize> BuildExtendedPassThrough(const std::array<BYTE, 10>& cdb,
                                                                         DWORD timeout);
std::array<BYTE, scsi_request::kQuerySize> BuildStorageQuery(DWORD property_id);
// The health fields of a returned health-log block (`size` bytes); false when it is too short.
bool ParseNvmeHealth(const BYTE* block, std::size_t size, NvmeHealth* health);

// Opens "\\.\ScsiN:" for N = 0..15 and keeps the handles that answer Identify Controller; the count kept.
int OpenNvmeMiniPorts(HANDLE* handles, int count);
// 1 when the health log of port N was read into *health; 0 when there is no handle for it (and the port
// can't be opened again) or the read failed, leaving *health as it was.
int NvmeGetHealthLog(HANDLE* handles, int count, int port, NvmeHealth* health);
// The SCSI port number of a disk (`path`: its device path): 0, or the system error code.
DWORD GetScsiPortNumber(const char* path, BYTE* port);
// 0 with *health read from the port that serves the disk; kNoNvmePort when no port answers the NVMe
// pass-through, none serves this disk, or its log can't be read (the health is then unknown).
DWORD ReadNvmeHealth(const char* path, NvmeHealth* health);
// 1 when a port that answers the NVMe pass-through serves the disk.
int IsOnNvmeMiniPort(const char* path);
DWORD GetPassThroughTimeout();
// 1 with the alignment mask and SRB type of the adapter (the four property queries); 0 on failure.
int QueryStorageAdapter(HANDLE device, DWORD* alignment_mask, BYTE* srb_type);
// Sends one 10-byte CDB reading 16 bytes. `length`: the caller's buffer size in, the data bytes the
// device returned out (or 16 with kNeedBuffer). 0, kScsiCheckFailed, kNeedBuffer or a system error code.
DWORD ScsiPassThroughIn(const char* path, const std::array<BYTE, 10>& cdb, BYTE* buffer, DWORD* length);
// The supported LOG SENSE pages of a disk (`disk_path`: its WMI DeviceID).
DWORD ReadSupportedLogPages(const char* disk_path, std::vector<BYTE>* pages);
// The temperature and reference temperature from the temperature page (both 0 until read).
DWORD ReadScsiTemperature(const char* disk_path, int* temperature, int* reference);
