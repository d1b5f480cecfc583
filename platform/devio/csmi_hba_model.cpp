/*
 * Answers two device controls from a fixed description of a host adapter, writing each reply over
 * the request in the same buffer. AnswerControl sends the inquiry-data control to InquiryData and
 * the miniport control to AnswerCsmi, which switches on the control code in the request header.
 * Its SSP case finds a target by SAS address and takes the reply bytes from ScsiData, which
 * ScsiResponse also exposes without any CSMI wrapping. MakeSesPages builds enclosure pages keyed
 * by page code, the form in which ScsiData looks them up. No state is kept between calls, so a
 * reply depends only on the description and the buffer. Header fields are little-endian, while
 * SCSI payloads are big-endian.
 */
#include "platform/devio/csmi_hba_model.h"

#include <algorithm>
#include <cstring>

#include "platform/base/errors.h"
#include "platform/devio/csmi.h"

namespace winhost::devio::csmi_model {

namespace {

namespace records {
// Assembles the value byte by byte, so the field may sit at any alignment in the buffer.
WORD GetU16(const BYTE* p) {
  return static_cast<WORD>(p[0] | (p[1] << 8));
}
DWORD GetU32(const BYTE* p) {
  return static_cast<DWORD>(GetU16(p)) | (static_cast<DWORD>(GetU16(p + 2)) << 16);
}
void PutU16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void PutU32(BYTE* p, DWORD v) {
  PutU16(p, static_cast<WORD>(v));
  PutU16(p + 2, static_cast<WORD>(v >> 16));
}
}  // namespace records

// Takes a DWORD but keeps only its low 16 bits, which lets Be32 pass the whole value for its lower
// half.
void Be16(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}
void Be32(BYTE* p, DWORD v) {
  Be16(p, v >> 16);
  Be16(p + 2, v);
}
// Fixed-width SCSI text: padded with spaces, cut at the width, never terminated. "ACME" in width 8
// becomes ACME followed by four spaces.
void Text(BYTE* p, const std::string& text, std::size_t width) {
  std::memset(p, ' ', width);
  std::memcpy(p, text.data(), std::min(text.size(), width));
}

// A case that can answer returns its data directly. Whatever breaks out of the switch reaches the
// end, where ok turns false and the data is still empty. A new case must therefore return on
// success, not break.
std::vector<BYTE> ScsiData(const Target& t, const BYTE* cdb, bool& ok) {
  ok = true;
  std::vector<BYTE> d;
  switch (cdb[0]) {
    case 0x12:
      if (t.fail_inquiry) break;
      // Bit 0 of CDB byte 1 (EVPD) selects between the standard inquiry data and a vital product
      // data page. Of the latter only the unit serial number page, 0x80, is answered.
      if ((cdb[1] & 1) == 0) {
        d.assign(116, 0);
        d[0] = t.peripheral;
        d[2] = 0x06;  // SPC-4
        d[3] = 0x02;  // response data format 2
        // Additional length counts the bytes after this one: 116 - 5 = 111.
        d[4] = 111;
        Text(&d[8], t.vendor, 8);
        Text(&d[16], t.product, 16);
        Text(&d[32], t.revision, 4);
        d[54] = t.inquiry_byte54;
        return d;
      }
      if (cdb[2] == 0x80) {
        d.assign(4, 0);
        d[1] = 0x80;
        d[3] = static_cast<BYTE>(t.serial.size());
        d.insert(d.end(), t.serial.begin(), t.serial.end());
        return d;
      }
      break;
    case 0x25:
      d.assign(8, 0);
      // The 10-byte form has 32 bits for the last block address. A larger disk reports 0xFFFFFFFF,
      // which tells the initiator to ask again with the 16-byte form below.
      Be32(&d[0], t.last_lba > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(t.last_lba));
      Be32(&d[4], t.block_length);
      return d;
    case 0x9E:
      d.assign(32, 0);
      Be32(&d[0], static_cast<DWORD>(t.last_lba >> 32));
      Be32(&d[4], static_cast<DWORD>(t.last_lba));
      Be32(&d[8], t.block_length);
      return d;
    case 0x1A:
      if (cdb[2] == 0x04) {
        d.assign(28, 0);
        // The mode data length leaves out its own byte, 28 - 1. No block descriptor is sent, so
        // the page starts at offset 4 and its length is 24 - 2 = 22. The rotation rate at page
        // offset 20 thus lands at 24.
        d[0] = 27;  // mode data length
        d[4] = 0x04;
        d[5] = 22;
        Be16(&d[24], t.rpm);
        return d;
      }
      if (cdb[2] == 0x1C) {
        d.assign(16, 0);
        d[0] = 15;  // mode data length
        d[4] = 0x1C;
        d[5] = 10;
        return d;
      }
      break;
    case 0x4D: {
      // The top two bits of this CDB byte are the page control, not part of the page code. A
      // request byte of 0x6F still selects page 0x2F.
      const BYTE page = cdb[2] & 0x3F;
      if (page == 0x00) {
        d = {0, 0, 0, 0, 0x00, 0x0D, 0x2F};
        if (t.solid_state) d.push_back(0x11);
        if (t.wear_page) d.push_back(0x36);
        // Set after the optional pages are appended, because it counts them: with both present, 9
        // - 4 = 5.
        d[3] = static_cast<BYTE>(d.size() - 4);
        return d;
      }
      if (page == 0x2F) {
        d.assign(12, 0);
        d[0] = 0x2F;
        d[3] = 8;
        d[6] = 0x03;  // parameter 0000: the informational exception
        d[7] = 4;
        d[8] = t.ie_asc;
        d[9] = t.ie_ascq;
        return d;
      }
      if (page == 0x0D) {
        // Two parameters of 6 bytes each follow the 4-byte page header. The first has its header
        // at 4 to 7 and its value at 8 and 9, the second its header at 10 to 13 and its value at
        // 14 and 15. Each temperature goes in the low byte of its value, hence 9 and 15.
        d.assign(16, 0);
        d[0] = 0x0D;
        d[3] = 12;
        d[6] = 0x03;  // parameter 0000: the temperature
        d[7] = 2;
        d[11] = 0x01;  // parameter 0001: the reference temperature
        d[12] = 0x03;
        d[13] = 2;
        d[9] = t.temperature;
        d[15] = t.reference;
        return d;
      }
      // These offsets match those of log 0xB6 in the STP case of AnswerCsmi. Change both together
      // so that SCSI and ATA targets keep the same wear layout.
      if (page == 0x36 && t.wear_page) {
        d.assign(80, 0);
        d[14] = t.wear_out ? 0x08 : 0;
        Be16(&d[18], t.hours);
        Be16(&d[26], t.wear_used);
        std::memcpy(&d[64], "QVWR", 4);
        return d;
      }
      break;
    }
    case 0x37:
      d.assign(4, 0);
      d[1] = 0x0D;
      Be16(&d[2], t.defect_list_length);
      return d;
    // The stored page is returned byte for byte, header included. A page code absent from the map
    // fails the command, so a target with no SES pages rejects them all.
    case 0x1C: {
      auto it = t.ses_pages.find(cdb[2]);
      if (it != t.ses_pages.end()) return it->second;
      break;
    }
    case 0x26:
      d.assign(16, 0);
      d[2] = 0xA1;
      d[12] = 0xB2;
      return d;
    default:
      break;
  }
  ok = false;
  return d;
}

ModelReply InquiryData(const HbaDescription& h, std::vector<BYTE>& b) {
  namespace id = csmi::inquiry_data;
  std::fill(b.begin(), b.end(), 0);
  b[id::kNumberOfBuses] = 1;
  b[id::kBuses + id::kBusUnits] = static_cast<BYTE>(h.volumes.size());
  std::size_t at = id::kBuses + id::kBusSize;
  // Zero means that no record has been written yet. It cannot be mistaken for a record offset,
  // since records start behind the bus entry.
  std::size_t previous = 0;
  for (const auto& volume : h.volumes) {
    // Stops at the first volume whose record would not fit. The last record written keeps the zero
    // next offset from the fill above, which ends the chain.
    if (at + id::kInquiry + 36 > b.size()) break;
    if (previous == 0) {
      records::PutU32(&b[id::kBuses + id::kBusFirstOffset], static_cast<DWORD>(at));
    } else {
      records::PutU32(&b[previous + id::kNextOffset], static_cast<DWORD>(at));
    }
    b[at + id::kPathId] = volume.path;
    b[at + id::kTargetId] = volume.target;
    records::PutU32(&b[at + id::kLength], 36);
    Text(&b[at + id::kInquiry + 8], volume.vendor, 8);
    Text(&b[at + id::kInquiry + 16], volume.product, 16);
    previous = at;
    at += id::kInquiry + 36;
  }
  // After the loop, at is the offset just past the last record, so it doubles as the byte count.
  return {ERROR_SUCCESS, static_cast<DWORD>(at)};
}

// Works in place: bytes that a case does not write keep what the caller sent. Inputs such as
// indexes and addresses are read from the same buffer that receives the answer.
ModelReply AnswerCsmi(const HbaDescription& h, std::vector<BYTE>& b) {
  const DWORD code = records::GetU32(&b[csmi::kControlCode]);
  const DWORD size = static_cast<DWORD>(b.size());
  const ModelReply done{ERROR_SUCCESS, size};
  // A refusal at CSMI level still completes the control with ERROR_SUCCESS and the full size. The
  // caller sees it only in the header's return code.
  const auto fail = [&b, size]() {
    records::PutU32(&b[csmi::kReturnCode], 1);
    return ModelReply{ERROR_SUCCESS, size};
  };
  switch (code) {
    case csmi::kGetControllerConfig: {
      namespace cc = csmi::controller_config;
      records::PutU32(&b[cc::kBoardId], h.board_id);
      b[cc::kIoBusType] = 3;
      b[cc::kPciBus] = h.bus;
      b[cc::kPciDevice] = h.device;
      b[cc::kPciFunction] = h.function;
      std::memcpy(&b[cc::kSerialNumber], h.serial.c_str(), h.serial.size() + 1);
      for (int i = 0; i < 4; ++i) {
        records::PutU16(&b[cc::kMajorRevision + 2 * static_cast<std::size_t>(i)], h.firmware[i]);
        records::PutU16(&b[cc::kBiosMajorRevision + 2 * static_cast<std::size_t>(i)], h.bios[i]);
      }
      return done;
    }
    case csmi::kGetControllerStatus:
      records::PutU32(&b[csmi::controller_status::kStatus], h.status);
      return done;
    case csmi::kGetRaidInfo:
      // An adapter without RAID support refuses the request, whereas one that has support but no
      // sets succeeds with a count of zero.
      if (!h.raid) return fail();
      records::PutU32(&b[csmi::raid_info::kNumRaidSets], static_cast<DWORD>(h.raid_sets.size()));
      records::PutU32(&b[csmi::raid_info::kMaxDrivesPerSet], h.max_raid_drives);
      return done;
    case csmi::kGetRaidConfig: {
      namespace rc = csmi::raid_config;
      const DWORD index = records::GetU32(&b[rc::kRaidSetIndex]);
      if (index >= h.raid_sets.size()) return fail();
      const RaidSet& set = h.raid_sets[index];
      records::PutU32(&b[rc::kCapacity], set.capacity);
      b[rc::kRaidType] = set.type;
      b[rc::kStatus] = set.status;
      b[rc::kInformation] = set.information;
      // The count covers the whole set and is not lowered when the loop below stops early, so it
      // can exceed the number of records filled in.
      b[rc::kDriveCount] = static_cast<BYTE>(set.drives.size());
      for (std::size_t i = 0; i < set.drives.size(); ++i) {
        const std::size_t at = rc::kDrives + i * rc::kDriveSize;
        if (at + rc::kDriveSize > b.size()) break;  // a driver fills what the buffer holds
        const RaidDrive& drive = set.drives[i];
        // The model text comes from the target with the drive's address, vendor and product joined
        // without a gap, as in ACMEDISK. A drive with no such target, for example one that is
        // gone, gets 40 spaces.
        auto target = h.targets.find(drive.address);
        Text(&b[at + rc::kModel],
             target == h.targets.end() ? "" : target->second.vendor + target->second.product, 40);
        Text(&b[at + rc::kSerial], drive.serial, 40);
        std::copy(drive.address.begin(), drive.address.end(), &b[at + rc::kSasAddress]);
        b[at + rc::kDriveStatus] = drive.status;
        b[at + rc::kDriveUsage] = drive.usage;
      }
      return done;
    }
    case csmi::kGetPhyInfo: {
      namespace pi = csmi::phy_info;
      b[pi::kNumberOfPhys] = static_cast<BYTE>(h.phys.size());
      // Each phy is given its own port, with the same number as the phy.
      for (std::size_t i = 0; i < h.phys.size() && i < pi::kEntryCount; ++i) {
        BYTE* e = &b[pi::kEntries + i * pi::kEntrySize];
        e[pi::kPhyIdentifier] = static_cast<BYTE>(i);
        e[pi::kPortIdentifier] = static_cast<BYTE>(i);
        e[pi::kAttachedDeviceType] = h.phys[i].type;
        e[pi::kAttachedTargetProtocols] = h.phys[i].protocols;
        std::copy(h.phys[i].address.begin(), h.phys[i].address.end(), e + pi::kAttachedSasAddress);
      }
      return done;
    }
    case csmi::kSmpPassthru: {
      namespace sm = csmi::smp;
      Address address{};
      std::copy_n(&b[sm::kDestinationSasAddress], 8, address.begin());
      auto it = h.expanders.find(address);
      // An unknown address is reported as a failed connection, not through fail(): the control
      // itself worked, but nothing answered at that address.
      if (it == h.expanders.end()) {
        b[sm::kConnectionStatus] = 1;
        return done;
      }
      const Expander& e = it->second;
      BYTE* response = &b[sm::kResponse];
      const BYTE function = b[sm::kRequest + 1];
      response[0] = 0x41;
      response[1] = function;
      if (function == 0x00) {
        response[9] = static_cast<BYTE>(e.phys.size());
        records::PutU32(&b[sm::kResponseBytes], 32);
      } else if (function == 0x10) {
        const BYTE phy = b[sm::kRequest + 9];
        // Phy numbers start at zero, so an expander with 4 phys rejects number 4. The error goes
        // into the SMP function result, byte 2 of the response.
        if (phy >= e.phys.size()) {
          response[2] = 0x10;
          return done;
        }
        const Attached& a = e.phys[phy];
        response[9] = phy;
        response[12] = static_cast<BYTE>(a.type == 16 ? 0x10 : a.type == 32 ? 0x20 : 0);
        response[15] = a.protocols;
        std::copy(a.address.begin(), a.address.end(), response + 24);
        response[43] = a.virtual_phy ? 0x80 : 0;
        records::PutU32(&b[sm::kResponseBytes], 56);
      } else {
        response[2] = 0x01;
      }
      return done;
    }
    case csmi::kSspPassthru: {
      namespace ss = csmi::ssp;
      Address address{};
      std::copy_n(&b[ss::kDestinationSasAddress], 8, address.begin());
      auto it = h.targets.find(address);
      if (it == h.targets.end()) {
        b[ss::kConnectionStatus] = 1;
        return done;
      }
      bool ok = false;
      std::vector<BYTE> data = ScsiData(it->second, &b[ss::kCdb], ok);
      // A failed command becomes SCSI status 2, CHECK CONDITION. No sense data is filled in.
      if (!ok) {
        b[ss::kScsiStatus] = 2;
        return done;
      }
      const DWORD room = records::GetU32(&b[ss::kDataLength]);
      // The reply is cut to the length the caller asked for. Standard inquiry data of 116 bytes
      // with room for 36 copies 36 and returns the overhead plus 36.
      const DWORD n = std::min<DWORD>(room, static_cast<DWORD>(data.size()));
      std::copy_n(data.begin(), n, &b[ss::kData]);
      return {ERROR_SUCCESS, static_cast<DWORD>(csmi::kSspPassthruOverhead) + n};
    }
    case csmi::kStpPassthru: {
      namespace st = csmi::stp;
      Address address{};
      std::copy_n(&b[st::kDestinationSasAddress], 8, address.begin());
      auto it = h.targets.find(address);
      // Unlike the SSP case, an unknown address is refused with the CSMI return code, as is a
      // target that is not SATA.
      if (it == h.targets.end() || !it->second.sata) return fail();
      const Target& t = it->second;
      std::vector<BYTE> data(512, 0);
      const BYTE command = b[st::kCommandFis + 2];
      // In the command FIS this byte is the low LBA byte, which READ LOG EXT (0x2F) uses as the
      // log address.
      const BYTE log = b[st::kCommandFis + 4];
      if (command == 0xEC) {
        // Word 217 of the IDENTIFY data is the rotation rate, where 1 means a non-rotating device.
        // The target's rpm field is not consulted here.
        records::PutU16(&data[2 * 217], t.solid_state ? 1 : 7200);
      } else if (command == 0x2F && log == 0) {
        records::PutU16(&data[0], 1);
        // In the log directory, word n holds the number of pages in log n. The entry for 0xB6 is
        // therefore at byte 364 and announces one page.
        if (t.wear_page) records::PutU16(&data[2 * 0xB6], 1);
      } else if (command == 0x2F && log == 0xB6 && t.wear_page) {
        data[14] = t.wear_out ? 0x08 : 0;
        Be16(&data[18], t.hours);
        Be16(&data[26], t.wear_used);
        std::memcpy(&data[64], "QVWR", 4);
      } else {
        return fail();
      }
      std::copy(data.begin(), data.end(), &b[st::kData]);
      return {ERROR_SUCCESS, static_cast<DWORD>(csmi::kStpPassthruOverhead) + 512};
    }
    case csmi::kGetScsiAddress: {
      namespace sa = csmi::scsi_address;
      Address address{};
      std::copy_n(&b[sa::kSasAddress], 8, address.begin());
      auto it = h.placements.find(address);
      if (it == h.placements.end()) return fail();
      b[sa::kPathId] = it->second.path;
      b[sa::kTargetId] = it->second.target;
      return done;
    }
    case csmi::kGetLocation: {
      namespace lc = csmi::location;
      // The reverse of the SCSI address lookup: it searches the placements for the requested path
      // and target. If two share them, the lower SAS address wins, because the map is ordered by
      // address.
      for (const auto& [address, placement] : h.placements) {
        if (placement.path != b[lc::kPathId] || placement.target != b[lc::kTargetId]) continue;
        b[lc::kNumberOfIdentifiers] = 1;
        BYTE* id = &b[lc::kIdentifiers];
        records::PutU32(id + lc::kFlags, 0x21);
        std::copy(address.begin(), address.end(), id + lc::kSasAddress);
        id[lc::kBay] = placement.bay;
        id[lc::kSlotId] = placement.slot_id;
        return done;
      }
      return fail();
    }
    case csmi::kGetConnectorInfo: {
      namespace ci = csmi::connector_info;
      for (std::size_t i = 0; i < h.connectors.size() && i < ci::kEntryCount; ++i)
        std::memcpy(&b[ci::kEntries + i * ci::kEntrySize + ci::kName], h.connectors[i].c_str(),
                    std::min<std::size_t>(h.connectors[i].size(), ci::kNameSize));
      return done;
    }
    case csmi::kSlotState:
      b[csmi::slot::kReports] = 1;
      b[csmi::slot::kState] = 1;
      return done;
    case csmi::kSlotDetail:
      b[csmi::slot::kDetail1] = 0x11;
      b[csmi::slot::kDetail2] = 0x22;
      return done;
    default:
      return fail();
  }
}

}  // namespace

// On failure the caller's vector is still replaced, by an empty one.
bool ScsiResponse(const Target& target, const BYTE* cdb, std::vector<BYTE>* data) {
  bool ok = false;
  *data = ScsiData(target, cdb, ok);
  return ok;
}

ModelReply AnswerControl(const HbaDescription& hba, DWORD code, std::vector<BYTE>& buffer) {
  if (code == csmi::kIoctlScsiGetInquiryData) return InquiryData(hba, buffer);
  // The header must be present before AnswerCsmi may read the control code from it. The inquiry
  // control has no such header and is dispatched earlier.
  if (code != csmi::kIoctlScsiMiniport || buffer.size() < csmi::kHeaderSize)
    return {ERROR_INVALID_FUNCTION, 0};
  return AnswerCsmi(hba, buffer);
}

std::map<BYTE, std::vector<BYTE>> MakeSesPages(const std::vector<BYTE>& supplies,
                                               const std::vector<BYTE>& fans,
                                               const std::vector<BYTE>& sensors,
                                               const std::vector<BYTE>& bays,
                                               const std::vector<Address>& bay_devices) {
  // This order fixes the sequence of type headers in page 1 and of status elements in page 2. A
  // reader matches the two by position, so both are built in the same loop.
  const std::vector<std::pair<BYTE, const std::vector<BYTE>*>> types = {
      {2, &supplies}, {3, &fans}, {4, &sensors}, {23, &bays}};
  std::vector<BYTE> config(8, 0);
  config[0] = 1;
  std::vector<BYTE> descriptor(40, 0);
  descriptor[3] = 36;
  BYTE headers = 0;
  std::vector<BYTE> status(8, 0);
  status[0] = 2;
  std::vector<BYTE> type_headers;
  for (auto [type, codes] : types) {
    // A type with no elements is left out of both pages, its overall descriptor included.
    if (codes->empty()) continue;
    ++headers;
    type_headers.insert(type_headers.end(),
                        {type, static_cast<BYTE>(std::min<std::size_t>(codes->size(), 255)), 0, 0});
    status.insert(status.end(), {0, 0, 0, 0});  // the overall descriptor
    // Uses the same limit of 255 as the type header, whose count is one byte. Otherwise the
    // elements of later types would be read at the wrong offsets.
    for (std::size_t i = 0; i < codes->size() && i < 255; ++i)
      status.insert(status.end(), {static_cast<BYTE>((*codes)[i] & 0x0F), 0, 0, 0});
  }
  // Known only after the loop, since empty types are not counted.
  descriptor[2] = headers;
  config.insert(config.end(), descriptor.begin(), descriptor.end());
  config.insert(config.end(), type_headers.begin(), type_headers.end());
  std::vector<BYTE> additional(8, 0);
  additional[0] = 0x0A;
  // Keeps the page within 2048 bytes: 8 + 56 * 36 = 2024 fits and one more descriptor would not,
  // so bays past the 56th are dropped.
  for (std::size_t i = 0; i < bay_devices.size() && additional.size() + 36 <= 2048; ++i) {
    std::vector<BYTE> d(36, 0);
    d[0] = 0x16;  // EIP, SAS
    // Descriptor length without its first two bytes: 36 - 2.
    d[1] = 34;
    d[4] = 1;                         // one phy
    d[7] = static_cast<BYTE>(i + 1);  // device slot number
    d[8] = 0x10;                      // end device
    d[11] = 0x08;                     // SSP target
    // An empty bay still gets a descriptor, so that slot numbers stay in line with bay positions.
    // Its addresses remain zero.
    const bool present =
        std::any_of(bay_devices[i].begin(), bay_devices[i].end(), [](BYTE b) { return b != 0; });
    if (present) {
      d[12] = 0x50;  // attached: the expander
      std::copy(bay_devices[i].begin(), bay_devices[i].end(), d.begin() + 20);
    }
    additional.insert(additional.end(), d.begin(), d.end());
  }
  // The page length excludes the 4-byte header and is written last, once the pages are complete.
  // Two bays give 80 bytes and a length of 76.
  for (std::vector<BYTE>* page : {&config, &status, &additional}) {
    (*page)[2] = static_cast<BYTE>((page->size() - 4) >> 8);
    (*page)[3] = static_cast<BYTE>(page->size() - 4);
  }
  return {{1, config}, {2, status}, {0x0A, additional}};
}

}  // namespace winhost::devio::csmi_model
