#!/usr/bin/env python3
"""A capture that fails leaves nothing of itself.

    capture_fails.py --vesk BIN --image DIR

The capture of the image DIR is written under a limit on the size of a file
(RLIMIT_FSIZE, SIGXFSZ ignored: a write past it fails with EFBIG): it fails
at the first file past the limit, says so, and leaves no directory it made,
and an empty directory it was given empty. Standard input longer than
64 MiB is refused before anything is made.
"""

import argparse
import os
import re
import resource
import signal
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402


def run(vesk, image, args, limit=None, data=None):
    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    p = spawn.run([vesk] + args, env=spawn.vesk_env(root=image, clean=True, VESK_CLOCK='1205589909'), input=data,
                  timeout=300, preexec_fn=limited if limit is not None else None).decoded('latin-1')
    return p.out, p.err, p.status


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--vesk', required=True)
    ap.add_argument('--image', required=True)
    a = ap.parse_args()
    problems = []
    with tempfile.TemporaryDirectory(prefix='vesk-capture-fails-') as tmp:
        # A new directory and an empty one given: neither keeps anything.
        for given in (False, True):
            cap = os.path.join(tmp, 'given' if given else 'new')
            if given:
                os.mkdir(cap)
            out, err, status = run(a.vesk, a.image, ['--capture', cap], limit=1024)
            said = re.fullmatch(r'vesk: cannot capture into %s: /[^\n]+: File too large\n' % re.escape(cap), err)
            if status != 1 or out or not said:
                problems.append('a capture past the file size limit (status %d) said:\n%s%s' % (status, out, err))
            if given and (not os.path.isdir(cap) or os.listdir(cap)):
                problems.append('the directory given is left with %s' % (os.listdir(cap) if os.path.isdir(cap)
                                                                          else 'nothing, not even itself'))
            if not given and os.path.lexists(cap):
                problems.append('the directory the failed capture made is left: %s' % sorted(os.listdir(cap)))

        cap = os.path.join(tmp, 'input')
        out, err, status = run(a.vesk, a.image, ['--capture', cap], data=b'c0t0d0p0\n' * ((64 << 20) // 9 + 1))
        if (status, out, err) != (1, '', 'vesk: cannot capture: standard input is longer than 64 MiB\n'):
            problems.append('a capture with too long an input (status %d) said:\n%s%s' % (status, out, err))
        if os.path.lexists(cap):
            problems.append('a capture with too long an input made its directory')
    for p in problems:
        print(p)
    print('%s: %d problems' % ('FAIL' if problems else 'ok', len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
