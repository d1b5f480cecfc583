// SAS topology, expanders and enclosures: the SMP walk of the expanders, one box node per enclosure
// with its SES pages and bays, and the cleanup of boxes that have gone. Decoders of the pages:
// sas_enclosures.cpp.
#include <strings.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/records/record_bytes.h"
#include "tlr/storage/csmi.h"
#include "tlr/storage/sas_drives.h"
#include "tlr/storage/sas_enclosures.h"
#include "tlr/storage/sas_nodes.h"
#include "tlr/storage/storage_util.h"

namespace {

namespace bx = box_record;
namespace pd = sas_phy_drv_record;
namespace pi = csmi::phy_info;

// An SMP request starts with this frame type, followed by one of the function codes below.
constexpr BYTE kSmpFrame = 0x40;
constexpr BYTE kReportGeneral = 0x00;
constexpr BYTE kReportManufacturer = 0x01;
constexpr BYTE kDiscover = 0x10;

// The caller must have checked that eight bytes are readable at p.
SasAddress AddressAt(const BYTE* p) {
  SasAddress address{};
  std::copy_n(p, 8, address.begin());
  return address;
}

// The allocation length is one byte here, so a request can ask for at most 255 bytes. Callers pass
// the same figure to DeviceCommand, which does not read it from the CDB.
std::vector<BYTE> InquiryCdb(bool evpd, BYTE page, BYTE allocation) {
  return {0x12, static_cast<BYTE>(evpd ? 1 : 0), page, 0, allocation, 0};
}

// The route is taken from the device entry itself: its adapter phy and port, and the attached SAS
// address. An entry built by hand must have all three filled in before it comes here.
std::optional<SasBytes> DeviceCommand(SasAdapter& adapter, const SasDevice& device,
                                      const std::vector<BYTE>& cdb, DWORD allocation) {
  return SasSspRead(adapter, device[pi::kPhyIdentifier], device[pi::kPortIdentifier],
                    SasDeviceAddress(device), cdb, allocation);
}

// A box is identified by its SAS address alone. The pointer survives growth of the vector because
// the nodes are held by unique_ptr, but not the removal of that box in SasCleanupBoxes.
SasBoxNode* FindBox(SasAdapter& adapter, const SasAddress& address) {
  for (auto& box : adapter.boxes)
    if (box->sas_address == address) return box.get();
  return nullptr;
}

std::string Trimmed(const BYTE* p, std::size_t n) {
  std::string text(reinterpret_cast<const char*>(p), n);
  // Going through c_str() cuts the text at the first NUL, and the loop then drops the blanks that
  // pad SCSI text fields. Leading blanks stay.
  text = text.c_str();
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

// Fills a node completely before it joins adapter.boxes, so the search for boxes on the same port
// sees just the others. The steps depend on each other: the port name gives the position on the
// port, and both give the location text.
SasBoxNode* CreateBox(SasAdapter& adapter, const SasDevice& device, const SasLocationPair& pair) {
  auto node = std::make_unique<SasBoxNode>();
  BYTE* r = node->entry.record.data();
  const std::pair<std::size_t, BYTE> fixed[] = {
      {2, 1},  {37, 4}, {38, 1}, {39, 5}, {40, 1}, {41, 5},  {42, 1},  {43, 1},  {44, 1},  {45, 1}, {46, 0},
      {71, 2}, {72, 1}, {73, 2}, {74, 1}, {75, 2}, {208, 1}, {209, 1}, {211, 3}, {220, 2}, {221, 2}};
  // These defaults go in first, so a named field written later wins where it shares an offset.
  for (auto [offset, value] : fixed)
    r[offset] = value;
  std::memcpy(r + bx::kAdapterLocation, &adapter.hba[sas_hba_record::kLocation], bx::kAdapterLocationSize);
  records::PutU32(r + bx::kController, adapter.port());
  const BYTE number = static_cast<BYTE>(++adapter.last_box_number);
  r[bx::kBoxNumber] = number;
  node->pair = pair;
  node->sas_address = SasDeviceAddress(device);
  BytesToHex(node->address_hex, node->sas_address.data(), 8);
  const BYTE phy = device[pi::kPhyIdentifier];
  std::string port_text;
  std::string port_name;
  char index[24];
  std::snprintf(index, sizeof index, "Index %u", number);
  // The first family derives the name from model and phy, the second from its connectors, with the
  // index text standing in for an unknown name. Other adapters leave the name empty and always use
  // the index text.
  if (adapter.first_family()) {
    port_name = SasPortName(adapter.model(), phy);
    port_text = "Port " + port_name;
  } else if (adapter.second_family()) {
    port_name = SasConnectorName(adapter, phy);
    port_text = port_name == "??" ? std::string(index) : "Port " + port_name;
  } else {
    port_text = index;
  }
  records::PutText(r + bx::kPortName, bx::kPortNameSize, port_name);
  // The new box takes one more than the highest position among boxes with the same port name,
  // ignoring case. With boxes 1 and 3 on a port it becomes 4, so a gap is not refilled. Boxes with
  // an empty name are counted together too.
  BYTE on_port = 0;
  for (const auto& box : adapter.boxes) {
    const std::string other = records::GetText(&box->entry.record[bx::kPortName], bx::kPortNameSize);
    if (strcasecmp(other.c_str(), port_name.c_str()) == 0)
      on_port = std::max(on_port, box->entry.record[bx::kBoxOnPort]);
  }
  r[bx::kBoxOnPort] = static_cast<BYTE>(on_port + 1);
  char location[bx::kLocationSize];
  std::snprintf(location, sizeof location, "%s Box %u", port_text.c_str(), r[bx::kBoxOnPort]);
  records::PutText(r + bx::kLocation, bx::kLocationSize, location);
  // The serial number is optional: if the page cannot be read, the box is still created.
  if (auto page = DeviceCommand(adapter, device, InquiryCdb(true, 0x80, 255), 255)) {
    char serial[bx::kSerialSize];
    SasSerialFromVpd(page->data(), page->size(), serial, sizeof serial);
    records::PutText(r + bx::kSerial, bx::kSerialSize, serial);
  }
  // Inserting before the first higher number keeps the boxes sorted by box number.
  auto at = std::find_if(adapter.boxes.begin(), adapter.boxes.end(),
                         [number](const auto& b) { return b->entry.record[bx::kBoxNumber] > number; });
  SasBoxNode* box = adapter.boxes.insert(at, std::move(node))->get();
  // The entry's address is inside the heap node, so it stays the same when the vector moves its
  // pointers.
  box->listed = SasBoxAdded(&box->entry) == 0;
  return box;
}

// Needs drive.bay and the slot state set beforehand, since the bay goes into the command and the
// state decides whether the reply is kept. Byte 12 is the last one read, hence the minimum of 13.
// In other cases both details are cleared, so values from an earlier pass do not linger.
void SlotDetail(SasAdapter& adapter, const SasDevice& enclosure, SasDriveNode& drive) {
  BYTE* r = drive.record.data();
  auto data = DeviceCommand(adapter, enclosure, {0x26, 0, drive.bay, 0, 0, 0, 0x23, 0, 16, 0}, 16);
  if (data && data->size() >= 13 && r[pd::kSlotState] == 4) {
    r[pd::kSlotDetail1] = (*data)[2];
    r[pd::kSlotDetail2] = (*data)[12];
  } else {
    r[pd::kSlotDetail1] = 0;
    r[pd::kSlotDetail2] = 0;
  }
}

// The allocation length is big-endian in bytes 3 and 4 of the command and equals the limit that
// the page decoders apply.
std::optional<SasBytes> SesPage(SasAdapter& adapter, const SasDevice& device, BYTE page) {
  const DWORD allocation = static_cast<DWORD>(kSesPageSize);
  return DeviceCommand(
      adapter, device,
      {0x1C, 0x01, page, static_cast<BYTE>(allocation >> 8), static_cast<BYTE>(allocation), 0}, allocation);
}

// The order of the pages matters: the configuration page gives the layout of the status page, and
// the status page fills the bay states used for the drives of page 0x0A. A missing status page
// does not stop the work, but a missing or malformed configuration page does.
void ReadSesPages(SasAdapter& adapter, SasBoxNode& box, const SasDevice& device) {
  BYTE* r = box.entry.record.data();
  auto config = SesPage(adapter, device, 0x01);
  if (!config) return;
  auto status = SesPage(adapter, device, 0x02);
  if (!SasApplySesStatus(config->data(), config->size(), status ? status->data() : nullptr,
                         status ? status->size() : 0, r))
    return;
  auto additional = SesPage(adapter, device, 0x0A);
  if (!additional) return;
  const BYTE box_number = r[bx::kBoxNumber];
  for (const SesBayDevice& bay : SasParseSesPage10(additional->data(), additional->size())) {
    // Adding the box number keeps equal slots in two boxes apart.
    const SasLocationPair pair{kSasBayPairBase + box_number, bay.slot};
    // The page names the drive but not the way to it, so the entry borrows the enclosure's own phy
    // and port.
    SasDevice found{};
    found[pi::kPhyIdentifier] = device[pi::kPhyIdentifier];
    found[pi::kPortIdentifier] = device[pi::kPortIdentifier];
    found[pi::kAttachedDeviceType] = bay.device_type;
    found[pi::kAttachedTargetProtocols] = bay.target_protocols;
    std::copy(bay.sas_address.begin(), bay.sas_address.end(), found.begin() + pi::kAttachedSasAddress);
    SasDriveNode* drive = SasFindDriveByAddress(adapter, bay.sas_address);
    if (drive != nullptr) {
      drive->pair = pair;
      drive->bay = static_cast<BYTE>(bay.slot);
      BYTE* d = drive->record.data();
      // A box that does not report its bays gives state 2. Otherwise SES codes 2 and 3 become 3,
      // code 1 becomes 4 and the rest become 1.
      if (r[bx::kBaysReported] == 0) {
        d[pd::kSlotState] = 2;
      } else {
        // bay_index starts at 1 because byte 0 of the bay states belongs to the overall
        // descriptor: the third bay reads byte 3.
        const std::size_t k = bay.bay_index;
        const BYTE code = k < bx::kBayStatusRoom ? r[bx::kBayStatus + k] : 0;
        d[pd::kSlotState] = code == 2 || code == 3 ? 3 : code == 1 ? 4 : 1;
      }
      if (d[pd::kSlotState] != 1 && d[pd::kSlotState] != 2) SlotDetail(adapter, device, *drive);
    }
    // A known drive gets its place and slot state on each pass, but is handed on only if it has
    // not been seen yet.
    if (drive == nullptr || drive->seen == 0) SasHandleDevice(adapter, found, pair, 1);
  }
}

// Asks an expander what is attached to one phy and acts on the answer: another expander is queued
// for SasWalkExpanders, an enclosure is updated at once and a drive is passed to SasHandleDevice.
void DiscoverPhy(SasAdapter& adapter, SasExpanderNode& expander, BYTE phy) {
  const std::vector<BYTE> request = {kSmpFrame, kDiscover, 0, 0, 0, 0, 0, 0, 0, phy, 0, 0};
  auto response = SasSmpRequest(adapter, expander.phy, expander.port, expander.sas_address, request);
  // Byte 43 is the highest one read below, so a shorter reply is dropped whole.
  if (!response || response->size() < 44) return;
  const SasBytes& d = *response;
  const SasAddress attached = AddressAt(d.data() + 24);
  if (attached == expander.sas_address) return;
  // Bits 4 to 6 hold the device type: 0x10 gives 1, an end device, and 0x20 gives 2, an expander.
  const BYTE type = (d[12] >> 4) & 0x07;
  const BYTE flags = d[15] & 0x0F;
  const SasLocationPair pair{expander.number, phy};
  if (type >= 2) {
    // Several phys can lead to the same expander, and one can lead back to the expander the walk
    // came from. Without this check the walk would queue them again and again.
    if (std::any_of(adapter.expanders.begin(), adapter.expanders.end(),
                    [&](const auto& e) { return e->sas_address == attached; }))
      return;
    auto node = std::make_unique<SasExpanderNode>();
    // The new expander is reached through the same adapter phy and port as its parent.
    node->phy = expander.phy;
    node->port = expander.port;
    node->protocol_flags = flags;
    node->sas_address = attached;
    node->pair = pair;
    node->number = ++adapter.last_drive_number;
    adapter.expanders.push_back(std::move(node));
    return;
  }
  if (type != 1) return;
  SasDevice device{};
  device[pi::kPhyIdentifier] = expander.phy;
  device[pi::kPortIdentifier] = expander.port;
  // The type stays in its bit position here, as it does in the entries built from page 0x0A.
  device[pi::kAttachedDeviceType] = d[12] & 0x70;
  device[pi::kAttachedTargetProtocols] = flags;
  std::copy(attached.begin(), attached.end(), device.begin() + pi::kAttachedSasAddress);
  // The top bit marks a virtual phy, which is how an expander presents its enclosure device. The
  // phy number travels in the pair, and SasUpdateEnclosure may derive the bay count from it.
  if ((d[43] & 0x80) != 0) {
    SasUpdateEnclosure(adapter, device, pair);
    return;
  }
  SasDriveNode* drive = SasFindDriveByAddress(adapter, attached);
  // 0x09 selects SSP targets and SATA devices.
  if ((drive == nullptr || drive->seen == 0) && (flags & 0x09) != 0) {
    if (drive != nullptr) drive->pair = pair;
    SasHandleDevice(adapter, device, pair, 1);
  }
}

}  // namespace

// Sends one SMP frame through the adapter's driver. An allocation or driver failure gives nothing,
// while a successful call may still return few or no bytes, so callers check the size before they
// index.
std::optional<SasBytes> SasSmpRequest(SasAdapter& adapter, BYTE phy, BYTE port, const SasAddress& address,
                                      const std::vector<BYTE>& request) {
  namespace sm = csmi::smp;
  void* memory = nullptr;
  if (StorageAlloc(csmi::kSmpPassthruSize, &memory) != 0) return std::nullopt;
  auto* b = static_cast<BYTE*>(memory);
  b[sm::kPhyIdentifier] = phy;
  b[sm::kPortIdentifier] = port;
  std::copy(address.begin(), address.end(), b + sm::kDestinationSasAddress);
  const std::size_t length = std::min(request.size(), sm::kRequestRoom);
  records::PutU32(b + sm::kRequestLength, static_cast<DWORD>(length));
  std::copy_n(request.begin(), length, b + sm::kRequest);
  std::optional<SasBytes> response;
  if (CsmiSmpPassthru(adapter.handle, b) == 0) {
    // The count comes from the driver, so it is held to the response area before the bytes are
    // copied.
    const std::size_t bytes =
        std::min<std::size_t>(records::GetU32(b + sm::kResponseBytes), sm::kResponseRoom);
    response = SasBytes(b + sm::kResponse, b + sm::kResponse + bytes);
  }
  StorageFree(memory);
  return response;
}

// Queues an expander once, however many phys lead to it. No request is sent here; SasWalkExpanders
// does that later.
void SasRecordExpander(SasAdapter& adapter, const SasDevice& device, const SasLocationPair& pair) {
  const SasAddress address = SasDeviceAddress(device);
  if (std::any_of(adapter.expanders.begin(), adapter.expanders.end(),
                  [&](const auto& e) { return e->sas_address == address; }))
    return;
  auto node = std::make_unique<SasExpanderNode>();
  node->phy = device[pi::kPhyIdentifier];
  node->port = device[pi::kPortIdentifier];
  node->target_protocols = device[pi::kAttachedTargetProtocols];
  node->protocol_flags = device[pi::kAttachedTargetProtocols] & 0x0F;
  node->sas_address = address;
  node->pair = pair;
  node->number = ++adapter.last_drive_number;
  adapter.expanders.push_back(std::move(node));
}

// Searches from the start after each expander, because DiscoverPhy may have appended more. The
// loop ends when none is left unwalked, so nested expanders are covered without recursion.
void SasWalkExpanders(SasAdapter& adapter) {
  for (;;) {
    auto it = std::find_if(adapter.expanders.begin(), adapter.expanders.end(),
                           [](const auto& e) { return e->walked == 0; });
    if (it == adapter.expanders.end()) return;
    SasExpanderNode* expander = it->get();
    // Marked before any request, so an expander that fails or is skipped is not picked again;
    // otherwise the loop would not end.
    expander->walked = 1;
    // Without the SMP target bit the expander cannot answer the requests below.
    if ((expander->protocol_flags & 0x02) == 0) continue;
    auto general = SasSmpRequest(adapter, expander->phy, expander->port, expander->sas_address,
                                 {kSmpFrame, kReportGeneral, 0, 0});
    if (!general || general->size() < 10) continue;
    expander->phys = (*general)[9];
    // The walk may append expanders (the vector may move): work through the node, not the iterator.
    for (BYTE phy = 0; phy < expander->phys; ++phy)
      DiscoverPhy(adapter, *expander, phy);
  }
}

// Creates the box on first sight, then refreshes its identity, its SES pages and its condition on
// each call. The classification as an array model is made once, at creation.
void SasUpdateEnclosure(SasAdapter& adapter, const SasDevice& device, const SasLocationPair& pair) {
  SasBoxNode* box = FindBox(adapter, SasDeviceAddress(device));
  if (box == nullptr) {
    auto inquiry = DeviceCommand(adapter, device, InquiryCdb(false, 0, 116), 116);
    // Device type 13 is an enclosure services device, and the product ID occupies bytes 16 to 31,
    // hence 32 bytes.
    const bool array_model =
        inquiry && inquiry->size() >= 32 && (*inquiry)[0] == 13 && SasIsArrayModel(inquiry->data() + 16);
    box = CreateBox(adapter, device, pair);
    BYTE* r = box->entry.record.data();
    // Class 3 is what lets SasCleanupBoxes keep a vanished box for one more round.
    if (array_model || adapter.second_family()) r[bx::kBoxClass] = 3;
    // SES pages are not read for array models, so their statuses and condition are fixed here. The
    // serial number that CreateBox may have read is blanked.
    if (array_model) {
      r[bx::kArrayModel] = 3;
      r[bx::kBayCount] = 255;
      r[bx::kFanStatus] = 1;
      r[bx::kTemperatureStatus] = 1;
      r[bx::kPowerStatus] = 1;
      r[bx::kCondition] = 2;
      records::PutText(r + bx::kSerial, bx::kSerialSize, "");
    }
  }
  BYTE* r = box->entry.record.data();
  // Taken from the record, so a box keeps its kind even when a later inquiry fails.
  const bool array_model = r[bx::kArrayModel] == 3;
  auto inquiry = DeviceCommand(adapter, device, InquiryCdb(false, 0, 116), 116);
  if (!inquiry || inquiry->size() < 36 || (*inquiry)[0] != 13) {
    // Without a usable inquiry the expander's manufacturer data stands in, with the same three
    // texts at bytes 12, 20 and 36. A zero first byte means no vendor, and the earlier texts stay.
    auto info = SasSmpRequest(adapter, device[pi::kPhyIdentifier], device[pi::kPortIdentifier],
                              SasDeviceAddress(device), {kSmpFrame, kReportManufacturer, 0, 0});
    if (info && info->size() >= 40 && (*info)[12] != 0) {
      records::PutText(r + bx::kVendor, bx::kVendorSize, Trimmed(info->data() + 12, 8));
      records::PutText(r + bx::kProduct, bx::kProductSize, Trimmed(info->data() + 20, 16));
      records::PutText(r + bx::kRevision, bx::kRevisionSize, Trimmed(info->data() + 36, 4));
    }
    // Derived from the phy the enclosure device sits on: phy 26 gives 24 bays.
    r[bx::kBayCount] = static_cast<BYTE>(pair.second - 2);
  } else {
    records::PutText(r + bx::kVendor, bx::kVendorSize, Trimmed(inquiry->data() + 8, 8));
    records::PutText(r + bx::kProduct, bx::kProductSize, Trimmed(inquiry->data() + 16, 16));
    records::PutText(r + bx::kRevision, bx::kRevisionSize, Trimmed(inquiry->data() + 32, 4));
    if (array_model) {
      // The two texts take 28 bytes from 8 and 24 from 36, which end exactly at 60.
      if (auto page = DeviceCommand(adapter, device, InquiryCdb(true, 0x85, 60), 60);
          page && page->size() >= 60) {
        records::PutText(r + bx::kManagement1, bx::kManagement1Size, records::GetText(page->data() + 8, 28));
        records::PutText(r + bx::kManagement2, bx::kManagement2Size, records::GetText(page->data() + 36, 24));
        char hex[17];
        BytesToHex(hex, device.data() + 12, 8);
        records::PutText(r + bx::kDiscoveryId, bx::kDiscoveryIdSize, hex);
        records::PutText(r + bx::kSasAddress, bx::kSasAddressSize, box->address_hex);
      }
    } else {
      // Must be set before ReadSesPages, which picks the slot states by it.
      r[bx::kBaysReported] = inquiry->size() > 54 ? static_cast<BYTE>(((*inquiry)[54] >> 2) & 1) : 0;
      ReadSesPages(adapter, *box, device);
    }
  }
  // The highest condition wins: fans at 4 with the others at 2 give 4, and the floor is 1. Array
  // models keep the value set at creation.
  if (!array_model)
    r[bx::kCondition] =
        std::max<BYTE>({1, r[bx::kFanCondition], r[bx::kTemperatureCondition], r[bx::kPowerCondition]});
  box->seen = 1;
}

// Runs after the walk, when a box whose seen flag is still 0 was not found. A class 3 box of an
// array model or a second-family adapter is first kept as class 4 with condition 4. If it is still
// unseen at the next call, it is no longer class 3 and is erased.
void SasCleanupBoxes(SasAdapter& adapter) {
  for (std::size_t i = 0; i < adapter.boxes.size();) {
    SasBoxNode* box = adapter.boxes[i].get();
    BYTE* r = box->entry.record.data();
    if (box->seen == 0) {
      if ((r[bx::kArrayModel] == 3 || adapter.second_family()) && r[bx::kBoxClass] == 3) {
        r[bx::kBoxClass] = 4;
        r[bx::kCondition] = 4;
      } else {
        // Erasing moves the next box to index i, so i must not advance. It also destroys the node,
        // and pointers to it or its record end here.
        adapter.boxes.erase(adapter.boxes.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
    }
    ++i;
  }
}
