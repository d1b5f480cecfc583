// Numbers in the arguments of the simulator's client commands.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace xmcsim {

// A decimal number in [low, high], written in full; nothing otherwise.
inline std::optional<std::uint64_t> CommandNumber(const std::string& text, std::uint64_t low,
                                                  std::uint64_t high) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

}  // namespace xmcsim
