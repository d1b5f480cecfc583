// A machine description for the network benchmarks: the bundled sample with its network replaced by
// a number of Ethernet interfaces.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench_machine {

// The sample machine with `interfaces` Ethernet ports (indexes 11 up) in place of its network, in the
// folder `<temp>/<name>_<interfaces>` of its own (made afresh); empty for the sample itself.
inline std::string MachineWith(const std::string& name, int interfaces) {
  if (interfaces == 0) return {};
  namespace fs = std::filesystem;
  const fs::path sample = fs::path(TORNEL_SOURCE_DIR) / "machines" / "sample";
  const fs::path folder = fs::temp_directory_path() / (name + "_" + std::to_string(interfaces));
  fs::remove_all(folder);
  fs::copy(sample, folder, fs::copy_options::recursive);
  std::ofstream out(folder / "network.json", std::ios::trunc);
  out << "{\"interfaces\": [{\"index\": 1, \"description\": \"Software Loopback Interface 1\", \"type\": 24, "
         "\"mtu\": 4294967295, \"mac\": \"\"}";
  for (int n = 0; n < interfaces; ++n) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "3C:A8:2A:4E:%02X:%02X", n / 256, n % 256);
    out << ",\n{\"index\": " << 11 + n << ", \"description\": \"Server Adapter #" << n + 1
        << "\", \"type\": 6, \"mtu\": 1500, \"speed\": 1000000000, \"mac\": \"" << mac
        << "\", \"friendly_name\": \"Ethernet " << n + 1 << "\", \"ipv4\": [{\"address\": \"10.0." << n
        << ".17\", \"mask\": \"255.255.255.0\"}]}";
  }
  out << "]}\n";
  return folder.string();
}

}  // namespace bench_machine
