// xmllint, the XML peer of the tests: its answer to an XPath expression, and its verdict on a document.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace xmllint {

// The text of `xpath`'s result on `file`, without the line feed xmllint ends its answer with.
inline std::string XPath(const std::string& file, const std::string& xpath) {
  const std::string command = "xmllint --xpath \"" + xpath + "\" '" + file + "' 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  std::string out;
  char buffer[256];
  std::size_t read;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, read);
  ::pclose(pipe);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// `xmllint --noout`'s exit code (0: a well-formed document, -1: it did not run); what it said goes
// to `said` when given.
inline int Check(const std::string& path, std::string* said = nullptr) {
  std::FILE* pipe = ::popen(("xmllint --noout '" + path + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
    if (said != nullptr) *said += buffer;
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace xmllint
