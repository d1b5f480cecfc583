// The storage-system records of the MIB store: the storage-box table tornel.8.2.1.1, one 712-byte
// REG_BINARY value per box ("Box%.3X") under "TornelStorage\StorageSystem\Box". The bridge service
// writes them from the processor's table; the storage agent serves them. The service's SAS discovery
// writes the same layout for the enclosures behind its adapters into the volatile key
// "SYSTEM\QVTLRStorage\StorageSystem\Box". Packed, little-endian; bytes not named here are zero. A
// text field of N bytes holds at most N - 1 characters and a NUL.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

// One row of the box table (index: column 1, then column 2).
namespace box_record {

inline constexpr WCHAR kSubKey[] = u"TornelStorage\\StorageSystem\\Box";
inline constexpr char kPrefix[] = "Box";
constexpr std::size_t kIndex2 = 1;   // u8, column 2: the second index part
constexpr std::size_t kColumn3 = 2;  // u8
constexpr std::size_t kText4 = 3;    // text, column 4
constexpr std::size_t kText4Size = 17;
constexpr std::size_t kText5 = 20;  // text, column 5
constexpr std::size_t kText5Size = 8;
constexpr std::size_t kText6 = 28;  // text, column 6
constexpr std::size_t kText6Size = 9;
// Columns 7 to 16: one u8 each, column c at 30 + c (37 to 46).
constexpr std::size_t kBytes7To16 = 37;
constexpr std::size_t ByteColumnOffset(unsigned column) {
  return kBytes7To16 + (static_cast<std::size_t>(column) - 7);
}
constexpr std::size_t kText17 = 47;  // text, column 17
constexpr std::size_t kText17Size = 24;
constexpr std::size_t kIndex1 = 76;  // u32, column 1: the first index part
constexpr std::size_t kText18 = 80;  // text, column 18
constexpr std::size_t kText18Size = 128;
constexpr std::size_t kColumn19 = 209;  // u8
constexpr std::size_t kColumn20 = 211;  // u8
constexpr std::size_t kText21 = 212;    // text, column 21
constexpr std::size_t kText21Size = 4;
constexpr std::size_t kColumn22 = 216;  // u8
constexpr std::size_t kColumn28 = 220;  // u8
constexpr std::size_t kColumn29 = 221;  // u8
constexpr std::size_t kText23 = 224;    // text, column 23
constexpr std::size_t kText23Size = 64;
constexpr std::size_t kText24 = 288;  // text, column 24
constexpr std::size_t kText24Size = 17;
constexpr std::size_t kText25 = 305;  // text, column 25
constexpr std::size_t kText25Size = 17;
constexpr std::size_t kText26 = 322;  // text, column 26
constexpr std::size_t kText26Size = 64;
constexpr std::size_t kText27 = 386;  // text, column 27
constexpr std::size_t kText27Size = 64;
constexpr std::size_t kSize = 712;

static_assert(kText4 + kText4Size == kText5 && kText5 + kText5Size == kText6);
static_assert(kText6 + kText6Size == kBytes7To16 && ByteColumnOffset(16) + 1 == kText17);
static_assert(kText21 + kText21Size == kColumn22 && kText23 + kText23Size == kText24);
static_assert(kText24 + kText24Size == kText25 && kText25 + kText25Size == kText26);
static_assert(kText26 + kText26Size == kText27 && kText27 + kText27Size + 262 == kSize);

// The SAS discovery's names of the same bytes (the reader's fields above are as wide or wider).
inline constexpr char kVolatileSubKey[] = "QVTLRStorage\\StorageSystem\\Box";
constexpr std::size_t kBoxNumber = 1;  // u8: within the adapter, from 1
constexpr std::size_t kOne2 = 2;       // u8: 1
constexpr std::size_t kProduct = 3;    // text
constexpr std::size_t kProductSize = 17;
constexpr std::size_t kRevision = 20;  // text
constexpr std::size_t kRevisionSize = 5;
constexpr std::size_t kVendor = 28;  // text
constexpr std::size_t kVendorSize = 9;
constexpr std::size_t kFanStatus = 37;          // u8: 1 other, 2 ok, 3 failed, 4 none, 5 degraded
constexpr std::size_t kCondition = 38;          // u8
constexpr std::size_t kTemperatureStatus = 39;  // u8: 1 other, 2 ok, 3 degraded, 4 failed, 5 none
constexpr std::size_t kPowerStatus = 41;        // u8: 1 other, 2 ok, 3 degraded, 4 failed, 5 none
constexpr std::size_t kBayCount = 43;           // u8: 255 for the array models
constexpr std::size_t kSerial = 47;             // text
constexpr std::size_t kSerialSize = 24;
constexpr std::size_t kFanCondition = 72;          // u8
constexpr std::size_t kTemperatureCondition = 74;  // u8
constexpr std::size_t kController = 76;            // u32
constexpr std::size_t kAdapterLocation = 80;       // text
constexpr std::size_t kAdapterLocationSize = 128;
constexpr std::size_t kPowerCondition = 208;  // u8
constexpr std::size_t kIdentityKind = 211;    // u8: 3
constexpr std::size_t kPortName = 212;        // text: "1I", "2E", "??"
constexpr std::size_t kPortNameSize = 4;
constexpr std::size_t kBoxOnPort = 216;   // u8
constexpr std::size_t kBoxClass = 220;    // u8: 2; 3 array model or second family; 4 seen missing once
constexpr std::size_t kArrayModel = 221;  // u8: 2; 3 for the array models
constexpr std::size_t kLocation = 224;    // text "%s Box %u"
constexpr std::size_t kLocationSize = 64;
constexpr std::size_t kDiscoveryId = 288;  // text: hex digits
constexpr std::size_t kDiscoveryIdSize = 17;
constexpr std::size_t kSasAddress = 305;  // text: hex digits
constexpr std::size_t kSasAddressSize = 17;
constexpr std::size_t kManagement1 = 322;  // text
constexpr std::size_t kManagement1Size = 64;
constexpr std::size_t kManagement2 = 386;  // text
constexpr std::size_t kManagement2Size = 64;
constexpr std::size_t kBaysReported = 450;  // u8
constexpr std::size_t kBayStatus = 451;     // u8 per bay: element j (0 the overall one) at 451 + j
constexpr std::size_t kBayStatusRoom = kSize - kBayStatus;

static_assert(kBoxNumber == kIndex2 && kOne2 == kColumn3 && kProduct == kText4 && kRevision == kText5);
static_assert(kVendor == kText6 && kFanStatus == ByteColumnOffset(7) && kBayCount == ByteColumnOffset(13));
static_assert(kSerial == kText17 && kController == kIndex1 && kAdapterLocation == kText18);
static_assert(kAdapterLocation + kAdapterLocationSize == kPowerCondition && kPortName == kText21);
static_assert(kBoxOnPort == kColumn22 && kBoxClass == kColumn28 && kArrayModel == kColumn29 &&
              kLocation == kText23);
static_assert(kDiscoveryId == kText24 && kSasAddress == kText25 && kManagement1 == kText26 &&
              kManagement2 == kText27);
static_assert(kManagement2 + kManagement2Size == kBaysReported && kBayStatusRoom == 261);

}  // namespace box_record
