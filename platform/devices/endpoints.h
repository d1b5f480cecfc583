// Device endpoints of the simulated host.
//
// A device that lives outside the process (the management processor's channel driver, played by a
// simulator) is a Unix socket in $WINHOST_ROOT/devices/, named after the device ("XMCMPC"). Beside it,
// a text file "<name>.interfaces" lists the device-interface classes the device offers, one GUID a
// line in registry form ("{01234567-89AB-CDEF-0123-456789ABCDEF}"). A device is present while its
// socket exists.
//
// Interface paths have the form \\?\ROOT#<name>#0000#{<class GUID>}; opening one opens the device.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace winhost::devices {

struct Endpoint {
  std::string name;              // the device name, as the socket is named
  std::string socket_path;       // absolute path of the socket
  std::vector<GUID> interfaces;  // classes declared in <name>.interfaces
};

// $WINHOST_ROOT/devices, created when missing.
std::string EndpointDirectory();

// The present endpoints, sorted by name.
std::vector<Endpoint> ListEndpoints();

// The present endpoint of that name (compared without case), if any.
std::optional<Endpoint> FindEndpoint(std::string_view name);

// Declares (or, with no classes, withdraws) the interface classes of an endpoint. Written to a
// temporary file and renamed, so readers never see half a list. While the endpoint's socket is
// present, the classes withdrawn and added are announced as interface removals and arrivals
// (interface_events.h): a device declares its classes once it listens, and withdraws them before it
// goes.
bool WriteInterfaceDeclaration(std::string_view name, const std::vector<GUID>& classes);

// \\?\ROOT#<name>#0000#{GUID}
std::u16string InterfacePath(std::string_view name, const GUID& interface_class);

// The device name inside an interface path, or nothing when the text is not one.
std::optional<std::string> DeviceNameFromInterfacePath(std::u16string_view path);

// GUID text in registry form, upper case, with braces.
std::string GuidToText(const GUID& guid);
// Parses "{...}" or the bare 36-character form; false on anything else.
bool GuidFromText(std::string_view text, GUID* guid);

}  // namespace winhost::devices
