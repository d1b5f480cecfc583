// The disks' device models: "\\.\PhysicalDriveN" (the disk of index N) and "\\.\ScsiN:" (the SCSI port
// N that serves disks), answering the storage controls the collectors send, with the disk's state read
// anew at each call. Every offset and length a request carries is checked against its buffers.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/devio/ata_models.h"
#include "platform/devio/device_model.h"
#include "platform/devio/disks.h"
#include "platform/machine/machine.h"

namespace winhost::disks {
namespace {

using devio::DeviceFile;
using devio::IoRequest;

// A disk read must start at, span and land in memory at multiples of this size. A read of 1000
// bytes is refused, since 1000 % 512 leaves 488.
constexpr DWORD kSectorSize = 512;
constexpr DWORD kNvmePassThroughCode = 0xE0002000u;
// Offsets in an NVMe miniport request count from the start of the whole block, not from the end of
// its 28-byte header. Data starts at 152, so a 664-byte block has room for 664 - 152 = 512 bytes.
constexpr std::size_t kSrbHeaderSize = 28;
constexpr std::size_t kNvmeCommand = 52;
constexpr std::size_t kNvmeReturnLength = 148;
constexpr std::size_t kNvmeData = 152;
constexpr BYTE kScsiStatusGood = 0;
constexpr BYTE kScsiStatusCheckCondition = 2;

// The status handed to devio and the one returned are the same, so a handler can end with a single
// return and the two can't disagree.
DWORD Complete(const IoRequest& request, DWORD status, DWORD bytes) {
  devio::CompleteRequest(request, status, bytes);
  return status;
}

// Values are stored byte by byte, lowest first, so a field may sit at an odd offset, as the health
// log's temperature does at byte 1.
void Put16(BYTE* at, DWORD value) {
  at[0] = static_cast<BYTE>(value);
  at[1] = static_cast<BYTE>(value >> 8);
}
void Put32(BYTE* at, DWORD value) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<BYTE>(value >> (8 * i));
}
void Put64(BYTE* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i)
    at[i] = static_cast<BYTE>(value >> (8 * i));
}
// Each byte is widened to DWORD before its shift: as a plain int, a top byte of 0x80 or more
// shifted by 24 would reach the sign bit. The caller must know that four bytes are there to read.
DWORD Get32(const BYTE* at) {
  return static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 | static_cast<DWORD>(at[2]) << 16 |
         static_cast<DWORD>(at[3]) << 24;
}
std::uint64_t Get64(const BYTE* at) {
  return static_cast<std::uint64_t>(Get32(at)) | static_cast<std::uint64_t>(Get32(at + 4)) << 32;
}

// The disk is handed out as a copy, so a caller works on one set of values to the end of its
// request and holds no reference into the list.
std::optional<Disk> DiskOfIndex(DWORD index) {
  for (const Disk& disk : *CurrentDisks())
    if (disk.index == index) return disk;
  return std::nullopt;
}

// Two questions are answered at once. An empty result with *port_known true means that the port
// has disks but none behind an NVMe miniport; with *port_known false, no disk names the port.
// Callers turn these into different errors.
std::optional<Disk> NvmeDiskOnPort(DWORD port, bool* port_known) {
  *port_known = false;
  for (const Disk& disk : *CurrentDisks()) {
    if (disk.scsi_port != port) continue;
    *port_known = true;
    if (disk.nvme_miniport) return disk;
  }
  return std::nullopt;
}

// One map holds the commanded failures of controls, keyed by their control code, and those of
// opening and reading, keyed by kFailOpen and kFailRead. An empty result means that the request
// goes on as usual.
std::optional<DWORD> Failure(const Disk& disk, DWORD key) {
  auto it = disk.failures.find(key);
  if (it == disk.failures.end()) return std::nullopt;
  return it->second;
}

// The LOG SENSE reply of a page, as SPC lays it out: a 4-byte header, then the parameters.
std::optional<std::vector<BYTE>> LogSensePage(const LogSensePages& sense, BYTE page) {
  std::vector<BYTE> pages = sense.pages;
  // Page 0 lists the supported pages and must list itself. It is added in front when the
  // description leaves it out, so it can be asked of each disk that has log_sense.
  if (std::find(pages.begin(), pages.end(), 0) == pages.end()) pages.insert(pages.begin(), 0);
  if (std::find(pages.begin(), pages.end(), page) == pages.end()) return std::nullopt;
  std::vector<BYTE> reply;
  if (page == 0x00) {
    // SCSI stores lengths high byte first, unlike the Windows structures around it. Pages 0, 2, 13
    // and 47 give 00 00 00 04, then 00 02 0D 2F.
    reply = {0x00, 0x00, static_cast<BYTE>(pages.size() >> 8), static_cast<BYTE>(pages.size())};
    reply.insert(reply.end(), pages.begin(), pages.end());
  } else if (page == 0x0D) {
    // Parameter 0000h: temperature; 0001h: reference temperature (each 2 bytes, the second the value).
    reply = {0x0D, 0x00,
             0x00, 0x0C,
             0x00, 0x00,
             0x03, 0x02,
             0x00, static_cast<BYTE>(sense.temperature),
             0x00, 0x01,
             0x03, 0x02,
             0x00, static_cast<BYTE>(sense.reference)};
  } else {
    reply = {page, 0x00, 0x00, 0x00};  // listed, without parameters
  }
  return reply;
}

// Runs a CDB: the data-in bytes and the SCSI status, with fixed-format sense for CHECK CONDITION.
struct CdbResult {
  BYTE status = kScsiStatusGood;
  std::vector<BYTE> data;
  std::vector<BYTE> sense;
};

// The two pass-through controls share this function and differ only in how they lay out the
// request and the reply. A refused command is a result here, not an error: the caller still
// completes its request with NO_ERROR and passes on the SCSI status and sense bytes.
CdbResult RunCdb(const Disk& disk, const BYTE* cdb, DWORD cdb_length) {
  CdbResult result;
  // Byte 7 holds the count of sense bytes that follow it: 18 in all less the first 8 gives 10. The
  // data stays empty, so a refused command transfers nothing.
  auto check = [&](BYTE asc) {
    result.status = kScsiStatusCheckCondition;
    result.sense = std::vector<BYTE>(18, 0);
    result.sense[0] = 0x70;
    result.sense[2] = 0x05;  // ILLEGAL REQUEST
    result.sense[7] = 10;
    result.sense[12] = asc;
    return result;
  };
  // LOG SENSE is the one command served. The length test comes first because the code below reads
  // up to cdb[8], and the command is 10 bytes long.
  if (cdb_length < 10 || cdb[0] != 0x4D) return check(0x20);  // invalid command operation code
  if (!disk.log_sense) return check(0x20);
  // The top two bits of this byte choose the kind of values and are ignored. A byte of 0x4D asks
  // for page 0x0D, as 0x4D & 0x3F is 0x0D.
  const BYTE page = cdb[2] & 0x3F;
  const DWORD allocation = static_cast<DWORD>(cdb[7]) << 8 | cdb[8];
  std::optional<std::vector<BYTE>> reply = LogSensePage(*disk.log_sense, page);
  if (!reply) return check(0x24);  // invalid field in CDB
  // A reply longer than the caller allows is cut without an error, as SCSI does. The length in its
  // header still tells the full size, so a caller can ask for 4 bytes first and then for the rest.
  if (reply->size() > allocation) reply->resize(allocation);
  result.data = std::move(*reply);
  return result;
}

// An open disk keeps just its index and read position. The disk is looked up again for each read
// and control, so a disk removed while a handle is open makes the next one fail with
// ERROR_DEV_NOT_EXIST.
class DiskFile final : public DeviceFile {
 public:
  explicit DiskFile(DWORD index) : index_(index) {}

  DWORD StartRead(const IoRequest& request) override {
    const std::optional<Disk> disk = DiskOfIndex(index_);
    if (!disk) return Complete(request, ERROR_DEV_NOT_EXIST, 0);
    if (auto failure = Failure(*disk, kFailRead)) return Complete(request, *failure, 0);
    // A disk is read in whole sectors into sector-aligned memory.
    if (request.capacity % kSectorSize != 0 ||
        reinterpret_cast<std::uintptr_t>(request.buffer) % kSectorSize != 0)
      return Complete(request, ERROR_INVALID_PARAMETER, 0);
    // A handle opened for overlapped I/O takes its offset from the OVERLAPPED, joined from two
    // 32-bit halves: OffsetHigh 1 and Offset 512 give 4294967808. Other handles read on from where
    // the last read ended.
    std::uint64_t offset = position_;
    if (overlapped_io() && request.overlapped != nullptr)
      offset = static_cast<std::uint64_t>(request.overlapped->u.s.OffsetHigh) << 32 |
               request.overlapped->u.s.Offset;
    if (offset % kSectorSize != 0) return Complete(request, ERROR_INVALID_PARAMETER, 0);
    // Reading at or past the end succeeds with zero bytes. It also keeps the subtraction below
    // from wrapping around.
    if (offset >= disk->size) return Complete(request, NO_ERROR, 0);
    const DWORD length = static_cast<DWORD>(std::min<std::uint64_t>(request.capacity, disk->size - offset));
    auto* out = static_cast<BYTE*>(request.buffer);
    // The buffer is zeroed first, so sectors that the image doesn't cover, or a disk whose image
    // is absent or can't be opened, read as zeros while the full length is still reported.
    std::memset(out, 0, length);
    if (!disk->log_image.empty()) {
      std::ifstream in(MachineFile(disk->log_image), std::ios::binary);
      if (in) {
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(out), length);
      }
    }
    // Only a successful read moves the position. After a refused one, the next read starts at the
    // same place.
    if (!overlapped_io()) position_ = offset + length;
    return Complete(request, NO_ERROR, length);
  }

  DWORD StartWrite(const IoRequest& request, const void*, DWORD) override {
    return Complete(request, ERROR_ACCESS_DENIED, 0);
  }

  DWORD StartControl(const IoRequest& request, DWORD code, const void* input, DWORD input_length) override {
    CountControl();
    const std::optional<Disk> disk = DiskOfIndex(index_);
    if (!disk) return Complete(request, ERROR_DEV_NOT_EXIST, 0);
    // A commanded failure is checked before the request itself, so it comes back even for a
    // request that would be refused for another reason.
    if (auto failure = Failure(*disk, code)) return Complete(request, *failure, 0);
    const auto* in = static_cast<const BYTE*>(input);
    auto* out = static_cast<BYTE*>(request.buffer);
    switch (code) {
      case kIoctlScsiGetAddress: {
        if (out == nullptr || request.capacity < 8) return Complete(request, ERROR_INSUFFICIENT_BUFFER, 0);
        BYTE address[8] = {};
        // The structure starts with its own length, 8, followed by the port at byte 4. It is built
        // aside and copied only once the buffer is known to hold all of it.
        Put32(address, 8);
        address[4] = static_cast<BYTE>(disk->scsi_port);
        address[6] = 1;  // target
        std::memcpy(out, address, 8);
        return Complete(request, NO_ERROR, 8);
      }
      case kIoctlStorageQueryProperty:
        return QueryProperty(request, *disk, in, input_length);
      case kIoctlScsiPassThrough:
        return PassThrough(request, *disk, in, input_length);
      case kIoctlScsiPassThroughEx:
        // The extended form is answered only for a disk whose adapter descriptor reports srb_type
        // 1, so that the two answers agree.
        if (disk->srb_type != 1) return Complete(request, ERROR_INVALID_FUNCTION, 0);
        return PassThroughEx(request, *disk, in, input_length);
      default: {
        // The SMART controls and the ATA pass-through of a disk with ATA data (ata_models.h).
        DWORD status = ERROR_INVALID_FUNCTION, bytes = 0;
        ata::AnswerDiskControl(index_, code, in, input_length, out, request.capacity, &status, &bytes);
        return Complete(request, status, bytes);
      }
    }
  }

  // Each request is completed before its Start call returns, so there is never a pending one to
  // cancel.
  bool Cancel(const OVERLAPPED*) override { return false; }

 private:
  // A descriptor is built whole and then cut to the caller's buffer. Only query type 0, which asks
  // for the descriptor itself, is answered.
  static DWORD QueryProperty(const IoRequest& request, const Disk& disk, const BYTE* in, DWORD input_length) {
    if (in == nullptr || input_length < 8) return Complete(request, ERROR_INVALID_PARAMETER, 0);
    const DWORD property = Get32(in);
    const DWORD query = Get32(in + 4);
    if (query != 0) return Complete(request, ERROR_INVALID_FUNCTION, 0);
    std::vector<BYTE> reply;
    if (property == 1) {  // adapter descriptor
      reply.assign(32, 0);
      // A description may report another size than the 32 bytes built here. The override changes
      // what the caller is told, not how much is copied.
      Put32(&reply[4], disk.adapter_size.value_or(32));
      Put32(&reply[8], 0x20000);                                           // maximum transfer
      Put32(&reply[12], 33);                                               // maximum physical pages
      Put32(&reply[16], 3);                                                // alignment mask
      reply[22] = 1;                                                       // command queueing
      // The || binds tighter than the ?:, so either sign of NVMe selects 0x11. The device
      // descriptor below uses the same test, and the two must stay in step.
      reply[24] = disk.nvme_miniport || disk.srb_type == 1 ? 0x11 : 0x0B;  // NVMe or SATA bus
      reply[30] = static_cast<BYTE>(disk.srb_type);
    } else if (property == 0) {  // device descriptor with its texts
      reply.assign(40, 0);
      reply[8] = 0;  // direct-access device
      auto text = [&](std::size_t field, const std::string& value) {
        // The text's offset is the reply's length before the text is added, so this must precede
        // the insert. A 3-character model lands at 40 and, with its ending zero, puts the firmware
        // at 44.
        Put32(&reply[field], static_cast<DWORD>(reply.size()));
        reply.insert(reply.end(), value.begin(), value.end());
        reply.push_back(0);
      };
      text(16, disk.model);
      text(20, disk.firmware);
      text(24, disk.serial);
      Put32(&reply[28], disk.nvme_miniport || disk.srb_type == 1 ? 0x11 : 0x0B);
      // The total size is known only after the last text has been added.
      Put32(&reply[4], static_cast<DWORD>(reply.size()));
    } else {
      return Complete(request, ERROR_NOT_SUPPORTED, 0);
    }
    Put32(&reply[0], static_cast<DWORD>(property == 1 ? 32 : 40));  // version
    // Eight bytes hold the version and the size, enough for a caller to learn how large a buffer
    // to bring for its second call. A larger but still short buffer gets the part that fits, with
    // success.
    if (request.buffer == nullptr || request.capacity < 8)
      return Complete(request, ERROR_INSUFFICIENT_BUFFER, 0);
    const DWORD n = std::min<DWORD>(request.capacity, static_cast<DWORD>(reply.size()));
    std::memcpy(request.buffer, reply.data(), n);
    return Complete(request, NO_ERROR, n);
  }

  // The classic request: a 56-byte header (its own length field says so), data and sense at offsets
  // inside the output buffer.
  static DWORD PassThrough(const IoRequest& request, const Disk& disk, const BYTE* in, DWORD input_length) {
    constexpr DWORD kHeader = 56;
    if (in == nullptr || input_length < kHeader || in[0] != kHeader || in[1] != 0)
      return Complete(request, ERROR_INVALID_PARAMETER, 0);
    const BYTE cdb_length = in[6];
    const BYTE sense_length = in[7];
    const DWORD transfer = Get32(in + 12);
    const std::uint64_t data_offset = Get64(in + 24);
    const DWORD sense_offset = Get32(in + 32);
    if (cdb_length > 16 || request.buffer == nullptr || data_offset + transfer > request.capacity ||
        data_offset < kHeader || static_cast<std::uint64_t>(sense_offset) + sense_length > request.capacity ||
        (sense_length > 0 && sense_offset < kHeader))
      return Complete(request, ERROR_INVALID_PARAMETER, 0);
    // The reply header starts as a copy of the request's, so the fields not changed below go back
    // as they were sent.
    std::vector<BYTE> header(in, in + kHeader);
    CdbResult result = RunCdb(disk, in + 36, cdb_length);
    auto* out = static_cast<BYTE*>(request.buffer);
    const DWORD copied = std::min<DWORD>(transfer, static_cast<DWORD>(result.data.size()));
    // The SCSI status travels in the header while the control itself succeeds. A caller has to
    // look at both to know whether its command worked.
    header[2] = result.status;
    Put32(&header[12], copied);
    const DWORD sense = std::min<DWORD>(sense_length, static_cast<DWORD>(result.sense.size()));
    header[7] = static_cast<BYTE>(sense);
    std::memcpy(out, header.data(), kHeader);
    if (copied > 0) std::memcpy(out + data_offset, result.data.data(), copied);
    if (sense > 0) std::memcpy(out + sense_offset, result.sense.data(), sense);
    // The count runs to the end of the data. With data at 92, a 16-byte page gives 108; a refused
    // command gives 92, which still takes in sense bytes placed between header and data.
    return Complete(request, NO_ERROR,
                    static_cast<DWORD>(std::max<std::uint64_t>(data_offset + copied, kHeader)));
  }

  // The extended request: a 64-byte header, an address block, data-in and sense inside the buffer.
  static DWORD PassThroughEx(const IoRequest& request, const Disk& disk, const BYTE* in, DWORD input_length) {
    constexpr DWORD kHeader = 64;
    if (in == nullptr || input_length < kHeader || Get32(in + 4) != kHeader)
      return Complete(request, ERROR_INVALID_PARAMETER, 0);
    const DWORD cdb_length = Get32(in + 8);
    const DWORD address_length = Get32(in + 12);
    const BYTE sense_length = in[17];
    // The address block is part of what the caller sends, so its offset counts within the input.
    // The sense and data-in offsets count within the output buffer.
    const DWORD address_offset = Get32(in + 24);
    const DWORD sense_offset = Get32(in + 28);
    const DWORD data_in = Get32(in + 36);
    const std::uint64_t data_in_offset = Get64(in + 48);
    if (cdb_length > 16 + (input_length - kHeader) ||
        56 + static_cast<std::uint64_t>(cdb_length) > input_length || request.buffer == nullptr ||
        static_cast<std::uint64_t>(address_offset) + address_length > input_length || address_length < 8 ||
        data_in_offset + data_in > request.capacity || data_in_offset < kHeader ||
        static_cast<std::uint64_t>(sense_offset) + sense_length > request.capacity)
      return Complete(request, ERROR_INVALID_PARAMETER, 0);
    if (Get32(in + address_offset) & 0xFFFF0000u || (in[address_offset] | in[address_offset + 1] << 8) != 1)
      return Complete(request, ERROR_INVALID_PARAMETER, 0);  // only the bus-target-LUN address type
    std::vector<BYTE> copy(in, in + input_length);
    CdbResult result = RunCdb(disk, in + 56, cdb_length);
    auto* out = static_cast<BYTE*>(request.buffer);
    const DWORD copied = std::min<DWORD>(data_in, static_cast<DWORD>(result.data.size()));
    copy[16] = result.status;
    Put32(&copy[36], copied);
    const DWORD sense = std::min<DWORD>(sense_length, static_cast<DWORD>(result.sense.size()));
    copy[17] = static_cast<BYTE>(sense);
    // The whole request is echoed first, and it may cover the places of data and sense. Copying it
    // after them would overwrite the reply with the request's bytes.
    std::memcpy(out, copy.data(), std::min<DWORD>(input_length, request.capacity));
    if (copied > 0) std::memcpy(out + data_in_offset, result.data.data(), copied);
    if (sense > 0) std::memcpy(out + sense_offset, result.sense.data(), sense);
    return Complete(request, NO_ERROR, static_cast<DWORD>(data_in_offset + copied));
  }

  DWORD index_;
  std::uint64_t position_ = 0;
};

// The NVMe health information log (identifier 2) of a disk.
std::vector<BYTE> HealthLog(const NvmeHealthLog& log) {
  // Fields not set here stay zero. The two 64-bit counters fill the low halves of 16-byte fields,
  // whose upper halves are zero too.
  std::vector<BYTE> page(512, 0);
  Put16(&page[1], log.kelvin);
  page[3] = 100;  // available spare
  page[4] = 10;   // its threshold
  // The field is one byte, so a larger percentage is held at 255 instead of wrapping: 300 would
  // otherwise read as 44.
  page[5] = static_cast<BYTE>(std::min<DWORD>(log.percent_used, 255));
  Put64(&page[112], log.power_cycles);
  Put64(&page[128], log.power_on_hours);
  return page;
}

std::vector<BYTE> IdentifyController(const Disk& disk) {
  std::vector<BYTE> data(4096, 0);
  Put16(&data[0], 0x1C5F);
  auto text = [&](std::size_t at, std::size_t size, const std::string& value) {
    // Identify texts are padded with spaces and carry no ending zero. A value longer than its
    // field is cut, so it can't run into the next one.
    std::memset(&data[at], ' ', size);
    std::memcpy(&data[at], value.data(), std::min(size, value.size()));
  };
  text(4, 20, disk.serial);
  text(24, 40, disk.model);
  text(64, 8, disk.firmware);
  return data;
}

// A port serves controls only, and the NVMe requests go to the first disk on it that has an NVMe
// miniport. As with DiskFile, that disk is looked up anew for each control.
class PortFile final : public DeviceFile {
 public:
  explicit PortFile(DWORD port) : port_(port) {}
  DWORD StartRead(const IoRequest& request) override { return Complete(request, ERROR_INVALID_FUNCTION, 0); }
  DWORD StartWrite(const IoRequest& request, const void*, DWORD) override {
    return Complete(request, ERROR_INVALID_FUNCTION, 0);
  }
  bool Cancel(const OVERLAPPED*) override { return false; }

  DWORD StartControl(const IoRequest& request, DWORD code, const void* input, DWORD input_length) override {
    CountControl();
    bool known = false;
    const std::optional<Disk> disk = NvmeDiskOnPort(port_, &known);
    if (!known) return Complete(request, ERROR_DEV_NOT_EXIST, 0);
    // These values stand when the code isn't answered below. Codes other than the miniport's go to
    // the ATA model first, and the miniport code never does.
    DWORD status = ERROR_INVALID_FUNCTION, bytes = 0;
    if (code != kIoctlScsiMiniport &&
        ata::AnswerPortControl(port_, code, static_cast<const BYTE*>(input), input_length,
                               static_cast<BYTE*>(request.buffer), request.capacity, &status, &bytes))
      return Complete(request, status, bytes);
    if (code != kIoctlScsiMiniport) return Complete(request, ERROR_INVALID_FUNCTION, 0);
    const auto* in = static_cast<const BYTE*>(input);
    if (in == nullptr || input_length < kSrbHeaderSize) return Complete(request, ERROR_INVALID_PARAMETER, 0);
    // Only a port whose driver knows the NVMe signature answers it.
    if (!disk || std::memcmp(in + 4, "NvmeMini", 8) != 0) return Complete(request, ERROR_INVALID_FUNCTION, 0);
    if (auto failure = Failure(*disk, kIoctlScsiMiniport)) return Complete(request, *failure, 0);
    const DWORD header_length = Get32(in);
    const DWORD length = Get32(in + 24);
    // The minimum of 152 bytes keeps the fixed offsets used below inside the block and the
    // subtraction for room from wrapping. The output must hold the whole input, because the reply
    // is the same block with its data filled in.
    if (header_length != kSrbHeaderSize ||
        static_cast<std::uint64_t>(kSrbHeaderSize) + length > input_length || input_length < kNvmeData ||
        request.buffer == nullptr || request.capacity < input_length ||
        Get32(in + 16) != kNvmePassThroughCode)
      return Complete(request, ERROR_INVALID_PARAMETER, 0);
    std::vector<BYTE> block(in, in + input_length);
    const DWORD room = input_length - static_cast<DWORD>(kNvmeData);
    const BYTE opcode = block[kNvmeCommand];
    // Command dword 10 lies 40 bytes into the command, at offset 92. Its low byte selects the
    // structure for identify and the page for a log.
    const DWORD dword10 = Get32(&block[kNvmeCommand + 40]);
    std::vector<BYTE> data;
    if (opcode == 0x06 && (dword10 & 0xFF) == 1) {
      data = IdentifyController(*disk);
    } else if (opcode == 0x02 && (dword10 & 0xFF) == 2 && disk->nvme_health) {
      data = HealthLog(*disk->nvme_health);
      // The dword count is stored less one: 0x7F means 128 dwords, or 512 bytes. A count of 0
      // returns 4 bytes, and a larger count than the log holds doesn't lengthen it.
      const DWORD dwords = ((dword10 >> 16) & 0xFFF) + 1;
      data.resize(std::min<std::size_t>(data.size(), dwords * 4));
    } else {
      // The block still goes back, so that its return code can be read although the control fails
      // with no bytes counted.
      Put32(&block[20], 1);  // the command failed in the device
      std::memcpy(request.buffer, block.data(), block.size());
      return Complete(request, ERROR_GEN_FAILURE, 0);
    }
    const DWORD n = std::min<DWORD>(room, static_cast<DWORD>(data.size()));
    // Data beyond the room in the block is left out. Where the data is shorter, the rest of the
    // block keeps the bytes of the request.
    std::memcpy(&block[kNvmeData], data.data(), n);
    Put32(&block[20], 0);
    Put32(&block[kNvmeReturnLength], static_cast<DWORD>(kNvmeData) + n);
    std::memcpy(request.buffer, block.data(), block.size());
    // The byte count is that of the whole block, while the return length field ends at the data: a
    // 4-byte log in a 664-byte block gives 664 here and 156 there.
    return Complete(request, NO_ERROR, static_cast<DWORD>(block.size()));
  }

 private:
  DWORD port_;
};

// A null factory means that the name is not served here, either because it has another form or
// because no disk has that index or port.
devio::DeviceFactory Resolve(std::string_view name) {
  if (std::optional<DWORD> index = devio::NumberedDeviceName(name, "physicaldrive", false)) {
    const DWORD n = *index;
    if (!DiskOfIndex(n)) return nullptr;
    return [n](std::shared_ptr<DeviceFile>* file) -> DWORD {
      // The disk may have gone between resolving the name and opening it, so it is looked up
      // again. The factory keeps just the number, not the disk found before.
      const std::optional<Disk> disk = DiskOfIndex(n);
      if (!disk) return ERROR_FILE_NOT_FOUND;
      if (auto failure = Failure(*disk, kFailOpen)) return *failure;
      CountOpen();
      *file = std::make_shared<DiskFile>(n);
      return ERROR_SUCCESS;
    };
  }
  if (std::optional<DWORD> port = devio::NumberedDeviceName(name, "scsi", true)) {
    const DWORD n = *port;
    bool known = false;
    NvmeDiskOnPort(n, &known);
    if (!known) return nullptr;
    return [n](std::shared_ptr<DeviceFile>* file) -> DWORD {
      bool present = false;
      NvmeDiskOnPort(n, &present);
      if (!present) return ERROR_FILE_NOT_FOUND;
      CountOpen();
      *file = std::make_shared<PortFile>(n);
      return ERROR_SUCCESS;
    };
  }
  return nullptr;
}

// The initialiser runs during the program's static initialisation and registers the resolver as
// its side effect; the value itself carries nothing.
[[maybe_unused]] const bool kResolverAdded = [] {
  devio::AddDeviceResolver(Resolve);
  return true;
}();

}  // namespace
}  // namespace winhost::disks
