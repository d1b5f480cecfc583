/*
 * Builds an in-memory inventory of IDE controllers, their disks, ATAPI devices and RAID logical
 * drives, and mirrors it as binary values under volatile registry keys. IdeLibraryInit comes
 * first: it clears the shared state, recreates the keys, and finds controllers before disks and
 * ATAPI devices, because those attach to a controller by port number. IdeRefresh then re-reads
 * disk health and RAID state, folds the worst condition up from disk and logical drive to
 * controller to group, and rewrites the tables. The two getters run that same refresh before
 * copying records out, so a read also touches the hardware and the registry.
 */
#include "tlr/storage/ide_library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/records/mib_stats.h"
#include "common/records/record_bytes.h"
#include "common/records/software_revisions.h"
#include "platform/base/errors.h"
#include "platform/devio/csmi.h"
#include "platform/devio/devio.h"
#include "platform/registry/registry.h"
#include "tlr/storage/box_list.h"
#include "tlr/storage/physical_memory.h"
#include "tlr/storage/storage_util.h"
#include "tlr/system/pci_lookups.h"

namespace {

namespace ctl = ide_controller_record;
namespace ad = ata_disk_record;
namespace at = atapi_device_record;
namespace idr = identification_record;
namespace ld = logical_drive_record;

using AtapiBytes = std::array<BYTE, at::kSize>;
using LogicalBytes = std::array<BYTE, ld::kSize>;
using IdentificationBytes = std::array<BYTE, idr::kSize>;

constexpr char kIdeKey[] = "QVTLRStorage\\Ide";
constexpr char kAta100Name[] = "QV ATA/100 Controller";
constexpr char kRaidNameA[] = "QV IDE RAID 100 Controller";
constexpr char kRaidNameB[] = "QV IDE RAID 133 Controller";
constexpr char kRaidNameOther[] = "IDE RAID Controller";

// Lets DrivePtr close the drive on every early return and when a node is destroyed.
struct DriveCloser {
  void operator()(IDE_DRIVE* drive) const { IdeCloseDrive(drive); }
};
using DrivePtr = std::unique_ptr<IDE_DRIVE, DriveCloser>;

// The drive stays open as long as the node lives, because each health refresh goes through it.
struct DiskNode {
  AtaDiskBytes record{};
  DrivePtr drive;
  // Set only when the first health read succeeded; otherwise IdeRefresh passes this disk over and
  // its record keeps the discovery values.
  bool refresh = false;
};

struct ControllerNode {
  std::vector<std::unique_ptr<DiskNode>> disks;
  std::vector<AtapiBytes> atapi;
  std::vector<std::unique_ptr<LogicalBytes>> logical;
  // Stays open only for a RAID controller reached through a physical drive. DiscoverAtapi fills it
  // briefly and closes it again, and IdeRefresh skips the logical drives while it is null.
  DrivePtr raid;
  DWORD kind = 0;
  IdeControllerBytes record{};
  // 255 means no port. Scanned port numbers stay below 64, so the marker cannot collide with a
  // real one.
  BYTE primary = 255;
  BYTE secondary = 255;
  DWORD poll_seconds = 0;
};

struct LibraryState {
  mib_stats::Record stats{};
  DWORD poll_seconds = kIdePollSeconds;
  // Indexed by target + 2 * position, where position is 0 for the primary port and 1 for the
  // secondary. A slot is written to the registry only when its present flag is set.
  std::array<IdentificationBytes, 4> slots{};
  std::array<bool, 4> present{};
  std::vector<std::unique_ptr<ControllerNode>> controllers;
  // The counters run across the whole library, not per controller, so a disk number alone
  // identifies a disk in the member and spare lists.
  BYTE disk_counter = 0;
  BYTE controller_counter = 0;
  BYTE atapi_counter = 0;
  // Row counts of the previous write; WriteVolatileTree compares against them to notice a table
  // that has shrunk.
  DWORD last_disk_rows = 0;
  DWORD last_logical_rows = 0;
};

// Allocated on first use and never deleted, so the reference stays valid until the process ends,
// even during static destruction.
LibraryState& State() {
  static auto* state = new LibraryState();
  return *state;
}

void PutText(BYTE* field, std::size_t width, const char* text) {
  records::PutText(field, width, text);
}

// Drops trailing spaces so that fixed-width fields padded to different widths can be compared as
// equal text.
std::string Trimmed(const BYTE* field, std::size_t width) {
  std::string text = records::GetText(field, width);
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

// The IDE RAID controller's data (vendor control 17).
void ReadRaidController(ControllerNode& controller) {
  std::vector<BYTE> buffer(kXideControllerSize, 0);
  // Offset 28 is used both ways: it carries 2 in the request and must read 1 in the reply.
  // Otherwise the function returns with the controller record untouched.
  records::PutU32(&buffer[28], 2);
  if (IdeXideRequest(controller.raid.get(), kXideController, kXideControllerSize, buffer.data()) != 0) return;
  if (records::GetU32(&buffer[28]) != 1) return;
  const BYTE bus = buffer[72];
  const BYTE device = buffer[73];
  const BYTE function = buffer[74];
  const DWORD identity = records::GetU32(&buffer[76]);
  DWORD slot = 0;
  if (GetPciSlotNumberW(bus, device, function, &slot) == 0)
    records::PutU32(&controller.record[ctl::kSlot], slot);
  PutText(&controller.record[ctl::kModel], ctl::kModelSize,
          identity == kIdeRaidIdentityA   ? kRaidNameA
          : identity == kIdeRaidIdentityB ? kRaidNameB
                                          : kRaidNameOther);
  char version[ctl::kFirmwareSize] = {};
  if (FindIdeRaidBiosVersion(static_cast<int>(sizeof version), version, identity) == 0)
    PutText(&controller.record[ctl::kFirmware], ctl::kFirmwareSize, version);
  char location[32];
  // Bus 2, device 5, function 0 gives "0000:02:05.0".
  std::snprintf(location, sizeof location, "0000:%.2X:%.2X.%.1X", bus, device, function);
  PutText(&controller.record[ctl::kPciLocation], ctl::kPciLocationSize, location);
}

// Makes one node per controller, which can cover one port or two. Controllers are numbered in port
// order from 0.
LONG DiscoverControllers() {
  LibraryState& s = State();
  for (DWORD port = 0; port < 64; ++port) {
    const DWORD kind = IdeClassifyPort(port);
    if (kind == kIdePortNone) continue;
    auto node = std::make_unique<ControllerNode>();
    node->kind = kind;
    PutText(&node->record[ctl::kModel], ctl::kModelSize, "Unknown IDE Controller");
    node->record[ctl::kStatus] = 2;
    node->record[ctl::kBoardCondition] = 2;
    node->primary = static_cast<BYTE>(port);
    if (kind == kIdePortStandard || kind == kIdePortAta100) {
      // Two neighbouring ports of the same kind form one controller. If ports 0 and 1 are both
      // standard, the node gets primary 0 and secondary 1, and the extra increment keeps port 1
      // from becoming a second controller. Serial and RAID ports are never paired.
      if (port + 1 < 64 && IdeClassifyPort(port + 1) == kind) {
        node->secondary = static_cast<BYTE>(port + 1);
        ++port;
      }
      PutText(&node->record[ctl::kModel], ctl::kModelSize,
              kind == kIdePortStandard ? "Standard IDE Controller" : kAta100Name);
    } else if (kind == kIdePortSerial) {
      PutText(&node->record[ctl::kModel], ctl::kModelSize, "Standard IDE Controller");
      DWORD bus = 255, device = 255, function = 255;
      // Bus is preset to 255, so a call that succeeds without filling it in leaves the location
      // blank.
      if (GetScsiPortPciLocation(&bus, &device, &function, node->primary) == 0 && bus != 255) {
        char location[32];
        // The masks hold each value to its printed width, so the text is always 12 characters.
        std::snprintf(location, sizeof location, "0000:%.2X:%.2X.%.1X", bus & 0xFF, device & 0xFF,
                      function & 0xF);
        PutText(&node->record[ctl::kPciLocation], ctl::kPciLocationSize, location);
      }
    }
    node->record[ctl::kNumber] = s.controller_counter++;
    node->record[ctl::kCondition] = 1;
    s.controllers.push_back(std::move(node));
  }
  return 0;
}

// A disk node from an opened drive: IDENTIFY, the record, the first health refresh.
LONG MakeDisk(ControllerNode& controller, DrivePtr drive) {
  LibraryState& s = State();
  BYTE identify[512] = {};
  // Failing here leaves the disk counter unused, so numbering has no gap, and the DrivePtr
  // argument closes the drive.
  if (const LONG error = IdeIdentify(drive.get(), identify); error != 0) return error;
  auto node = std::make_unique<DiskNode>();
  AtaDiskBytes& r = node->record;
  r[ad::kController] = controller.record[ctl::kNumber];
  r[ad::kDisk] = s.disk_counter++;
  const WORD word76 = records::GetU16(identify + 2 * 76);
  // Word 76 describes Serial ATA support. Bit 0 must be clear, which rules out a word of 0xFFFF,
  // and bit 1 must be set. A value of 0x0006 therefore means serial with link speed 3, and 0x0002
  // means link speed 2.
  const bool serial = (word76 & 1) == 0 && (word76 & 2) != 0;
  // A borrowed pointer, valid here because the drive is moved into the node only after its last
  // use.
  const IDE_DRIVE* d = drive.get();
  r[ad::kTransferMode] = 1;
  if (serial) {
    r[ad::kInterface] = 3;
    r[ad::kLinkSpeed] = (word76 & 4) != 0 ? 3 : 2;
    r[ad::kChannel] = 4;
    r[ad::kDeviceNumber] = static_cast<BYTE>(r[ad::kDisk] + 4);
    // Word 217 is the rotation rate: 1 means non-rotating media and is stored as 3, 0 means not
    // reported and is stored as 1, and anything else is stored as 2.
    const WORD word217 = records::GetU16(identify + 2 * 217);
    r[ad::kMedia] = word217 == 1 ? 3 : word217 == 0 ? 1 : 2;
  } else {
    r[ad::kInterface] = 2;
    r[ad::kLinkSpeed] = 1;
    if (controller.kind == kIdePortRaid)
      r[ad::kChannel] = static_cast<BYTE>(d->position / 2 + 2);
    else
      r[ad::kChannel] = d->port == controller.primary ? 2 : d->port == controller.secondary ? 3 : 1;
    // For parallel RAID members the position encodes both numbers: position 3 gives channel 3 / 2
    // + 2 = 3 and device 1 + 2 = 3, while position 0 gives 2 and 2.
    r[ad::kDeviceNumber] = static_cast<BYTE>((d->position & 1) + 2);
    r[ad::kTransferMode] = IdeTransferMode(identify);
  }
  // Parallel RAID members get no operating system name of their own; RefreshLogicalDrives puts a
  // name on the logical drive instead.
  if (serial || controller.kind != kIdePortRaid) {
    char name[ad::kOsNameSize];
    IdeDriveName(d, name);
    PutText(&r[ad::kOsName], ad::kOsNameSize, name);
  }
  r[ad::kStatus] = 1;
  r[ad::kCondition] = 1;
  r[ad::kSmart] = 1;
  // Member and spare both start at 3; RefreshLogicalDrives changes them to 2 when the controller
  // lists this disk.
  r[ad::kMember] = 3;
  r[ad::kSpare] = 3;
  r[ad::kWearStatus] = 1;
  records::PutU32(&r[ad::kHoursUsed], 0xFFFFFFFFu);
  records::PutU32(&r[ad::kEnduranceUsed], 0xFFFFFFFFu);
  records::PutU32(&r[ad::kRemainingHours], 0xFFFFFFFFu);
  char text[41];
  // Offsets are in bytes, twice the IDENTIFY word number: model at word 27, firmware at word 23,
  // serial at word 10. The buffer fits the longest, 40 characters plus a terminator.
  IdeDecodeAtaString(text, identify + 54, 40);
  PutText(&r[ad::kModel], ad::kModelSize, text);
  IdeDecodeAtaString(text, identify + 46, 8);
  PutText(&r[ad::kFirmware], ad::kFirmwareSize, text);
  IdeDecodeAtaString(text, identify + 20, 20);
  PutText(&r[ad::kSerial], ad::kSerialSize, text);
  records::PutU32(&r[ad::kCapacityMb], IdeCapacityMb(identify));
  node->drive = std::move(drive);
  // The health read may set status and condition in the record, so both go back to 1 on failure.
  // The call uses node->drive because the parameter has already been moved from.
  if (IdeRefreshDiskHealth(State().poll_seconds, node->drive.get(), r) != 0) {
    r[ad::kStatus] = 1;
    r[ad::kCondition] = 1;
  } else {
    r[ad::kSmart] = 2;
    node->refresh = true;
  }
  controller.disks.push_back(std::move(node));
  return 0;
}

// Tries every drive number up to 254 and does not stop at a gap. Drives whose port belongs to no
// known controller are closed and ignored.
LONG DiscoverDisks() {
  LibraryState& s = State();
  for (DWORD number = 0; number < 255; ++number) {
    IDE_DRIVE* opened = nullptr;
    if (IdeOpenPhysicalDrive(static_cast<BYTE>(number), &opened) != 0 || opened == nullptr) continue;
    DrivePtr drive(opened);
    ControllerNode* owner = nullptr;
    for (auto& c : s.controllers)
      if (c->primary == drive->port || (c->secondary != 255 && c->secondary == drive->port)) {
        owner = c.get();
        break;
      }
    if (owner == nullptr) continue;
    if (owner->kind == kIdePortRaid) {
      // One physical drive is enough to reach all the members, so once the controller has disks,
      // later drive numbers on it are skipped.
      if (!owner->disks.empty()) continue;
      IDE_DRIVE* raid = nullptr;
      // Opens the same drive number a second time, because the handle used for the scan closes at
      // the end of this iteration while the controller's must stay open for refreshes.
      if (IdeOpenPhysicalDrive(static_cast<BYTE>(number), &raid) == 0 && raid != nullptr) {
        owner->raid.reset(raid);
        ReadRaidController(*owner);
      }
      for (BYTE position = 0; position < 4; ++position) {
        IDE_DRIVE* member = nullptr;
        if (IdeOpenRaidMember(static_cast<BYTE>(number), position, &member) != 0 || member == nullptr)
          continue;
        MakeDisk(*owner, DrivePtr(member));
      }
      continue;  // the first drive's own record closes here
    }
    const LONG error = MakeDisk(*owner, std::move(drive));
    // Only running out of memory ends discovery; a drive that fails for another reason is left
    // out.
    if (error == ERROR_NOT_ENOUGH_MEMORY) return error;
  }
  return 0;
}

// Asks each controller port for its SCSI inquiry data and records the devices that are not fixed
// disks. Ports that cannot be opened or do not answer are skipped.
void DiscoverAtapi() {
  namespace id = csmi::inquiry_data;
  LibraryState& s = State();
  for (auto& c : s.controllers) {
    const BYTE ports[2] = {c->primary, c->secondary};
    for (int position = 0; position < 2; ++position) {
      if (ports[position] == 255) continue;
      char name[32];
      std::snprintf(name, sizeof name, "\\\\.\\Scsi%u:", ports[position]);
      HANDLE handle = nullptr;
      if (IdeOpenPort(name, &handle) != 0) continue;
      std::vector<BYTE> reply(4096, 0);
      DWORD returned = 0;
      const BOOL ok = DeviceIoControl(handle, csmi::kIoctlScsiGetInquiryData, nullptr, 0, reply.data(),
                                      static_cast<DWORD>(reply.size()), &returned, nullptr);
      IdeCloseHandle(handle);
      if (!ok) continue;
      const std::vector<IdeInquiryEntry> entries =
          IdeWalkInquiryData(reply.data(), std::min<DWORD>(returned, static_cast<DWORD>(reply.size())));
      for (const IdeInquiryEntry& e : entries) {
        // 36 bytes reach the end of the revision field at offset 32, the last one read below.
        if (e.inquiry.size() < 36) continue;
        const BYTE type = e.inquiry[0] & 0x1F;
        const bool removable = (e.inquiry[1] & 0x80) != 0;
        // Fixed type 0 devices are excluded because they are disks, which DiscoverDisks handles.
        // Removable type 0 devices are kept.
        if (e.lun == 0 && e.target < 2 && (type != 0 || removable)) {
          AtapiBytes r{};
          r[at::kController] = c->record[ctl::kNumber];
          r[at::kDevice] = s.atapi_counter++;
          // Inquiry text has a fixed width and no terminator, so each string is built with an
          // explicit length and then trimmed.
          std::string vendor(reinterpret_cast<const char*>(&e.inquiry[8]), 8);
          while (!vendor.empty() && (vendor.back() == ' ' || vendor.back() == '\0'))
            vendor.pop_back();
          std::string product(reinterpret_cast<const char*>(&e.inquiry[16]), 16);
          product.resize(strnlen(product.c_str(), 16));
          const std::string model = vendor + " " + product;
          PutText(&r[at::kModel], at::kModelSize, model.c_str());
          std::string revision(reinterpret_cast<const char*>(&e.inquiry[32]), 4);
          revision.resize(strnlen(revision.c_str(), 4));
          PutText(&r[at::kFirmware], at::kFirmwareSize, revision.c_str());
          r[at::kType] = static_cast<BYTE>(type + 2);
          BYTE sub_kind = 1;
          // A CD/DVD device (type 5) whose logical unit 1 on the same path and target reports type
          // 7, optical memory, gets sub-kind 2. Removable type 0 gets 3 and the rest keep 1.
          if (type == 5)
            for (const IdeInquiryEntry& other : entries)
              if (other.path == e.path && other.target == e.target && other.lun == 1 &&
                  !other.inquiry.empty() && (other.inquiry[0] & 0x1F) == 7)
                sub_kind = 2;
          if (type == 0 && removable) sub_kind = 3;
          r[at::kSubKind] = sub_kind;
          r[at::kChannel] = static_cast<BYTE>(position + 2);
          r[at::kTarget] = static_cast<BYTE>(e.target + 2);
          if (r[at::kType] == 7 && sub_kind == 1) {
            // The target is 0 or 1 at this point, so the slot stays within 0 to 3: target 1 on the
            // secondary port gives 1 + 2 * 1 = 3. The stored type 7 is inquiry type 5 plus 2.
            const std::size_t slot = e.target + 2u * static_cast<std::size_t>(position);
            IdentificationBytes& i = s.slots[slot];
            i = {};
            records::PutU32(&i[idr::kSlot], static_cast<DWORD>(slot));
            PutText(&i[idr::kModel], idr::kModelSize, model.c_str());
            PutText(&i[idr::kFirmware], idr::kFirmwareSize, revision.c_str());
            records::PutU32(&i[idr::kOne76], 1);
            records::PutU32(&i[idr::kType], r[at::kType]);
            records::PutU32(&i[idr::kSubKind], sub_kind);
            for (int k = 0; k < 3; ++k)
              records::PutU32(&i[idr::kOnes + 4 * static_cast<std::size_t>(k)], 1);
            s.present[slot] = true;
          }
          c->atapi.push_back(r);
        } else if (type == 0x1F && std::memcmp(&e.inquiry[8], "  RAID  ", 8) == 0 &&
                   std::memcmp(&e.inquiry[16], " DummyDevice    ", 16) == 0) {
          // Reached only when the unit is not 0 or the target is 2 or more, since the branch above
          // takes the rest. The handle serves one read of controller data and is closed at once,
          // so such a controller gets no logical drive refresh.
          IDE_DRIVE* raid = nullptr;
          if (IdeOpenRaidPort(ports[position], e.path, e.target, e.lun, &raid) == 0 && raid != nullptr) {
            c->raid.reset(raid);
            ReadRaidController(*c);
            c->raid.reset();
          }
        }
      }
    }
  }
}

// Brings the spare marks and logical drives in line with what the controller reports now. Needs
// c.raid to be open, which IdeRefresh checks.
void RefreshLogicalDrives(ControllerNode& c) {
  // Cleared on each pass so that a disk no longer listed loses its spare mark.
  for (auto& disk : c.disks)
    disk->record[ad::kSpare] = 3;
  // Reply entries are tied to disk nodes by model and serial text together, at offsets 2 and 83 of
  // the entry.
  const auto matches = [](const DiskNode& disk, const BYTE* entry) {
    return Trimmed(&disk.record[ad::kModel], ad::kModelSize) == Trimmed(entry + 2, 40) &&
           Trimmed(&disk.record[ad::kSerial], ad::kSerialSize) == Trimmed(entry + 83, 20);
  };
  std::vector<BYTE> list(kXideDriveListSize, 0);
  records::PutU32(&list[28], 1);
  if (IdeXideRequest(c.raid.get(), kXideDriveList, kXideDriveListSize, list.data()) == 0 &&
      records::GetU32(&list[40]) == 8) {
    // The count comes from the device, so it is capped before it is used to index the buffer.
    const DWORD count = std::min<DWORD>(records::GetU32(&list[52]), kXideMaxListed);
    for (DWORD i = 0; i < count; ++i) {
      const BYTE* entry = &list[kXideListEntries + kXideEntrySize * i];
      for (auto& disk : c.disks)
        if (matches(*disk, entry)) disk->record[ad::kSpare] = 2;
    }
  }
  for (BYTE number = 0; number < 8; ++number) {
    std::vector<BYTE> reply(kXideLogicalDriveSize, 0);
    records::PutU32(&reply[60], number);
    auto existing = std::find_if(c.logical.begin(), c.logical.end(),
                                 [number](const auto& l) { return (*l)[ld::kNumber] == number; });
    if (IdeXideRequest(c.raid.get(), kXideLogicalDrive, kXideLogicalDriveSize, reply.data()) != 0 ||
        records::GetU32(&reply[32]) == 0 || records::GetU32(&reply[64]) == 255) {
      // A drive number that fails to answer or is reported as absent loses its existing record,
      // which also makes the registry table shrink.
      if (existing != c.logical.end()) c.logical.erase(existing);
      continue;
    }
    if (existing == c.logical.end()) {
      auto made = std::make_unique<LogicalBytes>();
      (*made)[ld::kController] = c.record[ctl::kNumber];
      (*made)[ld::kNumber] = number;
      // Keeps the records in ascending drive number: with 0 and 3 present, a new 1 is inserted
      // before 3.
      const auto before = std::find_if(c.logical.begin(), c.logical.end(),
                                       [number](const auto& l) { return (*l)[ld::kNumber] > number; });
      existing = c.logical.insert(before, std::move(made));
    }
    LogicalBytes& l = **existing;
    if (c.raid) {
      char name[ld::kOsNameSize];
      IdeMemberName(c.raid.get(), number, name);
      PutText(&l[ld::kOsName], ld::kOsNameSize, name);
    }
    l[ld::kSlot] = c.record[ctl::kSlot];
    std::memcpy(&l[ld::kModel], &c.record[ctl::kModel], ld::kModelSize);
    const DWORD level = records::GetU32(&reply[36]);
    // Levels 1, 2 and 3 are stored as 2, 3 and 4; level 0 and anything above 3 become 1.
    l[ld::kFaultTolerance] = level >= 1 && level <= 3 ? static_cast<BYTE>(level + 1) : 1;
    // 255 means that no disk is rebuilding; a matching member replaces it below.
    l[ld::kRebuilding] = 255;
    // The shift divides by 1024, so 1048576 is stored as 1024. The stripe value is halved, so 128
    // becomes 64.
    records::PutU32(&l[ld::kSizeMb], records::GetU32(&reply[52]) >> 10);
    records::PutU32(&l[ld::kStripeKb], records::GetU32(&reply[40]) / 2);
    // IdeInsertIndex only adds entries, so both lists must be emptied before they are rebuilt.
    std::memset(&l[ld::kMembers], 0, ld::kListSize);
    std::memset(&l[ld::kSpares], 0, ld::kListSize);
    const DWORD members = std::min<DWORD>(records::GetU32(&reply[48]), kXideMaxMembers);
    const IdeLogicalState state = IdeLogicalDriveState(reply.data(), static_cast<DWORD>(reply.size()));
    for (DWORD m = 0; m < members; ++m) {
      const BYTE* entry = &reply[kXideMembers + kXideEntrySize * m];
      for (auto& disk : c.disks)
        if (matches(*disk, entry)) {
          disk->record[ad::kMember] = 2;
          IdeInsertIndex(&l[ld::kMembers], disk->record[ad::kDisk]);
          // The state gives the member's position in the reply, while the record needs the
          // library's disk number, so the value is translated here.
          if (state.rebuilding_member == m) l[ld::kRebuilding] = disk->record[ad::kDisk];
        }
    }
    // Spares are attached only for reported levels 2 and 3, which are stored as 3 and 4.
    if (l[ld::kFaultTolerance] == 3 || l[ld::kFaultTolerance] == 4)
      for (auto& disk : c.disks)
        if (disk->record[ad::kSpare] == 2) IdeInsertIndex(&l[ld::kSpares], disk->record[ad::kDisk]);
    l[ld::kStatus] = state.status;
    l[ld::kCondition] = state.status == 5                        ? 4
                        : state.status == 3 || state.status == 4 ? 3
                        : state.status == 2                      ? 2
                                                                 : 1;
  }
}

// Writes one table. The each callback receives a writer and calls it once per record; rows are
// numbered from 0 without gaps, so with "%s%03X" the eleventh row is the prefix plus "00A". A
// failed row does not stop later ones, and the first failure is returned.
template <class Each>
LSTATUS WriteTable(HKEY system, const char* sub_key, const char* format, const char* prefix, BYTE re_create,
                   Each each) {
  HKEY key = nullptr;
  const LSTATUS status = OpenVolatileTableKey(system, sub_key, re_create, &key);
  if (status != ERROR_SUCCESS) {
    StorageReportError(kIdeErrorTableKey, sub_key, static_cast<DWORD>(status));
    return status;
  }
  DWORD number = 0;
  LSTATUS result = ERROR_SUCCESS;
  each([&](const BYTE* record, std::size_t size) {
    char name[64];
    std::snprintf(name, sizeof name, format, prefix, number++);
    const LSTATUS written = RegSetValueExA(key, name, 0, REG_BINARY, record, static_cast<DWORD>(size));
    if (result == ERROR_SUCCESS) result = written;
  });
  RegCloseKey(key);
  return result;
}

LSTATUS WriteGroupValue(const WCHAR* name, const BYTE* data, DWORD size) {
  HKEY system = nullptr;
  LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_ALL_ACCESS, &system);
  if (status != ERROR_SUCCESS) {
    StorageReportError(kIdeErrorSystemKey, "SYSTEM", static_cast<DWORD>(status));
    return status;
  }
  HKEY key = nullptr;
  DWORD disposition = 0;
  // A volatile key lives only until the system shuts down, so stale values never carry over to the
  // next start.
  status = RegCreateKeyExA(system, kIdeKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                           &disposition);
  // Closed before the status check so that both outcomes release it.
  RegCloseKey(system);
  if (status != ERROR_SUCCESS) {
    StorageReportError(kIdeErrorTableKey, kIdeKey, static_cast<DWORD>(status));
    return status;
  }
  status = RegSetValueExW(key, name, 0, REG_BINARY, data, size);
  RegCloseKey(key);
  return status;
}

LSTATUS WriteVolatileTree() {
  LibraryState& s = State();
  HKEY system = nullptr;
  const LSTATUS opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_ALL_ACCESS, &system);
  if (opened != ERROR_SUCCESS) {
    StorageReportError(kIdeErrorSystemKey, "SYSTEM", static_cast<DWORD>(opened));
    return opened;
  }
  LSTATUS first = ERROR_SUCCESS;
  // Remembers the first failure while the remaining tables are still written.
  const auto keep = [&first](LSTATUS status) {
    if (first == ERROR_SUCCESS) first = status;
  };
  // This table, the controllers and the ATAPI devices are fixed once discovery ends, so they pass
  // 0 and are overwritten in place.
  keep(WriteTable(system, idr::kVolatileSubKey, "%s%X", idr::kPrefix, 0, [&](auto write) {
    for (std::size_t i = 0; i < s.slots.size(); ++i)
      if (s.present[i]) write(s.slots[i].data(), s.slots[i].size());
  }));
  keep(WriteTable(system, ctl::kVolatileSubKey, "%s%03X", ctl::kPrefix, 0, [&](auto write) {
    for (const auto& c : s.controllers)
      write(c->record.data(), c->record.size());
  }));
  DWORD disks = 0;
  DWORD logical = 0;
  for (const auto& c : s.controllers) {
    disks += static_cast<DWORD>(c->disks.size());
    logical += static_cast<DWORD>(c->logical.size());
  }
  // Rows are named by number, so going from 5 disks to 3 would leave rows 003 and 004 behind. A
  // drop in the count therefore asks for the key to be recreated; the logical drive table does the
  // same.
  keep(WriteTable(system, ad::kVolatileSubKey, "%s%03X", ad::kPrefix, disks < s.last_disk_rows ? 1 : 0,
                  [&](auto write) {
                    for (const auto& c : s.controllers)
                      for (const auto& d : c->disks)
                        write(d->record.data(), d->record.size());
                  }));
  s.last_disk_rows = disks;
  keep(WriteTable(system, at::kVolatileSubKey, "%s%X", at::kPrefix, 0, [&](auto write) {
    for (const auto& c : s.controllers)
      for (const auto& a : c->atapi)
        write(a.data(), a.size());
  }));
  keep(WriteTable(system, ld::kVolatileSubKey, "%s%03X", ld::kPrefix, logical < s.last_logical_rows ? 1 : 0,
                  [&](auto write) {
                    for (const auto& c : s.controllers)
                      for (const auto& l : c->logical)
                        write(l->data(), l->size());
                  }));
  s.last_logical_rows = logical;
  RegCloseKey(system);
  return first;
}

// Shared body of the getters. A count of zero or less asks for the number of rows; a positive
// count is the capacity of the destination in records, packed size bytes apart.
template <class Record, class Each>
LONG CopyRecords(void* destination, LONG* count, std::size_t size, Each each) {
  if (count == nullptr || (*count > 0 && destination == nullptr)) return ERROR_INVALID_DATA;
  // Must run before the pointers are gathered, because they point straight into the shared
  // records. Its result is not used, so a registry failure does not block the copy.
  IdeRefresh(1);
  LibraryState& s = State();
  std::vector<const BYTE*> all;
  each([&](const BYTE* record) { all.push_back(record); });
  if (*count <= 0) {
    // With no controllers at all, the caller's count is left as it was.
    if (!s.controllers.empty()) *count = static_cast<LONG>(all.size());
    return 0;
  }
  // With 5 rows and a count of 3, the first three are copied.
  const std::size_t n = std::min<std::size_t>(all.size(), static_cast<std::size_t>(*count));
  for (std::size_t i = 0; i < n; ++i)
    std::memcpy(static_cast<BYTE*>(destination) + i * size, all[i], size);
  return 0;
}

}  // namespace

// Reports the selected transfer mode as one number, trying Ultra DMA, then multiword DMA, then
// PIO. In words 88 and 63 the low byte lists supported modes and the high byte the selected one.
BYTE IdeTransferMode(const BYTE* identify) {
  const WORD w51 = records::GetU16(identify + 2 * 51);
  const WORD w53 = records::GetU16(identify + 2 * 53);
  const WORD w63 = records::GetU16(identify + 2 * 63);
  const WORD w64 = records::GetU16(identify + 2 * 64);
  const WORD w88 = records::GetU16(identify + 2 * 88);
  // Turns a single set bit into its place in the list plus first. A value with several bits set,
  // or one not listed, gives 1.
  const auto bit_mode = [](BYTE value, std::initializer_list<BYTE> bits, BYTE first) -> BYTE {
    BYTE mode = first;
    for (BYTE bit : bits) {
      if (value == bit) return mode;
      ++mode;
    }
    return 1;
  };
  // Bit 2 of word 53 says that word 88 is valid. If word 88 is 0x203F, the high byte 32 is sixth
  // in the list, giving 10 + 5 = 15.
  if ((w53 & 4) != 0 && (w88 & 0xFF) != 0 && (w88 >> 8) != 0)
    return bit_mode(static_cast<BYTE>(w88 >> 8), {1, 2, 4, 8, 16, 32}, 10);
  if ((w63 & 0xFF) != 0 && (w63 >> 8) != 0) return bit_mode(static_cast<BYTE>(w63 >> 8), {1, 2, 4}, 7);
  if ((w64 & 0xFF) != 0) return bit_mode(static_cast<BYTE>(w51 >> 8), {1, 2, 4, 8, 16}, 2);
  return 1;
}

DWORD IdeCapacityMb(const BYTE* identify) {
  ULONGLONG sectors = records::GetU32(identify + 2 * 60);
  // The 28-bit sector count stops at 0x0FFFFFFF on larger disks, so the 48-bit count at word 100
  // is used instead.
  if (sectors == 0x0FFFFFFF) sectors = records::GetU64(identify + 2 * 100) & 0xFFFFFFFFFFFFull;
  // 2048 sectors of 512 bytes make one megabyte: 976773168 sectors give 476940, rounded down.
  return static_cast<DWORD>(sectors / 2048);
}

// The list is a count byte followed by up to 8 indexes in ascending order, so it needs 9 bytes.
// Adding 3 to {2, 1, 4} gives {3, 1, 3, 4}. A full list is left unchanged, and duplicates are not
// filtered out.
void IdeInsertIndex(BYTE* list, BYTE index) {
  const BYTE count = std::min<BYTE>(list[0], 8);
  if (count >= 8) return;
  BYTE* entries = list + 1;
  BYTE i = count;
  while (i > 0 && entries[i - 1] > index) {
    entries[i] = entries[i - 1];
    --i;
  }
  entries[i] = index;
  list[0] = static_cast<BYTE>(count + 1);
}

IdeLogicalState IdeLogicalDriveState(const BYTE* reply, DWORD size) {
  IdeLogicalState state;
  // A reply too short to reach the member entries returns the default state.
  if (size < kXideMembers) return state;
  const DWORD members = std::min<DWORD>(records::GetU32(reply + 48), kXideMaxMembers);
  switch (records::GetU32(reply + 56)) {
    case 0:
      state.status = 2;
      break;
    case 2:
      state.status = 3;
      for (DWORD m = 0; m < members; ++m) {
        const std::size_t entry = kXideMembers + kXideEntrySize * m;
        // The field read below occupies bytes 128 to 131 of the entry, so all 132 bytes must fit.
        if (entry + 132 > size) break;
        // The first member with value 14 raises the status from 3 to 4 and is recorded as the one
        // rebuilding.
        if (records::GetU32(reply + entry + 128) == 14) {
          state.status = 4;
          state.rebuilding_member = static_cast<BYTE>(m);
          break;
        }
      }
      break;
    case 15:
      state.status = 5;
      break;
    default:
      state.status = 1;
  }
  return state;
}

LONG IdeRefresh(BYTE write_revisions) {
  LibraryState& s = State();
  BYTE overall = 1;
  for (auto& c : s.controllers) {
    c->poll_seconds = s.poll_seconds;
    // Reset on each pass so that an earlier, worse condition can clear. As the folding below takes
    // the maximum, a controller never ends up under 2.
    c->record[ctl::kCondition] = 2;
    c->record[ctl::kStatus] = 2;
    c->record[ctl::kBoardCondition] = 2;
    if (c->kind == kIdePortRaid && c->raid) RefreshLogicalDrives(*c);
    BYTE condition = c->record[ctl::kCondition];
    for (const auto& l : c->logical)
      condition = std::max(condition, (*l)[ld::kCondition]);
    for (auto& d : c->disks) {
      if (d->refresh) IdeRefreshDiskHealth(c->poll_seconds, d->drive.get(), d->record);
      BYTE dc = d->record[ad::kCondition];
      // A disk at 4 that belongs to a logical drive counts only as 3 towards the controller,
      // because the logical drive reports its own condition. The disk's record still shows 4.
      if (dc == 4 && d->record[ad::kMember] == 2) dc = 3;
      condition = std::max(condition, dc);
    }
    c->record[ctl::kCondition] = condition;
    overall = std::max(overall, condition);
  }
  LSTATUS last = WriteVolatileTree();
  // The group value is rewritten only when the overall condition changes.
  if (s.stats[mib_stats::kCondition] != overall) {
    s.stats[mib_stats::kCondition] = overall;
    last = WriteGroupValue(mib_stats::kValueName, s.stats.data(), static_cast<DWORD>(s.stats.size()));
  }
  if (write_revisions != 0 && last == ERROR_SUCCESS) {
    const software_revisions::Record revisions = software_revisions::Make(1, 11);
    WriteGroupValue(u"SoftwareRevisions", revisions.data(), static_cast<DWORD>(revisions.size()));
  }
  return static_cast<LONG>(last);
}

LONG IdeLibraryInit() {
  // Also closes the drives held from an earlier call, so initialisation can be repeated.
  IdeLibraryResetForTesting();
  LibraryState& s = State();
  s.stats = mib_stats::Make(kIdeGroupArc, 0, kIdePollSeconds);
  HKEY system = nullptr;
  const LSTATUS opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_ALL_ACCESS, &system);
  if (opened != ERROR_SUCCESS) {
    StorageReportError(kIdeErrorSystemKey, "SYSTEM", static_cast<DWORD>(opened));
    return opened;
  }
  // All five tables are recreated before discovery, so rows from an earlier run cannot survive. A
  // failure here returns before any hardware is probed.
  for (const char* sub_key : {idr::kVolatileSubKey, ctl::kVolatileSubKey, ad::kVolatileSubKey,
                              at::kVolatileSubKey, ld::kVolatileSubKey}) {
    HKEY key = nullptr;
    const LSTATUS status = OpenVolatileTableKey(system, sub_key, 1, &key);
    if (status != ERROR_SUCCESS) {
      StorageReportError(kIdeErrorInitKey, sub_key, static_cast<DWORD>(status));
      RegCloseKey(system);
      return status;
    }
    RegCloseKey(key);
  }
  RegCloseKey(system);
  if (const LONG error = DiscoverControllers(); error != 0) return error;
  if (const LONG error = DiscoverDisks(); error != 0) return error;
  DiscoverAtapi();
  // Has to wait for DiscoverAtapi, since a controller may hold only ATAPI devices. The remaining
  // controllers keep their numbers, so gaps can appear.
  std::erase_if(s.controllers,
                [](const auto& c) { return c->disks.empty() && c->atapi.empty() && c->logical.empty(); });
  // The first refresh also creates the logical drive records, which discovery leaves empty.
  IdeRefresh(1);
  return 0;
}

LONG IdeGetControllers(void* destination, LONG* count) {
  return CopyRecords<IdeControllerBytes>(destination, count, ctl::kSize, [](auto add) {
    for (const auto& c : State().controllers)
      add(c->record.data());
  });
}

// Disks come out grouped by controller, in the same order as their registry rows.
LONG IdeGetDisks(void* destination, LONG* count) {
  return CopyRecords<AtaDiskBytes>(destination, count, ad::kSize, [](auto add) {
    for (const auto& c : State().controllers)
      for (const auto& d : c->disks)
        add(d->record.data());
  });
}

void IdeLibraryResetForTesting() {
  LibraryState& s = State();
  // Carried over the reset so that an interval set before IdeLibraryInit still applies during it.
  const DWORD poll = s.poll_seconds;
  // Replacing the state destroys the nodes, which closes their drives, and restarts the numbering
  // at 0.
  s = LibraryState();
  s.poll_seconds = poll;
}

// Used by the next IdeRefresh, which copies it to each controller, and by MakeDisk for the first
// health read.
void IdeSetPollSecondsForTesting(DWORD seconds) {
  State().poll_seconds = seconds;
}
