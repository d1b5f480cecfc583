/*
 * Turns the text log on a boot device's log disk into a status row and a set of traps.
 * CollectOsAndBootKit drives it: it checks the Windows version, finds the disks through WMI, fills
 * a BootKitStatus, has the log read into it and writes the row to the snapshot. The log is split
 * into lines, the lines give the state, and a second pass over them applies the events and picks
 * the traps. The stamp file is what one pass leaves for the next; events are reported by comparing
 * their lines with it.
 */
#include "tlr/system/boot_kit.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "agentx/agentx.h"
#include "common/wmi.h"
#include "platform/base/environment.h"
#include "platform/base/system.h"
#include "platform/base/text.h"
#include "platform/devio/devio.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/system/boot_kit_texts.h"
#include "tlr/trap/trap_thread.h"
#include "tornel_config.h"

namespace {

constexpr DWORD kFileFlagNoBuffering = 0x20000000u;
// Both the alignment step and the spare room allocated for it in ReadLogArea.
constexpr std::size_t kSectorSize = 512;
constexpr std::size_t kMaxText = 255;
constexpr std::uint64_t kBytesPerMb = 1048576;

// Bytes outside this range, among them 0, line ends and 0xFF, part the lines of the log, so an
// area filled with 0xFF holds no lines.
bool Printable(BYTE c) {
  return c >= 0x20 && c < 0x7F;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool Contains(std::string_view line, std::string_view what) {
  return line.find(what) != std::string_view::npos;
}

// Reads a line as the service's scanf formats do: blank-separated words (at most 255 characters each),
// literal characters after blanks, and decimal integers that must fit.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  // A word over 255 characters is consumed whole but only its start is kept, so the rest doesn't
  // turn up as the next word.
  bool Word(std::string* word) {
    SkipBlanks();
    const std::size_t start = at_;
    while (at_ < text_.size() && !IsBlank(text_[at_]))
      ++at_;
    if (at_ == start) return false;
    *word = std::string(text_.substr(start, std::min(at_ - start, kMaxText)));
    return true;
  }
  // On a mismatch the blanks stay skipped but the character is left unread.
  bool Literal(char c) {
    SkipBlanks();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // from_chars takes no leading plus sign, so it is stepped over here. When there are no digits or
  // the number doesn't fit an int, *value keeps what it had and the text stays unread.
  bool Integer(int* value) {
    SkipBlanks();
    const char* begin = text_.data() + at_;
    const char* end = text_.data() + text_.size();
    if (begin < end && *begin == '+') ++begin;
    auto [next, ec] = std::from_chars(begin, end, *value);
    if (ec != std::errc()) return false;
    at_ = static_cast<std::size_t>(next - text_.data());
    return true;
  }

 private:
  static bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  }
  void SkipBlanks() {
    while (at_ < text_.size() && IsBlank(text_[at_]))
      ++at_;
  }
  // Only a view: the text given to the constructor must outlive the scanner.
  std::string_view text_;
  std::size_t at_ = 0;
};

// Returns fewer than `count` words when the line runs out, so callers check the size before they
// index.
std::vector<std::string> Words(std::string_view line, std::size_t count) {
  Scanner scanner(line);
  std::vector<std::string> words;
  std::string word;
  while (words.size() < count && scanner.Word(&word))
    words.push_back(word);
  return words;
}

// The seventh leading "N:" number of a line (its log run), when it has seven.
std::optional<long long> RunNumber(std::string_view line) {
  std::size_t at = 0;
  long long value = 0;
  for (int field = 0; field < 7; ++field) {
    const char* begin = line.data() + at;
    const char* end = line.data() + line.size();
    // from_chars would accept a minus sign, but these fields are unsigned.
    if (begin < end && *begin == '-') return std::nullopt;
    auto [next, ec] = std::from_chars(begin, end, value);
    // The seventh number needs its colon too: "1:2:3:4:5:6:7:x" gives 7, while "1:2:3:4:5:6:7"
    // gives nothing.
    if (ec != std::errc() || next == end || *next != ':') return std::nullopt;
    at = static_cast<std::size_t>(next - line.data()) + 1;
  }
  return value;
}

// The leading "digits:" fields of a stamp's compared part.
std::vector<std::uint64_t> StampFields(std::string_view stamp) {
  std::vector<std::uint64_t> fields;
  stamp = stamp.substr(0, std::min(stamp.size(), kBootKitStampCompared));
  std::size_t at = 0;
  while (at < stamp.size()) {
    std::size_t end = at;
    while (end < stamp.size() && stamp[end] >= '0' && stamp[end] <= '9')
      ++end;
    // Eighteen digits always fit in 64 bits, so the conversion below can't overflow. Reading stops
    // at the first field that isn't digits closed by a colon: "12:5:x" gives 12 and 5.
    if (end == at || end - at > 18 || end >= stamp.size() || stamp[end] != ':') break;
    std::uint64_t value = 0;
    std::from_chars(stamp.data() + at, stamp.data() + end, value);
    fields.push_back(value);
    at = end + 1;
  }
  return fields;
}

// Counters are kept wider than the byte they are reported in: 300 becomes 255, and a negative
// count 0.
BYTE Cap(std::int64_t count) {
  return static_cast<BYTE>(std::clamp<std::int64_t>(count, 0, 255));
}

std::string SystemDnsName() {
  char name[260] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameExA(ComputerNamePhysicalDnsFullyQualified, name, &size)) return "Unknown";
  return name;
}

std::string StampFilePath() {
  char path[260] = {};
  const DWORD n = ExpandEnvironmentStringsA(kBootKitStampFile, path, sizeof path);
  // The returned length counts the closing zero. A length above the buffer size means the path
  // didn't fit, and it is dropped rather than used cut short.
  return n == 0 || n > sizeof path ? std::string() : std::string(path);
}

// Tells two cases apart: no value when the file can't be opened, which lets ApplyBootKitEvents
// report every event, and an empty stamp when it opens but can't be read.
std::optional<std::string> ReadStampFile() {
  const std::string path = StampFilePath();
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;  // no file: no previous stamp
  char buffer[256] = {};
  DWORD read = 0;
  const BOOL ok = ReadFile(file, buffer, sizeof buffer - 1, &read, nullptr);
  CloseHandle(file);
  if (!ok) return std::string();  // unreadable: an empty stamp
  return BootKitStampWord(std::string_view(buffer, std::min<std::size_t>(read, sizeof buffer - 1)));
}

// CREATE_ALWAYS drops the old content, so a shorter stamp leaves no tail of a longer one. Failures
// are ignored.
void WriteStampFile(const std::string& stamp) {
  const std::string path = StampFilePath();
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, stamp.data(), static_cast<DWORD>(stamp.size()), &written, nullptr);
  CloseHandle(file);
}

// Reads the log disk's first 64 KB; 0xFF bytes when it can't be opened or read.
std::unique_ptr<BYTE[]> ReadLogArea(const std::string& device, BYTE** area) {
  // An unbuffered read needs sector-aligned memory.
  std::unique_ptr<BYTE[]> memory(new BYTE[kBootKitLogSize + kSectorSize]);
  // Moves up to the next multiple of 512: an address 16 past one is advanced by 496, an aligned
  // one by 0. `*area` points into the returned memory, so the caller must hold on to that while it
  // uses the area.
  auto address = reinterpret_cast<std::uintptr_t>(memory.get());
  *area = memory.get() + (kSectorSize - address % kSectorSize) % kSectorSize;
  std::memset(*area, 0, kBootKitLogSize);
  const std::u16string wide = winhost::AnsiToWide(device);
  HANDLE disk = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            kFileFlagNoBuffering, nullptr);
  bool ok = false;
  if (disk != INVALID_HANDLE_VALUE) {
    DWORD read = 0;
    // A short read counts as a failure, so a partly filled area is never parsed.
    ok =
        ReadFile(disk, *area, static_cast<DWORD>(kBootKitLogSize), &read, nullptr) && read == kBootKitLogSize;
    CloseHandle(disk);
  }
  if (!ok) std::memset(*area, 0xFF, kBootKitLogSize);
  return memory;
}

// Adds one column of the row to a trap. The name is built with 0 as its last arc, the place of the
// row index, and `fill` then writes the binding with the value type it wants.
template <class Fill>
void AddColumn(TRAP* trap, DWORD column, DWORD index, Fill fill) {
  std::array<BYTE, kAxOidMaxSize> name{};
  const DWORD arcs[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 1, 2, 15, 1, 1, column, 0};
  AxPutOidFromFull(name.data(), arcs, 0);
  AxOidSetIndex(name.data(), index);
  std::array<BYTE, kAxVarBindHeaderSize + kAxOidMaxSize + 8 + 1024> binding{};
  fill(binding.data(), name.data());
  trap->AddVarBind(binding.data());
}

// Adds a variable outside the table under its complete OID. With a text the value is ignored; with
// a null text the integer is sent.
void AddFull(TRAP* trap, const std::vector<DWORD>& arcs, DWORD value, const char* text) {
  std::array<BYTE, kAxOidMaxSize> name{};
  if (!AxPutOidFromFull(name.data(), arcs, 0)) return;
  std::array<BYTE, kAxVarBindHeaderSize + kAxOidMaxSize + 8 + 1024> binding{};
  if (text != nullptr)
    AxVarBindString(binding.data(), name.data(), text);
  else
    AxVarBindInteger(binding.data(), name.data(), value);
  trap->AddVarBind(binding.data());
}

}  // namespace

std::array<BYTE, 2> BootKitStatus::CounterBytes(int column) const {
  return {Cap(Counter(column, 0)), Cap(Counter(column, 1))};
}

// Fills the fixed texts and starting values. Parsing the log afterwards replaces columns 12 and 17
// and may change 19, 20 and 21, so this has to run first.
void SetBootKitFound(BootKitStatus* status, std::string_view model, std::string_view serial,
                     std::uint64_t size) {
  status->index = 1;
  status->column1 = 1;
  status->column2 = 2;
  status->column4 = 3;
  status->column18 = 1;
  status->column5 = Lower(model.substr(0, kMaxText));
  status->column7 = kBootKitManufacturer;
  status->column8 = kBootKitProductName;
  status->column11 = kBootKitPartNumber;
  status->column10 = std::string(serial.substr(0, kMaxText));
  // Whole units of 1048576 bytes, rounded down: 2000000000 bytes give 1907.
  status->column6 = static_cast<INT>(size / kBytesPerMb);
  status->column12 = 2;
  status->column17 = 2;
  status->column19 = -1;
  status->column20 = -1;
  status->column21 = 3;
}

// Walks from the end of the area to its start, so the lines come out last first. It stops at the
// line limit, at the start of the area or at a line whose run number differs from that of the last
// line.
std::vector<std::string> SplitBootKitLog(const BYTE* area, std::size_t size, std::string* newest_stamp) {
  std::vector<std::string> lines;
  newest_stamp->clear();
  if (size == 0) return lines;
  // The outer optional says whether a line has been seen yet, the inner one whether that line had
  // a run number. A last line without a number thus groups only with other lines that have none.
  std::optional<std::optional<long long>> newest_run;
  std::size_t i = size - 1;
  while (lines.size() < kBootKitMaxLines) {
    while (i > 0 && !Printable(area[i]))
      --i;
    if (!Printable(area[i])) break;  // reached the first byte without text
    std::size_t start = i;
    while (start > 0 && Printable(area[start - 1]))
      --start;
    std::size_t end = start;
    // The end is searched forward from the start up to a zero byte or the length limit, so an
    // overlong line keeps its beginning, where the stamp stands.
    while (end < size && area[end] != 0 && end - start < kBootKitLineLength)
      ++end;
    std::string line(reinterpret_cast<const char*>(area + start), end - start);
    const std::optional<long long> run = RunNumber(line);
    if (!newest_run) {
      newest_run = run;
      *newest_stamp = line.substr(0, std::min(line.size(), kBootKitStampLength));
    } else if (run != *newest_run) {
      break;  // an older run
    }
    lines.push_back(std::move(line));
    // Stepping back from 0 would wrap the unsigned index around.
    if (start == 0) break;
    i = start - 1;
  }
  return lines;
}

// Reads the lines in log order, the reverse of how they are stored, so a later line of a kind
// overrides an earlier one. It stops once the firmware, both error and both card state lines are
// seen; a System State line after that point isn't read.
void ParseBootKitState(const std::vector<std::string>& lines, BootKitStatus* status) {
  bool firmware = false, error0 = false, error1 = false, state0 = false, state1 = false, system_state = false;
  int card_state[2] = {0, 0};
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (firmware && error0 && error1 && state0 && state1) break;
    const std::string& line = *it;
    if (Contains(line, "Active Fw Version")) {
      const std::vector<std::string> words = Words(line, 4);
      if (words.size() == 4) status->column9 = words[3];
      firmware = true;
    } else if (Contains(line, "System State")) {
      const std::vector<std::string> words = Words(line, 4);
      if (words.size() < 4) continue;  // a line short of words changes nothing
      // "System State: Redundant Active" has "Redundant" as its third word and "Active" as its
      // fourth, which gives 3 in column 21 and 2 in column 17.
      status->column21 = Contains(words[2], "Non-redundant") ? 2 : 3;
      status->column17 = Contains(words[3], "Active") ? 2 : 3;
      system_state = true;
    } else if (Contains(line, "Error Status")) {
      // The card number follows the first "SD"; without one, or without a number after it, the
      // line counts for card 0.
      int card = 0;
      if (const std::size_t sd = line.find("SD"); sd != std::string::npos) {
        Scanner scanner(std::string_view(line).substr(sd + 2));
        if (!scanner.Integer(&card)) card = 0;
      }
      const std::size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      Scanner scanner(std::string_view(line).substr(equals + 1));
      int a = 0, b = 0, c = 0, d = 0;
      if (!(scanner.Literal('(') && scanner.Integer(&a) && scanner.Literal(',') && scanner.Integer(&b) &&
            scanner.Literal(',') && scanner.Integer(&c) && scanner.Literal(',') && scanner.Integer(&d)))
        continue;
      if (card != 0 && card != 1) continue;
      // The four numbers fill the columns from 16 downwards: "SD1 Error Status = (1,2,3,4)" puts 1
      // in column 16, 2 in 15, 3 in 14 and 4 in 13, all for card 1.
      status->Counter(16, card) = a;
      status->Counter(15, card) = b;
      status->Counter(14, card) = c;
      status->Counter(13, card) = d;
      (card == 0 ? error0 : error1) = true;
    } else if (Contains(line, "SD0 State") || Contains(line, "SD1 State")) {
      const int card = Contains(line, "SD0 State") ? 0 : 1;
      const std::vector<std::string> words = Words(line, 3);
      // A line with fewer than three words also gives 3, the same as a card that isn't active.
      card_state[card] = words.size() == 3 && Contains(words[2], "Active") ? 2 : 3;
      (card == 0 ? state0 : state1) = true;
    }
  }
  // Without a System State line the cards decide: 2 only when both are active. A card with no
  // state line keeps 0 and so gives 3.
  if (!system_state) status->column17 = card_state[0] == 2 && card_state[1] == 2 ? 2 : 3;
  // Column 12 counts the cards that had a usable Error Status line, and column 22 flags them.
  // Column 19 names a card without one; when both lack it the later assignment leaves 2, and when
  // both have it the column keeps its value.
  status->column12 = 0;
  status->column22 = {0, 0};
  if (error0) {
    ++status->column12;
    status->column22[0] = 1;
  } else {
    status->column19 = 1;
  }
  if (error1) {
    ++status->column12;
    status->column22[1] = 1;
  } else {
    status->column19 = 2;
  }
}

// Compares the leading fields as numbers, since as text "10:" would sort before "9:". When all
// shared fields are equal the compared parts are ordered as text, which also settles stamps with
// no numeric fields.
int CompareBootKitStamps(std::string_view a, std::string_view b) {
  const std::vector<std::uint64_t> fa = StampFields(a), fb = StampFields(b);
  for (std::size_t i = 0; i < std::min(fa.size(), fb.size()); ++i)
    if (fa[i] != fb[i]) return fa[i] < fb[i] ? -1 : 1;
  const std::string_view ca = a.substr(0, std::min(a.size(), kBootKitStampCompared));
  const std::string_view cb = b.substr(0, std::min(b.size(), kBootKitStampCompared));
  const int c = ca.compare(cb);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Goes through the lines in log order and updates the status from every one of them; the previous
// stamp only decides which events also raise a trap. The list is returned, not sent, so the caller
// can send it when the status is final.
std::vector<std::pair<DWORD, int>> ApplyBootKitEvents(const std::vector<std::string>& lines,
                                                      const std::optional<std::string>& previous_stamp,
                                                      BootKitStatus* status) {
  std::vector<std::pair<DWORD, int>> traps;
  bool enabled = !previous_stamp.has_value();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string& line = *it;
    // Once a line is newer than the previous stamp, it and all lines after it may raise traps.
    if (!enabled && CompareBootKitStamps(line, *previous_stamp) > 0) enabled = true;
    auto raise = [&](DWORD trap, int card) {
      if (enabled) traps.emplace_back(trap, card);
    };
    if (Contains(line, "Card Sync Failed")) {
      raise(kBootKitCardSyncFailedTrap, 0);
    } else if (Contains(line, "Transfer Error")) {
      Scanner scanner(line);
      std::string w[6];
      int first = 0, second = 0;
      // The expected form is five words, "=", a number, one word, "=" and a number. Words end only
      // at blanks, so the equals sign must stand apart from the word before it.
      if (!(scanner.Word(&w[0]) && scanner.Word(&w[1]) && scanner.Word(&w[2]) && scanner.Word(&w[3]) &&
            scanner.Word(&w[4]) && scanner.Literal('=') && scanner.Integer(&first) && scanner.Word(&w[5]) &&
            scanner.Literal('=') && scanner.Integer(&second)))
        continue;  // a line short of its words changes nothing
      if (w[3].size() < 2) continue;
      // The card is the second character of the fourth word.
      const int card = w[3][1] - '0';
      if (card != 0 && card != 1) continue;
      status->column20 = card + 1;
      // Only growth counts. With columns 13 and 14 at 2 and 4, a line whose numbers are 5 and 2
      // raises column 14 to 5 and reports a retry, but no error. A line older than the stamp still
      // lifts the counter, so a newer line with the same number raises nothing.
      if (second > status->Counter(13, card)) {
        status->Counter(13, card) = second;
        raise(kBootKitTransferErrorTrap, card);
      }
      if (first > status->Counter(14, card)) {
        status->Counter(14, card) = first;
        raise(kBootKitTransferRetryTrap, card);
      }
    } else if (Contains(line, "Redundancy lost")) {
      const std::vector<std::string> words = Words(line, 5);
      if (words.size() < 5 || words[4].size() < 3) continue;
      // Takes the third character of the fifth word: "SD0" gives 0 and so 2 in column 19, and
      // other characters give 1.
      const int d = words[4][2] - '0';
      status->column17 = 3;
      status->column19 = d == 0 ? 2 : 1;
      raise(kBootKitRedundancyLostTrap, 0);
    } else if (Contains(line, "Redundancy regained")) {
      status->column17 = 2;
      status->column19 = -1;
      status->column12 = 2;
      raise(kBootKitRedundancyRegainedTrap, 0);
    }
  }
  return traps;
}

// Cuts the word to the length at which SplitBootKitLog takes a stamp. Blank content gives an empty
// stamp.
std::string BootKitStampWord(std::string_view content) {
  Scanner scanner(content);
  std::string word;
  if (!scanner.Word(&word)) return {};
  return word.substr(0, kBootKitStampLength);
}

// Returns null when the trap can't be created. `card` matters only to the two transfer traps,
// which report that card's counters; the other traps pass 0.
TrapPtr BuildBootKitTrap(DWORD trap_number, int card, const BootKitStatus& status, const char* system_name) {
  const DWORD trap_oid[] = {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 0, 0};
  std::array<BYTE, kAxOidHeaderSize + sizeof trap_oid> trap_oid_bytes{};
  AxMakeOid(trap_oid_bytes.data(), 0, 0, trap_oid);
  AxOidSetIndex(trap_oid_bytes.data(), trap_number);
  TrapPtr trap = TrapCreate(trap_oid_bytes.data());
  if (!trap) return nullptr;
  AddFull(trap.get(), {1, 3, 6, 1, 2, 1, 1, 5, 0}, 0, system_name);
  AddFull(trap.get(), {1, 3, 6, 1, 4, 1, TORNEL_ENTERPRISE, 11, 2, 11, 1, 0},
          static_cast<DWORD>(4 * (status.column17 & 7)), nullptr);
  const DWORD index = status.index;
  auto integer = [&](DWORD column, INT value) {
    AddColumn(trap.get(), column, index, [&](BYTE* binding, const BYTE* name) {
      AxVarBindInteger(binding, name, static_cast<DWORD>(value));
    });
  };
  auto text = [&](DWORD column, const std::string& value) {
    AddColumn(trap.get(), column, index,
              [&](BYTE* binding, const BYTE* name) { AxVarBindString(binding, name, value.c_str()); });
  };
  auto count = [&](DWORD column) {
    // Sent as decimal digits, not as a raw byte: a count of 300 is capped and goes out as the
    // three characters "255".
    const std::string decimal = std::to_string(Cap(status.Counter(static_cast<int>(column), card)));
    AddColumn(trap.get(), column, index, [&](BYTE* binding, const BYTE* name) {
      AxVarBindOctets(binding, name, decimal.c_str(), static_cast<DWORD>(decimal.size()));
    });
  };
  integer(1, status.column1);
  text(5, status.column5);
  text(8, status.column8);
  text(9, status.column9);
  text(10, status.column10);
  text(11, status.column11);
  if (trap_number == kBootKitTransferErrorTrap) {
    count(13);
    count(15);
    integer(20, status.column20);
  } else if (trap_number == kBootKitTransferRetryTrap) {
    count(14);
    count(16);
    integer(20, status.column20);
  } else if (trap_number == kBootKitRedundancyLostTrap) {
    integer(19, status.column19);
  }
  return trap;
}

void SendBootKitTrap(DWORD trap_number, int card, const BootKitStatus& status) {
  const std::string name = SystemDnsName();
  if (TrapPtr trap = BuildBootKitTrap(trap_number, card, status, name.c_str())) TrapSend(std::move(trap));
}

// True from 6.2 upwards, and only for texts with at least two dots: "6.1.7601" is refused,
// "6.2.9200" and "10.0.17763" pass, and "10.0" is refused. The first two parts must be digits
// throughout.
bool BootKitVersionSupported(std::string_view version) {
  const std::size_t first = version.find('.');
  if (first == std::string_view::npos) return false;
  const std::size_t second = version.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  unsigned major = 0, minor = 0;
  const std::string_view a = version.substr(0, first), b = version.substr(first + 1, second - first - 1);
  if (a.empty() || b.empty()) return false;
  if (std::from_chars(a.data(), a.data() + a.size(), major).ptr != a.data() + a.size()) return false;
  if (std::from_chars(b.data(), b.data() + b.size(), minor).ptr != b.data() + b.size()) return false;
  return major > 6 || (major == 6 && minor > 1);
}

void ReadBootKitLog(const std::string& log_device, BootKitStatus* status) {
  BYTE* area = nullptr;
  std::unique_ptr<BYTE[]> memory;
  if (!log_device.empty()) {
    memory = ReadLogArea(log_device, &area);
  } else {
    memory.reset(new BYTE[kBootKitLogSize]);
    area = memory.get();
    std::memset(area, 0xFF, kBootKitLogSize);
  }
  std::string newest_stamp;
  const std::vector<std::string> lines = SplitBootKitLog(area, kBootKitLogSize, &newest_stamp);
  // The state must be parsed before the events are applied, because the events are measured
  // against the counters it sets. The previous stamp is likewise read before the new one
  // overwrites it.
  ParseBootKitState(lines, status);
  const std::optional<std::string> previous = ReadStampFile();
  // The events have all been applied before the loop starts, so each trap carries the final status
  // and not the one at its own line.
  for (const auto& [trap, card] : ApplyBootKitEvents(lines, previous, status))
    SendBootKitTrap(trap, card, *status);
  WriteStampFile(newest_stamp);
}

// Nothing is written when the table can't be opened. The row index is set before the columns.
void WriteBootKitRow(const BootKitStatus& status, MIBTREE* snapshot) {
  MIBTABLE table(snapshot);
  if (!table.Open(TornelOid({1, 2, 15, 1, 1}), 1, false)) return;
  table.SetIndex(status.index);
  table.SetInteger(1, status.column1);
  table.SetInteger(2, status.column2);
  table.SetString(3, status.column3.c_str());
  table.SetInteger(4, status.column4);
  table.SetString(5, status.column5.c_str());
  table.SetInteger(6, status.column6);
  table.SetString(7, status.column7.c_str());
  table.SetString(8, status.column8.c_str());
  table.SetString(9, status.column9.c_str());
  table.SetString(10, status.column10.c_str());
  table.SetString(11, status.column11.c_str());
  table.SetInteger(12, status.column12);
  for (UINT column : {13u, 14u, 15u, 16u}) {
    // Two raw bytes, card 0 first: counts of 300 and 4 give FF 04.
    const std::array<BYTE, 2> bytes = status.CounterBytes(static_cast<int>(column));
    table.SetOctets(column, 2, bytes.data());
  }
  table.SetOctets(22, 2, status.column22.data());
  table.SetInteger(17, status.column17);
  table.SetInteger(18, status.column18);
  table.SetInteger(19, status.column19);
  table.SetInteger(20, status.column20);
  table.SetInteger(21, status.column21);
}

// Leaves the snapshot untouched when WMI can't be reached, the version isn't supported or there is
// no log disk. The RAID disk is optional: without it the row is still written, with the status
// defaults and what the log adds.
void CollectOsAndBootKit(int, MIBTREE* snapshot) {
  WmiBase base;
  WmiNamespace cimv2 = base.Connect(u"\\\\.\\root\\cimv2");
  if (!cimv2.IsConnected()) return;
  {
    WmiEnumerator os = cimv2.Query(u"SELECT * FROM Win32_OperatingSystem");
    if (os.GetNextInstance() == nullptr) return;
    std::string version;
    os.GetCurrentInstance().Get(u"Version", version, true);
    if (!BootKitVersionSupported(version)) return;
  }
  struct DiskRow {
    std::string model, serial, size, device;
  };
  std::vector<DiskRow> rows;
  {
    WmiEnumerator disks = cimv2.Query(u"SELECT * FROM Win32_DiskDrive");
    while (disks.GetNextInstance() != nullptr) {
      const WmiPropertyCollection row = disks.GetCurrentInstance();
      DiskRow disk;
      row.Get(u"Model", disk.model, true);
      row.Get(u"SerialNumber", disk.serial, true);
      row.Get(u"Size", disk.size, true);
      row.Get(u"DeviceID", disk.device, true);
      rows.push_back(std::move(disk));
    }
  }
  // These point into `rows`, so they are taken only after the list is complete; adding a row could
  // move the others.
  const DiskRow* log = nullptr;
  const DiskRow* kit = nullptr;
  for (const DiskRow& row : rows) {  // the last one of each wins
    if (Contains(Lower(row.model), "log file lun")) log = &row;
    if (Contains(Lower(row.model), "usb raid lun")) kit = &row;
  }
  if (log == nullptr) return;
  BootKitStatus status;
  if (kit != nullptr) {
    std::uint64_t size = 0;
    const auto [end, ec] = std::from_chars(kit->size.data(), kit->size.data() + kit->size.size(), size);
    // The size must be a number to its last character; otherwise it is reported as 0.
    if (ec != std::errc() || end != kit->size.data() + kit->size.size()) size = 0;
    SetBootKitFound(&status, kit->model, kit->serial, size);
  }
  ReadBootKitLog(log->device, &status);
  WriteBootKitRow(status, snapshot);
}
