// CIFList: one generation of the collector's view of the host's interfaces (one CLogicalAdapter per
// listed interface, built from an interface table snapshot) and the volatile registry tree
// SYSTEM\QVTLRNetwork through which the view reaches the service.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "fenwick/if_table.h"
#include "fenwick/logical_adapter.h"
#include "platform/base/types.h"

class CTrap;
class CMiniportList;
class CWin32NetAdapterList;

// The tree.
inline constexpr WCHAR kNetworkKey[] = u"SYSTEM\\QVTLRNetwork";
inline constexpr WCHAR kNetworkInterfaceKey[] = u"SYSTEM\\QVTLRNetwork\\Interface";
inline constexpr WCHAR kNetworkEthernetKey[] = u"SYSTEM\\QVTLRNetwork\\Ethernet";
inline constexpr WCHAR kBridgingInfoKey[] = u"SYSTEM\\QVTLRNetwork\\Interface\\BridgingInfo";
inline constexpr WCHAR kReadyValue[] = u"InterfaceData_Ready";
// The NIC group's key in the MIB store, and the sharing manager that names the bridges.
std::u16string NicStoreKey();

inline constexpr std::uint8_t kNicMibGroup = 18;
inline constexpr std::size_t kMibStatsSize = 6;
inline constexpr std::size_t kSoftwareRevisionsSize = 3973;
inline constexpr std::uint8_t kSoftwareRevisionCode = 46;

struct LOGADAPTERNODE {
  std::unique_ptr<LOGADAPTERNODE> next;
  std::unique_ptr<CLogicalAdapter> data;
};

class CIFList {
 public:
  CIFList();
  CIFList(const CIFList&) = delete;
  CIFList& operator=(const CIFList&) = delete;
  // Resets the numbering counters, deletes the adapters, the snapshot and the tree's keys (the
  // ready flag goes to 0 first).
  virtual ~CIFList();

  // Builds the list and its tree: 0 on success.
  std::uint32_t Build(CTrap* conditions);
  // The publishing step: the ready flag 0, the bridging information, every adapter's records, the
  // group values, the ready flag 1.
  void Publish();
  // Whether the host's interface table changed since the list was built.
  bool HasChanged();
  // A new node with a new adapter; null after reporting when memory runs out.
  std::unique_ptr<LOGADAPTERNODE> AllocateLogAdapterNode();

  std::int32_t adapter_count() const { return count_; }
  bool has_ethernet() const { return has_ethernet_ != 0; }
  const std::array<BYTE, kMibStatsSize>& mib_stats() const { return mib_stats_; }
  const LOGADAPTERNODE* first() const { return first_.get(); }

 private:
  void Associate(CMiniportList& miniports);
  void NumberPorts(CWin32NetAdapterList& pnp_adapters);
  LSTATUS CreateTree();
  void WriteStatusValues();
  void WriteBridgingInfo();
  void WriteGroupValues();

  std::unique_ptr<LOGADAPTERNODE> first_;
  LOGADAPTERNODE* last_ = nullptr;
  std::uint32_t status_ = 0;
  std::int32_t count_ = 0;
  std::array<BYTE, kMibStatsSize> mib_stats_{};
  std::unique_ptr<std::array<BYTE, kSoftwareRevisionsSize>> software_revisions_;
  std::uint8_t overall_condition_ = 1;
  std::int32_t has_ethernet_ = 0;
  CTrap* conditions_ = nullptr;
  std::unique_ptr<CIFTable> snapshot_;
};

// Writes the ready flag under SYSTEM\QVTLRNetwork\Interface when that key is there.
void WriteReadyFlag(std::uint32_t ready);

// The bridge's interface index for a VLAN's connection name: the BridgeIfTableIndex of the bridging
// information when its BridgeConnectionName (up to 256 bytes of text) equals `connection_name` without
// regard to case. False when there is no such bridge or it has no BridgeIfTableIndex.
bool BridgeIndexForConnection(const std::string& connection_name, DWORD* index);

// Forgets that this process already cleared the records that an earlier process left; for tests.
void ForgetStaleRecordsClearedForTesting();
