// The vendor routines: firmware texts from private OIDs, the vendors' management libraries and WMI,
// and the link routines of driver families 9 and 16. Texts that come from a library record or a
// driver's answer are bounded by the record or by the bytes returned, never read as open C strings.
#include "fenwick/vendor_queries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/records/nic_vendor_records.h"
#include "common/records/record_bytes.h"
#include "fenwick/miniport.h"
#include "fenwick/net_wmi.h"
#include "fenwick/report.h"
#include "fenwick/vendor_libraries.h"
#include "platform/base/text.h"
#include "platform/ndis/ntddndis.h"

namespace {

using namespace nic_vendor;

constexpr DWORD kOidNxFirmware = 0xFF01011E;
constexpr DWORD kOidEmulexFirmware = 0xFF020295;
constexpr DWORD kOidMellanoxFirmware = 0xFFA0C915;
constexpr DWORD kOidMediaDuplexState = 0x0001028C;
// These two statuses are made here, while others are passed on from the library; both reach the
// caller through the same return value.
constexpr DWORD kMissingFunction = 39;
constexpr DWORD kNoMatch = 204;
constexpr std::size_t kIntelFirmwareBytes = 72;
constexpr std::size_t kEmulexBytes = 256;

// The miniport's firmware field := `text` cut to 127 bytes.
const char* Store(CMiniport* miniport, std::string_view text) {
  char* field = miniport->firmware_version_buffer();
  // One byte is held back for the terminating zero.
  const std::size_t length = std::min(text.size(), kFirmwareBytes - 1);
  std::memcpy(field, text.data(), length);
  // Clearing the whole rest, not just one byte, leaves nothing of a longer text stored earlier.
  std::memset(field + length, 0, kFirmwareBytes - length);
  return field;
}

// The text at `offset` of a record, bounded by the record's end.
std::string TextAt(const std::vector<BYTE>& record, std::size_t offset) {
  // Without this check, an offset past the end would make the subtraction below wrap to a huge
  // length.
  if (offset >= record.size()) return {};
  return records::GetText(record.data() + offset, record.size() - offset);
}

// A zeroed record with its version in the first four bytes, as passed to the versioned queries
// below.
std::vector<BYTE> VersionRecord(std::size_t size, std::uint32_t version) {
  std::vector<BYTE> record(size, 0);
  records::PutU32(record.data(), version);
  return record;
}

// Folds only A to Z, so the result does not depend on the locale.
bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

template <class Library>
DWORD FindVbdHandle(Library& library, std::uint32_t adapter, std::uint32_t* handle, bool type6_rule) {
  // Lists the library's ports and asks for each one's enumeration record until one names the
  // wanted adapter. The handle is written only when 0 is returned. All three entry points are
  // needed, so they are checked together before the first call.
  if (library.GetNumPhyNic == nullptr || library.GetAllPhyNic == nullptr || library.GetVbdEnumInfo == nullptr)
    return kMissingFunction;
  std::uint32_t count = 0;
  if (const DWORD status = library.GetNumPhyNic(&count); status != 0) return status;
  // A count no real host has is taken as a failed answer rather than a huge allocation.
  if (count > 4096) return ERROR_INVALID_DATA;
  // The extra byte keeps the buffer non-empty, and its pointer valid, for a count of 0.
  std::vector<BYTE> records(static_cast<std::size_t>(count) * PhyNic::kSize + 1, 0);
  if (const DWORD status = library.GetAllPhyNic(records.data(), count); status != 0) return status;
  for (std::uint32_t i = 0; i < count; ++i) {
    const BYTE* record = records.data() + static_cast<std::size_t>(i) * PhyNic::kSize;
    const std::uint32_t record_handle = records::GetU32(record + PhyNic::kHandle);
    // Built anew for each port, so the version word is in place and nothing of the previous answer
    // remains.
    std::vector<BYTE> info = VersionRecord(VbdEnumInfo::kSize, VbdEnumInfo::kVersionValue);
    // A failed query skips only this port. Under the type 6 rule, though, a port of type 6 whose
    // query fails is taken at once, without comparing its adapter.
    if (library.GetVbdEnumInfo(record_handle, info.data()) == 0) {
      if (records::GetU32(info.data() + VbdEnumInfo::kAdapterHandle) == adapter) {
        *handle = record_handle;
        return 0;
      }
    } else if (type6_rule && records::GetU32(record + PhyNic::kType) == 6) {
      *handle = record_handle;
      return 0;
    }
  }
  return kNoMatch;
}

std::string Dotted3(unsigned a, unsigned b, unsigned c) {
  // Three numbers of up to ten digits, two dots and the terminator need 33 bytes.
  char text[40];
  std::snprintf(text, sizeof text, "%u.%u.%u", a, b, c);
  return text;
}

}  // namespace

// The vendor libraries are asked by this name: the miniport's instance GUID as narrow text. It is
// empty when there is no GUID, and is cut to 255 characters.
std::string VendorServiceName(const CMiniport& miniport) {
  if (miniport.instance_guid() == nullptr) return {};
  std::string name = winhost::WideToAnsi(std::u16string_view(miniport.instance_guid()));
  if (name.size() > 255) name.resize(255);
  return name;
}

// Reduces a version text to three plain numbers: "08.07.26" becomes "8.7.26", "7.10b.4" becomes
// "7.10.4" and "7.2" becomes "7.2.0". When the first number is 0 or missing, the text before the
// first dot is returned as it stands, so "A2.5" gives "A2".
std::string NormalizeVersionText(std::string_view text) {
  std::uint32_t parts[3] = {};
  std::size_t p = 0;
  for (int i = 0; i < 3 && p < text.size(); ++i) {
    std::uint32_t value = 0;
    // Saturates instead of wrapping: up to 429496728, another digit gives at most 4294967289,
    // which still fits in 32 bits. Beyond that the value sticks at the maximum.
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
      value = value > 429496728u ? 0xFFFFFFFFu : value * 10 + static_cast<std::uint32_t>(text[p] - '0');
    parts[i] = value;
    // Skips whatever follows the digits up to the next dot, such as the "b" of "10b".
    while (p < text.size() && text[p] != '.')
      ++p;
    if (p < text.size()) ++p;
  }
  if (parts[0] != 0) return Dotted3(parts[0], parts[1], parts[2]);
  return std::string(text.substr(0, text.find('.')));
}

// Failure and a zero version both return the literal "n/a" and leave the miniport's field
// untouched, where the other routines return the field itself.
const char* GetIntelFWVersion(CMiniport* miniport) {
  BYTE buffer[kIntelFirmwareBytes] = {};
  DWORD returned = 0;
  if (miniport->QueryPrivateOid(kOidIntelFirmware, buffer, sizeof buffer, &returned) != 0) return "n/a";
  // The version is the last four of the 72 bytes asked for.
  const std::uint32_t v = records::GetU32(buffer + 68);
  if (v == 0) return "n/a";
  unsigned major, build, patch;
  // The size of the value selects the layout. 0x05012345 has a 16-bit middle part and reads
  // 5.291.69; 0x5A12 has 4-bit major and middle parts and reads 5.10.18.
  if (v >= 0x10000) {
    major = v >> 24;
    build = (v >> 8) & 0xFFFF;
    patch = v & 0xFF;
  } else {
    major = (v >> 12) & 0xF;
    build = (v >> 8) & 0xF;
    patch = v & 0xFF;
  }
  return Store(miniport, Dotted3(major, build, patch));
}

// The answer is three 32-bit numbers in a row. When the query fails, the field is returned with
// whatever text it already held.
const char* GetNXFWVersion(CMiniport* miniport) {
  BYTE buffer[12] = {};
  DWORD returned = 0;
  if (miniport->QueryOid(kOidNxFirmware, buffer, sizeof buffer, &returned) == 0)
    return Store(miniport,
                 Dotted3(records::GetU32(buffer), records::GetU32(buffer + 4), records::GetU32(buffer + 8)));
  return miniport->firmware_version_buffer();
}

const char* GetEmulexFWVersion(CMiniport* miniport) {
  BYTE buffer[kEmulexBytes] = {};
  DWORD returned = 0;
  // The driver's byte count is capped at the buffer size, so a larger count cannot lead the read
  // past the end.
  if (miniport->QueryOid(kOidEmulexFirmware, buffer, sizeof buffer, &returned) == 0)
    return Store(miniport, records::GetText(buffer, std::min<std::size_t>(returned, sizeof buffer)));
  return miniport->firmware_version_buffer();
}

const char* GetMellanoxFWVersion(CMiniport* miniport) {
  BYTE buffer[8] = {};
  DWORD returned = 0;
  if (miniport->QueryOid(kOidMellanoxFirmware, buffer, sizeof buffer, &returned) == 0) {
    // Three 16-bit parts from the low 48 bits, the major part highest: 0x000200230BB8 reads
    // 2.35.3000. The top 16 bits are ignored.
    const std::uint64_t v = records::GetU64(buffer);
    return Store(miniport,
                 Dotted3(static_cast<unsigned>((v >> 32) & 0xFFFF), static_cast<unsigned>((v >> 16) & 0xFFFF),
                         static_cast<unsigned>(v & 0xFFFF)));
  }
  return miniport->firmware_version_buffer();
}

const char* GetSFCFWVersion(CMiniport* miniport) {
  WCHAR text[kFirmwareBytes] = {};
  // The port is looked up by its current address; only a result of 1 counts as found.
  if (GetEfxPortFirmware(text, kFirmwareBytes, miniport->current_address()) == 1)
    return Store(miniport, winhost::WideToAnsi(std::u16string_view(text)));
  return miniport->firmware_version_buffer();
}

// Finds the device family by matching the service name against each port of the library. It falls
// back to 4 on any failure or when no port matches, which makes GetBRCMFWVersion and
// GetBRCMDynamicData use the other library.
std::uint32_t GetBCDeviceFamily(CMiniport* miniport, const char* service_name) {
  (void)miniport;
  std::uint32_t family = 4;
  NgBmapiLibrary& ng = NgBmapi();
  if (InitializeNGBMAPI() == 0 || ng.GetNumPhyNic == nullptr || ng.GetAllPhyNicHandles == nullptr ||
      ng.GetPhyNic == nullptr) {
    ReportText(u"GetBCDeviceFamily: InitializeNGBMAPI Failed.", 0);
    return family;
  }
  std::uint32_t count = 0;
  // The count sizes the handle list, so an empty or implausibly large one ends the search before
  // the allocation.
  if (ng.GetNumPhyNic(&count) != 0 || count == 0 || count > 4096) return family;
  std::vector<std::uint32_t> handles(count, 0);
  if (ng.GetAllPhyNicHandles(handles.data(), count) != 0) return family;
  std::vector<BYTE> record(NgPhyNic::kSize);
  for (std::uint32_t handle : handles) {
    // Cleared for each port, so no field of the previous one can be mistaken for this one's
    // answer.
    std::fill(record.begin(), record.end(), 0);
    if (ng.GetPhyNic(handle, record.data()) != 0) continue;
    // Reading is limited to the width of the field, so a name that fills it without a terminator
    // is handled.
    if (EqualNoCase(records::GetText(record.data() + NgPhyNic::kServiceName, NgPhyNic::kServiceNameWidth),
                    service_name)) {
      family = records::GetU32(record.data() + NgPhyNic::kDeviceFamily);
      break;
    }
  }
  return family;
}

// Each failure is reported and returns the field as it was, so an earlier text survives a library
// that is unavailable for the moment.
const char* GetNGBCFWVersion(CMiniport* miniport, const char* service_name) {
  NgBmapiLibrary& ng = NgBmapi();
  char* field = miniport->firmware_version_buffer();
  if (InitializeNGBMAPI() == 0 || ng.GetFirmwareInfo == nullptr || ng.GetHandleByServiceName == nullptr) {
    ReportText(u"GetNGBCFWVersion: InitializeNGBMAPI Failed", 0);
    return field;
  }
  std::uint32_t handle = 0;
  if (ng.GetHandleByServiceName(service_name, &handle) != 0) {
    ReportText(u"GetNGBCFWVersion: fNgBmapiGetHandleByServiceName Failed.", 0);
    return field;
  }
  // The library fills a table of fixed-width texts; only the first one is used.
  std::vector<char> texts(kNgFirmwareTexts * kNgFirmwareTextBytes, 0);
  if (ng.GetFirmwareInfo(handle, texts.data()) != 0) {
    ReportText(u"GetNGBCFWVersion: fNgBmapiGetFirmwareInfo Failed.", 0);
    return field;
  }
  return Store(miniport, records::GetText(reinterpret_cast<const BYTE*>(texts.data()), kNgFirmwareTextBytes));
}

// Does not load the library itself: the caller has to initialise it first, or the null entry
// points give status 39.
DWORD GetVBDHandle(CMiniport* miniport, std::uint32_t adapter, std::uint32_t* handle) {
  (void)miniport;
  return FindVbdHandle(Bmapi(), adapter, handle, false);
}

// Same search, but with the type 6 rule on, so a port can be accepted although its enumeration
// query failed.
DWORD GetQLVBDHandle(CMiniport* miniport, std::uint32_t adapter, std::uint32_t* handle) {
  (void)miniport;
  return FindVbdHandle(Qlmapi(), adapter, handle, true);
}

// Tries the sources in a fixed order: the "VA" entry of the VPD, then the 5706 record, then the
// 57710 record. The first call that succeeds decides the text, even if the text is empty.
const char* GetBCFWVersion(CMiniport* miniport, const char* service_name) {
  BmapiLibrary& bmapi = Bmapi();
  char* field = miniport->firmware_version_buffer();
  if (InitializeBMAPI() == 0 || bmapi.GetHandleByServiceName == nullptr || bmapi.GetBRCMNicInfo == nullptr) {
    ReportText(u"GetBCFWVersion: InitializeBMAPI Failed", 0);
    return field;
  }
  std::uint32_t handle = 0;
  if (const DWORD status = bmapi.GetHandleByServiceName(service_name, &handle); status != 0) {
    ReportText(u"GetBCFWVersion: fBmapiGetHandleByServiceName Failed %d", status);
    return field;
  }
  if (bmapi.ReadVPDVal != nullptr) {
    BYTE vpd[kVpdBytes] = {};
    // Goes in as the capacity and comes back as the length; the result is capped again before the
    // text is read.
    std::uint32_t length = kVpdBytes;
    if (bmapi.ReadVPDVal(handle, "VA", vpd, &length) == 0)
      return Store(miniport, records::GetText(vpd, std::min<std::uint32_t>(length, kVpdBytes)));
  }
  std::uint32_t vbd = 0;
  // The firmware records below are asked for by this second handle, not by the one found from the
  // service name.
  if (const DWORD status = GetVBDHandle(miniport, handle, &vbd); status != 0) {
    ReportText(u"GetBCFWVersion: GetVBDHandle Failed", status);
    return field;
  }
  // Reported unchanged when neither firmware function exists; otherwise the status of the last one
  // called replaces it.
  DWORD status = kMissingFunction;
  if (bmapi.Get5706FwInfo != nullptr) {
    std::vector<BYTE> record = VersionRecord(Fw5706::kSize, Fw5706::kVersion);
    status = bmapi.Get5706FwInfo(vbd, record.data());
    if (status == 0) return Store(miniport, TextAt(record, Fw5706::kText));
  }
  if (bmapi.Get57710FwInfo != nullptr) {
    std::vector<BYTE> record = VersionRecord(Fw57710::kSize, Fw57710::kVersion);
    status = bmapi.Get57710FwInfo(vbd, record.data());
    if (status == 0) return Store(miniport, TextAt(record, Fw57710::kText));
  }
  ReportText(u"GetBCFWVersion: fBmapiGet5706/57710FwInfo Failed", status);
  return field;
}

// Only family 3 goes to the newer library. The fallback family 4 leads to GetBCFWVersion, so a
// failed family lookup still gets an attempt.
const char* GetBRCMFWVersion(CMiniport* miniport) {
  const std::string service_name = VendorServiceName(*miniport);
  if (GetBCDeviceFamily(miniport, service_name.c_str()) == 3)
    return GetNGBCFWVersion(miniport, service_name.c_str());
  return GetBCFWVersion(miniport, service_name.c_str());
}

// Finds the port by service name, turns its handle into the one the firmware queries take, then
// tries the three record kinds in turn. A missing function or a failed call moves on to the next
// kind.
const char* GetQLFWVersion(CMiniport* miniport) {
  QlmapiLibrary& ql = Qlmapi();
  char* field = miniport->firmware_version_buffer();
  if (InitializeQMAPI() == 0 || ql.GetHandleByServiceName == nullptr) {
    ReportText(u"QLmapi Failed @GetQLFWVersion", 0);
    return field;
  }
  const std::string service_name = VendorServiceName(*miniport);
  std::uint32_t handle = 0;
  if (ql.GetHandleByServiceName(service_name.c_str(), &handle) != 0) {
    ReportText(u"QLmapiGetHandleByServiceName failed", 1);
    return field;
  }
  std::uint32_t vbd = 0;
  if (GetQLVBDHandle(miniport, handle, &vbd) != 0) {
    ReportText(u"GetQLVBDHandle failed", 1);
    return field;
  }
  if (ql.Get5706FwInfo != nullptr) {
    std::vector<BYTE> record = VersionRecord(Fw5706::kSize, Fw5706::kVersion);
    if (ql.Get5706FwInfo(vbd, record.data()) == 0) return Store(miniport, TextAt(record, Fw5706::kText));
  }
  if (ql.Get57710FwInfo != nullptr) {
    std::vector<BYTE> record = VersionRecord(QlFw57710::kSize, QlFw57710::kVersion);
    if (ql.Get57710FwInfo(vbd, record.data()) == 0) {
      // The packed number wins over both texts. Its top three bytes are used and the lowest is
      // dropped: 0x07080A00 reads 7.8.10.
      const std::uint32_t packed = records::GetU32(record.data() + QlFw57710::kPacked);
      if (packed != 0)
        return Store(miniport, Dotted3(packed >> 24, (packed >> 16) & 0xFF, (packed >> 8) & 0xFF));
      const std::string text = TextAt(record, QlFw57710::kVersionText);
      if (!text.empty()) return Store(miniport, NormalizeVersionText(text));
      // The last source in this record, used only when the flag byte is set.
      if (record[QlFw57710::kFlag] != 0) return Store(miniport, TextAt(record, QlFw57710::kText));
      // The call succeeded without a usable version, so the search ends here and the 579XX query
      // is not tried.
      return field;
    }
  }
  if (ql.Get579XXFwInfo != nullptr) {
    std::vector<BYTE> record = VersionRecord(QlFw579XX::kSize, QlFw579XX::kVersion);
    if (ql.Get579XXFwInfo(vbd, record.data()) == 0) {
      // The text at 4 ends where the one at 5241 begins at the latest.
      std::string text = TextAt(record, QlFw579XX::kText);
      if (text.empty())
        text = records::GetText(record.data() + QlFw579XX::kText4, QlFw579XX::kText - QlFw579XX::kText4);
      // An empty result is not stored, so the field keeps its earlier text.
      if (!text.empty()) Store(miniport, text);
      return field;
    }
  }
  ReportText(u"fQmapiGet5706/57710/579XXFwInfo Failed", 1);
  return field;
}

// Duplex is set to unknown first, so every early return leaves a defined value. An unavailable
// library returns 0, which the caller sees as success with unknown duplex; a failed library call
// returns its own status.
DWORD GetNgBmapiNicInfo(std::uint32_t* duplex, const char* service_name) {
  NgBmapiLibrary& ng = NgBmapi();
  *duplex = kDuplexUnknown;
  if (InitializeNGBMAPI() == 0 || ng.GetHandleByServiceName == nullptr || ng.GetPhyNic == nullptr) {
    ReportText(u"GetNgBmapiNicInfo: InitializeNGBMAPI Failed", 0);
    return 0;
  }
  std::uint32_t handle = 0;
  if (const DWORD status = ng.GetHandleByServiceName(service_name, &handle); status != 0) {
    ReportText(u"GetNgBmapiNicInfo: fNgBmapiGetHandleByServiceName Failed.", 0);
    return status;
  }
  std::vector<BYTE> record(NgPhyNic::kSize, 0);
  if (const DWORD status = ng.GetPhyNic(handle, record.data()); status != 0) {
    ReportText(u"GetNgBmapiNicInfo: fNgBmapiGetPhyNic Failed.", 0);
    return status;
  }
  *duplex = records::GetU32(record.data() + NgPhyNic::kDuplex) + 1;
  return 0;
}

// Follows the same rules as GetNgBmapiNicInfo, through the other library. In both records the
// duplex number is one below the value used here, hence the added 1.
DWORD CMiniport::GetBmapiNicInfo(std::uint32_t* duplex, const char* service_name) {
  BmapiLibrary& bmapi = Bmapi();
  *duplex = kDuplexUnknown;
  if (InitializeBMAPI() == 0 || bmapi.GetHandleByServiceName == nullptr || bmapi.GetBRCMNicInfo == nullptr) {
    ReportText(u"GetBmapiNicInfo: InitializeBMAPI Failed", 0);
    return 0;
  }
  std::uint32_t handle = 0;
  if (const DWORD status = bmapi.GetHandleByServiceName(service_name, &handle); status != 0) {
    ReportText(u"fBmapiGetHandleByServiceName failed", status);
    return status;
  }
  // This query gets a zeroed record without a version word, unlike the firmware queries.
  std::vector<BYTE> record(BrcmNicInfo::kSize, 0);
  if (const DWORD status = bmapi.GetBRCMNicInfo(handle, record.data()); status != 0) {
    ReportText(u"CMiniport::GetBmapiNicInfo: fBmapiGetBRCMNicInfo Failed %d", status);
    return status;
  }
  *duplex = records::GetU32(record.data() + BrcmNicInfo::kDuplex) + 1;
  return 0;
}

namespace {

// Duplex from OID_GEN_MEDIA_DUPLEX_STATE: 1 half, 2 full; other answers leave it.
DWORD MediaDuplex(CMiniport* miniport, std::uint32_t* duplex) {
  BYTE buffer[4] = {};
  DWORD returned = 0;
  // Callers take status 0 as the final answer and do not turn to a vendor library, even when the
  // state was neither 1 nor 2.
  const DWORD status = miniport->QueryOid(kOidMediaDuplexState, buffer, sizeof buffer, &returned);
  if (status == 0) {
    const std::uint32_t state = records::GetU32(buffer);
    if (state == 1) *duplex = kDuplexHalf;
    if (state == 2) *duplex = kDuplexFull;
  }
  return status;
}

}  // namespace

// The connect status comes first, and its failure returns before duplex is touched. The vendor
// libraries, which may have to wait for their initialisation, are asked only when the driver does
// not answer the duplex query.
DWORD CMiniport::GetBRCMDynamicData(std::uint32_t* condition, std::uint32_t* duplex) {
  if (const DWORD status = TakeConnectStatus(condition); status != 0) return status;
  if (MediaDuplex(this, duplex) == 0) return 0;
  const std::string service_name = VendorServiceName(*this);
  if (GetBCDeviceFamily(this, service_name.c_str()) == 3)
    return GetNgBmapiNicInfo(duplex, service_name.c_str());
  return GetBmapiNicInfo(duplex, service_name.c_str());
}

DWORD CMiniport::GetQ579XXDynamicData(std::uint32_t* condition, std::uint32_t* duplex) {
  if (const DWORD status = TakeConnectStatus(condition); status != 0) return status;
  // Kept because it is also the final result when the library cannot supply the duplex either.
  const DWORD oid_status = MediaDuplex(this, duplex);
  if (oid_status == 0) return 0;
  QlmapiLibrary& ql = Qlmapi();
  // A ready library is not enough; the two entry points have to be there as well.
  if (InitializeQMAPI() != 0 && ql.GetHandleByServiceName != nullptr && ql.GetBRCMNicInfo != nullptr) {
    const std::string service_name = VendorServiceName(*this);
    std::uint32_t handle = 0;
    if (const DWORD status = ql.GetHandleByServiceName(service_name.c_str(), &handle); status != 0) {
      *duplex = kDuplexUnknown;
      ReportText(u"QLmapiGetHandleByServiceName failed", status);
    } else if (ql.RetrieveLinkStatus != nullptr) {
      std::vector<BYTE> record(QlLinkStatus::kSize, 0);
      // Success here replaces the failed driver query with status 0. This record's duplex number
      // is two below the value used here, not one as in the other libraries.
      if (const DWORD link = ql.RetrieveLinkStatus(handle, record.data()); link == 0) {
        *duplex = records::GetU32(record.data() + QlLinkStatus::kDuplex) + 2;
        return 0;
      } else {
        *duplex = kDuplexUnknown;
        ReportText(u"QLmapiRetrieveLinkStatus failed", link);
      }
    }
  } else {
    ReportText(u"Qmapi Failed @GetQ579XXDynamicData", 0);
    *duplex = kDuplexUnknown;
  }
  // Reached when the library gave no link status, so the caller gets the driver's error and not
  // the library's.
  return oid_status;
}

// Chooses the vendor routine from the two halves of the PCI id; the first match wins, so the order
// of the tests matters.
const char* CMiniport::GetFirmwareText() {
  const std::uint32_t id = pci_id_;
  const std::uint32_t high = id >> 16;
  const std::uint32_t low = id & 0xFFFF;
  if (high == 0x8086) return GetIntelFWVersion(this);
  // Tests the high half only. An id with 0x1077 in the low half, such as 0x16A11077, passes on to
  // the tests below.
  if (high == 0x4040 || high == 0x1077) return GetNXFWVersion(this);
  if (high == 0x19A2 || id == 0x10DF0720) return GetEmulexFWVersion(this);
  if (low == 0x14E4 || high == 0x14E4 || high == 0x1656 || id == 0x16A11077 || id == 0x80701077 ||
      id == 0x16541077) {
    // Splits the group just matched: the ids listed in full all end in 0x1077 and go to
    // GetQLFWVersion. What remains for GetBRCMFWVersion has 0x14E4 in the high half and neither
    // 0x14E4 nor 0x1077 in the low one.
    if (low == 0x14E4 || low == 0x1077 || high == 0x1656) return GetQLFWVersion(this);
    return GetBRCMFWVersion(this);
  }
  if (high == 0x1924) return GetSFCFWVersion(this);
  // The driver family counts only after the id tests above, so an id matched earlier keeps its own
  // routine whatever its family.
  if (driver_family_ == 12 || driver_family_ == 15 || high == 0x15B3) return GetMellanoxFWVersion(this);
  // No routine applies, so the stored text is returned without a query.
  return firmware_version_;
}
