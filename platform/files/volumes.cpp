#include "platform/files/volumes.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"

namespace winhost::files {

using nlohmann::json;

std::string ValidateVolumes(const json& list) {
  if (list.is_null()) return {};
  if (!list.is_array()) return "volumes: must be an array";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json& v = list[i];
    const std::string at = "volumes[" + std::to_string(i) + "]";
    if (!v.is_object()) return at + ": must be an object";
    for (const char* text : {"drive", "label", "serial", "file_system"}) {
      if (v.contains(text) && !v[text].is_string()) return at + "." + text + ": expected a text";
    }
    if (!v.contains("drive") || v["drive"].get<std::string>().empty()) return at + ".drive: missing";
    if (v.contains("type") && !v["type"].is_number_unsigned()) return at + ".type: expected a drive type";
    for (const char* number : {"size", "free"}) {
      if (v.contains(number) && !v[number].is_null() && !v[number].is_number_unsigned())
        return at + "." + number + ": expected a byte count";
    }
  }
  return {};
}

Volume VolumeFromJson(const json& v) {
  Volume volume;
  volume.drive = v.value("drive", "");
  volume.label = v.value("label", "");
  volume.serial = v.value("serial", "");
  volume.file_system = v.value("file_system", "");
  volume.type = v.value("type", 3u);
  if (v.contains("size") && v["size"].is_number_unsigned()) volume.size = v["size"].get<std::uint64_t>();
  if (v.contains("free") && v["free"].is_number_unsigned()) volume.free = v["free"].get<std::uint64_t>();
  return volume;
}

json VolumeToJson(const Volume& volume) {
  json v = {{"drive", volume.drive},
            {"label", volume.label},
            {"serial", volume.serial},
            {"file_system", volume.file_system},
            {"type", volume.type}};
  if (volume.size) v["size"] = *volume.size;
  if (volume.free) v["free"] = *volume.free;
  return v;
}

std::vector<Volume> CurrentVolumes() {
  static std::once_flag checked;
  const json& section = MachineSection("volumes");
  std::call_once(checked, [&] {
    std::string error = ValidateVolumes(section);
    if (!error.empty()) {
      std::fprintf(stderr, "winhost: fatal configuration error: %s/volumes.json: %s\n", MachineDir().c_str(),
                   error.c_str());
      std::fflush(stderr);
      std::_Exit(kMachineErrorExitCode);
    }
  });
  json list = section;
  json changed = ReadHostState(kVolumesStateFile);
  if (!changed.is_null()) {
    if (std::string error = ValidateVolumes(changed); error.empty())
      list = changed;
    else
      std::fprintf(stderr, "winhost: %s is ignored: %s\n", kVolumesStateFile, error.c_str());
  }
  std::vector<Volume> volumes;
  if (list.is_array())
    for (const json& v : list)
      volumes.push_back(VolumeFromJson(v));
  return volumes;
}

bool SetVolumes(const std::vector<Volume>& volumes) {
  return UpdateHostState(kVolumesStateFile, [&](json& state) {
    state = json::array();
    for (const Volume& volume : volumes)
      state.push_back(VolumeToJson(volume));
  });
}

}  // namespace winhost::files
