#!/usr/bin/python3
"""Checks the MIB-II and host-resources objects that an SNMP agent serves against their MIB syntax.

Usage: mib2_syntax_check.py HOST PORT COMMUNITY [ROOT...]   (roots default to .2, .4 and .25 of mib-2)
       mib2_syntax_check.py --self-test

Walks each root (SNMPv2c), finds each object's column or scalar in the compiled standard MIBs
(IF-MIB, IP-MIB, RFC1213-MIB, HOST-RESOURCES-MIB, SNMPv2-TC), and clones the value into that
syntax: a wrong type, a value outside the enumeration or range, a size outside the allowed ones
fail. DateAndTime values must also hold 8 or 11 bytes with RFC 2579's field ranges. Prints one line
per object, "ok" or "FAIL" first; exit status 0 when every object passed and there was at least one,
1 when one failed or none came, 2 when the walk itself failed.

Runs with Debian's python3 and its python3-pysnmp4 and python3-pysnmp4-mibs packages.
"""
import os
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
    ]
    failures = 0
    for oid, value, valid in cases:
        problem = checker.problem(oid, value)
        if (problem is None) != valid:
            failures += 1
            print('self-test FAIL %s %s: %s' % ('.'.join(map(str, oid)), value.prettyPrint(),
                                              problem or 'accepted'))
    print('self-test %s (%d cases)' % ('failed' if failures else 'ok', len(cases)))
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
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
                if problem:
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
