// The network monitor: the IP-interface watcher (switched by EnableNetworkWatcher) and the interface
// polling pass. Both make the "MIB-2" and "KPZNIC" collectors due when the interfaces change; the
// watcher also reports each interface whose operational state turned up or down with a linkUp or
// linkDown trap and a "NIC Link" health-log record.
//
// The watcher's change callback only notes that something changed and wakes the watcher's worker.
// The worker lets a burst of changes settle, then compares the whole interface table with the status
// map, so that every interface that changed is reported, however the notifications were spread.
#pragma once

#include <string_view>
#include <vector>

#include "platform/iphlp/iphlp.h"

// How long the worker lets a burst of changes settle before it reads the table (platform ms).
constexpr DWORD kNetworkChangeSettleMs = 2000;
// The polling thread's period (platform ms).
constexpr DWORD kInterfacePollMs = 120000;

// Start step "Network Monitor": 1 on success (also when EnableNetworkWatcher is 0), 0 when the
// interface table can't be read or the subscription fails.
int NetworkMonitorStart();
// Stop step: cancels the subscription (waiting for a running callback), stops the worker, then
// clears the status map. Safe without a start.
void NetworkMonitorStop();

// The worker's reaction, also run by tests: compares the interface table with the status map, stores
// the new states and reports the changes to up (1) and down (2). False when the table can't be read.
bool NetworkMonitorCompare();

// The status map as it stands (index, mapped status), ordered by index.
std::vector<std::pair<DWORD, DWORD>> NetworkMonitorStatusMap();

// One pass of the polling thread: reads the interface table, makes the collectors due when it differs
// from `previous`, and makes it the new `previous`.
void InterfacePollPass(std::vector<MIB_IFROW>* previous);
// Whether two raw interface lists differ in a way the collectors must see: a different length, or a
// pair (in list order) whose description, name, physical address, admin or operational status
// differs; rows whose description contains "tunneling" (any case) are skipped.
bool InterfaceListsDiffer(const std::vector<MIB_IFROW>& previous, const std::vector<MIB_IFROW>& current);
// Starts the polling thread, which runs until the process ends; false when it can't be started.
bool InterfacePollThreadStart();

// What the monitor does to the rest of the service; tests put recorders in place (null restores).
struct NetworkMonitorActions {
  void (*make_due)(std::u16string_view collector);
  void (*nic_link)(DWORD if_index, WORD flags, const char* description);
};
void SetNetworkMonitorActionsForTesting(const NetworkMonitorActions* actions);
