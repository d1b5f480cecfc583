// CPhysicalAdapter: one physical port of a logical adapter, with its own copy of the port's miniport
// and its PhysAdapter record (964 bytes), written once per refresh pass as "PhysAdapter%03X" under
// SYSTEM\QVTLRNetwork\Interface\PhysInterface. It tracks the port's link condition from pass to pass
// and marks the changes the NIC condition traps report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/records/nic_records.h"
#include "common/records/record_bytes.h"
#include "fenwick/miniport.h"
#include "platform/base/types.h"

class CLogicalAdapter;
class CTrap;
class CWin32NetAdapterList;

inline constexpr WCHAR kPhysInterfaceKey[] = u"SYSTEM\\QVTLRNetwork\\Interface\\PhysInterface";
inline constexpr std::size_t kStatisticsSize = EthernetStatistics::kSize;
inline constexpr std::size_t kFriendlyNameChars = 257;

class CPhysicalAdapter : public CAdapter {
 public:
  CPhysicalAdapter();

  // Keeps owner, interface type and trap tracker, copies the miniport, takes the next index: 0, or the
  // last error when the miniport can't be allocated.
  DWORD Init(const CMiniport& source, CLogicalAdapter* owner, std::uint32_t interface_type, CTrap* trap);
  // The port's PnP data: 0 when the list has no device for it, else GetServiceName's result.
  int ReadPnpData(const CWin32NetAdapterList& list);
  // Once per pass: refreshes and writes the record. 0 when already refreshed in this pass.
  DWORD Refresh(std::uint32_t* speed);
  // Writes the record: 0 or the registry error.
  DWORD Write() override;
  DWORD ReadStatistics();
  // Adds the port's Ethernet counters to a logical adapter's 52-byte Statistics record.
  DWORD AddStatistics(BYTE* statistics) const;

  const PhysAdapter& record() const { return record_; }
  std::uint32_t index() const { return records::GetU32(record_.bytes.data() + PhysAdapter::kIndex); }
  std::uint32_t segment() const { return segment_; }
  std::uint8_t bus() const { return bus_; }
  std::uint32_t device() const { return device_; }
  std::uint32_t function() const { return function_; }
  std::int32_t port() const { return port_; }
  std::int32_t slot() const;
  std::uint32_t condition_changed() const { return condition_changed_; }
  void SetSlot(std::uint32_t slot);
  void SetPortOnCard(std::uint8_t port);
  void SetSlotMapPort(std::uint32_t port);
  void SetSlotMapExtra(std::uint32_t extra);

 private:
  std::uint8_t ComputeRole(bool in_refresh);
  BYTE* at(std::size_t offset) { return record_.bytes.data() + offset; }

  CLogicalAdapter* owner_ = nullptr;
  PhysAdapter record_;
  std::uint32_t segment_ = 0;
  std::uint8_t bus_ = 0;
  std::uint32_t device_ = 0;
  std::uint32_t function_ = 0;
  std::int32_t port_ = 0;
  // The slot the port was entered with in the condition list (the slot map may change the record's).
  std::int32_t condition_slot_ = 0;
  std::u16string friendly_name_;
  std::uint32_t condition_changed_ = 0;
  CTrap* trap_ = nullptr;
  std::uint32_t last_pass_ = 0;
};

// The configured speed and duplex code of the adapter with this instance GUID from its network class
// key ("*SpeedDuplex", "SpeedDuplex", "RequestedMediaType", "req_medium", the first present); 1 when
// its key can't be found.
std::uint32_t GetConfiguredSpeedDuplex(const WCHAR* guid, std::uint8_t driver_family);
// A new build of the interface list: the class subkeys are looked up anew (their values are read at
// every refresh either way).
void ForgetClassKeyNames();
// The code of one of those values' texts (`kind` 0 to 3 in that order); unknown texts give 1.
std::uint32_t SpeedDuplexCode(int kind, const std::u16string& text);
// 1 when the bridging information lists `name` as a member device, else 0.
int IsBridgeMember(const std::string& name);
// "PhysAdapter" and "%03X" of the index.
std::u16string PhysAdapterValueName(std::uint32_t index);

// The condition-changed flag of a refresh. A port outside teams and bridges compares `previous` with
// its current condition; any other port with the condition of a second link query (`requeried`, false
// when it failed). `set` tells whether the trap tracker takes the current condition.
struct ConditionChange {
  std::uint32_t flag = 0;
  bool set = false;
};
ConditionChange ConditionChangeFlag(bool plain_port, std::uint32_t previous, std::uint32_t current,
                                    bool requeried, std::uint32_t requeried_condition, bool fresh,
                                    bool first_pass);

// Tests: forgets the conditions remembered between passes.
void ResetConditionMemoryForTesting();
