// path: the path functions and system folders.
#include <string>
#include <vector>

#include "libqvsrv/console/console.h"
#include "libqvsrv/util/file_data.h"
#include "libqvsrv/util/path.h"
#include "libqvsrv/util/system_folders.h"
#include "tests/support/qvsrv_host/command_registry.h"

namespace {

using qvsrv::Path;
using qvsrv::CommandLine::Parser;
using qvsrv::CommandLine::PrimaryCommand;

// Maps an operation name to one path function or folder lookup of the library and prints what it
// returns. Execute takes the operation from the first parameter, deals with the lookups that need
// no path, and then requires a second parameter for the rest. Show and Answer do the printing and
// supply the exit code; split prints its two results itself.
class PathCommand : public PrimaryCommand {
 public:
  PathCommand()
      : PrimaryCommand(
            u"path", u"Runs a path function, or shows a folder of the program or the system.",
            u"Usage: qvsrv_host path OPERATION [PATH [PART...]]\n"
            u"  OPERATION: combine, split, directory, name, stem, extension, change-extension,\n"
            u"  has-extension, rooted, absolute, full, normalize, exists, file, folder (with a path);\n"
            u"  application, current, system-root, system32, temp-file (without)\n") {}

  int Execute(Parser& parser) override {
    const std::vector<std::u16string>& p = parser.Parameters();
    if (p.empty()) return qvsrv_host::Fail(u"an operation expected");
    const std::u16string& operation = p[0];
    // Returns a pointer into the parser's own strings, or null for a parameter that was not given.
    // For `combine a b`, arg(1) and arg(2) are set and arg(3) to arg(6) are null.
    const auto arg = [&](std::size_t i) { return i < p.size() ? p[i].c_str() : nullptr; };
    const WCHAR* path = arg(1);
    // These five lookups stand before the null check because they take no path; further parameters
    // are ignored.
    if (operation == u"application") return Show(qvsrv::System::GetApplicationPath());
    if (operation == u"current") return Show(qvsrv::System::GetCurrentDir());
    if (operation == u"system-root") return Show(qvsrv::System::GetSystemRoot());
    if (operation == u"system32") return Show(qvsrv::System::GetSystem32());
    if (operation == u"temp-file") return Show(qvsrv::GenerateTempFileName());
    // From here on path is not null. An unknown operation given without a path also ends here, not
    // at the last line.
    if (path == nullptr) return qvsrv_host::Fail(u"a path expected");
    if (operation == u"combine") {
      // The list includes the operation itself, so seven entries are six parts. The call below
      // passes six, and a seventh part would be dropped unnoticed without this check.
      if (p.size() > 7) return qvsrv_host::Fail(u"at most six parts");
      return Show(Path::Combine(arg(1), arg(2), arg(3), arg(4), arg(5), arg(6)));
    }
    if (operation == u"split") {
      std::u16string folder;
      std::u16string name;
      Path::SplitPath(path, &folder, &name);
      qvsrv::Console::StdOut.Print(u"%s\n%s\n", folder.c_str(), name.c_str());
      return 0;
    }
    if (operation == u"directory") return Show(Path::GetDirectoryName(path));
    if (operation == u"name") return Show(Path::GetFileName(path));
    if (operation == u"stem") return Show(Path::GetFileNameWithoutExtension(path));
    if (operation == u"extension") return Show(Path::GetExtension(path));
    // Without a third parameter the extension is null, which is distinct from an empty one given
    // on the command line.
    if (operation == u"change-extension") return Show(Path::ChangeExtension(path, arg(2)));
    if (operation == u"has-extension") return Answer(Path::HasExtension(path));
    if (operation == u"rooted") return Answer(Path::IsRooted(path));
    if (operation == u"absolute") return Answer(Path::IsAbsolute(path));
    if (operation == u"full") return Show(Path::GetFullPath(path));
    if (operation == u"normalize") return Show(Path::Normalize(path));
    if (operation == u"exists") return Answer(Path::Exists(path));
    if (operation == u"file") return Answer(Path::IsFile(path));
    if (operation == u"folder") return Answer(Path::IsDirectory(path));
    return qvsrv_host::Fail(u"unknown operation " + operation);
  }

 private:
  static int Show(const std::u16string& text) {
    qvsrv::Console::StdOut.Print(u"%s\n", text.c_str());
    return 0;
  }
  // A "no" also exits with 0, so a calling script has to read the text to learn the answer.
  static int Answer(bool yes) { return Show(yes ? u"yes" : u"no"); }
};

PathCommand path_command;

}  // namespace

QVSRV_HOST_COMMAND(path_command);
