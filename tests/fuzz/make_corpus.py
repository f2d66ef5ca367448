#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/TARGET/)
from host images made by the image builder: the bundled example and one
small description with warning lines.  Each seed is in the input format of
its target (see the target's source).

    tests/fuzz/make_corpus.py        (run from anywhere; rewrites the corpora)
"""

import hashlib
import os
import shutil
import struct
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MAX_SEEDS = 24  # per target: the corpora stay small
TOP = os.path.dirname(os.path.dirname(HERE))
MKIMAGE = os.path.join(TOP, 'tools', 'mkimage')

SMALL = """\
nodename fz1
hosts 10.1.2.3 fz1 fz1.example
command /usr/sbin/smbios text "ID    SIZE TYPE\\n0     104  SMB_TYPE_SYSTEM\\n  Manufacturer: Tessark\\n  Product: Tessark V2100\\n"
command /sbin/biosdev text "0x80     /pci@0,0/pci8086,2829@1f,2/disk@0,0\\n0x81     /pci@0,0/pci8086,2829@1f,2/disk@1,0\\n"
disk c1t0d0 /pci@0,0/pci8086,2829@1f,2/disk@0,0
    vendor ATA
    product "HITACHI HUA7250S"
    serial GTF400PH7KXA
    temp 31
    phygeom 60801 255 63
    mboot ok
    mbr bf
    vtoc 8 16771860 4194828 976752000
disk c1t1d0 /pci@0,0/pci8086,2829@1f,2/disk@1,0
disk c2t1d0 /pci@0,0/pci1af4,1100@5/disk@1,0
    vendor NVMe
    product "QEMU NVMe Ctrl"
    revision 7.2.
    serial NVME0SERIAL123456789
    temp 50 reference 70
    nvme warning 2 temp 323 spare 97 threshold 10 used 3 hours 10000 unsafe 7 media 2
warning messages disk c1t0d0
warning messages marvell 1 4 count 2
warning dmesg disk c1t1d0 noeol
mboot
"""


def chunk(data):
    return struct.pack('<H', min(len(data), 0xFFFF)) + data[:0xFFFF]


def read(path):
    try:
        with open(path, 'rb') as f:
            return f.read()
    except OSError:
        return b''


def models(root):
    """Distinct device model texts of an image."""
    seen = {}
    for dirpath, _, files in os.walk(os.path.join(root, 'devices')):
        for name in sorted(files):
            text = read(os.path.join(dirpath, name))
            seen.setdefault(hashlib.sha1(text).hexdigest(), text)
    return [seen[k] for k in sorted(seen)]


def model_lines(text, prefix):
    return [l for l in text.decode(errors='replace').splitlines() if l.startswith(prefix)]


def hex_of(line, skip):
    return bytes.fromhex(''.join(line.split()[skip:]))


def sector0(text):
    for l in reversed(model_lines(text, 'sector 0 ')):
        return hex_of(l, 2)
    return b''


def scsi_answer(text, words):
    for l in reversed(model_lines(text, 'scsi ' + words + ' ')):
        parts = l.split()
        if len(parts) > len(words.split()) + 1 and parts[len(words.split()) + 1] in ('error', 'status'):
            return b''
        return hex_of(l, 1 + len(words.split()))
    return None


def phygeom(text):
    for l in reversed(model_lines(text, 'dkio phygeom ')):
        p = l.split()
        if p[2] != 'error':
            return struct.pack('<HHH', int(p[2]), int(p[3]), int(p[4]))
    return struct.pack('<HHH', 0, 0, 0)


def seeds_for(root):
    out = {t: [] for t in ('model', 'image_files', 'commands', 'log', 'mbr', 'smart', 'label', 'scsi',
                           'stdin_words', 'program', 'adapter', 'page')}
    mods = models(root)
    out['model'] = [m for m in mods if m][:12]
    out['image_files'].append(chunk(read(os.path.join(root, 'etc/nodename'))) +
                              chunk(read(os.path.join(root, 'etc/hosts'))) +
                              read(os.path.join(root, 'etc/path_to_inst'))[:4096])
    out['commands'].append(b'\x01' + chunk(read(os.path.join(root, 'usr/sbin/smbios'))) +
                           chunk(read(os.path.join(root, 'sbin/biosdev'))) +
                           chunk(read(os.path.join(root, 'usr/sbin/modinfo'))) + read(os.path.join(root, 'usr/sbin/dmesg')))
    out['log'].append(b'\x01' + read(os.path.join(root, 'var/adm/messages')))
    mboot = read(os.path.join(root, 'usr/lib/fs/ufs/mboot'))
    for m in mods:
        s0 = sector0(m)
        if s0:
            out['mbr'].append(b'\x02' + phygeom(m) + struct.pack('<qI', 0, 976768065) + chunk(mboot) + chunk(s0))
        smart = scsi_answer(m, 'log 30')
        if smart:
            out['smart'].append(smart)
        for l in model_lines(m, 'nvme log 02 '):
            if l.split()[3] != 'error':
                out['smart'].append(bytes.fromhex(''.join(l.split()[3:])))
        for l in model_lines(m, 'vtoc ') + model_lines(m, 'efi '):
            p = l.split()
            if p[1] == 'error':
                continue
            sizes = [int(x) for x in p[2:]]
            if p[0] == 'vtoc':
                body = struct.pack('<H', int(p[1])) + b''.join(struct.pack('<i', x) for x in (sizes + [0] * 16)[:16])
                out['label'].append(b'\x04' + bytes([0]) + body + struct.pack('<H', 0) + phygeom(m))
            else:
                body = struct.pack('<H', 0) + b'\0' * 64 + struct.pack('<H', int(p[1]))
                body += b''.join(struct.pack('<Q', x) for x in (sizes + [0] * int(p[1]))[:int(p[1])])
                out['label'].append(b'\x02' + bytes([5]) + body + phygeom(m))
        answers = b''
        for words in ('inquiry', 'vpd 00', 'vpd 80', 'vpd 83', 'log 00', 'log 0d', 'log 2f', 'log 30'):
            a = scsi_answer(m, words)
            answers += b'\x04' if a is None else b'\x00' + chunk(a)
        devid = [l.split(None, 1)[1].encode() for l in model_lines(m, 'devid ')]
        out['scsi'].append(b'\x00' + answers + chunk(devid[-1] if devid else b''))
    names = sorted(os.listdir(os.path.join(root, 'dev/rdsk')))
    out['stdin_words'] += [('\n'.join('/dev/rdsk/' + n for n in names[:6]) + '\n').encode(),
                           b'a b\n\nc', b'/dev/rdsk/c9t0d0p0 /dev/dsk/c0d0p0\n']
    msgs = read(os.path.join(root, 'var/adm/messages'))
    out['page'] += [b'c1t0d0p0', b'<a href="x">&amp;</a> \'q\'', b'd' * 80]
    for args in ('', '-x', '-X -x', '-n -x', '-i', '-i -X', '-s -a', '-l', '-r -R', '-j', '-p', '-z -d', '-T', '-q -g', '-m adjacent', '-c -b',
                 '-w /pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@0,0', '-e c2t0', '-t c2t0'):
        out['program'].append(args.encode() + b'\n')
    out['program'].append(b'-f /var/adm/messages\n=== var/adm/messages\n' + msgs)
    for m in mods[:3]:
        out['program'].append(b'-s\n=== devices/pci@0,0/pci1022,7458@1/pci11ab,11ab@1/disk@0,0:q,raw\n' + m)
    return out


ADAPTER_KINDS = {'iocfacts': 0, 'portfacts': 1, 'config': 2, 'target': 7, 'sata': 9}


def adapter_seeds(root):
    """Records of the adapter target, from the model lines of the first port."""
    path = os.path.join(root, 'devices/pci@1,0/pci10de,37@a/pci1000,1000@0:devctl')
    records = []
    for line in read(path).decode().splitlines():
        p = line.split()
        if not p or p[0] not in ADAPTER_KINDS:
            continue
        kind = ADAPTER_KINDS[p[0]]
        if p[0] in ('iocfacts', 'portfacts'):
            number, data = 0, hex_of(line, 1)
        elif p[0] == 'config' and len(p) > 2 and len(p[2]) == 2:
            address = int(p[1], 16)
            number, data = address & 0x1000000f, hex_of(line, 2)
        elif p[0] == 'target' and p[4] == 'inquiry':
            number, data = int(p[1]) | int(p[2]) << 8, hex_of(line, 5)
        elif p[0] == 'sata' and p[3] == 'smart':
            number, data = int(p[1]) | int(p[2]) << 8, hex_of(line, 4)
        else:
            continue
        records.append(bytes([kind]) + struct.pack('<I', number) + chunk(data))
    seeds = [bytes([n]) for n in range(3)]
    seeds += [bytes([n % 3]) + records[n] for n in range(min(len(records), 9))]
    seeds.append(b'\x00' + b''.join(records[:3]))
    return seeds


def redact_seeds(root):
    """Small images of the pseudonym target: the bundled Wren's models, a
    multipath disk, the example's host files and logs."""
    wwn = '5000c5000a1b2c3d'
    page83 = bytes([0, 0x83, 0, 40, 1, 3, 0, 8]) + bytes.fromhex(wwn) + bytes([2, 1, 0, 24]) + b'SEAGATE ST3300655SS 3LM0'
    disk = ('scsi inquiry %s\nscsi vpd 83 %s\ndevid id1,sd@n%s\n' % (
        (b'\0\0\x05\x02\x2b\0\0\0SEAGATE ST3300655SS     00033LM0AB1C    ').hex(), page83.hex(), wwn)).encode()
    demo = os.path.join(TOP, 'examples', 'demo')
    files = [read(os.path.join(demo, f)) for f in ('etc/nodename', 'etc/hosts', 'usr/sbin/smbios')]
    log = read(os.path.join(demo, 'var/adm/messages'))
    wren = os.path.join(root, 'devices/pci@0,0/pci10de,37@c/pci1000,1000@0')
    adapter = read(wren + ':devctl')[:8192]
    seeds = []
    for path, model in (('/scsi_vhci/disk@g' + wwn, disk), ('/pci@0,0/disk@0,0', read(wren + '/sd@5,0:q,raw'))):
        body = chunk(path.encode()) + chunk(model) + chunk(adapter) + b''.join(chunk(f) for f in files) + log
        seeds.append(bytes(8) + body)
        seeds.append(bytes(range(1, 9)) + body)
    return seeds


def recording_seeds(root):
    """Steps of the adapter recording target: the program's requests to the
    first port of the example, answered as its model answers them."""
    lines = read(os.path.join(root, 'devices/pci@1,0/pci10de,37@a/pci1000,1000@0:devctl')).decode().splitlines()
    first = {}
    for line in lines:
        p = line.split()
        if p and p[0] in ('iocfacts', 'portfacts') or (len(p) > 2 and p[0] == 'config' and p[1] == '0'):
            first.setdefault(p[0] if p[0] != 'config' else 'ioc0', hex_of(line, 1 if p[0] != 'config' else 2))
        elif len(p) > 4 and p[0] == 'target' and p[4] == 'inquiry':
            first.setdefault('inquiry', hex_of(line, 5))
        elif len(p) > 3 and p[0] == 'sata' and p[3] == 'smart':
            first.setdefault('smart', hex_of(line, 4))
    ok = b'\x01'
    ioc0 = first['ioc0']
    config_reply = bytearray(24)
    config_reply[2], config_reply[3] = 6, 4
    config_reply[20:24] = ioc0[:4]
    read_reply = bytearray(config_reply)
    read_reply[0] = 1
    scsi_reply = bytearray(68)
    scsi_reply[0], scsi_reply[2], scsi_reply[3] = 1, 9, 0
    scsi_reply[20:24] = struct.pack('<I', 36)
    sata_reply = bytearray(48)
    sata_reply[2], sata_reply[3] = 12, 0x1c
    sata_reply[44:48] = struct.pack('<I', 512)
    facts = b'\x00' + ok + chunk(first['iocfacts']) + b'\x01' + ok + chunk(first['portfacts'])
    page = (b'\x02\x01\x00' + struct.pack('<I', 0) + b'\x00\x1c' + ok + chunk(bytes(config_reply)) + ok +
            chunk(bytes(read_reply)) + chunk(ioc0))
    inquiry = b'\x03\x00\x01\x00\x23' + ok + chunk(bytes(scsi_reply)) + chunk(first['inquiry'][:36])
    busy = bytearray(scsi_reply)
    busy[14], busy[20:24] = 2, b'\0\0\0\0'
    retried = b'\x03\x00\x02\x00\x23' + ok + chunk(bytes(busy)) + chunk(b'') + ok + chunk(bytes(scsi_reply)) + \
        chunk(first['inquiry'][:36])
    smart = b'\x04\x01' + ok + chunk(bytes(sata_reply)) + chunk(first['smart'])
    prop = b'\x05' + chunk(b'target-0-wwn-nv') + b'\x10' + ok + struct.pack('<H', 8) + chunk(bytes(range(1, 9)))
    register = b'\x06\x00' + ok + struct.pack('<I', 0x20000000)
    again = b'\x07' + inquiry + b'\x03\x00\x03\x00\x23\x00'
    raw = b'\x08' + chunk(b'\x00\x00\x00\x2a') + b'\x14\x00' + ok + chunk(b'')
    return [register + facts + page, inquiry + retried + again, smart + prop, register + raw,
            facts + page + inquiry + smart + prop + again + retried]


def main():
    with tempfile.TemporaryDirectory() as work:
        small = os.path.join(work, 'small')
        made = spawn.mkimage(MKIMAGE, SMALL, small)
        if made.status != 0:
            raise SystemExit('mkimage: status %s, %s' % (made.status, made.err.decode(errors='replace')))
        all_seeds = {}
        for root in (os.path.join(TOP, 'examples', 'demo'), small):
            for target, seeds in seeds_for(root).items():
                if root == small and target == 'program':
                    continue  # the program target runs on the bundled example
                all_seeds.setdefault(target, []).extend(seeds)
        all_seeds['adapter'] = adapter_seeds(os.path.join(TOP, 'examples', 'wren'))
        all_seeds['redact'] = redact_seeds(os.path.join(TOP, 'examples', 'wren'))
        all_seeds['adapter_recording'] = recording_seeds(os.path.join(TOP, 'examples', 'wren'))
    for target, seeds in sorted(all_seeds.items()):
        seeds = list(dict.fromkeys(seeds))[:MAX_SEEDS]
        d = os.path.join(HERE, 'corpus', target + '_fuzz')
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        for s in seeds:
            with open(os.path.join(d, hashlib.sha1(s).hexdigest()[:16]), 'wb') as f:
                f.write(s)
        print('%s: %d seeds' % (target, len(seeds)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
