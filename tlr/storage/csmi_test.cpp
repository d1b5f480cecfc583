/*
 * Runs the CSMI senders against a fake port device and checks both what reached the driver and
 * what came back to the caller. Each test sets up a FakeControlDevice whose callback plays the
 * driver: it may edit the buffer, and it returns a status and a byte count. The fake has to exist
 * before Open, since a port without one cannot be opened. After a call, last_input shows the
 * request as sent, and the wrapper's result shows how the reply was read.
 */
#include "tlr/storage/csmi.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/record_bytes.h"
#include "platform/base/errors.h"
#include "platform/devio/devio.h"
#include "platform/testing/host_root.h"
#include "tlr/storage/testing/fake_control_device.h"

namespace {

using storage_testing::ControlReply;
using storage_testing::FakeControlDevice;
using Bytes = std::vector<BYTE>;

// Returns all eight bytes, the trailing NUL included, which is why the expected strings are built
// with an explicit length of 8.
std::string Signature(const Bytes& buffer) {
  return std::string(reinterpret_cast<const char*>(&buffer[csmi::kSignature]), csmi::kSignatureSize);
}

class CsmiTest : public ::testing::Test {
 protected:
  // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. The
  // handle is recorded even if the open failed, so TearDown skips INVALID_HANDLE_VALUE.
  HANDLE Open(DWORD port) {
    HANDLE handle = nullptr;
    EXPECT_EQ(CsmiOpenPort(port, &handle), 0);
    handles_.push_back(handle);
    return handle;
  }
  void TearDown() override {
    for (HANDLE handle : handles_)
      if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  winhost::testing::TempHostWithEmptyMachine root_;
  std::vector<HANDLE> handles_;
};

// Every code's signature, and the header the driver sees.
TEST_F(CsmiTest, SignatureByCode) {
  struct Case {
    DWORD code;
    std::string signature;
  };
  // The codes sit on the edges of the ranges and just outside them: 4 and 5, 9 and 10, 15 and 16,
  // 36 and 37, 60 and 61. An off-by-one in any of these bounds changes a signature.
  const Case cases[] = {
      {1, std::string("CSMIALL\0", 8)},
      {4, std::string("CSMIALL\0", 8)},
      {10, std::string("CSMIARY\0", 8)},
      {15, std::string("CSMIARY\0", 8)},
      {20, std::string("CSMISAS\0", 8)},
      {36, std::string("CSMISAS\0", 8)},
      {60, std::string("CSMIPHY\0", 8)},
      {61, "CALLER!!"},
      {5, "CALLER!!"},
      {37, "CALLER!!"},
      {9, "CALLER!!"},
      {16, "CALLER!!"},
  };
  // The fake hands the buffer back unchanged and claims all of it as returned.
  FakeControlDevice port("Scsi3:", [](DWORD, Bytes& buffer) {
    return ControlReply{ERROR_SUCCESS, static_cast<DWORD>(buffer.size())};
  });
  HANDLE device = Open(3);
  for (const Case& c : cases) {
    // CsmiIoctl does not clear the return code itself, so the zeros here are what makes the echoed
    // reply read as success.
    Bytes buffer(64, 0);
    // A recognisable signature shows whether the sender replaced the field or kept the caller's
    // bytes.
    std::memcpy(&buffer[csmi::kSignature], "CALLER!!", 8);
    DWORD returned = 0;
    EXPECT_EQ(CsmiIoctl(device, c.code, buffer.data(), 64, &returned), 0) << c.code;
    EXPECT_EQ(port.last_code(), csmi::kIoctlScsiMiniport);
    EXPECT_EQ(Signature(port.last_input()), c.signature) << c.code;
    EXPECT_EQ(records::GetU32(&port.last_input()[csmi::kHeaderLength]), 28u);
    EXPECT_EQ(records::GetU32(&port.last_input()[csmi::kControlCode]), c.code);
    EXPECT_EQ(returned, 64u);
  }
}

// The wrappers' sizes, time-out, return code and data length.
TEST_F(CsmiTest, WrapperSizes) {
  struct Case {
    const char* name;
    DWORD code;
    std::size_t size;
    // Fits the wrappers with a fixed size; the two that take a size from the caller are called in
    // a loop of their own below.
    LONG (*call)(HANDLE, void*);
  };
  const Case cases[] = {
      {"config", 2, 208, CsmiGetControllerConfig},
      {"status", 3, 64, CsmiGetControllerStatus},
      {"raid info", 10, 128, CsmiGetRaidInfo},
      {"phy info", 20, 2080, CsmiGetPhyInfo},
      {"smp", 23, 2092, CsmiSmpPassthru},
      {"scsi address", 27, 48, CsmiGetScsiAddress},
      {"connectors", 30, 1180, CsmiGetConnectorInfo},
      {"slot state", 32, 64, CsmiSlotState},
      {"slot detail", 34, 548, CsmiSlotDetail},
  };
  FakeControlDevice port("Scsi0:", [](DWORD, Bytes& buffer) {
    return ControlReply{ERROR_SUCCESS, static_cast<DWORD>(buffer.size())};
  });
  HANDLE device = Open(0);
  for (const Case& c : cases) {
    Bytes buffer(c.size, 0);
    // A leftover return code: if the wrapper did not zero it, the echoing fake would send 77 back
    // and the call would give -1.
    records::PutU32(&buffer[csmi::kReturnCode], 77);
    EXPECT_EQ(c.call(device, buffer.data()), 0) << c.name;
    const Bytes& sent = port.last_input();
    ASSERT_EQ(sent.size(), c.size) << c.name;
    EXPECT_EQ(records::GetU32(&sent[csmi::kTimeout]), 60u) << c.name;
    EXPECT_EQ(records::GetU32(&sent[csmi::kReturnCode]), 0u) << c.name;
    // For the 208-byte configuration buffer, for instance, the data length must be 180.
    EXPECT_EQ(records::GetU32(&sent[csmi::kDataLength]), c.size - 28) << c.name;
    EXPECT_EQ(records::GetU32(&sent[csmi::kControlCode]), c.code) << c.name;
  }
  // These take the size as an argument, and the data length follows it: 336 - 28 = 308.
  for (auto call : {CsmiGetRaidConfig, CsmiGetLocation}) {
    Bytes buffer(336, 0);
    EXPECT_EQ(call(device, buffer.data(), 336), 0);
    EXPECT_EQ(port.last_input().size(), 336u);
    EXPECT_EQ(records::GetU32(&port.last_input()[csmi::kDataLength]), 308u);
  }
}

TEST_F(CsmiTest, Results) {
  DWORD status = ERROR_SUCCESS;
  DWORD return_code = 0;
  // Both variables are captured by reference, so the test changes the driver's behaviour between
  // calls without replacing the fake.
  FakeControlDevice port("Scsi1:", [&](DWORD, Bytes& buffer) {
    records::PutU32(&buffer[csmi::kReturnCode], return_code);
    return ControlReply{status, static_cast<DWORD>(buffer.size())};
  });
  HANDLE device = Open(1);
  Bytes buffer(csmi::kControllerStatusSize, 0);
  EXPECT_EQ(CsmiGetControllerStatus(device, buffer.data()), 0);
  return_code = 3;
  EXPECT_EQ(CsmiGetControllerStatus(device, buffer.data()), -1);
  // The return code is still 3 here, so this also shows that a failed device control is reported
  // by its Win32 error, ahead of the CSMI code.
  status = ERROR_NOT_SUPPORTED;
  EXPECT_EQ(CsmiGetControllerStatus(device, buffer.data()), static_cast<LONG>(ERROR_NOT_SUPPORTED));
  // A buffer shorter than the header is never sent.
  const int controls = port.controls();
  // One byte less than the 28-byte header.
  EXPECT_EQ(CsmiIoctl(device, 2, buffer.data(), 27, nullptr), static_cast<LONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CsmiGetRaidConfig(device, nullptr, 200), static_cast<LONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(port.controls(), controls);
}

// SSP and STP: size from the data length, -2 rules, the returned data count.
TEST_F(CsmiTest, Passthru) {
  // One exchange: the status bytes the driver puts in the reply, the reply's length relative to
  // the fixed part, and the expected result and count.
  struct Case {
    const char* name;
    bool ssp;
    BYTE connection;
    BYTE scsi_status;
    DWORD reply_bytes;  // beyond the fixed part; -1: shorter than it
    LONG result;
    DWORD count;  // 0xFFFFFFFF: untouched
  };
  const Case cases[] = {
      {"ssp good", true, 0, 0, 36, 0, 36},
      {"ssp check condition", true, 0, 2, 36, -2, 0xFFFFFFFF},
      {"ssp no connection", true, 1, 0, 36, -2, 0xFFFFFFFF},
      {"ssp short reply", true, 0, 0, static_cast<DWORD>(-100), 0, 0},
      {"stp good", false, 0, 0, 512, 0, 512},
      {"stp short reply", false, 0, 0, static_cast<DWORD>(-10), 0, 0},
  };
  // The callback reads the running case through this pointer, so it must be set before each call.
  const Case* current = nullptr;
  FakeControlDevice port("Scsi2:", [&](DWORD, Bytes& buffer) {
    const std::size_t overhead = current->ssp ? csmi::kSspPassthruOverhead : csmi::kStpPassthruOverhead;
    if (current->ssp) {
      buffer[csmi::ssp::kConnectionStatus] = current->connection;
      buffer[csmi::ssp::kScsiStatus] = current->scsi_status;
    }
    // The cast back to LONG restores a negative length: for SSP, -100 gives 372 - 100 = 272
    // returned bytes, less than the fixed part, so the expected count is 0.
    return ControlReply{ERROR_SUCCESS,
                        static_cast<DWORD>(overhead + static_cast<LONG>(current->reply_bytes))};
  });
  HANDLE device = Open(2);
  for (const Case& c : cases) {
    current = &c;
    const DWORD data_length = c.ssp ? 36 : 512;
    const std::size_t overhead = c.ssp ? csmi::kSspPassthruOverhead : csmi::kStpPassthruOverhead;
    // Exactly the size the wrapper works out for itself: 36 + 372 = 408 for SSP and 512 + 168 =
    // 680 for STP.
    Bytes buffer(data_length + overhead, 0);
    records::PutU32(&buffer[c.ssp ? csmi::ssp::kDataLength : csmi::stp::kDataLength], data_length);
    // A value no case returns as a count, so a failing call that wrote to it would be noticed.
    DWORD count = 0xFFFFFFFF;
    const LONG result = c.ssp ? CsmiSspPassthru(device, &count, buffer.data())
                              : CsmiStpPassthru(device, &count, buffer.data());
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(port.last_input().size(), buffer.size()) << c.name;
    EXPECT_EQ(records::GetU32(&port.last_input()[csmi::kControlCode]), c.ssp ? 24u : 25u) << c.name;
  }
}

// A reply that claims more than the buffer: the count stays within the data length.
TEST_F(CsmiTest, PassthruCountNeverAboveDataLength) {
  FakeControlDevice port("Scsi4:", [](DWORD, Bytes& buffer) {
    return ControlReply{ERROR_SUCCESS, static_cast<DWORD>(buffer.size())};
  });
  HANDLE device = Open(4);
  Bytes buffer(csmi::kSspPassthruOverhead + 8, 0);  // 4 spare bytes after the data start
  records::PutU32(&buffer[csmi::ssp::kDataLength], 8);
  DWORD count = 0;
  EXPECT_EQ(CsmiSspPassthru(device, &count, buffer.data()), 0);
  // 380 returned bytes less the 372 fixed ones leave 8, just the data length.
  EXPECT_EQ(count, 8u);
  // A data length that would overflow the size is refused.
  records::PutU32(&buffer[csmi::ssp::kDataLength], 0xFFFFFFF0u);
  // Adding the fixed part would go past a LONG, so the call is refused before anything is sent.
  EXPECT_EQ(CsmiSspPassthru(device, &count, buffer.data()), static_cast<LONG>(ERROR_INVALID_PARAMETER));
}

// The two status bytes are set in turn, never together, so each one alone has to be enough for -2.
TEST_F(CsmiTest, SmpFailures) {
  BYTE connection = 0;
  BYTE function_result = 0;
  FakeControlDevice port("Scsi5:", [&](DWORD, Bytes& buffer) {
    buffer[csmi::smp::kConnectionStatus] = connection;
    buffer[csmi::smp::kFunctionResult] = function_result;
    return ControlReply{ERROR_SUCCESS, static_cast<DWORD>(buffer.size())};
  });
  HANDLE device = Open(5);
  Bytes buffer(csmi::kSmpPassthruSize, 0);
  EXPECT_EQ(CsmiSmpPassthru(device, buffer.data()), 0);
  function_result = 0x10;
  EXPECT_EQ(CsmiSmpPassthru(device, buffer.data()), -2);
  function_result = 0;
  connection = 3;
  EXPECT_EQ(CsmiSmpPassthru(device, buffer.data()), -2);
}

TEST_F(CsmiTest, OpenPort) {
  FakeControlDevice port("Scsi12:", [](DWORD, Bytes&) { return ControlReply{}; });
  HANDLE handle = nullptr;
  EXPECT_EQ(CsmiOpenPort(12, &handle), 0);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  // Recorded now, because the next open reuses the variable and would lose the handle.
  handles_.push_back(handle);
  EXPECT_EQ(port.opens(), 1);
  // Port 13 has no fake, so the open fails, and the earlier handle value must be replaced by
  // INVALID_HANDLE_VALUE.
  EXPECT_EQ(CsmiOpenPort(13, &handle), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CsmiOpenPort(12, nullptr), -1);
}

}  // namespace
