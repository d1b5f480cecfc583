// winhost eventcreate writes from another process: this process reads the records in order and
// is told of each write.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/base/errors.h"
#include "platform/eventlog/eventlog.h"
#include "platform/sync/sync.h"
#include "platform/testing/host_root.h"
#include "tools/winhost/run_winhost.h"

namespace {

// Copies the bytes because a record in the buffer is plain BYTE data; reading it through a DWORD
// pointer would break aliasing rules.
DWORD Dword(const BYTE* bytes) {
  DWORD value = 0;
  std::memcpy(&value, bytes, 4);
  return value;
}

TEST(EventCreate, WritesAnotherProcessReadsAndIsNotified) {
  winhost::testing::TempHostRoot root;
  HANDLE log = OpenEventLogA(nullptr, "Storage Agents");
  // Auto-reset and not signalled at first: each successful wait uses up one signal, so every pass
  // of the loop needs the notification of its own write.
  HANDLE change = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(NotifyChangeEventLog(log, change));

  for (int id : {11, 12, 13}) {
    const WinhostResult result =
        RunWinhost("eventcreate /T WARNING /ID " + std::to_string(id) +
                   " /L APPLICATION /SO 'Storage Agents' /D 'drive " + std::to_string(id) + "'");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(WaitForSingleObject(change, 5000), WAIT_OBJECT_0) << id;
  }
  DWORD count = 0;
  ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
  EXPECT_EQ(count, 3u);
  std::vector<BYTE> buffer(4096);
  DWORD read = 0, needed = 0;
  ASSERT_TRUE(ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(), 4096,
                            &read, &needed));
  std::vector<DWORD> ids;
  // A record begins with its own length, so adding that length to the offset leads to the next
  // record. The loop ends when the offset reaches the number of bytes read.
  for (DWORD at = 0; at < read; at += Dword(buffer.data() + at)) {
    ids.push_back(Dword(buffer.data() + at + kEventLogRecordEventId));
    EXPECT_EQ(buffer[at + kEventLogRecordEventType], EVENTLOG_WARNING_TYPE);
  }
  EXPECT_EQ(ids, (std::vector<DWORD>{11, 12, 13}));
  // Past the last record: end of file.
  EXPECT_FALSE(ReadEventLogA(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 4, buffer.data(), 4096, &read,
                             &needed));
  // Record numbers start at 1, so with three records number 4 is the first one past the end. The
  // next write becomes record 4, and the same read then finds it.
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
  // A record too large for the buffer: the bytes needed.
  ASSERT_EQ(RunWinhost("eventcreate /T ERROR /ID 14 /D '" + std::string(3000, 'z') + "'").exit_code, 0);
  EXPECT_EQ(WaitForSingleObject(change, 5000), WAIT_OBJECT_0);
  EXPECT_FALSE(ReadEventLogA(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 4, buffer.data(), 4096, &read,
                             &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The 3000 characters take 6000 bytes at two bytes each, so the record can't fit into 4096. Only
  // the lower bound is checked, since the header and the strings add to it.
  EXPECT_GT(needed, 4096u);
  CloseEventLog(log);
  CloseHandle(change);
}

TEST(EventCreate, RefusesBadArguments) {
  winhost::testing::TempHostRoot root;
  // The ids 0 and 1001 lie just outside the accepted range of 1 to 1000. The other rows have an
  // unknown type, no description, a log that can't be written, and a /D without its value.
  for (const char* arguments : {"/T WARNING /ID 0 /D x", "/T WARNING /ID 1001 /D x", "/T LOUD /ID 1 /D x",
                                "/T ERROR /ID 1", "/T ERROR /ID 1 /L SECURITY /D x", "/T ERROR /ID 1 /D"}) {
    EXPECT_NE(RunWinhost(std::string("eventcreate ") + arguments).exit_code, 0) << arguments;
  }
  HANDLE log = OpenEventLogA(nullptr, "Application");
  // Starts at 9 so that the 0 expected below must come from the call.
  DWORD count = 9;
  ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
  EXPECT_EQ(count, 0u);
  CloseEventLog(log);
}

}  // namespace
