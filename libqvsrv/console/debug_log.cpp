/*
 * Filters diagnostic lines by module and level and writes them to the debugger output and a log
 * file. The filter reads only atomics, so a disabled call takes no lock, while the settings and
 * the stream sit in one DebugLog under its mutex. The environment is read on the first call that
 * needs it, or at once by _DebugPrintInitialize, which also turns logging on. The file is opened
 * by the first line written, and _DebugPrintTerminate closes it and puts the state back to
 * pending, so a later call reads the environment again.
 */
#include "libqvsrv/console/debug_log.h"

#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>

#include "libqvsrv/util/text.h"
#include "platform/base/debug_output.h"
#include "platform/base/environment.h"
#include "platform/base/errors.h"
#include "platform/base/no_destructor.h"
#include "platform/base/time.h"
#include "platform/crt/crt.h"
#include "platform/files/file_api.h"
#include "platform/thread/thread.h"

namespace {

// Counts the tag, the thread id and the message, but not the time stamp that is added for the
// file.
constexpr std::size_t kLineCharacters = 1023;

constexpr const WCHAR* kDefaultPrefix = u"QVE";
constexpr const WCHAR* kDefaultTemplate = u"%TEMP%\\server.debug.log";
constexpr const WCHAR* kDefaultTitle = u"Debug Log";

// What every _DebugPrintEnabled reads, without a lock and without a guard of a local static: one state
// word (enabled, environment pending) and the 64 module levels, 4 bits each, 16 to a word.
constexpr std::uint8_t kEnabled = 1;
constexpr std::uint8_t kEnvironmentPending = 2;
// Constant initialisation makes the word usable from other static constructors. It starts as
// pending but not enabled, so the first query goes the slow way and reads the environment.
constinit std::atomic<std::uint8_t> g_state{kEnvironmentPending};
// All bits set means level 15 for all 64 modules.
constinit std::atomic<std::uint64_t> g_levels[4] = {~0ull, ~0ull, ~0ull, ~0ull};

// The module must be 0 to 63, which callers ensure by masking. Module 5 is in word 0 at bit 20,
// and module 63 in word 3 at bit 60.
int ModuleLevel(unsigned module) {
  return static_cast<int>((g_levels[module / 16].load(std::memory_order_relaxed) >> ((module % 16) * 4)) &
                          15);
}

// Sets one module's level (all of them for -1); the previous level.
int SetModuleLevel(int module, int level) {
  const auto nibble = static_cast<std::uint64_t>(level & 15);
  if (module < 0) {
    // Copies the level into all sixteen places, so level 3 gives 0x3333333333333333. The four
    // words are stored one after another, so a concurrent reader may briefly see old and new
    // levels side by side.
    std::uint64_t word = 0;
    for (int i = 0; i < 16; ++i)
      word |= nibble << (i * 4);
    for (auto& levels : g_levels)
      levels.store(word, std::memory_order_relaxed);
    return 0;
  }
  auto& levels = g_levels[module / 16];
  const int shift = (module % 16) * 4;
  std::uint64_t old = levels.load(std::memory_order_relaxed);
  // Fifteen other modules share the word, so a plain store could undo a change made to one of them
  // meanwhile. A failed exchange reloads `old`, and the new word is built again from it.
  while (!levels.compare_exchange_weak(old, (old & ~(std::uint64_t{15} << shift)) | (nibble << shift),
                                       std::memory_order_relaxed)) {
  }
  return static_cast<int>((old >> shift) & 15);
}

// Changes the given bits in one atomic step and leaves the other flag as it is.
void SetState(std::uint8_t bits, bool on) {
  if (on) {
    g_state.fetch_or(bits, std::memory_order_acq_rel);
  } else {
    g_state.fetch_and(static_cast<std::uint8_t>(~bits), std::memory_order_acq_rel);
  }
}

bool Enabled() {
  return (g_state.load(std::memory_order_acquire) & kEnabled) != 0;
}

bool EnvironmentPending() {
  return (g_state.load(std::memory_order_acquire) & kEnvironmentPending) != 0;
}

// The settings behind the state word; changed under the mutex.
struct DebugLog {
  std::mutex mutex;
  std::u16string prefix = kDefaultPrefix;
  // Set when the program gave its own prefix; only then do lines carry the "<prefix> " tag.
  bool prefix_supplied = false;
  std::u16string file_template = kDefaultTemplate;
  // Set when the program or the environment named the file; lines in such a file go without the
  // tag.
  bool file_chosen = false;
  std::u16string title = kDefaultTitle;
  // The template after expansion. Empty means no file, which is also the state after a failed
  // open.
  std::u16string file_path;
  // Null until the first line is written to the file; closed by _DebugPrintTerminate.
  std::FILE* stream = nullptr;
  bool debugger_output = true;
};

// Built on first use, so logging works from another static object's constructor; the language
// makes that first use thread-safe.
DebugLog& Log() {
  static winhost::NoDestructor<DebugLog> log;
  return *log;
}

// Keeps the thread's last error across a debug-log call.
class LastErrorKeeper {
 public:
  // The destructor puts the value back, so every return path of the function holding the keeper is
  // covered.
  LastErrorKeeper() : saved_(GetLastError()) {}
  ~LastErrorKeeper() { SetLastError(saved_); }
  LastErrorKeeper(const LastErrorKeeper&) = delete;
  LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

 private:
  DWORD saved_;
};

bool EqualsNoCase(const WCHAR* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    // A unit above 0x7F is a mismatch before the cast to unsigned char could drop its high bits.
    if (*a > 0x7F ||
        std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
      return false;
  }
  // Both must end together, so "non" does not match "none".
  return *a == 0 && *b == 0;
}

// Leading digits win and the rest is ignored, so "7x" is 7; the value is then cut to four bits, so
// "20" is 4. A null or unknown text gives 15, which lets everything through.
int LevelOf(const WCHAR* text) {
  if (text == nullptr) return 15;
  if (*text >= u'0' && *text <= u'9') {
    std::uint32_t value = 0;
    // Saturates instead of wrapping: below 0x0CCCCCCC the next step stays under 2^31, and from
    // there on the value sticks at 0x7FFFFFFF, whose low four bits give 15.
    for (; *text >= u'0' && *text <= u'9'; ++text)
      value = value >= 0x0CCCCCCCu ? 0x7FFFFFFFu : value * 10 + static_cast<std::uint32_t>(*text - u'0');
    if (value > 0x7FFFFFFFu) value = 0x7FFFFFFFu;
    return static_cast<int>(value & 15);
  }
  static constexpr struct {
    const char* name;
    int level;
  } kNames[] = {{"E", 2}, {"W", 4}, {"T", 6}, {"I", 8}, {"S", 10}};
  for (const auto& name : kNames) {
    if (EqualsNoCase(text, name.name)) return name.level;
  }
  return 15;
}

// Under the mutex.
void ReadEnvironment(DebugLog& log) {
  LastErrorKeeper keep;
  SetState(kEnvironmentPending, false);
  // The variable's name is built from the prefix, so "ABC" reads ABCDEBUGLOG. A value found here
  // replaces the template the program passed.
  if (const WCHAR* file = crt::_wgetenv((log.prefix + u"DEBUGLOG").c_str())) {
    const bool none = EqualsNoCase(file, "none") || EqualsNoCase(file, "nul") || EqualsNoCase(file, "null") ||
                      EqualsNoCase(file, "/dev/null");
    log.file_template = none ? u"" : file;
    log.file_chosen = true;
  }
  WCHAR path[MAX_PATH];
  // The returned length counts the terminator. Zero is a failure and more than MAX_PATH means the
  // path did not fit; both leave the path empty, so no file is written.
  const DWORD length = ExpandEnvironmentStringsW(log.file_template.c_str(), path, MAX_PATH);
  log.file_path = (length > 0 && length <= MAX_PATH) ? std::u16string(path) : std::u16string();
  // Sets all modules at once, so it overwrites levels set before this read.
  SetModuleLevel(-1, LevelOf(crt::_wgetenv((log.prefix + u"DEBUGLEVEL").c_str())));
}

void ReadEnvironmentIfPending() {
  if (!EnvironmentPending()) return;
  DebugLog& log = Log();
  std::lock_guard lock(log.mutex);
  // Asked again under the mutex, because another thread may have read the environment while this
  // one waited.
  if (EnvironmentPending()) ReadEnvironment(log);
}

// Leaves the stream alone, so the caller must have closed it. The pending bit is set last, and a
// thread that sees it must take the mutex, so it finds the defaults complete.
void Reset(DebugLog& log) {
  SetState(kEnabled, false);
  log.prefix = kDefaultPrefix;
  log.prefix_supplied = false;
  log.file_template = kDefaultTemplate;
  log.file_chosen = false;
  log.title = kDefaultTitle;
  log.file_path.clear();
  log.debugger_output = true;
  SetModuleLevel(-1, 15);
  SetState(kEnvironmentPending, true);
}

std::string HeaderDate() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // Twelve-hour clock: hour 0 shows as 12 AM, 12 as 12 PM and 13 as 1 PM.
  const int hour = now.wHour % 12 == 0 ? 12 : now.wHour % 12;
  char text[64];
  std::snprintf(text, sizeof text, "%u/%u/%u %d:%02u:%02u %s", now.wMonth, now.wDay, now.wYear, hour,
                now.wMinute, now.wSecond, now.wHour < 12 ? "AM" : "PM");
  return text;
}

// Under the mutex: opens the log file for appending. The file is shared by every program on the
// library in a folder every user writes, so a link planted under its name is not followed, only a
// regular file is taken, and a new file is its owner's alone.
std::FILE* OpenLogFile(const std::u16string& path) {
  // Append access with OPEN_ALWAYS keeps what is already in the file, and the share mode lets
  // other processes have it open for writing at the same time.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_OWNER_ONLY, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return nullptr;
  }
  // On success the descriptor owns the handle, and after _wfdopen the stream owns the descriptor.
  // A failure therefore closes whichever of them is the owner at that point, and closing both
  // would be a double close.
  const int fd = crt::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), crt::_O_APPEND | crt::_O_TEXT);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = crt::_wfdopen(fd, u"at");
  if (stream == nullptr) ::close(fd);
  return stream;
}

// Written each time the file is opened, so a shared file gains one header per run that logs to it.
// %S takes the wide title in a narrow format.
void WriteHeader(std::FILE* stream, const std::u16string& title) {
  const std::string rule(79, '-');
  crt::fprintf(stream, "%s\n\n\t\t%S\n\n\t\t%s\n\n%s\n\n", rule.c_str(), title.c_str(), HeaderDate().c_str(),
               rule.c_str());
}

}  // namespace

void _DebugPrintInitialize(const WCHAR* prefix, const WCHAR* log_file_template, const WCHAR* title) {
  // Takes and releases the mutex itself, so it must run before the lock below; std::mutex cannot
  // be locked twice by one thread.
  _DebugPrintTerminate();
  DebugLog& log = Log();
  std::lock_guard lock(log.mutex);
  SetState(kEnabled, true);
  if (prefix != nullptr) {
    log.prefix = prefix;
    log.prefix_supplied = true;
  }
  if (log_file_template != nullptr) {
    log.file_template = log_file_template;
    log.file_chosen = true;
  }
  if (title != nullptr) log.title = title;
  // Comes after the arguments are stored, because the prefix names the variables and the
  // environment's file must win over the template.
  ReadEnvironment(log);
}

void _DebugPrintTerminate() {
  LastErrorKeeper keep;
  DebugLog& log = Log();
  std::lock_guard lock(log.mutex);
  // Still pending means nothing has happened since the start or the last reset, so there is no
  // stream to close and no setting to restore.
  if (EnvironmentPending()) return;
  if (Enabled() && log.debugger_output) OutputDebugStringW(u"\n");
  if (log.stream != nullptr) {
    std::fputs("\n", log.stream);
    std::fclose(log.stream);
    log.stream = nullptr;
  }
  Reset(log);
}

namespace {

// The rest of _DebugPrintEnabled, kept out of its fast path.
[[gnu::noinline]] int EnabledAtLevel(int level_word, std::uint8_t state) {
  // The read clears the pending bit, and another thread may have enabled the log meanwhile, so the
  // state is loaded afresh before the enabled test.
  if ((state & kEnvironmentPending) != 0) {
    ReadEnvironmentIfPending();
    state = g_state.load(std::memory_order_acquire);
  }
  if ((state & kEnabled) == 0) return 0;
  const auto word = static_cast<unsigned>(level_word);
  // The word 0x0102 asks for level 2 of module 1 and passes when that module's maximum is 2 or
  // more.
  return ModuleLevel((word >> 8) & 63) >= static_cast<int>(word & 15) ? 1 : 0;
}

}  // namespace

int _DebugPrintEnabled(int level_word) {
  const std::uint8_t state = g_state.load(std::memory_order_acquire);
  if (state == 0) return 0;  // off, the environment read: the common case costs one load
  return EnabledAtLevel(level_word, state);
}

int _DebugPrintSetMaxLevel(int level_word, int level) {
  // Done first, since a later first read of the environment would overwrite the level set here.
  ReadEnvironmentIfPending();
  return SetModuleLevel(
      level_word == -1 ? -1 : static_cast<int>((static_cast<unsigned>(level_word) >> 8) & 63), level);
}

void _DebugPrintDisableDebuggerOutput() {
  // Clears the pending state, without which _DebugPrintTerminate would return early and leave the
  // output disabled. Call this after _DebugPrintInitialize, which restores the default.
  ReadEnvironmentIfPending();
  DebugLog& log = Log();
  std::lock_guard lock(log.mutex);
  log.debugger_output = false;
}

void _DebugPrint(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  _DebugPrintV(format, args);
  va_end(args);
}

void _DebugPrintV(const WCHAR* format, va_list args) {
  LastErrorKeeper keep;
  ReadEnvironmentIfPending();
  if (!Enabled()) return;
  // Formatted before the lock is taken, so a long message does not hold up other threads.
  const std::u16string message = crt::FormatV(format, args);
  DebugLog& log = Log();
  std::lock_guard lock(log.mutex);
  // Asked again because _DebugPrintTerminate may have run between the first test and the lock;
  // without it the line would reopen the file.
  if (!Enabled()) return;
  std::u16string tag;
  if (log.prefix_supplied) tag = u"<" + log.prefix + u"> ";
  std::u16string line = tag;
  WCHAR thread[16];
  crt::swprintf(thread, 16, u"[%5lu] ", GetCurrentThreadId());
  line += thread;
  line += message;
  if (line.size() > kLineCharacters) line.resize(kLineCharacters);
  if (log.debugger_output) OutputDebugStringW(line.c_str());
  if (log.stream == nullptr) {
    if (log.file_path.empty()) return;
    log.stream = OpenLogFile(log.file_path);
    if (log.stream == nullptr) {
      WCHAR failure[MAX_PATH + 64];
      crt::swprintf(failure, MAX_PATH + 64, u"Failed to open log file: %s\n", log.file_path.c_str());
      OutputDebugStringW(failure);
      // Forgetting the path means the failure is reported once and later lines go to the debugger
      // alone.
      log.file_path.clear();
      return;
    }
    WriteHeader(log.stream, log.title);
  }
  // Drops the tag from the front, six characters for "<ABC> ". The min covers a line cut shorter
  // than its tag, where substr would throw.
  const std::u16string_view text = log.file_chosen
                                       ? std::u16string_view(line).substr(std::min(tag.size(), line.size()))
                                       : std::u16string_view(line);
  // Lines are stamped in UTC, while the header's date is local time.
  SYSTEMTIME now{};
  GetSystemTime(&now);
  crt::fprintf(log.stream, "%04d/%02d/%02d %02d:%02d:%02d.%03d %S", now.wYear, now.wMonth, now.wDay,
               now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, std::u16string(text).c_str());
  // Flushed while the mutex is held, so the line has left the process's buffer before another
  // thread writes.
  std::fflush(log.stream);
}

void _DebugPrintHexDump(const void* buffer, int length) {
  if (buffer == nullptr || length <= 0) return;
  // Each row is a line of its own with tag and thread id, so rows of other threads can fall
  // between. The row goes through "%s" because its character column may hold a percent sign.
  for (const std::u16string& line : qvsrv::HexDump(buffer, static_cast<std::size_t>(length), 0, u"%04llX: "))
    _DebugPrint(u"%s\n", line.c_str());
}

std::uint32_t CRC32(const void* buffer, int length, std::uint32_t crc) {
  // Returning `crc` unchanged keeps a running value across an empty piece, where zlib would answer
  // a null buffer with 0. Pieces chain: CRC32(b, n, CRC32(a, m, 0)) is the checksum of a followed
  // by b.
  if (buffer == nullptr || length <= 0) return crc;
  return static_cast<std::uint32_t>(
      ::crc32(crc, static_cast<const Bytef*>(buffer), static_cast<uInt>(length)));
}
