#!/usr/bin/python3
"""Checks the MIB-II and host-resources objects that an SNMP agent serves against their MIB syntax.

Usage: mib2_syntax_check.py HOST PORT COMMUNITY [ROOT...]   (roots default to .2, .4 and .25 of mib-2)
       mib2_syntax_check.py --network NETWORK_JSON --winhost WINHOST [--oper IFINDEX=STATUS...]
                            HOST PORT COMMUNITY
       mib2_syntax_check.py --self-test

Walks each root (SNMPv2c), finds each object's column or scalar in the compiled standard MIBs
(IF-MIB, IP-MIB, RFC1213-MIB, HOST-RESOURCES-MIB, SNMPv2-TC), and clones the value into that
syntax: a wrong type, a value outside the enumeration or range, a size outside the allowed ones
fail. DateAndTime values must also hold 8 or 11 bytes with RFC 2579's field ranges. Prints one line
per object, "ok" or "FAIL" first; exit status 0 when every object passed and there was at least one,
1 when one failed or none came, 2 when the walk itself failed. One deviation is listed and passes:
hrSWInstalledIndex 0 (the service numbers the installed-software rows from 0).

The --network mode compares the interfaces and ip tables with the machine description's network
section and the host's interfaces as `WINHOST net list` shows them (removed ones are gone): ifNumber,
each row's ifIndex, ifDescr, ifType, ifMtu, ifSpeed (0 while the link is down) and ifPhysAddress, the
ipAddrTable rows of the present interfaces and the ipRouteTable rows (routes to one destination share a
row, the last one listed wins); --oper adds the ifOperStatus a row must have.

Runs with Debian's python3 and its python3-pysnmp4 and python3-pysnmp4-mibs packages.
"""
import json
import os
import subprocess
import sys

from pyasn1.error import PyAsn1Error
from pyasn1.type import univ
from pysnmp.proto import rfc1902
from pysnmp.smi import builder, view
from pysnmp.smi.error import SmiError

MODULES = ('SNMPv2-TC', 'RFC1213-MIB', 'IF-MIB', 'IP-MIB', 'HOST-RESOURCES-MIB')
DEFAULT_ROOTS = ('1.3.6.1.2.1.2', '1.3.6.1.2.1.4', '1.3.6.1.2.1.25')


def load_mibs():
    import pysnmp_mibs
    mib_builder = builder.MibBuilder()
    mib_builder.addMibSources(builder.DirMibSource(os.path.dirname(pysnmp_mibs.__file__)))
    mib_builder.loadModules(*MODULES)
    date_and_time, = mib_builder.importSymbols('SNMPv2-TC', 'DateAndTime')
    return mib_builder, view.MibViewController(mib_builder), date_and_time


# Objects whose value the service gives outside the MIB's range on purpose: (name, value) -> why.
DEVIATIONS = {
    ('HOST-RESOURCES-MIB::hrSWInstalledIndex', 0): 'rows are numbered from 0',
}


def date_and_time_problem(octets):
    """None when `octets` is a valid RFC 2579 DateAndTime, else what is wrong."""
    if len(octets) not in (8, 11):
        return 'DateAndTime of %d bytes (8 or 11)' % len(octets)
    fields = (('month', octets[2], 1, 12), ('day', octets[3], 1, 31), ('hour', octets[4], 0, 23),
              ('minutes', octets[5], 0, 59), ('seconds', octets[6], 0, 60), ('deci-seconds', octets[7], 0, 9))
    if len(octets) == 11:
        if octets[8] not in (ord('+'), ord('-')):
            return 'DateAndTime direction from UTC %r' % chr(octets[8])
        fields += (('hours from UTC', octets[9], 0, 13), ('minutes from UTC', octets[10], 0, 59))
    for name, value, low, high in fields:
        if not low <= value <= high:
            return 'DateAndTime %s %d outside %d..%d' % (name, value, low, high)
    return None


class Checker:
    def __init__(self):
        self.mib_builder, self.mib_view, self.date_and_time = load_mibs()

    def syntax_of(self, oid):
        """(name, syntax) of the column or scalar that holds `oid`."""
        module, symbol, suffix = self.mib_view.getNodeLocation(tuple(oid))
        node, = self.mib_builder.importSymbols(module, symbol)
        syntax = getattr(node, 'syntax', None)
        if syntax is None or not suffix:
            raise SmiError('%s::%s is not an object type' % (module, symbol))
        return '%s::%s' % (module, symbol), syntax

    def deviation(self, oid, value):
        """Why a value outside its syntax is accepted, or None."""
        try:
            name, _ = self.syntax_of(oid)
            return DEVIATIONS.get((name, int(value)))
        except (SmiError, PyAsn1Error, TypeError, ValueError):
            return None

    def problem(self, oid, value):
        """None when `value` fits the syntax of `oid`, else what is wrong."""
        try:
            name, syntax = self.syntax_of(oid)
        except (SmiError, PyAsn1Error) as e:
            return 'no object type in the loaded MIBs (%s)' % e
        if not syntax.isSameTypeWith(value, matchConstraints=False) and syntax.tagSet != value.tagSet:
            return '%s: %s where the MIB has %s' % (name, value.__class__.__name__, syntax.__class__.__name__)
        try:
            if isinstance(syntax, univ.OctetString):
                syntax.clone(value.asOctets())
            elif isinstance(syntax, univ.Integer):
                syntax.clone(int(value))
            else:
                syntax.clone(value)
        except (PyAsn1Error, SmiError) as e:
            return '%s: %s does not fit: %s' % (name, value.prettyPrint(), str(e).splitlines()[0])
        if isinstance(syntax, self.date_and_time):
            return date_and_time_problem(value.asOctets())
        return None


def walk(host, port, community, root):
    from pysnmp.hlapi import (CommunityData, ContextData, ObjectIdentity, ObjectType, SnmpEngine,
                              UdpTransportTarget, nextCmd)
    rows = nextCmd(SnmpEngine(), CommunityData(community), UdpTransportTarget((host, port), timeout=10, retries=2),
                   ContextData(), ObjectType(ObjectIdentity(root)), lexicographicMode=False, lookupMib=False)
    for error_indication, error_status, error_index, bindings in rows:
        if error_indication or error_status:
            raise RuntimeError('walk of %s: %s' % (root, error_indication or error_status.prettyPrint()))
        for name, value in bindings:
            yield tuple(name), value


def self_test():
    """The checker refuses what it must refuse; exit status 0 when it does."""
    checker = Checker()
    if_index = (1, 3, 6, 1, 2, 1, 2, 2, 1, 1, 7)
    ip_in_receives = (1, 3, 6, 1, 2, 1, 4, 3, 0)
    ad_ent_addr = (1, 3, 6, 1, 2, 1, 4, 20, 1, 1, 10, 20, 30, 17)
    sw_type = (1, 3, 6, 1, 2, 1, 25, 6, 3, 1, 4, 1)
    sw_name = (1, 3, 6, 1, 2, 1, 25, 6, 3, 1, 2, 1)
    sw_date = (1, 3, 6, 1, 2, 1, 25, 6, 3, 1, 5, 1)
    good_date = bytes([0x07, 0xE8, 3, 5, 14, 7, 9, 9])
    if_oper = (1, 3, 6, 1, 2, 1, 2, 2, 1, 8, 11)
    if_speed = (1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 11)
    if_phys = (1, 3, 6, 1, 2, 1, 2, 2, 1, 6, 11)
    if_specific = (1, 3, 6, 1, 2, 1, 2, 2, 1, 22, 11)
    run_index = (1, 3, 6, 1, 2, 1, 25, 4, 2, 1, 1, 4)
    run_path = (1, 3, 6, 1, 2, 1, 25, 4, 2, 1, 4, 4)
    run_type = (1, 3, 6, 1, 2, 1, 25, 4, 2, 1, 6, 4)
    run_status = (1, 3, 6, 1, 2, 1, 25, 4, 2, 1, 7, 4)
    installed_index = (1, 3, 6, 1, 2, 1, 25, 6, 3, 1, 1, 0)
    cases = [
        (ip_in_receives, rfc1902.Counter32(4000000000), True),
        (ip_in_receives, rfc1902.Integer32(5), False),  # wrong type
        (ad_ent_addr, rfc1902.IpAddress('10.20.30.17'), True),
        (ad_ent_addr, rfc1902.OctetString(b'\x0a\x14\x1e\x11'), False),
        (if_index, rfc1902.Integer32(7), True),
        (if_index, rfc1902.Integer32(0), False),  # outside 1..2147483647
        (sw_type, rfc1902.Integer32(4), True),
        (sw_type, rfc1902.Integer32(5), False),  # not in the enumeration
        (sw_name, rfc1902.OctetString(b'x' * 64), True),
        (sw_name, rfc1902.OctetString(b'x' * 65), False),  # SIZE (0..64)
        (sw_date, rfc1902.OctetString(good_date), True),
        (sw_date, rfc1902.OctetString(good_date + b'+\x01\x00'), True),
        (sw_date, rfc1902.OctetString(good_date[:7]), False),
        (sw_date, rfc1902.OctetString(good_date + b'+\x01'), False),
        (sw_date, rfc1902.OctetString(bytes([0x07, 0xE8, 13, 5, 14, 7, 9, 9])), False),  # month 13
        (sw_date, rfc1902.OctetString(bytes([0x07, 0xE8, 3, 5, 14, 7, 9, 10])), False),  # deci 10
        (sw_date, rfc1902.OctetString(good_date + b'*\x01\x00'), False),
        ((1, 3, 6, 1, 2, 1, 4, 99, 0), rfc1902.Integer32(1), False),  # no such object type
        # ifTable
        (if_oper, rfc1902.Integer32(4), True),
        (if_oper, rfc1902.Integer32(8), False),  # not in the enumeration
        (if_speed, rfc1902.Gauge32(4294967295), True),
        (if_speed, rfc1902.Integer32(1000), False),  # wrong type
        (if_phys, rfc1902.OctetString(b'\x3c\xa8\x2a\x4e\x10\xb0'), True),
        (if_specific, rfc1902.ObjectIdentifier((0, 0)), True),
        (if_specific, rfc1902.Integer32(0), False),
        # hrSWRun
        (run_index, rfc1902.Integer32(1), True),
        (run_index, rfc1902.Integer32(0), False),
        (run_type, rfc1902.Integer32(2), True),
        (run_type, rfc1902.Integer32(5), False),
        (run_path, rfc1902.OctetString(b'p' * 128), True),
        (run_path, rfc1902.OctetString(b'p' * 129), False),  # SIZE (0..128)
        (run_status, rfc1902.Integer32(1), True),
        (run_status, rfc1902.Integer32(5), False),
    ]
    failures = 0
    for oid, value, valid in cases:
        problem = checker.problem(oid, value)
        if (problem is None) != valid:
            failures += 1
            print('self-test FAIL %s %s: %s' % ('.'.join(map(str, oid)), value.prettyPrint(),
                                              problem or 'accepted'))
    # The listed deviation: hrSWInstalledIndex 0 fails its syntax but is accepted; 1 needs no excuse.
    for value, excused in ((0, True), (1, False)):
        integer = rfc1902.Integer32(value)
        if (checker.deviation(installed_index, integer) is not None) != excused or \
                (checker.problem(installed_index, integer) is None) == excused:
            failures += 1
            print('self-test FAIL hrSWInstalledIndex %d: deviation rule' % value)
    print('self-test %s (%d cases)' % ('failed' if failures else 'ok', len(cases) + 2))
    return 1 if failures else 0


def signed32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def dotted(value):
    """An IpAddress value as its dotted text; None stays None."""
    return None if value is None else '.'.join(str(b) for b in bytes(value.asOctets()))


def mac_bytes(text):
    return bytes(int(part, 16) for part in text.replace('-', ':').split(':')) if text else b''


class NetworkCheck:
    """Compares the interfaces and ip tables with the description and `winhost net list`."""

    def __init__(self, network, listed, opers):
        self.network, self.listed, self.opers = network, listed, opers
        self.checked = self.failed = 0

    def expect(self, what, got, wanted):
        self.checked += 1
        if got == wanted:
            print('ok %s = %r' % (what, got))
        else:
            self.failed += 1
            print('FAIL %s = %r, expected %r' % (what, got, wanted))

    def run(self, objects):
        """`objects`: dotted OID -> value of the walks of .2 and .4."""
        def get(oid):
            return objects.get(oid)

        def cell(column, index):
            value = get('1.3.6.1.2.1.2.2.1.%d.%s' % (column, index))
            return None if value is None else (bytes(value.asOctets()) if column in (2, 6) else int(value))

        present = [i for i in self.network['interfaces'] if i['index'] in self.listed]
        self.expect('ifNumber', int(get('1.3.6.1.2.1.2.1.0') or -1), len(present))
        rows = sorted({int(oid.split('.')[-1]) for oid in objects if oid.startswith('1.3.6.1.2.1.2.2.1.1.')})
        self.expect('ifTable rows', rows, sorted(self.listed))
        for interface in present:
            index = interface['index']
            up = self.listed[index] == ('admin-up', 'up')
            self.expect('ifIndex.%d' % index, cell(1, index), index)
            self.expect('ifDescr.%d' % index, cell(2, index), interface.get('description', '').encode())
            self.expect('ifType.%d' % index, cell(3, index), interface.get('type', 6))
            self.expect('ifMtu.%d' % index, cell(4, index), signed32(interface.get('mtu', 1500)))
            self.expect('ifSpeed.%d' % index, cell(5, index), interface.get('speed', 0) if up else 0)
            self.expect('ifPhysAddress.%d' % index, cell(6, index), mac_bytes(interface.get('mac', '')))
        for index, status in self.opers.items():
            self.expect('ifOperStatus.%d' % index, cell(8, index), status)

        addresses = {}
        for interface in present:
            for address in interface.get('ipv4', []):
                addresses[address['address']] = (interface['index'], address['mask'])
        rows = sorted(oid[len('1.3.6.1.2.1.4.20.1.1.'):] for oid in objects
                      if oid.startswith('1.3.6.1.2.1.4.20.1.1.'))
        self.expect('ipAddrTable rows', rows, sorted(addresses))
        for address, (index, mask) in addresses.items():
            self.expect('ipAdEntAddr.' + address, dotted(get('1.3.6.1.2.1.4.20.1.1.' + address)), address)
            self.expect('ipAdEntIfIndex.' + address, int(get('1.3.6.1.2.1.4.20.1.2.' + address) or 0), index)
            self.expect('ipAdEntNetMask.' + address, dotted(get('1.3.6.1.2.1.4.20.1.3.' + address)), mask)
            self.expect('ipAdEntBcastAddr.' + address, int(get('1.3.6.1.2.1.4.20.1.4.' + address) or 0), 1)

        routes = {}
        for route in self.network.get('routes', []):
            routes[route['destination']] = route  # the last one listed wins
        rows = sorted(oid[len('1.3.6.1.2.1.4.21.1.1.'):] for oid in objects
                      if oid.startswith('1.3.6.1.2.1.4.21.1.1.'))
        self.expect('ipRouteTable rows', rows, sorted(routes))
        for destination, route in routes.items():
            def route_cell(column):
                return get('1.3.6.1.2.1.4.21.1.%d.%s' % (column, destination))
            self.expect('ipRouteIfIndex.' + destination, int(route_cell(2) or 0), route.get('interface', 0))
            self.expect('ipRouteMetric1.' + destination, int(route_cell(3) or 0), signed32(route.get('metric', 0)))
            self.expect('ipRouteMetric2.' + destination, int(route_cell(4) or 0), -1)
            self.expect('ipRouteNextHop.' + destination, dotted(route_cell(7)), route['next_hop'])
            self.expect('ipRouteType.' + destination, int(route_cell(8) or 0), route.get('type', 3))
            self.expect('ipRouteProto.' + destination, int(route_cell(9) or 0), route.get('proto', 2))
            self.expect('ipRouteMask.' + destination, dotted(route_cell(11)), route['mask'])
        print('%d comparison(s), %d failed' % (self.checked, self.failed))
        return 1 if self.failed or self.checked == 0 else 0


def listed_interfaces(winhost):
    """IFINDEX -> (admin, oper) of `winhost net list`."""
    listed = {}
    for line in subprocess.run([winhost, 'net', 'list'], check=True, capture_output=True, text=True).stdout.splitlines():
        fields = line.split()
        if len(fields) >= 3:
            listed[int(fields[0])] = (fields[1], fields[2])
    return listed


def network_mode(argv):
    args = list(argv)
    network_file = winhost = None
    opers = {}
    while args and args[0].startswith('--'):
        option = args.pop(0)
        if option == '--network':
            network_file = args.pop(0)
        elif option == '--winhost':
            winhost = args.pop(0)
        elif option == '--oper':
            index, status = args.pop(0).split('=')
            opers[int(index)] = int(status)
        else:
            raise SystemExit('unknown option ' + option)
    if not network_file or not winhost or len(args) != 3:
        sys.stderr.write(__doc__)
        return 2
    host, port, community = args[0], int(args[1]), args[2]
    with open(network_file) as f:
        network = json.load(f)
    objects = {}
    try:
        for root in ('1.3.6.1.2.1.2', '1.3.6.1.2.1.4'):
            for oid, value in walk(host, port, community, root):
                objects['.'.join(map(str, oid))] = value
    except RuntimeError as e:
        print('walk failed: %s' % e)
        return 2
    return NetworkCheck(network, listed_interfaces(winhost), opers).run(objects)


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    if len(argv) > 1 and argv[1] == '--network':
        return network_mode(argv[1:])
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    host, port, community = argv[1], int(argv[2]), argv[3]
    roots = argv[4:] or DEFAULT_ROOTS
    checker = Checker()
    checked = failed = 0
    try:
        for root in roots:
            for oid, value in walk(host, port, community, root):
                checked += 1
                problem = checker.problem(oid, value)
                dotted = '.'.join(map(str, oid))
                excuse = checker.deviation(oid, value) if problem else None
                if excuse:
                    print('ok %s = %s (listed deviation: %s)' % (dotted, value.prettyPrint(), excuse))
                elif problem:
                    failed += 1
                    print('FAIL %s = %s: %s' % (dotted, value.prettyPrint(), problem))
                else:
                    print('ok %s = %s' % (dotted, value.prettyPrint()))
    except RuntimeError as e:
        print('walk failed: %s' % e)
        return 2
    print('%d object(s), %d failed' % (checked, failed))
    return 1 if failed or checked == 0 else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
