// MIBVALUE: a typed SNMP value as the MIB tree stores it and the writers pass it, and its AgentX form.
#pragma once

#include <cstddef>

#include "platform/base/types.h"
#include "tlr/mib/mib_oid.h"

// Type codes (AgentX / SNMP).
constexpr WORD MIB_TYPE_NONE = 0;
constexpr WORD MIB_TYPE_INTEGER = 2;
constexpr WORD MIB_TYPE_OCTETSTRING = 4;
constexpr WORD MIB_TYPE_NULL = 5;
constexpr WORD MIB_TYPE_OID = 6;
constexpr WORD MIB_TYPE_IPADDRESS = 64;
constexpr WORD MIB_TYPE_COUNTER32 = 65;
constexpr WORD MIB_TYPE_GAUGE32 = 66;
constexpr WORD MIB_TYPE_TIMETICKS = 67;
constexpr WORD MIB_TYPE_OPAQUE = 68;
constexpr WORD MIB_TYPE_COUNTER64 = 70;

// Value flags.
constexpr WORD MIB_FLAG_SUBTREE_HEAD = 0x0001;

// A value owns a small buffer (numbers); MIBLARGEVALUE owns the 1016 data bytes that octet strings and
// OID values need. Values the tree hands to a walk callback are read-only views of the stored bytes.
class MIBVALUE {
 public:
  static constexpr DWORD kSmallCapacity = 8;
  static constexpr DWORD kLargeBufferSize = 1024;
  static constexpr DWORD kLargeCapacity = kLargeBufferSize - 8;

  WORD type = MIB_TYPE_NONE;
  WORD flags = 0;
  DWORD length = 0;

  MIBVALUE() : MIBVALUE(BufferTag{}, small_, kSmallCapacity) {}
  // Type and length as given; the data bytes stay as they are (zero for a new value); flags 0.
  MIBVALUE(WORD value_type, DWORD value_length) : MIBVALUE() {
    type = value_type;
    length = value_length;
  }
  MIBVALUE(const MIBVALUE&) = delete;
  MIBVALUE& operator=(const MIBVALUE&) = delete;

  void SetInteger(INT value);
  void SetCounter(UINT value);
  void SetGauge(UINT value);
  void SetTimeTicks(UINT value);
  void SetCounter64(ULONGLONG value);
  // An IpAddress (type 64, 4 bytes): the address as IP Helper delivers it, its bytes in network order
  // in memory, so the value reads a.b.c.d.
  void SetIpAddress(DWORD address);
  // Copies at most the buffer's capacity (1016 bytes in a large value); longer input is cut.
  void SetOctets(DWORD byte_count, const void* bytes);
  // Type 6, 4 bytes per sub-identifier; false (value unchanged) when the buffer can't hold them.
  bool SetOid(const MIBOID& oid);

  // The data bytes (host byte order for numbers), and how many the buffer holds.
  const BYTE* Data() const { return data_; }
  DWORD Capacity() const { return capacity_; }
  // Bytes the tree stores for this value: 4 for 32-bit numbers, 8 for Counter64, length (at most the
  // capacity) for octet strings, OIDs, IP addresses and opaque data, 0 for other types.
  DWORD StoredLength() const;
  // Readers of the data; 0 when the value holds fewer bytes.
  INT GetInteger() const;
  UINT GetUnsigned() const;
  ULONGLONG GetCounter64() const;

  // Bytes of the data part of an AgentX variable binding for this value (padding included).
  static std::size_t AxDataSize(const MIBVALUE& value);
  // Completes the variable binding at `binding`, whose name is already in place (u16 type, u16
  // reserved, name OID): writes the type and the data behind the name. Types outside the table are
  // written as Null. Returns the binding's whole size, or 0 (nothing written) when the name is not
  // complete within `capacity` or the data does not fit.
  static std::size_t ToAx(const MIBVALUE& value, BYTE* binding, std::size_t capacity);

  // A read-only view of stored bytes (setters do nothing on it).
  static MIBVALUE View(WORD type, WORD flags, DWORD length, const BYTE* data) {
    return MIBVALUE(type, flags, length, data);
  }

 protected:
  struct BufferTag {};
  MIBVALUE(BufferTag, BYTE* buffer, DWORD capacity) : data_(buffer), buffer_(buffer), capacity_(capacity) {}

 private:
  MIBVALUE(WORD t, WORD f, DWORD l, const BYTE* data)
      : type(t), flags(f), length(l), data_(data), capacity_(l) {}
  bool Writable(DWORD bytes) const { return buffer_ != nullptr && bytes <= capacity_; }
  void SetNumber(WORD value_type, UINT value);

  const BYTE* data_;
  BYTE* buffer_ = nullptr;
  DWORD capacity_;
  alignas(8) BYTE small_[kSmallCapacity] = {};
};

// A value with the large buffer: 8-byte header and up to 1016 data bytes.
class MIBLARGEVALUE : public MIBVALUE {
 public:
  MIBLARGEVALUE() : MIBVALUE(BufferTag{}, large_, kLargeCapacity) {}
  // Prepares the buffer before SetOctets or SetOid: type 0, length the buffer's size.
  void InitLarge() {
    type = MIB_TYPE_NONE;
    flags = 0;
    length = kLargeBufferSize;
  }

 private:
  alignas(8) BYTE large_[kLargeCapacity] = {};
};
