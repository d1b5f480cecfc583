// The maker's running software, published as the host group's SoftwareRunning table (tornel.11.2.6.1.1)
// and SoftwareRunning records: the present catalogue drivers whose driver service is not stopped, and
// the running processes of the maker (by the words of their path or product).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/base/types.h"

class DATACOLLECTOR;
class MIBTREE;

struct SoftwareEntry {
  std::string name;
  std::string product;
  std::string description;
  std::string second_description;
  std::string version;
  std::array<BYTE, 7> date{};  // year big-endian, month, day, hour, minute, second
  DWORD kind = 0;              // 1 catalogue row or process, 0 system driver
  DWORD run_state = 0;         // 2 running
};

// The present catalogue drivers, then the maker's processes.
void ListRunningComponents(std::vector<SoftwareEntry>& list);
// The maker's running processes, each name examined once; 0, or 232 when the process ids can't be read
// or no process was kept.
DWORD ListMakerProcesses(std::vector<SoftwareEntry>& list);
// The system drivers whose state fits the word ("running", "stopped", any other: all).
void ListSystemDrivers(const char* state, std::vector<SoftwareEntry>& list);

void CollectSoftwareRunning(DATACOLLECTOR* collector, bool first_cycle, MIBTREE* snapshot);
