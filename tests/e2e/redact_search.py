#!/usr/bin/env python3
"""Redacted captures of hosts with every shape of identifying value keep none
of them, in any form.

    redact_search.py --vesk BIN --mkimage TOOL

Each host below is built with the image builder and captured with
`vesk --capture DIR --redact -f /var/adm/messages`. Every value the host names (serial numbers
short, all-digit, in small letters and with dashes, the INQUIRY serial area,
world-wide names, the host name, other hosts' names in the logs, IPv4, IPv6
and hardware addresses, UUIDs, the BIOS serials and asset tag) is looked for
in every file name, link target and file of the capture: as text, in any
case, byte-swapped (ATA strings), as the hex digits a model writes, and in
UTF-16. A value may stay only when KEPT below names it; the README's
"Capturing a host" says which values may.
"""

import argparse
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402

WWN_A = '5000c500a1b2c3d4'
WWN_B = '5000cca01f2e3d4c'

# Each host: its description and the values it holds. They are Kestrels, so
# that the runs read the system log.
HOSTS = {
    'storage': ('''
preset kestrel nodisks
bay 0
    vendor SEAGATE
    product ST4000NM0023
    revision 0004
    inquiry-serial ZA1B2C3D
    serial ZA1B2C3D0000L513T9QX
    vpd 83 00 83 00 0c 01 03 00 08 50 00 c5 00 a1 b2 c3 d4
    devid id1,sd@n5000c500a1b2c3d4
    temp 31
bay 1
    vendor ATA
    product "WDC WD40EFRX-68N"
    revision 0A82
    serial "     wd-wcc4e1ab2cd3"
    temp 33
bay 2
    vendor HP
    product EG0300FBVFL
    revision HPD9
    serial K9XQ
bay 3
    vendor IBM
    product ST9146852SS
    revision B62C
    serial 58203114
disk c1t5000CCA01F2E3D4Cd0 /pci@0,0/pci1000,3150@3/iport@f/disk@w5000cca01f2e3d4c,0
    vendor HGST
    product HUS726060AL4210
    revision A7J0
    serial S3Z-9K-0042X1
    vpd 83 00 83 00 0c 01 03 00 08 50 00 cc a0 1f 2e 3d 4c
disk c2d0 /pci@0,0/pci-ide@6/ide@0/cmdk@0,0 driver cmdk
    devid id1,cmdk@ASDCFH-004G=____________0A8106R14205
mboot
nodename vault7.archive.example
hosts <<EOF
127.0.0.1 localhost
::1 localhost ip6-localhost
192.168.40.17 vault7.archive.example vault7 loghost
fe80::21e:67ff:fe4a:9b3c vault7-ll
2001:db8:40:7::17 vault7-v6
EOF
messages <<EOF
Dec 20 09:58:11 vault7 genunix: [ID 936769 kern.info] sd0 is /pci@0,0/pci1000,3150@2/sd@0,0
Dec 20 09:58:12 vault7 sd: [ID 107833 kern.info] sd1 serial WD-WCC4E1AB2CD3 ready, ZA1B2C3D0000L513T9QX on port 0
Dec 20 10:01:00 VAULT7 nfs: [ID 333984 kern.warning] NFS server ledger3.archive.example not responding
Dec 20 10:01:05 vault7 e1000g0: link up 00:1E:67:4A:9B:3C, inet6 fe80::21e:67ff:fe4a:9b3c, 2001:db8:40:7::17
Dec 20 10:01:06 vault7 sshd[812]: Accepted key for root from ::ffff:10.62.4.9 port 51122
Dec 20 10:01:07 vault7 syslogd: forwarded from mirror-2.archive.example (10.62.4.10)
Dec 20 10:01:08 vault7 zfs: pool tank guid 6b4c2a1e-77f0-4d2a-9e31-0c5ab2f81d47 imported
Dec 20 10:01:09 vault7 mpt_sas: sas_addr 0x5000c500a1b2c3d4 wwn 0x5000cca01f2e3d4c on 00:1e:67:4a:9b:3c
EOF
command usr/sbin/smbios <<EOF
ID    SIZE TYPE
1     78   SMB_TYPE_SYSTEM (system information)

  Manufacturer: Tessark
  Product: Tessark V2100
  Version: 1.0
  Serial Number: TK0712A0042
  UUID: 4c4c4544-0051-3510-8052-b7c04f4d3232

3     21   SMB_TYPE_CHASSIS (system enclosure or chassis)
  Serial Number: CZ3D19KX7A
  Asset Tag: IT-004471
EOF
command usr/sbin/dmesg <<EOF
Dec 20 10:01:05 vault7 e1000g0: link up 00:1e:67:4a:9b:3c
EOF
''', ['ZA1B2C3D0000L513T9QX', 'ZA1B2C3D', 'wd-wcc4e1ab2cd3', 'K9XQ', '58203114', 'S3Z-9K-0042X1',
      '0A8106R14205', WWN_A, WWN_B, 'vault7', 'archive.example', 'ledger3', 'mirror-2',
      '192.168.40.17', '10.62.4.9', '10.62.4.10', 'fe80::21e:67ff:fe4a:9b3c', '2001:db8:40:7::17',
      '00:1e:67:4a:9b:3c', '6b4c2a1e-77f0-4d2a-9e31-0c5ab2f81d47', 'TK0712A0042',
      '4c4c4544-0051-3510-8052-b7c04f4d3232', 'CZ3D19KX7A', 'IT-004471']),
    # A host named in capitals, an all-digit serial long enough for free
    # text, and the BIOS serial in the log.
    'named': ('''
preset kestrel nodisks
bay 0
    vendor SEAGATE
    product ST2000NM0001
    revision 0002
    serial 3120458796
bay 1
    vendor ATA
    product "ST1000NM0033-9ZM"
    revision SN04
    inquiry-serial Z1W4
    serial "        Z1W4QL2E"
nodename NODE-B12
hosts <<EOF
127.0.0.1 localhost
10.20.30.40 NODE-B12 node-b12.lab.example
EOF
messages <<EOF
Dec 20 09:58:11 node-b12 sd: [ID 107833 kern.info] sd0 serial 3120458796, Z1W4QL2E
Dec 20 09:58:12 NODE-B12 bios: chassis 8XK27Q1 booted on host node-b12.lab.example
EOF
command usr/sbin/smbios <<EOF
  Manufacturer: Tessark
  Product: Tessark V2100
  Serial Number: 8XK27Q1
  Asset Tag: 000347
EOF
''', ['3120458796', 'Z1W4QL2E', 'Z1W4', 'NODE-B12', 'lab.example', '10.20.30.40', '8XK27Q1']),
}

# Values that may stay, and why (the README names these). None today.
KEPT = {}


def run(vesk, root, args):
    p = spawn.run([vesk] + args, env=spawn.vesk_env(root=root, clean=True, VESK_CLOCK='1205589909'),
                  timeout=600).decoded('latin-1')
    return p.out, p.err, p.status


def swapped(b):
    """Each pair of bytes the other way round, as ATA strings hold text."""
    out = bytearray(b)
    for i in range(0, len(out) - 1, 2):
        out[i], out[i + 1] = out[i + 1], out[i]
    return bytes(out)


def forms(value):
    """The byte strings the value may stand as, with what each is."""
    text = value.encode('latin-1')
    out = {'text': text}
    if re.fullmatch(r'[0-9a-f]{16}', value):  # a world-wide name: its bytes, both orders
        raw = bytes.fromhex(value)
        out['bytes'] = raw
        out['reversed bytes'] = raw[::-1]
    if re.fullmatch(r'([0-9a-f]{2}:){5}[0-9a-f]{2}', value):
        out['bare'] = value.replace(':', '').encode()
        out['dashed'] = value.replace(':', '-').encode()
        out['bytes'] = bytes.fromhex(value.replace(':', ''))
    for name, b in list(out.items()):
        out[name + ', byte-swapped'] = swapped(b)
        if name == 'text':
            out['UTF-16LE'] = value.encode('utf-16-le')
            out['UTF-16BE'] = value.encode('utf-16-be')
    return out


def holders(tree, value):
    """The places of the tree that hold `value` in one of its forms."""
    wanted = forms(value)
    places = []

    def look(data, where):
        folded = data.lower()
        squeezed = re.sub(rb'\s+', b'', data).lower()
        for name, b in wanted.items():
            if len(b) < 4:
                continue
            if b.lower() in folded:
                places.append('%s (%s)' % (where, name))
            elif b.hex().encode() in squeezed:
                places.append('%s (%s as hex)' % (where, name))

    for top, dirs, files in os.walk(tree):
        for name in dirs + files:
            path = os.path.join(top, name)
            shown = os.path.relpath(path, tree)
            look(os.fsencode(name), shown + ' its name')
            if os.path.islink(path):
                look(os.fsencode(os.readlink(path)), shown + ' its target')
                continue
            if os.path.isfile(path):
                with open(path, 'rb') as f:
                    look(f.read(), shown)
    return places


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--vesk', required=True)
    ap.add_argument('--mkimage', required=True)
    a = ap.parse_args()
    problems = []
    looked = 0
    with tempfile.TemporaryDirectory(prefix='vesk-redact-search-') as tmp:
        for host, (desc, values) in HOSTS.items():
            image, copy = os.path.join(tmp, host), os.path.join(tmp, host + '-copy')
            p = spawn.run([sys.executable, a.mkimage, '-', image], input=desc, timeout=120).decoded()
            if p.status != 0:
                problems.append('%s: the image builder said:\n%s' % (host, p.out + p.err))
                continue
            # Every value is where the host holds it, so that its absence
            # from the copy says something.
            for v in values:
                if not holders(image, v):
                    problems.append('%s: %s is not in the original' % (host, v))
            # -f: the runs read the system log itself too, not only the
            # kernel's messages.
            out, err, status = run(a.vesk, image, ['--capture', copy, '--redact', '-f', '/var/adm/messages'])
            if status != 0 or err or not out.endswith(', each replays the same\n'):
                problems.append('%s: the capture (status %d) said:\n%s%s' % (host, status, out, err))
            for v in values:
                looked += 1
                kept = holders(copy, v)
                if kept and v not in KEPT:
                    problems.append('%s: %s is still in %s' % (host, v, ', '.join(kept)))
    for p in problems:
        print(p)
    print('%s: %d values looked for, %d problems' % ('FAIL' if problems else 'ok', looked, len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
