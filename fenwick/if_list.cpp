/*
 * Turns the host's interface table into a list of logical adapters, ties them to miniports, VLAN
 * siblings and physical ports, and writes the outcome to a registry tree for readers. Build comes
 * first: it takes the table snapshot, fills and numbers the list and creates the keys. Publish
 * then updates the adapters and writes their combined condition, and can be repeated on the same
 * list. HasChanged compares a fresh table with the snapshot of the build. The ready flag brackets
 * the work: it drops to 0 before records change and becomes 1 at the end of Publish.
 */
#include "fenwick/if_list.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <string>

#include "common/mib_store.h"
#include "fenwick/helpers.h"
#include "fenwick/miniport_list.h"
#include "fenwick/physical_adapter.h"
#include "fenwick/registry_key.h"
#include "fenwick/report.h"
#include "fenwick/slot_map.h"
#include "fenwick/trap.h"
#include "fenwick/win32_net_adapter_list.h"
#include "platform/base/text.h"
#include "platform/com/com.h"
#include "platform/com/com_apartment.h"
#include "platform/com/com_ptr.h"
#include "platform/netcon/netcon.h"

namespace {

using winhost::com::ComPtr;

// Record keys of the tree that a process's first build finds from an earlier process of the same boot.
constexpr const WCHAR* kRecordKeys[] = {
    u"SYSTEM\\QVTLRNetwork\\Interface\\LogInterfaceMap",
    u"SYSTEM\\QVTLRNetwork\\Interface\\PhysInterface",
    u"SYSTEM\\QVTLRNetwork\\Interface\\VlanInterface",
    u"SYSTEM\\QVTLRNetwork\\Ethernet\\Statistics",
};
// Belongs to the process, not to a list, and is set whatever the deletes return. Later builds rely
// on the destructor of the previous list to have removed its records.
bool g_stale_records_cleared = false;

// Opens `path` (under HKLM) through the root and writes one value when that key opened.
LSTATUS WriteValueAt(const std::u16string& path, const WCHAR* name, DWORD type, const void* data,
                     DWORD size) {
  CRegistryKey key;
  // The key is opened, not created, so a value whose key is missing is dropped and the callers
  // here go on. That is why the ready flag can be cleared before the tree exists.
  if (RootKey().OpenSubKey(key, path.c_str(), KEY_SET_VALUE, true) != ERROR_SUCCESS) return key.status();
  return key.SetValue(name, type, data, size);
}

std::u16string Number(int n) {
  const std::string text = std::to_string(n);
  return std::u16string(text.begin(), text.end());
}

// A text written as the collector writes its names: UTF-16 from the ANSI code page, no terminator.
LSTATUS WriteAnsiText(CRegistryKey& key, const std::u16string& name, const std::string& text) {
  const std::u16string wide = winhost::AnsiToWide(text);
  return key.SetValue(name.c_str(), REG_SZ, wide.data(), static_cast<DWORD>(2 * text.size()));
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  // The lengths are compared first because std::equal reads as much of `b` as `a` is long. The
  // casts matter too: tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string BstrToAnsi(BSTR text) {
  // A null BSTR is a valid empty string, which is also what a property getter that failed leaves
  // behind.
  return text == nullptr ? std::string() : winhost::WideToAnsi(std::u16string_view(text, SysStringLen(text)));
}

}  // namespace

std::u16string NicStoreKey() {
  return std::u16string(kMibStoreKey) + u"\\KPZNIC";
}

void WriteReadyFlag(std::uint32_t ready) {
  WriteValueAt(kNetworkInterfaceKey, kReadyValue, REG_DWORD, &ready, sizeof ready);
}

// Makes the next Build behave like the first one of a process, so that it deletes the record keys
// again.
void ForgetStaleRecordsClearedForTesting() {
  g_stale_records_cleared = false;
}

// Reads what WriteBridgingInfo stored during an earlier Publish. BridgingInfo outlives the list
// that wrote it: it is not among the record keys, and the destructor's key deletion stops at a
// parent that still has subkeys. A bridge found in one pass therefore affects VLAN parents from
// the next build on. `*index` is untouched when the result is false.
bool BridgeIndexForConnection(const std::string& connection_name, DWORD* index) {
  CRegistryKey network;
  if (RootKey().OpenSubKey(network, kNetworkKey, KEY_READ, false) != ERROR_SUCCESS) return false;
  CRegistryKey bridging;
  if (network.OpenSubKey(bridging, u"Interface\\BridgingInfo", KEY_READ, false) != ERROR_SUCCESS)
    return false;
  // Up to 256 bytes of text, and the terminator.
  WCHAR name[256 / sizeof(WCHAR) + 1];
  bridging.ReadString(u"BridgeConnectionName", name, std::size(name), false);
  if (bridging.status() != ERROR_SUCCESS) return false;
  if (!SameTextIgnoringCase(winhost::WideToAnsi(std::u16string_view(name)), connection_name)) return false;
  std::uint32_t bridge = 0;
  bridging.ReadDword(u"BridgeIfTableIndex", &bridge, false);
  // Without the index the VLAN keeps its parent.
  if (bridging.status() != ERROR_SUCCESS) return false;
  *index = bridge;
  return true;
}

CIFList::CIFList() {
  ResetLogicalIndex();
  ResetVlanIndex();
  ResetPhysicalIndex();
}

CIFList::~CIFList() {
  ResetLogicalIndex();
  ResetVlanIndex();
  ResetPhysicalIndex();
  // Unlinks the nodes one at a time from the head. Letting the chain of owning pointers destroy
  // itself would nest one destructor call per node.
  while (first_)
    first_ = std::move(first_->next);
  last_ = nullptr;
  snapshot_.reset();
  // Readers see 0 before any record goes.
  WriteReadyFlag(0);
  // The Ethernet branch has to go before the chain below, which can delete QVTLRNetwork only once
  // it has no subkeys. The collector's Ethernet keys in the MIB store are not deleted here.
  if (has_ethernet_ != 0) {
    CRegistryKey system;
    RootKey().OpenSubKey(system, u"SYSTEM", KEY_ALL_ACCESS, true);
    if (system.DeleteSubKey(u"QVTLRNetwork\\Ethernet\\Statistics") == ERROR_SUCCESS)
      system.DeleteSubKey(u"QVTLRNetwork\\Ethernet");
  }
  CRegistryKey system;
  RootKey().OpenSubKey(system, u"SYSTEM", KEY_ALL_ACCESS, true);
  // A key with subkeys stays, and the chain stops there.
  for (const WCHAR* key :
       {u"QVTLRNetwork\\Interface\\LogInterfaceMap", u"QVTLRNetwork\\Interface\\PhysInterface",
        u"QVTLRNetwork\\Interface\\VlanInterface", u"QVTLRNetwork\\Interface", u"QVTLRNetwork"}) {
    if (system.DeleteSubKey(key) != ERROR_SUCCESS) break;
  }
}

// A null result means that the shortage has already been reported, and Build turns it into
// kReportNoMemory. The nothrow forms cover the two objects themselves; a constructor that runs out
// of memory still throws, and Build catches that.
std::unique_ptr<LOGADAPTERNODE> CIFList::AllocateLogAdapterNode() {
  std::unique_ptr<CLogicalAdapter> adapter(new (std::nothrow) CLogicalAdapter());
  if (!adapter) {
    KpzNicMgmtReportError(kReportNoMemory,
                          u"CIFList::AllocateLogAdapterNode: failure to allocate CLogicalAdapter",
                          ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::unique_ptr<LOGADAPTERNODE> node(new (std::nothrow) LOGADAPTERNODE());
  if (!node) {
    KpzNicMgmtReportError(kReportNoMemory,
                          u"CIFList::AllocateLogAdapterNode: failure to allocate LOGADAPTERNODE",
                          ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  node->data = std::move(adapter);
  return node;
}

// Memory that runs out anywhere in a build fails the build with 0x84350101; nothing is thrown to the
// collector's host.
std::uint32_t CIFList::Build(CTrap* conditions) try {
  conditions_ = conditions;
  ForgetClassKeyNames();
  // Nothing of the tree changes while a reader could take the old ready flag for the new records.
  WriteReadyFlag(0);
  if (!g_stale_records_cleared) {
    for (const WCHAR* key : kRecordKeys)
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
    g_stale_records_cleared = true;
  }

  // A host without network-class interfaces (only the loopback) builds an empty miniport list (8) and
  // lists what it has.
  auto miniports = std::make_unique<CMiniportList>();
  if (const std::uint32_t result = miniports->Build(); result != 0 && result != 8) return result;

  // Kept for the life of the list: HasChanged measures against it, and WriteBridgingInfo looks up
  // the bridge's interface index in it.
  snapshot_ = std::make_unique<CIFTable>();
  if (const DWORD result = snapshot_->Init(); result != NO_ERROR) return result;
  for (DWORD i = 0; i < snapshot_->RowCount(); ++i) {
    if (!snapshot_->IsListed(i)) continue;
    std::unique_ptr<LOGADAPTERNODE> node = AllocateLogAdapterNode();
    if (!node) return kReportNoMemory;
    const std::uint32_t result =
        node->data->Init(snapshot_->Row(i), conditions, miniports.get(), snapshot_->IpAddrTable());
    // 2 means that this interface is left out: its node is dropped and the build goes on. Any
    // other non-zero result ends the build with the list half filled, so such a list must not be
    // published.
    if (result == 2) continue;
    if (result != 0) return result;
    // One Ethernet adapter is enough to switch on the Ethernet branch in CreateTree,
    // WriteGroupValues and the destructor.
    if (node->data->Type() == IF_TYPE_ETHERNET_CSMACD) has_ethernet_ = 1;
    // Taken before the move, which leaves `node` empty. `last_` does not own its node; it saves
    // walking the chain and keeps the list in table order.
    LOGADAPTERNODE* added = node.get();
    if (last_ != nullptr)
      last_->next = std::move(node);
    else
      first_ = std::move(node);
    last_ = added;
    ++count_;
  }

  // Must precede NumberPorts, which walks the physical ports that this step builds.
  Associate(*miniports);

  auto pnp_adapters = std::make_unique<CWin32NetAdapterList>();
  if (pnp_adapters->Init() != 1) return 1;
  NumberPorts(*pnp_adapters);
  // From here on nothing may look into the miniport list; association and port numbering were its
  // last users.
  miniports.reset();

  // MibStats carries the interval in whole seconds, low byte first: 120000 ms becomes 120, stored
  // as 78 00 00 00, and 3600000 ms becomes 10 0E 00 00. The 2 in the second byte stands until
  // Publish puts the overall condition there.
  const std::uint32_t poll_seconds = g_current_wait / 1000;
  mib_stats_ = {kNicMibGroup,
                2,
                static_cast<BYTE>(poll_seconds),
                static_cast<BYTE>(poll_seconds >> 8),
                static_cast<BYTE>(poll_seconds >> 16),
                static_cast<BYTE>(poll_seconds >> 24)};
  status_ = 1;
  software_revisions_ = std::make_unique<std::array<BYTE, kSoftwareRevisionsSize>>();
  (*software_revisions_)[0] = 1;
  (*software_revisions_)[1] = kSoftwareRevisionCode;
  // The status values need the keys made here, since they are written by opening existing keys. An
  // error from CreateTree becomes the result of the whole build.
  const LSTATUS result = CreateTree();
  if (result == ERROR_SUCCESS) WriteStatusValues();
  return static_cast<std::uint32_t>(result);
} catch (const std::bad_alloc&) {
  return kReportNoMemory;
}

// Works in list order, and the numbers depend on it. Take two VLANs of one team at the head of the
// list, then the loopback. The first VLAN gets VLAN number 1 and logical number 1 and builds its
// ports. The second gets VLAN number 2, shares those ports and takes over logical number 1 as its
// vlan_logical_index, and the first one's vlan_indexes becomes 1, 2. The loopback then gets
// logical number 2.
void CIFList::Associate(CMiniportList& miniports) {
  for (LOGADAPTERNODE* node = first_.get(); node != nullptr; node = node->next.get()) {
    CLogicalAdapter& a = *node->data;
    if (const CMiniport* miniport =
            miniports.FindByAddress(a.InterfaceIndex(), a.MacAddress(), a.MacLength()))
      a.SetMiniport(*miniport);
    // The loopback uses up a logical number but gets neither VLAN data nor physical ports.
    if (a.Type() == IF_TYPE_SOFTWARE_LOOPBACK) {
      a.logical_index = NextLogicalIndex();
      continue;
    }
    const bool vlan = a.VlanId() != 0;
    if (vlan) {
      a.vlan_index = NextVlanIndex();
      // A VLAN is its own parent unless its connection is the recorded bridge; then the bridge's
      // interface index takes over.
      a.vlan_parent_index = a.InterfaceIndex();
      DWORD bridge = 0;
      if (BridgeIndexForConnection(a.VlanConnectionName(), &bridge)) a.vlan_parent_index = bridge;
      a.vlan_indexes.assign(1, static_cast<std::uint8_t>(a.vlan_index));
      for (LOGADAPTERNODE* earlier = first_.get(); earlier != node; earlier = earlier->next.get()) {
        CLogicalAdapter& b = *earlier->data;
        // The search runs from the head and stops at the first match, so all later VLANs of a team
        // attach to the team's first VLAN. That one does not share, and its logical number and
        // ports are already set when it is found here.
        if (b.VlanId() == 0 || b.TeamId() != a.TeamId()) continue;
        b.interface_indexes.push_back(a.InterfaceIndex());
        b.vlan_indexes.push_back(static_cast<std::uint8_t>(a.vlan_index));
        a.sharing = true;
        a.SharePhysicalAdapters(&b);
        a.vlan_logical_index = b.logical_index;
        break;
      }
    }
    // A sharing adapter takes no logical number of its own, so the numbers of the others stay
    // without gaps.
    if (!a.sharing) {
      a.logical_index = NextLogicalIndex();
      a.BuildPhysicalAdapters(&miniports);
      if (vlan) a.vlan_logical_index = a.logical_index;
    }
  }
}

void CIFList::NumberPorts(CWin32NetAdapterList& pnp_adapters) {
  auto each_port = [this](auto&& step) {
    for (LOGADAPTERNODE* node = first_.get(); node != nullptr; node = node->next.get()) {
      // A sharing adapter's ports are those of its team's first VLAN, so visiting them here would
      // process the same ports twice.
      if (node->data->sharing) continue;
      for (PHYSADAPTERNODE* port = node->data->PhysicalAdapters().head(); port != nullptr;
           port = port->next.get())
        step(*port->data);
    }
  };
  each_port([&](CPhysicalAdapter& port) { port.ReadPnpData(pnp_adapters); });
  // The slot map reads WMI: its rebuild and the lookups (which rebuild a map never built) run in the
  // multithreaded apartment, given back however they end.
  const winhost::com::ApartmentScope apartment;
  RebuildSlotMap();
  each_port([](CPhysicalAdapter& port) {
    std::int32_t slot = -1, port_number = -1, port_marker = -1, extra = -1;
    // A segment whose low 16 bits are zero is looked up as -1: 0 and 0x10000 both become -1, while
    // 1 stays 1.
    const std::int32_t segment =
        (port.segment() & 0xFFFF) == 0 ? -1 : static_cast<std::int32_t>(port.segment());
    // Used as the port's position on its card: PCI function 0 gives port 1 and function 7 gives
    // port 8.
    const std::uint8_t function_port = static_cast<std::uint8_t>((port.function() & 7) + 1);
    if (FindSlotAndPort(segment, port.bus(), port.device() & 0x1F, port.function() & 7, port.port(), &slot,
                        &port_number, &port_marker, &extra) != 0) {
      // Even with a slot found, the function-based position is set just when the lookup filled in
      // the marker; at -1 the port keeps the position it had.
      if (port_marker != -1) port.SetPortOnCard(function_port);
      port.SetSlot(static_cast<std::uint32_t>(slot));
      if (SlotMapHasPortInfo() != 0) {
        port.SetSlotMapPort(static_cast<std::uint32_t>(port_number));
        port.SetSlotMapExtra(static_cast<std::uint32_t>(extra));
      }
    } else {
      // Without a match in the slot map the PCI function is all there is to go by, and the port's
      // slot is left as it was.
      port.SetPortOnCard(function_port);
    }
  });
}

// Creates two trees of different lifetime: the volatile QVTLRNetwork keys vanish at a restart,
// while the keys in the MIB store are kept on disk. Parents come before their children.
LSTATUS CIFList::CreateTree() {
  CRegistryKey system;
  RootKey().OpenSubKey(system, u"SYSTEM", KEY_CREATE_SUB_KEY, true);
  LSTATUS result = ERROR_SUCCESS;
  for (const WCHAR* key :
       {u"QVTLRNetwork\\Interface", u"QVTLRNetwork\\Interface\\LogInterfaceMap",
        u"QVTLRNetwork\\Interface\\PhysInterface", u"QVTLRNetwork\\Interface\\VlanInterface"}) {
    CRegistryKey created;
    result = system.CreateSubKey(created, key, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr);
    if (result != ERROR_SUCCESS) break;
  }
  if (has_ethernet_ != 0) {
    CRegistryKey system_again;
    RootKey().OpenSubKey(system_again, u"SYSTEM", KEY_CREATE_SUB_KEY, true);
    // The keys are created relative to SYSTEM, so that prefix is cut off the store path, which
    // therefore has to begin with it.
    const std::u16string store = NicStoreKey().substr(std::char_traits<WCHAR>::length(u"SYSTEM\\"));
    CRegistryKey created;
    system_again.CreateSubKey(created, u"QVTLRNetwork\\Ethernet", nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr);
    // Windows does not allow a lasting key under a volatile one. When the store itself is volatile
    // this call fails with 1021, and the build fails with it.
    result = system_again.CreateSubKey(created, (store + u"\\Ethernet").c_str(), nullptr,
                                       REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr);
    if (result == ERROR_SUCCESS) {
      system_again.CreateSubKey(created, u"QVTLRNetwork\\Ethernet\\Statistics", nullptr, REG_OPTION_VOLATILE,
                                KEY_ALL_ACCESS, nullptr);
      result = system_again.CreateSubKey(created, (store + u"\\Ethernet\\Statistics").c_str(), nullptr,
                                         REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr);
    }
  }
  return result;
}

void CIFList::WriteStatusValues() {
  const std::u16string store = NicStoreKey();
  WriteValueAt(kNetworkKey, u"Status", REG_DWORD, &status_, sizeof status_);
  WriteValueAt(store, u"Status", REG_DWORD, &status_, sizeof status_);
  if (!software_revisions_) return;
  for (const std::u16string& key : {std::u16string(kNetworkInterfaceKey), store + u"\\Interface"})
    WriteValueAt(key, u"SoftwareRevisions", REG_BINARY, software_revisions_->data(), kSoftwareRevisionsSize);
}

void CIFList::Publish() {
  WriteReadyFlag(0);
  WriteBridgingInfo();
  WriteBridgeAddressDefaults();
  BeginPublishingStep();
  // After 4294967295 comes 2, so the count does not return to 0, its value before the first pass,
  // or to 1, the first pass itself.
  g_pass_counter = g_pass_counter == 0xFFFFFFFFu ? 2 : g_pass_counter + 1;

  // The worst adapter decides: conditions 1, 3 and 2 give 3. An empty list reports 1.
  std::uint8_t overall = 1;
  for (LOGADAPTERNODE* node = first_.get(); node != nullptr; node = node->next.get()) {
    node->data->Update(node->data->sharing);
    overall = std::max(overall, node->data->Condition());
  }
  overall_condition_ = overall;
  // Has to be set before WriteGroupValues, which writes these bytes to the registry.
  mib_stats_[1] = overall;
  // Goes before WriteStatusValues for a reason: with an Ethernet adapter it recreates the store's
  // Ethernet key along with missing parents, so the status write, which opens without creating,
  // finds the store key again.
  WriteGroupValues();
  // The service's data collection wipes the MIB store after the first build: the keys and values
  // the collector owns there come back with every pass.
  WriteStatusValues();
  WriteReadyFlag(1);
}

void CIFList::WriteGroupValues() {
  const std::u16string store = NicStoreKey();
  for (const std::u16string& key : {std::u16string(kNetworkInterfaceKey), store + u"\\Interface"}) {
    CRegistryKey interface_key;
    // The two places are independent: when one key is missing, the other still gets its values.
    if (RootKey().OpenSubKey(interface_key, key.c_str(), KEY_SET_VALUE, true) != ERROR_SUCCESS) continue;
    interface_key.SetValue(u"IfTableInformation", REG_BINARY, &overall_condition_, 1);
    interface_key.SetValue(u"MibStats", REG_BINARY, mib_stats_.data(), kMibStatsSize);
  }
  if (has_ethernet_ == 0) return;
  WriteValueAt(kNetworkEthernetKey, u"MibStats", REG_BINARY, mib_stats_.data(), kMibStatsSize);
  CRegistryKey ethernet;
  // Created rather than opened, because the key may have gone from the store since the build.
  if (RootKey().CreateSubKey(ethernet, (store + u"\\Ethernet").c_str(), nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr) != ERROR_SUCCESS)
    return;
  CRegistryKey statistics;
  ethernet.CreateSubKey(statistics, u"Statistics", nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr);
  ethernet.SetValue(u"MibStats", REG_BINARY, mib_stats_.data(), kMibStatsSize);
}

void CIFList::WriteBridgingInfo() {
  // Given back whether or not the sharing manager could be created, and when a write runs out of memory.
  const winhost::com::ApartmentScope apartment;
  // The result is ignored on purpose: COM security can be set once per process, so the call fails
  // on later passes and the first setting stays in force.
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE,
                       nullptr, EOAC_NONE, nullptr);
  {
    ComPtr<INetSharingManager> manager;
    // Without a sharing manager the whole step is skipped, and the BridgingInfo of an earlier pass
    // stays as it is.
    if (SUCCEEDED(CoCreateInstance(CLSID_NetSharingManager, nullptr, CLSCTX_ALL, IID_INetSharingManager,
                                   manager.PutVoid()))) {
      CRegistryKey network;
      RootKey().OpenSubKey(network, kNetworkKey, KEY_READ, true);
      CRegistryKey interface_key;
      network.CreateSubKey(interface_key, u"Interface", nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                           nullptr);
      // Deleted and made anew so that no numbered values remain from members that have left the
      // bridge.
      interface_key.DeleteSubKey(u"BridgingInfo");
      CRegistryKey bridging;
      interface_key.CreateSubKey(bridging, u"BridgingInfo", nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr);

      ComPtr<INetSharingEveryConnectionCollection> connections;
      ComPtr<IUnknown> unknown;
      ComPtr<IEnumVARIANT> enumerator;
      if (bridging.status() == ERROR_SUCCESS &&
          SUCCEEDED(manager->get_EnumEveryConnection(connections.Put())) &&
          SUCCEEDED(connections->get__NewEnum(unknown.Put())) &&
          SUCCEEDED(unknown->QueryInterface(IID_IEnumVARIANT, enumerator.PutVoid()))) {
        std::uint32_t members = 0;
        VARIANT element;
        ULONG fetched = 0;
        while (enumerator->Next(1, &element, &fetched) == S_OK && fetched == 1) {
          ComPtr<INetConnection> connection;
          if (element.vt == VT_UNKNOWN && element.punkVal != nullptr)
            element.punkVal->QueryInterface(IID_INetConnection, connection.PutVoid());
          // Releases the enumerator's reference before any `continue`, so skipped elements do not
          // leak. `connection` holds a reference of its own from QueryInterface.
          VariantClear(&element);
          ComPtr<INetConnectionProps> props;
          if (!connection || FAILED(manager->get_NetConnectionProps(connection.Get(), props.Put()))) continue;
          BSTR name = nullptr;
          BSTR device = nullptr;
          NETCON_MEDIATYPE media = NCM_NONE;
          DWORD characteristics = 0;
          props->get_Name(&name);
          props->get_DeviceName(&device);
          props->get_MediaType(&media);
          props->get_Characteristics(&characteristics);
          const std::string connection_name = BstrToAnsi(name);
          const std::string device_name = BstrToAnsi(device);
          SysFreeString(name);
          SysFreeString(device);
          if ((characteristics & NCCF_BRIDGED) != 0) {
            // Members are numbered from 1 and the count is rewritten after each: two members leave
            // the suffixes _1 and _2 and a MemberCount of 2. With no bridged connection there is
            // no MemberCount value.
            ++members;
            const std::u16string n = Number(static_cast<int>(members));
            WriteAnsiText(bridging, u"MemberDeviceName_" + n, device_name);
            WriteAnsiText(bridging, u"MemberConnectionName_" + n, connection_name);
            bridging.SetValue(u"MemberCount", REG_DWORD, &members, sizeof members);
          }
          if (media == NCM_BRIDGE) {
            WriteAnsiText(bridging, u"BridgeDeviceName", device_name);
            WriteAnsiText(bridging, u"BridgeConnectionName", connection_name);
            // The row is found by comparing descriptions with the bridge's device name, and the
            // first match wins. A bridge that is not in the build's snapshot gets no
            // BridgeIfTableIndex, and BridgeIndexForConnection then reports false.
            if (snapshot_) {
              for (DWORD i = 0; i < snapshot_->RowCount(); ++i) {
                if (!SameTextIgnoringCase(CIFTable::Description(snapshot_->Row(i)), device_name)) continue;
                const DWORD index = snapshot_->Row(i).dwIndex;
                bridging.SetValue(u"BridgeIfTableIndex", REG_DWORD, &index, sizeof index);
                break;
              }
            }
          }
        }
      }
    }
  }
}

bool CIFList::HasChanged() {
  std::unique_ptr<CIFTable> fresh(new (std::nothrow) CIFTable());
  // A table that cannot be read counts as unchanged, so a passing failure does not cost the caller
  // a working list.
  if (!fresh || fresh->Init() != NO_ERROR) return false;
  if (!snapshot_) return true;
  // The fresh table is discarded and the snapshot stays, so a difference is reported again on
  // later calls for as long as it lasts.
  return SnapshotsDiffer(*fresh, *snapshot_);
}
