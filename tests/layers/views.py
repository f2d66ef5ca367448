#!/usr/bin/env python3
"""views - the views render from the run's record, never from what gathers it.

    views.py --src DIR

The modules that render (the inventory, the bay maps and their chassis
walk, the page, the JSON document, the fleet facts' JSON members and the
metrics) include none of the modules that gather: the host layers (every
header of src/host/ and its rooms but the interface host.h, the records it
hands on and the line reader, and the capture's recorder, src/capture/),
the adapters (lsi, src/lsi/, src/mpi/), the log scan (parser), the SMART
and label readers (smart, vtoc, fdisk, temperature, nvme_health), the SCSI
commands (uscsi_generic, uscsi_spc), the platform and slot assignment
(layout, wren_layout, jbod_layout), the BIOS boot devices (biosdev), the
device-tree list (sd), and what resolves the bays and the fleet facts from
the record (bays, fleet_gather). STILL names the includes that
are yet to go, each with why; one that is no longer there is a fault too,
so the list only shrinks. Each fault is one line; the status is 1 when
there is any.

    views.py --src DIR --planted

plants an include of a gathering header at the top of every view (in
memory, no file is written) and fails unless the check finds each one.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
VIEWS = ('inventory', 'map', 'chassis', 'wren_map', 'jbod_map', 'web', 'json_report', 'fleet_json', 'metrics',
         'smart_report', 'label_text')
HOST_SHARED = ('host/host.h', 'host/nvme_data.h', 'host/lines.h')
READERS = ('lsi.h', 'parser.h', 'smart.h', 'vtoc.h', 'fdisk.h', 'temperature.h', 'nvme_health.h',
           'uscsi_generic.h', 'uscsi_spc.h', 'layout.h', 'wren_layout.h', 'jbod_layout.h', 'biosdev.h', 'sd.h',
           'bays.h', 'fleet_gather.h')
# The includes yet to go: (file, header) -> why.
STILL = {}


def gathering(header):
    if header.startswith('host/'):
        return header not in HOST_SHARED
    if header.startswith('capture/'):
        return True
    return header in READERS or header.startswith(('lsi/', 'mpi/'))


def scan(src, planted=None):
    """The faults of the views under `src`; `planted` (file, line) is read as
    the first line of that file, as a fault planted there would be."""
    faults, seen = [], set()
    for view in VIEWS:
        for ext in ('.h', '.cpp'):
            name = view + ext
            path = os.path.join(src, name)
            if not os.path.exists(path):
                continue
            with open(path, encoding='utf-8') as f:
                lines = f.read().splitlines()
            if planted and planted[0] == name:
                lines.insert(0, planted[1])
            for n, line in enumerate(lines, 1):
                m = INCLUDE.match(line)
                if not m or not gathering(m.group(1)):
                    continue
                if (name, m.group(1)) in STILL:
                    seen.add((name, m.group(1)))
                    continue
                faults.append('%s:%d: the view includes %s, which gathers' % (name, n, m.group(1)))
    for (name, header) in sorted(set(STILL) - seen):
        faults.append('%s no longer includes %s: take it off the list' % (name, header))
    return faults


# Includes planted in every view, each of which the check must find.
PLANTED = ('host/linux/linux_host.h', 'host/image/image_host.h', 'lsi.h', 'smart.h', 'bays.h')


def planted_faults(src):
    """What the planted includes show: one line per include the check
    missed (or a fault it found in the views as they are)."""
    missed = ['as they are: ' + f for f in scan(src)]
    for view in VIEWS:
        name = view + '.cpp'
        if not os.path.exists(os.path.join(src, name)):
            continue
        for header in PLANTED:
            want = '%s:1: the view includes %s, which gathers' % (name, header)
            if want not in scan(src, (name, '#include "%s"' % header)):
                missed.append('planted in %s, not found: #include "%s"' % (name, header))
    return missed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--src', required=True)
    ap.add_argument('--planted', action='store_true',
                    help='plant gathering includes in every view (in memory) and check that each is found')
    args = ap.parse_args()
    faults = planted_faults(args.src) if args.planted else scan(args.src)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
