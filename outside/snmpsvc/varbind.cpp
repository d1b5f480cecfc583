/*
 * Converts object identifiers between vectors of arcs and dotted text; every arc is written with a
 * dot before it, while parsing takes the first dot as optional.
 */
#include "outside/snmpsvc/varbind.h"

#include <charconv>

namespace snmpsvc {

std::string OidText(const Oid& oid) {
  std::string text;
  for (std::uint32_t arc : oid) {
    text += '.';
    text += std::to_string(arc);
  }
  return text;
}

bool ParseOid(const std::string& text, Oid* oid) {
  oid->clear();
  std::size_t position = !text.empty() && text[0] == '.' ? 1 : 0;
  if (position >= text.size()) return false;
  // The bound includes text.size() so that a trailing dot, as in "1.", gives an empty arc and
  // fails.
  while (position <= text.size()) {
    std::size_t end = text.find('.', position);
    if (end == std::string::npos) end = text.size();
    std::uint32_t arc = 0;
    const auto [last, ec] = std::from_chars(text.data() + position, text.data() + end, arc);
    if (end == position || ec != std::errc() || last != text.data() + end) return false;
    oid->push_back(arc);
    position = end + 1;
  }
  return true;
}

}  // namespace snmpsvc
