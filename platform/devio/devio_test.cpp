#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/text.h"
#include "platform/devices/endpoints.h"
#include "platform/devio/devio.h"
#include "platform/devio/packet_wire.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"

namespace {

namespace wire = winhost::devwire;
using Bytes = std::vector<std::uint8_t>;

struct Frame {
  wire::FrameHeader header;
  Bytes payload;
};

// The other end of a packet device, driven by the test: one endpoint socket, one accepted channel.
class Peer {
 public:
  explicit Peer(const std::string& name) {
    path_ = winhost::devices::EndpointDirectory() + "/" + name;
    listen_fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, path_.size());
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listen_fd_, 4), 0);
  }
  ~Peer() {
    CloseChannel();
    ::close(listen_fd_);
  }

  void Accept() { fd_ = ::accept(listen_fd_, nullptr, nullptr); }
  void CloseChannel() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  Frame Receive() {
    pollfd p{fd_, POLLIN, 0};
    Frame frame;
    if (::poll(&p, 1, 30000) != 1) {
      ADD_FAILURE() << "no frame from the device handle";
      return frame;
    }
    Bytes buffer(wire::kMaxFrame);
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    EXPECT_TRUE(n >= 0 && wire::DecodeHeader(buffer.data(), static_cast<std::size_t>(n), &frame.header));
    if (n > static_cast<ssize_t>(wire::kHeaderSize))
      frame.payload.assign(buffer.begin() + wire::kHeaderSize, buffer.begin() + n);
    return frame;
  }

  void Send(wire::FrameHeader header, const Bytes& payload = {}) {
    Bytes frame(wire::kHeaderSize);
    wire::EncodeHeader(header, frame.data());
    frame.insert(frame.end(), payload.begin(), payload.end());
    ASSERT_EQ(::send(fd_, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
  }
  void SendRaw(const Bytes& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  void SendPacket(const Bytes& packet, DWORD status = 0) {
    Send({wire::kInboundPacket, 0, status, 0}, packet);
  }

 private:
  std::string path_;
  int listen_fd_ = -1;
  int fd_ = -1;
};

class DevIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = std::make_unique<Peer>("TESTDEV");
    device_ = CreateFileW(u"\\\\.\\Global\\testdev", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(device_, INVALID_HANDLE_VALUE) << GetLastError();
    peer_->Accept();
    overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(overlapped_.hEvent, nullptr);
  }
  void TearDown() override {
    if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
    CloseHandle(overlapped_.hEvent);
  }

  // Waits for the pending operation and gives its result: the Win32 code and the bytes.
  std::pair<DWORD, DWORD> Finish() {
    EXPECT_EQ(WaitForSingleObject(overlapped_.hEvent, 30000), WAIT_OBJECT_0);
    DWORD bytes = 12345;
    BOOL ok = GetOverlappedResult(device_, &overlapped_, &bytes, FALSE);
    return {ok ? 0 : GetLastError(), bytes};
  }

  // One read, completed at once or after waiting: the Win32 code and the bytes.
  std::pair<DWORD, DWORD> Read(Bytes& buffer, DWORD capacity) {
    DWORD bytes = 0;
    if (ReadFile(device_, buffer.data(), capacity, &bytes, &overlapped_)) return {0, bytes};
    if (GetLastError() == ERROR_IO_PENDING) return Finish();
    return {GetLastError(), bytes};
  }

  winhost::testing::TempHostRoot root_;
  std::unique_ptr<Peer> peer_;
  HANDLE device_ = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped_{};
};

TEST(DevIoOpen, NamesThatAreNoPresentDevice) {
  winhost::testing::TempHostRoot root;
  struct Case {
    const char16_t* name;
    DWORD error;
  };
  const Case cases[] = {
      {u"\\\\.\\Global\\NOPE", ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\NOPE", ERROR_FILE_NOT_FOUND},
      {u"\\\\?\\ROOT#NOPE#0000#{11223344-5566-7788-99AA-BBCCDDEEFF00}", ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\Global\\..\\etc", ERROR_PATH_NOT_FOUND},
      {u"C:\\Windows\\win.ini", ERROR_FILE_NOT_FOUND},  // a file of the drives, not there
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateFileW(c.name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error) << winhost::WideToUtf8(c.name);
  }
  // A socket whose server is gone is no device either.
  { Peer gone("GONE"); }
  EXPECT_EQ(CreateFileA("\\\\.\\GONE", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(DevIoTest, OpensByInterfacePathToo) {
  const GUID cls = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  HANDLE second = CreateFileW(winhost::devices::InterfacePath("TESTDEV", cls).c_str(), GENERIC_READ, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(second);
}

TEST_F(DevIoTest, ReadTakesOnePacketWhenItArrivesOrAtOnce) {
  Bytes buffer(64, 0);
  DWORD bytes = 99;
  ASSERT_FALSE(ReadFile(device_, buffer.data(), 64, &bytes, &overlapped_));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(overlapped_.hEvent, 0), WAIT_TIMEOUT);
  DWORD unused;
  EXPECT_FALSE(GetOverlappedResult(device_, &overlapped_, &unused, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

  peer_->SendPacket({1, 2, 3, 4, 5});
  peer_->SendPacket({6, 7});
  auto [error, got] = Finish();
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), (Bytes{1, 2, 3, 4, 5}));

  // The second packet was queued meanwhile or arrives now.
  EXPECT_EQ(Read(buffer, 64), std::make_pair(DWORD{0}, DWORD{2}));
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 2), (Bytes{6, 7}));
}

TEST_F(DevIoTest, ShortBufferFailsWithMoreDataAndNeverCutsSilently) {
  peer_->SendPacket({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  peer_->SendPacket({42});
  Bytes buffer(8, 0);
  EXPECT_EQ(Read(buffer, 8), std::make_pair(ERROR_MORE_DATA, DWORD{8}));
  EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // The rest of that packet is gone; the next read gets the next packet whole.
  EXPECT_EQ(Read(buffer, 8), std::make_pair(DWORD{0}, DWORD{1}));
  EXPECT_EQ(buffer[0], 42);
}

TEST_F(DevIoTest, WritesAndControlsCompleteWithTheEndpointsAnswer) {
  const Bytes packet = {9, 8, 7};
  ASSERT_FALSE(WriteFile(device_, packet.data(), 3, nullptr, &overlapped_));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  Frame write = peer_->Receive();
  EXPECT_EQ(write.header.kind, wire::kWriteRequest);
  EXPECT_EQ(write.payload, packet);
  peer_->Send({wire::kWriteDone, write.header.id, ERROR_BUSY, 0});
  EXPECT_EQ(Finish().first, ERROR_BUSY);

  ASSERT_FALSE(WriteFile(device_, packet.data(), 3, nullptr, &overlapped_));
  write = peer_->Receive();
  peer_->Send({wire::kWriteDone, write.header.id + 1000, 0, 3});  // names no request: ignored
  peer_->Send({wire::kWriteDone, write.header.id, 0, 3});
  EXPECT_EQ(Finish(), std::make_pair(DWORD{0}, DWORD{3}));

  // An endpoint that claims more written than the write carried is held to the write's length.
  ASSERT_FALSE(WriteFile(device_, packet.data(), 2, nullptr, &overlapped_));
  write = peer_->Receive();
  peer_->Send({wire::kWriteDone, write.header.id, 0, 70000});
  EXPECT_EQ(Finish(), std::make_pair(DWORD{0}, DWORD{2}));

  Bytes input = {1, 0, 0, 0}, output(4, 0xEE);
  ASSERT_FALSE(DeviceIoControl(device_, 0x223208, input.data(), 4, output.data(), 2, nullptr, &overlapped_));
  Frame control = peer_->Receive();
  EXPECT_EQ(control.header.kind, wire::kControlRequest);
  EXPECT_EQ(control.header.code, 0x223208u);
  EXPECT_EQ(control.header.value, 2u);  // the room for output
  EXPECT_EQ(control.payload, input);
  // An endpoint that answers with more than the room is cut to the room, never beyond it.
  peer_->Send({wire::kControlDone, control.header.id, 0, 4}, {0xA1, 0xA2, 0xA3, 0xA4});
  EXPECT_EQ(Finish(), std::make_pair(DWORD{0}, DWORD{2}));
  EXPECT_EQ(output, (Bytes{0xA1, 0xA2, 0xEE, 0xEE}));
}

TEST_F(DevIoTest, MalformedFramesFromTheEndpointAreIgnored) {
  Bytes output(8, 0);
  ASSERT_FALSE(DeviceIoControl(device_, 0x1234, nullptr, 0, output.data(), 8, nullptr, &overlapped_));
  Frame control = peer_->Receive();
  peer_->SendRaw({1, 2, 3});                                 // shorter than a frame header
  peer_->Send({wire::kWriteDone, control.header.id, 0, 8});  // a write-done for a control
  peer_->Send({0x99, control.header.id, 0, 0});              // an unknown kind
  EXPECT_EQ(WaitForSingleObject(overlapped_.hEvent, 0), WAIT_TIMEOUT);
  peer_->Send({wire::kControlDone, control.header.id, 0, 1}, {7});
  EXPECT_EQ(Finish(), std::make_pair(DWORD{0}, DWORD{1}));
  EXPECT_EQ(output[0], 7);
}

TEST_F(DevIoTest, CancelEndsThePendingOperationOnly) {
  Bytes buffer(16);
  ASSERT_FALSE(ReadFile(device_, buffer.data(), 16, nullptr, &overlapped_));
  OVERLAPPED other{};
  other.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_FALSE(WriteFile(device_, buffer.data(), 4, nullptr, &other));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);

  ASSERT_TRUE(CancelIoEx(device_, &overlapped_));
  EXPECT_EQ(Finish().first, ERROR_OPERATION_ABORTED);
  EXPECT_FALSE(CancelIoEx(device_, &overlapped_));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  // The write is still pending.
  EXPECT_EQ(WaitForSingleObject(other.hEvent, 0), WAIT_TIMEOUT);
  // A packet that arrives after the cancel goes to the next read.
  peer_->SendPacket({5});
  EXPECT_EQ(Read(buffer, 16), std::make_pair(DWORD{0}, DWORD{1}));
  // Closing the handle ends what is still pending.
  CloseHandle(device_);
  device_ = INVALID_HANDLE_VALUE;
  EXPECT_EQ(WaitForSingleObject(other.hEvent, 30000), WAIT_OBJECT_0);
  DWORD bytes;
  EXPECT_FALSE(GetOverlappedResult(nullptr, &other, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  CloseHandle(other.hEvent);
}

TEST_F(DevIoTest, DeviceGoneFailsPendingAndLaterOperations) {
  Bytes buffer(16);
  ASSERT_FALSE(ReadFile(device_, buffer.data(), 16, nullptr, &overlapped_));
  peer_->SendPacket({}, ERROR_NOT_READY);  // an inbound failure fails one read
  EXPECT_EQ(Finish().first, ERROR_NOT_READY);
  ASSERT_FALSE(ReadFile(device_, buffer.data(), 16, nullptr, &overlapped_));
  peer_->CloseChannel();
  EXPECT_EQ(Finish().first, ERROR_FILE_INVALID);
  EXPECT_FALSE(WriteFile(device_, buffer.data(), 4, nullptr, &overlapped_));
  EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
}

TEST_F(DevIoTest, HandleWithoutOverlappedIoWaitsForEachOperation) {
  HANDLE plain =
      CreateFileW(u"\\\\.\\TESTDEV", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  Peer* peer = peer_.get();
  peer->CloseChannel();
  peer->Accept();
  peer->SendPacket({1, 2, 3});
  Bytes buffer(8);
  DWORD bytes = 0;
  ASSERT_TRUE(ReadFile(plain, buffer.data(), 8, &bytes, nullptr));
  EXPECT_EQ(bytes, 3u);
  EXPECT_FALSE(ReadFile(device_, buffer.data(), 8, &bytes, nullptr));  // overlapped handle needs a block
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(plain);
}

// Four threads share the handle, each reusing one block and one event for operation after operation:
// none waits in vain (every completion wakes its event's waiter), and one that has seen its event set
// finds the result there at once, never a late signal of its previous operation on the reused block.
TEST_F(DevIoTest, ConcurrentCompletionsWakeEveryWaiterWithTheirResult) {
  constexpr int kRequesters = 4;
  constexpr int kOperations = 500;
  std::thread endpoint([this] {
    for (int i = 0; i < kRequesters * kOperations; ++i) {
      Frame write = peer_->Receive();
      if (write.header.kind != wire::kWriteRequest) return;
      // Done with the count written, which each requester varies, so that a stale result shows.
      peer_->Send({wire::kWriteDone, write.header.id, 0, static_cast<std::uint32_t>(write.payload.size())});
    }
  });
  std::vector<std::thread> requesters;
  std::vector<int> failures(kRequesters, 0);
  for (int r = 0; r < kRequesters; ++r) {
    requesters.emplace_back([this, r, &failures] {
      OVERLAPPED block{};
      block.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      const Bytes packet(64, static_cast<std::uint8_t>(r));
      for (int i = 0; i < kOperations; ++i) {
        const DWORD length = 1 + static_cast<DWORD>((i * kRequesters + r) % 64);
        if (WriteFile(device_, packet.data(), length, nullptr, &block) ||
            GetLastError() != ERROR_IO_PENDING || WaitForSingleObject(block.hEvent, 30000) != WAIT_OBJECT_0) {
          ++failures[r];
          break;
        }
        DWORD bytes = 0;
        if (!GetOverlappedResult(device_, &block, &bytes, FALSE) || bytes != length) ++failures[r];
      }
      CloseHandle(block.hEvent);
    });
  }
  for (auto& requester : requesters)
    requester.join();
  // A requester that gave up early leaves the endpoint waiting: the closed channel ends it.
  if (failures != std::vector<int>(kRequesters, 0)) peer_->CloseChannel();
  endpoint.join();
  EXPECT_EQ(failures, std::vector<int>(kRequesters, 0));
}

}  // namespace
