#!/usr/bin/env python3
"""Builds the sample machine's SMBIOS table as a dump file.

The file has the form that `dmidecode --dump-bin` writes and `dmidecode --from-dump` reads: a 32-byte
block with the SMBIOS 3.x entry point ("_SM3_") at offset 0, and the structure table at offset 32, the
address the entry point names. The host's firmware stand-in serves the same table bytes.

Usage: make_smbios.py [--slots N] [OUTPUT]   (default: machines/sample/smbios.bin beside this folder)

With --slots N the table describes a scaled machine instead of the sample's four slots: N PCIe slots,
slot i (ID i) in use at bus 0x20 + 6 i, x16 for odd i and x8 for even i (make_devices.py --slots N puts
a card of eight functions in each).
"""

import os
import struct
import sys
import uuid

SMBIOS_MAJOR = 3
SMBIOS_MINOR = 3
TABLE_OFFSET = 32


class Table:
    """Collects structures; each gets the next handle."""

    def __init__(self):
        self.structures = []

    def next_handle(self):
        return len(self.structures)

    def add(self, stype, fields, strings=()):
        """fields: the formatted area after the 4-byte header; strings: the string set (1-based)."""
        handle = self.next_handle()
        length = 4 + len(fields)
        if length > 255:
            raise ValueError("structure too long")
        body = struct.pack("<BBH", stype, length, handle) + fields
        if strings:
            for text in strings:
                if not text:
                    raise ValueError("SMBIOS strings are not empty; use string number 0 instead")
                body += text.encode("ascii") + b"\0"
            body += b"\0"
        else:
            body += b"\0\0"
        self.structures.append(body)
        return handle

    def bytes(self):
        return b"".join(self.structures)


class Strings:
    """Numbers the strings of one structure in the order they are first used."""

    def __init__(self):
        self.items = []

    def __call__(self, text):
        if not text:
            return 0
        if text not in self.items:
            self.items.append(text)
        return self.items.index(text) + 1


def bios(t):
    s = Strings()
    characteristics = (1 << 4) | (1 << 7) | (1 << 9) | (1 << 11) | (1 << 12) | (1 << 15) | (1 << 16) | (1 << 19)
    fields = struct.pack(
        "<BBHBBQBBBBBBH",
        s("Tornel Systems"),  # vendor
        s("T42 v2.16"),  # version
        0xF000,  # starting address segment
        s("08/14/2024"),  # release date
        0xFF,  # ROM size: see the extended size
        characteristics,
        0x03,  # extension 1: ACPI, USB legacy
        0x0D,  # extension 2: BIOS boot, targeted content distribution, UEFI
        2, 16,  # system BIOS release
        3, 10,  # embedded controller firmware release
        0x0020,  # extended ROM size: 32 MB
    )
    return t.add(0, fields, s.items)


def system(t):
    s = Strings()
    system_uuid = uuid.UUID("9b1e2f70-5c3a-4d8e-a6f1-2c7d40b8e913")
    # SMBIOS stores the first three UUID fields little-endian.
    fields = struct.pack("<BBBB", s("Tornel Systems"), s("TS-2200 Gen4"), s("Rev A02"), s("TNL4Q8J2X3"))
    fields += system_uuid.bytes_le
    fields += struct.pack("<BBB", 0x06, s("TS2200-G4-SKU-0117"), s("TS-2200"))  # wake-up: power switch
    return t.add(1, fields, s.items)


def baseboard(t, chassis_handle):
    s = Strings()
    fields = struct.pack(
        "<BBBBBBBHBB",
        s("Tornel Systems"),
        s("0K7R3N"),
        s("A04"),
        s(".TNL4Q8J2X3.CNFCP0024A0152."),
        s("Not Specified"),
        0x09,  # feature flags: hosting board, replaceable
        s("System Board"),
        chassis_handle,
        0x0A,  # motherboard
        0,  # contained object handles
    )
    return t.add(2, fields, s.items)


def chassis(t):
    s = Strings()
    fields = struct.pack(
        "<BBBBBBBBBIBBBB",
        s("Tornel Systems"),
        0x17 | 0x80,  # rack mount chassis, lock present
        s("Not Specified"),
        s("TNL4Q8J2X3"),
        s("TS-AT-10044"),
        0x03, 0x03, 0x03,  # boot-up, power supply, thermal state: safe
        0x03,  # security: none
        0x01C80000,  # OEM-defined
        2,  # height: 2U
        2,  # power cords
        0, 0,  # contained elements: none, element length
    )
    fields += struct.pack("<B", s("TS2200-CH-2U"))  # SKU number
    return t.add(3, fields, s.items)


def cache(t, designation, level, size_kb, associativity, cache_type, write_back=True):
    s = Strings()
    configuration = (level - 1) | (1 << 7)  # internal, not socketed, enabled
    configuration |= (0x01 if write_back else 0x00) << 8
    size_word = size_kb if size_kb < 0x8000 else 0x8000 | (size_kb // 64)
    fields = struct.pack(
        "<BHHHHHBBBBII",
        s(designation),
        configuration,
        size_word,  # maximum size
        size_word,  # installed size
        0x0002,  # supported SRAM type: unknown
        0x0002,  # current SRAM type
        0,  # speed: unknown
        0x05,  # error correction: single-bit ECC
        cache_type,  # 3 instruction, 4 data, 5 unified
        associativity,
        size_kb,  # maximum size 2 (1 KB granularity)
        size_kb,  # installed size 2
    )
    return t.add(7, fields, s.items)


def processor(t, socket, l1, l2, l3, serial):
    s = Strings()
    fields = struct.pack(
        "<BBBBQBBHHHBBHHHBBBBBBHHHHH",
        s(socket),
        0x03,  # central processor
        0xB3,  # processor family (a server family)
        s("Tavel(R) Corporation"),
        0xBFEBFBFF000606A6,  # processor id: signature and feature flags
        s("Tavel(R) Kion(R) Gold 6338 CPU @ 2.00GHz"),
        0x80 | 18,  # voltage: 1.8 V
        100,  # external clock (MHz)
        4000,  # maximum speed
        2000,  # current speed
        0x41,  # populated, enabled
        0x01,  # upgrade: other
        l1, l2, l3,
        s(serial),
        s("UNKNOWN"),
        s("Not Specified"),
        32, 32, 64,  # cores, enabled cores, threads
        0x00FC,  # 64-bit, multi-core, hardware threads, execute protection, virtualisation, power control
        0x00B3,  # processor family 2
        32, 32, 64,  # core count 2, core enabled 2, thread count 2
    )
    return t.add(4, fields, s.items)


def slot(t, designation, slot_type, width, lanes, usage, slot_id, bus, devfn, characteristics2=0x03):
    s = Strings()
    fields = struct.pack(
        "<BBBBBHBBHBBBB",
        s(designation),
        slot_type,
        width,
        usage,  # 3 available, 4 in use
        0x04,  # long length
        slot_id,
        0x04,  # 3.3 V
        characteristics2,  # PME signal, hot-plug
        0x0000,  # segment group
        bus,
        devfn,
        lanes,  # data bus width (lanes)
        0,  # peer grouping count
    )
    return t.add(9, fields, s.items)


def memory_array(t, devices, max_capacity_kb):
    fields = struct.pack(
        "<BBBIHHQ",
        0x03,  # system board
        0x03,  # system memory
        0x06,  # multi-bit ECC
        0x80000000,  # maximum capacity: see the extended field
        0xFFFE,  # no error information
        devices,
        max_capacity_kb * 1024,  # extended maximum capacity in bytes
    )
    return t.add(16, fields)


def memory_device(t, array_handle, locator, bank, size_mb, serial, asset, populated=True):
    s = Strings()
    speed = 3200 if populated else 0
    fields = struct.pack(
        "<HHHHHBBBBBHHBBBBBIHHHHBHBHHHHQQQQII",
        array_handle,
        0xFFFE,  # no error information
        72 if populated else 0xFFFF,  # total width
        64 if populated else 0xFFFF,  # data width
        (size_mb if size_mb < 0x7FFF else 0x7FFF) if populated else 0,  # size (MB); 0x7FFF: see extended size
        0x09,  # DIMM
        0,  # device set
        s(locator),
        s(bank),
        0x1A if populated else 0x02,  # DDR4 / unknown
        0x2080 if populated else 0x0000,  # synchronous, registered
        speed,
        s("Halden Memory" if populated else "Not Specified"),
        s(serial if populated else "Not Specified"),
        s(asset if populated else "Not Specified"),
        s("HM4R32G-29R8" if populated else "Not Specified"),
        0x02 if populated else 0x00,  # rank 2
        size_mb if populated and size_mb >= 0x7FFF else 0,  # extended size (MB)
        speed,  # configured speed
        1200 if populated else 0, 1200 if populated else 0, 1200 if populated else 0,  # voltages (mV)
        0x03 if populated else 0x02,  # DRAM
        0x0008 if populated else 0x0000,  # operating mode: volatile memory
        s("Not Specified"),  # firmware version
        0xCE00 if populated else 0,  # module manufacturer: bank 1, code 0xCE
        0, 0, 0,  # module product, controller manufacturer, controller product
        0,  # non-volatile size
        size_mb * 1024 * 1024 if populated else 0,  # volatile size
        0,  # cache size
        0,  # logical size
        0, 0,  # extended speed, extended configured speed
    )
    return t.add(17, fields, s.items)


def system_boot(t):
    return t.add(32, bytes(6) + b"\x00")  # reserved, no errors detected


def ipmi(t):
    fields = struct.pack(
        "<BBBBQBB",
        0x01,  # KCS
        0x20,  # IPMI 2.0
        0x20,  # BMC I2C address
        0xFF,  # no non-volatile storage device
        0x0CA3,  # base address 0xCA2, I/O space
        0x00,  # byte-boundary registers, no interrupt information
        0x00,  # no interrupt
    )
    return t.add(38, fields)


def onboard_device(t, designation, device_type, instance, bus, devfn):
    s = Strings()
    fields = struct.pack("<BBBHBB", s(designation), 0x80 | device_type, instance, 0x0000, bus, devfn)
    return t.add(41, fields, s.items)


# The maker's OEM structures (types 193, 195, 216, 224, 229), read by libqvsrv's SMBIOS reader.
def oem_rom_information(t):
    s = Strings()
    fields = struct.pack("<HBBBB", 0x0000, s("05/02/2024"), s("T42"), s("08/14/2024"), s("1.6"))
    fields += struct.pack("<6H", 0x0102, 0x0203, 0, 0, 0, 0)  # CPLD versions
    fields += struct.pack("<6B", s("Main CPLD"), s("Backplane CPLD"), 0, 0, 0, 0)
    return t.add(193, fields, s.items)


def oem_system_id(t):
    s = Strings()
    return t.add(195, struct.pack("<BH", s("$0E11A5C2"), 0x0A5C), s.items)


def oem_version_indicator(t, firmware_type, name, version, numbers=(0, 0, 0, 0), word=None):
    """numbers: four big-endian u16 at bytes 9-16; word (CPLDs): one big-endian u16 at bytes 10-11."""
    s = Strings()
    version_bytes = struct.pack(">4H", *numbers)
    if word is not None:
        version_bytes = b"\0" + struct.pack(">H", word) + bytes(5)
    fields = struct.pack("<HBBB", firmware_type, s(name), s(version), 0) + version_bytes
    return t.add(216, fields, s.items)


def oem_tpm(t):
    return t.add(224, struct.pack("<BBB", 0x05, 0x00, 0x02))  # enabled, measures option ROMs; TPM 2.0


def oem_reserved_memory(t):
    fields = b""
    for signature, base, size in ((b"$TRB", 0x7F000000, 0x100000), (b"$ELG", 0x7F100000, 0x40000)):
        fields += signature + struct.pack("<QI", base, size)
    return t.add(229, fields)


def oem_device_inventory(t, device_handle, kind, location, firmware, ids):
    """The maker's inventory of a slot's or on-board device (type 203: the device's handle at 4, PCI ids,
    the device-kind string at byte 29 and the location string at byte 31) and its firmware version (type
    240: the type-203 handle at 4, the version string at byte 10)."""
    vendor, device, subsystem_vendor, subsystem = ids
    fields = struct.pack("<HHHHH", device_handle, vendor, device, subsystem_vendor, subsystem)  # bytes 4-13
    fields += bytes(15)  # bytes 14-28: class codes, segment, bus, device and function (not read)
    fields += struct.pack("<BBBB", 1, 0x01, 2, 0)  # 29 kind string, 30 flags, 31 location string, 32
    inventory = t.add(203, fields, (kind, location))
    version = struct.pack("<HBBBBB", inventory, 0x0C, 0, 0, 0, 1)  # bytes 4-10: owner, kind, 10 version
    t.add(240, version, (firmware,))
    return inventory


def oem_structures(t):
    oem_rom_information(t)
    oem_system_id(t)
    oem_version_indicator(t, 1, "System ROM", "v2.16 (08/14/2024)", (2, 16, 0, 0))
    oem_version_indicator(t, 3, "Boot Block", "05/02/2024")
    oem_version_indicator(t, 4, "Power Controller", "1.6", (1, 6, 0, 0))
    oem_version_indicator(t, 8, "Main CPLD", "0x0102", word=0x0102)
    oem_version_indicator(t, 9, "Server Platform Services", "6.1.4.47", (6, 1, 4, 0x2F))
    oem_tpm(t)
    oem_reserved_memory(t)


def end_of_table(t):
    return t.add(127, b"")


def build_table(slots=None):
    t = Table()
    bios(t)
    system(t)
    # The baseboard names the chassis, which comes right after it.
    baseboard(t, t.next_handle() + 1)
    chassis(t)
    for socket, serial in (("CPU1", "3F8A1C27B4D60E59"), ("CPU2", "3F8A1C27B4D6A1C2")):
        l1 = cache(t, "L1 Cache", 1, 2560, 0x07, 0x04)  # 80 KB per core, 8-way
        l2 = cache(t, "L2 Cache", 2, 40960, 0x0E, 0x05)  # 1.25 MB per core, 20-way
        l3 = cache(t, "L3 Cache", 3, 49152, 0x09, 0x05)  # 48 MB, 12-way
        processor(t, socket, l1, l2, l3, serial)
    if slots is None:
        slot(t, "PCIe Slot 1", 0xB6, 0x0D, 16, 0x04, 1, 0x17, 0x00)
        slot(t, "PCIe Slot 2", 0xB5, 0x0B, 8, 0x04, 2, 0x31, 0x00)
        fibre_slot = slot(t, "PCIe Slot 3", 0xB6, 0x0D, 16, 0x04, 3, 0x98, 0x00)
        slot(t, "PCIe Slot 4", 0xB5, 0x0B, 8, 0x03, 4, 0xB1, 0x00, characteristics2=0x01)
    else:
        for i in range(1, slots + 1):
            wide = i % 2 == 1
            slot(t, "PCIe Slot %d" % i, 0xB6 if wide else 0xB5, 0x0D if wide else 0x0B, 16 if wide else 8, 0x04, i,
                 0x20 + 6 * i, 0x00)
    dimm = 0
    for cpu in (1, 2):
        array = memory_array(t, 8, 2 * 1024 * 1024 * 1024)  # 2 TB per socket
        for channel in "ABCDEFGH":
            populated = channel in "ABCD"
            locator = "CPU%d_DIMM_%s1" % (cpu, channel)
            memory_device(t, array, locator, "P%d_Node%d_Channel%s_Dimm0" % (cpu - 1, cpu - 1, channel), 32768,
                          "%08X" % (0x36E1C4A0 + dimm), "%s_AssetTag" % locator, populated)
            dimm += 1
    onboard_device(t, "Embedded NIC 1", 0x05, 1, 0x04, 0x00)
    onboard_device(t, "Embedded NIC 2", 0x05, 2, 0x04, 0x01)
    onboard_device(t, "Embedded Video", 0x03, 1, 0x03, 0x00)
    onboard_device(t, "Embedded SATA Controller", 0x09, 1, 0x00, 0xB8)
    ipmi(t)
    system_boot(t)
    oem_structures(t)
    if slots is None:
        # The Fibre Channel adapter in slot 3, with the firmware the maker's inventory reports.
        oem_device_inventory(t, fibre_slot, "Storage", "Slot 3", "12.8.351.0", (0x10DF, 0xF100, 0x10DF, 0xF100))
    end_of_table(t)
    return t.bytes()


def entry_point(table_length):
    ep = struct.pack("<5sBBBBBBBIQ", b"_SM3_", 0, 0x18, SMBIOS_MAJOR, SMBIOS_MINOR, 0, 0x01, 0, table_length,
                     TABLE_OFFSET)
    checksum = (-sum(ep)) & 0xFF
    ep = ep[:5] + bytes([checksum]) + ep[6:]
    return ep + bytes(TABLE_OFFSET - len(ep))


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    slots = None
    if len(argv) > 2 and argv[1] == "--slots":
        slots = int(argv[2])
        if not 1 <= slots <= 37:
            raise SystemExit("make_smbios.py: --slots takes 1 to 37 (slot buses must stay below 0x100)")
        argv = argv[:1] + argv[3:]
    output = argv[1] if len(argv) > 1 else os.path.join(here, "..", "sample", "smbios.bin")
    table = build_table(slots)
    with open(output, "wb") as f:
        f.write(entry_point(len(table)) + table)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
