/*
 * Stores typed values in a bounded buffer, reads them back and encodes them into a variable
 * binding. The setters write type, length and bytes together, with numbers in the host's byte
 * order; the encoder turns these into low byte first. Reads are limited by both length and
 * capacity, so a length beyond the buffer is never followed. AxDataSize and ToAx share
 * StoredLength and AxType, which keeps the computed size and the written bytes in step.
 */
#include "tlr/mib/mib_value.h"

#include <algorithm>
#include <cstring>

namespace {

// Shifts give low byte first on any host: 0x0102 becomes 02 01.
void PutU16(BYTE* out, WORD value) {
  out[0] = static_cast<BYTE>(value);
  out[1] = static_cast<BYTE>(value >> 8);
}

void PutU32(BYTE* out, UINT value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<BYTE>(value >> (8 * i));
}

void PutU64(BYTE* out, ULONGLONG value) {
  for (int i = 0; i < 8; ++i)
    out[i] = static_cast<BYTE>(value >> (8 * i));
}

// The type a binding carries for a value: the value's own, or Null for codes outside the table.
WORD AxType(WORD type) {
  switch (type) {
    // A missing value keeps its own type and does not turn into Null; neither carries data.
    case MIB_TYPE_NONE:
    case MIB_TYPE_INTEGER:
    case MIB_TYPE_OCTETSTRING:
    case MIB_TYPE_NULL:
    case MIB_TYPE_OID:
    case MIB_TYPE_IPADDRESS:
    case MIB_TYPE_COUNTER32:
    case MIB_TYPE_GAUGE32:
    case MIB_TYPE_TIMETICKS:
    case MIB_TYPE_OPAQUE:
    case MIB_TYPE_COUNTER64:
      return type;
    default:
      return MIB_TYPE_NULL;
  }
}

}  // namespace

void MIBVALUE::SetNumber(WORD value_type, UINT value) {
  // Checked before anything is assigned, so a refused write leaves the old value whole.
  if (!Writable(4)) return;
  type = value_type;
  length = 4;
  std::memcpy(buffer_, &value, 4);
}

void MIBVALUE::SetInteger(INT value) {
  // The cast keeps the bits: -1 is stored as 0xFFFFFFFF and GetInteger turns it back into -1.
  SetNumber(MIB_TYPE_INTEGER, static_cast<UINT>(value));
}
void MIBVALUE::SetCounter(UINT value) {
  SetNumber(MIB_TYPE_COUNTER32, value);
}
void MIBVALUE::SetGauge(UINT value) {
  SetNumber(MIB_TYPE_GAUGE32, value);
}
void MIBVALUE::SetTimeTicks(UINT value) {
  SetNumber(MIB_TYPE_TIMETICKS, value);
}

void MIBVALUE::SetCounter64(ULONGLONG value) {
  if (!Writable(8)) return;
  type = MIB_TYPE_COUNTER64;
  length = 8;
  std::memcpy(buffer_, &value, 8);
}

void MIBVALUE::SetIpAddress(DWORD address) {
  if (!Writable(4)) return;
  type = MIB_TYPE_IPADDRESS;
  length = 4;
  std::memcpy(buffer_, &address, 4);  // the bytes as they lie in memory, not a number
}

void MIBVALUE::SetOctets(DWORD byte_count, const void* bytes) {
  if (buffer_ == nullptr) return;
  // Too long a string is cut to the capacity without notice: 100 bytes into a 24-byte buffer store
  // 24. A null source stores an empty string. SetOid refuses instead, since a shortened OID would
  // name another object.
  DWORD n = bytes == nullptr ? 0 : std::min(byte_count, capacity_);
  if (n != 0) std::memmove(buffer_, bytes, n);
  type = MIB_TYPE_OCTETSTRING;
  length = n;
}

bool MIBVALUE::SetOid(const MIBOID& oid) {
  DWORD bytes = 4 * static_cast<DWORD>(oid.count);
  // A negative count has wrapped to a large unsigned size above, so it is rejected before that
  // size is used.
  if (oid.count < 0 || !Writable(bytes)) return false;
  if (bytes != 0) std::memmove(buffer_, oid.ids, bytes);
  type = MIB_TYPE_OID;
  length = bytes;
  return true;
}

// Numbers have a fixed size whatever length says; strings and OIDs are clamped to the buffer, and
// other types have no data.
DWORD MIBVALUE::StoredLength() const {
  switch (type) {
    case MIB_TYPE_INTEGER:
    case MIB_TYPE_COUNTER32:
    case MIB_TYPE_GAUGE32:
    case MIB_TYPE_TIMETICKS:
      return 4;
    case MIB_TYPE_COUNTER64:
      return 8;
    case MIB_TYPE_OCTETSTRING:
    case MIB_TYPE_OID:
    case MIB_TYPE_IPADDRESS:
    case MIB_TYPE_OPAQUE:
      return std::min(length, capacity_);
    default:
      return 0;
  }
}

INT MIBVALUE::GetInteger() const {
  return static_cast<INT>(GetUnsigned());
}

UINT MIBVALUE::GetUnsigned() const {
  UINT value = 0;
  // Fewer than 4 usable bytes read as 0, not as a partial number. The type is not looked at.
  if (std::min(length, capacity_) >= 4) std::memcpy(&value, data_, 4);
  return value;
}

ULONGLONG MIBVALUE::GetCounter64() const {
  ULONGLONG value = 0;
  if (std::min(length, capacity_) >= 8) std::memcpy(&value, data_, 8);
  return value;
}

std::size_t MIBVALUE::AxDataSize(const MIBVALUE& value) {
  DWORD stored = value.StoredLength();
  switch (AxType(value.type)) {
    case MIB_TYPE_INTEGER:
    case MIB_TYPE_COUNTER32:
    case MIB_TYPE_GAUGE32:
    case MIB_TYPE_TIMETICKS:
      return 4;
    case MIB_TYPE_COUNTER64:
      return 8;
    case MIB_TYPE_OCTETSTRING:
    case MIB_TYPE_IPADDRESS:
    case MIB_TYPE_OPAQUE:
      // A length word, then the bytes padded to a multiple of 4: 5 bytes take 4 + 8 = 12.
      return 4 + (static_cast<std::size_t>(stored) + 3) / 4 * 4;
    case MIB_TYPE_OID:
      return MIBOID::kAxHeaderSize + static_cast<std::size_t>(stored / 4) * 4;
    default:
      return 0;
  }
}

// The caller must already have written the name at offset 4, because its count byte decides where
// the data begins. Returns the binding's total size, or 0 with nothing written, as all checks come
// before the first write.
std::size_t MIBVALUE::ToAx(const MIBVALUE& value, BYTE* binding, std::size_t capacity) {
  if (binding == nullptr || capacity < 4 + MIBOID::kAxHeaderSize) return 0;
  std::size_t name_size = MIBOID::kAxHeaderSize + 4 * static_cast<std::size_t>(binding[4]);
  std::size_t data_at = 4 + name_size;
  std::size_t data_size = AxDataSize(value);
  // The first test keeps the unsigned subtraction in the second from wrapping.
  if (capacity < data_at || capacity - data_at < data_size) return 0;
  WORD type = AxType(value.type);
  DWORD stored = value.StoredLength();
  // A count of 256 would be written as 0.
  if (type == MIB_TYPE_OID && stored / 4 > 255) return 0;  // n_subid is one byte
  BYTE* data = binding + data_at;
  switch (type) {
    case MIB_TYPE_INTEGER:
    case MIB_TYPE_COUNTER32:
    case MIB_TYPE_GAUGE32:
    case MIB_TYPE_TIMETICKS:
      PutU32(data, value.GetUnsigned());
      break;
    case MIB_TYPE_COUNTER64:
      PutU64(data, value.GetCounter64());
      break;
    case MIB_TYPE_OCTETSTRING:
    case MIB_TYPE_IPADDRESS:
    case MIB_TYPE_OPAQUE:
      PutU32(data, stored);
      if (stored != 0) std::memcpy(data + 4, value.Data(), stored);
      // Zeroes the padding, 3 bytes for a 5-byte string, so that no old buffer contents are sent.
      std::memset(data + 4 + stored, 0, data_size - 4 - stored);
      break;
    case MIB_TYPE_OID: {
      data[0] = static_cast<BYTE>(stored / 4);
      data[1] = data[2] = data[3] = 0;
      for (DWORD i = 0; i < stored / 4; ++i) {
        UINT sub_id;
        std::memcpy(&sub_id, value.Data() + 4 * i, 4);
        PutU32(data + MIBOID::kAxHeaderSize + 4 * i, sub_id);
      }
      break;
    }
    default:
      break;
  }
  PutU16(binding, type);
  PutU16(binding + 2, 0);
  return data_at + data_size;
}
