// A SET-command library stand-in, built once per library name (halwick, brisco, ...): its entry
// takes (command, instance or null, value), appends the call as one JSON line to
// $WINHOST_ROOT/setlibs/<name>.jsonl and answers the DWORD "Result" of
// HKLM\SOFTWARE\WinhostStandIns\<name> (0 when absent), read on every call.
#include <cstdio>
#include <string>

#include "platform/base/host.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/snmpapi/snmpapi.h"

#ifndef SETLIB_NAME
#error "SETLIB_NAME names the library"
#endif

namespace {

// The log file, the registry key and the "library" member all take their name from this one
// constant, so they can't drift apart between builds.
constexpr char kName[] = SETLIB_NAME;

// `text` between double quotes.
std::string Quoted(const std::string& text) {
  // Nothing is escaped, so only text without quotes, backslashes or control characters may come
  // here. Hex digits and dotted numbers, the two kinds passed in, meet that.
  std::string out(1, '"');
  out += text;
  out += '"';
  return out;
}

std::string Hex(const BYTE* bytes, UINT length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The high half of each byte comes first: the bytes 0x00, 0xAB, 0x7F give "00ab7f". A null
  // pointer gives an empty text.
  for (UINT i = 0; bytes != nullptr && i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string Dotted(const AsnObjectIdentifier& oid) {
  std::string out;
  for (UINT i = 0; oid.ids != nullptr && i < oid.idLength; ++i) {
    if (i != 0) out += '.';
    out += std::to_string(oid.ids[i]);
  }
  return out;
}

// The value as JSON: numbers as numbers, byte strings as hex, identifiers dotted.
std::string ValueJson(const AsnAny* value) {
  if (value == nullptr) return "null";
  switch (value->asnType) {
    case ASN_INTEGER:
      return std::to_string(value->asnValue.number);
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
    case ASN_UNSIGNED32:
      return std::to_string(value->asnValue.unsigned32);
    case ASN_COUNTER64:
      // The high part is widened before the shift, since shifting a 32-bit value by 32 is
      // undefined. High 1 and low 5 give 4294967301.
      return std::to_string((static_cast<ULONGLONG>(value->asnValue.counter64.highPart) << 32) |
                            value->asnValue.counter64.lowPart);
    case ASN_OCTETSTRING:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
    case ASN_BITS:
      return Quoted(Hex(value->asnValue.string.stream, value->asnValue.string.length));
    case ASN_OBJECTIDENTIFIER:
      return Quoted(Dotted(value->asnValue.object));
    default:
      // A type not listed is logged as null, but its number still shows in the "type" member of
      // the line.
      return "null";
  }
}

DWORD ConfiguredResult() {
  const std::u16string key = u"SOFTWARE\\WinhostStandIns\\" + winhost::AnsiToWide(kName);
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return 0;
  BYTE data[sizeof(DWORD)] = {};
  DWORD type = 0;
  DWORD size = sizeof(data);
  const LONG status = RegQueryValueExW(handle, u"Result", nullptr, &type, data, &size);
  RegCloseKey(handle);
  // A value of another type or length counts as absent, so it answers 0 instead of a partly filled
  // number.
  if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(DWORD)) return 0;
  // The bytes are joined lowest first, whatever the host's own byte order: 5, 0, 0, 0 gives 5.
  return static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) |
         (static_cast<DWORD>(data[2]) << 16) | (static_cast<DWORD>(data[3]) << 24);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) UINT SnmpSetCommand(UINT command,
                                                                      AsnObjectIdentifier* instance,
                                                                      AsnAny* value) {
  // The line is put together by hand, which fixes the order of its members; the tests compare
  // whole lines, so a changed order or an added space breaks them. A null instance or value is
  // written as the bare word null, without quotes.
  std::string line =
      std::string("{\"library\":\"") + kName + "\",\"command\":" + std::to_string(command) +
      ",\"instance\":" + (instance != nullptr ? Quoted(Dotted(*instance)) : std::string("null")) +
      ",\"type\":" + (value != nullptr ? std::to_string(value->asnType) : "null") +
      ",\"value\":" + ValueJson(value) + "}\n";
  const std::string path = winhost::HostPath(std::string("setlibs/") + kName + ".jsonl");
  // When the file can't be opened the record is lost, but the caller still gets its configured
  // answer.
  if (std::FILE* file = std::fopen(path.c_str(), "a")) {
    std::fputs(line.c_str(), file);
    std::fclose(file);
  }
  // The result is read after the record is written, so a call that is told to fail is logged like
  // any other.
  return ConfiguredResult();
}
