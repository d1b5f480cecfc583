/*
 * Drives the event log from both ends: events are reported through the public calls, then checked
 * as JSON lines of the sink or as binary records. Each test works under its own temporary host
 * root, and the expected counts and record numbers depend on the sink starting empty. Binary
 * records are taken apart by offset with two small decoders, so a change to the record layout
 * shows up here. The notification test depends on real time: it waits long for a signal that must
 * come and briefly for one that must not.
 */
#include "platform/eventlog/eventlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/etw/etw_sink.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"

namespace {

TEST(EventLog, ReportWritesOneLinePerEvent) {
  winhost::testing::TempHostRoot root;
  HANDLE source = RegisterEventSourceW(nullptr, u"Storage Agents");
  ASSERT_NE(source, nullptr);
  LPCWSTR strings[] = {u"first", u"second"};
  // 122 is 0x7A; its four bytes in memory, low byte first, give the "7a000000" expected below.
  DWORD code = 122;
  ASSERT_TRUE(
      ReportEventW(source, EVENTLOG_ERROR_TYPE, 1, 0xC435070Bu, nullptr, 2, sizeof(code), strings, &code));
  // The handle came from the W form and is used with the A form, as both share one kind of source.
  // Null arrays are accepted because their counts are 0.
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_WARNING_TYPE, 0, 0x84350708u, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));

  const auto lines = winhost::etw::ReadJsonLines(winhost::eventlog::SinkPath());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["source"], "Storage Agents");
  EXPECT_EQ(lines[0]["type"], "error");
  EXPECT_EQ(lines[0]["category"], 1);
  EXPECT_EQ(lines[0]["event_id"], 0xC435070Bu);
  EXPECT_EQ(lines[0]["strings"], nlohmann::json::array({"first", "second"}));
  EXPECT_EQ(lines[0]["data"], "7a000000");
  EXPECT_EQ(lines[1]["type"], "warning");
  EXPECT_EQ(lines[1]["event_id"], 0x84350708u);
  EXPECT_TRUE(lines[1]["strings"].empty());
}

// The error is read right after each refused call, before another call can replace it.
TEST(EventLog, Refusals) {
  winhost::testing::TempHostRoot root;
  EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterEventSourceA("\\\\elsewhere", "x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
  // The other arguments are valid, so the made-up handle is the one thing that can be refused.
  EXPECT_FALSE(ReportEventW(reinterpret_cast<HANDLE>(0x4444), EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0,
                            nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE source = RegisterEventSourceA(nullptr, "Storage Agents");
  // One string is announced but no array is given. The source is valid here, which separates this
  // case from the bad handle above.
  EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(DeregisterEventSource(source));
  // The first call removed the handle, so the second must find nothing.
  EXPECT_FALSE(DeregisterEventSource(source));
}

// Copies the bytes instead of casting the pointer, so `at` need not be aligned. The caller must
// make sure that four bytes are there.
DWORD Dword(const std::vector<BYTE>& bytes, std::size_t at) {
  DWORD value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// Joins two bytes low one first and stops at the NUL, or at the end of the vector if there is
// none.
std::u16string WideAt(const std::vector<BYTE>& bytes, std::size_t at) {
  std::u16string text;
  for (; at + 1 < bytes.size(); at += 2) {
    const char16_t c = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// Returns void because ASSERT_TRUE needs that in a helper. A failure ends this function but not
// the test that called it.
void Report(HANDLE source, DWORD event_id, const char* text) {
  LPCSTR strings[] = {text};
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_WARNING_TYPE, 3, event_id, nullptr, 1, 0, strings, nullptr));
}

// The root is a member, so it exists before the test body opens a log and lasts until the body is
// done.
class EventLogRead : public ::testing::Test {
 protected:
  winhost::testing::TempHostRoot root_;
};

TEST_F(EventLogRead, EmptyLogEndsAtOnce) {
  HANDLE log = OpenEventLogA(nullptr, "Storage Agents");
  ASSERT_NE(log, nullptr);
  // Set to 99 so that the calls are seen to write their results. `oldest` is then used as the seek
  // position: 0 for an empty log, which must give the end-of-file error.
  DWORD oldest = 99, count = 99;
  ASSERT_TRUE(GetOldestEventLogRecord(log, &oldest));
  ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
  EXPECT_EQ(count, 0u);
  std::vector<BYTE> buffer(4096);
  // Starts at 1 to show that a failing read still resets the byte count to 0.
  DWORD read = 1, needed = 1;
  EXPECT_FALSE(ReadEventLogA(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, oldest, buffer.data(), 4096,
                             &read, &needed));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(CloseEventLog(log));
  EXPECT_FALSE(CloseEventLog(log));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(EventLogRead, RecordsInOrderWithTheirFields) {
  HANDLE source = RegisterEventSourceA(nullptr, "Storage Agents");
  Report(source, 0x84350702u, "one");
  Report(source, 0x84350703u, "two");
  DWORD code = 0x11223344;
  LPCSTR strings[] = {"three", "four"};
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 1, 0xC435070Cu, nullptr, 2, 4, strings, &code));
  DeregisterEventSource(source);
  // Unregistered sources and the log by name read the same records.
  for (const char* name : {"Storage Agents", "Application", static_cast<const char*>(nullptr)}) {
    // Each name gets a fresh handle, so its sequential read starts at record 1 again.
    HANDLE log = OpenEventLogA(nullptr, name);
    DWORD oldest = 0, count = 0;
    ASSERT_TRUE(GetOldestEventLogRecord(log, &oldest));
    ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
    EXPECT_EQ(oldest, 1u);
    EXPECT_EQ(count, 3u);
    std::vector<BYTE> buffer(4096);
    DWORD read = 0, needed = 0;
    ASSERT_TRUE(ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(), 4096,
                              &read, &needed));
    std::vector<DWORD> ids;
    std::size_t at = 0;
    // Walks the buffer by each record's leading length; the walk has to end exactly at `read`.
    while (at < read) {
      const DWORD length = Dword(buffer, at);
      ASSERT_GE(length, kEventLogRecordHeaderSize);
      // An assertion rather than an expectation, because the copy below would run past the
      // returned bytes with a wrong length.
      ASSERT_LE(at + length, read);
      std::vector<BYTE> record(buffer.begin() + static_cast<long>(at),
                               buffer.begin() + static_cast<long>(at + length));
      EXPECT_EQ(Dword(record, kEventLogRecordReserved), kEventLogSignature);
      // The id is added further down, so the size is still the count of earlier records: 0 for
      // record 1.
      EXPECT_EQ(Dword(record, kEventLogRecordNumber), ids.size() + 1);
      EXPECT_EQ(Dword(record, length - 4), length);
      EXPECT_EQ(WideAt(record, kEventLogRecordHeaderSize), u"Storage Agents");
      ids.push_back(Dword(record, kEventLogRecordEventId));
      // Only the third event has two strings and raw data, so the remaining fields are checked on
      // it.
      if (ids.size() == 3) {
        // Looks at the low byte of a 16-bit field, which is enough for values this small.
        EXPECT_EQ(record[kEventLogRecordEventType], EVENTLOG_ERROR_TYPE);
        EXPECT_EQ(record[kEventLogRecordNumStrings], 2);
        EXPECT_EQ(record[kEventLogRecordEventCategory], 1);
        const DWORD strings_at = Dword(record, kEventLogRecordStringOffset);
        EXPECT_EQ(WideAt(record, strings_at), u"three");
        // "three" takes 5 × 2 bytes plus a 2-byte NUL, so "four" begins 12 bytes later.
        EXPECT_EQ(WideAt(record, strings_at + 12), u"four");
        EXPECT_EQ(Dword(record, kEventLogRecordDataLength), 4u);
        // The inner call fetches the offset of the data, the outer one reads the four bytes there.
        EXPECT_EQ(Dword(record, Dword(record, kEventLogRecordDataOffset)), 0x11223344u);
      }
      at += length;
    }
    EXPECT_EQ(ids, (std::vector<DWORD>{0x84350702u, 0x84350703u, 0xC435070Cu}));
    // The sequential read went past the end.
    EXPECT_FALSE(ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(), 4096,
                               &read, &needed));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    // Seek to the last record, backwards from it.
    ASSERT_TRUE(ReadEventLogA(log, EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, 3, buffer.data(), 4096,
                              &read, &needed));
    EXPECT_EQ(Dword(buffer, kEventLogRecordNumber), 3u);
    // The length at offset 0 of the first record is where the second begins. Reading backwards
    // from 3, that must be record 2.
    EXPECT_EQ(Dword(buffer, Dword(buffer, 0) + kEventLogRecordNumber), 2u);
    // Zero, one past the last record and far past it: a seek is never moved to the nearest record.
    for (DWORD missing : {0u, 4u, 1000u}) {
      EXPECT_FALSE(ReadEventLogA(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, missing, buffer.data(),
                                 4096, &read, &needed));
      EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF) << missing;
    }
    CloseEventLog(log);
  }
}

TEST_F(EventLogRead, SmallBufferGivesTheBytesNeeded) {
  HANDLE source = RegisterEventSourceA(nullptr, "Storage Agents");
  // Long enough to overflow the 4096-byte buffer by itself: 3000 characters take 6000 bytes in
  // UTF-16, before the header and the names.
  const std::string long_text(3000, 'x');
  Report(source, 7, long_text.c_str());
  Report(source, 8, "short");
  DeregisterEventSource(source);
  HANDLE log = OpenEventLogA(nullptr, "Storage Agents");
  std::vector<BYTE> buffer(4096);
  DWORD read = 0, needed = 0;
  ASSERT_FALSE(ReadEventLogA(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 1, buffer.data(), 4096, &read,
                             &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(read, 0u);
  EXPECT_GT(needed, 6000u);
  // Fits the first record with one byte to spare, far less than the 56-byte header of the second.
  buffer.resize(needed + 1);
  ASSERT_TRUE(ReadEventLogA(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 1, buffer.data(), needed + 1,
                            &read, &needed));
  // Only whole records: the second one did not fit after the first.
  EXPECT_EQ(read, Dword(buffer, 0));
  EXPECT_EQ(Dword(buffer, kEventLogRecordEventId), 7u);
  CloseEventLog(log);
}

TEST_F(EventLogRead, NotificationOnEveryWrite) {
  HANDLE log = OpenEventLogA(nullptr, "Storage Agents");
  // An auto-reset event: a successful wait clears it, so the second pass of the loop needs a
  // signal of its own.
  HANDLE change = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(NotifyChangeEventLog(log, change));
  EXPECT_EQ(WaitForSingleObject(change, 100), WAIT_TIMEOUT);
  // A different source name from the one the log was opened with; both belong to "Application", so
  // its writes must be noticed.
  HANDLE source = RegisterEventSourceA(nullptr, "Another Source");
  for (DWORD id : {1u, 2u}) {
    Report(source, id, "x");
    // Waits after each write, because two writes in a row could be merged into a single signal.
    EXPECT_EQ(WaitForSingleObject(change, 5000), WAIT_OBJECT_0) << id;
  }
  // A write to another log is no change of this one.
  ASSERT_TRUE(winhost::eventlog::WriteRecord("System", "Disk", EVENTLOG_ERROR_TYPE, 0, 9, {"y"}));
  // The sink file did change, so the watch recounts, but "Application" still has its two records
  // and the event stays unset.
  EXPECT_EQ(WaitForSingleObject(change, 300), WAIT_TIMEOUT);
  DeregisterEventSource(source);
  // The log is closed before the event, so that the watch has ended before the handle it sets goes
  // away.
  EXPECT_TRUE(CloseEventLog(log));
  CloseHandle(change);
}

}  // namespace
