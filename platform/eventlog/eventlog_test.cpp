#include "platform/eventlog/eventlog.h"

#include <gtest/gtest.h>

#include "platform/base/errors.h"
#include "platform/etw/etw_sink.h"
#include "platform/testing/host_root.h"

namespace {

TEST(EventLog, ReportWritesOneLinePerEvent) {
  winhost::testing::TempHostRoot root;
  HANDLE source = RegisterEventSourceW(nullptr, u"Storage Agents");
  ASSERT_NE(source, nullptr);
  LPCWSTR strings[] = {u"first", u"second"};
  DWORD code = 122;
  ASSERT_TRUE(
      ReportEventW(source, EVENTLOG_ERROR_TYPE, 1, 0xC435070Bu, nullptr, 2, sizeof(code), strings, &code));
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

TEST(EventLog, Refusals) {
  winhost::testing::TempHostRoot root;
  EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterEventSourceA("\\\\elsewhere", "x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
  EXPECT_FALSE(ReportEventW(reinterpret_cast<HANDLE>(0x4444), EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0,
                            nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE source = RegisterEventSourceA(nullptr, "Storage Agents");
  EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(DeregisterEventSource(source));
  EXPECT_FALSE(DeregisterEventSource(source));
}

}  // namespace
