/*
 * Finds out the machine's product name and the slot, location and port of its present network
 * devices. A build fetches the raw SMBIOS tables through WMI, takes the product name from them and
 * then walks the device nodes. The name has to come first, because some models have slot rules of
 * their own. One process-wide object holds the result, and the lookups build it on first use.
 */
#include "fenwick/slot_map.h"

#include <algorithm>
#include <cstring>

#include "common/records/record_bytes.h"
#include "fenwick/miniport.h"
#include "fenwick/net_wmi.h"
#include "fenwick/registry_key.h"
#include "platform/devices/cfgmgr.h"

namespace {

constexpr WCHAR kNetClass[] = u"{4d36e972-e325-11ce-bfc1-08002be10318}";
constexpr ULONG kPropertyBytes = 2048;

// The maker's server models with a rule of their own (made-up model names).
struct ServerModel {
  // Compared as a whole and with case, so a name that differs by a single space gets no model
  // rule.
  const char* product_name;
  // Null for a model without this rule, so it has to be tested before the comparison.
  const char16_t* mezzanine_hardware_id;  // row 1: slot 1 for a bus child under this parent
  bool swap_slots_4_and_6;                // row 2
};
constexpr ServerModel kServerModels[] = {
    {"Calder CS-220 Gen3", u"PCI\\VEN_1F0C&DEV_4410", false},
    {"Calder CS-480 Gen3", nullptr, true},
};

// Folds the letters A to Z only; other characters must match exactly.
bool StartsNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    auto lower = [](char16_t c) {
      return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

bool StartsWithAny(std::u16string_view text, std::initializer_list<std::u16string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::u16string_view p) { return StartsNoCase(text, p); });
}

bool TextProperty(DEVINST devinst, ULONG property, std::u16string* out) {
  WCHAR buffer[kPropertyBytes / sizeof(WCHAR) + 1] = {};
  ULONG length = kPropertyBytes;
  ULONG type = 0;
  if (CM_Get_DevNode_Registry_PropertyW(devinst, property, &type, buffer, &length, 0) != CR_SUCCESS)
    return false;
  // The length comes back in bytes and includes the terminator. Cutting at the first zero drops
  // it, and of a list of texts such as the hardware ids it keeps just the first entry.
  const std::size_t chars = std::min<std::size_t>(length / sizeof(WCHAR), kPropertyBytes / sizeof(WCHAR));
  out->assign(buffer, std::find(buffer, buffer + chars, u'\0'));
  return true;
}

// On failure the output is left as it was, so callers set it to 0 beforehand or look at the
// result.
bool DwordProperty(DEVINST devinst, ULONG property, std::uint32_t* out) {
  BYTE buffer[8] = {};
  ULONG length = sizeof buffer;
  ULONG type = 0;
  if (CM_Get_DevNode_Registry_PropertyW(devinst, property, &type, buffer, &length, 0) != CR_SUCCESS ||
      length < 4)
    return false;
  *out = records::GetU32(buffer);
  return true;
}

// The key object takes over the opened handle and closes it on return. A value that exists but
// isn't a REG_DWORD still gives true, with 0 in the output.
bool InstanceIndex(DEVINST devinst, std::uint32_t* out) {
  HKEY handle = nullptr;
  if (CM_Open_DevNode_Key(devinst, KEY_READ, 0, RegDisposition_OpenExisting, &handle, CM_REGISTRY_SOFTWARE) !=
      CR_SUCCESS)
    return false;
  CRegistryKey key(handle, ERROR_SUCCESS);
  key.ReadDword(u"InstanceIndex", out, false);
  return key.status() == ERROR_SUCCESS;
}

// Up to four numbers of a location text; stops, leaving -1, when the position runs past the end.
void LocationNumbers(const std::u16string& text, std::int32_t numbers[4], bool end_check) {
  for (int i = 0; i < 4; ++i)
    numbers[i] = -1;
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (end_check && at >= text.size()) return;
    // A position equal to the size still points at the terminator of c_str() and may be parsed;
    // one beyond it may not.
    if (at > text.size()) return;
    std::int32_t position = 0;
    // The position is counted from the start of the remaining text, so it is added to the running
    // offset below.
    const std::int32_t n = ParseFirstNumber(text.c_str() + at, &position);
    if (n < 0) return;
    numbers[i] = n;
    at += static_cast<std::size_t>(position);
  }
}

const ServerModel* ModelOf(const std::string& product_name) {
  for (const ServerModel& model : kServerModels)
    if (product_name == model.product_name) return &model;
  return nullptr;
}

// Segment, bus, device, function (-1 each until found); 0, or 2 without a location text.
int ReadDeviceLocation(DEVINST devinst, const std::u16string& service, std::int32_t location[4]) {
  for (int i = 0; i < 4; ++i)
    location[i] = -1;
  std::u16string text;
  // For these services the location text is read from the parent node instead of the device
  // itself.
  const bool from_parent =
      StartsWithAny(service, {u"MLX4", u"xoib62", u"ipoib6x", u"mlx4eth62", u"SFCNDIS", u"mlx4eth63"});
  if (from_parent) {
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, devinst, 0) != CR_SUCCESS ||
        !TextProperty(parent, CM_DRP_LOCATION_INFORMATION, &text))
      return 2;
    // The first four characters are a name such as MLX4, whose digit would be read as the first
    // number. The minimum keeps substr from throwing on a shorter text.
    if (!StartsNoCase(service, u"SFCNDIS")) text = text.substr(std::min<std::size_t>(4, text.size()));
  } else if (!TextProperty(devinst, CM_DRP_LOCATION_INFORMATION, &text)) {
    return 2;
  }
  std::int32_t n[4];
  LocationNumbers(text, n, true);
  // A fourth number means that the text starts with a segment: "PCI segment 1 bus 3, device 0,
  // function 1" gives 1, 3, 0, 1. With three, as in "PCI bus 7, device 0, function 1", the segment
  // stays -1 and the rest moves up by one place.
  if (n[3] != -1) {
    std::copy(n, n + 4, location);
  } else {
    location[0] = -1;
    location[1] = n[0];
    location[2] = n[1];
    location[3] = n[2];
  }
  // For these services the function is taken from a number that counts from 1, so UI number 2
  // becomes function 1. A UI number of 0 counts as missing and leads to InstanceIndex; if that
  // can't be read either, the function from the text stays.
  if (StartsWithAny(service, {u"ipoib6x", u"mlx4eth62", u"mlx4eth63"})) {
    std::uint32_t ui = 0;
    std::uint32_t index = 0;
    if (DwordProperty(devinst, CM_DRP_UI_NUMBER, &ui) && ui != 0)
      location[3] = static_cast<std::int32_t>(ui) - 1;
    else if (InstanceIndex(devinst, &index))
      location[3] = static_cast<std::int32_t>(index) - 1;
  }
  return 0;
}

// Returns slot 0 when nothing names one, and leaves the port at -1 when the device has none.
std::int32_t ReadDeviceSlot(DEVINST devinst, const std::u16string& service, const std::string& product_name,
                            std::int32_t* port) {
  *port = -1;
  std::uint32_t ui = 0;
  const bool has_ui = DwordProperty(devinst, CM_DRP_UI_NUMBER, &ui);
  std::int32_t slot = 0;
  const ServerModel* model = ModelOf(product_name);
  // Because the comparison ignores case, MLX4 also covers mlx4eth62 and mlx4eth63.
  if (StartsWithAny(service, {u"MLX4", u"xoib62", u"ipoib6x", u"SFCNDIS"})) {
    if (StartsNoCase(service, u"xoib62")) {
      std::u16string text;
      if (TextProperty(devinst, CM_DRP_LOCATION_INFORMATION, &text)) {
        std::int32_t n[4];
        // The port is the fourth number behind the four-character name: "MLX4 bus 5, device 0,
        // function 0, port 2" gives 2. A text with fewer numbers leaves it at -1.
        LocationNumbers(text.substr(std::min<std::size_t>(4, text.size())), n, false);
        *port = n[3];
      }
    } else if (has_ui) {
      *port = static_cast<std::int32_t>(ui);
    }
    // Stays 0 if there is no parent. The branch for the mezzanine rule needs that, since it is
    // reached both without a parent and with a parent that has no UI number.
    DEVINST parent = 0;
    std::uint32_t parent_ui = 0;
    if (CM_Get_Parent(&parent, devinst, 0) == CR_SUCCESS &&
        DwordProperty(parent, CM_DRP_UI_NUMBER, &parent_ui)) {
      // Only the low 8 bits are the slot, so 258 becomes 2.
      slot = static_cast<std::int32_t>(parent_ui & 0xFF);
    } else if (model != nullptr && model->mezzanine_hardware_id != nullptr && parent != 0) {
      std::u16string hardware;
      if (TextProperty(parent, CM_DRP_HARDWAREID, &hardware) &&
          StartsNoCase(hardware, model->mezzanine_hardware_id))
        slot = 1;
    }
  } else {
    slot = has_ui ? static_cast<std::int32_t>(ui & 0xFF) : 0;
  }
  // Comes last so that it applies to slots from either branch. Both tests look at the old value,
  // so a 4 that becomes 6 isn't swapped back.
  if (model != nullptr && model->swap_slots_4_and_6) slot = slot == 4 ? 6 : slot == 6 ? 4 : slot;
  return slot;
}

}  // namespace

namespace smbios_walk {

// The start of the structure behind the one at `offset`; kNone at the end of the table.
std::size_t Next(const BYTE* table, std::size_t size, std::size_t offset) {
  // The caller must have checked that the header and the stated length lie within the table, as
  // FindStructure does before it gets here.
  const std::size_t length = table[offset + 1];
  std::size_t at = offset + length;
  // The string set ends with two zero bytes.
  while (at + 1 < size && !(table[at] == 0 && table[at + 1] == 0))
    ++at;
  // With length 8 and the strings "AB" and two zeros at bytes 8 to 11, the loop stops at 10 and
  // the next structure starts at 12.
  at += 2;
  return at < size ? at : kNone;
}

// Finds the structure number n of the given type, counted from 0. The count goes down only on a
// matching type, since && doesn't evaluate its right side otherwise.
std::size_t FindStructure(const BYTE* table, std::size_t size, BYTE type, int n) {
  std::size_t offset = 0;
  while (offset != kNone && offset + 4 <= size) {
    // A length below the four-byte header or past the table ends the whole walk, because the next
    // structure's place is worked out from it.
    if (table[offset + 1] < 4 || offset + table[offset + 1] > size) return kNone;
    if (table[offset] == type && n-- == 0) return offset;
    offset = Next(table, size, offset);
  }
  return kNone;
}

// String numbers start at 1, and 0 stands for no string. The strings lie directly behind the
// structure's stated length.
std::string StringAt(const BYTE* table, std::size_t size, std::size_t offset, BYTE k) {
  if (k == 0 || offset == kNone || offset + 1 >= size) return {};
  std::size_t at = offset + table[offset + 1];
  // Each round steps over one string and its zero. For string 2 of "AB", "CD" it stops at the zero
  // behind B and moves on to C.
  for (BYTE i = 1; i < k; ++i) {
    while (at < size && table[at] != 0)
      ++at;
    ++at;
    if (at >= size || table[at] == 0) return {};  // past the table, or the end of the set
  }
  std::size_t end = at;
  // A last string without a closing zero ends where the table ends.
  while (end < size && table[end] != 0)
    ++end;
  return at < size ? std::string(reinterpret_cast<const char*>(table + at), end - at) : std::string();
}

}  // namespace smbios_walk

int CSlotMap::BuildSlotMap() {
  // Set before any work is done, so the lookups don't repeat a build that failed; calling
  // BuildSlotMap again does.
  built_ = 1;
  smbios_.clear();
  devices_.clear();
  locations_.clear();
  port_info_ = 0;
  // Remains the answer when the tables can't be read or hold no usable system structure.
  product_name_ = "Unknown";
  if (const int result = ReadSmbiosTables(); result != 0) return result;
  if (ReadProductName() != 0) return 2;
  EnumerateSlotDevices();
  return 0;
}

// WMI delivers the table and the header fields as separate properties. This puts them back
// together as one block, header first, the layout that ReadProductName expects.
int CSlotMap::ReadSmbiosTables() {
  CNetWMIClass session;
  if (FAILED(session.WBEMInit(u"root\\wmi"))) return 2;
  if (FAILED(session.ExecQuery(u"SELECT * FROM MSSmBios_RawSMBiosTables")) || !session.Next()) return 2;
  IWbemClassObject* object = session.current();
  VARIANT data;
  VariantInit(&data);
  if (FAILED(object->Get(u"SMBiosData", 0, &data, nullptr, nullptr)) || data.vt != (VT_ARRAY | VT_UI1) ||
      data.parray == nullptr) {
    VariantClear(&data);
    return 2;
  }
  // These starting values make the loop below run zero times if the bounds can't be read.
  LONG low = 0, high = -1;
  SafeArrayGetLBound(data.parray, 1, &low);
  SafeArrayGetUBound(data.parray, 1, &high);
  // The header's bytes are reserved as zeros, so the table lands right behind them and the fields
  // can be filled in afterwards.
  std::vector<BYTE> block(SMBIOSRAWHEADER::kSize, 0);
  for (LONG i = low; i <= high; ++i) {
    BYTE b = 0;
    if (FAILED(SafeArrayGetElement(data.parray, &i, &b))) break;
    block.push_back(b);
  }
  VariantClear(&data);
  block[SMBIOSRAWHEADER::kUsed20CallingMethod] =
      ReadWmiBool(object, u"Used20CallingMethod").value_or(false) ? 1 : 0;
  block[SMBIOSRAWHEADER::kMajor] =
      static_cast<BYTE>(ReadWmiNumber(object, u"SmbiosMajorVersion").value_or(0));
  block[SMBIOSRAWHEADER::kMinor] =
      static_cast<BYTE>(ReadWmiNumber(object, u"SmbiosMinorVersion").value_or(0));
  block[SMBIOSRAWHEADER::kDmiRevision] = static_cast<BYTE>(ReadWmiNumber(object, u"DmiRevision").value_or(0));
  // Without a Size property this is 0, and ReadProductName then sees an empty table and returns 2.
  records::PutU32(block.data() + SMBIOSRAWHEADER::kTableSize,
                  static_cast<std::uint32_t>(ReadWmiNumber(object, u"Size").value_or(0)));
  // Stored only once complete, so the failures above leave the member as it was.
  smbios_ = std::move(block);
  return 0;
}

int CSlotMap::ReadProductName() {
  if (smbios_.size() < SMBIOSRAWHEADER::kSize) return 2;
  const BYTE* table = smbios_.data() + SMBIOSRAWHEADER::kSize;
  // The header's Size, within the bytes really there.
  const std::size_t size = std::min<std::size_t>(
      records::GetU32(smbios_.data() + SMBIOSRAWHEADER::kTableSize), smbios_.size() - SMBIOSRAWHEADER::kSize);
  const std::size_t system = smbios_walk::FindStructure(table, size, 1, 0);
  // The number of the product name string is at byte 5 of the type 1 structure, which must
  // therefore be at least 6 bytes long.
  if (system == smbios_walk::kNone || table[system + 1] < 6) return 2;
  product_name_ = smbios_walk::StringAt(table, size, system, table[system + 5]);
  return 0;
}

void CSlotMap::EnumerateSlotDevices() {
  constexpr ULONG kFlags = CM_GETIDLIST_FILTER_CLASS | CM_GETIDLIST_FILTER_PRESENT;
  ULONG length = 0;
  if (CM_Get_Device_ID_List_SizeW(&length, kNetClass, kFlags) != CR_SUCCESS || length == 0) return;
  // The extra zero isn't part of the length passed on, so the last id is terminated even if the
  // list fills the buffer.
  std::vector<WCHAR> ids(length + 1, 0);
  if (CM_Get_Device_ID_ListW(kNetClass, ids.data(), length, kFlags) != CR_SUCCESS) return;
  for (const WCHAR* id = ids.data(); id < ids.data() + length && *id != 0;) {
    const std::u16string one(id);
    // Moves past the id and its zero before any continue, so a skipped device can't hold up the
    // loop. An empty id marks the end of the list.
    id += one.size() + 1;
    DEVINST devinst = 0;
    if (CM_Locate_DevNodeW(&devinst, one.c_str(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) continue;
    std::u16string service;
    std::u16string description;
    // A node without a service or a description gets no entry.
    if (!TextProperty(devinst, CM_DRP_SERVICE, &service) ||
        !TextProperty(devinst, CM_DRP_DEVICEDESC, &description))
      continue;
    std::int32_t location[4];
    // The result isn't needed: without a location text the four numbers are -1, and the device is
    // still entered.
    ReadDeviceLocation(devinst, service, location);
    std::int32_t port = -1;
    const std::int32_t slot = ReadDeviceSlot(devinst, service, product_name_, &port);
    SLOTMAPENTRY entry;
    const std::size_t chars = std::min(description.size(), entry.description.size() - 1);
    std::copy(description.begin(), description.begin() + static_cast<std::ptrdiff_t>(chars),
              entry.description.begin());
    // Slot, location and port together form the key, so a later device that has all of them in
    // common replaces the earlier one.
    devices_[{slot, location[0], location[1], location[2], location[3], port}] = entry;
  }
}

// An entry is found only if all five parts of the location match. On a miss the three outputs set
// first are -1, while extra keeps the caller's value.
bool CSlotMap::Find(std::int32_t segment, std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                    std::int32_t port, std::int32_t* slot, std::int32_t* port_number,
                    std::int32_t* port_marker, std::int32_t* extra) {
  *slot = *port_number = *port_marker = -1;
  if (built_ == 0) BuildSlotMap();
  const auto it = locations_.find({segment, static_cast<std::int32_t>(bus), static_cast<std::int32_t>(device),
                                   static_cast<std::int32_t>(function), port});
  if (it == locations_.end()) return false;
  *slot = it->second.slot;
  *port_number = it->second.port_number;
  *port_marker = it->second.port_marker;
  *extra = it->second.extra;
  return true;
}

std::uint32_t CSlotMap::HasPortInfo() {
  if (built_ == 0) BuildSlotMap();
  return port_info_;
}

std::string CSlotMap::ProductName() {
  if (built_ == 0) BuildSlotMap();
  return product_name_;
}

CSlotMap& TheSlotMap() {
  static CSlotMap* map = new CSlotMap();  // lives until the process ends
  return *map;
}

int RebuildSlotMap() {
  // BuildSlotMap returns 0 for success, which becomes 1 here; any failure becomes 0.
  return TheSlotMap().BuildSlotMap() == 0 ? 1 : 0;
}

int FindSlotAndPort(std::int32_t segment, std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                    std::int32_t port, std::int32_t* slot, std::int32_t* port_number,
                    std::int32_t* port_marker, std::int32_t* extra) {
  return TheSlotMap().Find(segment, bus, device, function, port, slot, port_number, port_marker, extra) ? 1
                                                                                                        : 0;
}

std::uint32_t SlotMapHasPortInfo() {
  return TheSlotMap().HasPortInfo();
}

// The first call may run the whole build, with its WMI query and device walk; later ones return
// the stored name.
std::string GetProductName() {
  return TheSlotMap().ProductName();
}
