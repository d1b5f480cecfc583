/*
 * Converts names between UTF-16 and the stored UTF-8 form, folds their case, and prepares key
 * paths for lookup. NameFromStored undoes StoredName for any UTF-16 text. FoldedName folds unit by
 * unit and then goes through StoredName, so folded names can be compared as plain bytes.
 * SplitKeyPath yields the components that RedirectTo32BitView may extend in place. The functions
 * share no state.
 */
#include "platform/registry/names.h"

namespace winhost::registry {

namespace {

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsHigh(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::string StoredName(std::u16string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    char16_t u = name[i];
    // A full pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600, stored in four bytes.
    if (IsHigh(u) && i + 1 < name.size() && IsLow(name[i + 1])) {
      char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else {
      AppendUtf8(out, u);  // lone surrogates keep their own three-byte form
    }
  }
  return out;
}

std::u16string NameFromStored(std::string_view stored) {
  std::u16string out;
  out.reserve(stored.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(stored[k]); };
  while (i < stored.size()) {
    unsigned char b = byte(i);
    // Stays in place for a byte that can't start a sequence, such as a stray 0x80; need is then 0
    // and one byte is consumed.
    char32_t cp = 0xFFFD;
    std::size_t need = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      need = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      need = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      need = 3;
    }
    ++i;
    // A sequence cut off by the end of the text yields one U+FFFD and ends the decoding, so byte()
    // isn't called past the end.
    if (i + need > stored.size()) {
      out.push_back(0xFFFD);
      break;
    }
    bool ok = true;
    for (std::size_t k = 0; k < need; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) ok = false;
      // Surrogate values aren't rejected: ED A0 80 builds 0xD, 0x360, 0xD800, which restores a
      // lone high surrogate.
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += need;
    if (!ok || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

char16_t FoldUnit(char16_t u) {
  if (u < 0x80) return (u >= u'a' && u <= u'z') ? static_cast<char16_t>(u - 0x20) : u;
  // 0xF7, the division sign, is left out because 0xD7, 0x20 below it, is the multiplication sign
  // and not its capital.
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char16_t>(u - 0x20);
  if (u == 0xFF) return 0x178;
  if (u >= 0x100 && u <= 0x17F) {
    // Latin Extended-A: upper/lower pairs, even-odd except in 0x139-0x148 and 0x179-0x17E.
    if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E)) {
      // In these two ranges the capital is odd, so 0x13A folds to 0x139. In the rest of the block
      // it is even, so 0x101 folds to 0x100.
      return (u % 2 == 0) ? static_cast<char16_t>(u - 1) : u;
    }
    if (u == 0x131 || u == 0x138 || u == 0x149 || u == 0x17F) return u;
    return (u % 2 == 1) ? static_cast<char16_t>(u - 1) : u;
  }
  // Final sigma 0x3C2 joins 0x3C3 at 0x3A3; subtracting 0x20 would give 0x3A2, which is no letter.
  if (u >= 0x3B1 && u <= 0x3C9) return u == 0x3C2 ? char16_t{0x3A3} : static_cast<char16_t>(u - 0x20);
  if (u >= 0x430 && u <= 0x44F) return static_cast<char16_t>(u - 0x20);
  if (u >= 0x450 && u <= 0x45F) return static_cast<char16_t>(u - 0x50);
  return u;
}

std::string FoldedName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& u : folded)
    u = FoldUnit(u);
  return StoredName(folded);
}

std::optional<std::vector<std::u16string>> SplitKeyPath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  if (path.empty()) return parts;
  // Drops a single backslash. Two at the end, or a path that is nothing but one, still leave an
  // empty component and are invalid.
  if (path.back() == u'\\') path.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find(u'\\', start);
    std::u16string_view part = path.substr(start, end == std::u16string_view::npos ? end : end - start);
    if (part.empty() || part.size() > kMaxKeyNameLength) return std::nullopt;
    parts.emplace_back(part);
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

void RedirectTo32BitView(std::string_view parent_path, DWORD desired, std::vector<std::u16string>& parts) {
  constexpr DWORD kWow64_64Key = 0x0100;
  constexpr DWORD kWow64_32Key = 0x0200;
  if ((desired & kWow64_32Key) == 0 || (desired & kWow64_64Key) != 0) return;
  constexpr std::string_view kMachine = "HKEY_LOCAL_MACHINE";
  constexpr std::string_view kSoftware = "HKEY_LOCAL_MACHINE\\SOFTWARE";
  std::size_t software_at;  // the index in `parts` of the component below SOFTWARE
  if (parent_path == kMachine) {
    if (parts.empty() || FoldedName(parts[0]) != "SOFTWARE") return;
    software_at = 1;
  } else if (parent_path == kSoftware) {
    software_at = 0;
  } else {
    return;
  }
  // Keeps a path that already names the 32-bit branch from getting the component twice.
  if (software_at < parts.size() && FoldedName(parts[software_at]) == "WOW6432NODE") return;
  // From HKEY_LOCAL_MACHINE, SOFTWARE\Vendor becomes SOFTWARE\WOW6432Node\Vendor; from the
  // SOFTWARE key, Vendor becomes WOW6432Node\Vendor and an empty path becomes WOW6432Node.
  parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(software_at), u"WOW6432Node");
}

std::u16string_view WideView(const WCHAR* text) {
  if (text == nullptr) return {};
  return std::u16string_view(text);
}

}  // namespace winhost::registry
