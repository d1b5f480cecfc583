// The shipped service with the network adapter collector it hosts, against the simulated processor on
// the sample machine under a scaled clock: a request of the processor for an object of the NIC group
// and a link going down each make the group due, and its collection asks the hosted collector for a
// pass, which rewrites the `Interface` key (its last-write time moves) without rebuilding the tree.
// Ctrl+C then stops the service within its wait hint although the hosted collector's threads never end.
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "outside/xmc/process.h"
#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"
#include "tests/integration/agentx_host_log.h"
#include "tests/integration/tlr_service_process.h"
#include "tornel_config.h"

namespace {

using tlr_service_test::ChildProcess;
using tlr_service_test::LinesWithPrefix;
using tlr_service_test::WaitFor;

constexpr int kTimeScale = 20;
constexpr std::uint64_t kStopHintMs = 60000;
// The longest the group waits for its collection after a request: the on-demand interval (120 s)
// and a cycle, in real seconds at the scale above, with room for a loaded machine.
constexpr int kDueWithinSeconds = 60;
// Quiet for the on-demand interval, a cycle and a margin (150 s of service time).
constexpr auto kQuietFor = std::chrono::milliseconds(150 * 1000 / kTimeScale);

const std::string kTornel = ".1.3.6.1.4.1." + std::to_string(TORNEL_ENTERPRISE);
constexpr WCHAR kInterfaceKey[] = u"SYSTEM\\QVTLRNetwork\\Interface";
constexpr WCHAR kPhysInterfaceKey[] = u"SYSTEM\\QVTLRNetwork\\Interface\\PhysInterface";

// The last-write time of a key (platform FILETIME; 0 when it can't be read).
std::uint64_t LastWrite(HKEY key) {
  FILETIME written{};
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, &written) != ERROR_SUCCESS)
    return 0;
  return (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
}

std::uint64_t LastWriteOf(const WCHAR* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  const std::uint64_t written = LastWrite(key);
  RegCloseKey(key);
  return written;
}

class TlrNic : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tlr_service_test::kSignalsReachBlockedThreads)
      GTEST_SKIP() << "signals are held back under ThreadSanitizer";
    setenv("WINHOST_TIME_SCALE", std::to_string(kTimeScale).c_str(), 1);
    setenv("XMCSIM_DRIVER", "xmcmpc", 1);
    ASSERT_EQ(simulator_.Start(winhost::testing::BinaryPath("xmcsim")), "");
    service_ =
        std::make_unique<ChildProcess>("tlr", std::vector<std::string>{"/debug"}, root_.path() + "/tlr.out");
    ASSERT_TRUE(service_->started());
    ASSERT_TRUE(WaitFor([&] { return service_->Output().find("press Ctrl+C to stop") != std::string::npos; }))
        << service_->Output();
  }

  std::vector<std::string> Walk(const std::string& oid) const {
    const std::string reply = simulator_.Command("walk " + oid);
    if (reply.rfind("ok", 0) != 0) return {};
    std::vector<std::string> lines = LinesWithPrefix(reply, ".");
    for (auto& line : lines)
      line.insert(0, ".");
    return lines;
  }

  tlr_service_test::ToolResult Winhost(const std::vector<std::string>& args) {
    return tlr_service_test::RunTool(root_, args);
  }

  // Waits until the hosted collector's tree has stopped changing: no write to the `Interface` key for
  // longer than a request of the processor keeps the group due (the walks above ask for it too), so
  // that what comes after is the trigger's doing. Its last-write time then.
  std::uint64_t QuietInterface() {
    std::uint64_t last = LastWriteOf(kInterfaceKey);
    auto since = std::chrono::steady_clock::now();
    const auto give_up = since + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::uint64_t now = LastWriteOf(kInterfaceKey);
      if (now != last) {
        last = now;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since >= kQuietFor) {
        return last;
      }
    }
    return 0;
  }

  winhost::testing::TempHostRoot root_;
  xmcsim::SimulatorProcess simulator_;
  std::unique_ptr<ChildProcess> service_;
};

// A Get in the group and a link going down each bring one pass of the hosted collector: the ready
// flag ends at 1 and the `Interface` key is rewritten; the record keys of the tree stay the same keys
// (a rebuild would delete and create them again, and a handle to the old key would find it gone).
TEST_F(TlrNic, RequestAndLinkChangeEachBringAPass) {
  const std::string tornel = kTornel.substr(1);
  std::string registrations;
  ASSERT_TRUE(WaitFor([&] {
    registrations = simulator_.Command("registrations");
    return registrations.find(tornel + ".18.2.4.1 priority 127") != std::string::npos;
  })) << registrations
      << service_->Output();
  ASSERT_TRUE(WaitFor([&] { return !Walk(kTornel + ".18.1").empty(); })) << service_->Output();
  // The group's status objects: revision 1.48 and its condition.
  const std::vector<std::string> group = Walk(kTornel + ".18.1");
  ASSERT_GE(group.size(), 3u);
  EXPECT_EQ(group[0], kTornel + ".18.1.1.0 = INTEGER: 1");
  EXPECT_EQ(group[1], kTornel + ".18.1.2.0 = INTEGER: 48");
  EXPECT_EQ(group[2].rfind(kTornel + ".18.1.3.0 = INTEGER: ", 0), 0u) << group[2];
  // The hosted collector's tree: the flag at 1, the group's values and the sample's bridge.
  // The group answers once the first pass's records are written; the ready flag comes with the pass
  // asked for at registration, so the tree is looked at until that pass has written it.
  const char* const shown_lines[] = {"InterfaceData_Ready    REG_DWORD    0x1",
                                     "IfTableInformation    REG_BINARY",
                                     "MibStats    REG_BINARY",
                                     "BridgeDeviceName    REG_SZ    MAC Bridge Miniport",
                                     "MemberCount    REG_DWORD    0x2",
                                     "MemberConnectionName_2    REG_SZ    Ethernet 4"};
  std::string tree_text;
  EXPECT_TRUE(WaitFor([&] {
    const auto tree = Winhost({"reg", "query", "HKLM\\SYSTEM\\QVTLRNetwork", "/s"});
    tree_text = tree.output;
    if (tree.exit_code != 0) return false;
    for (const char* shown : shown_lines)
      if (tree_text.find(shown) == std::string::npos) return false;
    return true;
  })) << tree_text;
  const std::string object = group.front();
  const std::string object_oid = object.substr(0, object.find(' '));

  HKEY records = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPhysInterfaceKey, 0, KEY_READ, &records), ERROR_SUCCESS);
  auto no_rebuild = [&] { return LastWrite(records) != 0; };

  struct Trigger {
    const char* what;
    std::function<void()> act;
  };
  const Trigger triggers[] = {
      {"xmcsim get in the group",
       [&] {
         const std::string reply = simulator_.Command("get " + object_oid);
         EXPECT_EQ(reply.rfind("ok", 0), 0u) << reply;
       }},
      {"winhost net link 12 down",
       [&] {
         const auto result = Winhost({"net", "link", "12", "down"});
         EXPECT_EQ(result.exit_code, 0) << result.output;
       }},
  };
  for (const Trigger& trigger : triggers) {
    SCOPED_TRACE(trigger.what);
    const std::uint64_t before = QuietInterface();
    ASSERT_NE(before, 0u) << "the tree did not settle";
    trigger.act();
    EXPECT_TRUE(WaitFor([&] { return LastWriteOf(kInterfaceKey) > before; }, kDueWithinSeconds))
        << service_->Output();
    // The pass completes: the flag is back at 1, and the record keys are those of before.
    std::string flag;
    EXPECT_TRUE(WaitFor([&] {
      flag = Winhost({"reg", "query", "HKLM\\SYSTEM\\QVTLRNetwork\\Interface", "/v", "InterfaceData_Ready"})
                 .output;
      return flag.find("0x1") != std::string::npos;
    })) << flag;
    EXPECT_TRUE(no_rebuild()) << "the record keys were deleted and created again";
  }
  RegCloseKey(records);
  EXPECT_FALSE(Walk(kTornel + ".18.1").empty());

  // Ctrl+C: the service reports itself stopped within its stop hint although the hosted collector
  // never returns, and the process ends. The hint covers the stop up to the stopped report, not the
  // process's exit handlers (a sanitizer's leak check runs there).
  const auto asked = std::chrono::steady_clock::now();
  service_->Signal(SIGINT);
  const bool stopped =
      WaitFor([&] { return service_->Output().find("qvetlr: stopped") != std::string::npos; }, 120);
  const auto real_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
  const int status = service_->Wait(120);
  ASSERT_TRUE(stopped) << service_->Output();
  ASSERT_TRUE(WIFEXITED(status)) << status << service_->Output();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LE(static_cast<std::uint64_t>(real_ms) * kTimeScale, kStopHintMs)
      << "stop took " << real_ms << " ms";
  const std::string output = service_->Output();
  EXPECT_NE(output.find("qvetlr: stopped"), std::string::npos) << output;
  EXPECT_EQ(output.find("left running"), std::string::npos) << output;
  EXPECT_EQ(agentx_host_log::LastRequestType(agentx_host_log::PdusOfLog(simulator_.Command("agentx-log"))),
            kAxPduClose);
}

}  // namespace
