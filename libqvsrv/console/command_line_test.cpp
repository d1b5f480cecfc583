// The command-line parser: name matching, switches, commands, errors and the usage text.
#include "libqvsrv/console/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libqvsrv/console/console.h"
#include "platform/base/text.h"

namespace {

namespace CommandLine = qvsrv::CommandLine;
using winhost::WideToUtf8;

// The distance from the argument's start to the returned pointer shows where a match ends. For
// "file:abc.txt" it is 4, at the ":", so the separator and the value are still there to read; for
// "nologo-" it is 6, which leaves the sign. A sign ends a name only in last place, hence -1 for
// "nologo+x".
TEST(QvsrvMatchName, PatternsAsATable) {
  struct Case {
    const char16_t* argument;
    const char16_t* pattern;
    int case_sensitive;
    int matched;  // characters matched, or -1 for no match
  };
  const Case cases[] = {
      {u"file:abc.txt", u"f~ile", 0, 4},
      {u"fi", u"f~ile", 0, 2},
      {u"fx", u"f~ile", 0, -1},
      {u"f", u"f~ile", 0, 1},
      {u"files", u"f~ile", 0, -1},
      {u"HELP", u"h~elp|?", 0, 4},
      {u"?", u"h~elp|?", 0, 1},
      {u"hx", u"h~elp|?", 0, -1},
      {u"Help", u"help", 1, -1},
      {u"help", u"help", 1, 4},
      {u"nologo-", u"nologo", 0, 6},
      {u"nologo+x", u"nologo", 0, -1},
      {u"log=3", u"log <file>|l", 0, 3},
      {u"l", u"log <file>|l", 0, 1},
      {u"Dname=value", u"D%", 0, 1},
      {u"verbose", u"verb*", 0, 7},
      {u"verbosity:2", u"verb*", 0, 9},
      {u"x", u"||x", 0, 1},
      {u"", u"x", 0, -1},
      {u":x", u"x", 0, -1},
  };
  for (const Case& c : cases) {
    const WCHAR* end = MatchName(c.argument, c.pattern, c.case_sensitive);
    const int matched = end == nullptr ? -1 : static_cast<int>(end - c.argument);
    EXPECT_EQ(c.matched, matched) << WideToUtf8(c.argument) << " ~ " << WideToUtf8(c.pattern);
  }
  EXPECT_EQ(nullptr, MatchName(u"x", nullptr, 0));
}

// The argument vector, built before the parser that reads it.
struct Arguments {
  // The cases list only what follows the program name, so slot 0 is filled here; an empty list
  // gives an argument count of 1.
  explicit Arguments(std::vector<const char16_t*> args) : argv(std::move(args)) {
    argv.insert(argv.begin(), u"tool");
  }
  std::vector<const char16_t*> argv;
};

// A program's parser: one command with an option, and global switches of its own.
class ToolParser : private Arguments, public CommandLine::Parser {
 public:
  // Bases are built in the order the class lists them, so argv is complete when its size and data
  // pointer go to Parser, which keeps the pointer. With Parser listed first, the vector would be
  // read before it exists; argv must not grow afterwards either.
  explicit ToolParser(std::vector<const char16_t*> args)
      : Arguments(std::move(args)),
        CommandLine::Parser(static_cast<int>(argv.size()), argv.data(), u"Tool 1.0\n", u"Does things.",
                            u"Usage: tool <command> [command options] [global options]\n"),
        run_(u"r~un", u"Runs the thing.", nullptr) {
    // fast_ is registered with run_ alone, so /fast is known only once run is selected. The lists
    // hold plain pointers to this object's own members.
    run_.options.push_back(&fast_);
    AddCommand(&run_);
    AddGlobalSwitch(&verbose_);
    AddGlobalSwitch(&level_);
    // Only seen is cleared: a standard switch keeps the value an earlier case gave it, so a check
    // on value needs a command line that sets it.
    for (CommandLine::Switch* option : std::initializer_list<CommandLine::Switch*>{
             &CommandLine::StandardSwitches::Help, &CommandLine::StandardSwitches::Version,
             &CommandLine::StandardSwitches::Nologo, &fast_, &verbose_, &level_})
      option->seen = false;  // the standard switches are the process's: a fresh run for each case
  }
  bool AcceptParameter(const WCHAR*) override { return true; }

  CommandLine::PrimaryCommand run_;
  // 0x90 is kAttachedParameter and kOptionalParameter together: the value may be left out, and if
  // given it is part of the same argument, as in /fast:maybe.
  CommandLine::BoolSwitch fast_{u"fast", u"Runs fast.", CommandLine::Switch::kPlusMinus | 0x90};
  CommandLine::BoolSwitch verbose_{u"v~erbose", u"More output.", CommandLine::Switch::kOnce | 0x90};
  static constexpr CommandLine::ENUMDEF kLevels[] = {{u"lo~w", 1}, {u"hi~gh", 2}, {nullptr, 0}};
  // With no flags set, a parameter is required and may be the next argument, so both "/level HIGH"
  // and "/level:medium" reach the table lookup.
  CommandLine::EnumSwitch level_{u"level", u"The level.", 0, kLevels};
};

std::vector<std::string> ErrorTexts(const CommandLine::Parser& parser) {
  std::vector<std::string> texts;
  for (const auto& error : parser.Errors())
    texts.push_back(WideToUtf8(error.Text()));
  return texts;
}

TEST(QvsrvCommandLine, SwitchesCommandsAndErrorsAsATable) {
  struct Case {
    std::vector<const char16_t*> args;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {{u"-help"}, {}},
      {{u"/h"}, {}},
      {{u"--he"}, {}},
      {{u"/?"}, {}},
      {{u"/hx"}, {"ERROR: Unknown switch: /hx"}},
      {{u"/nologo:false", u"run"}, {}},
      {{u"/nologo-"}, {"ERROR: Switch may not be followed by plus/minus: /nologo-"}},
      {{u"/nologo", u"yes"}, {"ERROR: Invalid primary command: yes"}},
      {{u"/fast", u"run"}, {"ERROR: Unknown switch: /fast"}},  // command options only after the command
      {{u"run", u"/fast-", u"a", u"b"}, {}},
      {{u"run", u"/fast:maybe"}, {"ERROR: Invalid parameter: maybe"}},
      {{u"run", u"/v", u"/verbose"}, {"ERROR: Switch can't be used multiple times: /verbose"}},
      {{u"run", u"/level", u"HIGH"}, {}},
      {{u"run", u"/level"}, {"ERROR: Parameter is required after switch: /level"}},
      {{u"run", u"/level:medium"}, {"ERROR: Invalid parameter: medium"}},
      {{u"nothing", u"/bad"}, {"ERROR: Invalid primary command: nothing"}},  // parsing stops there
      {{u"run", u"/x", u"/y"}, {"ERROR: Unknown switch: /x", "ERROR: Unknown switch: /y"}},
  };
  for (const Case& c : cases) {
    ToolParser parser(c.args);
    std::string trace;
    for (const char16_t* arg : c.args)
      trace += WideToUtf8(arg) + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(c.errors.empty(), parser.Parse());
    EXPECT_EQ(c.errors, ErrorTexts(parser));
  }
}

TEST(QvsrvCommandLine, ValuesAndParameters) {
  ToolParser nologo({u"/nologo:false", u"run"});
  ASSERT_TRUE(nologo.Parse());
  EXPECT_FALSE(CommandLine::StandardSwitches::Nologo.value);
  EXPECT_FALSE(nologo.ShowBanner());  // whatever value was given
  // /level needs a parameter and takes high, which matches "hi~gh" with value 2; that leaves just
  // a and b as positional parameters.
  ToolParser run({u"run", u"/fast-", u"a", u"/level", u"high", u"b"});
  ASSERT_TRUE(run.Parse());
  EXPECT_EQ(&run.run_, run.SelectedCommand());
  EXPECT_TRUE(run.fast_.seen);
  EXPECT_FALSE(run.fast_.value);
  EXPECT_EQ(2, run.level_.value->value);
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"b"}), run.Parameters());
  // A switch without kOnce may come twice.
  ToolParser twice({u"run", u"/fast", u"/fast-"});
  EXPECT_TRUE(twice.Parse());
  EXPECT_FALSE(twice.fast_.value);
}

TEST(QvsrvCommandLine, StdParseOutcomes) {
  // Earlier output of this process leaves a section open: each case closes it before capturing.
  const auto capture = [] {
    // A pending break is written here, to the real output. Inside the capture it would put a
    // newline before "Tool 1.0", and the comparisons would fail.
    qvsrv::Console::StdOut.StartSection();
    ::testing::internal::CaptureStdout();
  };
  {
    ToolParser parser({});
    capture();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(1, parser.StdParse());
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The banner on standard output opened a section that the errors' section closes.
    EXPECT_EQ("\nERROR: Missing primary command.\n", ::testing::internal::GetCapturedStderr());
    EXPECT_EQ(0u, out.find("Tool 1.0\n\nUsage: tool <command> [command options] [global options]\n")) << out;
  }
  {
    // The switch's presence brings up the help, even with the value false. Since run is selected,
    // its name replaces "<command>" and its own options are listed.
    ToolParser parser({u"/help:false", u"run"});
    capture();
    EXPECT_EQ(0, parser.StdParse());
    // Both tables share their widths: names are padded to the 8 characters of "/verbose" plus 4
    // blanks, descriptions to the 51 of the /nologo text, hence the trailing blanks. /help and
    // /version are registered but have no row.
    EXPECT_EQ(
        "Tool 1.0\n\nRuns the thing.\n\nUsage: tool run [command options] [global options]\n\n"
        "Command options:\n\n"
        "/fast       Runs fast.                                         \n\n"
        "Global options:\n\n"
        "/nologo     Don't display program name, version, and copyright.\n"
        "/verbose    More output.                                       \n"
        "/level      The level.                                         \n",
        ::testing::internal::GetCapturedStdout());
  }
  {
    // A version request ends with 0 although no command was given.
    ToolParser parser({u"/version"});
    capture();
    EXPECT_EQ(0, parser.StdParse());
    EXPECT_EQ("Tool 1.0\n", ::testing::internal::GetCapturedStdout());
  }
  {
    // RUN is a positional parameter of the help command, which looks the name up without regard to
    // case.
    ToolParser parser({u"help", u"RUN"});
    capture();
    EXPECT_EQ(0, parser.StdParse());
    EXPECT_NE(std::string::npos,
              ::testing::internal::GetCapturedStdout().find("Usage: tool run [command options]"));
  }
}

}  // namespace
