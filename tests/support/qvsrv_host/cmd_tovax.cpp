// tovax: runs a TOVAX script from a drive file on a channel of its own and shows the processor's
// response text, the last RESPONSE message and status, and the result.
#include <cstdio>
#include <string>
#include <vector>

#include "libqvsrv/console/console.h"
#include "libqvsrv/mpc/tovax.h"
#include "platform/base/text.h"
#include "platform/crt/crt.h"
#include "tests/support/qvsrv_host/channel_module.h"
#include "tests/support/qvsrv_host/command_registry.h"

namespace {

using qvsrv::CommandLine::Parser;
using qvsrv::CommandLine::PrimaryCommand;

// Reads a whole script file into memory, sends it to the processor in one call and prints what
// came back. The file is read and closed before the channel is opened, so an unreadable script
// never reaches the processor. The replies land in local buffers, which lets the channel be closed
// before printing.
class TovaxCommand : public PrimaryCommand {
 public:
  TovaxCommand()
      : PrimaryCommand(u"tovax", u"Runs a TOVAX script file on the processor.",
                       u"Usage: qvsrv_host tovax FILE\n") {}
  int Execute(Parser& parser) override {
    if (parser.Parameters().size() != 1) return qvsrv_host::Fail(u"tovax takes one script file");
    // Binary mode keeps the script's line ends as they are in the file.
    std::FILE* file = crt::_wfopen(parser.Parameters().front().c_str(), u"rb");
    if (file == nullptr) return qvsrv_host::Fail(u"the script file cannot be read");
    std::string script;
    char buffer[4096];
    std::size_t n = 0;
    // Appends just the bytes read: a 9000-byte file arrives as 4096, 4096 and 808.
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
      script.append(buffer, n);
    std::fclose(file);
    qvsrv_host::ChannelModule module;
    HCHANNEL channel = nullptr;
    if (DWORD result = MpcCreate(&channel); result != 0)
      return qvsrv_host::Fail(qvsrv_host::Failure(u"MpcCreate", result));
    // One mebibyte on the heap, zero-filled, so the response prints as empty text if nothing is
    // written to it.
    std::vector<char> response(1 << 20);
    char message[256] = {};
    DWORD status = 0;
    const DWORD result = MpcTOVAX(channel, script.c_str(), response.data(), static_cast<int>(response.size()),
                                  message, sizeof message, &status, nullptr, nullptr);
    MpcClose(channel);
    auto& out = qvsrv::Console::StdOut;
    out.Print("%s", response.data());
    out.Print("Message: %s\nStatus: 0x%08lX\nResult: %lu\n", message, static_cast<unsigned long>(status),
              static_cast<unsigned long>(result));
    // The exit code follows the call's result; the status is shown but does not affect it.
    return result == 0 ? 0 : 1;
  }
};

TovaxCommand tovax_command;

}  // namespace

QVSRV_HOST_COMMAND(tovax_command);
