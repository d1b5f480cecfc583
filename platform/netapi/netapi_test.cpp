// Network shares over the sample's section (ADMIN$, C$, IPC$) and the host's changes.
#include "platform/netapi/netapi.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"

namespace {

using winhost::testing::ChildProcess;

std::string Ansi(LPCWSTR text) {
  return text == nullptr ? "(null)" : winhost::WideToAnsi(text);
}

// Collects the share names by calling NetShareEnum until it stops answering ERROR_MORE_DATA.
// `resume` lives outside the loop, so each call goes on where the last one ended. A failing call
// adds "error N" after the names read so far and ends the loop, so tests can compare failures as
// ordinary lists.
std::vector<std::string> EnumNames(DWORD preferred = MAX_PREFERRED_LENGTH) {
  std::vector<std::string> names;
  DWORD resume = 0;
  NET_API_STATUS status = ERROR_MORE_DATA;
  while (status == ERROR_MORE_DATA) {
    LPBYTE buffer = nullptr;
    DWORD read = 0;
    DWORD total = 0;
    status = NetShareEnum(nullptr, 2, &buffer, preferred, &read, &total, &resume);
    if (status != NERR_Success && status != ERROR_MORE_DATA) {
      names.push_back("error " + std::to_string(status));
      break;
    }
    for (DWORD i = 0; i < read; ++i)
      names.push_back(Ansi(reinterpret_cast<SHARE_INFO_2*>(buffer)[i].shi2_netname));
    // Each round gets its own buffer. The names have been copied into std::string by now, so none
    // of them points into the freed memory.
    NetApiBufferFree(buffer);
  }
  return names;
}

// Runs the winhost tool as a child process and returns its exit code. What the tool changes
// reaches this process only through the host's state, which is what the tests below rely on.
int Winhost(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), winhost::testing::BinaryPath("winhost"));
  ChildProcess tool(arguments);
  return tool.Wait();
}

TEST(NetShares, TheSampleSharesAtLevelTwo) {
  winhost::testing::TempHostRoot root;
  LPBYTE buffer = nullptr;
  DWORD read = 0;
  DWORD total = 0;
  ASSERT_EQ(NetShareEnum(nullptr, 2, &buffer, MAX_PREFERRED_LENGTH, &read, &total, nullptr), NERR_Success);
  ASSERT_EQ(read, 3u);
  EXPECT_EQ(total, 3u);
  const auto* shares = reinterpret_cast<SHARE_INFO_2*>(buffer);
  EXPECT_EQ(Ansi(shares[0].shi2_netname), "ADMIN$");
  EXPECT_EQ(Ansi(shares[0].shi2_path), "C:\\Windows");
  EXPECT_EQ(Ansi(shares[0].shi2_remark), "Remote Admin");
  EXPECT_EQ(shares[0].shi2_type, STYPE_SPECIAL);
  EXPECT_EQ(shares[2].shi2_type, STYPE_SPECIAL | STYPE_IPC);
  EXPECT_EQ(shares[2].shi2_passwd, nullptr);
  EXPECT_EQ(NetApiBufferFree(buffer), NERR_Success);

  // The share is named "C$"; asking for "c$" shows that the lookup ignores case.
  ASSERT_EQ(NetShareGetInfo(nullptr, const_cast<LMSTR>(u"c$"), 2, &buffer), NERR_Success);
  EXPECT_EQ(Ansi(reinterpret_cast<SHARE_INFO_2*>(buffer)->shi2_path), "C:\\");
  NetApiBufferFree(buffer);
  EXPECT_EQ(NetShareGetInfo(nullptr, const_cast<LMSTR>(u"NETLOGON"), 2, &buffer), NERR_NetNameNotFound);
  // `buffer` still held the pointer freed above, so null here proves that a failed lookup clears
  // the output.
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(NetShareGetInfo(nullptr, const_cast<LMSTR>(u"C$"), 3, &buffer), ERROR_INVALID_LEVEL);
  EXPECT_EQ(NetShareGetInfo(const_cast<LMSTR>(u"\\\\other"), const_cast<LMSTR>(u"C$"), 2, &buffer),
            ERROR_BAD_NETPATH);
  EXPECT_EQ(NetShareEnum(nullptr, 2, nullptr, MAX_PREFERRED_LENGTH, &read, &total, nullptr),
            ERROR_INVALID_PARAMETER);
}

TEST(NetShares, APreferredLengthHandsOutThePartsInTurn) {
  winhost::testing::TempHostRoot root;
  // One byte is less than any entry needs, so each call falls back to its minimum of one share and
  // the names arrive over several calls.
  EXPECT_EQ(EnumNames(1), (std::vector<std::string>{"ADMIN$", "C$", "IPC$"})) << "one share at a time";
  EXPECT_EQ(EnumNames(), (std::vector<std::string>{"ADMIN$", "C$", "IPC$"}));
}

TEST(NetShares, TheToolChangesTheHostsShares) {
  winhost::testing::TempHostRoot root;
  EXPECT_EQ(Winhost({"share", "add", "NETLOGON", "C:\\Windows\\SYSVOL\\sysvol\\scripts",
                     "remark=Logon server share"}),
            0);
  EXPECT_EQ(Winhost({"share", "add", "kpzis1", "C:\\kpz"}), 0);
  EXPECT_NE(Winhost({"share", "add", "KPZIS1", "C:\\again"}), 0) << "names are unique without case";
  EXPECT_NE(Winhost({"share", "add", "X", "C:\\x", "colour=red"}), 0);
  // Neither refused add left a trace: there is no "X", and "kpzis1" appears once in its first
  // spelling.
  EXPECT_EQ(EnumNames(), (std::vector<std::string>{"ADMIN$", "C$", "IPC$", "NETLOGON", "kpzis1"}));
  LPBYTE buffer = nullptr;
  ASSERT_EQ(NetShareGetInfo(nullptr, const_cast<LMSTR>(u"netlogon"), 1, &buffer), NERR_Success);
  EXPECT_EQ(Ansi(reinterpret_cast<SHARE_INFO_1*>(buffer)->shi1_remark), "Logon server share");
  NetApiBufferFree(buffer);
  EXPECT_EQ(Winhost({"share", "remove", "ADMIN$"}), 0);
  EXPECT_NE(Winhost({"share", "remove", "NONE"}), 0);
  EXPECT_EQ(EnumNames(), (std::vector<std::string>{"C$", "IPC$", "NETLOGON", "kpzis1"}));

  EXPECT_EQ(Winhost({"share", "fail", "NetShareEnum", "2123"}), 0);
  // The list holds nothing but the error, so the very first call failed and no names came before
  // it.
  EXPECT_EQ(EnumNames(), (std::vector<std::string>{"error 2123"}));
  EXPECT_EQ(Winhost({"share", "fail", "NetShareEnum", "0"}), 0);
  // Three sample shares plus two added, less ADMIN$, leave four; the failure setting did not touch
  // the list itself.
  EXPECT_EQ(EnumNames().size(), 4u);
  EXPECT_NE(Winhost({"share", "fail", "NetShareDel", "5"}), 0);
}

}  // namespace
