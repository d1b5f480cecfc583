#include "platform/wmi/providers.h"

#include "platform/base/text.h"
#include "platform/files/volumes.h"
#include "platform/perf/perf.h"
#include "platform/service/service.h"
#include "platform/service/service_db.h"

namespace winhost::wmi {

namespace {

using nlohmann::json;

std::vector<json> Volumes() {
  std::vector<json> out;
  for (const files::Volume& v : files::CurrentVolumes()) {
    json entry = {{"DeviceID", v.drive},
                  {"Name", v.drive},
                  {"Caption", v.drive},
                  {"VolumeName", v.label},
                  {"VolumeSerialNumber", v.serial},
                  {"FileSystem", v.file_system},
                  {"DriveType", v.type}};
    // WMI gives 64-bit numbers as decimal text; a drive without media has neither.
    if (v.size) entry["Size"] = std::to_string(*v.size);
    if (v.free) entry["FreeSpace"] = std::to_string(*v.free);
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<json> Processors() {
  std::vector<json> out;
  for (const perf::ProcessorTimes& p : perf::ProcessorInstances()) {
    const unsigned busy =
        p.user_percent + p.privileged_percent > 100 ? 100 : p.user_percent + p.privileged_percent;
    out.push_back({{"Name", p.name},
                   {"PercentUserTime", std::to_string(p.user_percent)},
                   {"PercentPrivilegedTime", std::to_string(p.privileged_percent)},
                   {"PercentProcessorTime", std::to_string(busy)}});
  }
  return out;
}

std::vector<json> Drivers() {
  std::vector<json> out;
  for (const std::u16string& name : service::ListServiceNames()) {
    service::ServiceConfig config;
    if (service::ReadServiceConfig(name, &config) != 0) continue;
    if (config.type != SERVICE_KERNEL_DRIVER && config.type != SERVICE_FILE_SYSTEM_DRIVER) continue;
    out.push_back(
        {{"Name", WideToUtf8(config.name)},
         {"DisplayName", WideToUtf8(config.display_name)},
         {"PathName", WideToUtf8(config.image_path)},
         {"ServiceType", config.type == SERVICE_KERNEL_DRIVER ? "Kernel Driver" : "File System Driver"}});
  }
  return out;
}

}  // namespace

bool IsProvider(const std::string& name) {
  return name == "volumes" || name == "perf.processors" || name == "services.drivers";
}

std::vector<json> ProvidedInstances(const std::string& name) {
  if (name == "volumes") return Volumes();
  if (name == "perf.processors") return Processors();
  if (name == "services.drivers") return Drivers();
  return {};
}

}  // namespace winhost::wmi
