// One row of the host-resources running-software table (hrSWRun).
#pragma once

#include <string>

#include "platform/base/types.h"

// The values of a process's row: the idle process (0) becomes index 1, System (4) keeps its id; any
// other process is opened for query-information and memory-read rights and gives the name and folder
// of its image (both empty when the image name can't be read). False when the process refuses to open:
// it gets no row. Parameters stay empty; type 2 (operatingSystem) for idle and System, else 4.
bool GetProcessInfo(DWORD& process_id, std::string& name, std::string& path, std::string& parameters,
                    INT& type);
