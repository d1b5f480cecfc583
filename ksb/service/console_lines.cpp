/*
 * Prints the service's console lines through one atomic switch that starts off, so calls before
 * EnableConsoleLines print nothing.
 */
#include "ksb/service/console_lines.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<bool> g_enabled{false};

}  // namespace

void EnableConsoleLines() {
  g_enabled.store(true);
}

void ConsoleLine(const char* format, ...) {
  if (!g_enabled.load()) return;
  char line[512];
  va_list args;
  va_start(args, format);
  // Text beyond 511 characters is cut to fit the buffer.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::fprintf(stderr, "ksb: %s\n", line);
  std::fflush(stderr);
}
