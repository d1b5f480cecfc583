// The zip archive records this library reads and writes (no zip64, encryption, data descriptors or
// multi-disk archives). Little-endian; offsets within each record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kpzzip::layout {

// Local file header, followed by the name, the extra field and the entry's data.
constexpr std::uint32_t kLocalSignature = 0x04034B50u;
constexpr std::size_t kLocalSignatureOffset = 0;
constexpr std::size_t kLocalVersionNeeded = 4;
constexpr std::size_t kLocalFlags = 6;
constexpr std::size_t kLocalMethod = 8;
constexpr std::size_t kLocalTime = 10;
constexpr std::size_t kLocalDate = 12;
constexpr std::size_t kLocalCrc = 14;
constexpr std::size_t kLocalCompressedSize = 18;
constexpr std::size_t kLocalUncompressedSize = 22;
constexpr std::size_t kLocalNameLength = 26;
constexpr std::size_t kLocalExtraLength = 28;
constexpr std::size_t kLocalHeaderSize = 30;

// Central directory header, followed by the name, the extra field and the comment.
constexpr std::uint32_t kCentralSignature = 0x02014B50u;
constexpr std::size_t kCentralVersionMadeBy = 4;
constexpr std::size_t kCentralVersionNeeded = 6;
constexpr std::size_t kCentralFlags = 8;
constexpr std::size_t kCentralMethod = 10;
constexpr std::size_t kCentralTime = 12;
constexpr std::size_t kCentralDate = 14;
constexpr std::size_t kCentralCrc = 16;
constexpr std::size_t kCentralCompressedSize = 20;
constexpr std::size_t kCentralUncompressedSize = 24;
constexpr std::size_t kCentralNameLength = 28;
constexpr std::size_t kCentralExtraLength = 30;
constexpr std::size_t kCentralCommentLength = 32;
constexpr std::size_t kCentralDiskStart = 34;
constexpr std::size_t kCentralInternalAttributes = 36;
constexpr std::size_t kCentralExternalAttributes = 38;
constexpr std::size_t kCentralLocalHeaderOffset = 42;
constexpr std::size_t kCentralHeaderSize = 46;

// End of central directory record, followed by the archive comment.
constexpr std::uint32_t kEndSignature = 0x06054B50u;
constexpr std::size_t kEndDiskNumber = 4;
constexpr std::size_t kEndDirectoryDisk = 6;
constexpr std::size_t kEndEntriesOnDisk = 8;
constexpr std::size_t kEndTotalEntries = 10;
constexpr std::size_t kEndDirectorySize = 12;
constexpr std::size_t kEndDirectoryOffset = 16;
constexpr std::size_t kEndCommentLength = 20;
constexpr std::size_t kEndRecordSize = 22;

static_assert(kLocalExtraLength + 2 == kLocalHeaderSize);
static_assert(kCentralLocalHeaderOffset + 4 == kCentralHeaderSize);
static_assert(kEndCommentLength + 2 == kEndRecordSize);

inline std::uint16_t Load16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void Store16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Store32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace kpzzip::layout
