// The client table: INI values into rows, the scan of the client folder (taken in, kept, deleted),
// updates by GUID, removal by name, ClientModTime and the shared row count.
#include "dunmore/client_table.h"

#include <filesystem>
#include <string>

#include "dunmore/store_keys.h"
#include "dunmore/test_host.h"
#include "platform/netapi/netapi.h"

namespace dunmore {
namespace {

using testing::HostTest;

std::string Hex(const BYTE* data, std::size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// The last four texts are the expected field bytes in hexadecimal, `community` as long as the
// row's community count. They are not looked at when `kept` is false.
struct RowCase {
  const char* label;
  ClientIniValues values;
  bool kept;  // a row is made
  std::string ipx, ip, community, guid;
};

TEST(ClientRows, IniValuesGiveTheRowsFields) {
  const RowCase cases[] = {
      {"defaults",
       {"PC1", "FFFFFFFFFFFF@FFFFFFFF", "255.255.255.255", "000000000000", std::string(32, '0')},
       true,
       "FFFFFFFFFFFFFFFFFFFF",
       "FFFFFFFF",
       "000000000000",
       std::string(32, '0')},
      {"network after the @, node before",
       {"PC2", "0A0B0C0D0E0F@01020304", "192.168.7.20", "7075626C6963", "00112233445566778899AABBCCDDEEFF"},
       true,
       "010203040A0B0C0D0E0F",
       "C0A80714",
       "7075626C6963",
       "00112233445566778899AABBCCDDEEFF"},
      {"IPX without @ stays all 0xFF",
       {"PC3", "0A0B0C0D0E0F", "", "", ""},
       true,
       "FFFFFFFFFFFFFFFFFFFF",
       "FFFFFFFF",
       "",
       std::string(32, '0')},
      {"five community characters give two bytes",
       {"PC4", "", "10.0.0.1", "abcde", ""},
       true,
       "FFFFFFFFFFFFFFFFFFFF",
       "0A000001",
       "ABCD",
       std::string(32, '0')},
      {"a non-hex character ends the text",
       {"PC5", "12@3456zz99", "1.2.3", "12g4", "AB-CD"},
       true,
       "345612FFFFFFFFFFFFFF",
       "01020003",
       "12",
       "AB" + std::string(30, '0')},
      {"an invalid address",
       {"PC6", "", "300.1.1.1", "", ""},
       true,
       "FFFFFFFFFFFFFFFFFFFF",
       "FFFFFFFF",
       "",
       std::string(32, '0')},
      {"longest community",
       {"PC7", "", "", std::string(47, 'F'), ""},
       true,
       "FFFFFFFFFFFFFFFFFFFF",
       "FFFFFFFF",
       std::string(46, 'F'),
       std::string(32, '0')},
      {"no name", {"", "", "", "", ""}, false, "", "", "", ""},
      {"Unknown", {"Unknown", "", "", "", ""}, false, "", "", "", ""},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<client_row::Record> row = BuildClientRow(c.values);
    ASSERT_EQ(row.has_value(), c.kept);
    if (!row) continue;
    EXPECT_EQ(records::GetText(row->data() + client_row::kComputerName, client_row::kComputerNameSize),
              c.values.computer_name);
    EXPECT_EQ(Hex(row->data() + client_row::kIpx, client_row::kIpxSize), c.ipx);
    EXPECT_EQ(Hex(row->data() + client_row::kIpv4, client_row::kIpv4Size), c.ip);
    // Takes as many bytes as the row counts, so a wrong count fails here too.
    EXPECT_EQ(Hex(row->data() + client_row::kCommunity, (*row)[client_row::kCommunityCount]), c.community);
    EXPECT_EQ(Hex(row->data() + client_row::kGuid, client_row::kGuidSize), c.guid);
  }
}

// Adds to the host fixture a writer of client files and readers for the table and its stamp. The
// files go to the folder that FindClientIniFolder falls back to when no logon share names another.
class ClientTableTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    folder_ = HostFolder("C:\\Windows\\System32\\kpzmgmt\\kpzdata");
  }
  // The scan asks only whether ClientIni exists, so the text "yes" has no meaning of its own. A
  // failed ASSERT_ leaves this helper, not the calling test.
  static void Enable() {
    RegKey settings;
    ASSERT_TRUE(settings.Create(HKEY_LOCAL_MACHINE, kSettingsKey, REG_OPTION_NON_VOLATILE));
    ASSERT_TRUE(settings.SetValue(u"ClientIni", u"yes", REG_SZ));
  }
  // A short GUID is enough: "01" decodes to one byte and the rest of the field stays zero, so "01"
  // and "02" are different clients. The fixed address appears as 0A010101 in Rows().
  void Client(const std::string& file, const std::string& name, const std::string& guid,
              const std::string& extra = "") {
    WriteFile(folder_ + "/" + file, "[ClientData]\nComputerName=" + name + "\nGUID=" + guid +
                                        "\nNetworkAddressIP=10.1.1.1\n" + extra);
  }
  // The table's rows by value name: "name/row number/ip".
  std::vector<std::string> Rows() {
    RegKey table = StoreKey(client_row::kTableKey);
    std::vector<std::string> out;
    // Rows are looked up by name, not enumerated, so the list is in number order. A number without
    // a full-size record adds nothing, and rows from 16 on are not seen.
    for (DWORD n = 0; n < 16; ++n) {
      const std::string name = NumberedName(client_row::kNamePrefix, n);
      const std::vector<BYTE> row = Binary(table, std::u16string(name.begin(), name.end()));
      if (row.size() != client_row::kSize) continue;
      // Puts the value name next to the number stored in the record, so a comparison fails when
      // the two disagree.
      out.push_back(name + "=" + records::GetText(row.data() + client_row::kComputerName, 16) + "/" +
                    std::to_string(records::GetU32(row.data())) + "/" +
                    Hex(row.data() + client_row::kIpv4, 4));
    }
    return out;
  }
  std::vector<BYTE> ModTime() {
    RegKey clients = StoreKey(client_row::kClientsKey);
    return Binary(clients, client_mod_time::kValueName);
  }

  std::string folder_;
};

// Of the five entries only pc1.ini becomes a row: nameless.INI has an empty name, noname.ini falls
// back to "Unknown", notes.txt does not match "*.INI", and folder.ini is a directory.
TEST_F(ClientTableTest, TheScanTakesInFilesUpdatesByGuidAndKeepsWhatItSkips) {
  ASSERT_EQ(InitClientTable(), 0u);
  EXPECT_EQ(ModTime(), std::vector<BYTE>(7, 0)) << "an empty table";
  Client("pc1.ini", "PC1", "01");
  Client("nameless.INI", "", "02");
  WriteFile(folder_ + "/noname.ini", "[ClientData]\nGUID=03\n");
  Client("notes.txt", "TXT", "04");
  std::filesystem::create_directories(folder_ + "/folder.ini");
  ScanClientIniFiles();
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/pc1.ini")) << "not enabled without ClientIni";

  Enable();
  ScanClientIniFiles();
  EXPECT_EQ(Rows(), std::vector<std::string>{"ClientTable000=PC1/0/0A010101"});
  EXPECT_EQ(host_data::ClientCount(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/pc1.ini")) << "taken in and deleted";
  for (const char* kept : {"nameless.INI", "noname.ini", "notes.txt", "folder.ini"})
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/" + kept)) << kept;
  const std::vector<BYTE> stamp = ModTime();
  ASSERT_EQ(stamp.size(), 7u);
  SYSTEMTIME now{};
  GetSystemTime(&now);
  // Joins the year's high and low bytes again. Day and time of day are not compared.
  EXPECT_EQ(stamp[0] << 8 | stamp[1], now.wYear);
  EXPECT_EQ(stamp[2], now.wMonth + 1) << "month + 1, as the clients read it";

  // The same GUID later: the row is updated in place; a new GUID makes row 1.
  Client("again.ini", "PC1-NEW", "01");
  ScanClientIniFiles();
  // nameless.INI still lies in the folder with the same GUID "02", but it gives no row, so PC2
  // becomes the new row 1.
  Client("pc2.ini", "PC2", "02");
  ScanClientIniFiles();
  EXPECT_EQ(Rows(),
            (std::vector<std::string>{"ClientTable000=PC1-NEW/0/0A010101", "ClientTable001=PC2/1/0A010101"}));
  EXPECT_EQ(host_data::ClientCount(), 2u);

  // A second process (or a restart) takes the count from the table.
  host_data::SetClientCount(0);
  ASSERT_EQ(InitClientTable(), 0u);
  EXPECT_EQ(host_data::ClientCount(), 2u);
}

TEST_F(ClientTableTest, AFileWhoseRowIsNotWrittenStaysAndLeavesNoGap) {
  ASSERT_EQ(InitClientTable(), 0u);
  Enable();
  // Takes away the table key but leaves the settings key, so the scan still runs and
  // AddOrUpdateClientRow fails when it opens the table.
  ASSERT_TRUE(
      RegKey::DeleteTree(HKEY_LOCAL_MACHINE, std::u16string(kMibStoreKey) + u"\\" + client_row::kTableKey));
  Client("pc1.ini", "PC1", "01");
  ScanClientIniFiles();
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/pc1.ini")) << "its row could not be written";
  EXPECT_EQ(host_data::ClientCount(), 0u);
  // One file means one attempt to open the table; with no file taken in, the stamp is not tried.
  EXPECT_EQ(events_, std::vector<DWORD>{kEventComponentOpenFailed});

  ASSERT_EQ(InitClientTable(), 0u);
  ScanClientIniFiles();
  EXPECT_EQ(Rows(), std::vector<std::string>{"ClientTable000=PC1/0/0A010101"}) << "numbered from 0, no gap";
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/pc1.ini"));
}

TEST_F(ClientTableTest, TheFolderNamedInTheLogonShareMustBeLocal) {
  const std::string share = HostFolder("C:\\Windows\\SYSVOL\\scripts");
  ASSERT_TRUE(
      winhost::netapi::SetShares({{"NETLOGON", "C:\\Windows\\SYSVOL\\scripts", "Logon server share", 0}}));
  const std::string local = HostFolder("C:\\Clients\\Drop");
  struct Case {
    const char* destination;
    const char* folder;
  };
  // Only the first destination is an absolute drive path without "..", and it loses its closing
  // backslash. The others give the expanded default folder.
  const Case cases[] = {
      {"C:\\Clients\\Drop\\", "C:\\Clients\\Drop"},
      {"..\\..\\Windows", "C:\\Windows\\system32\\kpzmgmt\\kpzdata"},
      {"C:\\Clients\\..\\Windows", "C:\\Windows\\system32\\kpzmgmt\\kpzdata"},
      {"\\\\server\\share\\drop", "C:\\Windows\\system32\\kpzmgmt\\kpzdata"},
      {"Drop", "C:\\Windows\\system32\\kpzmgmt\\kpzdata"},
      {"", "C:\\Windows\\system32\\kpzmgmt\\kpzdata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    WriteFile(share + "/KPZCLNT.INI", std::string("[Options]\nDestinationDirectory=") + c.destination + "\n");
    EXPECT_EQ(FindClientIniFolder(), c.folder);
  }
  // The scan takes files from the local folder the share names.
  WriteFile(share + "/KPZCLNT.INI", "[Options]\nDestinationDirectory=C:\\Clients\\Drop\n");
  ASSERT_EQ(InitClientTable(), 0u);
  Enable();
  WriteFile(local + "/far.ini", "[ClientData]\nComputerName=FAR\n");
  ScanClientIniFiles();
  EXPECT_EQ(Rows(), std::vector<std::string>{"ClientTable000=FAR/0/FFFFFFFF"});
}

TEST_F(ClientTableTest, TheDefaultCommunityIsASetting) {
  EXPECT_EQ(DefaultCommunity(), "000000000000");
  RegKey settings;
  ASSERT_TRUE(settings.Create(HKEY_LOCAL_MACHINE, kSettingsKey, REG_OPTION_NON_VOLATILE));
  ASSERT_TRUE(settings.SetValue(u"DefaultCommunity", u"7075626c6963", REG_SZ));
  EXPECT_EQ(DefaultCommunity(), "7075626c6963");
  ASSERT_EQ(InitClientTable(), 0u);
  Enable();
  // The file has no Community line, so the setting is used: its twelve digits give six bytes.
  // Lower-case digits decode alike, while Hex() prints upper case.
  Client("pc1.ini", "PC1", "01");
  ScanClientIniFiles();
  RegKey table = StoreKey(client_row::kTableKey);
  const std::vector<BYTE> row = Binary(table, u"ClientTable000");
  ASSERT_EQ(row.size(), client_row::kSize);
  EXPECT_EQ(row[client_row::kCommunityCount], 6);
  EXPECT_EQ(Hex(row.data() + client_row::kCommunity, 6), "7075626C6963");
}

// pc1 and PC1 get the GUIDs 01 and AA, so they are two rows with one name when case is ignored.
// Removing "pc1" drops rows 0 and 2; PC2 and PC3 move from 1 and 3 to 0 and 1.
TEST_F(ClientTableTest, RemovalByNameWithoutCaseRenumbersTheRest) {
  ASSERT_EQ(InitClientTable(), 0u);
  EXPECT_EQ(RemoveHostClient("PC1"), 0u) << "nothing to remove";
  Enable();
  for (const char* name : {"pc1", "PC2", "PC1", "PC3"}) {
    Client(std::string(name) + "x.ini", name, std::string(name) == "PC1" ? "AA" : std::string("0") + name[2]);
    // A scan after each file numbers the rows in the order of the list, not in the order the
    // folder search would give.
    ScanClientIniFiles();
  }
  ASSERT_EQ(host_data::ClientCount(), 4u);
  EXPECT_EQ(RemoveHostClient("pc1"), 0u);
  EXPECT_EQ(Rows(),
            (std::vector<std::string>{"ClientTable000=PC2/0/0A010101", "ClientTable001=PC3/1/0A010101"}));
  EXPECT_EQ(host_data::ClientCount(), 2u);
  EXPECT_EQ(RemoveHostClient("PC2"), 0u);
  EXPECT_EQ(RemoveHostClient("pc3"), 0u);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(ModTime(), std::vector<BYTE>(7, 0)) << "the table is empty";

  // A row that can't be read ends the removal and leaves the table as it was.
  Client("pc4.ini", "PC4", "04");
  ScanClientIniFiles();
  // The count now claims a row ClientTable001 that does not exist. Reading it fails before the
  // table key is deleted, so row 0 stays.
  host_data::SetClientCount(2);
  EXPECT_EQ(RemoveHostClient("PC4"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Rows(), std::vector<std::string>{"ClientTable000=PC4/0/0A010101"});
}

}  // namespace
}  // namespace dunmore
