// The machine description's storage section (storage_section.cpp): CSMI host adapters behind the SCSI
// ports, served as device models, with the host's changes ($WINHOST_ROOT/storage/state.json).
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace winhost::devio {

// What the SCSI device `id` of the section answers the command `what` (inquiry, vpd80, geometry,
// exceptions, log00, log0d, log2f, capacity, ses1, ses2, ses10), as the discovery reads it; false with
// the reason otherwise.
bool StorageDeviceResponse(const std::string& id, const std::string& what, std::vector<BYTE>* data,
                           std::string* error);

}  // namespace winhost::devio
