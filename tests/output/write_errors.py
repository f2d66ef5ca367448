#!/usr/bin/env python3
"""Every write of a run is checked: on the bundled Kestrel, standard output
on /dev/full (the text run, --json, -x, -V) ends the run with status 1 and
the one line "vesk: write error: No space left on device" on standard
error; a page that cannot be completed (a file size limit) does the same
with the page's name, and no "html:" line follows; a closed pipe after the
first line ends the run quietly.

    write_errors.py --vesk BIN --example DIR
"""

import argparse
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

FULL = b'vesk: write error: No space left on device\n'


def env_for(root):
    return dict(os.environ, VESK_ROOT=root, LC_ALL='C')


def to_full(vesk, root, args):
    with open('/dev/full', 'wb') as full:
        return subprocess.run([vesk] + args, stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE,
                              env=env_for(root), timeout=60)


def limited_page(vesk, root, limit):
    """-x with files limited to `limit` bytes (the page outgrows it)."""
    def limit_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return subprocess.run([vesk, '-x'], stdin=subprocess.DEVNULL, capture_output=True, env=env_for(root),
                          timeout=60, preexec_fn=limit_files)


def first_line_only(vesk, root, ignore_sigpipe):
    """Reads one line of the run's output and closes the pipe."""
    def setup():
        signal.signal(signal.SIGPIPE, signal.SIG_IGN if ignore_sigpipe else signal.SIG_DFL)
    p = subprocess.Popen([vesk, '-s'], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env_for(root), preexec_fn=setup)
    first = p.stdout.readline()
    p.stdout.close()
    err = p.stderr.read()
    p.wait(timeout=60)
    return first, err, p.returncode


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--vesk', required=True)
    ap.add_argument('--example', required=True)
    opts = ap.parse_args()
    problems = []

    def expect(cond, what):
        if not cond:
            problems.append(what)

    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, 'kestrel')
        shutil.copytree(opts.example, root, symlinks=True)
        os.makedirs(os.path.join(root, 'tmp'), exist_ok=True)
        page = os.path.join(root, 'tmp', 'vesk_map.html')

        for args in ([], ['--json'], ['-x'], ['-V'], ['-s', '-a', '-q']):
            r = to_full(opts.vesk, root, args)
            expect((r.returncode, r.stderr) == (1, FULL),
                   '%s to /dev/full: status %d, stderr %r' % (' '.join(args) or 'text', r.returncode, r.stderr))

        # The page alone cannot be written: its name in the line, no html line, no page.
        if os.path.exists(page):
            os.unlink(page)
        r = limited_page(opts.vesk, root, 4096)
        want = b'vesk: write error: /tmp/vesk_map.html: File too large\n'
        expect((r.returncode, r.stderr) == (1, want), 'page over the limit: status %d, stderr %r'
               % (r.returncode, r.stderr))
        expect(b'html:' not in r.stdout, 'page over the limit: an html line %r' % r.stdout[-80:])
        expect(not os.path.exists(page), 'page over the limit: a page was left')
        expect([n for n in os.listdir(os.path.dirname(page)) if 'vesk_map' in n] == [],
               'page over the limit: a part of the page was left')
        # The same run without the limit completes the page and names it.
        r = limited_page(opts.vesk, root, resource.RLIM_INFINITY)
        expect(r.returncode == 0 and r.stderr == b'' and b'\nhtml: /tmp/vesk_map.html\n' in r.stdout,
               'page without a limit: status %d, stderr %r' % (r.returncode, r.stderr))

        # `vesk | head -1`: quiet whether the closed pipe kills the run or
        # the run sees EPIPE.
        first, err, status = first_line_only(opts.vesk, root, ignore_sigpipe=True)
        expect(first != b'' and err == b'' and status == 0,
               'closed pipe, SIGPIPE ignored: status %d, stderr %r' % (status, err))
        first, err, status = first_line_only(opts.vesk, root, ignore_sigpipe=False)
        expect(first != b'' and err == b'' and status in (0, -signal.SIGPIPE),
               'closed pipe: status %d, stderr %r' % (status, err))

    for p in problems:
        print('FAIL: ' + p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
