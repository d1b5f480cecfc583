/*
 * Holds the constant table of record codes with their attributes and field layouts, and packs one
 * code or one of its fields into the descriptor that is sent for it. Small constexpr helpers build
 * the field rows, the rows form one array per record layout, and kCodes points into those arrays.
 * To describe a code, take it from BlackboxCodes and call BuildBlackboxDescriptor with a negative
 * index for the code itself, then with 0, 1, 2 and so on for its fields.
 */
#include "tlr/blackbox/blackbox_codes.h"

#include <cstring>

namespace {

constexpr BlackboxField Number(BYTE size, const char* name) {
  return {BLACKBOX_FIELD_NUMBER, size, name};
}
// Size 0 because a string has no fixed length: in the record it ends at its own NUL.
constexpr BlackboxField Text(const char* name) {
  return {BLACKBOX_FIELD_TEXT, 0, name};
}
constexpr BlackboxField Flags(const char* name) {
  return {BLACKBOX_FIELD_FLAGS, 2, name};
}

// The rows must follow the byte order of the record body: eight numbers taking 1 + 1 + 6 * 2 = 14
// bytes, then the strings.
constexpr BlackboxField kOsInfo[] = {
    Number(1, "Type"),          Number(1, "Vendor"),        Number(2, "Bits"),
    Number(2, "Major Version"), Number(2, "Minor Version"), Number(2, "Build Number"),
    Number(2, "Patch Number"),  Number(2, "Service Pack"),  Text("OS Name"),
    Text("OS Version"),
};
constexpr BlackboxField kDriver[] = {
    Flags("Flags"),    Text("Name"),   Text("File"),        Text("Version"),
    Text("Timestamp"), Text("Vendor"), Text("PCI Devices"),
};
constexpr BlackboxField kService[] = {
    Flags("Flags"), Text("Name"), Text("File"), Text("Version"), Text("Timestamp"), Text("Vendor"),
};
constexpr BlackboxField kSoftware[] = {
    Flags("Flags"), Text("Vendor"), Text("Name"), Text("Version"), Text("Timestamp"),
};
constexpr BlackboxField kOsUpdate[] = {
    Flags("Flags"),
    Text("Description"),
    Text("Identifier"),
    Text("Timestamp"),
};
constexpr BlackboxField kOsCrash[] = {
    Number(8, "Bug Check Code"),    Number(8, "Bug Check Data #1"), Number(8, "Bug Check Data #2"),
    Number(8, "Bug Check Data #3"), Number(8, "Bug Check Data #4"), Text("Message"),
};
constexpr BlackboxField kOsEvent[] = {
    Number(1, "Severity"), Number(1, "Log Type"), Number(2, "Repeat Count"),
    Number(4, "ID"),       Text("Source"),        Text("Message"),
};
constexpr BlackboxField kDeviceEvent[] = {
    Number(1, "Event Type"),
    Text("Location"),
    Text("ID"),
    Text("Name"),
};
constexpr BlackboxField kOsUsage[] = {
    Number(4, "Process Count"),
    Number(4, "Thread Count"),
    Number(4, "Handle Count"),
    Number(1, "Overall CPU Usage (User)"),
    Number(1, "Overall CPU Usage (Kernel)"),
    Number(1, "Overall CPU Usage (Total)"),
};
constexpr BlackboxField kMemoryUsage[] = {
    Number(8, "Physical Memory Size"),
    Number(8, "Physical Memory Free"),
    Number(8, "Virtual Memory Size"),
    Number(8, "Virtual Memory Free"),
};
constexpr BlackboxField kProcessorUsage[] = {
    Number(1, "User %"),
    Number(1, "Kernel %"),
};
constexpr BlackboxField kNicLink[] = {
    Number(4, "Interface"),
    Flags("Flags"),
    Text("Interface Description"),
};
// The capacity comes before the strings here, unlike in the collectors' volume record, so the body
// has to be rearranged and can't be a plain copy.
constexpr BlackboxField kLogicalDisk[] = {
    Number(2, "Index"),  Number(8, "Maximum Capacity"), Text("Volume Identifier"),
    Text("Volume Name"), Text("Capacity Unit"),
};
constexpr BlackboxField kLogicalDiskChange[] = {
    Number(1, "Current Utilization %"),
    Text("Volume Identifier"),
};

// The order isn't numeric: Driver Change (16) directly follows Driver (5), whose field array it
// shares. Processor Usage is the one code on the array feeder; its two one-byte fields make up one
// element.
constexpr BlackboxCode kCodes[] = {
    {BB_OS_BOOT, "OS Boot", 3, 0, 0, false, {}},
    {BB_OS_SHUTDOWN, "OS Shutdown", 3, 0, 0, false, {}},
    {BB_OS_INFO, "OS Info", 5, 0, 0, false, kOsInfo},
    {BB_DRIVER, "Driver", 5, 0, 0, false, kDriver},
    {BB_DRIVER_CHANGE, "Driver Change", 5, 0, 0, false, kDriver},
    {BB_SERVICE, "Service", 5, 0, 0, false, kService},
    {BB_SOFTWARE, "Software", 5, 0, 0, false, kSoftware},
    {BB_SOFTWARE_CHANGE, "Software Change", 5, 0, 0, false, kSoftware},
    {BB_OS_UPDATE, "OS Update", 5, 0, 0, false, kOsUpdate},
    {BB_OS_UPDATE_CHANGE, "OS Update Change", 5, 0, 0, false, kOsUpdate},
    {BB_OS_CRASH, "OS Crash", 1, 0, 0, false, kOsCrash},
    {BB_OS_EVENT, "OS Event", 1, 0, 0, false, kOsEvent},
    {BB_DEVICE_EVENT, "Device Event", 3, 0, 0, false, kDeviceEvent},
    {BB_OS_USAGE, "OS Usage", 4, 2, 4, false, kOsUsage},
    {BB_MEMORY_USAGE, "Memory Usage", 4, 2, 8, false, kMemoryUsage},
    {BB_PROCESSOR_USAGE, "Processor Usage", 4, 2, 1, true, kProcessorUsage},
    {BB_NIC_LINK, "NIC Link", 2, 0, 0, false, kNicLink},
    {BB_OS_LOGICAL_DISK, "OS Logical Disk", 5, 0, 0, false, kLogicalDisk},
    {BB_OS_LOGICAL_DISK_CHANGE, "OS Logical Disk Change", 4, 0, 0, false, kLogicalDiskChange},
};

}  // namespace

std::span<const BlackboxCode> BlackboxCodes() {
  // The table has static storage, so the span and the names it leads to stay valid.
  return kCodes;
}

std::array<BYTE, BLACKBOX_DESCRIPTOR_BYTES> BuildBlackboxDescriptor(BYTE class_id, const BlackboxCode& code,
                                                                    int field_index) {
  // Zeroing covers byte 3 of a code descriptor, byte 7 and the padding after the name.
  std::array<BYTE, BLACKBOX_DESCRIPTOR_BYTES> d{};
  const bool field = field_index >= 0;
  const char* name = code.name;
  d[0] = field ? BLACKBOX_KIND_FIELD : BLACKBOX_KIND_CODE;
  d[1] = class_id;
  d[2] = static_cast<BYTE>(code.code);
  d[6] = 1;
  if (field) {
    // The index must be below code.fields.size(); a code without fields, such as OS Boot, accepts
    // only a negative index.
    const BlackboxField& f = code.fields[static_cast<std::size_t>(field_index)];
    d[3] = static_cast<BYTE>(field_index);
    // For "OS Name" in OS Info: attribute 5 and type 1 (text) give 0x15.
    d[4] = static_cast<BYTE>((code.a & 0x0F) | (f.type & 0x0F) << 4);
    d[5] = f.size;
    name = f.name;
  } else {
    // For OS Usage: attributes 4 and 2 give 0x24, and byte 5 is 4.
    d[4] = static_cast<BYTE>((code.a & 0x0F) | (code.b & 0x0F) << 4);
    d[5] = code.c;
  }
  std::memcpy(d.data() + BLACKBOX_DESCRIPTOR_NAME_OFFSET, name,
              strnlen(name, BLACKBOX_DESCRIPTOR_NAME_SIZE - 1));
  return d;
}
