// The initial registry of a host, imported from the machine description's "registry" section when the
// store is created.
//
// The section is a JSON object whose members name keys by their full path, root first ("HKLM\..." or
// "HKEY_LOCAL_MACHINE\..."), each with a key node:
//
//   { "HKLM\\SYSTEM\\CurrentControlSet\\Services": {
//       "keys": { "Tcpip": { "values": { "Start": 2, "ImagePath": { "type": "REG_EXPAND_SZ",
//                                                                    "data": "..." } } } } } }
//
// A key node may hold "values" (value name -> value; "" is the default value), "keys" (sub-key name ->
// key node) and "volatile" (true for a key that vanishes at the next boot). A value is a string
// (REG_SZ), an unsigned number (REG_DWORD) or {"type": "REG_...", "data": ...}: a string for REG_SZ and
// REG_EXPAND_SZ, an array of strings for REG_MULTI_SZ, a number for REG_DWORD and REG_QWORD, hex
// digits ("01 02 ff") for any other type.
//
// The whole section is imported once, when the store is created; its volatile keys are built again
// at every new boot of the host (they vanish with the others at the boot, then come back).
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/registry/sqlite.h"

namespace winhost::registry {

// Imports a section into the store (inside the caller's transaction); with `volatile_only`, only its
// volatile keys (what a new boot builds again, as Windows rebuilds its hardware keys). Throws
// std::invalid_argument naming the offending key or value when the section is malformed.
void ImportSection(Database& db, const nlohmann::json& section, std::uint64_t now,
                   bool volatile_only = false);

// Imports the machine description's section; a malformed one is reported on stderr and fails the
// store's creation (SqlError), so that nothing half-imported is kept.
void ImportMachineRegistry(Database& db, std::uint64_t now, bool volatile_only = false);

}  // namespace winhost::registry
