// The boot-media kit: a USB module that keeps two SD cards redundant, seen by Windows as a disk whose
// model contains "usb raid lun" and, beside it, a "log file lun" disk whose first 64 KB hold the kit's
// event log as text lines. Each pass publishes the kit's row (tornel.1.2.15.1.1) and raises traps 1010
// to 1014 for log events newer than the time stamp kept in a file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/types.h"
#include "tlr/trap/trap.h"

class MIBTREE;

constexpr std::size_t kBootKitLogSize = 65536;
constexpr std::size_t kBootKitMaxLines = 512;
constexpr std::size_t kBootKitLineLength = 127;
constexpr std::size_t kBootKitStampLength = 20;
constexpr std::size_t kBootKitStampCompared = 19;
constexpr char kBootKitStampFile[] = "%SystemRoot%\\System32\\tlrusb-tstamp.txt";

constexpr DWORD kBootKitTransferErrorTrap = 1010;  // second count rose
constexpr DWORD kBootKitTransferRetryTrap = 1011;  // first count rose
constexpr DWORD kBootKitRedundancyLostTrap = 1012;
constexpr DWORD kBootKitRedundancyRegainedTrap = 1013;
constexpr DWORD kBootKitCardSyncFailedTrap = 1014;

// The row of the pass. The per-card counters keep their full counts; the columns publish at most 255.
struct BootKitStatus {
  DWORD index = 0;
  INT column1 = 0, column2 = 0, column4 = 0, column6 = 0;
  std::string column3, column5, column7, column8, column9, column10, column11;
  INT column12 = 0;
  std::array<std::array<std::int64_t, 2>, 4> counters{};  // columns 13, 14, 15, 16; per card
  INT column17 = 0, column18 = 0, column19 = 0, column20 = 0, column21 = 0;
  std::array<BYTE, 2> column22{};

  std::int64_t& Counter(int column, int card) {
    return counters[static_cast<std::size_t>(column - 13)][card];
  }
  std::int64_t Counter(int column, int card) const {
    return counters[static_cast<std::size_t>(column - 13)][card];
  }
  // Columns 13 to 16 as published: one byte per card, at most 255.
  std::array<BYTE, 2> CounterBytes(int column) const;
};

// The values a found kit sets before its log is read.
void SetBootKitFound(BootKitStatus* status, std::string_view model, std::string_view serial,
                     std::uint64_t size);

// The log's lines, newest first, as the split from the end finds them: at most 512, each at most 127
// characters, all of the newest line's run. `newest_stamp` gets that line's first 20 characters.
std::vector<std::string> SplitBootKitLog(const BYTE* area, std::size_t size, std::string* newest_stamp);

// The card columns from the lines (newest first, read oldest to newest).
void ParseBootKitState(const std::vector<std::string>& lines, BootKitStatus* status);

// -1, 0 or 1: two stamps over their first 19 characters, the leading "N:" numbers compared as numbers
// field by field, byte-wise where either lacks them.
int CompareBootKitStamps(std::string_view a, std::string_view b);

// Applies the events of the lines (newest first, read oldest to newest) to the columns and gives the
// traps to send (number, card): every event line when there is no previous stamp, else those from the
// first line newer than it.
std::vector<std::pair<DWORD, int>> ApplyBootKitEvents(const std::vector<std::string>& lines,
                                                      const std::optional<std::string>& previous_stamp,
                                                      BootKitStatus* status);

// The first word (up to 20 characters) of a time-stamp file's content.
std::string BootKitStampWord(std::string_view content);

// The trap's bindings (null when traps are off).
TrapPtr BuildBootKitTrap(DWORD trap_number, int card, const BootKitStatus& status, const char* system_name);
void SendBootKitTrap(DWORD trap_number, int card, const BootKitStatus& status);

// Whether a Windows version text is beyond 6.1.
bool BootKitVersionSupported(std::string_view version);

// The pass: nothing on Windows up to 6.1 or without a "log file lun" disk.
void CollectOsAndBootKit(int first, MIBTREE* snapshot);
// The row of a status into a snapshot.
void WriteBootKitRow(const BootKitStatus& status, MIBTREE* snapshot);
// Reads the log disk, parses it, raises the traps and writes the stamp file (the steps after FindBootKit).
void ReadBootKitLog(const std::string& log_device, BootKitStatus* status);
