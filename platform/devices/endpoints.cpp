/*
 * Maps device names to Unix sockets in the devices folder and converts between GUIDs, their text
 * and interface paths. ListEndpoints and FindEndpoint look at the folder on each call and read the
 * class list beside each socket they return. The one state shared between calls is the cached
 * listing in EntryNames, guarded by its own mutex. WriteInterfaceDeclaration replaces a class list
 * and logs the difference from the old one, so the old list has to be read before the new one
 * lands. InterfacePath builds the text that DeviceNameFromInterfacePath takes apart.
 */
#include "platform/devices/endpoints.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/base/host.h"
#include "platform/base/no_case.h"
#include "platform/base/no_destructor.h"
#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devices/interface_events.h"

namespace winhost::devices {
namespace {

constexpr std::string_view kInterfacesSuffix = ".interfaces";
constexpr std::u16string_view kInterfacePrefix = u"\\\\?\\ROOT#";
constexpr std::u16string_view kInstanceInfix = u"#0000#";

// Follows symbolic links, and a failed stat counts as no socket. Only the file type is tested, not
// whether a process listens.
bool IsSocket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A missing file reads as an empty list, because the first getline fails. Lines that are not a
// GUID are skipped without spoiling the others.
std::vector<GUID> ReadDeclaration(const std::filesystem::path& file) {
  std::vector<GUID> classes;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // Dropping trailing white space lets files with CR LF line ends parse. Leading space stays and
    // makes the line fail, since GuidFromText goes by exact length.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
      line.pop_back();
    GUID guid{};
    if (GuidFromText(line, &guid)) classes.push_back(guid);
  }
  return classes;
}

// A device name is one path component of printable characters other than '#', '\' and '/'.
bool IsDeviceName(std::string_view name) {
  // The 200-character limit leaves room for the affixes: the temporary name in
  // WriteInterfaceDeclaration reaches 1 + 200 + 15 = 216 characters, under the 255 that Linux file
  // systems commonly allow.
  if (name.empty() || name.size() > 200) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E || c == '#' || c == '\\' || c == '/') return false;
  }
  // These two pass the character test but would lead to the folder itself or its parent.
  return name != "." && name != "..";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The names in the endpoint folder. Programs probe numbered devices by the hundred (every SCSI port,
// every physical drive), so the last listing is kept while the folder's modification time is the one it
// was read with. File systems stamp changes with a coarse clock: a change in the same tick as the
// listing could leave the time as it was, so a listing is only kept when the folder's time lies well
// before the moment it was read.
std::vector<std::string> EntryNames(const std::string& dir) {
  struct Listing {
    std::string dir;
    struct timespec modified {};
    ino_t inode = 0;
    bool reusable = false;
    std::vector<std::string> names;
  };
  // Guards the cached listing and is held while the folder is read, so concurrent callers wait and
  // can then reuse the result.
  static std::mutex mutex;
  static NoDestructor<Listing> last;
  constexpr std::int64_t kClockTickSlackNs = 100'000'000;
  auto ns = [](const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };

  // The time is taken before the folder is read. A change made during the listing then gives the
  // folder a newer time than the stored one, and the next call lists again.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {};
  std::lock_guard lock(mutex);
  // The inode catches a folder that was removed and made again under the same path.
  if (last->reusable && last->dir == dir && last->inode == st.st_ino && ns(last->modified) == ns(st.st_mtim))
    return last->names;
  // Also read before the listing, so the measured age is never overstated. A folder changed 50 ms
  // ago is listed again on the next call; one changed 200 ms ago exceeds the 100 ms slack and its
  // listing is kept.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  // When the folder can't be opened, the cached listing stays as it was.
  if (ec) return names;
  *last = Listing{dir, st.st_mtim, st.st_ino, ns(now) - ns(st.st_mtim) > kClockTickSlackNs, names};
  return names;
}

}  // namespace

// A failure to create the folder is not reported here; the path is returned regardless, and
// callers notice when they use it.
std::string EndpointDirectory() {
  std::string dir = HostPath("devices");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

std::vector<Endpoint> ListEndpoints() {
  std::vector<Endpoint> endpoints;
  std::error_code ec;
  const std::filesystem::path dir = EndpointDirectory();
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    // The socket test also keeps out the other files of this folder, such as the declarations and
    // the event logs.
    if (!IsDeviceName(name) || !IsSocket(entry.path().string())) continue;
    Endpoint endpoint{name, entry.path().string(), {}};
    endpoint.interfaces = ReadDeclaration(dir / (name + std::string(kInterfacesSuffix)));
    endpoints.push_back(std::move(endpoint));
  }
  // Directory order is unspecified. The comparison goes by character code, so upper case sorts
  // before lower case, and FindEndpoint breaks ties by the same order.
  std::sort(endpoints.begin(), endpoints.end(),
            [](const Endpoint& a, const Endpoint& b) { return a.name < b.name; });
  return endpoints;
}

// In a case-blind match the result carries the name as the socket spells it, not as the caller
// did, so its declaration file is found too.
std::optional<Endpoint> FindEndpoint(std::string_view name) {
  if (!IsDeviceName(name)) return std::nullopt;
  const std::filesystem::path dir = EndpointDirectory();
  // The exact name first (one stat), then a case-blind scan.
  if (std::string exact = (dir / std::string(name)).string(); IsSocket(exact)) {
    return Endpoint{std::string(name), exact,
                    ReadDeclaration(dir / (std::string(name) + std::string(kInterfacesSuffix)))};
  }
  // The case-blind match: of names differing only in case, the first in order wins, as in the listing.
  std::optional<std::string> best;
  for (const std::string& found : EntryNames(dir.string())) {
    // The string tests come before the stat, so only promising names cost a system call. With
    // sockets "dev" and "Dev" and a request for "DEV", "Dev" wins in whatever order they are
    // listed. The fresh socket test also drops names from a kept listing that have since gone.
    if (!EqualNoCase(found, name) || (best && *best < found) || !IsSocket((dir / found).string())) continue;
    best = found;
  }
  if (!best) return std::nullopt;
  return Endpoint{*best, (dir / *best).string(),
                  ReadDeclaration(dir / (*best + std::string(kInterfacesSuffix)))};
}

// The name is used exactly as given, with no case-blind lookup. A false result can also come from
// the final append, when the declaration has already been replaced.
bool WriteInterfaceDeclaration(std::string_view name, const std::vector<GUID>& classes) {
  if (!IsDeviceName(name)) return false;
  const std::filesystem::path dir = EndpointDirectory();
  const std::filesystem::path target = dir / (std::string(name) + std::string(kInterfacesSuffix));
  // Under the event log's lock, so that the classes announced follow the declarations exactly.
  InterfaceEventWriter log;
  if (!log.ok()) return false;
  const std::vector<GUID> before = ReadDeclaration(target);
  std::error_code ec;
  if (classes.empty()) {
    // Removing a file that doesn't exist sets no error, so withdrawing twice succeeds.
    std::filesystem::remove(target, ec);
    if (ec) return false;
  } else {
    // The temporary file sits in the same folder because a rename replaces its target atomically
    // only within one file system.
    std::string temp_name(".");
    temp_name.append(name).append(".interfaces.tmp");
    const std::filesystem::path temp = dir / temp_name;
    {
      std::ofstream out(temp, std::ios::trunc);
      for (const GUID& guid : classes)
        out << GuidToText(guid) << '\n';
      // Flushing brings out write errors, such as a full disk, while the old declaration is still
      // in place.
      if (!out.flush()) return false;
    }
    std::filesystem::rename(temp, target, ec);
    if (ec) return false;
  }
  // A present device announces the classes it withdrew and the ones it added.
  if (!IsSocket((dir / std::string(name)).string())) return true;
  std::vector<InterfaceEvent> events;
  // Collects the classes in the first list that the second lacks. Going from {A, B} to {B, C}
  // gives a removal of A, then an arrival of C, and nothing for B.
  auto announce = [&](const std::vector<GUID>& from, const std::vector<GUID>& without, DWORD action) {
    for (const GUID& guid : from) {
      if (std::find(without.begin(), without.end(), guid) != without.end()) continue;
      events.push_back({action, false, guid, WideToUtf8(InterfacePath(name, guid))});
    }
  };
  announce(before, classes, CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL);
  announce(classes, before, CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL);
  return log.Append(events);
}

// The name is not checked here; one containing '#' would not survive the way back through
// DeviceNameFromInterfacePath.
std::u16string InterfacePath(std::string_view name, const GUID& interface_class) {
  std::u16string path(kInterfacePrefix);
  path += Utf8ToWide(name);
  path += kInstanceInfix;
  path += Utf8ToWide(GuidToText(interface_class));
  return path;
}

std::optional<std::string> DeviceNameFromInterfacePath(std::u16string_view path) {
  // This check also keeps the indexing in the loop below within the path.
  if (path.size() <= kInterfacePrefix.size()) return std::nullopt;
  // The prefix compares without case, as Windows paths do.
  for (std::size_t i = 0; i < kInterfacePrefix.size(); ++i) {
    char16_t a = path[i], b = kInterfacePrefix[i];
    // Without the range test the cast would cut U+0152 down to 0x52 and accept it as 'R'.
    if (a < 0x80 && b < 0x80 &&
        std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)))
      continue;
    return std::nullopt;
  }
  std::u16string_view rest = path.substr(kInterfacePrefix.size());
  // A device name can't contain '#', so the first one ends it.
  std::size_t hash = rest.find(u'#');
  if (hash == std::u16string_view::npos || hash == 0) return std::nullopt;
  std::u16string_view tail = rest.substr(hash);
  // 38 is the length of a GUID with braces. Longer tails pass here but fail in GuidFromText, so
  // nothing may follow the GUID.
  if (tail.size() < kInstanceInfix.size() + 38 || tail.substr(0, kInstanceInfix.size()) != kInstanceInfix)
    return std::nullopt;
  GUID guid{};
  std::string guid_text = WideToUtf8(tail.substr(kInstanceInfix.size()));
  if (!GuidFromText(guid_text, &guid) || guid_text.front() != '{') return std::nullopt;
  std::string name = WideToUtf8(rest.substr(0, hash));
  if (!IsDeviceName(name)) return std::nullopt;
  return name;
}

std::string GuidToText(const GUID& guid) {
  // 32 digits, 4 dashes and 2 braces make 38 characters, plus the terminator.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1,
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

// Writes *guid only when the whole text has parsed.
bool GuidFromText(std::string_view text, GUID* guid) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  // Hex digit groups of 8-4-4-4-12, dashes between.
  std::uint8_t bytes[16];
  std::size_t b = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    // Each group has an even number of digits, so a pair never straddles a dash and the last one
    // starts at index 34. The loop therefore fills exactly 16 bytes.
    int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[b++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  // The first three fields are written most significant digit first, so shifts assemble them
  // whatever the machine's byte order: "01234567" becomes 0x01234567. Data4 is plain bytes in text
  // order.
  guid->Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  guid->Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  guid->Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i)
    guid->Data4[i] = bytes[8 + i];
  return true;
}

}  // namespace winhost::devices
