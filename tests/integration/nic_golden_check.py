#!/usr/bin/python3
"""Re-derives the NIC tables' columns that come straight from the machine description and checks them
against the golden walk of TORNEL.18.2.

Usage: nic_golden_check.py MACHINE_DIR WALK_FILE
       nic_golden_check.py --self-test

MACHINE_DIR holds network.json and devices.json; WALK_FILE is the snmpwalk -On text with "TORNEL" for
the enterprise root (comment lines start with "#"). Checked per row:
  physical table (.3.1.1): the description (39) names a port with its connector; its MAC (4), interface
    index (2, four bytes little-endian), speed in Mbit/s (36), PCI location (43), slot (5) and port
    (10, PCI function + 1) are those of the port and its PCI device;
  logical table (.2.1.1): a row whose description (3) names an interface has that interface's first
    index (2), MAC (8, empty without one), connection name (21, empty for the loopback interface) and,
    for a single adapter (4 = 2) or the bridge, its IPv6 addresses (20, "N/A" without one);
  VLAN table (.4.1.1): a row whose connection name (7) names a team interface has that interface's
    index (3) and IPv6 text (6), and the team's VLAN id (4) when the interface carries one.
Every physical port with its connector must have a row. Prints one line per failed check; exit status
0 when all passed, 1 otherwise.
"""
import json
import os
import sys


def parse_walk(text):
    """{(table, column, row): value text} and the scalars, from the walk's lines."""
    cells = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        oid, _, value = line.partition(" = ")
        parts = oid.split(".")
        # .TORNEL.18.2.<t>.1.1.<column>.<row>
        if len(parts) != 9 or parts[1] != "TORNEL" or parts[2:4] != ["18", "2"]:
            continue
        table, column, row = int(parts[4]), int(parts[7]), int(parts[8])
        cells[(table, column, row)] = value
    return cells


def text_of(value):
    if value.startswith('STRING: "') and value.endswith('"'):
        return value[len('STRING: "'):-1]
    if value == '""':
        return ""
    return None


def hex_of(value):
    if value == '""':
        return b""
    if value.startswith("Hex-STRING: "):
        return bytes(int(b, 16) for b in value[len("Hex-STRING: "):].split())
    return None


def number_of(value):
    return int(value.split(": ", 1)[1].split()[0])


def mac_bytes(text):
    return bytes(int(b, 16) for b in text.replace("-", ":").split(":")) if text else b""


def check(network, devices, cells):
    failures = []
    interfaces = network.get("interfaces", [])
    by_description = {i.get("description", ""): i for i in interfaces}
    by_friendly = {i.get("friendly_name", ""): i for i in interfaces}
    nodes = {}
    for node in devices.get("nodes", []):
        props = node.get("properties", {})
        name = props.get("FriendlyName") or props.get("DeviceDesc")
        if name and node.get("id", "").startswith("PCI\\"):
            nodes.setdefault(name, props)

    def fail(what):
        failures.append(what)

    def rows(table):
        return sorted({r for (t, c, r) in cells if t == table})

    # Physical table.
    seen = set()
    for row in rows(3):
        description = text_of(cells.get((3, 39, row), ""))
        port = by_description.get(description)
        if port is None:
            fail("physical row %d: %r is no interface of the machine" % (row, description))
            continue
        seen.add(description)
        if hex_of(cells[(3, 4, row)]) != mac_bytes(port.get("mac", "")):
            fail("physical row %d: MAC %s" % (row, cells[(3, 4, row)]))
        if hex_of(cells[(3, 2, row)]) != port["index"].to_bytes(4, "little"):
            fail("physical row %d: interface index %s" % (row, cells[(3, 2, row)]))
        speed = port.get("ndis", {}).get("link_speed", port.get("speed", 0)) // 1000000
        if number_of(cells[(3, 36, row)]) != speed:
            fail("physical row %d: speed %s, not %d" % (row, cells[(3, 36, row)], speed))
        node = nodes.get(description)
        if node is not None:
            bus, address = node.get("BusNumber", 0), node.get("Address", 0)
            device, function = address >> 16, address & 0xFFFF
            location = "0000:%02x:%02x.%x" % (bus, device, function)
            if text_of(cells[(3, 43, row)]) != location:
                fail("physical row %d: location %s, not %s" % (row, cells[(3, 43, row)], location))
            if number_of(cells[(3, 5, row)]) != node.get("UINumber", 0):
                fail("physical row %d: slot %s" % (row, cells[(3, 5, row)]))
            if number_of(cells[(3, 10, row)]) != function + 1:
                fail("physical row %d: port %s" % (row, cells[(3, 10, row)]))
    for i in interfaces:
        if i.get("type", 6) == 6 and i.get("connector_present", True) and i.get("description") not in seen:
            fail("the port %r has no physical row" % i.get("description"))

    # Logical table.
    bridge = network.get("bridge", {}).get("interface")
    for row in rows(2):
        description = text_of(cells.get((2, 3, row), ""))
        i = by_description.get(description)
        if i is None:
            continue
        indexes = hex_of(cells[(2, 2, row)])
        if indexes[:4] != i["index"].to_bytes(4, "little"):
            fail("logical row %d: first index %s" % (row, cells[(2, 2, row)]))
        if hex_of(cells[(2, 8, row)]) != mac_bytes(i.get("mac", "")):
            fail("logical row %d: MAC %s" % (row, cells[(2, 8, row)]))
        connection = "" if i.get("type") == 24 else i.get("friendly_name", "")
        if text_of(cells[(2, 21, row)]) != connection:
            fail("logical row %d: connection name %s" % (row, cells[(2, 21, row)]))
        if number_of(cells[(2, 4, row)]) == 2 or i["index"] == bridge:
            ipv6 = " ".join(i.get("ipv6", [])) or "N/A"
            if text_of(cells[(2, 20, row)]) != ipv6:
                fail("logical row %d: IPv6 %s, not %s" % (row, cells[(2, 20, row)], ipv6))

    # VLAN table.
    vlans = {}
    for team in network.get("teams", []):
        for nic in team.get("nics", []):
            vlans[nic.get("interface")] = nic.get("vlan")
    for row in rows(4):
        connection = text_of(cells.get((4, 7, row), ""))
        i = by_friendly.get(connection)
        if i is None or i["index"] not in vlans:
            continue
        if number_of(cells[(4, 3, row)]) != i["index"]:
            fail("VLAN row %d: interface %s" % (row, cells[(4, 3, row)]))
        ipv6 = " ".join(i.get("ipv6", [])) or "N/A"
        if text_of(cells[(4, 6, row)]) != ipv6:
            fail("VLAN row %d: IPv6 %s" % (row, cells[(4, 6, row)]))
        vlan = vlans[i["index"]]
        if vlan is not None and number_of(cells[(4, 4, row)]) != vlan:
            fail("VLAN row %d: VLAN id %s, not %d" % (row, cells[(4, 4, row)], vlan))
    if not rows(3) or not rows(2):
        fail("the walk has no physical or no logical row")
    return failures


def self_test():
    network = {"interfaces": [{"index": 5, "description": "Port", "type": 6, "mac": "00:01:02:03:04:05",
                               "friendly_name": "Ethernet 5", "speed": 1000000000, "ipv6": ["fe80::1"]}]}
    devices = {"nodes": []}
    walk = "\n".join([
        '.TORNEL.18.2.3.1.1.2.1 = Hex-STRING: 05 00 00 00 ',
        '.TORNEL.18.2.3.1.1.4.1 = Hex-STRING: 00 01 02 03 04 05 ',
        '.TORNEL.18.2.3.1.1.36.1 = Gauge32: 1000',
        '.TORNEL.18.2.3.1.1.39.1 = STRING: "Port"',
        '.TORNEL.18.2.2.1.1.2.1 = Hex-STRING: 05 00 00 00 ',
        '.TORNEL.18.2.2.1.1.3.1 = STRING: "Port"',
        '.TORNEL.18.2.2.1.1.4.1 = INTEGER: 2',
        '.TORNEL.18.2.2.1.1.8.1 = Hex-STRING: 00 01 02 03 04 05 ',
        '.TORNEL.18.2.2.1.1.20.1 = STRING: "fe80::1"',
        '.TORNEL.18.2.2.1.1.21.1 = STRING: "Ethernet 5"',
    ])
    assert check(network, devices, parse_walk(walk)) == []
    bad = walk.replace("Gauge32: 1000", "Gauge32: 100").replace('"Ethernet 5"', '"Ethernet 6"')
    assert len(check(network, devices, parse_walk(bad))) == 2
    network["interfaces"].append({"index": 6, "description": "Other", "type": 6})
    assert check(network, devices, parse_walk(walk)) == ["the port 'Other' has no physical row"]
    print("self-test ok")
    return 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(os.path.join(argv[1], "network.json")) as f:
        network = json.load(f)
    with open(os.path.join(argv[1], "devices.json")) as f:
        devices = json.load(f)
    with open(argv[2]) as f:
        cells = parse_walk(f.read())
    failures = check(network, devices, cells)
    for failure in failures:
        print("FAIL " + failure)
    print("%d checks failed" % len(failures) if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
