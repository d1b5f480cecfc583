// The host the custom actions' tests run on: a fresh host root per test over a small machine description
// of their own (testdata/machine: no hardware, the SNMP service running from each boot without a program).
// The description is chosen before any test runs, as the platform loads it once per process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/host_root.h"

namespace pimlet_test {

// The host file of a drive path ("C:\Program Files\...").
std::string HostFile(const std::u16string& drive_path);

// The command lines the interpreter ran, oldest first.
std::vector<std::string> CommandLines();

// Creates a service that no program plays (its image names none): true on success.
bool CreatePlainService(const std::u16string& name, const std::u16string& image);

// Runs `work` on a thread of its own under the manual clock, moving platform time on by 1000 ms whenever
// a thread of the process sleeps in a timed wait, until `work` returns (at most 60 real seconds). The
// platform milliseconds that passed go to *elapsed_ms; the clock is real again afterwards.
void RunOnManualClock(const std::function<void()>& work, std::uint64_t* elapsed_ms);

}  // namespace pimlet_test
