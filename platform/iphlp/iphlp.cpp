// IP Helper over the machine description's "network" section and the host's link-state file.
#include "platform/iphlp/iphlp.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/host.h"
#include "platform/base/program_start.h"
#include "platform/base/text.h"
#include "platform/iphlp/address_text.h"
#include "platform/iphlp/aggregates.h"
#include "platform/iphlp/failures.h"
#include "platform/iphlp/statistics.h"
#include "platform/machine/machine.h"

namespace winhost {
namespace {

// Both fields hold the four bytes in the order in which the dotted quad is written, so they can be
// copied straight into network-order fields.
struct Ipv4Address {
  BYTE address[4];
  BYTE mask[4];
};

// One described interface, already cut to the limits of the API rows. It is the starting state
// only: admin_up and oper_up are the description's values, and CurrentLinks lays the host's
// changes over them.
struct Interface {
  DWORD index = 0;
  DWORD type = IF_TYPE_ETHERNET_CSMACD;
  DWORD mtu = 1500;
  DWORD speed = 0;
  std::vector<BYTE> mac;
  std::u16string name;
  std::string description;
  std::string adapter_name;
  std::u16string friendly_name;
  ULONG64 link_speed = 0;          // bit/s: the NDIS link speed, else the table's speed
  bool connector_present = false;  // a physical port with its connector
  bool admin_up = true;
  bool oper_up = true;
  std::vector<Ipv4Address> ipv4;
  std::vector<std::array<BYTE, 16>> ipv6;
  nlohmann::json counters;  // the traffic figures (statistics.h)
};

struct Route {
  BYTE destination[4];
  BYTE mask[4];
  BYTE next_hop[4];
  DWORD interface_index;
  DWORD type;
  DWORD proto;
  DWORD metric;
};

// Read-only once loaded. CurrentLinks returns its states in the order of `interfaces`, so position
// n means the same interface in both lists.
struct Network {
  std::vector<Interface> interfaces;  // in the description's order
  std::vector<Route> routes;
  MIB_IPSTATS statistics{};  // without the table sizes
};

// For faults that cost one entry or one value: loading goes on after the message. A fault in the
// traffic figures ends the program instead, in LoadNetwork.
void Complain(const std::string& what) {
  std::fprintf(stderr, "%s: machine description, network section: %s; entry ignored\n",
               winhost::ProgramName(), what.c_str());
}

bool ParseIpv4(const nlohmann::json& value, BYTE out[4]) {
  if (!value.is_string()) return false;
  return ParseIpv4Text(value.get<std::string>(), out);
}

// A missing key, a negative number, a fraction or a text gives the fallback. A number too big for
// 32 bits is held at the maximum: a speed of 10000000000 becomes 4294967295.
DWORD UintOr(const nlohmann::json& entry, const char* key, DWORD fallback) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_unsigned()) return fallback;
  return static_cast<DWORD>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 0xFFFFFFFFu));
}

std::string TextOr(const nlohmann::json& entry, const char* key, const std::string& fallback) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The row's name: the TCP/IP device of the adapter ("\\DEVICE\\TCPIP_{GUID}") as the system names it,
// else the entry's "name".
std::string RowName(const nlohmann::json& entry, DWORD index, const std::string& adapter_name) {
  if (!adapter_name.empty()) return "\\DEVICE\\TCPIP_" + adapter_name;
  return TextOr(entry, "name", "if" + std::to_string(index));
}

Network LoadNetwork(const nlohmann::json& section) {
  Network network;
  // The traffic figures are checked before anything is read from them, and a fault there is fatal,
  // with the message naming the file.
  if (std::string error = iphlp::ValidateTrafficMembers(section); !error.empty())
    FatalMachineError(MachineDir() + "/network.json: " + error);
  network.statistics = iphlp::IpStatisticsOf(section);
  if (!section.is_object()) return network;
  if (auto list = section.find("interfaces"); list != section.end() && list->is_array()) {
    for (const auto& entry : *list) {
      // The index is the key for the link-state file, the aggregates and the lookups, so an entry
      // without a usable one can't be kept. 0 is refused as well as anything beyond 32 bits.
      if (!entry.is_object() || !entry.contains("index") || !entry["index"].is_number_unsigned() ||
          entry["index"].get<std::uint64_t>() == 0 || entry["index"].get<std::uint64_t>() > 0xFFFFFFFFu) {
        Complain("an interface without a valid index");
        continue;
      }
      Interface i;
      i.index = static_cast<DWORD>(entry["index"].get<std::uint64_t>());
      // The first entry with an index wins. Two rows with one index would share one entry of the
      // link-state file.
      if (std::any_of(network.interfaces.begin(), network.interfaces.end(),
                      [&](const Interface& other) { return other.index == i.index; })) {
        Complain("interface index " + std::to_string(i.index) + " given twice");
        continue;
      }
      i.type = UintOr(entry, "type", IF_TYPE_ETHERNET_CSMACD);
      i.mtu = UintOr(entry, "mtu", 1500);
      i.speed = UintOr(entry, "speed", 0);
      const std::string mac = TextOr(entry, "mac", "");
      // An unreadable MAC costs only the address: the interface stays, with no hardware address
      // bytes. A missing one gives the same result without the message.
      i.mac = ParseMacText(mac);
      if (!mac.empty() && i.mac.empty()) Complain("interface " + std::to_string(i.index) + ": bad mac");
      i.description = TextOr(entry, "description", "");
      // One byte less than the limit, so that the zeroed row buffer in FillIfRow still ends the
      // text with a zero. The name below is cut for the same reason.
      if (i.description.size() >= MAXLEN_IFDESCR) i.description.resize(MAXLEN_IFDESCR - 1);
      i.adapter_name = TextOr(entry, "adapter_name", "");
      i.name = Utf8ToWide(RowName(entry, i.index, i.adapter_name));
      if (i.name.size() >= MAX_INTERFACE_NAME_LEN) i.name.resize(MAX_INTERFACE_NAME_LEN - 1);
      i.friendly_name = Utf8ToWide(TextOr(entry, "friendly_name", ""));
      // Only the text "down" takes the interface down. A missing key, another word or a value that
      // isn't text leaves it up.
      i.admin_up = TextOr(entry, "admin", "up") != "down";
      i.oper_up = TextOr(entry, "oper", "up") != "down";
      i.counters = entry.value("counters", nlohmann::json());
      // Starts from the 32-bit speed, which may have been held at its maximum. The ndis figure
      // replaces it and can be larger, such as 10000000000 for 10 Gbit/s.
      i.link_speed = i.speed;
      if (auto ndis = entry.find("ndis"); ndis != entry.end() && ndis->is_object()) {
        if (auto speed = ndis->find("link_speed"); speed != ndis->end() && speed->is_number_unsigned())
          i.link_speed = speed->get<std::uint64_t>();
      }
      // Ethernet interfaces count as physical ports unless the description says otherwise; other
      // types need an explicit true.
      i.connector_present = i.type == IF_TYPE_ETHERNET_CSMACD;
      if (auto connector = entry.find("connector_present"); connector != entry.end()) {
        if (connector->is_boolean())
          i.connector_present = connector->get<bool>();
        else
          Complain("interface " + std::to_string(i.index) + ": connector_present is not a boolean");
      }
      if (auto v4 = entry.find("ipv4"); v4 != entry.end() && v4->is_array()) {
        for (const auto& a : *v4) {
          Ipv4Address address{};
          // The object check has to come first, because value() throws on JSON that isn't an
          // object. A missing key yields null, which ParseIpv4 refuses like a malformed text.
          if (!a.is_object() || !ParseIpv4(a.value("address", nlohmann::json()), address.address) ||
              !ParseIpv4(a.value("mask", nlohmann::json()), address.mask)) {
            Complain("interface " + std::to_string(i.index) + ": bad IPv4 address");
            continue;
          }
          i.ipv4.push_back(address);
        }
      }
      if (auto v6 = entry.find("ipv6"); v6 != entry.end() && v6->is_array()) {
        for (const auto& a : *v6) {
          std::array<BYTE, 16> address{};
          if (!a.is_string() || !ParseIpv6Text(a.get<std::string>(), address.data())) {
            Complain("interface " + std::to_string(i.index) + ": bad IPv6 address");
            continue;
          }
          i.ipv6.push_back(address);
        }
      }
      network.interfaces.push_back(std::move(i));
    }
  }
  if (auto list = section.find("routes"); list != section.end() && list->is_array()) {
    for (const auto& entry : *list) {
      // Unlike an interface, a route is dropped whole when one of its three addresses can't be
      // read. The other members have defaults.
      Route r{};
      if (!entry.is_object() || !ParseIpv4(entry.value("destination", nlohmann::json()), r.destination) ||
          !ParseIpv4(entry.value("mask", nlohmann::json()), r.mask) ||
          !ParseIpv4(entry.value("next_hop", nlohmann::json()), r.next_hop)) {
        Complain("a route with a bad destination, mask or next hop");
        continue;
      }
      r.interface_index = UintOr(entry, "interface", 0);
      r.type = UintOr(entry, "type", MIB_IPROUTE_TYPE_DIRECT);
      r.proto = UintOr(entry, "proto", MIB_IPPROTO_LOCAL);
      r.metric = UintOr(entry, "metric", 0);
      network.routes.push_back(r);
    }
  }
  return network;
}

// The network of the description in use, loaded once per description. Never destroyed: notification
// threads may still read it while the process exits.
const Network& TheNetwork() {
  static std::mutex mutex;
  static auto* networks = new std::map<const nlohmann::json*, std::unique_ptr<const Network>>();
  const nlohmann::json& section = MachineSection("network");
  // Held during the load as well, so threads that ask for the same description at the same time
  // parse it once and print its complaints once.
  std::lock_guard lock(mutex);
  // The key is the address of the section, so another description gets its own entry. Earlier
  // entries stay, which keeps references handed out before valid.
  std::unique_ptr<const Network>& network = (*networks)[&section];
  if (!network) network = std::make_unique<const Network>(LoadNetwork(section));
  return *network;
}

// ---- The host's link state: {"<index>": {"admin": bool, "oper": bool}} ----

std::mutex g_link_mutex;

constexpr char kLinkFile[] = "network/links.json";

// Reading doesn't create the folder; writing does.
std::string LinkFile() {
  return HostRoot() + "/" + kLinkFile;
}

nlohmann::json ReadLinkFile() {
  std::ifstream in(LinkFile());
  if (!in) return nlohmann::json::object();
  // With exceptions turned off, text that doesn't parse gives a discarded value, which is no
  // object. A missing, damaged or oddly shaped file thus reads as "no changes", and the
  // description's states apply.
  nlohmann::json state = nlohmann::json::parse(in, nullptr, false);
  return state.is_object() ? state : nlohmann::json::object();
}

// An interface counts as up only when both admin_up and oper_up hold. The two are kept apart
// because the tables report them separately.
struct LinkState {
  bool admin_up;
  bool oper_up;
  bool present = true;  // false after `winhost net remove`: the interface is gone from every table
};

// A team interface or the bridge is up only while one of its members is present and up.
void ApplyAggregates(const Network& network, std::vector<LinkState>& links) {
  const net::Aggregates& aggregates = net::DescribedAggregates();
  if (aggregates.teams.empty() && aggregates.bridge == 0) return;
  std::map<DWORD, std::size_t> position;
  // Members are named by interface index, while `links` is addressed by position, so the index has
  // to be translated first.
  for (std::size_t n = 0; n < network.interfaces.size(); ++n)
    position.emplace(network.interfaces[n].index, n);
  // A member that the loaded network doesn't contain counts as down, as does one that was removed
  // or is administratively down.
  auto member_up = [&](DWORD index) {
    auto it = position.find(index);
    if (it == position.end()) return false;
    const LinkState& link = links[it->second];
    return link.present && link.admin_up && link.oper_up;
  };
  for (std::size_t n = 0; n < network.interfaces.size(); ++n) {
    // Null means a plain interface, which keeps its own state. For the others the operational
    // state is only ever cleared here: if 17 is removed and 18 is down, team interfaces 19 and 20
    // go down, but a live member doesn't raise an interface whose own link is down.
    const std::vector<DWORD>* members = aggregates.MembersOf(network.interfaces[n].index);
    if (members != nullptr && std::none_of(members->begin(), members->end(), member_up))
      links[n].oper_up = false;
  }
}

// The interfaces' current state, in the description's order.
std::vector<LinkState> CurrentLinks() {
  const Network& network = TheNetwork();
  nlohmann::json state;
  {
    // The lock covers only the reading of the file. The merge below works on a private copy.
    std::lock_guard lock(g_link_mutex);
    state = ReadLinkFile();
  }
  std::vector<LinkState> links;
  for (const Interface& i : network.interfaces) {
    // The description comes first, then the file overrides it field by field: {"17": {"oper":
    // false}} changes the operational state of 17 and leaves its admin state as described. A value
    // that isn't a boolean is passed over.
    LinkState link{i.admin_up, i.oper_up};
    auto it = state.find(std::to_string(i.index));
    if (it != state.end() && it->is_object()) {
      if (auto a = it->find("admin"); a != it->end() && a->is_boolean()) link.admin_up = a->get<bool>();
      if (auto o = it->find("oper"); o != it->end() && o->is_boolean()) link.oper_up = o->get<bool>();
      if (auto p = it->find("present"); p != it->end() && p->is_boolean()) link.present = p->get<bool>();
    }
    links.push_back(link);
  }
  // Comes last because the aggregates depend on the members' states after the host's changes, not
  // on those of the description.
  ApplyAggregates(network, links);
  return links;
}

void FillIfRow(const Interface& i, const LinkState& link, MIB_IFROW* row) {
  // The zeroing also ends the name and the description, which are copied without a terminator.
  std::memset(row, 0, sizeof *row);
  std::copy(i.name.begin(), i.name.end(), row->wszName);
  row->dwIndex = i.index;
  row->dwType = i.type;
  row->dwMtu = i.mtu;
  // A link that isn't up reports speed 0, whatever the description gives.
  row->dwSpeed = link.admin_up && link.oper_up ? i.speed : 0;
  row->dwPhysAddrLen = static_cast<DWORD>(i.mac.size());
  std::copy(i.mac.begin(), i.mac.end(), row->bPhysAddr);
  row->dwAdminStatus = link.admin_up ? MIB_IF_ADMIN_STATUS_UP : MIB_IF_ADMIN_STATUS_DOWN;
  row->dwOperStatus =
      link.admin_up && link.oper_up ? IF_OPER_STATUS_OPERATIONAL : IF_OPER_STATUS_NON_OPERATIONAL;
  row->dwDescrLen = static_cast<DWORD>(i.description.size());
  std::memcpy(row->bDescr, i.description.data(), i.description.size());
  iphlp::FillInterfaceCounters(i.counters, row);
}

// Size of a table of `count` rows of type Row behind a DWORD count.
template <typename Table, typename Row>
ULONG TableSize(std::size_t count) {
  // An empty table is still counted as having one row, so the size never falls below that of a
  // table with a single element.
  return static_cast<ULONG>(offsetof(Table, table) + std::max<std::size_t>(count, 1) * sizeof(Row));
}

// The usual two-call pattern: a null table or a short buffer gets the needed size in *size and
// nothing is written to the table. The rows arrive in their final order.
template <typename Table, typename Row>
DWORD FillTable(Table* table, PULONG size, const std::vector<Row>& rows) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  const ULONG needed = TableSize<Table, Row>(rows.size());
  if (table == nullptr || *size < needed) {
    *size = needed;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  if (!rows.empty()) std::memcpy(table->table, rows.data(), rows.size() * sizeof(Row));
  return NO_ERROR;
}

// The address as a number, for ordering.
DWORD HostOrder(DWORD network_order) {
  BYTE b[4];
  std::memcpy(b, &network_order, 4);
  return static_cast<DWORD>(b[0]) << 24 | static_cast<DWORD>(b[1]) << 16 | static_cast<DWORD>(b[2]) << 8 |
         b[3];
}

DWORD AddressValue(const BYTE bytes[4]) {
  DWORD value;
  std::memcpy(&value, bytes, 4);  // network byte order kept as it is in memory
  return value;
}

// ---- Notification subscriptions ----

class Subscription {
 public:
  // The state at construction is the baseline, so only later changes are reported. The thread
  // starts after it is stored, because Run compares against last_ without a lock.
  Subscription(ADDRESS_FAMILY family, PIPINTERFACE_CHANGE_CALLBACK callback, PVOID context, bool initial)
      : family_(family), callback_(callback), context_(context) {
    last_ = CurrentLinks();
    thread_ = std::thread([this, initial] { Run(initial); });
  }
  ~Subscription() {
    if (thread_.joinable()) Stop();
  }

  // Ends the notifications. From another thread: waits for a running callback and returns true.
  // From the subscription's own callback (where waiting would never end): the thread is detached,
  // owns the subscription from then on and deletes it once the callback returns; false.
  bool Stop() {
    // Has to be decided before the thread is detached, since a detached std::thread no longer has
    // the id.
    const bool own_thread = thread_.get_id() == std::this_thread::get_id();
    {
      // Both flags change under the mutex, so Run sees them together when it decides whether to
      // end and whether it must delete the object.
      std::lock_guard lock(mutex_);
      stopping_ = true;
      self_owned_ = own_thread;
    }
    wake_.notify_all();
    if (own_thread) {
      thread_.detach();
      return false;
    }
    if (thread_.joinable()) thread_.join();
    return true;
  }

  // Sets no flag: each wake-up makes Run compare the states again. One that comes while Run is
  // busy is lost, and the timed wait picks the change up.
  void Poke() { wake_.notify_all(); }

 private:
  // The row lives on this stack frame, so the callback may use it only until it returns. A
  // subscription for both families gets each change once, reported as AF_INET.
  void Deliver(DWORD index, bool connected, MIB_NOTIFICATION_TYPE type) {
    MIB_IPINTERFACE_ROW row{};
    row.Family = family_ == AF_UNSPEC ? AF_INET : family_;
    row.InterfaceLuid = index;
    row.InterfaceIndex = index;
    row.NlMtu = 1500;
    row.Connected = connected ? 1 : 0;
    callback_(context_, &row, type);
  }

  void Run(bool initial) {
    // Runs on the notification thread and not in the registering call. The null row marks it as
    // the initial notification.
    if (initial) callback_(context_, nullptr, MibInitialNotification);
    const Network& network = TheNetwork();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      // Changes made in this process wake the thread at once; those of other processes are seen
      // within a quarter of a second.
      wake_.wait_for(lock, std::chrono::milliseconds(250));
      if (stopping_) break;
      // Reading the file and calling back happen without the mutex: a callback that cancels its
      // own subscription ends up in Stop, which takes the same mutex and would block for good.
      lock.unlock();
      std::vector<LinkState> now = CurrentLinks();
      for (std::size_t n = 0; n < now.size() && n < last_.size(); ++n) {
        // Compares what a listener can notice: if oper changes while admin is down, the interface
        // was and stays not up, so nothing is sent. An admin change is sent even when the
        // interface was down anyway.
        const bool was_up = last_[n].admin_up && last_[n].oper_up;
        const bool is_up = now[n].admin_up && now[n].oper_up;
        if (last_[n].admin_up != now[n].admin_up || was_up != is_up) {
          bool stop_now;
          {
            std::lock_guard check(mutex_);
            // Checked before each delivery, so a callback that cancels the subscription isn't
            // called for the interfaces still left in this round.
            stop_now = stopping_;
          }
          if (stop_now) break;
          Deliver(network.interfaces[n].index, is_up, MibParameterNotification);
        }
      }
      last_ = std::move(now);
      lock.lock();
    }
    if (self_owned_) {
      // The mutex is a member of the object, so it must be unlocked before the deletion. The lock
      // then has nothing left to release when the function returns.
      lock.unlock();
      delete this;
    }
  }

  const ADDRESS_FAMILY family_;
  const PIPINTERFACE_CHANGE_CALLBACK callback_;
  const PVOID context_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // mutex_ guards the two flags. last_ needs no lock: the constructor fills it before the thread
  // exists, and afterwards only that thread uses it.
  bool stopping_ = false;
  bool self_owned_ = false;
  std::vector<LinkState> last_;
  std::thread thread_;
};

// Guards the map of subscriptions. CancelMibChangeNotify2 lets go of it before it waits for a
// callback, because a callback may itself register, cancel or change a link.
std::mutex g_subscriptions_mutex;
std::map<HANDLE, std::unique_ptr<Subscription>>& Subscriptions() {
  // Allocated and not freed, so no subscription is destroyed, and no thread joined, by static
  // destructors at exit.
  static auto* subscriptions = new std::map<HANDLE, std::unique_ptr<Subscription>>();
  return *subscriptions;
}

}  // namespace

namespace {

// Changes the fields of one interface's entry in the link-state file (the others stay) and wakes the
// notification subscriptions of this process.
DWORD UpdateLinkEntry(DWORD index, const nlohmann::json& fields) {
  const Network& network = TheNetwork();
  // Checked before the file is touched, so an unknown index leaves no entry behind.
  if (std::none_of(network.interfaces.begin(), network.interfaces.end(),
                   [&](const Interface& i) { return i.index == index; }))
    return ERROR_NOT_FOUND;
  {
    // Reading, changing and replacing the file form one step for the threads of this process;
    // otherwise the later writer would drop the other's change.
    std::lock_guard lock(g_link_mutex);
    nlohmann::json state = ReadLinkFile();
    // operator[] adds a null for an interface that has no entry yet. The next line turns that, or
    // any other value that isn't an object, into an empty object.
    nlohmann::json& entry = state[std::to_string(index)];
    if (!entry.is_object()) entry = nlohmann::json::object();
    for (const auto& [name, value] : fields.items())
      entry[name] = value;
    const std::string path = HostPath(kLinkFile);
    // The new text goes to a file beside the target and is then renamed over it, so readers in
    // other processes find the old or the new state and not half of one. The process id keeps two
    // processes off the same temporary file.
    const std::string temporary = path + ".new." + std::to_string(::getpid());
    {
      std::ofstream out(temporary, std::ios::trunc);
      out << state.dump(1) << '\n';
      if (!out) return ERROR_CANTWRITE;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
      std::filesystem::remove(temporary, error);
      return ERROR_CANTWRITE;
    }
  }
  // Taken after the link lock has been released. It keeps the subscriptions alive during the loop,
  // and Poke only signals, so no callback is waited for here.
  std::lock_guard lock(g_subscriptions_mutex);
  for (auto& [handle, subscription] : Subscriptions())
    subscription->Poke();
  return NO_ERROR;
}

}  // namespace

// Writes both states in one update, so waiting subscriptions don't see the one without the other.
// An earlier removal of the interface stays in force.
DWORD SetInterfaceLinkState(DWORD index, bool admin_up, bool oper_up) {
  return UpdateLinkEntry(index, {{"admin", admin_up}, {"oper", oper_up}});
}

// Touches only `present`, so an interface that is put back has the admin and operational states it
// had before.
DWORD SetInterfacePresent(DWORD index, bool present) {
  return UpdateLinkEntry(index, {{"present", present}});
}

}  // namespace winhost

using winhost::CurrentLinks;
using winhost::TheNetwork;

DWORD GetIfTable(PMIB_IFTABLE table, PULONG size, BOOL order) {
  // A bad argument is reported even while a failure is injected for the call.
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  if (DWORD code = winhost::iphlp::InjectedFailure("GetIfTable"); code != 0) return code;
  const auto& network = TheNetwork();
  const auto links = CurrentLinks();
  // A size query doesn't build the rows.
  const std::size_t present = static_cast<std::size_t>(
      std::count_if(links.begin(), links.end(), [](const winhost::LinkState& l) { return l.present; }));
  const ULONG needed = winhost::TableSize<MIB_IFTABLE, MIB_IFROW>(present);
  if (table == nullptr || *size < needed) {
    *size = needed;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  // From here on the buffer is known to be large enough. Without `order` the rows keep the
  // description's order.
  std::vector<MIB_IFROW> rows;
  rows.reserve(present);
  for (std::size_t n = 0; n < network.interfaces.size(); ++n) {
    if (!links[n].present) continue;
    winhost::FillIfRow(network.interfaces[n], links[n], &rows.emplace_back());
  }
  if (order)
    std::sort(rows.begin(), rows.end(),
              [](const MIB_IFROW& a, const MIB_IFROW& b) { return a.dwIndex < b.dwIndex; });
  return winhost::FillTable(table, size, rows);
}

// The caller passes the index in row->dwIndex, and the whole row is overwritten on success. An
// interface that was removed gives the same error as one that was never described.
DWORD GetIfEntry(PMIB_IFROW row) {
  if (row == nullptr) return ERROR_INVALID_PARAMETER;
  if (DWORD code = winhost::iphlp::InjectedFailure("GetIfEntry"); code != 0) return code;
  const auto& network = TheNetwork();
  const auto links = CurrentLinks();
  for (std::size_t n = 0; n < network.interfaces.size(); ++n) {
    if (network.interfaces[n].index == row->dwIndex && links[n].present) {
      winhost::FillIfRow(network.interfaces[n], links[n], row);
      return NO_ERROR;
    }
  }
  return ERROR_INVALID_DATA;
}

DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, PULONG size, BOOL order) {
  // A null `size` isn't checked here but in FillTable at the end, so an injected failure is
  // reported first.
  if (DWORD code = winhost::iphlp::InjectedFailure("GetIpAddrTable"); code != 0) return code;
  std::vector<MIB_IPADDRROW> rows;
  const auto links = CurrentLinks();
  const auto& interfaces = TheNetwork().interfaces;
  for (std::size_t n = 0; n < interfaces.size(); ++n) {
    if (!links[n].present) continue;
    const auto& i = interfaces[n];
    // Starts again for each interface: its first listed address is the primary one and the rest
    // get type 0.
    bool primary = true;
    for (const auto& a : i.ipv4) {
      MIB_IPADDRROW row{};
      row.dwAddr = winhost::AddressValue(a.address);
      row.dwIndex = i.index;
      row.dwMask = winhost::AddressValue(a.mask);
      row.dwBCastAddr = 1;  // the low bit of the broadcast address, as the system reports it
      row.dwReasmSize = 0xFFFF;
      row.wType = primary ? MIB_IPADDR_PRIMARY : 0;
      primary = false;
      rows.push_back(row);
    }
  }
  if (order) {
    // Ascending by address, compared as the dotted quad reads.
    std::sort(rows.begin(), rows.end(), [](const MIB_IPADDRROW& a, const MIB_IPADDRROW& b) {
      return winhost::HostOrder(a.dwAddr) < winhost::HostOrder(b.dwAddr);
    });
  }
  return winhost::FillTable(table, size, rows);
}

DWORD GetIpForwardTable(PMIB_IPFORWARDTABLE table, PULONG size, BOOL order) {
  if (DWORD code = winhost::iphlp::InjectedFailure("GetIpForwardTable"); code != 0) return code;
  std::vector<MIB_IPFORWARDROW> rows;
  rows.reserve(TheNetwork().routes.size());
  for (const auto& r : TheNetwork().routes) {
    MIB_IPFORWARDROW row{};
    row.dwForwardDest = winhost::AddressValue(r.destination);
    row.dwForwardMask = winhost::AddressValue(r.mask);
    row.dwForwardNextHop = winhost::AddressValue(r.next_hop);
    row.dwForwardIfIndex = r.interface_index;
    row.dwForwardType = r.type;
    row.dwForwardProto = r.proto;
    row.dwForwardMetric1 = r.metric;
    // All bits set, which is -1, marks these metrics as not used in the Windows API.
    row.dwForwardMetric2 = row.dwForwardMetric3 = row.dwForwardMetric4 = row.dwForwardMetric5 = 0xFFFFFFFFu;
    rows.push_back(row);
  }
  if (order) {
    std::sort(rows.begin(), rows.end(), [](const MIB_IPFORWARDROW& a, const MIB_IPFORWARDROW& b) {
      return winhost::HostOrder(a.dwForwardDest) < winhost::HostOrder(b.dwForwardDest);
    });
  }
  return winhost::FillTable(table, size, rows);
}

DWORD GetIpStatistics(PMIB_IPSTATS statistics) {
  if (statistics == nullptr) return ERROR_INVALID_PARAMETER;
  if (DWORD code = winhost::iphlp::InjectedFailure("GetIpStatistics"); code != 0) return code;
  const auto& network = TheNetwork();
  const auto links = CurrentLinks();
  *statistics = network.statistics;
  // The table sizes are counted at each call, because interfaces come and go at run time. Two
  // present interfaces with one and two IPv4 addresses add 2 to dwNumIf and 3 to dwNumAddr.
  for (std::size_t n = 0; n < network.interfaces.size(); ++n) {
    if (!links[n].present) continue;
    ++statistics->dwNumIf;
    statistics->dwNumAddr += static_cast<DWORD>(network.interfaces[n].ipv4.size());
  }
  statistics->dwNumRoutes = static_cast<DWORD>(network.routes.size());
  return NO_ERROR;
}

namespace {

// Lays the adapter list out in one block; with `base` null only measures it.
class AdapterWriter {
 public:
  explicit AdapterWriter(BYTE* base) : base_(base) {}

  // Reserves room and returns its start, or null when measuring. The position advances either way,
  // so both passes get the same offsets as long as they make the same calls in the same order.
  template <typename T>
  T* Take(std::size_t bytes = sizeof(T)) {
    // Rounds up to the strictest alignment, so a record can follow a text of any length. With an
    // alignment of 16, a position of 37 becomes (37 + 15) & ~15 = 48.
    used_ = (used_ + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    T* at = base_ != nullptr ? reinterpret_cast<T*>(base_ + used_) : nullptr;
    used_ += bytes;
    return at;
  }
  WCHAR* Wide(const std::u16string& text) {
    WCHAR* at = Take<WCHAR>((text.size() + 1) * sizeof(WCHAR));
    if (at != nullptr) {
      std::copy(text.begin(), text.end(), at);
      at[text.size()] = 0;
    }
    return at;
  }
  CHAR* Narrow(const std::string& text) {
    CHAR* at = Take<CHAR>(text.size() + 1);
    if (at != nullptr) std::memcpy(at, text.c_str(), text.size() + 1);
    return at;
  }
  std::size_t used() const { return used_; }

 private:
  BYTE* base_;
  std::size_t used_ = 0;
};

// Writes (or measures) the list; returns the number of adapters.
std::size_t LayOutAdapters(AdapterWriter& writer, ULONG family, ULONG flags) {
  const auto& network = TheNetwork();
  const auto links = CurrentLinks();
  IP_ADAPTER_ADDRESSES* previous = nullptr;
  std::size_t count = 0;
  for (std::size_t n = 0; n < network.interfaces.size(); ++n) {
    if (!links[n].present) continue;
    const auto& i = network.interfaces[n];
    const bool has_v4 = !i.ipv4.empty();
    const bool has_v6 = !i.ipv6.empty();
    // Without GAA_FLAG_INCLUDE_ALL_INTERFACES an adapter is listed only when the family is bound.
    if ((flags & GAA_FLAG_INCLUDE_ALL_INTERFACES) == 0) {
      if (family == AF_INET && !has_v4) continue;
      if (family == AF_INET6 && !has_v6) continue;
    }
    // Room is taken before any null check, here and in add_unicast. A check placed earlier would
    // make the measured size too small for what is written later.
    auto* adapter = writer.Take<IP_ADAPTER_ADDRESSES>();
    CHAR* adapter_name = writer.Narrow(i.adapter_name);
    WCHAR* description = writer.Wide(winhost::Utf8ToWide(i.description));
    WCHAR* friendly = writer.Wide(i.friendly_name);
    WCHAR* suffix = writer.Wide(u"");
    PIP_ADAPTER_UNICAST_ADDRESS first = nullptr;
    PIP_ADAPTER_UNICAST_ADDRESS last = nullptr;
    auto add_unicast = [&](ADDRESS_FAMILY address_family, const BYTE* bytes, BYTE prefix) {
      auto* unicast = writer.Take<IP_ADAPTER_UNICAST_ADDRESS>();
      const std::size_t sockaddr_size =
          address_family == AF_INET ? sizeof(SOCKADDR_IN) : sizeof(SOCKADDR_IN6);
      BYTE* sockaddr = writer.Take<BYTE>(sockaddr_size);
      if (unicast == nullptr) return;
      std::memset(unicast, 0, sizeof *unicast);
      // Leaves the port, and for IPv6 the scope, at zero. Only the family and the address are
      // filled in.
      std::memset(sockaddr, 0, sockaddr_size);
      unicast->Length = sizeof *unicast;
      unicast->Address.lpSockaddr = reinterpret_cast<LPSOCKADDR>(sockaddr);
      unicast->Address.iSockaddrLength = static_cast<INT>(sockaddr_size);
      unicast->OnLinkPrefixLength = prefix;
      if (address_family == AF_INET) {
        auto* in = reinterpret_cast<SOCKADDR_IN*>(sockaddr);
        in->sin_family = AF_INET;
        std::memcpy(in->sin_addr.s_b, bytes, 4);
      } else {
        auto* in6 = reinterpret_cast<SOCKADDR_IN6*>(sockaddr);
        in6->sin6_family = AF_INET6;
        std::memcpy(in6->sin6_addr.s6_bytes, bytes, 16);
      }
      // Appends to the adapter's own list, so the addresses keep the description's order. The
      // zeroed Next of the last one ends it.
      if (last != nullptr)
        last->Next = unicast;
      else
        first = unicast;
      last = unicast;
    };
    if ((flags & GAA_FLAG_SKIP_UNICAST) == 0) {
      if (family != AF_INET6) {
        for (const auto& a : i.ipv4) {
          BYTE prefix = 0;
          for (BYTE b : a.mask)
            prefix = static_cast<BYTE>(prefix + __builtin_popcount(b));
          add_unicast(AF_INET, a.address, prefix);
        }
      }
      if (family != AF_INET) {
        // The description lists IPv6 addresses as plain texts without a prefix, so each gets 64.
        for (const auto& a : i.ipv6)
          add_unicast(AF_INET6, a.data(), 64);
      }
    }
    // Counted before the measuring pass leaves the loop body, since GetAdaptersAddresses takes the
    // number of adapters from that pass.
    ++count;
    if (adapter == nullptr) continue;
    std::memset(adapter, 0, sizeof *adapter);
    adapter->Length = sizeof *adapter;
    // 0 only for an adapter without IPv4 addresses in a query for AF_INET6. The IPv6 index is 0
    // whenever the adapter has no IPv6 address.
    adapter->IfIndex = has_v4 || family != AF_INET6 ? i.index : 0;
    adapter->Ipv6IfIndex = has_v6 ? i.index : 0;
    adapter->AdapterName = adapter_name;
    adapter->FirstUnicastAddress = first;
    adapter->DnsSuffix = suffix;
    adapter->Description = description;
    adapter->FriendlyName = friendly;
    adapter->PhysicalAddressLength = static_cast<ULONG>(i.mac.size());
    std::copy(i.mac.begin(), i.mac.end(), adapter->PhysicalAddress);
    adapter->Mtu = i.mtu;
    adapter->IfType = i.type;
    adapter->OperStatus = !links[n].admin_up ? IfOperStatusDown
                          : links[n].oper_up ? IfOperStatusUp
                                             : IfOperStatusDown;
    adapter->TransmitLinkSpeed = adapter->ReceiveLinkSpeed =
        links[n].admin_up && links[n].oper_up ? static_cast<ULONG64>(i.speed) : 0;
    // Links through the last adapter actually written, so interfaces that were skipped leave no
    // gap in the list.
    if (previous != nullptr) previous->Next = adapter;
    previous = adapter;
  }
  return count;
}

}  // namespace

// Allocates the table itself, and the caller gives it back with FreeMibTable. The result is set to
// null before a failure can be injected, so a failed call doesn't leave an old pointer in it.
DWORD GetIfTable2(PMIB_IF_TABLE2* table) {
  if (table == nullptr) return ERROR_INVALID_PARAMETER;
  *table = nullptr;
  if (DWORD code = winhost::iphlp::InjectedFailure("GetIfTable2"); code != 0) return code;
  const auto& network = TheNetwork();
  const auto links = CurrentLinks();
  // Positions and not rows are collected, because the count fixes the size of the block before
  // anything is filled in.
  std::vector<std::size_t> present;
  for (std::size_t n = 0; n < network.interfaces.size(); ++n)
    if (links[n].present) present.push_back(n);
  const std::size_t bytes =
      offsetof(MIB_IF_TABLE2, Table) + std::max<std::size_t>(present.size(), 1) * sizeof(MIB_IF_ROW2);
  // Zeroed memory ends the texts copied below and gives every field that isn't set the value 0.
  auto* block = static_cast<MIB_IF_TABLE2*>(std::calloc(1, bytes));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  block->NumEntries = static_cast<ULONG>(present.size());
  for (std::size_t k = 0; k < present.size(); ++k) {
    const auto& i = network.interfaces[present[k]];
    const auto& link = links[present[k]];
    MIB_IF_ROW2& row = block->Table[k];
    const bool up = link.admin_up && link.oper_up;
    row.InterfaceIndex = i.index;
    const std::u16string description = winhost::Utf8ToWide(i.description);
    std::copy_n(i.friendly_name.begin(), std::min<std::size_t>(i.friendly_name.size(), IF_MAX_STRING_SIZE),
                row.Alias);
    std::copy_n(description.begin(), std::min<std::size_t>(description.size(), IF_MAX_STRING_SIZE),
                row.Description);
    row.PhysicalAddressLength =
        static_cast<ULONG>(std::min<std::size_t>(i.mac.size(), IF_MAX_PHYS_ADDRESS_LENGTH));
    std::copy_n(i.mac.begin(), row.PhysicalAddressLength, row.PhysicalAddress);
    std::copy_n(i.mac.begin(), row.PhysicalAddressLength, row.PermanentPhysicalAddress);
    row.Mtu = i.mtu;
    row.Type = i.type;
    row.OperStatus = up ? IfOperStatusUp : IfOperStatusDown;
    row.AdminStatus = link.admin_up ? MIB_IF_ADMIN_STATUS_UP : MIB_IF_ADMIN_STATUS_DOWN;
    row.MediaConnectState = up ? MediaConnectStateConnected : MediaConnectStateDisconnected;
    row.InterfaceAndOperStatusFlags.HardwareInterface = i.connector_present;
    row.InterfaceAndOperStatusFlags.ConnectorPresent = i.connector_present;
    // Uses the 64-bit speed, where GetIfTable has only the 32-bit one. Like there, it is 0 while
    // the interface isn't up.
    row.TransmitLinkSpeed = row.ReceiveLinkSpeed = up ? i.link_speed : 0;
  }
  *table = block;
  return NO_ERROR;
}

// Matches the calloc in GetIfTable2. Null is accepted and does nothing.
void FreeMibTable(PVOID memory) {
  std::free(memory);
}

ULONG GetAdaptersAddresses(ULONG family, ULONG flags, PVOID reserved, PIP_ADAPTER_ADDRESSES addresses,
                           PULONG size) {
  if (size == nullptr || reserved != nullptr ||
      (family != AF_UNSPEC && family != AF_INET && family != AF_INET6))
    return ERROR_INVALID_PARAMETER;
  if (DWORD code = winhost::iphlp::InjectedFailure("GetAdaptersAddresses"); code != 0) return code;
  // The first pass has no buffer and only adds up sizes. The second makes the same calls with the
  // caller's memory, so the layout is defined in one place.
  AdapterWriter measure(nullptr);
  const std::size_t count = LayOutAdapters(measure, family, flags);
  // Reported before the buffer is looked at, so *size stays as it was when no adapter matches.
  if (count == 0) return ERROR_NO_DATA;
  if (measure.used() > 0xFFFFFFFFu) return ERROR_NOT_ENOUGH_MEMORY;
  // The block is laid out from the caller's pointer; its alignment is that of the first record.
  const ULONG needed = static_cast<ULONG>(measure.used());
  if (addresses == nullptr || *size < needed) {
    *size = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  AdapterWriter writer(reinterpret_cast<BYTE*>(addresses));
  LayOutAdapters(writer, family, flags);
  *size = needed;
  return NO_ERROR;
}

NETIO_STATUS NotifyIpInterfaceChange(ADDRESS_FAMILY family, PIPINTERFACE_CHANGE_CALLBACK callback,
                                     PVOID caller_context, BOOLEAN initial_notification,
                                     HANDLE* notification_handle) {
  if (callback == nullptr || notification_handle == nullptr ||
      (family != AF_UNSPEC && family != AF_INET && family != AF_INET6))
    return ERROR_INVALID_PARAMETER;
  TheNetwork();  // loaded before the notification thread starts
  // Built before the map's lock is taken, because the constructor reads the link state from disk.
  // If the thread can't be started, nothing has been registered.
  auto subscription =
      std::make_unique<winhost::Subscription>(family, callback, caller_context, initial_notification != 0);
  // The handle is the subscription's address, used only as a key in the map.
  // CancelMibChangeNotify2 looks it up and doesn't dereference it, so an unknown or already
  // cancelled handle gives ERROR_INVALID_HANDLE.
  HANDLE handle = subscription.get();
  std::lock_guard lock(winhost::g_subscriptions_mutex);
  winhost::Subscriptions().emplace(handle, std::move(subscription));
  *notification_handle = handle;
  return NO_ERROR;
}

NETIO_STATUS CancelMibChangeNotify2(HANDLE notification_handle) {
  std::unique_ptr<winhost::Subscription> subscription;
  {
    // The subscription leaves the map under the lock, but Stop runs after it is released. Stop may
    // wait for a callback, and one that needs this lock would otherwise never return. When Stop
    // returns true, the object is destroyed at the end of this function.
    std::lock_guard lock(winhost::g_subscriptions_mutex);
    auto it = winhost::Subscriptions().find(notification_handle);
    if (it == winhost::Subscriptions().end()) return ERROR_INVALID_HANDLE;
    subscription = std::move(it->second);
    winhost::Subscriptions().erase(it);
  }
  if (!subscription->Stop()) subscription.release();  // cancelled from its callback: it ends itself
  return NO_ERROR;
}
