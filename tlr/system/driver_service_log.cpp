/*
 * Writes the running drivers and services of a service list to the health log, all drivers before
 * all services. The present PCI devices are read first, and each driver is matched to them by
 * service name to build its locations text. That text is then shortened to the room the record's
 * other texts leave. If the device set can't be opened, the drivers are still logged, with empty
 * locations.
 */
#include "tlr/system/driver_service_log.h"

#include <cstring>
#include <vector>

#include "common/strformat.h"
#include "platform/devices/setupapi.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/blackbox/blackbox_codes.h"
#include "tlr/blackbox/blackbox_queue.h"
#include "tlr/system/file_version.h"
#include "tlr/system/service_list.h"

namespace {

constexpr DWORD kDriverBits = 0x1 | 0x2 | 0x8;
constexpr DWORD kServiceBits = 0x10 | 0x20;
constexpr WORD kFirst = 1;
constexpr WORD kLast = 2;
constexpr DWORD kServiceNameBytes = 512;

// One present PCI device: its driver service and its location.
struct PciFunction {
  std::string service;
  DWORD bus = 0;
  DWORD address = 0;
};

// A DWORD property; 0 when it can't be read or is not 4 bytes.
bool ReadDword(HDEVINFO set, SP_DEVINFO_DATA& data, DWORD property, DWORD* value) {
  *value = 0;
  DWORD type = 0;
  DWORD read = 0;
  DWORD size = 0;
  // The call can succeed for a property of fewer than 4 bytes, so the returned size is checked
  // too.
  if (!SetupDiGetDeviceRegistryPropertyA(set, &data, property, &type, reinterpret_cast<PBYTE>(&read),
                                         sizeof read, &size) ||
      size != sizeof read)
    return false;
  *value = read;
  return true;
}

// The present devices of the "PCI" enumerator with their services, read once; false when the set
// can't be opened.
bool ReadPciFunctions(std::vector<PciFunction>& functions) {
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, u"PCI", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA data{};
  // SetupAPI needs the structure's size set before the first enumeration call.
  data.cbSize = sizeof data;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &data); ++index) {
    char name[kServiceNameBytes] = {};
    // A device without a service name can't match a driver, so it is skipped and the enumeration
    // goes on.
    if (!SetupDiGetDeviceRegistryPropertyA(set, &data, SPDRP_SERVICE, nullptr, reinterpret_cast<PBYTE>(name),
                                           sizeof name - 1, nullptr))
      continue;
    PciFunction function;
    function.service = name;  // terminated: the buffer's last byte stays zero
    // The address only after the bus number.
    if (ReadDword(set, data, SPDRP_BUSNUMBER, &function.bus))
      ReadDword(set, data, SPDRP_ADDRESS, &function.address);
    functions.push_back(std::move(function));
  }
  SetupDiDestroyDeviceInfoList(set);
  return true;
}

std::string DateText(const SYSTEMTIME& date) {
  std::string text;
  StrFormatDateTime(text, "%04d/%02d/%02d %02d:%02d:%02d", &date.wYear, &date.wMonth, &date.wDay, &date.wHour,
                    &date.wMinute, &date.wSecond);
  return text;
}

// A list of one record gets both flags, 1 | 2 = 3.
WORD PositionFlags(std::size_t i, std::size_t n) {
  return static_cast<WORD>((i == 0 ? kFirst : 0) | (i + 1 == n ? kLast : 0));
}

}  // namespace

std::string FitDriverLocations(const std::string& locations, std::size_t other_texts_bytes) {
  // The record's data: flags, each text with its NUL, and one more zero byte.
  const std::size_t fixed = 2 + other_texts_bytes + 1 + 1;
  // Without this check the unsigned subtraction below would wrap to a huge room.
  if (fixed >= kBlackboxMaxData) return {};
  const std::size_t room = kBlackboxMaxData - fixed;
  if (locations.size() <= room) return locations;
  // The search may find the blank at index `room` itself, as the text before it then fits exactly.
  // With a room of 25 and three 12-character entries, the blank at 25 is found and two entries (12
  // + 1 + 12) stay.
  const std::size_t cut = locations.rfind(' ', room);
  return cut == std::string::npos ? std::string() : locations.substr(0, cut);
}

void LogDriverRecord(WORD flags, const char* name, const char* image_path, const char* version,
                     const char* date, const char* company, const char* locations) {
  BlackboxLogDriver(BB_DRIVER, flags, name, image_path, version, date, company, locations);
}

void LogServiceRecord(WORD flags, const char* name, const char* image_path, const char* version,
                      const char* date, const char* company) {
  BlackboxLogService(BB_SERVICE, flags, name, image_path, version, date, company);
}

void LogRunningDriversAndServices(const ServiceList& services) {
  std::vector<PciFunction> functions;
  const bool have_devices = ReadPciFunctions(functions);

  // The pointers refer to records of `services`, so the list must stay unchanged until the last
  // record is written. Collecting first also gives the totals needed to flag the last record of
  // each kind.
  std::vector<const ServiceRecord*> drivers;
  std::vector<const ServiceRecord*> processes;
  for (std::size_t i = 0; const ServiceRecord* record = services.At(i); ++i) {
    if (record->current_state != SERVICE_RUNNING) continue;
    // Types are tested by bit, so a service type with further bits set, such as 0x110, still
    // counts as a service.
    if ((record->service_type & kDriverBits) != 0)
      drivers.push_back(record);
    else if ((record->service_type & kServiceBits) != 0)
      processes.push_back(record);
  }

  for (std::size_t i = 0; i < drivers.size(); ++i) {
    const ServiceRecord& driver = *drivers[i];
    const std::string date = DateText(driver.image_date);
    std::string locations;
    if (have_devices) {
      for (const PciFunction& function : functions) {
        if (function.service.compare(0, kServiceNameBytes, driver.service_name, 0, kServiceNameBytes) != 0)
          continue;
        // The address holds the device in its high word and the function in its low word: bus 0
        // with 0x001F0002 gives "0000:00:1F.2". The segment is written as 0.
        locations += StrFormatted(locations.empty() ? "%04X:%02X:%02X.%01X" : " %04X:%02X:%02X.%01X", 0u,
                                  function.bus, function.address >> 16, function.address & 0xFFFFu);
      }
    }
    // Counts each of the five other texts with its NUL. The flags and the locations' own NUL are
    // left to FitDriverLocations, which adds them itself.
    const std::size_t others = driver.service_name.size() + 1 + driver.image_path.size() + 1 +
                               driver.fixed_file_version.size() + 1 + date.size() + 1 +
                               driver.company_name.size() + 1;
    locations = FitDriverLocations(locations, others);
    LogDriverRecord(PositionFlags(i, drivers.size()), driver.service_name.c_str(), driver.image_path.c_str(),
                    driver.fixed_file_version.c_str(), date.c_str(), driver.company_name.c_str(),
                    locations.c_str());
  }
  for (std::size_t i = 0; i < processes.size(); ++i) {
    const ServiceRecord& service = *processes[i];
    const std::string date = DateText(service.image_date);
    LogServiceRecord(PositionFlags(i, processes.size()), service.service_name.c_str(),
                     service.image_path.c_str(), service.fixed_file_version.c_str(), date.c_str(),
                     service.company_name.c_str());
  }
}
