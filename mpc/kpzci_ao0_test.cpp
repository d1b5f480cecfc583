// The shared descriptor rings of the KpzCiAO0 driver kind: the host's post and take against the
// device's half of the protocol, in memory of this process, and the driver's send and receive over a
// control block that points into it.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mpc/kpzci_ao0_driver.h"
#include "mpc/kpzci_ao0_ring.h"
#include "platform/devio/ring_layout.h"

namespace {

namespace r = winhost::ring;
namespace blk = winhost::ring::block;

// One channel's memory as the adapter lays it out, set up as at creation.
class Rings {
 public:
  Rings(std::uint32_t send_count, std::uint32_t send_power, std::uint32_t receive_count,
        std::uint32_t receive_power) {
    EXPECT_TRUE(r::ComputeLayout(send_count, send_power, receive_count, receive_power, &layout_));
    memory_.assign(layout_.size / 8, 0);
    send_ = r::MakeDeviceRing(base(), layout_.send);
    receive_ = r::MakeDeviceRing(base(), layout_.receive);
    r::InitialiseRing(send_, layout_.send.slots, send_count, r::kPosted | r::kReady);
    r::InitialiseRing(receive_, layout_.receive.slots, receive_count, r::kPosted);
    send_cursor_ = send_count;
    block_.fill(0);
    r::StoreU32(block_.data() + blk::kSendCount, send_count);
    r::StoreU32(block_.data() + blk::kSendSize, 1u << send_power);
    r::StoreU32(block_.data() + blk::kReceiveCount, receive_count);
    r::StoreU32(block_.data() + blk::kReceiveSize, 1u << receive_power);
    Fill(blk::kSendRing, layout_.send);
    Fill(blk::kReceiveRing, layout_.receive);
    r::StoreU64(block_.data() + blk::kDoorbell, Address(r::file::kDoorbell));
    r::StoreU32(block_.data() + blk::kSendMask, send_.slot_mask);
    r::StoreU32(block_.data() + blk::kReceiveMask, receive_.slot_mask);
  }

  std::uint8_t* base() { return reinterpret_cast<std::uint8_t*>(memory_.data()); }
  kpzci::HostRing HostSend() { return kpzci::HostRing(send_.header, send_.slot_mask); }
  kpzci::HostRing HostReceive() { return kpzci::HostRing(receive_.header, receive_.slot_mask); }
  const r::DeviceRing& send() const { return send_; }
  const r::DeviceRing& receive() const { return receive_; }
  std::atomic<std::uint64_t>& send_cursor() { return send_cursor_; }
  std::atomic<std::uint64_t>& receive_cursor() { return receive_cursor_; }
  HKPZCI handle() { return block_.data(); }
  std::uint32_t doorbell() { return r::Word32(base() + r::file::kDoorbell).load(); }

  // The device hands one packet to the host; false when the host has no free descriptor.
  bool Deliver(const std::vector<std::uint8_t>& packet) {
    r::DeviceEntry entry;
    if (!r::ClaimPosted(receive_, receive_cursor_, &entry)) return false;
    std::memcpy(receive_.buffer(entry.index), packet.data(), packet.size());
    r::MarkReady(receive_, entry, static_cast<std::uint32_t>(packet.size()));
    return true;
  }

 private:
  std::uint64_t Address(std::size_t offset) { return reinterpret_cast<std::uintptr_t>(base() + offset); }
  void Fill(std::size_t ref, const r::RingPlace& place) {
    r::StoreU64(block_.data() + ref + blk::kRefSlots, Address(place.header + r::header::kSlots));
    r::StoreU64(block_.data() + ref + blk::kRefBuffers, Address(place.buffers));
    r::StoreU32(block_.data() + ref + blk::kRefPower, place.power);
  }

  r::RingFileLayout layout_;
  std::vector<std::uint64_t> memory_;  // 8-byte aligned
  r::DeviceRing send_, receive_;
  std::atomic<std::uint64_t> send_cursor_{0}, receive_cursor_{0};
  std::array<std::uint8_t, blk::kSize> block_;
};

TEST(KpzCiRing, PostTakeAndFull) {
  Rings rings(2, 12, 2, 12);
  kpzci::HostRing send = rings.HostSend();
  // Both send descriptors stand ready with their full length; then there is nothing to take.
  kpzci::RingEntry a, b, c;
  ASSERT_TRUE(send.Take(&a));
  ASSERT_TRUE(send.Take(&b));
  EXPECT_FALSE(send.Take(&c));
  EXPECT_EQ(a.index, 0u);
  EXPECT_EQ(b.index, 1u);
  EXPECT_EQ(a.length, 4096u);
  // A taken slot is empty again with its generation advanced.
  EXPECT_EQ(rings.send().slot(0).load(), std::uint64_t{1} << 24);

  // A post of 100 bytes is 13 units of 8.
  ASSERT_TRUE(send.Post(a.index, 100));
  const std::uint64_t posted = rings.send().slot(2).load();
  EXPECT_EQ(posted & r::kLengthMask, 13u);
  EXPECT_EQ((posted >> r::kIndexShift) & r::kIndexMask, 0u);
  EXPECT_NE(posted & r::kPosted, 0u);
  EXPECT_EQ(posted & r::kReady, 0u);

  // Four slots hold three entries at most.
  ASSERT_TRUE(send.Post(b.index, 8));
  ASSERT_TRUE(send.Post(5, 8));
  EXPECT_FALSE(send.Post(6, 8));

  // The device takes them in order and hands each descriptor back ready.
  r::DeviceEntry entry;
  ASSERT_TRUE(r::ClaimPosted(rings.send(), rings.send_cursor(), &entry));
  EXPECT_EQ(entry.index, 0u);
  EXPECT_EQ(entry.length, 104u);
  r::MarkReady(rings.send(), entry, 4096);
  ASSERT_TRUE(send.Take(&c));
  EXPECT_EQ(c.index, 0u);
  EXPECT_EQ(c.length, 4096u);
}

TEST(KpzCiRing, DriverSendAndReceiveOverTheRings) {
  Rings rings(2, 7, 2, 7);  // 128-byte descriptors
  kpzci::Driver& driver = kpzci::Ao0Driver();
  DWORD status = 99;
  std::vector<std::uint8_t> packet(100, 0xAB), big(200, 0xCD);

  EXPECT_EQ(driver.Send(rings.handle(), packet.data(), 100, &status, 0), 100u);
  EXPECT_EQ(status, KPZCI_SUCCESS);
  EXPECT_EQ(rings.doorbell(), 1u);
  EXPECT_EQ(rings.send().slot(2).load() & r::kLengthMask, 13u);
  // Longer than the descriptor: cut to it, and said so.
  EXPECT_EQ(driver.Send(rings.handle(), big.data(), 200, &status, 0), 128u);
  EXPECT_EQ(status, KPZCI_MESSAGE_TOO_LARGE);
  // Both descriptors are with the device now: the queue is full.
  EXPECT_EQ(driver.Send(rings.handle(), packet.data(), 100, &status, 0), 0u);
  EXPECT_EQ(status, KPZCI_SEND_QUEUE_FULL);
  EXPECT_EQ(driver.Send(rings.handle(), packet.data(), 8, &status, 1), 0u);
  EXPECT_EQ(status, KPZCI_NOT_IMPLEMENTED);

  // Receive: nothing there and no time-out gives 21; a time-out without a receive event gives 33.
  std::vector<std::uint8_t> buffer(256, 0);
  EXPECT_EQ(driver.Recv(rings.handle(), buffer.data(), 256, &status, nullptr), 0u);
  EXPECT_EQ(status, KPZCI_RECEIVE_QUEUE_EMPTY);
  const DWORD wait = 1000;
  EXPECT_EQ(driver.Recv(rings.handle(), buffer.data(), 256, &status, &wait), 0u);
  EXPECT_EQ(status, KPZCI_POLLING_ONLY);

  // An entry of 13 units reads as 104 bytes; a smaller buffer takes what fits, without an error.
  std::vector<std::uint8_t> reply(100);
  for (std::size_t i = 0; i < reply.size(); ++i)
    reply[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(rings.Deliver(reply));
  EXPECT_EQ(driver.Recv(rings.handle(), buffer.data(), 256, &status, nullptr), 104u);
  EXPECT_EQ(status, KPZCI_SUCCESS);
  EXPECT_TRUE(std::equal(reply.begin(), reply.end(), buffer.begin()));
  ASSERT_TRUE(rings.Deliver(reply));
  EXPECT_EQ(driver.Recv(rings.handle(), buffer.data(), 10, &status, nullptr), 10u);
  EXPECT_EQ(status, KPZCI_SUCCESS);
  // Each descriptor went back to the device with its full size.
  r::DeviceEntry entry;
  ASSERT_TRUE(r::ClaimPosted(rings.receive(), rings.receive_cursor(), &entry));
  EXPECT_EQ(entry.length, 128u);

  // An adapter reset in either ring fails both directions with 38.
  r::Word32(rings.receive().header + r::header::kResetIndicator).store(1);
  EXPECT_EQ(driver.Send(rings.handle(), packet.data(), 8, &status, 0), 0u);
  EXPECT_EQ(status, KPZCI_ADAPTER_RESET);
  EXPECT_EQ(driver.Recv(rings.handle(), buffer.data(), 256, &status, nullptr), 0u);
  EXPECT_EQ(status, KPZCI_ADAPTER_RESET);

  EXPECT_EQ(driver.Send(nullptr, packet.data(), 8, &status, 0), 0u);
  EXPECT_EQ(status, KPZCI_BAD_OBJECT_NAME);
  EXPECT_EQ(driver.Recv(nullptr, buffer.data(), 8, &status, nullptr), 0u);
  EXPECT_EQ(status, KPZCI_BAD_OBJECT_NAME);
  EXPECT_EQ(driver.Reset(rings.handle()), KPZCI_NOT_IMPLEMENTED);
}

TEST(KpzCiRing, EntriesNamingNoDescriptorAreRefused) {
  Rings rings(2, 7, 2, 7);
  kpzci::Driver& driver = kpzci::Ao0Driver();
  // The device hands over descriptor 40 of a two-descriptor ring, claiming 1000 units.
  r::DeviceEntry entry;
  ASSERT_TRUE(r::ClaimPosted(rings.receive(), rings.receive_cursor(), &entry));
  entry.index = 40;
  r::MarkReady(rings.receive(), entry, 8000);
  std::vector<std::uint8_t> buffer(64);
  DWORD status = 0;
  EXPECT_EQ(driver.Recv(rings.handle(), buffer.data(), 64, &status, nullptr), 0u);
  EXPECT_EQ(status, KPZCI_FAILURE);
}

// A packet of the stress test: who made it and its number.
struct Stamp {
  std::uint32_t producer = 0, sequence = 0;
};

// Threads on both ends of both rings at once: host threads post packets to the send ring while device
// threads take them, and device threads fill the receive ring while host threads take and return the
// descriptors. Every packet arrives once, and each consumer sees each producer's packets in order.
TEST(KpzCiRing, StressBothEndsOfBothRings) {
  constexpr std::uint32_t kPerProducer = 10000;
  constexpr std::uint32_t kHostThreads = 3, kDeviceThreads = 2;
  Rings rings(8, 6, 8, 6);

  std::vector<std::atomic<int>> sent_seen(kHostThreads * kPerProducer);
  std::vector<std::atomic<int>> received_seen(kDeviceThreads * kPerProducer);
  std::atomic<std::uint32_t> sent_taken{0}, received_taken{0};
  std::atomic<int> order_faults{0}, post_failures{0};

  auto load_stamp = [](const std::uint8_t* p) {
    Stamp s;
    std::memcpy(&s.producer, p, 4);
    std::memcpy(&s.sequence, p + 4, 4);
    return s;
  };
  auto store_stamp = [](std::uint8_t* p, std::uint32_t producer, std::uint32_t sequence) {
    std::memcpy(p, &producer, 4);
    std::memcpy(p + 4, &sequence, 4);
  };

  std::vector<std::thread> threads;
  // Host producers on the send ring.
  for (std::uint32_t t = 0; t < kHostThreads; ++t) {
    threads.emplace_back([&, t] {
      kpzci::HostRing send = rings.HostSend();
      const std::uint8_t* buffers = rings.send().buffers;
      for (std::uint32_t i = 0; i < kPerProducer; ++i) {
        kpzci::RingEntry entry;
        while (!send.Take(&entry))
          std::this_thread::yield();
        store_stamp(const_cast<std::uint8_t*>(buffers) + (std::size_t{entry.index} << 6), t, i);
        if (!send.Post(entry.index, 8)) ++post_failures;
      }
    });
  }
  // Device consumers on the send ring.
  for (std::uint32_t t = 0; t < kDeviceThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<std::int64_t> last(kHostThreads, -1);
      while (sent_taken.load() < kHostThreads * kPerProducer) {
        r::DeviceEntry entry;
        if (!r::ClaimPosted(rings.send(), rings.send_cursor(), &entry)) {
          std::this_thread::yield();
          continue;
        }
        const Stamp s = load_stamp(rings.send().buffer(entry.index));
        r::MarkReady(rings.send(), entry, 64);
        ++sent_taken;
        if (s.producer >= kHostThreads || s.sequence >= kPerProducer) {
          ++order_faults;
          continue;
        }
        if (static_cast<std::int64_t>(s.sequence) <= last[s.producer]) ++order_faults;
        last[s.producer] = s.sequence;
        ++sent_seen[s.producer * kPerProducer + s.sequence];
      }
    });
  }
  // Device producers on the receive ring.
  for (std::uint32_t t = 0; t < kDeviceThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < kPerProducer; ++i) {
        r::DeviceEntry entry;
        while (!r::ClaimPosted(rings.receive(), rings.receive_cursor(), &entry))
          std::this_thread::yield();
        store_stamp(rings.receive().buffer(entry.index), t, i);
        r::MarkReady(rings.receive(), entry, 8);
      }
    });
  }
  // Host consumers on the receive ring.
  for (std::uint32_t t = 0; t < kHostThreads; ++t) {
    threads.emplace_back([&] {
      kpzci::HostRing receive = rings.HostReceive();
      std::vector<std::int64_t> last(kDeviceThreads, -1);
      while (received_taken.load() < kDeviceThreads * kPerProducer) {
        kpzci::RingEntry entry;
        if (!receive.Take(&entry)) {
          std::this_thread::yield();
          continue;
        }
        const Stamp s = load_stamp(rings.receive().buffer(entry.index));
        if (entry.length != 8 || !receive.Post(entry.index, 64)) ++post_failures;
        ++received_taken;
        if (s.producer >= kDeviceThreads || s.sequence >= kPerProducer) {
          ++order_faults;
          continue;
        }
        if (static_cast<std::int64_t>(s.sequence) <= last[s.producer]) ++order_faults;
        last[s.producer] = s.sequence;
        ++received_seen[s.producer * kPerProducer + s.sequence];
      }
    });
  }
  for (auto& thread : threads)
    thread.join();

  EXPECT_EQ(post_failures.load(), 0);
  EXPECT_EQ(order_faults.load(), 0);
  EXPECT_EQ(std::count_if(sent_seen.begin(), sent_seen.end(), [](const auto& n) { return n.load() != 1; }),
            0);
  EXPECT_EQ(
      std::count_if(received_seen.begin(), received_seen.end(), [](const auto& n) { return n.load() != 1; }),
      0);
}

}  // namespace
