#!/usr/bin/env python3
"""The reader of image descriptions gives each disk the name, path, serial
and bay the description makes: explicit bays, the data disks of a preset,
JBOD targets and plain disks.

    descriptions_test.py
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import descriptions  # noqa: E402
from descriptions import Disk  # noqa: E402

KESTREL_ROW3 = '/pci@1,0/pci1022,7458@2/pci11ab,11ab@1'
WREN_ROW1 = '/pci@0,0/pci10de,37@c/pci1000,1000@0'
JBOD = '/pci@7c,0/pci10de,5d@e/pci1000,3170@0'


class Read(unittest.TestCase):
    def test_cases(self):
        # (description, the disks it gives)
        for text, disks in [
            ('preset kestrel nodisks\nbay 0\n    serial "  A\\"B "\n',
             [Disk('c2t0d0', KESTREL_ROW3 + '/disk@0,0', '  A"B ', 'Kestrel', 0)]),
            ('preset kestrel empty 1-47\n',
             [Disk('c2t0d0', KESTREL_ROW3 + '/disk@0,0', 'GTF400PH7KXA', 'Kestrel', 0)]),
            ('preset kestrel nodisks\nbay 12\n    vendor ATA\n',
             [Disk('c2t1d0', KESTREL_ROW3 + '/disk@1,0', None, 'Kestrel', 12)]),
            ('preset wren nodisks noadapters\nbay 13\n',
             [Disk('c1t5d0', WREN_ROW1 + '/sd@5,0', None, 'Wren', 13)]),
            ('preset jbod nodisks\njbay 12\n    serial X\n',
             [Disk('c3t12d0', JBOD + '/sd@c,0', 'X', 'JBOD', 3)]),
            ('disk c0t0d0 /pci@0,0/pci-ide@1/ide@0/sd@0,0\n    serial S1\n',
             [Disk('c0t0d0', '/pci@0,0/pci-ide@1/ide@0/sd@0,0', 'S1', None, None)]),
        ]:
            self.assertEqual(descriptions.read(text), disks, text)

    def test_bundled_hosts(self):
        # (host, its chassis, the bays its description leaves empty: the
        # JBOD's targets 17 and 32 sit in slots 16 and 8)
        for name, chassis, empty in [('demo', 'Kestrel', {22, 35, 46}), ('wren', 'Wren', {22, 46}),
                                     ('jbod', 'JBOD', {8, 16})]:
            disks = descriptions.read_file(os.path.join(descriptions.TOP, 'examples', name + '.desc'))
            slots = sorted(d.slot for d in disks if d.chassis == chassis)
            self.assertEqual(slots, sorted(set(range(48)) - empty), name)


if __name__ == '__main__':
    unittest.main()
