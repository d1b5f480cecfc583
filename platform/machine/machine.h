// The machine description: the simulated server's hardware and OS state.
//
// A description is a directory (WINHOST_MACHINE, default: the bundled sample under machines/) with
// machine.json and, beside it, optional section files (<section>.json) and binary blobs. A section is
// read from machine.json's member of that name or, when absent there, from <section>.json.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace winhost {

// The description's directory.
std::string MachineDir();

// One section of the description (a null JSON value when the description has none). Loaded once
// per process and kept; the reference stays valid for the life of the process.
//
// A description that cannot be used (missing directory, unreadable or malformed JSON) is a fatal
// configuration error: the message, naming the file and the position of the fault, goes to stderr and
// the process ends with exit code kMachineErrorExitCode.
const nlohmann::json& MachineSection(const std::string& name);

// The path of a file of the description (e.g. a binary blob named by a section). Empty when
// `relative` is absolute or leads out of the description's directory.
std::string MachineFile(const std::string& relative);

// What a description that cannot be used raises inside the loader (MachineSection turns it into the
// fatal error above; tools and tests that want to handle it use LoadMachineSection).
class MachineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The exit code of a process stopped by an unusable description (EX_CONFIG).
constexpr int kMachineErrorExitCode = 78;

// Ends the process as an unusable description does: "<program>: fatal configuration error: <message>" to
// stderr (the message names the file and the position of the fault), exit code kMachineErrorExitCode,
// without running static destructors (other threads may be running).
[[noreturn]] void FatalMachineError(const std::string& message);

// Checks a section once per description: `validate` gives "" or "position: what is wrong", which ends
// the process (FatalMachineError) naming `file` of the description's directory.
void CheckSectionOnce(const nlohmann::json& section, const std::string& file,
                      std::string (*validate)(const nlohmann::json&));

// Reads one section of the description in `directory`, without the process-wide cache; throws
// MachineError.
nlohmann::json LoadMachineSection(const std::string& directory, const std::string& name);

// What a facility derives from the description in force (its teams, its adapters, ...): made once per
// description directory by `make`, which throws MachineError for a description it can't use (a fatal
// error naming the description, FatalMachineError), and kept for the life of the process, so a reference stays valid
// while tests point WINHOST_MACHINE at descriptions of their own. Keep one in a NoDestructor.
template <class T>
class PerDescription {
 public:
  template <class Make>
  const T& Get(Make make) {
    const std::string directory = MachineDir();
    std::lock_guard lock(mutex_);
    std::unique_ptr<const T>& entry = by_directory_[directory];
    if (!entry) {
      try {
        entry = std::make_unique<const T>(make());
      } catch (const MachineError& error) {
        FatalMachineError("machine description " + directory + ": " + error.what());
      }
    }
    return *entry;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<const T>> by_directory_;
};

}  // namespace winhost
