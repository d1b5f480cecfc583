/*
 * Tests ReadParameters against real registry calls under a temporary host root. Store writes
 * values with a chosen type and raw bytes, g_Parameters is overwritten with something other than
 * the defaults, and the result is compared after the read.
 */
#include "tlr/service/parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace {

// Type and bytes are independent, so a case can store a REG_DWORD of the wrong size.
struct StoredValue {
  const char16_t* name;
  DWORD type;
  std::vector<BYTE> bytes;
};

// Little-endian, as REG_DWORD is stored: 900 (0x384) becomes 84 03 00 00.
std::vector<BYTE> Dword(DWORD v) {
  return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
}
// The low four bytes equal those of Dword, so a reader that ignored the size would accept the
// value and fail the test.
std::vector<BYTE> Qword(DWORD v) {
  return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24), 0, 0, 0, 0};
}
// Counts the terminator, at two bytes a character: "60" gives 6 bytes.
std::vector<BYTE> Text(const char16_t* text) {
  const auto* p = reinterpret_cast<const BYTE*>(text);
  return std::vector<BYTE>(p, p + (std::char_traits<char16_t>::length(text) + 1) * 2);
}

// Creates the key even for an empty list, so the "missing" case tests an absent value in an
// existing key.
void Store(const std::vector<StoredValue>& values) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTlrParametersKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  for (const auto& v : values) {
    ASSERT_EQ(RegSetValueExW(key, v.name, 0, v.type, v.bytes.data(), static_cast<DWORD>(v.bytes.size())),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

TEST(ReadParameters, PollIntervalIsTakenOnlyFromAFourByteDwordIn10To3600) {
  struct Case {
    const char* label;
    std::vector<StoredValue> values;
    DWORD expected;
  };
  // 9 and 10, and 3600 and 3601, pin both ends of the range. The rows with a wrong type or size
  // carry 60, which is in range, so only their form can cause the refusal.
  const Case cases[] = {
      {"missing", {}, 3600},
      {"0", {{u"PollInterval", REG_DWORD, Dword(0)}}, 3600},
      {"5", {{u"PollInterval", REG_DWORD, Dword(5)}}, 3600},
      {"9", {{u"PollInterval", REG_DWORD, Dword(9)}}, 3600},
      {"10", {{u"PollInterval", REG_DWORD, Dword(10)}}, 10},
      {"900", {{u"PollInterval", REG_DWORD, Dword(900)}}, 900},
      {"3600", {{u"PollInterval", REG_DWORD, Dword(3600)}}, 3600},
      {"3601", {{u"PollInterval", REG_DWORD, Dword(3601)}}, 3600},
      {"string", {{u"PollInterval", REG_SZ, Text(u"60")}}, 3600},
      {"8-byte dword", {{u"PollInterval", REG_DWORD, Qword(60)}}, 3600},
      {"2-byte dword", {{u"PollInterval", REG_DWORD, {60, 0}}}, 3600},
      {"binary", {{u"PollInterval", REG_BINARY, Dword(60)}}, 3600},
  };
  for (const Case& c : cases) {
    // Each case gets its own root, so that a value stored by one can't reach the next.
    winhost::testing::TempHostRoot root;
    Store(c.values);
    g_Parameters.PollInterval = 1;  // whatever was there before is replaced
    ReadParameters();
    EXPECT_EQ(g_Parameters.PollInterval, c.expected) << c.label;
  }
}

TEST(ReadParameters, FlagsReadZeroOrOneAndKeepTheirDefaultOtherwise) {
  winhost::testing::TempHostRoot root;
  Store({
      {u"EnableDataCollection", REG_DWORD, Dword(0)},
      {u"EnableBlackbox", REG_SZ, Text(u"0")},      // not a DWORD: stays enabled
      {u"EnableAgentX", REG_DWORD, Dword(7)},       // nonzero reads as 1
      {u"EnableTraps", REG_DWORD, Qword(0)},        // 8 bytes: stays enabled
      {u"enableutilization", REG_DWORD, Dword(0)},  // names compare without case
      {u"EnableKPZISCSI", REG_DWORD, Dword(0)},
      {u"EnableKPZSAS", REG_BINARY, Dword(0)},  // binary: stays enabled
  });
  // In field order: DataCollection 0, Utilization 0, KPZISCSI 0, every other flag 1, poll 3600.
  const TLR_PARAMETERS expected{0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 3600};
  // Zeroed first, so every 1 found afterwards was set by ReadParameters.
  std::memset(&g_Parameters, 0, sizeof g_Parameters);
  ReadParameters();
  // Comparing bytes works because the struct holds only DWORDs and so has no padding.
  EXPECT_EQ(std::memcmp(&g_Parameters, &expected, sizeof expected), 0);
  // These repeat part of the comparison so that a failure names the flag.
  EXPECT_EQ(g_Parameters.EnableBlackbox, 1u);
  EXPECT_EQ(g_Parameters.EnableAgentX, 1u);
  EXPECT_EQ(g_Parameters.EnableTraps, 1u);
  EXPECT_EQ(g_Parameters.EnableKPZSAS, 1u);
}

TEST(ReadParameters, AMissingKeyGivesTheDefaults) {
  winhost::testing::TempHostRoot root;
  // Store isn't called here, so the read takes the path where the key can't be opened.
  std::memset(&g_Parameters, 0, sizeof g_Parameters);
  ReadParameters();
  EXPECT_EQ(g_Parameters.EnableDataCollection, 1u);
  EXPECT_EQ(g_Parameters.EnableKPZISCSI, 1u);
  EXPECT_EQ(g_Parameters.PollInterval, 3600u);
}

}  // namespace
