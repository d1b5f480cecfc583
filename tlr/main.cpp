// tlr: the management service. Runs as a service, or with "/debug" on console threads.
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "tlr/service/tlr_service.h"

int main(int argc, char** argv) {
  // The wide arguments of the program entry.
  std::vector<std::u16string> wide;
  wide.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i)
    wide.push_back(winhost::Utf8ToWide(argv[i]));
  std::vector<LPWSTR> wide_argv;
  for (auto& arg : wide)
    wide_argv.push_back(arg.data());
  wide_argv.push_back(nullptr);
  return TlrMain(static_cast<DWORD>(argc), wide_argv.data());
}
