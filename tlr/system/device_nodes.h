// Readers of the configuration manager's device tree that the PCI collectors share: instance-id lists,
// located nodes and their properties, in the ANSI code page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/cfgmgr.h"

// `digits` hex digits at the start of `text`, all of them hex; nothing otherwise.
std::optional<DWORD> HexDigits(std::string_view text, std::size_t digits);

// The instance ids of one enumerator ("PCI", "EBDRV") with the list filters `flags`
// (CM_GETIDLIST_FILTER_ENUMERATOR, and CM_GETIDLIST_FILTER_PRESENT for present devices only), in ANSI;
// nothing when either call fails.
std::optional<std::vector<std::string>> DeviceInstanceIds(const char16_t* enumerator, ULONG flags);

// The present node of an instance id.
std::optional<DEVINST> LocateDeviceNode(const std::string& id);

// A text property of a node in ANSI, read whole and cut to `limit` - 1 bytes; nothing when it can't be
// read.
std::optional<std::string> DeviceTextProperty(DEVINST node, ULONG property, std::size_t limit);

// A four-byte property (UI number, bus number, address); nothing when it can't be read or has another
// size.
std::optional<DWORD> DeviceDwordProperty(DEVINST node, ULONG property);
