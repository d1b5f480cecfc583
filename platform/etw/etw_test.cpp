/*
 * Checks the tracing calls end to end against a temporary host root: payload bytes go in through
 * EventWrite and the resulting etw.jsonl is read back with ReadJsonLines. The decoder is also
 * exercised directly with a table of byte shapes. Each test that writes events creates its own
 * root first and registers its own handle, since the provider table is shared by the whole
 * process.
 */
#include "platform/etw/etw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/etw/etw_sink.h"
#include "platform/testing/host_root.h"

namespace {

// The bytes all differ, so a swapped field or byte order would show in the formatted GUID.
constexpr GUID kProvider = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

std::vector<std::uint8_t> Bytes(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(p, p + size);
}

struct DecodeCase {
  const char* label;
  std::vector<std::uint8_t> bytes;
  nlohmann::json expected;
};

TEST(EtwDecode, ItemsAreDecodedByTheirShape) {
  const std::uint32_t seconds = 60;  // looks like the UTF-16 text "<" but is four bytes: a number
  const std::uint64_t big = 0x0102030405060708ull;
  // Sizes include the terminator, since the decoder relies on it: six UTF-16 letters and a NUL are
  // 14 bytes. "a" with its NUL is also two bytes long, but only one is zero, so it is UTF-8. The
  // lone surrogate row fails as UTF-16 because 0xD800 is followed by 0x0041, and as UTF-8 because
  // its first byte is 0.
  const DecodeCase cases[] = {
      {"u32", Bytes(&seconds, 4), {{"type", "uint32"}, {"value", 60}}},
      {"utf16", Bytes(u"qvetlr", 14), {{"type", "utf16"}, {"value", "qvetlr"}}},
      {"utf16 empty", Bytes(u"", 2), {{"type", "utf16"}, {"value", ""}}},
      {"utf16 non-ascii", Bytes(u"Gr\u00fc\u00dfe", 12), {{"type", "utf16"}, {"value", "Gr\u00fc\u00dfe"}}},
      {"utf8", Bytes("hello", 6), {{"type", "utf8"}, {"value", "hello"}}},
      {"utf8 one char", Bytes("a", 2), {{"type", "utf8"}, {"value", "a"}}},
      {"u64", Bytes(&big, 8), {{"type", "uint64"}, {"value", big}}},
      {"empty", {}, {{"type", "empty"}}},
      {"lone surrogate", {0x00, 0xD8, 0x41, 0x00, 0x00, 0x00}, {{"type", "binary"}, {"hex", "00d841000000"}}},
      {"bad utf8", {0xFF, 0xFE, 0x00}, {{"type", "binary"}, {"hex", "fffe00"}}},
      {"inner nul", {0x61, 0x00, 0x62}, {{"type", "binary"}, {"hex", "610062"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(winhost::etw::DecodeItem(c.bytes), c.expected) << c.label;
  }
}

TEST(Etw, EventBecomesOneDecodedJsonLine) {
  winhost::testing::TempHostRoot root;
  REGHANDLE handle = 0;
  ASSERT_EQ(EventRegister(&kProvider, nullptr, nullptr, &handle), ERROR_SUCCESS);
  // Positional values follow the member order, with channel before level: id 110, version 0,
  // channel 8, level 4. The keyword's top bit checks that it stays unsigned through JSON.
  const EVENT_DESCRIPTOR descriptor{110, 0, 8, 4, 0, 0, 0x8000000000000000ull};
  const DWORD seconds = 300;
  const char16_t text[] = u"maintenance";
  EVENT_DATA_DESCRIPTOR data[2];
  EventDataDescCreate(&data[0], &seconds, sizeof seconds);
  // sizeof counts the closing NUL, 24 bytes for 11 letters, which the decoder needs to see the
  // item as text.
  EventDataDescCreate(&data[1], text, sizeof text);
  ASSERT_EQ(EventWrite(handle, &descriptor, 2, data), ERROR_SUCCESS);
  ASSERT_EQ(EventUnregister(handle), ERROR_SUCCESS);

  const auto lines = winhost::etw::ReadJsonLines(root.path() + "/etw.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  const auto& line = lines[0];
  EXPECT_EQ(line["provider"], "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
  EXPECT_EQ(line["id"], 110);
  EXPECT_EQ(line["level"], 4);
  EXPECT_EQ(line["channel"], 8);
  EXPECT_EQ(line["keyword"].get<std::uint64_t>(), 0x8000000000000000ull);
  EXPECT_EQ(line["data"], nlohmann::json::parse(R"([{"type":"uint32","value":300},
                                                    {"type":"utf16","value":"maintenance"}])"));
  EXPECT_TRUE(line.contains("time"));
  EXPECT_TRUE(line.contains("pid"));
}

TEST(Etw, BadCallsFailWithoutWriting) {
  winhost::testing::TempHostRoot root;
  REGHANDLE handle = 0;
  EXPECT_EQ(EventRegister(nullptr, nullptr, nullptr, &handle), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(EventRegister(&kProvider, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(EventRegister(&kProvider, nullptr, nullptr, &handle), ERROR_SUCCESS);
  const EVENT_DESCRIPTOR descriptor{1, 0, 8, 2, 0, 0, 0};
  EVENT_DATA_DESCRIPTOR data[1];

  EXPECT_EQ(EventWrite(handle, nullptr, 0, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(EventWrite(handle, &descriptor, 1, nullptr), ERROR_INVALID_PARAMETER);
  data[0] = EVENT_DATA_DESCRIPTOR{0, 4, 0};  // no bytes behind a size
  EXPECT_EQ(EventWrite(handle, &descriptor, 1, data), ERROR_INVALID_PARAMETER);
  // One byte over the limit: 64511 + 1 = 64512. The pointer is valid, so the size alone causes the
  // refusal.
  std::vector<char> huge(kMaxEventPayloadBytes + 1, 'x');
  EventDataDescCreate(&data[0], huge.data(), static_cast<ULONG>(huge.size()));
  EXPECT_EQ(EventWrite(handle, &descriptor, 1, data), ERROR_INVALID_PARAMETER);
  // The count is checked before items are read, so the one-element array is not overrun by a
  // claimed 129.
  EXPECT_EQ(EventWrite(handle, &descriptor, MAX_EVENT_DATA_DESCRIPTORS + 1, data), ERROR_INVALID_PARAMETER);

  EXPECT_TRUE(EventEnabled(handle, &descriptor));
  ASSERT_EQ(EventUnregister(handle), ERROR_SUCCESS);
  EXPECT_FALSE(EventEnabled(handle, &descriptor));
  EXPECT_EQ(EventUnregister(handle), ERROR_INVALID_HANDLE);
  EXPECT_EQ(EventWrite(handle, &descriptor, 0, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(EventWrite(0, &descriptor, 0, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(winhost::etw::ReadJsonLines(root.path() + "/etw.jsonl").empty());
}

TEST(Etw, WritersOnSeveralThreadsNeverInterleaveLines) {
  winhost::testing::TempHostRoot root;
  REGHANDLE handle = 0;
  ASSERT_EQ(EventRegister(&kProvider, nullptr, nullptr, &handle), ERROR_SUCCESS);
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  const std::string long_text(2000, 'z');  // well beyond what one small write would carry
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      const EVENT_DESCRIPTOR descriptor{static_cast<USHORT>(t), 0, 8, 4, 0, 0, 0};
      EVENT_DATA_DESCRIPTOR data[1];
      // The added 1 takes in the NUL; 2001 bytes is an odd length, which rules out UTF-16.
      EventDataDescCreate(&data[0], long_text.c_str(), static_cast<ULONG>(long_text.size() + 1));
      for (int i = 0; i < kEach; ++i)
        EXPECT_EQ(EventWrite(handle, &descriptor, 1, data), ERROR_SUCCESS);
    });
  }
  for (auto& thread : threads)
    thread.join();
  const auto lines = winhost::etw::ReadJsonLines(root.path() + "/etw.jsonl");
  // ReadJsonLines skips lines that don't parse, so a torn line would show here as a count below
  // 400.
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
  for (const auto& line : lines)
    ASSERT_EQ(line["data"][0]["value"], long_text);
  EventUnregister(handle);
}

}  // namespace
