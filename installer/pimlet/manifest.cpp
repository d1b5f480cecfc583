// The event manifest's file attributes (manifest.h).
#include "installer/pimlet/manifest.h"

#include <cstdio>
#include <memory>

#include "common/xml_escape.h"
#include "installer/pimlet/text.h"
#include "platform/crt/crt.h"
#include "platform/files/file_api.h"

namespace pimlet {
namespace {

// The equals sign is part of the name, so the opening quote has to be the very next character. A
// name with a blank before the sign is not matched.
constexpr std::string_view kAttributes[] = {"resourceFileName=", "messageFileName="};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Replaces the quoted value of each occurrence of `attribute` within one line.
void ReplaceValues(std::string* line, std::string_view attribute, const std::string& value) {
  std::size_t from = 0;
  for (std::size_t at = line->find(attribute, from); at != std::string::npos;
       at = line->find(attribute, from)) {
    const std::size_t quote = at + attribute.size();
    // Moves past this name before the checks, so that a continue can't find the same match again
    // and loop forever.
    from = quote;
    if (at > 0 && !IsBlank((*line)[at - 1])) continue;
    if (quote >= line->size() || ((*line)[quote] != '"' && (*line)[quote] != '\'')) continue;
    // The value ends at the same kind of quote that opened it, so an apostrophe inside double
    // quotes is part of the value.
    const std::size_t close = line->find((*line)[quote], quote + 1);
    if (close == std::string::npos) continue;
    line->replace(quote + 1, close - quote - 1, value);
    // Resumes after the closing quote, so the inserted path is not searched itself. With the quote
    // at 18 and a value of 3 characters, the closing quote is at 22 and the search goes on at 23.
    from = quote + 1 + value.size() + 1;
  }
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::string RewriteManifestText(std::string_view text, std::string_view image_utf8) {
  const std::string value = XmlEscaped(image_utf8);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool has_end = end != std::string_view::npos;
    if (!has_end) end = text.size();
    std::string line(text.substr(start, end - start));
    for (std::string_view attribute : kAttributes)
      ReplaceValues(&line, attribute, value);
    out += line;
    if (has_end) out += '\n';
    // After a last line without a newline this is text.size() + 1, which also ends the loop.
    start = end + 1;
  }
  return out;
}

bool RewriteManifest(const std::u16string& manifest_path, const std::u16string& image) {
  std::string text;
  {
    // The inner scope closes the manifest before it is replaced below.
    File in(crt::_wfopen(manifest_path.c_str(), u"rb"));
    if (in == nullptr) return false;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0;)
      text.append(chunk, got);
    // fread returns 0 both at the end and on an error; without this check a partly read manifest
    // would be written back cut short.
    if (std::ferror(in.get())) return false;
  }
  const std::string rewritten = RewriteManifestText(text, WideToUtf8Text(image));
  if (rewritten == text) return true;
  const std::u16string temporary = manifest_path + u".new";
  {
    File out(crt::_wfopen(temporary.c_str(), u"wb"));
    if (out == nullptr) return false;
    // The flush brings out write errors, such as a full disk, while they can still be reported;
    // the closer drops the result of fclose.
    const bool written = std::fwrite(rewritten.data(), 1, rewritten.size(), out.get()) == rewritten.size() &&
                         std::fflush(out.get()) == 0;
    if (!written) {
      // Closed first, because Windows doesn't delete a file that is still open this way.
      out.reset();
      DeleteFileW(temporary.c_str());
      return false;
    }
  }
  if (!MoveFileExW(temporary.c_str(), manifest_path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace pimlet
