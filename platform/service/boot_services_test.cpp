// Services without a program: drivers and the services the description's services section names run
// from the boot; a stop or start flips them until the next boot; the enumeration shows their states.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/devio/devio.h"
#include "platform/machine/machine.h"
#include "platform/registry/boot.h"
#include "platform/registry/registry.h"
#include "platform/service/service.h"
#include "platform/service/service_db.h"
#include "platform/testing/host_root.h"

namespace {

namespace svc = winhost::service;

// Checks how services without a program of their own change state across a boot, and how the
// services section is validated. The fixture writes a section that names two services, creates
// five configurations of different types and start modes, and opens one manager handle that the
// helpers share. The boot test then compares single states and the active list before a stop and a
// start, after them, and after a new boot. The section test needs no fixture, since it hands
// parsed JSON straight to the validator.
class BootServices : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(winhost::MachineDir() + "/services.json") << R"({"running": ["Hosted", "PnpDriver"]})";
    Make(u"BootDriver", SERVICE_KERNEL_DRIVER, SERVICE_BOOT_START);
    Make(u"PnpDriver", SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START);
    Make(u"IdleDriver", SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START);
    Make(u"Hosted", SERVICE_WIN32_SHARE_PROCESS, SERVICE_AUTO_START);
    Make(u"Program", SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START);
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override { CloseServiceHandle(manager_); }

  // ASSERT_EQ returns from the function it stands in, so a failed creation ends Make but not
  // SetUp, which goes on to the next service.
  static void Make(const std::u16string& name, DWORD type, DWORD start) {
    svc::ServiceConfig config;
    config.name = name;
    config.type = type;
    config.start = start;
    config.image_path = u"C:\\x\\" + name + u".exe";
    ASSERT_EQ(svc::CreateServiceConfig(config), ERROR_SUCCESS);
  }
  DWORD State(const char16_t* name) {
    SC_HANDLE service = OpenServiceW(manager_, name, SERVICE_QUERY_STATUS);
    // Zeroed first, so a query that writes nothing gives state 0, which is no service state and
    // matches neither running nor stopped.
    SERVICE_STATUS status{};
    QueryServiceStatus(service, &status);
    CloseServiceHandle(service);
    return status.dwCurrentState;
  }
  // The names the enumeration lists as active.
  std::vector<std::string> Active() {
    DWORD needed = 0, count = 0;
    // This call has no buffer and serves to learn the size in `needed`; its result is not checked
    // because it is expected to fail.
    EnumServicesStatusExA(manager_, SC_ENUM_PROCESS_INFO, SERVICE_TYPE_ALL, SERVICE_ACTIVE, nullptr, 0, &needed,
                          &count, nullptr, nullptr);
    std::vector<BYTE> buffer(needed);
    EXPECT_TRUE(EnumServicesStatusExA(manager_, SC_ENUM_PROCESS_INFO, SERVICE_TYPE_ALL, SERVICE_ACTIVE,
                                      buffer.data(), needed, &needed, &count, nullptr, nullptr));
    std::vector<std::string> names;
    for (DWORD i = 0; i < count; ++i) {
      ENUM_SERVICE_STATUS_PROCESSA entry{};
      // The fixed records lie one after another at the front of the buffer. Each is copied out
      // because a byte vector promises no alignment for the structure, and its name is copied
      // while the buffer it points into still exists.
      std::memcpy(&entry, buffer.data() + i * sizeof entry, sizeof entry);
      EXPECT_EQ(entry.ServiceStatusProcess.dwCurrentState, SERVICE_RUNNING);
      names.push_back(entry.lpServiceName);
    }
    return names;
  }

  winhost::testing::TempHostWithEmptyMachine host_;
  SC_HANDLE manager_ = nullptr;
};

TEST_F(BootServices, RunFromTheBootAndFlipUntilTheNext) {
  // BootDriver runs through its start type, Hosted and PnpDriver through the section. Program is
  // an automatic start too, but it has its own process and is not named, so it stays stopped. The
  // list is expected in name order.
  EXPECT_EQ(Active(), (std::vector<std::string>{"BootDriver", "Hosted", "PnpDriver"}));
  EXPECT_EQ(State(u"IdleDriver"), SERVICE_STOPPED);
  EXPECT_EQ(State(u"Program"), SERVICE_STOPPED);

  SC_HANDLE boot = OpenServiceW(manager_, u"BootDriver", SERVICE_STOP | SERVICE_START);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(boot, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  // A second stop must fail, which shows that the first one changed the state and did not merely
  // answer.
  EXPECT_FALSE(ControlService(boot, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  SC_HANDLE idle = OpenServiceW(manager_, u"IdleDriver", SERVICE_START);
  ASSERT_TRUE(StartServiceW(idle, 0, nullptr));
  EXPECT_FALSE(StartServiceW(idle, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_EQ(Active(), (std::vector<std::string>{"Hosted", "IdleDriver", "PnpDriver"}));

  // A new boot: each runs as the boot makes it run.
  ASSERT_EQ(winhost::RegistryStartNewBoot(), ERROR_SUCCESS);
  EXPECT_EQ(Active(), (std::vector<std::string>{"BootDriver", "Hosted", "PnpDriver"}));
  CloseServiceHandle(boot);
  CloseServiceHandle(idle);
}

TEST(BootServicesSection, ItsFormIsChecked) {
  struct Case {
    const char* section;
    const char* error;
  };
  // An empty error means the section is accepted. In the second case the names differ only in
  // case, and the index 1 points at the repeat, not at the first use.
  const Case cases[] = {
      {R"({"running": ["EventLog", "i40ea"]})", ""},
      {R"({"running": ["EventLog", "eventlog"]})", "services.running[1]: \"eventlog\" is named twice"},
      {R"({"running": ["a\\b"]})", "services.running[0]: not a service name"},
      {R"({"running": "EventLog"})", "services.running: must be an array of service names"},
      {R"({"stopped": []})", "services: unknown member \"stopped\""},
      {R"(["EventLog"])", "services: must be an object"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(svc::ValidateServicesSection(nlohmann::json::parse(c.section)), c.error) << c.section;
}

}  // namespace
