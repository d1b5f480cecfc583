// winhost device: plugs device interfaces in and pulls them out, as a hot-plug would, for every process
// of the host: `winhost device add|remove CLASS-GUID SYMBOLIC-LINK`. Processes that registered for
// device-interface notifications get the arrival or removal; the configuration manager's interface
// lists show the interface while it is plugged in. `winhost device list` shows every present interface.
//
// `winhost device node list|add|remove|delete|fail|heal` changes the device tree (device_tree.h);
// `winhost device disk list|add|remove|set|fail|heal` the host's disks (device_disk.h).
//
// `winhost device query-remove NAME [--refuse]` asks the holders of handles on the device NAME to let it
// go (handle_events.h): the removal then goes ahead (remove pending), or with --refuse is refused.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/device_tree.h"
#include "platform/devices/endpoints.h"
#include "platform/devices/handle_events.h"
#include "platform/devices/interface_events.h"
#include "tools/winhost/command.h"
#include "tools/winhost/device_disk.h"

namespace {

namespace devices = winhost::devices;

// Turns a `device` command line into calls to the host's device code and the outcome into an exit
// code. RunDevice chooses by argv[1]: the node, disk and storage handlers get the remaining
// arguments with their own word as argv[0], while list, add, remove and query-remove take theirs
// in place. A change that fails leaves its reason in an error string, which goes to stderr with
// exit code 1; arguments that fit no form give kUsageError instead. Nodes pass through
// NodeFromArguments, which brings both ways of writing one into the same JSON before the tree sees
// it.
void Usage() {
  std::printf(
      "winhost device list\n"
      "winhost device add CLASS-GUID SYMBOLIC-LINK\n"
      "winhost device remove CLASS-GUID SYMBOLIC-LINK\n\n"
      "  CLASS-GUID     the device-interface class, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}\n"
      "  SYMBOLIC-LINK  the interface's path, e.g. \\\\?\\PCI#VEN_8086&DEV_1572#4&1&0#{class-guid}\n"
      "                 (printable characters, no spaces; compared without case)\n\n"
      "add and remove notify every process of the host that registered for device-interface changes.\n\n"
      "winhost device node list\n"
      "winhost device node add ID [parent=ID] [present=0|1] [NAME=VALUE ...] [interfaces=GUID;GUID]\n"
      "winhost device node add JSON-NODE\n"
      "winhost device node remove ID\n"
      "winhost device node delete ID\n"
      "winhost device node fail list | locate ID | property ID NAME\n"
      "winhost device node heal\n\n"
      "  NAME  DeviceDesc FriendlyName HardwareID (several: a;b;c) LocationInformation UINumber\n"
      "        BusNumber Address Service ClassGUID\n"
      "remove keeps the node listed but not present; delete takes it out of the tree; both, and add,\n"
      "announce the node's interface classes. fail makes one configuration-manager call fail until heal.\n\n"
      "winhost device query-remove NAME [--refuse]\n\n"
      "  NAME  a present device endpoint (XMCMPC, ...)\n"
      "Processes with device-handle notifications on NAME get a removal query, then the removal pending,\n"
      "or with --refuse the failed query.\n\n");
  DiskUsage();
}

// dump() without an indent puts no line breaks in its output and escapes those inside strings, so
// one line is always one node. An empty tree prints nothing and still returns 0.
int NodeList() {
  for (const devices::DeviceNode& node : devices::CurrentDeviceTree()->nodes)
    std::printf("%s\n", devices::DeviceNodeToJson(node).dump().c_str());
  return 0;
}

// A node from `ID NAME=VALUE...` or from one JSON argument.
bool NodeFromArguments(int argc, char** argv, devices::DeviceNode* node, std::string* error) {
  // Bad input shows up as an exception, from the JSON library or as DeviceTreeError. The handlers
  // below turn either into *error and false, so Node has a single failure path to report.
  try {
    // Node passes argc - 2 only after checking argc >= 3, so argv[0] exists here. The brace counts
    // only for a lone argument: with NAME=VALUE arguments behind it, the first one is taken as an
    // ID whatever it starts with.
    if (argc == 1 && argv[0][0] == '{') {
      *node = devices::ParseDeviceNode(nlohmann::json::parse(argv[0]), "node");
      return true;
    }
    // The double braces make an object with one member, {"id": ...}. The remaining arguments are
    // gathered around it so that ParseDeviceNode judges both forms by the same rules.
    nlohmann::json json = {{"id", argv[0]}};
    nlohmann::json properties = nlohmann::json::object();
    for (int i = 1; i < argc; ++i) {
      // The split is at the first '=', so a value may hold more of them: A=b=c gives the name A
      // and the value b=c.
      const char* equals = std::strchr(argv[i], '=');
      if (equals == nullptr) {
        *error = std::string("'") + argv[i] + "' is not NAME=VALUE";
        return false;
      }
      const std::string name(argv[i], static_cast<std::size_t>(equals - argv[i]));
      const std::string value(equals + 1);
      // Splits at ';' and drops empty pieces: "a;;b" gives ["a","b"], and an empty value gives an
      // empty array. When no ';' is left, end becomes size() and start size() + 1, which ends the
      // loop.
      auto list = [&] {
        nlohmann::json items = nlohmann::json::array();
        for (std::size_t start = 0; start <= value.size();) {
          std::size_t end = value.find(';', start);
          if (end == std::string::npos) end = value.size();
          if (end > start) items.push_back(value.substr(start, end - start));
          start = end + 1;
        }
        return items;
      };
      // Base 0 takes decimal, 0x hex and leading-zero octal, so 16, 0x10 and 020 are the same
      // number. errno is cleared first because strtoull sets it on overflow but never resets it.
      // The '-' test is needed because strtoull would accept "-1" and wrap it to the largest
      // value.
      auto number = [&]() -> nlohmann::json {
        char* end = nullptr;
        errno = 0;
        const unsigned long long parsed = std::strtoull(value.c_str(), &end, 0);
        if (value.empty() || *end != 0 || errno != 0 || value[0] == '-') return value;  // refused below
        return parsed;
      };
      // parent, present and interfaces are members of the node itself; the other names go under
      // properties, unknown ones as plain text. present is true for exactly "1" and false for any
      // other value. A name given twice keeps its last value.
      if (name == "parent")
        json["parent"] = value;
      else if (name == "present")
        json["present"] = value == "1";
      else if (name == "interfaces")
        json["interfaces"] = list();
      else if (name == "HardwareID")
        properties[name] = list();
      else if (name == "UINumber" || name == "BusNumber" || name == "Address")
        properties[name] = number();
      else
        properties[name] = value;
    }
    // With no property arguments the member is left out altogether instead of being passed as an
    // empty object.
    if (!properties.empty()) json["properties"] = properties;
    *node = devices::ParseDeviceNode(json, "node");
    return true;
  } catch (const nlohmann::json::exception& e) {
    *error = e.what();
  } catch (const devices::DeviceTreeError& e) {
    *error = e.what();
  }
  return false;
}

int Node(int argc, char** argv) {
  // argv[0] is "node".
  const std::string verb = argc >= 2 ? argv[1] : "";
  std::string error;
  bool done = false;
  if (verb == "list" && argc == 2) return NodeList();
  if (verb == "add" && argc >= 3) {
    devices::DeviceNode node;
    // The && keeps a node that failed to parse away from the tree, and leaves the parser's message
    // in error.
    done = NodeFromArguments(argc - 2, argv + 2, &node, &error) && devices::AddDeviceNode(node, &error);
  } else if (verb == "remove" && argc == 3) {
    done = devices::RemoveDeviceNode(argv[2], &error);
  } else if (verb == "delete" && argc == 3) {
    done = devices::DeleteDeviceNode(argv[2], &error);
  } else if (verb == "fail" && argc >= 3 && argc <= 5) {
    // Arguments that were not given become empty strings: `fail list` passes ("list", "", ""),
    // while `fail property ID NAME` fills all three.
    done = devices::FailDeviceCall(argv[2], argc >= 4 ? argv[3] : "", argc >= 5 ? argv[4] : "", &error);
  } else if (verb == "heal" && argc == 2) {
    done = devices::ClearDeviceFailures(&error);
  } else {
    std::fprintf(stderr,
                 "winhost device node: usage: node list|add|remove|delete|fail|heal (see device /?)\n");
    return winhost::tool::kUsageError;
  }
  if (!done) {
    std::fprintf(stderr, "winhost device node %s: %s\n", verb.c_str(), error.c_str());
    return 1;
  }
  return 0;
}

// Joins two sources: the interfaces that present endpoints expose, marked "(endpoint)", and those
// injected from outside. An endpoint prints one line for each of its interface classes, so one
// without classes doesn't appear.
int List() {
  for (const devices::Endpoint& endpoint : devices::ListEndpoints()) {
    for (const GUID& interface_class : endpoint.interfaces) {
      std::printf("%s %s  (endpoint)\n", devices::GuidToText(interface_class).c_str(),
                  winhost::WideToUtf8(devices::InterfacePath(endpoint.name, interface_class)).c_str());
    }
  }
  for (const devices::InjectedInterface& injected : devices::InjectedInterfaces()) {
    std::printf("%s %s\n", devices::GuidToText(injected.interface_class).c_str(),
                injected.symbolic_link.c_str());
  }
  return 0;
}

// Serves both add and remove, which differ only in the action; verb is just for the messages. The
// GUID is parsed first, so malformed text ends here and no process is notified.
int Change(const char* verb, DWORD action, const char* class_text, const char* link) {
  GUID interface_class{};
  if (!devices::GuidFromText(class_text, &interface_class)) {
    std::fprintf(stderr,
                 "winhost device %s: '%s' is not a class GUID ({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX})\n",
                 verb, class_text);
    return 1;
  }
  std::string error;
  if (!devices::InjectInterfaceChange(action, interface_class, link, &error)) {
    std::fprintf(stderr, "winhost device %s: %s\n", verb, error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// winhost device storage (cmd_device_storage.cpp).
int RunDeviceStorage(int argc, char** argv);

namespace {

int RunDevice(int argc, char** argv) {
  // Tested before any verb, so a request for help never changes a device.
  if (winhost::tool::AsksForUsage(argc, argv)) {
    Usage();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) return List();
  // Shifting by one makes the subcommand's word the new argv[0]: `device node list` arrives in
  // Node with argc 2 and "list" in argv[1].
  if (argc >= 2 && std::strcmp(argv[1], "storage") == 0) return RunDeviceStorage(argc - 1, argv + 1);
  if (argc >= 2 && std::strcmp(argv[1], "node") == 0) return Node(argc - 1, argv + 1);
  if (argc >= 2 && std::strcmp(argv[1], "disk") == 0) return RunDiskCommand(argc - 1, argv + 1);
  // A fourth argument is accepted only if it is --refuse, which is why argc == 4 alone can stand
  // for the refusal in the call below.
  if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "--refuse") == 0)) &&
      std::strcmp(argv[1], "query-remove") == 0) {
    std::string error;
    if (!devices::QueryRemoveDevice(argv[2], argc == 4, &error)) {
      std::fprintf(stderr, "winhost device query-remove: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "add") == 0)
    return Change("add", CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "remove") == 0)
    return Change("remove", CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL, argv[2], argv[3]);
  std::fprintf(
      stderr,
      "winhost device: usage: device list | device add CLASS-GUID SYMBOLIC-LINK | "
      "device remove CLASS-GUID SYMBOLIC-LINK | device query-remove NAME [--refuse] (see device /?)\n");
  return winhost::tool::kUsageError;
}

}  // namespace

WINHOST_COMMAND(device, "Plugs device interfaces in and pulls them out; lists the present ones", RunDevice);
