/*
 * Lists Fibre Channel adapters through the functions of HBAAPI.DLL and works out which PCI slot
 * each port sits in. Refresh rebuilds the current list: it loads the slot map, walks adapters and
 * ports, asks FindPortSlot for the location and folds the port states into an adapter status.
 * PublishClientList then copies that list to a second one, which readers use between
 * LockClientList and UnlockClientList. Each list has its own named mutex, and the code here never
 * holds both at once. The library is loaded by the first Refresh, and tried again by later ones
 * while loading fails.
 */
#include "tlr/storage/fc_hba_enumerator.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/records/record_bytes.h"
#include "common/wmi.h"
#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/devices/cfgmgr.h"
#include "platform/devio/csmi.h"
#include "platform/devio/devio.h"
#include "platform/loader/loader.h"
#include "platform/sync/sync.h"
#include "tlr/system/device_nodes.h"

namespace {

constexpr std::size_t kCsmiConfigBufferSize = 196;  // header + 168 bytes of data
constexpr std::size_t kCsmiConfigData = 168;
// Counted from the end of the header, so the board identifier is at byte 28 + 12 = 40 of the whole
// buffer.
constexpr std::size_t kConfigBoardId = 12;  // offsets in the configuration's data
constexpr std::size_t kConfigClass = 18;
constexpr std::size_t kConfigBusType = 19;
constexpr std::size_t kConfigBus = 20;
constexpr std::size_t kConfigDevice = 21;
constexpr std::size_t kConfigFunction = 22;
constexpr std::size_t kManagementBufferSize = 60;  // header + 32 bytes of data

// The maker's board identifiers that mark a CSMI class-3 controller as its own.
constexpr DWORD kMakerBoards[] = {0x3262103Cu, 0x3263103Cu};

// Used instead of CsmiIoctl, which replaces the signature for codes 1 to 4: both requests built
// here carry code 2 under signatures of their own.
void PutHeader(BYTE* buffer, const char* signature, DWORD timeout, DWORD code, DWORD data_length) {
  records::PutU32(buffer + csmi::kHeaderLength, csmi::kHeaderSize);
  std::memset(buffer + csmi::kSignature, 0, csmi::kSignatureSize);
  // At most seven characters are copied into the cleared field, so a zero always ends the
  // signature.
  std::memcpy(buffer + csmi::kSignature, signature, std::min<std::size_t>(std::strlen(signature), 7));
  records::PutU32(buffer + csmi::kTimeout, timeout);
  records::PutU32(buffer + csmi::kControlCode, code);
  records::PutU32(buffer + csmi::kReturnCode, 0);
  records::PutU32(buffer + csmi::kDataLength, data_length);
}

// One IOCTL_SCSI_MINIPORT with the same buffer in and out; true when the device control succeeded and
// the driver's return code is 0.
// The reply must hold `needed` bytes (header included); a shorter one counts as a failed control.
bool Miniport(HANDLE device, BYTE* buffer, DWORD size, DWORD needed) {
  DWORD returned = 0;
  if (!DeviceIoControl(device, csmi::kIoctlScsiMiniport, buffer, size, buffer, size, &returned, nullptr))
    return false;
  // Request and reply share the buffer, so bytes beyond the returned count are still the request's
  // and must not be read as an answer.
  return returned >= needed && records::GetU32(buffer + csmi::kReturnCode) == 0;
}

// Waits for a mutex in 100 ms slices for as long as it takes; true when acquired (also when abandoned).
DWORD Wait(HANDLE mutex) {
  for (;;) {
    const DWORD result = WaitForSingleObject(mutex, 100);
    // Anything but a time-out ends the wait, a failed wait included. The value tells the caller
    // whether it now owns the mutex and whether the last owner died with it.
    if (result != WAIT_TIMEOUT) return result;
  }
}

// The FCoE driver's WMI object whose node and port WWNs equal the port's: its instance name, less its
// last two characters (a device instance id). Empty when none matches.
std::string FcoeDeviceInstance(const FcHbaPort& port) {
  WmiBase wmi;
  WmiNamespace name_space = wmi.Connect(u"\\\\.\\root\\WMI");
  WmiEnumerator objects = name_space.GetInstances(u"BRCM_FCoEHBAAttributes");
  // Two digits for each byte, the form FcWwnText gives the port's names, so the two can be
  // compared as text.
  const auto hex = [](const BYTE* bytes, DWORD length) {
    std::string text;
    char digits[3];
    for (DWORD i = 0; i < length; ++i) {
      std::snprintf(digits, sizeof digits, "%.2X", bytes[i]);
      text += digits;
    }
    return text;
  };
  while (objects.GetNextInstance() != nullptr) {
    const WmiPropertyCollection object = objects.GetCurrentInstance();
    std::string name;
    BYTE node[36] = {}, wwpn[36] = {};
    DWORD node_length = sizeof node, port_length = sizeof wwpn;
    if (!object.Get(u"InstanceName", name) || !object.Get(u"NodeWWN", node, node_length, 0) ||
        !object.Get(u"PortWWN", wwpn, port_length, 0))
      continue;
    // A WWN is eight bytes; an instance id needs more than the two characters that are cut.
    if (node_length != 8 || port_length != 8 || name.size() < 3) continue;
    // Both names must match. A port whose WWN was all zeros has an empty text here, which never
    // equals sixteen digits, so such a port finds no object.
    if (strcasecmp(hex(node, 8).c_str(), port.node_wwn.c_str()) != 0 ||
        strcasecmp(hex(wwpn, 8).c_str(), port.port_wwn.c_str()) != 0)
      continue;
    // WMI appends an instance suffix such as "_0" to the device instance id; without it the name
    // can be looked up in the device tree.
    return name.substr(0, name.size() - 2);
  }
  return {};
}

}  // namespace

std::string FcWwnText(const HBA_WWN& wwn) {
  // An all-zero name means that none was reported, and it becomes an empty text instead of sixteen
  // zeros.
  if (std::all_of(std::begin(wwn.wwn), std::end(wwn.wwn), [](BYTE b) { return b == 0; })) return {};
  // Sixteen digits and a NUL. Each step writes two digits and a NUL that the next step overwrites.
  char text[17];
  for (int i = 0; i < 8; ++i)
    std::snprintf(text + 2 * i, 3, "%02X", wwn.wwn[i]);
  return text;
}

// These values feed FcFoldAdapterStatus, which turns both 10 and 11 into 3 and keeps 6 and 2 as
// they are. A state without a case gives 0.
int FcPortStatus(DWORD port_state) {
  switch (port_state) {
    case HBA_PORTSTATE_OFFLINE:
    case HBA_PORTSTATE_BYPASSED:
      return 10;
    case HBA_PORTSTATE_DIAGNOSTICS:
    case HBA_PORTSTATE_LOOPBACK:
      return 11;
    case HBA_PORTSTATE_ERROR:
      return 6;
    case HBA_PORTSTATE_ONLINE:
    case HBA_PORTSTATE_LINKDOWN:
      return 2;
    default:
      return 0;
  }
}

// Called once per port with the adapter status so far. The order of the tests is the order of
// precedence: 6 wins and stays, then 3 wins and stays, and below those the latest port decides.
// Ports with 2, 10, 2 take an adapter from 0 to 2, 3 and again 3; a later 6 would make it 6.
int FcFoldAdapterStatus(int adapter, int port) {
  if (port == 1 && adapter == 0) return 1;
  if (port == 6 || port == 7 || port == 13) return 6;
  if (adapter == 6) return 6;
  if (port == 3 || port == 4 || port == 5 || port == 10 || port == 11) return 3;
  if (adapter == 3) return 3;
  return port == 2 ? 2 : 0;
}

std::string FcLocationText(int slot, int port) {
  const int reported = slot == -1 ? 0 : slot;
  char text[64];
  if (reported >= 256) {
    // A value of 256 or more packs two numbers: bits 8 to 11 are the blade and bits 16 to 23 the
    // slot on it. 0x20300 with port 1 gives "Blade 3 Slot 2 Port 1".
    const int blade = (reported >> 8) & 0xF;
    const int blade_slot = (reported >> 16) & 0xFF;
    if (port >= 1 && port <= 254)
      std::snprintf(text, sizeof text, "Blade %d Slot %d Port %d", blade, blade_slot, port);
    else
      std::snprintf(text, sizeof text, "Blade %d Slot %d", blade, blade_slot);
  } else {
    std::snprintf(text, sizeof text, "Slot %d", slot);
  }
  return text;
}

// Reads texts such as "PCI bus 3, device 0, function 1", which gives 3, 0 and 1. A number that is
// not there comes out as -1, and each is looked up by itself, so their order in the text does not
// matter.
void FcScanLocation(const std::string& text, int* bus, int* device, int* function) {
  std::string lower(text);
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto number = [&](const char* tag) {
    const std::size_t at = lower.find(tag);
    if (at == std::string::npos) return -1;
    const char* digits = lower.c_str() + at + std::strlen(tag);
    // The digit must follow the tag directly. This also rejects a sign, which strtol would accept,
    // so -1 can only mean that the number was not found.
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return -1;
    // strtol stops at the largest long, which can be wider than an int, so the value is capped
    // before the cast.
    return static_cast<int>(std::min<long>(std::strtol(digits, nullptr, 10), 0x7FFFFFFF));
  };
  *bus = number("bus ");
  *device = number("device ");
  *function = number("function ");
}

// Maps bus, device and function to the slot number of the devices present. On failure the map
// stays empty and loaded_ is false, so Find then reports an error.
bool FcPciSlots::Load() {
  slots_.clear();
  const auto ids = DeviceInstanceIds(nullptr, CM_GETIDLIST_FILTER_PRESENT);
  if (!ids) return loaded_ = false;
  for (const std::string& id : *ids) {
    const auto node = LocateDeviceNode(id);
    if (!node) continue;
    const auto location = DeviceTextProperty(*node, CM_DRP_LOCATION_INFORMATION, 1024);
    if (!location) continue;
    int b = -1, d = -1, f = -1;
    FcScanLocation(*location, &b, &d, &f);
    // Devices whose location is not given as bus, device and function, such as those on a USB
    // port, have no place in the map.
    if (b < 0 || d < 0 || f < 0) continue;
    // The first device at a location answers for it.
    slots_.emplace(std::array<int, 3>{b, d, f},
                   static_cast<int>(DeviceDwordProperty(*node, CM_DRP_UI_NUMBER).value_or(0)));
  }
  return loaded_ = true;
}

// Compares only the low byte of each number. On failure *slot is left as it was, so a caller that
// reads it regardless must set it first. A slot of 0 can also mean a device without a UI number,
// since Load stores 0 for those.
DWORD FcPciSlots::Find(DWORD bus, DWORD device, DWORD function, int* slot) const {
  const auto it = slots_.find(
      {static_cast<int>(bus & 0xFF), static_cast<int>(device & 0xFF), static_cast<int>(function & 0xFF)});
  if (!loaded_ || it == slots_.end()) return ERROR_INVALID_DATA;
  *slot = it->second;
  return 0;
}

// Reads the whole device tree for a single answer; for many lookups, load one FcPciSlots and ask
// it repeatedly, as Refresh does.
DWORD FcUiNumberFromPciLocation(DWORD bus, DWORD device, DWORD function, int* slot) {
  FcPciSlots slots;
  // The result can be ignored because Find reports a failed load itself.
  slots.Load();
  return slots.Find(bus, device, function, slot);
}

bool FcIsMakerBoard(DWORD board_id) {
  return std::find(std::begin(kMakerBoards), std::end(kMakerBoards), board_id) != std::end(kMakerBoards);
}

FcHbaEnumerator::FcHbaEnumerator() {
  // The mutexes are created unowned. Their names make them shared: another process that creates
  // one by the same name gets the same object.
  current_mutex_ = CreateMutexW(nullptr, FALSE, u"_TlrFCHBACurrListMutex");
  client_mutex_ = CreateMutexW(nullptr, FALSE, u"_TlrFCHBAClientListMutex");
  init_mutex_ = CreateMutexW(nullptr, FALSE, u"_TlrFCHBAInitMutex");
}

FcHbaEnumerator::~FcHbaEnumerator() {
  for (HANDLE mutex : {current_mutex_, client_mutex_, init_mutex_})
    if (mutex != nullptr) CloseHandle(mutex);
  Unload();
}

void FcHbaEnumerator::Unload() {
  // HBA_FreeLibrary lives in the DLL, so it has to be called before the DLL is let go, and only if
  // HBA_LoadLibrary succeeded earlier.
  if (api_loaded_ && free_library_ != nullptr) free_library_();
  api_loaded_ = false;
  if (library_ != nullptr) FreeLibrary(library_);
  library_ = nullptr;
  // Makes the next Refresh load the library again.
  init_status_ = -1;
}

// Takes neither mutex, so no other thread may be refreshing or reading the lists during the call.
void FcHbaEnumerator::ResetForTesting() {
  Unload();
  current_.clear();
  client_.clear();
  opened_ = 0;
  finished_ = 0;
}

int FcHbaEnumerator::Initialise() {
  // Drops an earlier, perhaps half-finished, attempt and sets the status to -1, the value each
  // early return below passes on.
  Unload();
  library_ = LoadLibraryA("HBAAPI.DLL");
  if (library_ == nullptr) return init_status_;
  // Takes the function type from the member being filled, so a member's declaration alone decides
  // how its export is called.
  const auto resolve = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(GetProcAddress(library_, name));
    return slot != nullptr;
  };
  // Joined with & and not &&, so each name is looked up even after one is missing.
  const bool all = resolve(get_version_, "HBA_GetVersion") & resolve(load_library_, "HBA_LoadLibrary") &
                   resolve(free_library_, "HBA_FreeLibrary") &
                   resolve(get_number_of_adapters_, "HBA_GetNumberOfAdapters") &
                   resolve(get_adapter_name_, "HBA_GetAdapterName") &
                   resolve(open_adapter_, "HBA_OpenAdapter") & resolve(close_adapter_, "HBA_CloseAdapter") &
                   resolve(get_adapter_attributes_, "HBA_GetAdapterAttributes") &
                   resolve(get_port_attributes_, "HBA_GetAdapterPortAttributes") &
                   resolve(get_port_statistics_, "HBA_GetPortStatistics") &
                   resolve(refresh_information_, "HBA_RefreshInformation");
  if (!all) return init_status_;
  if (load_library_() != HBA_STATUS_OK) return init_status_;
  // Set only after HBA_LoadLibrary succeeded, because this flag permits Unload to call its
  // counterpart.
  api_loaded_ = true;
  init_status_ = 0;
  get_version_();
  return init_status_;
}

// Works in two stages: first the port's bus, device and function, from the CSMI configuration or
// else from WMI, then the adapter's slot. Returns 0 when a slot source answered, a Win32 error
// when the port's device could not be opened, and -1 otherwise. It writes to both the port and the
// adapter, so the last port that gets an answer decides the adapter's slot.
int FcHbaEnumerator::FindPortSlot(FcHbaAdapter* adapter, FcHbaPort* port) {
  // The name is a fixed array, and strnlen keeps the read inside it even if no NUL ends it.
  const std::string device_name(port->attributes.OSDeviceName,
                                strnlen(port->attributes.OSDeviceName, sizeof port->attributes.OSDeviceName));
  HANDLE device = CreateFileA(device_name.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == 0 ? -1 : static_cast<int>(error);
  }
  int result = -1;
  // The CSMI controller configuration, under the driver's own signature.
  std::array<BYTE, kCsmiConfigBufferSize> config{};
  PutHeader(config.data(), "KPZCSMI", 60, csmi::kGetControllerConfig, kCsmiConfigData);
  // 0 means undecided here: it remains when the control fails or the class is neither 3 nor 4, and
  // the port is then treated as not CSMI.
  port->kind = 0;
  // The reply has to reach the function number, the last field used: 28 + 22 + 1 = 51 of the 196
  // bytes.
  if (Miniport(device, config.data(), static_cast<DWORD>(config.size()),
               static_cast<DWORD>(csmi::kHeaderSize + kConfigFunction + 1))) {
    std::copy(config.begin() + csmi::kHeaderSize, config.end(), port->config.begin());
    const BYTE controller_class = port->config[kConfigClass];
    if (controller_class == 3)
      port->kind = FcIsMakerBoard(records::GetU32(&port->config[kConfigBoardId])) ? kFcKindCsmiMaker
                                                                                  : kFcKindCsmiOther;
    else if (controller_class == 4)
      port->kind = kFcKindCsmiClass4;
    if (port->kind != 0) {
      port->bus = port->config[kConfigBus];
      port->device = port->config[kConfigDevice];
      port->function = port->config[kConfigFunction];
    }
  }
  std::string fcoe_instance;
  bool located = port->kind != 0;
  if (port->kind == 0) {
    port->kind = kFcKindNotCsmi;
    fcoe_instance = FcoeDeviceInstance(*port);
    if (!fcoe_instance.empty()) {
      if (const auto node = LocateDeviceNode(fcoe_instance)) {
        if (const auto location = DeviceTextProperty(*node, CM_DRP_LOCATION_INFORMATION, 1024)) {
          int b = -1, d = -1, f = -1;
          FcScanLocation(*location, &b, &d, &f);
          port->bus = static_cast<BYTE>(b);
          port->device = static_cast<BYTE>(d);
          port->function = static_cast<BYTE>(f);
          located = true;
        }
      }
    }
  }
  if (port->kind == kFcKindNotCsmi || port->kind == kFcKindCsmiMaker) {
    std::array<BYTE, kManagementBufferSize> request{};
    PutHeader(request.data(), "FCM&P", 10, 2, 32);
    // The driver's own control counts when it succeeds and its reply reaches the location bytes.
    DWORD returned = 0;
    // 28 + 13 = 41 bytes are needed, so that data[12], the function number, is part of the reply.
    if (DeviceIoControl(device, csmi::kIoctlScsiMiniport, request.data(), static_cast<DWORD>(request.size()),
                        request.data(), static_cast<DWORD>(request.size()), &returned, nullptr) &&
        returned >= csmi::kHeaderSize + 13) {
      const BYTE* data = request.data() + csmi::kHeaderSize;
      const BYTE bus_type = data[8];
      // Find leaves this alone when it fails, but the value is used only after a success.
      int ui = 0;
      // Only the last two decimal digits of the slot number are kept, so 312 becomes 12. Another
      // bus type or an unknown location gives 255, yet the call still counts as answered.
      adapter->slot = bus_type == 3 && slots_.Find(data[10], data[11], data[12], &ui) == 0 ? ui % 100 : 255;
      adapter->attributes.VendorSpecificID = records::GetU32(data + 4);
      if (!located) {
        // The location the driver reports is the port's when nothing else gave one.
        port->bus = data[10];
        port->device = data[11];
        port->function = data[12];
      }
      result = 0;
    } else {
      // For a maker's board, WMI has not been asked yet, since its location came from the
      // configuration.
      if (fcoe_instance.empty()) fcoe_instance = FcoeDeviceInstance(*port);
      const auto node = fcoe_instance.empty() ? std::nullopt : LocateDeviceNode(fcoe_instance);
      if (node) {
        adapter->slot = static_cast<int>(DeviceDwordProperty(*node, CM_DRP_UI_NUMBER).value_or(0));
        // The eight hexadecimal digits after the seven-character tag are the subsystem id:
        // "SUBSYS_3262103C" yields 0x3262103C, the form used in kMakerBoards.
        const std::size_t at = fcoe_instance.find("SUBSYS_");
        if (at != std::string::npos)
          if (const auto id = HexDigits(std::string_view(fcoe_instance).substr(at + 7), 8))
            adapter->attributes.VendorSpecificID = *id;
        result = 0;
      } else {
        // The result stays -1, so Refresh leaves the adapter's location text unchanged.
        adapter->slot = -1;
      }
    }
  } else if (port->config[kConfigBusType] == 3) {
    // The remaining CSMI kinds rely on their configuration alone; a slot of -1 is treated as no
    // answer.
    int ui = -1;
    if (slots_.Find(port->config[kConfigBus], port->config[kConfigDevice], port->config[kConfigFunction],
                    &ui) == 0 &&
        ui != -1) {
      adapter->slot = ui;
      adapter->attributes.VendorSpecificID = records::GetU32(&port->config[kConfigBoardId]);
      result = 0;
    }
  }
  CloseHandle(device);
  return result;
}

DWORD FcHbaEnumerator::Refresh() {
  const DWORD wait = Wait(current_mutex_);
  // An abandoned mutex is owned as well and must be released. What the dead owner left does not
  // matter, since the list is rebuilt from the start.
  const bool held = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0;
  // Releases the mutex on every way out, including the early return when the library cannot be
  // loaded.
  struct Release {
    HANDLE mutex;
    bool held;
    ~Release() {
      if (held) ReleaseMutex(mutex);
    }
  } release{current_mutex_, held};
  // Comes before the list is cleared, so a failed load leaves the result of the last pass in
  // place.
  if (init_status_ != 0 && Initialise() != 0) return static_cast<DWORD>(init_status_);
  current_.clear();
  slots_.Load();  // the device tree's slots, read once for the pass
  DWORD last = 0;
  DWORD opened = 0;
  // Together these number the ports within a slot, from 1, for as long as the slot stays the same
  // from one located port to the next, even across adapters. Slots 3, 3, 5 give the numbers 1, 2,
  // 1.
  int last_slot = 0;
  int in_slot = 0;
  const HBA_UINT32 count = get_number_of_adapters_();
  for (HBA_UINT32 i = 0; i < count; ++i) {
    char name[256] = {};
    last = get_adapter_name_(i, name);
    if (last != HBA_STATUS_OK) continue;
    name[sizeof name - 1] = '\0';  // a name without its NUL is cut
    const HBA_HANDLE handle = open_adapter_(name);
    if (handle == 0) continue;
    // Read into a local first, so an adapter that does not answer never enters the list.
    HBA_ADAPTERATTRIBUTES attributes{};
    last = get_adapter_attributes_(handle, &attributes);
    if (last != HBA_STATUS_OK) {
      close_adapter_(handle);
      continue;
    }
    ++opened;
    current_.emplace_back();
    // Stays valid for the rest of the pass because nothing more is added to current_ until the
    // next adapter.
    FcHbaAdapter& adapter = current_.back();
    adapter.handle = handle;
    adapter.name = name;
    last = get_adapter_attributes_(handle, &adapter.attributes);
    adapter.node_wwn = FcWwnText(adapter.attributes.NodeWWN);
    // These stand until a port's slot is found.
    adapter.location = "N/A";
    adapter.slot = 255;
    // No more ports than the API could describe in a pass.
    const HBA_UINT32 ports = std::min<HBA_UINT32>(adapter.attributes.NumberOfPorts, 256);
    for (HBA_UINT32 p = 0; p < ports; ++p) {
      adapter.ports.emplace_back();
      FcHbaPort& port = adapter.ports.back();
      // Counted from 0 at first; a port whose slot is found gets its number within the slot
      // instead.
      port.number = static_cast<int>(p);
      // Asked before each port is read, so the attributes are not taken from information the
      // library cached earlier.
      refresh_information_(handle);
      last = get_port_attributes_(handle, p, &port.attributes);
      if (last == HBA_STATUS_OK) {
        port.attributes.OSDeviceName[sizeof port.attributes.OSDeviceName - 1] = '\0';
        port.node_wwn = FcWwnText(port.attributes.NodeWWN);
        port.port_wwn = FcWwnText(port.attributes.PortWWN);
        port.fabric_name = FcWwnText(port.attributes.FabricName);
        if (FindPortSlot(&adapter, &port) == 0) {
          if (adapter.slot != last_slot) {
            in_slot = 1;
            last_slot = adapter.slot;
          } else {
            ++in_slot;
          }
          port.number = in_slot;
          adapter.location = FcLocationText(adapter.slot, port.number);
        }
      } else {
        // Clears whatever the failed call may have written, so no stale port state reaches
        // FcPortStatus below.
        port.attributes = HBA_PORTATTRIBUTES{};
      }
      // Replaces the status of the attribute call, so the value returned by Refresh is that of the
      // last API call stored here and not a summary of the pass.
      last = get_port_statistics_(handle, p, &port.statistics);
      port.status = FcPortStatus(port.attributes.PortState);
      adapter.status = FcFoldAdapterStatus(adapter.status, port.status);
    }
    close_adapter_(handle);
    // The handle has been closed, so the copy that stays in the list must not look usable.
    adapter.handle = 0;
  }
  opened_ = opened;
  // Counts the passes since the list was last published; PublishClientList sets it back to 0.
  ++finished_;
  return last;
}

void FcHbaEnumerator::PublishClientList() {
  DWORD wait = Wait(current_mutex_);
  if (wait != WAIT_OBJECT_0) {
    // The last owner died while holding the mutex, so the list may be half built. The ownership is
    // given back and nothing is published; readers keep the previous list.
    if (wait == WAIT_ABANDONED_0) ReleaseMutex(current_mutex_);
    return;
  }
  // Copied under the first mutex, which is released before the second is awaited. A slow reader
  // therefore does not hold up Refresh, and there is no lock order to get wrong.
  std::vector<FcHbaAdapter> copy = current_;
  finished_ = 0;
  ReleaseMutex(current_mutex_);
  wait = Wait(client_mutex_);
  if (wait != WAIT_OBJECT_0) {
    if (wait == WAIT_ABANDONED_0) ReleaseMutex(client_mutex_);
    return;
  }
  // Only a move happens under the readers' mutex, so they are kept waiting briefly.
  client_ = std::move(copy);
  ReleaseMutex(client_mutex_);
}

// Waits without limit. The same thread must call UnlockClientList, because a mutex belongs to the
// thread that took it, and publishing is held up until then.
void FcHbaEnumerator::LockClientList() {
  Wait(client_mutex_);
}

void FcHbaEnumerator::UnlockClientList() {
  ReleaseMutex(client_mutex_);
}

FcHbaEnumerator& TheFcHbaEnumerator() {
  // Built on the first call, and by one thread only if several arrive together; the named mutexes
  // are created at that moment.
  static FcHbaEnumerator enumerator;
  return enumerator;
}
