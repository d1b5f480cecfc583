/*
 * Checks region loading and reading, then the device's request handling, against the machine
 * description's smbios.bin. Sample builds the two-region memory that both the read test and the
 * device test use. The device test calls Control directly and does not call Start, so no socket or
 * thread takes part.
 */
#include "outside/sysio/physical_memory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/records/sysio_requests.h"
#include "outside/sysio/sysio_device.h"
#include "platform/testing/host_root.h"

namespace {

// The sample's regions: the SMBIOS entry point at 0xF0000 and its table at 0x20.
sysio::PhysicalMemory Sample() {
  sysio::PhysicalMemory memory;
  EXPECT_EQ(memory.Load(nlohmann::json::parse(R"([
      {"address": 983040, "file": "smbios.bin", "offset": 0, "length": 24},
      {"address": 32, "file": "smbios.bin", "offset": 32, "length": 4348}])")),
            "");
  return memory;
}

TEST(PhysicalMemory, ReadsInsideOneRegionOnly) {
  const sysio::PhysicalMemory memory = Sample();
  const auto anchor = memory.Read(0xF0000, 5);
  // The assertion has to stop the test here, because the next line dereferences the optional.
  ASSERT_TRUE(anchor);
  EXPECT_EQ(std::string(anchor->begin(), anchor->end()), "_SM3_");
  EXPECT_TRUE(memory.Read(32, 4348));
  EXPECT_FALSE(memory.Read(32, 4349));
  // Offset 23 is the last of the region's 24 bytes, so the second byte asked for lies outside it.
  EXPECT_FALSE(memory.Read(0xF0000 + 23, 2));
  EXPECT_FALSE(memory.Read(0, 1));
  // The start is 2^64-4, so the last of the 8 bytes would wrap round to address 3.
  EXPECT_FALSE(memory.Read(~std::uint64_t{0} - 3, 8));
  EXPECT_FALSE(memory.Read(32, 0));
}

TEST(PhysicalMemory, ARegionWithoutLengthHoldsTheRestOfItsFile) {
  winhost::testing::TempHostRoot root;
  sysio::PhysicalMemory memory;
  ASSERT_EQ(memory.Load(nlohmann::json::parse(R"([{"address": 4096, "file": "smbios.bin", "offset": 32}])")),
            "");
  ASSERT_EQ(memory.regions().size(), 1u);
  const std::size_t size = memory.regions()[0].bytes.size();
  // An empty region would make size - 1 wrap in the reads below.
  ASSERT_GT(size, 0u);
  EXPECT_TRUE(memory.Read(4096 + size - 1, 1));
  EXPECT_FALSE(memory.Read(4096 + size - 1, 2));
}

TEST(PhysicalMemory, BadRegionsAreNamed) {
  // Each case pairs an input with a fragment of the expected message. The two "past the end" cases
  // reach different checks: offset 100000 alone lies beyond the file, while offset 4000 fits and
  // only its length does not. In the overlap case the regions cover 1 to 8 and 4 to 11, and the
  // fault names the second, since entries are compared with those already stored.
  const struct {
    const char* json;
    const char* fault;
  } cases[] = {
      {R"({"address": 1})", "must be an array"},
      {R"([{"address": 1, "file": "smbios.bin", "length": 8}])", "[0]: needs"},
      {R"([{"address": 1, "file": "smbios.bin", "offset": 0, "length": -1}])", "bad length"},
      {R"([{"address": 1, "file": "smbios.bin", "offset": 100000}])", "past the end"},
      {R"([{"address": 1, "file": "smbios.bin", "offset": 4000, "length": 4000}])", "past the end"},
      {R"([{"address": 1, "file": "../etc/passwd", "offset": 0, "length": 1}])", "no file"},
      {R"([{"address": 1, "file": "smbios.bin", "offset": 0, "length": 8},
          {"address": 4, "file": "smbios.bin", "offset": 0, "length": 8}])",
       "[1]: overlaps"},
      {R"([{"address": 18446744073709551615, "file": "smbios.bin", "offset": 0, "length": 2}])",
       "bad length"},
  };
  for (const auto& c : cases) {
    sysio::PhysicalMemory memory;
    EXPECT_NE(memory.Load(nlohmann::json::parse(c.json)).find(c.fault), std::string::npos) << c.json;
  }
}

TEST(SysioDevice, AnswersTheThreeRequests) {
  winhost::testing::TempHostRoot root;
  sysio::SysioDevice device(Sample());
  std::uint8_t read[SYSIO_READ_REQUEST_SIZE] = {};
  const std::uint64_t address = 0xF0000;
  std::memcpy(read, &address, 8);
  const std::uint32_t length = 24;
  std::memcpy(read + SYSIO_READ_LENGTH_OFFSET, &length, 4);
  sysio::Answer answer = device.Control(SYSIO_IOCTL_READ_PHYSICAL_MEMORY, read, sizeof read, 24);
  EXPECT_EQ(answer.status, 0u);
  EXPECT_EQ(answer.output.size(), 24u);
  // One byte of output room too few refuses the whole read; the answer is not cut to fit.
  EXPECT_EQ(device.Control(SYSIO_IOCTL_READ_PHYSICAL_MEMORY, read, sizeof read, 23).status, 87u);
  EXPECT_EQ(device.Control(SYSIO_IOCTL_READ_PHYSICAL_MEMORY, read, 15, 24).status, 87u);
  const std::uint64_t unmapped = 0x200000;
  // Only the address is replaced; the length of 24 stays in the request, so the failure comes from
  // the address alone.
  std::memcpy(read, &unmapped, 8);
  EXPECT_EQ(device.Control(SYSIO_IOCTL_READ_PHYSICAL_MEMORY, read, sizeof read, 24).status, 487u);

  std::uint8_t allocate[SYSIO_ALLOCATE_REQUEST_SIZE] = {};
  allocate[0] = 0x10;
  answer = device.Control(SYSIO_IOCTL_ALLOCATE_PHYSICAL_MEMORY, allocate, sizeof allocate, 32);
  ASSERT_EQ(answer.status, 0u);
  ASSERT_EQ(answer.output.size(), 32u);
  std::uint64_t physical = 0;
  std::memcpy(&physical, answer.output.data() + SYSIO_ALLOCATE_PHYSICAL_OFFSET, 8);
  EXPECT_EQ(physical, 0x100000000ull);
  answer = device.Control(SYSIO_IOCTL_ALLOCATE_PHYSICAL_MEMORY, allocate, sizeof allocate, 32);
  std::memcpy(&physical, answer.output.data() + SYSIO_ALLOCATE_PHYSICAL_OFFSET, 8);
  // The first allocation's small size was rounded up to one 4096-byte page, so the next one starts
  // 0x1000 higher.
  EXPECT_EQ(physical, 0x100001000ull);
  EXPECT_EQ(device.Control(SYSIO_IOCTL_FREE_PHYSICAL_MEMORY, nullptr, 0, 0).status, 0u);
  EXPECT_EQ(device.Control(0x222000, nullptr, 0, 0).status, 1u);
}

}  // namespace
