/*
 * Gathers running software from the software catalogue and from WMI's process list, then publishes
 * it as MIB table rows and as binary registry values. CollectSoftwareRunning drives the work:
 * ListRunningComponents appends what ListMakerProcesses finds to the catalogue's entries, and
 * ListSystemDrivers supplies the drivers whose file names are struck out. The three listing
 * functions clear the caller's vector first, so nothing accumulates between calls. No state is
 * held in memory from one collection to the next; the registry key is deleted and written anew.
 */
#include "tlr/system/software_running.h"

#include <cstdio>
#include <set>

#include "common/mib_store.h"
#include "common/records/software_running.h"
#include "common/regkey.h"
#include "common/strformat.h"
#include "common/wmi.h"
#include "platform/base/text.h"
#include "platform/process/process.h"
#include "tlr/collect/enterprise_oid.h"
#include "tlr/mib/mib_writers.h"
#include "tlr/system/file_version.h"
#include "tlr/system/software_catalogue.h"

namespace {

constexpr WCHAR kCimv2[] = u"\\\\.\\root\\cimv2";
constexpr DWORD kNoData = 232;
constexpr std::size_t kMaxProcessIds = 1024;

// The words that make a process the maker's: in its lower-case path, then in its lower-case product.
constexpr const char* kPathWords[] = {"kpz", "dwlx"};
// Matched as substrings, so a short word such as "qv" also hits inside a longer one. Both word
// lists must stay in lower case, because the text they are compared with is lowered first.
constexpr const char* kProductWords[] = {"marlowe", "pendrel",         "qv",
                                         "tallyr",  "kessbar service", "tlr control panel applet"};

std::string Lower(std::string text) {
  StrToLower(text);
  return text;
}

bool Contains(const std::string& text, const char* word) {
  return StringFind(text, word) >= 0;
}

// The name or description correction: lower-cased, and the product text in place of a file name.
void Correct(std::string& text, const std::string& product) {
  // The lowering stays even when nothing is replaced. With product "Tallyr Disk", "ABC.SYS"
  // becomes "Tallyr Disk"; with an empty product it becomes "abc.sys".
  StrToLower(text);
  if ((Contains(text, ".exe") || Contains(text, ".sys") || text.empty()) && !product.empty()) text = product;
}

void Unmark(std::string& text) {
  // The cast matters: where char is signed, a byte of 0x80 or more is negative and would never
  // equal the constant. Each hit becomes one space, so the length is unchanged.
  for (char& c : text)
    if (static_cast<unsigned char>(c) == 0xAE) c = ' ';
  for (char& c : text)
    if (static_cast<unsigned char>(c) == 0x99) c = ' ';
}

// A WMI text in the ANSI code page; empty when absent.
std::string Text(const WmiPropertyCollection& properties, const WCHAR* name) {
  std::u16string wide;
  std::string text;
  if (properties.Get(name, wide, true)) WideToAnsiString(text, wide);
  return text;
}

}  // namespace

DWORD ListMakerProcesses(std::vector<SoftwareEntry>& list) {
  list.clear();
  std::vector<DWORD> ids(kMaxProcessIds);
  DWORD bytes = 0;
  // Only the success of this call counts here: a failure ends the listing before WMI is asked,
  // while the entries themselves come from the query below.
  if (!K32EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) return kNoData;
  WmiBase base;
  WmiNamespace cimv2 = base.Connect(kCimv2);
  if (cimv2.IsConnected()) {
    std::set<std::string> seen;
    WmiEnumerator rows = cimv2.Query(u"SELECT * FROM Win32_Process");
    while (rows.GetNextInstance() != nullptr) {
      const WmiPropertyCollection properties = rows.GetCurrentInstance();
      const std::string name = Lower(Text(properties, u"Name"));
      if (name == "system" || name == "[system process]") continue;
      // The name is recorded before the maker test, so the first row of a name decides for later
      // rows of the same name, whatever their path.
      if (!seen.insert(name).second) continue;
      const std::string path = Text(properties, u"ExecutablePath");
      SoftwareEntry entry;
      entry.name = name;
      entry.kind = 1;
      entry.run_state = 2;
      entry.date = ReadFileDate(path);
      WinFileVersion version(path.c_str());
      // The path test comes first, so no version load is tried for a path that is not on a local
      // drive.
      if (IsLocalDrivePath(path) && version.Load()) {
        version.GetProductName(entry.product);
        StrToLower(entry.product);
        version.GetFileDescription(entry.description);
        entry.second_description = entry.description;
        version.GetFixedFileVersion(entry.version);
      } else {
        // Without version data the path stands in for the product, so the product words are then
        // tried on the path too. "C:\Tools\qv.exe" is kept through "qv", and Correct later
        // publishes that path as its name. An empty path matches no word and the process is
        // dropped.
        entry.product = entry.description = entry.second_description = path;
      }
      const std::string lower_path = Lower(path);
      const std::string lower_product = Lower(entry.product);
      bool maker = false;
      for (const char* word : kPathWords)
        maker = maker || Contains(lower_path, word);
      for (const char* word : kProductWords)
        maker = maker || Contains(lower_product, word);
      if (maker) list.push_back(std::move(entry));
    }
  }
  // A failed WMI connection also ends here with an empty list, so the caller can't tell it from
  // finding no process.
  return list.empty() ? kNoData : 0;
}

void ListRunningComponents(std::vector<SoftwareEntry>& list) {
  list.clear();
  for (const CatalogueRow& row : SoftwareCatalogue()) {
    // A row of category 0 ends the walk; rows after it are not looked at.
    if (row.category == 0) break;
    if (row.file_name[0] == '\0' || row.description[0] == '\0' || row.status == 0 || row.status == 3 ||
        row.full_path.empty())
      continue;
    SoftwareEntry entry;
    entry.name = row.file_name;
    entry.product = row.product;
    entry.description = entry.second_description = row.file_description;
    entry.kind = 1;
    entry.run_state = 2;
    entry.date = ReadFileDate(row.full_path);
    WinFileVersion version(row.full_path.c_str());
    // The file is loaded only to prove that its version data can be read; the text comes from the
    // catalogue row. Otherwise the version stays empty.
    if (version.Load()) entry.version = row.fixed_file_version;
    if (row.category != 3 && row.category != 4 && row.category != 5) list.push_back(std::move(entry));
  }
  std::vector<SoftwareEntry> processes;
  // The result can be ignored: on failure the list is empty and adds nothing.
  ListMakerProcesses(processes);
  for (SoftwareEntry& entry : processes)
    list.push_back(std::move(entry));
}

void ListSystemDrivers(const char* state, std::vector<SoftwareEntry>& list) {
  list.clear();
  // Null and "" both give an empty word, which matches neither filter below and so keeps every
  // driver.
  const std::string word = Lower(state != nullptr ? state : "");
  WmiBase base;
  WmiNamespace cimv2 = base.Connect(kCimv2);
  if (!cimv2.IsConnected()) return;
  WmiEnumerator rows = cimv2.GetInstances(u"Win32_SystemDriver");
  while (rows.GetNextInstance() != nullptr) {
    const WmiPropertyCollection properties = rows.GetCurrentInstance();
    SoftwareEntry entry;
    entry.run_state = Lower(Text(properties, u"State")) == "running" ? 2 : 0;
    entry.name = Text(properties, u"Name");
    entry.product = entry.description = Text(properties, u"DisplayName");
    entry.second_description = Text(properties, u"PathName");
    entry.date = ReadFileDate(entry.second_description);
    WinFileVersion version(entry.second_description.c_str());
    if (IsLocalDrivePath(entry.second_description) && version.Load()) version.GetProductVersion(entry.version);
    // "stopped" means anything but running: a driver whose State is "Paused" or can't be read has
    // run_state 0 and is kept for it.
    if ((word != "running" || entry.run_state == 2) && (word != "stopped" || entry.run_state != 2))
      list.push_back(std::move(entry));
  }
}

void CollectSoftwareRunning(DATACOLLECTOR* /*collector*/, bool /*first_cycle*/, MIBTREE* snapshot) {
  std::vector<SoftwareEntry> running;
  ListRunningComponents(running);
  std::vector<SoftwareEntry> stopped;
  ListSystemDrivers("stopped", stopped);
  // The stopped drivers' file names, compared without case: one lookup per entry.
  std::set<std::string> stopped_files;
  // A driver is matched by its service name plus ".sys": a stopped service "Abc" gives "abc.sys"
  // and strikes out the entry "ABC.SYS". If WMI can't be reached the set is empty and every entry
  // stays.
  for (const SoftwareEntry& driver : stopped)
    stopped_files.insert(Lower(driver.name + ".sys"));
  // This filter must run before Correct, which may put the product text in place of the file name
  // being compared.
  std::vector<SoftwareEntry> kept;
  for (SoftwareEntry& entry : running)
    if (stopped_files.count(Lower(entry.name)) == 0) kept.push_back(std::move(entry));

  const std::u16string key_path =
      std::u16string(kMibStoreKey) + u"\\TornelHost\\Host\\Component\\SoftwareRunning";
  // Clears the last collection's records, or a shorter list would leave old ones behind: after
  // five entries, a list of three would keep records 003 and 004. It comes before the table is
  // opened, so a failed open leaves no records either.
  RegKey::DeleteTree(HKEY_LOCAL_MACHINE, key_path);
  MIBTABLE table(snapshot);
  if (!table.Open(TornelOid({11, 2, 6, 1, 1}), 1, true)) return;
  RegKey records(HKEY_LOCAL_MACHINE, key_path);
  // One counter serves as row index, column 1, record number and value name, so rows and records
  // stay paired and run from 0 without gaps.
  DWORD n = 0;
  for (SoftwareEntry& entry : kept) {
    table.SetIndex(n);
    Correct(entry.name, entry.product);
    Correct(entry.description, entry.product);
    // Unmark follows Correct because the product text Correct brings in may hold the same marks.
    Unmark(entry.name);
    Unmark(entry.description);
    table.SetInteger(1, static_cast<INT>(n));
    table.SetString(2, entry.name.c_str());
    table.SetString(3, entry.description.c_str());
    table.SetString(4, entry.version.c_str());
    // Passed with its length, since the seven bytes are binary and may include zeros: midnight has
    // zero hour, minute and second.
    table.SetOctets(5, static_cast<DWORD>(entry.date.size()), entry.date.data());
    table.SetInteger(6, static_cast<INT>(entry.kind));
    table.SetInteger(7, static_cast<INT>(entry.run_state));
    software_running::Fields fields;
    fields.row_number = n;
    fields.run_state = entry.run_state;
    fields.kind = entry.kind;
    fields.name = entry.name;
    fields.description = entry.description;
    fields.version = entry.version;
    fields.date = entry.date;
    const software_running::Record record = software_running::Build(fields);
    char name[40];
    // At least three lower-case hex digits: row 10 is "SoftwareRunning00a", row 4096
    // "SoftwareRunning1000". Even eight digits need only 24 bytes with the terminator.
    std::snprintf(name, sizeof name, "SoftwareRunning%.3x", static_cast<unsigned>(n));
    records.SetValue(std::u16string(name, name + std::char_traits<char>::length(name)), record.data(),
                     static_cast<DWORD>(record.size()));
    ++n;
  }
}
