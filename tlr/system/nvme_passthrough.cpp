/*
 * Reads disk health and temperature by filling raw request blocks at fixed byte offsets, sending
 * them with DeviceIoControl and decoding the reply from the same buffer. The NVMe path probes the
 * SCSI ports with an Identify command, picks the one whose number equals the disk's and asks it
 * for the health log. The SCSI path first queries the storage adapter, whose SRB type selects the
 * classic or the extended request, and fetches each log page in two calls, one for the length and
 * one for the data. Win32 codes carry failures upward, so the last error must be read before a
 * cleanup call can change it.
 */
#include "tlr/system/nvme_passthrough.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/records/record_bytes.h"
#include "platform/base/errors.h"
#include "platform/devio/devio.h"
#include "platform/registry/registry.h"

namespace {

using records::GetU16;
using records::GetU32;
using records::GetU64;
using records::PutU32;
using records::PutU64;

constexpr DWORD kErrorMoreData = 234;

// A handle closed when it goes out of scope.
class DeviceHandle {
 public:
  explicit DeviceHandle(HANDLE handle) : handle_(handle) {}
  ~DeviceHandle() {
    if (valid()) CloseHandle(handle_);
  }
  // A copy would close the same handle twice.
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;
  // CreateFileA reports failure as INVALID_HANDLE_VALUE, not null, so both values count as no
  // handle.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Port 3 opens as \\.\Scsi3: and the caller owns the handle.
HANDLE OpenPort(int port) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%d:", "\\\\.\\Scsi", port);
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// Fills what the Identify and health requests share. Fields not set here stay zero, among them the
// queue id, which selects the admin queue.
std::vector<BYTE> MiniportBlock(std::size_t size, DWORD length_after_header) {
  namespace n = nvme_request;
  std::vector<BYTE> block(size, 0);
  PutU32(&block[n::kHeaderLength], static_cast<DWORD>(n::kHeaderSize));
  // Exactly eight characters with no terminator; the time-out field starts right behind them.
  std::memcpy(&block[n::kSignature], "NvmeMini", 8);
  PutU32(&block[n::kTimeout], 30);
  PutU32(&block[n::kControl], n::kControlCode);
  PutU32(&block[n::kLength], length_after_header);
  PutU32(&block[n::kDirection], 2);
  PutU32(&block[n::kReturnLength], static_cast<DWORD>(size));
  return block;
}

// Sends a miniport block on a port; true when the control call succeeded.
bool SendMiniport(HANDLE port, std::vector<BYTE>& block, DWORD* returned) {
  *returned = 0;
  // The reply overwrites the request, so a block can't be sent again and must be built anew for
  // each port.
  return DeviceIoControl(port, nvme_request::kIoctlScsiMiniport, block.data(),
                         static_cast<DWORD>(block.size()), block.data(), static_cast<DWORD>(block.size()),
                         returned, nullptr) != FALSE;
}

void CloseAll(HANDLE* handles, int count) {
  for (int i = 0; i < count; ++i) {
    if (handles[i] != nullptr && handles[i] != INVALID_HANDLE_VALUE) CloseHandle(handles[i]);
    handles[i] = nullptr;
  }
}

// Runs the search of ReadNvmeHealth and IsOnNvmeMiniPort: the port that answers the NVMe pass-through
// and serves the disk. `read` reads its health log.
enum class Search { kNoPort, kNotServed, kServed, kServedUnread };
// With a null `health` the search stops at finding the port and kServedUnread can't occur.
Search FindServingPort(const char* path, NvmeHealth* health) {
  HANDLE handles[kNvmePortCount] = {};
  if (OpenNvmeMiniPorts(handles, kNvmePortCount) == 0) return Search::kNoPort;
  Search result = Search::kNotServed;
  BYTE disk_port = 0;
  // A disk whose port number can't be read skips the loop and counts as not served, but still
  // reaches CloseAll.
  const bool addressed = GetScsiPortNumber(path, &disk_port) == 0;
  for (int n = 0; addressed && n < kNvmePortCount; ++n) {
    if (handles[n] == nullptr || disk_port != n) continue;
    result = Search::kServed;
    if (health != nullptr) {
      // Read into a local first, so the caller's record changes only on success.
      NvmeHealth read;
      if (NvmeGetHealthLog(handles, kNvmePortCount, n, &read) == 1)
        *health = read;
      else
        result = Search::kServedUnread;
    }
    break;
  }
  // Also closes a handle that NvmeGetHealthLog reopened, since that is stored in the same array.
  // The early return above needs no closing: zero handles kept means each slot is null.
  CloseAll(handles, kNvmePortCount);
  return result;
}

// One property query into `buffer`; false when it failed with an error that ends the queries. The three
// errors that a device without that property gives zero the buffer and let the next query follow.
bool Query(HANDLE device, DWORD property, BYTE* buffer, DWORD size, DWORD* returned, DWORD* error) {
  const auto query = BuildStorageQuery(property);
  *returned = 0;
  if (DeviceIoControl(device, scsi_request::kIoctlStorageQueryProperty, const_cast<BYTE*>(query.data()),
                      static_cast<DWORD>(query.size()), buffer, size, returned, nullptr))
    return true;
  *error = GetLastError();
  if (*error == kErrorMoreData || *error == ERROR_INVALID_FUNCTION || *error == ERROR_NOT_SUPPORTED) {
    // The caller sees an empty reply, not a failure: with `returned` at 0, DescriptorSize falls
    // back to 8 bytes and the adapter fields become 0.
    std::memset(buffer, 0, size);
    *returned = 0;
    return true;
  }
  return false;
}

// The size a descriptor header gives, capped, and at least the header.
DWORD DescriptorSize(const BYTE* header, DWORD returned) {
  if (returned < scsi_request::kDescriptorHeaderSize) return scsi_request::kDescriptorHeaderSize;
  const DWORD size = GetU32(header + scsi_request::kDescriptorSize);
  // A claimed size of 10000 becomes 4096 and a claim of 0 becomes 8, so the buffer made from it
  // can hold the header.
  return std::clamp<DWORD>(size, scsi_request::kDescriptorHeaderSize, scsi_request::kMaxDescriptorSize);
}

std::string DiskDevicePath(const char* disk_path) {
  char path[256];
  std::snprintf(path, sizeof path, "\\\\.\\%s", disk_path);
  return path;
}

// Runs a command twice, as every caller does: first for the length, then with a buffer of it.
DWORD RunTwice(const std::string& path, const std::array<BYTE, 10>& cdb, std::vector<BYTE>* data) {
  // A length of 0 is below the 16 bytes each command reads, so a command that succeeds ends in
  // kNeedBuffer with the length set to 16, before the null buffer is touched. The device still
  // runs the command both times.
  DWORD length = 0;
  DWORD result = ScsiPassThroughIn(path.c_str(), cdb, nullptr, &length);
  if (result != kNeedBuffer) return result;
  data->assign(length, 0);
  result = ScsiPassThroughIn(path.c_str(), cdb, data->data(), &length);
  // Trims the buffer to the bytes the device returned, and empties it when the second run failed.
  data->resize(result == 0 ? std::min<std::size_t>(length, data->size()) : 0);
  return result;
}

}  // namespace

std::vector<BYTE> BuildNvmeIdentifyRequest() {
  namespace n = nvme_request;
  // The length field excludes the header: 4249 - 28 = 4221.
  std::vector<BYTE> block =
      MiniportBlock(n::kIdentifySize, static_cast<DWORD>(n::kIdentifySize - n::kHeaderSize));
  // Opcode 0x06 is Identify, and 1 in dword 10 asks for the controller structure instead of a
  // namespace.
  block[n::kCommand] = 0x06;
  PutU32(&block[n::kCommandDword10], 1);
  std::memset(&block[n::kData], 0x55, n::kIdentifyData);
  return block;
}

std::vector<BYTE> BuildNvmeHealthRequest() {
  namespace n = nvme_request;
  std::vector<BYTE> block =
      MiniportBlock(n::kHealthSize, static_cast<DWORD>(n::kHealthSize - n::kHeaderSize));
  block[n::kCommand] = 0x02;
  // The all-ones namespace asks for the log of the whole controller.
  PutU32(&block[n::kCommandDword1], 0xFFFFFFFFu);
  // The low half is the log identifier, the high half the length in dwords less one: 0x7F means
  // 128 dwords, or 512 bytes, which is kHealthData. The dword is 0x007F0002.
  PutU32(&block[n::kCommandDword10], 2u | (0x7Fu << 16));
  return block;
}

// The header, sense area and data area lie in one array, and the offsets stored in it count from
// its start: sense at 60, 16 data bytes at 92. Moving an area means changing its constant, not
// this code.
std::array<BYTE, scsi_request::classic::kSize> BuildClassicPassThrough(const std::array<BYTE, 10>& cdb,
                                                                       DWORD timeout) {
  namespace c = scsi_request::classic;
  std::array<BYTE, c::kSize> request{};
  request[c::kLength] = static_cast<BYTE>(c::kHeaderSize);
  request[c::kPathId] = 0;
  request[c::kTargetId] = 1;
  request[c::kLun] = 0;
  request[c::kCdbLength] = static_cast<BYTE>(cdb.size());
  request[c::kSenseLength] = static_cast<BYTE>(c::kSenseSize);
  request[c::kDataIn] = 1;
  PutU32(&request[c::kTransferLength], static_cast<DWORD>(scsi_request::kDataLength));
  PutU32(&request[c::kTimeout], timeout);
  PutU64(&request[c::kDataOffset], c::kData);
  PutU32(&request[c::kSenseOffset], static_cast<DWORD>(c::kSense));
  std::copy(cdb.begin(), cdb.end(), request.begin() + c::kCdb);
  return request;
}

// Carries the same 16-byte read as the classic request, but the SCSI address moves to a block of
// its own at 104, reached through an offset in the header, and the two data directions have
// separate lengths and offsets. The outgoing pair stays 0.
std::array<BYTE, scsi_request::extended::kSize> BuildExtendedPassThrough(const std::array<BYTE, 10>& cdb,
                                                                         DWORD timeout) {
  namespace e = scsi_request::extended;
  std::array<BYTE, e::kSize> request{};
  PutU32(&request[e::kVersion], 0);
  PutU32(&request[e::kLength], static_cast<DWORD>(e::kHeaderSize));
  PutU32(&request[e::kCdbLength], static_cast<DWORD>(cdb.size()));
  PutU32(&request[e::kAddressLength], static_cast<DWORD>(e::kAddressSize));
  request[e::kSenseLength] = static_cast<BYTE>(e::kSenseSize);
  request[e::kDataDirection] = 1;
  PutU32(&request[e::kTimeout], timeout);
  PutU32(&request[e::kAddressOffset], static_cast<DWORD>(e::kAddress));
  PutU32(&request[e::kSenseOffset], static_cast<DWORD>(e::kSense));
  PutU32(&request[e::kDataOutLength], 0);
  PutU32(&request[e::kDataInLength], static_cast<DWORD>(scsi_request::kDataLength));
  PutU64(&request[e::kDataOutOffset], 0);
  PutU64(&request[e::kDataInOffset], e::kData);
  std::copy(cdb.begin(), cdb.end(), request.begin() + e::kCdb);
  records::PutU16(&request[e::kAddressType], 1);
  records::PutU16(&request[e::kAddressPort], 0);
  // Counts the bytes that follow this field in the address: path, target, LUN and one reserved
  // byte.
  PutU32(&request[e::kAddressBlockLength], 4);
  request[e::kAddressPath] = 0;
  request[e::kAddressTarget] = 1;
  request[e::kAddressLun] = 0;
  return request;
}

std::array<BYTE, scsi_request::kQuerySize> BuildStorageQuery(DWORD property_id) {
  std::array<BYTE, scsi_request::kQuerySize> query{};
  PutU32(&query[0], property_id);
  // Query type 0 asks for the descriptor itself, not just whether the property exists.
  PutU32(&query[4], 0);
  return query;
}

bool ParseNvmeHealth(const BYTE* block, std::size_t size, NvmeHealth* health) {
  namespace n = nvme_request;
  // The last counter ends at 128 + 16 in the log, so 152 + 144 = 296 bytes are needed. A shorter
  // block leaves *health untouched.
  if (size < n::kData + n::kLogNeeded) return false;
  const BYTE* log = block + n::kData;
  // Kelvin to whole degrees Celsius: 310 gives 37.
  health->temperature = static_cast<int>(GetU16(log + n::kLogTemperature)) - 273;
  health->percent_used = log[n::kLogPercentUsed];
  // The log holds 128-bit counters; the low 64 bits are kept and the high half is ignored.
  health->power_cycles = GetU64(log + n::kLogPowerCycles);
  health->power_on_hours = GetU64(log + n::kLogPowerOnHours);
  return true;
}

// Identify serves as a probe: a port is kept when the control call succeeds, and the returned data
// isn't looked at. The caller must close the kept handles. Slots for ports that didn't open or
// answer are null, and a `count` above 16 leaves the slots beyond untouched.
int OpenNvmeMiniPorts(HANDLE* handles, int count) {
  int kept = 0;
  for (int n = 0; n < count && n < kNvmePortCount; ++n) {
    handles[n] = nullptr;
    HANDLE port = OpenPort(n);
    if (port == INVALID_HANDLE_VALUE) continue;
    std::vector<BYTE> block = BuildNvmeIdentifyRequest();
    DWORD returned = 0;
    if (SendMiniport(port, block, &returned)) {
      handles[n] = port;
      ++kept;
    } else {
      CloseHandle(port);
    }
  }
  return kept;
}

int NvmeGetHealthLog(HANDLE* handles, int count, int port, NvmeHealth* health) {
  if (port < 0 || port >= count) return 0;
  if (handles[port] == nullptr || handles[port] == INVALID_HANDLE_VALUE) {
    HANDLE again = OpenPort(port);
    if (again == INVALID_HANDLE_VALUE) return 0;
    // Stored in the caller's array, which thereby takes over closing it.
    handles[port] = again;
  }
  std::vector<BYTE> block = BuildNvmeHealthRequest();
  DWORD returned = 0;
  if (!SendMiniport(handles[port], block, &returned)) return 0;
  // The control call can succeed while the miniport reports its own failure in the header, so both
  // are checked.
  if (records::GetU32(&block[nvme_request::kReturnCode]) != 0) return 0;
  // The parser gets the bytes really returned, not the block size, so a short reply isn't read as
  // zeros.
  return ParseNvmeHealth(block.data(), std::min<std::size_t>(returned, block.size()), health) ? 1 : 0;
}

DWORD GetScsiPortNumber(const char* path, BYTE* port) {
  DeviceHandle device(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  // The error is read before `device` is destroyed; here and below the return value is computed
  // before CloseHandle can run.
  if (!device.valid()) return GetLastError();
  BYTE address[scsi_request::kAddressSize] = {};
  DWORD returned = 0;
  if (!DeviceIoControl(device.get(), scsi_request::kIoctlScsiGetAddress, nullptr, 0, address, sizeof address,
                       &returned, nullptr))
    return GetLastError();
  // The port is byte 4, so at least 5 bytes must have come back.
  if (returned <= scsi_request::kAddressPort) return ERROR_INVALID_DATA;  // a reply without the port
  *port = address[scsi_request::kAddressPort];
  return 0;
}

DWORD ReadNvmeHealth(const char* path, NvmeHealth* health) {
  // The health stays unknown unless the serving port's log was read.
  return FindServingPort(path, health) == Search::kServed ? 0 : kNoNvmePort;
}

int IsOnNvmeMiniPort(const char* path) {
  return FindServingPort(path, nullptr) == Search::kServed ? 1 : 0;
}

// A missing key or value, a type other than REG_DWORD or a wrong size gives the default. A stored
// number is returned unchecked, 0 included. It is read again for each command, so a change takes
// effect without a restart.
DWORD GetPassThroughTimeout() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPassThroughTimeoutKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return kDefaultPassThroughTimeout;
  DWORD value = 0;
  DWORD type = 0;
  DWORD size = sizeof value;
  const LSTATUS status =
      RegQueryValueExW(key, kPassThroughTimeoutValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return kDefaultPassThroughTimeout;
  return value;
}

// Asks for the adapter descriptor (property 1) and then the device descriptor (property 0), each
// first by header to learn its size and then in full. On failure the saved error is set again,
// because ScsiPassThroughIn fetches it with GetLastError.
int QueryStorageAdapter(HANDLE device, DWORD* alignment_mask, BYTE* srb_type) {
  DWORD error = 0;
  DWORD returned = 0;
  BYTE header[scsi_request::kDescriptorHeaderSize] = {};
  if (!Query(device, 1, header, sizeof header, &returned, &error)) return (SetLastError(error), 0);
  std::vector<BYTE> adapter(DescriptorSize(header, returned), 0);
  if (!Query(device, 1, adapter.data(), static_cast<DWORD>(adapter.size()), &returned, &error))
    return (SetLastError(error), 0);
  // Each field is read only if the reply covers it: the mask needs 20 bytes, the SRB type 31. An
  // adapter that doesn't support the query therefore yields 0 for both, which selects the classic
  // request.
  const DWORD got = std::min<DWORD>(returned, static_cast<DWORD>(adapter.size()));
  *alignment_mask = got >= scsi_request::kAdapterAlignmentMask + 4
                        ? GetU32(&adapter[scsi_request::kAdapterAlignmentMask])
                        : 0;
  // The SRB type only when the descriptor reaches it.
  *srb_type = got > scsi_request::kAdapterSrbType ? adapter[scsi_request::kAdapterSrbType] : 0;
  // Nothing from the device descriptor is passed back, but an error that Query doesn't tolerate
  // still fails the call, after both outputs have been set.
  BYTE device_header[scsi_request::kDescriptorHeaderSize] = {};
  if (!Query(device, 0, device_header, sizeof device_header, &returned, &error))
    return (SetLastError(error), 0);
  std::vector<BYTE> descriptor(DescriptorSize(device_header, returned), 0);
  if (!Query(device, 0, descriptor.data(), static_cast<DWORD>(descriptor.size()), &returned, &error))
    return (SetLastError(error), 0);
  return 1;
}

DWORD ScsiPassThroughIn(const char* path, const std::array<BYTE, 10>& cdb, BYTE* buffer, DWORD* length) {
  const DWORD timeout = GetPassThroughTimeout();
  DeviceHandle device(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
  if (!device.valid()) return GetLastError();
  DWORD alignment = 0;
  BYTE srb_type = 0;
  if (!QueryStorageAdapter(device.get(), &alignment, &srb_type)) return GetLastError();
  BYTE status = 0;
  DWORD transferred = 0;
  std::array<BYTE, scsi_request::kDataLength> data{};
  BOOL ok = FALSE;
  DWORD returned = 0;
  // SRB type 1 marks an adapter that uses the extended request block; other values take the
  // classic form.
  if (srb_type == 1) {
    namespace e = scsi_request::extended;
    auto request = BuildExtendedPassThrough(cdb, timeout);
    // The input is the whole 664-byte structure, the output ends after the data: 152 + 16 = 168.
    ok = DeviceIoControl(device.get(), scsi_request::kIoctlScsiPassThroughEx, request.data(),
                         static_cast<DWORD>(request.size()), request.data(),
                         static_cast<DWORD>(e::kOutputLength), &returned, nullptr);
    status = request[e::kScsiStatus];
    // The driver replaces the requested length with the count transferred; the cap keeps it within
    // `data`.
    transferred = std::min<DWORD>(GetU32(&request[e::kDataInLength]), scsi_request::kDataLength);
    std::memcpy(data.data(), &request[e::kData], data.size());
  } else {
    namespace c = scsi_request::classic;
    auto request = BuildClassicPassThrough(cdb, timeout);
    // Here the input is the 56-byte header alone, while the output runs through the data to 108.
    ok = DeviceIoControl(device.get(), scsi_request::kIoctlScsiPassThrough, request.data(),
                         static_cast<DWORD>(c::kHeaderSize), request.data(), static_cast<DWORD>(c::kSize),
                         &returned, nullptr);
    status = request[c::kScsiStatus];
    transferred = std::min<DWORD>(GetU32(&request[c::kTransferLength]), scsi_request::kDataLength);
    std::memcpy(data.data(), &request[c::kData], data.size());
  }
  const DWORD error = ok ? 0 : GetLastError();
  // A SCSI status outranks the system error. If the call fails without writing the block, the
  // status is still the 0 it was built with and the system error is returned.
  if (status != 0) return kScsiCheckFailed;
  if (!ok) return error;
  // The size is checked after the command has run, so a device error is reported ahead of
  // kNeedBuffer.
  if (*length < scsi_request::kDataLength) {
    *length = static_cast<DWORD>(scsi_request::kDataLength);
    return kNeedBuffer;
  }
  // From here `buffer` must hold *length bytes, at least 16. With 64 given, 16 are copied and 48
  // stay zero, and *length then becomes the transferred count.
  std::memset(buffer, 0, *length);
  std::memcpy(buffer, data.data(), data.size());
  *length = transferred;
  return 0;
}

DWORD ReadSupportedLogPages(const char* disk_path, std::vector<BYTE>* pages) {
  pages->clear();
  std::vector<BYTE> data;
  const DWORD result = RunTwice(DiskDevicePath(disk_path), scsi_request::kSupportedPagesCdb, &data);
  if (result != 0) return result;
  // The page count is a big-endian number in bytes 2 and 3, and the page codes follow from byte 4:
  // 00 05 means five codes in bytes 4 to 8.
  const std::size_t count =
      data.size() < 3 ? 0 : (static_cast<std::size_t>(data[2]) << 8 | (data.size() > 3 ? data[3] : 0));
  // The reply has at most 16 bytes, so no more than 12 codes are returned however many the device
  // claims.
  for (std::size_t i = 0; i < count && 4 + i < data.size(); ++i)
    pages->push_back(data[4 + i]);
  return 0;
}

// Asks for the page list first, so the temperature page is requested only from a disk that lists
// it. A failure to read the list is reported as kScsiCheckFailed, whatever its own code was.
DWORD ReadScsiTemperature(const char* disk_path, int* temperature, int* reference) {
  *temperature = 0;
  *reference = 0;
  std::vector<BYTE> pages;
  if (ReadSupportedLogPages(disk_path, &pages) != 0 ||
      std::find(pages.begin(), pages.end(), scsi_request::kTemperaturePage) == pages.end())
    return kScsiCheckFailed;
  std::vector<BYTE> data;
  const DWORD result = RunTwice(DiskDevicePath(disk_path), scsi_request::kTemperaturePageCdb, &data);
  if (result != 0) return result;
  // After the 4-byte page header, each parameter has a 4-byte header and a 2-byte value whose low
  // byte is the temperature: 4 + 4 + 1 = 9 for the current one and, six bytes on, 15 for the
  // reference. A reply that ends earlier leaves 0.
  if (data.size() > 9) *temperature = data[9];
  if (data.size() > 15) *reference = data[15];
  return 0;
}
