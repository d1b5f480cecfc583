/*
 * Writes an agent list of six values into a temporary host root, reads it back with ReadAgentList
 * and checks each entry's path or problem text. Set puts every list value and agent key in place
 * through the registry API. The root must exist before the first read, which expects an empty
 * list.
 */
#include "outside/snmpsvc/agent_list.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/testing/host_root.h"

namespace snmpsvc {
namespace {

// Creates or opens the key under HKEY_LOCAL_MACHINE. The byte count covers just the characters in
// `text`, so a terminating NUL is stored only when the caller puts one there.
void Set(const std::u16string& key, const std::u16string& name, DWORD type, const std::u16string& text) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(handle, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(text.data()),
                           static_cast<DWORD>(text.size() * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(handle);
}

TEST(AgentList, EntriesInOrderWithTheirPathsOrWhyNot) {
  winhost::testing::TempHostRoot root;
  EXPECT_TRUE(ReadAgentList().empty());  // no list key

  const std::u16string list = kAgentListKey;
  // Strings with and without their terminating NUL; an expandable path; a path of another type.
  Set(list, u"1", REG_SZ, std::u16string(u"SOFTWARE\\T\\Plain") + u'\0');
  Set(u"SOFTWARE\\T\\Plain", u"PathName", REG_SZ, u"C:\\Agents\\plain.dll");
  Set(list, u"2", REG_SZ, u"SOFTWARE\\T\\Expand");
  Set(u"SOFTWARE\\T\\Expand", u"PathName", REG_EXPAND_SZ,
      std::u16string(u"%ProgramFiles%\\OEM\\a.dll") + u'\0');
  Set(list, u"3", REG_SZ, u"SOFTWARE\\T\\Binary");
  Set(u"SOFTWARE\\T\\Binary", u"PathName", REG_BINARY, u"xx");
  Set(list, u"4", REG_SZ, u"SOFTWARE\\T\\Empty");
  Set(u"SOFTWARE\\T\\Empty", u"PathName", REG_SZ, u"");
  Set(list, u"5", REG_SZ, u"");
  // The explicit count keeps the NULs, at which a plain literal would be cut: 16 characters of
  // path, the two written NULs and the literal's own make 19.
  Set(list, u"6", REG_MULTI_SZ, std::u16string(u"SOFTWARE\\T\\Plain\0\0", 19));

  const std::vector<AgentEntry> entries = ReadAgentList();
  // An ASSERT, because the indexing below needs all six entries.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].value_name, "1");
  EXPECT_EQ(entries[0].key_path, "SOFTWARE\\T\\Plain");
  EXPECT_EQ(entries[0].path_name, "C:\\Agents\\plain.dll");
  EXPECT_EQ(entries[0].problem, "");
  EXPECT_EQ(entries[1].path_name, "C:\\Program Files\\OEM\\a.dll");
  EXPECT_EQ(entries[1].problem, "");
  EXPECT_EQ(entries[2].problem, "value PathName is not a string");
  EXPECT_EQ(entries[3].problem, "PathName is empty");
  EXPECT_EQ(entries[4].problem, "the value names no key");
  EXPECT_EQ(entries[5].problem, "value 6 is not a string");
  // Entries 2 to 5 each carry a problem, so none may give a path.
  for (std::size_t i = 2; i < entries.size(); ++i)
    EXPECT_EQ(entries[i].path_name, "") << i;
}

}  // namespace
}  // namespace snmpsvc
