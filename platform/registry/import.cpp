/*
 * Builds registry keys and values in the store from a JSON description. ImportSection resolves
 * each member's path to a root and walks it down, making the keys that are missing, and ImportNode
 * then writes the values and recurses into the sub-keys. With volatile_only both skip branches
 * that hold no volatile key. Malformed input surfaces as an exception when some rows may already
 * be written, so the caller's transaction has to undo them.
 */
#include "platform/registry/import.h"

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>

#include "platform/base/program_start.h"
#include "platform/devices/enum_keys.h"
#include "platform/machine/machine.h"
#include "platform/registry/names.h"
#include "platform/registry/store.h"
#include "platform/registry/tree.h"
#include "platform/registry/value_text.h"

namespace winhost::registry {

namespace {

// Finds the child or creates it. A key that exists is returned as it is, whatever volatility the
// description asks for; the check against the parent applies to new keys only.
std::int64_t EnsureKey(Database& db, std::int64_t parent, const std::u16string& name, bool is_volatile,
                       bool parent_volatile, std::uint64_t now, const std::string& where) {
  if (auto found = FindChild(db, parent, name)) return found->id;
  if (parent_volatile && !is_volatile)
    throw std::invalid_argument(where + ": a volatile key's sub-keys must be volatile");
  return InsertKey(db, parent, name, is_volatile, now);
}

// Whether a key node or one below it is volatile.
bool HasVolatilePart(const nlohmann::json& node) {
  // value() throws a JSON type error on anything but an object, so such a node counts as not
  // volatile here.
  if (!node.is_object()) return false;
  if (node.value("volatile", false)) return true;
  if (auto keys = node.find("keys"); keys != node.end() && keys->is_object()) {
    for (const auto& [_, child] : keys->items()) {
      if (HasVolatilePart(child)) return true;
    }
  }
  return false;
}

void ImportNode(Database& db, std::int64_t id, bool is_volatile, const nlohmann::json& node,
                const std::string& where, std::uint64_t now, bool volatile_only) {
  if (!node.is_object()) throw std::invalid_argument(where + ": a key must be a JSON object");
  // Unknown members are refused, so a misspelt "value" or "key" fails instead of being ignored.
  for (const auto& [member, _] : node.items()) {
    if (member != "values" && member != "keys" && member != "volatile") {
      throw std::invalid_argument(where + ": unknown member \"" + member + "\"");
    }
  }
  // At a new boot only the volatile keys are built again; the others are left as they are.
  if (node.contains("values") && (is_volatile || !volatile_only)) {
    const auto& values = node["values"];
    if (!values.is_object()) throw std::invalid_argument(where + ": \"values\" must be an object");
    for (const auto& [name, value] : values.items()) {
      DWORD type = 0;
      std::string data;
      try {
        JsonValueData(value, type, data);
      } catch (const std::invalid_argument& e) {
        // Adds the key path and the value name, which JsonValueData isn't given.
        throw std::invalid_argument(where + " value \"" + name + "\": " + e.what());
      }
      PutValue(db, id, NameFromStored(name), type, data.data(), data.size());
    }
  }
  if (node.contains("keys")) {
    const auto& keys = node["keys"];
    if (!keys.is_object()) throw std::invalid_argument(where + ": \"keys\" must be an object");
    for (const auto& [name, child] : keys.items()) {
      std::string child_where = where + "\\" + name;
      auto parts = SplitKeyPath(NameFromStored(name));
      // A member of "keys" names exactly one component: "A\B" splits into two and an empty name
      // into none, and both are refused.
      if (!parts || parts->size() != 1) throw std::invalid_argument(child_where + ": not a valid key name");
      bool child_volatile = child.is_object() && child.value("volatile", false);
      if (volatile_only && !HasVolatilePart(child)) continue;
      std::int64_t child_id =
          EnsureKey(db, id, parts->front(), child_volatile, is_volatile, now, child_where);
      ImportNode(db, child_id, child_volatile, child, child_where, now, volatile_only);
    }
  }
}

}  // namespace

void ImportSection(Database& db, const nlohmann::json& section, std::uint64_t now, bool volatile_only) {
  if (section.is_null()) return;
  if (!section.is_object()) throw std::invalid_argument("the registry section must be a JSON object");
  for (const auto& [full_path, node] : section.items()) {
    // "HKLM\SYSTEM\Setup" gives the root "HKLM" and the rest "SYSTEM\Setup". Without a backslash
    // the whole text is the root name and the node describes the root itself.
    std::size_t slash = full_path.find('\\');
    std::string root_name = full_path.substr(0, slash);
    const RootInfo* root = nullptr;
    for (const RootInfo& r : Roots()) {
      if (FoldedName(NameFromStored(root_name)) == r.name ||
          FoldedName(NameFromStored(root_name)) == r.short_name) {
        root = &r;
      }
    }
    if (root == nullptr) throw std::invalid_argument(full_path + ": unknown root \"" + root_name + "\"");
    auto parts = SplitKeyPath(NameFromStored(slash == std::string::npos ? "" : full_path.substr(slash + 1)));
    if (!parts) throw std::invalid_argument(full_path + ": not a valid key path");
    bool is_volatile = node.is_object() && node.value("volatile", false);
    if (volatile_only && !HasVolatilePart(node)) continue;
    std::int64_t id = root->id;
    bool parent_volatile = false;
    for (std::size_t i = 0; i < parts->size(); ++i) {
      // Keys on the way get the option of the key the path names.
      id = EnsureKey(db, id, (*parts)[i], is_volatile, parent_volatile, now, full_path);
      // Read back from the store, since a key that already existed may differ from is_volatile.
      // The next component, and ImportNode at the end, must go by what the key really is.
      parent_volatile = KeyById(db, id)->is_volatile;
    }
    ImportNode(db, id, parent_volatile, node, full_path, now, volatile_only);
  }
}

void ImportMachineRegistry(Database& db, std::uint64_t now, bool volatile_only) {
  try {
    ImportSection(db, MachineSection("registry"), now, volatile_only);
    // The device tree's instance keys follow the tree at every boot.
    ImportSection(db, devices::EnumKeysSection(), now, false);
  } catch (const SqlError&) {
    // Store errors keep their own code; other exceptions, JSON type errors included, are reported
    // and become SQLITE_CORRUPT.
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: the machine description's registry section can't be imported: %s\n",
                 winhost::ProgramName(), e.what());
    throw SqlError(SQLITE_CORRUPT, std::string("registry section: ") + e.what());
  }
}

}  // namespace winhost::registry
