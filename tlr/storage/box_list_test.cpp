/*
 * Exercises the process-wide list of storage boxes: its order, its limit of 128 entries, the
 * registry values written from it, and the named mutex that guards it. A test makes entries with
 * MakeBox, hands their pointers to the list and then reads back either the list itself or, through
 * Values, the registry. BoxListWriteAll writes marked entries, so a test marks them first. Because
 * the list outlives a single test, the fixture resets it on both sides of each one.
 */
#include "tlr/storage/box_list.h"

#include <signal.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/record_bytes.h"
#include "platform/base/errors.h"
#include "platform/sync/sync.h"
#include "platform/testing/child_process.h"
#include "platform/testing/host_root.h"
#include "tlr/storage/storage_util.h"

namespace {

using Bytes = std::vector<BYTE>;

// Sets the two fields that decide an entry's place and identity in the list. The list keeps the
// pointer it is given, not a copy, so the entry stays owned by the test.
std::unique_ptr<BoxEntry> MakeBox(DWORD controller, BYTE box) {
  auto entry = std::make_unique<BoxEntry>();
  records::PutU32(&entry->record[box_record::kController], controller);
  entry->record[box_record::kBoxNumber] = box;
  return entry;
}

// The values of a key under HKLM\SYSTEM, by name, in creation order; empty when the key is missing.
std::vector<std::pair<std::string, Bytes>> Values(const char* sub_key) {
  std::vector<std::pair<std::string, Bytes>> values;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string("SYSTEM\\") + sub_key).c_str(), 0, KEY_READ, &key) != 0)
    return values;
  // Enumerates until the call reports anything but success, normally the end of the values. A name
  // over 63 characters or data over 1024 bytes would end the loop early too, so larger test values
  // need larger buffers here.
  for (DWORD i = 0;; ++i) {
    char name[64];
    // The two lengths are in-out parameters: the call replaces them with the actual sizes, so they
    // must be set to the full buffer sizes again for each value.
    DWORD name_length = sizeof name;
    BYTE data[1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (RegEnumValueA(key, i, name, &name_length, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    values.emplace_back(std::string(name, name_length), Bytes(data, data + size));
  }
  RegCloseKey(key);
  return values;
}

// Opens without creating, so the check cannot bring about the key it looks for.
bool KeyExists(const char* sub_key) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string("SYSTEM\\") + sub_key).c_str(), 0, KEY_READ, &key) != 0)
    return false;
  RegCloseKey(key);
  return true;
}

// root_ is constructed before SetUp and destroyed after TearDown, so both resets of the list run
// while the temporary host exists.
class BoxListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BoxListResetForTesting();
    // An empty machine has no HKLM\\SYSTEM: the service's host always has one.
    HKEY system = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &system,
                              nullptr),
              0);
    RegCloseKey(system);
  }
  void TearDown() override { BoxListResetForTesting(); }
  winhost::testing::TempHostWithEmptyMachine root_;
};

// Added as (2,1), (1,2), (1,1), the entries must come out as (1,1), (1,2), (2,1): the controller
// decides first, then the box number.
TEST_F(BoxListTest, InsertOrdersByControllerThenBox) {
  auto a = MakeBox(2, 1);
  auto b = MakeBox(1, 2);
  auto c = MakeBox(1, 1);
  for (BoxEntry* entry : {a.get(), b.get(), c.get()})
    ASSERT_EQ(SasBoxAdded(entry), 0);
  ASSERT_EQ(BoxListCount(), 3);
  EXPECT_EQ(BoxListAt(0), c.get());
  EXPECT_EQ(BoxListAt(1), b.get());
  EXPECT_EQ(BoxListAt(2), a.get());
  // Each entry also carries its own index, which has to follow every insertion and removal.
  EXPECT_EQ(c->position, 0);
  EXPECT_EQ(b->position, 1);
  EXPECT_EQ(a->position, 2);

  // Removing by controller and box number moves the later ones down and drops a mark.
  ASSERT_EQ(BoxListMark(b.get(), 0), 0);
  // Marking an entry a second time succeeds but does not count twice.
  ASSERT_EQ(BoxListMark(b.get(), 0), 0);
  EXPECT_EQ(BoxListMarkedCount(), 1);
  // A different object with the same two numbers shows that removal matches by value; it is b, the
  // entry in the list, that loses its mark.
  auto same_as_b = MakeBox(1, 2);
  EXPECT_EQ(SasBoxRemoved(same_as_b.get()), 0);
  EXPECT_EQ(BoxListCount(), 2);
  EXPECT_EQ(BoxListMarkedCount(), 0);
  EXPECT_EQ(b->marked, 0);
  EXPECT_EQ(BoxListAt(1), a.get());
  EXPECT_EQ(a->position, 1);
  // Removing a box that is not in the list is no error and changes nothing.
  auto unknown = MakeBox(9, 9);
  EXPECT_EQ(SasBoxRemoved(unknown.get()), 0);
  EXPECT_EQ(BoxListCount(), 2);
}

TEST_F(BoxListTest, FullListLeavesTheEntryOut) {
  std::vector<std::unique_ptr<BoxEntry>> boxes;
  for (int i = 0; i < 128; ++i) {
    // Box numbers run from 2 to 129, which fits a BYTE and leaves number 1 free for an entry that
    // sorts before all the others.
    boxes.push_back(MakeBox(1, static_cast<BYTE>(i + 2)));
    ASSERT_EQ(SasBoxAdded(boxes.back().get()), 0);
  }
  auto last = MakeBox(2, 1);   // would go at the end
  auto first = MakeBox(1, 1);  // would go first
  // Both ends are tried because an insertion at the front would shift the other entries: the
  // refusal has to come before anything moves, so boxes[127] must still be at position 127.
  EXPECT_EQ(SasBoxAdded(last.get()), static_cast<LONG>(kSasErrorBoxListFull));
  EXPECT_EQ(SasBoxAdded(first.get()), static_cast<LONG>(kSasErrorBoxListFull));
  EXPECT_EQ(BoxListCount(), 128);
  EXPECT_EQ(BoxListAt(0), boxes[0].get());
  EXPECT_EQ(boxes[127]->position, 127);
}

// Three marked boxes written, then two: the key is made again and "Box002" goes; then four: the key
// is only opened and "Box003" joins. A box written alone goes under its position.
TEST_F(BoxListTest, WriteAllAndWriteOne) {
  std::vector<std::unique_ptr<BoxEntry>> boxes;
  for (BYTE i = 1; i <= 4; ++i) {
    boxes.push_back(MakeBox(1, i));
    // Gives each box a letter of its own, 'B' for box 1 up to 'E' for box 4, so that a value's
    // data tells which box was written under which name.
    boxes.back()->record[box_record::kProduct] = static_cast<BYTE>('A' + i);
    ASSERT_EQ(SasBoxAdded(boxes.back().get()), 0);
  }
  for (int i = 0; i < 3; ++i)
    BoxListMark(boxes[static_cast<std::size_t>(i)].get(), 0);
  ASSERT_EQ(BoxListWriteAll(static_cast<LONG>(kSasErrorBase)), 0);
  auto values = Values(box_record::kVolatileSubKey);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[2].first, "Box002");
  EXPECT_EQ(values[2].second.size(), box_record::kSize);
  EXPECT_EQ(values[2].second[box_record::kProduct], 'D');

  // Two marked: boxes 1 and 3 (box 2 left the list).
  SasBoxRemoved(boxes[1].get());
  ASSERT_EQ(BoxListWriteAll(static_cast<LONG>(kSasErrorBase)), 0);
  values = Values(box_record::kVolatileSubKey);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].first, "Box000");
  EXPECT_EQ(values[1].first, "Box001");
  // With box 2 gone, box 3 moves from index 2 to index 1, so its 'D' is now found under "Box001".
  EXPECT_EQ(values[1].second[box_record::kProduct], 'D');

  ASSERT_EQ(SasBoxAdded(boxes[1].get()), 0);
  // Removal dropped the mark of box 2, so it needs marking again after it rejoins the list.
  BoxListMark(boxes[1].get(), 0);
  BoxListMark(boxes[3].get(), 0);
  ASSERT_EQ(BoxListWriteAll(static_cast<LONG>(kSasErrorBase)), 0);
  values = Values(box_record::kVolatileSubKey);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[3].first, "Box003");
  EXPECT_EQ(values[3].second[box_record::kProduct], 'E');
  EXPECT_EQ(values[1].second[box_record::kProduct], 'C') << "rewritten in list order";

  // Box 3 is back at position 2, so its changed letter must land in "Box002".
  boxes[2]->record[box_record::kProduct] = 'Z';
  ASSERT_EQ(BoxListWriteOne(boxes[2].get(), static_cast<LONG>(kSasErrorBase)), 0);
  values = Values(box_record::kVolatileSubKey);
  EXPECT_EQ(values[2].first, "Box002");
  EXPECT_EQ(values[2].second[box_record::kProduct], 'Z');
}

// No BoxListWriteAll has run, so the key does not exist. Writing a single box only opens the key
// and must not create it as a side effect.
TEST_F(BoxListTest, WriteOneNeedsTheKey) {
  auto box = MakeBox(1, 1);
  ASSERT_EQ(SasBoxAdded(box.get()), 0);
  EXPECT_EQ(BoxListWriteOne(box.get(), static_cast<LONG>(kSasErrorBase)),
            static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(KeyExists(box_record::kVolatileSubKey));
}

TEST_F(BoxListTest, ScsiMibStats) {
  // Without the key: nothing written, the open's status.
  EXPECT_EQ(WriteScsiMibStats(1, 3, 0), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(KeyExists("QVTLRStorage\\SCSI"));

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\QVTLRStorage\\SCSI", 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  RegCloseKey(key);
  // Clears what the failed first write may have left in memory, so the next result depends on its
  // own arguments.
  BoxListResetForTesting();
  ASSERT_EQ(WriteScsiMibStats(1, 3, 0), 0);
  auto values = Values("QVTLRStorage\\SCSI");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].first, "MibStats");
  // The second byte is the count passed in, and the last four are the third argument, lowest byte
  // first: 0x102 appears below as 2, 1, 0, 0.
  EXPECT_EQ(values[0].second, (Bytes{5, 3, 0, 0, 0, 0}));
  // The larger of the two sources.
  ASSERT_EQ(WriteScsiMibStats(0, 4, 0x102), 0);
  EXPECT_EQ(Values("QVTLRStorage\\SCSI")[0].second, (Bytes{5, 4, 2, 1, 0, 0}));
  // Source 1 falls from 3 to 2, but source 0 last reported 4, so the stored count stays 4 while
  // the last field becomes 0x300.
  ASSERT_EQ(WriteScsiMibStats(1, 2, 0x300), 0);
  EXPECT_EQ(Values("QVTLRStorage\\SCSI")[0].second, (Bytes{5, 4, 0, 3, 0, 0}));
}

// The third argument chooses the mode: 0 opens an existing key and fails if there is none, 1 makes
// the key afresh.
TEST_F(BoxListTest, OpenVolatileTableKey) {
  HKEY system = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_ALL_ACCESS, &system), 0);
  HKEY key = nullptr;
  EXPECT_EQ(OpenVolatileTableKey(system, "QVTLRStorage\\SCSI\\SasHBA", 0, &key),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(OpenVolatileTableKey(system, "QVTLRStorage\\SCSI\\SasHBA", 1, &key), 0);
  // Serves as a marker: the value must survive a plain open and be gone once the key is made
  // again.
  const BYTE one = 1;
  ASSERT_EQ(RegSetValueExA(key, "SasHBA000", 0, REG_BINARY, &one, 1), 0);
  RegCloseKey(key);
  ASSERT_EQ(OpenVolatileTableKey(system, "QVTLRStorage\\SCSI\\SasHBA", 0, &key), 0);
  RegCloseKey(key);
  EXPECT_EQ(Values("QVTLRStorage\\SCSI\\SasHBA").size(), 1u);
  ASSERT_EQ(OpenVolatileTableKey(system, "QVTLRStorage\\SCSI\\SasHBA", 1, &key), 0);
  RegCloseKey(key);
  EXPECT_TRUE(Values("QVTLRStorage\\SCSI\\SasHBA").empty()) << "made again empty";
  RegCloseKey(system);
}

// Another thread holding the mutex: the operation gives up after 500 ms and the list stays as it was.
TEST_F(BoxListTest, BusyMutexLeavesTheListUnchanged) {
  HANDLE held = CreateMutexA(nullptr, TRUE, kBoxListMutexName);
  ASSERT_NE(held, nullptr);
  auto box = MakeBox(1, 1);
  // A Windows mutex can be taken again by the thread that owns it, so the add has to run on a
  // second thread to be kept out.
  std::thread([&] { EXPECT_EQ(SasBoxAdded(box.get()), -1); }).join();
  EXPECT_EQ(BoxListCount(), 0);
  ReleaseMutex(held);
  CloseHandle(held);
  EXPECT_EQ(SasBoxAdded(box.get()), 0);
}

// A helper process dies holding the mutex: the next operation takes it over, and releases it, so that
// another process gets it afterwards.
TEST_F(BoxListTest, MutexLeftByADeadProcessIsTakenOverAndReleased) {
  // This handle keeps the named mutex in existence after the helper dies. Without it the object
  // could vanish with its last handle, and the add would get a new mutex instead of an abandoned
  // one.
  HANDLE kept = CreateMutexA(nullptr, FALSE, kBoxListMutexName);
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "BoxListHelperReady");
  HANDLE die = CreateEventA(nullptr, TRUE, FALSE, "BoxListHelperDie");
  const std::string helper_path = winhost::testing::TestBinaryPath("named_objects_helper");
  winhost::testing::ChildProcess holder(
      {helper_path, "die-holding-mutex", kBoxListMutexName, "BoxListHelperReady", "BoxListHelperDie"});
  // The helper must have signalled that it is ready before it is told to die; otherwise the mutex
  // might not be held yet.
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  SetEvent(die);
  // The exit value 128 + 9 = 137 shows that the helper was killed by the signal and so had no
  // chance to release the mutex.
  EXPECT_EQ(holder.Wait(), 128 + SIGKILL);

  auto box = MakeBox(1, 1);
  EXPECT_EQ(SasBoxAdded(box.get()), 0);
  EXPECT_EQ(BoxListCount(), 1);
  // Another process gets the mutex at once.
  winhost::testing::ChildProcess other({helper_path, "try-mutex", kBoxListMutexName});
  // The attempt comes from another process because this thread could take the mutex again even if
  // the add had failed to release it.
  EXPECT_EQ(other.Wait(), 0);
  for (HANDLE h : {kept, ready, die})
    CloseHandle(h);
}

}  // namespace
