/*
 * Answers firmware-table queries from one process-wide state that a single mutex guards. The first
 * query for the 'RSMB' provider reads the dump the machine description names, turns it into header
 * and table with RawSmbiosFromDump, and caches the bytes or the error that explains their absence.
 * Later queries use that cache. Both query functions hold the mutex to the end, so the testing
 * functions can't swap the bytes during a copy.
 */
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/firmware/firmware.h"
#include "platform/machine/machine.h"

namespace winhost::firmware {
namespace {

// `loaded` tells "not read yet" from "read, and there is no table"; `error` matters just while
// `raw` is empty.
struct SmbiosState {
  bool loaded = false;
  std::optional<std::vector<BYTE>> raw;
  DWORD error = ERROR_NOT_FOUND;  // why there is no table
};

std::mutex& StateMutex() {
  static std::mutex mutex;
  return mutex;
}

SmbiosState& State() {
  static SmbiosState state;
  return state;
}

// Reads the dump that the description names; reports a broken description once, on stderr.
void LoadFromMachine(SmbiosState& state) {
  // Set before the checks, so that a failed load is final too: the message appears once and later
  // calls return the stored error.
  state.loaded = true;
  const nlohmann::json& section = MachineSection("firmware");
  // A machine without this entry is valid: nothing is printed and `error` keeps its
  // ERROR_NOT_FOUND default.
  if (!section.is_object() || !section.contains("smbios")) return;
  if (!section["smbios"].is_string()) {
    std::fprintf(stderr, "firmware: \"smbios\" must name a file\n");
    state.error = ERROR_INVALID_DATA;
    return;
  }
  std::string path = MachineFile(section["smbios"].get<std::string>());
  if (path.empty()) {
    std::fprintf(stderr, "firmware: the SMBIOS dump must be a file inside the machine description\n");
    state.error = ERROR_INVALID_DATA;
    return;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "firmware: can't read the SMBIOS dump %s\n", path.c_str());
    return;
  }
  std::vector<BYTE> dump((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string reason;
  state.raw = RawSmbiosFromDump(dump, &reason);
  if (!state.raw) {
    std::fprintf(stderr, "firmware: %s: %s\n", path.c_str(), reason.c_str());
    state.error = ERROR_INVALID_DATA;
  }
}

// The state behind a call on `provider`, read from the machine description on first use; null with
// the last error set for the ACPI and firmware-memory providers, which this host has no tables of
// (ERROR_INVALID_FUNCTION), and for an unknown provider (ERROR_INVALID_PARAMETER). The caller holds
// StateMutex().
SmbiosState* StateFor(DWORD provider) {
  if (provider == FIRMWARE_TABLE_PROVIDER_ACPI || provider == FIRMWARE_TABLE_PROVIDER_FIRM) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return nullptr;
  }
  if (provider != FIRMWARE_TABLE_PROVIDER_RSMB) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Rejected providers have returned by now, so they never cause the dump to be read.
  SmbiosState& state = State();
  if (!state.loaded) LoadFromMachine(state);
  return &state;
}

}  // namespace

void SetSmbiosForTesting(std::vector<BYTE> raw) {
  std::lock_guard lock(StateMutex());
  // `loaded` is true so that StateFor doesn't read the machine description over these bytes.
  State() = SmbiosState{true, std::move(raw), ERROR_SUCCESS};
}

void RemoveSmbiosForTesting() {
  std::lock_guard lock(StateMutex());
  State() = SmbiosState{true, std::nullopt, ERROR_NOT_FOUND};
}

void ResetSmbiosForTesting() {
  std::lock_guard lock(StateMutex());
  // `loaded` is false again, so the next 'RSMB' query rereads the machine description.
  State() = SmbiosState{};
}

}  // namespace winhost::firmware

UINT GetSystemFirmwareTable(DWORD provider, DWORD table_id, PVOID buffer, DWORD size) {
  std::lock_guard lock(winhost::firmware::StateMutex());
  winhost::firmware::SmbiosState* state = winhost::firmware::StateFor(provider);
  if (state == nullptr) return 0;
  if (!state->raw || table_id != 0) {
    // With a table present the id must be wrong; without one, the load's own error is reported,
    // whatever the id.
    SetLastError(state->raw ? ERROR_NOT_FOUND : state->error);
    return 0;
  }
  // The size includes the 8-byte header: a 6-byte table needs 14.
  auto needed = static_cast<UINT>(state->raw->size());
  if (buffer == nullptr || size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return needed;
  }
  std::memcpy(buffer, state->raw->data(), needed);
  SetLastError(ERROR_SUCCESS);
  return needed;
}

UINT EnumSystemFirmwareTables(DWORD provider, PVOID buffer, DWORD size) {
  std::lock_guard lock(winhost::firmware::StateMutex());
  winhost::firmware::SmbiosState* state = winhost::firmware::StateFor(provider);
  if (state == nullptr) return 0;
  if (!state->raw) {
    SetLastError(state->error);
    return 0;
  }
  constexpr DWORD kTableId = 0;
  // Table 0 is the single id, so the answer is 4 bytes however large the buffer is.
  if (buffer == nullptr || size < sizeof kTableId) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return sizeof kTableId;
  }
  std::memcpy(buffer, &kTableId, sizeof kTableId);
  SetLastError(ERROR_SUCCESS);
  return sizeof kTableId;
}
