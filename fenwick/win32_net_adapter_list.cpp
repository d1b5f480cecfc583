/*
 * Builds a list of the network devices present on the machine from the configuration manager, and
 * answers a miniport's PCI position and service name from it. Init walks the device ids and
 * ReadDevice fills one adapter from each, dropping those it can't use; lookups then match the
 * miniport's instance GUID, so they find nothing before Init has run. Within ReadDevice the order
 * of steps matters: a slot of -1 or an empty text means not found yet, and several later steps
 * fill only such gaps. The pnp_text scanners turn device ids and location texts into numbers.
 */
#include "fenwick/win32_net_adapter_list.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "fenwick/miniport.h"
#include "fenwick/registry_key.h"
#include "fenwick/report.h"
#include "platform/devices/cfgmgr.h"

namespace {

constexpr WCHAR kNetClass[] = u"{4d36e972-e325-11ce-bfc1-08002be10318}";
constexpr ULONG kClassPresent = CM_GETIDLIST_FILTER_CLASS | CM_GETIDLIST_FILTER_PRESENT;
constexpr ULONG kPropertyBytes = 2048;

// Looked for anywhere in the upper-cased device id, so these must be upper case. An id holding
// none of them is dropped without a report.
constexpr const char16_t* kKeptIds[] = {u"PCI\\VEN",
                                        u"B06BDRV\\L2ND",
                                        u"EBDRV\\L2ND",
                                        u"QEBDRV\\L2ND",
                                        u"MLX4\\CONNECTX_ETH",
                                        u"MLX4\\CONNECTX-3_ETH",
                                        u"MLX4\\CONNECTX-3PRO_ETH",
                                        u"IBA\\IPOIB",
                                        u"IBA\\CONNECTX-3PRO_IPOIB",
                                        u"VEN_1924",
                                        u"IBA\\CONNECTX-3_IPOIB"};
// These ids carry no PCI numbers of their own; ReadDevice takes the PCI and subsystem ids from the
// parent's hardware id.
constexpr const char16_t* kBusChildIds[] = {
    u"IBA\\IPOIB",         u"IBA\\CONNECTX-3_IPOIB", u"IBA\\CONNECTX-3PRO_IPOIB",
    u"MLX4\\CONNECTX_ETH", u"MLX4\\CONNECTX-3_ETH",  u"MLX4\\CONNECTX-3PRO_ETH"};
// The closing ampersand belongs to the prefix, because ScanBusChildId expects PCI_ directly after
// it.
constexpr const char16_t* kVirtualBusPrefixes[] = {u"B06BDRV\\L2ND&", u"EBDRV\\L2ND&", u"QEBDRV\\L2ND&"};
// Searched in this order by FindSlotByParentIdPrefix; the first matching instance ends the search.
constexpr const WCHAR* kEnumKeys[] = {u"SYSTEM\\CurrentControlSet\\Enum\\PCI",
                                      u"SYSTEM\\CurrentControlSet\\Enum\\b06bdrv",
                                      u"SYSTEM\\CurrentControlSet\\Enum\\ebdrv",
                                      u"SYSTEM\\CurrentControlSet\\Enum\\qebdrv",
                                      u"SYSTEM\\CurrentControlSet\\Enum\\MLX4",
                                      u"SYSTEM\\CurrentControlSet\\Enum\\IBA",
                                      u"SYSTEM\\CurrentControlSet\\Enum\\IBA\\ConnectX-3_IPoIB",
                                      u"SYSTEM\\CurrentControlSet\\Enum\\IBA\\ConnectX-3Pro_IPoIB"};

// Changes ASCII letters only, so the result doesn't depend on the locale.
char16_t Upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

std::u16string UpperCopy(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    c = Upper(c);
  return out;
}

bool Contains(std::u16string_view text, std::u16string_view part) {
  return text.find(part) != std::u16string_view::npos;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char16_t x, char16_t y) { return Upper(x) == Upper(y); });
}

// A text property (REG_SZ, or the first string of REG_MULTI_SZ), bounded by the bytes returned.
bool TextProperty(DEVINST devinst, ULONG property, std::u16string* out) {
  ULONG length = 0;
  ULONG type = 0;
  // With no buffer the call is expected to fail as too small and give the length in bytes. Any
  // other answer, or a length of 0, counts as no property, and *out keeps its value.
  if (CM_Get_DevNode_Registry_PropertyW(devinst, property, &type, nullptr, &length, 0) != CR_BUFFER_SMALL ||
      length == 0)
    return false;
  // One element more than the property needs, and the size passed below leaves it out: 10 bytes
  // give 6 elements, of which 5 are offered.
  std::vector<WCHAR> buffer(length / sizeof(WCHAR) + 1, 0);
  ULONG size = static_cast<ULONG>((buffer.size() - 1) * sizeof(WCHAR));
  if (CM_Get_DevNode_Registry_PropertyW(devinst, property, &type, buffer.data(), &size, 0) != CR_SUCCESS)
    return false;
  // The second call may return fewer bytes than the first announced, so the search for the end is
  // held to what was written.
  const std::size_t chars = std::min<std::size_t>(size / sizeof(WCHAR), buffer.size() - 1);
  out->assign(buffer.data(), std::find(buffer.data(), buffer.data() + chars, u'\0'));
  return true;
}

bool DwordProperty(DEVINST devinst, ULONG property, std::uint32_t* out) {
  BYTE buffer[kPropertyBytes] = {};
  ULONG length = sizeof buffer;
  ULONG type = 0;
  // The registry type isn't checked: at least 4 bytes are enough, and the first 4 are the value. A
  // property larger than the buffer fails the call and reads as absent.
  if (CM_Get_DevNode_Registry_PropertyW(devinst, property, &type, buffer, &length, 0) != CR_SUCCESS ||
      length < 4)
    return false;
  std::memcpy(out, buffer, 4);
  return true;
}

// The software key's REG_SZ or DWORD value.
bool SoftwareKeyText(DEVINST devinst, const WCHAR* name, std::u16string* out) {
  HKEY handle = nullptr;
  if (CM_Open_DevNode_Key(devinst, KEY_READ, 0, RegDisposition_OpenExisting, &handle, CM_REGISTRY_SOFTWARE) !=
      CR_SUCCESS)
    return false;
  CRegistryKey key(handle, ERROR_SUCCESS);
  DWORD type = 0;
  DWORD size = 0;
  const auto value = key.ReadValue(name, &type, &size, false);
  // Other types are refused, expandable strings among them.
  if (!value || type != REG_SZ) return false;
  // The smaller of the reported size and the bytes held, in whole characters; an odd last byte is
  // ignored.
  const std::size_t chars = std::min<std::size_t>(size, value->size()) / sizeof(WCHAR);
  std::u16string text;
  for (std::size_t i = 0; i < chars; ++i) {
    // The value is raw bytes, low byte first: 41 00 becomes 0x0041.
    const char16_t c = static_cast<char16_t>((*value)[2 * i] | ((*value)[2 * i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  *out = text;
  return true;
}

bool SoftwareKeyDword(DEVINST devinst, const WCHAR* name, std::uint32_t* out) {
  HKEY handle = nullptr;
  if (CM_Open_DevNode_Key(devinst, KEY_READ, 0, RegDisposition_OpenExisting, &handle, CM_REGISTRY_SOFTWARE) !=
      CR_SUCCESS)
    return false;
  CRegistryKey key(handle, ERROR_SUCCESS);
  std::uint32_t value = 0;
  key.ReadDword(name, &value, false);
  // The outcome of the read is in the key's status, so the value is handed on only after this
  // test.
  if (key.status() != ERROR_SUCCESS) return false;
  *out = value;
  return true;
}

// Scanner over a text: literals and numbers as sscanf reads them.
class Scan {
 public:
  explicit Scan(std::u16string_view text) : text_(text) {}
  // Case-sensitive. A failed match leaves the position where it was, and a successful one can't
  // take it past the end of the text, which substr relies on.
  bool Literal(std::u16string_view literal) {
    if (text_.substr(at_, literal.size()) != literal) return false;
    at_ += literal.size();
    return true;
  }
  // Skips leading blanks, then takes digits up to the first character that isn't one. There is no
  // width limit: beyond 8 digits the high ones are shifted out. Without any digit it fails and
  // moves nothing.
  bool Hex(std::uint32_t* value) {
    std::size_t i = at_;
    while (i < text_.size() && (text_[i] == u' ' || text_[i] == u'\t'))
      ++i;
    // The 0x is skipped only when a hex digit follows; otherwise the 0 is itself the number and
    // scanning stops at the x.
    if (i + 1 < text_.size() && text_[i] == u'0' && (text_[i + 1] == u'x' || text_[i + 1] == u'X') &&
        i + 2 < text_.size() && Digit(text_[i + 2], 16) >= 0)
      i += 2;
    std::uint32_t v = 0;
    const std::size_t start = i;
    for (int d; i < text_.size() && (d = Digit(text_[i], 16)) >= 0; ++i)
      v = v * 16 + static_cast<std::uint32_t>(d);
    if (i == start) return false;
    *value = v;
    at_ = i;
    return true;
  }
  bool Decimal(std::uint32_t* value) {
    std::size_t i = at_;
    while (i < text_.size() && (text_[i] == u' ' || text_[i] == u'\t'))
      ++i;
    bool negative = false;
    if (i < text_.size() && (text_[i] == u'-' || text_[i] == u'+')) negative = text_[i++] == u'-';
    std::uint32_t v = 0;
    const std::size_t start = i;
    for (int d; i < text_.size() && (d = Digit(text_[i], 10)) >= 0; ++i)
      v = v * 10 + static_cast<std::uint32_t>(d);
    if (i == start) return false;
    *value = negative ? 0u - v : v;
    at_ = i;
    return true;
  }

 private:
  static int Digit(char16_t c, int base) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (base == 16 && c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (base == 16 && c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  }
  std::u16string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

namespace pnp_text {

// Needs all four parts, the revision too although it isn't handed on. The outputs are written only
// on a full match, so a failed try keeps what an earlier one stored. VEN_14E4 with DEV_1639 gives
// 0x14E41639, vendor in the high half.
bool ScanPciId(std::u16string_view id, std::uint32_t* pci_id, std::uint32_t* subsystem_id) {
  Scan scan(id);
  std::uint32_t vendor = 0, device = 0, subsys = 0, rev = 0;
  if (!(scan.Literal(u"PCI\\VEN_") && scan.Hex(&vendor) && scan.Literal(u"&DEV_") && scan.Hex(&device) &&
        scan.Literal(u"&SUBSYS_") && scan.Hex(&subsys) && scan.Literal(u"&REV_") && scan.Hex(&rev)))
    return false;
  *pci_id = (vendor << 16) + device;
  *subsystem_id = subsys;
  return true;
}

// The number after PCI_ is taken as written, so its halves keep the order of the text:
// PCI_163914E4 gives 0x163914E4, with the vendor low, unlike ScanPciId. The outputs change only on
// a full match.
bool ScanBusChildId(std::u16string_view id, std::u16string_view prefix, std::uint32_t* pci_id,
                    std::uint32_t* subsystem_id) {
  Scan scan(id);
  std::uint32_t pci = 0, subsys = 0, rev = 0;
  if (!(scan.Literal(prefix) && scan.Literal(u"PCI_") && scan.Hex(&pci) && scan.Literal(u"&SUBSYS_") &&
        scan.Hex(&subsys) && scan.Literal(u"&REV_") && scan.Hex(&rev)))
    return false;
  *pci_id = pci;
  *subsystem_id = subsys;
  return true;
}

// Collects up to four numbers whatever words stand between them; those not found stay -1. The
// first skip characters are passed over, and a skip beyond the end leaves an empty text.
void ReadLocationNumbers(std::u16string_view text, std::size_t skip, std::int32_t numbers[4]) {
  // A copy, because ParseFirstNumber gets a bare pointer and a view need not be terminated.
  std::u16string rest(text.substr(std::min(skip, text.size())));
  for (int i = 0; i < 4; ++i)
    numbers[i] = -1;
  std::size_t at = 0;
  for (int i = 0; i < 4 && at <= rest.size(); ++i) {
    std::int32_t position = 0;
    const std::int32_t n = ParseFirstNumber(rest.c_str() + at, &position);
    if (n < 0) break;
    numbers[i] = n;
    // The position is relative to where this search began, so it is added to the running offset.
    at += static_cast<std::size_t>(position);
  }
}

// Returns how many fields were read before the text stopped matching, at most 3 for PCI and 4 for
// MLX4; values beyond that count are left alone. MLX4 numbers are read as hex, PCI ones as
// decimal. "PCI bus 3, device 0" gives 2, with 3 and 0 stored.
int ScanLocation(std::u16string_view text, bool mlx4, std::uint32_t values[4]) {
  Scan scan(text);
  int fields = 0;
  if (!scan.Literal(mlx4 ? u"MLX4 bus " : u"PCI bus ")) return 0;
  if (!(mlx4 ? scan.Hex(&values[0]) : scan.Decimal(&values[0]))) return fields;
  ++fields;
  if (!scan.Literal(u", device ") || !(mlx4 ? scan.Hex(&values[1]) : scan.Decimal(&values[1]))) return fields;
  ++fields;
  if (!scan.Literal(u", function ") || !(mlx4 ? scan.Hex(&values[2]) : scan.Decimal(&values[2])))
    return fields;
  ++fields;
  if (!mlx4) return fields;
  if (!scan.Literal(u", port ") || !scan.Hex(&values[3])) return fields;
  return ++fields;
}

}  // namespace pnp_text

// Returns 1 when the adapter is worth keeping and 0 when it is to be dropped. Missing details such
// as the slot, location or GUID don't drop it; a missing service name or an unknown id does.
int CWin32NetAdapter::ReadDevice(const WCHAR* device_id) {
  DEVINST devinst = 0;
  if (CM_Locate_DevNodeW(&devinst, device_id, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return 0;
  if (!TextProperty(devinst, CM_DRP_SERVICE, &service_name_)) return 0;
  // The scanners and id tables compare upper-case text exactly, so this must come before them.
  device_id_ = UpperCopy(device_id);
  if (std::none_of(std::begin(kKeptIds), std::end(kKeptIds),
                   [&](const char16_t* kept) { return Contains(device_id_, kept); }))
    return 0;

  bool bus_child = false;
  std::u16string location;
  bool have_location = false;
  std::uint32_t scanned_port = 0;
  bool virtual_bus = false;
  for (const char16_t* prefix : kVirtualBusPrefixes)
    if (!virtual_bus && pnp_text::ScanBusChildId(device_id_, prefix, &pci_id_, &subsystem_id_))
      virtual_bus = true;
  // Nothing more to do here: the id itself gave the PCI and subsystem ids, and the location is
  // read further down.
  if (pnp_text::ScanPciId(device_id_, &pci_id_, &subsystem_id_) || virtual_bus) {
  } else if (Contains(device_id_, u"VEN_1924")) {
    ReadParentPciLocation(devinst);
  } else if (std::any_of(std::begin(kBusChildIds), std::end(kBusChildIds),
                         [&](const char16_t* id) { return Contains(device_id_, id); })) {
    bus_child = true;
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, devinst, 0) == CR_SUCCESS &&
        TextProperty(devinst, CM_DRP_LOCATION_INFORMATION, &location)) {
      have_location = true;
      std::uint32_t values[4] = {};
      // Only a text with all four fields gives a port; otherwise it stays 0.
      if (pnp_text::ScanLocation(location, true, values) == 4) scanned_port = values[3];
      std::uint32_t ui = 0;
      // The slot is the parent's UI number; the device's own number is used below as a port.
      if (DwordProperty(parent, CM_DRP_UI_NUMBER, &ui)) slot_ = static_cast<std::int32_t>(ui);
      std::u16string hardware_id;
      if (TextProperty(parent, CM_DRP_HARDWAREID, &hardware_id))
        pnp_text::ScanPciId(hardware_id, &pci_id_, &subsystem_id_);
    }
  } else {
    // The id passed the table of kept ids but has none of the known layouts, for example a PCI id
    // without its SUBSYS part.
    ReportText(device_id_.c_str());
    return 0;
  }

  // The key that Find looks up. An adapter without it stays in the list but is never matched.
  if (net_cfg_instance_id_.empty()) SoftwareKeyText(devinst, u"NetCfgInstanceId", &net_cfg_instance_id_);
  // Stops before the steps below, so they don't overwrite what ReadParentPciLocation stored.
  if (Contains(device_id_, u"VEN_1924")) return 1;

  std::uint32_t ui = 0;
  // The UI number is the slot while none is known and the device isn't a bus child; otherwise it
  // is the port. Without a UI number, an unknown slot is searched for in the registry, and a known
  // one leaves the port to the scanned location.
  if (DwordProperty(devinst, CM_DRP_UI_NUMBER, &ui)) {
    if (slot_ == -1 && !bus_child)
      slot_ = static_cast<std::int32_t>(ui);
    else
      port_ = static_cast<std::int32_t>(ui);
  } else if (slot_ == -1) {
    slot_ = FindSlotByParentIdPrefix();
  } else {
    port_ = static_cast<std::int32_t>(scanned_port);
  }

  if (friendly_name_.empty() && !TextProperty(devinst, CM_DRP_FRIENDLYNAME, &friendly_name_))
    TextProperty(devinst, CM_DRP_SERVICE, &friendly_name_);

  if (!have_location) have_location = TextProperty(devinst, CM_DRP_LOCATION_INFORMATION, &location);
  if (have_location) {
    std::int32_t n[4];
    // Skipping 4 characters passes over "MLX4", whose digit would otherwise be taken for the bus.
    pnp_text::ReadLocationNumbers(location, bus_child ? 4 : 0, n);
    const int count = static_cast<int>(std::count_if(n, n + 4, [](std::int32_t v) { return v >= 0; }));
    // Four numbers are segment, bus, device and function, except for a bus child, where they are
    // bus, device, function and port. "MLX4 bus 3, device 0, function 0, port 2" gives bus 3 and
    // port 2, replacing the port set above.
    if (count < 4 || bus_child) {
      segment_ = 0;
      bus_ = static_cast<std::uint32_t>(n[0]);
      device_ = static_cast<std::uint32_t>(n[1]);
      function_ = static_cast<std::uint32_t>(n[2]);
      if (count == 4) port_ = n[3];
    } else {
      segment_ = static_cast<std::uint32_t>(n[0]);
      bus_ = static_cast<std::uint32_t>(n[1]);
      device_ = static_cast<std::uint32_t>(n[2]);
      function_ = static_cast<std::uint32_t>(n[3]);
    }
  }
  // A bus child's function comes from its number counted from 1, which overrides the one in the
  // location text: UI number 2 gives function 1. InstanceIndex in the software key is the
  // fallback.
  if (bus_child) {
    std::uint32_t index = 0;
    if (DwordProperty(devinst, CM_DRP_UI_NUMBER, &index) ||
        SoftwareKeyDword(devinst, u"InstanceIndex", &index))
      function_ = index - 1;
  }
  return 1;
}

// Fills location, slot and ids from the parent device, and the name from the device itself. Its
// answer is 1 even when the parent or its location can't be read; the fields then stay as they
// were.
int CWin32NetAdapter::ReadParentPciLocation(std::uint32_t devinst) {
  DEVINST parent = 0;
  if (CM_Get_Parent(&parent, devinst, 0) != CR_SUCCESS) return 1;
  std::u16string location;
  if (!TextProperty(parent, CM_DRP_LOCATION_INFORMATION, &location)) return 1;
  std::uint32_t values[4] = {};
  // One field is enough: the array starts at zero, so a missing device or function reads 0.
  if (pnp_text::ScanLocation(location, false, values) >= 1) {
    segment_ = 0;
    bus_ = values[0];
    device_ = values[1];
    function_ = values[2];
  }
  std::uint32_t ui = 0;
  if (DwordProperty(parent, CM_DRP_UI_NUMBER, &ui)) slot_ = static_cast<std::int32_t>(ui);
  std::u16string hardware_id;
  if (TextProperty(parent, CM_DRP_HARDWAREID, &hardware_id))
    pnp_text::ScanPciId(hardware_id, &pci_id_, &subsystem_id_);
  if (friendly_name_.empty() && !TextProperty(devinst, CM_DRP_FRIENDLYNAME, &friendly_name_))
    TextProperty(devinst, CM_DRP_DEVICEDESC, &friendly_name_);
  return 1;
}

// Finds the parent by its ParentIdPrefix, which Windows puts into the instance ids of its
// children, and returns the parent's UINumber. It is 0 when nothing matches or the match has no
// number, so the slot doesn't stay -1.
std::int32_t CWin32NetAdapter::FindSlotByParentIdPrefix() {
  for (const WCHAR* path : kEnumKeys) {
    CRegistryKey root;
    if (RootKey().OpenSubKey(root, path, KEY_READ, false) != ERROR_SUCCESS) continue;
    while (root.NextSubKey() == ERROR_SUCCESS) {
      CRegistryKey hardware;
      if (root.OpenSubKey(hardware, root.name(), KEY_READ, false) != ERROR_SUCCESS) continue;
      while (hardware.NextSubKey() == ERROR_SUCCESS) {
        CRegistryKey instance;
        if (hardware.OpenSubKey(instance, hardware.name(), KEY_READ, false) != ERROR_SUCCESS) continue;
        WCHAR prefix[256] = {};
        instance.ReadString(u"ParentIdPrefix", prefix, std::size(prefix), false);
        // An empty prefix must be skipped, since it would be found in any device id.
        if (instance.status() != ERROR_SUCCESS || prefix[0] == 0) continue;
        // The device id is upper case already, so the prefix has to be raised too.
        if (!Contains(device_id_, UpperCopy(prefix))) continue;
        std::uint32_t ui = 0;
        instance.ReadDword(u"UINumber", &ui, false);
        return instance.status() == ERROR_SUCCESS ? static_cast<std::int32_t>(ui) : 0;
      }
    }
  }
  return 0;
}

int CWin32NetAdapter::GetPciInfo(PCIINFO* info) const {
  info->slot = slot_;
  info->segment = segment_;
  info->bus = bus_;
  info->device = device_;
  info->function = function_;
  info->port = port_;
  info->pci_id = pci_id_;
  info->subsystem_id = subsystem_id_;
  info->friendly_name = friendly_name_.c_str();
  return 1;
}

// Hands the caller a copy of its own. On an allocation failure it reports, returns 0 and leaves
// *name as it was.
int CWin32NetAdapter::GetServiceName(MallocPtr<WCHAR>* name) const {
  MallocPtr<WCHAR> copy = Calloc<WCHAR>(service_name_.size() + 1);
  if (!copy) {
    ReportAllocationFailure(
        u"CWin32NetAdapter::GetServiceName: failure to allocate memory for ServiceName: ");
    return 0;
  }
  // Copies the characters only; the extra element is left as Calloc made it, for the terminator.
  std::memcpy(copy.get(), service_name_.data(), service_name_.size() * sizeof(WCHAR));
  *name = std::move(copy);
  return 1;
}

// Returns 0 only when fetching the list fails with a last error set. No devices, or a failed size
// query, gives 1 and adds nothing.
std::uint32_t CWin32NetAdapterList::Init() {
  ULONG length = 0;
  if (CM_Get_Device_ID_List_SizeW(&length, kNetClass, kClassPresent) != CR_SUCCESS || length == 0) return 1;
  std::vector<WCHAR> ids(length + 1, 0);
  if (CM_Get_Device_ID_ListW(kNetClass, ids.data(), length, kClassPresent) != CR_SUCCESS) {
    // Read before reporting, as the report's own calls could change the last error.
    const DWORD error = GetLastError();
    ReportText(u"CWin32NetAdapterList::Init: CM_Get_Device_ID_ListW failed: ", error);
    if (error != 0) return 0;
    return 1;
  }
  // The ids lie one after another, each ended by a zero, with an empty one closing the list. For
  // "A", "BC" and the end, the pointer moves by 2, then by 3, then meets the zero. The bound is
  // tested before each read.
  for (const WCHAR* id = ids.data(); id < ids.data() + length && *id != 0;) {
    std::size_t n = 0;
    while (id + n < ids.data() + length && id[n] != 0)
      ++n;
    const std::u16string one(id, n);
    id += n + 1;
    auto adapter = std::make_unique<CWin32NetAdapter>();
    if (adapter->ReadDevice(one.c_str()) == 0) continue;
    // A failed node costs just this adapter; the walk goes on with the next id.
    if (auto node = MakeNode(std::move(adapter), u"CWin32NetAdapterList::Init: failure to allocate node"))
      Append(std::move(node));
  }
  return 1;
}

// The first adapter with this GUID, ignoring ASCII case, or null. The list keeps ownership, so the
// pointer is good only while the list holds the adapter.
const CWin32NetAdapter* CWin32NetAdapterList::Find(const WCHAR* guid) const {
  if (guid == nullptr) return nullptr;
  for (const ListNode<CWin32NetAdapter>* node = head(); node != nullptr; node = node->next.get()) {
    const std::u16string& id = node->data->net_cfg_instance_id();
    if (!id.empty() && EqualNoCase(id, guid)) return node->data.get();
  }
  return nullptr;
}

// 0 means that no adapter has the miniport's GUID, and *info is then untouched.
int CWin32NetAdapterList::GetPciInfo(const CMiniport& miniport, PCIINFO* info) const {
  const CWin32NetAdapter* adapter = Find(miniport.instance_guid());
  return adapter != nullptr ? adapter->GetPciInfo(info) : 0;
}

int CWin32NetAdapterList::GetServiceName(const CMiniport& miniport, MallocPtr<WCHAR>* name) const {
  const CWin32NetAdapter* adapter = Find(miniport.instance_guid());
  return adapter != nullptr ? adapter->GetServiceName(name) : 0;
}
