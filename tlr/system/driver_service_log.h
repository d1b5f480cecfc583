// The health log's inventory of running drivers (record 5, "Driver", with the PCI locations of the
// devices each serves) and running services (record 6, "Service"), written from a service list.
#pragma once

#include <string>

#include "platform/base/types.h"

class ServiceList;

// One Driver record per running driver (types 1, 2, 8) and one Service record per running service
// (types 0x10, 0x20), each kind flagged 1 on its first record and 2 on its last. The PCI devices'
// services are read once per call. A driver whose locations would push its record past the health
// log's 976 bytes keeps the locations that fit (whole entries), so the record is not lost.
void LogRunningDriversAndServices(const ServiceList& services);

void LogDriverRecord(WORD flags, const char* name, const char* image_path, const char* version,
                     const char* date, const char* company, const char* locations);
void LogServiceRecord(WORD flags, const char* name, const char* image_path, const char* version,
                      const char* date, const char* company);

// The locations text of one driver cut after the last entry that fits a Driver record with the other
// texts (each entry "%04X:%02X:%02X.%01X", separated by single blanks).
std::string FitDriverLocations(const std::string& locations, std::size_t other_texts_bytes);
