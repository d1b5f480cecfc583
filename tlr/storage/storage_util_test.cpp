/*
 * Checks the storage helpers one by one, mainly at their edges: null pointers, empty text,
 * capacities of 0 and 1, and a count of 0.
 */
#include "tlr/storage/storage_util.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(StorageUtil, AllocZeroesAndFreeReturnsNull) {
  // Starts as a bogus address, so the loop below can read 300 bytes only if StorageAlloc replaced
  // it.
  void* block = reinterpret_cast<void*>(1);
  ASSERT_EQ(StorageAlloc(300, &block), 0u);
  ASSERT_NE(block, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(bytes[i], 0);
  EXPECT_EQ(StorageFree(block), nullptr);
  EXPECT_EQ(StorageFree(nullptr), nullptr);
}

TEST(StorageUtil, TrimTrailingBlanks) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c :
       {Case{"ABC   ", "ABC"}, Case{"  A B ", "  A B"}, Case{"    ", ""}, Case{"", ""}, Case{"X", "X"}}) {
    // A copy, because trimming writes into the text and the case is const.
    std::string text = c.in;
    EXPECT_EQ(std::string(TrimTrailingBlanks(text.data())), c.out) << '"' << c.in << '"';
  }
  EXPECT_EQ(TrimTrailingBlanks(nullptr), nullptr);
}

TEST(StorageUtil, CopyWithoutBlanks) {
  struct Case {
    std::string source;
    DWORD capacity;
    std::string out;
  };
  const Case cases[] = {
      {"  AB C  ", 3, "AB"}, {"  AB C  ", 10, "ABC"},
      {"  AB C  ", 1, ""},   {std::string("A\0B", 3), 10, "A"},
      {"", 5, ""},           {"S N 1 2 3", 40, "SN123"},
  };
  for (const Case& c : cases) {
    char out[16];
    // Filled with x so that a missing terminator shows up as extra characters.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(
        std::string(CopyWithoutBlanks(out, c.capacity, c.source.data(), static_cast<DWORD>(c.source.size()))),
        c.out)
        << c.source << " " << c.capacity;
  }
  char untouched = 'x';
  CopyWithoutBlanks(&untouched, 0, "ABC", 3);
  EXPECT_EQ(untouched, 'x');
}

TEST(StorageUtil, BytesToHex) {
  const BYTE bytes[] = {0x50, 0x0a, 0xFF, 0x00};
  // Exactly two digits for each of four bytes and the NUL.
  char out[9];
  BytesToHex(out, bytes, 4);
  EXPECT_STREQ(out, "500AFF00");
  // A count of 0 still writes the NUL, which wipes the previous text.
  BytesToHex(out, bytes, 0);
  EXPECT_STREQ(out, "");
}

TEST(StorageUtil, ReportErrorReportsNothing) {
  EXPECT_EQ(StorageReportError(kSasErrorSystemKey, "SYSTEM", 5), 0u);
  EXPECT_EQ(StorageReportError(kSasErrorTableKey, nullptr, 2), 0u);
}

}  // namespace
