// libqvsrv's INI reader and line splitter on files of any bytes: INIFile loads them through the host's
// drives in text mode, every section, line, key, value and field is walked and looked up again, and
// TextFileReader reads and splits every line.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "libqvsrv/util/file_data.h"
#include "libqvsrv/util/ini_file.h"

namespace {

// One host root for the whole run, with the file the inputs go to.
std::string FilePath() {
  static const std::string path = [] {
    char folder[] = "/tmp/qvsrv-ini-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    ::setenv("WINHOST_ROOT", folder, 1);
    std::filesystem::create_directories(std::string(folder) + "/drives/c");
    return std::string(folder) + "/drives/c/fuzz.ini";
  }();
  return path;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(FilePath(), std::ios::binary | std::ios::trunc) << bytes;

  const qvsrv::INIFile ini(u"C:\\fuzz.ini");
  for (const qvsrv::INISection& section : ini.Sections()) {
    if (section.Name().empty()) std::abort();  // an empty header never makes a section
    const bool findable = section.Name().find('\0') == std::string::npos;
    if (findable && ini.GetSection(section.Name().c_str()).Name().size() != section.Name().size())
      std::abort();
    for (const qvsrv::INIDataLine& line : section.Lines()) {
      if (line.Text().empty()) std::abort();
      const std::string key = line.Key();
      const std::string value = line.Value();
      if (!key.empty() && (IsBlank(key.front()) || IsBlank(key.back()))) std::abort();
      if (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) || value.back() == '\0'))
        std::abort();
      if (!line.IsKeyValue() && !value.empty()) std::abort();
      for (int index = 0; index < 4; ++index) {
        const std::string field = line.Field(index, ',');
        if (field.size() > value.size()) std::abort();
      }
      if (findable && key.find('\0') == std::string::npos) {
        // The first line of that key: its value (empty or not), never the default.
        const qvsrv::INIDataLine& found = ini.GetLine(section.Name().c_str(), key.c_str());
        if (&ini.GetSection(section.Name().c_str()) == &section && found.Text().empty()) std::abort();
        ini.GetField(section.Name().c_str(), key.c_str(), 1, "dflt", '=');
      }
    }
  }
  ini.GetFullLine(nullptr, -1);

  // The line reader and splitter over the same bytes.
  qvsrv::TextFileReader reader;
  if (!reader.Load(u"C:\\fuzz.ini")) std::abort();
  std::size_t lines_length = 0;
  while (char* line = reader.ReadLine()) {
    const std::size_t length = std::strlen(line);
    lines_length += length;
    if (lines_length > size) std::abort();
    char* key = nullptr;
    char* value = nullptr;
    if (qvsrv::TextFileReader::Split(line, &key, &value, '=')) {
      if (key == nullptr || value == nullptr || key < line || value > line + length) std::abort();
      if (std::strlen(key) + std::strlen(value) > length) std::abort();
    } else if (key != nullptr || value != nullptr) {
      std::abort();
    }
  }
  return 0;
}
