// Service 1 of the simulated processor: IPMI requests to its baseboard management controller. A request
// (command 0) carries the network function shifted left by 2 at byte 8, the command at 9 and its data
// from 10; the reply (command 0x8000) the response's network function at 8, the command at 9, the
// completion code at 10 and the response data from 11.
//
// Requests: Get Device ID (0x06/0x01, 11 bytes; firmware revision from the description's processor
// version); the OEM request 0x36/0x02 with a subcode: 4 get a named variable, 5 set one, 7 add a record
// to the server event log (ZEV), 8 read one, 9 change one. Variables persist in
// $WINHOST_ROOT/xmc/variables.json, ZEV records in $WINHOST_ROOT/xmc/zev.jsonl (one JSON line each, the
// record as hex). Anything else gets completion code 0xC1 (invalid command); malformed requests 0xC7.
//
// Client commands:
//   zev                     the ZEV records, one line each: number, class, code, qualifier, text or hex
//   ev get NAME             a variable's value (hex); ev set NAME TEXT sets it to the text's bytes
//   ipmi-cc CODE [N]        answer the next N (default 1) IPMI requests with completion code CODE
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "outside/xmc/router.h"

namespace xmcsim {

constexpr std::uint8_t kIpmiService = 1;

void RegisterBmcHandlers(Router& router);

// One request to the controller, as the IPMI device endpoint passes it: the completion code, then the
// response data.
std::vector<std::uint8_t> BmcRequest(std::uint8_t network_function, std::uint8_t command,
                                     const std::uint8_t* data, std::size_t size);

std::optional<std::string> ExecuteBmcCommand(const std::vector<std::string>& words);

}  // namespace xmcsim
