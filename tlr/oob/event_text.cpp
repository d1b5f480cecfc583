/*
 * Turns one processor text into an event in stages: a cursor splits the text into pairs, the
 * wanted values land in optional slots, and BuildProcessorEvent converts class, code and severity
 * and joins the two texts. A stage that fails returns nothing and the builder then gives up, so a
 * caller gets a whole event or none. No state is kept between calls.
 */
#include "tlr/oob/event_text.h"

#include <utility>

#include "platform/base/text.h"
#include "platform/etw/etw.h"

namespace {

// The largest class that fits above the severity number in a 16-bit id: 255 * 256 + 15 = 65295.
constexpr DWORD kMaxClass = 0xFF;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Gives -1 for a character that is no digit, which keeps it apart from the digit 0.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A cursor over the text; every read stays within it.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool AtEnd() const { return at_ >= text_.size(); }
  // Does not check for the end itself: callers must have seen AtEnd() return false.
  char Peek() const { return text_[at_]; }
  void Skip() { ++at_; }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(Peek()))
      ++at_;
  }

  // A quoted text starting at the cursor's quote; nothing when it is not closed.
  std::optional<std::string> Quoted() {
    std::string value;
    ++at_;  // the opening quote
    while (!AtEnd()) {
      const char c = text_[at_++];
      if (c == '"') return value;
      if (c == '\\' && !AtEnd()) {
        const char escaped = text_[at_++];
        // Only the escapes for a quote, a backslash and a slash lose their backslash; \n stays as
        // the two characters. A backslash that ends the text is kept, but the quote is then
        // unclosed and the result is nothing.
        if (escaped != '"' && escaped != '\\' && escaped != '/') value += '\\';
        value += escaped;
        continue;
      }
      value += c;
    }
    return std::nullopt;
  }

  // A bare value: everything up to the next comma or closing brace, without surrounding spaces.
  std::string Bare() {
    const std::size_t start = at_;
    while (!AtEnd() && Peek() != ',' && Peek() != '}')
      ++at_;
    // May be empty: "Code":, gives an empty value that still counts as present, and
    // ParseProcessorHex later reads it as 0.
    std::string_view value = text_.substr(start, at_ - start);
    while (!value.empty() && IsSpace(value.back()))
      value.remove_suffix(1);
    return std::string(value);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// The keys that are read and where their first value goes.
constexpr std::pair<std::string_view, std::optional<std::string> ProcessorEventText::*> kKeys[] = {
    {"Class", &ProcessorEventText::class_value}, {"Code", &ProcessorEventText::code_value},
    {"Severity", &ProcessorEventText::severity}, {"Description", &ProcessorEventText::description},
    {"Action", &ProcessorEventText::action},
};

}  // namespace

std::optional<ProcessorEventText> ParseProcessorEventText(std::string_view text) {
  ProcessorEventText fields;
  Scanner scan(text);
  scan.SkipSpace();
  const bool braced = !scan.AtEnd() && scan.Peek() == '{';
  if (braced) scan.Skip();
  bool closed = false;
  // Each turn reads one pair. The end of the text or a closing brace is also accepted at the top,
  // so an empty text gives empty fields rather than a failure, and a comma may stand before the
  // closing brace.
  while (true) {
    scan.SkipSpace();
    if (scan.AtEnd()) break;
    if (scan.Peek() == '}') {
      if (!braced) return std::nullopt;
      scan.Skip();
      closed = true;
      break;
    }
    if (scan.Peek() != '"') return std::nullopt;
    std::optional<std::string> key = scan.Quoted();
    if (!key) return std::nullopt;
    scan.SkipSpace();
    if (scan.AtEnd() || scan.Peek() != ':') return std::nullopt;
    scan.Skip();
    scan.SkipSpace();
    std::optional<std::string> value;
    if (!scan.AtEnd() && scan.Peek() == '"') {
      value = scan.Quoted();
      if (!value) return std::nullopt;
    } else {
      value = scan.Bare();
    }
    for (const auto& [name, slot] : kKeys) {
      // A filled slot is left alone, which is how the first value wins. Other keys must be well
      // formed too, but their values are dropped.
      if (*key == name && !(fields.*slot)) fields.*slot = std::move(*value);
    }
    scan.SkipSpace();
    if (scan.AtEnd()) break;
    if (scan.Peek() == ',') {
      scan.Skip();
      continue;
    }
    // The brace is not consumed here; the next turn handles it, so the check against an unopened
    // brace stands in one place.
    if (scan.Peek() != '}') return std::nullopt;
  }
  // An opened brace must be closed, and only spaces may follow it.
  if (braced != closed) return std::nullopt;
  if (closed) {
    scan.SkipSpace();
    if (!scan.AtEnd()) return std::nullopt;
  }
  return fields;
}

std::optional<DWORD> ParseProcessorHex(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    // Checked after each digit, so value stays below 2^36 and cannot wrap. Leading zeros do no
    // harm: 000000001F gives 31, while 100000000 is refused.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<DWORD>(value);
}

std::optional<ProcessorSeverity> LookUpProcessorSeverity(std::string_view word) {
  struct Entry {
    std::string_view word;
    ProcessorSeverity severity;
  };
  // The number becomes the low byte of the event id, so it must stay below 256.
  static constexpr Entry kTable[] = {
      {"Critical", {15, TRACE_LEVEL_ERROR}},      {"Caution", {9, TRACE_LEVEL_WARNING}},
      {"Repaired", {6, TRACE_LEVEL_INFORMATION}}, {"Informational", {2, TRACE_LEVEL_INFORMATION}},
      {"Popup", {3, TRACE_LEVEL_INFORMATION}},    {"Unknown", {3, TRACE_LEVEL_INFORMATION}},
  };
  for (const Entry& entry : kTable) {
    if (entry.word == word) return entry.severity;
  }
  return std::nullopt;
}

std::optional<ProcessorEvent> BuildProcessorEvent(std::string_view text) {
  const std::optional<ProcessorEventText> fields = ParseProcessorEventText(text);
  if (!fields || !fields->class_value || !fields->code_value || !fields->severity) return std::nullopt;
  const std::optional<DWORD> class_number = ParseProcessorHex(*fields->class_value);
  const std::optional<DWORD> code = ParseProcessorHex(*fields->code_value);
  // The id holds the class in its high byte: a larger class would alias another class's events.
  if (!class_number || *class_number > kMaxClass || !code) return std::nullopt;
  const std::optional<ProcessorSeverity> severity = LookUpProcessorSeverity(*fields->severity);
  if (!severity || !fields->description || !fields->action) return std::nullopt;

  // The texts are joined without a separator, so one must bring its own space. Either may be
  // empty, but not both.
  std::u16string joined = winhost::AnsiToWide(*fields->description + *fields->action);
  if (joined.empty()) return std::nullopt;
  // Cut after the conversion, so the limit counts UTF-16 units and not bytes of the source text.
  if (joined.size() > kMaxProcessorEventChars) joined.resize(kMaxProcessorEventChars);
  // Class 0x12 with Caution gives 18 * 256 + 9 = 4617.
  return ProcessorEvent{static_cast<USHORT>(*class_number * 256 + severity->number),
                        severity->level,
                        *class_number,
                        *code,
                        severity->number == 6,
                        std::move(joined)};
}
