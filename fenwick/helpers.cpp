/*
 * Wraps the IP Helper and registry reads that the collector needs and keeps its process-wide
 * counters. The table readers hand back the system's error after reporting it, whereas the two
 * interface readers turn a missing key or value into 0 without a report. Both of those go through
 * OpenInterfaceKey, which starts at the shared root key.
 */
#include "fenwick/helpers.h"

#include <cstring>
#include <string>

#include "fenwick/registry_key.h"
#include "fenwick/report.h"
#include "platform/base/text.h"
#include "platform/devio/devio.h"
#include "platform/iphlp/address_text.h"

std::uint32_t g_pass_counter = 0;
std::uint32_t g_current_wait = 0;
std::uint32_t g_start_mark = 0;

namespace {

// Plain globals without a lock. CIFList resets all three when a list is made and again when it
// goes, so numbers are unique within one list, and making or destroying another list in the middle
// of a build would restart them.
std::uint32_t g_logical_index = 1;
std::uint32_t g_vlan_index = 1;
std::uint32_t g_physical_index = 1;

}  // namespace

DWORD MyGetIfTable(PMIB_IFTABLE table, PULONG size, BOOL sort) {
  const DWORD result = GetIfTable(table, size, sort);
  // A buffer that is too small is the normal answer to a size query, so it goes back to the caller
  // unreported.
  if (result != NO_ERROR && result != ERROR_INSUFFICIENT_BUFFER)
    KpzNicMgmtReportError(kReportText, u"::MyGetIfTable: GetIfTable failed", result);
  return result;
}

DWORD ReadIpAddrTable(std::vector<BYTE>* table) {
  table->clear();
  ULONG size = 0;
  DWORD result = GetIpAddrTable(nullptr, &size, FALSE);
  // The table can grow between the size query and the read: ask again while it does.
  for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    // `size` holds what the previous call asked for. If the table still outgrows the buffer on the
    // fourth read, ERROR_INSUFFICIENT_BUFFER is treated as a failure like any other.
    table->assign(size, 0);
    result = GetIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(table->data()), &size, FALSE);
  }
  if (result != NO_ERROR) {
    table->clear();
    KpzNicMgmtReportError(kReportText, u"::GetIpAddrTable failed", result);
  }
  return result;
}

namespace {

// Opens the interface's TCP/IP key through the root, without reporting.
bool OpenInterfaceKey(const WCHAR* interface_name, CRegistryKey& key) {
  CRegistryKey interfaces;
  if (RootKey().OpenSubKey(interfaces, kTcpipInterfacesKey, KEY_READ, false) != ERROR_SUCCESS) return false;
  return interfaces.OpenSubKey(key, interface_name, KEY_READ, false) == ERROR_SUCCESS;
}

}  // namespace

DWORD InterfaceIpv4Address(const WCHAR* interface_name) {
  CRegistryKey key;
  if (interface_name == nullptr || !OpenInterfaceKey(interface_name, key)) return 0;
  std::uint32_t dhcp = 0;
  key.ReadDword(u"EnableDHCP", &dhcp, false);
  const WCHAR* source = dhcp == 1 ? u"DhcpIPAddress" : u"IPAddress";
  const DWORD size = key.ValueSize(source);
  if (size == 0) return 0;
  // The text ends at its first NUL or at the end of the value, whichever comes first.
  std::vector<WCHAR> text(size / sizeof(WCHAR) + 1, 0);
  key.ReadString(source, text.data(), text.size(), false);
  const std::string narrow = winhost::WideToUtf8(std::u16string_view(text.data()));
  BYTE address[4];
  if (!winhost::ParseIpv4Text(narrow, address)) return 0;
  DWORD value;
  std::memcpy(&value, address, 4);
  return value;
}

int InterfaceDhcpEnabled(const WCHAR* interface_name) {
  CRegistryKey key;
  if (interface_name == nullptr || !OpenInterfaceKey(interface_name, key)) return 0;
  std::uint32_t dhcp = 0;
  key.ReadDword(u"EnableDHCP", &dhcp, false);
  return dhcp == 1 ? 1 : 0;
}

// Failure is INVALID_HANDLE_VALUE, not null, and the caller closes the handle. Asking for no
// access rights still allows device queries that need none.
HANDLE DeviceOpen(const WCHAR* path, bool report) {
  HANDLE device =
      CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE && report)
    KpzNicMgmtReportError(kReportDeviceOpenFailed, path, GetLastError());
  return device;
}

// The sense is the reverse of memcmp: 1 means equal. Two empty addresses therefore do not match
// each other.
int ByteCompare(const BYTE* a, const BYTE* b, std::size_t length) {
  if (length == 0) return 0;
  return std::memcmp(a, b, length) == 0 ? 1 : 0;
}

std::uint32_t NextLogicalIndex() {
  return g_logical_index++;
}
std::uint32_t NextVlanIndex() {
  return g_vlan_index++;
}
std::uint32_t NextPhysicalIndex() {
  return g_physical_index++;
}
void ResetLogicalIndex() {
  g_logical_index = 1;
}
void ResetVlanIndex() {
  g_vlan_index = 1;
}
void ResetPhysicalIndex() {
  g_physical_index = 1;
}
