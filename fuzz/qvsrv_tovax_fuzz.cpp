// Fuzzes libqvsrv's TOVAX reply handling: the input, split at NUL bytes, as a sequence of reply texts
// through ParseTOVAXResponse into small response and message buffers (ASan finds a write past them),
// and as host file names through the served-folder rule. Beyond "no crash": the collected text never
// exceeds its room, and an allowed name has no empty, "." or ".." part, no drive and no root.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "libqvsrv/mpc/tovax.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> response(33);
  std::vector<char> message(9);
  qvsrv::TovaxReplyState state;
  state.response = response.data();
  state.response_room = response.size() - 1;
  state.message = message.data();
  state.message_room = message.size() - 1;
  std::size_t start = 0;
  while (start < size) {
    const std::uint8_t* nul = static_cast<const std::uint8_t*>(std::memchr(data + start, 0, size - start));
    const std::size_t end = nul != nullptr ? static_cast<std::size_t>(nul - data) : size;
    std::vector<char> text(data + start, data + end);
    text.push_back(0);
    qvsrv::ParseTOVAXResponse(text.data(), state);
    Check(state.response_used <= state.response_room);
    Check(std::strlen(response.data()) == state.response_used);
    start = end + 1;
  }
  // The same bytes as a 256-byte name field.
  std::vector<char> field(256, 'a');
  std::memcpy(field.data(), data, size < field.size() ? size : field.size());
  if (qvsrv::TovaxFileNameAllowed(field.data(), field.size())) {
    const std::string name(field.data());
    Check(!name.empty() && name[0] != '\\' && name[0] != '/' && name.find(':') == std::string::npos);
    std::size_t from = 0;
    for (;;) {
      const std::size_t to = name.find_first_of("\\/", from);
      const std::string part = name.substr(from, to == std::string::npos ? std::string::npos : to - from);
      Check(!part.empty() && part != "." && part != "..");
      if (to == std::string::npos) break;
      from = to + 1;
    }
  }
  return 0;
}
