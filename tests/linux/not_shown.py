#!/usr/bin/env python3
"""A Linux host whose block devices are no SCSI disks says so.

    not_shown.py --vesk BIN

A virtual machine with a virtio disk, a CD drive on an ATA port, a disk on
USB and loop devices lists no disk: the run prints the inventory header
alone, one line on standard error names the devices that are not shown and
why (the loop devices are the kernel's own, not the host's), and ends with
status 0; so does --json beside its document. A host whose every block
device is a disk shown (here: a disk that does not open) prints no such line.
"""

import argparse
import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sysfs_tree import SysfsTree  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402

HEADER = ('                                                                         \n'
          'Device    Serial        Vendor   Model             Rev  Temperature     \n'
          '------    ------        ------   -----             ---- -----------     \n')


def run(vesk, root, args):
    p = spawn.run([vesk] + args, env=spawn.vesk_env(linux_root=root), timeout=60).decoded()
    return p.status, p.out, p.err


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--vesk', required=True)
    args = ap.parse_args()
    problems = []
    with tempfile.TemporaryDirectory(prefix='vesk_unshown_') as tmp:
        vm = os.path.join(tmp, 'vm')
        t = SysfsTree(vm)
        t.virtio_disk(t.pci('0000:00:04.0', 0x1af4, 0x1001, 0x1af4, 0x0002, driver='virtio-pci'))
        piix = t.pci('0000:00:01.1', 0x8086, 0x7010, 0x1af4, 0x1100, driver='ata_piix')
        t.ata_cd(piix, 0)
        t.usb_disk(t.pci('0000:00:05.0', 0x8086, 0x24cd, 0x1af4, 0x1100, driver='ehci-pci'))
        t.virtual_block('loop0')
        t.virtual_block('dm-0')
        line = 'vesk: not SCSI disks, not shown: sda (USB), sr0 (CD drive), vda (virtio)\n'
        got = run(args.vesk, vm, [])
        if got != (0, HEADER, line):
            problems.append('inventory: %r' % (got,))
        status, out, err = run(args.vesk, vm, ['--json'])
        try:
            disks = json.loads(out).get('disks')
        except ValueError:
            disks = 'no document'
        if status != 0 or err != line or disks != []:
            problems.append('--json: status %d, disks %r, stderr %r' % (status, disks, err))

        shown = os.path.join(tmp, 'shown')
        t = SysfsTree(shown)
        t.ata_disk(t.pci('0000:00:1f.2', 0x8086, 0x2922, 0x1af4, 0x1100, driver='ahci'), 0)
        t.virtual_block('loop0')
        got = run(args.vesk, shown, [])
        if got != (0, HEADER, ''):
            problems.append('a host of disks shown: %r' % (got,))
    for p in problems:
        print('FAIL ' + p)
    print('%d passed, %d failed' % (3 - len(problems), len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
