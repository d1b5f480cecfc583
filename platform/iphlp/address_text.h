// Address texts of the machine description ("192.168.10.17", "fe80::1") into their bytes, in
// network byte order.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace winhost {

bool ParseIpv4Text(const std::string& text, BYTE out[4]);
bool ParseIpv6Text(const std::string& text, BYTE out[16]);

}  // namespace winhost
