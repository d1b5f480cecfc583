// libqvsrv's command-line parser on argument vectors of any text: the bytes split at NUL into UTF-8
// arguments, parsed by a program with commands and switches of every flag, and every argument matched
// against the program's patterns and against a pattern taken from the input.
#include <cstdlib>
#include <string>
#include <vector>

#include "libqvsrv/console/command_line.h"
#include "platform/base/text.h"

namespace {

namespace CommandLine = qvsrv::CommandLine;

// Keep the entry with the null name last: mode_ is handed this table with no count beside it.
constexpr CommandLine::ENUMDEF kModes[] = {{u"f~ast", 1}, {u"s~low|x*", 2}, {u"p%", 3}, {nullptr, 0}};

class FuzzParser : public CommandLine::Parser {
 public:
  FuzzParser(int argc, const WCHAR* const* argv) : Parser(argc, argv, u"fuzz\n", u"", u"<command>\n") {
    // The base class gets just the arguments and texts; commands and switches are registered here,
    // once the members they point to are constructed. once_, plus_ and mode_ hang on run_ alone,
    // while the three below are global, and copy_ is given no options of its own.
    run_.options = {&once_, &plus_, &mode_};
    AddCommand(&run_);
    AddCommand(&copy_);
    AddGlobalSwitch(&attached_);
    AddGlobalSwitch(&none_);
    AddGlobalSwitch(&exact_);
  }
  bool AcceptParameter(const WCHAR* argument) override { return argument != nullptr; }

  CommandLine::PrimaryCommand run_{u"r~un|go*", u"Runs.", nullptr};
  CommandLine::PrimaryCommand copy_{u"c~opy <from> <to>", u"Copies.", nullptr};
  CommandLine::BoolSwitch once_{u"o~nce", u"Once.", CommandLine::Switch::kOnce};
  CommandLine::BoolSwitch plus_{u"p~lus", u"Plus.", CommandLine::Switch::kPlusMinus | 0x10};
  CommandLine::EnumSwitch mode_{u"m~ode", u"Mode.", 0, kModes};
  CommandLine::BoolSwitch attached_{u"a~ttached", u"Attached.", 0x80};
  CommandLine::BoolSwitch none_{u"n~one", u"None.", CommandLine::Switch::kNoParameter | 0x10};
  CommandLine::BoolSwitch exact_{u"Exact|D%", u"Exact.", CommandLine::Switch::kCaseSensitive | 0x10};
};

void CheckMatch(const std::u16string& argument, const WCHAR* pattern, int case_sensitive) {
  const WCHAR* end = MatchName(argument.c_str(), pattern, case_sensitive);
  // The end may sit on the terminator but not past it: for a three-character argument, offsets 0
  // to 3 pass and 4 aborts. A null result is accepted as it is.
  if (end != nullptr && (end < argument.c_str() || end > argument.c_str() + argument.size())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::u16string> arguments{u"fuzz"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(winhost::Utf8ToWide(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  // The piece after the last NUL is added even when empty, so there are at least two arguments: no
  // input gives "fuzz" and "", and "run", NUL, "x" gives "fuzz", "run" and "x".
  arguments.push_back(winhost::Utf8ToWide(current));
  // This also bounds the matching below to 64 arguments times 6 patterns times 2 case modes, 768
  // calls.
  if (arguments.size() > 64) return 0;
  // Pointers are taken after the last push_back, because a growing vector moves its strings and
  // short ones carry their characters along.
  std::vector<const WCHAR*> argv;
  for (const std::u16string& argument : arguments)
    argv.push_back(argument.c_str());

  FuzzParser parser(static_cast<int>(argv.size()), argv.data());
  const bool parsed = parser.Parse();
  if (parsed != parser.Errors().empty()) std::abort();
  // The program name is no parameter, so three arguments leave room for two at most.
  if (parser.Parameters().size() + 1 > arguments.size()) std::abort();
  for (const auto& error : parser.Errors()) {
    if (error.Text().rfind(u"ERROR: ", 0) != 0) std::abort();
  }

  // The last argument doubles as a pattern for every other one.
  const std::u16string& pattern = arguments.back();
  // The walk includes the program name and the last argument itself, which is thus matched against
  // its own text.
  for (const std::u16string& argument : arguments) {
    for (const WCHAR* known : {u"h~elp|?", u"f~ile", u"verb*", u"D%", u"a|~b|c~|*x|%y", pattern.c_str()}) {
      CheckMatch(argument, known, 0);
      CheckMatch(argument, known, 1);
    }
  }
  return 0;
}
