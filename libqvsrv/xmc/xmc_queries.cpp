/*
 * Asks the management processor for status, versions, inventory and device data and unpacks the
 * fixed-offset replies. Run executes a command and refuses a reply too short for the fields about
 * to be read; the public functions then fill their out-pointers, each of which may be null.
 * Overloads that return an FwVersion or text build on the ones that return plain numbers. The only
 * state kept between calls is the generation, stored by GetFirmwareVersion and read by
 * GetGeneration.
 */
#include "libqvsrv/xmc/xmc_queries.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "libqvsrv/console/debug_line.h"
#include "libqvsrv/util/text.h"
#include "libqvsrv/xmc/temporary_channel.h"
#include "platform/crt/crt.h"

namespace XMC {
namespace {

using qvsrv::DebugLine;
using qvsrv::kLogFailure;
using XMIF::LoadDword;
using XMIF::LoadWord;

// 0 means not known yet; QueryStatus never derives 0 as a generation. Relaxed ordering is enough
// because no other data depends on this number.
std::atomic<int> g_cached_generation{0};

// Runs the command and requires `needed` reply bytes: the fields a query reads must have arrived.
bool Run(MPC::Channel* channel, XMIF::COMMAND& command, int needed) {
  if (!command.Execute(channel)) return false;
  if (XMIF::ReplyLength(command) < needed) {
    // The exchange itself succeeded, so without this the command object would not show that the
    // query failed.
    command.commandError = XMIF::kStatusCommandFailed;
    return false;
  }
  return true;
}

// Overwrites a buffer that held a secret, in a way the compiler keeps.
void Wipe(void* buffer, std::size_t length) {
  volatile auto* p = static_cast<volatile unsigned char*>(buffer);
  for (std::size_t i = 0; i < length; ++i)
    p[i] = 0;
}

// Copies of reply bytes, except generation, which QueryStatus derives from hardware_code and
// generation_byte.
struct StatusFields {
  int major = 0, minor = 0, generation = 0;
  XMIF::DATE date = 0;
  int hardware_code = 0, generation_byte = 0, security = 0;
};

// The highest byte read is 72, the security field. Raise this when reading further into the reply.
constexpr int kStatusReplyNeeded = 73;

bool QueryStatus(MPC::Channel* channel, StatusFields* out) {
  XMIF::CMD::GetStatus command;
  if (!Run(channel, command, kStatusReplyNeeded)) return false;
  const BYTE* r = command.response;
  out->minor = r[16];
  out->major = r[17];
  out->date = LoadDword(r + 18);
  out->hardware_code = r[68];
  out->generation_byte = r[71];
  out->security = r[72];
  // Hardware codes up to 5 fix the generation; above that the reply's own byte decides, with 3 in
  // place of a zero. Code 7 with byte 5 gives 5, code 7 with byte 0 gives 3.
  if (out->hardware_code <= 3)
    out->generation = 1;
  else if (out->hardware_code == 4)
    out->generation = 2;
  else if (out->hardware_code == 5)
    out->generation = 3;
  else
    out->generation = out->generation_byte == 0 ? 3 : out->generation_byte;
  return true;
}

// `version` (when given) := major.minor.build in the three-part format.
void SetThreeParts(qvsrv::FwVersion* version, int major, int minor, int build) {
  if (version == nullptr) return;
  // Must come first: it drops a revision or date left from earlier use, and the assignments below
  // build on the cleared object.
  version->Clear();
  version->format = qvsrv::FwVersion::kFormatThreeParts;
  version->hasBuild = true;
  version->major = static_cast<std::uint32_t>(major);
  version->minor = static_cast<std::uint32_t>(minor);
  version->build = static_cast<std::uint32_t>(build);
}

}  // namespace

// The next GetGeneration then asks the processor again, and the next successful GetFirmwareVersion
// refills the cache.
void ForgetGenerationForTesting() {
  g_cached_generation.store(0, std::memory_order_relaxed);
}

// The outputs are written only after a complete reply, so a failed call leaves them as they were.
bool GetFirmwareVersion(MPC::Channel* channel, int* major, int* minor, int* generation, XMIF::DATE* date) {
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    StatusFields fields;
    if (!QueryStatus(c, &fields)) {
      DebugLine(kLogFailure, u"XMC::GetFirmwareVersion: Command failed\n");
      return false;
    }
    if (major != nullptr) *major = fields.major;
    if (minor != nullptr) *minor = fields.minor;
    if (generation != nullptr) *generation = fields.generation;
    if (date != nullptr) *date = fields.date;
    int expected = 0;
    // Stores only over 0: the first generation obtained stays for the life of the process, and
    // threads arriving together can't replace one another's value.
    g_cached_generation.compare_exchange_strong(expected, fields.generation, std::memory_order_relaxed);
    return true;
  });
}

// The date packs the year since 1990 from bit 26 up, the month in bits 22 to 25 and the day in
// bits 17 to 21. 0x799E0000 holds 30, 6 and 15, which is 15 June 2020. A null version still runs
// the query and so fills the generation cache.
bool GetFirmwareVersion(MPC::Channel* channel, qvsrv::FwVersion* version) {
  int major = 0, minor = 0, generation = 0;
  XMIF::DATE date = 0;
  if (!GetFirmwareVersion(channel, &major, &minor, &generation, &date)) return false;
  if (version != nullptr) {
    version->generation = static_cast<std::uint32_t>(generation);
    version->major = static_cast<std::uint32_t>(major);
    version->minor = static_cast<std::uint32_t>(minor);
    version->year = (date >> 26) + 1990;
    version->month = (date >> 22) & 0xF;
    version->day = (date >> 17) & 0x1F;
  }
  return true;
}

// One byte each for generation, major and minor, with the lowest byte left 0: generation 4,
// version 1.23 gives 0x04011700. 0 always means failure, because a successful query yields a
// generation from 1 to 255. The packed values compare in version order.
DWORD GetPackedFirmwareVersion(MPC::Channel* channel) {
  int major = 0, minor = 0, generation = 0;
  if (!GetFirmwareVersion(channel, &major, &minor, &generation, nullptr)) return 0;
  return static_cast<DWORD>(generation & 0xFF) << 24 | static_cast<DWORD>(major & 0xFF) << 16 |
         static_cast<DWORD>(minor & 0xFF) << 8;
}

// Once the generation is known the channel isn't touched, so a valid answer doesn't show that the
// processor is reachable. A failure returns 0 and isn't remembered; the next call tries again.
int GetGeneration(MPC::Channel* channel) {
  const int cached = g_cached_generation.load(std::memory_order_relaxed);
  if (cached != 0) return cached;
  int generation = 0;
  if (!GetFirmwareVersion(channel, nullptr, nullptr, &generation, nullptr)) return 0;
  return generation;
}

// Gives text such as "XMC 4 version 1.05 (06/15/2020)", with month before day and the minor
// version padded to two digits. A failed query gives an empty string.
std::u16string GetFirmwareVersionString(MPC::Channel* channel) {
  int major = 0, minor = 0, generation = 0;
  XMIF::DATE date = 0;
  if (!GetFirmwareVersion(channel, &major, &minor, &generation, &date)) {
    DebugLine(kLogFailure, u"XMC::GetFirmwareVersionString: Command failed\n");
    return {};
  }
  std::u16string date_part;
  // A zero date would print as 00/00/1990, so the parenthesis is dropped altogether.
  if (date != 0)
    date_part =
        u" (" +
        qvsrv::FormatText(u"%02d/%02d/%04d", static_cast<int>((date >> 22) & 0xF),
                          static_cast<int>((date >> 17) & 0x1F), static_cast<int>((date >> 26) + 1990)) +
        u")";
  return qvsrv::FormatText(u"XMC %d version %d.%02d%s", generation, major, minor, date_part.c_str());
}

// The processor's own value is used only for hardware code 6 or higher with a generation byte of
// at least 5; other hardware reports the fixed 3. The test takes the raw byte, not the derived
// generation. 0 is returned when the query fails.
XMIF::CMD::GetStatus::SecurityState GetSecurityState(MPC::Channel* channel) {
  return detail::WithChannel(channel, [&](MPC::Channel* c) -> DWORD {
    StatusFields fields;
    if (!QueryStatus(c, &fields)) {
      DebugLine(kLogFailure, u"XMC::GetSecurityState: Command failed\n");
      return 0;
    }
    if (fields.hardware_code >= 6 && fields.generation_byte >= 5) return static_cast<DWORD>(fields.security);
    return 3;
  });
}

bool GetPlatDefVersion(MPC::Channel* channel, int* major, int* minor, int* build, int* revision) {
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    XMIF::CMD::APML command;
    XMIF::StoreWord(command.request + 12, 6);
    XMIF::StoreWord(command.request + 28, 1);
    // The revision at byte 133 is the last field read, hence 134.
    if (!Run(c, command, 134)) {
      DebugLine(kLogFailure, u"XMC::GetPlatDefVersion: Command failed\n");
      return false;
    }
    const BYTE* r = command.response;
    // Both checks come before any output is written, so a table in another form leaves the
    // caller's numbers alone. Only the low four bits of byte 36 count: 0x21 passes, 0x02 doesn't.
    if (r[32] != 1) {
      DebugLine(kLogFailure, u"XMC::GetPlatDefVersion: Invalid response\n");
      return false;
    }
    if ((r[36] & 0x0F) > 1) {
      DebugLine(kLogFailure, u"XMC::GetPlatDefVersion: Invalid TableData version\n");
      return false;
    }
    if (major != nullptr) *major = r[98];
    if (minor != nullptr) *minor = r[99];
    if (build != nullptr) *build = r[132];
    if (revision != nullptr) *revision = r[133];
    return true;
  });
}

// Unlike the overload above, this one changes its output on failure too: *version is cleared and
// marked as three-part before the query runs. A null version is replaced by a local one, so the
// result still tells whether the query worked.
bool GetPlatDefVersion(MPC::Channel* channel, qvsrv::FwVersion* version) {
  qvsrv::FwVersion local;
  qvsrv::FwVersion& v = version != nullptr ? *version : local;
  v.Clear();
  v.format = qvsrv::FwVersion::kFormatThreeParts;
  v.hasBuild = true;
  int major = 0, minor = 0, build = 0, revision = 0;
  if (!GetPlatDefVersion(channel, &major, &minor, &build, &revision)) return false;
  v.major = static_cast<std::uint32_t>(major);
  v.minor = static_cast<std::uint32_t>(minor);
  v.build = static_cast<std::uint32_t>(build);
  v.revision = static_cast<std::uint32_t>(revision);
  // A zero revision is treated as none and the version keeps three parts; any other value selects
  // the format with a fourth part.
  if (revision != 0) {
    v.hasRevision = true;
    v.format = qvsrv::FwVersion::kFormatThreePartsBuild;
  }
  return true;
}

namespace DeviceInfo::PowerPIC {

// The version is packed into one word: four bits major, four bits minor, eight bits build. 0x2315
// reads as major 2, minor 3, build 21. The flag is bit 3 of byte 16, the last byte needed.
bool GetInformation(MPC::Channel* channel, unsigned char* info, int* major, int* minor, int* build,
                    bool* flag) {
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    XMIF::CMD::DeviceInfo::PowerPIC command;
    if (!Run(c, command, 17)) {
      DebugLine(kLogFailure, u"XMC::DeviceInfo::PowerPIC::GetInformation: Command failed\n");
      return false;
    }
    const BYTE* r = command.response;
    const WORD packed = LoadWord(r + 12);
    if (major != nullptr) *major = packed >> 12;
    if (minor != nullptr) *minor = (packed >> 8) & 0xF;
    if (build != nullptr) *build = packed & 0xFF;
    if (info != nullptr) *info = r[14];
    if (flag != nullptr) *flag = (r[16] & 0x08) != 0;
    return true;
  });
}

// On failure *version and *flag are left untouched, and the log gets a line from GetInformation as
// well as the one here.
bool GetVersion(MPC::Channel* channel, qvsrv::FwVersion* version, bool* flag) {
  int major = 0, minor = 0, build = 0;
  if (!GetInformation(channel, nullptr, &major, &minor, &build, flag)) {
    DebugLine(kLogFailure, u"XMC::DeviceInfo::PowerPIC::GetVersion: Command failed\n");
    return false;
  }
  SetThreeParts(version, major, minor, build);
  return true;
}

}  // namespace DeviceInfo::PowerPIC

namespace DeviceInfo::Millhaven {
namespace {

// Major and minor are packed as for PowerPIC, but the build is the low seven bits of byte 16, not
// part of the word: 0x2315 with 0x8A in byte 16 gives 2.3 build 10. The boot loader word ends at
// byte 21, so all 22 bytes are required even from callers that don't ask for it.
bool Query(MPC::Channel* channel, unsigned char* info, int* major, int* minor, int* build, int* boot_major,
           int* boot_minor) {
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    XMIF::CMD::DeviceInfo::Millhaven command;
    if (!Run(c, command, 22)) {
      DebugLine(kLogFailure, u"XMC::DeviceInfo::Millhaven::GetInformation: Command failed\n");
      return false;
    }
    const BYTE* r = command.response;
    const WORD packed = LoadWord(r + 12);
    const WORD boot = LoadWord(r + 20);
    if (major != nullptr) *major = packed >> 12;
    if (minor != nullptr) *minor = (packed >> 8) & 0xF;
    if (build != nullptr) *build = r[16] & 0x7F;
    if (info != nullptr) *info = r[17];
    if (boot_major != nullptr) *boot_major = boot >> 12;
    if (boot_minor != nullptr) *boot_minor = (boot >> 8) & 0xF;
    return true;
  });
}

}  // namespace

bool GetInformation(MPC::Channel* channel, unsigned char* info, int* major, int* minor, int* build) {
  return Query(channel, info, major, minor, build, nullptr, nullptr);
}

bool GetVersion(MPC::Channel* channel, qvsrv::FwVersion* version) {
  int major = 0, minor = 0, build = 0;
  if (!Query(channel, nullptr, &major, &minor, &build, nullptr, nullptr)) {
    DebugLine(kLogFailure, u"XMC::DeviceInfo::Millhaven::GetVersion: Command failed\n");
    return false;
  }
  SetThreeParts(version, major, minor, build);
  return true;
}

// Takes both numbers from the same reply as GetVersion; Query does the logging under
// GetInformation's name.
bool GetBootLoaderVersion(MPC::Channel* channel, int* major, int* minor) {
  return Query(channel, nullptr, nullptr, nullptr, nullptr, major, minor);
}

}  // namespace DeviceInfo::Millhaven

namespace DeviceInfo::NVMeBackplane {
namespace {

using Command = XMIF::CMD::DeviceInfo::NVMeBackplane;

// The count, bounded by the entries the reply really holds.
int EntriesHeld(const Command& command) {
  const DWORD count = LoadDword(command.response + 12);
  // Callers have already required 16 bytes through Run, so this can't go negative. The division
  // drops an entry that arrived only in part.
  const int held = (XMIF::ReplyLength(command) - 16) / Command::kEntrySize;
  // Compared as unsigned, so a reported count of 0xFFFFFFFF is cut to the entries held instead of
  // turning into -1.
  return static_cast<int>(std::min<DWORD>(count, static_cast<DWORD>(std::min(held, Command::kMaxEntries))));
}

}  // namespace

// 0 stands for a failed query as well as for no entries; only the log tells them apart.
int GetCount(MPC::Channel* channel) {
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    Command command;
    if (!Run(c, command, 16)) {
      DebugLine(kLogFailure, u"XMC::DeviceInfo::NVMeBackplane::GetCount: Command failed\n");
      return 0;
    }
    return EntriesHeld(command);
  });
}

// Each call fetches the whole table anew, so an index from an earlier GetCount is checked again
// against the present reply. An absent entry is still a success: its positions are reported as 0,
// while type and identifier are copied as they stand.
bool GetInformation(MPC::Channel* channel, int index, unsigned char* type, unsigned char* identifier16,
                    int* position1, int* position2, bool* absent) {
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    Command command;
    if (!Run(c, command, 16)) {
      DebugLine(kLogFailure, u"XMC::DeviceInfo::NVMeBackplane::GetInformation: Command failed\n");
      return false;
    }
    if (index < 0 || index >= EntriesHeld(command)) {
      DebugLine(kLogFailure, u"XMC::DeviceInfo::NVMeBackplane::GetInformation: Invalid backplane index\n");
      return false;
    }
    const BYTE* e = command.response + 16 + index * Command::kEntrySize;
    // Either mark is enough: bit 0 of byte 3, or both position bytes 0xFF. A single 0xFF is taken
    // as a position.
    const bool is_absent = (e[3] & 1) != 0 || (e[0] == 0xFF && e[1] == 0xFF);
    if (type != nullptr) *type = e[6];
    if (identifier16 != nullptr) std::memcpy(identifier16, e + 8, 16);
    if (position1 != nullptr) *position1 = is_absent ? 0 : e[0];
    if (position2 != nullptr) *position2 = is_absent ? 0 : e[1];
    if (absent != nullptr) *absent = is_absent;
    return true;
  });
}

}  // namespace DeviceInfo::NVMeBackplane

// The reply carries two counts and then one run of 48-byte entries, those of the first list before
// those of the second. With counts 2 and 3 and a reply of 164 bytes only (164 - 20) / 48 = 3
// entries are held, so the result has two with listFlag 0 and one with listFlag 1. A failed
// command returns an empty list.
std::vector<SecureFlashFwInfo> GetSecureFlashInventory(MPC::Channel* channel) {
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    std::vector<SecureFlashFwInfo> list;
    XMIF::CMD::SecureFlashInventory command;
    if (!Run(c, command, 20)) {
      DebugLine(kLogFailure, u"XMC::GetSecureFlashInventory: Command failed\n");
      return list;
    }
    constexpr int kEntry = 48;
    // Widened to 64 bits so that the sum of two large counts can't wrap to a small number.
    const std::uint64_t first = LoadDword(command.response + 12);
    const std::uint64_t second = LoadDword(command.response + 16);
    const std::uint64_t held = static_cast<std::uint64_t>(XMIF::ReplyLength(command) - 20) / kEntry;
    const std::uint64_t count = std::min(first + second, held);
    for (std::uint64_t i = 0; i < count; ++i) {
      const BYTE* e = command.response + 20 + i * kEntry;
      SecureFlashFwInfo info;
      std::memcpy(&info.guid, e, 16);
      std::memcpy(info.name, e + 16, 32);
      // Ends the name even if the processor filled all 32 bytes; its last character is then lost.
      info.name[31] = 0;
      info.listFlag = i < first ? 0 : 1;
      list.push_back(info);
    }
    return list;
  });
}

namespace {

// Expects an open channel, because the public callers have already gone through WithChannel. The
// 48 data bytes start at 16, which makes 64 in all; data48 must have room for them.
bool DeviceControl(MPC::Channel* c, int device, WORD operation, unsigned* status, unsigned char* data48) {
  XMIF::CMD::DeviceControl command;
  XMIF::StoreWord(command.request + 8, static_cast<WORD>(device));
  XMIF::StoreWord(command.request + 10, operation);
  if (!Run(c, command, 64)) return false;
  if (status != nullptr) *status = LoadDword(command.response + 12);
  if (data48 != nullptr) std::memcpy(data48, command.response + 16, 48);
  return true;
}

// Sends one more DWORD than DeviceControl and gets one more back: the value at byte 16 moves the
// data to 20 and raises the minimum reply to 68.
bool DeviceControlEx(MPC::Channel* c, int device, WORD operation, DWORD parameter, unsigned* status,
                     int* value, unsigned char* data48) {
  XMIF::CMD::DeviceControlEx command;
  XMIF::StoreWord(command.request + 8, static_cast<WORD>(device));
  XMIF::StoreWord(command.request + 10, operation);
  XMIF::StoreDword(command.request + 12, parameter);
  if (!Run(c, command, 68)) return false;
  if (status != nullptr) *status = LoadDword(command.response + 12);
  if (value != nullptr) *value = static_cast<int>(LoadDword(command.response + 16));
  if (data48 != nullptr) std::memcpy(data48, command.response + 20, 48);
  return true;
}

}  // namespace

// Sends operation 0; SuspendDevicePolling sends 1 through the same helpers.
bool GetDeviceStatus(MPC::Channel* channel, int device, unsigned* status, unsigned char* data48) {
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    if (DeviceControl(c, device, 0, status, data48)) return true;
    DebugLine(kLogFailure, u"XMC::GetDeviceStatus: Command failed\n");
    return false;
  });
}

bool GetDeviceStatusEx(MPC::Channel* channel, int device, unsigned* status, int* value,
                       unsigned char* data48) {
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    if (DeviceControlEx(c, device, 0, 0, status, value, data48)) return true;
    DebugLine(kLogFailure, u"XMC::GetDeviceStatusEx: Command failed\n");
    return false;
  });
}

bool SuspendDevicePolling(MPC::Channel* channel, int device, int parameter) {
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    // Tries the extended command first and falls back to the plain one, which has no field for the
    // parameter. True therefore means that one of the two was accepted, not that the parameter was
    // used.
    if (DeviceControlEx(c, device, 1, static_cast<DWORD>(parameter), nullptr, nullptr, nullptr)) return true;
    if (DeviceControl(c, device, 1, nullptr, nullptr)) return true;
    DebugLine(kLogFailure, u"XMC::SuspendDevicePolling: Command failed\n");
    return false;
  });
}

// Returns the text at reply byte 66, widened with the C runtime's conversion. It comes back empty
// on failure and when the processor holds an empty string; only a failure is logged.
std::u16string GetPassString(MPC::Channel* channel) {
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    constexpr int kText = 66;
    XMIF::CMD::LegacyFlash command;
    XMIF::StoreDword(command.request + 8, 4);
    std::u16string text;
    // Asks for at least one text byte, so the length passed to memchr below is never 0 or
    // negative.
    bool ok = Run(c, command, kText + 1);
    const int length = ok ? XMIF::ReplyLength(command) : 0;
    // The terminator must lie within the bytes received, since mbstowcs reads up to it and would
    // otherwise run beyond the reply.
    const void* end =
        ok ? std::memchr(command.response + kText, 0, static_cast<std::size_t>(length - kText)) : nullptr;
    if (end == nullptr) {
      ok = false;
    } else {
      const char* narrow = reinterpret_cast<const char*>(command.response + kText);
      // The first pass only counts the wide characters and returns -1 for bytes it can't convert.
      const std::size_t wide_length = crt::mbstowcs(nullptr, narrow, 0);
      if (wide_length == static_cast<std::size_t>(-1)) {
        ok = false;
      } else {
        // Makes room for the terminator the second pass writes; the resize after it takes that
        // character off again.
        text.resize(wide_length + 1);
        crt::mbstowcs(text.data(), narrow, text.size());
        text.resize(wide_length);
      }
    }
    // Stands after the branches so that failed conversions pass through it too, and covers the
    // whole response buffer, not just the text.
    Wipe(command.response, static_cast<std::size_t>(command.responseSize));
    if (!ok) DebugLine(kLogFailure, u"XMC::GetPassString: Command failed\n");
    return text;
  });
}

// The length is clamped, not refused: -5 sends an empty payload, and anything too long is cut to
// kMaxPayload. No reply field is read here, so the result rests on Execute alone.
bool Ping(MPC::Channel* channel, int length, bool random) {
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    const int payload = std::clamp(length, 0, XMIF::CMD::Echo::kMaxPayload);
    XMIF::CMD::Echo command(payload);
    for (int i = 0; i < payload; ++i)
      command.request[8 + i] = random ? static_cast<BYTE>(std::rand()) : 0x55;
    if (command.Execute(c)) return true;
    DebugLine(kLogFailure, u"XMC::Ping: Command failed\n");
    return false;
  });
}

}  // namespace XMC
