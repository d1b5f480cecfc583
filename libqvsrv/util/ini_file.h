// Read-only INI files: sections of lines, looked up by section name, key, line number and field. Texts
// are the file's bytes as they are (narrow); names and keys compare without case.
//
// A file is read in text mode; white space and empty lines are skipped; a line starting with "[" names
// a section (leading blanks, tabs and "[" and trailing blanks, tabs and "]" removed; an empty name
// changes nothing); lines starting with "#" or ";" are comments; other lines belong to the current
// section (those before the first section are dropped). Several sections may share a name; lookups
// find the first. Lookups that find nothing return the shared invalid objects, whose texts are empty.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace qvsrv {

class INIDataLine {
 public:
  INIDataLine() = default;
  explicit INIDataLine(std::string text) : text_(std::move(text)) {}

  const std::string& Text() const { return text_; }
  bool IsKeyValue() const;
  // The text before the first "=" (the whole line without one), trimmed.
  std::string Key() const;
  // The text after the first "=", trimmed; empty without one.
  std::string Value() const;
  // The index-th (from 0) part of the value between separators, trimmed; empty when there are fewer.
  std::string Field(int index, char separator) const;

 private:
  std::string text_;
};

class INISection {
 public:
  INISection() = default;
  explicit INISection(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  const std::vector<INIDataLine>& Lines() const { return lines_; }
  // INIFile::InvalidDataLine when out of range.
  const INIDataLine& GetLine(int index) const;
  // The first line whose key equals `key` without case (a null key is empty); the key is not trimmed.
  const INIDataLine& GetLine(const char* key) const;
  // The line's value when there is a line (empty or not), else the default (null: empty).
  std::string GetValue(const char* key, const char* default_value) const;
  void AddLine(const std::string& text);
  void AddLine(std::string&& text);

 private:
  std::string name_;
  std::vector<INIDataLine> lines_;
};

class INIFile {
 public:
  INIFile() = default;
  // Loads the file; an unreadable or missing file, one above 64 MiB, or a null path gives no sections.
  explicit INIFile(const WCHAR* path);

  static const INIDataLine InvalidDataLine;
  static const INISection InvalidSection;
  static const std::string InvalidString;

  const std::vector<INISection>& Sections() const { return sections_; }
  const INISection& GetSection(const char* name) const;
  // The line's text; InvalidDataLine's for an index out of range, InvalidString for a missing section.
  const std::string& GetFullLine(const char* section, int index) const;
  const INIDataLine& GetLine(const char* section, int index) const;
  const INIDataLine& GetLine(const char* section, const char* key) const;
  std::string GetValue(const char* section, const char* key, const char* default_value) const;
  // The line's field; the default when the line is missing or the field empty.
  std::string GetField(const char* section, const char* key, int index, const char* default_value,
                       char separator) const;

 private:
  void Load(const WCHAR* path);
  INISection& AddSection(const std::string& name);
  INISection& AddSection(std::string&& name);

  std::vector<INISection> sections_;
};

}  // namespace qvsrv
