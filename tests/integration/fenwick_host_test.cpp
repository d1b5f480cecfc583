// The network adapter collector in a process of its own (fenwick_host loads "fenwick.dll" and calls
// Win2KMain as the service does): the hand-over through the named events, the tree it publishes on
// the sample machine, a refresh after a link change and a rebuild after an interface is removed, the
// sample's PhysAdapter records against their decoded golden (fenwick/testdata/sample_physadapters.txt),
// and the library's exports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/records/nic_records.h"
#include "common/records/record_bytes.h"
#include "platform/base/object.h"
#include "platform/loader/loader.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"
#include "tornel_config.h"

namespace {

using winhost::testing::BinaryPath;
using winhost::testing::ChildProcess;

constexpr char16_t kInterface[] = u"SYSTEM\\QVTLRNetwork\\Interface";
constexpr char16_t kLogMap[] = u"SYSTEM\\QVTLRNetwork\\Interface\\LogInterfaceMap";
constexpr char16_t kBridging[] = u"SYSTEM\\QVTLRNetwork\\Interface\\BridgingInfo";
constexpr char16_t kPhys[] = u"SYSTEM\\QVTLRNetwork\\Interface\\PhysInterface";

std::optional<std::vector<BYTE>> Value(const char16_t* path, const char16_t* name, DWORD* type = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD size = 0;
  DWORD value_type = 0;
  std::vector<BYTE> data;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &value_type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    data.resize(size);
    status = RegQueryValueExW(key, name, nullptr, &value_type, data.data(), &size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  if (type != nullptr) *type = value_type;
  return data;
}

std::optional<DWORD> Dword(const char16_t* path, const char16_t* name) {
  auto data = Value(path, name);
  if (!data || data->size() != 4) return std::nullopt;
  DWORD value;
  std::memcpy(&value, data->data(), 4);
  return value;
}

// One line per PhysAdapter value, in value-name order: the fields a reader takes, decoded.
std::string DecodedPhysAdapters() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPhys, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return "no PhysInterface key\n";
  std::map<std::string, std::vector<BYTE>> values;
  for (DWORD i = 0;; ++i) {
    char16_t name[64] = {};
    DWORD name_chars = 64;
    BYTE data[1024] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &name_chars, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    values[std::string(name, name + name_chars)] = std::vector<BYTE>(data, data + size);
  }
  RegCloseKey(key);
  std::ostringstream out;
  using P = PhysAdapter;
  for (const auto& [name, bytes] : values) {
    if (bytes.size() != P::kSize) {
      out << name << " size " << bytes.size() << "\n";
      continue;
    }
    const BYTE* r = bytes.data();
    char mac[20];
    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", r[9], r[10], r[11], r[12], r[13], r[14]);
    out << name << " index=" << records::GetU32(r) << " if=" << records::GetU32(r + P::kInterfaceIndex)
        << " role=" << int{r[P::kRole]} << " mac=" << mac << " slot=" << records::GetU32(r + P::kSlot)
        << " port=" << int{r[P::kPortOnCard]} << " duplex=" << int{r[P::kDuplex]}
        << " condition=" << int{r[P::kCondition]} << " status=" << int{r[P::kStatus]} << "/"
        << int{r[P::kStatus2]} << " speed=" << records::GetU32(r + P::kSpeed)
        << " speed_duplex=" << records::GetU32(r + P::kConfiguredSpeedDuplex)
        << " ids=" << records::GetText(r + P::kPciIds, P::kPciIdsWidth)
        << " part=" << records::GetText(r + P::kPartNumber, P::kText357Width)
        << " firmware=" << records::GetText(r + P::kFirmware, P::kText671Width)
        << " location=" << records::GetText(r + P::kPciLocation, P::kText708Width)
        << " name=" << records::GetText(r + P::kName, P::kNameWidth) << "\n";
  }
  return out.str();
}

std::string Golden() {
  std::ifstream in(std::string(TORNEL_SOURCE_DIR) + "/fenwick/testdata/sample_physadapters.txt");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int Winhost(const std::string& arguments) {
  return std::system((BinaryPath("winhost") + " " + arguments).c_str());
}

class FenwickHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Held open by the test: the host opens the Init event, and every pass's done event reaches us.
    init_ = CreateEventW(nullptr, FALSE, FALSE, u"KpzMNicInitEvent");
    done_ = CreateEventW(nullptr, FALSE, FALSE, u"KpzMNicInitEvent_Done");
    ASSERT_NE(init_, nullptr);
    ASSERT_NE(done_, nullptr);
    host_.emplace(std::vector<std::string>{BinaryPath("fenwick_host")}, ChildProcess::Output::kCapture);
    std::string line;
    ASSERT_TRUE(host_->ReadLine(line));
    ASSERT_EQ(line, "fenwick_host: running");
  }
  void TearDown() override {
    if (host_) {
      host_->Kill();
      host_->Wait();
    }
    CloseHandle(init_);
    CloseHandle(done_);
  }
  // Asks for a pass and waits for its done event.
  void Pass() {
    ASSERT_TRUE(SetEvent(init_));
    ASSERT_EQ(WaitForSingleObject(done_, 60000), WAIT_OBJECT_0) << "no done event within 60 s";
  }

  winhost::testing::TempHostRoot root_;
  HANDLE init_ = nullptr;
  HANDLE done_ = nullptr;
  std::optional<ChildProcess> host_;
};

TEST_F(FenwickHostTest, HandshakeTreeRefreshAndRebuild) {
  Pass();
  EXPECT_EQ(Dword(u"SYSTEM\\QVTLRNetwork", u"Status"), 1u);
  EXPECT_EQ(Dword(kInterface, u"InterfaceData_Ready"), 1u);
  EXPECT_EQ(Value(kInterface, u"MibStats"), (std::vector<BYTE>{18, 1, 120, 0, 0, 0}));
  EXPECT_EQ(Value(kInterface, u"IfTableInformation"), std::vector<BYTE>{1});
  EXPECT_EQ(Dword(kBridging, u"MemberCount"), 2u);
  EXPECT_EQ(Dword(kBridging, u"BridgeIfTableIndex"), 13u);
  auto bridge = Value(kBridging, u"BridgeConnectionName");
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->size(), 2 * std::strlen("Network Bridge"));

  // A link change is a refresh: the tree stays as it is.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kLogMap, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  const DWORD marker = 7;
  ASSERT_EQ(RegSetValueExW(key, u"Marker", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&marker), 4),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(Winhost("net link 12 down"), 0);
  Pass();
  EXPECT_EQ(Dword(kLogMap, u"Marker"), 7u);
  EXPECT_EQ(Dword(kInterface, u"InterfaceData_Ready"), 1u);

  // A removed interface is a rebuild: the tree is made anew.
  ASSERT_EQ(Winhost("net remove 12"), 0);
  Pass();
  EXPECT_FALSE(Dword(kLogMap, u"Marker").has_value());
  EXPECT_EQ(Dword(kInterface, u"InterfaceData_Ready"), 1u);
  EXPECT_EQ(Dword(u"SYSTEM\\QVTLRNetwork", u"Status"), 1u);

  // A reboot takes the volatile tree away.
  host_->Kill();
  host_->Wait();
  host_.reset();
  ASSERT_EQ(Winhost("reboot"), 0);
  EXPECT_FALSE(Dword(u"SYSTEM\\QVTLRNetwork", u"Status").has_value());
}

TEST_F(FenwickHostTest, SamplePhysAdapterRecordsAndLinkChange) {
  Pass();
  EXPECT_EQ(DecodedPhysAdapters(), Golden());

  // A link that goes down shows in the next pass: condition 4, speed 0.
  ASSERT_EQ(Winhost("net link 14 down"), 0);
  Pass();
  const std::string after = DecodedPhysAdapters();
  const std::size_t line = after.find("mac=3C:A8:2A:4E:20:C0");
  ASSERT_NE(line, std::string::npos) << after;
  const std::string port = after.substr(line, after.find('\n', line) - line);
  EXPECT_NE(port.find("condition=4 status=4/4 speed=0 "), std::string::npos) << port;
}

// bmapia.dll taken off the host before the collector starts: the quad-port card's firmware stays
// empty, and the pass does not wait for the library.
class FenwickHostWithoutBmapiTest : public FenwickHostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Winhost("net vendor bmapia absent"), 0);
    FenwickHostTest::SetUp();
  }
};

TEST_F(FenwickHostWithoutBmapiTest, FirmwareStaysEmpty) {
  Pass();
  const std::string records = DecodedPhysAdapters();
  std::string expected = Golden();
  for (std::size_t at = 0; (at = expected.find("firmware=5719-v1.46", at)) != std::string::npos;)
    expected.replace(at, std::strlen("firmware=5719-v1.46"), "firmware=");
  EXPECT_EQ(records, expected);
}

TEST(FenwickLibraryTest, ExportsExactlyThreeFunctions) {
  const std::string library = winhost::ResolveLibrary("fenwick.dll");
  ASSERT_FALSE(library.empty());
  FILE* pipe = popen(("nm -D --defined-only " + library).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind >> name;
    if (!name.empty()) names.push_back(kind + " " + name);
  }
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"T KpzNicMgmtReportError", "T KpzNicMgmtReportErrorDebug",
                                             "T Win2KMain"}));
}

}  // namespace
