// The collector's small helpers: IP Helper table readers, the TCP/IP interface address and DHCP
// readers, the device opener, the byte compare and the numbering counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/types.h"
#include "platform/iphlp/iphlp.h"

// GetIfTable; any result other than 0 and ERROR_INSUFFICIENT_BUFFER is reported.
DWORD MyGetIfTable(PMIB_IFTABLE table, PULONG size, BOOL sort);

// The IP address table (unsorted): 0 with the table's bytes, or the error with none.
DWORD ReadIpAddrTable(std::vector<BYTE>* table);

// Where a TCP/IP interface keeps its addresses (the interface name is the adapter's instance GUID).
inline constexpr WCHAR kTcpipInterfacesKey[] =
    u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";

// The interface's IPv4 address in network byte order (0 when unknown): DhcpIPAddress when EnableDHCP
// is 1, else IPAddress; the first string of the value.
DWORD InterfaceIpv4Address(const WCHAR* interface_name);
// 1 when the interface's EnableDHCP is 1, else 0.
int InterfaceDhcpEnabled(const WCHAR* interface_name);

// CreateFileW without access rights, shared read and write, open existing.
HANDLE DeviceOpen(const WCHAR* path, bool report);

// 0 when `length` is 0; else 1 when the first `length` bytes are equal, 0 otherwise.
int ByteCompare(const BYTE* a, const BYTE* b, std::size_t length);

// Numbering counters: each next hands out the current value and adds one; each reset sets 1.
std::uint32_t NextLogicalIndex();
std::uint32_t NextVlanIndex();
std::uint32_t NextPhysicalIndex();
void ResetLogicalIndex();
void ResetVlanIndex();
void ResetPhysicalIndex();

// Process-wide values of the collector, written by Win2KMain before the collection thread starts and
// afterwards only by that thread.
extern std::uint32_t g_pass_counter;  // publishing steps; passes 0xFFFFFFFF to 2
extern std::uint32_t g_current_wait;  // milliseconds: the first-pass time-out, then the poll interval
extern std::uint32_t g_start_mark;    // low 32 bits of the UTC FILETIME at start / 100000
