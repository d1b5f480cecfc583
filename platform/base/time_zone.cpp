/*
 * Turns UTC instants into local offsets and local wall-clock times back into UTC, using zone data
 * read from TZif bytes. Loading checks the name, reads the file and walks header, data block and
 * footer in order, ending in ascending transitions with a type index for each and, if the footer
 * has one, a daylight rule. A lookup searches the transitions and hands later instants to the
 * rule, whose yearly start and end come from the calendar functions at the top. The local-to-UTC
 * direction has no table of its own: it tries offsets and checks each with the forward lookup.
 */
#include "platform/base/time_zone.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace winhost {

// --- calendar ----------------------------------------------------------------------------------------

// Howard Hinnant's civil-date algorithms (public domain), on 64-bit days.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // The year is counted from March, so the leap day falls at its very end and no later month
  // shifts. January and February belong to the year before: 29 February 2000 becomes day 365 of
  // year 1999.
  year -= month <= 2 ? 1 : 0;
  // Integer division truncates toward zero, so negative years are moved down first: year -1 gives
  // -400 / 400 = era -1, which keeps year_of_era within 0..399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  // (153 * m + 2) / 5 is the number of days before month m counted from March as 0: April gives
  // 155 / 5 = 31, January (m = 10) gives 306.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days, and 719468 moves day 0 from 1 March of year 0 to 1
  // January 1970. For that date era 4 gives 584388 and day_of_era is 135080, which add up to
  // 719468 and so to 0.
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  // Taking out the leap days first makes each year 365 days long for the division. The last term
  // matters on the final day of an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000
  // would give 400.
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Inverts the month formula of DaysFromCivil: day_of_year 31 gives 157 / 153 = 1, April, and the
  // next line turns it into day 1.
  const unsigned mp = (5 * day_of_year + 2) / 153;
  day = day_of_year - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  // Months 1 and 2 were counted in the preceding March-based year, so they get their calendar year
  // back here.
  year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
}

bool IsLeapYear(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

unsigned DaysInMonth(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1..12, since it indexes the table directly.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

namespace {

// 0 = Sunday; 1970-01-01 was a Thursday.
unsigned WeekdayOfDays(std::int64_t days) {
  // The second + 7 and % 7 lift the negative remainders of days before 1970: day -5 gives -1, then
  // 6, a Saturday.
  return static_cast<unsigned>(((days + 4) % 7 + 7) % 7);
}

}  // namespace

unsigned NthWeekdayOfMonth(std::int64_t year, unsigned month, unsigned week, unsigned weekday) {
  unsigned first = WeekdayOfDays(DaysFromCivil(year, month, 1));
  // Adding 7 before subtracting keeps the unsigned difference from wrapping. The first matching
  // weekday is found, then whole weeks are added.
  unsigned day = 1 + (weekday + 7 - first) % 7 + (week - 1) * 7;
  // Week 5 can run past the month and then means the last such weekday. In March 2035, which
  // starts on a Thursday, the fifth Sunday comes out as 4 + 28 = 32 and is brought back to 25.
  while (day > DaysInMonth(year, month))
    day -= 7;
  return day;
}

// --- POSIX TZ rules ------------------------------------------------------------------------------------

namespace {

// A cursor over the rule text. Each parsing method moves pos_ past what it accepts and returns
// false on a mismatch; apart from Accept it may have moved by then, so a failed parse has to be
// abandoned, not retried from the same parser.
class RuleParser {
 public:
  explicit RuleParser(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  bool Accept(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  // "<+0330>" or at least three letters.
  bool Abbreviation(std::string& out) {
    if (Accept('<')) {
      std::size_t end = text_.find('>', pos_);
      // Between the angle brackets any characters pass, which lets digits and signs into a name. A
      // missing '>' or fewer than three characters is a failure.
      if (end == std::string_view::npos || end - pos_ < 3) return false;
      out.assign(text_.substr(pos_, end - pos_));
      pos_ = end + 1;
      return true;
    }
    std::size_t start = pos_;
    while (pos_ < text_.size() &&
           ((text_[pos_] >= 'A' && text_[pos_] <= 'Z') || (text_[pos_] >= 'a' && text_[pos_] <= 'z'))) {
      ++pos_;
    }
    if (pos_ - start < 3) return false;
    out.assign(text_.substr(start, pos_ - start));
    return true;
  }

  bool Number(int low, int high, int& out) {
    std::size_t start = pos_;
    long value = 0;
    // Four digits at most keep the value far from overflow. A fifth digit stays in the text and
    // fails whatever is expected next.
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && pos_ - start < 4) {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    // At least one digit is required, and out is written after the range check, so a failure
    // leaves the caller's default in place.
    if (pos_ == start || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
  }

  // [+-]hh[:mm[:ss]] in seconds; hours up to 167 (RFC 8536's extension of POSIX).
  bool Duration(std::int32_t& out) {
    int sign = 1;
    if (Accept('-')) {
      sign = -1;
    } else {
      Accept('+');
    }
    int hours = 0, minutes = 0, seconds = 0;
    if (!Number(0, 167, hours)) return false;
    if (Accept(':')) {
      if (!Number(0, 59, minutes)) return false;
      if (Accept(':') && !Number(0, 59, seconds)) return false;
    }
    // The sign covers all the fields: "-5:45" is -(18000 + 2700) = -20700. The largest magnitude,
    // 167:59:59, is 604799 and fits easily.
    out = sign * (hours * 3600 + minutes * 60 + seconds);
    return true;
  }

  bool Date(PosixTzRule::Date& date) {
    using Kind = PosixTzRule::Date::Kind;
    if (Accept('M')) {
      date.kind = Kind::kMonthWeekDay;
      if (!Number(1, 12, date.month) || !Accept('.') || !Number(1, 5, date.week) || !Accept('.') ||
          !Number(0, 6, date.weekday)) {
        return false;
      }
    } else if (Accept('J')) {
      date.kind = Kind::kJulianNoLeap;
      if (!Number(1, 365, date.day)) return false;
    } else {
      // With no letter in front, the number is a zero-based day of the year.
      date.kind = Kind::kDayOfYear;
      if (!Number(0, 365, date.day)) return false;
    }
    // A date without "/time" means 02:00 local time. With a slash the time is mandatory and may be
    // negative, as in "M3.5.0/-1".
    date.time = 7200;
    if (Accept('/')) return Duration(date.time);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Unix seconds of local midnight of a rule date in `year`.
std::int64_t MidnightOf(const PosixTzRule::Date& date, std::int64_t year) {
  using Kind = PosixTzRule::Date::Kind;
  std::int64_t days = 0;
  switch (date.kind) {
    case Kind::kMonthWeekDay:
      days = DaysFromCivil(
          year, static_cast<unsigned>(date.month),
          NthWeekdayOfMonth(year, static_cast<unsigned>(date.month), static_cast<unsigned>(date.week),
                            static_cast<unsigned>(date.weekday)));
      break;
    case Kind::kJulianNoLeap:  // 1..365, 29 February never counted
      // Day 60 means 1 March in every year. In a leap year 1 January + 59 would land on 29
      // February, so days from 60 on move one further.
      days = DaysFromCivil(year, 1, 1) + date.day - 1 + (IsLeapYear(year) && date.day >= 60 ? 1 : 0);
      break;
    case Kind::kDayOfYear:  // 0..365, 29 February counted
      days = DaysFromCivil(year, 1, 1) + date.day;
      break;
  }
  // This is midnight as if local time were UTC; StartOf and EndOf subtract the offset.
  return days * 86400;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  // Rounds down where plain division rounds toward zero: one second before 1970 is -1 / 86400 = 0,
  // corrected to day -1, so YearOf gives 1969.
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

std::int64_t YearOf(std::int64_t unix_seconds) {
  std::int64_t year;
  unsigned month, day;
  CivilFromDays(FloorDiv(unix_seconds, 86400), year, month, day);
  return year;
}

}  // namespace

std::optional<PosixTzRule> PosixTzRule::Parse(std::string_view text) {
  RuleParser parser(text);
  PosixTzRule rule;
  std::int32_t posix_offset = 0;
  if (!parser.Abbreviation(rule.standard_abbreviation) || !parser.Duration(posix_offset)) return std::nullopt;
  // The POSIX text counts hours west of Greenwich as positive, so "EST5" becomes -18000 seconds
  // east.
  rule.standard_offset = -posix_offset;
  if (parser.AtEnd()) return rule;
  if (!parser.Abbreviation(rule.daylight_abbreviation)) return std::nullopt;
  rule.has_daylight = true;
  // Daylight time is one hour ahead of standard time unless the text gives its own offset.
  rule.daylight_offset = rule.standard_offset + 3600;
  if (parser.Peek() != ',' && !parser.AtEnd()) {
    if (!parser.Duration(posix_offset)) return std::nullopt;
    rule.daylight_offset = -posix_offset;
  }
  if (parser.AtEnd()) {
    // No dates: the customary default of the C libraries (second Sunday of March, first of November).
    rule.start = Date{Date::Kind::kMonthWeekDay, 3, 2, 0, 0, 7200};
    rule.end = Date{Date::Kind::kMonthWeekDay, 11, 1, 0, 0, 7200};
    return rule;
  }
  // Both dates are needed and the text must end after them, so a single date or a trailing
  // character refuses the rule.
  if (!parser.Accept(',') || !parser.Date(rule.start) || !parser.Accept(',') || !parser.Date(rule.end) ||
      !parser.AtEnd()) {
    return std::nullopt;
  }
  return rule;
}

std::int64_t PosixTzRule::StartOf(std::int64_t year) const {
  // The start is written in standard time: 02:00 on 7 October at +10 hours is 16:00 UTC on the
  // 6th.
  return MidnightOf(start, year) + start.time - standard_offset;
}

std::int64_t PosixTzRule::EndOf(std::int64_t year) const {
  // The end is written in daylight time, so that offset is subtracted: 02:00 on 28 October at +1
  // hour is 01:00 UTC.
  return MidnightOf(end, year) + end.time - daylight_offset;
}

bool PosixTzRule::IsDaylightAt(std::int64_t unix_seconds) const {
  if (!has_daylight) return false;
  // Zones with daylight time all year write it as a rule from 1 January 0:00 to 31 December 24:00+offset.
  if (start.kind == Date::Kind::kJulianNoLeap && start.day == 1 && start.time == 0 &&
      end.kind == Date::Kind::kJulianNoLeap && end.day == 365 &&
      end.time == 86400 + daylight_offset - standard_offset) {
    // With a one-hour shift the end is 25:00 daylight time, which is midnight standard time of the
    // next 1 January, so one year's daylight time meets the next without a gap.
    return true;
  }
  // The year is the local one in standard time, because the rule's dates are local dates.
  std::int64_t year = YearOf(unix_seconds + standard_offset);
  std::int64_t begins = StartOf(year), ends = EndOf(year);
  // The start instant already counts as daylight time and the end instant no longer does.
  if (begins < ends) return unix_seconds >= begins && unix_seconds < ends;
  return !(unix_seconds >= ends && unix_seconds < begins);  // southern hemisphere: daylight over new year
}

// --- TZif files ------------------------------------------------------------------------------------------

namespace {

// A cursor over big-endian bytes. Take and the integer reads do not check the length, so callers
// compare with Has or remaining first.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  // Comparing with what is left, instead of adding count to pos_, cannot overflow.
  bool Has(std::size_t count) const { return count <= bytes_.size() - pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  std::string_view Take(std::size_t count) {
    std::string_view out = bytes_.substr(pos_, count);
    pos_ += count;
    return out;
  }
  std::uint32_t U32() {
    // The bytes arrive most significant first. Going through unsigned char stops a byte of 0x80 or
    // more from being sign-extended over the bits already read.
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v = (v << 8) | static_cast<unsigned char>(bytes_[pos_++]);
    return v;
  }
  std::int64_t I64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
      v = (v << 8) | static_cast<unsigned char>(bytes_[pos_++]);
    return static_cast<std::int64_t>(v);
  }
  std::uint8_t U8() { return static_cast<std::uint8_t>(bytes_[pos_++]); }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// The counts that size the data block following the header, in the order they are stored.
struct Header {
  char version;
  std::uint32_t isut, isstd, leap, time, type, chars;
};

// 4 bytes of magic, 1 of version, 15 skipped and six 4-byte counts.
constexpr std::size_t kHeaderSize = 44;

bool ReadHeader(Reader& in, Header& header, std::string* error) {
  if (!in.Has(kHeaderSize)) {
    *error = "truncated header";
    return false;
  }
  if (in.Take(4) != "TZif") {
    *error = "not a TZif file";
    return false;
  }
  header.version = static_cast<char>(in.U8());
  in.Take(15);
  header.isut = in.U32();
  header.isstd = in.U32();
  header.leap = in.U32();
  header.time = in.U32();
  header.type = in.U32();
  header.chars = in.U32();
  // A transition names its type in one byte, hence at most 256 types. At least one must exist
  // because At falls back to the first.
  if (header.type == 0 || header.type > 256 || header.chars == 0 ||
      (header.isut != 0 && header.isut != header.type) ||
      (header.isstd != 0 && header.isstd != header.type)) {
    *error = "inconsistent header counts";
    return false;
  }
  return true;
}

// Size of a data block with `time_size`-byte times, in 64-bit arithmetic against overflow.
std::uint64_t BlockSize(const Header& h, std::uint64_t time_size) {
  // A transition takes its time plus one byte of type, a local time type 6 bytes, a leap record
  // its time plus 4. Two transitions, two types and 8 characters make 30 bytes with 4-byte times
  // and 38 with 8-byte times.
  return std::uint64_t{h.time} * time_size + h.time + std::uint64_t{h.type} * 6 + h.chars +
         std::uint64_t{h.leap} * (time_size + 4) + h.isstd + h.isut;
}

}  // namespace

TimeZone TimeZone::Utc() {
  TimeZone zone;
  zone.name_ = "UTC";
  // With no transitions At answers from the rule, here a fixed offset of 0 without daylight time.
  zone.types_.push_back(Type{0, false});
  zone.rule_ = PosixTzRule::Parse("UTC0");
  return zone;
}

std::optional<TimeZone> TimeZone::FromTzif(const std::string& name, std::string_view bytes,
                                           std::string* error) {
  std::string problem;
  auto fail = [&](const std::string& what) -> std::optional<TimeZone> {
    // The caller may pass a null error; the result is then just nullopt.
    if (error != nullptr) *error = "time zone " + name + ": " + what;
    return std::nullopt;
  };
  Reader in(bytes);
  Header header{};
  if (!ReadHeader(in, header, &problem)) return fail(problem);
  std::uint64_t time_size = 4;
  if (header.version >= '2') {
    // Skip the 32-bit block; the 64-bit block and the footer follow.
    std::uint64_t skip = BlockSize(header, 4);
    // Checked in 64 bits before the cast, so a huge count cannot be narrowed to a small skip.
    if (skip > in.remaining()) return fail("truncated data");
    in.Take(static_cast<std::size_t>(skip));
    if (!ReadHeader(in, header, &problem)) return fail(problem);
    time_size = 8;
  }
  // This one check covers all the unchecked reads of the block below.
  if (BlockSize(header, time_size) > in.remaining()) return fail("truncated data");

  TimeZone zone;
  zone.name_ = name;
  zone.transitions_.reserve(header.time);
  for (std::uint32_t i = 0; i < header.time; ++i) {
    // The cast to a signed 32-bit value keeps times before 1970 negative in the old format.
    std::int64_t at = time_size == 8 ? in.I64() : static_cast<std::int32_t>(in.U32());
    // At uses a binary search, which needs ascending times; equal times are refused as well.
    if (!zone.transitions_.empty() && at <= zone.transitions_.back()) return fail("transitions out of order");
    zone.transitions_.push_back(at);
  }
  zone.transition_types_.reserve(header.time);
  for (std::uint32_t i = 0; i < header.time; ++i) {
    std::uint8_t type = in.U8();
    // At indexes types_ with this byte without checking it again.
    if (type >= header.type) return fail("transition names a missing type");
    zone.transition_types_.push_back(type);
  }
  for (std::uint32_t i = 0; i < header.type; ++i) {
    auto offset = static_cast<std::int32_t>(in.U32());
    std::uint8_t daylight = in.U8();
    std::uint8_t abbreviation = in.U8();
    // The accepted offsets run from -24:59:59 to +25:59:59. The abbreviation index is checked but
    // not kept.
    if (offset < -89999 || offset > 93599 || daylight > 1 || abbreviation >= header.chars) {
      return fail("invalid local time type");
    }
    zone.types_.push_back(Type{offset, daylight == 1});
  }
  // Steps over the abbreviations, leap records and indicators so that the cursor stands at the
  // footer.
  in.Take(header.chars + std::size_t{header.leap} * (time_size + 4) + header.isstd + header.isut);

  if (time_size == 8) {
    // Footer: "\n" TZ-string "\n"; an empty string means no rule beyond the last transition.
    if (!in.Has(2) || in.Take(1) != "\n") return fail("missing footer");
    std::string_view rest = in.Take(in.remaining());
    std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return fail("unterminated footer");
    if (end > 0) {
      zone.rule_ = PosixTzRule::Parse(rest.substr(0, end));
      // A rule that does not parse refuses the whole zone, so a zone is not returned with its
      // later years silently lacking daylight time.
      if (!zone.rule_) return fail("invalid footer rule '" + std::string(rest.substr(0, end)) + "'");
    }
  }
  return zone;
}

std::optional<TimeZone> TimeZone::Load(const std::string& name, std::string* error) {
  auto fail = [&](const std::string& what) -> std::optional<TimeZone> {
    if (error != nullptr) *error = what;
    return std::nullopt;
  };
  // These two names work without any zoneinfo directory.
  if (name == "UTC" || name == "Etc/UTC") return Utc();
  // The name becomes part of a path, so a leading slash, ".." or a character outside the set below
  // is refused before any file is opened.
  bool valid = !name.empty() && name.front() != '/' && name.find("..") == std::string::npos;
  for (char c : name) {
    valid = valid && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '_' || c == '-' || c == '+');
  }
  if (!valid) return fail("'" + name + "' is not a time zone name");
  // An empty TZDIR counts as unset.
  const char* tzdir = std::getenv("TZDIR");
  std::string path =
      std::string(tzdir != nullptr && *tzdir != '\0' ? tzdir : "/usr/share/zoneinfo") + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("time zone " + name + ": " + path + " cannot be read (is tzdata installed?)");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The limit is 1 MiB.
  if (bytes.size() > (1u << 20)) return fail("time zone " + name + ": " + path + " is too large");
  return FromTzif(name, bytes, error);
}

TimeZone::Offset TimeZone::At(std::int64_t unix_seconds) const {
  // Before the first transition the first type applies; a zone without transitions follows its
  // rule at all times if it has one.
  if (transitions_.empty() || unix_seconds < transitions_.front()) {
    if (transitions_.empty() && rule_) {
      bool daylight = rule_->IsDaylightAt(unix_seconds);
      return {daylight ? rule_->daylight_offset : rule_->standard_offset, daylight};
    }
    return {types_.front().seconds_east, types_.front().daylight};
  }
  // The rule takes over at the last transition itself. Without a rule, the last transition's type
  // stays in force.
  if (unix_seconds >= transitions_.back() && rule_) {
    bool daylight = rule_->IsDaylightAt(unix_seconds);
    return {daylight ? rule_->daylight_offset : rule_->standard_offset, daylight};
  }
  // upper_bound finds the first transition after the instant, so the one before it is in force,
  // including when the times are equal. Subtracting 1 is valid because instants before the first
  // transition have returned already.
  auto it = std::upper_bound(transitions_.begin(), transitions_.end(), unix_seconds);
  const Type& type = types_[transition_types_[static_cast<std::size_t>(it - transitions_.begin()) - 1]];
  return {type.seconds_east, type.daylight};
}

std::int64_t TimeZone::FromLocal(std::int64_t local_seconds) const {
  // Every offset lies within a day of UTC: the offsets in force a day either side bracket the answer.
  Offset before = At(local_seconds - 86400 - 93600);
  Offset after = At(local_seconds + 86400 + 93600);
  Offset candidates[2] = {before, after};
  // Puts the daylight offset first, so that a time occurring twice resolves to its daylight
  // reading.
  if (after.daylight && !before.daylight) std::swap(candidates[0], candidates[1]);
  for (const Offset& candidate : candidates) {
    std::int64_t utc = local_seconds - candidate.seconds_east;
    // A candidate counts when the instant it yields really has that offset. London's 01:30 on 27
    // October 2024 tries +3600, gets 00:30 UTC, finds +3600 there and returns.
    if (At(utc).seconds_east == candidate.seconds_east) return utc;
  }
  // Nothing matched exactly (a skipped wall time, or more than one change within the window): read the
  // time with the offset in force just before it.
  std::int64_t guess = local_seconds - At(local_seconds).seconds_east;
  Offset at_guess = At(guess);
  std::int64_t utc = local_seconds - at_guess.seconds_east;
  if (At(utc).seconds_east == at_guess.seconds_east) return utc;
  // London's skipped 01:30 on 31 March 2024 ends here: guess is 00:30 UTC with offset 0, but 01:30
  // UTC already has +3600. The offset a day before the guess is 0, so the result is 01:30 UTC.
  return local_seconds - At(guess - 86400).seconds_east;
}

}  // namespace winhost
