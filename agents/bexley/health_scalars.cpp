// The health group's scalars: ten handlers, each over one value of the MIB store that the bridge
// service writes (all but "IRC"), read into a zeroed buffer of its record's size. Each item is one
// field of its record: a byte or a u32 (bits unchanged) as INTEGER, a text up to its NUL or a fixed run
// of bytes as OCTET STRING, or the item's default when the value cannot be read. The writable items
// hand a SET to fernlea as their own command, with no instance.
#include <cstring>
#include <span>

#include "agents/bexley/health.h"
#include "agents/bexley/scalar_values.h"
#include "agents/framework/answers.h"
#include "agents/framework/set_sequence.h"
#include "common/records/health.h"

namespace {

// How an item reads its field.
enum class Field : BYTE {
  // Unsigned, so the answer lies between 0 and 255.
  kByte,
  kByteMinusOne,  // a byte; 255 is answered as -1
  // The 32 bits are taken over as a signed LONG, so a stored 0xFFFFFFFF is answered as -1.
  kWord,
  kText,   // up to the first NUL, at most `width` bytes; empty when the value was not read
  kBytes,  // exactly `width` bytes; `default_value` zero bytes when the value was not read
};

// The meaning of default_value depends on the field kind: a number for the numeric kinds, a count
// of zero bytes for kBytes, and unused for kText. The width matters only to the two string kinds.
// A set_type of 0 makes the item read-only.
struct Item {
  UINT item_id;
  Field field;
  std::size_t offset;
  LONG default_value;
  std::size_t width = 0;
  BYTE set_type = 0;  // ASN_INTEGER or ASN_OCTETSTRING for a writable item
};

// One value of the MIB store and the items it answers. Without defaults, a value that cannot be read
// answers nothing.
struct HealthValue {
  DWORD key_index;
  const WCHAR* name;
  // The number of bytes asked for when the value is read. Item offsets and widths must stay inside
  // it, and it must not exceed kLargestRecord for a value that goes through ReadAndServe.
  DWORD size;
  std::span<const Item> items;
  bool has_defaults = true;
};

constexpr BYTE kInt = ASN_INTEGER;
constexpr BYTE kOctets = ASN_OCTETSTRING;

namespace lce = last_critical_err;
// Items are found by number, so their order here is free. Item 6052 gives its width as its default
// too, so an unread value is answered with a string of full length made of zero bytes, while the
// texts 6008 and 6082 become empty.
constexpr Item kLastCriticalErrItems[] = {
    {6006, Field::kWord, lce::kReaderWord2_1, 1},
    {6007, Field::kWord, lce::kReaderWord2_2, 1},
    {6008, Field::kText, lce::kReaderText2_3, 0, lce::kReaderText2_3Size},
    {6011, Field::kByte, lce::kReaderByte3_1, 1},
    {6012, Field::kByte, lce::kReaderByte3_2, 1},
    {6013, Field::kWord, lce::kReaderWord3_3, 0},
    {6049, Field::kByte, lce::kReaderByte7_1, 1},
    {6052, Field::kBytes, lce::kReaderBytes7_3, lce::kReaderBytes7_3Size, lce::kReaderBytes7_3Size, kOctets},
    {6060, Field::kWord, lce::kReaderWord3_5, 0},
    {6067, Field::kWord, lce::kWord11_1, 1, 0, kInt},
    {6068, Field::kWord, lce::kWord11_2, 1},
    {6079, Field::kByte, lce::kReaderByte13_2, 1},
    {6080, Field::kByte, lce::kReaderByte13_1, 1},
    {6081, Field::kByte, lce::kReaderByte12_1, 1},
    {6082, Field::kText, lce::kReaderText12_2, 0, lce::kReaderText12_2Size, kOctets},
    {6083, Field::kWord, lce::kReaderWord12_3, 1, 0, kInt},
    {6084, Field::kWord, lce::MemoryWordOffset(1), 1},
    {6085, Field::kWord, lce::MemoryWordOffset(2), 0},
    {6086, Field::kWord, lce::MemoryWordOffset(3), 1},
    {6087, Field::kWord, lce::MemoryWordOffset(4), 1},
    {6088, Field::kWord, lce::MemoryWordOffset(5), 1},
    {6089, Field::kWord, lce::MemoryWordOffset(6), 0},
    {6090, Field::kWord, lce::MemoryWordOffset(7), 0},
    {6091, Field::kWord, lce::MemoryWordOffset(8), 0},
    {6092, Field::kWord, lce::MemoryWordOffset(9), 1},
    {6105, Field::kWord, lce::kWord16_1, 1},
    {6106, Field::kWord, lce::kWord17_1, 1},
    {6109, Field::kWord, lce::kWord18_1, 1},
    {6117, Field::kWord, lce::kWord22_1, 1},
};

namespace cpr = cpr_record;
// Item 6024 separates two cases: a stored 255 is answered as -1, but a value that could not be
// read is answered as 0.
constexpr Item kCprItems[] = {
    {6016, Field::kByte, cpr::kByte5_1, 1, 0, kInt},  {6017, Field::kWord, cpr::kWord5_2, 0},
    {6018, Field::kWord, cpr::kWord5_3, 0},           {6019, Field::kWord, cpr::kWord5_4, 0, 0, kInt},
    {6020, Field::kWord, cpr::kReaderWord5_5, 0},     {6021, Field::kByte, cpr::kReaderByte5_6, 1},
    {6022, Field::kByte, cpr::kByte5_7, 1, 0, kInt},  {6024, Field::kByteMinusOne, cpr::kByte5_9, 0},
    {6025, Field::kWord, cpr::kWord5_10, 0, 0, kInt}, {6031, Field::kByte, cpr::kReaderByte5_16, 1},
    {6032, Field::kWord, cpr::kWord5_17, 1},
};

// The zero defaults in this list are not reached, because kThermalStatus is declared without
// defaults and Serve returns null first. The same holds for the SysUtil and Ftps items.
constexpr Item kThermalItems[] = {
    {6037, Field::kByte, thermal_status::ByteOffset(1), 0},
    {6038, Field::kByte, thermal_status::ByteOffset(2), 0, 0, kInt},
    {6039, Field::kByte, thermal_status::ByteOffset(3), 0},
    {6040, Field::kByte, thermal_status::ByteOffset(4), 0},
    {6041, Field::kByte, thermal_status::ByteOffset(5), 0},
};

constexpr Item kSysUtilItems[] = {
    {6053, Field::kWord, sys_util::ColumnOffset(1), 0}, {6054, Field::kWord, sys_util::ColumnOffset(2), 0},
    {6055, Field::kWord, sys_util::ColumnOffset(3), 0}, {6056, Field::kWord, sys_util::ColumnOffset(4), 0},
    {6057, Field::kWord, sys_util::ColumnOffset(5), 0},
};

constexpr Item kFtpsItems[] = {
    {6058, Field::kByte, ftps_record::kByte9_1, 0},
    {6059, Field::kByte, ftps_record::kByte9_2, 0},
};

constexpr Item kIrcItems[] = {{6063, Field::kByte, irc_record::kValue, 1}};

constexpr Item kPwrMeterItems[] = {
    {6101, Field::kByte, pwr_meter::kByte15_1, 0},
    {6102, Field::kByte, pwr_meter::kByte15_2, 0},
    {6103, Field::kWord, pwr_meter::kWord15_3, 0},
    {6104, Field::kWord, pwr_meter::kWord15_4, 0},
};

// The whole record is one run of bytes. With a default of 0, an unread value gives an empty
// string, not a string of zeros as for item 6052.
constexpr Item kSysBoardFruItems[] = {{6110, Field::kBytes, 0, 0, sys_board_fru_status::kSize}};
constexpr Item kPowerFailureSupportedItems[] = {{6111, Field::kWord, 0, 1}};
constexpr Item kInterlockFailureSupportedItems[] = {{6114, Field::kWord, 0, 1}};

const HealthValue kLastCriticalErr{47, lce::kValueName, lce::kSize, kLastCriticalErrItems};
// Registry value names are compared without regard to case, so both spellings name the same value.
const HealthValue kCpr{52, u"Cpr", cpr::kSize, kCprItems};  // the bridge service writes "cpr"
const HealthValue kThermalStatus{39, thermal_status::kValueName, thermal_status::kSize, kThermalItems, false};
const HealthValue kSysUtil{53, sys_util::kValueName, sys_util::kSize, kSysUtilItems, false};
const HealthValue kFtps{73, ftps_record::kValueName, ftps_record::kSize, kFtpsItems, false};
const HealthValue kIrc{38, irc_record::kValueName, irc_record::kSize, kIrcItems};
const HealthValue kPwrMeter{134, pwr_meter::kValueName, pwr_meter::kSize, kPwrMeterItems};
const HealthValue kSysBoardFru{144, sys_board_fru_status::kValueName, sys_board_fru_status::kSize,
                               kSysBoardFruItems};
const HealthValue kPowerFailureSupported{145, power_failure_supported::kValueName,
                                         power_failure_supported::kSize, kPowerFailureSupportedItems};
const HealthValue kInterlockFailureSupported{147, interlock_failure_supported::kValueName,
                                             interlock_failure_supported::kSize,
                                             kInterlockFailureSupportedItems};

// Sizes the buffer shared by all values that go through ReadAndServe. If a record larger than this
// one is added, this constant has to grow with it, or the read would run past the buffer.
constexpr DWORD kLargestRecord = lce::kSize;

// "IRC", kept after its first good read.
KeptGroupValue<irc_record::kSize> g_irc;

MibValueRecord* OctetsAnswer(const BYTE* bytes, std::size_t length) {
  return NewOctetsValue(bytes, static_cast<UINT>(length));  // null when the copy cannot be made
}

// The search is bounded by the field, so a text that fills it without a NUL is taken whole: in a
// field of 8 bytes, "abc" followed by a NUL gives 3, and eight nonzero bytes give 8.
std::size_t TextLength(const BYTE* field, std::size_t width) {
  const void* nul = std::memchr(field, 0, width);
  return nul == nullptr ? width : static_cast<std::size_t>(static_cast<const BYTE*>(nul) - field);
}

// Turns one field into a new value record. When the read flag is false, the number kinds do not
// look at the record at all, and the string kinds take only a length of zero or bytes of the
// zeroed buffer.
MibValueRecord* Answer(const Item& item, const BYTE* record, bool read) {
  const BYTE* field = record + item.offset;
  switch (item.field) {
    case Field::kByte:
      return NewIntegerValue(read ? field[0] : item.default_value);
    case Field::kByteMinusOne:
      // The failed read is tested first, so the default is never mistaken for a stored byte. After
      // that 255 becomes -1, and 254 stays 254.
      return NewIntegerValue(!read ? item.default_value : field[0] == 0xFF ? -1 : field[0]);
    case Field::kWord:
      return NewIntegerValue(read ? static_cast<LONG>(records::GetU32(field)) : item.default_value);
    case Field::kText:
      return OctetsAnswer(field, read ? TextLength(field, item.width) : 0);
    case Field::kBytes:
      // The default counts bytes taken from the record itself, so it must not be larger than the
      // width, and the zeros it promises come from the buffer having been cleared.
      return OctetsAnswer(field, read ? item.width : static_cast<std::size_t>(item.default_value));
  }
  return nullptr;
}

// What the handler answers for the item, from the record as read (or not).
MibValueRecord* Serve(const HealthValue& source, UINT request_type, UINT item_id, const AsnAny* value,
                      const BYTE* record, bool read) {
  const Item* item = nullptr;
  for (const Item& candidate : source.items)
    if (candidate.item_id == item_id) item = &candidate;
  // An item number that does not belong to this value is answered with null for every request
  // type.
  if (item == nullptr) return nullptr;
  // A SET is handled before the read flag is looked at, so it goes through even when the stored
  // value cannot be read.
  if (request_type == SNMP_PDU_SET) {
    if (item->set_type == 0) return nullptr;
    // The item number doubles as the command number, and the expected type goes along with the
    // value. Null reports a failed command; only a successful one reaches ScalarSetDone.
    if (!RunScalarSetCommand(g_bexley.engine, &g_bexley_set_libraries[0], item_id, item->set_type, value))
      return nullptr;
    return ScalarSetDone();
  }
  // Anything other than SET and GET ends here, GETNEXT included.
  if (request_type != SNMP_PDU_GET) return nullptr;
  // Must stand before Answer, which would otherwise hand out the item's default for a value that
  // has none to offer.
  if (!read && !source.has_defaults) return nullptr;
  return Answer(*item, record, read);
}

// Decides only when the store is read, not what is answered. With kEveryCall a SET triggers a read
// as well, whose result Serve then leaves unused.
enum class ReadOn { kEveryCall, kGet };

// The common path of nine of the ten handlers: read the value if the policy asks for it, then let
// Serve choose between SET, GET and null.
MibValueRecord* ReadAndServe(const HealthValue& source, ReadOn when, UINT request_type, UINT item_id,
                             const AsnAny* value) {
  // Cleared on each call because Answer builds default strings from these bytes. The buffer may
  // live on the stack, since the answer holds a copy of the bytes.
  BYTE record[kLargestRecord] = {};
  bool read = false;
  if (when == ReadOn::kEveryCall || request_type == SNMP_PDU_GET)
    read = ReadGroupValue(source.key_index, source.name, record, source.size);
  return Serve(source, request_type, item_id, value, record, read);
}

}  // namespace

MibValueRecord* LastCriticalErrScalars(UINT request_type, UINT item_id, const AsnAny* value) {
  return ReadAndServe(kLastCriticalErr, ReadOn::kEveryCall, request_type, item_id, value);
}

// Reads on GET only, so a SET of a CPR item goes to fernlea without touching the store.
MibValueRecord* CprScalars(UINT request_type, UINT item_id, const AsnAny* value) {
  return ReadAndServe(kCpr, ReadOn::kGet, request_type, item_id, value);
}

MibValueRecord* ThermalStatusScalars(UINT request_type, UINT item_id, const AsnAny* value) {
  return ReadAndServe(kThermalStatus, ReadOn::kGet, request_type, item_id, value);
}

MibValueRecord* SysUtilScalars(UINT request_type, UINT item_id, const AsnAny* value) {
  return ReadAndServe(kSysUtil, ReadOn::kEveryCall, request_type, item_id, value);
}

MibValueRecord* FtpsScalars(UINT request_type, UINT item_id, const AsnAny* value) {
  return ReadAndServe(kFtps, ReadOn::kEveryCall, request_type, item_id, value);
}

// Does not use ReadAndServe, because its bytes must outlive the call. Refresh runs before Serve
// whatever the request type, and Serve then works from the kept bytes and their read flag.
MibValueRecord* IrcScalar(UINT request_type, UINT item_id, const AsnAny* value) {
  g_irc.Refresh(kIrc.key_index, kIrc.name);
  return Serve(kIrc, request_type, item_id, value, g_irc.bytes, g_irc.read);
}

MibValueRecord* PwrMeterScalars(UINT request_type, UINT item_id, const AsnAny* value) {
  return ReadAndServe(kPwrMeter, ReadOn::kEveryCall, request_type, item_id, value);
}

MibValueRecord* SysBoardFruScalar(UINT request_type, UINT item_id, const AsnAny* value) {
  return ReadAndServe(kSysBoardFru, ReadOn::kEveryCall, request_type, item_id, value);
}

MibValueRecord* PowerFailureSupportedScalar(UINT request_type, UINT item_id, const AsnAny* value) {
  return ReadAndServe(kPowerFailureSupported, ReadOn::kEveryCall, request_type, item_id, value);
}

MibValueRecord* InterlockFailureSupportedScalar(UINT request_type, UINT item_id, const AsnAny* value) {
  return ReadAndServe(kInterlockFailureSupported, ReadOn::kEveryCall, request_type, item_id, value);
}

void ForgetHealthValues() {
  // Replaces the bytes and the read flag together, so no kept byte is left behind with a flag that
  // says otherwise.
  g_irc = {};
}
