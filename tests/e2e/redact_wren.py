#!/usr/bin/env python3
"""A redacted capture of the bundled Wren keeps none of its identifying values
and still draws the same map.

    redact_wren.py --vesk BIN --image DIR --desc FILE

The serial numbers are taken from the Wren's own inventory (the Serial
column) and its description (the serial page of every disk, as the image
builder reads it), the host name from its
etc/nodename. Each is looked for in every file name, link target and file
of the redacted capture, as text and as the hex digits a model writes.
The bay map, -q and -l must be the same on the copy as on the original.
"""

import argparse
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import descriptions  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402


def run(vesk, root, args):
    p = spawn.run([vesk] + args, env=spawn.vesk_env(root=root, clean=True, VESK_CLOCK='1205589909'),
                  timeout=900).decoded('latin-1')
    return p.out, p.err, p.status


def values(vesk, image, desc):
    out, _, _ = run(vesk, image, [])
    found = set()
    for line in out.splitlines():
        words = line.split()
        if len(words) > 2 and re.fullmatch(r'c[0-9]+t[0-9]+d0p0', words[0]) and len(words[1]) >= 6:
            found.add(words[1])
    found.update(d.serial.strip(' ') for d in descriptions.read_file(desc) if d.serial is not None)
    with open(os.path.join(image, 'etc', 'nodename')) as f:
        found.add(f.readline().strip())
    return sorted(found)


def holders(tree, value):
    """The places in the tree that hold `value`."""
    text = value.encode('latin-1')
    hexed = text.hex()
    places = []
    for top, dirs, files in os.walk(tree):
        for name in dirs + files:
            path = os.path.join(top, name)
            shown = os.path.relpath(path, tree)
            if text in name.encode('latin-1'):
                places.append(shown + ' (its name)')
            if os.path.islink(path):
                if text in os.readlink(path).encode('latin-1'):
                    places.append(shown + ' (its target)')
                continue
            if not os.path.isfile(path):
                continue
            with open(path, 'rb') as f:
                data = f.read()
            squeezed = re.sub(rb'\s+', b'', data).lower()
            if text in data or hexed.encode() in squeezed:
                places.append(shown)
    return places


def bay_map(out):
    """The default run's output from the chassis drawing on."""
    lines = out.splitlines()
    for i, line in enumerate(lines):
        if 'TessarkV2200' in line:
            return '\n'.join(lines[i:])
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--vesk', required=True)
    ap.add_argument('--image', required=True)
    ap.add_argument('--desc', required=True)
    a = ap.parse_args()
    problems = []
    with tempfile.TemporaryDirectory(prefix='vesk-redact-') as tmp:
        copy = os.path.join(tmp, 'copy')
        out, err, status = run(a.vesk, a.image, ['--capture', copy, '--redact'])
        if status != 0 or err or not out.endswith(', each replays the same\n'):
            problems.append('the capture (status %d) said:\n%s%s' % (status, out, err))
        wanted = values(a.vesk, a.image, a.desc)
        if len(wanted) < 40:
            problems.append('only %d values found to look for' % len(wanted))
        for v in wanted:
            for place in holders(copy, v):
                problems.append('%s is still in %s' % (v, place))
        original, copied = run(a.vesk, a.image, []), run(a.vesk, copy, [])
        if bay_map(original[0]) is None or bay_map(original[0]) != bay_map(copied[0]):
            problems.append('the bay map differs:\n%s\n--- on the copy:\n%s' % (bay_map(original[0]),
                                                                              bay_map(copied[0])))
        for args in (['-q'], ['-l']):
            if run(a.vesk, a.image, args) != run(a.vesk, copy, args):
                problems.append('vesk %s differs on the copy' % ' '.join(args))
    for p in problems:
        print(p)
    print('%s: %d values looked for, %d problems' % ('FAIL' if problems else 'ok', len(wanted), len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
