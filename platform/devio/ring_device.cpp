// The shared-ring channel adapter "KpzCiAO0" as the host sees it (layouts and protocol in
// ring_layout.h). The adapter is present while its endpoint socket is; each handle to it is one
// connection to the endpoint. Its create control goes to the endpoint, which makes the channel and its
// file; this model then maps the file, checks it, and writes the ring and doorbell addresses into the
// caller's block. Each channel created is also offered as the device "KpzCiChannel<n>"; a handle to
// it keeps the mapping, attaches to the channel over a connection of its own (the channel ends when
// that connection does) and arms the receive and send events in the shared memory.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/endpoints.h"
#include "platform/devio/device_model.h"
#include "platform/devio/packet_device.h"
#include "platform/devio/ring_layout.h"

namespace winhost::devio {
namespace {

namespace r = winhost::ring;
namespace blk = winhost::ring::block;

// One channel file, mapped shared.
class RingMapping {
 public:
  RingMapping(std::uint8_t* base, std::size_t size, const r::RingFileLayout& layout)
      : base_(base), size_(size), layout_(layout) {}
  ~RingMapping() { ::munmap(base_, size_); }
  RingMapping(const RingMapping&) = delete;
  RingMapping& operator=(const RingMapping&) = delete;

  // Maps the file and checks it against the layout its header announces; nothing when it is not a
  // channel file this model can trust.
  static std::shared_ptr<RingMapping> Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(r::file::kFirstRing)) {
      ::close(fd);
      return nullptr;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (base == MAP_FAILED) return nullptr;
    auto* bytes = static_cast<std::uint8_t*>(base);
    r::RingFileLayout layout;
    const bool valid =
        r::LoadU32(bytes + r::file::kMagic) == r::file::kFileMagic &&
        r::ComputeLayout(r::LoadU32(bytes + r::file::kSendCount), r::LoadU32(bytes + r::file::kSendPower),
                         r::LoadU32(bytes + r::file::kReceiveCount),
                         r::LoadU32(bytes + r::file::kReceivePower), &layout) &&
        layout.size <= size && r::LoadU32(bytes + r::file::kSendSlots) == layout.send.slots &&
        r::LoadU32(bytes + r::file::kReceiveSlots) == layout.receive.slots &&
        r::LoadU32(bytes + layout.send.header + r::header::kIndexMask) == layout.send.slots - 1 &&
        r::LoadU32(bytes + layout.receive.header + r::header::kIndexMask) == layout.receive.slots - 1;
    if (!valid) {
      ::munmap(base, size);
      return nullptr;
    }
    return std::make_shared<RingMapping>(bytes, size, layout);
  }

  std::uint8_t* base() const { return base_; }
  const r::RingFileLayout& layout() const { return layout_; }

 private:
  std::uint8_t* const base_;
  const std::size_t size_;
  const r::RingFileLayout layout_;
};

// The create status of a channel whose memory does not match what was asked for.
constexpr std::uint32_t kFailure = 41;

DWORD Complete(const IoRequest& request, DWORD status, DWORD bytes = 0) {
  CompleteRequest(request, status, bytes);
  return status;
}

// One control on a connection, waited for.
DWORD ControlAndWait(DeviceFile& file, DWORD code, const void* input, DWORD input_length, void* output,
                     DWORD capacity, DWORD* returned) {
  OVERLAPPED overlapped{};
  overlapped.Internal = STATUS_PENDING;
  file.StartControl(IoRequest{&overlapped, output, capacity}, code, input, input_length);
  DWORD bytes = 0;
  if (!GetOverlappedResult(nullptr, &overlapped, &bytes, TRUE)) return GetLastError();
  if (returned != nullptr) *returned = bytes;
  return ERROR_SUCCESS;
}

// A channel name the endpoint may hand out: the prefix and a decimal number.
bool IsChannelName(const std::string& name) {
  const std::string prefix = r::kChannelPrefix;
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 10 ||
      name.compare(0, prefix.size(), prefix))
    return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

class RingChannelFile final : public DeviceFile {
 public:
  RingChannelFile(std::shared_ptr<DeviceFile> connection, std::shared_ptr<RingMapping> mapping)
      : connection_(std::move(connection)), mapping_(std::move(mapping)) {}

  DWORD StartRead(const IoRequest& request) override { return Complete(request, ERROR_INVALID_FUNCTION); }
  DWORD StartWrite(const IoRequest& request, const void*, DWORD) override {
    return Complete(request, ERROR_INVALID_FUNCTION);
  }
  DWORD StartControl(const IoRequest& request, DWORD code, const void*, DWORD) override {
    if (code == r::kArmReceive) {
      r::Word32(mapping_->base() + r::file::kArmed).store(1);
    } else if (code == r::kArmSend) {
      r::Word32(mapping_->base() + r::file::kSendArmed).store(1);
    } else {
      return Complete(request, ERROR_INVALID_FUNCTION);
    }
    return Complete(request, ERROR_SUCCESS);
  }
  bool Cancel(const OVERLAPPED*) override { return false; }

 private:
  std::shared_ptr<DeviceFile> connection_;  // the channel lives while it is open
  std::shared_ptr<RingMapping> mapping_;
};

DWORD OpenChannel(const std::weak_ptr<RingMapping>& weak_mapping, std::uint32_t number,
                  std::shared_ptr<DeviceFile>* file) {
  auto mapping = weak_mapping.lock();
  auto endpoint = devices::FindEndpoint(r::kAdapterName);
  if (!mapping || !endpoint) return ERROR_FILE_NOT_FOUND;
  std::shared_ptr<DeviceFile> connection;
  if (DWORD error = OpenPacketDevice(endpoint->socket_path, &connection); error != ERROR_SUCCESS)
    return error;
  std::uint8_t input[4];
  r::StoreU32(input, number);
  if (DWORD error = ControlAndWait(*connection, r::kAttachChannel, input, 4, nullptr, 0, nullptr);
      error != ERROR_SUCCESS)
    return error == ERROR_INVALID_FUNCTION ? ERROR_FILE_NOT_FOUND : error;
  *file = std::make_shared<RingChannelFile>(std::move(connection), std::move(mapping));
  return ERROR_SUCCESS;
}

class RingAdapterFile final : public DeviceFile {
 public:
  explicit RingAdapterFile(std::shared_ptr<DeviceFile> connection) : connection_(std::move(connection)) {}

  DWORD StartRead(const IoRequest& request) override { return Complete(request, ERROR_INVALID_FUNCTION); }
  DWORD StartWrite(const IoRequest& request, const void*, DWORD) override {
    return Complete(request, ERROR_INVALID_FUNCTION);
  }
  DWORD StartControl(const IoRequest& request, DWORD code, const void* input, DWORD input_length) override {
    if (code != r::kCreateChannel) return connection_->StartControl(request, code, input, input_length);
    if (input_length < blk::kSize || request.capacity < blk::kSize)
      return Complete(request, ERROR_INVALID_PARAMETER);
    // Input and output apart: the connection may still be reading the one while the other is written.
    std::uint8_t request_block[blk::kSize], block[blk::kSize];
    std::memcpy(request_block, input, blk::kSize);
    DWORD returned = 0;
    if (DWORD error =
            ControlAndWait(*connection_, code, request_block, blk::kSize, block, blk::kSize, &returned);
        error != ERROR_SUCCESS)
      return Complete(request, error);
    if (returned != blk::kSize) return Complete(request, ERROR_INVALID_DATA);
    // The requested shape stays the caller's; the endpoint fills only its own fields.
    std::memcpy(block + blk::kPriority, static_cast<const std::uint8_t*>(input) + blk::kPriority,
                blk::kWantName + 4 - blk::kPriority);
    if (r::LoadU32(block + blk::kStatus) == 0 && !MapChannel(block))
      r::StoreU32(block + blk::kStatus, kFailure);
    std::memcpy(request.buffer, block, blk::kSize);
    return Complete(request, ERROR_SUCCESS, blk::kSize);
  }
  bool Cancel(const OVERLAPPED* overlapped) override { return connection_->Cancel(overlapped); }

 private:
  // Maps the channel the endpoint made and fills in the addresses; false when its file does not match
  // the channel asked for.
  bool MapChannel(std::uint8_t* block) {
    const char* name_field = reinterpret_cast<const char*>(block + blk::kName);
    const std::string name(name_field, strnlen(name_field, blk::kNameSize));
    if (name.size() == blk::kNameSize || !IsChannelName(name)) return false;
    auto mapping = RingMapping::Open(devices::EndpointDirectory() + "/" + r::kRingDirectory + "/" + name);
    if (!mapping) return false;
    const auto& layout = mapping->layout();
    auto matches = [&](const r::RingPlace& ring, std::size_t count, std::size_t size) {
      return r::LoadU32(block + count) == ring.count && r::LoadU32(block + size) == (1u << ring.power);
    };
    if (!matches(layout.send, blk::kSendCount, blk::kSendSize) ||
        !matches(layout.receive, blk::kReceiveCount, blk::kReceiveSize))
      return false;
    auto address = [&](std::size_t offset) {
      return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(mapping->base() + offset));
    };
    auto fill = [&](std::size_t ref, const r::RingPlace& ring) {
      r::StoreU64(block + ref + blk::kRefSlots, address(ring.header + r::header::kSlots));
      r::StoreU64(block + ref + blk::kRefBuffers, address(ring.buffers));
      r::StoreU32(block + ref + blk::kRefPower, ring.power);
    };
    fill(blk::kSendRing, layout.send);
    fill(blk::kReceiveRing, layout.receive);
    r::StoreU64(block + blk::kDoorbell, address(r::file::kDoorbell));
    r::StoreU32(block + blk::kSendMask, layout.send.slots - 1);
    r::StoreU32(block + blk::kReceiveMask, layout.receive.slots - 1);
    // The mapping lives as long as this adapter handle or a handle to the channel object.
    mappings_.push_back(mapping);
    const std::uint32_t number = r::LoadU32(block + blk::kChannelNumber);
    std::weak_ptr<RingMapping> weak = mapping;
    RegisterDeviceModel(
        name, [weak, number](std::shared_ptr<DeviceFile>* file) { return OpenChannel(weak, number, file); });
    return true;
  }

  std::shared_ptr<DeviceFile> connection_;
  std::vector<std::shared_ptr<RingMapping>> mappings_;
};

DWORD OpenAdapter(std::shared_ptr<DeviceFile>* file) {
  auto endpoint = devices::FindEndpoint(r::kAdapterName);
  if (!endpoint) return ERROR_FILE_NOT_FOUND;
  std::shared_ptr<DeviceFile> connection;
  if (DWORD error = OpenPacketDevice(endpoint->socket_path, &connection); error != ERROR_SUCCESS)
    return error;
  *file = std::make_shared<RingAdapterFile>(std::move(connection));
  return ERROR_SUCCESS;
}

// The adapter model is known to every process from the start; it answers only while the endpoint is
// there.
[[maybe_unused]] const bool kAdapterRegistered = [] {
  RegisterDeviceModel(r::kAdapterName, OpenAdapter);
  return true;
}();

}  // namespace
}  // namespace winhost::devio
