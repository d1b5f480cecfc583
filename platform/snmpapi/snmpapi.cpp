// The SNMP utility functions over one allocator.
#include "platform/snmpapi/snmpapi.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Each block carries its requested size in front, so that ReAlloc can zero-fill what it adds. The
// header keeps the user part 16-byte aligned.
constexpr std::size_t kHeader = 16;
// The most arcs whose ids fit a 32-bit byte size.
constexpr UINT kMaxArcs = 0xFFFFFFFFu / sizeof(UINT);

// Allocations left up to and including the one that fails; 0 means no failure is pending.
std::atomic<unsigned> fail_countdown{0};
std::atomic<unsigned long> allocations{0};

// True when this allocation is the one the test hook asked to fail.
bool ShouldFail() {
  // Counted before the outcome is known, so failed requests are included.
  allocations.fetch_add(1, std::memory_order_relaxed);
  unsigned left = fail_countdown.load(std::memory_order_relaxed);
  // The exchange gives each step of the countdown to one thread; a lost race reloads `left` and
  // tries again. Set to 3, the counter goes 3, 2, 1, 0, and the call that moves it from 1 to 0
  // reports the failure.
  while (left != 0) {
    if (fail_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left == 1;
  }
  return false;
}

// `block` must be a non-null pointer from this allocator, because the size is read from the header
// in front of it.
std::size_t& SizeOf(void* block) {
  return *reinterpret_cast<std::size_t*>(static_cast<unsigned char*>(block) - kHeader);
}

// True for the types whose value is an octet string.
bool IsStringType(BYTE type) {
  // Copy and free both pick the union member by this test, so a type added here changes both.
  return type == ASN_OCTETSTRING || type == ASN_BITS || type == ASN_IPADDRESS || type == ASN_OPAQUE ||
         type == ASN_SEQUENCE;
}

}  // namespace

LPVOID SnmpUtilMemAlloc(UINT size) {
  if (ShouldFail()) return nullptr;
  // The header makes even a size of 0 a real block with its own address.
  auto* raw = static_cast<unsigned char*>(std::calloc(1, kHeader + size));
  if (raw == nullptr) return nullptr;
  *reinterpret_cast<std::size_t*>(raw) = size;
  return raw + kHeader;
}

LPVOID SnmpUtilMemReAlloc(LPVOID block, UINT size) {
  if (block == nullptr) return SnmpUtilMemAlloc(size);
  // Tested before realloc runs, so that an injected failure leaves the old block valid, just as a
  // real one does.
  if (ShouldFail()) return nullptr;
  // Read before realloc, which may move the block. Growing from 64 to 128 bytes then clears bytes
  // 64 to 127; shrinking clears nothing.
  const std::size_t old_size = SizeOf(block);
  auto* raw =
      static_cast<unsigned char*>(std::realloc(static_cast<unsigned char*>(block) - kHeader, kHeader + size));
  if (raw == nullptr) return nullptr;
  if (size > old_size) std::memset(raw + kHeader + old_size, 0, size - old_size);
  *reinterpret_cast<std::size_t*>(raw) = size;
  return raw + kHeader;
}

void SnmpUtilMemFree(LPVOID block) {
  if (block == nullptr) return;
  std::free(static_cast<unsigned char*>(block) - kHeader);
}

SNMPAPI SnmpUtilOidCpy(AsnObjectIdentifier* destination, const AsnObjectIdentifier* source) {
  if (destination == nullptr) return SNMPAPI_ERROR;
  // Emptied before anything else can fail, so that the error paths below leave nothing to free.
  // Ids that `destination` held before are overwritten, not released.
  destination->idLength = 0;
  destination->ids = nullptr;
  if (source == nullptr) return SNMPAPI_ERROR;
  if (source->idLength == 0) return SNMPAPI_NOERROR;
  // The limit keeps the byte size within a UINT: 0x3FFFFFFF arcs take 0xFFFFFFFC bytes, and one
  // more would wrap to 0.
  if (source->ids == nullptr || source->idLength > kMaxArcs) return SNMPAPI_ERROR;
  auto* ids = static_cast<UINT*>(SnmpUtilMemAlloc(source->idLength * static_cast<UINT>(sizeof(UINT))));
  if (ids == nullptr) return SNMPAPI_ERROR;
  std::memcpy(ids, source->ids, source->idLength * sizeof(UINT));
  destination->ids = ids;
  destination->idLength = source->idLength;
  return SNMPAPI_NOERROR;
}

SNMPAPI SnmpUtilOidAppend(AsnObjectIdentifier* destination, const AsnObjectIdentifier* source) {
  if (destination == nullptr || source == nullptr) return SNMPAPI_ERROR;
  if (source->idLength == 0) return SNMPAPI_NOERROR;
  // Compared by subtraction because the sum of the two lengths could wrap; the test before it
  // keeps the subtraction from going below zero.
  if (source->ids == nullptr || destination->idLength > kMaxArcs ||
      source->idLength > kMaxArcs - destination->idLength)
    return SNMPAPI_ERROR;
  const UINT total = destination->idLength + source->idLength;
  // The ids of `destination` must be null or come from this allocator, since the block is resized
  // and may move.
  auto* ids =
      static_cast<UINT*>(SnmpUtilMemReAlloc(destination->ids, total * static_cast<UINT>(sizeof(UINT))));
  if (ids == nullptr) return SNMPAPI_ERROR;
  std::memcpy(ids + destination->idLength, source->ids, source->idLength * sizeof(UINT));
  destination->ids = ids;
  destination->idLength = total;
  return SNMPAPI_NOERROR;
}

INT SnmpUtilOidNCmp(const AsnObjectIdentifier* a, const AsnObjectIdentifier* b, UINT length) {
  // A null identifier counts as an empty one, so the loop below never reads its ids.
  const UINT a_length = a == nullptr ? 0 : a->idLength;
  const UINT b_length = b == nullptr ? 0 : b->idLength;
  const UINT common = std::min({a_length, b_length, length});
  for (UINT i = 0; i < common; ++i) {
    if (a->ids[i] != b->ids[i]) return a->ids[i] < b->ids[i] ? -1 : 1;
  }
  const UINT a_cut = std::min(a_length, length);
  const UINT b_cut = std::min(b_length, length);
  if (a_cut == b_cut) return 0;
  return a_cut < b_cut ? -1 : 1;
}

INT SnmpUtilOidCmp(const AsnObjectIdentifier* a, const AsnObjectIdentifier* b) {
  const UINT a_length = a == nullptr ? 0 : a->idLength;
  const UINT b_length = b == nullptr ? 0 : b->idLength;
  // With the longer length as the limit neither side is cut, so the lengths break a tie in full.
  return SnmpUtilOidNCmp(a, b, std::max(a_length, b_length));
}

void SnmpUtilOidFree(AsnObjectIdentifier* oid) {
  if (oid == nullptr) return;
  // An identifier has no counterpart to `dynamic`: its ids are always released, so one that
  // borrows its arcs must not be passed here.
  SnmpUtilMemFree(oid->ids);
  oid->ids = nullptr;
  oid->idLength = 0;
}

SNMPAPI SnmpUtilOctetsCpy(AsnOctetString* destination, const AsnOctetString* source) {
  if (destination == nullptr) return SNMPAPI_ERROR;
  *destination = AsnOctetString{nullptr, 0, FALSE};
  if (source == nullptr) return SNMPAPI_ERROR;
  // An empty string succeeds without allocating; its copy has a null stream and is not dynamic.
  if (source->length == 0) return SNMPAPI_NOERROR;
  if (source->stream == nullptr) return SNMPAPI_ERROR;
  auto* stream = static_cast<BYTE*>(SnmpUtilMemAlloc(source->length));
  if (stream == nullptr) return SNMPAPI_ERROR;
  std::memcpy(stream, source->stream, source->length);
  *destination = AsnOctetString{stream, source->length, TRUE};
  return SNMPAPI_NOERROR;
}

void SnmpUtilOctetsFree(AsnOctetString* value) {
  if (value == nullptr) return;
  if (value->dynamic) SnmpUtilMemFree(value->stream);
  *value = AsnOctetString{nullptr, 0, FALSE};
}

SNMPAPI SnmpUtilAsnAnyCpy(AsnAny* destination, const AsnAny* source) {
  if (destination == nullptr) return SNMPAPI_ERROR;
  // The tag stays ASN_NULL until the value is complete, so freeing the destination of a failed
  // copy releases nothing.
  std::memset(destination, 0, sizeof(*destination));
  destination->asnType = ASN_NULL;
  if (source == nullptr) return SNMPAPI_ERROR;
  if (IsStringType(source->asnType)) {
    if (SnmpUtilOctetsCpy(&destination->asnValue.string, &source->asnValue.string) != SNMPAPI_NOERROR)
      return SNMPAPI_ERROR;
  } else if (source->asnType == ASN_OBJECTIDENTIFIER) {
    if (SnmpUtilOidCpy(&destination->asnValue.object, &source->asnValue.object) != SNMPAPI_NOERROR)
      return SNMPAPI_ERROR;
  } else {
    // Every other tag, including an unknown one, has its union copied as bytes; a pointer in it
    // would be shared, not duplicated.
    std::memcpy(&destination->asnValue, &source->asnValue, sizeof(destination->asnValue));
  }
  destination->asnType = source->asnType;
  return SNMPAPI_NOERROR;
}

void SnmpUtilAsnAnyFree(AsnAny* value) {
  if (value == nullptr) return;
  // The tag selects the union member to release, so it must still match the value; it is reset
  // last.
  if (IsStringType(value->asnType)) {
    SnmpUtilOctetsFree(&value->asnValue.string);
  } else if (value->asnType == ASN_OBJECTIDENTIFIER) {
    SnmpUtilOidFree(&value->asnValue.object);
  }
  std::memset(&value->asnValue, 0, sizeof(value->asnValue));
  value->asnType = ASN_NULL;
}

SNMPAPI SnmpUtilVarBindCpy(SnmpVarBind* destination, const SnmpVarBind* source) {
  if (destination == nullptr) return SNMPAPI_ERROR;
  std::memset(destination, 0, sizeof(*destination));
  destination->value.asnType = ASN_NULL;
  if (source == nullptr) return SNMPAPI_ERROR;
  if (SnmpUtilOidCpy(&destination->name, &source->name) != SNMPAPI_NOERROR) return SNMPAPI_ERROR;
  if (SnmpUtilAsnAnyCpy(&destination->value, &source->value) != SNMPAPI_NOERROR) {
    // A failed value copy leaves nothing of its own behind, so only the name copied before it has
    // to be undone.
    SnmpUtilOidFree(&destination->name);
    return SNMPAPI_ERROR;
  }
  return SNMPAPI_NOERROR;
}

void SnmpUtilVarBindFree(SnmpVarBind* varbind) {
  if (varbind == nullptr) return;
  SnmpUtilOidFree(&varbind->name);
  SnmpUtilAsnAnyFree(&varbind->value);
}

SNMPAPI SnmpUtilVarBindListCpy(SnmpVarBindList* destination, const SnmpVarBindList* source) {
  if (destination == nullptr) return SNMPAPI_ERROR;
  destination->list = nullptr;
  destination->len = 0;
  if (source == nullptr) return SNMPAPI_ERROR;
  if (source->len == 0) return SNMPAPI_NOERROR;
  if (source->list == nullptr || source->len > 0xFFFFFFFFu / sizeof(SnmpVarBind)) return SNMPAPI_ERROR;
  auto* list =
      static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(source->len * static_cast<UINT>(sizeof(SnmpVarBind))));
  if (list == nullptr) return SNMPAPI_ERROR;
  for (UINT i = 0; i < source->len; ++i) {
    if (SnmpUtilVarBindCpy(&list[i], &source->list[i]) != SNMPAPI_NOERROR) {
      // Binding i has already emptied itself, so only those before it are freed: a failure at i =
      // 2 releases bindings 0 and 1, then the array.
      for (UINT j = 0; j < i; ++j)
        SnmpUtilVarBindFree(&list[j]);
      SnmpUtilMemFree(list);
      return SNMPAPI_ERROR;
    }
  }
  destination->list = list;
  destination->len = source->len;
  return SNMPAPI_NOERROR;
}

void SnmpUtilVarBindListFree(SnmpVarBindList* list) {
  if (list == nullptr) return;
  if (list->list != nullptr) {
    // The bindings are released before the array that holds them. The array itself must come from
    // this allocator.
    for (UINT i = 0; i < list->len; ++i)
      SnmpUtilVarBindFree(&list->list[i]);
  }
  SnmpUtilMemFree(list->list);
  list->list = nullptr;
  list->len = 0;
}

namespace winhost::snmpapi {

void FailNthAllocation(unsigned n) {
  // A new value replaces a countdown that is still running.
  fail_countdown.store(n, std::memory_order_relaxed);
}

unsigned long AllocationCount() {
  return allocations.load(std::memory_order_relaxed);
}

}  // namespace winhost::snmpapi
