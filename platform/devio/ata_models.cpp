/*
 * Answers ATA and SCSI port controls for described disks and ports by building the reply buffers
 * byte by byte. Current supplies a parsed, read-only snapshot: the storage section, overlaid with
 * the host's changes by WithChanges and then checked by Parse. AnswerDiskControl finds a disk by
 * number and passes the request to Smart or PassThrough; AnswerPortControl finds a port and either
 * calls InquiryData or answers the adapter query itself. A false result means the control is not
 * handled here, while a handled one returns true and carries its success or failure in the status.
 */
#include "platform/devio/ata_models.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/errors.h"
#include "platform/base/program_start.h"
#include "platform/devio/csmi.h"
#include "platform/machine/description_members.h"
#include "platform/machine/host_changed_section.h"
#include "platform/machine/host_state.h"
#include "platform/machine/machine.h"

namespace winhost::ata {
namespace {

using nlohmann::json;

const DescriptionMembers<MachineError> kMembers("storage.json: storage.ata");

constexpr char kStateFile[] = "storage/state.json";
constexpr DWORD kSmartSend = 0x7C084;
constexpr DWORD kSmartReceive = 0x7C088;
constexpr DWORD kAtaPassThrough = 0x4D02C;
constexpr DWORD kQueryProperty = 0x2D1400;
// Both an IDENTIFY block (256 words of 2 bytes) and a log page have this size.
constexpr std::size_t kSector = 512;

struct Attribute {
  BYTE id = 0;
  BYTE value = 100;
  DWORD raw = 0;
};

// One disk as Parse leaves it. An empty optional means the disk lacks that feature, and the
// matching log reads are then answered as aborted commands.
struct AtaDisk {
  DWORD disk = 0;
  std::vector<BYTE> identify;  // 512 bytes
  bool threshold_exceeded = false;
  std::vector<Attribute> attributes;
  std::optional<std::pair<BYTE, BYTE>> statistics;  // temperature, maximum operating
  std::optional<std::pair<BYTE, BYTE>> sct;         // threshold, critical
  struct VendorLog {
    std::string identifier;
    WORD hours = 0;
    WORD used = 0;
    bool worn_out = false;
  };
  std::optional<VendorLog> vendor_log;
};

struct PortDevice {
  BYTE path = 0, target = 0, lun = 0, type = 0;
  bool removable = false;
  std::string vendor, product, revision;
};

struct Port {
  BYTE bus_type = 0;
  std::vector<PortDevice> devices;
};

// The parsed form that requests are answered from. Callers get it as const, so several of them can
// read one snapshot.
struct Described {
  std::map<std::string, AtaDisk> disks;  // by id
  std::map<DWORD, Port> ports;
};

// IDENTIFY as hdparm --Istdout writes it: 256 words of four hex digits.
std::vector<BYTE> ReadIdentify(const std::string& file, const std::string& where) {
  // An empty path counts as unreadable, just like a file that does not open.
  const std::string path = MachineFile(file);
  std::ifstream in(path);
  if (path.empty() || !in) kMembers.Bad(where, "can't read '" + file + "'");
  std::vector<BYTE> bytes;
  std::string word;
  while (in >> word) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(word.c_str(), &end, 16);
    // The code after a Bad call relies on it not returning; otherwise a word that failed this
    // check would still be stored.
    if (word.size() != 4 || *end != '\0')
      kMembers.Bad(where, "'" + file + "' holds '" + word + "', not a hex word");
    if (bytes.size() >= kSector) kMembers.Bad(where, "'" + file + "' holds more than 256 words");
    // The low byte goes first, as in the IDENTIFY buffer: the word "045a" becomes the bytes 5A 04.
    bytes.push_back(static_cast<BYTE>(value));
    bytes.push_back(static_cast<BYTE>(value >> 8));
  }
  if (bytes.size() != kSector) kMembers.Bad(where, "'" + file + "' holds fewer than 256 words");
  return bytes;
}

Described Parse(const json& section) {
  Described d;
  // A section without "ata" is valid and gives no disks and no ports, so every control is then
  // left to others.
  if (!section.is_object() || !section.contains("ata")) return d;
  const json& ata = section["ata"];
  if (!ata.is_object()) kMembers.Bad("", "expected an object");
  for (const auto& [id, e] : kMembers.Object(ata, "disks", "").items()) {
    const std::string where = ".disks." + id;
    if (!e.is_object()) kMembers.Bad(where, "expected an object");
    AtaDisk disk;
    disk.disk = static_cast<DWORD>(kMembers.Number(e, "disk", where, 0, 255));
    if (!e.contains("identify")) kMembers.Bad(where + ".identify", "missing");
    disk.identify = ReadIdentify(kMembers.Text(e, "identify", where, 255), where + ".identify");
    const json& smart = kMembers.Object(e, "smart", where);
    disk.threshold_exceeded = kMembers.Bit(smart, "threshold_exceeded", where + ".smart");
    if (auto list = smart.find("attributes"); list != smart.end()) {
      // Thirty entries of 12 bytes after a 2-byte head end at byte 362, which fits the sector that
      // SmartData fills.
      if (!list->is_array() || list->size() > 30)
        kMembers.Bad(where + ".smart.attributes", "at most 30 attributes");
      for (std::size_t i = 0; i < list->size(); ++i) {
        const std::string at = where + ".smart.attributes[" + std::to_string(i) + "]";
        if (!(*list)[i].is_object()) kMembers.Bad(at, "expected an object");
        Attribute a;
        a.id = static_cast<BYTE>(kMembers.Number((*list)[i], "id", at, 0, 255));
        // An attribute without a value gets 100, the default the struct has as well.
        a.value = static_cast<BYTE>(kMembers.Number((*list)[i], "value", at, 100, 255));
        a.raw = static_cast<DWORD>(kMembers.Number((*list)[i], "raw", at, 0, 0xFFFFFFFFu));
        disk.attributes.push_back(a);
      }
    }
    if (e.contains("statistics")) {
      const json& s = kMembers.Object(e, "statistics", where);
      disk.statistics = {
          {static_cast<BYTE>(kMembers.Number(s, "temperature", where + ".statistics", 0, 255)),
           static_cast<BYTE>(kMembers.Number(s, "max_operating", where + ".statistics", 0, 255))}};
    }
    if (e.contains("sct")) {
      const json& s = kMembers.Object(e, "sct", where);
      disk.sct = {{static_cast<BYTE>(kMembers.Number(s, "threshold", where + ".sct", 0, 255)),
                   static_cast<BYTE>(kMembers.Number(s, "critical", where + ".sct", 0, 255))}};
    }
    if (e.contains("vendor_log")) {
      const json& s = kMembers.Object(e, "vendor_log", where);
      AtaDisk::VendorLog log;
      // The limit of 4 characters matters to LogPage, which copies the whole identifier into its
      // page.
      log.identifier = kMembers.Text(s, "identifier", where + ".vendor_log", 4);
      log.hours = static_cast<WORD>(kMembers.Number(s, "hours", where + ".vendor_log", 0, 0xFFFF));
      log.used = static_cast<WORD>(kMembers.Number(s, "used", where + ".vendor_log", 0, 0xFFFF));
      log.worn_out = kMembers.Bit(s, "worn_out", where + ".vendor_log");
      disk.vendor_log = log;
    }
    d.disks[id] = std::move(disk);
  }
  if (auto ports = ata.find("ports"); ports != ata.end()) {
    if (!ports->is_array()) kMembers.Bad(".ports", "expected a list");
    for (std::size_t i = 0; i < ports->size(); ++i) {
      const std::string where = ".ports[" + std::to_string(i) + "]";
      const json& p = (*ports)[i];
      if (!p.is_object()) kMembers.Bad(where, "expected an object");
      // The default of 256 lies outside the valid range on purpose: a port entry without a number
      // is caught by the next check instead of becoming port 0.
      const DWORD number = static_cast<DWORD>(kMembers.Number(p, "port", where, 256, 255));
      if (number > 255) kMembers.Bad(where + ".port", "expected a port number 0 to 255");
      Port port;
      port.bus_type = static_cast<BYTE>(kMembers.Number(p, "bus_type", where, 11, 255));
      // The two branches differ in kind, so the result is a temporary copy, which the const
      // reference keeps alive for the loop.
      const json& devices = p.contains("devices") ? p["devices"] : json::array();
      // The number of devices is later reported in a single byte, which this limit fits.
      if (!devices.is_array() || devices.size() > 64) kMembers.Bad(where + ".devices", "at most 64 devices");
      for (std::size_t k = 0; k < devices.size(); ++k) {
        const std::string at = where + ".devices[" + std::to_string(k) + "]";
        if (!devices[k].is_object()) kMembers.Bad(at, "expected an object");
        PortDevice dev;
        dev.path = static_cast<BYTE>(kMembers.Number(devices[k], "path", at, 0, 255));
        dev.target = static_cast<BYTE>(kMembers.Number(devices[k], "target", at, 0, 255));
        dev.lun = static_cast<BYTE>(kMembers.Number(devices[k], "lun", at, 0, 255));
        dev.type = static_cast<BYTE>(kMembers.Number(devices[k], "type", at, 0, 31));
        dev.removable = kMembers.Bit(devices[k], "removable", at);
        // The limits of 8, 16 and 4 characters are the widths of the text fields in the inquiry
        // data.
        dev.vendor = kMembers.Text(devices[k], "vendor", at, 8);
        dev.product = kMembers.Text(devices[k], "product", at, 16);
        dev.revision = kMembers.Text(devices[k], "revision", at, 4);
        port.devices.push_back(dev);
      }
      // When two entries give the same port number, the later one replaces the earlier.
      d.ports[number] = std::move(port);
    }
  }
  return d;
}

// The section with the host's "set" changes of ATA disks: a member name with dots is a path.
json WithChanges(json section, const json& changes) {
  // The section is taken by value, so the changes go into a copy and the machine's description
  // stays as it was.
  if (!changes.is_object() || !section.is_object() || !section.contains("ata")) return section;
  auto set = changes.find("set");
  if (set == changes.end() || !set->is_object()) return section;
  json& disks = section["ata"]["disks"];
  if (!disks.is_object()) return section;
  for (auto& [id, members] : set->items()) {
    // Changes can alter a described disk but not add one: an unknown id is skipped.
    if (!disks.contains(id) || !members.is_object()) continue;
    for (auto& [member, value] : members.items()) {
      // "smart.threshold_exceeded" becomes the JSON pointer "/smart/threshold_exceeded". Assigning
      // through it creates members that are missing on the way.
      std::string pointer = "/" + member;
      std::replace(pointer.begin(), pointer.end(), '.', '/');
      try {
        // A path that cannot be followed, such as one through a number, throws; that one change is
        // dropped and the others still apply. The values themselves are checked afterwards by
        // Parse.
        disks[id][json::json_pointer(pointer)] = value;
      } catch (const json::exception&) {
      }
    }
  }
  return section;
}

std::shared_ptr<const Described> Current() {
  // Created on the first call and kept for the life of the process, never deleted. The callback
  // gets null when there are no changes and then parses the plain section.
  static auto* section = new HostChangedSection<Described>(kStateFile, "ATA ", [](const json* changes) {
    return Parse(changes ? WithChanges(MachineSection("storage"), *changes) : MachineSection("storage"));
  });
  return section->Current();
}

void Put16(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
DWORD Get32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

std::vector<BYTE> SmartData(const AtaDisk& disk) {
  std::vector<BYTE> data(kSector, 0);
  Put16(&data[0], 0x0010);
  for (std::size_t i = 0; i < disk.attributes.size() && i < 30; ++i) {
    // Entries of 12 bytes follow the 2-byte revision, so entry 1 starts at byte 14. The raw value
    // fills bytes 5 to 8 of an entry, low byte first.
    BYTE* e = &data[2 + 12 * i];
    e[0] = disk.attributes[i].id;
    e[3] = disk.attributes[i].value;
    e[4] = disk.attributes[i].value;
    for (int k = 0; k < 4; ++k)
      e[5 + k] = static_cast<BYTE>(disk.attributes[i].raw >> (8 * k));
  }
  return data;
}

// A log page of the disk, or nothing when it has none.
std::optional<std::vector<BYTE>> LogPage(const AtaDisk& disk, BYTE log, BYTE page) {
  std::vector<BYTE> data(kSector, 0);
  switch (log) {
    case 0x00:  // the General Purpose Log directory: the version, then the page count of each log
      Put16(&data[0], 1);
      // The directory holds one 16-bit count per log address, so log 0x04 is at byte 8 and log
      // 0xB6 at byte 364. Logs the disk lacks keep the count 0.
      if (disk.statistics) Put16(&data[2 * 0x04], 8);
      if (disk.sct) {
        // These two logs are listed here but served by the SMART log branches of PassThrough;
        // asking this function for them gives nothing.
        Put16(&data[2 * 0xE0], 1);
        Put16(&data[2 * 0xE1], 1);
      }
      if (disk.vendor_log) Put16(&data[2 * 0xB6], 1);
      return data;
    case 0x04:
      if (!disk.statistics || page != 5) return std::nullopt;
      data[0] = 1;  // revision
      data[2] = 5;  // page
      data[8] = disk.statistics->first;
      // Each statistic is an 8-byte little-endian field with its flags in the top byte: the value
      // at 8 has its flags at 15, the one at 88 at 95.
      data[15] = 0xC0;  // supported, valid
      data[88] = disk.statistics->second;
      data[95] = 0xC0;
      return data;
    case 0xB6: {
      if (!disk.vendor_log || page != 0) return std::nullopt;
      const AtaDisk::VendorLog& v = *disk.vendor_log;
      if (v.worn_out) data[14] |= 0x08;
      // Unlike the other pages, this log stores its numbers high byte first: 8123 hours is 0x1FBB
      // and becomes 1F BB.
      data[18] = static_cast<BYTE>(v.hours >> 8);
      data[19] = static_cast<BYTE>(v.hours);
      data[26] = static_cast<BYTE>(v.used >> 8);
      data[27] = static_cast<BYTE>(v.used);
      std::memcpy(&data[64], v.identifier.data(), v.identifier.size());
      return data;
    }
    default:
      return std::nullopt;
  }
}

// Fills in the caller's status and byte count and always returns true, so that "return
// answer(...)" means the control was handled, even when the status is an error. It keeps the two
// pointers, which must outlive it.
class Answer {
 public:
  Answer(DWORD* status, DWORD* bytes) : status_(status), bytes_(bytes) {}
  bool operator()(DWORD status, DWORD bytes) {
    *status_ = status;
    *bytes_ = bytes;
    return true;
  }

 private:
  DWORD* status_;
  DWORD* bytes_;
};

// SMART_RCV_DRIVE_DATA and SMART_SEND_DRIVE_COMMAND: a 33-byte SENDCMDINPARAMS in, a SENDCMDOUTPARAMS
// of 16 bytes and the data out.
bool Smart(const AtaDisk& disk, DWORD code, const BYTE* in, DWORD in_length, BYTE* out, DWORD capacity,
           Answer answer) {
  // 32 bytes are the fixed part of the input structure; the 33rd is the first byte of its data and
  // is not needed. The output must hold at least its 16-byte head.
  if (in == nullptr || in_length < 32 || out == nullptr || capacity < 16)
    return answer(ERROR_INVALID_PARAMETER, 0);
  // The register block starts at byte 4, after the 4-byte buffer size.
  const BYTE features = in[4];
  const BYTE cyl_low = in[7];
  const BYTE cyl_high = in[8];
  const BYTE command = in[10];
  std::vector<BYTE> data;
  std::memset(out, 0, capacity);
  if (code == kSmartReceive && command == 0xEC) {
    data = disk.identify;
  } else if (code == kSmartReceive && command == 0xB0 && features == 0xD0 && cyl_low == 0x4F &&
             cyl_high == 0xC2) {
    data = SmartData(disk);
  } else if (code == kSmartSend && command == 0xB0 && features == 0xDA && cyl_low == 0x4F &&
             cyl_high == 0xC2) {
    // The status reply carries 8 register bytes after the 16-byte head, hence 24.
    if (capacity < 24) return answer(ERROR_INSUFFICIENT_BUFFER, 0);
    out[0] = 8;
    std::memcpy(out + 16, in + 4, 8);
    // Bytes 19 and 20 are the cylinder registers of the block just copied. A healthy disk returns
    // the 4F C2 it was sent; an exceeded threshold turns them into F4 2C.
    out[19] = disk.threshold_exceeded ? 0xF4 : 0x4F;
    out[20] = disk.threshold_exceeded ? 0x2C : 0xC2;
    return answer(NO_ERROR, 24);
  } else {
    out[4] = 0x04;  // aborted command
    return answer(ERROR_GEN_FAILURE, 0);
  }
  // A short buffer gets a cut reply, not an error. With 528 bytes or more the full 512 fit, and
  // the size bytes become 00 02.
  const DWORD n = std::min<DWORD>(capacity - 16, static_cast<DWORD>(data.size()));
  out[0] = static_cast<BYTE>(n);
  out[1] = static_cast<BYTE>(n >> 8);
  std::memcpy(out + 16, data.data(), n);
  return answer(NO_ERROR, 16 + n);
}

// IOCTL_ATA_PASS_THROUGH: an ATA_PASS_THROUGH_EX of 48 bytes with the data at its offset.
bool PassThrough(const AtaDisk& disk, const BYTE* in, DWORD in_length, BYTE* out, DWORD capacity,
                 Answer answer) {
  constexpr DWORD kHeader = 48;
  // The structure's own length field must be 48, which is the 64-bit layout with an 8-byte data
  // offset at byte 24.
  if (in == nullptr || in_length < kHeader || (in[0] | in[1] << 8) != kHeader || out == nullptr ||
      capacity < kHeader)
    return answer(ERROR_INVALID_PARAMETER, 0);
  const WORD flags = static_cast<WORD>(in[2] | in[3] << 8);
  const DWORD transfer = Get32(in + 8);
  const std::uint64_t offset = Get32(in + 24) | static_cast<std::uint64_t>(Get32(in + 28)) << 32;
  const bool data_in = (flags & 0x02) != 0;
  const bool data_out = (flags & 0x04) != 0;
  // The data may not overlap the header, and it must end within the buffer it belongs to: the
  // output for a read, the input for a write. Requests without data skip the check.
  if ((data_in || data_out) && (offset < kHeader || offset + transfer > (data_in ? capacity : in_length)))
    return answer(ERROR_INVALID_PARAMETER, 0);
  const BYTE* task = in + 40;
  const BYTE features = task[0], count = task[1], lba_low = task[2], lba_mid = task[3], lba_high = task[4],
             command = task[6];
  // The reply starts as a copy of the request, so fields that are not set below go back as they
  // were sent.
  std::vector<BYTE> header(in, in + kHeader);
  std::optional<std::vector<BYTE>> data;
  bool accepted = false;
  // Read log: the low address byte names the log and the middle one its page. The count must not
  // be 0, but one sector is the most that is returned.
  if (command == 0x2F && data_in && count >= 1) {
    data = LogPage(disk, lba_low, lba_mid);
  } else if (command == 0xB0 && lba_mid == 0x4F && lba_high == 0xC2 && features == 0xD5 && data_in) {
    // Log 0xE1 gives the SCT status with both temperature limits; other logs read this way fall
    // through to the error below.
    if (lba_low == 0xE1 && disk.sct) {
      data = std::vector<BYTE>(kSector, 0);
      Put16(&(*data)[0], 2);  // format version
      (*data)[6] = disk.sct->first;
      (*data)[7] = disk.sct->second;
    }
  } else if (command == 0xB0 && lba_mid == 0x4F && lba_high == 0xC2 && features == 0xD6 && data_out) {
    // The SCT command: only "read the temperature history table" is known.
    const BYTE* sent = in + offset;
    // The length is tested before the three command words are read, since they take up the first 6
    // bytes. An accepted command returns no data.
    accepted = lba_low == 0xE0 && disk.sct && transfer >= 6 && sent[0] == 5 && sent[2] == 1 && sent[4] == 2;
  }
  if (!data && !accepted) {
    // On return the task block holds results: the command byte becomes the status and the features
    // byte the error. The header is written out although the byte count is 0.
    header[40 + 6] = 0x51;  // status: error
    header[40] = 0x04;      // error: aborted
    std::memcpy(out, header.data(), kHeader);
    return answer(ERROR_GEN_FAILURE, 0);
  }
  header[40 + 6] = 0x50;  // status: ready
  DWORD n = 0;
  if (data) {
    n = std::min<DWORD>(transfer, static_cast<DWORD>(data->size()));
    std::memcpy(out + offset, data->data(), n);
  }
  // The transfer length is replaced by what was really sent. It is at most 512, so two bytes hold
  // it and the upper two are cleared.
  header[8] = static_cast<BYTE>(n);
  header[9] = static_cast<BYTE>(n >> 8);
  header[10] = header[11] = 0;
  std::memcpy(out, header.data(), kHeader);
  // The count covers everything up to the end of the data: 512 bytes at offset 48 give 560.
  return answer(NO_ERROR, static_cast<DWORD>(data ? offset + n : kHeader));
}

bool InquiryData(const Port& port, BYTE* out, DWORD capacity, Answer answer) {
  namespace id = csmi::inquiry_data;
  if (out == nullptr || capacity < id::kBuses + id::kBusSize) return answer(ERROR_INSUFFICIENT_BUFFER, 0);
  // Later steps count on these zeros: the last entry's next offset stays 0 and so ends the chain,
  // and a port without devices keeps a first offset of 0.
  std::memset(out, 0, capacity);
  out[id::kNumberOfBuses] = 1;
  out[id::kBuses + id::kBusUnits] = static_cast<BYTE>(port.devices.size());
  std::size_t at = id::kBuses + id::kBusSize;
  std::size_t previous = 0;
  for (const PortDevice& d : port.devices) {
    // Each entry takes 12 + 36 = 48 bytes, so one device needs 60 bytes and two need 108. A buffer
    // that runs out fails the whole call with a count of 0, even though earlier entries are
    // already written.
    if (at + id::kInquiry + 36 > capacity) return answer(ERROR_INSUFFICIENT_BUFFER, 0);
    // Links the entry to what comes before it: the first from the bus entry, the others from the
    // previous entry. Zero can stand for "none yet" because the first entry is at byte 12.
    BYTE* slot = previous == 0 ? out + id::kBuses + id::kBusFirstOffset : out + previous + id::kNextOffset;
    for (int k = 0; k < 4; ++k)
      slot[k] = static_cast<BYTE>(at >> (8 * k));
    BYTE* e = out + at;
    e[id::kPathId] = d.path;
    e[id::kTargetId] = d.target;
    e[id::kLun] = d.lun;
    e[3] = 1;  // claimed
    e[id::kLength] = 36;
    BYTE* inquiry = e + id::kInquiry;
    inquiry[0] = d.type;
    inquiry[1] = d.removable ? 0x80 : 0;
    inquiry[2] = 5;
    // The additional length counts the bytes after the fifth: 31 + 5 = 36.
    inquiry[4] = 31;
    const auto text = [](BYTE* field, std::size_t size, const std::string& value) {
      // The text fields are padded with spaces and have no NUL, so "HARWICK" is followed by one
      // space.
      std::memset(field, ' ', size);
      std::memcpy(field, value.data(), std::min(size, value.size()));
    };
    text(inquiry + 8, 8, d.vendor);
    text(inquiry + 16, 16, d.product);
    text(inquiry + 32, 4, d.revision);
    previous = at;
    at += id::kInquiry + 36;
  }
  return answer(NO_ERROR, static_cast<DWORD>(at));
}

}  // namespace

bool AnswerDiskControl(DWORD index, DWORD code, const BYTE* input, DWORD input_length, BYTE* output,
                       DWORD capacity, DWORD* status, DWORD* bytes) {
  // Checked first, so that other controls never load or parse the description.
  if (code != kSmartSend && code != kSmartReceive && code != kAtaPassThrough) return false;
  const std::shared_ptr<const Described> described = Current();
  // The disks run in the order of their ids; if two share a number, the first id answers.
  for (const auto& [id, disk] : described->disks) {
    if (disk.disk != index) continue;
    if (code == kAtaPassThrough)
      return PassThrough(disk, input, input_length, output, capacity, {status, bytes});
    return Smart(disk, code, input, input_length, output, capacity, {status, bytes});
  }
  return false;
}

bool AnswerPortControl(DWORD port, DWORD code, const BYTE* input, DWORD input_length, BYTE* output,
                       DWORD capacity, DWORD* status, DWORD* bytes) {
  // The local pointer keeps this snapshot alive until the reply is written, whatever later calls
  // to Current return.
  const std::shared_ptr<const Described> described = Current();
  auto it = described->ports.find(port);
  if (it == described->ports.end()) return false;
  Answer answer(status, bytes);
  if (code == csmi::kIoctlScsiGetInquiryData) return InquiryData(it->second, output, capacity, answer);
  if (code != kQueryProperty) return false;
  if (input == nullptr || input_length < 8) return answer(ERROR_INVALID_PARAMETER, 0);
  // Property 1 with query type 0 is the standard query for the adapter descriptor; other
  // properties and query types are reported as not supported.
  if (Get32(input) != 1 || Get32(input + 4) != 0) return answer(ERROR_NOT_SUPPORTED, 0);
  BYTE descriptor[32] = {};
  descriptor[0] = 32;
  descriptor[4] = 32;
  descriptor[8] = 0x00;
  descriptor[10] = 0x02;  // 128 KiB transfers
  descriptor[24] = it->second.bus_type;
  // Eight bytes hold the version and the size, enough for a caller that first asks how large the
  // descriptor is; larger buffers get up to 32 bytes.
  if (output == nullptr || capacity < 8) return answer(ERROR_INSUFFICIENT_BUFFER, 0);
  const DWORD n = std::min<DWORD>(capacity, sizeof descriptor);
  std::memcpy(output, descriptor, n);
  return answer(NO_ERROR, n);
}

bool KnownAtaDisk(const char* id) {
  // Looks at the description itself, without Parse or the host's changes, so a malformed "ata"
  // gives false here. The ids still agree with Current, since changes cannot add a disk.
  const json& section = MachineSection("storage");
  return section.is_object() && section.contains("ata") && section["ata"].is_object() &&
         section["ata"].contains("disks") && section["ata"]["disks"].is_object() &&
         section["ata"]["disks"].contains(id);
}

}  // namespace winhost::ata
