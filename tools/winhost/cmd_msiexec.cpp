// winhost msiexec: plays the Windows Installer for an installation package described in JSON (the
// package itself lies outside the system; installer/package.json is the product's).
//
//   winhost msiexec /i PACKAGE [/qn] [NAME=VALUE ...]   installs: the package's install sequence
//   winhost msiexec /x PACKAGE [/qn] [NAME=VALUE ...]   removes: its uninstall sequence
//
// The session starts with the package's properties, then "UILevel" (2 with /qn, a silent installation,
// else 5, the full interface), then the NAME=VALUE operands, which override both. Each action of the
// sequence is one of
//   - a custom action: an export of the package's custom-action library, loaded by its Windows name
//     through the platform loader and called with the session's handle;
//   - the files: copied from the package's folder into the install folder (removal deletes them and the
//     install folder when it is left empty);
//   - a program: run from the install folder, and waited for.
// One line a action on stdout, "ACTION: CODE", with "(tolerated)" when the package lets that code pass
// and the properties the action set or changed ("MPCDRIVER=NO"). The actions have no console: what they
// print goes to $WINHOST_ROOT/msi/actions.log. A code neither 0 nor tolerated ends the
// sequence: exit code 1603. A package that can't be read ends with 1619, one that is malformed with
// 1620, naming the member.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/host.h"
#include "platform/base/text.h"
#include "platform/files/file_api.h"
#include "platform/loader/loader.h"
#include "platform/msi/msi.h"
#include "platform/process/create_process.h"
#include "platform/sync/sync.h"
#include "tools/winhost/command.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kInstallFailure = 1603;
constexpr int kPackageOpenFailed = 1619;
constexpr int kPackageInvalid = 1620;

constexpr char kUsage[] =
    "usage: winhost msiexec /i|/x PACKAGE [/qn] [NAME=VALUE ...]\n"
    "\n"
    "Plays the Windows Installer for PACKAGE (a package description in JSON, e.g. installer/package.json):\n"
    "/i runs its install sequence, /x its uninstall sequence. /qn is a silent run (UILevel 2, else 5);\n"
    "NAME=VALUE sets a property of the session. One line a action: its name, its result and the\n"
    "properties it set. Exit code 0, or 1603 when an action failed (1619: the package can't be read,\n"
    "1620: it is malformed); a shell sees the code's low byte (1603: 67).\n";

enum class ActionKind { kCustom, kFiles, kProgram };

struct Action {
  std::string name;
  ActionKind kind = ActionKind::kCustom;
  std::string entry;    // custom: the export
  std::string program;  // program: file name in the install folder
  std::set<long long> tolerated;
};

struct PackageFile {
  std::string source;  // Linux path
  std::string name;    // file name in the install folder
};

struct Package {
  std::map<std::string, std::string> properties;
  std::string install_folder;  // drive path, ending in "\"
  std::string library;
  std::vector<PackageFile> files;
  std::vector<Action> install;
  std::vector<Action> uninstall;
};

class PackageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void CheckMembers(const json& object, const std::string& where, const std::set<std::string>& allowed) {
  if (!object.is_object()) throw PackageError(where + ": must be an object");
  for (const auto& [member, value] : object.items())
    if (allowed.count(member) == 0) throw PackageError(where + ": unknown member \"" + member + "\"");
}

std::string Text(const json& object, const std::string& member, const std::string& where) {
  const auto found = object.find(member);
  if (found == object.end() || !found->is_string() || found->get<std::string>().empty())
    throw PackageError(where + "." + member + ": must be a text");
  return found->get<std::string>();
}

// A plain file name: no folder, no wildcard, nothing Windows refuses in a name.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:*?\"<>|") == std::string::npos;
}

std::vector<Action> ReadSequence(const json& root, const std::string& member) {
  const auto found = root.find(member);
  if (found == root.end() || !found->is_array()) throw PackageError(member + ": must be an array of actions");
  std::vector<Action> actions;
  for (std::size_t i = 0; i < found->size(); ++i) {
    const json& entry = (*found)[i];
    const std::string where = member + "[" + std::to_string(i) + "]";
    CheckMembers(entry, where, {"action", "type", "entry", "program", "tolerate"});
    Action action;
    action.name = Text(entry, "action", where);
    const std::string type = Text(entry, "type", where);
    if (type == "custom") {
      action.kind = ActionKind::kCustom;
      action.entry = entry.contains("entry") ? Text(entry, "entry", where) : action.name;
    } else if (type == "files") {
      action.kind = ActionKind::kFiles;
    } else if (type == "program") {
      action.kind = ActionKind::kProgram;
      action.program = Text(entry, "program", where);
      if (!IsPlainFileName(action.program)) throw PackageError(where + ".program: must be a file name");
    } else {
      throw PackageError(where + ".type: must be \"custom\", \"files\" or \"program\"");
    }
    if (entry.contains("tolerate")) {
      const json& codes = entry["tolerate"];
      if (!codes.is_array()) throw PackageError(where + ".tolerate: must be an array of codes");
      for (const json& code : codes) {
        if (!code.is_number_integer() || code.get<long long>() <= 0 || code.get<long long>() > 0xFFFFFFFFll)
          throw PackageError(where + ".tolerate: must hold Win32 codes above 0");
        action.tolerated.insert(code.get<long long>());
      }
    }
    actions.push_back(std::move(action));
  }
  return actions;
}

Package ReadPackage(const json& root, const fs::path& folder) {
  CheckMembers(
      root, "package",
      {"product", "properties", "install_folder", "custom_action_library", "files", "install", "uninstall"});
  Package package;
  if (root.contains("product") && !root["product"].is_string())
    throw PackageError("package.product: must be a text");
  if (root.contains("properties")) {
    const json& properties = root["properties"];
    if (!properties.is_object()) throw PackageError("properties: must be an object of texts");
    for (const auto& [name, value] : properties.items()) {
      if (name.empty() || !value.is_string()) throw PackageError("properties." + name + ": must be a text");
      package.properties[name] = value.get<std::string>();
    }
  }
  package.install_folder = Text(root, "install_folder", "package");
  const std::string& f = package.install_folder;
  if (f.size() < 4 || f[1] != ':' || f[2] != '\\' || f.back() != '\\')
    throw PackageError("package.install_folder: must be a drive path ending in \\ (C:\\...\\)");
  package.library = Text(root, "custom_action_library", "package");
  if (root.contains("files")) {
    const json& files = root["files"];
    if (!files.is_array()) throw PackageError("files: must be an array");
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string where = "files[" + std::to_string(i) + "]";
      CheckMembers(files[i], where, {"source", "name"});
      const fs::path source = fs::path(Text(files[i], "source", where)).lexically_normal();
      if (source.is_absolute() || source.empty() || *source.begin() == "..")
        throw PackageError(where + ".source: must be a path inside the package's folder");
      PackageFile file{(folder / source).string(), Text(files[i], "name", where)};
      if (!IsPlainFileName(file.name)) throw PackageError(where + ".name: must be a file name");
      package.files.push_back(std::move(file));
    }
  }
  package.install = ReadSequence(root, "install");
  package.uninstall = ReadSequence(root, "uninstall");
  return package;
}

std::string Wide(const std::u16string& text) {
  return winhost::WideToUtf8(text);
}

// Makes the folder and those above it.
DWORD MakeFolders(const std::u16string& folder) {
  for (std::size_t cut = folder.find(u'\\', 3);; cut = folder.find(u'\\', cut + 1)) {
    const std::u16string part = folder.substr(0, cut);
    if (!part.empty() && part.size() > 3) {
      const DWORD attributes = GetFileAttributesW(part.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
          return GetLastError();
      } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ERROR_DIRECTORY;
      }
    }
    if (cut == std::u16string::npos || cut + 1 >= folder.size()) return 0;
  }
}

class Player {
 public:
  Player(const Package& package, MSIHANDLE session) : package_(package), session_(session) {}
  ~Player() {
    if (library_ != nullptr) FreeLibrary(library_);
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // 0, or 1603 after the first action that failed.
  int Run(const std::vector<Action>& sequence, bool removal) {
    for (const Action& action : sequence) {
      const auto before = winhost::msi::Properties(session_);
      std::string note;
      const long long code = Perform(action, removal, &note);
      const bool tolerated = action.tolerated.count(code) != 0;
      std::string line = action.name + ": " + std::to_string(code);
      if (tolerated) line += " (tolerated)";
      if (!note.empty()) line += " " + note;
      const auto after = winhost::msi::Properties(session_);
      for (const auto& [name, value] : after) {
        const auto old = before.find(name);
        if (old == before.end() || old->second != value) line += " " + Wide(name) + "=" + Wide(value);
      }
      for (const auto& [name, value] : before)
        if (after.count(name) == 0) line += " " + Wide(name) + "=";
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      if (code != 0 && !tolerated) {
        std::fprintf(stderr, "winhost msiexec: %s failed (%lld): the %s ends with %d\n", action.name.c_str(),
                     code, removal ? "removal" : "installation", kInstallFailure);
        return kInstallFailure;
      }
    }
    return 0;
  }

 private:
  // Actions run without a console, as the installer's own processes do: what they and the commands they
  // start print goes to $WINHOST_ROOT/msi/actions.log, so that the installer's output stays one line a
  // action.
  long long Perform(const Action& action, bool removal, std::string* note) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int log =
        ::open(winhost::HostPath("msi/actions.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // The saved descriptors must not reach the programs the actions start (a service would keep the
    // installer's output open for its whole life).
    const int saved_out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int saved_err = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    const long long code = PerformWithoutConsole(action, removal, note);
    std::fflush(stdout);
    std::fflush(stderr);
    if (saved_out >= 0) ::dup2(saved_out, 1);
    if (saved_err >= 0) ::dup2(saved_err, 2);
    for (const int fd : {log, saved_out, saved_err})
      if (fd >= 0) ::close(fd);
    return code;
  }

  long long PerformWithoutConsole(const Action& action, bool removal, std::string* note) {
    switch (action.kind) {
      case ActionKind::kCustom:
        return CallCustomAction(action, note);
      case ActionKind::kFiles:
        return removal ? RemoveFiles(note) : InstallFiles(note);
      case ActionKind::kProgram:
        return RunProgram(action, note);
    }
    return kInstallFailure;
  }

  long long CallCustomAction(const Action& action, std::string* note) {
    if (library_ == nullptr) {
      library_ = LoadLibraryW(winhost::Utf8ToWide(package_.library).c_str());
      if (library_ == nullptr) {
        *note =
            "(" + package_.library + " could not be loaded: error " + std::to_string(GetLastError()) + ")";
        return kInstallFailure;
      }
    }
    const auto entry = reinterpret_cast<MSICUSTOMACTION>(GetProcAddress(library_, action.entry.c_str()));
    if (entry == nullptr) {
      *note = "(" + package_.library + " has no export " + action.entry + ")";
      return kInstallFailure;
    }
    return entry(session_);
  }

  long long InstallFiles(std::string* note) {
    const std::u16string folder = winhost::Utf8ToWide(package_.install_folder);
    if (const DWORD error = MakeFolders(folder); error != 0) {
      *note = "(the folder " + package_.install_folder + " could not be made: error " +
              std::to_string(error) + ")";
      return kInstallFailure;
    }
    for (const PackageFile& file : package_.files) {
      std::ifstream in(file.source, std::ios::binary);
      std::stringstream data;
      data << in.rdbuf();
      if (!in) {
        *note = "(" + file.source + " can't be read: " + std::strerror(errno) + ")";
        return kInstallFailure;
      }
      const std::u16string target = folder + winhost::Utf8ToWide(file.name);
      HANDLE handle = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) {
        *note = "(" + Wide(target) + " can't be written: error " + std::to_string(GetLastError()) + ")";
        return kInstallFailure;
      }
      const std::string bytes = data.str();
      DWORD written = 0;
      const bool ok = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                      written == bytes.size();
      CloseHandle(handle);
      if (!ok) {
        *note = "(" + Wide(target) + " can't be written: error " + std::to_string(GetLastError()) + ")";
        return kInstallFailure;
      }
    }
    *note = "(" + std::to_string(package_.files.size()) + " files to " + package_.install_folder + ")";
    return 0;
  }

  // Deletes the package's files (a missing one is no error) and the install folder with the folders
  // above it, as far as they are left empty.
  long long RemoveFiles(std::string* note) {
    const std::u16string folder = winhost::Utf8ToWide(package_.install_folder);
    std::size_t removed = 0;
    for (const PackageFile& file : package_.files) {
      const std::u16string target = folder + winhost::Utf8ToWide(file.name);
      if (DeleteFileW(target.c_str())) {
        ++removed;
      } else if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
        *note = "(" + Wide(target) + " can't be deleted: error " + std::to_string(GetLastError()) + ")";
        return kInstallFailure;
      }
    }
    std::u16string part = folder.substr(0, folder.size() - 1);
    while (part.size() > 3 && RemoveDirectoryW(part.c_str()))
      part = part.substr(0, part.find_last_of(u'\\'));
    *note = "(" + std::to_string(removed) + " files from " + package_.install_folder + ")";
    return 0;
  }

  long long RunProgram(const Action& action, std::string* note) {
    std::u16string line = u"\"" + winhost::Utf8ToWide(package_.install_folder + action.program) + u"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
      *note = "(" + action.program + " could not be started: error " + std::to_string(GetLastError()) + ")";
      return kInstallFailure;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
  }

  const Package& package_;
  const MSIHANDLE session_;
  HMODULE library_ = nullptr;
};

int Usage(const std::string& problem) {
  std::fprintf(stderr, "winhost msiexec: %s\nusage: winhost msiexec /i|/x PACKAGE [/qn] [NAME=VALUE ...]\n",
               problem.c_str());
  return winhost::tool::kUsageError;
}

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// The full Win32 code for a parent that started this process through CreateProcessW (a Linux exit status
// keeps only its low byte: 1603 reaches a shell as 67).
int Finish(int code) {
  if (const char* path = std::getenv("WINHOST_EXIT_CODE_FILE")) std::ofstream(path) << code << '\n';
  return code;
}

int RunMsiexecCommand(int argc, char** argv);

int RunMsiexec(int argc, char** argv) {
  return Finish(RunMsiexecCommand(argc, argv));
}

int RunMsiexecCommand(int argc, char** argv) {
  if (winhost::tool::AsksForUsage(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string mode;
  std::string package_path;
  bool quiet = false;
  std::vector<std::pair<std::string, std::string>> assignments;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const std::string lower = Lower(word);
    if (lower == "/i" || lower == "/x") {
      if (!mode.empty()) return Usage("only one of /i and /x");
      mode = lower;
      if (i + 1 >= argc) return Usage(word + " needs a package");
      package_path = argv[++i];
    } else if (lower == "/qn") {
      quiet = true;
    } else if (const std::size_t equals = word.find('=');
               equals != std::string::npos && equals > 0 && word[0] != '/') {
      assignments.emplace_back(word.substr(0, equals), word.substr(equals + 1));
    } else {
      return Usage("unknown argument '" + word + "'");
    }
  }
  if (mode.empty()) return Usage("/i or /x is needed");

  std::ifstream in(package_path);
  if (!in) {
    std::fprintf(stderr, "winhost msiexec: the package %s can't be opened (%s)\n", package_path.c_str(),
                 std::strerror(errno));
    return kPackageOpenFailed;
  }
  Package package;
  try {
    const json root = json::parse(in);
    package = ReadPackage(root, fs::absolute(fs::path(package_path)).parent_path());
  } catch (const json::exception& error) {
    std::fprintf(stderr, "winhost msiexec: the package %s is no JSON document (%s)\n", package_path.c_str(),
                 error.what());
    return kPackageInvalid;
  } catch (const PackageError& error) {
    std::fprintf(stderr, "winhost msiexec: the package %s is malformed: %s\n", package_path.c_str(),
                 error.what());
    return kPackageInvalid;
  }

  const MSIHANDLE session = winhost::msi::OpenSession();
  const auto set = [&](const std::string& name, const std::string& value) {
    MsiSetPropertyW(session, winhost::Utf8ToWide(name).c_str(), winhost::Utf8ToWide(value).c_str());
  };
  for (const auto& [name, value] : package.properties)
    set(name, value);
  set("UILevel", quiet ? "2" : "5");
  for (const auto& [name, value] : assignments)
    set(name, value);
  int code = 0;
  {
    Player player(package, session);
    code = mode == "/i" ? player.Run(package.install, false) : player.Run(package.uninstall, true);
  }
  MsiCloseHandle(session);
  return code;
}

}  // namespace

WINHOST_COMMAND(msiexec, "Installs (/i) or removes (/x) an installation package, running its actions",
                RunMsiexec);
