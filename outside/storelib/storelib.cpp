// The storelib stand-in, loaded as "storelib.dll" (libstorelib.so): the outside RAID/HBA management
// library's single entry `ProcessLibCommand`, answering every command packet from the `storelib` part of
// the description's `storage` section (storelib_description.h). Without one it reports no controller.
//
// Each packet is appended as one JSON line to $WINHOST_ROOT/storelib/calls.jsonl: {"time_ms" (platform
// time), "pid", "type", "command", "controller", "device", "target", "size", "status"}; the library's
// load and unload as {"time_ms", "pid", "event": "attach" | "detach"}.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "outside/storelib/storelib_description.h"
#include "outside/storelib/storelib_model.h"
#include "platform/base/clock.h"
#include "platform/base/host.h"
#include "platform/base/program_start.h"
#include "platform/loader/loader.h"
#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"

#define STORELIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using nlohmann::json;

constexpr char kCallLog[] = "storelib/calls.jsonl";
constexpr char kHostFailures[] = "storelib/failures.json";

void Log(json line) {
  line["time_ms"] = winhost::clock::NowMs();
  line["pid"] = static_cast<long>(::getpid());
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  const std::string path = winhost::HostPath(kCallLog);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line, so lines of several processes never interleave.
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// The description's controllers, read once per description directory while the library is loaded. A
// part that can't be used ends the process as every unusable description does.
std::shared_ptr<const storelib_model::Model> DescribedModel() {
  static std::mutex mutex;
  static std::string directory;
  static std::shared_ptr<const storelib_model::Model> model;
  std::lock_guard lock(mutex);
  const std::string current = winhost::MachineDir();
  if (model && directory == current) return model;
  const json& section = winhost::MachineSection("storage");
  const json part = section.is_object() && section.contains("storelib") ? section["storelib"] : json();
  try {
    model = std::make_shared<const storelib_model::Model>(storelib_model::ModelFromDescription(part));
  } catch (const storelib_model::DescriptionError& error) {
    winhost::FatalMachineError("machine description " + current + ": storage.json: " + error.what());
  }
  directory = current;
  return model;
}

// The description's model with the host's failures added, made again when the host's list changes.
std::shared_ptr<const storelib_model::Model> CurrentModel() {
  static std::mutex mutex;
  static std::shared_ptr<const json> seen_failures;
  static std::shared_ptr<const storelib_model::Model> seen_model;
  static std::shared_ptr<const storelib_model::Model> current;
  const std::shared_ptr<const storelib_model::Model> described = DescribedModel();
  const std::shared_ptr<const json> failures = winhost::ReadHostStateShared(kHostFailures);
  std::lock_guard lock(mutex);
  if (current && failures == seen_failures && described == seen_model) return current;
  seen_failures = failures;
  seen_model = described;
  if (!failures) {
    current = described;
    return current;
  }
  auto model = std::make_shared<storelib_model::Model>(*described);
  try {
    for (const storelib_model::Failure& f : storelib_model::FailuresFromDescription(*failures, kHostFailures))
      model->failures.push_back(f);
  } catch (const storelib_model::DescriptionError& error) {
    std::fprintf(stderr, "%s: storelib: the list is ignored: %s\n", winhost::ProgramName(), error.what());
  }
  current = model;
  return current;
}

}  // namespace

STORELIB_EXPORT int ProcessLibCommand(void* packet) {
  if (packet == nullptr) {
    Log({{"status", storelib_model::kBadPacket}});
    return storelib_model::kBadPacket;
  }
  const storelib_model::PacketFields p = storelib_model::ReadPacket(packet);
  const int status = storelib_model::Answer(*CurrentModel(), packet);
  Log({{"type", p.type},
       {"command", p.command},
       {"controller", p.controller},
       {"device", p.device},
       {"target", p.target},
       {"size", p.size},
       {"status", status}});
  return status;
}

STORELIB_EXPORT BOOL DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) Log({{"event", "attach"}});
  if (reason == DLL_PROCESS_DETACH) Log({{"event", "detach"}});
  return TRUE;
}
