#!/usr/bin/env python3
"""vesk --json on host images made by the image builder.

    check_json.py --vesk BIN --mkimage TOOL --schema FILE --hosts DIR --examples DIR

Validates the document of several images and of every bundled host against
the schema (version 3), checks the bays, temperatures, warnings and the
fleet's members (host, time, BIOS identity, names, whole serials, sizes,
SMART attributes) of a few images field by field, the bay states and disk
errors in the document and the metrics of one host, and the serials of every
bundled host against the serials its description gives its disks.  Exit
status 0 when every check passes.
"""

import argparse
import json
import os
import sys
import tempfile

import jsonschema

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import descriptions  # noqa: E402
import spawn  # noqa: E402

# A Kestrel (controllers c0 c4 c5 c2 c6 c7 in row order) with three disks:
# bay 0 is target 0 of row 3 (c2t0), bay 5 target 4 of row 5 (c7t4), bay 17
# target 5 of row 5 (c7t5), and a warning about the disk of bay 17.
FIELDS_HOST = """\
preset kestrel nodisks
bay 0
    vendor ATA
    product BOOTDISK
    revision R1
    inquiry-serial SER00
    temp 31
    phygeom 60801 255 63
    geom ok
    mboot ok
    mbr bf
    vtoc 8 16771860 4194828 976752000 0 0 0 0 955785312
bay 5
    vendor ATA
    product DATADISK
    revision R2
    inquiry-serial SER05
    temp 40
    phygeom 60801 255 63
    geom error ENOTSUP
    mboot ok
    mbr ee
    vtoc error -5
    efi 9 976756749 0 0 0 0 0 0 0 16384
bay 17
    vendor ATA
    product DATADISK
    revision R2
    inquiry-serial SER17
    phygeom 60801 255 63
warning messages disk c7t5d0
mboot
nodename fields01
hosts 10.0.0.7 fields01
command /usr/sbin/smbios <<END
ID    SIZE TYPE
1     78   SMB_TYPE_SYSTEM (system information)

  Product: Tessark V2100
  Serial Number: SYS-1
  UUID: 4C4C4544-0042-3510-8052-B4C04F4E3132

3     22   SMB_TYPE_CHASSIS (system enclosure or chassis)

  Serial Number: CH-2
  UUID: 00000000-0000-0000-0000-000000000003
END
file etc/machine-id <<END
3f2a9c0d7e4b4c21a8d6e5f1b0c9a7d3
END
"""

# Bytes of the physical geometry 60801 x 255 x 63 in 512-byte blocks.
SIZE = 60801 * 255 * 63 * 512


def inquiry_hex(vendor, product):
    """Standard INQUIRY data of 36 bytes with raw vendor and product bytes."""
    data = bytes([0, 0, 5, 2, 31, 0, 0, 0]) + vendor.ljust(8, b' ') + product.ljust(16, b' ') + b'R1  '
    return ' '.join('%02x' % b for b in data)


# A disk whose INQUIRY holds bytes that are not UTF-8, and one whose product
# is valid UTF-8 (e with acute accent).
UTF8_HOST = """\
disk c0t0d0 /pci@0,0/pci8086,2829@1f,2/disk@0,0
    inquiry %s
disk c0t1d0 /pci@0,0/pci8086,2829@1f,2/disk@1,0
    inquiry %s
""" % (inquiry_hex(b'AT\xffA', b'BAD\xc3(\x80'), inquiry_hex(b'ATA', 'caf\u00e9'.encode()))


class Checker:
    def __init__(self, args, work):
        self.args, self.work = args, work
        with open(args.schema) as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        self.validator = jsonschema.Draft202012Validator(schema)
        self.failures = []

    def image(self, name, desc):
        out = os.path.join(self.work, name)
        p = spawn.mkimage(self.args.mkimage, desc, out)
        if p.status != 0:
            raise SystemExit('mkimage %s: status %s, %s' % (name, p.status, p.err.decode(errors='replace')))
        return out

    def run(self, root, *options):
        return spawn.run([self.args.vesk, '--json', *options],
                         env=spawn.vesk_env(root=root, VESK_CLOCK='1205589909', TZ='XYZ-2'))

    def document(self, name, root, *options):
        p = self.run(root, *options)
        self.expect(p.status == 0, '%s: status %s, stderr %r' % (name, p.status, p.err))
        self.expect(all(b < 0x80 for b in p.out), '%s: output is not ASCII' % name)
        doc = json.loads(p.out)
        errors = sorted(self.validator.iter_errors(doc), key=str)
        self.expect(not errors, '%s: %s' % (name, '; '.join(e.message for e in errors[:3])))
        return doc

    def validate(self, doc, name):
        errors = sorted(self.validator.iter_errors(doc), key=str)
        self.expect(not errors, '%s: %s' % (name, '; '.join(e.message for e in errors[:3])))

    def expect(self, cond, what):
        if not cond:
            self.failures.append(what)

    def equal(self, got, want, what):
        self.expect(got == want, '%s: got %r, want %r' % (what, got, want))


def check_fields(c):
    doc = c.document('fields', c.image('fields', FIELDS_HOST), '-f', '/var/adm/messages')
    c.equal(doc['schema_version'], 3, 'schema version')
    c.equal(doc['version'], '1.07', 'version')
    c.equal(doc['host'], {'name': 'fields01', 'address': '10.0.0.7', 'machine_id': '3f2a9c0d7e4b4c21a8d6e5f1b0c9a7d3',
                          'system_uuid': '4C4C4544-0042-3510-8052-B4C04F4E3132'}, 'host with its identity')
    c.equal((doc['status'], doc['messages']), (0, []), 'status and messages of a good run')
    c.equal(doc['time'], '2008-03-15T14:05:09Z', 'time in UTC, whatever the time zone')
    c.equal(doc['platform'], {'code_name': 'Kestrel', 'product': 'Tessark V2100'}, 'platform')
    c.equal((doc['product'], doc['chassis_serial']), ('Tessark V2100', 'CH-2'), 'BIOS identity')
    c.equal(doc['log_error'], None, 'log read')
    disks = {d['serial']: d for d in doc['disks']}
    c.equal(sorted(disks), ['SER00', 'SER05', 'SER17'], 'disks')
    want = {
        'SER00': ('c2t0d0p0', 0, 31, ['Nimbrax2'], 'vtoc', 0),
        'SER05': ('c7t4d0p0', 5, 40, ['EFI'], 'efi', 0),
        'SER17': ('c7t5d0p0', 17, None, ['None'], None, 1),
    }
    for serial, (device, slot, temp, types, label, warnings) in want.items():
        d = disks.get(serial, {})
        c.equal(d.get('device'), device, serial + ' device')
        c.equal(d.get('name'), device[:-4], serial + ' name')
        c.equal((d.get('chassis'), d.get('slot')), ('Kestrel', slot), serial + ' chassis and slot')
        c.equal(d.get('size_bytes'), SIZE, serial + ' size')
        c.equal(d.get('smart'), None, serial + ' no SMART page')
        c.equal(d.get('path'), '/dev/rdsk/' + device, serial + ' path')
        c.equal(d.get('bay'), {'chassis': 'Kestrel', 'slot': slot}, serial + ' bay')
        c.equal(d.get('temperature_c'), temp, serial + ' temperature')
        c.equal(d.get('fdisk_types'), types, serial + ' fdisk types')
        c.equal(d.get('label'), label, serial + ' label')
        c.equal(d.get('warnings'), warnings, serial + ' warnings')
        c.equal(d.get('vendor'), 'ATA', serial + ' vendor')
        c.equal(d.get('identity_from_devid'), False, serial + ' identity')
        c.equal(d.get('os_device'), None, serial + ' host system name')
    bays = {b['slot']: b for b in doc['bays']}
    c.equal(sorted(bays), list(range(48)), 'bay slots')
    c.equal(bays[0], {'chassis': 'Kestrel', 'slot': 0, 'name': 'c2t0', 'present': True, 'state': 'present',
                      'boot': True, 'warned': False, 'warnings': 0, 'serial': 'SER00'}, 'bay 0')
    c.equal(bays[1], {'chassis': 'Kestrel', 'slot': 1, 'name': 'c2t4', 'present': False, 'state': 'empty',
                      'boot': True, 'warned': False, 'warnings': 0, 'serial': None}, 'bay 1')
    c.equal({d['name']: d['errors'] for d in doc['disks']}, {'c2t0': [], 'c7t4': [], 'c7t5': []},
            'no request failed')
    c.equal(bays[17]['warnings'], 1, 'bay 17 warnings')
    c.equal(bays[5]['present'], True, 'bay 5 present')
    c.equal((bays[17]['name'], bays[17]['present'], bays[17]['warned']), ('c7t5', True, True), 'bay 17')
    c.equal(sum(b['present'] for b in doc['bays']), 3, 'present bays')
    s = doc['summary']
    c.equal((s['temperature_min_c'], s['temperature_max_c']), (31, 40), 'temperature extremes')
    c.equal(s['drives'], [{'vendor': 'ATA', 'product': 'BOOTDISK', 'count': 1},
                          {'vendor': 'ATA', 'product': 'DATADISK', 'count': 2}], 'drives')
    c.equal(doc['warnings'], [{'disk': 'c7t5', 'count': 1}], 'warnings')


# A Kestrel disk whose serial is longer than the inventory's twelve
# characters, with a SMART page; a host without /usr/sbin/dmesg for -d.
SERIAL_HOST = """\
preset kestrel nodisks
bay 0
    vendor ATA
    product WDC
    serial "     WD-WCAS83048812"
    smart
        revision 16
        attr 5 0033 100 100 0
        attr 9 0012 97 96 24412
        attr 6 0000 100 253 281474976710655
bay 1
    vendor ATA
    product NOSERIAL
mboot
"""


def check_serials_and_log(c):
    root = c.image('serials', SERIAL_HOST)
    doc = c.document('serials', root)
    disks = {d['name']: d for d in doc['disks']}
    c.equal(disks['c2t0']['serial'], 'WD-WCAS83048812', 'the whole serial')
    c.equal(disks['c2t4']['serial'], None, 'no serial is null, not ""')
    c.equal((disks['c2t4']['vendor'], disks['c2t4']['revision']), ('ATA', None), 'a blank revision is null')
    c.equal(disks['c2t0']['smart'], [
        {'id': 5, 'name': 'Reallocated sector count', 'value': 100, 'worst': 100, 'raw': 0},
        {'id': 9, 'name': 'Power on hours count', 'value': 97, 'worst': 96, 'raw': 24412},
        {'id': 6, 'name': 'Unknown', 'value': 100, 'worst': 253, 'raw': 281474976710655},
    ], 'SMART attributes')
    c.equal((doc['host'], doc['product'], doc['chassis_serial']),
            ({'name': None, 'address': None, 'machine_id': None, 'system_uuid': None}, None, None),
            'a host without name, hosts table or BIOS report')
    # -d and no readable kernel log: the warnings are unknown, and the run says why.
    p = c.run(root, '-d')
    c.equal(p.status, 0, 'status of -d without dmesg')
    c.equal(p.err, b'vesk: /usr/sbin/dmesg: No such file or directory\n', 'message of -d without dmesg')
    doc = json.loads(p.out)
    c.expect(not list(c.validator.iter_errors(doc)), '-d without dmesg: schema')
    c.equal((doc['warnings'], doc['log_error']), (None, '/usr/sbin/dmesg: No such file or directory'),
            'warnings and log_error of an unreadable log')
    c.equal({d['warnings'] for d in doc['disks']}, {None}, 'disk warnings of an unreadable log')
    c.equal({b['warnings'] for b in doc['bays']}, {None}, 'bay warnings of an unreadable log')


def check_example_serials(c, name, doc):
    """Every disk in a bay has the whole serial its description gives it, as the image builder
    reads the description (the data disks of the presets included)."""
    given = {(d.chassis, d.slot): d.serial for d in
             descriptions.read_file(os.path.join(c.args.examples, name + '.desc'), c.args.mkimage)
             if d.chassis is not None}
    checked = 0
    for d in doc['disks']:
        if d['slot'] is None or (d['product'] is None and d['errors']):
            continue
        bay = (d['chassis'], d['slot'])
        c.expect(bay in given, '%s: %s in %s bay %d, which its description leaves empty' % ((name, d['name']) + bay))
        if given.get(bay) is not None:
            c.equal(d['serial'], given[bay].strip(' '), '%s: serial of %s' % (name, d['name']))
            checked += 1
    c.expect(checked > 0, '%s: serials checked' % name)


def check_utf8(c):
    doc = c.document('utf8', c.image('utf8', UTF8_HOST))
    products = [d['product'] for d in doc['disks']]
    c.equal(products, ['BAD\u00c3(\u0080', 'caf\u00e9'], 'products')
    c.equal(doc['disks'][0]['vendor'], 'AT\u00ffA', 'vendor of raw bytes')
    c.equal(doc['platform'], None, 'platform')
    c.equal(doc['bays'], [], 'no drawn chassis')


def check_images(c):
    for name in sorted(os.listdir(c.args.hosts)):
        if not name.endswith('.desc'):
            continue
        with open(os.path.join(c.args.hosts, name)) as f:
            root = c.image(name[:-5], f.read())
        c.document(name, root)
        c.document(name + ' -d', root, '-d')


def check_examples(c):
    demo = c.document('demo', os.path.join(c.args.examples, 'demo'))
    c.expect('adapters' not in demo, 'no adapters on the Kestrel example')
    check_example_serials(c, 'demo', demo)
    c.equal(demo['host'], {'name': 'demo', 'address': '192.168.10.21', 'machine_id': None, 'system_uuid': None},
            'demo host')
    c.equal((demo['product'], demo['chassis_serial']), ('Tessark V2100', 'TK0712A0042'), 'demo BIOS identity')
    c.document('demo -d', os.path.join(c.args.examples, 'demo'), '-d')
    jbod = c.document('jbod', os.path.join(c.args.examples, 'jbod'))
    check_example_serials(c, 'jbod', jbod)
    wren = c.document('wren', os.path.join(c.args.examples, 'wren'))
    check_example_serials(c, 'wren', wren)
    # Every bundled host is named, and no two of its disks share a serial.
    for name, doc in (('demo', demo), ('jbod', jbod), ('wren', wren)):
        c.expect(doc['host']['name'], '%s: the host is named: %r' % (name, doc['host']))
        serials = [d['serial'] for d in doc['disks'] if d['serial'] is not None]
        c.equal(sorted({s for s in serials if serials.count(s) > 1}), [], '%s: serials shared by disks' % name)
    c.equal(jbod['host'], {'name': 'ibis01', 'address': '192.168.10.31', 'machine_id': None, 'system_uuid': None},
            'jbod host')
    # The adapters' targets spell their disks as the disks do.
    names = {d['name'] for d in wren['disks']}
    targets = [t['disk'] for a in wren.get('adapters', []) for t in a['targets'] if t['disk'] is not None]
    c.expect(targets and set(targets) <= names, 'Wren: adapter target names among the disk names: %r'
             % sorted(set(targets) - names))
    c.equal(wren['platform']['code_name'], 'Wren', 'Wren platform')
    c.equal(len(wren.get('adapters', [])), 6, 'Wren adapters')
    c.equal(sum(b['present'] for b in wren['bays']), 46, 'Wren present bays')
    c.equal([b['slot'] for b in wren['bays'] if b['boot']], [13, 30], 'Wren boot bays')


# A host of another platform row with a JBOD of controller c3 holding the
# disks of targets 0, 12, 13 and 47: target t sits in slot (t % 4) * 12 + t / 4.
JBOD_HOST = """\
preset platform ibis
preset jbod controller 3 targets 0 12 13 47
"""


def check_jbod(c):
    doc = c.document('jbod', c.image('jbod', JBOD_HOST))
    c.equal(doc['platform']['code_name'], 'Ibis', 'platform of the JBOD host')
    c.equal({b['chassis'] for b in doc['bays']}, {'JBOD'}, 'only the JBOD is drawn')
    bays = {b['slot']: b for b in doc['bays']}
    c.equal(sorted(bays), list(range(48)), 'JBOD bay slots')
    c.equal(sorted(s for s, b in bays.items() if b['present']), [0, 3, 15, 47], 'JBOD present bays')
    c.equal((bays[3]['name'], bays[15]['name'], bays[1]['name']), ('c3t12', 'c3t13', 'c3t4'), 'JBOD names')
    c.equal([s for s, b in bays.items() if b['boot']], [0, 1], 'JBOD boot bays')
    slots = {d['device']: d['bay'] for d in doc['disks']}
    c.equal(sorted(d['name'] for d in doc['disks'] if d['chassis'] == 'JBOD'), ['c3t0', 'c3t12', 'c3t13', 'c3t47'],
            'names of the JBOD disks')
    c.equal(slots.get('c3t13d0p0'), {'chassis': 'JBOD', 'slot': 15}, 'bay of c3t13')


# The states of bays in the document and the metrics, one bay each: a disk
# that answers, one whose INQUIRY fails, one that never answers, a disk in
# the device tree without its links, and a bay with no disk at all.
# (slot, disk lines, state, the disk's errors or None when it is not listed)
BAY_STATES = [
    (0, ['vendor ATA', 'product ANSWERS', 'inquiry-serial S0', 'temp 30'], 'present', []),
    (1, ['fail inquiry EIO'], 'not_answering', [{'request': 'INQUIRY', 'error': 'Input/output error'}]),
    (2, ['hang'], 'not_answering', [{'request': 'open', 'error': 'no answer in 1 s'}]),
    (3, ['nolinks', 'vendor ATA', 'product NOLINK'], 'empty', None),
    (4, None, 'empty', None),
]


def check_bay_states(c):
    desc = 'preset kestrel nodisks\nmboot\n'
    for slot, lines, _, _ in BAY_STATES:
        if lines is None:
            continue
        options = [l for l in lines if l == 'nolinks']
        desc += 'bay %d %s\n' % (slot, ' '.join(options))
        desc += ''.join('    %s\n' % l for l in lines if l not in options)
    root = c.image('states', desc)
    doc = c.document('states', root, '--timeout', '1', '--metrics', '/states.prom')
    with open(os.path.join(root, 'states.prom')) as f:
        metrics = f.read()
    bays = {b['slot']: b for b in doc['bays'] if b['chassis'] == 'Kestrel'}
    disks = {(d['chassis'], d['slot']): d for d in doc['disks']}
    for slot, _, state, errors in BAY_STATES:
        bay = bays.get(slot, {})
        c.equal(bay.get('state'), state, 'state of bay %d' % slot)
        c.equal(bay.get('present'), state == 'present', 'presence of bay %d' % slot)
        for s in ('present', 'empty', 'not_answering'):
            line = 'vesk_bay_state{chassis="Kestrel",slot="%d",state="%s"} %d\n' % (slot, s, s == state)
            c.expect(line in metrics, 'metrics of bay %d: no line %r' % (slot, line))
        disk = disks.get(('Kestrel', slot))
        if errors is None:
            c.equal(disk, None, 'no disk listed for bay %d' % slot)
            continue
        c.equal(disk and disk['errors'], errors, 'errors of the disk of bay %d' % slot)
        c.equal(disk and disk['name'], bay.get('name'), 'name of the disk of bay %d' % slot)
        line = 'vesk_disk_errors{name="%s"} %d\n' % (bay.get('name'), len(errors))
        c.expect(line in metrics, 'metrics of the disk of bay %d: no line %r' % (slot, line))
    quiet = {d['name']: d for d in doc['disks'] if d['errors']}
    c.equal({d['vendor'] for d in quiet.values()} | {d['temperature_c'] for d in quiet.values()}, {None},
            'no identity or temperature for a disk that did not answer')
    c.equal(doc['summary']['drives'], [{'vendor': 'ATA', 'product': 'ANSWERS', 'count': 1}],
            'only the disk that answered is counted')


def check_refusals(c):
    root = os.path.join(c.work, 'fields')
    for option in (['-s'], ['-q'], ['-m', 'cross'], ['-x'], ['-e', 'c2t0'], ['-b']):
        p = c.run(root, *option)
        c.equal(p.status, 1, 'status of --json %s' % ' '.join(option))
        c.equal(p.out, b'', 'output of --json %s' % ' '.join(option))
        c.expect(p.err.count(b'\n') == 1 and b'--json' in p.err,
                 'one line on standard error for --json %s: %r' % (' '.join(option), p.err))
    # A failed run still writes its document: its status, its messages, and
    # what it gathered before it stopped (the bays, no disk yet), valid by the
    # schema; the message goes to standard error too.
    p = c.run(root, '-f', '/no/such/log')
    c.equal(p.status, 1, 'status of an unreadable log')
    c.expect(b"can't access /no/such/log" in p.err, 'message of the unreadable log on standard error')
    try:
        doc = json.loads(p.out)
    except ValueError as e:
        c.expect(False, 'the document of a failed run: %s %r' % (e, p.out[:200]))
        return
    c.validate(doc, 'the document of a failed run')
    c.equal((doc['status'], doc['messages']), (1, ['platform = Tessark V2100', "can't access /no/such/log"]),
            'status and messages of a failed run')
    c.equal((doc['log_error'], doc['warnings']), ('/no/such/log: No such file or directory', None),
            'the log that could not be read')
    c.equal((len(doc['disks']), len(doc['bays'])), (0, 48), 'the disks and bays gathered before the stop')
    c.equal({b['warnings'] for b in doc['bays']}, {None}, 'no bay warnings of a log not read')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--vesk', required=True)
    ap.add_argument('--mkimage', required=True)
    ap.add_argument('--schema', required=True)
    ap.add_argument('--hosts', required=True)
    ap.add_argument('--examples', required=True)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        c = Checker(args, work)
        check_fields(c)
        check_serials_and_log(c)
        check_utf8(c)
        check_images(c)
        check_examples(c)
        check_jbod(c)
        check_bay_states(c)
        check_refusals(c)
    for f in c.failures:
        print('FAIL', f)
    return 1 if c.failures else 0


if __name__ == '__main__':
    sys.exit(main())
