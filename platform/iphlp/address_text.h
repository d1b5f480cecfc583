// Address texts of the machine description ("192.168.10.17", "fe80::1", "3C:A8:2A:4E:10:B0") into their
// bytes, in network byte order.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace winhost {

bool ParseIpv4Text(const std::string& text, BYTE out[4]);
bool ParseIpv6Text(const std::string& text, BYTE out[16]);
// The texts of addresses in network byte order ("10.20.30.17", "fe80::3ea8:2aff:fe4e:10b0").
std::string Ipv4Text(const BYTE address[4]);
std::string Ipv6Text(const BYTE address[16]);
// Hexadecimal byte pairs separated by ':' or '-', at most 8 bytes; empty for an empty or bad text.
std::vector<BYTE> ParseMacText(const std::string& text);

}  // namespace winhost
