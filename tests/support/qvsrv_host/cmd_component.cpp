// component: the component description beside the program, read as an installer component reads it.
#include <string>
#include <vector>

#include "libqvsrv/component/component_xml.h"
#include "libqvsrv/console/console.h"
#include "platform/base/text.h"
#include "tests/support/qvsrv_host/command_registry.h"

namespace {

using qvsrv::CommandLine::Parser;
using qvsrv::CommandLine::PrimaryCommand;

// The description is loaded anew on each run into a local object, so nothing carries over from one
// run to the next and a failed load ends the command before any output.
class ComponentCommand : public PrimaryCommand {
 public:
  ComponentCommand()
      : PrimaryCommand(u"component", u"Shows the component description beside the program.",
                       u"Usage: qvsrv_host component [LANGUAGE]\n") {}

  int Execute(Parser& parser) override {
    const auto& p = parser.Parameters();
    if (p.size() > 1) return qvsrv_host::Fail(u"a language at most");
    const std::string language = p.empty() ? std::string() : winhost::WideToUtf8(p[0]);
    qvsrv::ComponentXML xml;
    // Without a parameter Initialize receives a null pointer, not an empty string, so no language
    // and an empty language arrive as different arguments. The converted text is a named local so
    // that its pointer stays valid during the call.
    if (!xml.Initialize(p.empty() ? nullptr : language.c_str()))
      return qvsrv_host::Fail(u"no component description could be loaded");
    auto& out = qvsrv::Console::StdOut;
    out.Print(u"Name: %s\n", xml.GetName().c_str());
    out.Print(u"Description: %s\n", xml.GetDescription().c_str());
    out.Print(u"Version: %s\n", xml.GetCombinedVersion().c_str());
    out.Print(u"Product: %s\n", xml.GetProductId().c_str());
    const std::tm date = xml.GetReleaseDate();
    // std::tm counts years from 1900 and months from 0, so tm_year 110 with tm_mon 0 prints as
    // 2010-01.
    out.Print(u"Released: %04d-%02d-%02d %02d:%02d:%02d\n", date.tm_year + 1900, date.tm_mon + 1,
              date.tm_mday, date.tm_hour, date.tm_min, date.tm_sec);
    out.Print(u"Installation notes: %s\n", xml.GetInstallationNotes().c_str());
    for (const auto& device : xml.GetSupportedDevices())
      out.Print(u"Device: %d %s\n", device.type, device.id.c_str());
    out.Print(u"Firmware type: %s\n", xml.GetFirstFirmwareType().c_str());
    // The cast matches %d, which reads an int, while size() may be wider.
    out.Print(u"Revisions: %d\n", static_cast<int>(xml.GetRevisionHistory().size()));
    return 0;
  }
};

ComponentCommand component_command;

}  // namespace

QVSRV_HOST_COMMAND(component_command);
