#include "platform/devio/packet_device.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/devio/packet_wire.h"
#include "platform/thread/thread.h"

namespace winhost::devio {
namespace {

namespace wire = winhost::devwire;

// Packets read from the socket but not yet asked for; beyond this the reader stops reading, and the
// endpoint's sends block, as a full device queue would.
constexpr std::size_t kMaxQueuedPackets = 1024;

// The endpoint's answer to a write or control follows within microseconds, and a packet read by the
// host is usually answered by a write of its own: after a packet, or with a write or control waiting,
// the reader looks for the next frame this long without sleeping (yielding to anything else
// runnable) before it sleeps in the socket. Idle it sleeps at once.
constexpr auto kAnswerSpin = std::chrono::microseconds(100);

class PacketDevice final : public DeviceFile {
 public:
  explicit PacketDevice(int fd) : fd_(fd), frame_(wire::kMaxFrame) {
    reader_ = std::thread([this] {
      // Named for itself, not after the thread that opened the device.
      SetThreadDescription(GetCurrentThread(), u"device reader");
      ReadLoop();
    });
  }

  ~PacketDevice() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
    // Closing the handle ends what is still pending, as on Windows.
    std::vector<Completion> done;
    FailAllLocked(ERROR_OPERATION_ABORTED, &done);
    Finish(done);
  }

  DWORD StartRead(const IoRequest& request) override {
    Completion completion;
    {
      std::lock_guard lock(mutex_);
      if (!inbound_.empty()) {
        completion = Deliver(inbound_.front(), request);
        inbound_.pop_front();
      } else if (broken_) {
        completion = {request, ERROR_FILE_INVALID, 0};
      } else {
        reads_.push_back(request);
        return ERROR_IO_PENDING;
      }
    }
    room_.notify_one();
    CompleteRequest(completion.request, completion.status, completion.bytes);
    return completion.status;
  }

  DWORD StartWrite(const IoRequest& request, const void* data, DWORD length) override {
    if (length > wire::kMaxPayload) return Fail(request, ERROR_INVALID_PARAMETER);
    return SendRequest(request, {wire::kWriteRequest, 0, 0, 0}, data, length);
  }

  DWORD StartControl(const IoRequest& request, DWORD code, const void* input, DWORD input_length) override {
    if (input_length > wire::kMaxPayload || request.capacity > wire::kMaxPayload)
      return Fail(request, ERROR_INVALID_PARAMETER);
    return SendRequest(request, {wire::kControlRequest, 0, code, request.capacity}, input, input_length);
  }

  bool Cancel(const OVERLAPPED* overlapped) override {
    std::vector<Completion> done;
    {
      std::lock_guard lock(mutex_);
      for (auto it = reads_.begin(); it != reads_.end();) {
        if (overlapped == nullptr || it->overlapped == overlapped) {
          done.push_back({*it, ERROR_OPERATION_ABORTED, 0});
          it = reads_.erase(it);
        } else {
          ++it;
        }
      }
      for (auto it = requests_.begin(); it != requests_.end();) {
        if (overlapped == nullptr || it->second.request.overlapped == overlapped) {
          done.push_back({it->second.request, ERROR_OPERATION_ABORTED, 0});
          it = requests_.erase(it);
        } else {
          ++it;
        }
      }
    }
    Finish(done);
    return !done.empty();
  }

 private:
  struct Inbound {
    DWORD status = 0;
    std::vector<std::uint8_t> data;
  };
  struct Pending {
    IoRequest request;
    std::uint32_t kind = 0;
    DWORD sent = 0;  // the payload's length: a write's bytes
  };
  struct Completion {
    IoRequest request;
    DWORD status = 0;
    DWORD bytes = 0;
  };

  static DWORD Fail(const IoRequest& request, DWORD status) {
    CompleteRequest(request, status, 0);
    return status;
  }

  static void Finish(const std::vector<Completion>& done) {
    for (const auto& c : done)
      CompleteRequest(c.request, c.status, c.bytes);
  }

  // One packet into one read: a packet larger than the buffer fills it and fails with ERROR_MORE_DATA.
  static Completion Deliver(const Inbound& packet, const IoRequest& read) {
    if (packet.status != 0) return {read, packet.status, 0};
    const std::size_t n = std::min<std::size_t>(packet.data.size(), read.capacity);
    if (n > 0) std::memcpy(read.buffer, packet.data.data(), n);
    return {read, packet.data.size() > read.capacity ? ERROR_MORE_DATA : ERROR_SUCCESS,
            static_cast<DWORD>(n)};
  }

  DWORD SendRequest(const IoRequest& request, wire::FrameHeader header, const void* payload, DWORD length) {
    {
      std::lock_guard lock(mutex_);
      if (broken_) return Fail(request, ERROR_FILE_INVALID);
      header.id = next_id_++;
      if (next_id_ == 0) next_id_ = 1;
      requests_[header.id] = {request, header.kind, length};
    }
    std::uint8_t head[wire::kHeaderSize];
    wire::EncodeHeader(header, head);
    iovec parts[2] = {{head, sizeof head}, {const_cast<void*>(payload), length}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = length > 0 ? 2 : 1;
    ssize_t sent;
    do {
      sent = ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0) return ERROR_IO_PENDING;
    // A full socket is the device's full queue; anything else means the endpoint went away.
    const DWORD status =
        (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) ? ERROR_BUSY : ERROR_FILE_INVALID;
    {
      std::lock_guard lock(mutex_);
      // The reader may have failed it already when the connection broke.
      if (requests_.erase(header.id) == 0) return ERROR_IO_PENDING;
    }
    return Fail(request, status);
  }

  void FailAllLocked(DWORD status, std::vector<Completion>* done) {
    for (const auto& read : reads_)
      done->push_back({read, status, 0});
    reads_.clear();
    for (const auto& [id, pending] : requests_)
      done->push_back({pending.request, status, 0});
    requests_.clear();
  }

  // The next frame's length as recv gives it: waits a moment without sleeping when an answer is due.
  ssize_t ReceiveFrame(bool answer_due) {
    if (answer_due) {
      const auto until = std::chrono::steady_clock::now() + kAnswerSpin;
      do {
        const ssize_t got = ::recv(fd_, frame_.data(), frame_.size(), MSG_TRUNC | MSG_DONTWAIT);
        if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return got;
        std::this_thread::yield();
      } while (std::chrono::steady_clock::now() < until);
    }
    return ::recv(fd_, frame_.data(), frame_.size(), MSG_TRUNC);
  }

  void ReadLoop() {
    bool after_packet = false;
    for (;;) {
      bool answer_due = false;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return stopping_ || inbound_.size() < kMaxQueuedPackets; });
        if (stopping_) return;
        answer_due = after_packet || !requests_.empty();
      }
      ssize_t got = ReceiveFrame(answer_due);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // The endpoint closed the connection (or we are closing): the device is gone for this handle.
        std::vector<Completion> done;
        {
          std::lock_guard lock(mutex_);
          broken_ = true;
          if (!stopping_) FailAllLocked(ERROR_FILE_INVALID, &done);
        }
        Finish(done);
        return;
      }
      const auto length = static_cast<std::size_t>(got);
      wire::FrameHeader header;
      // A frame cut by our buffer or without a whole header is not one we can trust: dropped.
      after_packet = false;
      if (length > frame_.size() || !wire::DecodeHeader(frame_.data(), length, &header)) continue;
      after_packet = header.kind == wire::kInboundPacket;
      HandleFrame(header, frame_.data() + wire::kHeaderSize, length - wire::kHeaderSize);
    }
  }

  void HandleFrame(const wire::FrameHeader& header, const std::uint8_t* payload, std::size_t length) {
    Completion completion;
    {
      std::lock_guard lock(mutex_);
      if (header.kind == wire::kInboundPacket) {
        Inbound packet{header.code, std::vector<std::uint8_t>(payload, payload + length)};
        if (reads_.empty()) {
          inbound_.push_back(std::move(packet));
          return;
        }
        completion = Deliver(packet, reads_.front());
        reads_.pop_front();
      } else if (header.kind == wire::kWriteDone || header.kind == wire::kControlDone) {
        auto it = requests_.find(header.id);
        if (it == requests_.end() || (it->second.kind | 0x80u) != header.kind) return;
        const IoRequest request = it->second.request;
        const DWORD sent = it->second.sent;
        requests_.erase(it);
        DWORD bytes = 0;
        if (header.kind == wire::kControlDone) {
          // Output beyond the room the request gave is never copied.
          const std::size_t n = std::min<std::size_t>(length, request.capacity);
          if (n > 0) std::memcpy(request.buffer, payload, n);
          bytes = static_cast<DWORD>(n);
        } else {
          // A write never reports more than it carried.
          bytes = std::min<DWORD>(header.value, sent);
        }
        completion = {request, header.code, bytes};
      } else {
        return;
      }
    }
    CompleteRequest(completion.request, completion.status, completion.bytes);
  }

  const int fd_;
  std::vector<std::uint8_t> frame_;  // the reader's receive buffer
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Inbound> inbound_;
  std::deque<IoRequest> reads_;
  std::unordered_map<std::uint32_t, Pending> requests_;
  std::uint32_t next_id_ = 1;
  bool broken_ = false;
  bool stopping_ = false;
  std::thread reader_;
};

}  // namespace

DWORD OpenPacketDevice(const std::string& socket_path, std::shared_ptr<DeviceFile>* file) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) return ERROR_FILE_NOT_FOUND;
  socket_path.copy(address.sun_path, socket_path.size());
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    return (error == EACCES || error == EPERM) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  }
  try {
    *file = std::make_shared<PacketDevice>(fd);
  } catch (const std::exception&) {  // no memory or no thread for the reader
    ::close(fd);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

}  // namespace winhost::devio
