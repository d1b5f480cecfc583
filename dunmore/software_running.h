// The running-software table and the process monitor: every periodic pass merges the host's running
// programs (lower-case base names of their images) into the program list, kept sorted by name from pass
// to pass, and writes it whole as program rows (host_records.h) under the volatile HKLM key
// "System\TornelHost\Host\Component\SoftwareRunning". Programs named in the monitor setting "ProcMon"
// stay in the list while they are not running and raise a started or stopped notice (REG_BINARY
// "TrapData" under "...\SoftwareRunningTrap") when their state changes.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace dunmore {

// Under HKLM: REG_MULTI_SZ "ProcMon", one string per monitored program: its first character the notice
// flag (low four bits: 1 started, 2 stopped, 3 both), the rest the program's lower-case name ("" for
// "System").
inline constexpr WCHAR kProcMonKey[] = u"System\\CurrentControlSet\\Services\\KzMgHost\\Parameters";
inline constexpr WCHAR kProcMonValue[] = u"ProcMon";
// Under HKLM, volatile: the notice value "TrapData" (255 bytes, the text zero-padded).
inline constexpr WCHAR kSoftwareRunningTrapKey[] =
    u"System\\TornelHost\\Host\\Component\\SoftwareRunningTrap";
inline constexpr std::size_t kNoticeSize = 255;
// A notice is followed by this wait, so that the host agent sees each one.
constexpr DWORD kNoticePauseMs = 1000;

// Program states (status and previous status).
constexpr BYTE kNotYetSeen = 0;
constexpr BYTE kRunning = 1;
constexpr BYTE kNotRunning = 2;

struct ProgramEntry {
  DWORD row = 0xFFFFFFFFu;  // the row number, once written
  BYTE status = kNotYetSeen;
  BYTE previous = kNotYetSeen;
  BYTE flags = 0;  // the monitor's flag character; 0 for a program added because it was seen running
  std::string name;
};
// Sorted by name, byte-wise over at most kNameCompareLength characters (the merge's order).
using ProgramList = std::vector<ProgramEntry>;
constexpr std::size_t kNameCompareLength = 260;

struct RunningProcess {
  DWORD pid = 0;
  std::string name;
};

// The monitored programs of a "ProcMon" value's bytes (read as REG_MULTI_SZ: strings up to each NUL,
// the list ending at an empty string or the end), sorted in the merge's order.
ProgramList ParseProcMon(const BYTE* data, std::size_t size);
// Replaces `list` with the monitored programs of the setting; an empty list without one.
void LoadProcMonList(ProgramList& list);

// The host's processes that can be opened and have a module: each named by its image's base name up to
// the first "." ("unknown" when the name can't be read), lower case, sorted, without duplicates and
// empty names. The id list grows until every process fits.
std::vector<RunningProcess> ListProcesses();

// Merges the sorted, distinct running names into the list (see the .cpp); false when an entry could not
// be allocated (the list is then as far as the merge got).
bool MergeRunningPrograms(const std::vector<std::string>& running, ProgramList& list);

// A pass's update: 0 with the table unchanged when no process is listed; 0x84350800 without memory;
// else the result of WriteSoftwareRunning.
DWORD UpdateSoftwareRunning(ProgramList& list);

// Rewrites the table key: every entry numbered by its position and written, then its notice. 0, the
// error of creating the key, or the first failed write's.
DWORD WriteSoftwareRunning(ProgramList& list);

// The notice text of an entry whose state changed ("" when none is due).
std::string NoticeText(const ProgramEntry& entry);

// For tests: the next notice of the process is the first again (with the blank).
void ResetSoftwareRunningForTesting();

}  // namespace dunmore
