#!/usr/bin/env python3
"""Builds a machine description's network: network.json, the network keys of registry.json and the
network adapters' device nodes (which make_devices.py places in its tree).

Every adapter of the sample is one row of ADAPTERS: its interface (IP Helper), its NDIS miniport (the
"ndis" object: medium, vendor description, link speed, duplex, statistics, vendor OIDs and a private
device), its PnP device node with the NDIS LAN interface "{AD498944-...}\\{GUID}", and its registry keys
(the TCP/IP interface, the connection name, the network class key).

The sample's adapters: the on-board dual-port card (04:00.0/.1; ports 11, 12), the quad-port card in
PCIe Slot 2 (31:00.0-.3): ports 1-2 (14, 15) are the bridge's members, ports 3-4 (17, 18) form the
native team "Team1" with its team interfaces 19 (default) and 20 (VLAN 100); the bridge (13), the
loopback (1) and a WAN miniport (16) without an NDIS device.

Usage: make_network.py                      the sample: network.json and registry.json in
                                            machines/sample, then its devices.json (make_devices.py)
       make_network.py --adapters N FOLDER  a description in FOLDER (a copy of the sample, say) whose
                                            network is N Ethernet ports on cards of four: network.json,
                                            devices.json and the network keys of registry.json
       make_network.py --adapters N --teams T [--vlans V] FOLDER
                                            the same, with the last 2T ports in T native teams of two
                                            (each with its team interface) and V VLAN interfaces on
                                            the teams in turn
"""

import copy
import json
import os
import sys

NET_CLASS = "{4D36E972-E325-11CE-BFC1-08002BE10318}"
NDIS_LAN = "{AD498944-762F-11D0-8DCB-00C04FC3358C}"
# The network-device interface class every PnP network adapter offers besides its LAN interface.
NET_INTERFACE = "{CAC88484-7515-4C03-82E6-71A87ABAC361}"
TCPIP_INTERFACES = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces"
CONNECTIONS = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Network\\" + NET_CLASS
CLASS_KEYS = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\" + NET_CLASS
# The registry keys this tool owns: rewritten whole on every run.
OWNED_KEYS = (TCPIP_INTERFACES, CONNECTIONS, CLASS_KEYS)

# NDIS statistics of a busy port and of a quiet one (the counters the statistics OIDs answer).
BUSY = {"xmit_ok": 18234411, "rcv_ok": 20411932, "rcv_error_alignment": 3, "rcv_crc_error": 5,
        "xmit_one_collision": 0, "xmit_more_collisions": 0, "xmit_deferred": 12, "xmit_late_collisions": 0,
        "xmit_max_collisions": 0, "xmit_underrun": 0, "xmit_times_crs_lost": 0, "rcv_overrun": 1}
QUIET = {"xmit_ok": 48211, "rcv_ok": 51377, "rcv_crc_error": 1, "xmit_deferred": 2}


def quad_port(port, index, guid, mac, friendly, ipv4=None, ipv6=None, counters=None, if_counters=None):
    """One port of the quad-port card in PCIe Slot 2 (bus 0x31, function port - 1)."""
    return {
        "index": index,
        "description": "Quad Port 1GbE Server Adapter" + ("" if port == 1 else " #%d" % port),
        "type": 6, "mtu": 1500, "speed": 1000000000, "mac": mac, "guid": guid, "friendly_name": friendly,
        "ipv4": ipv4, "ipv6": ipv6, "counters": if_counters,
        "ndis": {"link_speed": 1000000000, "counters": counters or QUIET},
        # In the vendors' libraries: its family through ngBmapi (one that library does not serve itself),
        # its firmware through bmapia's VPD.
        "vendor": {"libraries": ["ngbmapi", "bmapia"], "handle": 0x30 + port, "device_family": 5, "duplex": 1,
                   "vpd": "5719-v1.46", "vbd_handle": 0x130 + port},
        "device": {"pci": ("slot2", 0x31, 0, port - 1), "ven": 0x14E4, "dev": 0x1657, "subsys": 0x22BE1F0C,
                   "rev": 1, "ui": 2, "service": "b57nd", "desc": "Quad Port 1GbE Server Adapter"},
    }


def team_nic(index, guid, suffix, friendly, ipv4, ipv6, counters):
    """A team interface of "Team1" under the composite bus."""
    return {
        "index": index,
        "description": "Microsoft Network Adapter Multiplexor Driver" + suffix,
        "type": 6, "mtu": 1500, "speed": 2000000000, "mac": "3C:A8:2A:4E:20:C2", "guid": guid,
        "friendly_name": friendly, "ipv4": ipv4, "ipv6": ipv6, "counters": counters,
        "ndis": {"link_speed": 2000000000},
        "device": {"node": "COMPOSITEBUS\\MS_IMPLAT_MP\\5&2A9C5E11&0&" + guid, "parent": "composite",
                   "service": "NdisImPlatformMp", "desc": "Microsoft Network Adapter Multiplexor Driver",
                   "friendly": "Microsoft Network Adapter Multiplexor Driver" + suffix},
    }


def v4(address, mask="255.255.255.0"):
    return [{"address": address, "mask": mask}]


# The Intel ports' firmware answer: 72 bytes, the version word at 68 (8.50.0).
INTEL_FIRMWARE = "00" * 68 + "00320008"

ADAPTERS = [
    {"index": 1, "description": "Software Loopback Interface 1", "type": 24, "mtu": 4294967295,
     "speed": 1073741824, "mac": "", "guid": "{5C2A1E70-8B3D-4F0E-9A61-0D3C7B2E4F11}",
     "friendly_name": "Loopback Pseudo-Interface 1", "ipv4": v4("127.0.0.1", "255.0.0.0"), "ipv6": ["::1"],
     "counters": {"in_octets": 18374, "in_ucast_pkts": 211, "out_octets": 18374, "out_ucast_pkts": 211}},
    {"index": 11, "description": "Dual Port 10GbE SFP+ Server Adapter", "type": 6, "mtu": 1500,
     "speed": 4294967295, "mac": "3C:A8:2A:4E:10:B0", "guid": "{8E41D2A3-6B7C-4C1D-A0E5-1F2B3C4D5E60}",
     "friendly_name": "Ethernet 1", "ipv4": v4("10.20.30.17"), "ipv6": ["fe80::3ea8:2aff:fe4e:10b0"],
     "gateway": "10.20.30.1",
     "counters": {"in_octets": 3841276509, "in_ucast_pkts": 9264113, "in_nucast_pkts": 48210, "in_discards": 12,
                  "out_octets": 1290344871, "out_ucast_pkts": 7120455, "out_nucast_pkts": 1893},
     "ndis": {"link_speed": 10000000000, "counters": BUSY, "private_device": "XPRV_8E41D2A3_0",
              "private_oids": {"0xFF0201EA": "02000000", "0xFF0201D3": INTEL_FIRMWARE}},
     "device": {"pci": ("onboard", 4, 0, 0), "ven": 0x8086, "dev": 0x1572, "subsys": 0x00078086, "rev": 2,
                "service": "i40ea", "desc": "Dual Port 10GbE SFP+ Server Adapter",
                "friendly": "Dual Port 10GbE SFP+ Server Adapter"}},
    {"index": 12, "description": "Dual Port 10GbE SFP+ Server Adapter #2", "type": 6, "mtu": 1500,
     "speed": 4294967295, "mac": "3C:A8:2A:4E:10:B1", "guid": "{8E41D2A3-6B7C-4C1D-A0E5-1F2B3C4D5E61}",
     "friendly_name": "Ethernet 2", "ipv4": v4("10.20.31.17"), "ipv6": ["fe80::3ea8:2aff:fe4e:10b1"],
     "dhcp": True,
     "counters": {"in_octets": 88120934, "in_ucast_pkts": 301245, "in_nucast_pkts": 20114, "out_octets": 40211876,
                  "out_ucast_pkts": 254002, "out_nucast_pkts": 977},
     "ndis": {"link_speed": 10000000000, "counters": QUIET, "private_device": "XPRV_8E41D2A3_1",
              "private_oids": {"0xFF0201EA": "02000000", "0xFF0201D3": INTEL_FIRMWARE}},
     "device": {"pci": ("onboard", 4, 0, 1), "ven": 0x8086, "dev": 0x1572, "subsys": 0x00078086, "rev": 2,
                "service": "i40ea", "desc": "Dual Port 10GbE SFP+ Server Adapter",
                "friendly": "Dual Port 10GbE SFP+ Server Adapter #2"}},
    {"index": 13, "description": "MAC Bridge Miniport", "type": 6, "mtu": 1500, "speed": 1000000000,
     "mac": "02:A8:2A:4E:20:C0", "guid": "{3F0B6C2D-71A4-4E8B-9C15-2D6E8F10A3B7}",
     "friendly_name": "Network Bridge", "ipv4": v4("10.20.40.17"), "ipv6": ["fe80::a8:2aff:fe4e:20c0"],
     "counters": {"in_octets": 5522013, "in_ucast_pkts": 30118, "in_nucast_pkts": 4410, "out_octets": 2890112,
                  "out_ucast_pkts": 21006, "out_nucast_pkts": 310},
     "ndis": {"link_speed": 1000000000},
     "device": {"node": "ROOT\\MS_BRIDGEMP\\0000", "service": "BridgeMP", "desc": "MAC Bridge Miniport",
                "hardware_id": "ms_bridgemp"}},
    quad_port(1, 14, "{A7C3E915-2B4D-4F60-8E1A-5C9D0B2F4E81}", "3C:A8:2A:4E:20:C0", "Ethernet 3",
              if_counters={"in_octets": 3011876, "in_ucast_pkts": 16240, "in_nucast_pkts": 2301, "in_errors": 3,
                           "out_octets": 1520440, "out_ucast_pkts": 11020, "out_nucast_pkts": 160}),
    quad_port(2, 15, "{A7C3E915-2B4D-4F60-8E1A-5C9D0B2F4E82}", "3C:A8:2A:4E:20:C1", "Ethernet 4",
              if_counters={"in_octets": 2510137, "in_ucast_pkts": 13878, "in_nucast_pkts": 2109, "out_octets": 1369672,
                           "out_ucast_pkts": 9986, "out_nucast_pkts": 150}),
    {"index": 16, "description": "WAN Miniport (IP)", "type": 6, "mtu": 1500, "speed": 0,
     "mac": "9A:4D:20:52:41:53", "guid": "{C1D5E7F9-0A2B-4C6D-8E0F-1A3B5C7D9E02}"},
    quad_port(3, 17, "{A7C3E915-2B4D-4F60-8E1A-5C9D0B2F4E83}", "3C:A8:2A:4E:20:C2", "Ethernet 5", counters=BUSY,
              if_counters={"in_octets": 7810246, "in_ucast_pkts": 41022, "in_nucast_pkts": 3120, "out_octets": 6022871,
                           "out_ucast_pkts": 35870, "out_nucast_pkts": 402}),
    quad_port(4, 18, "{A7C3E915-2B4D-4F60-8E1A-5C9D0B2F4E84}", "3C:A8:2A:4E:20:C3", "Ethernet 6",
              if_counters={"in_octets": 6204410, "in_ucast_pkts": 33560, "in_nucast_pkts": 2980, "out_octets": 5710332,
                           "out_ucast_pkts": 31944, "out_nucast_pkts": 377}),
    team_nic(19, "{D4B2F610-3C8E-4A57-B1D9-6E0F2A4C8B19}", "", "Team1", v4("10.20.50.17"),
             ["fe80::3ea8:2aff:fe4e:20c2"],
             {"in_octets": 11022130, "in_ucast_pkts": 61340, "in_nucast_pkts": 5120, "out_octets": 9877201,
              "out_ucast_pkts": 55108, "out_nucast_pkts": 611}),
    team_nic(20, "{D4B2F610-3C8E-4A57-B1D9-6E0F2A4C8B20}", " #2", "Team1 - VLAN 100", v4("10.20.100.17"),
             ["fe80::3ea8:2aff:fe4e:20c3"],
             {"in_octets": 2992526, "in_ucast_pkts": 13242, "in_nucast_pkts": 980, "out_octets": 1856002,
              "out_ucast_pkts": 12706, "out_nucast_pkts": 168}),
]

TEAMS = [{"name": "Team1", "kind": "lbfo", "members": [17, 18],
          "nics": [{"interface": 19}, {"interface": 20, "vlan": 100}], "teaming_mode": 0, "load_balancing": 5}]

BRIDGE = {"interface": 13, "members": [14, 15]}

IP_STATISTICS = {"forwarding": 2, "default_ttl": 128, "in_receives": 9687402, "in_hdr_errors": 4, "in_addr_errors": 17,
                 "in_unknown_protos": 2, "in_discards": 31, "in_delivers": 9655120, "out_requests": 7431090,
                 "out_discards": 6, "out_no_routes": 3, "reasm_timeout": 60, "reasm_reqds": 118, "reasm_oks": 59,
                 "reasm_fails": 1, "frag_oks": 22, "frag_creates": 44}

ROUTES = [
    {"destination": "0.0.0.0", "mask": "0.0.0.0", "next_hop": "10.20.30.1", "interface": 11, "type": 4, "proto": 3,
     "metric": 25},
    {"destination": "10.20.30.0", "mask": "255.255.255.0", "next_hop": "10.20.30.17", "interface": 11, "type": 3,
     "proto": 2, "metric": 281},
    {"destination": "10.20.31.0", "mask": "255.255.255.0", "next_hop": "10.20.31.17", "interface": 12, "type": 3,
     "proto": 2, "metric": 281},
    {"destination": "127.0.0.0", "mask": "255.0.0.0", "next_hop": "127.0.0.1", "interface": 1, "type": 3,
     "proto": 2, "metric": 331},
]


def interface_entry(adapter):
    """The adapter's entry in network.json's "interfaces"."""
    entry = {"index": adapter["index"]}
    for key in ("description", "type", "mtu", "speed", "mac"):
        entry[key] = adapter[key]
    entry["adapter_name"] = adapter["guid"]
    if adapter.get("counters"):
        entry["counters"] = adapter["counters"]
    if adapter.get("friendly_name"):
        entry["friendly_name"] = adapter["friendly_name"]
    if adapter.get("ipv4"):
        entry["ipv4"] = adapter["ipv4"]
    if adapter.get("ipv6"):
        entry["ipv6"] = adapter["ipv6"]
    if "ndis" in adapter:
        ndis = dict(adapter["ndis"])
        ndis.setdefault("vendor_description", None)
        if ndis["vendor_description"] is None:
            del ndis["vendor_description"]
        entry["ndis"] = ndis
    if "vendor" in adapter:
        entry["vendor"] = adapter["vendor"]
    return entry


def network_section(adapters, teams, bridge, routes, ip_statistics=None):
    section = {"interfaces": [interface_entry(a) for a in adapters]}
    if bridge:
        section["bridge"] = bridge
    if teams:
        section["teams"] = teams
    if ip_statistics:
        section["ip_statistics"] = ip_statistics
    section["routes"] = routes
    return section


def registry_keys(adapters):
    """The TCP/IP interface, connection and class keys of every adapter with a device."""
    tcpip, connections, classes = {}, {}, {}
    number = 0
    for a in adapters:
        if "device" not in a:
            continue
        guid = a["guid"]
        values = {"EnableDHCP": 1 if a.get("dhcp") else 0}
        if a.get("ipv4") and a.get("dhcp"):
            values["DhcpIPAddress"] = a["ipv4"][0]["address"]
            values["DhcpSubnetMask"] = a["ipv4"][0]["mask"]
        elif a.get("ipv4"):
            values["IPAddress"] = {"type": "REG_MULTI_SZ", "data": [x["address"] for x in a["ipv4"]]}
            values["SubnetMask"] = {"type": "REG_MULTI_SZ", "data": [x["mask"] for x in a["ipv4"]]}
        if a.get("gateway"):
            values["DefaultGateway"] = {"type": "REG_MULTI_SZ", "data": [a["gateway"]]}
        tcpip[guid] = {"values": values}
        connections[guid] = {"keys": {"Connection": {"values": {
            "Name": a.get("friendly_name", ""), "PnPInstanceId": node_id(a)}}}}
        classes["%04d" % number] = {"values": {
            "DriverDesc": a["device"]["desc"], "NetCfgInstanceId": guid,
            "ComponentId": a["device"].get("hardware_id", node_id(a).split("\\")[1].lower())}}
        if "pci" in a["device"]:
            # The configured speed and duplex: auto-negotiation.
            classes["%04d" % number]["values"]["*SpeedDuplex"] = "0"
        number += 1
    return {TCPIP_INTERFACES: {"keys": tcpip}, CONNECTIONS: {"keys": connections}, CLASS_KEYS: {"keys": classes}}


def node_id(adapter):
    """The instance id of the adapter's device node."""
    d = adapter["device"]
    if "node" in d:
        return d["node"]
    import make_devices
    _, bus, dev, fn = d["pci"]
    return make_devices.pci_instance_id(bus, dev, fn, d["ven"], d["dev"], 0x020000, d.get("subsys"), d.get("rev", 1))


def class_key(adapter, everyone):
    """The adapter's software key under the network class: its class key as registry_keys numbers them."""
    with_device = [a for a in everyone if "device" in a]
    return "%s\\%04d" % (NET_CLASS, next(i for i, a in enumerate(with_device) if a is adapter))


def device_nodes(adapters, parents, everyone=None):
    """The device nodes of the adapters (and the composite bus their team interfaces hang from).

    parents maps a PCI placement's name ("onboard", "slot2", ...) to the node id of its bridge."""
    import make_devices
    nodes = []
    composite = "ROOT\\COMPOSITEBUS\\0000"
    if any(a.get("device", {}).get("parent") == "composite" for a in adapters):
        nodes.append({"id": composite, "properties": {
            "DeviceDesc": "Composite Bus Enumerator", "HardwareID": ["ROOT\\CompositeBus"],
            "Service": "CompositeBus", "ClassGUID": "{4D36E97D-E325-11CE-BFC1-08002BE10318}"}})
    for a in adapters:
        d = a.get("device")
        if d is None:
            continue
        driver = class_key(a, everyone if everyone is not None else ADAPTERS)
        lan = [NDIS_LAN + "\\" + a["guid"]]
        if "pci" in d:
            lan.append(NET_INTERFACE)
            place, bus, dev, fn = d["pci"]
            nodes.append(make_devices.pci(parents[place], bus, dev, fn, d["ven"], d["dev"], 0x020000, d["desc"],
                                          subsys=d.get("subsys"), rev=d.get("rev", 1), ui=d.get("ui"),
                                          friendly=d.get("friendly", a["description"]), service=d["service"],
                                          interfaces=lan))
            nodes[-1]["properties"]["Driver"] = driver
        else:
            props = {"DeviceDesc": d["desc"], "HardwareID": [d.get("hardware_id", d["node"].split("\\")[1])],
                     "Service": d["service"], "ClassGUID": NET_CLASS}
            if d.get("friendly"):
                props["FriendlyName"] = d["friendly"]
            props["Driver"] = driver
            node = {"id": d["node"], "properties": props, "interfaces": lan}
            if d.get("parent") == "composite":
                node["parent"] = composite
            nodes.append(node)
    return nodes


def generated_adapters(count):
    """count Ethernet ports on cards of four, card c in bus 0x40 + c."""
    adapters = []
    for n in range(count):
        card, fn = divmod(n, 4)
        bus = 0x40 + card
        adapters.append({
            "index": 11 + n, "description": "Quad Port 1GbE Server Adapter" + (" #%d" % (n + 1) if n else ""),
            "type": 6, "mtu": 1500, "speed": 1000000000, "mac": "3C:A8:2A:5E:%02X:%02X" % (n // 256, n % 256),
            "guid": "{A7C3E915-2B4D-4F60-8E1A-%012X}" % (0x5C9D0B300000 + n), "friendly_name": "Ethernet %d" % (n + 1),
            "ipv4": v4("10.%d.%d.17" % (n // 256, n % 256)),
            "ndis": {"link_speed": 1000000000, "counters": QUIET},
            "device": {"pci": ("card%d" % card, bus, 0, fn), "ven": 0x14E4, "dev": 0x1657, "subsys": 0x22BE1F0C,
                       "rev": 1, "service": "b57nd", "desc": "Quad Port 1GbE Server Adapter"},
        })
    return adapters


def generated_teams(ports, teams, vlans):
    """teams native teams of two members each (the last ports), each with its team interface, and vlans
    VLAN interfaces on them in turn: the team interfaces and the teams' entries."""
    nics, entries = [], []
    index = 11 + len(ports)
    for t in range(teams):
        members = ports[len(ports) - 2 * (t + 1):len(ports) - 2 * t]
        guid = "{D4B2F610-3C8E-4A57-B1D9-%012X}" % (0x6E0F2A4C0000 + index)
        nics.append(generated_team_nic(index, guid, members[0]["mac"], "Team%d" % (t + 1), len(nics)))
        entries.append({"name": "Team%d" % (t + 1), "kind": "lbfo", "members": [m["index"] for m in members],
                        "nics": [{"interface": index}], "teaming_mode": 0, "load_balancing": 5})
        index += 1
    for v in range(vlans):
        entry = entries[v % len(entries)]
        guid = "{D4B2F610-3C8E-4A57-B1D9-%012X}" % (0x6E0F2A4C0000 + index)
        mac = nics[v % len(entries)]["mac"]
        nics.append(generated_team_nic(index, guid, mac, "%s - VLAN %d" % (entry["name"], 100 + v), len(nics)))
        entry["nics"].append({"interface": index, "vlan": 100 + v})
        index += 1
    return nics, entries


def generated_team_nic(index, guid, mac, friendly, number):
    """A generated team interface under the composite bus."""
    suffix = " #%d" % (number + 1) if number else ""
    return {
        "index": index, "description": "Microsoft Network Adapter Multiplexor Driver" + suffix,
        "type": 6, "mtu": 1500, "speed": 2000000000, "mac": mac, "guid": guid, "friendly_name": friendly,
        "ipv4": v4("10.%d.%d.18" % (200 + index // 256, index % 256)), "ndis": {"link_speed": 2000000000},
        "device": {"node": "COMPOSITEBUS\\MS_IMPLAT_MP\\5&2A9C5E11&0&" + guid, "parent": "composite",
                   "service": "NdisImPlatformMp", "desc": "Microsoft Network Adapter Multiplexor Driver",
                   "friendly": "Microsoft Network Adapter Multiplexor Driver" + suffix},
    }


def generated_tree(adapters):
    """A root complex with a root port per card, and the cards' functions."""
    import make_devices
    root = make_devices.acpi_root(0)
    nodes = [root]
    parents = {}
    for a in adapters:
        if "pci" not in a["device"]:
            continue
        place, bus, _, _ = a["device"]["pci"]
        if place not in parents:
            port = make_devices.root_port(root["id"], bus - 1, 2, bus)
            nodes.append(port)
            parents[place] = port["id"]
    return nodes + device_nodes(adapters, parents, adapters)


def merge_registry(path, keys):
    """Puts this tool's keys at the end of a registry.json, replacing what an earlier run put there and
    leaving the rest of the file as it is written."""
    text = "{\n}\n"
    if os.path.exists(path):
        with open(path) as f:
            text = f.read()
    before = json.loads(text)
    cut = min((text.find("\n  " + json.dumps(key) + ":") for key in OWNED_KEYS if key in before), default=-1)
    if cut < 0:
        cut = text.rstrip().rindex("}")
    head = text[:cut].rstrip().rstrip(",")
    body = ",\n".join("  %s: %s" % (json.dumps(key), json.dumps(value, indent=2).replace("\n", "\n  "))
                      for key, value in keys.items())
    result = head + ("," if head.rstrip() != "{" else "") + "\n" + body + "\n}\n"
    expected = {k: v for k, v in before.items() if k not in OWNED_KEYS}
    expected.update(keys)
    if json.loads(result) != expected:
        raise SystemExit("make_network.py: %s: the network keys must stand last, at the top level" % path)
    with open(path, "w") as f:
        f.write(result)


def write_json(path, value, indent=1):
    with open(path, "w") as f:
        json.dump(value, f, indent=indent)
        f.write("\n")


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, here)
    if len(argv) >= 3 and argv[1] == "--adapters":
        count = int(argv[2])
        if not 1 <= count <= 1024:
            raise SystemExit("make_network.py: --adapters takes 1 to 1024")
        rest = argv[3:]
        teams = vlans = 0
        while len(rest) >= 2 and rest[0] in ("--teams", "--vlans"):
            if rest[0] == "--teams":
                teams = int(rest[1])
            else:
                vlans = int(rest[1])
            rest = rest[2:]
        if not 0 <= 2 * teams <= count or (vlans and not teams):
            raise SystemExit("make_network.py: --teams takes two ports each; --vlans needs a team")
        folder = rest[0] if rest else "."
        os.makedirs(folder, exist_ok=True)
        ports = generated_adapters(count)
        nics, team_entries = generated_teams(ports, teams, vlans)
        adapters = [copy.deepcopy(ADAPTERS[0])] + ports + nics
        write_json(os.path.join(folder, "network.json"), network_section(adapters, team_entries, None, []),
                   indent=2)
        write_json(os.path.join(folder, "devices.json"), {"nodes": generated_tree(adapters[1:])})
        merge_registry(os.path.join(folder, "registry.json"), registry_keys(adapters))
        return 0
    sample = os.path.join(here, "..", "sample")
    write_json(os.path.join(sample, "network.json"), network_section(ADAPTERS, TEAMS, BRIDGE, ROUTES, IP_STATISTICS), indent=2)
    merge_registry(os.path.join(sample, "registry.json"), registry_keys(ADAPTERS))
    import make_devices
    return make_devices.main([argv[0]])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
