// ini: an INI file's sections, lines, values and fields.
#include <string>

#include "libqvsrv/console/console.h"
#include "libqvsrv/util/ini_file.h"
#include "platform/base/text.h"
#include "tests/support/qvsrv_host/command_registry.h"

namespace {

using qvsrv::CommandLine::Parser;
using qvsrv::CommandLine::PrimaryCommand;

// Accepts plain decimal digits only; a sign, a blank or a hexadecimal digit is an error that
// quotes the parameter.
class IndexSwitch : public qvsrv::CommandLine::Switch {
 public:
  using Switch::Switch;
  bool ParseValue(const WCHAR* parameter, Parser& parser) override {
    if (parameter == nullptr || *parameter == 0) {
      // The parameter may be null here, so an empty text fills the %s in its place.
      parser.RecordError(u"Invalid parameter: %s", u"");
      return false;
    }
    int number = 0;
    for (const WCHAR* at = parameter; *at != 0; ++at) {
      // The limit is tested before the next digit is added, so number is at most 100000 when
      // multiplied and the result at most 1000009, far from overflowing an int. One more digit
      // after that is refused.
      if (*at < u'0' || *at > u'9' || number > 100000) {
        parser.RecordError(u"Invalid parameter: %s", parameter);
        return false;
      }
      number = number * 10 + (*at - u'0');
    }
    value = number;
    return true;
  }
  // Parsing yields 0 or more, so -1 remains only while no number has been taken; Execute goes by
  // seen.
  int value = -1;
};

// Accepts any parameter and turns a missing one into an empty text, so rules about the content,
// such as the separator's length, are checked in Execute.
class TextSwitch : public qvsrv::CommandLine::Switch {
 public:
  using Switch::Switch;
  bool ParseValue(const WCHAR* parameter, Parser& parser) override {
    value = parameter != nullptr ? parameter : u"";
    return true;
  }
  std::u16string value;
};

class IniCommand : public PrimaryCommand {
 public:
  IniCommand()
      : PrimaryCommand(
            u"ini", u"Shows an INI file: its sections and lines, a section's lines, a value, or a field.",
            u"Usage: qvsrv_host ini [/field:N [/separator:C] [/default:TEXT]] FILE [SECTION [KEY]]\n") {
    options = {&field_, &separator_, &default_};
  }

  // The number of parameters selects the view: one for the whole file, two for a section, three
  // for a value or field. In the first two views the switches have no effect.
  int Execute(Parser& parser) override {
    const auto& p = parser.Parameters();
    if (p.empty() || p.size() > 3) return qvsrv_host::Fail(u"a file, a section and a key at most");
    const qvsrv::INIFile ini(p[0].c_str());
    auto& out = qvsrv::Console::StdOut;
    if (p.size() == 1) {
      for (const qvsrv::INISection& section : ini.Sections()) {
        out.Print("[%s]\n", section.Name().c_str());
        for (const qvsrv::INIDataLine& line : section.Lines())
          out.Print("%s\n", line.Text().c_str());
      }
      return 0;
    }
    // The INI calls take narrow text, so names from the command line are converted to UTF-8 before
    // the lookup.
    const std::string section = winhost::WideToUtf8(p[1]);
    if (p.size() == 2) {
      const qvsrv::INISection& found = ini.GetSection(section.c_str());
      // An empty name is the sign that the section was not found.
      if (found.Name().empty()) return qvsrv_host::Fail(u"no section " + p[1]);
      for (const qvsrv::INIDataLine& line : found.Lines())
        out.Print("%s\n", line.Text().c_str());
      return 0;
    }
    const std::string key = winhost::WideToUtf8(p[2]);
    const std::string fallback = winhost::WideToUtf8(default_.value);
    if (field_.seen) {
      const std::string separator = winhost::WideToUtf8(separator_.value);
      // The length is counted in UTF-8 bytes, so a non-ASCII character such as é counts as two and
      // is refused. An empty separator is refused too, which keeps separator[0] below meaningful.
      if (separator_.seen && separator.size() != 1)
        return qvsrv_host::Fail(u"the separator is one character");
      out.Print("%s\n", ini.GetField(section.c_str(), key.c_str(), field_.value, fallback.c_str(),
                                     separator_.seen ? separator[0] : ',')
                            .c_str());
      return 0;
    }
    // A missing key is no error here: the fallback is printed, empty unless /default gave one, and
    // the command returns 0.
    out.Print("%s\n", ini.GetValue(section.c_str(), key.c_str(), fallback.c_str()).c_str());
    return 0;
  }

 private:
  IndexSwitch field_{u"f~ield", u"Shows the value's field N (from 0).", 0};
  TextSwitch separator_{u"s~eparator", u"The fields' separator (default \",\").", 0};
  TextSwitch default_{u"d~efault", u"What a missing value or field shows (default empty).", 0};
};

IniCommand ini_command;

}  // namespace

QVSRV_HOST_COMMAND(ini_command);
