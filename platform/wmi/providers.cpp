/*
 * Turns the host's current state into JSON entries, each holding one instance's properties by name
 * in the form a description would list them. ProvidedInstances() picks the builder from the
 * provider name, and repository.cpp then checks each entry against the class's schema, so property
 * names and number forms here must fit that schema. IsProvider() is asked while a description is
 * loaded, ProvidedInstances() when instances are wanted. Nothing is kept between calls.
 */
#include "platform/wmi/providers.h"

#include "platform/base/environment.h"
#include "platform/base/no_case.h"
#include "platform/base/text.h"
#include "platform/files/volumes.h"
#include "platform/firmware/firmware.h"
#include "platform/perf/perf.h"
#include "platform/process/process.h"
#include "platform/service/service.h"
#include "platform/service/service_db.h"
#include "platform/wmi/disk_providers.h"
#include "platform/wmi/hotfixes.h"
#include "platform/wmi/iscsi_providers.h"
#include "platform/wmi/network_providers.h"

namespace winhost::wmi {

namespace {

using nlohmann::json;

std::vector<json> Volumes() {
  std::vector<json> out;
  for (const files::Volume& v : files::CurrentVolumes()) {
    if (v.drive.empty()) continue;  // mounted in a folder: no logical disk
    json entry = {{"DeviceID", v.drive},
                  {"Name", v.drive},
                  {"Caption", v.drive},
                  {"VolumeName", v.label},
                  {"VolumeSerialNumber", v.serial},
                  {"DriveType", v.type}};
    // WMI gives 64-bit numbers as decimal text; a drive without media has neither, nor has an
    // unformatted one a file system or sizes.
    if (!v.Unformatted()) {
      entry["FileSystem"] = v.file_system;
      // Size and free space are tested separately; one that is left out becomes a null property
      // when the entry is parsed.
      if (v.size) entry["Size"] = std::to_string(*v.size);
      if (v.free) entry["FreeSpace"] = std::to_string(*v.free);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<json> Processors() {
  std::vector<json> out;
  for (const perf::ProcessorTimes& p : perf::ProcessorInstances()) {
    // The two shares can add up to more than 100, so the total is capped: 60 and 41 give 100, not
    // 101.
    const unsigned busy =
        p.user_percent + p.privileged_percent > 100 ? 100 : p.user_percent + p.privileged_percent;
    out.push_back({{"Name", p.name},
                   {"PercentUserTime", std::to_string(p.user_percent)},
                   {"PercentPrivilegedTime", std::to_string(p.privileged_percent)},
                   {"PercentProcessorTime", std::to_string(busy)}});
  }
  return out;
}

// The file of a driver's ImagePath as Windows names it in full: "System32\drivers\x.sys" and
// "\SystemRoot\..." lie in the system folder, "\??\C:\..." is "C:\...", environment references are
// expanded.
std::string DriverFilePath(const std::u16string& image_path) {
  std::u16string path = image_path;
  constexpr std::u16string_view kSystemRoot = u"\\SystemRoot\\";
  constexpr std::u16string_view kDosDevices = u"\\??\\";
  // The prefix is compared without regard to case and includes the closing backslash, so
  // "\SystemRootX\a.sys" does not match.
  if (path.size() >= kSystemRoot.size() &&
      EqualNoCase(WideToUtf8(path.substr(0, kSystemRoot.size())), WideToUtf8(kSystemRoot))) {
    path = u"%SystemRoot%\\" + path.substr(kSystemRoot.size());
  } else if (path.rfind(kDosDevices, 0) == 0) {
    path = path.substr(kDosDevices.size());
  } else if (!path.empty() && path[0] != u'\\' && path[0] != u'%' && (path.size() < 2 || path[1] != u':')) {
    // A relative path is taken to start at the system folder. An empty path matches none of the
    // three cases and stays empty.
    path = u"%SystemRoot%\\" + path;
  }
  // The first call only measures. The count includes the closing null, hence the string is cut by
  // one after the second call.
  const DWORD needed = ExpandEnvironmentStringsW(path.c_str(), nullptr, 0);
  std::u16string expanded(needed, u'\0');
  ExpandEnvironmentStringsW(path.c_str(), expanded.data(), needed);
  expanded.resize(needed > 0 ? needed - 1 : 0);
  return WideToUtf8(expanded);
}

std::vector<json> Drivers() {
  std::vector<json> out;
  for (const std::u16string& name : service::ListServiceNames()) {
    service::ServiceConfig config;
    // A service whose configuration cannot be read is left out and the others are still listed.
    if (service::ReadServiceConfig(name, &config) != 0) continue;
    if (config.type != SERVICE_KERNEL_DRIVER && config.type != SERVICE_FILE_SYSTEM_DRIVER) continue;
    out.push_back(
        {{"Name", WideToUtf8(config.name)},
         {"DisplayName", WideToUtf8(config.display_name)},
         {"PathName", DriverFilePath(config.image_path)},
         {"ServiceType", config.type == SERVICE_KERNEL_DRIVER ? "Kernel Driver" : "File System Driver"},
         {"State", service::DriverRunning(config) ? "Running" : "Stopped"}});
  }
  return out;
}

std::vector<json> Processes() {
  // These two entries carry no ExecutablePath, so that property is null for them.
  std::vector<json> out = {{{"ProcessId", process::kIdleProcessId}, {"Name", "System Idle Process"}},
                           {{"ProcessId", process::kSystemProcessId}, {"Name", "System"}}};
  for (const process::Process& p : process::CurrentProcesses()) {
    // The name is what follows the last backslash: "C:\Windows\notepad.exe" gives "notepad.exe".
    // An image without a backslash is used whole.
    const std::size_t slash = p.image.find_last_of('\\');
    json entry = {{"ProcessId", p.pid},
                  {"Name", slash == std::string::npos ? p.image : p.image.substr(slash + 1)}};
    if (!p.denied) entry["ExecutablePath"] = p.image;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

// MSSmBios_RawSMBiosTables of root\WMI: one instance from the firmware's raw SMBIOS table.
std::vector<json> RawSmbiosTables() {
  // With no buffer the call returns the size needed. Zero, or less than a header, means there is
  // no table to show and so no instance.
  const UINT size = GetSystemFirmwareTable(FIRMWARE_TABLE_PROVIDER_RSMB, 0, nullptr, 0);
  if (size < kRawSmbiosHeaderSize) return {};
  std::vector<BYTE> raw(size);
  // The second call must fill exactly the measured size; after a failure or a change of size the
  // buffer is not used.
  if (GetSystemFirmwareTable(FIRMWARE_TABLE_PROVIDER_RSMB, 0, raw.data(), size) != size) return {};
  // The header keeps the length with its lowest byte first: bytes 34 12 00 00 (hex) give 0x1234.
  const std::uint32_t length = static_cast<std::uint32_t>(raw[4]) | static_cast<std::uint32_t>(raw[5]) << 8 |
                               static_cast<std::uint32_t>(raw[6]) << 16 |
                               static_cast<std::uint32_t>(raw[7]) << 24;
  // The byte vector becomes a JSON array of numbers, which is what an array property of the class
  // takes.
  return {{{"InstanceName", "SMBiosData"},
           {"Active", true},
           {"Used20CallingMethod", raw[kRawSmbiosCallingMethodOffset] != 0},
           {"SmbiosMajorVersion", raw[kRawSmbiosMajorOffset]},
           {"SmbiosMinorVersion", raw[kRawSmbiosMinorOffset]},
           {"DmiRevision", raw[kRawSmbiosDmiRevisionOffset]},
           {"Size", length},
           {"SMBiosData", std::vector<BYTE>(raw.begin() + kRawSmbiosHeaderSize, raw.end())}}};
}

std::vector<json> IpmiInstances();  // ipmi_provider.cpp

// Must accept the same names that ProvidedInstances() handles. A name accepted only here would
// fall through to NetworkInstances() there.
bool IsProvider(const std::string& name) {
  return name == "volumes" || name == "perf.processors" || name == "services.drivers" ||
         name == "processes" || name == "hotfixes" || name == "firmware.smbios" || name == "ipmi" ||
         IsNetworkProvider(name) || IsDiskProvider(name) || IsIscsiProvider(name);
}

// Only iSCSI names are looked up on the host; for another name the answer is true, even if
// IsProvider() would refuse it.
bool ProviderClassPresent(const std::string& name) {
  return !IsIscsiProvider(name) || IscsiClassPresent();
}

// The order of the tests matters where name families overlap: the disk test runs before the iSCSI
// one, so a name that both claimed would go to DiskInstances().
std::vector<json> ProvidedInstances(const std::string& name) {
  if (name == "volumes") return Volumes();
  if (name == "perf.processors") return Processors();
  if (name == "services.drivers") return Drivers();
  if (name == "processes") return Processes();
  if (name == "hotfixes") return CurrentHotFixes();
  if (name == "firmware.smbios") return RawSmbiosTables();
  if (IsDiskProvider(name)) return DiskInstances(name);
  if (IsIscsiProvider(name)) return IscsiInstances(name);
  if (name == "ipmi") return IpmiInstances();
  // Reached by whatever no test above has claimed, so callers pass only names that IsProvider()
  // accepts.
  return NetworkInstances(name);
}

}  // namespace winhost::wmi
