/*
 * Matches command-line arguments against name patterns and runs the command they select. Parse
 * walks the arguments once: switches go to ParseSwitch, the first other argument selects the
 * primary command, and later ones become its parameters. A matched switch finds its text in
 * ParseParameter, which may consume the following argument, and interprets it in ParseValue.
 * Errors are collected, and StdParse turns the outcome into help, version, usage or the command's
 * Execute. The standard switches and the Help command are global objects that parsers refer to by
 * pointer.
 */
#include "libqvsrv/console/command_line.h"

#include <string_view>

#include "libqvsrv/console/console.h"
#include "libqvsrv/console/debug_log.h"
#include "platform/crt/crt.h"

namespace {

// Failed matches and found switches are logged at the first level, the walk over the single
// arguments at the second.
constexpr int kFailureLevel = 2;
constexpr int kTraceLevel = 10;

// Folds only the ASCII letters, 'a' (0x61) to 'A' (0x41) for example. Other letters have to match
// exactly, even in comparisons that ignore case.
char16_t Upper(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
}

// Ends the name part of an argument: in "out:file" the name is "out" and the rest starts at the
// colon.
bool EndsName(char16_t c) {
  return c == 0 || c == u':' || c == u'=' || crt::iswspace(c);
}

// Ends the part of an alternative that is compared. What follows a space, ':' or '=' up to the
// next '|' plays no part in matching.
bool EndsPatternName(char16_t c) {
  return c == 0 || c == u'|' || c == u' ' || c == u':' || c == u'=';
}

// Only logs. A misplaced mark still has its usual effect on the match.
void LogInvalidMark(const WCHAR* format, const WCHAR* pattern) {
  if (_DebugPrintEnabled(kFailureLevel)) _DebugPrint(format, pattern);
}

// Both texts must end together, so "yes" does not match "yesterday" or "ye".
bool EqualNoCase(const WCHAR* text, std::u16string_view word) {
  std::size_t i = 0;
  for (; text[i] != 0 && i < word.size(); ++i) {
    if (Upper(text[i]) != Upper(word[i])) return false;
  }
  return text[i] == 0 && i == word.size();
}

// The first alternative of a pattern without its marks.
std::u16string DisplayNameOf(const WCHAR* pattern) {
  std::u16string out;
  if (pattern == nullptr) return out;
  // Turns "h~elp|?" into "help". Text after a space, ':' or '=' stays in the shown name, although
  // MatchName does not compare it.
  for (const WCHAR* at = pattern; *at != 0 && *at != u'|'; ++at) {
    if (*at != u'~' && *at != u'*' && *at != u'%') out.push_back(*at);
  }
  return out;
}

}  // namespace

// Returns the place in the argument where the switch's parameter starts, or null when no
// alternative matches. With "h~elp|?", "h", "he" and "help" match, "hx" does not, and "hel:1"
// returns ":1". The first matching alternative wins. Any nonzero case_sensitive asks for an exact
// comparison.
const WCHAR* MatchName(const WCHAR* argument, const WCHAR* pattern, int case_sensitive) {
  if (argument == nullptr || pattern == nullptr) return nullptr;
  std::size_t name_length = 0;
  while (!EndsName(argument[name_length]))
    ++name_length;
  // An empty name, such as a lone "-" leaves once its dash is removed, matches nothing, not even a
  // pattern of "*".
  if (name_length == 0) return nullptr;
  const auto same = [case_sensitive](char16_t a, char16_t b) {
    return case_sensitive ? a == b : Upper(a) == Upper(b);
  };
  const WCHAR* alternative = pattern;
  while (*alternative != 0) {
    if (*alternative == u'|') {
      ++alternative;
      continue;
    }
    std::size_t part_end = 0;
    while (!EndsPatternName(alternative[part_end]))
      ++part_end;
    std::size_t i = 0;
    std::size_t j = 0;
    // Set once a '~' has been passed: from there on the argument may end at any character.
    bool tilde = false;
    bool matched = false;
    const WCHAR* result = nullptr;
    while (true) {
      // The marks are tested before the end of the argument, so "out*" matches "out" as well. An
      // asterisk swallows the rest of the name: "inc*" with "include:x" returns ":x".
      if (j < part_end && alternative[j] == u'*') {
        if (j + 1 != part_end) LogInvalidMark(u"CompareName: Invalid asterisk: %s\n", pattern);
        result = argument + name_length;
        matched = true;
        break;
      }
      // A percent sign makes the rest of the name the parameter: "D%" with "DNAME" returns "NAME".
      if (j < part_end && alternative[j] == u'%') {
        if (j + 1 != part_end) LogInvalidMark(u"CompareName: Invalid percent sign: %s\n", pattern);
        result = argument + i;
        matched = true;
        break;
      }
      // The mark uses up a pattern character but none of the argument, hence only j moves.
      if (j < part_end && alternative[j] == u'~') {
        if (j == 0 || j + 1 == part_end) LogInvalidMark(u"CompareName: Invalid tilde: %s\n", pattern);
        tilde = true;
        ++j;
        continue;
      }
      const bool argument_done = i == name_length;
      const bool pattern_done = j == part_end;
      if (argument_done && (pattern_done || tilde)) {
        result = argument + i;
        matched = true;
        break;
      }
      // A single '+' or '-' at the end of the name is left over as the parameter, so "help+"
      // returns "+". BoolSwitch decides whether it is allowed.
      if (name_length - i == 1 && (argument[i] == u'+' || argument[i] == u'-') && (pattern_done || tilde)) {
        result = argument + i;
        matched = true;
        break;
      }
      if (argument_done || pattern_done || !same(argument[i], alternative[j])) break;
      ++i;
      ++j;
    }
    if (matched) return result;
    // The next alternative.
    alternative += part_end;
    // part_end may have stopped at a space, ':' or '=', so the remaining text up to the '|' is
    // skipped too; otherwise it would be compared as an alternative of its own.
    while (*alternative != 0 && *alternative != u'|')
      ++alternative;
  }
  return nullptr;
}

namespace qvsrv::CommandLine {

namespace StandardSwitches {
// Null descriptions keep this switch and Version out of the usage lists. The objects are global
// and Parse does not clear their seen flags.
BoolSwitch Help(u"h~elp|?", nullptr, 0x90);
BoolSwitch Version(u"version", nullptr, 0x90);
NologoSwitch Nologo(u"nologo", u"Don't display program name, version, and copyright.", 0x90);

// Called while parsing is still going on, so the banner is already off when StdParse comes to
// print it.
void NologoSwitch::OnParsed(Parser& parser) {
  parser.SetShowBanner(false);
}
}  // namespace StandardSwitches

namespace StandardCommands {
HelpCommand Help(u"help", nullptr, nullptr);

// "help copy" selects Help with the parameter "copy" and prints the usage of the first command
// matching it.
int HelpCommand::Execute(Parser& parser) {
  PrimaryCommand* selected = parser.SelectedCommand();
  if ((selected == nullptr || selected == &Help) && !parser.Parameters().empty()) {
    PrimaryCommand* named = nullptr;
    for (PrimaryCommand* command : parser.Commands()) {
      if (MatchName(parser.Parameters().front().c_str(), command->name, 0) != nullptr) {
        named = command;
        break;
      }
    }
    // When no command matches, named is null; PrintUsage then falls back to the selected command
    // and, if that is Help, shows the general usage.
    parser.PrintUsage(named);
    return 0;
  }
  parser.PrintUsage(selected);
  return 0;
}
}  // namespace StandardCommands

std::u16string Switch::DisplayName() const {
  return DisplayNameOf(name);
}

std::u16string PrimaryCommand::DisplayName() const {
  return DisplayNameOf(name);
}

// Takes the parameter from one of two places: the text attached to the name ("/out:file" gives
// "file") or the next argument ("/out file"). The flags decide which are allowed. False means an
// error has been recorded.
bool Switch::ParseParameter(const WCHAR* text, Parser& parser) {
  const WCHAR* parameter = nullptr;
  if (text != nullptr && *text != 0) {
    if ((flags & kNoParameter) != 0) {
      parser.RecordError(u"Parameter must not be attached to switch: %s");
      return false;
    }
    // Skips a whole run of separators. "/out:" therefore gives an empty parameter and does not
    // reach for the next argument.
    while (*text == u':' || *text == u'=')
      ++text;
    parameter = text;
  } else if ((flags & kAttachedParameter) != 0) {
    if ((flags & kOptionalParameter) == 0) {
      parser.RecordError(u"Parameter must be attached to switch: %s");
      return false;
    }
    // A switch that takes only attached text never consumes the next argument; without text it
    // gets an empty string.
    parameter = u"";
  } else {
    // For an optional parameter null is passed on, so ParseValue has to cope with it. On failure
    // the position has not moved, and the error names the switch itself.
    parameter = parser.TakeNextParameter();
    if (parameter == nullptr && (flags & kOptionalParameter) == 0) {
      parser.RecordError(u"Parameter is required after switch: %s");
      return false;
    }
  }
  return ParseValue(parameter, parser);
}

// A switch without a parameter means true. When the parameter is refused, the value keeps what it
// had before.
bool BoolSwitch::ParseValue(const WCHAR* parameter, Parser& parser) {
  if (parameter == nullptr || *parameter == 0) {
    value = true;
    return true;
  }
  if (EqualNoCase(parameter, u"+") || EqualNoCase(parameter, u"-")) {
    if ((flags & kPlusMinus) == 0) {
      parser.RecordError(u"Switch may not be followed by plus/minus: %s");
      return false;
    }
    value = *parameter == u'+';
    return true;
  }
  for (std::u16string_view word : {u"true", u"yes", u"1"}) {
    if (EqualNoCase(parameter, word)) {
      value = true;
      return true;
    }
  }
  for (std::u16string_view word : {u"false", u"no", u"0"}) {
    if (EqualNoCase(parameter, word)) {
      value = false;
      return true;
    }
  }
  // Passes the parameter as the item, so the message shows the bad text and not the whole
  // argument.
  parser.RecordError(u"Invalid parameter: %s", parameter);
  return false;
}

// Table names are patterns too, so abbreviations and alternatives work here. The whole text must
// be used up: "fast+" against "fast" leaves "+" and is refused. An entry with a null name ends the
// table.
const ENUMDEF* EnumSwitch::Lookup(const WCHAR* text) const {
  if (text == nullptr || table == nullptr) return nullptr;
  for (const ENUMDEF* entry = table; entry->name != nullptr; ++entry) {
    const WCHAR* end = MatchName(text, entry->name, 0);
    if (end != nullptr && *end == 0) return entry;
  }
  return nullptr;
}

bool EnumSwitch::ParseValue(const WCHAR* parameter, Parser& parser) {
  const ENUMDEF* entry = Lookup(parameter);
  if (entry == nullptr) {
    parser.RecordError(u"Invalid parameter: %s", parameter != nullptr ? parameter : u"");
    return false;
  }
  // Points into the table, which therefore has to live as long as the value is used.
  value = entry;
  return true;
}

// The item is passed even when the format has no %s, as with the missing command; printf-style
// formatting ignores the extra argument.
std::u16string Parser::Error::Text() const {
  WCHAR text[1024];
  crt::swprintf(text, 1024, format.c_str(), item.c_str());
  return u"ERROR: " + std::u16string(text);
}

// Keeps the argument vector by pointer, so it must outlive the parser. A null vector counts as no
// arguments, and null texts become empty ones.
Parser::Parser(int argc, const WCHAR* const* argv, const WCHAR* banner, const WCHAR* description,
               const WCHAR* usage)
    : argc_(argv == nullptr ? 0 : argc),
      argv_(argv),
      banner_(banner != nullptr ? banner : u""),
      description_(description != nullptr ? description : u""),
      usage_(usage != nullptr ? usage : u"") {
  Init();
}

void Parser::Init() {
  global_switches_.push_back(&StandardSwitches::Help);
  global_switches_.push_back(&StandardSwitches::Version);
  global_switches_.push_back(&StandardSwitches::Nologo);
  // With Help registered, StdParse asks for a primary command even if the caller adds none.
  primary_commands_.push_back(&StandardCommands::Help);
}

// Without an item the error names the argument at the current position. After the loop in Parse
// has run to its end there is no such argument, and the item stays empty.
void Parser::RecordError(const WCHAR* format, const WCHAR* item) {
  Error error;
  error.format = format != nullptr ? format : u"";
  if (item != nullptr) {
    error.item = item;
  } else if (position_ > 0 && position_ < argc_ && argv_[position_] != nullptr) {
    error.item = argv_[position_];
  }
  if (_DebugPrintEnabled(kFailureLevel)) _DebugPrint(u"CommandLine::ParseError: %s\n", error.Text().c_str());
  errors_.push_back(std::move(error));
}

// Refuses anything starting with '-' or '/', so a value like "-5" or "/tmp" must be attached to
// its switch. Moving the position keeps Parse from reading the argument a second time.
const WCHAR* Parser::TakeNextParameter() {
  if (position_ + 1 >= argc_) return nullptr;
  const WCHAR* next = argv_[position_ + 1];
  if (next == nullptr || next[0] == u'-' || next[0] == u'/') return nullptr;
  ++position_;
  return next;
}

// Commands are tried in the order they were registered, so an abbreviation that fits two of them
// selects the earlier one.
PrimaryCommand* Parser::FindCommand(const WCHAR* argument) const {
  for (PrimaryCommand* command : primary_commands_) {
    if (MatchName(argument, command->name, 0) != nullptr) return command;
  }
  return nullptr;
}

// True means that the name was known, even if its parameter was bad. Parse then does not add an
// "Unknown switch" error to the one already recorded.
bool Parser::ParseSwitch(const WCHAR* argument, const std::vector<Switch*>& switches) {
  const WCHAR* name = argument;
  while (*name == u'-' || *name == u'/')
    ++name;
  for (Switch* option : switches) {
    const WCHAR* rest = MatchName(name, option->name, option->flags & Switch::kCaseSensitive);
    if (rest == nullptr) continue;
    if (_DebugPrintEnabled(kFailureLevel)) {
      _DebugPrint(u"CommandLine::Parser::ParseSwitch: Found switch: %.*s\n", static_cast<int>(rest - name),
                  name);
      if (*rest != 0) _DebugPrint(u"CommandLine::Parser::ParseSwitch: Switch param: %s\n", rest);
    }
    // Tested before the parameter is parsed, so a repeated switch keeps its first value. A
    // separate parameter after it is not consumed either and reaches Parse as an ordinary
    // argument.
    if (option->seen && (option->flags & Switch::kOnce) != 0) {
      RecordError(u"Switch can't be used multiple times: %s");
    } else if (option->ParseParameter(rest, *this)) {
      // Set only after the parameter was accepted, and before OnParsed, so the hook already finds
      // the switch marked as seen.
      option->seen = true;
      option->OnParsed(*this);
    }
    return true;
  }
  return false;
}

// Resets the parser's own results, but not the seen flags of switches or the selected flags of
// commands.
bool Parser::Parse() {
  selected_ = nullptr;
  parameters_.clear();
  errors_.clear();
  // The position is a member because RecordError reads it and TakeNextParameter advances it during
  // the loop. Index 0 is the program's name.
  for (position_ = 1; position_ < argc_; ++position_) {
    const WCHAR* argument = argv_[position_];
    if (argument == nullptr) continue;
    if (_DebugPrintEnabled(kTraceLevel))
      _DebugPrint(u"CommandLine::Parser::Parse: Argument = %s\n", argument);
    if (argument[0] == u'-' || argument[0] == u'/') {
      // Global switches win over a command's option of the same name. A command's options are
      // known only after the command, so in "prog /x copy" an /x belonging to copy is unknown.
      if (!ParseSwitch(argument, global_switches_) &&
          (selected_ == nullptr || !ParseSwitch(argument, selected_->options))) {
        RecordError(u"Unknown switch: %s");
      }
    } else if (selected_ == nullptr) {
      PrimaryCommand* command = FindCommand(argument);
      if (command == nullptr) {
        RecordError(u"Invalid primary command: %s");
        // Without a command the remaining arguments cannot be interpreted, so this error ends the
        // loop; after the others parsing goes on and collects more.
        break;
      }
      selected_ = command;
      command->selected = true;
      if (_DebugPrintEnabled(kTraceLevel))
        _DebugPrint(u"CommandLine::Parser::Parse: Command: %s\n", argument);
      command->OnSelected(argument, *this);
    } else {
      if (_DebugPrintEnabled(kTraceLevel))
        _DebugPrint(u"CommandLine::Parser::Parse: Parameter: %s\n", argument);
      // The parser is asked first, then the command. If either declines, the argument is not
      // stored, and no error is recorded here.
      if (AcceptParameter(argument) && selected_->AcceptParameter(argument, *this))
        parameters_.emplace_back(argument);
    }
  }
  return errors_.empty();
}

void Parser::PrintBanner() {
  // Cleared so that a later PrintUsage, for instance from a command's Execute, does not print the
  // banner again.
  show_banner_ = false;
  Console::StdOut.StartSection();
  Console::StdOut.Write(banner_.c_str());
  Console::StdOut.Flush();
}

// Returns 0 for help and version, 1 after errors, and otherwise the result of the command. Help is
// tested before the parse result, so it is shown and returns 0 even if other arguments were wrong.
int Parser::StdParse() {
  bool parsed = Parse();
  if (StandardSwitches::Help.seen) {
    PrintUsage(selected_);
    return 0;
  }
  if (StandardSwitches::Version.seen) {
    // A version request prints the banner even when /nologo has turned it off.
    show_banner_ = true;
    if (!banner_.empty()) PrintBanner();
    return 0;
  }
  if (parsed && selected_ == nullptr && !primary_commands_.empty()) {
    RecordError(u"Missing primary command.", u"");
    parsed = false;
  }
  if (!parsed) {
    // Null lets PrintUsage choose the selected command, so errors in a command's arguments come
    // with that command's usage.
    PrintUsage(nullptr);
    return 1;
  }
  if (show_banner_ && !banner_.empty()) PrintBanner();
  Console::StdOut.StartSection();
  return selected_ != nullptr ? selected_->Execute(*this) : 0;
}

// Prints the banner, then the errors or, if there are none, a description, then the usage text and
// the lists. A null command stands for the selected one.
void Parser::PrintUsage(PrimaryCommand* command) {
  if (command == nullptr) command = selected_;
  if (show_banner_ && !banner_.empty()) PrintBanner();
  // Help has no usage of its own, so it is treated as no command and the general text and command
  // list appear.
  if (command == &StandardCommands::Help) command = nullptr;
  if (!errors_.empty()) {
    Console::StdErr.StartSection();
    for (const Error& error : errors_)
      Console::StdErr.WriteLine(error.Text().c_str());
    Console::StdErr.Flush();
  } else {
    const WCHAR* description = command != nullptr && command->description != nullptr ? command->description
                               : !description_.empty()                               ? description_.c_str()
                                                                                     : nullptr;
    if (description != nullptr) {
      Console::StdOut.StartSection();
      Console::StdOut.WriteLine(description);
    }
  }
  std::u16string usage;
  if (command != nullptr && command->usage != nullptr) {
    // A command's own usage is printed as it stands; the replacements below apply only to the
    // general text.
    usage = command->usage;
  } else {
    usage = usage_;
    if (command != nullptr) {
      const std::u16string display = command->DisplayName();
      // For a command "copy" without options, "prog <command> [command options]" becomes "prog
      // copy". The search goes on behind the inserted name, so a replacement is never searched
      // again.
      for (std::size_t at = usage.find(u"<command>"); at != std::u16string::npos;
           at = usage.find(u"<command>", at + display.size()))
        usage.replace(at, 9, display);
      if (command->options.empty()) {
        constexpr std::u16string_view kOptions = u" [command options]";
        for (std::size_t at = usage.find(kOptions); at != std::u16string::npos; at = usage.find(kOptions, at))
          usage.erase(at, kOptions.size());
      }
    }
  }
  if (!usage.empty()) {
    Console::StdOut.StartSection();
    Console::StdOut.Write(usage.c_str());
  }
  Console::ColumnWriter columns(Console::StdOut);
  columns.SetPadding(Console::DEFAULT_PADDING);
  // The title waits for the first switch with a description, so a list in which none has one
  // prints no heading.
  const auto list_switches = [&](const WCHAR* title, const std::vector<Switch*>& switches) {
    bool titled = false;
    for (const Switch* option : switches) {
      if (option->description == nullptr || option->description[0] == 0) continue;
      if (!titled) {
        columns.StartSection();
        columns.Print(u"%s\n\n", title);
        titled = true;
      }
      const std::u16string name = u"/" + option->DisplayName();
      columns.WriteLine(name.c_str(), option->description);
    }
  };
  const auto lists = [&] {
    if (command != nullptr) {
      list_switches(u"Command options:", command->options);
    } else {
      bool titled = false;
      for (const PrimaryCommand* listed : primary_commands_) {
        if (listed->description == nullptr || listed->description[0] == 0) continue;
        if (!titled) {
          columns.StartSection();
          columns.Print(u"Commands:\n\n");
          titled = true;
        }
        const std::u16string name = listed->DisplayName();
        columns.WriteLine(name.c_str(), listed->description);
      }
    }
    list_switches(u"Global options:", global_switches_);
  };
  // The lists run twice, first to measure the columns and then to print. Both passes must produce
  // the same rows, so the lambdas change no parser state, and their titled flags start afresh on
  // each call.
  columns.BeginMeasuring();
  lists();
  columns.EndMeasuring();
  lists();
  Console::StdOut.Flush();
}

}  // namespace qvsrv::CommandLine
