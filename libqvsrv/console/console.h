// Console text output: writers over the runtime's standard streams and a writer of aligned columns,
// which the command-line parser prints its banner, errors and usage with.
//
// Wide text reaches the streams as UTF-8. The section flag, shared by StdOut and StdErr, records that
// something was written since the last section break; StartSection writes one newline only then, so
// sections are separated by exactly one empty line.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "platform/base/types.h"

namespace qvsrv::Console {

class TextWriter {
 public:
  virtual ~TextWriter() = default;
  virtual void VPrint(const WCHAR* format, va_list args) = 0;
  virtual void Print(const WCHAR* format, ...) = 0;
  virtual void VPrint(const char* format, va_list args) = 0;
  virtual void Print(const char* format, ...) = 0;
  virtual void Write(const WCHAR* text) = 0;
  virtual void Write(const char* text) = 0;
  virtual void WriteLine(const WCHAR* text) = 0;
  virtual void WriteLine() = 0;
  virtual void WriteLine(const char* text) = 0;
  virtual void StartSection() = 0;
  virtual void Flush() = 0;
};

// A writer over one of the runtime's standard streams (chosen by number: 1 output, 2 error, so the
// two static instances are ready before any other static object runs).
class StdIoTextWriter : public TextWriter {
 public:
  constexpr explicit StdIoTextWriter(int stream_number) : stream_number_(stream_number) {}
  ~StdIoTextWriter() override;
  void VPrint(const WCHAR* format, va_list args) override;
  void Print(const WCHAR* format, ...) override;
  void VPrint(const char* format, va_list args) override;
  void Print(const char* format, ...) override;
  void Write(const WCHAR* text) override;
  void Write(const char* text) override;
  void WriteLine(const WCHAR* text) override;
  void WriteLine() override;
  void WriteLine(const char* text) override;
  void StartSection() override;
  void Flush() override;

 private:
  std::FILE* Stream() const;
  int stream_number_;
};

extern TextWriter& StdOut;
extern TextWriter& StdErr;

// Flush on StdOut, then on StdErr.
void FlushStdOutAndErr();
// Reads no input: always null.
WCHAR* Prompt(const WCHAR* prompt, int length, bool echo);

constexpr int DEFAULT_PADDING = 4;
constexpr int MAX_COLUMNS = 4;

// Lines of up to four columns, each column as wide as its widest entry. Run the same lines twice, a
// measuring pass between BeginMeasuring and EndMeasuring and then a printing pass, and every line of
// both passes shares the column widths.
class ColumnWriter {
 public:
  explicit ColumnWriter(TextWriter& writer);
  void BeginMeasuring();
  void EndMeasuring();
  void Reset();
  // -1 / nothing for an index outside 0-3.
  int GetWidth(int index) const;
  void SetWidth(int index, int width);
  void SetPadding(int padding) { padding_ = padding; }
  void StartSection();
  void Print(const WCHAR* format, ...);
  void Print(const char* format, ...);
  // c0 is required; c1 to c3 may be null (the columns after a null one are still written).
  void WriteLine(const WCHAR* c0, const WCHAR* c1 = nullptr, const WCHAR* c2 = nullptr,
                 const WCHAR* c3 = nullptr);
  void WriteLine(const char* c0, const char* c1 = nullptr, const char* c2 = nullptr,
                 const char* c3 = nullptr);

 private:
  template <class Char>
  void WriteColumns(const Char* const* columns);

  TextWriter& writer_;
  bool measuring_ = false;
  int padding_ = DEFAULT_PADDING;
  int widths_[MAX_COLUMNS] = {};
};

}  // namespace qvsrv::Console
