// What the storelib stand-in knows of its controllers, and how it answers one 40-byte command packet
// of `ProcessLibCommand` from that: the library ("storelib.dll") answers from the machine description,
// the service's tests from controllers they build in memory.
//
// Packet: byte 0 command type, byte 1 command, bytes 4-7 controller id, bytes 8-9 device id, byte 10
// target id, bytes 28-31 data size, bytes 32-39 the data buffer's address. A reply is written only into
// a buffer of at least the command's size; every list is cut to what its buffer holds.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/base/types.h"

namespace storelib_model {

struct Drive {
  DWORD device = 0;
  DWORD enclosure = 0xFFFF;
  BYTE slot = 0;
  BYTE type = 0;  // 0 disk
  ULONGLONG sas_address = 0;
  std::string model, revision, serial, config_name;
  DWORD errors = 0, predictive = 0;
  BYTE failure = 0;
  BYTE media = 0;  // 0 rotating, 1 solid state
  BYTE temperature = 255;
  DWORD block_size = 512;
  ULONGLONG blocks = 0;
  std::vector<BYTE> pages;  // the log pages LOG SENSE page 0 lists
  BYTE page_temperature = 0, page_reference = 0;
  DWORD hours = 0, wear = 0;
  bool running = false;
  DWORD progress = 0;
};

struct Logical {
  BYTE target = 0;
  std::string name;
  BYTE raid = 1, stripe = 8, state = 3;
  ULONGLONG blocks = 0;
  std::vector<DWORD> members;
};

struct Controller {
  DWORD id = 0;
  std::string serial, package, bios;
  BYTE bus = 0, device = 0, function = 0;
  DWORD temperature_word = 0;
  DWORD failed_count = 0;  // counts at 2 of the controller status
  std::vector<Drive> drives;
  std::vector<Logical> logical;
  std::vector<std::pair<DWORD, std::string>> enclosures;  // id, name
  DWORD drive_list_count = 0xFFFFFFFFu;                   // reported count override
};

// A command that fails on request: its type and command (and, when set, controller id), with `status`.
struct Failure {
  BYTE type = 0;
  BYTE command = 0;
  bool any_controller = true;
  DWORD controller = 0;
  int status = 1;
};

struct Model {
  std::vector<Controller> controllers;
  std::vector<Failure> failures;
};

// The result codes of the stand-in's own refusals.
constexpr int kBadPacket = 0x0E;  // no buffer, or one too small for the command
constexpr int kUnknownController = 5;
constexpr int kUnknownDevice = 6;
constexpr int kUnknownTarget = 7;
constexpr int kUnknownPage = 8;
constexpr int kUnknownCommand = 9;

// Answers `packet` (40 bytes) from `model`; 0 for success.
int Answer(const Model& model, void* packet);

// The packet's fields, for logs.
struct PacketFields {
  BYTE type = 0, command = 0, flag = 0;
  DWORD controller = 0, device = 0, target = 0, size = 0;
};
PacketFields ReadPacket(const void* packet);

}  // namespace storelib_model
