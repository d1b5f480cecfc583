// Fuzzes the server agent's health group with random MIB-store values: any types and sizes under one of
// its eighteen tables' keys, through the table's loader and every column's get handler, or as one of
// its ten scalar values, through every item of the value's handler. The tables and what each column
// must answer come from the column tables themselves; the scalars' fields are listed here.
//
// Beyond "no crash" and no leak: exactly the REG_BINARY values of the record size become rows, in the
// key's order; every served column answers 0 with its type; a number is its field; a text is the start
// of its own field; fixed bytes are the whole field; the event data are at most the 128 bytes their
// field holds; a flagged field is its 256 bytes or a text within them; the index is the index columns'
// numbers. A scalar value of any type no longer than its record is read as its bytes with zeros after
// them: every item answers its field (a text never longer than its field); a longer value answers what
// no value answers (the defaults, or nothing).
//
// Input: byte 0 picks the table or the scalar value; then values, each a type byte, a two-byte length
// (up to the record size + 2) and that many data bytes (cut at the input's end).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agents/bexley/health.h"
#include "agents/bexley/testing/scalar_answers.h"
#include "agents/bexley/testing/store_keys.h"
#include "common/records/health.h"
#include "common/records/record_bytes.h"
#include "fuzz/column_checks.h"
#include "platform/loader/loader.h"

namespace {

using column_checks::Check;
using server_store_testing::KeyPath;

// How a scalar item reads its field.
enum class Field : BYTE { kByte, kByteMinusOne, kWord, kText, kBytes };

struct Item {
  UINT item;
  Field field;
  std::size_t offset;
  std::size_t width = 0;  // a text's or fixed bytes' field
};

struct ScalarValue {
  DWORD key_index;
  const char16_t* name;
  DWORD size;
  MibScalarHandler handler;
  std::vector<Item> items;
};

const std::vector<ScalarValue>& ScalarValues() {
  namespace l = last_critical_err;
  namespace c = cpr_record;
  static const std::vector<ScalarValue> values = {
      {47,
       l::kValueName,
       l::kSize,
       LastCriticalErrScalars,
       {{6006, Field::kWord, 0},   {6007, Field::kWord, 4},       {6008, Field::kText, 8, 256},
        {6011, Field::kByte, 264}, {6012, Field::kByte, 265},     {6013, Field::kWord, 266},
        {6049, Field::kByte, 270}, {6052, Field::kBytes, 271, 8}, {6060, Field::kWord, 279},
        {6067, Field::kWord, 284}, {6068, Field::kWord, 288},     {6079, Field::kByte, 292},
        {6080, Field::kByte, 293}, {6081, Field::kByte, 294},     {6082, Field::kText, 295, 257},
        {6083, Field::kWord, 552}, {6084, Field::kWord, 556},     {6087, Field::kWord, 568},
        {6088, Field::kWord, 588}, {6092, Field::kWord, 604},     {6105, Field::kWord, 612},
        {6106, Field::kWord, 616}, {6109, Field::kWord, 620},     {6117, Field::kWord, 624}}},
      {52,
       c::kValueName,
       c::kSize,
       CprScalars,
       {{6016, Field::kByte, 0},
        {6017, Field::kWord, 1},
        {6018, Field::kWord, 5},
        {6019, Field::kWord, 9},
        {6020, Field::kWord, 13},
        {6021, Field::kByte, 17},
        {6022, Field::kByte, 18},
        {6024, Field::kByteMinusOne, 20},
        {6025, Field::kWord, 21},
        {6031, Field::kByte, 25},
        {6032, Field::kWord, 26}}},
      {39,
       thermal_status::kValueName,
       thermal_status::kSize,
       ThermalStatusScalars,
       {{6037, Field::kByte, 0},
        {6038, Field::kByte, 1},
        {6039, Field::kByte, 2},
        {6040, Field::kByte, 3},
        {6041, Field::kByte, 4}}},
      {53,
       sys_util::kValueName,
       sys_util::kSize,
       SysUtilScalars,
       {{6053, Field::kWord, 0}, {6057, Field::kWord, 16}}},
      {73,
       ftps_record::kValueName,
       ftps_record::kSize,
       FtpsScalars,
       {{6058, Field::kByte, 0}, {6059, Field::kByte, 1}}},
      {38, irc_record::kValueName, irc_record::kSize, IrcScalar, {{6063, Field::kByte, 0}}},
      {134,
       pwr_meter::kValueName,
       pwr_meter::kSize,
       PwrMeterScalars,
       {{6101, Field::kByte, 0}, {6102, Field::kByte, 1}, {6103, Field::kWord, 2}, {6104, Field::kWord, 6}}},
      {144,
       sys_board_fru_status::kValueName,
       sys_board_fru_status::kSize,
       SysBoardFruScalar,
       {{6110, Field::kBytes, 0, 32}}},
      {145, power_failure_supported::kValueName, 4, PowerFailureSupportedScalar, {{6111, Field::kWord, 0}}},
      {147,
       interlock_failure_supported::kValueName,
       4,
       InterlockFailureSupportedScalar,
       {{6114, Field::kWord, 0}}},
  };
  return values;
}

using scalar_testing::ScalarAnswer;

std::vector<ScalarAnswer> Answers(const ScalarValue& scalar) {
  std::vector<ScalarAnswer> answers;
  for (const Item& item : scalar.items) {
    ForgetHealthValues();
    MibValueRecord* record = scalar.handler(SNMP_PDU_GET, item.item, nullptr);
    Check(record == nullptr || record->asn_type == ASN_INTEGER || record->asn_type == ASN_OCTETSTRING);
    answers.push_back(scalar_testing::Take(record));
  }
  return answers;
}

// What the item answers from the value's bytes, zeros after them.
ScalarAnswer FromRecord(const Item& item, const std::vector<BYTE>& record) {
  const BYTE* field = record.data() + item.offset;
  switch (item.field) {
    case Field::kByte:
      return static_cast<LONG>(field[0]);
    case Field::kByteMinusOne:
      return field[0] == 0xFF ? -1 : static_cast<LONG>(field[0]);
    case Field::kWord:
      return static_cast<LONG>(records::GetU32(field));
    case Field::kText: {
      const void* nul = std::memchr(field, 0, item.width);
      return std::string(
          reinterpret_cast<const char*>(field),
          nul == nullptr ? item.width : static_cast<std::size_t>(static_cast<const BYTE*>(nul) - field));
    }
    case Field::kBytes:
      return std::string(reinterpret_cast<const char*>(field), item.width);
  }
  return std::nullopt;
}

void FuzzScalar(const ScalarValue& scalar, const std::vector<column_testing::Value>& values) {
  const std::u16string key = KeyPath(scalar.key_index);
  Check(column_testing::WriteKeyValues(key, {}));
  const std::vector<ScalarAnswer> without = Answers(scalar);
  Check(column_testing::WriteKeyValues(key, values));
  const std::vector<ScalarAnswer> with = Answers(scalar);
  if (values.empty() || values[0].data.size() > scalar.size) {
    Check(with == without);
    return;
  }
  std::vector<BYTE> record = values[0].data;
  record.resize(scalar.size, 0);
  for (std::size_t i = 0; i < scalar.items.size(); ++i)
    Check(with[i] == FromRecord(scalar.items[i], record));
}

const EngineFunctionTable* g_engine = nullptr;

}  // namespace

// The varbind records use 4-byte packing, so an identifier's ids pointer sits at offset 4 of its
// record (a table's row index): the leak checker must look for pointers at every 4-byte offset.
extern "C" const char* __lsan_default_options() {
  return "use_unaligned=1";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_engine = column_checks::StartRun("health-rows-fuzz", "corrow.dll");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || g_engine == nullptr) return 0;
  g_bexley.engine = g_engine;
  const auto tables = HealthTables();
  const std::size_t target = data[0] % (tables.size() + ScalarValues().size());
  if (target >= tables.size()) {
    const ScalarValue& scalar = ScalarValues()[target - tables.size()];
    std::vector<std::vector<BYTE>> unused;
    FuzzScalar(scalar, column_checks::Values(data, size, 1, scalar.size, 1, scalar.name, &unused));
    ForgetHealthValues();
    return 0;
  }
  const ServedColumnTable& table = *tables[target].table;
  std::vector<std::vector<BYTE>> expected;
  const auto values =
      column_checks::Values(data, size, 1, table.columns->record_size, 48, nullptr, &expected);
  Check(column_testing::WriteKeyValues(KeyPath(table.columns->key_index), values));
  Check(table.load() == 0);
  std::vector<const BYTE*> records;
  for (const std::vector<BYTE>& record : expected)
    records.push_back(record.data());
  column_checks::CheckRows(table, g_bexley_descriptors[table.columns->descriptor], records);
  FreeServerTableRows(HealthTables());
  return 0;
}
