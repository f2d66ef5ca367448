#!/usr/bin/env python3
"""views - the views render from the run's record, never from what gathers it.

    views.py --src DIR

The modules that render (the inventory, the bay maps and their chassis
walk, the page, the JSON document, the fleet facts' JSON members and the
metrics) include none of the modules that gather: the host layers (every
header of src/host/ and its rooms but the interface host.h, the records it
hands on and the line reader, and the capture's recorder, src/capture/),
the adapters (lsi, src/lsi/, src/mpi/), the log scan (parser), the SMART
and label readers (smart, vtoc, fdisk, temperature, nvme_health) and the
SCSI commands (uscsi_generic, uscsi_spc). STILL names the includes that
are yet to go, each with why; one that is no longer there is a fault too,
so the list only shrinks. Each fault is one line; the status is 1 when
there is any.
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
           'uscsi_generic.h', 'uscsi_spc.h')
# The includes yet to go: (file, header) -> why.
STILL = {}


def gathering(header):
    if header.startswith('host/'):
        return header not in HOST_SHARED
    if header.startswith('capture/'):
        return True
    return header in READERS or header.startswith(('lsi/', 'mpi/'))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--src', required=True)
    args = ap.parse_args()
    faults, seen = [], set()
    for view in VIEWS:
        for ext in ('.h', '.cpp'):
            name = view + ext
            path = os.path.join(args.src, name)
            if not os.path.exists(path):
                continue
            with open(path, encoding='utf-8') as f:
                for n, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or not gathering(m.group(1)):
                        continue
                    if (name, m.group(1)) in STILL:
                        seen.add((name, m.group(1)))
                        continue
                    faults.append('%s:%d: the view includes %s, which gathers' % (name, n, m.group(1)))
    for (name, header) in sorted(set(STILL) - seen):
        faults.append('%s no longer includes %s: take it off the list' % (name, header))
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
