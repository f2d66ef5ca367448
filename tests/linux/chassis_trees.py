#!/usr/bin/env python3
"""The two 48-bay models under Linux, on sysfs-shaped trees (VESK_LINUX_ROOT).

    chassis_trees.py --vesk BIN

A Kestrel: six Marvell SATA controllers (pci11ab,11ab) behind AMD-8132
bridges (pci1022,7458), eight disks each on ports 0 to 7, and an onboard
AHCI controller with one disk, whose path sorts between them, so that the
Marvells' controller numbers are not 0 to 5. A Wren: six SAS1068E
adapters of subsystem 1000:1000 behind nForce bridges (pci10de,37), eight
SAS disks each at targets 0 to 7, below three PCI roots so that the
adapter rows (the first three and the last three sorted paths, each three
put in order of their text after the second "@") differ from path order.

The expectations follow the hosts' rules, never the program's output:
controllers numbered in byte order of their paths, disks cNtTd0 at
disk@P,0 (port P) or sd@T,0 (target T); -p prints the BIOS product name
(Kestrel) or the code name (Wren, without DMI); -j lists the controller
rows with their names; -i lists every disk, in path order with its sd
instance, and each bay's disk (the name its wiring gives) at the path of
the controller row and target the wiring gives; the bay map draws that
name in that bay.
"""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sysfs_tree import SysfsTree  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402

TIMEOUT = 60


def kestrel(root):
    """The Kestrel tree; the Marvell controller paths in path order."""
    t = SysfsTree(root)
    t.dmi(product='Tessark V2100', version='1.0', serial='KS0001')
    paths = {}
    roots = [(0x00, 'pci@0,0'), (0x40, 'pci@40,0'), (0x80, 'pci@80,0')]
    marvells = []
    for n, (bus, node) in enumerate(roots):
        for function in (0, 1):
            bridge = t.pci('0000:%02x:01.%d' % (bus, function), 0x1022, 0x7458)
            secondary = bus + 1 + function
            mv = t.pci('0000:%02x:01.0' % secondary, 0x11ab, 0x6081, 0x11ab, 0x11ab, parent=bridge,
                       driver='sata_mv')
            unit = '1' if function == 0 else '1,1'
            paths[mv] = '/%s/pci1022,7458@%s/pci11ab,11ab@1' % (node, unit)
            marvells.append(mv)
    for mv in marvells:
        for port in range(8):
            t.ata_disk(mv, port)
    ahci = t.pci('0000:00:1f.2', 0x8086, 0x2829, 0x1028, 0x1f0e, driver='ahci')
    t.ata_disk(ahci, 0)
    controllers = sorted(list(paths.values()) + ['/pci@0,0/pci1028,1f0e@1f,2'])
    rows = sorted(paths.values())
    disks = [(p + '/disk@%x,0' % port, p, port) for p in paths.values() for port in range(8)]
    disks.append(('/pci@0,0/pci1028,1f0e@1f,2/disk@0,0', '/pci@0,0/pci1028,1f0e@1f,2', 0))
    return controllers, rows, disks


def wren(root):
    t = SysfsTree(root)
    # No DMI identity: the platform line takes the code name.
    bridges = [(0x00, 0x0f), (0x3c, 0x0a), (0x3c, 0x0b), (0x7c, 0x0e), (0xbc, 0x0a), (0xbc, 0x0b)]
    adapters = []
    for n, (bus, device) in enumerate(bridges):
        bridge = t.pci('0000:%02x:%02x.0' % (bus, device), 0x10de, 0x0037)
        adapter = t.pci('0000:%02x:00.0' % (bus + 1 + n), 0x1000, 0x0058, 0x1000, 0x1000, parent=bridge,
                        driver='mptsas')
        adapters.append((adapter, '/pci@%x,0/pci10de,37@%x/pci1000,1000@0' % (bus, device)))
    for n, (adapter, _) in enumerate(adapters):
        for target in range(8):
            t.sas_disk(adapter, target, '0x5000c5000000%02x%02x' % (n, target))
    paths = sorted(p for _, p in adapters)

    def by_unit(group):
        return sorted(group, key=lambda p: ('@'.join(p.split('@')[2:]), p))

    rows = by_unit(paths[:3]) + by_unit(paths[-3:])
    disks = [(p + '/sd@%x,0' % target, p, target) for _, p in adapters for target in range(8)]
    return paths, rows, disks


def kestrel_slot(row, target):
    """The bay of target t of controller row h on the Kestrel."""
    table = [5, 4, 1, 0, 3, 2][row]
    return (target % 4) * 12 + 2 * table + target // 4


def wren_slot(row, target):
    return 8 * row + target


def run(vesk, root, args):
    p = spawn.run([vesk] + args, env=spawn.vesk_env(linux_root=root), timeout=TIMEOUT).decoded()
    return p.status, p.out, p.err


def check(problems, what, got, want):
    if got != want:
        problems.append('%s:\n--- expected\n%s--- got\n%s' % (what, want, got))


def chassis(vesk, name, build, platform_text, slot_of, tmp):
    problems = []
    root = os.path.join(tmp, name)
    controllers, rows, disks = build(root)
    number = {p: n for n, p in enumerate(controllers)}
    check(problems, name + ' -p', run(vesk, root, ['-p']), (0, platform_text, ''))
    listing = ''.join('%d /devices%s c%d\n' % (h, p, number[p]) for h, p in enumerate(rows))
    check(problems, name + ' -j', run(vesk, root, ['-j']), (0, listing, ''))
    by_path = sorted(disks)
    lines = ''.join('c%dt%dd0 sd%d %s\n' % (number[ctrl], unit, i, path)
                    for i, (path, ctrl, unit) in enumerate(by_path))
    status, out, err = run(vesk, root, ['-i'])
    check(problems, name + ' -i', (status, out, err), (0, lines, ''))
    # Each bay: the disk its wiring names, at the path of its row and target.
    shown = {line.split(' ')[0]: line.split(' ')[2] for line in out.splitlines() if line.count(' ') == 2}
    slots = {}
    for h, ctrl in enumerate(rows):
        for target in range(8):
            disk = 'c%dt%dd0' % (number[ctrl], target)
            unit = ('/disk@%x,0' if name == 'kestrel' else '/sd@%x,0') % target
            slots[slot_of(h, target)] = (disk, ctrl + unit)
    if sorted(slots) != list(range(48)):
        problems.append('%s: the wiring covers slots %s' % (name, sorted(slots)))
    for slot, (disk, path) in sorted(slots.items()):
        if shown.get(disk) != path:
            problems.append('%s: slot %d: %s at %s, -i shows %s' % (name, slot, disk, path, shown.get(disk)))
    # The bay map of a run draws each bay's name under its slot number (the
    # disks of the tree do not open: every bay is absent).
    status, out, err = run(vesk, root, [])
    drawn = {}
    lines = out.splitlines()
    for i, line in enumerate(lines[:-1]):
        words = line.split()
        if words and all(w.endswith(':') and w[:-1].isdigit() for w in words):
            drawn.update(zip((int(w[:-1]) for w in words), lines[i + 1].split()))
    want = {slot: disk[:-2] for slot, (disk, _) in slots.items()}
    if status != 0 or drawn != want or err != '':
        problems.append('%s: the bay map: status %d, stderr %r, slots %s, expected %s' % (name, status, err, drawn,
                                                                                          want))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--vesk', required=True)
    args = ap.parse_args()
    problems = []
    with tempfile.TemporaryDirectory(prefix='vesk_trees_') as tmp:
        problems += chassis(args.vesk, 'kestrel', kestrel, '\nplatform = Tessark V2100\n\n\n', kestrel_slot, tmp)
        problems += chassis(args.vesk, 'wren', wren, '\nplatform = Wren\n\n', wren_slot, tmp)
    for p in problems:
        print('FAIL ' + p)
    print('%d passed, %d failed' % (2 - len({p.split(' ')[0].rstrip(':') for p in problems}),
                                    len({p.split(' ')[0].rstrip(':') for p in problems})))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
