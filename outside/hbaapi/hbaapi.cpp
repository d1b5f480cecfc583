// The HBA API stand-in ("HBAAPI.DLL" -> libhbaapi.so): answers from the storage section's "fc" part
// (platform/devio/fc_section.h), with the host's port changes. Adapters are named by the part, opened by
// name, and numbered by their handles (1 up). A function the part lists under "fail" answers
// HBA_STATUS_ERROR (HBA_OpenAdapter: no handle; HBA_GetNumberOfAdapters: 0).
#include "outside/hbaapi/hbaapi.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/devio/fc_section.h"

namespace {

using winhost::devio::CurrentFcSection;
using winhost::devio::FcAdapter;
using winhost::devio::FcSection;

// C linkage keeps the plain function names, so the entry points can be looked up by name; default
// visibility keeps them exported even when the build hides symbols.
#define HBA_EXPORT extern "C" __attribute__((visibility("default")))

// The name must match the entry in the section's failing list exactly. Each exported function
// passes its own name as a literal, so renaming one means changing the string too.
bool Fails(const char* function) {
  return CurrentFcSection()->failing.count(function) != 0;
}

// Handles are positions plus one: with two adapters, 1 gives adapters[0], 2 gives adapters[1], and
// 0 or 3 gives null. The result points into the section, so the caller must hold the section for
// as long as it uses the adapter.
const FcAdapter* ByHandle(const FcSection& section, HBA_HANDLE handle) {
  if (handle == 0 || handle > section.adapters.size()) return nullptr;
  return &section.adapters[handle - 1];
}

// Clears the whole field and copies at most size - 1 bytes, so a terminator remains: a
// 70-character text in a 64-byte field keeps 63. Size must be at least 1, or size - 1 wraps
// around.
void CopyText(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

void CopyWwn(HBA_WWN* out, const std::array<BYTE, 8>& wwn) {
  std::memcpy(out->wwn, wwn.data(), 8);
}

}  // namespace

// Answers without consulting the section, so listing this function as failing has no effect.
HBA_EXPORT HBA_UINT32 HBA_GetVersion() {
  return 2;
}

HBA_EXPORT HBA_STATUS HBA_LoadLibrary() {
  return Fails("HBA_LoadLibrary") ? HBA_STATUS_ERROR : HBA_STATUS_OK;
}

HBA_EXPORT HBA_STATUS HBA_FreeLibrary() {
  return HBA_STATUS_OK;
}

HBA_EXPORT HBA_UINT32 HBA_GetNumberOfAdapters() {
  if (Fails("HBA_GetNumberOfAdapters")) return 0;
  return static_cast<HBA_UINT32>(CurrentFcSection()->adapters.size());
}

// The caller's buffer must have room for 256 bytes however short the name is, because CopyText
// clears the full size. The failure list is checked before the index, so a listed function gives
// HBA_STATUS_ERROR even for an index out of range.
HBA_EXPORT HBA_STATUS HBA_GetAdapterName(HBA_UINT32 index, char* name) {
  const auto section = CurrentFcSection();
  if (name == nullptr || Fails("HBA_GetAdapterName")) return HBA_STATUS_ERROR;
  if (index >= section->adapters.size()) return HBA_STATUS_ERROR_ILLEGAL_INDEX;
  CopyText(name, 256, section->adapters[index].name);
  return HBA_STATUS_OK;
}

HBA_EXPORT HBA_HANDLE HBA_OpenAdapter(char* name) {
  const auto section = CurrentFcSection();
  if (name == nullptr || Fails("HBA_OpenAdapter")) return 0;
  // The length is bounded, so a buffer without a terminator is read for no more than 256 bytes.
  const std::string wanted(name, strnlen(name, 256));
  // The first adapter with an equal name wins when names repeat. Returning i + 1 keeps 0 free to
  // mean no adapter and is what ByHandle undoes.
  for (std::size_t i = 0; i < section->adapters.size(); ++i)
    if (section->adapters[i].name == wanted) return static_cast<HBA_HANDLE>(i + 1);
  return 0;
}

// A handle is just a position in the adapter list with nothing allocated behind it, so there is
// nothing to release.
HBA_EXPORT void HBA_CloseAdapter(HBA_HANDLE) {}

// A bad handle, a null record and a listed failure share one status, and the record is left
// untouched in those cases. Past the checks it is cleared first, so no old bytes survive beside
// the copied fields.
HBA_EXPORT HBA_STATUS HBA_GetAdapterAttributes(HBA_HANDLE handle, HBA_ADAPTERATTRIBUTES* attributes) {
  const auto section = CurrentFcSection();
  const FcAdapter* adapter = ByHandle(*section, handle);
  if (adapter == nullptr || attributes == nullptr || Fails("HBA_GetAdapterAttributes"))
    return HBA_STATUS_ERROR;
  std::memset(attributes, 0, sizeof *attributes);
  CopyText(attributes->SerialNumber, sizeof attributes->SerialNumber, adapter->serial);
  CopyText(attributes->ModelDescription, sizeof attributes->ModelDescription, adapter->description);
  CopyWwn(&attributes->NodeWWN, adapter->node_wwn);
  CopyText(attributes->OptionROMVersion, sizeof attributes->OptionROMVersion, adapter->option_rom);
  CopyText(attributes->FirmwareVersion, sizeof attributes->FirmwareVersion, adapter->firmware);
  attributes->VendorSpecificID = adapter->identifier;
  attributes->NumberOfPorts = static_cast<HBA_UINT32>(adapter->ports.size());
  return HBA_STATUS_OK;
}

HBA_EXPORT HBA_STATUS HBA_GetAdapterPortAttributes(HBA_HANDLE handle, HBA_UINT32 port,
                                                   HBA_PORTATTRIBUTES* attributes) {
  const auto section = CurrentFcSection();
  const FcAdapter* adapter = ByHandle(*section, handle);
  if (adapter == nullptr || attributes == nullptr || Fails("HBA_GetAdapterPortAttributes"))
    return HBA_STATUS_ERROR;
  // Ports count from 0, unlike handles: an adapter with two ports accepts 0 and 1. A bad port has
  // its own status, distinct from that of a bad handle.
  if (port >= adapter->ports.size()) return HBA_STATUS_ERROR_ILLEGAL_INDEX;
  std::memset(attributes, 0, sizeof *attributes);
  const auto& p = adapter->ports[port];
  // The node name comes from the adapter and is the same for each of its ports; the port and
  // fabric names belong to the port.
  CopyWwn(&attributes->NodeWWN, adapter->node_wwn);
  CopyWwn(&attributes->PortWWN, p.port_wwn);
  CopyWwn(&attributes->FabricName, p.fabric);
  attributes->PortState = p.state;
  // With the escapes resolved, SCSI port 2 gives \\.\Scsi2: as the device name.
  CopyText(attributes->OSDeviceName, sizeof attributes->OSDeviceName,
           "\\\\.\\Scsi" + std::to_string(p.scsi_port) + ":");
  return HBA_STATUS_OK;
}

// A valid port reports zero for every counter; the handle and port are still checked as in the
// attribute calls.
HBA_EXPORT HBA_STATUS HBA_GetPortStatistics(HBA_HANDLE handle, HBA_UINT32 port,
                                            HBA_PORTSTATISTICS* statistics) {
  const auto section = CurrentFcSection();
  const FcAdapter* adapter = ByHandle(*section, handle);
  if (adapter == nullptr || statistics == nullptr || Fails("HBA_GetPortStatistics")) return HBA_STATUS_ERROR;
  if (port >= adapter->ports.size()) return HBA_STATUS_ERROR_ILLEGAL_INDEX;
  std::memset(statistics, 0, sizeof *statistics);
  return HBA_STATUS_OK;
}

// This code caches nothing: the query functions ask for the current section on each call, so there
// is nothing to refresh.
HBA_EXPORT void HBA_RefreshInformation(HBA_HANDLE) {}
