#!/usr/bin/env python3
"""Huge inputs stay within bounded memory: runs the program on host images
whose log, host commands, device models, adapter models, device tree list,
host name or standard input are huge (2 GiB sparse files, models of millions
of lines just under their size limit, a long standard-input word) and checks
the status, the one-line refusals and the peak resident size of each run
(and, where a case says so, what standard output holds and how long it may
take).

    huge_inputs.py --vesk BIN --mkimage TOOL [--limit-mb MB]

The limit is 100 MB; a sanitizer build, whose shadow memory and redzones
count as resident, is given more.
"""

import argparse
import glob
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402

GIB2 = 2 << 30
DISK = 'devices/pci@0,0/pci8086,2829@1f,2/disk@0,0:q,raw'
PLAIN = 'disk c1t0d0 /pci@0,0/pci8086,2829@1f,2/disk@0,0\nmessages text ""\ncommand /usr/sbin/dmesg text ""\n'
KESTREL = 'preset kestrel\ncommand /usr/sbin/smbios text "  Product: Tessark V2100\\n"\n'


def sparse(path, size=GIB2):
    with open(path, 'wb') as f:
        f.truncate(size)


def million_sectors(path):
    # Sector lines in falling order, so that the later lines are settled.
    with open(path, 'a') as f:
        for lba in range(2000000, 0, -2):
            f.write('sector %d 00\n' % lba)


def fill(path, limit, line_of):
    """Appends the lines line_of(0), line_of(1), ... while the file stays
    within `limit` bytes, a few at a time (the size of this process at the
    fork counts in the peak resident size of the program it runs)."""
    with open(path, 'a') as f:
        total = f.tell()
        lines = []
        for i in range(limit):
            line = line_of(i)
            if total + len(line) > limit:
                break
            lines.append(line)
            total += len(line)
            if len(lines) == 4096:
                f.write(''.join(lines))
                lines.clear()
        f.write(''.join(lines))


MODEL_LIMIT = 32 << 20


def one_byte_sectors(path):
    # A model just under its size limit: one-byte sector lines in falling
    # order, each naming its own sector.
    fill(path, MODEL_LIMIT, lambda i: 'sector %d 00\n' % (3000000 - i))


def target_lines(root):
    # Every adapter port's model filled up to 31 MiB with answers of
    # devices on buses the run never asks about, each device its own.
    for path in glob.glob(os.path.join(root, 'devices/**/*:devctl'), recursive=True):
        fill(path, 31 << 20, lambda i: 'target %d %d %d inquiry 00\n'
             % (1 + (i >> 16) % 255, (i >> 8) & 255, i & 255))


def instance_lines(path):
    # A 30 MiB device tree list of disks that are not attached.
    fill(path, 30 << 20, lambda i: '"/pci@0,0/pci8086,2829@1f,2/disk@%x,0" %d "sd"\n' % (i, i))


WREN = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../examples/wren.desc')).read()


CASES = [
    # title, description, (file, maker), args, stdin maker, status, stderr line[, extra]
    # extra: 'stdout' (a text it holds), 'seconds' (the longest a run may take)
    ('2 GiB sparse log', PLAIN, ('var/adm/messages', sparse), ['-f', '/var/adm/messages', '-e', 'c9t9'],
     None, 1, None),
    ('2 GiB sparse dmesg output', PLAIN, ('usr/sbin/dmesg', sparse), ['-d', '-e', 'c9t9'], None, 1,
     'vesk: /usr/sbin/dmesg: output larger than 64 MiB\n'),
    ('2 GiB sparse smbios output', KESTREL, ('usr/sbin/smbios', sparse), [], None, 0,
     'vesk: /usr/sbin/smbios: output larger than 64 MiB\n', {'stdout': '\nplatform = Kestrel\n'}),
    ('2 GiB sparse device model', PLAIN, (DISK, sparse), [], None, 0,
     'vesk: /' + DISK + ': model larger than 32 MiB\n'),
    ('million-sector device model', PLAIN, (DISK, million_sectors), [], None, 0, None),
    ('32 MiB device model of one-byte sector lines', PLAIN, (DISK, one_byte_sectors), [], None, 0, None),
    ('six 31 MiB adapter models of target lines', WREN, ('', target_lines), [], None, 0, None),
    ('30 MiB path_to_inst under -i', PLAIN, ('etc/path_to_inst', instance_lines), ['-i'], None, 0, None),
    ('2 GiB sparse nodename under -n', KESTREL, ('etc/nodename', sparse), ['-n'], None, 0, None,
     {'seconds': 5}),
    ('150 MB standard-input word', PLAIN, None, ['-e', 'c9t9'], 'long_word', 1, None),
]


def long_word(f):
    chunk = b'w' * (1 << 20)
    for _ in range(150):
        f.write(chunk)
    f.write(b'\n')


def run(vesk, root, args, data):
    """Runs the program; returns status, stdout, stderr, peak resident KiB."""
    # Under AddressSanitizer freed blocks wait in a quarantine that would
    # count as resident; keep it small.
    env = spawn.vesk_env(root=root, ASAN_OPTIONS=':'.join(filter(None, [os.environ.get('ASAN_OPTIONS'),
                                                                         'quarantine_size_mb=8'])))
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as inp:
        if data is not None:
            globals()[data](inp)
            inp.seek(0)
        p = spawn.run([vesk] + args, stdin=inp if data is not None else None, stdout=out, env=env, timeout=900)
        out.seek(0)
        return p.status, out.read(), p.err, p.peak_kib


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--vesk', required=True)
    ap.add_argument('--mkimage', required=True)
    ap.add_argument('--limit-mb', type=int, default=100)
    opts = ap.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for n, (title, desc, maker, args, data, status, line, *more) in enumerate(CASES):
            extra = more[0] if more else {}
            root = os.path.join(work, 'img%d' % n)
            made = spawn.mkimage(opts.mkimage, desc, root)
            if made.status != 0:
                raise SystemExit('mkimage %s: status %s, %s' % (title, made.status, made.err.decode(errors='replace')))
            if maker:
                path, make = maker
                make(os.path.join(root, path))
            started = time.monotonic()
            code, out, err, rss = run(opts.vesk, root, args, data)
            took = time.monotonic() - started
            problems = []
            if code != status:
                problems.append('status %s, not %d' % (code, status))
            if line is not None and line.encode() not in err:
                problems.append('standard error lacks %r: %r' % (line, err[:300]))
            if 'stdout' in extra and extra['stdout'].encode() not in out:
                problems.append('standard output lacks %r: %r' % (extra['stdout'], out[:300]))
            if 'seconds' in extra and took > extra['seconds']:
                problems.append('took %.1f s' % took)
            if rss * 1024 > opts.limit_mb * 1000 * 1000:
                problems.append('peak resident size %d KiB' % rss)
            print('%s %s (%d KiB)' % ('FAIL' if problems else 'ok', title, rss))
            for p in problems:
                print('    ' + p)
            failed += bool(problems)
            os.system('rm -rf "%s"' % root)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
