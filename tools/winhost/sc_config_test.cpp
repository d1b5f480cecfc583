// winhost sc's configuration verbs on a fresh host: config, description and failure written, and read
// back by qc, qdescription and qfailure; the account's password reaches no stored value.
#include <gtest/gtest.h>

#include <string>

#include "platform/testing/host_root.h"
#include "tools/winhost/run_winhost.h"

namespace {

// Drives the sc verbs as a user would, one command line per RunWinhost call, so the service
// database on the temporary host is the only link between a write and its read. The service is
// created first, then changed by config, description and failure, then read back. Steps that later
// reads depend on use ASSERT and end the test at once; the reads use EXPECT, so one run reports
// each mismatch.
TEST(WinhostScConfig, ChangesAreReadBackAndNoPasswordIsStored) {
  winhost::testing::TempHostRoot root;
  ASSERT_EQ(RunWinhost("sc create Alder binPath= 'C:\\a.exe' DisplayName= 'Alder Agent'").exit_code, 0);
  // Each option name ends in "=" and its value is the next argument. The password goes in here
  // only so the registry checks below can look for it.
  const WinhostResult config = RunWinhost(
      "sc config Alder start= auto error= severe depend= Tcpip/EventLog obj= '.\\alder' password= s3cret "
      "group= Base");
  ASSERT_EQ(config.exit_code, 0) << config.output;
  // The text is given as three separate words, and qdescription below must show them as one line.
  ASSERT_EQ(RunWinhost("sc description Alder Collects alder data").exit_code, 0);
  // actions= is a list of action/delay pairs: this one holds two, a restart after 60000 ms and a
  // reboot after 120000 ms. reset= counts in seconds, so 86400 is one day.
  ASSERT_EQ(
      RunWinhost("sc failure Alder reset= 86400 actions= restart/60000/reboot/120000 command= 'C:\\fix.cmd'")
          .exit_code,
      0);
  const WinhostResult qc = RunWinhost("sc qc Alder");
  EXPECT_NE(qc.output.find("START_TYPE         : 2   AUTO_START"), std::string::npos) << qc.output;
  EXPECT_NE(qc.output.find("ERROR_CONTROL      : 2   SEVERE"), std::string::npos) << qc.output;
  // The "/" in depend= separates names, and each further name gets a line of its own, aligned
  // under the first.
  EXPECT_NE(qc.output.find("DEPENDENCIES       : Tcpip\n                           : EventLog\n"),
            std::string::npos)
      << qc.output;
  EXPECT_NE(qc.output.find("LOAD_ORDER_GROUP   : Base"), std::string::npos);
  EXPECT_NE(qc.output.find("SERVICE_START_NAME : .\\alder"), std::string::npos);
  EXPECT_NE(RunWinhost("sc qdescription Alder").output.find("DESCRIPTION:  Collects alder data"),
            std::string::npos);
  const WinhostResult failure = RunWinhost("sc qfailure Alder");
  EXPECT_NE(failure.output.find("RESET_PERIOD (in seconds)    : 86400"), std::string::npos) << failure.output;
  EXPECT_NE(failure.output.find("RESTART -- Delay = 60000 milliseconds."), std::string::npos);
  EXPECT_NE(failure.output.find("REBOOT -- Delay = 120000 milliseconds."), std::string::npos);
  EXPECT_NE(failure.output.find("COMMAND_LINE                 : C:\\fix.cmd"), std::string::npos);
  // Here npos is the wanted result: the password must not appear in the export, nor in the
  // recursive query after it.
  EXPECT_EQ(
      RunWinhost("reg export HKLM\\SYSTEM\\CurrentControlSet\\Services\\Alder /y").output.find("s3cret"),
      std::string::npos);
  EXPECT_EQ(RunWinhost("reg query HKLM\\SYSTEM\\CurrentControlSet\\Services\\Alder /s").output.find("s3cret"),
            std::string::npos);
  EXPECT_NE(RunWinhost("sc config Alder start= sometimes").exit_code, 0);
  // 1060 is ERROR_SERVICE_DOES_NOT_EXIST.
  EXPECT_NE(RunWinhost("sc qc NoSuchService").output.find("1060"), std::string::npos);
}

}  // namespace
