// A storelib library for tests: controllers, drives and logical drives described in memory, answered
// through the library's command packets, with every packet's type and command counted.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "tlr/storage/storelib.h"

namespace fake_storelib {

struct Drive {
  DWORD device = 0;
  DWORD enclosure = 0xFFFF;
  BYTE slot = 0;
  BYTE type = 0;  // 0 disk
  ULONGLONG sas_address = 0;
  std::string model, revision, serial, config_name;
  DWORD errors = 0, predictive = 0;
  BYTE failure = 0;
  BYTE media = 0;
  BYTE temperature = 255;
  DWORD block_size = 512;
  ULONGLONG blocks = 0;
  std::vector<BYTE> pages;  // the log pages LOG SENSE page 0 lists
  BYTE page_temperature = 0, page_reference = 0;
  DWORD hours = 0, wear = 0;
  bool running = false;
  DWORD progress = 0;
};

struct Logical {
  BYTE target = 0;
  std::string name;
  BYTE raid = 1, stripe = 8, state = 3;
  ULONGLONG blocks = 0;
  std::vector<DWORD> members;
};

struct Controller {
  DWORD id = 0;
  std::string serial, package, bios;
  BYTE bus = 0, device = 0, function = 0;
  DWORD temperature_word = 0;
  DWORD failed_count = 0;  // counts at 2 of the controller status
  std::vector<Drive> drives;
  std::vector<Logical> logical;
  std::vector<std::pair<DWORD, std::string>> enclosures;  // id, name
  DWORD drive_list_count = 0xFFFFFFFFu;                   // reported count override
};

struct Library {
  std::vector<Controller> controllers;
  std::vector<std::pair<BYTE, BYTE>> calls;
};

inline Library* g_library = nullptr;

inline DWORD Get32(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Put32(BYTE* p, DWORD v) {
  std::memcpy(p, &v, 4);
}
inline void Put16(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
inline void Put64(BYTE* p, ULONGLONG v) {
  std::memcpy(p, &v, 8);
}
inline void PutText(BYTE* p, const std::string& text, std::size_t size) {
  std::memcpy(p, text.data(), std::min(text.size(), size));
}
inline BYTE* Pointer(const BYTE* p) {
  std::uint64_t address;
  std::memcpy(&address, p, 8);
  return reinterpret_cast<BYTE*>(static_cast<std::uintptr_t>(address));
}

inline const Controller* FindController(DWORD id) {
  for (const Controller& c : g_library->controllers)
    if (c.id == id) return &c;
  return nullptr;
}
inline const Drive* FindDrive(const Controller& c, DWORD device) {
  for (const Drive& d : c.drives)
    if (d.device == device) return &d;
  return nullptr;
}

inline int Entry(void* raw) {
  const BYTE* packet = static_cast<const BYTE*>(raw);
  const BYTE type = packet[0];
  const BYTE command = packet[1];
  g_library->calls.emplace_back(type, command);
  BYTE* data = Pointer(packet + 32);
  const DWORD size = Get32(packet + 28);
  if (type != 6) std::memset(data, 0, size);  // a block command's input stays
  if (type == 0) {
    Put16(data, static_cast<DWORD>(g_library->controllers.size()));
    for (std::size_t i = 0; i < g_library->controllers.size(); ++i)
      Put32(data + 4 + 4 * i, g_library->controllers[i].id);
    return 0;
  }
  const Controller* c = FindController(Get32(packet + 4));
  if (c == nullptr) return 5;
  const DWORD device = packet[8] | (packet[9] << 8);
  if (type == 1 && command == 0) {
    Put32(data + 180, 2);
    PutText(data + 184, "FW", 8);
    PutText(data + 184 + 8, "9.9", 16);
    PutText(data + 184 + 72, "bios", 8);
    PutText(data + 184 + 72 + 8, c->bios, 16);
    PutText(data + 1600, c->package, 16);
    Put32(data + 1516, c->temperature_word);
  } else if (type == 1 && command == 11) {
    data[0] = c->bus;
    data[4] = c->device;
    data[5] = c->function;
  } else if (type == 1 && command == 20) {
    Put16(data + 2, c->failed_count);
  } else if (type == 1 && command == 5) {
    Put32(data, static_cast<DWORD>(c->enclosures.size()));
    for (std::size_t i = 0; i < c->enclosures.size(); ++i) {
      Put16(data + 8 + 144 * i, c->enclosures[i].first);
      data[8 + 144 * i + 13] = static_cast<BYTE>(i);
    }
  } else if (type == 1 && command == 4) {
    Put32(data + 4,
          c->drive_list_count != 0xFFFFFFFFu ? c->drive_list_count : static_cast<DWORD>(c->drives.size()));
    for (std::size_t i = 0; i < c->drives.size(); ++i) {
      BYTE* e = data + 8 + 24 * i;
      Put16(e, c->drives[i].device);
      Put16(e + 2, c->drives[i].enclosure);
      e[5] = c->drives[i].slot;
      e[6] = c->drives[i].type;
      Put64(e + 8, c->drives[i].sas_address);
    }
  } else if (type == 1 && command == 21) {
    DWORD n = 0;
    for (const Drive& d : c->drives) {
      if (d.config_name.empty()) continue;
      Put16(data + 4 + 36 * n, d.device);
      PutText(data + 4 + 36 * n + 16, d.config_name, 12);
      ++n;
    }
    Put32(data, n);
  } else if (type == 1 && command == 12) {
    Put32(data, static_cast<DWORD>(c->logical.size()));
    for (std::size_t i = 0; i < c->logical.size(); ++i) {
      Put32(data + 4 + 36 * i, c->logical[i].target);
      PutText(data + 4 + 36 * i + 16, c->logical[i].name, 12);
    }
  } else if (type == 2 && command == 0) {
    const Drive* d = FindDrive(*c, device);
    if (d == nullptr) return 6;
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
  } else if (type == 2 && command == 7) {
    const Drive* d = FindDrive(*c, device);
    if (d == nullptr) return 6;
    Put32(data, d->running ? 1 : 0);
    Put16(data + 4, d->progress);
  } else if (type == 3) {
    const Logical* l = nullptr;
    for (const Logical& each : c->logical)
      if (each.target == packet[10]) l = &each;
    if (l == nullptr) return 7;
    if (command == 0) {
      data[0] = l->target;
      data[32] = l->raid;
      data[35] = l->stripe;
      data[38] = l->state;
      Put64(data + 256, l->blocks);
    } else {
      Put32(data, static_cast<DWORD>(l->members.size()));
      for (std::size_t i = 0; i < l->members.size() && i < 256; ++i)
        Put16(data + 4 + 2 * i, l->members[i]);
    }
  } else if (type == 6 && command == 3) {
    BYTE* reply = Pointer(data + 28);
    const DWORD code = Get32(data + 4);
    std::memset(reply, 0, Get32(data));
    if (code == 0x010E0301u) {
      PutText(reply + 2, c->serial, 30);
    } else {
      Put32(reply, static_cast<DWORD>(c->enclosures.size()));
      for (std::size_t i = 0; i < c->enclosures.size(); ++i)
        PutText(reply + 8 + 20 * i + 4, c->enclosures[i].second, 16);
    }
  } else if (type == 6 && command == 0) {
    const Drive* d = FindDrive(*c, device);
    if (d == nullptr) return 6;
    BYTE* reply = data + 64;
    const BYTE page = static_cast<BYTE>(data[14] - 0x40);
    if (page == 0) {
      reply[3] = static_cast<BYTE>(d->pages.size());
      for (std::size_t i = 0; i < d->pages.size(); ++i)
        reply[4 + i] = d->pages[i];
    } else if (page == 0x0D) {
      reply[9] = d->page_temperature;
      reply[15] = d->page_reference;
    } else if (page == 0x36) {
      reply[18] = static_cast<BYTE>(d->hours >> 8);
      reply[19] = static_cast<BYTE>(d->hours);
      reply[26] = static_cast<BYTE>(d->wear >> 8);
      reply[27] = static_cast<BYTE>(d->wear);
    } else {
      return 8;
    }
  } else {
    return 9;
  }
  return 0;
}

// Installs `library` as storelib for the life of the object.
class Scope {
 public:
  explicit Scope(Library* library) {
    g_library = library;
    StorelibResetForTesting();
    StorelibSetEntryForTesting(&Entry);
  }
  ~Scope() {
    StorelibResetForTesting();
    StorelibSetEntryForTesting(nullptr);
    g_library = nullptr;
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace fake_storelib
