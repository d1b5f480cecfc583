/*
 * Keeps the identity of one miniport and asks its driver for the link state. Init takes the names,
 * then checks the medium and goes on to the VLAN, address and team queries only for 802.3 and
 * 802.5. CAdapter::SetMiniport gives an adapter its own deep copy, so the two objects share no
 * text. GetLinkData reads the speed, then lets the driver family choose the helper that fills
 * condition and duplex. Most helpers go through GetConnectStatus, which stops asking after its
 * first failure.
 */
#include "fenwick/miniport.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/records/record_bytes.h"
#include "fenwick/helpers.h"
#include "fenwick/part_numbers.h"
#include "fenwick/report.h"
#include "fenwick/vendor_libraries.h"
#include "platform/base/errors.h"
#include "platform/ndis/ntddndis.h"

namespace {

// Counts characters, not bytes; the text must be non-null and terminated.
std::size_t Length(const WCHAR* text) {
  std::size_t n = 0;
  while (text[n] != 0)
    ++n;
  return n;
}

// A copy of a terminated text, or null when memory runs out.
MallocPtr<WCHAR> CopyText(const WCHAR* text) {
  const std::size_t length = Length(text);
  // The extra zeroed element becomes the terminator, since only length characters are copied over
  // it.
  MallocPtr<WCHAR> copy = Calloc<WCHAR>(length + 1);
  if (copy) std::memcpy(copy.get(), text, length * sizeof(WCHAR));
  return copy;
}

// Widens byte by byte and fills the rest with zeros, so old text never shows through. A field of 4
// given "ABCDE" holds "ABC" and a terminator. The cast keeps a byte such as 0xE9 at 0x00E9 where
// char is signed.
void StoreText(WCHAR* field, std::size_t chars, const char* text) {
  std::size_t n = 0;
  for (; text[n] != 0 && n + 1 < chars; ++n)
    field[n] = static_cast<unsigned char>(text[n]);
  std::fill(field + n, field + chars, u'\0');
}

}  // namespace

int CAdapter::SetMiniport(const CMiniport& source) {
  // The old miniport is freed first, so source must not be the adapter's own, and after a failed
  // allocation the adapter has none. Texts that could not be copied are reported but still give 1.
  miniport_.reset();
  std::unique_ptr<CMiniport> copy(new (std::nothrow) CMiniport());
  if (!copy) {
    ReportAllocationFailure(u"CAdapter::SetMiniport: failure to create new CMiniport");
    return 0;
  }
  *copy = source;
  miniport_ = std::move(copy);
  return 1;
}

CMiniport::CMiniport() {
  StoreText(part_number_, kPartNumberChars, "N/A");
  // Each vendor library is started only while it is not ready, so after one success later
  // constructions, copies included, skip it; after a failure they try again.
  if (NgBmapiReady() == 0) InitializeNGBMAPI();
  if (BmapiReady() == 0) InitializeBMAPI();
  if (QlmapiReady() == 0) InitializeQMAPI();
}

CMiniport::~CMiniport() = default;

CMiniport& CMiniport::operator=(const CMiniport& source) {
  // The resets below would free the source's own texts in a self-assignment.
  if (this == &source) return *this;
  medium_ = source.medium_;
  current_length_ = source.current_length_;
  permanent_length_ = source.permanent_length_;
  error_reported_ = source.error_reported_;
  connect_status_ = source.connect_status_;
  team_id_ = source.team_id_;
  flags_ = source.flags_;
  vlan_id_ = source.vlan_id_;
  interface_index_ = source.interface_index_;
  claimed_ = source.claimed_;
  driver_family_ = source.driver_family_;
  std::memcpy(current_address_, source.current_address_, sizeof current_address_);
  std::memcpy(permanent_address_, source.permanent_address_, sizeof permanent_address_);

  device_name_.reset();
  // The size is set only together with a block, so a failed copy leaves a null name of size 0. The
  // other fields are still copied.
  device_name_size_ = 0;
  if (source.device_name_) {
    // The size is in bytes, hence the division; the extra element keeps the copy terminated.
    device_name_ = Calloc<WCHAR>(source.device_name_size_ / sizeof(WCHAR) + 1);
    if (device_name_) {
      device_name_size_ = source.device_name_size_;
      std::memcpy(device_name_.get(), source.device_name_.get(), device_name_size_);
    } else {
      ReportAllocationFailure(u"CMiniport::operator=: failure to allocate device name");
    }
  }
  team_guid_.reset();
  if (source.team_guid_) {
    team_guid_ = Calloc<WCHAR>(kTeamGuidBytes / sizeof(WCHAR));
    if (team_guid_)
      std::memcpy(team_guid_.get(), source.team_guid_.get(), kTeamGuidBytes);
    else
      ReportAllocationFailure(u"CMiniport::operator=: failure to allocate Team Guid");
  }
  instance_guid_.reset();
  if (source.instance_guid_) {
    instance_guid_ = CopyText(source.instance_guid_.get());
    if (!instance_guid_) ReportAllocationFailure(u"CMiniport::operator=: failure to allocate Guid");
  }
  pci_id_ = source.pci_id_;
  subsystem_id_ = source.subsystem_id_;
  primary_index_ = source.primary_index_;
  // flags_ was copied above, so this tests the source's flag. For anything but a team member the
  // target keeps its own member values.
  if ((flags_ & kMiniportTeamMember) != 0) {
    member_count_ = source.member_count_;
    member_index_ = source.member_index_;
  }
  team_device_name_.reset();
  if (source.team_device_name_) {
    team_device_name_ = CopyText(source.team_device_name_.get());
    if (!team_device_name_)
      ReportAllocationFailure(u"CMiniport::operator=:failure to allocate team device name");
  }
  return *this;
}

DWORD CMiniport::Init(const WCHAR* path, std::uint64_t path_size, const WCHAR* device_name,
                      std::uint64_t name_size, CMiniportList* list) {
  // The team GUID: the 38 characters from the path's first "{" (the path is terminated; its size is
  // not needed).
  (void)path_size;
  // A null path, or one without a brace, leaves the team GUID null, and that is no error. The copy
  // stops early if the path ends before 38 characters.
  if (path != nullptr) {
    const WCHAR* brace = path;
    while (*brace != 0 && *brace != u'{')
      ++brace;
    if (*brace == u'{') {
      team_guid_ = Calloc<WCHAR>(kTeamGuidBytes / sizeof(WCHAR));
      if (team_guid_)
        for (std::size_t i = 0; i < kTeamGuidChars && brace[i] != 0; ++i)
          team_guid_.get()[i] = brace[i];
    }
  }
  // The device name: the given bytes in a zeroed block, with a terminator behind it whatever they hold.
  device_name_ = Calloc<WCHAR>(name_size / sizeof(WCHAR) + 2);
  if (!device_name_) {
    ReportAllocationFailure(u"CMiniport::Init: failure to allocate device name");
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (device_name != nullptr) std::memcpy(device_name_.get(), device_name, name_size);
  device_name_size_ = name_size;
  const std::size_t length = Length(device_name_.get());
  // The GUID text starts after the name's first four characters. A shorter name gives an empty
  // text instead of a read past its terminator.
  instance_guid_ = CopyText(length >= 4 ? device_name_.get() + 4 : device_name_.get() + length);
  if (!instance_guid_) {
    ReportAllocationFailure(u"CMiniport::Init: failure to allocate Guid");
    return ERROR_NOT_ENOUGH_MEMORY;
  }

  const DWORD medium_status = QueryMedium();
  if (medium_status != 0 || (medium_ != NdisMedium802_3 && medium_ != NdisMedium802_5)) {
    // A rejected medium may leave no error behind; ERROR_INVALID_DATA then stands in, so that a
    // refused miniport cannot return 0 and pass as good.
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_INVALID_DATA;
  }
  // The results of these queries are not checked here: a driver that does not answer one of them
  // does not fail Init.
  QueryVlanId();
  QueryVlanName();
  QueryIpv6Address();
  QueryCurrentAddress();
  QueryPermanentAddress();
  QueryTeamMembers(list);
  return 0;
}

// The destination needs room for n bytes. With n of 8 it gets the six kept bytes and two zeros;
// with n of 4 and a length of 6 it gets four bytes and the result is 0, for a cut address.
int CMiniport::GetCurrentAddress(BYTE* destination, DWORD n) const {
  std::memset(destination, 0, n);
  std::memcpy(destination, current_address_, std::min<std::size_t>(n, sizeof current_address_));
  return n >= current_length_ ? 1 : 0;
}

int CMiniport::GetPermanentAddress(BYTE* destination, DWORD n) const {
  std::memset(destination, 0, n);
  std::memcpy(destination, permanent_address_, std::min<std::size_t>(n, sizeof permanent_address_));
  // Judged by the length the driver gave, not by the bytes copied.
  return n >= permanent_length_ ? 1 : 0;
}

int CMiniport::MatchAddress(const BYTE* mac, DWORD length) const {
  // Only the six bytes kept can match, whatever length the driver gave.
  if (length != current_length_ || length > sizeof current_address_) return 0;
  return ByteCompare(mac, current_address_, length);
}

void CMiniport::SetPartNumber() {
  // This stays when the driver family has no group. A family with a group but no matching row gets
  // the group's own empty text instead.
  StoreText(part_number_, kPartNumberChars, "N/A");
  const PartNumberGroup* group = PartNumberGroupOf(driver_family_);
  if (group == nullptr) return;
  const std::uint32_t key = group->by_pci_id ? pci_id_ : subsystem_id_;
  const char* text = group->empty;
  // The first matching row wins, so the order of the rows matters if a key occurs twice.
  for (const PartNumberRow& row : group->rows)
    if (row.key == key) {
      text = row.text;
      break;
    }
  StoreText(part_number_, kPartNumberChars, text);
}

DWORD CMiniport::GetLinkData(std::uint32_t* condition, std::uint32_t* duplex, std::uint32_t* speed) {
  BYTE buffer[8] = {};
  DWORD returned = 0;
  // The speed comes in units of 100 bits per second, so 10000000 / 10000 = 1000 megabits. A failed
  // query gives 0 and does not stop the condition and duplex queries.
  DWORD status = QueryOid(OID_GEN_LINK_SPEED, buffer, sizeof buffer, &returned);
  *speed = status == 0 ? records::GetU32(buffer) / 10000 : 0;
  *condition = kConditionUnknown;
  *duplex = kDuplexUnknown;
  // For the families handled here or in the switch the helper's status replaces that of the speed
  // query; for the others the speed query's status is returned.
  if (IsIntelDriverFamily(driver_family_)) status = GetIntelDynamicData(condition, duplex);
  switch (driver_family_) {
    case 1:
    case 2:
    case 3:
      // These families are asked for the condition only, so duplex stays unknown.
      status = GetConnectStatus(condition);
      break;
    case 4:
      status = GetNetFlexDynamicData(condition, duplex);
      break;
    case 9:
      status = GetBRCMDynamicData(condition, duplex);
      // The second source is asked only when the first fails, and its status is the one returned.
      if (status != 0) status = GetQ579XXDynamicData(condition, duplex);
      break;
    case 10:
      status = GetNXDynamicData(condition, duplex);
      break;
    case 11:
    case 12:
    case 15:
      status = GetDuplexFromStatus(condition, duplex);
      break;
    case 16:
      status = GetQ579XXDynamicData(condition, duplex);
      break;
    default:
      break;
  }
  // A helper may have read a duplex from a port that is down; it must not be reported.
  if (*condition == kConditionDown) *duplex = kDuplexUnknown;
  return status;
}

DWORD CMiniport::GetConnectStatus(std::uint32_t* condition) {
  *condition = kConditionUnknown;
  // Once the query is switched off the result is 0 with an unknown condition, so callers see a
  // success without an answer.
  if (connect_status_ != 1) return 0;
  BYTE buffer[8] = {};
  DWORD returned = 0;
  const DWORD status = QueryOid(OID_GEN_MEDIA_CONNECT_STATUS, buffer, sizeof buffer, &returned);
  if (status != 0) {
    // The failure is returned this once; later calls take the early return above.
    connect_status_ = 0;
    return status;
  }
  *condition = records::GetU32(buffer) != NdisMediaStateConnected ? kConditionDown : kConditionUp;
  return 0;
}

// Unlike GetConnectStatus, leaves the caller's condition as it was when the query fails.
DWORD CMiniport::TakeConnectStatus(std::uint32_t* condition) {
  std::uint32_t connected = kConditionUnknown;
  const DWORD status = GetConnectStatus(&connected);
  if (status == 0) *condition = connected;
  return status;
}

DWORD CMiniport::GetIntelDynamicData(std::uint32_t* condition, std::uint32_t* duplex) {
  if (const DWORD status = TakeConnectStatus(condition); status != 0) return status;
  BYTE buffer[8] = {};
  DWORD returned = 0;
  // The driver's own value counts from one lower than the record's, so 1 becomes 2. Only if this
  // query fails is the duplex taken from the link state.
  if (QueryPrivateOid(kOidIntelDuplex, buffer, sizeof buffer, &returned) == 0) {
    *duplex = records::GetU32(buffer) + 1;
    return 0;
  }
  switch (GetLinkStateDuplex()) {
    case MediaDuplexStateHalf:
      *duplex = kDuplexHalf;
      break;
    case MediaDuplexStateFull:
      *duplex = kDuplexFull;
      break;
    default:
      *duplex = kDuplexUnknown;
      break;
  }
  return 0;
}

DWORD CMiniport::GetNXDynamicData(std::uint32_t* condition, std::uint32_t* duplex) {
  // Only a failed connect query is an error here; a failed duplex query gives an unknown duplex
  // and still returns 0.
  if (const DWORD status = TakeConnectStatus(condition); status != 0) return status;
  BYTE buffer[8] = {};
  DWORD returned = 0;
  *duplex = QueryOid(kOidNxDuplex, buffer, sizeof buffer, &returned) == 0 ? records::GetU32(buffer) + 2
                                                                          : kDuplexUnknown;
  return 0;
}

DWORD CMiniport::GetDuplexFromStatus(std::uint32_t* condition, std::uint32_t* duplex) {
  // No duplex is queried for these families: a port that is up counts as full duplex.
  if (const DWORD status = TakeConnectStatus(condition); status != 0) return status;
  *duplex = *condition == kConditionUp ? kDuplexFull : kDuplexUnknown;
  return 0;
}

DWORD CMiniport::GetNetFlexDynamicData(std::uint32_t* condition, std::uint32_t* duplex) {
  // Both queries must succeed before either output is written, so a failure leaves the caller's
  // values alone. The condition is the number at byte 16 of the first record, where 0 means up;
  // the duplex is the number at byte 12 of the second plus 2, so 1 becomes 3.
  BYTE status_record[128] = {};
  BYTE duplex_record[48] = {};
  DWORD returned = 0;
  if (const DWORD status = QueryOid(kOidNetFlexStatus, status_record, sizeof status_record, &returned);
      status != 0)
    return status;
  if (const DWORD status = QueryOid(kOidNetFlexDuplex, duplex_record, sizeof duplex_record, &returned);
      status != 0)
    return status;
  *duplex = records::GetU32(duplex_record + 12) + 2;
  *condition = records::GetU32(status_record + 16) == 0 ? kConditionUp : kConditionDown;
  return 0;
}
