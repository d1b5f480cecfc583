// Service 0x11 of the simulated processor: the health log. Every request is command 0 with a u32 API
// group at offset 8 and a u32 operation at 12; the reply (command 0x8000, 36 bytes) carries u32 result
// at 8, u32 handle or state word at 12, and the two disable indicators at 28 and 32.
//
// Group 2 (feeders): 13 allocate a class (result: the class id), 1 register a feeder (result 0, the
// handle at 12), 2 unregister, 3 select the record code, 4 describe (kind 1 class, kind 2 code, kind 3
// field descriptors of 96 bytes), 5 a filter, 6/7/8/9/11 log a record (plain, array, field, instance,
// static; text records are plain records of printable characters and a NUL). Group 1 (files, replies
// of 592 bytes): open, close, read, write, seek, delete, directories and sizes in
// $WINHOST_ROOT/xmc/rdq-files/ (common/records/blackbox_request.h). Group 3 (status): 11 cleared
// (bit 15 of the word at 12), 7 disabled (the words at 28 and 32). Results: 0 success, 2 a malformed
// request, 5 a feeder handle the processor does not know.
//
// Every record and descriptor is appended to $WINHOST_ROOT/xmc/rdq.jsonl and rdq-descriptors.jsonl
// (one JSON object a line, bytes as hex) as well as kept in memory for `xmcsim rdq`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outside/xmc/router.h"

namespace xmcsim {

constexpr std::uint8_t kHealthLogService = 0x11;
constexpr std::uint32_t kHealthLogOk = 0;
constexpr std::uint32_t kHealthLogBadRequest = 2;
constexpr std::uint32_t kHealthLogUnknownFeeder = 5;

void RegisterHealthLogHandlers(Router& router);

// Runs the health-log commands of the control socket:
//   rdq                      the records, decoded, one line each
//   rdq-clear [off]          erase the records and report the log as cleared (off: stop reporting it)
//   rdq-disable [off]        report the log as disabled (records are acknowledged, not kept); off: enable
//   rdq-status5              forget every feeder handle: the next request with one is answered 5
//   rdq-refuse STATUS [N]    answer the next N (default 1) record writes with STATUS
//   rdq-log                  the host's service-0x11 packets (the last 512), one hex line each
//   rdq-files                the files of the file interface (group 1), with their sizes
// Nothing when `words` is not one of them.
std::optional<std::string> ExecuteHealthLogCommand(const std::vector<std::string>& words);

// Decodes one record's data with the field descriptors of its code (each 96 bytes), for `xmcsim rdq`:
// "name=value" pairs separated by "; ", elements of array records in brackets. Never reads past `data`.
std::string DecodeHealthLogFields(const std::vector<std::vector<std::uint8_t>>& field_descriptors,
                                  const std::vector<std::uint8_t>& data, std::uint32_t element_size,
                                  bool array);

}  // namespace xmcsim
