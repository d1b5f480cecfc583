/*
 * Checks the two halves of telling processes apart: parsing /proc stat text from fixed strings,
 * and comparing a recorded pid and start time with the live process, here the test itself.
 */
#include "platform/sync/process_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

TEST(ProcStatTest, ReadsStateAndStartTimeWhateverTheCommandName) {
  // These are the fields after the state letter, so the first is field 4 and 987654, the 19th, is
  // field 22, the start time.
  const std::string tail = " 1 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 987654 1000 200";
  struct Case {
    std::string text;
    bool ok;
    char state;
  };
  const Case cases[] = {
      {"42 (agent) S" + tail, true, 'S'},
      {"42 (a b) c) Z" + tail, true, 'Z'},  // spaces and ')' in the name
      {"42 ((()) R" + tail, true, 'R'},
      {"42 (agent) S 1 1", false, 0},      // cut short
      {"42 agent S" + tail, false, 0},     // no parentheses
      {"42 (agent) SS" + tail, false, 0},  // not a state letter
      {"42 (agent) S" + std::string(tail).replace(tail.find("987654"), 6, "98x654"), false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    const auto stat = winhost::sync::ParseProcStat(c.text);
    ASSERT_EQ(stat.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(stat->state, c.state) << c.text;
    EXPECT_EQ(stat->start_time, 987654u) << c.text;
  }
}

TEST(ProcStatTest, ThisProcessIsAliveAndALaterOneWithItsPidIsNot) {
  const winhost::sync::ProcessIdentity self = winhost::sync::SelfIdentity();
  EXPECT_EQ(self.pid, static_cast<std::uint32_t>(getpid()));
  EXPECT_NE(self.start_time, 0u);
  EXPECT_TRUE(winhost::sync::IsProcessAlive(self));
  // The same pid with another start time stands for a process whose pid has been reused.
  EXPECT_FALSE(winhost::sync::IsProcessAlive({self.pid, self.start_time + 1}));
  EXPECT_FALSE(winhost::sync::IsProcessAlive({0, 0}));
  // On Linux the main thread's tid equals the pid.
  EXPECT_TRUE(winhost::sync::IsThreadAlive(self.pid, self.pid));
}

}  // namespace
