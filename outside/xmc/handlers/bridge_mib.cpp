/*
 * Turns walk output into objects held in wire encoding, keeps them in a sorted map and answers
 * lookups from it. ParseMibText encodes a value while reading it, so Get and Next can return
 * stored bytes as they are, and MibLine decodes them again for printing. `mib-load` parses the
 * whole file first and then swaps the map in the shared ServedMib(), so a file with an error
 * changes nothing. The map's OID order is what makes Next and the subtree listing of Lines work.
 */
#include "outside/xmc/handlers/bridge_mib.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "outside/xmc/command_number.h"
#include "platform/machine/machine.h"
#include "tornel_config.h"

namespace xmcsim {
namespace {

// AgentX binding type codes. They are kept in MibValue::type and written as the first u16 of a
// binding.
constexpr std::uint16_t kInteger = 2;
constexpr std::uint16_t kOctetString = 4;
constexpr std::uint16_t kObjectId = 6;
constexpr std::uint16_t kIpAddress = 64;
constexpr std::uint16_t kCounter32 = 65;
constexpr std::uint16_t kGauge32 = 66;
constexpr std::uint16_t kTimeTicks = 67;
constexpr std::uint16_t kOpaque = 68;
constexpr std::uint16_t kCounter64 = 70;
// The largest value a bridge reply can carry.
constexpr std::size_t kMaxOctets = 1024;

const Oid kFileEnterprise = {1, 3, 6, 1, 4, 1, kMibFileEnterprise};

// Swaps the seventh number alone, so .1.3.6.1.4.1.32473.2.1.0 keeps its tail 2.1.0. The size test
// comes first because std::equal would read past the end of a shorter OID.
void Renumber(Oid* oid) {
  if (oid->size() >= kFileEnterprise.size() &&
      std::equal(kFileEnterprise.begin(), kFileEnterprise.end(), oid->begin()))
    (*oid)[6] = TORNEL_ENTERPRISE;
}

std::string Trim(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  // The cast matters: isspace is undefined for a negative char, which a non-ASCII byte can be.
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0)
    ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0)
    --end;
  return text.substr(begin, end - begin);
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.resize(out.size() + 4);
  StoreU32(out.data() + out.size() - 4, v);
}

// An AgentX octet string: the unpadded length, the bytes, then zeros up to a multiple of 4. "two
// words" has 9 bytes and takes 4 + 9 + 3 = 16. The outer % 4 keeps a length that is already a
// multiple from gaining 4 more zeros.
std::vector<std::uint8_t> Octets(const std::string& bytes) {
  std::vector<std::uint8_t> out;
  PutU32(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
  out.resize(out.size() + (4 - bytes.size() % 4) % 4, 0);
  return out;
}

// Accepts -2147483648 to 2147483647. The magnitude is limited by sign and negated in 64 bits,
// where 0x80000000 doesn't overflow.
std::optional<std::int64_t> SignedNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const bool negative = text[0] == '-';
  auto magnitude =
      CommandNumber(negative ? text.substr(1) : text, 0, negative ? 0x80000000ull : 0x7FFFFFFFull);
  if (!magnitude) return std::nullopt;
  return negative ? -static_cast<std::int64_t>(*magnitude) : static_cast<std::int64_t>(*magnitude);
}

// Hex bytes separated by blanks ("01 A2 ff"); false on anything else.
bool AppendHex(const std::string& text, std::string* bytes) {
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    // Each word must be exactly two hex digits, so stoi can't throw here. Bytes of earlier words
    // stay in `bytes` after a failure.
    if (word.size() != 2 || std::isxdigit(static_cast<unsigned char>(word[0])) == 0 ||
        std::isxdigit(static_cast<unsigned char>(word[1])) == 0)
      return false;
    bytes->push_back(static_cast<char>(std::stoi(word, nullptr, 16)));
  }
  return true;
}

// Tells whether a line continues a hex value. The empty test is needed because AppendHex accepts
// blank text; with it a blank line ends the value.
bool IsHexLine(const std::string& line) {
  const std::string text = Trim(line);
  std::string ignored;
  return !text.empty() && text[0] != '.' && text[0] != '#' && AppendHex(text, &ignored);
}

// A quoted string's contents from just after the opening quote; false while the closing quote is
// missing (`rest` then holds what follows it when found).
bool Unquote(const std::string& text, std::string* value, std::string* rest) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash takes the next character literally, so \" doesn't close the string and \n gives
    // a plain n. A backslash at the end of the text is kept as itself. `value` is appended to,
    // which lets a caller go on with the next line.
    if (text[i] == '\\' && i + 1 < text.size()) {
      value->push_back(text[++i]);
    } else if (text[i] == '"') {
      *rest = text.substr(i + 1);
      return true;
    } else {
      value->push_back(text[i]);
    }
  }
  return false;
}

std::string OidOf(const Oid& oid) {
  return OidText(oid);
}

}  // namespace

// Works on a list of lines instead of a stream, so that a value running over several lines can
// look ahead and move `i` past what it used. The first error ends the parse and no partial map is
// returned.
std::optional<MibObjects> ParseMibText(const std::string& text, const std::string& source,
                                       std::string* error) {
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  MibObjects objects;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Fixed before a value moves `i` on, so an error names the line where the object begins.
    const std::size_t number = i + 1;
    auto fail = [&](const std::string& what) -> std::optional<MibObjects> {
      *error = source + ":" + std::to_string(number) + ": " + what;
      return std::nullopt;
    };
    const std::string line = Trim(lines[i]);
    if (line.empty() || line[0] == '#') continue;
    // The first " = " splits the line, so a value may contain another. As the line is trimmed, at
    // least one character follows the separator and rest.back() below is valid.
    const std::size_t equals = line.find(" = ");
    if (line[0] != '.' || equals == std::string::npos) return fail("expected '.OID = TYPE: value'");
    std::optional<Oid> name = ParseOid(line.substr(0, equals));
    if (!name || name->size() < 2) return fail("bad object name '" + line.substr(0, equals) + "'");
    Renumber(&*name);
    const std::string rest = line.substr(equals + 3);
    // Skipped after the name was parsed, so a bad name is an error even on these lines.
    if (rest.rfind("No Such ", 0) == 0 || rest.rfind("No more variables", 0) == 0) continue;
    MibValue value;
    if (rest == "\"\"") {
      value = {kOctetString, Octets("")};
    } else {
      const std::size_t colon = rest.find(": ");
      // Trimming turns an empty "STRING: " into "STRING:", which has no ": " left. The type is
      // then what stands before the final colon, and the data is empty.
      const std::string type = colon == std::string::npos
                                   ? Trim(rest.substr(0, rest.size() - (rest.back() == ':')))
                                   : rest.substr(0, colon);
      std::string data = colon == std::string::npos ? std::string() : Trim(rest.substr(colon + 2));
      if (type == "INTEGER") {
        // An enumerated value prints as name(N).
        if (const std::size_t open = data.rfind('('); open != std::string::npos && data.back() == ')')
          data = data.substr(open + 1, data.size() - open - 2);
        auto n = SignedNumber(data);
        if (!n) return fail("bad INTEGER '" + data + "'");
        value.type = kInteger;
        // The cast keeps the two's complement bits: -7 is stored as 0xFFFFFFF9.
        PutU32(value.data, static_cast<std::uint32_t>(*n));
      } else if (type == "Counter32" || type == "Gauge32") {
        auto n = CommandNumber(data, 0, 0xFFFFFFFFull);
        if (!n) return fail("bad " + type + " '" + data + "'");
        value.type = type == "Counter32" ? kCounter32 : kGauge32;
        PutU32(value.data, static_cast<std::uint32_t>(*n));
      } else if (type == "Timeticks") {
        // From "(360001) 1:00:00.01" this takes the 6 characters between the parentheses and
        // ignores the readable time after them.
        const std::size_t close = data.find(')');
        auto n = data.size() > 1 && data[0] == '(' && close != std::string::npos
                     ? CommandNumber(data.substr(1, close - 1), 0, 0xFFFFFFFFull)
                     : std::nullopt;
        if (!n) return fail("bad Timeticks '" + data + "' (expected '(N) ...')");
        value.type = kTimeTicks;
        PutU32(value.data, static_cast<std::uint32_t>(*n));
      } else if (type == "Counter64") {
        auto n = CommandNumber(data, 0, ~0ull);
        if (!n) return fail("bad Counter64 '" + data + "'");
        value.type = kCounter64;
        // Low half first, which together with PutU32 gives the eight bytes in little-endian order.
        PutU32(value.data, static_cast<std::uint32_t>(*n));
        PutU32(value.data, static_cast<std::uint32_t>(*n >> 32));
      } else if (type == "IpAddress") {
        std::istringstream in(data);
        std::string bytes, part;
        while (std::getline(in, part, '.')) {
          auto n = CommandNumber(part, 0, 255);
          if (!n) return fail("bad IpAddress '" + data + "'");
          bytes.push_back(static_cast<char>(*n));
        }
        // getline yields no empty last part for "10.1.2.3.", so four bytes would be counted; the
        // test for a final dot rejects it. An address is stored like an octet string, with its
        // length 4 in front.
        if (bytes.size() != 4 || data.back() == '.') return fail("bad IpAddress '" + data + "'");
        value = {kIpAddress, Octets(bytes)};
      } else if (type == "OID") {
        std::optional<Oid> target = ParseOid(data);
        if (!target) return fail("bad OID value '" + data + "'");
        // Values are renumbered like names, so a reference to another object in the file still
        // points at it.
        Renumber(&*target);
        value.type = kObjectId;
        PutOid(value.data, *target);
      } else if (type == "Hex-STRING" || type == "OPAQUE") {
        std::string bytes;
        if (!AppendHex(data, &bytes)) return fail("bad " + type + " bytes '" + data + "'");
        // IsHexLine has already checked the line, so the result of AppendHex needs no test.
        // Advancing `i` keeps the outer loop from reading these bytes as an object.
        while (i + 1 < lines.size() && IsHexLine(lines[i + 1]))
          AppendHex(lines[++i], &bytes);
        value = {type == "OPAQUE" ? kOpaque : kOctetString, Octets(bytes)};
      } else if (type == "STRING") {
        std::string bytes;
        if (!data.empty() && data[0] == '"') {
          std::string after;
          std::string part = Trim(rest.substr(colon + 2)).substr(1);
          // Continuation lines are taken raw, so their indentation stays and one starting with '#'
          // is content. The added newline restores the one that getline removed.
          while (!Unquote(part, &bytes, &after)) {
            if (i + 1 >= lines.size()) return fail("STRING without its closing quote");
            bytes.push_back('\n');
            part = lines[++i];
          }
          if (!Trim(after).empty()) return fail("text after a STRING's closing quote");
        } else {
          bytes = data;
        }
        value = {kOctetString, Octets(bytes)};
      } else {
        return fail("unknown type '" + type + "'");
      }
      // The 4 extra bytes are the length field. Padding is counted too, but 1024 is a multiple of
      // 4, so 1024 bytes pass and 1025 pad to 1028 and fail.
      if (value.data.size() > kMaxOctets + 4)
        return fail("value longer than " + std::to_string(kMaxOctets) + " bytes");
    }
    // Names are compared after renumbering, so one under the file's enterprise number clashes with
    // the same one written under the build's.
    if (!objects.emplace(*name, std::move(value)).second)
      return fail("object " + OidOf(*name) + " given twice");
  }
  return objects;
}

std::optional<MibObjects> ReadMibFile(const std::string& path, std::string* error) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    *error = path + ": no such file";
    return std::nullopt;
  }
  // Checked before opening because some platforms let a stream open a directory and fail just on
  // reading.
  if (!std::filesystem::is_regular_file(status)) {
    *error = path + ": not a file (a MIB file is one object a line, as snmpwalk -On prints them)";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  const std::string text = in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
  if (!in.is_open() || in.bad()) {
    *error = path + ": cannot be read: " + std::strerror(errno);
    return std::nullopt;
  }
  auto objects = ParseMibText(text, path, error);
  // ParseMibText accepts text with comments alone; here that is an error, so such a file can't
  // empty the served MIB.
  if (objects && objects->empty()) {
    *error = path + ": no object in it";
    return std::nullopt;
  }
  return objects;
}

// Rebuilds a whole binding (type, two zero bytes, name, value) and has FormatBinding decode it, so
// the text shows what is stored. A value that can't be decoded prints as "= ?".
std::string MibLine(const Oid& name, const MibValue& value) {
  std::vector<std::uint8_t> binding(4, 0);
  StoreU16(binding.data(), value.type);
  PutOid(binding, name);
  binding.insert(binding.end(), value.data.begin(), value.data.end());
  const std::uint8_t* p = binding.data();
  std::string line;
  if (!FormatBinding(p, binding.data() + binding.size(), &line)) return OidText(name) + " = ?";
  // A walk prints an empty string bare.
  if (const std::string empty = " = STRING: \"\""; line.size() >= empty.size() && line.ends_with(empty))
    line.replace(line.size() - empty.size(), empty.size(), " = \"\"");
  return line;
}

// The new map is built before locking. A Lines call still printing holds its own pointer to the
// old map, which lives until that call is done.
void BridgeMib::Replace(MibObjects objects) {
  auto fresh = std::make_shared<const MibObjects>(std::move(objects));
  std::lock_guard lock(mutex_);
  objects_ = std::move(fresh);
}

std::optional<MibValue> BridgeMib::Get(const Oid& oid) const {
  std::lock_guard lock(mutex_);
  auto found = objects_->find(oid);
  if (found == objects_->end()) return std::nullopt;
  return found->second;
}

// Names sort number by number, with a parent before its children. `include` picks the first name
// not below `start`, otherwise the first above it. `end` is exclusive: a name equal to it is not
// returned.
std::optional<std::pair<Oid, MibValue>> BridgeMib::Next(const Oid& start, bool include,
                                                        const Oid& end) const {
  std::lock_guard lock(mutex_);
  auto found = include ? objects_->lower_bound(start) : objects_->upper_bound(start);
  if (found == objects_->end()) return std::nullopt;
  if (!end.empty() && !(found->first < end)) return std::nullopt;
  return *found;
}

// Copies the pointer under the lock and formats without it, so a long listing doesn't hold up
// requests.
std::string BridgeMib::Lines(const Oid& root) const {
  std::shared_ptr<const MibObjects> objects;
  {
    std::lock_guard lock(mutex_);
    objects = objects_;
  }
  std::string text;
  // A subtree is one unbroken run in the map from lower_bound(root), so the first name outside it
  // ends the listing. The min keeps the comparison inside a name shorter than root. An empty root
  // matches every name.
  for (auto it = objects->lower_bound(root); it != objects->end(); ++it) {
    if (!std::equal(root.begin(), root.end(), it->first.begin(),
                    it->first.begin() + std::min(root.size(), it->first.size())) ||
        it->first.size() < root.size())
      break;
    text += MibLine(it->first, it->second);
    text += '\n';
  }
  return text;
}

std::size_t BridgeMib::Size() const {
  std::lock_guard lock(mutex_);
  return objects_->size();
}

BridgeMib& ServedMib() {
  static BridgeMib mib;
  return mib;
}

std::string DescriptionMibFile() {
  const auto& section = winhost::MachineSection("xmc");
  // The order counts: the key is read only after it is known to exist.
  if (!section.is_object() || !section.contains("mib") || !section["mib"].is_string()) return {};
  return winhost::MachineFile(section["mib"].get<std::string>());
}

std::optional<std::string> ExecuteMibCommand(const std::vector<std::string>& words) {
  if (words.empty()) return std::nullopt;
  if (words[0] == "mib-load") {
    if (words.size() != 2) return "error: usage: mib-load FILE";
    std::string error;
    auto objects = ReadMibFile(words[1], &error);
    if (!objects) return "error: " + error + " (the served MIB is unchanged)";
    // Counted before the map is moved into the served MIB.
    const std::size_t count = objects->size();
    ServedMib().Replace(std::move(*objects));
    return "ok " + std::to_string(count) + " object(s)";
  }
  if (words[0] == "mib") {
    if (words.size() > 2) return "error: usage: mib [OID]";
    Oid root;
    if (words.size() == 2) {
      auto parsed = ParseOid(words[1]);
      if (!parsed) return "error: mib takes one numeric OID";
      root = *parsed;
    }
    // An OID with nothing under it is no error: the reply is "ok" and an empty list.
    return "ok\n" + ServedMib().Lines(root);
  }
  return std::nullopt;
}

}  // namespace xmcsim
