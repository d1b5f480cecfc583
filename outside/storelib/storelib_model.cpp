/*
 * Answers one command packet from a model by writing the reply into the buffer whose address the
 * packet carries. Answer reads the fields, tries the requested failures, checks the command and
 * buffer size, clears the buffer and then finds the controller. AnswerController fills in the
 * values for that command at fixed byte offsets. It relies on those earlier checks, so a new
 * command needs both an entry in the size table and a branch there. Nothing is kept between calls.
 */
#include "outside/storelib/storelib_model.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace storelib_model {
namespace {

// Reads a little-endian value byte by byte, so the address needs no alignment: 10 00 00 00 gives
// 16.
DWORD Get32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
         (static_cast<DWORD>(p[3]) << 24);
}
// Keeps only the low 16 bits of `v`, low byte first. Put32 and Put64 are built on it and so have
// the same byte order.
void Put16(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void Put32(BYTE* p, DWORD v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}
void Put64(BYTE* p, ULONGLONG v) {
  Put32(p, static_cast<DWORD>(v));
  Put32(p + 4, static_cast<DWORD>(v >> 32));
}
// The library's fixed text fields: the characters that fit, not terminated when they fill the field.
void PutText(BYTE* p, const std::string& text, std::size_t size) {
  std::memcpy(p, text.data(), std::min(text.size(), size));
}
// Copies the address out with memcpy because it can lie at an unaligned offset, such as byte 28 of
// a block.
BYTE* Pointer(const BYTE* p) {
  std::uint64_t address;
  std::memcpy(&address, p, 8);
  return reinterpret_cast<BYTE*>(static_cast<std::uintptr_t>(address));
}

// The data size each command needs (0: a command the library does not have).
DWORD RequiredSize(BYTE type, BYTE command) {
  struct Size {
    BYTE type, command;
    DWORD size;
  };
  // Each size covers the fixed offsets its branch writes. Several equal a full list: 260 is 4 + 64
  // * 4 controller ids, 6152 is 8 + 256 * 24 for drives, 516 is 4 + 256 * 2 for members. For type
  // 6, 36 ends just after the reply's address at 28, and 96 is 64 + 32 reply bytes.
  static constexpr Size kSizes[] = {
      {0, 0, 260},    {1, 0, 2376}, {1, 11, 112}, {1, 20, 2070}, {1, 5, 4616}, {1, 4, 6152}, {1, 21, 10804},
      {1, 12, 10804}, {2, 0, 512},  {2, 7, 32},   {3, 0, 384},   {3, 11, 516}, {6, 3, 36},   {6, 0, 96},
  };
  for (const Size& s : kSizes)
    if (s.type == type && s.command == command) return s.size;
  return 0;
}

const Controller* FindController(const Model& model, DWORD id) {
  for (const Controller& c : model.controllers)
    if (c.id == id) return &c;
  return nullptr;
}
const Drive* FindDrive(const Controller& c, DWORD device) {
  for (const Drive& d : c.drives)
    if (d.device == device) return &d;
  return nullptr;
}

// How many entries of `entry` bytes from `first` fit in `size`.
std::size_t Fitting(DWORD size, std::size_t first, std::size_t entry) {
  // The comparison comes first because the subtraction is unsigned and would wrap to a huge count.
  // For 6152 bytes, a start of 8 and entries of 24, the result is 256.
  return size < first ? 0 : (size - first) / entry;
}

// Fills the reply of one command for a controller already found. The caller has made sure that
// `data` holds the command's required size and, except for type 6, has zeroed it, so unwritten
// fields and the ends of short texts read as zero.
int AnswerController(const Controller& c, const PacketFields& p, BYTE* data) {
  if (p.type == 1 && p.command == 0) {
    // Two entries follow the count, 72 bytes apart, each with a name of 8 bytes and then a text of
    // up to 16.
    Put32(data + 180, 2);
    PutText(data + 184, "FW", 8);
    PutText(data + 184 + 8, "9.9", 16);
    PutText(data + 184 + 72, "bios", 8);
    PutText(data + 184 + 72 + 8, c.bios, 16);
    PutText(data + 1600, c.package, 16);
    Put32(data + 1516, c.temperature_word);
  } else if (p.type == 1 && p.command == 11) {
    data[0] = c.bus;
    data[4] = c.device;
    data[5] = c.function;
  } else if (p.type == 1 && p.command == 20) {
    Put16(data + 2, c.failed_count);
  } else if (p.type == 1 && p.command == 5) {
    // The count is the full number even when the buffer cuts the entries, so the two can differ.
    Put32(data, static_cast<DWORD>(c.enclosures.size()));
    const std::size_t n = std::min(c.enclosures.size(), Fitting(p.size, 8, 144));
    for (std::size_t i = 0; i < n; ++i) {
      Put16(data + 8 + 144 * i, c.enclosures[i].first);
      data[8 + 144 * i + 13] = static_cast<BYTE>(i);
    }
  } else if (p.type == 1 && p.command == 4) {
    // The all-ones value means no override. An override changes only the reported count; the
    // entries below still come from the real drives.
    Put32(data + 4,
          c.drive_list_count != 0xFFFFFFFFu ? c.drive_list_count : static_cast<DWORD>(c.drives.size()));
    const std::size_t n = std::min(c.drives.size(), Fitting(p.size, 8, 24));
    for (std::size_t i = 0; i < n; ++i) {
      BYTE* e = data + 8 + 24 * i;
      Put16(e, c.drives[i].device);
      Put16(e + 2, c.drives[i].enclosure);
      e[5] = c.drives[i].slot;
      e[6] = c.drives[i].type;
      Put64(e + 8, c.drives[i].sas_address);
    }
  } else if (p.type == 1 && p.command == 21) {
    // `n` counts the entries written, not the drives: those without a config name are skipped
    // without leaving a gap. The count is therefore stored after the loop.
    DWORD n = 0;
    const std::size_t room = Fitting(p.size, 4, 36);
    for (const Drive& d : c.drives) {
      if (d.config_name.empty() || n >= room) continue;
      Put16(data + 4 + 36 * n, d.device);
      PutText(data + 4 + 36 * n + 16, d.config_name, 12);
      ++n;
    }
    Put32(data, n);
  } else if (p.type == 1 && p.command == 12) {
    Put32(data, static_cast<DWORD>(c.logical.size()));
    const std::size_t n = std::min(c.logical.size(), Fitting(p.size, 4, 36));
    for (std::size_t i = 0; i < n; ++i) {
      Put32(data + 4 + 36 * i, c.logical[i].target);
      PutText(data + 4 + 36 * i + 16, c.logical[i].name, 12);
    }
  } else if (p.type == 2 && p.command == 0) {
    const Drive* d = FindDrive(c, p.device);
    if (d == nullptr) return kUnknownDevice;
    PutText(data + 20, d->model, 16);
    PutText(data + 36, d->revision, 4);
    PutText(data + 40, d->serial, 32);
    Put32(data + 168, d->errors);
    Put32(data + 176, d->predictive);
    Put16(data + 188, 2u << 12);
    Put64(data + 232, d->blocks);
    data[358] = d->failure;
    data[370] = d->media;
    data[402] = d->temperature;
    Put16(data + 404, d->block_size);
  } else if (p.type == 2 && p.command == 7) {
    const Drive* d = FindDrive(c, p.device);
    if (d == nullptr) return kUnknownDevice;
    Put32(data, d->running ? 1 : 0);
    Put16(data + 4, d->progress);
  } else if (p.type == 3) {
    // The loop doesn't stop at a match, so if several logical drives share a target the last one
    // answers.
    const Logical* l = nullptr;
    for (const Logical& each : c.logical)
      if (each.target == p.target) l = &each;
    if (l == nullptr) return kUnknownTarget;
    if (p.command == 0) {
      data[0] = l->target;
      data[32] = l->raid;
      data[35] = l->stripe;
      data[38] = l->state;
      Put64(data + 256, l->blocks);
    } else {
      Put32(data, static_cast<DWORD>(l->members.size()));
      const std::size_t n = std::min(l->members.size(), Fitting(p.size, 4, 2));
      for (std::size_t i = 0; i < n; ++i)
        Put16(data + 4 + 2 * i, l->members[i]);
    }
  } else if (p.type == 6 && p.command == 3) {
    // A block naming the reply: its size at 0, the code at 4, the reply's address at 28.
    BYTE* reply = Pointer(data + 28);
    const DWORD reply_size = Get32(data);
    const DWORD code = Get32(data + 4);
    // The first code needs 2 + 30 bytes for the serial; any other code gets the enclosure names,
    // with 8 + 8 * 20 bytes as the least.
    const DWORD needed = code == 0x010E0301u ? 32 : 168;
    if (reply == nullptr || reply_size < needed) return kBadPacket;
    std::memset(reply, 0, reply_size);
    if (code == 0x010E0301u) {
      PutText(reply + 2, c.serial, 30);
    } else {
      Put32(reply, static_cast<DWORD>(c.enclosures.size()));
      const std::size_t n = std::min(c.enclosures.size(), Fitting(reply_size, 8, 20));
      for (std::size_t i = 0; i < n; ++i)
        PutText(reply + 8 + 20 * i + 4, c.enclosures[i].second, 16);
    }
  } else if (p.type == 6 && p.command == 0) {
    // LOG SENSE: the page code in the CDB's byte 2 (block byte 14), 32 data bytes from block byte 64.
    const Drive* d = FindDrive(c, p.device);
    if (d == nullptr) return kUnknownDevice;
    BYTE* reply = data + 64;
    // The subtraction removes the 0x40 that the request carries above the page code: 0x4D becomes
    // 0x0D and 0x76 becomes 0x36. A byte below 0x40 wraps to 0xC0 or more and ends as an unknown
    // page.
    const BYTE page = static_cast<BYTE>(data[14] - 0x40);
    if (page == 0) {
      const std::size_t n = std::min<std::size_t>(d->pages.size(), 28);
      reply[3] = static_cast<BYTE>(n);
      for (std::size_t i = 0; i < n; ++i)
        reply[4 + i] = d->pages[i];
    } else if (page == 0x0D) {
      reply[9] = d->page_temperature;
      reply[15] = d->page_reference;
    } else if (page == 0x36) {
      // Log page values are big-endian, unlike the other replies: 1000 hours is 0x03E8, stored as
      // 03 E8.
      reply[18] = static_cast<BYTE>(d->hours >> 8);
      reply[19] = static_cast<BYTE>(d->hours);
      reply[26] = static_cast<BYTE>(d->wear >> 8);
      reply[27] = static_cast<BYTE>(d->wear);
    } else {
      return kUnknownPage;
    }
  } else {
    // Answer refuses pairs missing from the size table, so this is reached only by a pair listed
    // there without a branch here.
    return kUnknownCommand;
  }
  return 0;
}

}  // namespace

// Expects a packet that is not null; both callers check that first. It reads bytes 0 to 31 and
// leaves the buffer address to Answer.
PacketFields ReadPacket(const void* packet) {
  const BYTE* b = static_cast<const BYTE*>(packet);
  PacketFields p;
  p.type = b[0];
  p.command = b[1];
  p.flag = b[2];
  p.controller = Get32(b + 4);
  p.device = static_cast<DWORD>(b[8] | (b[9] << 8));
  p.target = b[10];
  p.size = Get32(b + 28);
  return p;
}

int Answer(const Model& model, void* raw) {
  if (raw == nullptr) return kBadPacket;
  const BYTE* packet = static_cast<const BYTE*>(raw);
  const PacketFields p = ReadPacket(packet);
  // Failures come before the other checks, so a listed command returns its status even with a bad
  // buffer or an unknown controller, and the buffer stays untouched. The first match wins.
  for (const Failure& f : model.failures)
    if (f.type == p.type && f.command == p.command && (f.any_controller || f.controller == p.controller))
      return f.status;
  const DWORD required = RequiredSize(p.type, p.command);
  if (required == 0) return kUnknownCommand;
  BYTE* data = Pointer(packet + 32);
  if (data == nullptr || p.size < required) return kBadPacket;
  // The whole stated size is cleared, not just the required part, and before the controller
  // lookup, so an unknown controller or device still leaves a zeroed buffer.
  if (p.type != 6) std::memset(data, 0, p.size);  // a block command's input stays
  // Type 0 lists the controllers and so ignores the packet's controller id. Ids start at byte 4,
  // four bytes each.
  if (p.type == 0) {
    Put16(data, static_cast<DWORD>(model.controllers.size()));
    const std::size_t n = std::min(model.controllers.size(), Fitting(p.size, 4, 4));
    for (std::size_t i = 0; i < n; ++i)
      Put32(data + 4 + 4 * i, model.controllers[i].id);
    return 0;
  }
  const Controller* c = FindController(model, p.controller);
  if (c == nullptr) return kUnknownController;
  return AnswerController(*c, p, data);
}

}  // namespace storelib_model
