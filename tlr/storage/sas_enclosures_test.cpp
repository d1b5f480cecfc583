/*
 * Builds SES pages byte by byte and checks what the decoders in sas_enclosures.h make of them.
 * ConfigPage and StatusPage take the same element list, because page 2 can only be read against
 * the type headers of page 1; Apply joins the two and picks the rolled-up bytes out of a Box
 * record. Page10 makes the bay descriptors for the device parser. Damaged input is made by
 * patching or shortening a good page, so the offsets in those tests depend on the layout the
 * builders write.
 */
#include "tlr/storage/sas_enclosures.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/storage_system.h"

namespace {

namespace box = box_record;
using Bytes = std::vector<BYTE>;

// One element type of the enclosure with its status codes. In these tests type 2 is a power
// supply, 3 cooling, 4 a temperature sensor and 23 an array device slot. The codes must not be
// empty, since ConfigPage writes their number less one.
struct Element {
  BYTE type;
  std::vector<BYTE> codes;  // the overall descriptor's first
};

// Page 1 with one enclosure descriptor of 36 bytes and the given type headers; page 2 with the status
// descriptors of those types.
Bytes ConfigPage(const std::vector<Element>& elements) {
  Bytes page(8, 0);
  page[0] = 0x01;
  Bytes descriptor(40, 0);
  // The number of type headers, at offset 10 of the whole page; the malformed-page test patches
  // that byte.
  descriptor[2] = static_cast<BYTE>(elements.size());
  // The length leaves out the descriptor's first four bytes: 40 - 4 = 36. It lands at page offset
  // 11.
  descriptor[3] = 36;
  page.insert(page.end(), descriptor.begin(), descriptor.end());
  for (const Element& e : elements)
    page.insert(page.end(), {e.type, static_cast<BYTE>(e.codes.size() - 1), 0, 0});
  // The page length is big-endian and leaves out its own four-byte header: two types give 8 + 40 +
  // 2 * 4 = 56 bytes, so 52 is stored.
  page[2] = static_cast<BYTE>((page.size() - 4) >> 8);
  page[3] = static_cast<BYTE>(page.size() - 4);
  return page;
}
Bytes StatusPage(const std::vector<Element>& elements) {
  Bytes page(8, 0);
  page[0] = 0x02;
  // Four bytes per descriptor, the overall one of each type included, although the type header
  // doesn't count it: codes {0, 1, 2} take 12 bytes here and are announced as 2 elements.
  for (const Element& e : elements)
    for (BYTE code : e.codes)
      page.insert(page.end(), {code, 0, 0, 0});
  page[2] = static_cast<BYTE>((page.size() - 4) >> 8);
  page[3] = static_cast<BYTE>(page.size() - 4);
  return page;
}

// The expected values in the Ranks table follow this member order: supply, temperature, fan, each
// as status and then condition.
struct Rollup {
  BYTE power_status, power_condition, temperature_status, temperature_condition, fan_status, fan_condition;
};
// Runs both pages into a zeroed record. With status_page false, page 2 is passed as null with
// length 0, and the call must still succeed.
Rollup Apply(const std::vector<Element>& elements, bool status_page = true) {
  const Bytes config = ConfigPage(elements);
  const Bytes status = StatusPage(elements);
  Bytes record(box::kSize, 0);
  EXPECT_TRUE(SasApplySesStatus(config.data(), config.size(), status_page ? status.data() : nullptr,
                                status_page ? status.size() : 0, record.data()));
  return {record[box::kPowerStatus],          record[box::kPowerCondition], record[box::kTemperatureStatus],
          record[box::kTemperatureCondition], record[box::kFanStatus],      record[box::kFanCondition]};
}

TEST(SasEnclosures, Ranks) {
  struct Case {
    const char* name;
    std::vector<Element> elements;
    Rollup expected;
  };
  // The status scales differ. A supply reads 2 OK, 3 degraded, 4 failed, 5 absent; a fan reads 2
  // OK, 3 failed, 4 absent, 5 degraded. So one critical of two gives a supply {3, 3} but a fan {5,
  // 3}, and a type that isn't there gives 5 or 4 with condition 2.
  const Case cases[] = {
      {"one supply OK, one critical", {{2, {0, 1, 2}}, {3, {0, 1}}, {4, {0, 1}}}, {3, 3, 2, 2, 2, 2}},
      {"no cooling elements", {{2, {0, 1}}, {4, {0, 1}}}, {2, 2, 2, 2, 4, 2}},
      {"every supply failed", {{2, {0, 4, 2}}, {3, {0, 1}}, {4, {0, 1}}}, {4, 4, 2, 2, 2, 2}},
      {"supply noncritical", {{2, {0, 3}}}, {3, 3, 5, 2, 4, 2}},
      {"supply not installed", {{2, {0, 5}}}, {5, 2, 5, 2, 4, 2}},
      {"supply unknown", {{2, {0, 6}}}, {1, 1, 5, 2, 4, 2}},
      {"fan critical with an OK one", {{3, {0, 1, 2}}}, {5, 2, 5, 2, 5, 3}},
      {"every fan critical", {{3, {0, 2, 4}}}, {5, 2, 5, 2, 3, 4}},
      {"fan noncritical", {{3, {0, 3}}}, {5, 2, 5, 2, 5, 3}},
      {"fan unknown", {{3, {0, 6}}}, {5, 2, 5, 2, 1, 1}},
      {"temperature noncritical", {{4, {0, 3}}}, {5, 2, 3, 3, 4, 2}},
      {"temperature critical beside an OK one", {{4, {0, 1, 2}}}, {5, 2, 3, 3, 4, 2}},
      {"temperature all critical", {{4, {0, 2}}}, {5, 2, 4, 4, 4, 2}},
      {"temperature unknown", {{4, {0, 7}}}, {5, 2, 1, 1, 4, 2}},
      {"codes outside 1-7 ignored", {{2, {0, 9, 15}}}, {5, 2, 5, 2, 4, 2}},
  };
  for (const Case& c : cases) {
    const Rollup r = Apply(c.elements);
    EXPECT_EQ(r.power_status, c.expected.power_status) << c.name;
    EXPECT_EQ(r.power_condition, c.expected.power_condition) << c.name;
    EXPECT_EQ(r.temperature_status, c.expected.temperature_status) << c.name;
    EXPECT_EQ(r.temperature_condition, c.expected.temperature_condition) << c.name;
    EXPECT_EQ(r.fan_status, c.expected.fan_status) << c.name;
    EXPECT_EQ(r.fan_condition, c.expected.fan_condition) << c.name;
  }
  // Page 2 failed: nothing taken.
  const Rollup none = Apply({{2, {0, 2}}, {3, {0, 2}}}, false);
  // The codes in page 1's element list are critical, yet the result is that of an enclosure
  // without elements, since only page 2 carries codes.
  EXPECT_EQ(none.power_status, 5);
  EXPECT_EQ(none.fan_status, 4);
  EXPECT_EQ(none.temperature_status, 5);
}

TEST(SasEnclosures, BayStatuses) {
  // The first code is the overall descriptor's, so nine codes mean eight bays, and bay n has its
  // status at index n.
  std::vector<BYTE> bays = {0, 1, 1, 5, 2, 1, 1, 1, 3};
  // The supply in front makes the decoder step over its two descriptors: the slot codes start at 8
  // + 2 * 4 = 16, not at 8.
  const std::vector<Element> elements = {{2, {0, 1}}, {23, bays}};
  const Bytes config = ConfigPage(elements);
  const Bytes status = StatusPage(elements);
  Bytes record(box::kSize, 0);
  ASSERT_TRUE(SasApplySesStatus(config.data(), config.size(), status.data(), status.size(), record.data()));
  EXPECT_EQ(record[box::kBayCount], 8);
  for (std::size_t j = 0; j < bays.size(); ++j)
    EXPECT_EQ(record[box::kBayStatus + j], bays[j]) << j;
  EXPECT_EQ(record[box::kBayStatus + bays.size()], 0);
}

// An enclosure with 255 slots: every status lands inside the record (the last at 451 + 255), nothing
// past it.
TEST(SasEnclosures, BayStatusesStayInsideTheRecord) {
  // 255 is the most the one-byte element count holds. The status page is then 8 + 256 * 4 = 1032
  // bytes, which also brings the high byte of its length into use.
  const std::vector<BYTE> many(256, 1);
  Bytes config = ConfigPage({{23, many}});
  Bytes status = StatusPage({{23, many}});
  // Sixteen guard bytes behind the record show a write past its end.
  std::vector<BYTE> record(box::kSize + 16, 0xEE);
  std::fill(record.begin(), record.begin() + box::kSize, 0);
  ASSERT_TRUE(SasApplySesStatus(config.data(), config.size(), status.data(), status.size(), record.data()));
  EXPECT_EQ(record[box::kBayCount], 255);
  EXPECT_EQ(record[box::kBayStatus + 255], 1);
  EXPECT_EQ(record[box::kBayStatus + 256], 0);
  for (std::size_t i = box::kSize; i < record.size(); ++i)
    ASSERT_EQ(record[i], 0xEE) << i;
}

// A record filled with 0x77 shows any write, and since it is never reset, the one comparison at
// the end covers all the failed calls.
TEST(SasEnclosures, MalformedPagesLeaveTheRecord) {
  const std::vector<Element> elements = {{2, {0, 1}}, {3, {0, 1}}};
  Bytes config = ConfigPage(elements);
  Bytes status = StatusPage(elements);
  Bytes record(box::kSize, 0x77);
  const Bytes untouched = record;
  // Type headers beyond the page.
  Bytes bad_config = config;
  // 40 type headers need 160 bytes after offset 48, but the page has 56 in all.
  bad_config[10] = 40;
  EXPECT_FALSE(
      SasApplySesStatus(bad_config.data(), bad_config.size(), status.data(), status.size(), record.data()));
  // An enclosure descriptor length beyond the page.
  bad_config = config;
  bad_config[11] = 250;
  EXPECT_FALSE(
      SasApplySesStatus(bad_config.data(), bad_config.size(), status.data(), status.size(), record.data()));
  // Status descriptors cut short.
  EXPECT_FALSE(
      SasApplySesStatus(config.data(), config.size(), status.data(), status.size() - 4, record.data()));
  // Eleven bytes end just before the enclosure descriptor's length byte.
  EXPECT_FALSE(SasApplySesStatus(config.data(), 11, status.data(), status.size(), record.data()));
  EXPECT_EQ(record, untouched);
}

// Page 10: one descriptor per bay, EIP set, a SAS device-slot part with one phy descriptor.
Bytes Page10(const std::vector<std::pair<BYTE, std::uint64_t>>& bays, bool eip = true) {
  Bytes page(8, 0);
  page[0] = 0x0A;
  for (auto [slot, address] : bays) {
    const std::size_t specific = eip ? 4 : 2;
    const std::size_t phys_at = specific + (eip ? 4 : 2);
    Bytes d(phys_at + 28, 0);
    // Bit 0x10 is EIP; the low four bits, 6, name the SAS protocol.
    d[0] = static_cast<BYTE>((eip ? 0x10 : 0) | 0x06);
    d[1] = static_cast<BYTE>(d.size() - 2);
    d[specific] = 1;  // one phy
    d[specific + 1] = 0;
    d[specific + 3] = slot;
    BYTE* phy = &d[phys_at];
    phy[0] = 0x10;
    phy[3] = 0x08;
    for (int i = 0; i < 8; ++i) {
      // Address 0 leaves both addresses of the phy zero, which stands for an empty bay.
      phy[4 + i] = address == 0 ? 0 : 0x50;  // attached address: the expander's, nonzero
      phy[12 + i] = static_cast<BYTE>(address >> (56 - 8 * i));
    }
    page.insert(page.end(), d.begin(), d.end());
  }
  page[2] = static_cast<BYTE>((page.size() - 4) >> 8);
  page[3] = static_cast<BYTE>(page.size() - 4);
  return page;
}

TEST(SasEnclosures, Page10) {
  // Three descriptors of 36 bytes after the header, 116 bytes in all; the last bay is empty and
  // yields no device.
  const Bytes page = Page10({{0, 0x5000C50000000001ull}, {7, 0x5000C50000000002ull}, {3, 0}});
  auto devices = SasParseSesPage10(page.data(), page.size());
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].slot, 1u) << "slot 0: the running number";
  EXPECT_EQ(devices[1].slot, 7u);
  EXPECT_EQ(devices[1].bay_index, 2u);
  EXPECT_EQ(devices[0].device_type, 0x10);
  EXPECT_EQ(devices[0].target_protocols, 0x08);
  EXPECT_EQ(devices[1].sas_address[7], 0x02);
  // Without EIP the same devices.
  const Bytes plain = Page10({{2, 0x5000C50000000003ull}}, false);
  devices = SasParseSesPage10(plain.data(), plain.size());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].slot, 2u);
  // A descriptor running past the page is not read; one cut reply gives what came whole.
  devices = SasParseSesPage10(page.data(), page.size() - 1);
  EXPECT_EQ(devices.size(), 2u) << "the third (no address) is the one cut";
  // One byte short of the first 36-byte descriptor, so not even that one is whole.
  devices = SasParseSesPage10(page.data(), 8 + 35);
  EXPECT_EQ(devices.size(), 0u);
  // A phy count beyond the descriptor.
  Bytes bad = page;
  // 200 phys can't fit in 36 bytes; the one that does is still read, so the count of devices stays
  // at two.
  bad[8 + 4] = 200;
  devices = SasParseSesPage10(bad.data(), bad.size());
  EXPECT_EQ(devices.size(), 2u);
  // A descriptor that is not a device slot is skipped and not counted.
  bad = page;
  // The top two bits of this byte hold the descriptor type. With the first bay no longer a device
  // slot, the second becomes number 1.
  bad[8 + 4 + 1] = 0x40;
  devices = SasParseSesPage10(bad.data(), bad.size());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].bay_index, 1u);
}

TEST(SasEnclosures, ArrayModels) {
  // INQUIRY product ids are padded with blanks to 16 characters and have no terminator, so the
  // name is brought to that length.
  auto product = [](const std::string& text) {
    std::string id = text;
    id.resize(16, ' ');
    return id;
  };
  for (const char* id : {"QV ARRAY1", "QV ARRAY2 EXT", "QV ARRAY3-8", "QV JBOD2U12X", "QV JBOD4U60X 2"})
    EXPECT_TRUE(SasIsArrayModel(reinterpret_cast<const BYTE*>(product(id).c_str()))) << id;
  // Near misses: another digit, another last letter, and the family name with no number.
  for (const char* id : {"QV ARRAY4", "QV JBOD2U12Y", "ACME ENCL 8 BAY", "QV ARRAY"})
    EXPECT_FALSE(SasIsArrayModel(reinterpret_cast<const BYTE*>(product(id).c_str()))) << id;
}

}  // namespace
