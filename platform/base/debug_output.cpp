/*
 * Appends debug strings, converted to UTF-8, to a file under the host root; a null text is
 * ignored.
 */
#include "platform/base/debug_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/host.h"
#include "platform/base/text.h"

namespace {

void Append(const std::string& text) {
  if (text.empty()) return;
  // Restored at the end, so that a debug message between a failing call and GetLastError doesn't
  // hide the error.
  const DWORD saved = GetLastError();
  const std::string path = winhost::HostPath("debug/output.txt");
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    std::size_t done = 0;
    // Continues after a short write; on an error the rest of the text is dropped silently.
    while (done < text.size()) {
      const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    ::close(fd);
  }
  SetLastError(saved);
}

}  // namespace

void OutputDebugStringW(LPCWSTR text) {
  if (text != nullptr) Append(winhost::WideToUtf8(std::u16string_view(text, winhost::WideLength(text))));
}

void OutputDebugStringA(LPCSTR text) {
  if (text != nullptr) Append(winhost::WideToUtf8(winhost::AnsiToWide(text)));
}
