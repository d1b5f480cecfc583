// The command-line parser of tools on the library: global switches, one primary command with its own
// switches, and positional parameters; parse errors are collected and printed together with a
// column-aligned usage text.
//
// Names are patterns: alternatives separated by "|"; in an alternative's name part (ending at a blank,
// ":" or "=") "~" marks the shortest abbreviation ("h~elp" takes h, he, hel, help), a last "*" accepts
// any further characters, a last "%" makes the rest of the argument the parameter. The display name is
// the first alternative without those marks ("h~elp|?" shows as "help").
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

extern "C" {
// The position in `argument` just past the matched name (at its end, at ":", "=", a blank, a trailing
// "+" or "-", or at the parameter for "%"), or null when no alternative matches. Without
// `case_sensitive` both sides are compared in upper case.
const WCHAR* MatchName(const WCHAR* argument, const WCHAR* pattern, int case_sensitive);
}

namespace qvsrv::CommandLine {

class Parser;

class Switch {
 public:
  static constexpr int kCaseSensitive = 0x01;
  static constexpr int kOnce = 0x02;
  static constexpr int kPlusMinus = 0x04;
  static constexpr int kOptionalParameter = 0x10;
  static constexpr int kNoParameter = 0x40;
  static constexpr int kAttachedParameter = 0x80;

  Switch(const WCHAR* name, const WCHAR* description, int flags)
      : name(name), description(description), flags(flags) {}
  virtual ~Switch() = default;
  virtual bool ParseValue(const WCHAR* parameter, Parser& parser) = 0;
  virtual void OnParsed(Parser& parser) {}
  // The text after the switch's name: its parameter, checked against the flags, then ParseValue; false
  // after recording an error.
  bool ParseParameter(const WCHAR* text, Parser& parser);
  std::u16string DisplayName() const;

  const WCHAR* name;
  const WCHAR* description;
  int flags;
  bool seen = false;
};

// No text, "true", "yes", "1" give true; "false", "no", "0" false (without case); "+" and "-" with
// kPlusMinus.
class BoolSwitch : public Switch {
 public:
  using Switch::Switch;
  bool ParseValue(const WCHAR* parameter, Parser& parser) override;
  bool value = false;
};

struct ENUMDEF {
  const WCHAR* name;  // a name pattern
  int value;
};

// A parameter from a table of names; an unknown one is an error.
class EnumSwitch : public Switch {
 public:
  // `table` ends with an entry whose name is null.
  EnumSwitch(const WCHAR* name, const WCHAR* description, int flags, const ENUMDEF* table)
      : Switch(name, description, flags), table(table) {}
  bool ParseValue(const WCHAR* parameter, Parser& parser) override;
  const ENUMDEF* table;
  const ENUMDEF* value = nullptr;

 protected:
  // The first entry whose pattern matches the whole text (without case), or null.
  const ENUMDEF* Lookup(const WCHAR* text) const;
};

class PrimaryCommand {
 public:
  PrimaryCommand(const WCHAR* name, const WCHAR* description, const WCHAR* usage)
      : name(name), description(description), usage(usage) {}
  virtual ~PrimaryCommand() = default;
  virtual void OnSelected(const WCHAR* argument, Parser& parser) {}
  virtual bool AcceptParameter(const WCHAR* argument, Parser& parser) { return true; }
  virtual int Execute(Parser& parser) { return 0; }
  std::u16string DisplayName() const;

  const WCHAR* name;
  const WCHAR* description;
  const WCHAR* usage;
  std::vector<Switch*> options;
  bool selected = false;
};

namespace StandardSwitches {
// Turns the banner off, whatever value was given.
class NologoSwitch : public BoolSwitch {
 public:
  using BoolSwitch::BoolSwitch;
  void OnParsed(Parser& parser) override;
};
// The process's standard switches ("h~elp|?", "version", "nologo"), which every parser registers.
extern BoolSwitch Help;
extern BoolSwitch Version;
extern NologoSwitch Nologo;
}  // namespace StandardSwitches

namespace StandardCommands {
// Prints the usage of the command named by its first parameter, or of the selected command.
class HelpCommand : public PrimaryCommand {
 public:
  using PrimaryCommand::PrimaryCommand;
  int Execute(Parser& parser) override;
};
extern HelpCommand Help;
}  // namespace StandardCommands

// A program derives its parser from this class, supplies AcceptParameter, and registers its own
// switches and commands after the standard ones.
class Parser {
 public:
  struct Error {
    std::u16string format;
    std::u16string item;
    std::u16string Text() const;  // "ERROR: " and the format filled with the item
  };

  // `usage` may hold "<command>" and " [command options]".
  Parser(int argc, const WCHAR* const* argv, const WCHAR* banner, const WCHAR* description,
         const WCHAR* usage);
  virtual ~Parser() = default;
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  // Each positional argument, before the selected command's AcceptParameter.
  virtual bool AcceptParameter(const WCHAR* argument) = 0;

  // True when no error was recorded.
  bool Parse();
  // Parse, then the help, the version, the command's Execute, or the errors with the usage (1).
  int StdParse();
  // Null: the selected command.
  void PrintUsage(PrimaryCommand* command);

  void AddGlobalSwitch(Switch* option) { global_switches_.push_back(option); }
  void AddCommand(PrimaryCommand* command) { primary_commands_.push_back(command); }
  // Records an error; a null item is the argument being parsed.
  void RecordError(const WCHAR* format, const WCHAR* item = nullptr);
  // The argument after the current one when it is no switch (the parser moves past it), else null.
  const WCHAR* TakeNextParameter();

  PrimaryCommand* SelectedCommand() const { return selected_; }
  const std::vector<PrimaryCommand*>& Commands() const { return primary_commands_; }
  const std::vector<std::u16string>& Parameters() const { return parameters_; }
  const std::vector<Error>& Errors() const { return errors_; }
  void SetShowBanner(bool show) { show_banner_ = show; }
  bool ShowBanner() const { return show_banner_; }

 private:
  void Init();
  bool ParseSwitch(const WCHAR* argument, const std::vector<Switch*>& switches);
  void PrintBanner();
  PrimaryCommand* FindCommand(const WCHAR* argument) const;

  int argc_;
  const WCHAR* const* argv_;
  int position_ = 0;
  std::u16string banner_;
  std::u16string description_;
  std::u16string usage_;
  bool show_banner_ = true;
  std::vector<Switch*> global_switches_;
  std::vector<PrimaryCommand*> primary_commands_;
  PrimaryCommand* selected_ = nullptr;
  std::vector<std::u16string> parameters_;
  std::vector<Error> errors_;
};

}  // namespace qvsrv::CommandLine
