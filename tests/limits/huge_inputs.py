#!/usr/bin/env python3
"""Huge inputs stay within bounded memory: runs the program on host images
whose log, host commands, device model or standard input are huge (2 GiB
sparse files, a million-sector model, a long standard-input word) and checks
the status, the one-line refusals and the peak resident size of each run.

    huge_inputs.py --vesk BIN --mkimage TOOL [--limit-mb MB]

The limit is 100 MB; a sanitizer build, whose shadow memory and redzones
count as resident, is given more.
"""

import argparse
import os
import subprocess
import sys
import tempfile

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


CASES = [
    # title, description, (file, maker), args, stdin maker, status, stderr line
    ('2 GiB sparse log', PLAIN, ('var/adm/messages', sparse), ['-f', '/var/adm/messages', '-e', 'c9t9'],
     None, 1, None),
    ('2 GiB sparse dmesg output', PLAIN, ('usr/sbin/dmesg', sparse), ['-d', '-e', 'c9t9'], None, 1,
     'vesk: /usr/sbin/dmesg: output larger than 64 MiB\n'),
    ('2 GiB sparse smbios output', KESTREL, ('usr/sbin/smbios', sparse), [], None, 0,
     'vesk: /usr/sbin/smbios: output larger than 64 MiB\n'),
    ('2 GiB sparse device model', PLAIN, (DISK, sparse), [], None, 0,
     'vesk: /' + DISK + ': model larger than 32 MiB\n'),
    ('million-sector device model', PLAIN, (DISK, million_sectors), [], None, 0, None),
    ('150 MB standard-input word', PLAIN, None, ['-e', 'c9t9'], 'long_word', 1, None),
]


def long_word(f):
    chunk = b'w' * (1 << 20)
    for _ in range(150):
        f.write(chunk)
    f.write(b'\n')


def run(vesk, root, args, data):
    """Runs the program; returns status, stdout, stderr, peak resident KiB."""
    env = dict(os.environ, VESK_ROOT=root, LC_ALL='C')
    # Under AddressSanitizer freed blocks wait in a quarantine that would
    # count as resident; keep it small.
    env['ASAN_OPTIONS'] = ':'.join(filter(None, [env.get('ASAN_OPTIONS'), 'quarantine_size_mb=8']))
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, tempfile.TemporaryFile() as inp:
        if data is not None:
            globals()[data](inp)
            inp.seek(0)
        proc = subprocess.Popen([vesk] + args, stdin=inp if data is not None else subprocess.DEVNULL,
                                stdout=out, stderr=err, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return proc.returncode, out.read(), err.read(), usage.ru_maxrss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--vesk', required=True)
    ap.add_argument('--mkimage', required=True)
    ap.add_argument('--limit-mb', type=int, default=100)
    opts = ap.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for n, (title, desc, maker, args, data, status, line) in enumerate(CASES):
            root = os.path.join(work, 'img%d' % n)
            subprocess.run([opts.mkimage, '-', root], input=desc.encode(), check=True)
            if maker:
                path, make = maker
                make(os.path.join(root, path))
            code, _, err, rss = run(opts.vesk, root, args, data)
            problems = []
            if code != status:
                problems.append('status %d, not %d' % (code, status))
            if line is not None and line.encode() not in err:
                problems.append('standard error lacks %r: %r' % (line, err[:300]))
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
