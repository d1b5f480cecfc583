/*
 * Decodes payload items by inferring their type from size and terminator, and writes and reads the
 * JSON-lines sink. DecodeItem tries the shapes in a fixed order and falls back to hex, with the
 * two UTF validators deciding whether bytes may count as text. AppendJsonLine serialises an event
 * and appends it under an exclusive file lock; ReadJsonLines loads such lines back. No descriptor
 * is kept between calls: each append opens and closes the sink itself.
 */
#include "platform/etw/etw_sink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/base/host.h"
#include "platform/base/text.h"

namespace winhost::etw {
namespace {

// Reads `units` little-endian code units, the terminator not counted; the caller must supply at
// least 2 * units bytes. An inner NUL or an unpaired surrogate makes it fail.
bool IsValidUtf16(std::span<const std::uint8_t> bytes, std::size_t units) {
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint16_t unit = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (unit == 0) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= units) return false;
      const std::uint16_t next = static_cast<std::uint16_t>(bytes[2 * i + 2] | (bytes[2 * i + 3] << 8));
      if (next < 0xDC00 || next > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

bool IsValidUtf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    if (lead == 0) return false;
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return false;
    }
    // The last continuation byte must lie inside the span, so a sequence cut off at the end is
    // refused before its bytes are read.
    if (i + extra >= bytes.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    // The smallest code point for each number of continuation bytes, which rejects overlong forms:
    // C0 80 decodes to 0, below 0x80.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMin[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace

std::string FormatGuid(const GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

nlohmann::json DecodeItem(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  if (n == 0) return {{"type", "empty"}};
  if (n == 4) {
    const std::uint32_t v =
        static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
        (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return {{"type", "uint32"}, {"value", v}};
  }
  // Text is tried before the eight-byte integer, so 41 00 42 00 43 00 00 00 becomes "ABC"; eight
  // zero bytes fail both text checks and become the integer 0. Two zero bytes leave no units and
  // are empty text.
  if (n % 2 == 0 && bytes[n - 1] == 0 && bytes[n - 2] == 0 && IsValidUtf16(bytes, n / 2 - 1)) {
    std::u16string text;
    text.reserve(n / 2 - 1);
    for (std::size_t i = 0; i + 2 < n; i += 2)
      text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return {{"type", "utf16"}, {"value", WideToUtf8(text)}};
  }
  if (bytes[n - 1] == 0 && IsValidUtf8(bytes.first(n - 1))) {
    return {{"type", "utf8"}, {"value", std::string(reinterpret_cast<const char*>(bytes.data()), n - 1)}};
  }
  if (n == 8) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i)
      v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return {{"type", "uint64"}, {"value", v}};
  }
  return {{"type", "binary"}, {"hex", Hex(bytes)}};
}

std::string SinkPath() {
  return HostPath("etw.jsonl");
}

bool AppendJsonLine(const std::string& path, const nlohmann::json& line) {
  // Indent -1 keeps the JSON on one line, and the replace handler substitutes U+FFFD for invalid
  // UTF-8 where the default would throw.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A flock belongs to the open file description, and each call opens its own, so threads of one
  // process exclude each other too. The lock spans the whole loop, as one line may take several
  // writes.
  bool ok = ::flock(fd, LOCK_EX) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);  // also releases the lock
  return ok;
}

std::vector<nlohmann::json> ReadJsonLines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty()) continue;
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

}  // namespace winhost::etw
