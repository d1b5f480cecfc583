// A section of the machine description as the host has it now: what a facility derives from the
// description (made once per description, as PerDescription does), or, while the host's changes file
// holds changes, the same made again with them, only when that file changed. Changes that the
// facility can't use (MachineError) are ignored as a whole, with one message naming the file.
//
// A facility keeps one for the life of the process and never destroys it: a thread that runs for the
// life of the process may still ask for it while the process ends.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/program_start.h"
#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"

namespace winhost {

template <class T>
class HostChangedSection {
 public:
  // `make(changes)` makes the facility's value from the description, with `changes` (the changes
  // file's contents) or without them (null). `what` names the changes in the message, e.g. "ATA ".
  HostChangedSection(std::string state_file, std::string what,
                     std::function<T(const nlohmann::json* changes)> make)
      : state_file_(std::move(state_file)), what_(std::move(what)), make_(std::move(make)) {}

  std::shared_ptr<const T> Current() {
    const T& described = per_description_.Get([this] { return make_(nullptr); });
    const std::shared_ptr<const nlohmann::json> changes = ReadHostStateShared(state_file_);
    std::lock_guard lock(mutex_);
    if (current_ && changes == seen_changes_ && seen_description_ == &described) return current_;
    seen_changes_ = changes;
    seen_description_ = &described;
    current_ = std::shared_ptr<const T>(&described, [](const T*) {});
    if (changes) {
      try {
        current_ = std::make_shared<const T>(make_(changes.get()));
      } catch (const MachineError& error) {
        std::fprintf(stderr, "%s: the %schanges in %s are ignored: %s\n", ProgramName(), what_.c_str(),
                     state_file_.c_str(), error.what());
      }
    }
    return current_;
  }

 private:
  const std::string state_file_;
  const std::string what_;
  const std::function<T(const nlohmann::json* changes)> make_;
  PerDescription<T> per_description_;
  std::mutex mutex_;
  std::shared_ptr<const nlohmann::json> seen_changes_;
  const T* seen_description_ = nullptr;
  std::shared_ptr<const T> current_;
};

}  // namespace winhost
