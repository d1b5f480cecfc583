/*
 * Answers the Windows queries for computer names, OS version and basic system information from the
 * host's Identity(). Names and the service pack text go from UTF-8 to UTF-16, and for the A
 * functions on to ANSI, before they are measured and copied. The version functions first check the
 * size that the caller declared, then fill the common fields, and the extended ones only for the
 * larger record. The name functions and GetVersionEx report failure through the last error, while
 * RtlGetVersion returns a status instead.
 */
#include "platform/base/system.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/machine/identity.h"

namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The physical and the plain form of each name give the same answer. An unknown format returns
// false and leaves `name` untouched.
bool NameOf(COMPUTER_NAME_FORMAT name_type, std::string& name) {
  const winhost::HostIdentity& identity = winhost::Identity();
  switch (name_type) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS:
      name = identity.netbios_name;
      return true;
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname:
      name = identity.computer_name;
      return true;
    case ComputerNameDnsDomain:
    case ComputerNamePhysicalDnsDomain:
      name = identity.dns_domain;
      return true;
    case ComputerNameDnsFullyQualified:
    case ComputerNamePhysicalDnsFullyQualified:
      // "web1" with the domain "example.com" gives "web1.example.com"; without a domain there is
      // no trailing dot.
      name = identity.dns_domain.empty() ? identity.computer_name
                                         : identity.computer_name + "." + identity.dns_domain;
      return true;
    default:
      return false;
  }
}

// Copies a name with its NUL when it fits; else reports the size needed through *size.
template <class Char>
BOOL CopyName(const std::basic_string<Char>& name, Char* buffer, LPDWORD size, DWORD short_buffer_error) {
  // Sizes count characters, not bytes. For "web1" the caller needs room for 5; a short buffer sets
  // *size to 5, a successful copy sets it to 4, without the NUL. An empty name still needs 1.
  DWORD needed = static_cast<DWORD>(name.size() + 1);
  // A null buffer counts as too short whatever *size says, so a caller can ask for the size first
  // and call again.
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return Fail(short_buffer_error);
  }
  std::memcpy(buffer, name.data(), name.size() * sizeof(Char));
  buffer[name.size()] = Char{};
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

// Binds only to arrays of exactly 128 elements; longer text is cut to 127 to leave room for the
// NUL.
template <class Char>
void CopyText(Char (&target)[128], const std::basic_string<Char>& text) {
  std::size_t count = std::min<std::size_t>(text.size(), 127);
  std::memcpy(target, text.data(), count * sizeof(Char));
  target[count] = Char{};
}

// Fills the fields common to every form of the version record (the caller has checked the size).
template <class Record, class Char>
void FillVersion(Record& record, const std::basic_string<Char>& service_pack) {
  const winhost::OsIdentity& os = winhost::Identity().os;
  record.dwMajorVersion = os.major_version;
  record.dwMinorVersion = os.minor_version;
  record.dwBuildNumber = os.build_number;
  record.dwPlatformId = os.platform_id;
  // Clears the whole array, so nothing the caller had there remains behind the new text's NUL.
  std::memset(record.szCSDVersion, 0, sizeof(record.szCSDVersion));
  CopyText(record.szCSDVersion, service_pack);
}

// Writes beyond the end of the basic record, so a caller must first have seen the extended size
// declared.
template <class Extended>
void FillExtended(Extended& record) {
  const winhost::OsIdentity& os = winhost::Identity().os;
  record.wServicePackMajor = os.service_pack_major;
  record.wServicePackMinor = os.service_pack_minor;
  record.wSuiteMask = os.suite_mask;
  record.wProductType = os.product_type;
  record.wReserved = 0;
}

}  // namespace

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT name_type, LPWSTR buffer, LPDWORD size) {
  std::string name;
  // The null check comes first because CopyName reads and writes *size without checking it.
  if (size == nullptr || !NameOf(name_type, name)) return Fail(ERROR_INVALID_PARAMETER);
  return CopyName(winhost::Utf8ToWide(name), buffer, size, ERROR_MORE_DATA);
}

BOOL GetComputerNameExA(COMPUTER_NAME_FORMAT name_type, LPSTR buffer, LPDWORD size) {
  std::string name;
  if (size == nullptr || !NameOf(name_type, name)) return Fail(ERROR_INVALID_PARAMETER);
  // The length is taken after the conversion to ANSI, so the size reported is the one this buffer
  // needs.
  return CopyName(winhost::WideToAnsi(winhost::Utf8ToWide(name)), buffer, size, ERROR_MORE_DATA);
}

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Here a short buffer gives ERROR_BUFFER_OVERFLOW, where the Ex functions give ERROR_MORE_DATA;
  // that is why CopyName takes the code as an argument.
  return CopyName(winhost::Utf8ToWide(winhost::Identity().netbios_name), buffer, size, ERROR_BUFFER_OVERFLOW);
}

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return CopyName(winhost::WideToAnsi(winhost::Utf8ToWide(winhost::Identity().netbios_name)), buffer, size,
                  ERROR_BUFFER_OVERFLOW);
}

BOOL GetVersionExW(LPOSVERSIONINFOW version_information) {
  if (version_information == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The caller must set this field before the call: it alone tells which of the two structures the
  // pointer addresses. Another size is refused before anything is written.
  DWORD declared = version_information->dwOSVersionInfoSize;
  if (declared != sizeof(OSVERSIONINFOW) && declared != sizeof(OSVERSIONINFOEXW)) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::u16string service_pack = winhost::Utf8ToWide(winhost::Identity().os.service_pack);
  FillVersion(*version_information, service_pack);
  if (declared == sizeof(OSVERSIONINFOEXW)) {
    // The caller passed the extended form: the pointer really addresses an OSVERSIONINFOEXW.
    FillExtended(*reinterpret_cast<OSVERSIONINFOEXW*>(version_information));
  }
  return TRUE;
}

BOOL GetVersionExA(LPOSVERSIONINFOA version_information) {
  if (version_information == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  DWORD declared = version_information->dwOSVersionInfoSize;
  // The ANSI records have their own sizes, because their text field holds one-byte characters.
  if (declared != sizeof(OSVERSIONINFOA) && declared != sizeof(OSVERSIONINFOEXA)) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::string service_pack = winhost::WideToAnsi(winhost::Utf8ToWide(winhost::Identity().os.service_pack));
  FillVersion(*version_information, service_pack);
  if (declared == sizeof(OSVERSIONINFOEXA))
    FillExtended(*reinterpret_cast<OSVERSIONINFOEXA*>(version_information));
  return TRUE;
}

DWORD GetVersion() {
  const winhost::OsIdentity& os = winhost::Identity().os;
  // Major version in the low byte, minor in the next, build from bit 16 up: 6.1 build 7601
  // (0x1DB1) gives 0x1DB10106. The 0x7FFF mask keeps the top bit clear, as callers expect of an NT
  // system.
  return (os.major_version & 0xFFu) | ((os.minor_version & 0xFFu) << 8) | ((os.build_number & 0x7FFFu) << 16);
}

BOOL GetProductInfo(DWORD os_major, DWORD /*os_minor*/, DWORD /*sp_major*/, DWORD /*sp_minor*/,
                    PDWORD product_type) {
  if (product_type == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Only the major version asked about matters. This path returns FALSE without setting the last
  // error, unlike the null check above.
  if (os_major < 6) {
    *product_type = PRODUCT_UNDEFINED;
    return FALSE;
  }
  *product_type = winhost::Identity().os.product_info;
  return TRUE;
}

// Fills the record as GetVersionExW does, but a wrong size gives STATUS_INVALID_PARAMETER, and the
// last error is not set here.
extern "C" NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW version_information) {
  if (version_information == nullptr) return STATUS_INVALID_PARAMETER;
  DWORD declared = version_information->dwOSVersionInfoSize;
  if (declared != sizeof(OSVERSIONINFOW) && declared != sizeof(OSVERSIONINFOEXW))
    return STATUS_INVALID_PARAMETER;
  std::u16string service_pack = winhost::Utf8ToWide(winhost::Identity().os.service_pack);
  FillVersion(*version_information, service_pack);
  if (declared == sizeof(OSVERSIONINFOEXW)) {
    FillExtended(*reinterpret_cast<OSVERSIONINFOEXW*>(version_information));
  }
  return STATUS_SUCCESS;
}

extern "C" void RtlGetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build) {
  const winhost::OsIdentity& os = winhost::Identity().os;
  if (major != nullptr) *major = os.major_version;
  if (minor != nullptr) *minor = os.minor_version;
  // The top four bits are set on top of the build, so 7601 comes out as 0xF0001DB1; callers mask
  // with 0xFFFF to compare builds.
  if (build != nullptr) *build = (os.build_number & 0xFFFFu) | 0xF0000000u;
}

extern "C" int GetSystemMetrics(int index) {
  // The one metric with an answer of its own; any other index gives 0.
  if (index == SM_SERVERR2) return winhost::Identity().os.server_r2 ? 1 : 0;
  return 0;
}

void GetNativeSystemInfo(LPSYSTEM_INFO system_info) {
  if (system_info == nullptr) return;
  // Fields not set below then read as zero, not as what the caller's memory held.
  std::memset(system_info, 0, sizeof *system_info);
  system_info->wProcessorArchitecture = winhost::Identity().processor_architecture;
  system_info->dwPageSize = 4096;
  system_info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(std::uintptr_t{0x10000});
  // The last usable address, not one past it: the range stops 64 KiB short of 2^47, just as it
  // starts 64 KiB above zero.
  system_info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(std::uintptr_t{0x7FFFFFFEFFFF});
  system_info->dwAllocationGranularity = 65536;
}

void GetSystemInfo(LPSYSTEM_INFO system_info) {
  GetNativeSystemInfo(system_info);
}
