#!/usr/bin/env python3
"""Disks that are slow to answer, or never answer, asked side by side.

    slow_disks.py --vesk BIN --mkimage TOOL --wren DIR [--margin SECONDS]

Builds hosts of 48 disks with tools/mkimage and runs the real program on
them, timing each run:
- every disk answers each request after 100 ms: a default run ends within
  2 s, where --jobs 1 is still at work after 15 s; its output is that of
  --jobs 1 on the same host without the delay;
- one disk never answers (--timeout 2): the run ends within the time limit
  and 2 s, with one line on standard error and the other 47 rows, as
  --jobs 1 prints them; --jobs 1 too pays the time limit once;
- one slow disk reports itself busy: the run stops with 251 after printing
  what --jobs 1 prints;
- the bundled Wren (DIR) with every disk at 100 ms a request: the adapter
  scan opens the disks behind each port side by side, the whole run ends
  within 3 s (one after the other: about 75 s), with the output of the
  Wren without the delay.
A sanitizer build, slower at its own work, gets --margin seconds more on
each bound. Exit status 0 when every check holds, 1 otherwise.
"""

import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402

DISKS = 48
HUNG = 24     # the disk that never answers
BUSY = 10     # the disk that reports itself busy


def disk_lines(i):
    return ('disk c1t%dd0 /pci@0,0/pci8086,340a@3/pci1000,3150@0/sd@%x,0\n'
            '    vendor SEAGATE\n'
            '    product ST4000NM0023\n'
            '    revision 0004\n'
            '    serial Z1Z%05d\n'
            '    temp %d\n'
            '    phygeom 60801 255 63\n'
            '    geom error ENOTSUP\n'
            '    mboot ok\n'
            '    mbr ee\n'
            '    vtoc error -5\n'
            '    efi 9 976756749 0 0 0 0 0 0 0 16384\n') % (i, i, i, 28 + i % 11)


def description(extra):
    """48 disks; extra(i) gives more model lines of disk i."""
    out = []
    for i in range(DISKS):
        out.append(disk_lines(i))
        for line in extra(i):
            out.append('    %s\n' % line)
    out.append('mboot\n')
    return ''.join(out)


class Checks:
    def __init__(self):
        self.failed = []

    def that(self, ok, what):
        print('%s %s' % ('ok  ' if ok else 'FAIL', what))
        if not ok:
            self.failed.append(what)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--vesk', required=True)
    ap.add_argument('--mkimage', required=True)
    ap.add_argument('--wren', required=True)
    ap.add_argument('--margin', type=float, default=0.0)
    a = ap.parse_args()
    m = a.margin
    tmp = tempfile.mkdtemp(prefix='vesk-time-')

    def image(name, extra):
        desc = os.path.join(tmp, name + '.desc')
        with open(desc, 'w') as f:
            f.write(description(extra))
        root = os.path.join(tmp, name)
        p = spawn.run([sys.executable, a.mkimage, desc, root])
        if p.status != 0:
            raise SystemExit('mkimage %s: status %s, %s' % (name, p.status, p.err.decode(errors='replace')))
        return root

    def run(root, args, limit=60):
        """(seconds, status, stdout, stderr); status None when still at work
        after `limit` seconds (then stopped)."""
        p = spawn.run([a.vesk] + args, env=spawn.vesk_env(root=root), timeout=limit)
        if p.timed_out:
            return p.seconds, None, b'', b''
        return p.seconds, p.status, p.out, p.err

    c = Checks()
    try:
        quick = image('quick', lambda i: [])
        slow = image('slow', lambda i: ['delay 100'])
        hung = image('hung', lambda i: ['hang'] if i == HUNG else [])
        busy = image('busy', lambda i: ['delay 100'] + (['fail temp EAGAIN'] if i == BUSY else []))
        busy_quick = image('busy-quick', lambda i: ['fail temp EAGAIN'] if i == BUSY else [])

        _, status, ref_out, ref_err = run(quick, ['--jobs', '1'])
        rows = [l for l in ref_out.decode().splitlines() if l.startswith('c1t')]
        c.that(status == 0 and len(rows) == DISKS and ref_err == b'',
               'the quick host: %d rows, status %s' % (len(rows), status))

        took, status, out, err = run(slow, [])
        c.that(took < 2.0 + m, '48 disks at 100 ms a request: a default run takes %.2f s (under %g s)' % (
            took, 2.0 + m))
        c.that((status, out, err) == (0, ref_out, ref_err), 'its output is that of --jobs 1')
        took, status, _, _ = run(slow, ['--jobs', '1'], limit=15)
        c.that(status is None, '--jobs 1 is still at work after %.1f s (over 15 s)' % took)

        line = b'vesk: /dev/rdsk/c1t%dd0p0: no answer in 2 s\n' % HUNG
        want_out = b''.join(l for l in ref_out.splitlines(True) if not l.startswith(b'c1t%dd0p0' % HUNG))
        took, status, out, err = run(hung, ['--timeout', '2'])
        c.that(took < 4.0 + m, 'a hung disk, --timeout 2: the run takes %.2f s (under %g s)' % (took, 4.0 + m))
        c.that(err == line, 'one line on standard error: %r' % err)
        c.that(status == 0 and out == want_out, 'the other %d rows' % (DISKS - 1))
        took, status, out1, err1 = run(hung, ['--timeout', '2', '--jobs', '1'])
        c.that(2.0 <= took < 4.0 + m, '--jobs 1 pays the time limit once: %.2f s' % took)
        c.that((status, out1, err1) == (0, out, err), 'and prints the same')

        _, status1, out1, err1 = run(busy_quick, ['--jobs', '1'])
        took, status, out, err = run(busy, [])
        c.that(status1 == 251 and b'Disk unavailable' in err1, 'the busy disk stops --jobs 1 with 251')
        c.that((status, out, err) == (status1, out1, err1),
               'side by side, the busy disk stops the run with the same output (%.2f s)' % took)

        wren = os.path.join(tmp, 'wren')
        shutil.copytree(a.wren, wren, symlinks=True)
        for top, _, files in os.walk(os.path.join(wren, 'devices')):
            for name in files:
                if name.endswith((':q,raw', ':c,raw')):
                    with open(os.path.join(top, name), 'a') as f:
                        f.write('delay 100\n')
        _, status1, out1, err1 = run(a.wren, ['--jobs', '1'])
        took, status, out, err = run(wren, [])
        c.that(took < 3.0 + m, 'the Wren at 100 ms a request: a default run takes %.2f s (under %g s)' % (
            took, 3.0 + m))
        c.that((status, out, err) == (status1, out1, err1) and status == 0 and len(out) > 1000,
               'with the output of the Wren without the delay')
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if c.failed:
        print('%d checks failed' % len(c.failed))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
