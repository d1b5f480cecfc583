// The maker's own components (this package's files: the services, agents, libraries, installer parts
// and channel drivers) checked against the disk and the service list, published as the host group's
// SoftwareVersion table (tornel.11.2.7.2.1) and SWVersion records with the program's own version
// (tornel.11.2.7, AgentsVer); the running drivers and services go to the health log once per process and
// again after the log was cleared or disabled and enabled.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "common/records/software_version.h"
#include "platform/base/types.h"

class DATACOLLECTOR;
class MIBTREE;

struct CatalogueRow {
  DWORD category;  // 2 drivers (the running-software table takes these), 3-5 other kinds; 0 ends
  const char* file_name;
  const char* description;
  const char* path_template;  // begins with an environment variable
  DWORD os_filter;            // 0 any; a HostOsType code, or 2008 (22, 37) or 2012 (26, 38)
  DWORD generation_filter;    // 0 any; 8 or 9
  DWORD status = 0;           // 1 not found or not applicable, 2 present, 3 file missing or not running
  std::string full_path;
  std::string file_version;
  std::string fixed_file_version;
  software_version::FileDate date{};
  std::string company;
  std::string product;
  std::string file_description;

  // Checks the row's filters and file: status, full path, date and version texts.
  void CollectFromFile();
};

// The catalogue, ending with a row of category 0; touched by the data-collection thread only.
std::span<CatalogueRow> SoftwareCatalogue();

// Resets every row and fills it from the disk and the service list (0x13F); writes the Driver and
// Service records when the drivers-and-services flag is clear (see software_catalogue.cpp).
void RefreshSoftwareCatalogue();

// The DWORD HostOsType under SYSTEM\QVTLRHost; 0 when absent or unreadable.
DWORD GetHostOsType();
// 8 or 9 from the BIOS key's SystemProductName ("...Gen8", "...Gen9"); 0 otherwise (Gen10 included).
DWORD GetServerGeneration();

// Whether a path names a file of a local drive ("X:\..."). Paths that other programs report (WMI's
// process and driver paths) are opened only then: a share would be handed the machine's credentials,
// a device could block.
bool IsLocalDrivePath(const std::string& path);

// The last-write time of a file in local time as the 7-byte date (year big-endian, month, day, hour,
// minute, second); all zero when it is no local drive path or can't be opened or read.
software_version::FileDate ReadFileDate(const std::string& path);

// The program's version text (tornel.11.2.7.3 and AgentsVer).
inline constexpr char kAgentsVersion[] = "1.30.0.0";

// Publishes the catalogue's present rows (see software_catalogue.cpp).
void CollectSoftwareVersion(DATACOLLECTOR* collector, bool first_cycle, MIBTREE* snapshot);

// Clears the process-wide drivers-and-services-logged flag, as a new process starts (for tests).
void ForgetDriversAndServicesLogged();
