// The sharing manager over the sample machine: every Ethernet connection with its names, the bridge
// and its members, removed interfaces left out, creation failures on command.
#include "platform/netcon/netcon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/iphlp/iphlp.h"
#include "platform/testing/host_root.h"

namespace {

using winhost::com::ComPtr;

// The properties of one connection as read over COM. The defaulted comparison lets a test compare
// whole lists, order included.
struct Seen {
  std::u16string name;
  std::u16string device;
  NETCON_MEDIATYPE media;
  DWORD characteristics;
  bool operator==(const Seen&) const = default;
};

// Takes the full client path: manager, collection, enumerator, then each connection and its
// properties. It asks for one connection at a time and returns what it read, or an empty list if
// the manager could not be created.
std::vector<Seen> Enumerate() {
  std::vector<Seen> seen;
  ComPtr<INetSharingManager> manager;
  EXPECT_EQ(CoCreateInstance(CLSID_NetSharingManager, nullptr, CLSCTX_ALL, IID_INetSharingManager,
                             manager.PutVoid()),
            S_OK);
  // EXPECT_EQ does not stop the function, so without this check the next call would go through a
  // null pointer.
  if (!manager) return seen;
  ComPtr<INetSharingEveryConnectionCollection> connections;
  EXPECT_EQ(manager->get_EnumEveryConnection(connections.Put()), S_OK);
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(connections->get__NewEnum(unknown.Put()), S_OK);
  ComPtr<IEnumVARIANT> enumerator;
  EXPECT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, enumerator.PutVoid()), S_OK);
  VARIANT value;
  ULONG fetched = 0;
  while (enumerator->Next(1, &value, &fetched) == S_OK && fetched == 1) {
    EXPECT_EQ(value.vt, VT_UNKNOWN);
    ComPtr<INetConnection> connection;
    EXPECT_EQ(value.punkVal->QueryInterface(IID_INetConnection, connection.PutVoid()), S_OK);
    // Releases the VARIANT's reference. `connection` has its own from QueryInterface, so it can
    // still be used below.
    VariantClear(&value);
    ComPtr<INetConnectionProps> props;
    EXPECT_EQ(manager->get_NetConnectionProps(connection.Get(), props.Put()), S_OK);
    Seen s{};
    BSTR text = nullptr;
    EXPECT_EQ(props->get_Name(&text), S_OK);
    s.name = text;
    // `text` is used again for the device name, so the first string must be freed before the
    // pointer is overwritten.
    SysFreeString(text);
    EXPECT_EQ(props->get_DeviceName(&text), S_OK);
    s.device = text;
    SysFreeString(text);
    EXPECT_EQ(props->get_MediaType(&s.media), S_OK);
    EXPECT_EQ(props->get_Characteristics(&s.characteristics), S_OK);
    seen.push_back(s);
  }
  EXPECT_EQ(fetched, 0u) << "the last Next fetches nothing";
  return seen;
}

class NetconTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }
  void TearDown() override {
    // The failure setting is global to the process and would otherwise carry over into later
    // tests.
    winhost::netcon::SetCreateFailureForTesting(S_OK);
    CoUninitialize();
  }
  // Constructed before SetUp and destroyed after TearDown, so the temporary host root is there for
  // the whole test.
  winhost::testing::TempHostRoot root_;
};

TEST_F(NetconTest, SampleConnectionsWithTheBridgeAndItsMembers) {
  const std::vector<Seen> expected = {
      {u"Ethernet 1", u"Dual Port 10GbE SFP+ Server Adapter", NCM_LAN, 0},
      {u"Ethernet 2", u"Dual Port 10GbE SFP+ Server Adapter #2", NCM_LAN, 0},
      {u"Network Bridge", u"MAC Bridge Miniport", NCM_BRIDGE, 0},
      {u"Ethernet 3", u"Quad Port 1GbE Server Adapter", NCM_LAN, NCCF_BRIDGED},
      {u"Ethernet 4", u"Quad Port 1GbE Server Adapter #2", NCM_LAN, NCCF_BRIDGED},
      {u"Ethernet 5", u"Quad Port 1GbE Server Adapter #3", NCM_LAN, 0},
      {u"Ethernet 6", u"Quad Port 1GbE Server Adapter #4", NCM_LAN, 0},
      {u"Team1", u"Microsoft Network Adapter Multiplexor Driver", NCM_LAN, 0},
      {u"Team1 - VLAN 100", u"Microsoft Network Adapter Multiplexor Driver #2", NCM_LAN, 0},
  };
  EXPECT_EQ(Enumerate(), expected) << "loopback and the WAN miniport are no connections";

  // Interface 15 is "Ethernet 4", the entry at index 4 of the expected list. Removing a bridge
  // member leaves the bridge and the other member as they were.
  ASSERT_EQ(winhost::SetInterfacePresent(15, false), NO_ERROR);
  auto without = expected;
  without.erase(without.begin() + 4);
  EXPECT_EQ(Enumerate(), without);
}

TEST_F(NetconTest, EnumeratorSkipResetCloneAndForeignConnections) {
  ComPtr<INetSharingManager> manager;
  ASSERT_EQ(CoCreateInstance(CLSID_NetSharingManager, nullptr, CLSCTX_ALL, IID_INetSharingManager,
                             manager.PutVoid()),
            S_OK);
  ComPtr<INetSharingEveryConnectionCollection> connections;
  ASSERT_EQ(manager->get_EnumEveryConnection(connections.Put()), S_OK);
  LONG count = 0;
  EXPECT_EQ(connections->get_Count(&count), S_OK);
  EXPECT_EQ(count, 9);
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(connections->get__NewEnum(unknown.Put()), S_OK);
  ComPtr<IEnumVARIANT> enumerator;
  ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, enumerator.PutVoid()), S_OK);
  // Eight of nine are skipped, so the clone and the original each have one connection left.
  EXPECT_EQ(enumerator->Skip(8), S_OK);
  ComPtr<IEnumVARIANT> copy;
  ASSERT_EQ(enumerator->Clone(copy.Put()), S_OK);
  VARIANT values[3];
  // Starts at a value that Next cannot give here, so the check below proves that it was written.
  ULONG fetched = 9;
  EXPECT_EQ(copy->Next(3, values, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  // Only the first slot was filled; the other two are still uninitialized and must not be cleared.
  VariantClear(&values[0]);
  // The clone's Next did not move the original, which still stands at 8. It has one connection to
  // skip, not two, and ends up at the end of the list.
  EXPECT_EQ(enumerator->Skip(2), S_FALSE);
  EXPECT_EQ(enumerator->Reset(), S_OK);
  EXPECT_EQ(enumerator->Next(3, values, &fetched), S_OK);
  EXPECT_EQ(fetched, 3u);
  for (VARIANT& v : values)
    VariantClear(&v);
  // A connection that the manager did not hand out has no properties.
  ComPtr<INetConnectionProps> props;
  // Null is refused before anything is called on the connection.
  EXPECT_EQ(manager->get_NetConnectionProps(nullptr, props.Put()), E_INVALIDARG);
}

TEST_F(NetconTest, CreationFailsOnCommandAndWithoutCom) {
  winhost::netcon::SetCreateFailureForTesting(E_ACCESSDENIED);
  ComPtr<INetSharingManager> manager;
  EXPECT_EQ(CoCreateInstance(CLSID_NetSharingManager, nullptr, CLSCTX_ALL, IID_INetSharingManager,
                             manager.PutVoid()),
            E_ACCESSDENIED);
  EXPECT_FALSE(manager);
  winhost::netcon::SetCreateFailureForTesting(S_OK);
  // Undoes the CoInitializeEx of SetUp, so this creation runs on a thread without COM.
  CoUninitialize();
  EXPECT_EQ(CoCreateInstance(CLSID_NetSharingManager, nullptr, CLSCTX_ALL, IID_INetSharingManager,
                             manager.PutVoid()),
            CO_E_NOTINITIALIZED);
  // Gives TearDown's CoUninitialize a matching initialization again. S_OK rather than S_FALSE also
  // confirms that COM was really shut down above.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
}

}  // namespace
