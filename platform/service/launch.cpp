/*
 * Turns a service's Windows image path into a program of the build and runs it detached from the
 * caller. A path is cut to its last component, stripped of its extension and looked up in
 * TORNEL_BIN_DIR; an empty result means there is no such program. LaunchDetached forks twice and
 * learns through a pipe whether exec worked. Driver endpoints build on it: the start records the
 * process id in a file beside the service's other files, and the stop finds the process through
 * that file, so the two calls need no shared memory.
 */
#include "platform/service/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/service/service_db.h"

#include "tornel_config.h"

extern char** environ;

namespace winhost::service {

// Scans once, with `in_word` kept apart from `current` so that a quoted empty argument ("") still
// yields an empty word, while a run of blanks yields none. An unclosed quote runs to the end of
// the line.
std::vector<std::string> SplitCommandLine(const std::string& command_line) {
  std::vector<std::string> words;
  std::string current;
  bool in_word = false;
  bool quoted = false;
  for (std::size_t i = 0; i < command_line.size(); ++i) {
    const char c = command_line[i];
    if (c == '\\') {
      std::size_t slashes = 0;
      while (i < command_line.size() && command_line[i] == '\\') {
        ++slashes;
        ++i;
      }
      if (i < command_line.size() && command_line[i] == '"') {
        // Before a quote each pair of backslashes gives one, and an odd one left over makes the
        // quote literal: three backslashes and a quote give one backslash and a quote character.
        // The loop's own ++i then steps over the quote.
        current.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          current.push_back('"');
        } else {
          quoted = !quoted;
        }
      } else {
        current.append(slashes, '\\');
        // The inner loop stopped one past the run, so this steps back for the outer ++i to land on
        // the character after it. Backslashes not followed by a quote stay as they are, as in
        // C:\dir\x.
        --i;
      }
      in_word = true;
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(current));
  return words;
}

std::string MapImageToProgram(const std::string& image_word) {
  std::string base = image_word;
  const std::size_t cut = base.find_last_of("\\/:");
  if (cut != std::string::npos) base = base.substr(cut + 1);
  // The length test keeps a bare ".exe" from becoming an empty name. Only the copy in `tail` is
  // lowered, so "C:\Svc\Foo.EXE" gives "Foo" with its case kept for the file lookup.
  if (base.size() > 4) {
    std::string tail = base.substr(base.size() - 4);
    for (char& c : tail)
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (tail == ".exe") base.resize(base.size() - 4);
  }
  // "." and ".." would name directories, which also pass the X_OK test below.
  if (base.empty() || base == "." || base == "..") return {};
  const std::string program = std::string(TORNEL_BIN_DIR) + "/" + base;
  if (::access(program.c_str(), X_OK) != 0) return {};
  return program;
}

std::string MapServiceImageToProgram(const std::string& image_word) {
  struct Alias {
    const char* image;  // the file name without ".exe", lower case
    const char* program;
  };
  static constexpr Alias kAliases[] = {{"snmp", "snmpsvc"}};
  std::string base = image_word;
  const std::size_t cut = base.find_last_of("\\/:");
  if (cut != std::string::npos) base = base.substr(cut + 1);
  // The lowered name serves only the alias comparison; without a match the original word is
  // mapped, with its case intact.
  for (char& c : base)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".exe") == 0) base.resize(base.size() - 4);
  for (const Alias& alias : kAliases)
    if (base == alias.image) return MapImageToProgram(alias.program);
  return MapImageToProgram(image_word);
}

std::uint32_t LaunchDetached(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& extra_environment, const std::string& log_path) {
  // Everything the child needs is made before fork: between fork and exec only async-signal-safe
  // calls are made.
  std::vector<char*> argv;
  // The array points into `program` and `args`, which must stay unchanged until exec. exec needs
  // the closing null pointer.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    const std::string key(*e, eq != nullptr ? static_cast<std::size_t>(eq - *e) : std::strlen(*e));
    bool replaced = false;
    for (const auto& extra : extra_environment) {
      // Comparing with the "=" included matches whole names only: an inherited PATH gives way to
      // an extra "PATH=x", but not to "PATHEXT=x".
      if (extra.compare(0, key.size() + 1, key + "=") == 0) replaced = true;
    }
    if (!replaced) env_storage.emplace_back(*e);
  }
  env_storage.insert(env_storage.end(), extra_environment.begin(), extra_environment.end());
  std::vector<char*> envp;
  // Pointers are taken only once env_storage is complete, since its growth would move the strings.
  for (auto& entry : env_storage)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The grandchild reports its id, then an exec failure's errno (or nothing when exec succeeded).
  int report[2];
  // The pipe is tried last, so on failure at most the two files are open. errno is saved because
  // close may change it.
  if (log_fd < 0 || null_fd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    const int saved = errno;
    if (log_fd >= 0) ::close(log_fd);
    if (null_fd >= 0) ::close(null_fd);
    errno = saved;
    return 0;
  }

  const pid_t child = ::fork();
  if (child < 0) {
    const int saved = errno;
    ::close(log_fd);
    ::close(null_fd);
    ::close(report[0]);
    ::close(report[1]);
    errno = saved;
    return 0;
  }
  if (child == 0) {
    ::setsid();
    // The second fork lets the middle process exit at once, which leaves the grandchild to be
    // adopted and reaped elsewhere. _exit skips the exit handlers and stream buffers copied from
    // the caller.
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild > 0 ? 0 : 1);
    const std::int32_t id = ::getpid();
    [[maybe_unused]] ssize_t written = ::write(report[1], &id, sizeof id);
    ::dup2(null_fd, 0);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve failed. On success the close-on-exec flag closes the pipe's write
    // end, and the caller reads end of file after the id alone.
    const std::int32_t error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(log_fd);
  ::close(null_fd);
  int status = 0;
  // Reaps the middle process, which ends right after its fork; a signal may interrupt the wait.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  std::int32_t words[2] = {0, 0};
  std::size_t got = 0;
  // Blocks until every write end is closed, so the caller's own copy had to be closed first.
  while (got < sizeof words) {
    const ssize_t n = ::read(report[0], reinterpret_cast<char*>(words) + got, sizeof words - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(report[0]);
  // Without a whole id the second fork failed, and its errno was not passed on.
  if (got < sizeof(std::int32_t) || words[0] <= 0) {
    errno = ECHILD;
    return 0;
  }
  // Two words mean that exec failed: {4321, 2} sets errno to 2 (ENOENT) and returns 0, while
  // {4321} alone returns 4321.
  if (got >= sizeof words) {
    errno = words[1];
    return 0;
  }
  return static_cast<std::uint32_t>(words[0]);
}

}  // namespace winhost::service

namespace winhost::service {
namespace {

// "...\kpzsysio64.sys" becomes "kpzsysio64" for the lookup; an image without ".sys" gives an empty
// result.
std::string EndpointProgram(const std::u16string& image_path) {
  std::string image = WideToUtf8(image_path);
  const std::size_t cut = image.find_last_of("\\/:");
  if (cut != std::string::npos) image = image.substr(cut + 1);
  if (image.size() <= 4) return {};
  std::string tail = image.substr(image.size() - 4);
  for (char& c : tail)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (tail != ".sys") return {};
  return MapImageToProgram(image.substr(0, image.size() - 4));
}

// Whether the process runs: a zombie (ended, not yet reaped by whoever adopted it) does not.
bool ProcessAlive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program name in the stat line stands in parentheses and may hold ")" itself, so the last
  // one is searched; the state letter follows after one blank, as in "4321 (a) b) S".
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace

unsigned StartDriverEndpoint(const std::u16string& service_name, const std::u16string& image_path) {
  const std::string program = EndpointProgram(image_path);
  if (program.empty()) return 0;
  // Ends an instance left from an earlier start before its pid file is overwritten. The ready file
  // is removed separately because the stop returns early when there is no pid file.
  StopDriverEndpoint(service_name);
  const std::string ready = ServiceFilePath(service_name, ".endpoint.ready");
  ::unlink(ready.c_str());
  const std::uint32_t pid = LaunchDetached(program, {}, {std::string(kDriverReadyVariable) + "=" + ready},
                                           ServiceFilePath(service_name, ".endpoint.log"));
  if (pid == 0) return ERROR_FILE_NOT_FOUND;
  {
    std::ofstream out(ServiceFilePath(service_name, ".endpoint.pid"), std::ios::trunc);
    out << pid << '\n';
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDriverReadyWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // Readiness is tested before life, so a program that made its file counts as started. The
    // process is not a child, so its end has to be polled for.
    if (::access(ready.c_str(), F_OK) == 0) return 0;
    if (!ProcessAlive(static_cast<pid_t>(pid))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  StopDriverEndpoint(service_name);
  return ERROR_GEN_FAILURE;
}

void StopDriverEndpoint(const std::u16string& service_name) {
  const std::string pid_path = ServiceFilePath(service_name, ".endpoint.pid");
  std::ifstream in(pid_path);
  long pid = 0;
  // No readable id means nothing to stop, which makes the call harmless for drivers without an
  // endpoint.
  if (!(in >> pid) || pid <= 0) return;
  in.close();
  ::unlink(pid_path.c_str());
  ::unlink(ServiceFilePath(service_name, ".endpoint.ready").c_str());
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDriverReadyWaitMs);
  while (ProcessAlive(static_cast<pid_t>(pid)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace winhost::service
