#!/usr/bin/env python3
"""The Linux host layer on hostile trees: runs the program with
VESK_LINUX_ROOT on copies of the unit tests' sysfs-shaped fixture into which
each case plants something (a FIFO, a link out of the tree, a value of many
lines, an unreadable directory, a full file system) and checks the status,
the lines on standard error, what standard output holds or lacks, and that
the run ends in time. Paths on the command line are taken from the working
directory the run starts in.

    hostile_trees.py --vesk BIN --fixture DIR
"""

import argparse
import os
import shutil
import stat
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402

SECRET = 'root:*:19000:0:99999:7:::'
DMI = 'sys/class/dmi/id/'


def plant_fifo(path):
    if os.path.lexists(path):
        os.remove(path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.mkfifo(path)


def plant_link(path, target):
    if os.path.lexists(path):
        os.remove(path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.symlink(target, path)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)


# Each maker gets (tree, work, secret) and may return options for the run:
# 'caps' to drop the capabilities that let root read every directory,
# 'mount' for a full file system at a path.
def modules_fifo(tree, work, secret):
    plant_fifo(os.path.join(tree, 'proc/modules'))


def modules_kmsg(tree, work, secret):
    plant_link(os.path.join(tree, 'proc/modules'), '/dev/kmsg')


def messages_fifo(tree, work, secret):
    plant_fifo(os.path.join(tree, 'var/log/messages'))


def serial_outside(tree, work, secret):
    plant_link(os.path.join(tree, DMI, 'product_serial'), secret)
    plant_link(os.path.join(tree, DMI, 'sys_vendor'), '../../../../../secret')


def product_lines(tree, work, secret):
    write(os.path.join(tree, DMI, 'product_name'), 'Tessark V2200\n  Serial Number: FAKE\n')
    write(os.path.join(tree, DMI, 'product_version'), 'v' * 5000)


def vendor_fifo(tree, work, secret):
    plant_fifo(os.path.join(tree, DMI, 'product_version'))


def block_unreadable(tree, work, secret):
    os.chmod(os.path.join(tree, 'sys/block'), 0)
    return {'caps': True}


def my_log(tree, work, secret):
    write(os.path.join(work, 'mylog'), 'Jan  4 10:00:00 vm kernel: hello\n')


def fifo_at_output(tree, work, secret):
    os.mkfifo(os.path.join(work, 'fifo.prom'))


def full_output(tree, work, secret):
    os.makedirs(os.path.join(work, 'full'))
    return {'mount': os.path.join(work, 'full')}


PRODUCT = '"product": "Tessark V2200"'

CASES = [
    # title, maker, args, status, stderr lines ({root}, {work} filled in), stdout has, stdout lacks, check
    ('module list a FIFO', modules_fifo, ['--timeout', '2'], 0,
     ['vesk: {root}/proc/modules: not a regular file'], None, None, None),
    ('module list a link to /dev/kmsg', modules_kmsg, ['--timeout', '2', '-d'], 0, [], None, None, None),
    ('system log a FIFO', messages_fifo, ['-f', '/var/adm/messages'], 1,
     ['fopen: not a regular file'], 'can\'t read /var/adm/messages\n', None, None),
    ('DMI values linked out of the tree', serial_outside, ['--json'], 0, [], '"chassis_serial": null', SECRET, None),
    ('a DMI value of two lines and one too long', product_lines, ['--json'], 0, [], PRODUCT, 'FAKE',
     lambda out, work: 'v' * 257 not in out),
    ('a DMI value a FIFO', vendor_fifo, ['--json'], 0, [], PRODUCT, None, None),
    ('a capture holds nothing from outside the tree', serial_outside, ['--capture', 'cap'], 0, [], None, None,
     lambda out, work: not found_in(os.path.join(work, 'cap'), SECRET.encode())),
    ('block devices unreadable', block_unreadable, [], 1, ['vesk: {root}/sys/block: Permission denied'], None, None,
     None),
    ('a relative log from the working directory', my_log, ['-f', 'mylog'], 0, [], None, 'can\'t read', None),
    ('relative metrics into the working directory', None, ['--metrics', 'x.prom'], 0, [], None, None,
     lambda out, work: os.path.isfile(os.path.join(work, 'x.prom'))),
    ('a relative capture into the working directory', None, ['--capture', 'cap'], 0, [], None, None,
     lambda out, work: os.path.isfile(os.path.join(work, 'cap', 'CAPTURE.txt'))),
    ('a FIFO at the metrics name', fifo_at_output, ['--metrics', 'fifo.prom'], 1,
     ['vesk: cannot write metrics fifo.prom: not a regular file'], None, None, None),
    ('metrics onto a full file system', full_output, ['--metrics', 'full/x.prom'], 1,
     ['vesk: cannot write metrics full/x.prom: No space left on device'], None, None, None),
]


def found_in(top, needle):
    for d, _, names in os.walk(top):
        for n in names:
            p = os.path.join(d, n)
            if os.path.isfile(p) and not os.path.islink(p):
                with open(p, 'rb') as f:
                    if needle in f.read():
                        return True
    return False


def fill(mount):
    """Fills the file system at `mount` but for a few bytes."""
    fd = os.open(os.path.join(mount, 'filler'), os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        while True:
            os.write(fd, b'\0' * 4096)
    except OSError:
        pass
    finally:
        os.close(fd)


def run_case(vesk, fixture, work, case):
    title, maker, args, status, lines, has, lacks, check = case
    tree = os.path.join(work, 'tree')
    here = os.path.join(work, 'here')
    shutil.copytree(fixture, tree, symlinks=True)
    os.makedirs(here)
    secret = os.path.join(work, 'secret')
    write(secret, SECRET + '\n')
    options = (maker(tree, here, secret) if maker else None) or {}
    # The program is started as "vesk", the name it gives its lines.
    bindir = os.path.join(work, 'bin')
    os.makedirs(bindir)
    os.symlink(vesk, os.path.join(bindir, 'vesk'))
    argv = ['vesk'] + args
    if options.get('caps'):
        argv = [shutil.which('setpriv') or '/usr/bin/setpriv',
                '--bounding-set=-dac_override,-dac_read_search', '--'] + argv
    mounted = None
    if 'mount' in options:
        # A file system of its own, full: root only.
        r = spawn.run(['mount', '-t', 'tmpfs', '-o', 'size=64k', 'tmpfs', options['mount']], timeout=30)
        if r.status != 0:
            return None, 'no tmpfs of its own here: ' + r.err.decode(errors='replace').strip()
        mounted = options['mount']
    env = spawn.vesk_env(linux_root=tree, PATH=bindir + os.pathsep + os.environ.get('PATH', ''))
    problems = []
    try:
        if mounted:
            fill(mounted)
        p = spawn.run(argv, cwd=here, env=env, timeout=30).decoded()
    finally:
        if mounted:
            spawn.run(['umount', '-l', mounted], timeout=30)
        if options.get('caps'):
            os.chmod(os.path.join(tree, 'sys/block'), 0o755)
    if p.timed_out:
        return ['did not end in 30 s'], None
    out, err = p.out, p.err
    if p.status != status:
        problems.append('status %s, not %d' % (p.status, status))
    for line in lines:
        want = line.format(root=tree, work=here)
        if want + '\n' not in err:
            problems.append('standard error lacks %r: %r' % (want, err[:400]))
    if has is not None and has not in out:
        problems.append('standard output lacks %r: %r' % (has, out[:400]))
    if lacks is not None and (lacks in out or lacks in err):
        problems.append('the run shows %r' % lacks)
    if check is not None and not check(out, here):
        problems.append('the check after the run failed')
    return problems, None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--vesk', required=True)
    ap.add_argument('--fixture', required=True)
    opts = ap.parse_args()
    vesk = os.path.abspath(opts.vesk)
    failed = 0
    for case in CASES:
        with tempfile.TemporaryDirectory() as work:
            os.chmod(work, 0o755)
            problems, skipped = run_case(vesk, os.path.abspath(opts.fixture), work, case)
        if skipped:
            print('skip %s (%s)' % (case[0], skipped))
            continue
        print('%s %s' % ('FAIL' if problems else 'ok', case[0]))
        for p in problems:
            print('    ' + p)
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
