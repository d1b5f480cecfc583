// The host agent's tests: a fresh host per test with the MIB store's keys the library writes under, its
// process-wide state reset, its events recorded, and small helpers for drive files, stored values and
// SMBIOS tables.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mib_store.h"
#include "common/regkey.h"
#include "dunmore/appliance.h"
#include "dunmore/collection_pass.h"
#include "dunmore/cpu_usage.h"
#include "dunmore/file_systems.h"
#include "dunmore/group_status.h"
#include "dunmore/host_data.h"
#include "dunmore/host_event.h"
#include "dunmore/host_identity.h"
#include "dunmore/os_information.h"
#include "dunmore/software_running.h"
#include "platform/base/clock.h"
#include "platform/base/time.h"
#include "platform/files/drive_files.h"
#include "platform/firmware/firmware.h"
#include "platform/perf/native_system.h"
#include "platform/rpc/rpc.h"
#include "platform/testing/host_root.h"

namespace dunmore::testing {

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scale_ = winhost::clock::Scale();
    Reset();
    SetHostEventObserverForTesting([this](DWORD code, DWORD) { events_.push_back(code); });
    RegKey store;
    ASSERT_TRUE(store.Create(HKEY_LOCAL_MACHINE, kMibStoreKey, REG_OPTION_NON_VOLATILE));
  }
  void TearDown() override {
    SetHostEventObserverForTesting(nullptr);
    Reset();
    winhost::clock::UseScaledClock(scale_);  // a test may have run the clock faster
  }
  static void Reset() {
    host_data::ResetForTesting();
    ResetCpuSamplerForTesting();
    ResetFileSystemsForTesting();
    ResetHostIdentityForTesting();
    ResetSoftwareRunningForTesting();
    ResetGroupStatusForTesting();
    ResetCollectionPassForTesting();
    ResetApplianceForTesting();
    ResetTelnetProbeForTesting();
    winhost::perf::SetReportedProcessorCountForTesting(std::nullopt);
    winhost::perf::ResetProcessorTimesForTesting();
    winhost::firmware::ResetSmbiosForTesting();
    winhost::rpc::SetUuidCreateStatusForTesting(RPC_S_OK);
  }

  // A key below the MIB store (created non-volatile when missing).
  static RegKey StoreKey(const std::u16string& sub_key) {
    RegKey key;
    EXPECT_TRUE(key.Create(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + sub_key,
                           REG_OPTION_NON_VOLATILE));
    return key;
  }
  // A binary value's bytes; empty when it can't be read.
  static std::vector<BYTE> Binary(RegKey& key, std::u16string_view name) {
    std::vector<BYTE> data(4096);
    DWORD size = static_cast<DWORD>(data.size());
    if (!key.GetValue(name, data.data(), size)) return {};
    data.resize(size);
    return data;
  }
  // The host folder of a drive folder, made when missing (the platform's own folders keep their case).
  static std::string HostFolder(const std::string& windows_path) {
    const std::string folder = winhost::files::DrivePath(windows_path).value_or("");
    std::filesystem::create_directories(folder);
    return folder;
  }
  static void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  winhost::testing::TempHostRoot root_;
  std::vector<DWORD> events_;
  double scale_ = 1;
};

// A raw SMBIOS table (header and structures) as the firmware-table call gives it, version 3.3.
class SmbiosBuilder {
 public:
  // A structure of `type` whose formatted part is `formatted` (type and length filled in), no strings.
  SmbiosBuilder& Add(BYTE type, std::vector<BYTE> formatted) {
    formatted[0] = type;
    formatted[1] = static_cast<BYTE>(formatted.size());
    table_.insert(table_.end(), formatted.begin(), formatted.end());
    table_.push_back(0);
    table_.push_back(0);
    return *this;
  }
  // Structure 1 with a UUID at 8-23.
  SmbiosBuilder& System(const std::vector<BYTE>& uuid) {
    std::vector<BYTE> formatted(27, 0);
    std::memcpy(formatted.data() + 8, uuid.data(), 16);
    return Add(1, formatted);
  }
  std::vector<BYTE> Raw() const {
    std::vector<BYTE> raw = {0, 3, 3, 0, 0, 0, 0, 0};
    std::vector<BYTE> table = table_;
    table.insert(table.end(), {127, 4, 0, 0, 0, 0});
    const auto size = static_cast<DWORD>(table.size());
    std::memcpy(raw.data() + 4, &size, 4);
    raw.insert(raw.end(), table.begin(), table.end());
    return raw;
  }
  void Serve() const { winhost::firmware::SetSmbiosForTesting(Raw()); }

 private:
  std::vector<BYTE> table_;
};

}  // namespace dunmore::testing
