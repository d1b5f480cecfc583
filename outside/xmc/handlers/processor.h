// Service 0 of the simulated processor, as far as the channel's security layer (channel_security.h)
// needs it: the processor's identity and security settings from the machine description, its status
// command and the echo.
//
// The description's xmc section holds them under "processor" (every member optional):
//
//   "processor": {"hardware_code": 6, "generation": 5, "security_state": 3,
//                 "version": "2.40", "date": "2023-05-14",
//                 "users": [{"name": "admin", "salt": "<hex>", "sha256": "<hex>", "privileges": 15}]}
//
// A user's password is checked as SHA-256 of the salt's bytes followed by the password's bytes. A
// security state above 3 means security is required: plain commands and commands of a channel that did
// not log in are refused. A description that can't be used ends the simulator (exit 78).
//
// Commands (service 0; replies set bit 15):
//   0x0002 GetStatus  100-byte reply: u32 status 0 at 8, minor version at 16, major at 17, the packed date
//                     at 18 (bits 26-31 year - 1990, 22-25 month, 17-21 day), hardware code at 68,
//                     generation at 71, security state at 72
//   0x0FFF Echo       the request's body back
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "outside/xmc/router.h"

namespace xmcsim {

constexpr std::uint8_t kProcessorService = 0;
constexpr std::uint16_t kGetStatus = 0x0002;
constexpr std::uint16_t kProcessorEcho = 0x0FFF;
constexpr std::size_t kGetStatusReplySize = 100;

struct ProcessorUser {
  std::string name;
  std::vector<std::uint8_t> salt;
  std::array<std::uint8_t, 32> sha256{};
  std::uint32_t privileges = 0;
};

struct ProcessorSettings {
  std::uint8_t hardware_code = 6;
  std::uint8_t generation = 5;
  std::uint8_t security_state = 3;
  std::uint8_t major = 2;
  std::uint8_t minor = 40;
  std::uint16_t year = 2023;
  std::uint8_t month = 5;
  std::uint8_t day = 14;
  std::vector<ProcessorUser> users;

  // The generation as the host derives it from the hardware code and the generation byte.
  int EffectiveGeneration() const;
  bool SecurityRequired() const { return EffectiveGeneration() >= 5 && security_state > 3; }
};

// The settings of the description's "processor" object (defaults above for what it leaves out); nothing,
// with the reason, when it can't be used.
std::optional<ProcessorSettings> ParseProcessorSettings(const nlohmann::json& section, std::string* error);

// The settings in force (the description's, changed by `xmcsim security ...`). Thread-safe.
ProcessorSettings CurrentProcessor();

// The privileges of a user whose password matches, or nothing.
std::optional<std::uint32_t> CheckProcessorLogin(const std::string& name, const std::string& password);

void RegisterProcessorHandlers(Router& router);

// The control command `security`: with no arguments the processor's generation, hardware code, security
// state, whether security is required, its users (names and privileges only) and the security faults
// armed; `security state N`, `security generation N`, `security hardware-code N` change the settings
// (0-255). Nothing for other commands.
std::optional<std::string> ExecuteProcessorCommand(const std::vector<std::string>& words);

}  // namespace xmcsim
