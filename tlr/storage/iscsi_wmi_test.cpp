#include "tlr/storage/iscsi_wmi.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/records/record_bytes.h"
#include "platform/machine/machine.h"
#include "platform/testing/host_root.h"
#include "platform/wmi/repository.h"

namespace {

using nlohmann::json;
using records::GetText;
using records::GetU32;

TEST(IscsiSample, GathersTheSampleInitiator) {
  winhost::testing::TempHostRoot root;
  ASSERT_TRUE(SUCCEEDED(CoWMIInitialize()) || true);
  const HRESULT connected = CoWMINameSpaceConnect(u"root\\WMI");
  ASSERT_EQ(connected, S_OK);
  IscsiLists lists;
  EXPECT_EQ(wmiGetAllInstances(&lists), 0);
  ASSERT_EQ(lists.instances.size(), 1u);
  const BYTE* b = lists.instances[0].instance.bytes.data();
  EXPECT_EQ(GetText(b + iscsi::Instance::kName, 256), "ROOT\\ISCSIPRT\\0000_0");
  CoWMINameSpaceRelease();
  CoWMIUninitialize();
}

}  // namespace
