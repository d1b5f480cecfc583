/*
 * Turns the machine description's device section and the host's saved changes into one merged list
 * of nodes, and carries out changes to that list. Readers call CurrentDeviceTree, which merges
 * DescribedNodes with the state file and keeps the result until the file's key changes. Writers go
 * through ChangeState, which takes the file lock, reads, merges, lets a callback decide, checks
 * the new merged tree and replaces the file. Registry keys and interface events follow only once
 * that write has succeeded. Parsing throws DeviceTreeError with the position of the bad value: a
 * bad description ends the process, a bad state file is reported and left alone.
 */
#include "platform/devices/device_tree.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/base/host.h"
#include "platform/base/no_destructor.h"
#include "platform/base/program_start.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/endpoints.h"
#include "platform/devices/enum_keys.h"
#include "platform/devices/interface_events.h"
#include "platform/machine/machine.h"

namespace winhost::devices {
namespace {

// Upper-cases a to z only, independent of the locale, so "pci\ven_8086" becomes "PCI\VEN_8086".
// Map keys and lookups must both pass through here, or a node is missed because of its case.
std::string Fold(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

// Agrees with the Fold-keyed maps by construction, so linear searches and indexed lookups match
// the same ids.
bool SameId(std::string_view a, std::string_view b) {
  return Fold(a) == Fold(b);
}

[[noreturn]] void Fail(const std::string& where, const std::string& problem) {
  throw DeviceTreeError(where + ": " + problem);
}

// Printable ASCII without spaces, 1 to MAX_DEVICE_ID_LEN - 1 characters.
void CheckId(const std::string& id, const std::string& where) {
  // The constant counts the terminating NUL, hence >= here. The message spells the limit as a
  // literal and must follow if the constant changes.
  if (id.empty() || id.size() >= MAX_DEVICE_ID_LEN) Fail(where, "must be 1 to 199 characters");
  // Bytes above 0x7F are refused whether char is signed or not: as negative values they fall under
  // the first test, as values from 128 up under the second.
  for (char c : id)
    if (c <= ' ' || c > '~') Fail(where, "must be printable ASCII without spaces");
}

std::string Text(const nlohmann::json& json, const std::string& where) {
  if (!json.is_string()) Fail(where, "must be a string");
  std::string text = json.get<std::string>();
  if (text.size() > kMaxPropertyText) Fail(where, "is longer than 2048 characters");
  if (text.find('\0') != std::string::npos) Fail(where, "must not hold a NUL");
  return text;
}

DWORD Number(const nlohmann::json& json, const std::string& where) {
  // Parsed text stores non-negative whole numbers as unsigned, while values built in C++ from an
  // int are stored as signed, so both kinds have to be let in. Fractions such as 1.0 and negative
  // numbers are refused.
  if (!json.is_number_unsigned() && !(json.is_number_integer() && json.get<std::int64_t>() >= 0))
    Fail(where, "must be a whole number from 0 to 4294967295");
  const std::uint64_t value = json.get<std::uint64_t>();
  // The range is tested in 64 bits, before the cast: 4294967296 would otherwise turn into 0.
  if (value > 0xFFFFFFFFu) Fail(where, "must be a whole number from 0 to 4294967295");
  return static_cast<DWORD>(value);
}

// The names FailDeviceCall accepts. A property added to ParseDeviceNode has to be added here too,
// or no failure can be commanded for it.
const std::set<std::string>& PropertyNames() {
  static const std::set<std::string> kNames = {
      "DeviceDesc", "FriendlyName", "HardwareID", "LocationInformation", "UINumber", "BusNumber",
      "Address",    "Service",      "ClassGUID", "Driver"};
  return kNames;
}

// Keeps order, duplicates and empty strings; callers that mind those check for themselves. A bad
// item is named by its index, as in "tree.removed[0]".
std::vector<std::string> Strings(const nlohmann::json& json, const std::string& where) {
  if (!json.is_array()) Fail(where, "must be an array");
  std::vector<std::string> items;
  for (std::size_t i = 0; i < json.size(); ++i) {
    std::string item = Text(json[i], where + "[" + std::to_string(i) + "]");
    items.push_back(std::move(item));
  }
  return items;
}

// "{class}" or "{class}\{reference}".
DeviceInterface ParseInterface(const std::string& text, const std::string& where) {
  // Only the first backslash splits. A second one stays in the reference and is refused by the
  // character check below.
  const std::size_t slash = text.find('\\');
  DeviceInterface iface;
  // Without a backslash substr takes the whole text. The test of the first character insists on
  // the braces whatever GuidFromText accepts, and on an empty text it reads the string's
  // terminating NUL, which is in range.
  if (!GuidFromText(text.substr(0, slash), &iface.interface_class) || text[0] != '{')
    Fail(where, "'" + text + "' is not {GUID} or {GUID}\\reference");
  if (slash == std::string::npos) return iface;
  // "{class}\" with nothing behind it leaves this empty and is refused, because an empty reference
  // means "none" and the backslash would be lost when the interface is written back.
  iface.reference = text.substr(slash + 1);
  if (iface.reference.empty() || iface.reference.size() > kMaxInterfaceReference)
    Fail(where, "'" + text + "': a reference is 1 to 64 characters");
  for (char c : iface.reference)
    if (c <= ' ' || c > '~' || c == '\\' || c == '/')
      Fail(where, "'" + text + "': a reference is printable ASCII without spaces or slashes");
  return iface;
}

// The reverse of ParseInterface, used both for the state file and for the tail of an interface
// path.
std::string InterfaceText(const DeviceInterface& iface) {
  return GuidToText(iface.interface_class) + (iface.reference.empty() ? "" : "\\" + iface.reference);
}

}  // namespace

// Node "PCI\VEN_8086&DEV_1572\1" with a bare class gives "\\?\PCI#VEN_8086&DEV_1572#1#{class}".
// Only the id's backslashes change, so behind the prefix a backslash can only be the one before
// the reference.
std::string DeviceInterfacePath(const DeviceNode& node, const DeviceInterface& iface) {
  std::string link = "\\\\?\\";
  for (char c : node.id)
    link += c == '\\' ? '#' : c;
  return link + "#" + InterfaceText(iface);
}

// Strict on purpose of position: an unknown member or property fails with its full path instead of
// being skipped. Members may come in any order, since what depends on the whole object is tested
// after the loop.
DeviceNode ParseDeviceNode(const nlohmann::json& json, const std::string& where) {
  if (!json.is_object()) Fail(where, "must be an object");
  DeviceNode node;
  for (auto it = json.begin(); it != json.end(); ++it) {
    const std::string& key = it.key();
    const std::string at = where + "." + key;
    if (key == "id") {
      node.id = Text(*it, at);
      CheckId(node.id, at);
    } else if (key == "parent") {
      node.parent = Text(*it, at);
      // An empty parent marks a root, so it must not reach CheckId, which refuses empty text.
      if (!node.parent.empty()) CheckId(node.parent, at);
    } else if (key == "present") {
      if (!it->is_boolean()) Fail(at, "must be true or false");
      node.present = it->get<bool>();
    } else if (key == "interfaces") {
      for (const std::string& text : Strings(*it, at))
        node.interfaces.push_back(ParseInterface(text, at));
    } else if (key == "properties") {
      if (!it->is_object()) Fail(at, "must be an object");
      for (auto p = it->begin(); p != it->end(); ++p) {
        const std::string pat = at + "." + p.key();
        if (p.key() == "DeviceDesc")
          node.device_desc = Text(*p, pat);
        else if (p.key() == "FriendlyName")
          node.friendly_name = Text(*p, pat);
        else if (p.key() == "HardwareID") {
          node.hardware_ids = Strings(*p, pat);
          // These are handed out as a REG_MULTI_SZ, where an empty string ends the list; an empty
          // identifier would hide the ones behind it.
          for (const std::string& id : *node.hardware_ids)
            if (id.empty()) Fail(pat, "holds an empty identifier");
        } else if (p.key() == "LocationInformation")
          node.location = Text(*p, pat);
        else if (p.key() == "UINumber")
          node.ui_number = Number(*p, pat);
        else if (p.key() == "BusNumber")
          node.bus_number = Number(*p, pat);
        else if (p.key() == "Address")
          node.address = Number(*p, pat);
        else if (p.key() == "Service")
          node.service = Text(*p, pat);
        else if (p.key() == "ClassGUID")
          node.class_guid = Text(*p, pat);
        else if (p.key() == "Driver")
          node.driver = Text(*p, pat);
        else
          Fail(pat, "is not a known property");
      }
    } else {
      Fail(at, "is not a known member");
    }
  }
  // CheckId has already refused an empty "id", so an empty one here means the member was absent.
  if (node.id.empty()) Fail(where + ".id", "is missing");
  return node;
}

// Writes what ParseDeviceNode reads. Defaults are left out: a root has no "parent", a present node
// no "present".
nlohmann::json DeviceNodeToJson(const DeviceNode& node) {
  nlohmann::json json = {{"id", node.id}};
  if (!node.parent.empty()) json["parent"] = node.parent;
  if (!node.present) json["present"] = false;
  nlohmann::json properties = nlohmann::json::object();
  // These test whether the property is set, not whether it has content, so an empty text or the
  // number 0 is still written.
  if (node.device_desc) properties["DeviceDesc"] = *node.device_desc;
  if (node.friendly_name) properties["FriendlyName"] = *node.friendly_name;
  if (node.hardware_ids) properties["HardwareID"] = *node.hardware_ids;
  if (node.location) properties["LocationInformation"] = *node.location;
  if (node.ui_number) properties["UINumber"] = *node.ui_number;
  if (node.bus_number) properties["BusNumber"] = *node.bus_number;
  if (node.address) properties["Address"] = *node.address;
  if (node.service) properties["Service"] = *node.service;
  if (node.class_guid) properties["ClassGUID"] = *node.class_guid;
  if (node.driver) properties["Driver"] = *node.driver;
  if (!properties.empty()) json["properties"] = properties;
  if (!node.interfaces.empty()) {
    nlohmann::json interfaces = nlohmann::json::array();
    for (const DeviceInterface& iface : node.interfaces)
      interfaces.push_back(InterfaceText(iface));
    json["interfaces"] = interfaces;
  }
  return json;
}

std::vector<DeviceNode> ParseDeviceNodes(const nlohmann::json& section) {
  std::vector<DeviceNode> nodes;
  // A null section counts as a machine without devices, not as a fault.
  if (section.is_null()) return nodes;
  if (!section.is_object()) Fail("devices", "must be an object");
  for (auto it = section.begin(); it != section.end(); ++it)
    if (it.key() != "nodes") Fail("devices." + it.key(), "is not a known member");
  auto list = section.find("nodes");
  if (list == section.end()) return nodes;
  if (!list->is_array()) Fail("devices.nodes", "must be an array");
  for (std::size_t i = 0; i < list->size(); ++i)
    nodes.push_back(ParseDeviceNode((*list)[i], "devices.nodes[" + std::to_string(i) + "]"));
  // Comes after all nodes are read because a parent may be listed behind its child.
  CheckDeviceTree(nodes, "devices.nodes");
  return nodes;
}

// The three passes build on each other: unique ids make the index complete, known parents make
// every lookup in the cycle walk succeed.
void CheckDeviceTree(const std::vector<DeviceNode>& nodes, const std::string& what) {
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // emplace changes nothing when the key exists, so the later of two equal ids is the one named:
    // "A\1" then "a\1" reports position 1.
    if (!index.emplace(Fold(nodes[i].id), i).second)
      Fail(what + "[" + std::to_string(i) + "].id", "'" + nodes[i].id + "' is listed twice");
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].parent.empty()) continue;
    if (index.find(Fold(nodes[i].parent)) == index.end())
      Fail(what + "[" + std::to_string(i) + "].parent", "'" + nodes[i].parent + "' is not a node");
  }
  // Every chain of parents must reach a root within as many steps as there are nodes.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::size_t at = i;
    // A sound chain among n nodes has at most n - 1 steps, so it never trips the limit. With A and
    // B as each other's parent (n = 2) the walk goes A, B, A and fails at step 2. A node hanging
    // below a cycle fails too, under its own position.
    for (std::size_t steps = 0; !nodes[at].parent.empty(); ++steps) {
      if (steps >= nodes.size())
        Fail(what + "[" + std::to_string(i) + "].parent",
             "the parents of '" + nodes[i].id + "' form a cycle");
      at = index.at(Fold(nodes[at].parent));
    }
  }
}

// A missing member means no changes of that kind. Members with other names are passed over, and
// are gone once the state is next written.
DeviceTreeState ParseDeviceTreeState(const nlohmann::json& json) {
  DeviceTreeState state;
  if (json.is_null()) return state;
  if (!json.is_object()) Fail("tree", "must be an object");
  // Appends the checked ids under `key` to `out`; an absent key leaves it untouched.
  auto ids = [&](const char* key, std::vector<std::string>* out) {
    auto it = json.find(key);
    if (it == json.end()) return;
    for (std::string& id : Strings(*it, std::string("tree.") + key)) {
      CheckId(id, std::string("tree.") + key);
      out->push_back(std::move(id));
    }
  };
  // Each added node is checked alone here. Its parent may be a described node, so the tree as a
  // whole can be checked only after the merge.
  if (auto it = json.find("added"); it != json.end()) {
    if (!it->is_array()) Fail("tree.added", "must be an array");
    for (std::size_t i = 0; i < it->size(); ++i)
      state.added.push_back(ParseDeviceNode((*it)[i], "tree.added[" + std::to_string(i) + "]"));
  }
  ids("removed", &state.removed);
  ids("deleted", &state.deleted);
  if (auto it = json.find("fail_list"); it != json.end()) {
    if (!it->is_boolean()) Fail("tree.fail_list", "must be true or false");
    state.fail_list = it->get<bool>();
  }
  ids("fail_locate", &state.fail_locate);
  if (auto it = json.find("fail_property"); it != json.end()) {
    if (!it->is_array()) Fail("tree.fail_property", "must be an array");
    for (std::size_t i = 0; i < it->size(); ++i) {
      const std::vector<std::string> pair =
          Strings((*it)[i], "tree.fail_property[" + std::to_string(i) + "]");
      if (pair.size() != 2) Fail("tree.fail_property[" + std::to_string(i) + "]", "must be [id, property]");
      state.fail_property.emplace_back(pair[0], pair[1]);
    }
  }
  return state;
}

// The three lists of node changes are written even when empty, the commanded failures only when
// there are some.
nlohmann::json DeviceTreeStateToJson(const DeviceTreeState& state) {
  nlohmann::json json = nlohmann::json::object();
  nlohmann::json added = nlohmann::json::array();
  for (const DeviceNode& node : state.added)
    added.push_back(DeviceNodeToJson(node));
  json["added"] = added;
  json["removed"] = state.removed;
  json["deleted"] = state.deleted;
  if (state.fail_list) json["fail_list"] = true;
  if (!state.fail_locate.empty()) json["fail_locate"] = state.fail_locate;
  if (!state.fail_property.empty()) {
    nlohmann::json pairs = nlohmann::json::array();
    // Two plain strings in braces become a two-element array, which is the [id, property] form the
    // parser asks for.
    for (const auto& [id, property] : state.fail_property)
      pairs.push_back({id, property});
    json["fail_property"] = pairs;
  }
  return json;
}

// The lists have an order of strength: an added node replaces a described one in its place,
// "deleted" beats both, and "removed" clears `present` on whatever is left. With A and B
// described, A added anew and C added, the result is new A, B, C.
std::vector<DeviceNode> MergeDeviceTree(const std::vector<DeviceNode>& described,
                                        const DeviceTreeState& state) {
  auto listed = [](const std::vector<std::string>& ids, std::string_view id) {
    for (const std::string& item : ids)
      if (SameId(item, id)) return true;
    return false;
  };
  std::vector<DeviceNode> nodes;
  // Marks added nodes that took a described node's place, so that the second loop doesn't append
  // them again.
  std::vector<bool> used(state.added.size(), false);
  for (const DeviceNode& node : described) {
    if (listed(state.deleted, node.id)) continue;
    const DeviceNode* source = &node;
    // Runs on after a match: with several added nodes of one id the last wins and all are marked
    // used.
    for (std::size_t i = 0; i < state.added.size(); ++i) {
      if (SameId(state.added[i].id, node.id)) {
        source = &state.added[i];
        used[i] = true;
      }
    }
    nodes.push_back(*source);
  }
  for (std::size_t i = 0; i < state.added.size(); ++i)
    if (!used[i] && !listed(state.deleted, state.added[i].id)) nodes.push_back(state.added[i]);
  // Done last, so it overrides the `present` of added nodes as well.
  for (DeviceNode& node : nodes)
    if (listed(state.removed, node.id)) node.present = false;
  return nodes;
}

// The pointer leads into `nodes` and lasts only as long as the view does. Before IndexNodes has
// run, nothing is found.
const DeviceNode* DeviceTreeView::Find(std::string_view id) const {
  auto it = by_id.find(Fold(id));
  return it == by_id.end() ? nullptr : &nodes[it->second];
}

void DeviceTreeView::IndexNodes() {
  by_id.clear();
  // Positions, not pointers, are stored, so the index survives a copy or move of the view. Of two
  // equal ids the first would be kept.
  for (std::size_t n = 0; n < nodes.size(); ++n)
    by_id.emplace(Fold(nodes[n].id), n);
}

std::string DeviceTreeStatePath() {
  return HostPath("devices/tree.json");
}

namespace {

// Parsed once for each machine directory and never erased. Map entries don't move, so the returned
// reference stays good after the lock is released.
const std::vector<DeviceNode>& DescribedNodes() {
  struct Cache {
    std::mutex mutex;
    std::map<std::string, std::vector<DeviceNode>> by_directory;
  };
  // Built in static storage and never destroyed, so threads still running during process exit find
  // the mutex and the map intact.
  alignas(Cache) static unsigned char storage[sizeof(Cache)];
  static Cache* cache = ::new (storage) Cache();
  const std::string directory = MachineDir();
  std::lock_guard<std::mutex> lock(cache->mutex);
  auto it = cache->by_directory.find(directory);
  if (it == cache->by_directory.end()) {
    try {
      it = cache->by_directory.emplace(directory, ParseDeviceNodes(MachineSection("devices"))).first;
    } catch (const DeviceTreeError& error) {
      std::fprintf(stderr, "%s: fatal configuration error: machine description %s: %s\n",
                   winhost::ProgramName(), directory.c_str(), error.what());
      // _Exit runs no destructors and need not flush stdio, so the message is pushed out first.
      std::fflush(stderr);
      std::_Exit(kMachineErrorExitCode);
    }
  }
  return it->second;
}

// `exists` tells whether the file could be opened; one that can't be read looks the same as one
// that is absent.
std::string ReadWholeFile(const std::string& path, bool* exists) {
  std::ifstream in(path, std::ios::binary);
  *exists = static_cast<bool>(in);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Returns an empty state both for "no changes" and for a broken file; only `error` tells them
// apart. `error` may be null.
DeviceTreeState ReadState(const std::string& path, std::string* error) {
  bool exists = false;
  const std::string text = ReadWholeFile(path, &exists);
  if (!exists || text.empty()) return {};
  try {
    return ParseDeviceTreeState(nlohmann::json::parse(text));
  } catch (const nlohmann::json::exception& e) {
    if (error) *error = path + ": " + e.what();
  } catch (const DeviceTreeError& e) {
    if (error) *error = path + ": " + e.what();
  }
  return {};
}

// The state's lock, held while a change reads, decides and writes.
class StateLock {
 public:
  // The lock sits on a file of its own because WriteState replaces tree.json by renaming: a lock
  // on the old file would not hold back someone who opens the new one. Each object opens the file
  // anew, so threads of one process exclude each other too. O_CLOEXEC keeps a program started
  // meanwhile from holding on to the lock.
  StateLock() : fd_(::open(HostPath("devices/tree.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~StateLock() {
    // Closing gives up the lock; the lock file itself stays in place.
    if (fd_ >= 0) ::close(fd_);
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Needs the state's lock to be held, since the temporary file has one fixed name. Readers take no
// lock: the rename lets them see either the old file or the new one whole.
bool WriteState(const DeviceTreeState& state, std::string* error) {
  const std::string path = DeviceTreeStatePath();
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << DeviceTreeStateToJson(state).dump(1) << "\n";
    // Pushes buffered data out so that a full disk shows in the test below. The block then closes
    // the file before it is renamed.
    out.flush();
    if (!out) {
      *error = "cannot write " + temporary;
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot replace " + path;
    return false;
  }
  return true;
}

// The node's interfaces arrive or leave as interfaces plugged by hand do; their removal is announced
// whatever the log holds.
void Announce(const DeviceNode& node, DWORD action) {
  std::vector<InterfaceEvent> events;
  for (const DeviceInterface& iface : node.interfaces)
    events.push_back({action, true, iface.interface_class, DeviceInterfacePath(node, iface)});
  // The state is already written at this point, so a failure to log the events doesn't undo or
  // fail the change.
  std::string ignored;
  if (!events.empty()) AppendInterfaceEvents(events, &ignored);
}

// Runs one change of the state under its lock; `change` edits the state and may refuse.
template <class Change>
bool ChangeState(std::string* error, Change change) {
  // Held until this function returns. What callers chain behind it with && runs after the lock is
  // released.
  StateLock lock;
  if (!lock.ok()) {
    *error = "cannot lock the device tree's state";
    return false;
  }
  std::string read_error;
  DeviceTreeState state = ReadState(DeviceTreeStatePath(), &read_error);
  // Refusing here keeps a broken file from being overwritten by a state that knows nothing of its
  // contents.
  if (!read_error.empty()) {
    *error = read_error;
    return false;
  }
  const std::vector<DeviceNode> before = MergeDeviceTree(DescribedNodes(), state);
  // `change` edits a copy in memory, so a refusal leaves the file as it was. It must set *error
  // itself.
  if (!change(before, state)) return false;
  try {
    // Checks the tree as readers will see it. This is where an added node with an unknown parent
    // is turned down.
    CheckDeviceTree(MergeDeviceTree(DescribedNodes(), state), "tree");
  } catch (const DeviceTreeError& e) {
    *error = e.what();
    return false;
  }
  return WriteState(state, error);
}

void Erase(std::vector<std::string>& ids, std::string_view id) {
  std::erase_if(ids, [&](const std::string& item) { return SameId(item, id); });
}

// The pointer leads into `nodes`; callers copy what they need beyond that vector's life.
const DeviceNode* FindIn(const std::vector<DeviceNode>& nodes, std::string_view id) {
  for (const DeviceNode& node : nodes)
    if (SameId(node.id, id)) return &node;
  return nullptr;
}

}  // namespace

// Hands out a shared, unchanging view. A caller keeps the pointer while it uses nodes from it,
// because a later call may put a new view in the cache.
std::shared_ptr<const DeviceTreeView> CurrentDeviceTree() {
  // Kept for the life of the process: other threads may still ask while it exits.
  struct Cache {
    std::mutex mutex;
    std::shared_ptr<const DeviceTreeView> current;
    std::string key;
  };
  static NoDestructor<Cache> cache;
  // Fetched before this cache's own lock is taken, so the two mutexes are never held together.
  const std::vector<DeviceNode>& described = DescribedNodes();
  const std::string path = DeviceTreeStatePath();
  struct stat info {};
  std::string key = MachineDir() + "|" + path;
  // Without a file the key is just the two paths, so creating or deleting the file also counts as
  // a change.
  if (::stat(path.c_str(), &info) == 0) {
    key += "|" + std::to_string(info.st_ino) + "|" + std::to_string(info.st_size) + "|" +
           std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  }
  std::lock_guard<std::mutex> lock(cache->mutex);
  // The key was taken before the file is read. If the file is replaced in between, new contents
  // are stored under the old key, and the next call sees a different key and loads again.
  if (!cache->current || key != cache->key) {
    auto view = std::make_shared<DeviceTreeView>();
    std::string error;
    view->state = ReadState(path, &error);
    if (!error.empty())
      std::fprintf(stderr, "%s: device tree state ignored: %s\n", winhost::ProgramName(), error.c_str());
    view->nodes = MergeDeviceTree(described, view->state);
    try {
      CheckDeviceTree(view->nodes, "tree");
    } catch (const DeviceTreeError& e) {
      std::fprintf(stderr, "%s: device tree state ignored: %s\n", winhost::ProgramName(), e.what());
      // A state that reads well but gives a bad tree is dropped whole, commanded failures
      // included.
      view->state = {};
      view->nodes = described;
    }
    view->IndexNodes();
    cache->current = std::move(view);
    cache->key = key;
  }
  return cache->current;
}

// The registry key and the arrival event come after the state is written, so a refused add leaves
// neither.
bool AddDeviceNode(const DeviceNode& node, std::string* error) {
  return ChangeState(error,
                     [&](const std::vector<DeviceNode>& before, DeviceTreeState& state) {
                       // Only a present node blocks the add; one that was removed can come back
                       // under its old id.
                       if (const DeviceNode* old = FindIn(before, node.id); old != nullptr && old->present) {
                         *error = "'" + node.id + "' is present already";
                         return false;
                       }
                       // Old marks have to go, because in the merge "deleted" and "removed" would
                       // beat the new entry. Dropping an earlier added entry keeps the id unique.
                       Erase(state.removed, node.id);
                       Erase(state.deleted, node.id);
                       std::erase_if(state.added,
                                     [&](const DeviceNode& item) { return SameId(item.id, node.id); });
                       DeviceNode added = node;
                       // Adding means plugging in, whatever `present` the caller's node carries.
                       added.present = true;
                       state.added.push_back(added);
                       return true;
                     }) &&
         (WriteEnumKey(node), Announce(node, CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL), true);
}

bool RemoveDeviceNode(std::string_view id, std::string* error) {
  DeviceNode removed;
  return ChangeState(error,
                     [&](const std::vector<DeviceNode>& before, DeviceTreeState& state) {
                       const DeviceNode* node = FindIn(before, id);
                       if (node == nullptr || !node->present) {
                         *error = "'" + std::string(id) + "' is not present";
                         return false;
                       }
                       // `node` points into `before`, which is gone when ChangeState returns, so
                       // the event needs a copy.
                       removed = *node;
                       state.removed.push_back(node->id);
                       return true;
                     }) &&
         (Announce(removed, CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL), true);
}

bool DeleteDeviceNode(std::string_view id, std::string* error) {
  DeviceNode deleted;
  return ChangeState(error,
                     [&](const std::vector<DeviceNode>& before, DeviceTreeState& state) {
                       const DeviceNode* node = FindIn(before, id);
                       if (node == nullptr) {
                         *error = "'" + std::string(id) + "' is not a node";
                         return false;
                       }
                       // Children that are not present count too. An empty id can't get here, as
                       // no node has one, so a root's empty parent is never taken for a match.
                       for (const DeviceNode& child : before) {
                         if (SameId(child.parent, id)) {
                           *error = "'" + std::string(id) + "' has children ('" + child.id + "')";
                           return false;
                         }
                       }
                       // The copy's `present` later decides whether a removal is announced; a node
                       // that was already absent raises no event.
                       deleted = *node;
                       Erase(state.removed, id);
                       std::erase_if(state.added,
                                     [&](const DeviceNode& item) { return SameId(item.id, id); });
                       // A node that was only added vanishes with its entry. A described one needs
                       // the mark, or the next merge would bring it back.
                       if (FindIn(DescribedNodes(), id) != nullptr) state.deleted.push_back(node->id);
                       return true;
                     }) &&
         (DeleteEnumKey(deleted.id), true) &&
         (!deleted.present || (Announce(deleted, CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL), true));
}

bool FailDeviceCall(std::string_view what, std::string_view id, std::string_view property,
                    std::string* error) {
  return ChangeState(error, [&](const std::vector<DeviceNode>&, DeviceTreeState& state) {
    if (what == "list") {
      state.fail_list = true;
    } else if (what == "locate" && !id.empty()) {
      state.fail_locate.emplace_back(id);
    } else if (what == "property" && !id.empty() && PropertyNames().count(std::string(property)) != 0) {
      state.fail_property.emplace_back(std::string(id), std::string(property));
    } else {
      *error = "expected: list | locate ID | property ID NAME (a property the tree holds)";
      return false;
    }
    return true;
  });
}

// Ends the failures only; added, removed and deleted nodes stay as they are.
bool ClearDeviceFailures(std::string* error) {
  return ChangeState(error, [&](const std::vector<DeviceNode>&, DeviceTreeState& state) {
    state.fail_list = false;
    state.fail_locate.clear();
    state.fail_property.clear();
    return true;
  });
}

// Returns views of literals, so they stay valid for good. The spelling is that of PropertyNames,
// in which commanded property failures are recorded.
std::string_view DevicePropertyName(ULONG property) {
  switch (property) {
    case CM_DRP_DEVICEDESC:
      return "DeviceDesc";
    case CM_DRP_HARDWAREID:
      return "HardwareID";
    case CM_DRP_SERVICE:
      return "Service";
    case CM_DRP_CLASSGUID:
      return "ClassGUID";
    case CM_DRP_FRIENDLYNAME:
      return "FriendlyName";
    case CM_DRP_LOCATION_INFORMATION:
      return "LocationInformation";
    case CM_DRP_UI_NUMBER:
      return "UINumber";
    case CM_DRP_BUSNUMBER:
      return "BusNumber";
    case CM_DRP_ADDRESS:
      return "Address";
    default:
      return {};
  }
}

}  // namespace winhost::devices
