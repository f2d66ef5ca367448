#!/usr/bin/env python3
"""The Linux host layer within bounded memory: builds a sysfs tree shaped
like a live host's with 100 000 SCSI disks (100 SAS adapters of 1 000
targets each, every disk with its block device, SCSI device and target
directories and the links between them, no device nodes) and a host whose
/proc/modules is one 4 MiB line of 2 million words, runs the program with
VESK_LINUX_ROOT on them and checks the status and the peak resident size of
each run.

    linux_disks.py --vesk BIN [--limit-mb MB] [--sanitized]

The limit is 100 MB; a sanitizer build, whose shadow memory and redzones
count as resident, is given more, and does not make the runs that hold a
record of every disk (the default run, -d, --json: there the record of
100 000 disks takes several times its plain size; the plain build is the
one measured). The tree is made in /dev/shm when there
is one (it holds some 700 000 entries).
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402

DISKS = 100000
PER_HOST = 1000


def write(path, text):
    with open(path, 'w') as f:
        f.write(text)


def common(root, modules):
    for d in ('sys/class/scsi_host', 'sys/block', 'sys/bus/pci/drivers/mpt3sas', 'proc', 'dev'):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    write(os.path.join(root, 'proc/modules'), modules)


def disks_tree(root):
    """100 000 disks on 100 adapters, as a live host's sysfs holds them."""
    common(root, 'mpt3sas 331776 0 - Live 0xffffffffc0400000\nsd_mod 65536 0 - Live 0xffffffffc02e9000\n')
    sysfs = os.path.join(root, 'sys')
    for h in range(DISKS // PER_HOST):
        bridge = '0000:00:%02x.0' % (1 + h // 32)
        function = '0000:%02x:%02x.0' % (1 + h // 32, h % 32)
        pci = 'devices/pci0000:00/%s/%s' % (bridge, function)
        top = os.path.join(sysfs, pci)
        os.makedirs(os.path.join(top, 'host%d/scsi_host/host%d' % (h, h)))
        for name, value in (('vendor', '0x1000'), ('device', '0x0097'), ('subsystem_vendor', '0x1000'),
                            ('subsystem_device', '0x3090')):
            write(os.path.join(top, name), value + '\n')
        os.symlink('../../../../bus/pci/drivers/mpt3sas', os.path.join(top, 'driver'))
        os.symlink('../../%s/host%d/scsi_host/host%d' % (pci, h, h), os.path.join(sysfs, 'class/scsi_host/host%d' % h))
        for t in range(PER_HOST):
            n = h * PER_HOST + t
            name = 'sd%d' % n
            address = '%d:0:%d:0' % (h, t)
            rel = '%s/host%d/target%d:0:%d/%s' % (pci, h, h, t, address)
            device = os.path.join(sysfs, rel)
            os.makedirs(os.path.join(device, 'scsi_disk', address))
            os.makedirs(os.path.join(device, 'block', name))
            write(os.path.join(device, 'vendor'), 'SEAGATE \n')
            write(os.path.join(device, 'block', name, 'dev'), '%d:%d\n' % (8 + n // 4096, n % 4096))
            os.symlink('../../../' + address, os.path.join(device, 'block', name, 'device'))
            os.symlink('../%s/block/%s' % (rel, name), os.path.join(sysfs, 'block', name))


def huge_modules(root):
    """The modules list one 4 MiB line of 2 million words."""
    common(root, 'w ' * (2 << 20))
    os.makedirs(os.path.join(root, 'sys/block/sda'))


def run(vesk, root, args):
    """Runs the program; returns status, stderr, peak resident KiB."""
    env = spawn.vesk_env(linux_root=root, ASAN_OPTIONS=':'.join(filter(None, [os.environ.get('ASAN_OPTIONS'),
                                                                               'quarantine_size_mb=8'])))
    p = spawn.run([vesk] + args, stdout=spawn.DEVNULL, env=env, timeout=900)
    return p.status, p.err, p.peak_kib


TREES = [
    # title, maker, runs: (args, status); the runs that keep every disk's
    # record are left out of sanitizer builds
    ('100 000 disks', disks_tree, [(['-i'], 0), (['-w', '/pci@0,0'], 0), ([], 0), (['-d'], 0), (['--json'], 0)]),
    ('a 4 MiB module list of one line', huge_modules, [([], 0), (['-O'], 0)]),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--vesk', required=True)
    ap.add_argument('--limit-mb', type=int, default=100)
    ap.add_argument('--sanitized', action='store_true', help='a sanitizer build: no runs that keep every record')
    opts = ap.parse_args()
    where = '/dev/shm' if os.path.isdir('/dev/shm') and os.access('/dev/shm', os.W_OK) else None
    failed = 0
    for title, make, runs in TREES:
        work = tempfile.mkdtemp(prefix='vesk-linux-disks.', dir=where)
        try:
            started = time.monotonic()
            make(work)
            print('%s: made in %.1f s' % (title, time.monotonic() - started))
            for args, status in runs:
                if opts.sanitized and make is disks_tree and args[:1] not in (['-i'], ['-w']):
                    continue
                started = time.monotonic()
                code, err, rss = run(opts.vesk, work, ['--jobs', '1'] + args)
                problems = []
                if code != status:
                    problems.append('status %s, not %d: %r' % (code, status, err[:300]))
                if rss * 1024 > opts.limit_mb * 1000 * 1000:
                    problems.append('peak resident size %d KiB' % rss)
                print('%s %s, vesk %s (%d KiB, %.1f s)' % ('FAIL' if problems else 'ok', title, ' '.join(args), rss,
                                                          time.monotonic() - started))
                for p in problems:
                    print('    ' + p)
                failed += bool(problems)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
