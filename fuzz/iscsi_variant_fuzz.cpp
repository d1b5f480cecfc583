// Fuzzes the iSCSI data library's conversions of what WMI delivers: a VARIANT of any type the reader
// meets (numbers, booleans, texts of any length and content, byte arrays of any bounds) into a
// destination of exactly the capacity given, so a write past it is an ASan report; and the two decimal
// rules of the session counters over any text. Also the Fibre Channel enumerator's location scan.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tlr/storage/fc_hba_enumerator.h"
#include "tlr/storage/iscsi_wmi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const BYTE kind = data[0];
  const DWORD capacity = data[1];
  const LONG lower = static_cast<std::int8_t>(data[2]);
  const std::uint8_t* rest = data + 3;
  const std::size_t length = size - 3;

  VARIANT value;
  VariantInit(&value);
  switch (kind % 6) {
    case 0: {
      std::u16string text(length / 2, u'\0');
      std::memcpy(text.data(), rest, 2 * text.size());
      value.vt = VT_BSTR;
      value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      break;
    }
    case 1: {
      SAFEARRAYBOUND bound{static_cast<ULONG>(length), lower};
      value.vt = VT_ARRAY | VT_UI1;
      value.parray = SafeArrayCreate(VT_UI1, 1, &bound);
      void* bytes = nullptr;
      if (value.parray != nullptr && SafeArrayAccessData(value.parray, &bytes) == S_OK) {
        if (length != 0) std::memcpy(bytes, rest, length);
        SafeArrayUnaccessData(value.parray);
      }
      break;
    }
    case 2:
      value.vt = VT_BOOL;
      value.boolVal = static_cast<VARIANT_BOOL>(rest[0] ? VARIANT_TRUE : VARIANT_FALSE);
      break;
    case 3:
      value.vt = VT_UI8;
      std::memcpy(&value.ullVal, rest, std::min<std::size_t>(length, 8));
      break;
    case 4:
      value.vt = VT_I4;
      std::memcpy(&value.lVal, rest, std::min<std::size_t>(length, 4));
      break;
    default:
      value.vt = static_cast<VARTYPE>(rest[0]);  // a type the reader does not take (or a small one)
      if (value.vt == VT_BSTR || value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH ||
          (value.vt & VT_ARRAY) != 0)
        value.vt = VT_EMPTY;
      break;
  }
  std::vector<BYTE> destination(capacity);
  CoWMIGetVariantValue(&value, destination.empty() ? nullptr : destination.data(), capacity);
  if (value.vt != VT_EMPTY) __builtin_trap();  // cleared in every case

  const std::string text(reinterpret_cast<const char*>(rest), length);
  const std::string terminated(text.c_str());
  IscsiParseDecimal64(terminated.c_str());
  IscsiParseDecimal32(terminated.c_str());
  int bus = 0, device = 0, function = 0;
  FcScanLocation(text, &bus, &device, &function);
  return 0;
}
