/*
 * Reads and writes the fields of one memory section that several processes share, each accessor
 * going through Section() and a fixed offset. The two counters are atomic loads and stores, while
 * the texts are cleared and copied in separate steps with no lock taken here, so their callers
 * must already hold the mutex.
 */
#include "dunmore/host_data.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/loader/shared_section.h"

namespace dunmore::host_data {
namespace {

winhost::SharedSection g_section("dunmore", "hostdata", kSize);

std::atomic_ref<DWORD> Word(std::size_t offset) {
  // The section is page-aligned and both words lie at multiples of 4.
  return std::atomic_ref<DWORD>(*reinterpret_cast<DWORD*>(Section() + offset));
}

}  // namespace

BYTE* Section() {
  return g_section.Data();
}

DWORD ClientCount() {
  return Word(kClientCount).load();
}

void SetClientCount(DWORD count) {
  Word(kClientCount).store(count);
}

DWORD AgentState() {
  return Word(kAgentState).load();
}

void SetAgentState(DWORD state) {
  Word(kAgentState).store(state);
}

void SetClientName(std::string_view name) {
  BYTE* field = Section() + kClientName;
  std::memset(field, 0, kClientNameSize);
  // The last byte stays zero: a 21-character name keeps 15. An empty view may have null data,
  // which memcpy must not get.
  if (!name.empty()) std::memcpy(field, name.data(), std::min(name.size(), kClientNameSize - 1));
}

std::string ClientName() {
  const BYTE* field = Section() + kClientName;
  std::size_t length = 0;
  // Bounded by the field, so a missing NUL can't lead into the reserved bytes.
  while (length < kClientNameSize && field[length] != 0)
    ++length;
  return std::string(reinterpret_cast<const char*>(field), length);
}

void SetUserTrapText(std::string_view text) {
  BYTE* field = Section() + kUserTrapText;
  std::memset(field, 0, kUserTrapTextSize);
  if (!text.empty()) std::memcpy(field, text.data(), std::min(text.size(), kUserTrapTextSize));
}

std::string UserTrapTextBytes() {
  return std::string(reinterpret_cast<const char*>(Section() + kUserTrapText), kUserTrapTextSize);
}

void ResetForTesting() {
  g_section.ResetForTesting();
}

}  // namespace dunmore::host_data
