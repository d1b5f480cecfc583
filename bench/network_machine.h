// A machine description for the network benchmarks: the bundled sample with its network replaced by
// a number of Ethernet ports (indexes 11 up, four to a card), as machines/tools/make_network.py
// --adapters makes it: their interfaces, NDIS miniports, device nodes and registry keys.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench_machine {

// The sample machine with `interfaces` Ethernet ports in place of its network (the last 2 x `teams` of
// them in native teams of two, with `vlans` VLAN interfaces on the teams), in the folder
// `<temp>/<name>_<interfaces>` of its own (made afresh); empty for the sample itself, or when the
// description could not be made.
inline std::string MachineWith(const std::string& name, int interfaces, int teams = 0, int vlans = 0) {
  if (interfaces == 0) return {};
  namespace fs = std::filesystem;
  const fs::path sample = fs::path(TORNEL_SOURCE_DIR) / "machines" / "sample";
  const fs::path folder = fs::temp_directory_path() / (name + "_" + std::to_string(interfaces));
  fs::remove_all(folder);
  fs::copy(sample, folder, fs::copy_options::recursive);
  const fs::path tool = fs::path(TORNEL_SOURCE_DIR) / "machines" / "tools" / "make_network.py";
  std::string command = "python3 '" + tool.string() + "' --adapters " + std::to_string(interfaces);
  if (teams > 0) command += " --teams " + std::to_string(teams);
  if (vlans > 0) command += " --vlans " + std::to_string(vlans);
  command += " '" + folder.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  return folder.string();
}

}  // namespace bench_machine
