/*
 * Wraps configuration manager calls so that callers get ANSI strings and plain numbers, or nothing
 * on failure. A caller lists the instance ids of an enumerator, turns an id into a node and reads
 * that node's properties; a separate helper parses fixed-width hex fields. No state is kept
 * between calls.
 */
#include "tlr/system/device_nodes.h"

#include <algorithm>

#include "platform/base/text.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<DWORD> HexDigits(std::string_view text, std::size_t digits) {
  if (text.size() < digits) return std::nullopt;
  DWORD value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0) return std::nullopt;
    // Each digit shifts the value by 4 bits, so "1F" gives 0x1F; beyond 8 digits the leading ones
    // would be shifted out.
    value = (value << 4) | static_cast<DWORD>(d);
  }
  return value;
}

std::optional<std::vector<std::string>> DeviceInstanceIds(const char16_t* enumerator, ULONG flags) {
  ULONG size = 0;
  if (CM_Get_Device_ID_List_SizeW(&size, enumerator, flags) != CR_SUCCESS || size == 0) return std::nullopt;
  std::vector<WCHAR> buffer(size + 1, 0);
  if (CM_Get_Device_ID_ListW(enumerator, buffer.data(), size, flags) != CR_SUCCESS) return std::nullopt;
  std::vector<std::string> ids;
  // The list is a run of NUL-ended ids closed by an empty one, so a NUL where an id should start
  // ends it.
  for (std::size_t at = 0; at < size && buffer[at] != 0;) {
    std::size_t end = at;
    while (end < size && buffer[end] != 0)
      ++end;
    ids.push_back(winhost::WideToAnsi(std::u16string(buffer.data() + at, end - at)));
    at = end + 1;
  }
  return ids;
}

std::optional<DEVINST> LocateDeviceNode(const std::string& id) {
  const std::u16string wide = winhost::AnsiToWide(id);
  DEVINST node = 0;
  if (CM_Locate_DevNodeW(&node, wide.c_str(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return std::nullopt;
  return node;
}

std::optional<std::string> DeviceTextProperty(DEVINST node, ULONG property, std::size_t limit) {
  ULONG length = 0;
  ULONG type = 0;
  // A first call without a buffer gets only the length, so CR_BUFFER_SMALL is the expected answer.
  const CONFIGRET sized = CM_Get_DevNode_Registry_PropertyW(node, property, &type, nullptr, &length, 0);
  if (sized != CR_BUFFER_SMALL && sized != CR_SUCCESS) return std::nullopt;
  std::vector<WCHAR> buffer(length / sizeof(WCHAR) + 1, 0);
  // Offers one character less than allocated, which keeps a closing zero.
  length = static_cast<ULONG>((buffer.size() - 1) * sizeof(WCHAR));
  if (CM_Get_DevNode_Registry_PropertyW(node, property, &type, buffer.data(), &length, 0) != CR_SUCCESS)
    return std::nullopt;
  const std::size_t chars = std::min<std::size_t>(length / sizeof(WCHAR), buffer.size() - 1);
  std::u16string text(buffer.data(), chars);
  if (const std::size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
  std::string ansi = winhost::WideToAnsi(text);
  // `limit` must be at least 1: with 0 the subtraction wraps and nothing is cut.
  if (ansi.size() > limit - 1) ansi.resize(limit - 1);
  return ansi;
}

std::optional<DWORD> DeviceDwordProperty(DEVINST node, ULONG property) {
  BYTE bytes[8] = {};
  ULONG length = sizeof bytes;
  // The 8-byte buffer lets the length check tell a longer property from a four-byte one.
  ULONG type = 0;
  if (CM_Get_DevNode_Registry_PropertyW(node, property, &type, bytes, &length, 0) != CR_SUCCESS ||
      length != 4)
    return std::nullopt;
  return static_cast<DWORD>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<DWORD>(bytes[3]) << 24);
}
