// The processor's event texts: a flat object of quoted keys and values, e.g.
//
//   {"Class":"0x12","Code":"1F","Severity":"Caution","Description":"Fan 3 failed","Action":"Replace it"}
//
// and what one becomes: an event of the service's provider with id class × 256 + severity number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

// The values of a text's keys, exactly as they stand in the text (escapes resolved). A key that
// appears more than once keeps its first value.
struct ProcessorEventText {
  std::optional<std::string> class_value;
  std::optional<std::string> code_value;
  std::optional<std::string> severity;
  std::optional<std::string> description;
  std::optional<std::string> action;
};

// Reads the text as a sequence of "key": value pairs separated by commas, inside optional braces.
// Values are quoted texts (with \" and \\ escapes) or bare words up to the next comma or brace. Keys
// are matched only where a key stands, never inside a value. Nothing when the text is malformed (an
// unterminated quote, a key without a colon, a stray character).
std::optional<ProcessorEventText> ParseProcessorEventText(std::string_view text);

// A hexadecimal number with an optional 0x prefix; reading stops at the first character that is not
// a hexadecimal digit, and no digits give 0. Nothing when the number does not fit 32 bits.
std::optional<DWORD> ParseProcessorHex(std::string_view text);

struct ProcessorSeverity {
  DWORD number;
  UCHAR level;
};

// The severity words, compared exactly: Critical 15 (error), Caution 9 (warning), Repaired 6,
// Informational 2, Popup 3 and Unknown 3 (information). Nothing for any other word.
std::optional<ProcessorSeverity> LookUpProcessorSeverity(std::string_view word);

// Everything an event needs; nothing when the text does not make one (a missing key, an unknown
// severity, a class of 256 or above, a code beyond 32 bits, an empty description and action).
struct ProcessorEvent {
  USHORT id;
  UCHAR level;
  DWORD class_number;
  DWORD code;
  bool repaired;
  std::u16string text;  // description then action, at most kMaxProcessorEventChars characters
};

constexpr std::size_t kMaxProcessorEventChars = 2047;

std::optional<ProcessorEvent> BuildProcessorEvent(std::string_view text);
