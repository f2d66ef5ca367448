"""A capture in the test bed: the guest writes a host image of itself
(vesk --capture, once plain and once with --redact) and sends both as one tar
stream on a disk of its own; on this machine the images are read back and
the program run on them must print what it printed in the guest.

The capture disk is a virtio block device: no disk the program inventories
(the Linux host takes only the disks of the sd driver).
"""

import datetime
import difflib
import os
import re
import stat
import subprocess
import tarfile

import expect
import guest

# The modules of the capture disk, loaded after the bed's own.
MODULES = ['virtio_pci', 'virtio_blk']

# A PCI slot no layout uses.
SLOT = 0x1e

# The raw file of the capture disk (sparse; the tar stream ends where it ends).
RAW_BYTES = 256 << 20

# The guest's image directories: (name in the tar, vesk's options).
IMAGES = (('cap', ['--capture', '/tmp/cap']),
          ('cap-redact', ['--capture', '/tmp/cap-redact', '--redact']))

# The guest's runs that are made again on the image: every run as root.
REPLAYED = ('default', 's-a', 'p', 'j', 'i', 'o', 'O', 'K', 'json', 't', 'e', 't-nvme')

# The image must hold no more than this once extracted.
MAX_BYTES = 128 << 20


def drive(raw):
    """A new, empty capture disk in the file RAW; its QEMU arguments."""
    if os.path.exists(raw):
        os.unlink(raw)
    with open(raw, 'wb') as f:
        f.truncate(RAW_BYTES)
    return ['-drive', 'if=none,id=capture,file=%s,format=raw,cache=unsafe' % raw,
            '-device', 'virtio-blk-pci,drive=capture,bus=pci.0,addr=0x%x' % SLOT]


def plan():
    """Guest commands: both captures, then their directories as a tar stream
    on the capture disk."""
    text = ''
    for name, argv in IMAGES:
        text += guest.plan_line('capture-' + name, argv)
    names = ' '.join(n for n, _ in IMAGES)
    text += ('i=0; while [ ! -b /dev/vda ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n'
             'set --; for d in %s; do [ -d /tmp/$d ] && set -- "$@" $d; done\n'
             'if [ $# -gt 0 ]; then tar cf /dev/vda -C /tmp "$@" > /out/capture-tar.log 2>&1; '
             'echo $? > /out/capture-tar.status; sync; fi\n' % names)
    return text


# Reading the tar stream ---------------------------------------------------

def safe_name(name):
    """Whether a member name stays inside the directory it is extracted to."""
    if not name or name.startswith('/') or '\0' in name:
        return False
    return all(part not in ('..',) for part in name.split('/'))


def _parent_is_ours(dest, parts):
    """Every directory on the way to a member is a real directory we made
    (never a link): nothing is written through a link."""
    at = dest
    for p in parts[:-1]:
        at = os.path.join(at, p)
        try:
            st = os.lstat(at)
        except FileNotFoundError:
            os.mkdir(at, 0o700)
            continue
        if not stat.S_ISDIR(st.st_mode):
            return False
    return True


def extract(tar, dest):
    """Extracts the plain files, directories and links of TAR into DEST;
    returns the faults: members refused, and members that are no plain
    file, directory or link (not extracted)."""
    faults = []
    dirs = []
    total = 0
    for m in tar:
        name = m.name.rstrip('/')
        parts = [p for p in name.split('/') if p not in ('', '.')]
        if not safe_name(m.name):
            faults.append('%r: refused (absolute name or a climb out of the image)' % m.name)
            continue
        if not parts:
            continue
        if not (m.isreg() or m.isdir() or m.issym()):
            kind = ('a hard link' if m.islnk() else 'a device file' if m.isdev()
                    else 'a fifo' if m.isfifo() else 'type %r' % m.type)
            faults.append('%s: %s, not a plain file, directory or link' % (name, kind))
            continue
        if not _parent_is_ours(dest, parts):
            faults.append('%s: refused (below something that is not a directory)' % name)
            continue
        path = os.path.join(dest, *parts)
        if m.isdir():
            if not os.path.lexists(path):
                os.mkdir(path, 0o700)
            elif not stat.S_ISDIR(os.lstat(path).st_mode):
                faults.append('%s: a directory over something else' % name)
                continue
            dirs.append((path, m.mode & 0o777))
        elif m.issym():
            if os.path.lexists(path):
                faults.append('%s: given twice' % name)
                continue
            os.symlink(m.linkname, path)
        else:
            total += m.size
            if total > MAX_BYTES:
                faults.append('%s: the image is larger than %d MiB' % (name, MAX_BYTES >> 20))
                break
            try:
                fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
            except FileExistsError:
                faults.append('%s: given twice' % name)
                continue
            with os.fdopen(fd, 'wb') as f:
                f.write(tar.extractfile(m).read())
                os.fchmod(f.fileno(), m.mode & 0o777)
    # Directory modes last: one without write permission would stop its content.
    for path, mode in reversed(dirs):
        os.chmod(path, mode)
    return faults


def read_images(raw, dest):
    """The captures' tar stream in RAW extracted below DEST; its faults."""
    os.makedirs(dest, exist_ok=True)
    try:
        with tarfile.open(raw, 'r:') as tar:
            return extract(tar, dest)
    except tarfile.TarError as e:
        return ['the capture disk holds no tar stream: %s' % e]


def tree_faults(root):
    """What in an extracted image is no plain file, directory or link."""
    faults = []
    for top, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(top, n)
            mode = os.lstat(p).st_mode
            if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode) or stat.S_ISLNK(mode)):
                faults.append('%s: not a plain file, directory or link' % os.path.relpath(p, root))
    return faults


# Looking for serial numbers -----------------------------------------------

def _squeezed(data):
    """Model text without its blanks, in lower case: HEX runs as one string."""
    return re.sub(rb'\s+', b'', data).lower()


def serial_forms(serial):
    """The shapes a serial number takes in an image: as text (and the last
    12 characters the inventory shows of a longer one), and as bytes in HEX
    runs, also with each pair of bytes swapped (an ATA string)."""
    b = serial.strip(' ').encode()
    texts = [b]
    if len(b) > 12:
        texts.append(b[-12:])
    hexes = [t.hex().encode() for t in texts]
    swapped = bytes(x for i in range(0, len(b) - 1, 2) for x in (b[i + 1], b[i]))
    if len(b) % 2 == 0:
        hexes.append(swapped.hex().encode())
    return texts, hexes


def wwn_forms(wwn):
    """A world-wide name as hex text, and as 8 bytes in either order."""
    return [], [('%016x' % wwn).encode(), wwn.to_bytes(8, 'little').hex().encode()]


def places(root, needles):
    """{value: [where it is]} of NEEDLES {value: (plain forms, squeezed
    forms)}: the plain forms looked for in file contents, file names and link
    targets as they are, the squeezed ones in the same squeezed."""
    found = {v: [] for v in needles}
    for top, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(top, n)
            rel = os.path.relpath(p, root)
            texts = [(rel.encode(), 'the name')]
            if os.path.islink(p):
                texts.append((os.readlink(p).encode(), 'the link target'))
            elif os.path.isfile(p):
                with open(p, 'rb') as f:
                    texts.append((f.read(), 'the content'))
            for v, (plain, squeezed) in needles.items():
                for data, what in texts:
                    if any(x in data for x in plain) or any(x in _squeezed(data) for x in squeezed):
                        found[v].append('%s (%s)' % (rel, what))
                        break
    return found


# Runs on the images -------------------------------------------------------

def epoch_of(doc_text):
    """Seconds since the epoch of a JSON report's "time"; None without one."""
    m = re.search(r'"time"\s*:\s*"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)Z"', doc_text)
    if not m:
        return None
    t = datetime.datetime(*map(int, m.groups()), tzinfo=datetime.timezone.utc)
    return int(t.timestamp())


def run_on(vesk, root, argv, clock=None):
    """(stdout, stderr, status) of VESK on the image ROOT."""
    env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'VESK_ROOT': root, 'LC_ALL': 'C'}
    if clock is not None:
        env['VESK_CLOCK'] = str(clock)
    p = subprocess.run([vesk] + list(argv), env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=120, check=False)
    return (p.stdout.decode('utf-8', 'replace'), p.stderr.decode('utf-8', 'replace'),
            p.returncode)


def diff(label, want, got, want_name='guest', got_name='image'):
    if want == got:
        return []
    lines = list(difflib.unified_diff(want.splitlines(True), got.splitlines(True),
                                      want_name, got_name, n=1))
    return ['  %s:' % label] + ['    ' + line.rstrip('\n') for line in lines[:40]]


def same_run(live, again):
    """The problems of a run made again: its output, errors and status."""
    problems = diff('stdout', live[0], again[0]) + diff('stderr', live[1], again[1])
    if live[2] != again[2]:
        problems.append('  status %d on the image, %d in the guest' % (again[2], live[2]))
    return problems


def same_bays(live, redacted, serials):
    """The default run on the redacted image: every line as in the guest but
    for the serial numbers, each replaced by another of the same length."""
    problems = []
    a, b = live.splitlines(), redacted.splitlines()
    if len(a) != len(b):
        return diff('stdout', live, redacted, 'guest', 'redacted image')
    for x, y in zip(a, b):
        spans = [(x.find(s), len(s)) for s in serials if s and s in x]
        if not spans:
            if x != y:
                problems.append('  %r\n    became %r' % (x, y))
            continue
        at, n = max(spans, key=lambda s: s[1])
        if len(x) != len(y) or x[:at] != y[:at] or x[at + n:] != y[at + n:]:
            problems.append('  %r\n    became %r (only its serial may change)' % (x, y))
        elif x[at:at + n] == y[at:at + n]:
            problems.append('  %r: its serial is still there' % x)
    return problems


# Judging -------------------------------------------------------------------

def judge(lay, files, raw, work, vesk, runs):
    """[(check, problems)] of the captures of one boot."""
    checks = []
    for name, argv in IMAGES:
        base = 'out/runs/capture-%s/' % name
        status = files.get(base + 'status', b'').decode().strip()
        problems = [] if status == '0' else ['  status %s, expected 0' % (status or 'missing')]
        err = files.get(base + 'stderr', b'').decode('utf-8', 'replace')
        problems += ['  stderr: ' + line for line in err.splitlines()[:40]] if problems else []
        checks.append(('vesk ' + ' '.join(argv), problems))
    dest = os.path.join(work, 'images')
    faults = read_images(raw, dest)
    roots = {n: os.path.join(dest, n) for n, _ in IMAGES}
    for n, root in roots.items():
        if not os.path.isdir(root) or os.path.islink(root):
            faults.append('%s: not on the capture disk' % n)
        else:
            faults += tree_faults(root)
    log = files.get('out/capture-tar.log', b'').decode('utf-8', 'replace').strip()
    if files.get('out/capture-tar.status', b'').strip() not in (b'0', b''):
        faults.append('the guest\'s tar failed: %s' % log)
    checks.append(('the images: plain files, directories and links', ['  ' + f for f in faults]))
    root = roots['cap']
    for rname in REPLAYED:
        base = 'out/runs/%s/' % rname
        if rname not in runs:
            continue
        label = ' '.join(['replay vesk'] + runs[rname])
        if base + 'status' not in files or not os.path.isdir(root):
            checks.append((label, ['  no run in the guest or no image to run on']))
            continue
        live = (files[base + 'stdout'].decode('utf-8', 'replace'),
                files[base + 'stderr'].decode('utf-8', 'replace'),
                int(files[base + 'status'].decode().strip() or -1))
        argv = runs[rname]
        clock = epoch_of(live[0]) if rname == 'json' else None
        checks.append((label, same_run(live, run_on(vesk, root, argv, clock))))
    checks += redaction_checks(lay, files, roots, vesk)
    return checks


def identities(lay):
    """{what: (plain forms, squeezed forms)} of every serial number and
    world-wide name of the layout's disks (those present in the guest)."""
    out = {}
    for c in lay.controllers:
        for d in c.disks:
            if d.present:
                out['serial ' + d.serial] = serial_forms(d.serial)
                if d.wwn:
                    out['WWN %016x' % d.wwn] = wwn_forms(d.wwn)
    return out


def redaction_checks(lay, files, roots, vesk):
    if not all(os.path.isdir(r) for r in roots.values()):
        return [('the redacted image holds no serial number or WWN of the disks', ['  no images to judge']),
                ('the redacted image: vesk shows the same disks', ['  no images to judge'])]
    values = identities(lay)
    held = places(roots['cap'], values)
    left = places(roots['cap-redact'], values)
    # Every serial number is in the plain image (the search finds what it
    # looks for); a WWN only where the program asked for one.
    problems = ['  %s: not found in the plain image either' % v
                for v in values if not held[v] and v.startswith('serial')]
    for v, where in left.items():
        if where:
            problems.append('  %s is still in %s' % (v, ', '.join(where[:5])))
    checks = [('the redacted image holds no serial number or WWN of the disks', problems)]
    base = 'out/runs/default/'
    if base + 'status' in files:
        out, err, status = run_on(vesk, roots['cap-redact'], [])
        serials = [expect.serial_field(d.serial) for _, _, d in lay.disks()]
        problems = same_bays(files[base + 'stdout'].decode('utf-8', 'replace'), out, serials)
        problems += diff('stderr', files[base + 'stderr'].decode('utf-8', 'replace'), err)
        if status != int(files[base + 'status'].strip() or -1):
            problems.append('  status %d on the redacted image' % status)
        checks.append(('the redacted image: vesk shows the same disks', problems))
    return checks
