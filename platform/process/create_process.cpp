/*
 * Starts programs of the build as Linux child processes behind the Win32 process calls, and does
 * the work of the command interpreter that such a child may be. The two sides meet in the
 * environment: CreateProcessW hands the child its original command line and the name of a file for
 * its full exit code, and the interpreter reads the first for its record and writes the second on
 * its way out. A detached thread per child waits for the end, settles the exit code and signals
 * the object behind the handles. The interpreter applies redirections first, then tries built-ins,
 * then programs.
 */
#include "platform/process/create_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/base/host.h"
#include "platform/base/text.h"
#include "platform/files/windows_paths.h"
#include "platform/process/cmd_builtins.h"
#include "platform/service/launch.h"
#include "platform/sync/waitable.h"
#include "platform/thread/thread.h"

extern char** environ;

namespace winhost::process {
namespace {

// The command line the interpreter was started with, for its record.
constexpr char kCommandLineVariable[] = "WINHOST_COMMAND_LINE";
constexpr int kNotRecognised = 9009;
// A Linux exit status has 8 bits: a program of the host whose Win32 exit code is wider writes it to
// the file this variable names, and the process's exit code is read from there.
constexpr char kExitCodeVariable[] = "WINHOST_EXIT_CODE_FILE";
// Together with the process id this makes a file name for each child: process 4711 uses
// exit.4711.1, then exit.4711.2, so children running at once don't share a file.
std::atomic<unsigned> g_exit_code_serial{0};

// One started child. The handles and the monitor thread share ownership, so the object outlives
// whichever of them lets go first.
class ProcessObject final : public sync::Waitable {
 public:
  ProcessObject(pid_t pid, std::string exit_code_file)
      : pid_(pid), exit_code_file_(std::move(exit_code_file)) {}
  const char* Kind() const override { return "process"; }
  bool IsSignalled() override { return ended_; }
  pid_t pid() const { return pid_; }

  // Takes the wait lock so that the flag and the code are read as a pair.
  DWORD ExitCode() {
    std::lock_guard lock(sync::WaitLock());
    return ended_ ? exit_code_ : STILL_ACTIVE;
  }
  // The code is stored before the flag, and both before the kill. Monitor, once woken by the
  // child's death, therefore finds the flag set and the caller's code in place.
  void Terminate(UINT code) {
    terminate_code_.store(code);
    terminating_.store(true);
    ::kill(pid_, SIGKILL);
  }
  // Runs on the monitor thread: waits for the process and records how it ended.
  void Monitor() {
    int status = 0;
    // A signal can interrupt the wait without the child having ended, so EINTR starts it again.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // A code given to Terminate wins over the status. Otherwise a normal exit gives its 8-bit
    // status and a death by signal gives 128 plus the signal number, for example 137 for SIGKILL
    // (9).
    DWORD code = 0;
    if (terminating_.load())
      code = terminate_code_.load();
    else if (WIFEXITED(status))
      code = static_cast<DWORD>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      code = 128u + static_cast<DWORD>(WTERMSIG(status));
    // The file's value is taken only if its low byte agrees with the status. For 0x800F080C the
    // status is 0x0C, which matches, so the full value replaces 12. A child that wrote no file,
    // was terminated or died by a signal keeps the code from above.
    if (std::ifstream wide(exit_code_file_); wide) {
      unsigned long full = 0;
      if (wide >> full && !terminating_.load() && WIFEXITED(status) && (full & 0xFFu) == code)
        code = static_cast<DWORD>(full);
    }
    ::unlink(exit_code_file_.c_str());
    // The code is final before this point, and both fields change in one update, so nobody who
    // sees the process as ended can read an unfinished code.
    Update([&] {
      exit_code_ = code;
      ended_ = true;
    });
  }

 private:
  const pid_t pid_;
  const std::string exit_code_file_;
  // Set by the thread that calls Terminate and read by the monitor thread, which is why this and
  // the code below are atomic.
  std::atomic<bool> terminating_{false};
  std::atomic<UINT> terminate_code_{0};
  bool ended_ = false;   // guarded by the wait lock
  DWORD exit_code_ = 0;  // guarded by the wait lock
};

BOOL FailBool(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Used to rebuild a command line from separate words. A word with blanks, tabs or quotes is
// wrapped, and so is an empty one, which would vanish otherwise: a b becomes "a b", and a quote
// inside gets a backslash.
std::string Quote(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
  std::string out = "\"";
  for (char c : word) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The host file of a redirection target; /dev/null for "NUL". Empty when it is no drive path.
std::string RedirectionTarget(const std::string& name) {
  std::string upper;
  for (char c : name)
    upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (upper == "NUL") return "/dev/null";
  std::string host;
  if (files::ResolveDrivePath(Utf8ToWide(name), &host) != 0) return {};
  return host;
}

// The interpreter's exit: the record, and the full code for its parent.
int Exit(const std::string& command_line, int exit_code);

void Record(const std::string& command_line, int exit_code) {
  // The cast to DWORD makes a negative int appear as the unsigned Win32 code, 2148468748 for
  // 0x800F080C.
  const std::string line =
      nlohmann::json{{"command_line", command_line}, {"exit_code", static_cast<DWORD>(exit_code)}}.dump() +
      "\n";
  const int fd =
      ::open(HostPath("process/commands.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // A record that can't be opened is dropped quietly; the command's exit code does not depend on
  // it.
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

int Exit(const std::string& command_line, int exit_code) {
  Record(command_line, exit_code);
  // A Win32 code above 0x7FFFFFFF (DISM's 0x800F080C) is a negative int here: written as the DWORD.
  if (const char* path = std::getenv(kExitCodeVariable))
    std::ofstream(path) << static_cast<DWORD>(exit_code) << '\n';
  // Only the low eight bits of this reach the parent as exit status, hence the file written just
  // before.
  return exit_code;
}

}  // namespace

// Gives an empty list when no command has been recorded yet, because reading from a file that did
// not open yields no lines.
std::vector<std::string> RecordedCommands() {
  std::vector<std::string> lines;
  std::ifstream in(HostRoot() + "/process/commands.jsonl");
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Every path out goes through Exit, so refused commands and failed redirections are recorded as
// well. A new return has to do the same, or the record and the full exit code are lost.
int RunCommandInterpreter(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  std::string recorded;
  // The words in argv have lost their quoting, so the line as the caller wrote it comes from the
  // environment. Without that variable an approximation is put together from the words.
  if (const char* line = std::getenv(kCommandLineVariable)) recorded = line;
  if (recorded.empty()) {
    recorded = "cmd.exe";
    for (const std::string& w : words)
      recorded += " " + Quote(w);
  }
  if (words.empty() || (words[0] != "/c" && words[0] != "/C")) {
    std::fprintf(stderr, "cmd: only \"/c COMMAND\" is supported\n");
    return Exit(recorded, 1);
  }
  words.erase(words.begin());
  // Redirections: "<FILE", "< FILE", ">FILE", ">>FILE", "2>&1".
  std::string input;
  std::string output;
  bool append = false;
  bool errors_to_output = false;
  std::vector<std::string> command;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Gives the rest of the word, or the next word if the operator stands alone. With the words
    // sc, > and out.txt it moves i on to out.txt, so the file name is not also taken as an
    // argument. An operator at the very end gives an empty name, which counts as no redirection.
    const auto target = [&](std::size_t skip) {
      if (w.size() > skip) return w.substr(skip);
      return i + 1 < words.size() ? words[++i] : std::string();
    };
    if (w == "2>&1") {
      errors_to_output = true;
    } else if (w.rfind(">>", 0) == 0) {
      // This case has to be tested before the single ">", which is a prefix of ">>" as well.
      output = target(2);
      append = true;
    } else if (w.rfind(">", 0) == 0) {
      output = target(1);
      append = false;
    } else if (w.rfind("<", 0) == 0) {
      input = target(1);
    } else {
      command.push_back(w);
    }
  }
  int in_fd = -1;
  int out_fd = -1;
  // Input is opened before output, so a missing input file ends the command before an existing
  // output file is truncated. The copy made by dup2 stays open across exec, while the descriptor
  // opened here is closed.
  if (!input.empty()) {
    const std::string host = RedirectionTarget(input);
    in_fd = host.empty() ? -1 : ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) {
      std::fprintf(stderr, "The system cannot find the file specified.\n");
      return Exit(recorded, 1);
    }
    ::dup2(in_fd, 0);
  }
  if (!output.empty()) {
    const std::string host = RedirectionTarget(output);
    out_fd = host.empty()
                 ? -1
                 : ::open(host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (out_fd < 0) {
      std::fprintf(stderr, "The system cannot find the path specified.\n");
      return Exit(recorded, 1);
    }
    ::dup2(out_fd, 1);
  }
  // Done after stdout is in place, so errors follow it into the file wherever "2>&1" stood in the
  // command. Messages about a failed redirection above still go to the original stderr.
  if (errors_to_output) ::dup2(1, 2);

  if (!command.empty()) {
    // Built-ins are looked up first and so take precedence over a program of the same name.
    if (const BuiltinHandler builtin = FindBuiltin(command[0])) {
      std::vector<char*> builtin_argv;
      for (std::string& word : command)
        builtin_argv.push_back(word.data());
      // The closing null is not part of the count passed on, as with a program's main. The other
      // pointers lead into the strings of command, which must stay unchanged during the call.
      builtin_argv.push_back(nullptr);
      const int code = builtin(static_cast<int>(command.size()), builtin_argv.data());
      std::fflush(stdout);
      std::fflush(stderr);
      return Exit(recorded, code);
    }
  }
  // With no command left, as in "/c" alone or "/c >NUL", the name is empty and the case ends as
  // not recognised.
  const std::string program = command.empty() ? std::string() : service::MapImageToProgram(command[0]);
  if (program.empty()) {
    std::fprintf(
        stderr,
        "'%s' is not recognized as an internal or external command,\noperable program or batch file.\n",
        command.empty() ? "" : command[0].c_str());
    std::fflush(stderr);
    return Exit(recorded, kNotRecognised);
  }
  std::vector<char*> child_argv;
  child_argv.push_back(const_cast<char*>(program.c_str()));
  for (std::size_t i = 1; i < command.size(); ++i)
    child_argv.push_back(command[i].data());
  child_argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = 0;
  // Stays 1 if the program can't be started.
  int code = 1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, child_argv.data(), environ) == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  return Exit(recorded, code);
}

}  // namespace winhost::process

namespace proc = winhost::process;

// Finds the program, checks the folder, builds arguments and environment, starts the child and
// only then fills the output record, which a failing call leaves untouched.
BOOL CreateProcessW(LPCWSTR application_name, LPWSTR command_line, PVOID, PVOID, BOOL, DWORD, LPVOID,
                    LPCWSTR current_directory, LPSTARTUPINFOW, LPPROCESS_INFORMATION process_information) {
  if (process_information == nullptr || ((application_name == nullptr || application_name[0] == 0) &&
                                         (command_line == nullptr || command_line[0] == 0)))
    return proc::FailBool(ERROR_INVALID_PARAMETER);
  const std::string line = command_line != nullptr ? winhost::WideToUtf8(command_line) : std::string();
  std::vector<std::string> words = winhost::service::SplitCommandLine(line);
  std::string image;
  if (application_name != nullptr && application_name[0] != 0) {
    image = winhost::WideToUtf8(application_name);
  } else if (!words.empty()) {
    image = words[0];
  }
  // An unquoted application with blanks ("C:\Program Files\x.exe a"): the words are joined from the left
  // until they name a program, as Windows does.
  std::string program = winhost::service::MapImageToProgram(image);
  // Index of the first word that is an argument. An unquoted C:\Program Files\x.exe a splits into
  // three words; the first names no program, joining the second does at k = 1, so this becomes 2
  // and only "a" is passed on. A line that begins with a quote is not joined.
  std::size_t first_argument = 1;
  if (program.empty() && (application_name == nullptr || application_name[0] == 0) && !line.empty() &&
      line[0] != '"') {
    std::string joined = words.empty() ? std::string() : words[0];
    for (std::size_t k = 1; k < words.size() && program.empty(); ++k) {
      joined += " " + words[k];
      program = winhost::service::MapImageToProgram(joined);
      if (!program.empty()) first_argument = k + 1;
    }
  }
  if (program.empty()) return proc::FailBool(ERROR_FILE_NOT_FOUND);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder is checked here, in the caller, so that a bad one gives ERROR_DIRECTORY and not the
  // error of a failed start.
  if (current_directory != nullptr && current_directory[0] != 0) {
    std::string host;
    struct stat info {};
    if (winhost::files::ResolveDrivePath(current_directory, &host) != 0 || ::stat(host.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode)) {
      posix_spawn_file_actions_destroy(&actions);
      return proc::FailBool(ERROR_DIRECTORY);
    }
    // Changes the folder in the child only; the caller's working folder stays as it is.
    posix_spawn_file_actions_addchdir_np(&actions, host.c_str());
  }
  std::vector<std::string> args;
  args.push_back(program);
  for (std::size_t i = first_argument; i < words.size(); ++i)
    args.push_back(words[i]);
  // The pointers are collected after args is complete, because growing the vector could move the
  // strings they lead to. The environment below follows the same order.
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  // A caller that was itself started here has both variables already. They are left out (21 and 23
  // are the lengths of the prefixes), so the child sees just the values added below.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, "WINHOST_COMMAND_LINE=", 21) != 0 &&
        std::strncmp(*e, "WINHOST_EXIT_CODE_FILE=", 23) != 0)
      env_storage.emplace_back(*e);
  env_storage.push_back(std::string(proc::kCommandLineVariable) + "=" + (line.empty() ? image : line));
  const std::string exit_code_file = winhost::HostPath("process/exit." + std::to_string(::getpid()) + "." +
                                                       std::to_string(++proc::g_exit_code_serial));
  env_storage.push_back(std::string(proc::kExitCodeVariable) + "=" + exit_code_file);
  std::vector<char*> envp;
  for (std::string& e : env_storage)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error as the result, so errno is not consulted.
  if (rc != 0) return proc::FailBool(rc == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);

  auto object = std::make_shared<proc::ProcessObject>(pid, exit_code_file);
  // The thread holds its own reference, so the child is still waited for, and its exit file
  // removed, after the caller has closed both handles.
  std::thread([object] { object->Monitor(); }).detach();
  // Both handles refer to the same object: waiting on either waits for the process, and each has
  // to be closed.
  process_information->hProcess = winhost::InsertHandle(object);
  process_information->hThread = winhost::InsertHandle(object);
  process_information->dwProcessId = static_cast<DWORD>(pid);
  process_information->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  auto object = winhost::LookupHandleAs<proc::ProcessObject>(process);
  if (object == nullptr) return proc::FailBool(ERROR_INVALID_HANDLE);
  if (exit_code == nullptr) return proc::FailBool(ERROR_INVALID_PARAMETER);
  *exit_code = object->ExitCode();
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  auto object = winhost::LookupHandleAs<proc::ProcessObject>(process);
  if (object == nullptr) return proc::FailBool(ERROR_INVALID_HANDLE);
  // A process that has ended keeps its code; terminating it again is refused.
  if (object->ExitCode() != STILL_ACTIVE) return proc::FailBool(ERROR_ACCESS_DENIED);
  object->Terminate(exit_code);
  return TRUE;
}
