#!/usr/bin/env python3
"""Builds a machine description's device tree (devices.json).

The sample tree matches the sample's SMBIOS table (make_smbios.py: slots 1-4, in use at 17:00, 31:00 and
98:00, available at b1:00; on-board NICs at 04:00.0/.1, video at 03:00.0, SATA at 00:17.0). The network
adapters' nodes (the on-board NICs, the quad-port card in slot 2, the bridge and the team interfaces)
come from make_network.py's adapter table; an on-board converged adapter's function is exposed by its bus
driver (enumerator EBDRV) at 05:00.0; the management processor's channel function is at 00:16.0. The
scaled tree matches `make_smbios.py --slots N`: one card in each of the N slots, eight functions a card,
every fourth card behind a switch port that carries the slot number.

Usage: make_devices.py [OUTPUT]                 (default: machines/sample/devices.json)
       make_devices.py --slots N OUTPUT
"""

import json
import os
import sys

import make_network

NET_CLASS = "{4D36E972-E325-11CE-BFC1-08002BE10318}"


def hardware_ids(ven, dev, cc, subsys=None, rev=None):
    """The hardware identifiers in the order the PCI bus driver reports them."""
    base = "PCI\\VEN_%04X&DEV_%04X" % (ven, dev)
    ids = []
    if subsys is not None:
        ids.append("%s&SUBSYS_%08X&REV_%02X" % (base, subsys, rev or 0))
        ids.append("%s&SUBSYS_%08X" % (base, subsys))
    else:
        ids.append("%s&REV_%02X" % (base, rev or 0))
    ids.append("%s&CC_%06X" % (base, cc))
    ids.append("%s&CC_%04X" % (base, cc >> 8))
    return ids


def pci_instance_id(bus, dev, fn, ven, device, cc, subsys=None, rev=1):
    return "%s\\4&%X&0&%02X%02X" % (hardware_ids(ven, device, cc, subsys, rev)[0], 0x1C2A0000 + bus, dev * 8 + fn, bus)


def pci(parent, bus, dev, fn, ven, device, cc, desc, subsys=None, rev=1, ui=None, friendly=None, service=None,
        interfaces=()):
    ids = hardware_ids(ven, device, cc, subsys, rev)
    instance = pci_instance_id(bus, dev, fn, ven, device, cc, subsys, rev)
    props = {
        "DeviceDesc": desc,
        "HardwareID": ids,
        "LocationInformation": "PCI bus %d, device %d, function %d" % (bus, dev, fn),
        "BusNumber": bus,
        "Address": (dev << 16) | fn,
    }
    if friendly:
        props["FriendlyName"] = friendly
    if ui is not None:
        props["UINumber"] = ui
    if service:
        props["Service"] = service
    if cc >> 16 == 2:
        props["ClassGUID"] = NET_CLASS
    node = {"id": instance, "parent": parent, "properties": props}
    if interfaces:
        node["interfaces"] = list(interfaces)
    return node


def ebdrv(parent, bus, dev, fn, tag, ven, device, subsys, rev, desc, service):
    """A network function that a virtual bus driver exposes (enumerator EBDRV), as NDIS sees it."""
    instance = "EBDRV\\%s&PCI_%04X%04X&SUBSYS_%08X&REV_%02X\\5&%X&0&%02X%02X" % (
        tag, device, ven, subsys, rev, 0x2B3C0000 + bus, dev * 8 + fn, bus)
    return {"id": instance, "parent": parent,
            "properties": {"DeviceDesc": desc, "FriendlyName": desc,
                           "HardwareID": ["EBDRV\\%s&PCI_%04X%04X&SUBSYS_%08X" % (tag, device, ven, subsys),
                                          "EBDRV\\%s&PCI_%04X%04X" % (tag, device, ven)],
                           "LocationInformation": "PCI bus %d, device %d, function %d" % (bus, dev, fn),
                           "BusNumber": bus, "Address": (dev << 16) | fn, "Service": service,
                           "ClassGUID": NET_CLASS}}


def acpi_root(n):
    return {"id": "ACPI\\PNP0A08\\%d" % n,
            "properties": {"DeviceDesc": "PCI Express Root Complex", "HardwareID": ["ACPI\\PNP0A08", "*PNP0A08"]}}


def root_port(root, bus, dev, secondary_hint):
    return pci(root, bus, dev, 0, 0x8086, 0x347A + (secondary_hint & 1), 0x060400,
               "PCI Express Root Port", rev=4, service="pci")


def sample():
    nodes = []
    r0 = acpi_root(0)
    nodes.append(r0)
    root = r0["id"]
    nodes.append(pci(root, 0, 0, 0, 0x8086, 0x09A2, 0x060000, "Host Bridge", subsys=0x00000000, rev=4))
    nodes.append(pci(root, 0, 5, 0, 0x8086, 0x09A8, 0x058000, "Memory Controller", rev=4))
    nodes.append(pci(root, 0, 4, 0, 0x8086, 0x0B00, 0x080000, "Base System Device", rev=4))
    nodes.append(pci(root, 0, 8, 0, 0x8086, 0x09A6, 0x088000, "System Peripheral", rev=4))
    nodes.append(pci(root, 0, 20, 0, 0x8086, 0xA1AF, 0x0C0330, "USB 3.0 eXtensible Host Controller",
                     subsys=0x0A6B1F0C, rev=9, service="USBXHCI"))
    nodes.append(pci(root, 0, 31, 4, 0x8086, 0xA1A3, 0x0C0500, "SMBus Controller", subsys=0x0A6B1F0C, rev=9))
    nodes.append(pci(root, 0, 23, 0, 0x8086, 0xA182, 0x010601, "Standard SATA AHCI Controller",
                     subsys=0x0A6B1F0C, rev=9, service="storahci"))
    nodes.append(pci(root, 0, 31, 0, 0x8086, 0xA1CB, 0x060100, "ISA Bridge", subsys=0x0A6B1F0C, rev=9))
    # The management processor's PCI function (the fifth of the channel layer's seven identities) with
    # its channel driver's service started.
    nodes.append(pci(root, 0, 22, 0, 0x1D7A, 0x0B12, 0x088000, "Management Processor Channel",
                     subsys=0x00E21F0C, rev=3, service="xmcmpc"))
    video_port = root_port(root, 0, 28, 0)
    nodes.append(video_port)
    nodes.append(pci(video_port["id"], 3, 0, 0, 0x102B, 0x0536, 0x030000, "Basic Display Adapter",
                     subsys=0x0A6B1F0C, rev=4))
    nic_port = pci(root, 0, 28, 4, 0x8086, 0xA194, 0x060400, "PCI Express Root Port", rev=0xF9, service="pci")
    nodes.append(nic_port)
    parents = {"onboard": nic_port["id"]}
    nics = [a for a in make_network.ADAPTERS if "pci" in a.get("device", {})]
    nodes.extend(make_network.device_nodes([a for a in nics if a["device"]["pci"][0] == "onboard"], parents))
    # The function of the on-board converged adapter, behind its bus driver.
    nodes.append(ebdrv(nic_port["id"], 5, 0, 0, "TQND", 0x1F0C, 0x1642, 0x81021F0C, 1,
                       "Converged Network Adapter", "tqnd"))

    r1 = acpi_root(1)
    nodes.append(r1)
    slot1_port = root_port(r1["id"], 0x16, 2, 0)
    nodes.append(slot1_port)
    nodes.append(pci(slot1_port["id"], 0x17, 0, 0, 0x1000, 0x00E6, 0x010700, "Serial Attached SCSI Controller",
                     subsys=0x1F531028, rev=3, ui=1, service="SAS3x"))
    slot2_port = root_port(r1["id"], 0x30, 2, 1)
    nodes.append(slot2_port)
    parents["slot2"] = slot2_port["id"]
    nodes.extend(make_network.device_nodes([a for a in nics if a["device"]["pci"][0] == "slot2"], parents))

    r2 = acpi_root(2)
    nodes.append(r2)
    for n, bus in enumerate((0x65, 0x66)):
        port = root_port(r2["id"], 0x64, 2 + n, n)
        nodes.append(port)
        nodes.append(pci(port["id"], bus, 0, 0, 0x144D, 0xA824, 0x010802, "Standard NVM Express Controller",
                         subsys=0xA801144D, rev=0, service="stornvme"))

    r3 = acpi_root(3)
    nodes.append(r3)
    slot3_root = root_port(r3["id"], 0x96, 2, 0)
    nodes.append(slot3_root)
    switch = pci(slot3_root["id"], 0x97, 0, 0, 0x10B5, 0x8724, 0x060400, "PCI Express Downstream Switch Port",
                 rev=0xCA, ui=3)
    nodes.append(switch)
    for fn in (0, 1):
        nodes.append(pci(switch["id"], 0x98, 0, fn, 0x10DF, 0xF100, 0x0C0400, "Fibre Channel Adapter",
                         subsys=0xF10010DF, rev=3, service="elxfc"))
    slot4_port = root_port(r3["id"], 0xB0, 2, 1)
    nodes.append(slot4_port)
    # The network adapters without a PCI function: the bridge and the team interfaces.
    nodes.extend(make_network.device_nodes([a for a in make_network.ADAPTERS
                                            if "device" in a and "pci" not in a["device"]], parents))
    return nodes


def scaled(slots):
    """One card of eight functions in each slot; slot i at bus 0x20 + 6 i (as make_smbios.py --slots)."""
    nodes = []
    roots = {}
    for i in range(1, slots + 1):
        bus = 0x20 + 6 * i
        r = i % 4
        if r not in roots:
            roots[r] = acpi_root(r)
            nodes.append(roots[r])
        port = root_port(roots[r]["id"], bus - 2, 2, i)
        nodes.append(port)
        parent, ui = port["id"], i
        switched = i % 4 == 0
        if switched:
            switch = pci(port["id"], bus - 1, 0, 0, 0x10B5, 0x8724, 0x060400, "PCI Express Downstream Switch Port",
                         rev=0xCA, ui=i)
            nodes.append(switch)
            parent = switch["id"]
            ui = None
        for fn in range(8):
            if switched:
                nodes.append(pci(parent, bus, 0, fn, 0x10DF, 0xF100, 0x0C0400, "Fibre Channel Adapter",
                                 subsys=0xF10010DF, rev=3))
            else:
                nodes.append(pci(parent, bus, 0, fn, 0x8086, 0x1572, 0x020000, "Octal Port Server Adapter",
                                 subsys=0x00078086, rev=2, ui=ui))
    return nodes


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    if len(argv) >= 3 and argv[1] == "--slots":
        nodes = scaled(int(argv[2]))
        output = argv[3] if len(argv) > 3 else "devices.json"
    else:
        nodes = sample()
        output = argv[1] if len(argv) > 1 else os.path.join(here, "..", "sample", "devices.json")
    with open(output, "w") as f:
        json.dump({"nodes": nodes}, f, indent=1)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
