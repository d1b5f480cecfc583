// Registered instrumentation manifests (manifests.h).
#include "platform/etw/manifests.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "platform/base/errors.h"
#include "platform/base/host.h"
#include "platform/base/text.h"
#include "platform/files/windows_paths.h"

namespace winhost::etw {
namespace {

struct Provider {
  std::string name;
  std::string guid;
  std::string resource_file;
  std::string message_file;
};

// Folds ASCII letters only and leaves other bytes alone, so UTF-8 text stays intact and the locale
// plays no part. The result is for comparing GUIDs and paths; the record keeps the original
// spelling.
std::string Fold(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return folded;
}

// Drops a namespace prefix, so `x:provider` and `provider` match alike. The view points into the
// parsed buffer and is valid only as long as that is.
std::string_view LocalName(const rapidxml::xml_base<>* node) {
  const std::string_view name(node->name(), node->name_size());
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string Attribute(const rapidxml::xml_node<>* node, std::string_view wanted) {
  for (const rapidxml::xml_attribute<>* a = node->first_attribute(); a != nullptr; a = a->next_attribute()) {
    if (LocalName(a) == wanted) return std::string(a->value(), a->value_size());
  }
  return {};
}

// Walks the whole tree depth first, so providers are found at whatever level they sit, in document
// order.
void CollectProviders(const rapidxml::xml_node<>* node, std::vector<Provider>* out) {
  for (const rapidxml::xml_node<>* child = node->first_node(); child != nullptr;
       child = child->next_sibling()) {
    if (child->type() != rapidxml::node_element) continue;
    if (LocalName(child) == "provider") {
      out->push_back(Provider{Attribute(child, "name"), Attribute(child, "guid"),
                              Attribute(child, "resourceFileName"), Attribute(child, "messageFileName")});
    }
    CollectProviders(child, out);
  }
}

// The providers of the manifest at `path`; 0 or the error with its message.
DWORD ReadManifest(const std::u16string& path, std::vector<Provider>* providers, std::string* message) {
  std::string host;
  const DWORD resolved = files::ResolveDrivePath(path, &host);
  std::ifstream in;
  if (resolved == 0) in.open(host, std::ios::binary);
  if (resolved != 0 || !in) {
    *message =
        "Failed to open the manifest " + WideToUtf8(path) + ": The system cannot find the file specified.";
    return resolved == ERROR_PATH_NOT_FOUND ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // rapidxml parses in place: it needs a writable, NUL-terminated buffer, and its nodes point into
  // it. The buffer must stay alive while the document is used; the collected providers hold
  // copies.
  std::vector<char> buffer;
  const std::string content = text.str();
  buffer.assign(content.begin(), content.end());
  buffer.push_back('\0');
  rapidxml::xml_document<> document;
  try {
    document.parse<0>(buffer.data());
  } catch (const rapidxml::parse_error& error) {
    *message = "The manifest " + WideToUtf8(path) + " is not well-formed XML: " + error.what();
    return ERROR_INVALID_DATA;
  }
  CollectProviders(&document, providers);
  if (providers->empty()) {
    *message = "The manifest " + WideToUtf8(path) + " declares no provider.";
    return ERROR_INVALID_DATA;
  }
  // One incomplete provider refuses the whole manifest, before either caller touches the record.
  for (const Provider& p : *providers) {
    if (p.name.empty() || p.guid.empty()) {
      *message = "The manifest " + WideToUtf8(path) + " has a provider without a name or a guid.";
      return ERROR_INVALID_DATA;
    }
  }
  return ERROR_SUCCESS;
}

std::string RecordPath() {
  return HostPath("etw/manifests.json");
}

nlohmann::json ReadRecord() {
  std::ifstream in(RecordPath());
  nlohmann::json record = nlohmann::json::parse(in, nullptr, false);
  // A missing, unparsable or misshapen record counts as an empty one, so callers can rely on
  // `manifests` being an array.
  if (!record.is_object() || !record.contains("manifests") || !record["manifests"].is_array())
    record = nlohmann::json{{"manifests", nlohmann::json::array()}};
  return record;
}

bool WriteRecord(const nlohmann::json& record) {
  const std::string path = RecordPath();
  // The record is written beside its final place and renamed over it, so a reader sees either the
  // old text or the new one. The process id keeps the temporary names of two processes apart.
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << record.dump(2) << '\n';
    if (!out.flush()) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Runs `change` on the record under a lock shared by the host's processes, then stores it.
template <class Change>
DWORD UpdateRecord(Change change, std::string* message) {
  const std::string directory = HostPath("etw");
  ::mkdir(directory.c_str(), 0755);
  // A separate lock file is used because the rename replaces manifests.json, and a lock on the
  // replaced file would not exclude a process that opens the new one.
  const int lock = ::open((directory + "/manifests.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  // Read only after the lock is requested: with an earlier copy, two installs could start from the
  // same record and the later one would erase the other's change.
  nlohmann::json record = ReadRecord();
  change(record["manifests"]);
  const bool written = WriteRecord(record);
  if (lock >= 0) ::close(lock);
  if (!written) {
    *message = "The registered manifests could not be stored.";
    return ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

bool HasGuid(const std::vector<Provider>& providers, const nlohmann::json& registered) {
  // A record without a guid compares as empty and matches nothing, since ReadManifest refuses
  // providers with an empty guid.
  const std::string guid = Fold(registered.value("guid", ""));
  for (const Provider& p : providers)
    if (Fold(p.guid) == guid) return true;
  return false;
}

// Removes the providers of those GUIDs from every record, and records left without providers.
void RemoveProviders(nlohmann::json& manifests, const std::vector<Provider>& providers) {
  // Given manifests {A, B} and {A}, removing A leaves the first with {B} and drops the second.
  nlohmann::json kept = nlohmann::json::array();
  for (nlohmann::json& manifest : manifests) {
    nlohmann::json left = nlohmann::json::array();
    for (const nlohmann::json& provider : manifest["providers"])
      if (!HasGuid(providers, provider)) left.push_back(provider);
    if (left.empty()) continue;
    manifest["providers"] = left;
    kept.push_back(manifest);
  }
  manifests = kept;
}

}  // namespace

DWORD InstallManifest(const std::u16string& path, std::string* message) {
  std::vector<Provider> providers;
  if (const DWORD rc = ReadManifest(path, &providers, message); rc != ERROR_SUCCESS) return rc;
  const std::string utf8 = WideToUtf8(path);
  return UpdateRecord(
      [&](nlohmann::json& manifests) {
        // The entry for the same path goes first, so providers it no longer declares vanish too;
        // then the GUIDs are taken from other manifests, so a GUID moves to the newest one.
        // Reinstalling a path from {A, B} to {B, C} while another holds {C, D} leaves {D} there
        // and {B, C} here.
        nlohmann::json kept = nlohmann::json::array();
        for (const nlohmann::json& manifest : manifests)
          if (Fold(manifest.value("path", "")) != Fold(utf8)) kept.push_back(manifest);
        manifests = kept;
        RemoveProviders(manifests, providers);
        nlohmann::json entry{{"path", utf8}, {"providers", nlohmann::json::array()}};
        for (const Provider& p : providers) {
          entry["providers"].push_back({{"name", p.name},
                                        {"guid", p.guid},
                                        {"resourceFileName", p.resource_file},
                                        {"messageFileName", p.message_file}});
        }
        manifests.push_back(entry);
      },
      message);
}

// The manifest must still be readable, since its GUIDs and not its path select what is removed.
// GUIDs that aren't registered are no error.
DWORD UninstallManifest(const std::u16string& path, std::string* message) {
  std::vector<Provider> providers;
  if (const DWORD rc = ReadManifest(path, &providers, message); rc != ERROR_SUCCESS) return rc;
  return UpdateRecord([&](nlohmann::json& manifests) { RemoveProviders(manifests, providers); }, message);
}

// Takes no lock; the rename in WriteRecord keeps this read whole.
nlohmann::json RegisteredManifests() {
  return ReadRecord();
}

}  // namespace winhost::etw
