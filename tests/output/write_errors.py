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
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402

FULL = b'vesk: write error: No space left on device\n'


def to_full(vesk, root, args):
    with open('/dev/full', 'wb') as full:
        return spawn.run([vesk] + args, stdout=full, env=spawn.vesk_env(root=root), timeout=60)


def limited_page(vesk, root, limit):
    """-x with files limited to `limit` bytes (the page outgrows it)."""
    def limit_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return spawn.run([vesk, '-x'], env=spawn.vesk_env(root=root), timeout=60, preexec_fn=limit_files)


def first_line_only(vesk, root, ignore_sigpipe):
    """Reads one line of the run's output and closes the pipe."""
    def setup():
        signal.signal(signal.SIGPIPE, signal.SIG_IGN if ignore_sigpipe else signal.SIG_DFL)
    read_end, write_end = os.pipe()
    first = []

    def take_one():
        with os.fdopen(read_end, 'rb') as f:
            first.append(f.readline())

    reader = threading.Thread(target=take_one)
    reader.start()
    try:
        p = spawn.run([vesk, '-s'], stdout=write_end, env=spawn.vesk_env(root=root), timeout=60, preexec_fn=setup)
    finally:
        os.close(write_end)
        reader.join()
    return first[0], p.err, p.status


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
            expect((r.status, r.err) == (1, FULL),
                   '%s to /dev/full: status %s, stderr %r' % (' '.join(args) or 'text', r.status, r.err))

        # The page alone cannot be written: its name in the line, no html line, no page.
        if os.path.exists(page):
            os.unlink(page)
        r = limited_page(opts.vesk, root, 4096)
        want = b'vesk: write error: /tmp/vesk_map.html: File too large\n'
        expect((r.status, r.err) == (1, want), 'page over the limit: status %s, stderr %r'
               % (r.status, r.err))
        expect(b'html:' not in r.out, 'page over the limit: an html line %r' % r.out[-80:])
        expect(not os.path.exists(page), 'page over the limit: a page was left')
        expect([n for n in os.listdir(os.path.dirname(page)) if 'vesk_map' in n] == [],
               'page over the limit: a part of the page was left')
        # The same run without the limit completes the page and names it.
        r = limited_page(opts.vesk, root, resource.RLIM_INFINITY)
        expect(r.status == 0 and r.err == b'' and b'\nhtml: /tmp/vesk_map.html\n' in r.out,
               'page without a limit: status %s, stderr %r' % (r.status, r.err))

        # `vesk | head -1`: quiet whether the closed pipe kills the run or
        # the run sees EPIPE.
        first, err, status = first_line_only(opts.vesk, root, ignore_sigpipe=True)
        expect(first != b'' and err == b'' and status == 0,
               'closed pipe, SIGPIPE ignored: status %s, stderr %r' % (status, err))
        first, err, status = first_line_only(opts.vesk, root, ignore_sigpipe=False)
        expect(first != b'' and err == b'' and status in (0, -signal.SIGPIPE),
               'closed pipe: status %s, stderr %r' % (status, err))

    for p in problems:
        print('FAIL: ' + p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
