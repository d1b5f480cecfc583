// Every test process works on a host root of its own. When the environment names none, the process
// gets a fresh temporary folder as WINHOST_ROOT before any test runs, and removes it when it ends; so
// no test reads or writes the default host root under HOME, whatever ran on the machine before. A
// test that makes its own (TempHostRoot) sets it over this one and gives it back.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class ProcessHostRoot {
 public:
  ProcessHostRoot() {
    const char* set = std::getenv("WINHOST_ROOT");
    if (set != nullptr && *set != '\0') return;
    std::error_code ec;
    std::string pattern = std::filesystem::temp_directory_path(ec).string();
    if (ec) pattern = "/tmp";
    pattern += "/winhost-process-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    owner_ = getpid();
    setenv("WINHOST_ROOT", path_.c_str(), 1);
  }
  ~ProcessHostRoot() {
    if (path_.empty() || getpid() != owner_) return;  // a forked child leaves it to its parent
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ProcessHostRoot(const ProcessHostRoot&) = delete;
  ProcessHostRoot& operator=(const ProcessHostRoot&) = delete;

 private:
  std::string path_;
  pid_t owner_ = 0;
};

const ProcessHostRoot g_process_host_root;

}  // namespace
