// lookup3 against its published vectors at every alignment, and CRC32 against Python's crcmod.
#include "libqvsrv/util/hash.h"

#include <cstring>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "libqvsrv/console/debug_log.h"
#include "libqvsrv/util/python_peer.h"

namespace {

// 30 characters without the terminator, the length passed below.
constexpr char kScore[] = "Four score and seven years ago";

TEST(QvsrvHash, PublishedVectorsAtEveryAlignment) {
  // The copy is shifted by 0 to 7 bytes, so words are read from every position relative to an
  // 8-byte boundary.
  for (std::size_t alignment = 0; alignment < 8; ++alignment) {
    std::vector<char> storage(64 + alignment);
    char* data = storage.data() + alignment;
    std::memcpy(data, kScore, 30);
    EXPECT_EQ(0x17770551u, HashMemory32(data, 30)) << alignment;
    // hashlittle2 with both initial values 0: primary 17770551, secondary ce7226e6.
    EXPECT_EQ(0xCE7226E617770551ull, HashMemory64(data, 30)) << alignment;
    // 12 bytes are exactly one last block with no full round; 13 take one round and leave a single
    // byte.
    EXPECT_EQ(HashMemory32(kScore, 12), HashMemory32(data, 12)) << alignment;
    EXPECT_EQ(HashMemory64(kScore, 13), HashMemory64(data, 13)) << alignment;
  }
  EXPECT_EQ(0xDEADBEEFu, HashMemory32(kScore, 0));
  EXPECT_EQ(0xDEADBEEFDEADBEEFull, HashMemory64(nullptr, 0));
}

TEST(QvsrvHash, TextsHashTheirBytes) {
  EXPECT_EQ(HashMemory32(kScore, 30), HashString32(kScore));
  EXPECT_EQ(HashMemory64(kScore, 30), HashString64(kScore));
  const char16_t wide[] = u"Four";
  EXPECT_EQ(HashMemory32(wide, 8), HashWString32(wide));
  // The bytes are spelled out, so this check fixes little-endian order independently of how the
  // host stores char16_t.
  const unsigned char bytes[] = {'F', 0, 'o', 0, 'u', 0, 'r', 0};
  EXPECT_EQ(HashMemory64(bytes, 8), HashWString64(wide));
  EXPECT_EQ(0xDEADBEEFu, HashString32(""));
  EXPECT_EQ(0xDEADBEEFu, HashWString32(u""));
}

TEST(QvsrvHash, Crc32AgreesWithCrcmod) {
  // This is the usual check value of CRC-32 for the digits 1 to 9.
  EXPECT_EQ(0xCBF43926u, CRC32("123456789", 9, 0));
  EXPECT_EQ(0u, CRC32("", 0, 0));
  EXPECT_EQ(7u, CRC32("x", -1, 7));  // nothing to add
  // A few buffers, whole and continued in two pieces, against the peer's answers.
  std::vector<std::string> inputs = {"123456789", std::string(1000, 'a'), "The quick brown fox",
                                     std::string()};
  // One input holds each byte value once, including zero, line feed and values above 127.
  std::string bytes_of_all;
  for (int i = 0; i < 256; ++i)
    bytes_of_all.push_back(static_cast<char>(i));
  inputs.push_back(bytes_of_all);
  // Hex, one input per line, carries zeros and line feeds through a text pipe. The empty input
  // becomes an empty line; the peer's [:-1] drops only the piece after the last line feed.
  std::ostringstream hex;
  for (const std::string& input : inputs) {
    // The bytes are taken as unsigned so that values above 127 do not print as negative numbers,
    // and fromhex needs two digits for each.
    for (unsigned char c : input)
      hex << std::hex << (c < 16 ? "0" : "") << static_cast<int>(c);
    hex << '\n';
  }
  const std::string peer = qvsrv::testing::RunPython(
      "import sys, crcmod.predefined\n"
      "crc = crcmod.predefined.mkCrcFun('crc-32')\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    print('%08X' % crc(bytes.fromhex(line)))\n",
      hex.str());
  std::ostringstream ours;
  for (const std::string& input : inputs) {
    // The first half's CRC is the start value for the second, so a match with the peer's single
    // pass proves that continuing works. Nine bytes split into 4 and 5, the empty input into 0 and
    // 0.
    const int half = static_cast<int>(input.size() / 2);
    const std::uint32_t first = CRC32(input.data(), half, 0);
    const std::uint32_t whole = CRC32(input.data() + half, static_cast<int>(input.size()) - half, first);
    char line[16];
    std::snprintf(line, sizeof line, "%08X\n", whole);
    ours << line;
  }
  EXPECT_EQ(ours.str(), peer);
}

}  // namespace
