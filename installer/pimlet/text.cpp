// Texts and commands of the custom actions (text.h).
#include "installer/pimlet/text.h"

#include <vector>

#include "platform/base/environment.h"
#include "platform/base/text.h"
#include "platform/crt/crt.h"

namespace pimlet {

std::u16string NarrowToWide(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (char c : text)
    wide += static_cast<char16_t>(static_cast<unsigned char>(c));
  return wide;
}

std::string WideToUtf8Text(std::u16string_view text) {
  return winhost::WideToUtf8(text);
}

bool ExpandEnvironment(std::u16string_view text, std::u16string* out) {
  const std::u16string source(text);
  DWORD size = ExpandEnvironmentStringsW(source.c_str(), nullptr, 0);
  // The size may grow between the two calls when a variable changes; a few rounds settle it.
  for (int round = 0; round < 4 && size != 0; ++round) {
    std::vector<WCHAR> buffer(size);
    const DWORD needed = ExpandEnvironmentStringsW(source.c_str(), buffer.data(), size);
    if (needed == 0) return false;
    if (needed <= size) {
      out->assign(buffer.data());
      return true;
    }
    size = needed;
  }
  return false;
}

int RunCommand(const std::u16string& command_line) {
  return crt::_wsystem(command_line.c_str());
}

}  // namespace pimlet
