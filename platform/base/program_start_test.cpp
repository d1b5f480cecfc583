// The host root a program claims: a writable folder, and one copy of each program on it.
#include "platform/base/program_start.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/testing/host_root.h"

namespace {

class HostInstanceTest : public ::testing::Test {
 protected:
  // HostRoot reads the variable at every call, so the next check already sees the new root. The
  // final 1 lets setenv replace an existing value.
  void PointRootAt(const std::string& path) { ::setenv("WINHOST_ROOT", path.c_str(), 1); }

  winhost::testing::TempHostRoot root_;
};

TEST_F(HostInstanceTest, ARootThatIsNoWritableFolderIsNamedWithTheReason) {
  EXPECT_EQ(winhost::HostRootProblem(), "");
  const std::string file = root_.path() + "/plain-file";
  std::ofstream(file) << "x";
  struct Case {
    std::string root;
    std::string reason;
  };
  // In the first case stat succeeds and the folder check fails. In the second the path runs
  // through a regular file, so stat itself fails and the reason is the system's own text.
  const Case cases[] = {
      {file, "(not a folder)"},
      {file + "/below", "(Not a directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    PointRootAt(c.root);
    EXPECT_EQ(winhost::HostRootProblem(), "WINHOST_ROOT " + c.root + " is not a writable folder " + c.reason);
    // RequireWritableHostRoot ends the process, so it runs in a child that the death test starts.
    EXPECT_EXIT(winhost::RequireWritableHostRoot("prog"),
                ::testing::ExitedWithCode(winhost::kHostRootErrorExitCode),
                "^prog: WINHOST_ROOT " + c.root + " is not a writable folder");
  }
  // A root that does not exist yet is made.
  PointRootAt(root_.path() + "/new/root");
  EXPECT_EQ(winhost::HostRootProblem(), "");
}

TEST_F(HostInstanceTest, OneHolderANameAndTheOthersLearnItsProcessId) {
  // Starts at 7 so that the 0 expected below shows that Acquire resets it even when it succeeds.
  std::uint32_t holder = 7;
  std::string error;
  auto first = winhost::HostInstanceLock::Acquire("svc", &holder, &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(holder, 0u);

  // flock belongs to the open file, not to the process, so a second open here conflicts just as
  // another process would, and the id read back is our own.
  EXPECT_EQ(winhost::HostInstanceLock::Acquire("svc", &holder, &error), nullptr);
  EXPECT_EQ(holder, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(error, "");
  // Another name, or the same name on another host root, is free.
  EXPECT_NE(winhost::HostInstanceLock::Acquire("other", &holder, &error), nullptr);
  {
    // The lock's path is built from the current root, so the same name means a different file
    // here.
    winhost::testing::TempHostRoot second_root;
    EXPECT_NE(winhost::HostInstanceLock::Acquire("svc", &holder, &error), nullptr);
  }

  testing::internal::CaptureStderr();
  EXPECT_EQ(winhost::ClaimHostInstance("prog", "svc"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: another copy (pid " + std::to_string(::getpid()) +
                                                        ") already serves the host root " + root_.path() +
                                                        "\n");

  // Destroying the lock closes its descriptor, which frees the name while the process goes on
  // running.
  first.reset();
  EXPECT_NE(winhost::ClaimHostInstance("prog", "svc"), nullptr);
}

}  // namespace
