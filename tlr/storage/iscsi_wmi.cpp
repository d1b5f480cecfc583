/*
 * Walks the iSCSI initiator's WMI classes and turns their properties into fixed-layout byte
 * records held in an IscsiLists. The CoWMI functions form a flat layer over one shared services
 * pointer, so a namespace must be connected before a class can be opened. The wmiGet functions
 * drive the layer through WalkClass and WalkArray, and the IscsiAdd functions fill one record for
 * each embedded object. Instances have to be gathered first, because portals, sessions and login
 * statistics are attached to them by instance name. UpdateIscsiData runs a whole pass: gather,
 * write the keys or report the error, then free the lists.
 */
#include "tlr/storage/iscsi_wmi.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/records/record_bytes.h"
#include "platform/base/text.h"
#include "platform/com/com_ptr.h"
#include "tlr/storage/storage_util.h"

using winhost::com::ComPtr;

namespace {

// The process-wide services; the iSCSI code runs on the "Data Collection" thread only.
IWbemServices* g_services = nullptr;

constexpr DWORD kSecureRefs = 2;  // EOAC_SECURE_REFS

// One class's instance walk: opens the enumeration, hands every object to `each` and releases it.
template <class Each>
HRESULT WalkClass(const WCHAR* class_name, Each each) {
  // The callback borrows the object and must not release it; it returns false to stop the walk
  // early. Only a failure to open the class is reported. Once the class is open the result is 0,
  // even when nothing was enumerated.
  IEnumWbemClassObject* enumerator = nullptr;
  HRESULT hr = CoWMIOpenClassInstance(class_name, &enumerator);
  // A success code with a null enumerator still has to reach the caller as a failure, so it
  // becomes WBEM_E_FAILED.
  if (FAILED(hr) || enumerator == nullptr) return FAILED(hr) ? hr : WBEM_E_FAILED;
  // The call number makes the first round reset the enumerator, and later rounds carry on from
  // there.
  for (DWORD call = 0;; ++call) {
    IWbemClassObject* object = nullptr;
    if (CoWMIGetNextClassInstance(enumerator, &object, call) != 0) break;
    const bool go_on = each(object);
    // Released before go_on is tested, so an early stop does not leak the object.
    CoWMIRelease(object);
    if (!go_on) break;
  }
  CoWMIRelease(enumerator);
  return 0;
}

// A property into a destination; 0 on success.
HRESULT Read(IWbemClassObject* object, const WCHAR* name, void* destination, DWORD capacity) {
  // Results of 0, a negative HRESULT and a plain 1 can all come back. FAILED() does not catch the
  // 1 of a failed conversion, so callers compare with 0 instead.
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = CoWMIGetClassInstanceProperty(object, name, &value);
  if (FAILED(hr)) {
    CoWmiVariantClear(&value);
    return hr;
  }
  // The conversion clears the VARIANT itself, so only the failure path above needs its own clear.
  return CoWMIGetVariantValue(&value, destination, capacity);
}

// A number into a u32 field; the field stays as it was when the property can't be read.
bool ReadU32(IWbemClassObject* object, const WCHAR* name, DWORD* out) {
  // Zeroed because a 1- or 2-byte property fills just part of the scratch, and the remaining bytes
  // must count as 0. An 8-byte property does not fit and fails the read.
  std::array<BYTE, 4> scratch{};
  if (Read(object, name, scratch.data(), 4) != 0) return false;
  *out = records::GetU32(scratch.data());
  return true;
}

// Goes through a local value so that an unreadable property leaves the record's bytes as they
// were.
void ReadU32Field(IWbemClassObject* object, const WCHAR* name, BYTE* field) {
  DWORD value = 0;
  if (ReadU32(object, name, &value)) records::PutU32(field, value);
}

// A text into a field of `width` bytes, read with the capacity given (at most the width).
void ReadText(IWbemClassObject* object, const WCHAR* name, BYTE* field, DWORD capacity) {
  // The capacity must not exceed these 1024 bytes. The zero fill matters because an empty text
  // reads as success without writing anything, and the scratch then yields an empty string.
  std::array<char, 1024> scratch{};
  // The capacity includes the NUL, so 255 accepts at most 254 characters. A longer text is dropped
  // whole, not cut.
  if (Read(object, name, scratch.data(), capacity) != 0) return;
  records::PutText(field, capacity, std::string(scratch.data(), strnlen(scratch.data(), capacity)));
}

// Uses the same 255-byte capacity as the name stored in the instance record, so both sides of a
// name comparison accept the same lengths. An unreadable or overlong name comes back empty.
std::string InstanceNameOf(IWbemClassObject* object) {
  std::array<char, 256> name{};
  if (Read(object, u"InstanceName", name.data(), 255) != 0) return {};
  return std::string(name.data(), strnlen(name.data(), 255));
}

// 1 when the flag reads nonzero, 2 when zero or unreadable.
DWORD TruthValue(IWbemClassObject* object, const WCHAR* name) {
  // A true VT_BOOL arrives as 0xFF, not 1, so the test is for nonzero.
  BYTE value = 0;
  if (Read(object, name, &value, 1) != 0) return 2;
  return value != 0 ? 1 : 2;
}

// Forces a length into 512 to 16777215: 300 becomes 512, 20000000 becomes 16777215, and 65536
// stays.
DWORD Clamp(DWORD value) {
  return value < 512 ? 512 : value > 0xFFFFFFu ? 0xFFFFFFu : value;
}

// Maps the property's code to the record's code: 0 gives 1, 1 gives 4, anything else gives 2.
DWORD Digest(DWORD value) {
  return value == 0 ? 1 : value == 1 ? 4 : 2;
}

// An embedded object property, as an added reference; null when missing or not an object.
ComPtr<IWbemClassObject> Embedded(IWbemClassObject* object, const WCHAR* name) {
  VARIANT value;
  VariantInit(&value);
  ComPtr<IWbemClassObject> out;
  // QueryInterface takes a reference of its own, so the object stays alive after the VARIANT that
  // carried it is cleared.
  if (SUCCEEDED(CoWMIGetClassInstanceProperty(object, name, &value)) && value.vt == VT_UNKNOWN &&
      value.punkVal != nullptr)
    value.punkVal->QueryInterface(IID_IWbemClassObject, out.PutVoid());
  CoWmiVariantClear(&value);
  return out;
}

// The address of an ISCSI_IP_Address property into a type field and a 40-byte text field; -1 (both
// untouched) when the object or its address is missing.
HRESULT IscsiGetAddress(IWbemClassObject* object, const WCHAR* name, BYTE* type_field, BYTE* text_field) {
  ComPtr<IWbemClassObject> address = Embedded(object, name);
  // Each early return comes before the two writes at the end, which is what keeps both fields
  // untouched on failure.
  if (!address) return -1;
  DWORD type = 0;
  if (!ReadU32(address.Get(), u"Type", &type)) return -1;
  std::string text;
  if (type == 1) {
    DWORD v4 = 0;
    if (!ReadU32(address.Get(), u"IpV4Address", &v4)) return -1;
    char buffer[16];
    // The first octet sits in the lowest byte: 0x0A0200C0 gives C0, 00, 02, 0A, printed as
    // 192.0.2.10.
    std::snprintf(buffer, sizeof buffer, "%d.%d.%d.%d", static_cast<int>(v4 & 0xFF),
                  static_cast<int>((v4 >> 8) & 0xFF), static_cast<int>((v4 >> 16) & 0xFF),
                  static_cast<int>(v4 >> 24));
    text = buffer;
  } else if (type == 2) {
    // The standard text form of the 16 bytes (at most 39 characters); anything but 16 bytes is empty.
    std::array<BYTE, 16> bytes{};
    VARIANT value;
    VariantInit(&value);
    if (FAILED(CoWMIGetClassInstanceProperty(address.Get(), u"IpV6Address", &value))) {
      CoWmiVariantClear(&value);
      return -1;
    }
    bool sixteen = false;
    // The length is checked here because CoWMIGetVariantValue accepts a shorter array and reports
    // success. Three bytes would otherwise be formatted as an address padded with zeros. The
    // subtraction is done in 64 bits so that extreme bounds can't overflow.
    if (value.vt == (VT_ARRAY | VT_UI1) && value.parray != nullptr) {
      LONG low = 0, high = -1;
      SafeArrayGetLBound(value.parray, 1, &low);
      SafeArrayGetUBound(value.parray, 1, &high);
      sixteen = static_cast<long long>(high) - low + 1 == 16;
    }
    if (sixteen && CoWMIGetVariantValue(&value, bytes.data(), 16) == 0) {
      char buffer[INET6_ADDRSTRLEN] = {};
      // The target field has 40 bytes, so 39 characters and a NUL is the limit; a longer form
      // leaves the text empty.
      if (inet_ntop(AF_INET6, bytes.data(), buffer, sizeof buffer) != nullptr && std::strlen(buffer) <= 39)
        text = buffer;
    } else {
      // When the array was not 16 bytes the conversion never ran and the VARIANT still owns it.
      // After a failed conversion it is already empty, and clearing it again does nothing.
      CoWmiVariantClear(&value);
    }
  } else if (type == 0) {
    VARIANT value;
    VariantInit(&value);
    if (FAILED(CoWMIGetClassInstanceProperty(address.Get(), u"TextAddress", &value))) {
      CoWmiVariantClear(&value);
      return -1;
    }
    if (value.vt == VT_BSTR && value.bstrVal != nullptr) {
      const UINT length = std::min<UINT>(SysStringLen(value.bstrVal), 257);  // the property's capacity
      char buffer[600] = {};
      // An explicit length is passed, so n counts no NUL, and characters without an ANSI form
      // become spaces. A failed conversion gives 0 and leaves the text empty.
      const int n = WideCharToMultiByte(CP_ACP, 0, value.bstrVal, static_cast<int>(length), buffer,
                                        sizeof buffer - 1, " ", nullptr);
      // Too long means empty rather than cut: a 40-character name is dropped, a 39-character one
      // is kept.
      if (n > 0 && n <= 39) text.assign(buffer, static_cast<std::size_t>(n));
    }
    CoWmiVariantClear(&value);
  }
  // Reached for unknown types as well: type 3 is stored as 3 with an empty text.
  records::PutU32(type_field, type);
  records::PutText(text_field, iscsi::kAddressWidth, text);
  return 0;
}

// An embedded-object array property: each element handed to `each` as an IWbemClassObject.
template <class Each>
HRESULT WalkArray(IWbemClassObject* object, const WCHAR* name, Each each) {
  // The elements are borrowed like the objects in WalkClass, but the callback can't stop the walk.
  // A property that is not an array of objects counts as success with no calls.
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = CoWMIGetClassInstanceProperty(object, name, &value);
  if (FAILED(hr)) {
    CoWmiVariantClear(&value);
    return hr;
  }
  if (value.vt == (VT_ARRAY | VT_UNKNOWN) && value.parray != nullptr) {
    LONG low = 0, high = -1;
    SafeArrayGetLBound(value.parray, 1, &low);
    SafeArrayGetUBound(value.parray, 1, &high);
    DWORD ordinal = 0;
    // The ordinal is the position in the array. It advances past null or unusable elements too, so
    // the ordinals a callback sees can have gaps.
    for (LONG i = low; i <= high && i >= low; ++i, ++ordinal) {
      IUnknown* raw = nullptr;
      if (FAILED(SafeArrayGetElement(value.parray, &i, &raw)) || raw == nullptr) continue;
      IWbemClassObject* element = nullptr;
      raw->QueryInterface(IID_IWbemClassObject, reinterpret_cast<void**>(&element));
      // SafeArrayGetElement adds a reference to the interface it returns, and QueryInterface adds
      // another for element. The first is dropped here, the second after the callback.
      CoWMIRelease(raw);
      if (element == nullptr) continue;
      each(element, ordinal);
      CoWMIRelease(element);
      if (i == high) break;  // no overflow past LONG's end
    }
  }
  return CoWmiVariantClear(&value);
}

DWORD U32At(const BYTE* record, std::size_t at) {
  return records::GetU32(record + at);
}

// Expects the owning session to be the last one added, with scratch[0] holding its index. A
// property that can't be read leaves its field as the new record had it.
void IscsiAddConnection(IWbemClassObject* element, IscsiLists* lists, IscsiInstanceNode* instance,
                        const DWORD scratch[2]) {
  using r = iscsi::Connection;
  instance->connections.emplace_back();
  BYTE* c = instance->connections.back().bytes.data();
  records::PutU32(c + r::kInstanceIndex, U32At(instance->instance.bytes.data(), iscsi::Instance::kIndex));
  records::PutU32(c + r::kNodeIndex, 0);
  records::PutU32(c + r::kSessionIndex, instance->sessions.empty() ? 0 : scratch[0]);
  // Counts over the whole gathering, not per session or instance, so the first connection of a
  // second instance gets 1 when the first instance had one.
  records::PutU32(c + r::kConnectionNumber, lists->connection_number++);
  ReadU32Field(element, u"CID", c + r::kCid);
  DWORD state = 0;
  // The states are renumbered: 0 becomes 1, 2 becomes 3, and any other value becomes 2.
  if (ReadU32(element, u"State", &state)) records::PutU32(c + r::kState, state == 0 ? 1 : state == 2 ? 3 : 2);
  IscsiGetAddress(element, u"LocalAddr", c + r::kLocalAddressType, c + r::kLocalAddress);
  ReadU32Field(element, u"Protocol", c + r::kProtocol);
  ReadU32Field(element, u"LocalPort", c + r::kLocalPort);
  IscsiGetAddress(element, u"RemoteAddr", c + r::kRemoteAddressType, c + r::kRemoteAddress);
  ReadU32Field(element, u"RemotePort", c + r::kRemotePort);
  DWORD value = 0;
  if (ReadU32(element, u"MaxRecvDataSegmentLength", &value))
    records::PutU32(c + r::kMaxRecvDataSegmentLength, Clamp(value));
  if (ReadU32(element, u"MaxDatagramSize", &value))
    records::PutU32(c + r::kMaxXmitDataSegmentLength, Clamp(value));
  if (ReadU32(element, u"HeaderIntegrity", &value)) records::PutU32(c + r::kHeaderDigest, Digest(value));
  if (ReadU32(element, u"DataIntegrity", &value)) records::PutU32(c + r::kDataDigest, Digest(value));
  records::PutU32(c + r::kU32At140, 2);
  records::PutU32(c + r::kU32At144, 2);
  records::PutU32(c + r::kU32At148, 0);
}

void ReadSessionStatistics(BYTE* s) {
  using r = iscsi::Session;
  // The statistics are matched by the target name already stored in the record, so this must run
  // after kTargetName is filled.
  const std::string target = records::GetText(s + r::kTargetName, iscsi::kTextWidth);
  WalkClass(u"MSiSCSI_SessionStatistics", [&](IWbemClassObject* object) {
    if (InstanceNameOf(object) != target) return true;
    const auto text = [&](const WCHAR* name, std::string* out) {
      // One byte more than the read capacity, and zeroed, so an unread or empty text is still
      // terminated.
      std::array<char, 257> buffer{};
      if (Read(object, name, buffer.data(), 256) != 0) return false;
      *out = std::string(buffer.data(), strnlen(buffer.data(), 256));
      return true;
    };
    std::string value;
    if (text(u"PDUCommandsSent", &value))
      records::PutU32(s + r::kPduCommandsSent, IscsiParseDecimal32(value.c_str()));
    if (text(u"PDUResponsesReceived", &value))
      records::PutU32(s + r::kPduResponsesReceived, IscsiParseDecimal32(value.c_str()));
    if (text(u"BytesSent", &value)) {
      // Split into two u32 fields: 12345678901 is 2 times 2^32 plus 3755744309, so the high half
      // is 2 and the low half 3755744309.
      const ULONGLONG v = IscsiParseDecimal64(value.c_str());
      records::PutU32(s + r::kBytesSentHigh, static_cast<DWORD>(v >> 32));
      records::PutU32(s + r::kBytesSentLow, static_cast<DWORD>(v));
    }
    if (text(u"BytesReceived", &value)) {
      const ULONGLONG v = IscsiParseDecimal64(value.c_str());
      records::PutU32(s + r::kBytesReceivedHigh, static_cast<DWORD>(v >> 32));
      records::PutU32(s + r::kBytesReceivedLow, static_cast<DWORD>(v));
    }
    // Unlike the PDU counters, this keeps the low 32 bits: 4294967297 would be stored as 1.
    if (text(u"DigestErrors", &value))
      records::PutU32(s + r::kDigestErrors, static_cast<DWORD>(IscsiParseDecimal64(value.c_str())));
    if (text(u"ConnectionTimeoutErrors", &value))
      records::PutU32(s + r::kConnectionTimeoutErrors,
                      static_cast<DWORD>(IscsiParseDecimal64(value.c_str())));
    return false;  // the first match only
  });
}

void IscsiAddSession(IWbemClassObject* element, IscsiLists* lists, IscsiInstanceNode* instance,
                     DWORD scratch[2]) {
  using r = iscsi::Session;
  instance->sessions.emplace_back();
  ++lists->session_count;
  BYTE* s = instance->sessions.back().bytes.data();
  // The index starts again at 0 in every instance; together with the instance index it identifies
  // the session.
  const DWORD session_index = static_cast<DWORD>(instance->sessions.size() - 1);
  records::PutU32(s + r::kInstanceIndex, U32At(instance->instance.bytes.data(), iscsi::Instance::kIndex));
  records::PutU32(s + r::kNodeIndex, 0);
  records::PutU32(s + r::kSessionIndex, session_index);
  records::PutU32(s + r::kU32At24, 2);
  ReadText(element, u"InitiatoriSCSIName", s + r::kInitiatorName, 256);
  ReadText(element, u"TargetiSCSIName", s + r::kTargetName, 256);
  ReadU32Field(element, u"TSID", s + r::kTsid);
  // Read into a zeroed local first, so a failed read leaves the field alone and a shorter array is
  // padded with zeros.
  std::array<BYTE, r::kIsidSize> isid{};
  if (Read(element, u"ISID", isid.data(), r::kIsidSize) == 0)
    std::memcpy(s + r::kIsid, isid.data(), r::kIsidSize);
  records::PutU32(s + r::kInitialR2t, TruthValue(element, u"InitialR2t"));
  records::PutU32(s + r::kImmediateData, TruthValue(element, u"ImmediateData"));
  DWORD value = 0;
  // Type 0 is stored as 2 and every other type as 1.
  if (ReadU32(element, u"Type", &value)) records::PutU32(s + r::kSessionType, value == 0 ? 2 : 1);
  ReadU32Field(element, u"MaxOutstandingR2t", s + r::kMaxOutstandingR2t);
  for (const auto& [name, at] :
       {std::pair<const WCHAR*, std::size_t>{u"FirstBurstLength", r::kFirstBurstLength},
        {u"MaxBurstLength", r::kMaxBurstLength}}) {
    // Out-of-range burst lengths become 0 here, whereas Clamp would move them to the nearest
    // limit: 300 and 16777216 both give 0, 65536 is kept.
    if (ReadU32(element, name, &value)) records::PutU32(s + at, value > 0xFFFFFFu || value < 512 ? 0 : value);
  }
  ReadU32Field(element, u"ConnectionCount", s + r::kConnectionCount);
  s[r::kOidCount] = 2;  // the OID 0.0: its count, then two zero sub-identifiers
  records::PutU32(s + r::kOid, 0);
  records::PutU32(s + r::kOid + 4, 0);
  records::PutU32(s + r::kDataSequenceInOrder, TruthValue(element, u"DataSequenceInOrder"));
  records::PutU32(s + r::kDataPduInOrder, TruthValue(element, u"DataPduInOrder"));
  ReadU32Field(element, u"ErrorRecoveryLevel", s + r::kErrorRecoveryLevel);
  ReadSessionStatistics(s);
  // Must be set before the connections are walked, since IscsiAddConnection takes its session
  // index from here.
  scratch[0] = session_index;
  DWORD connections = 0;
  // The count only decides whether the list is walked. A count of 0 or an unreadable one gives no
  // connections; otherwise the array's own bounds set how many are added.
  if (ReadU32(element, u"ConnectionCount", &connections) && connections != 0) {
    WalkArray(element, u"ConnectionsList", [&](IWbemClassObject* connection, DWORD ordinal) {
      scratch[1] = ordinal;
      IscsiAddConnection(connection, lists, instance, scratch);
    });
  }
}

// Appends the portal to its instance, then looks up the boot configuration by the instance's name,
// so that name must already be stored.
void IscsiAddPortal(IWbemClassObject* element, IscsiLists* lists, IscsiInstanceNode* instance) {
  using r = iscsi::Portal;
  instance->portals.emplace_back();
  ++lists->portal_count;
  BYTE* p = instance->portals.back().bytes.data();
  records::PutU32(p + r::kInstanceIndex, U32At(instance->instance.bytes.data(), iscsi::Instance::kIndex));
  ReadU32Field(element, u"Index", p + r::kPortalIndex);
  records::PutU32(p + r::kU32At8, 1);
  DWORD type = 0;
  const bool read = ReadU32(element, u"PortalType", &type);
  // Two characters used as flags: type 0 gives "10", any other or unreadable type gives "01".
  p[r::kRoles] = read && type == 0 ? '1' : '0';
  p[r::kRoles + 1] = read && type == 0 ? '0' : '1';
  ReadU32Field(element, u"Protocol", p + r::kProtocol);
  IscsiGetAddress(element, u"IPAddr", p + r::kAddressType, p + r::kAddress);
  records::PutU32(p + r::kU32At64, 8192);
  records::PutU32(p + r::kU32At76, 3);
  records::PutU32(p + r::kU32At80, 3);
  records::PutU32(p + r::kU32At84, 2);
  // The digests of the instance's boot configuration, 4 when absent or 0.
  DWORD header = 4, data = 4;
  const std::string name =
      records::GetText(instance->instance.bytes.data() + iscsi::Instance::kName, iscsi::kTextWidth);
  WalkClass(u"MSiSCSI_BootConfiguration", [&](IWbemClassObject* object) {
    if (InstanceNameOf(object) != name) return true;
    if (ComPtr<IWbemClassObject> options = Embedded(object, u"LoginOptions")) {
      DWORD v = 0;
      // A 0 does not replace the default: HeaderDigest 2 with DataDigest 0 is stored as 2 and 4.
      if (ReadU32(options.Get(), u"HeaderDigest", &v) && v != 0) header = v;
      if (ReadU32(options.Get(), u"DataDigest", &v) && v != 0) data = v;
    }
    return false;
  });
  records::PutU32(p + r::kHeaderDigest, header);
  records::PutU32(p + r::kDataDigest, data);
  ReadU32Field(element, u"PortalTag", p + r::kPortalTag);
}

// One row of the table below: a class, the property that tells how many embedded objects it has,
// and the array that holds them.
struct EmbeddedRow {
  const WCHAR* class_name;
  const WCHAR* count_property;
  const WCHAR* array_property;
};
// Indexed by IscsiEmbeddedRow, so the rows must stay in the enumerators' order.
constexpr EmbeddedRow kIscsiEmbeddedClass[] = {
    {u"MSiSCSI_PortalInfoClass", u"PortalInfoCount", u"PortalInformation"},
    {u"MSiSCSI_InitiatorSessionInfo", u"SessionCount", u"SessionsList"},
    {u"ISCSI_SessionStaticInfo", u"ConnectionCount", u"ConnectionsList"},
    {u"B5706iscsiNodeAttributesTable", u"iscsiNodeCount", u"iscsiNodeAttributesTable"},
};

}  // namespace

HRESULT CoWMIInitialize() {
  // A successful call has to be balanced by CoWMIUninitialize on the same thread.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SUCCEEDED(hr))
    hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                              RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, kSecureRefs, nullptr);
  return hr;
}

HRESULT CoWMIUninitialize() {
  // The services pointer must be released before this, as COM interfaces can't be used once COM is
  // shut down on the thread.
  CoUninitialize();
  return 0;
}

HRESULT CoWMINameSpaceConnect(const WCHAR* name_space) {
  if (name_space == nullptr) return -1;
  IWbemLocator* locator = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void**>(&locator));
  if (FAILED(hr) || locator == nullptr) return FAILED(hr) ? hr : E_FAIL;
  // The old connection is dropped only after the new locator exists, so a failure above keeps it.
  // A failure from here on leaves it gone.
  CoWMINameSpaceRelease();
  BSTR path = SysAllocString(name_space);
  if (path == nullptr) {
    locator->Release();
    return -1;
  }
  hr = locator->ConnectServer(path, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &g_services);
  SysFreeString(path);
  locator->Release();
  return hr;
}

HRESULT CoWMINameSpaceRelease() {
  if (g_services != nullptr) g_services->Release();
  // Nulled so that a second release does nothing and later opens fail with E_POINTER.
  g_services = nullptr;
  return 0;
}

// The pointer is borrowed: no reference is added, and it is good only until the next connect or
// release.
IWbemServices* CoWMIServices() {
  return g_services;
}

HRESULT CoWMIOpenClassInstance(const WCHAR* class_name, IEnumWbemClassObject** enumerator) {
  if (enumerator == nullptr || class_name == nullptr) return E_INVALIDARG;
  *enumerator = nullptr;
  if (g_services == nullptr) return E_POINTER;
  BSTR name = SysAllocString(class_name);
  if (name == nullptr) return -1;
  // Flags of 0 ask for a bidirectional enumerator, which the Reset at call 0 relies on; a
  // forward-only one can't be reset. The caller owns the enumerator and releases it.
  const HRESULT hr = g_services->CreateInstanceEnum(name, 0, nullptr, enumerator);
  SysFreeString(name);
  return hr;
}

HRESULT CoWMIGetNextClassInstance(IEnumWbemClassObject* enumerator, IWbemClassObject** object, DWORD call) {
  if (enumerator == nullptr || object == nullptr) return -1;
  *object = nullptr;
  if (call == 0) {
    const HRESULT hr = enumerator->Reset();
    if (FAILED(hr)) return hr;
  }
  ULONG returned = 0;
  const HRESULT hr = enumerator->Next(WBEM_INFINITE, 1, object, &returned);
  // The end of the enumeration arrives as a success code with a count of 0, so FAILED alone would
  // not notice it. The count and the pointer are checked too.
  if (FAILED(hr) || returned != 1 || *object == nullptr) {
    if (*object != nullptr) (*object)->Release();
    *object = nullptr;
    return -1;
  }
  return 0;
}

HRESULT CoWMIGetClassInstanceProperty(IWbemClassObject* object, const WCHAR* name, VARIANT* value) {
  if (object == nullptr || value == nullptr) return E_INVALIDARG;
  VARIANT got;
  VariantInit(&got);
  HRESULT hr = object->Get(name, 0, &got, nullptr, nullptr);
  // VariantCopy frees what the destination held before, so callers must pass an initialised
  // VARIANT. The copy is the caller's to clear and does not depend on the local one.
  if (SUCCEEDED(hr)) hr = VariantCopy(value, &got);
  VariantClear(&got);
  return hr;
}

ULONG CoWMIRelease(IUnknown* object) {
  return object == nullptr ? 0 : object->Release();
}

HRESULT CoWmiVariantClear(VARIANT* value) {
  return VariantClear(value);
}

HRESULT CoWMIGetVariantValue(VARIANT* value, void* destination, DWORD capacity) {
  if (value == nullptr) return 1;
  HRESULT result = 1;
  // Copies only when the full width fits, otherwise the destination stays untouched and the result
  // stays 1. Spare capacity is allowed: 2 bytes go into a 4-byte buffer and leave the other two as
  // they were.
  const auto put = [&](const void* from, DWORD width) {
    if (destination == nullptr || capacity < width) return;
    std::memcpy(destination, from, width);
    result = 0;
  };
  switch (value->vt) {
    case VT_I2:
    case VT_UI2:
      put(&value->uiVal, 2);
      break;
    case VT_I4:
    case VT_UI4:
      put(&value->ulVal, 4);
      break;
    case VT_I1:
    case VT_UI1:
      put(&value->bVal, 1);
      break;
    case VT_BOOL: {
      // VARIANT_TRUE is 0xFFFF, so its low byte is 0xFF.
      const BYTE b = static_cast<BYTE>(value->boolVal & 0xFF);
      put(&b, 1);
      break;
    }
    case VT_I8:
    case VT_UI8:
      put(&value->ullVal, 8);
      break;
    case VT_BSTR: {
      const std::u16string_view wide(value->bstrVal == nullptr ? u"" : value->bstrVal,
                                     value->bstrVal == nullptr ? 0 : SysStringLen(value->bstrVal));
      if (wide.empty()) {
        // Success without a write, so the caller's buffer has to start out zeroed to read as an
        // empty text.
        result = 0;
        break;
      }
      const std::string text = winhost::WideToAnsi(wide);
      // Stops at an embedded NUL, so only the part before it is measured and copied.
      const std::size_t length = strnlen(text.c_str(), text.size());
      // Kept when it fits its field with its NUL.
      if (destination != nullptr && length + 1 <= capacity) {
        std::memcpy(destination, text.data(), length);
        static_cast<char*>(destination)[length] = '\0';
        result = 0;
      }
      break;
    }
    case VT_ARRAY | VT_UI1: {
      SAFEARRAY* array = value->parray;
      LONG low = 0, high = -1;
      void* data = nullptr;
      if (array != nullptr && SUCCEEDED(SafeArrayGetLBound(array, 1, &low)) &&
          SUCCEEDED(SafeArrayGetUBound(array, 1, &high)) && SUCCEEDED(SafeArrayAccessData(array, &data))) {
        // Inclusive bounds: 5 to 8 makes 4 bytes, and a capacity of 3 copies the first three.
        // Upper bound -1 with lower bound 0 makes an empty array.
        const long long count = static_cast<long long>(high) - low + 1;
        const std::size_t n =
            count <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(count), capacity);
        if (n != 0 && destination != nullptr) std::memcpy(destination, data, n);
        // The array must be unlocked before the VariantClear below, which fails on a locked array.
        SafeArrayUnaccessData(array);
        result = 0;
      }
      break;
    }
    default:
      break;
  }
  // Frees the text or array now that its bytes are copied, and resets the type to VT_EMPTY so the
  // caller can reuse the VARIANT.
  VariantClear(value);
  return result;
}

ULONGLONG IscsiParseDecimal64(const char* text) {
  if (text == nullptr) return 0;
  const std::size_t length = std::strlen(text);
  ULONGLONG total = 0;
  ULONGLONG power = 1;
  for (std::size_t k = 0; k < length; ++k) {
    const char c = text[length - 1 - k];
    if (c >= '1' && c <= '9') total += static_cast<ULONGLONG>(c - '0') * power;
    // Advances for non-digits too, so they keep their place: "1x3" adds 3 times 1, nothing for x,
    // then 1 times 100, giving 103.
    power *= 10;
  }
  return total;
}

DWORD IscsiParseDecimal32(const char* text) {
  if (text == nullptr) return 0;
  errno = 0;
  // Parsing stops at the first character that is not a digit, so "1x3" gives 1 here, unlike the
  // 64-bit rule. Text without a leading number gives 0.
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(value);
}

IscsiInstanceNode* IscsiFindInstance(const char* name, IscsiLists* lists) {
  if (name == nullptr || lists == nullptr) return nullptr;
  // With duplicate names the first instance wins. The pointer refers into the list, so callers
  // must not add instances while they hold it.
  for (IscsiInstanceNode& node : lists->instances)
    if (records::GetText(node.instance.bytes.data() + iscsi::Instance::kName, iscsi::kTextWidth) == name)
      return &node;
  return nullptr;
}

HRESULT wmiGet_MSiSCSI_HBAInformation(IscsiLists* lists) {
  using r = iscsi::Instance;
  return WalkClass(u"MSiSCSI_HBAInformation", [&](IWbemClassObject* object) {
    lists->instances.emplace_back();
    IscsiInstanceNode& node = lists->instances.back();
    BYTE* b = node.instance.bytes.data();
    // The index is the position in the list, and the portal, session and initiator records copy it
    // as their link back to this instance.
    records::PutU32(b + r::kIndex, static_cast<DWORD>(lists->instances.size() - 1));
    ++lists->instance_count;
    ReadText(object, u"InstanceName", b + r::kName, 255);
    ReadText(object, u"VendorModel", b + r::kDescription, 255);
    ReadU32Field(object, u"VersionMin", b + r::kVersionMin);
    ReadU32Field(object, u"VersionMax", b + r::kVersionMax);
    ReadText(object, u"VendorID", b + r::kVendorId, 255);
    ReadText(object, u"VendorVersion", b + r::kVendorVersion, 255);
    DWORD ports = 0;
    ReadU32(object, u"NumberOfPorts", &ports);  // read, and kept nowhere
    const std::string name = records::GetText(b + r::kName, iscsi::kTextWidth);
    DWORD sessions = 0;
    // Takes the count WMI states for the initiator of the same name, and leaves 0 when there is
    // none. The session records themselves come in a later step.
    WalkClass(u"MSiSCSI_InitiatorSessionInfo", [&](IWbemClassObject* info) {
      if (InstanceNameOf(info) != name) return true;
      ReadU32(info, u"SessionCount", &sessions);
      return false;
    });
    records::PutU32(b + r::kSessionCount, sessions);
    b[r::kOidCount] = 2;
    records::PutU32(b + r::kOid, 0);
    records::PutU32(b + r::kOid + 4, 0);
    b[r::kText1188] = 0;
    WalkClass(u"MSiSCSI_InitiatorInstanceStatistics", [&](IWbemClassObject* statistics) {
      if (InstanceNameOf(statistics) != name) return true;
      ReadU32Field(statistics, u"SessionFailureCount", b + r::kSessionFailures);
      ReadU32Field(statistics, u"SessionDigestErrorCount", b + r::kDigestErrors);
      ReadU32Field(statistics, u"SessionConnectionTimeoutErrorCount", b + r::kConnectionTimeoutErrors);
      ReadU32Field(statistics, u"SessionFormatErrorCount", b + r::kFormatErrors);
      ++lists->statistics_count;
      return false;
    });
    return true;
  });
}

HRESULT wmiGet_EmbeddedClass1(IscsiLists* lists, IscsiEmbeddedRow which) {
  // Connections have a table row but arrive through their session, so only portals and sessions
  // are accepted here.
  if (which != IscsiEmbeddedRow::kPortal && which != IscsiEmbeddedRow::kSession) return E_INVALIDARG;
  const EmbeddedRow& row = kIscsiEmbeddedClass[static_cast<int>(which)];
  HRESULT last = 0;
  const HRESULT opened = WalkClass(row.class_name, [&](IWbemClassObject* object) {
    const std::string name = InstanceNameOf(object);
    IscsiInstanceNode* instance = name.empty() ? nullptr : IscsiFindInstance(name.c_str(), lists);
    // An object without a name, or with one that matches no gathered instance, is skipped and the
    // walk goes on.
    if (instance == nullptr) return true;
    DWORD count = 0;
    if (!ReadU32(object, row.count_property, &count) || count == 0) return true;
    // Starts fresh for every initiator object; IscsiAddSession passes its session index to the
    // connections through it.
    DWORD scratch[2] = {0, 0};
    last = WalkArray(object, row.array_property, [&](IWbemClassObject* element, DWORD) {
      if (which == IscsiEmbeddedRow::kPortal)
        IscsiAddPortal(element, lists, instance);
      else
        IscsiAddSession(element, lists, instance, scratch);
    });
    return true;
  });
  // A failure to open the class comes first; otherwise the result is that of the last array
  // walked, or 0 when none was.
  return FAILED(opened) ? opened : last;
}

HRESULT wmiGet_MSiSCSI_InitiatorLoginStatistics(IscsiLists* lists) {
  using r = iscsi::Initiator;
  WalkClass(u"MSiSCSI_InitiatorLoginStatistics", [&](IWbemClassObject* object) {
    const std::string name = InstanceNameOf(object);
    IscsiInstanceNode* instance = name.empty() ? nullptr : IscsiFindInstance(name.c_str(), lists);
    if (instance == nullptr) return true;
    // An instance without login statistics is never visited here and keeps its initiator record as
    // it was created.
    BYTE* b = instance->initiator.bytes.data();
    records::PutU32(b + r::kU32At0, 1);
    records::PutU32(b + r::kInstanceIndex, U32At(instance->instance.bytes.data(), iscsi::Instance::kIndex));
    records::PutText(b + r::kName, iscsi::kTextWidth, name);
    ReadU32Field(object, u"LoginFailures", b + r::kLoginFailures);
    b[r::kOidCount] = 2;
    records::PutU32(b + r::kOid, 0);
    records::PutU32(b + r::kOid + 4, 0);
    b[r::kText412] = 0;
    ReadU32Field(object, u"LoginOtherFailRsps", b + r::kOtherFailResponses);
    ReadU32Field(object, u"LoginRedirectRsps", b + r::kRedirectResponses);
    ReadU32Field(object, u"LoginAuthFailRsps", b + r::kAuthFailResponses);
    ReadU32Field(object, u"LoginAuthenticateFails", b + r::kAuthenticateFails);
    ReadU32Field(object, u"LoginNegotiateFails", b + r::kNegotiateFails);
    ReadU32Field(object, u"LogoutNormals", b + r::kNormalLogouts);
    ReadU32Field(object, u"LogoutOtherCodes", b + r::kOtherLogouts);
    return true;
  });
  // These statistics are optional: the result is 0 even when the class can't be opened.
  return 0;
}

HRESULT wmiGetAllInstances(IscsiLists* lists) {
  if (lists == nullptr) return E_INVALIDARG;
  HRESULT hr = wmiGet_MSiSCSI_HBAInformation(lists);
  // Every step runs only when the one before returned 0, and this one needs the instance list
  // already filled.
  if (hr == 0) hr = wmiGet_EmbeddedClass1(lists, IscsiEmbeddedRow::kPortal);
  if (hr == 0) hr = wmiGet_EmbeddedClass1(lists, IscsiEmbeddedRow::kSession);
  if (hr == 0) hr = wmiGet_MSiSCSI_InitiatorLoginStatistics(lists);
  // The steps skipped above stay skipped; the tolerated codes only let the caller write what was
  // gathered, which may be empty lists.
  if (hr == WBEM_E_NOT_SUPPORTED || hr == WBEM_E_INVALID_CLASS || hr == E_INVALIDARG) hr = 0;
  // Counts the portal records actually added rather than the PortalInfoCount property, so it has
  // to follow the portal step.
  for (IscsiInstanceNode& node : lists->instances)
    records::PutU32(node.instance.bytes.data() + iscsi::Instance::kPortalCount,
                    static_cast<DWORD>(node.portals.size()));
  return hr;
}

void UpdateIscsiData(IscsiLists* lists) {
  if (lists == nullptr) return;
  const HRESULT hr = wmiGetAllInstances(lists);
  // On a failed gathering no key update runs here; the result goes into the report in hexadecimal,
  // so an unconnected namespace ends in 0x80004003.
  if (hr != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "%s-0x%08X", "iSCSI Agent not able to update information",
                  static_cast<unsigned>(hr));
    StorageReportError(kIscsiErrorGather, text, static_cast<DWORD>(hr));
  } else {
    UpdateInstanceKeys(*lists);
    UpdatePortalKeys(*lists);
    UpdateNodeKeys(*lists);
    UpdateInitiatorKeys(*lists);
    UpdateSessionKeys(*lists);
    UpdateConnectionKeys(*lists);
  }
  // The caller must not expect the gathered records to be there after the call.
  FreeIscsiLists(lists);
}
