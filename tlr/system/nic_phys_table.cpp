// The physical interface table tornel.18.2.3.1.1: `fenwick`'s PhysAdapter records completed from the
// interface list, plus a row of the collector's own for each port that `fenwick` does not report.
#include <strings.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/records/record_bytes.h"
#include "common/regkey.h"
#include "common/smbios.h"
#include "common/wmi.h"
#include "platform/base/text.h"
#include "tlr/collect/data_collector.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/system/nic_collector.h"
#include "tlr/system/nic_tables.h"
#include "tlr/system/nic_tree_readers.h"

namespace {

using records::GetText;
using records::GetU32;
using records::PutText;
using records::PutU32;
using P = PhysAdapter;

// The adapter models whose firmware version the maker's SMBIOS structures carry: the chip's
// (vendor << 16 | device) and the board's 32-bit subsystem id (device << 16 | vendor).
struct NicModel {
  DWORD vendor_device;
  DWORD subsystem;
};
// A row matches as a pair: the first two entries share the chip id 0x14E41657 and differ in the
// subsystem alone, so neither half is enough to identify a model.
constexpr std::array<NicModel, 9> kListedModels = {{
    {0x14E41657, 0x22BE1F0C},  // quad-port 1GbE
    {0x14E41657, 0x22BF1F0C},
    {0x14E4165F, 0x22C01F0C},
    {0x14E416D6, 0x22C11F0C},
    {0x14E416D7, 0x22C21F0C},
    {0x14E41639, 0x22C31F0C},
    {0x14E4168E, 0x22C41F0C},
    {0x14E416A1, 0x22C51F0C},
    {0x14E416A2, 0x22C61F0C},
}};

// Compares up to the first NUL. Two empty strings count as equal, so an empty description matches
// a record without a name.
bool EqualNoCase(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string NameOf(const PhysAdapter& r) {
  return GetText(r.bytes.data() + P::kName, P::kNameWidth);
}

// Fields not set here keep what a new PhysAdapter holds. The speed is one of them, so an own row
// publishes 0 in columns 33 and 36.
PhysAdapter OwnRow(const NicInterfaceEntry& e) {
  PhysAdapter r;
  BYTE* b = r.bytes.data();
  PutText(b + P::kName, P::kNameWidth, std::string(e.phys.description).substr(0, 256));
  // 0xFF stays as the role unless the table pass later finds the row's name among the bridge
  // members and writes 1 over it.
  b[P::kRole] = 0xFF;
  std::memcpy(b + P::kMacAddress, e.phys.mac, 6);
  PutU32(b + P::kSlot, e.phys.slot);
  PutU32(b + P::kU32At31, 0xFFFFFFFF);
  b[P::kPortOnCard] = static_cast<BYTE>(e.phys.port);
  // A duplex of 0 or 1 makes the table pass ask WMI for a better value before it writes column 11.
  b[P::kDuplex] = static_cast<BYTE>(e.phys.duplex);
  b[P::kCondition] = 1;
  b[P::kStatus] = 1;
  b[P::kStatus2] = 1;
  b[P::kAlwaysOne] = 2;
  PutText(b + P::kPartNumber, P::kText357Width, "N/A");
  PutU32(b + P::kU32At402, 2);
  // Read back through a cast to INT, so column 35 shows -1.
  PutU32(b + P::kU32At406, 0xFFFFFFFF);
  PutU32(b + P::kU32At667, 0xFFFFFFFF);
  PutU32(b + P::kU32At704, 0xFFFFFFFF);
  return r;
}

// Bus and device of a "0000:bb:dd.f" location text; false when it doesn't parse.
bool ParseLocation(const std::string& text, unsigned& bus, unsigned& device) {
  // "0000:31:00.0" gives bus 0x31 and device 0, since every part is read as hexadecimal. A text
  // that breaks off early may already have set `bus`, so callers must check the result before
  // using either output.
  unsigned segment = 0, function = 0;
  return std::sscanf(text.c_str(), "%x:%x:%x.%x", &segment, &bus, &device, &function) == 4;
}

// Writes a numeric column and its field in the copy.
class RowWriter {
 public:
  // Holds references, so the record and the copy must outlive the writer. Each method reads the
  // record when it is called, which lets the pass change a field up to the moment its column is
  // written.
  RowWriter(MIBTABLE& table, const PhysAdapter& r, PhysAdapter& copy) : table_(table), r_(r), copy_(copy) {}
  void Bytes(std::size_t offset, std::size_t size) {
    std::memcpy(copy_.bytes.data() + offset, r_.bytes.data() + offset, size);
  }
  void Integer(UINT column, std::size_t offset) {
    table_.SetInteger(column, static_cast<INT>(GetU32(r_.bytes.data() + offset)));
    Bytes(offset, 4);
  }
  void Byte(UINT column, std::size_t offset) {
    table_.SetInteger(column, r_.bytes[offset]);
    Bytes(offset, 1);
  }
  void Counter(UINT column, std::size_t offset) {
    table_.SetCounter(column, GetU32(r_.bytes.data() + offset));
    Bytes(offset, 4);
  }
  // The copy gets the decoded text written afresh, not the raw bytes of the field, so table and
  // copy come from the same string.
  void Text(UINT column, std::size_t offset, std::size_t width) {
    const std::string text = GetText(r_.bytes.data() + offset, width);
    table_.SetString(column, text.c_str());
    PutText(copy_.bytes.data() + offset, width, text);
  }

 private:
  MIBTABLE& table_;
  const PhysAdapter& r_;
  PhysAdapter& copy_;
};

}  // namespace

DWORD NicStoredSpeed(DWORD megabits) {
  // The limit is 429496: that many Mbit/s give 4294960000, which still fits, while 429497 would
  // wrap and is stored as 0.
  return megabits <= 0xFFFFFFFFu / 10000 ? megabits * 10000 : 0;
}

DWORD NicPublishedSpeed(DWORD megabits) {
  // 4294 gives 4294000000, while 4295 would pass 4294967295. A 10000 Mbit/s port therefore
  // publishes 0 here and shows its speed in column 36.
  return megabits <= 4294 ? megabits * 1000000 : 0;
}

bool IsListedNicModel(DWORD vendor_device, DWORD subsystem) {
  for (const NicModel& model : kListedModels)
    if (model.vendor_device == vendor_device && model.subsystem == subsystem) return true;
  return false;
}

// Follows handles through three structure types: a correlation (203) for the record's slot, a
// firmware structure (240) whose word at 4 names that correlation, and the slot or on-board device
// that the correlation's own word at 4 names. The version is taken when that last structure also
// sits at the record's PCI bus and device; the first full match ends the search.
void LookUpNicFirmware(const SMBIOS& smbios, PhysAdapter& r) {
  const DWORD r_slot = GetU32(r.bytes.data() + P::kSlot);
  unsigned bus = 0, device = 0;
  const bool located =
      ParseLocation(GetText(r.bytes.data() + P::kPciLocation, P::kText708Width), bus, device);
  for (int i = 0; const SMBIOS_RECORD* correlation = smbios.GetRecordByType(203, i); ++i) {
    const std::string location = smbios.GetString(correlation, correlation->GetByte(31));
    const std::string kind = smbios.GetString(correlation, correlation->GetByte(29));
    if (kind.find("NIC") == std::string::npos) continue;
    const bool embedded = location.find("Embedded") != std::string::npos;
    const std::size_t slot_at = location.find("Slot ");
    if (!embedded && slot_at == std::string::npos) continue;
    DWORD slot = 0;
    // "Slot 2" skips the five characters of "Slot " and yields 2. An embedded NIC keeps 0, so it
    // pairs with records whose slot is 0.
    if (!embedded) slot = static_cast<DWORD>(std::strtoul(location.c_str() + slot_at + 5, nullptr, 10));
    if (slot != r_slot) continue;
    const WORD device_handle = correlation->GetWord(4);
    for (int k = 0; const SMBIOS_RECORD* firmware = smbios.GetRecordByType(240, k); ++k) {
      if (firmware->GetWord(4) != correlation->Handle()) continue;
      // The structure that places the device: a system slot for a card, an on-board device otherwise.
      const SMBIOS_RECTYPE place_type = r_slot != 0 ? 9 : 41;
      const std::size_t bus_at = r_slot != 0 ? 0x0F : 0x09;
      const std::size_t devfn_at = r_slot != 0 ? 0x10 : 0x0A;
      for (int m = 0; const SMBIOS_RECORD* place = smbios.GetRecordByType(place_type, m); ++m) {
        // The bus byte lies just before the device byte in both layouts, so this one length check
        // covers both reads below.
        if (place->Handle() != device_handle || !place->Has(devfn_at, 1)) continue;
        // The upper five bits hold the device and the lower three the function: 0x0A is device 1,
        // function 2. The function is ignored, so all ports of a multi-function card match the
        // same structure.
        if (!located || place->GetByte(bus_at) != bus || (place->GetByte(devfn_at) >> 3) != device) continue;
        const std::string version = smbios.GetString(firmware, firmware->GetByte(10));
        PutText(r.bytes.data() + P::kFirmware, P::kText671Width, version.substr(0, 32));
        return;
      }
    }
  }
}

DWORD QueryDuplexStatus(const std::string& adapter_name, BYTE& duplex) {
  // Set before connecting, so a caller that ignores the return value still gets a usable duplex.
  // The result is 1 without a connection and 0 otherwise, even if no instance matched.
  duplex = 1;
  WmiBase base;
  WmiNamespace wmi = base.Connect(u"\\\\.\\root\\wmi");
  if (!wmi.IsConnected()) return 1;
  WmiEnumerator rows = wmi.Query(u"SELECT * FROM IntlLan_DuplexStatus");
  while (rows.GetNextInstance() != nullptr) {
    std::string name, status;
    const WmiPropertyCollection instance = rows.GetCurrentInstance();
    if (!instance.Get(u"InstanceName", name, true) || !EqualNoCase(name, adapter_name)) continue;
    if (instance.Get(u"DuplexStatus", status, true))
      duplex = static_cast<BYTE>(std::strtoul(status.c_str(), nullptr, 10));
  }
  // Anything but 2, 3 or 4 is reduced to 1, the value for unknown.
  if (duplex != 2 && duplex != 3 && duplex != 4) duplex = 1;
  return 0;
}

void WritePhysInterfaceTable(std::vector<NicInterfaceEntry>& interfaces, DATACOLLECTOR* collector,
                             MIBTREE* snapshot, const SMBIOS* smbios) {
  std::vector<PhysAdapter> R;
  std::vector<BridgeMemberEntry> B;
  // A failed read leaves the table, the name list and the stored copies as they were.
  if (ReadPhysInterface(R) != 0) return;
  ReadBridgingInfo(B);

  for (const NicInterfaceEntry& e : interfaces) {
    if (!e.phys.present) continue;
    bool is_new = true;
    for (PhysAdapter& r : R) {
      const bool same_name = EqualNoCase(NameOf(r), e.phys.description);
      // Name or MAC is enough to treat the port as reported, but the interface index below is
      // taken over on a name match alone.
      if (same_name || std::memcmp(r.bytes.data() + P::kMacAddress, e.phys.mac, 6) == 0) is_new = false;
      if (same_name) PutU32(r.bytes.data() + P::kInterfaceIndex, e.ifIndex);
      if (IsListedNicModel(e.phys.pciVendorDevice, e.phys.pciSubsystem) && smbios != nullptr &&
          smbios->IsValid())
        LookUpNicFirmware(*smbios, r);
    }
    // Appended after the inner loop, so the vector doesn't grow while it is being walked. Later
    // entries are compared with this row too, which keeps a repeated name or MAC from adding a
    // second one.
    if (is_new) R.push_back(OwnRow(e));
  }

  MIBTABLE table(snapshot);
  if (!table.Open(TornelOid({18, 2, 3, 1, 1}), 1, true)) return;
  PhysRowNameList.clear();
  UINT row = 1;
  std::vector<PhysAdapter> O;
  for (PhysAdapter& r : R) {
    BYTE* b = r.bytes.data();
    // Changes the record in memory, from where the role reaches column 3 and the copy; the source
    // tree isn't written.
    for (const BridgeMemberEntry& member : B)
      if (member.isMember == 1 && EqualNoCase(member.deviceName, NameOf(r))) b[P::kRole] = 1;
    const std::string name = NameOf(r);
    // An unnamed record uses up no row number, so rows stay consecutive.
    if (name.empty()) continue;

    PhysAdapter copy;
    RowWriter w(table, r, copy);
    table.SetIndex(row);
    table.SetInteger(1, static_cast<INT>(row));
    // The copy carries the published row number, which differs from the source record's own index
    // once a record has been skipped.
    PutU32(copy.bytes.data() + P::kIndex, row);
    table.SetOctets(2, 4, b + P::kInterfaceIndex);
    w.Bytes(P::kInterfaceIndex, 4);
    w.Byte(3, P::kRole);
    table.SetOctets(4, 6, b + P::kMacAddress);
    w.Bytes(P::kMacAddress, 6);
    w.Integer(5, P::kSlot);
    w.Integer(6, P::kU32At19);
    table.SetInteger(7, 0);
    w.Integer(8, P::kU32At31);
    table.SetInteger(9, 0);
    w.Byte(10, P::kPortOnCard);

    // Has to come before column 11 is written, because the query puts its answer straight into the
    // record that the writer reads.
    if (b[P::kDuplex] == 0 || b[P::kDuplex] == 1) QueryDuplexStatus(name, b[P::kDuplex]);
    w.Byte(11, P::kDuplex);
    w.Byte(13, P::kStatus);
    w.Byte(12, P::kCondition);
    w.Byte(14, P::kStatus2);
    w.Byte(15, P::kAlwaysOne);
    // Columns 16 to 30 map to consecutive 4-byte counters: column 17 is at offset 4 and column 30
    // at offset 56.
    auto counter_at = [](UINT column) { return P::kCounters + 4 * (column - 16); };
    for (UINT column : {17u, 16u, 19u, 18u})
      w.Counter(column, counter_at(column));
    for (UINT column = 20; column <= 30; ++column)
      w.Counter(column, counter_at(column));
    table.SetString(31, "");
    // The PCI ids go to the copy alone; no column carries them.
    w.Bytes(P::kPciIds, P::kPciIdsWidth);
    w.Text(43, P::kPciLocation, P::kText708Width);
    w.Text(32, P::kPartNumber, P::kText357Width);
    const DWORD speed = GetU32(b + P::kSpeed);
    table.SetGauge(33, NicPublishedSpeed(speed));
    table.SetGauge(36, speed);
    // One speed in three units: 1000 Mbit/s appears as 1000000000 in column 33, as 1000 in column
    // 36 and as 10000000 in the copy.
    PutU32(copy.bytes.data() + P::kSpeed, NicStoredSpeed(speed));
    w.Integer(34, P::kU32At402);
    w.Integer(35, P::kU32At406);
    w.Counter(37, P::kRcvOctets);
    w.Counter(38, P::kXmitOctets);
    w.Text(39, P::kName, P::kNameWidth);
    table.SetInteger(40, -1);
    PutU32(copy.bytes.data() + P::kU32At667, 0xFFFFFFFF);
    w.Text(41, P::kFirmware, P::kText671Width);
    table.SetInteger(42, -1);
    PutU32(copy.bytes.data() + P::kU32At704, 0xFFFFFFFF);

    if (collector != nullptr) collector->UpdateCondition(b[P::kCondition]);
    PhysRowNameList.push_back({name, static_cast<std::uint8_t>(row)});
    O.push_back(copy);
    ++row;
  }

  // Old copies are deleted first so that a shorter table leaves no surplus values. With no records
  // and no own rows the previous copies stay.
  if (!R.empty()) RegKey::DeleteTree(HKEY_LOCAL_MACHINE, kNicStorePhysKey);
  RegKey store(HKEY_LOCAL_MACHINE, kNicStorePhysKey);
  for (std::size_t n = 0; n < O.size(); ++n) {
    char name[32];
    // The number is hexadecimal and equals the row: the tenth copy is PhysAdapter00A.
    std::snprintf(name, sizeof name, "PhysAdapter%.3X", static_cast<unsigned>(n + 1));
    store.SetValue(winhost::AnsiToWide(name), O[n].bytes.data(), static_cast<DWORD>(P::kSize));
  }
}
