// The NIC collector's own view of the host's network interfaces, from IP Helper and the device tree:
// one NicInterfaceEntry per interface that the collector keeps (physical Ethernet ports with their
// connector, teams, the loopback interface), in ascending interface-index order. It gives rows for
// interfaces that `fenwick` does not report, the MAC, slot and port that tie `fenwick`'s trap records
// to a port, and the link of the bridge's members.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/iphlp/iphlp.h"
#include "tlr/netmon/interface_tables.h"
#include "tlr/system/pci_lookups.h"

// The physical port of an entry.
struct NicPhysPart {
  std::int32_t present;
  std::int32_t physNumber;  // position among the entries with a physical part, from 1
  std::uint32_t ifIndex;
  BYTE mac[6];
  std::uint32_t slot;   // PCI slot (0 on-board or unknown)
  std::uint32_t port;   // PCI function + 1 (0 unknown)
  std::int32_t duplex;  // 3 media connected, else 1
  std::int32_t link;    // 2 connected, 4 disconnected, 1 otherwise
  std::uint64_t speed;  // bit/s while connected
  char description[256];
  std::uint32_t pciVendorDevice;  // vendor << 16 | device
  std::uint32_t pciSubsystem;     // subsystem device << 16 | subsystem vendor
};

// The IP-carrying interface of an entry.
struct NicLogPart {
  std::int32_t present;
  std::int32_t logNumber;  // position among the entries with a logical part, from 1
  std::uint32_t ifIndex;
  char description[256];
  std::uint32_t kind;  // 2 single adapter, 1 team or loopback
  std::uint32_t memberCount;
  std::uint32_t okMembers;
  BYTE members[16];  // physical numbers
  std::uint32_t macLength;
  BYTE mac[6];
  std::uint32_t one;
  std::uint32_t status;      // 2 connected, 4 disconnected, 1 otherwise
  std::uint32_t linkCode;    // 2 connected, 5 disconnected, 1 otherwise
  char connectionName[256];  // the alias, in the ANSI code page; empty for the loopback interface
};

// A plain record, zero-filled when made and copied whole.
struct NicInterfaceEntry {
  std::uint32_t ifIndex;
  char adapterName[64];  // IP Helper's adapter name (its GUID text), at most 63 characters
  NicPhysPart phys;
  NicLogPart log;
};

// One refresh's view of IP Helper: the adapter list, the interface table and its rows by index.
struct IfSnapshot {
  IpHelperPtr<IP_ADAPTER_ADDRESSES> adapters;
  struct TableFree {
    void operator()(MIB_IF_TABLE2* table) const { FreeMibTable(table); }
  };
  std::unique_ptr<MIB_IF_TABLE2, TableFree> table;
  std::vector<const MIB_IF_ROW2*> rows;  // ascending interface index

  bool Take();
};

// "QV Network Team #" followed by decimal digits only (none also passes).
bool IsTeamAdapterName(const MIB_IF_ROW2& row);
// Up or down, and loopback, an Ethernet port with its connector, or a team.
bool IsCollectedInterface(const MIB_IF_ROW2& row, const IP_ADAPTER_ADDRESSES& adapter);
// (Re)fills `entry` from the row and its adapter; 1 when it has a physical or logical part. The PCI
// device is looked up by name in `devices` when given (one read of the device tree per refresh), else
// with FindPciDeviceByName.
int FillInterfaceEntry(NicInterfaceEntry& entry, const MIB_IF_ROW2& row, const IP_ADAPTER_ADDRESSES& adapter,
                       const PciDeviceNames* devices = nullptr);
// Same interface index and the same adapter name (exact).
bool IsSameInterface(const NicInterfaceEntry& entry, const MIB_IF_ROW2& row,
                     const IP_ADAPTER_ADDRESSES& adapter);
// Brings `list` up to date with IP Helper; unchanged when IP Helper can't be read.
void RefreshInterfaceList(std::vector<NicInterfaceEntry>& list);
