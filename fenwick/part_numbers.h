// The maker's adapter table: the part number of an adapter by its driver family and its PCI subsystem
// id (or, for one family, its PCI id).
#pragma once

#include <cstdint>
#include <span>

struct PartNumberRow {
  std::uint32_t key;
  const char* text;  // at most 32 characters
};

struct PartNumberGroup {
  bool by_pci_id;     // the key is the PCI id, else the subsystem id
  const char* empty;  // the text when no row matches
  std::span<const PartNumberRow> rows;
};

// The group of a driver family; null for a family without rows (its part number is "N/A").
const PartNumberGroup* PartNumberGroupOf(std::uint8_t driver_family);
