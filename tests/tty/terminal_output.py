#!/usr/bin/env python3
"""Outside text on a terminal: runs the program with its standard output on
a pseudo-terminal and checks that the control bytes of disk texts and log
lines arrive as \\ooo, while the program's own colour sequences (-c) stay.

    terminal_output.py --vesk BIN --mkimage TOOL
"""

import argparse
import os
import pty
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
HOST = os.path.join(os.path.dirname(HERE), 'e2e', 'hosts', 'control-bytes.desc')

KESTREL = """\
preset kestrel nodisks
bay 0
    vendor ATA
    product "HDS\\x1b[2J"
    serial "S\\x1b]0;T\\x07"
    temp 30
"""

CASES = [
    # title, description, args, expected pieces, raw bytes allowed
    ('inventory row and log line', open(HOST).read(), ['-f', '/var/adm/messages'],
     [b'c1t0d0p0  S\\177N\tT      AT\\033]0;X\\007 P\\033[2JQ            R\\001   30 C (86 F)\n',
      b'Dec 20 kes1 scsi: WARNING: /pci@0,0/pci8086,2829@1f,2/disk@0,0 \\033[2J(sd0):\n\n'],
     b''),
    ('the colours of -c stay', KESTREL, ['-c', '-b'],
     [b'HDS\\033[2J', b'S\\033]0;T\\007', b'\x1b[m'], b'\x1b'),
]


def run_on_terminal(vesk, root, args):
    master, slave = pty.openpty()
    out = []

    def read_all():
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:  # the other end closed
                break
            if not data:
                break
            out.append(data)

    reader = threading.Thread(target=read_all)
    reader.start()
    try:
        spawn.run([vesk] + args, stdout=slave, stderr=spawn.DEVNULL, env=spawn.vesk_env(root=root), timeout=60)
    finally:
        os.close(slave)
        reader.join()
        os.close(master)
    return b''.join(out).replace(b'\r\n', b'\n')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--vesk', required=True)
    ap.add_argument('--mkimage', required=True)
    opts = ap.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for n, (title, desc, args, pieces, allowed) in enumerate(CASES):
            root = os.path.join(work, 'img%d' % n)
            made = spawn.mkimage(opts.mkimage, desc, root)
            if made.status != 0:
                raise SystemExit('mkimage: status %s, %s' % (made.status, made.err.decode(errors='replace')))
            out = run_on_terminal(opts.vesk, root, args)
            problems = ['lacks %r' % p for p in pieces if p not in out]
            raw = sorted({b for b in out if (b < 0x20 and b not in b'\t\n') or b == 0x7f} - set(allowed))
            if raw:
                problems.append('raw control bytes %r' % bytes(raw))
            print('%s %s' % ('FAIL' if problems else 'ok', title))
            for p in problems:
                print('    ' + p)
            if problems:
                print(out.decode('latin-1'))
            failed += bool(problems)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
