#!/usr/bin/env python3
"""The Debian package installed, its timer enabled, then removed and purged
on this machine.

    package_cycle.py --build DIR [--limit SECONDS]

Builds the package with cpack and installs it with dpkg: the metrics timer
is left disabled. The timer is then enabled as the README says
(systemctl enable) and the service's command run once, so that the metrics
file exists (with a new file beside it such as a run cut short leaves).
Removing the package stops and disables the timer and keeps the metrics
file; purging deletes it, and afterwards the unit directories of /etc, the
state of deb-systemd-helper, the textfile directory and dpkg's database
hold nothing of the package: what they held before the install and nothing
else.

The test needs the super-user and dpkg; it skips itself (status 77) without
them, and also when a vesk package or a metrics file is already here (it
removes nothing it did not make). One run at a time on the machine (a lock
in /tmp); it waits for dpkg's lock when another program holds it. Exit
status 0 when every check passes.
"""

import argparse
import fcntl
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402

TEXTFILE_DIR = '/var/lib/prometheus/node-exporter'
METRICS = TEXTFILE_DIR + '/vesk.prom'
LINK = '/etc/systemd/system/timers.target.wants/vesk-metrics.timer'
# Where a package's units, its links and the helper's records live.
WATCHED = ['/etc/systemd', '/var/lib/systemd/deb-systemd-helper-enabled',
           '/var/lib/systemd/deb-systemd-helper-masked', TEXTFILE_DIR]
SKIP = 77

failures = []


def expect(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL', what, flush=True)
    return cond


def run(cmd, **kw):
    return spawn.run(cmd, timeout=300, **kw).decoded()


def tree(paths):
    """Every path below the watched directories, with what a link points at."""
    found = set()
    for top in paths:
        if not os.path.lexists(top):
            continue
        found.add((top, None))
        for dirpath, dirnames, filenames in os.walk(top):
            for name in dirnames + filenames:
                path = os.path.join(dirpath, name)
                found.add((path, os.readlink(path) if os.path.islink(path) else None))
    return found


def vesk_files():
    """dpkg's own records of the package."""
    info = '/var/lib/dpkg/info'
    return sorted(f for f in os.listdir(info) if f.startswith('vesk.')) if os.path.isdir(info) else []


def installed():
    p = run(['dpkg-query', '-W', '-f', '${db:Status-Status}', 'vesk'])
    return p.out.strip() if p.status == 0 else 'not-installed'


def dpkg(deadline, *words):
    """dpkg with its arguments, once its lock is free."""
    while True:
        p = run(['dpkg', *words])
        if p.status == 0 or 'lock' not in p.err or time.monotonic() > deadline:
            return p
        time.sleep(1)


def build_package(build, work):
    out = os.path.join(work, 'package')
    p = run(['cpack', '-G', 'DEB', '--config', os.path.join(build, 'CPackConfig.cmake'), '-B', out])
    debs = [f for f in os.listdir(out) if f.endswith('.deb')] if os.path.isdir(out) else []
    if not expect(p.status == 0 and len(debs) == 1, 'cpack made one package: %s %s' % (p.out, p.err)):
        return None
    return os.path.join(out, debs[0])


def cycle(deb, deadline):
    made_dir = not os.path.isdir(TEXTFILE_DIR)
    before = tree(WATCHED)
    try:
        p = dpkg(deadline, '-i', deb)
        if not expect(p.status == 0, 'dpkg -i: %s' % p.err):
            return
        expect(installed() == 'installed', 'installed: %s' % installed())
        expect(os.path.isfile('/usr/lib/systemd/system/vesk-metrics.timer'), 'the timer unit is installed')
        expect(not os.path.lexists(LINK), 'the timer is left disabled')
        p = run(['systemctl', 'enable', 'vesk-metrics.timer'])
        expect(p.status == 0 and os.path.islink(LINK), 'systemctl enable: %s %s' % (p.out, p.err))
        # What the service runs, once: the metrics file and, beside it, a new
        # file a run cut short would leave.
        os.makedirs(TEXTFILE_DIR, exist_ok=True)
        p = run(['/usr/sbin/vesk', '-d', '--metrics', METRICS], env=dict(os.environ, LC_ALL='C'))
        expect(os.path.isfile(METRICS), 'the service command wrote %s: %s' % (METRICS, p.err))
        with open(os.path.join(TEXTFILE_DIR, '.vesk.prom.4242.1.17'), 'w') as f:
            f.write('vesk_run_success 1\n')

        p = dpkg(deadline, '-r', 'vesk')
        expect(p.status == 0, 'dpkg -r: %s' % p.err)
        expect(not os.path.lexists(LINK), 'removing disables the timer: %s is gone' % LINK)
        expect(not os.path.exists('/usr/sbin/vesk'), 'removing removes the program')
        expect(os.path.isfile(METRICS), 'removing keeps the metrics file')

        p = dpkg(deadline, '-P', 'vesk')
        expect(p.status == 0, 'dpkg -P: %s' % p.err)
        expect(installed() == 'not-installed', 'purged: %s' % installed())
        expect(not vesk_files(), "dpkg's records of the package are gone: %r" % vesk_files())
        if made_dir and os.path.isdir(TEXTFILE_DIR) and not os.listdir(TEXTFILE_DIR):
            os.rmdir(TEXTFILE_DIR)
        after = tree(WATCHED)
        expect(after == before, 'nothing is left after purging: %r more, %r fewer'
               % (sorted(after - before), sorted(before - after)))
    finally:
        if installed() != 'not-installed':
            dpkg(deadline, '-P', 'vesk')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', required=True)
    ap.add_argument('--limit', type=float, default=240)
    args = ap.parse_args()
    deadline = time.monotonic() + args.limit
    if os.geteuid() != 0:
        print('skipped: the package is installed by the super-user only')
        return SKIP
    for program in ('dpkg', 'dpkg-query', 'cpack', 'systemctl', 'deb-systemd-helper'):
        if shutil.which(program) is None:
            print('skipped: %s is not installed' % program)
            return SKIP
    with open('/tmp/vesk-package-cycle.lock', 'w') as lock:
        while True:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    print('FAIL another run of this test held the machine for %d seconds' % args.limit)
                    return 1
                time.sleep(1)
        if installed() != 'not-installed' or vesk_files() or os.path.lexists(METRICS):
            print('skipped: a vesk package or its metrics file is already on this machine (%s); '
                  'it is left alone' % installed())
            return SKIP
        with tempfile.TemporaryDirectory() as work:
            deb = build_package(args.build, work)
            if deb:
                cycle(deb, deadline)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
