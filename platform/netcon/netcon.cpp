// The sharing manager over the interfaces of IP Helper and the description's bridge entry.
#include "platform/netcon/netcon.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/com_object.h"
#include "platform/iphlp/aggregates.h"
#include "platform/iphlp/iphlp.h"

namespace winhost::netcon {
namespace {

using com::ComObject;
using com::ComPtr;
using com::MakeComObject;

// The class factory reads this on each creation. Any failing HRESULT is returned as it is; S_OK
// lets the creation go on.
std::atomic<HRESULT> g_create_failure{S_OK};

// One connection's values, copied out of the adapter list. The COM objects below hold such copies,
// so they stay valid after the list's buffer is gone and don't follow later changes to the
// interfaces.
struct ConnectionData {
  std::u16string name;
  std::u16string device_name;
  NETCON_MEDIATYPE media_type = NCM_LAN;
  DWORD characteristics = 0;
};

// The bridge entry of the description: its interface and members (0 / empty without one).
void ReadBridge(DWORD* bridge, std::vector<DWORD>* members) {
  const net::Aggregates& aggregates = net::DescribedAggregates();
  *bridge = aggregates.bridge;
  *members = aggregates.bridge_members;
}

// The connections as the host has them now: its present Ethernet interfaces with a friendly name.
std::vector<ConnectionData> CurrentConnections() {
  std::vector<ConnectionData> connections;
  ULONG size = 0;
  // The first call passes no buffer and only asks for the size, so ERROR_BUFFER_OVERFLOW is the
  // expected answer. Any other result gives an empty list.
  if (GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_ALL_INTERFACES | GAA_FLAG_SKIP_UNICAST, nullptr,
                           nullptr, &size) != ERROR_BUFFER_OVERFLOW)
    return connections;
  // Elements of max_align_t give the adapter structures the alignment they need, which a byte
  // vector would not promise. The + 1 makes up for the division rounding down: with 16-byte
  // elements, 100 bytes need 100 / 16 + 1 = 7 elements, or 112 bytes.
  std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
  auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
  if (GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_ALL_INTERFACES | GAA_FLAG_SKIP_UNICAST, nullptr, list,
                           &size) != NO_ERROR)
    return connections;
  DWORD bridge = 0;
  std::vector<DWORD> members;
  ReadBridge(&bridge, &members);
  for (auto* a = list; a != nullptr; a = a->Next) {
    // An interface without a friendly name has nothing to show as a connection name, so it is
    // skipped just like one that is not Ethernet.
    if (a->IfType != IF_TYPE_ETHERNET_CSMACD || a->FriendlyName == nullptr || a->FriendlyName[0] == 0)
      continue;
    ConnectionData c;
    c.name = a->FriendlyName;
    c.device_name = a->Description != nullptr ? a->Description : u"";
    // ReadBridge gives 0 when no bridge is described, so 0 must not be compared with an interface
    // index.
    if (bridge != 0 && a->IfIndex == bridge) c.media_type = NCM_BRIDGE;
    if (std::find(members.begin(), members.end(), a->IfIndex) != members.end())
      c.characteristics |= NCCF_BRIDGED;
    connections.push_back(std::move(c));
  }
  return connections;
}

// A connection as clients hold it. Its interface offers no properties; SharingManager reads them
// through data() after casting back to this class.
class Connection : public ComObject<INetConnection> {
 public:
  explicit Connection(ConnectionData data) : data_(std::move(data)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    // The output is cleared before the interface is looked up, so a caller that gets E_NOINTERFACE
    // also finds null there. The other QueryInterface methods here keep the same order.
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_INetConnection) return Answer<INetConnection>(object);
    return E_NOINTERFACE;
  }
  const ConnectionData& data() const { return data_; }

 private:
  ConnectionData data_;
};

class ConnectionProps : public ComObject<INetConnectionProps> {
 public:
  explicit ConnectionProps(ConnectionData data) : data_(std::move(data)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_INetConnectionProps) return Answer<INetConnectionProps>(object);
    return E_NOINTERFACE;
  }
  HRESULT get_Name(BSTR* name) override { return Text(data_.name, name); }
  HRESULT get_DeviceName(BSTR* device_name) override { return Text(data_.device_name, device_name); }
  HRESULT get_MediaType(NETCON_MEDIATYPE* media_type) override {
    if (media_type == nullptr) return E_POINTER;
    *media_type = data_.media_type;
    return S_OK;
  }
  HRESULT get_Characteristics(DWORD* flags) override {
    if (flags == nullptr) return E_POINTER;
    *flags = data_.characteristics;
    return S_OK;
  }

 private:
  // Gives the caller a new BSTR, to be freed with SysFreeString. The length is passed explicitly,
  // so an empty name still yields an allocated, empty string, and null means that memory ran out.
  static HRESULT Text(const std::u16string& text, BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  ConnectionData data_;
};

// Walks its own copy of the connections. position_ stays between 0 and the size of the list, which
// Next and Skip both depend on.
class Enumerator : public ComObject<IEnumVARIANT> {
 public:
  Enumerator(std::vector<ConnectionData> connections, std::size_t position)
      : connections_(std::move(connections)), position_(position) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IEnumVARIANT) return Answer<IEnumVARIANT>(object);
    return E_NOINTERFACE;
  }
  HRESULT Next(ULONG count, VARIANT* values, ULONG* fetched) override {
    if (values == nullptr && count > 0) return E_POINTER;
    ULONG n = 0;
    // Both counters move together, so the next call goes on after the last value given. With 9
    // connections and position_ at 8, Next(3) fills one value, sets `fetched` to 1 and returns
    // S_FALSE. Slots after the filled ones are not touched, so the caller must not clear them
    // unless it initialized them itself.
    for (; n < count && position_ < connections_.size(); ++n, ++position_) {
      VariantInit(&values[n]);
      values[n].vt = VT_UNKNOWN;
      // Detach hands the new object's reference to the VARIANT; the caller releases it with
      // VariantClear.
      values[n].punkVal = MakeComObject<Connection>(connections_[position_]).Detach();
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // position_ is never past the end, so this subtraction cannot wrap.
    const std::size_t left = connections_.size() - position_;
    // Skipping too far stops at the end: with one connection left, Skip(2) moves by one and
    // returns S_FALSE.
    position_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  // The copy starts at the current position and then moves independently of this enumerator.
  HRESULT Clone(IEnumVARIANT** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = MakeComObject<Enumerator>(connections_, position_).Detach();
    return S_OK;
  }

 private:
  std::vector<ConnectionData> connections_;
  std::size_t position_;
};

// Holds the connections as they were when the manager was asked. Each enumerator gets a copy
// starting at 0, so get_Count and the enumeration agree even if interfaces change in between; a
// new collection is needed to see the change.
class EveryConnection : public ComObject<INetSharingEveryConnectionCollection> {
 public:
  explicit EveryConnection(std::vector<ConnectionData> connections) : connections_(std::move(connections)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_INetSharingEveryConnectionCollection)
      return Answer<INetSharingEveryConnectionCollection>(object);
    return E_NOINTERFACE;
  }
  HRESULT get__NewEnum(IUnknown** enumerator) override {
    if (enumerator == nullptr) return E_POINTER;
    *enumerator = static_cast<IEnumVARIANT*>(MakeComObject<Enumerator>(connections_, 0).Detach());
    return S_OK;
  }
  HRESULT get_Count(LONG* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<LONG>(connections_.size());
    return S_OK;
  }

 private:
  std::vector<ConnectionData> connections_;
};

// Keeps no state of its own: each request for the connections reads the host again, and properties
// come from the connection object passed in.
class SharingManager : public ComObject<INetSharingManager> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_INetSharingManager) return Answer<INetSharingManager>(object);
    return E_NOINTERFACE;
  }
  HRESULT get_SharingInstalled(VARIANT_BOOL* installed) override {
    if (installed == nullptr) return E_POINTER;
    *installed = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT get_EnumEveryConnection(INetSharingEveryConnectionCollection** connections) override {
    if (connections == nullptr) return E_POINTER;
    *connections = MakeComObject<EveryConnection>(CurrentConnections()).Detach();
    return S_OK;
  }
  HRESULT get_NetConnectionProps(INetConnection* connection, INetConnectionProps** props) override {
    if (props == nullptr) return E_POINTER;
    *props = nullptr;
    if (connection == nullptr) return E_INVALIDARG;
    // Only connections that this manager handed out carry properties.
    ComPtr<INetConnection> own;
    // `own` holds a reference until the method returns, which keeps the object alive while its
    // data is copied.
    if (FAILED(connection->QueryInterface(IID_INetConnection, own.PutVoid()))) return E_INVALIDARG;
    // Callers can pass any implementation of INetConnection, so only the dynamic type tells
    // whether data() exists. A static cast would read a foreign object as a Connection.
    auto* ours = dynamic_cast<Connection*>(own.Get());
    if (ours == nullptr) return E_INVALIDARG;
    *props = MakeComObject<ConnectionProps>(ours->data()).Detach();
    return S_OK;
  }
};

// The registration runs as this constant is initialized; the value true only gives the initializer
// something to return.
const bool kRegistered = [] {
  com::RegisterClassFactory(CLSID_NetSharingManager, [](REFIID riid, void** object) -> HRESULT {
    if (const HRESULT failure = g_create_failure.load(); FAILED(failure)) return failure;
    // `manager` keeps the object alive during QueryInterface. If the interface is refused, no
    // other reference exists and the object goes away on return.
    ComPtr<SharingManager> manager = MakeComObject<SharingManager>();
    return manager->QueryInterface(riid, object);
  });
  return true;
}();

}  // namespace

void SetCreateFailureForTesting(HRESULT failure) {
  g_create_failure.store(failure);
}

}  // namespace winhost::netcon
