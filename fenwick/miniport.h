// CMiniport: everything the collector knows of one NDIS miniport (names, medium, MAC addresses, driver
// family and part number, PCI ids, team and VLAN membership, addresses, its pairing with an interface,
// firmware text), filled by NDIS queries on its device "\\.\{instance GUID}" (miniport_queries.cpp);
// CAdapter: the base of the logical and physical adapters, each of which owns a copy of its miniport.
//
// Link codes: condition 1 unknown, 2 link up, 4 link down; duplex 1 unknown, 2 half, 3 full; speed in
// Mbit/s.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fenwick/malloc_ptr.h"
#include "platform/base/types.h"

class CMiniportList;

// Vendor OIDs the collector asks for.
inline constexpr DWORD kOidPrivateDeviceName = 0xFF0201A9;
inline constexpr DWORD kOidIntelFirmware = 0xFF0201D3;
inline constexpr DWORD kOidIntelDuplex = 0xFF0201EA;
inline constexpr DWORD kOidVlanId = 0xFF010266;
inline constexpr DWORD kOidVlanName = 0xFF010268;
inline constexpr DWORD kOidNtidMembers = 0xFF023323;
inline constexpr DWORD kOidTeamMemberRole = 0xFF0102E0;
inline constexpr DWORD kOidNxDuplex = 0xFF01010D;
inline constexpr DWORD kOidNetFlexStatus = 0xFF020306;
inline constexpr DWORD kOidNetFlexDuplex = 0xFF020319;
// The private device's control.
inline constexpr DWORD kIoctlPrivateQuery = 0x00172800;

// Link codes.
inline constexpr std::uint32_t kConditionUnknown = 1;
inline constexpr std::uint32_t kConditionUp = 2;
inline constexpr std::uint32_t kConditionDown = 4;
inline constexpr std::uint32_t kDuplexUnknown = 1;
inline constexpr std::uint32_t kDuplexHalf = 2;
inline constexpr std::uint32_t kDuplexFull = 3;

// Miniport flags.
inline constexpr std::int32_t kMiniportTeamMember = 0x1;
inline constexpr std::int32_t kMiniportTeam = 0x2;

// Field sizes.
inline constexpr std::size_t kTeamGuidBytes = 80;
inline constexpr std::size_t kTeamGuidChars = 38;
inline constexpr std::size_t kVlanNameBytes = 512;
inline constexpr std::size_t kAddressTextChars = 257;
inline constexpr std::size_t kPartNumberChars = 33;
inline constexpr std::size_t kFirmwareBytes = 128;
inline constexpr std::size_t kVendorDescriptionBytes = 128;

// One entry of CMiniport::QueryOidList: a 32-bit OID answered into *destination.
struct OIDLISTENTRY {
  DWORD oid;
  std::uint32_t* destination;
  DWORD length;  // always 4
};

// The miniport's answer to OID_GEN_VENDOR_DESCRIPTION.
struct VendorDescription {
  DWORD status = 0;
  DWORD length = 0;  // bytes returned
  char text[kVendorDescriptionBytes] = {};

  // The description "is" `name` when its first `length` bytes equal the first bytes of `name` with its
  // terminator; an empty answer and one longer than that are no name.
  bool Is(const char* name) const;
};

class CMiniport {
 public:
  CMiniport();
  CMiniport(const CMiniport&) = delete;
  virtual ~CMiniport();

  // Fills a freshly constructed miniport from `source`: everything but the part number, VLAN name,
  // IPv6 address, connection name, fresh flag and firmware version, which keep the constructor's
  // values; member count and index only for a team member.
  CMiniport& operator=(const CMiniport& source);

  // Initialises the miniport from its device-interface path (null for a team member named by its team)
  // and its device name ("\\.\{GUID}", `name_size` bytes): medium, VLAN, addresses, team membership.
  // 0, the last error (13 when that is 0) when the medium can't be read or is not 802.3 or 802.5.
  DWORD Init(const WCHAR* path, std::uint64_t path_size, const WCHAR* device_name, std::uint64_t name_size,
             CMiniportList* list);

  // Condition, duplex and speed now. 0 or the status of the failing query.
  DWORD GetLinkData(std::uint32_t* condition, std::uint32_t* duplex, std::uint32_t* speed);
  // OID_GEN_MEDIA_CONNECT_STATUS while it answers; condition 1 (and result 0) once it has failed.
  DWORD GetConnectStatus(std::uint32_t* condition);

  // n bytes of an address; 1 when n is at least the address's length, else 0.
  int GetCurrentAddress(BYTE* destination, DWORD n) const;
  int GetPermanentAddress(BYTE* destination, DWORD n) const;
  // 1 when `length` is the current address's length (not 0) and the bytes are equal.
  int MatchAddress(const BYTE* mac, DWORD length) const;

  // The driver family from the driver's service name (then the part number).
  void SetDriverFamily(const WCHAR* service_name);
  void SetPartNumber();

  // NDIS queries; each opens the device, issues one control and closes it. 0 or a system error code
  // (31 when the device does not open).
  DWORD QueryOid(DWORD oid, void* buffer, DWORD size, DWORD* returned);
  // A vendor's private OID through the device the miniport names (0xFF0201A9), in place in `buffer`.
  DWORD QueryPrivateOid(DWORD oid, void* buffer, DWORD size, DWORD* returned);
  DWORD QueryOidList(OIDLISTENTRY* entries, DWORD count);
  DWORD QueryOidValue(const OIDLISTENTRY& entry);
  // OID_GEN_LINK_STATE's duplex state (0 unknown, 1 half, 2 full), or -1.
  std::int32_t GetLinkStateDuplex();
  // The team's answer for this member (0 to 3), or -1.
  std::int32_t QueryTeamMemberRole();
  VendorDescription QueryVendorDescription();
  // The port's firmware version text, by its PCI id and driver family (vendor_queries.cpp).
  const char* GetFirmwareText();

  // Links the members a team's record names (entries with a name, in order, until one can't be
  // linked): the native team's LBFOTEAMINFO (lbfo_team_info::kSize bytes, net_wmi.h) or the
  // intermediate driver's member record (2264 bytes: the count at 32, eight 276-byte entries from 56,
  // each a UTF-16 device name and an active flag at 256). The members of a member are not linked.
  void LinkLbfoTeamMembers(const BYTE* info, CMiniportList* list);
  void LinkNtidTeamMembers(const BYTE* record, CMiniportList* list);

  // Accessors.
  const WCHAR* device_name() const { return device_name_.get(); }
  std::uint64_t device_name_size() const { return device_name_size_; }
  const WCHAR* team_guid() const { return team_guid_.get(); }
  std::uint32_t medium() const { return medium_; }
  std::uint32_t current_address_length() const { return current_length_; }
  std::uint32_t permanent_address_length() const { return permanent_length_; }
  const BYTE* current_address() const { return current_address_; }
  const BYTE* permanent_address() const { return permanent_address_; }
  std::int32_t error_reported() const { return error_reported_; }
  std::int32_t connect_status_flag() const { return connect_status_; }
  std::int32_t flags() const { return flags_; }
  std::uint8_t driver_family() const { return driver_family_; }
  const WCHAR* part_number() const { return part_number_; }
  std::uint32_t pci_id() const { return pci_id_; }
  std::uint32_t subsystem_id() const { return subsystem_id_; }
  const WCHAR* instance_guid() const { return instance_guid_.get(); }
  std::int32_t primary_index() const { return primary_index_; }
  std::int32_t member_count() const { return member_count_; }
  std::int32_t member_index() const { return member_index_; }
  std::int32_t team_id() const { return team_id_; }
  std::int32_t vlan_id() const { return vlan_id_; }
  const BYTE* vlan_name() const { return vlan_name_.get(); }
  const WCHAR* ipv6_address() const { return ipv6_address_.get(); }
  const WCHAR* connection_name() const { return connection_name_.get(); }
  std::int32_t claimed() const { return claimed_; }
  std::int32_t fresh() const { return fresh_; }
  std::int32_t interface_index() const { return interface_index_; }
  const WCHAR* team_device_name() const { return team_device_name_.get(); }
  const char* firmware_version() const { return firmware_version_; }
  char* firmware_version_buffer() { return firmware_version_; }

  // Setters.
  void set_pci_id(std::uint32_t value) { pci_id_ = value; }
  void set_subsystem_id(std::uint32_t value) { subsystem_id_ = value; }
  void set_claimed(std::int32_t value) { claimed_ = value; }
  void set_interface_index(std::int32_t value) { interface_index_ = value; }
  void set_fresh(std::int32_t value) { fresh_ = value; }
  void set_driver_family(std::uint8_t value) { driver_family_ = value; }

 private:
  friend class MiniportTestAccess;

  // Filling the miniport (in CMiniport::Init's order).
  DWORD QueryMedium();
  DWORD QueryVlanId();
  DWORD QueryVlanName();
  int QueryIpv6Address();
  DWORD QueryCurrentAddress();
  DWORD QueryPermanentAddress();
  // An 802.3 address OID into `address` (six bytes kept) and its length (the bytes returned).
  DWORD QueryAddress(DWORD oid, BYTE* address, std::uint32_t* length);
  DWORD QueryTeamMembers(CMiniportList* list);
  // Links the member of entry i of a team record (the native team's LBFOTEAMINFO or the intermediate
  // driver's member record); 1 when linked, 0 ends the team's scan.
  int AddLbfoTeamMember(const BYTE* record, int i, CMiniportList* list);
  int AddNtidTeamMember(const BYTE* record, int i, CMiniportList* list);
  int AddTeamMember(const BYTE* entries, int entry_count, std::int32_t record_count, int i,
                    CMiniportList* list);

  // The link routines by driver family; each takes the connect status first (its failure ends the
  // routine with condition and duplex left as they are).
  DWORD TakeConnectStatus(std::uint32_t* condition);
  DWORD GetIntelDynamicData(std::uint32_t* condition, std::uint32_t* duplex);
  DWORD GetNXDynamicData(std::uint32_t* condition, std::uint32_t* duplex);
  DWORD GetDuplexFromStatus(std::uint32_t* condition, std::uint32_t* duplex);
  DWORD GetNetFlexDynamicData(std::uint32_t* condition, std::uint32_t* duplex);
  DWORD GetBRCMDynamicData(std::uint32_t* condition, std::uint32_t* duplex);
  DWORD GetQ579XXDynamicData(std::uint32_t* condition, std::uint32_t* duplex);
  // The duplex through "bmapia.dll" for the adapter with this service name.
  DWORD GetBmapiNicInfo(std::uint32_t* duplex, const char* service_name);

  // The first failure of a query on this miniport is reported, for OIDs with 0x100 set.
  void ReportQueryFailure(DWORD oid, DWORD error);

  MallocPtr<WCHAR> device_name_;
  std::uint64_t device_name_size_ = 0;
  MallocPtr<WCHAR> team_guid_;
  std::uint32_t medium_ = 20;
  std::uint32_t current_length_ = 0;
  std::uint32_t permanent_length_ = 0;
  std::int32_t error_reported_ = 0;
  std::int32_t connect_status_ = 1;
  std::int32_t flags_ = 0;
  std::uint8_t driver_family_ = 0;
  BYTE current_address_[6] = {};
  BYTE permanent_address_[6] = {};
  WCHAR part_number_[kPartNumberChars] = {};
  std::uint32_t pci_id_ = 0;
  std::uint32_t subsystem_id_ = 0;
  MallocPtr<WCHAR> instance_guid_;
  std::int32_t primary_index_ = -1;
  std::int32_t member_count_ = 0;
  std::int32_t member_index_ = 0;
  std::int32_t team_id_ = -1;
  std::int32_t vlan_id_ = 0;
  MallocPtr<BYTE> vlan_name_;
  MallocPtr<WCHAR> ipv6_address_;
  MallocPtr<WCHAR> connection_name_;
  std::int32_t claimed_ = 0;
  std::int32_t fresh_ = 1;
  std::int32_t interface_index_ = -1;
  MallocPtr<WCHAR> team_device_name_;
  char firmware_version_[kFirmwareBytes] = {};
};

// The base of the logical and physical adapters: interface type, address length, its own copy of its
// miniport and the driver's service name.
class CAdapter {
 public:
  CAdapter() = default;
  CAdapter(const CAdapter&) = delete;
  CAdapter& operator=(const CAdapter&) = delete;
  virtual ~CAdapter() = default;

  virtual std::uint32_t AddressLength() const { return address_length_; }
  // Keeps a copy of `source`; 1, or 0 (no miniport) when memory runs out.
  virtual int SetMiniport(const CMiniport& source);
  // The physical adapter's record writer; nothing here.
  virtual DWORD Write() { return 0; }
  virtual void SetInterfaceType(std::uint32_t type) { interface_type_ = type; }
  virtual CMiniport* Miniport() const { return miniport_.get(); }

  std::uint32_t interface_type() const { return interface_type_; }
  void set_address_length(std::uint32_t length) { address_length_ = length; }
  const WCHAR* service_name() const { return service_name_.get(); }
  void set_service_name(MallocPtr<WCHAR> name) { service_name_ = std::move(name); }

 private:
  std::uint32_t interface_type_ = 0;
  std::uint32_t address_length_ = 0;
  std::unique_ptr<CMiniport> miniport_;
  MallocPtr<WCHAR> service_name_;
};

// The driver families of one maker's adapters, which share a link routine and a part-number table.
constexpr bool IsIntelDriverFamily(std::uint8_t family) {
  return (family >= 5 && family <= 8) || family == 13 || family == 14 || family == 18;
}

// Teams are numbered 0, 1, 2, ... in each build of the miniport list, in the order in which their
// first member is linked.
void ResetTeamNumber();

// The first run of decimal digits of `text` as a number, *position set behind it; -1 (and *position
// left) when the text has no digit. A run too long for 32 bits gives 0x7FFFFFFF.
std::int32_t ParseFirstNumber(const WCHAR* text, std::int32_t* position);
