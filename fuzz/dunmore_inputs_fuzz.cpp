// The host agent's outside inputs. The first byte picks:
//   0  a client INI file's five values (the rest split at newlines), each cut to its width as the INI
//      read cuts it, into a client row;
//   1  a file-system row (the first 592 bytes) against an alarm table (the rest, 420 bytes a row, the
//      last one padded), through the re-linking and the condition;
//   2  a raw SMBIOS table (header and structures) for the host GUID and the status of structure 198;
//   3  a "ProcMon" value's bytes (as read: one zero byte more), merged with running names (the first
//      input byte's bits pick them from a fixed list): the list stays sorted;
//   4  a group key's "MibStats" (the next byte its length, then the bytes) and "SoftwareRevisions" (the
//      rest, absent when empty) into the group status array.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/smbios.h"
#include "dunmore/client_table.h"
#include "dunmore/file_systems.h"
#include "dunmore/group_status.h"
#include "dunmore/host_identity.h"
#include "dunmore/software_running.h"

namespace {

void ClientValues(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> texts(5);
  std::size_t field = 0;
  for (std::size_t i = 0; i < size && field < texts.size(); ++i) {
    if (data[i] == '\n') {
      ++field;
    } else if (data[i] != 0) {  // an INI value ends at its first NUL
      texts[field] += static_cast<char>(data[i]);
    }
  }
  const std::size_t widths[] = {dunmore::kComputerNameWidth, dunmore::kIpxWidth, dunmore::kIpWidth,
                                dunmore::kCommunityWidth, dunmore::kGuidWidth};
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i].size() > widths[i]) texts[i].resize(widths[i]);
  const dunmore::ClientIniValues values{texts[0], texts[1], texts[2], texts[3], texts[4]};
  const std::optional<dunmore::client_row::Record> row = dunmore::BuildClientRow(values);
  if (row.has_value() != (!values.computer_name.empty() && values.computer_name != "Unknown")) std::abort();
  if (!row) return;
  if ((*row)[dunmore::client_row::kCommunityCount] > values.community.size() / 2) std::abort();
  if ((*row)[dunmore::client_row::kComputerName + dunmore::client_row::kComputerNameSize - 1] != 0)
    std::abort();
  if (values.ipx.find('@') == std::string::npos &&
      !std::all_of(row->begin() + dunmore::client_row::kIpx,
                   row->begin() + dunmore::client_row::kIpx + dunmore::client_row::kIpxSize,
                   [](std::uint8_t b) { return b == 0xFF; }))
    std::abort();
}

void AlarmTable(const std::uint8_t* data, std::size_t size) {
  file_system::Record row{};
  std::memcpy(row.data(), data, std::min(size, row.size()));
  std::vector<dunmore::alarm_row::Record> alarms;
  for (std::size_t at = row.size(); at < size; at += dunmore::alarm_row::kSize) {
    dunmore::alarm_row::Record alarm{};
    std::memcpy(alarm.data(), data + at, std::min(size - at, alarm.size()));
    alarms.push_back(alarm);
  }
  const std::vector<dunmore::alarm_row::Record> before = alarms;
  const std::vector<std::size_t> changed = dunmore::LinkDiskAlarms(row, alarms);
  const DWORD condition = records::GetU32(row.data() + file_system::kCondition);
  if (condition < 2 || condition > 4) std::abort();
  for (std::size_t i = 0; i < alarms.size(); ++i) {
    const bool listed = std::find(changed.begin(), changed.end(), i) != changed.end();
    if (!listed && alarms[i] != before[i]) std::abort();  // every changed alarm is listed
    // Only the row number, byte 4 and the text change.
    for (std::size_t b = 0; b < alarms[i].size(); ++b) {
      const bool field =
          b == dunmore::alarm_row::kRelinked ||
          (b >= dunmore::alarm_row::kFileSystemRow && b < dunmore::alarm_row::kFileSystemRow + 4) ||
          b >= dunmore::alarm_row::kText;
      if (!field && alarms[i][b] != before[i][b]) std::abort();
    }
  }
}

void SmbiosTable(const std::uint8_t* data, std::size_t size) {
  const SMBIOS table(std::vector<BYTE>(data, data + size));
  if (const std::optional<dunmore::HostGuid> guid = dunmore::SmbiosHostGuid(table)) {
    const std::string text = dunmore::FormatGuidText(*guid);
    if (text.size() != 36) std::abort();
  }
  const DWORD status = dunmore::SmbiosType198StatusOf(table);
  if (status > 3) std::abort();
}

void ProcMon(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  std::vector<BYTE> value(data + 1, data + size);
  value.push_back(0);
  dunmore::ProgramList list = dunmore::ParseProcMon(value.data(), value.size());
  for (const dunmore::ProgramEntry& entry : list)
    if (entry.name.empty() || entry.flags == 0) std::abort();
  static const char* const kNames[] = {"a", "notepad", "system", "svchost", "zz", "System", "m", "n"};
  std::vector<std::string> running;
  for (int bit = 0; bit < 8; ++bit)
    if ((data[0] >> bit) & 1) running.push_back(kNames[bit]);
  std::sort(running.begin(), running.end());
  if (!dunmore::MergeRunningPrograms(running, list)) std::abort();
  for (std::size_t i = 1; i < list.size(); ++i)
    if (std::strncmp(list[i - 1].name.c_str(), list[i].name.c_str(), dunmore::kNameCompareLength) > 0)
      std::abort();
  for (const std::string& name : running)
    if (std::none_of(list.begin(), list.end(), [&](const dunmore::ProgramEntry& e) {
          return e.name == name && e.status == dunmore::kRunning;
        }))
      std::abort();
}

void GroupValues(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::size_t stats_size = std::min<std::size_t>(data[0], size - 1);
  const std::vector<BYTE> stats(data + 1, data + 1 + stats_size);
  const std::vector<BYTE> revisions(data + 1 + stats_size, data + size);
  dunmore::MibStatusArray array{};
  const bool filled = dunmore::FillGroupEntry(&stats, revisions.empty() ? nullptr : &revisions, array);
  const unsigned arc = stats.empty() ? 0 : stats[0];
  if (filled != (stats.size() <= 6 && arc < 27)) std::abort();
  for (std::size_t i = 0; i < array.size(); ++i)
    if (array[i] != 0 && (!filled || i / 4 != arc)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 5) {
    case 0:
      ClientValues(data + 1, size - 1);
      break;
    case 1:
      AlarmTable(data + 1, size - 1);
      break;
    case 2:
      SmbiosTable(data + 1, size - 1);
      break;
    case 3:
      ProcMon(data + 1, size - 1);
      break;
    default:
      GroupValues(data + 1, size - 1);
      break;
  }
  return 0;
}
