/*
 * Parses an INI file once into sections of trimmed lines and answers lookups from that copy. Lines
 * are stored whole; keys, values and fields are cut out anew on each call. A lookup by name goes
 * from INIFile to the first matching section and from there to the first matching line. Misses are
 * passed along as the shared invalid objects and recognised by their empty name or text, which
 * works because Load stores neither unnamed sections nor empty lines.
 */
#include "libqvsrv/util/ini_file.h"

#include <strings.h>

#include <cctype>
#include <string_view>

#include "libqvsrv/util/file_data.h"

namespace qvsrv {
namespace {

// isspace is undefined for negative values other than EOF, so bytes above 127 must be made
// unsigned first.
bool IsSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Leading white space, then trailing white space and NULs.
std::string Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && (IsSpace(text.back()) || text.back() == '\0'))
    text.remove_suffix(1);
  return std::string(text);
}

// The runtime's comparison without case over the shorter length, then equal lengths.
bool SameName(const std::string& a, const char* b) {
  const std::string_view other = b == nullptr ? std::string_view() : std::string_view(b);
  return a.size() == other.size() && ::strncasecmp(a.data(), other.data(), a.size()) == 0;
}

}  // namespace

// Lookups return these by reference, so a caller can recognise a miss by address.
const INIDataLine INIFile::InvalidDataLine;
const INISection INIFile::InvalidSection;
const std::string INIFile::InvalidString;

bool INIDataLine::IsKeyValue() const {
  return text_.find('=') != std::string::npos;
}

std::string INIDataLine::Key() const {
  // Without "=" find gives npos, and substr then takes the whole line.
  return Trim(std::string_view(text_).substr(0, text_.find('=')));
}

std::string INIDataLine::Value() const {
  const std::size_t equals = text_.find('=');
  return equals == std::string::npos ? std::string() : Trim(std::string_view(text_).substr(equals + 1));
}

std::string INIDataLine::Field(int index, char separator) const {
  if (index < 0) return {};
  const std::string value = Value();
  std::size_t start = 0;
  // Each pass moves start behind one more separator. For "a, b ,c" and index 1, start becomes 2
  // and end 5; the part " b " is trimmed to "b".
  for (int i = 0; i < index; ++i) {
    const std::size_t at = value.find(separator, start);
    if (at == std::string::npos) return {};
    start = at + 1;
  }
  const std::size_t end = value.find(separator, start);
  return Trim(
      std::string_view(value).substr(start, end == std::string::npos ? std::string::npos : end - start));
}

const INIDataLine& INISection::GetLine(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= lines_.size()) return INIFile::InvalidDataLine;
  return lines_[static_cast<std::size_t>(index)];
}

const INIDataLine& INISection::GetLine(const char* key) const {
  for (const INIDataLine& line : lines_) {
    if (SameName(line.Key(), key)) return line;
  }
  return INIFile::InvalidDataLine;
}

std::string INISection::GetValue(const char* key, const char* default_value) const {
  const INIDataLine& line = GetLine(key);
  // An empty text means that no line was found. A line that exists with an empty value, such as
  // "k=", returns the empty value and not the default.
  if (!line.Text().empty()) return line.Value();
  return default_value == nullptr ? std::string() : std::string(default_value);
}

void INISection::AddLine(const std::string& text) {
  lines_.emplace_back(text);
}

void INISection::AddLine(std::string&& text) {
  lines_.emplace_back(std::move(text));
}

INIFile::INIFile(const WCHAR* path) {
  Load(path);
}

const INISection& INIFile::GetSection(const char* name) const {
  for (const INISection& section : sections_) {
    if (SameName(section.Name(), name)) return section;
  }
  return InvalidSection;
}

const std::string& INIFile::GetFullLine(const char* section, int index) const {
  const INISection& found = GetSection(section);
  if (found.Name().empty()) return InvalidString;
  return found.GetLine(index).Text();
}

const INIDataLine& INIFile::GetLine(const char* section, int index) const {
  // No check for a missing section is needed: InvalidSection has no lines, so every index gives
  // InvalidDataLine.
  return GetSection(section).GetLine(index);
}

const INIDataLine& INIFile::GetLine(const char* section, const char* key) const {
  const INISection& found = GetSection(section);
  if (found.Name().empty()) return InvalidDataLine;
  return found.GetLine(key);
}

std::string INIFile::GetValue(const char* section, const char* key, const char* default_value) const {
  const INISection& found = GetSection(section);
  if (found.Name().empty()) return default_value == nullptr ? std::string() : std::string(default_value);
  return found.GetValue(key, default_value);
}

std::string INIFile::GetField(const char* section, const char* key, int index, const char* default_value,
                              char separator) const {
  const INIDataLine& line = GetLine(section, key);
  // Unlike GetValue, an empty field counts as missing, so "a,,c" with index 1 gives the default.
  std::string field = line.Text().empty() ? std::string() : line.Field(index, separator);
  if (field.empty()) return default_value == nullptr ? std::string() : std::string(default_value);
  return field;
}

// The reference holds only until the next section is added, which may move the vector's elements.
INISection& INIFile::AddSection(const std::string& name) {
  return sections_.emplace_back(name);
}

INISection& INIFile::AddSection(std::string&& name) {
  return sections_.emplace_back(std::move(name));
}

// The current index starts equal to the number of sections, 0, which means "none yet"; the range
// check at the end then drops lines before the first header.
void INIFile::Load(const WCHAR* path) {
  sections_.clear();
  FileData data(u"rt");
  if (path == nullptr || !data.Load(path)) return;
  // The view points into data, so data has to live until the loop ends; stored names and lines are
  // copies.
  const std::string_view text(data.Text(), data.Length());
  // An index, not a pointer: adding a section may move the others.
  std::size_t current = sections_.size();
  std::size_t at = 0;
  while (at < text.size()) {
    // This skips indentation, line ends and blank lines alike. What follows starts with a visible
    // character or a NUL, so the line below has at least one character and the loop moves forward.
    if (IsSpace(text[at])) {
      ++at;
      continue;
    }
    // The last line may lack a line end; find_first_of then gives npos and the minimum is the end
    // of the text.
    const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end;
    // Only the two ends are stripped: "[ Main ]" gives "Main", but "[Tail] ; note" keeps "Tail] ;
    // note". "[   ]" strips to nothing, and later lines stay in the section before it.
    if (line.front() == '[') {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '['))
        line.remove_prefix(1);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == ']'))
        line.remove_suffix(1);
      if (!line.empty()) {
        AddSection(std::string(line));
        current = sections_.size() - 1;
      }
      continue;
    }
    // Only the first character makes a comment; a ";" or "#" further on stays part of the line.
    if (line.front() == '#' || line.front() == ';') continue;
    while (!line.empty() && (IsSpace(line.back()) || line.back() == '\0'))
      line.remove_suffix(1);
    // A line of nothing but NULs is an empty line, which the grammar ignores.
    if (!line.empty() && current < sections_.size()) sections_[current].AddLine(std::string(line));
  }
}

}  // namespace qvsrv
