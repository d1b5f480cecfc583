#include "platform/loader/loader.h"
#include "platform/loader/dll_entry.h"
#include "platform/loader/shared_section.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/program_start.h"
#include "platform/base/text.h"
#include "platform/files/windows_paths.h"
#include "platform/machine/host_state.h"
#include "tornel_config.h"

namespace winhost {
namespace {

namespace fs = std::filesystem;

// Libraries that Windows itself provides and that the platform library stands for.
constexpr std::string_view kSystemLibraries[] = {"ntdll", "kernel32", "kernelbase", "cfgmgr32", "setupapi",
                                                 "user32"};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "C:\Dir\Pelham.DLL" -> "pelham"; "libfoo.so" -> "foo"; "name." -> "name".
std::string StemOf(std::string_view windows_name) {
  std::size_t slash = windows_name.find_last_of("\\/");
  std::string base = Lower(slash == std::string_view::npos ? windows_name : windows_name.substr(slash + 1));
  if (EndsWith(base, ".dll")) {
    base.resize(base.size() - 4);
  } else if (EndsWith(base, ".so")) {
    base.resize(base.size() - 3);
    if (base.rfind("lib", 0) == 0) base.erase(0, 3);
  } else if (EndsWith(base, ".")) {
    base.pop_back();
  }
  return base;
}

std::string PlatformLibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ResolveLibrary), &info) != 0 && info.dli_fname != nullptr) {
    return info.dli_fname;
  }
  return {};
}

std::vector<std::string> SearchFolders() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("WINHOST_LIBRARY_PATH"); path != nullptr) {
    std::string_view rest(path);
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      std::string_view folder = rest.substr(0, colon);
      if (!folder.empty()) folders.emplace_back(folder);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  folders.emplace_back(TORNEL_LIB_DIR);
  return folders;
}

// lib<stem>.so or <stem>.so in `folder`, compared without case; the lib form first.
std::string FindInFolder(const std::string& folder, const std::string& stem) {
  const std::string preferred = "lib" + stem + ".so";
  const std::string plain = stem + ".so";
  std::string found_plain;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = Lower(it->path().filename().string());
    if (name != preferred && name != plain) continue;
    std::error_code status_ec;
    if (!it->is_regular_file(status_ec)) continue;
    if (name == preferred) return it->path().string();
    found_plain = it->path().string();
  }
  return found_plain;
}

// The attach of a library that is being loaded the first time: a second load of it waits for the
// attach and takes its result, as the Windows loader lets no one use a library before its entry ran.
struct Start {
  std::thread::id thread;  // the thread that runs the attach (its own nested loads do not wait)
  bool done = false;
  bool attached = false;
};

// Every module handle that the loader has handed out.
struct Module {
  std::string path;
  unsigned loads = 0;               // LoadLibrary calls not yet freed
  bool resident = false;            // in the process without LoadLibrary (the program, linked libraries)
  std::shared_ptr<Start> starting;  // while its attach runs
};

struct ModuleTable {
  std::mutex mutex;
  std::condition_variable started;  // an attach ended
  std::map<void*, Module> modules;
};

ModuleTable& Table() {
  alignas(ModuleTable) static unsigned char storage[sizeof(ModuleTable)];
  static ModuleTable* table = ::new (storage) ModuleTable();  // never destroyed: modules outlive statics
  return *table;
}

HMODULE ToModule(void* handle) {
  return static_cast<HMODULE>(handle);
}
void* ToHandle(HMODULE module) {
  return static_cast<void*>(module);
}

void* ProgramHandle() {
  static void* program = dlopen(nullptr, RTLD_NOW);
  return program;
}

std::string LinkMapPath(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
    return map->l_name;
  return {};
}

std::string ProgramPath() {
  std::vector<char> buffer(4096);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Registers a handle that needs no FreeLibrary.
HMODULE RegisterResident(void* handle, const std::string& path) {
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto [it, inserted] = table.modules.try_emplace(handle);
  if (inserted) {
    it->second.path = path;
    it->second.resident = true;
  }
  return ToModule(handle);
}

// Libraries the host's administrator took away (`winhost net vendor LIB absent`): the host state file
// "absent_libraries.json", a list of library stems, holds for every process of the host.
bool RemovedFromHost(const std::string& name) {
  const auto absent = ReadHostStateShared("absent_libraries.json");
  if (!absent || !absent->is_array()) return false;
  const std::string stem = StemOf(name);
  for (const auto& entry : *absent)
    if (entry.is_string() && Lower(entry.get<std::string>()) == stem) return true;
  return false;
}

HMODULE Load(const std::string& name, HANDLE file, DWORD flags) {
  if (name.empty() || file != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (RemovedFromHost(name)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string path = ResolveLibrary(
      name, (flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0 &&
                (flags & (LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                          LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR)) == 0);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Outside the table's lock: the library's constructors may load libraries themselves.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    std::string why = reason != nullptr ? reason : "unknown reason";
    std::fprintf(stderr, "%s: LoadLibrary(\"%s\"): %s\n", winhost::ProgramName(), name.c_str(), why.c_str());
    SetLastError(why.find("undefined symbol") != std::string::npos            ? ERROR_PROC_NOT_FOUND
                 : why.find("cannot open shared object") != std::string::npos ? ERROR_MOD_NOT_FOUND
                                                                              : ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  ModuleTable& table = Table();
  std::shared_ptr<Start> attach;  // this load runs the attach
  std::shared_ptr<Start> await;   // this load waits for another thread's attach
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    Module& module = table.modules[handle];
    if (module.path.empty()) module.path = path;
    if (++module.loads == 1 && !module.resident) {
      attach = std::make_shared<Start>();
      attach->thread = std::this_thread::get_id();
      module.starting = attach;
    } else if (module.starting && module.starting->thread != std::this_thread::get_id()) {
      await = module.starting;
    }
  }
  // The library's shared sections are there before its entry sees the attach.
  if (attach) MapSectionsOfModule(handle);
  // The library's entry sees the attach once it is loaded, outside the lock (it may load libraries).
  if (attach) {
    const bool attached = CallDllEntry(handle, DLL_PROCESS_ATTACH);
    {
      std::lock_guard<std::mutex> lock(table.mutex);
      attach->done = true;
      attach->attached = attached;
      auto it = table.modules.find(handle);
      if (it != table.modules.end()) {
        it->second.starting.reset();
        // A refused attach unloads the library for every load that waited for it; a later load
        // starts afresh.
        if (!attached) table.modules.erase(it);
      }
    }
    table.started.notify_all();
    if (!attached) {
      UnmapSectionsOfModule(handle);
      dlclose(handle);
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
  } else if (await) {
    std::unique_lock<std::mutex> lock(table.mutex);
    table.started.wait(lock, [&] { return await->done; });
    if (!await->attached) {
      lock.unlock();
      dlclose(handle);
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
  }
  return ToModule(handle);
}

HMODULE ModuleHandle(const std::string* name) {
  if (name == nullptr) return RegisterResident(ProgramHandle(), ProgramPath());
  std::string path = ResolveLibrary(*name);
  void* handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  dlclose(handle);  // undo the count that RTLD_NOLOAD took
  {
    ModuleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (table.modules.count(handle) != 0) return ToModule(handle);
  }
  return RegisterResident(handle, path);
}

std::string ModulePath(HMODULE module) {
  if (module == nullptr) return ProgramPath();
  ModuleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.modules.find(ToHandle(module));
  if (it == table.modules.end()) return {};
  if (it->second.path.empty()) it->second.path = LinkMapPath(it->first);
  return it->second.path;
}

template <class Char>
DWORD CopyPath(const std::basic_string<Char>& path, Char* buffer, DWORD size) {
  if (size == 0 || buffer == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() + 1 > size) {
    std::memcpy(buffer, path.data(), (size - 1) * sizeof(Char));
    buffer[size - 1] = Char{};
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path.data(), path.size() * sizeof(Char));
  buffer[path.size()] = Char{};
  return static_cast<DWORD>(path.size());
}

// Whether the switch WINHOST_HIDDEN_EXPORTS names this export of the platform library.
bool IsHiddenExport(const std::string& module_path, std::string_view name) {
  const char* hidden = std::getenv(kHiddenExportsVariable);
  if (hidden == nullptr || *hidden == 0 || module_path != PlatformLibraryPath()) return false;
  std::string_view rest(hidden);
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of(",; ");
    if (rest.substr(0, end) == name) return true;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return false;
}

}  // namespace

std::string ResolveLibrary(std::string_view windows_name, bool system_only) {
  if (windows_name.empty() || windows_name.find('\0') != std::string_view::npos) return {};
  std::string stem = StemOf(windows_name);
  if (stem.empty()) return {};
  for (std::string_view system : kSystemLibraries) {
    if (stem == system) return PlatformLibraryPath();
  }
  if (system_only) return {};
  if (windows_name.front() == '/') {
    std::error_code ec;
    return fs::is_regular_file(fs::path(windows_name), ec) ? std::string(windows_name) : std::string();
  }
  for (const std::string& folder : SearchFolders()) {
    std::string found = FindInFolder(folder, stem);
    if (!found.empty()) return found;
  }
  return {};
}

}  // namespace winhost

HMODULE LoadLibraryW(LPCWSTR file_name) {
  return LoadLibraryExW(file_name, nullptr, 0);
}

HMODULE LoadLibraryA(LPCSTR file_name) {
  return LoadLibraryExA(file_name, nullptr, 0);
}

HMODULE LoadLibraryExW(LPCWSTR file_name, HANDLE file, DWORD flags) {
  if (file_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return winhost::Load(winhost::WideToUtf8(file_name), file, flags);
}

HMODULE LoadLibraryExA(LPCSTR file_name, HANDLE file, DWORD flags) {
  if (file_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return winhost::Load(winhost::WideToUtf8(winhost::AnsiToWide(file_name)), file, flags);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR proc_name) {
  if (proc_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (reinterpret_cast<std::uintptr_t>(proc_name) < 0x10000) {  // an ordinal
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (module == nullptr) module = winhost::ModuleHandle(nullptr);
  winhost::ModuleTable& table = winhost::Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (table.modules.count(winhost::ToHandle(module)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (winhost::IsHiddenExport(winhost::Table().modules.at(winhost::ToHandle(module)).path, proc_name)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(winhost::ToHandle(module), proc_name);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

namespace winhost {

BOOL ReleaseModule(HMODULE module, bool detach) {
  void* handle = winhost::ToHandle(module);
  bool last = false;
  {
    winhost::ModuleTable& table = winhost::Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.modules.find(handle);
    if (it == table.modules.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (it->second.loads == 0) return TRUE;  // resident: nothing to unload
    if (--it->second.loads == 0 && !it->second.resident) {
      table.modules.erase(it);
      last = true;
    }
  }
  // Outside the lock: the library's entry and destructors may free libraries themselves.
  if (last && detach) CallDllEntry(handle, DLL_PROCESS_DETACH);
  if (last) UnmapSectionsOfModule(handle);
  dlclose(handle);
  return TRUE;
}

}  // namespace winhost

BOOL FreeLibrary(HMODULE module) {
  return winhost::ReleaseModule(module, true);
}

HMODULE GetModuleHandleW(LPCWSTR module_name) {
  if (module_name == nullptr) return winhost::ModuleHandle(nullptr);
  std::string name = winhost::WideToUtf8(module_name);
  return winhost::ModuleHandle(&name);
}

HMODULE GetModuleHandleA(LPCSTR module_name) {
  if (module_name == nullptr) return winhost::ModuleHandle(nullptr);
  std::string name = winhost::WideToUtf8(winhost::AnsiToWide(module_name));
  return winhost::ModuleHandle(&name);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR file_name, DWORD size) {
  std::string path = winhost::ModulePath(module);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // A program or library on a drive of the host is named by its drive path, as Windows names it.
  if (auto drive_path = winhost::files::DrivePathOfHostFile(path))
    return winhost::CopyPath(*drive_path, file_name, size);
  return winhost::CopyPath(winhost::Utf8ToWide(path), file_name, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size) {
  std::string path = winhost::ModulePath(module);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return winhost::CopyPath(winhost::WideToAnsi(winhost::Utf8ToWide(path)), file_name, size);
}
