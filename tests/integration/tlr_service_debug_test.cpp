// tlr /debug: runs on console threads, records its life cycle in the event-tracing sink, and stops on
// Ctrl+C (SIGINT) with its stop steps in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/etw/etw_sink.h"
#include "tests/integration/tlr_service_process.h"

namespace {

using tlr_service_test::ChildProcess;
using tlr_service_test::LinesWithPrefix;
using tlr_service_test::WaitFor;

TEST(TlrServiceDebug, CtrlCStopsWithTheStopStepsInOrder) {
  if (!tlr_service_test::kSignalsReachBlockedThreads)
    GTEST_SKIP() << "signals are held back under ThreadSanitizer";
  for (const char* flag : {"/debug", "/DEBUG"}) {
    winhost::testing::TempHostRoot root;
    ChildProcess tlr("tlr", {flag}, root.path() + "/tlr.out");
    ASSERT_TRUE(tlr.started());
    ASSERT_TRUE(WaitFor([&] { return tlr.Output().find("press Ctrl+C to stop") != std::string::npos; }))
        << tlr.Output();
    tlr.Signal(SIGINT);
    const int status = tlr.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::vector<std::string> stops = LinesWithPrefix(tlr.Output(), "qvetlr: stop:");
    EXPECT_EQ(stops, (std::vector<std::string>{"Ax Threads", "Network Monitor", "Event Log Watcher",
                                               "Data Collection", "Trap Queue", "BB", "MIB Tree Store",
                                               "SMBIOS", "COM"}))
        << tlr.Output();
    EXPECT_NE(tlr.Output().find("qvetlr: stopped"), std::string::npos);

    // Debug mode writes no start event; the framework's end is recorded.
    std::vector<int> ids;
    for (const auto& line : winhost::etw::ReadJsonLines(root.path() + "/etw.jsonl"))
      ids.push_back(line["id"]);
    EXPECT_EQ(ids, std::vector<int>{101}) << flag;
  }
}

}  // namespace
