#!/usr/bin/env python3
"""The staged install and the Debian package.

    check_install.py --build DIR

Installs the build stripped into a staging directory, runs the installed
vesk on an installed example and the installed completion, then builds the
package with cpack and checks its file list, its documents as Debian has
them (copyright, changelog and man pages compressed with gzip -9n), a
stripped program and the declared dependencies.  Exit status 0 when every
check passes.
"""

import argparse
import gzip
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# compressed file installed -> the source it is made from
GZIPPED = {
    'share/man/man8/vesk.8.gz': 'man/vesk.8',
    'share/man/man1/vesk-mkimage.1.gz': 'man/vesk-mkimage.1',
    'share/doc/vesk/changelog.gz': 'doc/changelog',
    'share/doc/vesk/README.md.gz': 'README.md',
    'share/doc/vesk/vesk-mkimage.md.gz': 'tools/README.md',
}
FILES = [
    'sbin/vesk',
    'bin/vesk-mkimage',
    'share/vesk/mkimage-layouts.json',
    'share/doc/vesk/copyright',
    *GZIPPED,
    'share/bash-completion/completions/vesk',
    'share/vesk/vesk.schema.json',
    'share/vesk/vesk-alerts.yml',
    'lib/systemd/system/vesk-metrics.service',
    'lib/systemd/system/vesk-metrics.timer',
    'share/vesk/examples/demo.desc',
    'share/vesk/examples/demo/etc/path_to_inst',
    'share/vesk/examples/demo/dev/rdsk/c2t0d0p0',
]
EXECUTABLES = ['sbin/vesk', 'bin/vesk-mkimage', 'share/vesk/examples/demo/usr/sbin/smbios']

failures = []


def expect(cond, what):
    if not cond:
        failures.append(what)


def run(cmd, timeout=600, **kw):
    return spawn.run(cmd, timeout=timeout, **kw).decoded()


def stripped(program):
    """True when the ELF file has no symbol table (.symtab) and no debug
    sections left."""
    p = run(['readelf', '-SW', program])
    if p.status != 0:
        return False
    sections = [w for line in p.out.splitlines() for w in line.split() if w.startswith('.')]
    return '.symtab' not in sections and not any(w.startswith('.debug') for w in sections)


def check_documents(root, where):
    """The documents under root (a prefix such as /usr): compressed as
    gzip -9n makes them, each holding its source; copyright plain."""
    for f, source in GZIPPED.items():
        path = os.path.join(root, f)
        if not os.path.isfile(path):
            continue
        with open(path, 'rb') as g:
            header = g.read(10)
        expect(header[:2] == b'\x1f\x8b' and header[3] & 0x08 == 0 and header[4:8] == b'\0\0\0\0',
               '%s: %s is gzip without name or time: %r' % (where, f, header))
        with gzip.open(path) as g, open(os.path.join(SOURCE, source), 'rb') as s:
            expect(g.read() == s.read(), '%s: %s holds %s' % (where, f, source))
        expect(not os.path.lexists(path[:-3]), '%s: no uncompressed %s' % (where, f[:-3]))
    with open(os.path.join(root, 'share/doc/vesk/copyright')) as c:
        expect(c.readline().startswith('Format: https://www.debian.org/doc/packaging-manuals/copyright-format/'),
               '%s: copyright in the machine-readable format' % where)
    with gzip.open(os.path.join(root, 'share/doc/vesk/changelog.gz'), 'rt') as c:
        first = c.readline()
    version = run([os.path.join(root, 'sbin/vesk'), '--version'],
                  env=dict(os.environ, VESK_ROOT=os.path.join(root, 'share/vesk/examples/demo'))).out.strip()
    expect(first.startswith('vesk (%s) ' % version), '%s: changelog of version %r: %r' % (where, version, first))
    expect(stripped(os.path.join(root, 'sbin/vesk')), '%s: sbin/vesk is stripped' % where)


def check_stage(build, stage):
    p = run(['cmake', '--install', build, '--strip', '--prefix', stage])
    expect(p.status == 0, 'cmake --install: %s' % p.err)
    for f in FILES:
        expect(os.path.lexists(os.path.join(stage, f)), 'installed: ' + f)
    check_documents(stage, 'installed')
    for f in EXECUTABLES:
        expect(os.access(os.path.join(stage, f), os.X_OK), 'executable: ' + f)
    expect(os.path.islink(os.path.join(stage, 'share/vesk/examples/demo/dev/rdsk/c2t0d0p0')),
           'the example keeps its device links')
    env = dict(os.environ, LC_ALL='C', VESK_ROOT=os.path.join(stage, 'share/vesk/examples/demo'))
    p = run([os.path.join(stage, 'sbin/vesk'), '-s'], env=env)
    expect(p.status == 0, 'installed vesk -s: status %s %s' % (p.status, p.err))
    expect('---------------------TessarkV2100------Rear----------------------------' in p.out,
           'installed vesk draws the Kestrel')
    expect('\nSummary:\n' in p.out, 'installed vesk prints the summary')
    image = os.path.join(stage, 'rebuilt')
    p = run([os.path.join(stage, 'bin/vesk-mkimage'), os.path.join(stage, 'share/vesk/examples/demo.desc'), image])
    expect(p.status == 0, 'installed vesk-mkimage: %s' % p.err)
    env['VESK_ROOT'] = image
    p = run([os.path.join(stage, 'sbin/vesk'), '-p'], env=env)
    expect(p.status == 0 and 'Tessark V2100' in p.out, 'vesk -p on the rebuilt example: %r' % p.out)


def exec_start(unit_text):
    lines = [line for line in unit_text.splitlines() if line.startswith('ExecStart=')]
    return lines[0][len('ExecStart='):].split() if len(lines) == 1 else []


def check_units(stage):
    """The metrics service runs the installed program into the textfile directory; both units
    pass systemd-analyze verify where it is available; nothing enables them."""
    units = os.path.join(stage, 'lib/systemd/system')
    service, timer = (os.path.join(units, 'vesk-metrics.' + kind) for kind in ('service', 'timer'))
    if not (os.path.isfile(service) and os.path.isfile(timer)):
        return
    with open(service) as f:
        words = exec_start(f.read())
    expect(words[:1] == [os.path.join(stage, 'sbin/vesk')], 'the service runs the installed vesk: %r' % words)
    expect(words[-2:] == ['--metrics', '/var/lib/prometheus/node-exporter/vesk.prom'],
           'the service writes into the textfile directory: %r' % words)
    with open(timer) as f:
        text = f.read()
    expect('OnUnitActiveSec=5min' in text and 'WantedBy=timers.target' in text, 'the timer runs every 5 minutes')
    expect(not os.path.exists(os.path.join(stage, 'etc')), 'nothing enables the units')
    analyze = shutil.which('systemd-analyze')
    if analyze:
        env = dict(os.environ, MANPATH=os.path.join(stage, 'share/man'))
        p = run([analyze, 'verify', service, timer], env=env)
        expect(p.status == 0 and p.err.strip() == '', 'systemd-analyze verify: %s' % p.err)


def completion(stage, words, root, linux_root=None):
    """The words the installed completion offers; on the image `root`, or
    without VESK_ROOT on the Linux tree `linux_root`."""
    script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vesk; '
              'printf "%s\\n" "${COMPREPLY[@]}"')
    env = dict(os.environ, VESK_ROOT=root)
    if linux_root is not None:
        del env['VESK_ROOT']
        env['VESK_LINUX_ROOT'] = linux_root
    p = run(['bash', '-c', script, 'bash', os.path.join(stage, 'share/bash-completion/completions/vesk'), *words],
            env=env)
    return p.out.split()


def check_completion(stage):
    root = os.path.join(stage, 'share/vesk/examples/demo')
    expect(completion(stage, ['vesk', '-m', ''], root) == ['adjacent', 'cross', 'front2back', 'diagonal'],
           'pair kinds of -m')
    expect(completion(stage, ['vesk', '-m', 'cr'], root) == ['cross'], '-m cr')
    disks = ['c2t%d' % t for t in range(8)]
    for option in ('-e', '-t', '-E'):
        expect(completion(stage, ['vesk', option, 'c2t'], root) == disks, 'disk names of ' + option)
    # On Linux the kernel's names of the disks the program shows (not the
    # virtual host's sdf, the USB disk sdg or the CD drive sr0).
    linux = os.path.join(SOURCE, 'tests/unit/fixtures/linux')
    for option in ('-e', '-t', '-E'):
        expect(completion(stage, ['vesk', option, ''], root, linux) == ['sda', 'sdb', 'sdc', 'sdd', 'sde'],
               'Linux disk names of ' + option)
    expect(completion(stage, ['vesk', '-e', '/dev/sdc'], root, linux) == ['/dev/sdc'], 'Linux -e /dev/sdc')
    expect(completion(stage, ['vesk', '-t', '/'], root, linux) == ['/dev/sd' + c for c in 'abcde'],
           'Linux -t /')
    options = completion(stage, ['vesk', '-'], root)
    for letter in 'nlaphibcjxzroORsgqdBVKIDTXfetmwE':
        expect('-' + letter in options, 'option -%s completes' % letter)
    for long_option in ('--json', '--metrics', '--help', '--version'):
        expect(long_option in options, 'option %s completes' % long_option)


def check_package(build, work):
    out = os.path.join(work, 'package')
    p = run(['cpack', '-G', 'DEB', '--config', os.path.join(build, 'CPackConfig.cmake'), '-B', out])
    expect(p.status == 0, 'cpack: %s %s' % (p.out, p.err))
    debs = [f for f in os.listdir(out) if f.endswith('.deb')] if os.path.isdir(out) else []
    expect(len(debs) == 1, 'one package: %r' % debs)
    if not debs:
        return
    deb = os.path.join(out, debs[0])
    listing = run(['dpkg-deb', '-c', deb]).out
    names = {line.split()[5].lstrip('.') for line in listing.splitlines() if len(line.split()) >= 6}
    for f in FILES:
        expect('/usr/' + f in names, 'packaged: /usr/' + f)
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) >= 6 and fields[5].lstrip('.').startswith('/usr/share/man/'):
            expect(fields[5].endswith('/') or fields[5].endswith('.gz'), 'packaged man page compressed: ' + line)
    unpacked = os.path.join(work, 'unpacked')
    p = run(['dpkg-deb', '-x', deb, unpacked])
    expect(p.status == 0, 'dpkg-deb -x: %s' % p.err)
    check_documents(os.path.join(unpacked, 'usr'), 'packaged')
    try:
        with open(os.path.join(unpacked, 'usr/lib/systemd/system/vesk-metrics.service')) as f:
            expect(exec_start(f.read())[:1] == ['/usr/sbin/vesk'], 'the packaged service runs /usr/sbin/vesk')
    except OSError as e:
        expect(False, 'packaged service: %s' % e)
    depends = run(['dpkg-deb', '-f', deb, 'Depends']).out
    for dep in ('libc6', 'libstdc++6', 'python3'):
        expect(dep in depends, 'declared dependency %s: %r' % (dep, depends))
    expect(run(['dpkg-deb', '-f', deb, 'Package']).out.strip() == 'vesk', 'package name')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', required=True)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        stage = os.path.join(work, 'stage')
        check_stage(args.build, stage)
        check_units(stage)
        check_completion(stage)
        check_package(args.build, work)
    for f in failures:
        print('FAIL', f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
