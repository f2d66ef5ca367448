#!/usr/bin/env python3
"""vesk --json on host images made by the image builder.

    check_json.py --vesk BIN --mkimage TOOL --schema FILE --hosts DIR

Validates the document of several images against the schema and checks the
bays, temperatures and warnings of one image field by field.  Exit status 0
when every check passes.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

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
"""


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
        subprocess.run([self.args.mkimage, '-', out], input=desc.encode(), check=True)
        return out

    def run(self, root, *options):
        env = dict(os.environ, VESK_ROOT=root, LC_ALL='C')
        p = subprocess.run([self.args.vesk, '--json', *options], env=env, capture_output=True,
                           stdin=subprocess.DEVNULL)
        return p

    def document(self, name, root, *options):
        p = self.run(root, *options)
        self.expect(p.returncode == 0, '%s: status %d, stderr %r' % (name, p.returncode, p.stderr))
        self.expect(all(b < 0x80 for b in p.stdout), '%s: output is not ASCII' % name)
        doc = json.loads(p.stdout)
        errors = sorted(self.validator.iter_errors(doc), key=str)
        self.expect(not errors, '%s: %s' % (name, '; '.join(e.message for e in errors[:3])))
        return doc

    def expect(self, cond, what):
        if not cond:
            self.failures.append(what)

    def equal(self, got, want, what):
        self.expect(got == want, '%s: got %r, want %r' % (what, got, want))


def check_fields(c):
    doc = c.document('fields', c.image('fields', FIELDS_HOST), '-f', '/var/adm/messages')
    c.equal(doc['version'], '1.07', 'version')
    c.equal(doc['platform']['code_name'], 'Kestrel', 'platform')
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
    c.equal(bays[0], {'chassis': 'Kestrel', 'slot': 0, 'name': 'c2t0', 'present': True, 'boot': True,
                      'warned': False}, 'bay 0')
    c.equal(bays[1], {'chassis': 'Kestrel', 'slot': 1, 'name': 'c2t4', 'present': False, 'boot': True,
                      'warned': False}, 'bay 1')
    c.equal(bays[5]['present'], True, 'bay 5 present')
    c.equal((bays[17]['name'], bays[17]['present'], bays[17]['warned']), ('c7t5', True, True), 'bay 17')
    c.equal(sum(b['present'] for b in doc['bays']), 3, 'present bays')
    s = doc['summary']
    c.equal((s['temperature_min_c'], s['temperature_max_c']), (31, 40), 'temperature extremes')
    c.equal(s['drives'], [{'vendor': 'ATA', 'product': 'BOOTDISK', 'count': 1},
                          {'vendor': 'ATA', 'product': 'DATADISK', 'count': 2}], 'drives')
    c.equal(doc['warnings'], [{'disk': 'c7t5', 'count': 1}], 'warnings')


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
    wren = c.document('wren', os.path.join(c.args.examples, 'wren'))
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
    c.equal(slots.get('c3t13d0p0'), {'chassis': 'JBOD', 'slot': 15}, 'bay of c3t13')


def check_refusals(c):
    root = os.path.join(c.work, 'fields')
    for option in (['-s'], ['-q'], ['-m', 'cross'], ['-x'], ['-e', 'c2t0'], ['-b']):
        p = c.run(root, *option)
        c.equal(p.returncode, 1, 'status of --json %s' % ' '.join(option))
        c.equal(p.stdout, b'', 'output of --json %s' % ' '.join(option))
        c.expect(p.stderr.count(b'\n') == 1 and b'--json' in p.stderr,
                 'one line on standard error for --json %s: %r' % (' '.join(option), p.stderr))
    p = c.run(root, '-f', '/no/such/log')
    c.equal((p.returncode, p.stdout), (1, b''), 'unreadable log')
    c.expect(b"can't access /no/such/log" in p.stderr, 'message of the unreadable log on standard error')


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
        check_utf8(c)
        check_images(c)
        check_examples(c)
        check_jbod(c)
        check_refusals(c)
    for f in c.failures:
        print('FAIL', f)
    return 1 if c.failures else 0


if __name__ == '__main__':
    sys.exit(main())
