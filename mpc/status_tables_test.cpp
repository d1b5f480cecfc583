/*
 * Checks the two status translations against expectation tables that group the inputs by the
 * result they share, and the packet header against a fixed byte pattern. The expectations are
 * written out by hand, so a change to a translation has to be made here as well.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "mpc/kpzci.h"
#include "mpc/mpchdr.h"
#include "mpc/status_tables.h"

namespace {

TEST(StatusTables, DriverStatusToWin32) {
  struct Row {
    DWORD win32;
    std::initializer_list<DWORD> statuses;
  };
  // Each status from 0 to 41 stands in exactly one row. 42, 1000 and 0xFFFFFFFF lie past the table
  // and check that they map as 41 does, to 31.
  const Row rows[] = {
      {0, {0}},
      {2, {1, 2}},
      {8, {3, 7, 8, 9, 10, 14, 15, 16, 17, 18}},
      {31, {4, 19, 22, 23, 26, 27, 28, 29, 30, 32, 33, 35, 37, 40, 41, 42, 1000, 0xFFFFFFFF}},
      {56, {5, 6}},
      {124, {11}},
      {18, {12, 13}},
      {170, {20}},
      {232, {21}},
      {5, {24}},
      {109, {25, 36, 38}},
      {50, {31}},
      {121, {34}},
      {87, {39}},
  };
  for (const auto& row : rows) {
    for (DWORD status : row.statuses)
      EXPECT_EQ(mpc_tables::Win32FromDriverStatus(status), row.win32) << status;
  }
}

TEST(StatusTables, Win32ToDriverStatus) {
  struct Row {
    DWORD status;
    std::initializer_list<DWORD> errors;
  };
  // The KPZCI_FAILURE row holds errors without a case of their own, so it tests the default
  // branch.
  const Row rows[] = {
      {KPZCI_SUCCESS, {0}},
      {KPZCI_DRIVER_NOT_LOADED, {2, 1006}},
      {KPZCI_ACCESS_DENIED, {5}},
      {KPZCI_NO_MEMORY, {8, 1450}},
      {KPZCI_PRIORITY_IN_USE, {18}},
      {KPZCI_ADAPTER_RESET, {21, 109}},
      {KPZCI_RECEIVE_QUEUE_EMPTY, {38, 232}},
      {KPZCI_NOT_IMPLEMENTED, {50}},
      {KPZCI_DESCRIPTOR_SIZE, {56}},
      {KPZCI_INVALID_PARAMETER, {87}},
      {KPZCI_TIMEOUT, {121, 258, 995}},
      {KPZCI_PRIORITY_NOT_SUPPORTED, {124}},
      {KPZCI_SEND_QUEUE_FULL, {170}},
      {KPZCI_MESSAGE_TOO_LARGE, {234}},
      {KPZCI_FAILURE, {1, 3, 6, 13, 122, 997, 1167}},
  };
  for (const auto& row : rows) {
    for (DWORD error : row.errors)
      EXPECT_EQ(mpc_tables::DriverStatusFromWin32(error), row.status) << error;
  }
}

TEST(Mpchdr, PackedLittleEndianAtFixedOffsets) {
  // The two bytes of each word differ, so a swapped order shows: 0x34, 0x12 must load as 0x1234.
  const BYTE bytes[8] = {0x34, 0x12, 0x78, 0x56, 0x94, 0x80, 0x0D, 0x01};
  MPCHDR header = MPCHDR::Load(bytes);
  EXPECT_EQ(header.size, 0x1234);
  EXPECT_EQ(header.sequence, 0x5678);
  EXPECT_EQ(header.command, 0x8094);
  EXPECT_EQ(header.service, 13);
  EXPECT_EQ(header.flags, 1);
  BYTE out[8] = {};
  header.Store(out);
  EXPECT_EQ(0, std::memcmp(out, bytes, sizeof bytes));
  // The high byte held 0x12 before, so reading 0x00 afterwards proves that both bytes are
  // rewritten.
  MpcStoreSize(out, 0x00FF);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0x00);
}

}  // namespace
