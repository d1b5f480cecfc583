// The rack group's row records (tornel.22), one value of its table's MIB-store key per row, as the
// server agent reads them. They come from the rack and enclosure collection outside the package:
// nothing here writes them; the tests and fixtures build them from these offsets. Numbers are u32
// little-endian, unaligned; the index numbers stand at 0, 4 and 8. A text starts at its offset and
// ends at its first NUL, or at the record's end when it holds none.
#pragma once

#include <cstddef>

namespace rack_records {

// The u32 number `n` (counting from 0) of a run of numbers that starts the record.
constexpr std::size_t Number(unsigned n) {
  return 4 * static_cast<std::size_t>(n);
}

// tornel.22.2.2.1: one index number.
namespace rack221 {
constexpr std::size_t kSize = 117;
constexpr std::size_t kNumbers = 4;  // at 0, 4, 8, 12
constexpr std::size_t kWord16 = 16;  // the record's one number no other column reads (bytes 16 to 19)
constexpr std::size_t kText2 = 21;
constexpr std::size_t kText3 = 53;
constexpr std::size_t kText4 = 85;
}  // namespace rack221

// tornel.22.2.3.1.1: two index numbers; column 23 (the number at 52) is writable.
namespace rack2311 {
constexpr std::size_t kSize = 591;
constexpr std::size_t kNumbers = 15;     // at 0 to 56
constexpr std::size_t kTexts3To11 = 72;  // text at 72 + 32 x (c - 3) for columns 3 to 11
constexpr std::size_t kTextStride = 32;
constexpr std::size_t kText24 = 360;
constexpr std::size_t kText25 = 392;
constexpr std::size_t kText27 = 492;
constexpr std::size_t kText28 = 508;
constexpr std::size_t kText29 = 524;
constexpr std::size_t kText30 = 540;
constexpr std::size_t kText31 = 557;
constexpr std::size_t kText32 = 574;
constexpr std::size_t kWritableNumber = 52;  // column 23
}  // namespace rack2311

// tornel.22.2.3.1.2 to .5: three index numbers.
namespace rack2312 {
constexpr std::size_t kSize = 256;
constexpr std::size_t kNumbers = 7;  // at 0 to 24
constexpr std::size_t kText4 = 32;
constexpr std::size_t kText5 = 64;
constexpr std::size_t kText10 = 128;
}  // namespace rack2312

namespace rack2313 {
constexpr std::size_t kSize = 320;
constexpr std::size_t kNumbers = 7;  // at 0 to 24
constexpr std::size_t kText4 = 32;
constexpr std::size_t kText5 = 64;
constexpr std::size_t kText6 = 128;
constexpr std::size_t kText7 = 160;
constexpr std::size_t kText12 = 192;
}  // namespace rack2313

namespace rack2314 {
constexpr std::size_t kSize = 248;
constexpr std::size_t kNumbers = 5;  // at 0 to 16
constexpr std::size_t kText4 = 24;
constexpr std::size_t kText5 = 56;
}  // namespace rack2314

namespace rack2315 {
constexpr std::size_t kSize = 284;
constexpr std::size_t kNumbers = 3;                                  // the index
constexpr std::size_t kTexts[] = {12, 44, 108, 172, 204, 236, 252};  // columns 4 to 10
}  // namespace rack2315

// tornel.22.2.3.2.1 and .3.3.1: two index numbers.
namespace rack2321 {
constexpr std::size_t kSize = 152;
constexpr std::size_t kNumbers = 5;  // at 0 to 16
constexpr std::size_t kText3 = 24;
}  // namespace rack2321

namespace rack2331 {
constexpr std::size_t kSize = 252;
constexpr std::size_t kNumbers = 7;  // at 0 to 24
constexpr std::size_t kText3 = 60;
constexpr std::size_t kText4 = 92;
}  // namespace rack2331

// tornel.22.2.4.1.1, .5.1.1, .6.1.1: three index numbers.
namespace rack2411 {
constexpr std::size_t kSize = 369;
constexpr std::size_t kNumbers = 12;  // at 0 to 44
constexpr std::size_t kTexts4To7[] = {76, 108, 140, 172};
constexpr std::size_t kText14 = 204;
constexpr std::size_t kText16 = 300;
constexpr std::size_t kText17 = 332;
constexpr std::size_t kText18 = 348;
}  // namespace rack2411

namespace rack2511 {
constexpr std::size_t kSize = 316;
constexpr std::size_t kNumbers = 12;  // at 0 to 44
constexpr std::size_t kText18 = 52;   // before the texts of columns 4 to 8
constexpr std::size_t kTexts4To8[] = {84, 116, 148, 180, 212};
}  // namespace rack2511

namespace rack2611 {
constexpr std::size_t kSize = 412;
constexpr std::size_t kNumbers = 6;                                      // at 0 to 20
constexpr std::size_t kTexts4To10[] = {28, 60, 92, 124, 156, 188, 220};  // columns 4 to 10
constexpr std::size_t kText12 = 252;
constexpr std::size_t kText15 = 316;
}  // namespace rack2611

static_assert(Number(rack221::kNumbers) == rack221::kWord16 && rack221::kWord16 + 4 < rack221::kText2);
static_assert(Number(rack2311::kNumbers) == 60 && rack2311::kText32 < rack2311::kSize);
static_assert(rack2311::kTexts3To11 + 8 * rack2311::kTextStride == 328 &&
              rack2311::kText24 + rack2311::kTextStride == rack2311::kText25);
static_assert(Number(rack2312::kNumbers) <= rack2312::kText4 && rack2312::kText10 < rack2312::kSize);
static_assert(Number(rack2313::kNumbers) <= rack2313::kText4 && rack2313::kText12 < rack2313::kSize);
static_assert(Number(rack2314::kNumbers) <= rack2314::kText4 && rack2314::kText5 < rack2314::kSize);
static_assert(Number(rack2315::kNumbers) == rack2315::kTexts[0] && rack2315::kTexts[6] < rack2315::kSize);
static_assert(Number(rack2321::kNumbers) <= rack2321::kText3 && rack2321::kText3 < rack2321::kSize);
static_assert(Number(rack2331::kNumbers) <= rack2331::kText3 && rack2331::kText4 < rack2331::kSize);
static_assert(Number(rack2411::kNumbers) <= rack2411::kTexts4To7[0] && rack2411::kText18 < rack2411::kSize);
static_assert(Number(rack2511::kNumbers) <= rack2511::kText18 && rack2511::kTexts4To8[4] < rack2511::kSize);
static_assert(Number(rack2611::kNumbers) <= rack2611::kTexts4To10[0] && rack2611::kText15 < rack2611::kSize);

}  // namespace rack_records
