// mkdir FOLDER...: makes each folder with the folders above it (as cmd.exe's command extensions do).
// A folder that exists already is no error; a file of that name, or a path that is no drive path,
// ends with exit code 1 and cmd.exe's message.
#include <cstdio>
#include <string>

#include "platform/base/text.h"
#include "platform/files/file_api.h"
#include "platform/files/windows_paths.h"
#include "platform/process/cmd_builtins.h"

namespace {

bool IsFolder(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// 0, or the Win32 error of the first folder that could not be made.
DWORD MakeFolders(const std::u16string& full) {
  // "C:\a\b": the drive's root exists; each folder below it is made in turn.
  std::size_t next = full.find(u'\\', 3);
  for (;;) {
    const std::u16string part = full.substr(0, next);
    if (!IsFolder(part) && !CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return GetLastError();
    if (next == std::u16string::npos) return 0;
    next = full.find(u'\\', next + 1);
  }
}

int RunMkdir(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "The syntax of the command is incorrect.\n");
    return 1;
  }
  int code = 0;
  for (int i = 1; i < argc; ++i) {
    std::u16string full = winhost::files::FullPath(winhost::Utf8ToWide(argv[i]));
    while (full.size() > 3 && full.back() == u'\\')
      full.pop_back();
    std::string host;
    if (full.size() < 3 || full[1] != u':' || winhost::files::ResolveDrivePath(full, &host) != 0) {
      std::fprintf(stderr, "The filename, directory name, or volume label syntax is incorrect.\n");
      code = 1;
      continue;
    }
    if (IsFolder(full)) continue;
    if (GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES) {
      std::fprintf(stderr, "A subdirectory or file %s already exists.\n", argv[i]);
      code = 1;
      continue;
    }
    if (MakeFolders(full) != 0) {
      std::fprintf(stderr, "The system cannot find the path specified.\n");
      code = 1;
    }
  }
  return code;
}

}  // namespace

CMD_BUILTIN(mkdir, RunMkdir);
