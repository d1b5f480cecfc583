/*
 * Writes narrow and wide text to the process's standard output and error, and lays out aligned
 * columns on top of such a writer. The two writers share one flag that records output since the
 * last break, so StartSection on either one separates its block from earlier text on both streams.
 * ColumnWriter needs two passes over the same rows: between BeginMeasuring and EndMeasuring they
 * only widen the stored column widths, and afterwards they are printed padded to those widths.
 */
#include "libqvsrv/console/console.h"

#include <cstring>
#include <string_view>

#include "platform/crt/crt.h"

namespace qvsrv::Console {
namespace {

// Constant initialization makes both writers usable from static constructors in other source
// files, whatever order those run in.
constinit StdIoTextWriter g_std_out(1);
constinit StdIoTextWriter g_std_err(2);

// Set when something was written since the last section break; shared by both writers.
bool g_section_used = false;

}  // namespace

TextWriter& StdOut = g_std_out;
TextWriter& StdErr = g_std_err;

StdIoTextWriter::~StdIoTextWriter() {
  std::fflush(Stream());
}

std::FILE* StdIoTextWriter::Stream() const {
  return stream_number_ == 2 ? stderr : stdout;
}

void StdIoTextWriter::VPrint(const WCHAR* format, va_list args) {
  crt::vfwprintf(Stream(), format, args);
  g_section_used = true;
}

void StdIoTextWriter::Print(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  VPrint(format, args);
  va_end(args);
}

void StdIoTextWriter::VPrint(const char* format, va_list args) {
  crt::vfprintf(Stream(), format, args);
  g_section_used = true;
}

void StdIoTextWriter::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrint(format, args);
  va_end(args);
}

void StdIoTextWriter::Write(const WCHAR* text) {
  // Empty text leaves the flag alone, so writing nothing never causes a blank line at the next
  // section. WriteLine differs: its newline counts as output even without text.
  if (text == nullptr || *text == 0) return;
  crt::fputws(text, Stream());
  g_section_used = true;
}

void StdIoTextWriter::Write(const char* text) {
  if (text == nullptr || *text == 0) return;
  std::fputs(text, Stream());
  g_section_used = true;
}

void StdIoTextWriter::WriteLine(const WCHAR* text) {
  if (text != nullptr && *text != 0) crt::fputws(text, Stream());
  std::fputc('\n', Stream());
  g_section_used = true;
}

void StdIoTextWriter::WriteLine() {
  std::fputc('\n', Stream());
  g_section_used = true;
}

void StdIoTextWriter::WriteLine(const char* text) {
  if (text != nullptr && *text != 0) std::fputs(text, Stream());
  std::fputc('\n', Stream());
  g_section_used = true;
}

void StdIoTextWriter::StartSection() {
  // Flushing both streams first keeps earlier text ahead of the break when they share a terminal.
  // Of two calls in a row the second adds no newline, because the first cleared the flag.
  FlushStdOutAndErr();
  if (g_section_used) {
    std::fputc('\n', Stream());
    g_section_used = false;
  }
}

void StdIoTextWriter::Flush() {
  std::fflush(Stream());
}

void FlushStdOutAndErr() {
  StdOut.Flush();
  StdErr.Flush();
}

WCHAR* Prompt(const WCHAR*, int, bool) {
  return nullptr;
}

ColumnWriter::ColumnWriter(TextWriter& writer) : writer_(writer) {}

void ColumnWriter::BeginMeasuring() {
  // Widths only grow while measuring, so those of a previous table must be dropped first.
  // EndMeasuring keeps them for the printing pass.
  Reset();
  measuring_ = true;
}

void ColumnWriter::EndMeasuring() {
  measuring_ = false;
}

void ColumnWriter::Reset() {
  for (int& width : widths_)
    width = 0;
}

int ColumnWriter::GetWidth(int index) const {
  return index >= 0 && index < MAX_COLUMNS ? widths_[index] : -1;
}

void ColumnWriter::SetWidth(int index, int width) {
  if (index >= 0 && index < MAX_COLUMNS) widths_[index] = width;
}

void ColumnWriter::StartSection() {
  // Silent while measuring, as Print is, so a caller can run the same output routine for both
  // passes.
  if (!measuring_) writer_.StartSection();
}

void ColumnWriter::Print(const WCHAR* format, ...) {
  if (measuring_) return;
  va_list args;
  va_start(args, format);
  writer_.VPrint(format, args);
  va_end(args);
}

void ColumnWriter::Print(const char* format, ...) {
  if (measuring_) return;
  va_list args;
  va_start(args, format);
  writer_.VPrint(format, args);
  va_end(args);
}

template <class Char>
void ColumnWriter::WriteColumns(const Char* const* columns) {
  const auto length = [](const Char* text) {
    return static_cast<int>(std::basic_string_view<Char>(text).size());
  };
  constexpr bool kWide = sizeof(Char) == 2;
  const auto* text_format = [] {
    if constexpr (kWide) {
      return u"%*s";
    } else {
      return "%*s";
    }
  }();
  const auto* padding_format = [] {
    if constexpr (kWide) {
      return u"%*s%*s";
    } else {
      return "%*s%*s";
    }
  }();
  const Char empty[1] = {0};
  if (measuring_) {
    for (int i = 0; i < MAX_COLUMNS; ++i) {
      if (columns[i] != nullptr && length(columns[i]) > widths_[i]) widths_[i] = length(columns[i]);
    }
    return;
  }
  // A negative width makes "%*s" pad on the right: with width 8, "/fast" is followed by three
  // blanks. Column 0 can't be null here, since both WriteLine overloads replace null with an empty
  // string.
  writer_.Print(text_format, -widths_[0], columns[0]);
  for (int i = 1; i < MAX_COLUMNS; ++i) {
    // A null column is skipped along with its padding, so later columns move left; an empty string
    // keeps its place.
    if (columns[i] == nullptr) continue;
    // The empty string printed at width padding_ produces the gap between columns.
    writer_.Print(padding_format, padding_, empty, -widths_[i], columns[i]);
  }
  writer_.WriteLine();
}

void ColumnWriter::WriteLine(const WCHAR* c0, const WCHAR* c1, const WCHAR* c2, const WCHAR* c3) {
  const WCHAR* columns[MAX_COLUMNS] = {c0 != nullptr ? c0 : u"", c1, c2, c3};
  WriteColumns(columns);
}

void ColumnWriter::WriteLine(const char* c0, const char* c1, const char* c2, const char* c3) {
  const char* columns[MAX_COLUMNS] = {c0 != nullptr ? c0 : "", c1, c2, c3};
  WriteColumns(columns);
}

}  // namespace qvsrv::Console
