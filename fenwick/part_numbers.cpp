#include "fenwick/part_numbers.h"

#include "fenwick/miniport.h"

namespace {

// The maker's PCI subsystem vendor id is 0x1F0C (the low half of a subsystem id), its PCI vendor id
// 0x1F0C too (the high half of a PCI id). Texts take the maker's forms: six digits, a hyphen and three
// digits or "B" and two digits; two letters, three digits, a hyphen and five digits; or six letters
// and digits.
constexpr PartNumberRow kFamilies5To8And13To18[] = {
    {0x00A11F0C, "904117-B12"},  {0x00A21F0C, "904118-B12"}, {0x00A31F0C, "904233-001"},
    {0x01B41F0C, "TQ410-90017"}, {0x02C51F0C, "N/A"},
};
constexpr PartNumberRow kFamily2[] = {
    {0x10301F0C, "902648-B13"},
    {0x10311F0C, "n/a"},
};
constexpr PartNumberRow kFamily4[] = {
    {0x1F0CAE32, "TQ321-00017"},
};
constexpr PartNumberRow kFamily9[] = {
    {0x22BE1F0C, "904551-B21"},
    {0x22BF1F0C, "904552-B21"},
    {0x22C01F0C, "7K4R2Q"},
    {0x339A1F0C, "N/A"},
};
constexpr PartNumberRow kFamily10[] = {
    {0x3A101F0C, "903715-B14"},
};
constexpr PartNumberRow kFamily11[] = {
    {0x40121F0C, "904203-B15"},
};
constexpr PartNumberRow kFamily12[] = {
    {0x50501F0C, "909281-B16"},
    {0x50511F0C, "n/a"},
};
constexpr PartNumberRow kFamily15[] = {
    {0x60101F0C, "909793-B17"},
};
constexpr PartNumberRow kFamily16[] = {
    {0x22D01F0C, "907055-B18"},
};
constexpr PartNumberRow kFamily17[] = {
    {0x70101F0C, "SQ902X"},
};

constexpr PartNumberGroup kFamilies5To8And13To18Group{false, "N/A", kFamilies5To8And13To18};
constexpr PartNumberGroup kFamily2Group{false, "n/a", kFamily2};
constexpr PartNumberGroup kFamily4Group{true, "N/A", kFamily4};
constexpr PartNumberGroup kFamily9Group{false, "N/A", kFamily9};
constexpr PartNumberGroup kFamily10Group{false, "N/A", kFamily10};
constexpr PartNumberGroup kFamily11Group{false, "n/a", kFamily11};
constexpr PartNumberGroup kFamily12Group{false, "n/a", kFamily12};
constexpr PartNumberGroup kFamily15Group{false, "n/a", kFamily15};
constexpr PartNumberGroup kFamily16Group{false, "N/A", kFamily16};
constexpr PartNumberGroup kFamily17Group{false, "N/A", kFamily17};

}  // namespace

const PartNumberGroup* PartNumberGroupOf(std::uint8_t driver_family) {
  if (IsIntelDriverFamily(driver_family)) return &kFamilies5To8And13To18Group;
  switch (driver_family) {
    case 2:
      return &kFamily2Group;
    case 4:
      return &kFamily4Group;
    case 9:
      return &kFamily9Group;
    case 10:
      return &kFamily10Group;
    case 11:
      return &kFamily11Group;
    case 12:
      return &kFamily12Group;
    case 15:
      return &kFamily15Group;
    case 16:
      return &kFamily16Group;
    case 17:
      return &kFamily17Group;
    default:
      return nullptr;
  }
}
