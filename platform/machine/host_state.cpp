/*
 * Turns a named JSON file under the host root into a shared parsed value, and replaces such a file
 * as a whole when it is edited. Readers share one cache in the process, behind one mutex: a call
 * stats the file and parses it again only when its root, size, inode or modification time differs.
 * The writer goes round that cache: under a lock file it parses the current contents, lets the
 * caller edit them, and renames a finished temporary over the original.
 */
#include "platform/machine/host_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/base/host.h"
#include "platform/base/program_start.h"

namespace winhost {

namespace {

struct Cached {
  std::string root;
  struct timespec modified {};
  // No file has size -1, so a fresh entry matches no stat result and the first read parses.
  off_t size = -1;
  ino_t inode = 0;
  std::shared_ptr<const nlohmann::json> value;  // null when absent or malformed
};

std::mutex g_cache_mutex;
// Never freed, so a thread still reading while the process exits finds it alive.
std::map<std::string, Cached>& Cache() {
  static auto* cache = new std::map<std::string, Cached>();
  return *cache;
}

nlohmann::json Parse(const std::string& path, bool report) {
  std::ifstream in(path);
  if (!in) return nullptr;
  std::stringstream text;
  text << in.rdbuf();
  try {
    return nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::parse_error& e) {
    if (report)
      std::fprintf(stderr, "%s: %s is ignored: %s\n", winhost::ProgramName(), path.c_str(), e.what());
    return nullptr;
  }
}

class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    // A signal can interrupt the wait; only then is it tried again.
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace

std::shared_ptr<const nlohmann::json> ReadHostStateShared(const std::string& name) {
  const std::string root = HostRoot();
  const std::string path = root + "/" + name;
  struct stat info {};
  std::lock_guard lock(g_cache_mutex);
  Cached& cached = Cache()[name];
  if (::stat(path.c_str(), &info) != 0) {
    cached = Cached{};
    return nullptr;
  }
  if (cached.root == root && cached.size == info.st_size && cached.inode == info.st_ino &&
      cached.modified.tv_sec == info.st_mtim.tv_sec && cached.modified.tv_nsec == info.st_mtim.tv_nsec)
    return cached.value;
  cached.root = root;
  cached.size = info.st_size;
  cached.inode = info.st_ino;
  cached.modified = info.st_mtim;
  nlohmann::json parsed = Parse(path, true);
  // Null is remembered too, so a malformed file is reported once per change, not at each read.
  cached.value = parsed.is_null() ? nullptr : std::make_shared<const nlohmann::json>(std::move(parsed));
  return cached.value;
}

nlohmann::json ReadHostState(const std::string& name) {
  const std::shared_ptr<const nlohmann::json> value = ReadHostStateShared(name);
  return value ? *value : nlohmann::json();
}

bool UpdateHostState(const std::string& name, const std::function<void(nlohmann::json&)>& change) {
  const std::string path = HostPath(name);
  // The lock needs a file of its own: the rename replaces the state file's inode, and a lock on
  // the old one would not hold back the next writer.
  FileLock lock(path + ".lock");
  nlohmann::json state = Parse(path, true);
  change(state);
  const std::string temporary = path + ".new." + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << state.dump(1) << '\n';
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

}  // namespace winhost
