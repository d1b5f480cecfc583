#include "platform/machine/machine.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string_view>

#include "platform/base/program_start.h"
#include "tornel_config.h"

namespace winhost {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMainFile = "machine.json";

// Section names become file names: letters, digits, '_', '-' and inner dots only.
void CheckSectionName(const std::string& name) {
  bool valid = !name.empty() && name.front() != '.';
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-' || c == '.';
    valid = valid && ok;
  }
  if (!valid || name.find("..") != std::string::npos) {
    throw MachineError("invalid machine description section name '" + name + "'");
  }
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest names line and column.
std::string StripJsonErrorId(const std::string& what) {
  if (!what.empty() && what.front() == '[') {
    if (std::size_t end = what.find("] "); end != std::string::npos) return what.substr(end + 2);
  }
  return what;
}

nlohmann::json ParseFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw MachineError("machine description " + path.string() + ": cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) throw MachineError("machine description " + path.string() + ": read error");
  try {
    return nlohmann::json::parse(text.str(), /*cb=*/nullptr, /*allow_exceptions=*/true,
                                 /*ignore_comments=*/true);
  } catch (const nlohmann::json::parse_error& error) {
    throw MachineError("machine description " + path.string() + ": " + StripJsonErrorId(error.what()));
  }
}

void CheckDirectory(const fs::path& directory) {
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) {
    throw MachineError("machine description " + directory.string() +
                       ": no such directory (set WINHOST_MACHINE to a machine description)");
  }
}

nlohmann::json LoadMain(const fs::path& directory) {
  CheckDirectory(directory);
  fs::path main = directory / kMainFile;
  std::error_code ec;
  if (!fs::is_regular_file(main, ec))
    throw MachineError("machine description " + main.string() + ": missing");
  nlohmann::json root = ParseFile(main);
  if (!root.is_object()) {
    throw MachineError("machine description " + main.string() + ": the top level must be a JSON object");
  }
  return root;
}

// The section `name` from <name>.json beside machine.json, or null when there is no such file.
nlohmann::json LoadSectionFile(const fs::path& directory, const std::string& name) {
  fs::path file = directory / (name + ".json");
  std::error_code ec;
  if (!fs::exists(file, ec)) return nullptr;
  return ParseFile(file);
}

// One loaded description. machine.json is read when the description is first used; section files
// when their section is first asked for. Nothing is modified afterwards, so references stay valid.
struct Description {
  nlohmann::json root;
  std::map<std::string, std::unique_ptr<const nlohmann::json>> files;
};

struct Cache {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Description>> descriptions;  // by directory
};

// Never destroyed: the sections handed out must outlive static destructors and detached threads.
Cache& TheCache() {
  alignas(Cache) static unsigned char storage[sizeof(Cache)];
  static Cache* cache = ::new (storage) Cache();
  return *cache;
}

const nlohmann::json& CachedSection(const std::string& directory, const std::string& name) {
  static const nlohmann::json kNone;
  CheckSectionName(name);
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  std::unique_ptr<Description>& description = cache.descriptions[directory];
  if (!description) {
    auto loaded = std::make_unique<Description>();
    loaded->root = LoadMain(directory);
    description = std::move(loaded);
  }
  if (auto member = description->root.find(name); member != description->root.end()) return *member;
  std::unique_ptr<const nlohmann::json>& file = description->files[name];
  if (!file) file = std::make_unique<const nlohmann::json>(LoadSectionFile(directory, name));
  return file->is_null() ? kNone : *file;
}

}  // namespace

std::string MachineDir() {
  const char* env = std::getenv("WINHOST_MACHINE");
  fs::path directory = (env != nullptr && *env != '\0') ? fs::path(env) : fs::path(WINHOST_DEFAULT_MACHINE);
  std::error_code ec;
  fs::path absolute = fs::absolute(directory, ec);
  if (!ec) directory = absolute;
  std::string text = directory.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

void FatalMachineError(const std::string& message) {
  std::fprintf(stderr, "%s: fatal configuration error: %s\n", winhost::ProgramName(), message.c_str());
  std::fflush(stderr);
  std::_Exit(kMachineErrorExitCode);
}

void CheckSectionOnce(const nlohmann::json& section, const std::string& file,
                      std::string (*validate)(const nlohmann::json&)) {
  // One flag per section (sections live as long as the process). The lock only finds the flag: a
  // validator may look at another section (a drive path lays the description's files), and a thread
  // that uses a section waits until its own check is done.
  static std::mutex mutex;
  static auto* checked = new std::map<const nlohmann::json*, std::unique_ptr<std::once_flag>>();
  std::once_flag* once = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto& flag = (*checked)[&section];
    if (!flag) flag = std::make_unique<std::once_flag>();
    once = flag.get();
  }
  std::call_once(*once, [&] {
    if (std::string error = validate(section); !error.empty())
      FatalMachineError(MachineDir() + "/" + file + ": " + error);
  });
}

const nlohmann::json& MachineSection(const std::string& name) {
  try {
    return CachedSection(MachineDir(), name);
  } catch (const MachineError& error) {
    FatalMachineError(error.what());
  }
}

std::string MachineFile(const std::string& relative) {
  fs::path path = fs::path(relative).lexically_normal();
  if (relative.empty() || path.is_absolute() || path.has_root_name() || path.has_root_directory()) return {};
  if (!path.empty() && *path.begin() == "..") return {};
  return (fs::path(MachineDir()) / path).string();
}

nlohmann::json LoadMachineSection(const std::string& directory, const std::string& name) {
  CheckSectionName(name);
  fs::path dir(directory);
  nlohmann::json root = LoadMain(dir);
  if (auto member = root.find(name); member != root.end()) return *member;
  return LoadSectionFile(dir, name);
}

}  // namespace winhost
