// qvsrv_host: shows libqvsrv from a shell. Its primary commands are registered by the files beside this
// one (command_registry.h); `qvsrv_host help` lists them.
#include <string>
#include <vector>

#include "libqvsrv/console/command_line.h"
#include "libqvsrv/console/console.h"
#include "platform/base/text.h"
#include "tests/support/qvsrv_host/command_registry.h"

namespace {

// Takes its commands from the registry, which is already full when main constructs the parser.
class HostParser : public qvsrv::CommandLine::Parser {
 public:
  HostParser(int argc, const WCHAR* const* argv)
      : Parser(argc, argv, u"qvsrv_host - the common server library from a shell\n",
               u"Runs one function family of libqvsrv on the simulated host.",
               u"Usage: qvsrv_host <command> [command options] [parameters]\n") {
    for (qvsrv::CommandLine::PrimaryCommand* command : qvsrv_host::Commands())
      AddCommand(command);
  }
  // Lets every positional word through, because what a word means depends on the command; zip, for
  // one, checks its own words in Execute().
  bool AcceptParameter(const WCHAR*) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  for (int i = 0; i < argc; ++i)
    arguments.push_back(winhost::Utf8ToWide(argv[i]));
  // Pointers are taken only once all strings are in place, since a growing vector would move them.
  // The strings must also outlive the parser.
  std::vector<const WCHAR*> pointers;
  for (const std::u16string& argument : arguments)
    pointers.push_back(argument.c_str());
  HostParser parser(argc, pointers.data());
  const int code = parser.StdParse();
  qvsrv::Console::FlushStdOutAndErr();
  return code;
}
