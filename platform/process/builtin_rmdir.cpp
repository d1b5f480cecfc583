// rmdir (rd) [/S] [/Q] PATH...: removes folders of the host's drives. Without /S only an empty folder
// goes; /S removes the folder with everything in it, after a "PATH, Are you sure (Y/N)?" question on
// stdin unless /Q is given. Links inside are removed, never followed. A drive's root is refused. The
// exit code is 0, or the Win32 error of the last folder that could not be removed.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/files/windows_paths.h"
#include "platform/process/cmd_builtins.h"

namespace {

const char* ErrorLine(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND:
      return "The system cannot find the path specified.";
    case ERROR_DIR_NOT_EMPTY:
      return "The directory is not empty.";
    case ERROR_DIRECTORY:
      return "The directory name is invalid.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    default:
      return "The filename, directory name, or volume label syntax is incorrect.";
  }
}

DWORD RemoveFolder(const std::string& word, bool tree, bool quiet) {
  std::string host;
  std::u16string full;
  if (const DWORD rc = winhost::files::ResolveDrivePath(winhost::Utf8ToWide(word), &host, &full); rc != 0)
    return rc;
  if (full.size() <= 3) return ERROR_ACCESS_DENIED;  // "C:\"
  struct stat info {};
  if (::lstat(host.c_str(), &info) != 0) return ERROR_FILE_NOT_FOUND;
  if (!S_ISDIR(info.st_mode)) return ERROR_DIRECTORY;
  std::error_code error;
  if (!tree) {
    if (!std::filesystem::is_empty(host, error)) return ERROR_DIR_NOT_EMPTY;
    return std::filesystem::remove(host, error) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  }
  if (!quiet) {
    std::printf("%s, Are you sure (Y/N)? ", word.c_str());
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y")) return ERROR_SUCCESS;
  }
  std::filesystem::remove_all(host, error);
  return error ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

int RunRmdir(int argc, char** argv) {
  bool tree = false;
  bool quiet = false;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "/s" || word == "/S") {
      tree = true;
    } else if (word == "/q" || word == "/Q") {
      quiet = true;
    } else if (!word.empty() && word[0] == '/') {
      std::fprintf(stderr, "Invalid switch - \"%s\".\n", word.c_str() + 1);
      return static_cast<int>(ERROR_INVALID_PARAMETER);
    } else {
      folders.push_back(word);
    }
  }
  if (folders.empty()) {
    std::fprintf(stderr, "The syntax of the command is incorrect.\n");
    return static_cast<int>(ERROR_INVALID_PARAMETER);
  }
  DWORD result = ERROR_SUCCESS;
  for (const std::string& folder : folders) {
    if (const DWORD rc = RemoveFolder(folder, tree, quiet); rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "%s\n", ErrorLine(rc));
      result = rc;
    }
  }
  return static_cast<int>(result);
}

}  // namespace

CMD_BUILTIN(rmdir, RunRmdir);
CMD_BUILTIN(rd, RunRmdir);
