// The miniports of the sample and of small descriptions of their own: answers from the description and
// the link, sizes, the private device, removal, failures on command, an intermediate driver's team and
// the description's checks.
#include "platform/ndis/ndis.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/text.h"
#include "platform/devio/devio.h"
#include "platform/iphlp/aggregates.h"
#include "platform/iphlp/iphlp.h"
#include "platform/machine/machine.h"
#include "platform/ndis/ntddndis.h"
#include "platform/testing/host_root.h"

namespace {

namespace ndis = winhost::ndis;

// The index 11 passed to SetInterfaceLinkState, SetInterfacePresent and SetOidFailure below names
// this same adapter, so the device name and the index must change together.
constexpr char16_t kPort11[] = u"\\\\.\\{8E41D2A3-6B7C-4C1D-A0E5-1F2B3C4D5E60}";

// The status stays 0 when the control succeeds, so tests compare it with NO_ERROR; a failed open
// also arrives here, with no bytes.
struct Answer {
  DWORD status = 0;
  std::vector<BYTE> bytes;
};

// Asks for no access rights, which is enough for these queries. The caller must check for
// INVALID_HANDLE_VALUE and close the handle.
HANDLE Open(const std::u16string& name) {
  return CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The output vector is taken by value because it plays two parts: its size is the capacity offered
// to the device, and its contents are what the device finds there. The member role and the private
// request block both depend on those contents.
Answer Control(HANDLE device, DWORD code, const void* input, DWORD input_size, std::vector<BYTE> output) {
  Answer answer;
  DWORD returned = 0;
  // The error code is read straight after the failed call, before another call can replace it.
  if (!DeviceIoControl(device, code, const_cast<void*>(input), input_size, output.data(),
                       static_cast<DWORD>(output.size()), &returned, nullptr))
    answer.status = GetLastError();
  // Cuts the buffer to the length the device reported, so that comparing whole vectors also checks
  // the answer's size. A failure that leaves the length untouched gives an empty answer, as it
  // starts at 0.
  output.resize(returned);
  answer.bytes = std::move(output);
  return answer;
}

// One query the way the package makes it: open, one control, close.
Answer Query(const std::u16string& device_name, DWORD oid, DWORD capacity) {
  HANDLE device = Open(device_name);
  if (device == INVALID_HANDLE_VALUE) return {GetLastError(), {}};
  // The 0xEE filling makes bytes the device did not write visible: a zero counter passes only if
  // its zeros were really written.
  Answer answer = Control(device, IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, 4, std::vector<BYTE>(capacity, 0xEE));
  CloseHandle(device);
  return answer;
}

// Copies instead of casting, so the offset needs no alignment. There is no bounds check: at least
// four bytes must follow the offset, which is why some tests assert the size first. The bytes {5,
// 0, 0, 0} read as 5.
DWORD Word(const std::vector<BYTE>& bytes, std::size_t at = 0) {
  DWORD value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// Keeps embedded NULs because it goes by the string's length. Callers append '\0' to a std::string
// for that reason, as a NUL inside a plain literal would end the text.
std::vector<BYTE> Bytes(const std::string& text) {
  return std::vector<BYTE>(text.begin(), text.end());
}

TEST(NdisSample, AnswersFollowTheDescriptionAndTheLink) {
  winhost::testing::TempHostRoot root;
  EXPECT_EQ(Word(Query(kPort11, OID_GEN_MEDIA_IN_USE, 8).bytes), NdisMedium802_3);
  EXPECT_EQ(Query(kPort11, OID_GEN_VENDOR_DESCRIPTION, 128).bytes,
            Bytes(std::string("Dual Port 10GbE SFP+ Server Adapter") + '\0'));
  const Answer speed = Query(kPort11, OID_GEN_LINK_SPEED, 8);
  // An assertion, since Word would read past the end of a shorter answer.
  ASSERT_EQ(speed.bytes.size(), 4u) << "a 4-byte answer in an 8-byte buffer";
  EXPECT_EQ(Word(speed.bytes), 100000000u) << "10 Gbit/s in units of 100 bit/s";
  EXPECT_EQ(Query(kPort11, OID_802_3_CURRENT_ADDRESS, 12).bytes,
            (std::vector<BYTE>{0x3C, 0xA8, 0x2A, 0x4E, 0x10, 0xB0}));
  // The two OIDs number the same state differently: connected is 0 here and 1 in the link state,
  // disconnected is 1 here and 2 there. The constants can't be exchanged.
  EXPECT_EQ(Word(Query(kPort11, OID_GEN_MEDIA_CONNECT_STATUS, 8).bytes), NdisMediaStateConnected);
  EXPECT_EQ(Word(Query(kPort11, OID_GEN_MEDIA_DUPLEX_STATE, 4).bytes), MediaDuplexStateFull);
  const Answer state = Query(kPort11, OID_GEN_LINK_STATE, 40);
  ASSERT_EQ(state.bytes.size(), 40u);
  EXPECT_EQ(Word(state.bytes, ndis_link_state::kConnectState), MediaConnectStateConnected);
  EXPECT_EQ(Word(state.bytes, ndis_link_state::kDuplexState), MediaDuplexStateFull);

  // Statistics: 64 bits into 8 bytes, the low 32 bits into 4.
  const Answer sent = Query(kPort11, OID_GEN_XMIT_OK, 8);
  ASSERT_EQ(sent.bytes.size(), 8u);
  // Compares the low half only; the upper four bytes of the 64-bit counter are not looked at.
  EXPECT_EQ(Word(sent.bytes), 18234411u);
  EXPECT_EQ(Query(kPort11, OID_GEN_RCV_CRC_ERROR, 4).bytes, (std::vector<BYTE>{5, 0, 0, 0}));
  EXPECT_EQ(Query(kPort11, OID_802_3_XMIT_ONE_COLLISION, 4).bytes, (std::vector<BYTE>{0, 0, 0, 0}));

  EXPECT_EQ(Query(kPort11, 0x12345678, 64).status, ERROR_NOT_SUPPORTED);
  // The description takes 36 bytes with its NUL, so four can't hold it, and it is refused rather
  // than cut short.
  EXPECT_EQ(Query(kPort11, OID_GEN_VENDOR_DESCRIPTION, 4).status, ERROR_INSUFFICIENT_BUFFER);
  // The buffer has the full record size (56 + 8 * 276 = 2264), so the refusal can't come from its
  // length.
  EXPECT_EQ(Query(kPort11, ndis::kOidNtidMembers, 2264).status, ERROR_NOT_SUPPORTED) << "not a team's";

  // The cable comes out: disconnected, duplex and speed unknown in the link state.
  ASSERT_EQ(winhost::SetInterfaceLinkState(11, true, false), NO_ERROR);
  // Each query opens the device anew, and the change is seen without anything being reloaded by
  // the test.
  EXPECT_EQ(Word(Query(kPort11, OID_GEN_MEDIA_CONNECT_STATUS, 8).bytes), NdisMediaStateDisconnected);
  const Answer down = Query(kPort11, OID_GEN_LINK_STATE, 40);
  EXPECT_EQ(Word(down.bytes, ndis_link_state::kConnectState), MediaConnectStateDisconnected);
  EXPECT_EQ(Word(down.bytes, ndis_link_state::kDuplexState), MediaDuplexStateUnknown);

  // The team's interfaces answer as the host's own teaming does; the loopback has no miniport.
  EXPECT_EQ(Query(ndis::MiniportDeviceName(19), OID_GEN_VENDOR_DESCRIPTION, 128).bytes,
            Bytes(std::string("Microsoft") + '\0'));
  EXPECT_EQ(ndis::MiniportDeviceName(1), u"");
  // The empty name only shows that the lookup finds nothing; this tries the open itself, with the
  // GUID spelled out.
  EXPECT_EQ(Query(u"\\\\.\\{5C2A1E70-8B3D-4F0E-9A61-0D3C7B2E4F11}", OID_GEN_MEDIA_IN_USE, 8).status,
            ERROR_FILE_NOT_FOUND);
}

TEST(NdisSample, OpensAndControlsAreCounted) {
  winhost::testing::TempHostRoot root;
  // The counts belong to the process, so opens made by tests that ran earlier would otherwise be
  // included.
  ndis::ResetCounts();
  HANDLE device = Open(kPort11);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  const DWORD oid = OID_GEN_MEDIA_IN_USE;
  for (int n = 0; n < 3; ++n)
    Control(device, IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, 4, std::vector<BYTE>(4));
  EXPECT_EQ(Control(device, 0x00220000, &oid, 4, std::vector<BYTE>(4)).status, ERROR_INVALID_FUNCTION);
  // Two bytes of input can't hold a 4-byte OID.
  EXPECT_EQ(Control(device, IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, 2, std::vector<BYTE>(4)).status,
            ERROR_INVALID_PARAMETER);
  CloseHandle(device);
  EXPECT_EQ(ndis::CurrentCounts().opens, 1u);
  // Three answered queries and two refused ones: a control counts even when it fails.
  EXPECT_EQ(ndis::CurrentCounts().controls, 5u);
}

TEST(NdisSample, ARemovedInterfacesDevicesDoNotOpen) {
  winhost::testing::TempHostRoot root;
  // Opened before the removal on purpose. The handle outlives the interface, and its controls then
  // fail with a different code from that of a new open.
  HANDLE before = Open(kPort11);
  ASSERT_NE(before, INVALID_HANDLE_VALUE);
  ASSERT_EQ(winhost::SetInterfacePresent(11, false), NO_ERROR);
  EXPECT_EQ(Query(kPort11, OID_GEN_MEDIA_IN_USE, 8).status, ERROR_FILE_NOT_FOUND);
  // The private device goes away together with the miniport. A failed open leaves no handle to
  // close.
  EXPECT_EQ(Open(u"\\\\.\\XPRV_8E41D2A3_0"), INVALID_HANDLE_VALUE);
  const DWORD oid = OID_GEN_MEDIA_IN_USE;
  EXPECT_EQ(Control(before, IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, 4, std::vector<BYTE>(4)).status,
            ERROR_DEV_NOT_EXIST);
  CloseHandle(before);
  // Putting the interface back makes the same name open again, so removal is not final.
  ASSERT_EQ(winhost::SetInterfacePresent(11, true), NO_ERROR);
  EXPECT_EQ(Query(kPort11, OID_GEN_MEDIA_IN_USE, 8).status, NO_ERROR);
}

TEST(NdisSample, ThePrivateDeviceAnswersTheRequestBlock) {
  winhost::testing::TempHostRoot root;
  const Answer name = Query(kPort11, ndis::kOidPrivateDeviceName, 252);
  ASSERT_EQ(name.status, NO_ERROR);
  // The answer is a narrow text with its NUL and without the "\\.\" prefix, which whoever opens
  // the device has to add.
  EXPECT_EQ(name.bytes, Bytes(std::string("XPRV_8E41D2A3_0") + '\0'));
  EXPECT_EQ(Query(ndis::MiniportDeviceName(13), ndis::kOidPrivateDeviceName, 252).status,
            ERROR_NOT_SUPPORTED);

  HANDLE device = Open(u"\\\\.\\xprv_8e41d2a3_0");
  ASSERT_NE(device, INVALID_HANDLE_VALUE) << "device names compare without case";
  // Sends one block as both input and output: the OID at 0, the rest zero, and room for the answer
  // after the 12-byte header. Asking for 8 bytes therefore passes 20, and 20 come back.
  auto ask = [&](DWORD oid, DWORD size) {
    std::vector<BYTE> block(ndis::kPrivateHeaderSize + size, 0);
    std::memcpy(block.data(), &oid, 4);
    return Control(device, ndis::kIoctlPrivateQuery, block.data(), static_cast<DWORD>(block.size()), block);
  };
  const Answer duplex = ask(0xFF0201EA, 8);
  ASSERT_EQ(duplex.status, NO_ERROR);
  ASSERT_EQ(duplex.bytes.size(), 20u);
  EXPECT_EQ(Word(duplex.bytes, 4), 0u) << "answered";
  EXPECT_EQ(Word(duplex.bytes, 12), 2u);
  EXPECT_EQ(Word(duplex.bytes, 16), 0u);
  // The refusal is read from the status word inside the block, not from the control's own error,
  // so a caller that checks only DeviceIoControl would miss it.
  EXPECT_EQ(Word(ask(0xFF0201D4, 72).bytes, 4), ndis::kPrivateStatusNotSupported);
  // Two bytes of room are too few for this OID's answer, and that too is told in the block.
  EXPECT_EQ(Word(ask(0xFF0201EA, 2).bytes, 4), ndis::kPrivateStatusBufferTooSmall);
  const DWORD oid = 0xFF0201EA;
  // The private device takes its own control only; the miniport's is refused as an unknown
  // function.
  EXPECT_EQ(Control(device, IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, 4, std::vector<BYTE>(8)).status,
            ERROR_INVALID_FUNCTION);
  CloseHandle(device);
}

TEST(NdisSample, FailuresOnCommandReachEveryProcess) {
  winhost::testing::TempHostRoot root;
  // Set in this process first, then healed by another one, which shows that the failure is kept
  // outside the process's memory.
  ASSERT_EQ(ndis::SetOidFailure(11, OID_GEN_LINK_SPEED, ERROR_GEN_FAILURE), NO_ERROR);
  EXPECT_EQ(Query(kPort11, OID_GEN_LINK_SPEED, 8).status, ERROR_GEN_FAILURE);
  EXPECT_EQ(Query(kPort11, OID_GEN_MEDIA_IN_USE, 8).status, NO_ERROR) << "only that OID";
  const std::string winhost_tool = winhost::testing::BinaryPath("winhost");
  // 0x00010107 is OID_GEN_LINK_SPEED, the OID made to fail above.
  ASSERT_EQ(std::system((winhost_tool + " net oid 11 0x00010107 heal").c_str()), 0);
  EXPECT_EQ(Query(kPort11, OID_GEN_LINK_SPEED, 8).status, NO_ERROR);
  // Code 50 is ERROR_NOT_SUPPORTED. It hides a name that the sample does have, so the adapter
  // looks like one without a private device.
  ASSERT_EQ(std::system((winhost_tool + " net oid 11 0xFF0201A9 fail 50 >/dev/null").c_str()), 0);
  EXPECT_EQ(Query(kPort11, ndis::kOidPrivateDeviceName, 252).status, ERROR_NOT_SUPPORTED);
  EXPECT_EQ(ndis::SetOidFailure(1, OID_GEN_LINK_SPEED, 31), ERROR_NOT_FOUND)
      << "the loopback has no miniport";
}

// A description of its own: an intermediate driver's team of nine members over one VLAN interface.
class NdisTeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path dir = std::filesystem::path(root_.path()) / "machine";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "machine.json") << "{}";
    nlohmann::json interfaces = nlohmann::json::array();
    nlohmann::json members = nlohmann::json::array();
    for (int n = 0; n < 9; ++n) {
      char guid[64];
      // The number is printed in decimal: member 0 ends in 21 and member 8 in 29, the same digits
      // as its index. The expected names in the test rely on this.
      std::snprintf(guid, sizeof guid, "{00000000-0000-0000-0000-0000000000%02d}", 21 + n);
      // An "ndis" object, even an empty one, is what gives a member its miniport.
      interfaces.push_back({{"index", 21 + n},
                            {"mac", "02:00:00:00:00:01"},
                            {"adapter_name", guid},
                            {"ndis", nlohmann::json::object()}});
      members.push_back(21 + n);
    }
    interfaces.push_back({{"index", 40},
                          {"description", "Team of nine"},
                          {"mac", "02:00:00:00:00:01"},
                          {"adapter_name", "{00000000-0000-0000-0000-000000000040}"},
                          {"ndis", {{"oids", {{"0xFF023321", "0102030405060708090A0B0C0D0E0F10"}}}}}});
    // Interface 22 is the second member, so position 1 is the standby one in both the record and
    // the role query. The VLAN id belongs to the team's interface 40.
    nlohmann::json network = {{"interfaces", interfaces},
                              {"teams",
                               {{{"name", "Nine"},
                                 {"kind", "ntid"},
                                 {"members", members},
                                 {"standby", {22}},
                                 {"nics", {{{"interface", 40}, {"vlan", 7}}}}}}}};
    std::ofstream(dir / "network.json") << network.dump();
    // Must come before the test's first query. The environment keeps its own copy of the path, so
    // the local variable may go out of scope.
    setenv("WINHOST_MACHINE", dir.c_str(), 1);
  }
  // The variable would otherwise outlast the test and point later ones at a directory that is
  // gone.
  void TearDown() override { unsetenv("WINHOST_MACHINE"); }

  // As a member it exists before SetUp writes below it, and is destroyed only after TearDown.
  winhost::testing::TempHostRoot root_;
  const std::u16string team_ = u"\\\\.\\{00000000-0000-0000-0000-000000000040}";
};

TEST_F(NdisTeamTest, MemberRecordRolesAndVlan) {
  EXPECT_EQ(Query(team_, OID_GEN_VENDOR_DESCRIPTION, 128).bytes,
            Bytes(std::string("Network Teaming Intermediate Driver (NTID)") + '\0'));
  const Answer record = Query(team_, ndis::kOidNtidMembers, ndis::kNtidRecordSize);
  ASSERT_EQ(record.bytes.size(), ndis::kNtidRecordSize);
  // The count can exceed the entries present: the eighth ends at 56 + 8 * 276 = 2264, the record's
  // end, so the ninth member is counted but not listed. A reader must not walk the entries by the
  // count alone.
  EXPECT_EQ(Word(record.bytes, ndis::kNtidCountOffset), 9u) << "the count is the team's; eight entries fit";
  // Puts the UTF-16 text together from its bytes, low byte first, up to a zero character. It
  // relies on the name ending with a NUL inside the record.
  auto entry_name = [&](int i) {
    const BYTE* at = record.bytes.data() + ndis::kNtidEntriesOffset + i * ndis::kNtidEntrySize;
    std::u16string name;
    for (int c = 0; at[2 * c] != 0 || at[2 * c + 1] != 0; ++c)
      name.push_back(static_cast<char16_t>(at[2 * c] | at[2 * c + 1] << 8));
    return winhost::WideToUtf8(name);
  };
  EXPECT_EQ(entry_name(0), "\\\\.\\{00000000-0000-0000-0000-000000000021}");
  EXPECT_EQ(entry_name(7), "\\\\.\\{00000000-0000-0000-0000-000000000028}");
  EXPECT_EQ(record.bytes[ndis::kNtidEntriesOffset + ndis::kNtidActiveOffset], 1);
  // The second entry's flag is at 56 + 276 + 256 = 588.
  EXPECT_EQ(record.bytes[ndis::kNtidEntriesOffset + ndis::kNtidEntrySize + ndis::kNtidActiveOffset], 0)
      << "the standby member";

  HANDLE device = Open(team_);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  const DWORD role = ndis::kOidNtidMemberRole;
  // The position goes in through the output buffer, while the input carries the OID. Query can't
  // be used here, as it fills that buffer with 0xEE.
  auto role_of = [&](DWORD position) {
    std::vector<BYTE> buffer(8, 0);
    std::memcpy(buffer.data(), &position, 4);
    return Control(device, IOCTL_NDIS_QUERY_GLOBAL_STATS, &role, 4, buffer);
  };
  EXPECT_EQ(Word(role_of(0).bytes, 4), 0u);
  EXPECT_EQ(Word(role_of(1).bytes, 4), 1u);
  // Nine members have positions 0 to 8, so 9 is the first one outside.
  EXPECT_EQ(role_of(9).status, ERROR_INVALID_PARAMETER);
  // The handle was opened before this change, yet its next answer follows it.
  ASSERT_EQ(winhost::net::SetTeamMemberRole("Nine", 22, false), NO_ERROR);
  EXPECT_EQ(Word(role_of(1).bytes, 4), 0u) << "the role changed for the host";
  CloseHandle(device);

  EXPECT_EQ(Word(Query(team_, ndis::kOidNtidVlanId, 4).bytes), 7u);
  // The text has 32 hexadecimal digits, so the 16-byte buffer is filled exactly.
  EXPECT_EQ(Query(team_, 0xFF023321, 16).bytes.size(), 16u) << "further answers from the description";
  EXPECT_EQ(Query(u"\\\\.\\{00000000-0000-0000-0000-000000000021}", ndis::kOidNtidMembers, 2264).status,
            ERROR_NOT_SUPPORTED)
      << "a member is no team";
}

// Each case breaks one rule: an unknown member, an OID that is not hexadecimal, an odd number of
// digits, an unknown counter, and private answers without a device to give them.
TEST(NdisDescription, ABadEntryEndsTheProcessWith78) {
  const struct {
    const char* ndis;
    const char* expected;
  } cases[] = {
      {R"({"colour": 1})", "network.interfaces\\[0\\].ndis.colour: is not a known member"},
      {R"({"oids": {"0xZZ": "00"}})", "is not an OID"},
      {R"({"oids": {"0x1": "0"}})", "pairs of digits"},
      {R"({"counters": {"xmit_bad": 1}})", "is not a known counter"},
      {R"({"private_oids": {"0x1": "00"}})", "need a private_device"},
  };
  for (const auto& c : cases) {
    winhost::testing::TempHostRoot root;
    const std::filesystem::path dir = std::filesystem::path(root.path()) / "machine";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "machine.json") << "{}";
    std::ofstream(dir / "network.json") << R"({"interfaces": [{"index": 5, "adapter_name": )"
                                           R"("{00000000-0000-0000-0000-000000000005}", "ndis": )"
                                        << c.ndis << "}]}";
    setenv("WINHOST_MACHINE", dir.c_str(), 1);
    // The exit happens in a child process, so the loop can go on to the next case. The expected
    // text is a regular expression matched against the error output, hence the escaped brackets in
    // the first case.
    EXPECT_EXIT(ndis::MiniportDeviceName(5), ::testing::ExitedWithCode(winhost::kMachineErrorExitCode),
                c.expected);
    unsetenv("WINHOST_MACHINE");
  }
}

}  // namespace
